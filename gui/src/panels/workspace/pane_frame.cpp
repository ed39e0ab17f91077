#include "panels/workspace/pane_frame.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "workspace/split.hpp"
#include "workspace/tabs.hpp"

namespace wd::panels {

using namespace palette;
namespace ws = workspace;

namespace {

constexpr ImGuiWindowFlags kPlainChild = ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoScrollWithMouse |
                                         ImGuiWindowFlags_NoBackground;
constexpr float kBarHeight = 32.0f;

std::string child_name(std::string_view a, std::string_view b) {
  std::string s(a);
  s += '#';
  s += b;
  return s;
}

float read_or_insert(ImGuiID id, float initial) {
  auto& memory = mem::memory();
  if (auto v = memory.persisted_f32(id)) return *v;
  memory.set_persisted_f32(id, initial);
  return initial;
}

// A sash: hover and drag sensing, the accent line, the cursor. Returns the drag movement along
// the sash's axis this frame (0 when not dragged).
float sash(ImGuiID id, const ImRect& rect, bool vertical_line, bool wider_while_dragged) {
  ImGui::ItemSize(rect.GetSize());
  // A drag keeps going while the pointer is off the sash (the toolkit drops an active item that
  // is not kept alive).
  if (GImGui->ActiveId == id) ImGui::KeepAliveID(id);
  if (!ImGui::ItemAdd(rect, id)) return 0;
  bool hovered = false, held = false;
  ImGui::ButtonBehavior(rect, id, &hovered, &held);
  if (!hovered && !held) return 0;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float p = paint::pixels_per_point();
  const float width = (held && wider_while_dragged) ? 2.0f : 1.0f;
  if (vertical_line) {
    const float x = ws::snap_to_pixel_centre(rect.GetCenter().x, p);
    draw->AddLine(ImVec2(x, rect.Min.y + 4), ImVec2(x, rect.Max.y - 4), kAccent, width);
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  } else {
    const float y = ws::snap_to_pixel_centre(rect.GetCenter().y, p);
    draw->AddLine(ImVec2(rect.Min.x + 4, y), ImVec2(rect.Max.x - 4, y), kAccent, width);
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
  }
  if (!held) return 0;
  const ImVec2 delta = ImGui::GetIO().MouseDelta;
  return vertical_line ? delta.x : delta.y;
}

float bar_item_top_offset();

// A bar (title or status) at the cursor: the filled rectangle, then its content row.
void show_bar(ImU32 fill, const BarContent& content) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 size(ImGui::GetContentRegionAvail().x, kBarHeight);
  const ImRect bar(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  ImGui::ItemAdd(bar, 0);
  window->DrawList->AddRectFilled(bar.Min, bar.Max, fill, 10.0f);
  paint::stroke_inside(window->DrawList, bar, kStroke, 10.0f);
  if (content) {
    const ImVec2 after = window->DC.CursorPos;
    ImGui::PushClipRect(ImVec2(bar.Min.x + 1, bar.Min.y), ImVec2(bar.Max.x - 1, bar.Max.y), true);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 0));
    // Items of the toolkit's frame height (buttons, chips) come out centred; labels centre
    // themselves.
    ImGui::SetCursorScreenPos(ImVec2(bar.Min.x + 2, bar.Min.y + bar_item_top_offset()));
    // Bar items know the bar through these: its right end and its height.
    auto& memory = mem::memory();
    memory.insert<ImRect>(mem::make_id("wd_bar_rect"), ImRect(bar.Min.x + 2, bar.Min.y,
                                                              bar.Max.x - 2, bar.Max.y));
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    ImGui::PopClipRect();
    window->DC.CursorPos = after;
  }
}

float bar_item_top_offset() { return std::max((kBarHeight - 28.0f) / 2, 0.0f); }

ImRect current_bar() {
  return mem::memory().get_or<ImRect>(mem::make_id("wd_bar_rect"),
                                      ImRect(0, 0, 0, kBarHeight));
}

}  // namespace

