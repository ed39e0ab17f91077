/*
 * Draws a stack of foldable panels and learns, one frame behind, how tall each open body needs to
 * be. An open body is drawn in a child window while a FittingArea is registered for that window,
 * and areas drawn in it report natural minus given height. The measured content height corrected
 * by those reports is kept in id-keyed memory and goes into the split of the next frame. A single
 * shared record names the window that may report now; each FittingArea saves it and puts it back,
 * so areas must nest.
 */
#include "wd/fold_panel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/text.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "repaint.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd {

using namespace palette;
using workspace::kFoldHeaderHeight;
using workspace::kFoldSeparatorHeight;

namespace {

constexpr char32_t kGlyphOpen = 0xE06D;
constexpr char32_t kGlyphFolded = 0xE06F;

// Text that is empty after trimming counts as absent, so a badge of spaces draws nothing. The view
// points into `text`, which must outlive it.
std::optional<std::string_view> not_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// The area that heights are told to now: its window and its record.
struct FittingTop {
  ImGuiID window = 0;
  FittingArea* area = nullptr;
};

// Returned by reference, because the constructor and destructor of FittingArea replace the record
// in place.
FittingTop& fitting_top() { return mem::memory().get_or_insert<FittingTop>(mem::make_id("wd_fitting_area")); }

}  // namespace

// Compares window ids, so a child window opened inside the body does not count until it registers
// a FittingArea of its own.
bool in_fold_panel_body() {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  return window && fitting_top().area && fitting_top().window == window->ID;
}

// Adds up over all reports of the body: a list given 200 pixels whose rows need 120 adds -80.
// Reports from another window are ignored, and so are infinite or NaN values, which would spoil
// the sum for good.
void report_natural_height(float natural, float given) {
  const FittingTop& top = fitting_top();
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (!top.area || !window || top.window != window->ID || !std::isfinite(natural) || !std::isfinite(given)) return;
  top.area->difference_ += natural - given;
  top.area->told_ = true;
}

// A difference of zero changes no height but sets `told_`, which makes the panel use its measured
// height instead of filling its share.
void fold_body_has_own_height() { report_natural_height(0, 0); }

// Registers whichever window is current, so it has to be created after the BeginChild of the body
// it stands for. Without `fits` the outer area keeps receiving the reports.
FittingArea::FittingArea(bool fits) : fits_(fits) {
  if (!fits_) return;
  FittingTop& top = fitting_top();
  outer_window_ = top.window;
  outer_ = top.area;
  top = FittingTop{ImGui::GetCurrentWindow()->ID, this};
}

// Puts back what the constructor saved, which is right only when areas end in the reverse order of
// their creation.
FittingArea::~FittingArea() {
  if (fits_) fitting_top() = FittingTop{static_cast<ImGuiID>(outer_window_), static_cast<FittingArea*>(outer_)};
}

bool show_fold_header(std::string_view key, std::string_view title,
                      const std::optional<std::string>& badge,
                      const std::optional<std::string>& badge_hint, bool open) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 size(ImGui::GetContentRegionAvail().x, kFoldHeaderHeight);
  const ImGuiID id = window->GetID(key.data(), key.data() + key.size());
  const ImRect rect(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  bool hovered = false, held = false;
  const bool clicked = tile_behavior(rect, id, &hovered, &held);  // a stop of Tab with the focus ring
  // A header out of view is neither painted nor reported as clicked. ItemSize has already taken
  // its height, so the rows below stay in place.
  if (!ImGui::IsItemVisible()) return false;
  ImDrawList* draw = window->DrawList;
  const ImU32 fill = hovered ? kSelectedRow
                             : paint::at_factor(kSelectedRow, open ? 0.65f : 0.4f);
  draw->AddRectFilled(rect.Min, rect.Max, fill, 8.0f);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const float cy = rect.GetCenter().y;
  paint::icon_centred(draw, ImVec2(rect.Min.x + 14, cy), open ? kAccent : kMutedText,
                      open ? kGlyphOpen : kGlyphFolded, 14.0f);
  const float right_limit = rect.Max.x - 8;
  // The lower bound keeps the clip from turning inside out when the row is narrower than the
  // 8-pixel margin.
  const ImRect clip(rect.Min, ImVec2(std::max(right_limit, rect.Min.x), rect.Max.y));
  const ImVec2 title_size = paint::text_size(title, 12.5f);
  const float title_left = rect.Min.x + 26;
  paint::text(draw, ImVec2(title_left, cy - title_size.y / 2), kText, title, 12.5f, &clip);
  if (auto b = not_blank(badge)) {
    const ImVec2 bs = paint::text_size(*b, 12.0f);
    // Placed after the full title width even when the title is cut, so a long title pushes the
    // badge out of the clip.
    const float badge_left = title_left + title_size.x + 4;
    paint::text(draw, ImVec2(badge_left, cy - bs.y / 2), kAccent, *b, 12.0f, &clip);
    if (auto hint = not_blank(badge_hint)) {
      // Only the part of the badge left of the limit reacts: a badge 40 wide that starts 30 before
      // the limit shows its tooltip over 30 pixels.
      const float visible = std::min(bs.x, std::max(right_limit - badge_left, 0.0f));
      if (visible > 1) {
        const ImRect hint_rect(ImVec2(badge_left, cy - bs.y / 2),
                               ImVec2(badge_left + visible, cy + bs.y / 2));
        if (ImGui::IsMouseHoveringRect(hint_rect.Min, hint_rect.Max)) {
          const std::string tip(*hint);
          ImGui::SetTooltip("%s", tip.c_str());
        }
      }
    }
  }
  return clicked;
}