ImGuiID secondary_pane_visible_id() { return mem::make_id("workdeck_secondary_pane_visible"); }
ImGuiID regions_wide_id() { return mem::make_id("workspace_regions_wide"); }
bool secondary_pane_visible() {
  return mem::memory().get_or_insert<bool>(secondary_pane_visible_id(), true);
}
void set_secondary_pane_visible(bool visible) {
  mem::memory().insert<bool>(secondary_pane_visible_id(), visible);
}
ImGuiID rail_width_id() { return mem::make_id("h_split_w", "workspace_left_rail"); }
ImGuiID regions_width_id() { return mem::make_id("h_split_w", "workspace_regions"); }
ImGuiID regions_height_id() { return mem::make_id("v_split_h", "workspace_regions"); }
ImGuiID regions_height_id(std::string_view module_key) { return mem::make_id("v_split_h", module_key); }

ImGuiID content_tabs_id(std::string_view pane_key) {
  return mem::make_id("content_tabs", pane_key);
}
std::size_t stored_tab_selection(std::string_view pane_key) {
  return mem::memory().get_or<std::size_t>(content_tabs_id(pane_key), 0);
}

void show_tab_strip(ImGuiID strip_id, std::span<const PaneTab> tabs, std::size_t& selection,
                    const TrailingArea& trailing) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float w = ImGui::GetContentRegionAvail().x;
  const AppLocale lang = current_lang();
  std::vector<float> captions;
  captions.reserve(tabs.size());
  for (const auto& tab : tabs) captions.push_back(paint::text_width(lookup_text(lang, tab.label), ws::kTabCaptionSize));
  const float left_edge = window->DC.CursorPos.x;
  const float reserve = ws::trailing_reserve(trailing.shown, trailing.slots);
  // Every tab stays reachable: a strip too narrow for them wraps them onto further rows, and the
  // trailing buttons get a row of their own when they no longer fit beside the tabs.
  const ws::TabRows placement = ws::wrap_tabs(left_edge, left_edge + w, reserve, trailing.shown, captions);
  const float rows = static_cast<float>(placement.row_count);
  const ImRect strip(window->DC.CursorPos,
                     window->DC.CursorPos + ImVec2(w, ws::kTabStripHeight * rows));
  ImGui::ItemSize(strip.GetSize());
  ImGui::ItemAdd(strip, 0);
  ImDrawList* draw = window->DrawList;
  const float first_cy = strip.Min.y + ws::kTabStripHeight / 2;
  const float bg_w = std::max(w - 4, 0.0f);
  const float cx = strip.GetCenter().x;
  for (float row = 0; row < rows; ++row)
    draw->AddRectFilled(ImVec2(cx - bg_w / 2, first_cy - 14 + row * ws::kTabStripHeight),
                        ImVec2(cx + bg_w / 2, first_cy + 14 + row * ws::kTabStripHeight),
                        paint::at_factor(kPanelFill, 0.65f), 10.0f);

  const ImGuiID tab_seed = ImHashStr("wd_tab", 0, strip_id);
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const float cy = first_cy + static_cast<float>(placement.rows[i]) * ws::kTabStripHeight;
    const ImRect r(placement.lefts[i], cy - ws::kTabHeight / 2,
                   placement.lefts[i] + placement.widths[i], cy + ws::kTabHeight / 2);
    const ImGuiID id = ImHashStr(tabs[i].id, 0, tab_seed);
    // An id made without the window's GetID is not kept alive by the toolkit: a press held over
    // more than one frame would lose the tab before the release.
    ImGui::KeepAliveID(id);
    bool hovered = false, held = false;
    // Chosen by the press, as the toolkit's own tabs are: what comes before the release (the
    // strip laid out again under a held pointer once the start's fonts are in, frames drawn in
    // between, the pointer slipping off) cannot lose the click. A stop of Tab, taken by Space or
    // Enter.
    const bool clicked = tile_behavior(r, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    if (!ImGui::IsItemVisible() && !clicked) continue;
    const bool selected = i == selection;
    ImU32 caption = kMutedText;
    if (selected) {
      draw->AddRectFilled(r.Min, r.Max, kSelectedRow, 8.0f);
      paint::stroke_inside(draw, r, paint::at_factor(kAccent, 0.55f), 8.0f);
      caption = kAccent;
    } else if (hovered) {
      draw->AddRectFilled(r.Min, r.Max, paint::at_factor(kSelectedRow, 0.7f), 8.0f);
      paint::stroke_inside(draw, r, kStroke, 8.0f);
      caption = kText;
    }
    draw->PushClipRect(r.Min, r.Max, true);
    paint::text_centred(draw, ImVec2(r.GetCenter().x, cy), caption,
                        lookup_text(lang, tabs[i].label), ws::kTabCaptionSize);
    draw->PopClipRect();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (clicked) selection = i;
  }
  if (trailing.shown) {
    const ImVec2 after = window->DC.CursorPos;
    const float right = strip.Max.x - 2;
    const float left = placement.trailing_left;
    const float row_y = static_cast<float>(placement.trailing_row) * ws::kTabStripHeight;
    ImGui::PushClipRect(ImVec2(left, strip.Min.y + row_y),
                        ImVec2(std::max(left, right), strip.Min.y + row_y + ws::kTabStripHeight), true);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 0));
    ImGui::SetCursorScreenPos(ImVec2(left, first_cy - 12 + row_y));
    ImGui::BeginGroup();
    if (trailing.draw) trailing.draw();
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    ImGui::PopClipRect();
    window->DC.CursorPos = after;
  }
}

std::size_t show_pane_mid(ImGuiID strip_id, std::span<const PaneTab> tabs,
                          const TrailingArea& trailing, std::string_view pane_key,
                          const PaneBody& body) {
  auto& memory = mem::memory();
  std::size_t selection =
      ws::clamp_tab_selection(memory.get_or<std::size_t>(strip_id, 0), tabs.size());
  show_tab_strip(strip_id, tabs, selection, trailing);
  memory.insert<std::size_t>(strip_id, selection);
  ImGui::Dummy(ImVec2(0, 4));
  const float h = std::max(ImGui::GetContentRegionAvail().y - 36.0f, 48.0f);
  ImGui::PushID(child_name("pane_mid", pane_key).c_str());
  show_pane_scroll(h, pane_key, [&] {
    if (body) body(selection);
  });
  ImGui::PopID();
  return selection;
}

std::size_t show_fixed_tab_page(ImGuiID strip_id, std::span<const PaneTab> tabs,
                                const TrailingArea& trailing, const PaneBody& body) {
  auto& memory = mem::memory();
  std::size_t selection =
      ws::clamp_tab_selection(memory.get_or<std::size_t>(strip_id, 0), tabs.size());
  show_tab_strip(strip_id, tabs, selection, trailing);
  memory.insert<std::size_t>(strip_id, selection);
  ImGui::Dummy(ImVec2(0, 4));
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImGui::PushID(static_cast<int>(strip_id));
  ImGui::BeginChild("fixed_tab_page", ImVec2(avail.x, std::min(std::max(avail.y, 1.0f), 392.0f)),
                    false, ImGuiWindowFlags_NoBackground);
  if (body) body(selection);
  ImGui::EndChild();
  ImGui::PopID();
  return selection;
}