void show_fold_panels(std::string_view salt_a, std::string_view salt_b,
                      std::span<const FoldPanel> panels, workspace::WdFoldState& state,
                      const std::function<void(std::size_t)>& body) {
  const std::size_t n = panels.size();
  if (n == 0) return;
  workspace::ensure_len(state, n);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  // The salts keep two stacks in one window from sharing ids; within a stack, panel keys must
  // differ for the same reason.
  const ImGuiID base = mem::make_id(std::string("wd_fold_panel") + '\x1f' + std::string(salt_a),
                                    salt_b);
  ImGui::PushID(static_cast<int>(base));
  const float available = ImGui::GetContentRegionAvail().y;
  // The height each panel's content told in its last frame (infinity: it fills its share).
  auto& memory = mem::memory();
  // The slots are written after the bodies ran, so this relies on entries keeping their address
  // while others are inserted.
  std::vector<float*> wanted_slots(n);
  std::vector<float> wanted(n);
  for (std::size_t i = 0; i < n; ++i) {
    ImGui::PushID(panels[i].key.c_str());
    wanted_slots[i] = &memory.get_or_insert<float>(ImGui::GetID("natural_height"), std::numeric_limits<float>::infinity());
    ImGui::PopID();
    wanted[i] = *wanted_slots[i];
  }
  const std::vector<float> heights = workspace::fold_body_heights(state, available, wanted);
  // A header click changes state.collapsed during the loop. Drawing follows this copy, so it stays
  // in step with `heights` and `open`, and the click shows from the next frame.
  const std::vector<bool> was_collapsed = state.collapsed;
  const auto open = workspace::open_panel_indices(state, 0, n);
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const FoldPanel& panel = panels[i];
    const bool is_open = !was_collapsed[i];
    ImGui::PushID(panel.key.c_str());
    if (show_fold_header("header", panel.title, panel.badge, panel.badge_hint, is_open))
      state.collapsed[i] = !state.collapsed[i];
    if (is_open) {
      const float rest = static_cast<float>(n - i - 1);
      // Holds back the overhead of all panels below and this panel's own separator. For the first
      // of three panels that is two overheads plus one separator, so the later headers still fit.
      const float room = std::max(ImGui::GetContentRegionAvail().y -
                                      (workspace::kFoldPanelOverhead * rest + kFoldSeparatorHeight),
                                  0.0f);
      const float h = std::min(heights[i], room);
      const float w = ImGui::GetContentRegionAvail().x;
      if (h > 0 && w > 0) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(4, 2));
        // One with the stack for the keyboard: Tab goes from a header through its body's
        // controls before the next header.
        ImGui::BeginChild("body", ImVec2(w, h), false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysUseWindowPadding |
                              ImGuiWindowFlags_NavFlattened);
        ImGui::PopStyleVar();
        ImGuiWindow* child = ImGui::GetCurrentWindow();
        // Example: content 150 pixels tall with a vertical padding of 2 measures 154, and a report
        // of -30 makes the natural height 124.
        float natural = std::numeric_limits<float>::infinity();
        {
          // Lives in its own braces so that it registers the child window and is gone before
          // EndChild.
          const FittingArea area(true);
          body(i);
          // What the content took (the child's own padding included), corrected by what the
          // areas in it told they need; content that tells nothing fills its share.
          if (area.told())
            natural = std::ceil(child->DC.CursorMaxPos.y - child->DC.CursorStartPos.y + 2 * child->WindowPadding.y +
                                area.difference());
        }
        settle_scroll_bar();
        ImGui::EndChild();
        // Repaints only when the height changed, since the new value takes effect in the next
        // frame's split.
        if (*wanted_slots[i] != natural && !(std::isinf(natural) && std::isinf(*wanted_slots[i]))) {
          *wanted_slots[i] = natural;
          request_repaint_after(0);
        }
      } else {
        ImGui::Dummy(ImVec2(w, h));
      }
    }
    // `k` counts the open panels before this one, so folded panels between are skipped: with 0 and
    // 2 open, the separator under 0 resizes 0 and 2.
    const bool has_next = is_open && k + 1 < open.size();
    // Separator.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 size(ImGui::GetContentRegionAvail().x, kFoldSeparatorHeight);
    const ImRect rect(window->DC.CursorPos, window->DC.CursorPos + size);
    ImGui::ItemSize(size);
    const ImGuiID sash_id = window->GetID("sash");
    bool hovered = false, held = false;
    // ImGui drops an active id that no item claims during a frame, which would end the drag.
    if (has_next && GImGui->ActiveId == sash_id) ImGui::KeepAliveID(sash_id);
    // With id 0 the separator is a plain item that cannot be grabbed.
    if (ImGui::ItemAdd(rect, has_next ? sash_id : 0) && has_next)
      ImGui::ButtonBehavior(rect, sash_id, &hovered, &held);
    const float cy = rect.GetCenter().y;
    if (hovered || held)
      window->DrawList->AddLine(ImVec2(rect.Min.x + 4, cy), ImVec2(rect.Max.x - 4, cy), kAccent, 2);
    else
      window->DrawList->AddLine(ImVec2(rect.Min.x + 4, cy), ImVec2(rect.Max.x - 4, cy), kStroke, 1);
    if (has_next) {
      const std::size_t j = open[k + 1];
      if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
      if (held) {
        const float dy = ImGui::GetIO().MouseDelta.y;
        if (dy != 0) {
          // Passes the heights shown in this frame, so the drag starts from what the user sees and
          // not from the bare weights.
          workspace::drag_fold_separator(state, i, j, heights, dy);
          request_repaint_after(0);
        }
      }
    }
    ImGui::PopID();
    if (is_open) ++k;
  }
  ImGui::PopID();
  ImGui::PopStyleVar();
}

}  // namespace wd