void show_pane_scroll(float height, std::string_view pane_key, const std::function<void()>& body) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float w = ImGui::GetContentRegionAvail().x;
  const ImRect reserved(window->DC.CursorPos, window->DC.CursorPos + ImVec2(w, height));
  const ImVec2 after_pos = window->DC.CursorPos;
  const ws::PaneTreatment treatment = ws::pane_treatment(pane_key);
  const float spacing = treatment == ws::PaneTreatment::Tight ? 0.0f : 8.0f;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing, spacing));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(2, 0));
  const std::string name = child_name("workdeck_pane_scroll", pane_key);
  if (treatment == ws::PaneTreatment::Scrolled) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float allowance = style.ScrollbarSize;
    ImGui::BeginChild(name.c_str(), ImVec2(w, height), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysUseWindowPadding);
    // The padding is the scroll area's own: drop-downs and pop-ups opened inside keep theirs.
    ImGui::PopStyleVar();
    // The content keeps the scroll bar's room whether or not the bar is shown.
    ImGuiWindow* child = ImGui::GetCurrentWindow();
    const float right = std::max(child->Pos.x + ws::scrolled_content_width(w, allowance) - 2,
                                 child->DC.CursorStartPos.x);
    child->WorkRect.Max.x = std::min(child->WorkRect.Max.x, right);
    child->ContentRegionRect.Max.x = std::min(child->ContentRegionRect.Max.x, right);
  } else {
    ImGui::BeginChild(name.c_str(), ImVec2(w, height), false,
                      kPlainChild | ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar();
  }
  if (body) body();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  // The region continues below the reserved rectangle, however much the content used.
  window->DC.CursorPos = after_pos;
  ImGui::ItemSize(reserved.GetSize());
}

void show_content_tabs(ImU32 fill, std::string_view pane_key, const PaneArgs& args) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImRect card(window->DC.CursorPos, window->DC.CursorPos + avail);
  const ImVec2 start = window->DC.CursorPos;
  // The window is cleared with the panel fill and the areas a card sits in draw no background: a
  // card of that fill is not filled again (a software renderer pays for every pixel it paints).
  if (fill != kPanelFill) window->DrawList->AddRectFilled(card.Min, card.Max, fill, 12.0f);
  paint::stroke_inside(window->DrawList, card, kStroke, 12.0f);
  const ImVec2 inner_size(std::max(avail.x - 4, 1.0f), std::max(avail.y - 24, 1.0f));
  ImGui::SetCursorScreenPos(ImVec2(card.Min.x + 2, card.Min.y + 12));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::BeginChild(std::string(pane_key).c_str(), inner_size, false, kPlainChild);
  show_bar(kPaneTitleBar, args.title_bar);
  ImGui::Dummy(ImVec2(0, 4));
  show_pane_mid(content_tabs_id(pane_key), args.tabs, args.trailing, pane_key, args.content);
  ImGui::Dummy(ImVec2(0, 4));
  show_bar(kPaneStatusBar, args.status_bar);
  ImGui::EndChild();
  ImGui::PopStyleVar();
  // The card, not the inner region, advances the layout.
  window->DC.CursorPos = start;
  ImGui::ItemSize(avail);
}

void show_h_split_row(float& left_width, float height, const std::function<void()>& left,
                      float sash_width, std::string_view key, float minimum, float maximum,
                      ImGuiID width_id, float right_width, const std::function<void()>& right) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const std::string key_text(key);
  ImGui::BeginChild(child_name("h_left", key).c_str(), ImVec2(left_width, height), false, kPlainChild);
  if (left) left();
  ImGui::EndChild();
  ImGui::SameLine(0, 0);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect rect(window->DC.CursorPos, window->DC.CursorPos + ImVec2(sash_width, height));
  const float dx = sash(mem::make_id("h_sash", key), rect, true, false);
  if (dx != 0) {
    left_width = std::clamp(left_width + dx, minimum, maximum);
    mem::memory().set_persisted_f32(width_id, left_width);
    request_repaint_after(0);
  }
  ImGui::SameLine(0, 0);
  ImGui::BeginChild(child_name("h_right", key).c_str(), ImVec2(right_width, height), false, kPlainChild);
  if (right) right();
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

void show_v_split(float width, float& top_height, const std::function<void()>& top, float sash_h,
                  std::string_view key, float minimum, float maximum, ImGuiID height_id,
                  float bottom_height, const std::function<void()>& bottom) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::BeginChild(child_name("v_top", key).c_str(), ImVec2(width, top_height), false, kPlainChild);
  if (top) top();
  ImGui::EndChild();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect rect(window->DC.CursorPos, window->DC.CursorPos + ImVec2(width, sash_h));
  const float dy = sash(mem::make_id("v_sash", key), rect, false, true);
  if (dy != 0) {
    top_height = std::clamp(top_height + dy, minimum, maximum);
    mem::memory().set_persisted_f32(height_id, top_height);
    request_repaint_after(0);
  }
  ImGui::BeginChild(child_name("v_bottom", key).c_str(), ImVec2(width, bottom_height), false, kPlainChild);
  if (bottom) bottom();
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

void show_workspace_regions(std::string_view module_key, bool secondary_visible,
                            const PaneArgs& primary, const PaneArgs& secondary, float area_width,
                            const StackedSplit* own) {
  const std::string primary_key = ws::primary_pane_key(module_key);
  const std::string secondary_key = ws::secondary_pane_key(module_key);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImRect area(window->DC.CursorPos, window->DC.CursorPos + avail);
  ImGui::PushClipRect(area.Min, area.Max, true);
  const bool wide = area_width >= ws::kRegionsWideThreshold;
  auto& memory = mem::memory();
  const bool* stored_wide = memory.find<bool>(regions_wide_id());
  if (!stored_wide || *stored_wide != wide) request_repaint_after(0);
  memory.insert<bool>(regions_wide_id(), wide);
  auto primary_pane = [&] { show_content_tabs(kPanelFill, primary_key, primary); };
  auto secondary_pane = [&] { show_content_tabs(kSecondaryCard, secondary_key, secondary); };
  if (!secondary_visible) {
    primary_pane();
  } else if (wide) {
    const ws::SplitBounds b = ws::split_bounds(avail.x);
    const float stored = read_or_insert(regions_width_id(), ws::regions_default_width(area_width));
    float first = ws::clamp_first(stored, b);
    const float second = ws::second_size(first, b);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    show_h_split_row(first, avail.y, primary_pane, ws::kSashThickness, "workspace_regions",
                     b.minimum, b.maximum, regions_width_id(), second, secondary_pane);
    ImGui::PopStyleVar();
  } else {
    const ws::SplitBounds b = own ? ws::stacked_bounds(avail.y, own->primary_minimum) : ws::split_bounds(avail.y);
    const ImGuiID height_id = own ? regions_height_id(module_key) : regions_height_id();
    const float stored = read_or_insert(height_id, own ? ws::stacked_default_height(b, own->primary_share)
                                                       : ws::regions_default_height(b));
    float top = ws::clamp_first(stored, b);
    const float bottom = ws::second_size(top, b);
    show_v_split(area_width, top, primary_pane, ws::kSashThickness, "workspace_regions",
                 b.minimum, b.maximum, height_id, bottom, secondary_pane);
  }
  ImGui::PopClipRect();
}

void show_workspace_left_rail(const RailDescription& rail, const PaneArgs& primary,
                              const PaneArgs& secondary, const StackedSplit* own) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImRect r(window->DC.CursorPos, window->DC.CursorPos + avail);
  const bool secondary_visible = secondary_pane_visible();
  ImGui::PushClipRect(r.Min, r.Max, true);
  const ws::SplitBounds b = ws::split_bounds(avail.x);
  const float stored = read_or_insert(rail_width_id(), ws::kRailDefaultWidth);
  float left = ws::clamp_first(stored, b);
  const float right = ws::second_size(left, b);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  show_h_split_row(
      left, avail.y,
      [&] {
        ImGuiWindow* pane = ImGui::GetCurrentWindow();
        ImGui::PushClipRect(pane->InnerRect.Min, pane->InnerRect.Max, true);
        show_left_rail(rail);
        ImGui::PopClipRect();
      },
      ws::kSashThickness, "workspace_left_rail", b.minimum, b.maximum, rail_width_id(), right,
      [&] { show_workspace_regions(rail.module_key, secondary_visible, primary, secondary, right, own); });
  ImGui::PopStyleVar();
  ImGui::PopClipRect();
}

void bar_label(std::string_view text, float size, ImU32 colour) {
  const ImRect bar = current_bar();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 ts = paint::text_size(text, size);
  const ImVec2 pos(window->DC.CursorPos.x, bar.Min.y);
  const ImRect rect(pos, ImVec2(pos.x + ts.x, bar.Max.y));
  window->DC.CursorPos = pos;
  ImGui::ItemSize(rect.GetSize());
  if (!ImGui::ItemAdd(rect, 0)) {
    ImGui::SameLine();
    window->DC.CursorPos.y = bar.Min.y + bar_item_top_offset();
    return;
  }
  paint::text(window->DrawList, ImVec2(pos.x, rect.GetCenter().y - ts.y / 2), colour, text, size);
  ImGui::SameLine();
  window->DC.CursorPos.y = bar.Min.y + bar_item_top_offset();
}

void bar_title(std::string_view text, ImU32 colour) {
  bar_label(text, 13.0f, colour ? colour : kText);
}

void bar_status_text(std::string_view text, bool truncated) {
  if (!truncated) return bar_label(text, 12.0f, kMutedText);
  bar_label_fitted(text, 12.0f, kMutedText, 0.0f);
}

void bar_label_fitted(std::string_view text, float size, ImU32 colour, float reserve_right) {
  const ImRect bar = current_bar();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float room = std::max(bar.Max.x - reserve_right - window->DC.CursorPos.x, 0.0f);
  if (paint::text_width(text, size) <= room) return bar_label(text, size, colour);
  // Cut with an ellipsis so that the line fits the room left in the bar.
  std::string cut(text);
  while (!cut.empty() && paint::text_width(cut + "…", size) > room) {
    std::size_t end = cut.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    cut.resize(end);
  }
  bar_label(cut + "…", size, colour);
}

void bar_centre_next(float height) {
  const ImRect bar = current_bar();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CursorPos.y = bar.Min.y + (bar.GetHeight() - height) / 2;
}

namespace {
// Where the width of the bar's right-aligned group is kept. Each bar of the window keeps its own
// (a pane's title and status bars both hold right-aligned controls).
ImGuiID bar_right_width_id(const ImRect& bar) {
  ImGui::PushID("wd_bar_right_width");
  const ImGuiID id = ImGui::GetCurrentWindow()->GetID(static_cast<int>(std::floor(bar.Min.y)));
  ImGui::PopID();
  return id;
}
}  // namespace

float bar_right_width() { return mem::memory().get_or<float>(bar_right_width_id(current_bar()), 0.0f); }

void bar_right_aligned(const std::function<void()>& controls) {
  const ImRect bar = current_bar();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Right to left: the group is placed by its width measured in the last frame.
  const ImGuiID width_id = bar_right_width_id(bar);
  auto& memory = mem::memory();
  const float last_width = memory.get_or<float>(width_id, 0.0f);
  const ImVec2 after = window->DC.CursorPos;
  const float x = std::max(bar.Max.x - last_width, after.x);
  window->DC.CursorPos = ImVec2(x, bar.Min.y + bar_item_top_offset());
  ImGui::BeginGroup();
  if (controls) controls();
  ImGui::EndGroup();
  const float width = ImGui::GetItemRectSize().x;
  if (width != last_width) {
    memory.insert<float>(width_id, width);
    request_repaint_after(0);
  }
}

}  // namespace wd::panels
