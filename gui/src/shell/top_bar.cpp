#include "shell/top_bar.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "shell/updates.hpp"

namespace wd::shell {

namespace {

using namespace palette;

constexpr char32_t kIconSettings = 0xE154;
constexpr char32_t kIconPanelRightClose = 0xE432;
constexpr char32_t kIconPanelRightOpen = 0xE434;
constexpr char32_t kIconPanelBottomClose = 0xE42D;
constexpr char32_t kIconPanelBottomOpen = 0xE42F;
constexpr char32_t kIconBell = 0xE059;
constexpr char32_t kIconBellDot = 0xE42B;

constexpr ImU32 kPressedFill = kSelectedRow;
constexpr ImU32 kHoverFill = with_alpha(kSelectedRow, 166);

// Places the next item of a one-line row so that an item of height h is centred in the window's
// row height.
void centre_next(float x, float h) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  float top = w->Pos.y;
  float height = w->Size.y;
  ImGui::SetCursorScreenPos(ImVec2(x, top + std::floor((height - h) * 0.5f)));
}

float row_left() { return ImGui::GetCurrentWindow()->ContentRegionRect.Min.x; }
float row_right() { return ImGui::GetCurrentWindow()->ContentRegionRect.Max.x; }

}  // namespace

char32_t secondary_toggle_glyph(bool shown, bool wide) {
  if (shown) return wide ? kIconPanelRightClose : kIconPanelBottomClose;
  return wide ? kIconPanelRightOpen : kIconPanelBottomOpen;
}

bool wide_without_workspace(float screen_width, bool sidebar_visible) {
  float rest = screen_width - (sidebar_visible ? 201.0f : 0.0f) - 4.0f - 240.0f;
  return std::max(0.0f, rest) >= 960.0f;
}

// `key` names the button for good: a button whose picture changes (the pane toggle) keeps the
// keyboard across the change.
bool bar_icon_button(const char* key, char32_t glyph, std::string_view tooltip) {
  ImGui::PushID(key);
  ImVec2 pos = ImGui::GetCursorScreenPos();
  bool clicked = tile_button("bar_icon", ImVec2(32.0f, 32.0f));
  bool hovered = ImGui::IsItemHovered();
  bool pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  if (ImGui::IsItemVisible()) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 max(pos.x + 32.0f, pos.y + 32.0f);
    if (pressed) draw->AddRectFilled(pos, max, kPressedFill, 8.0f);
    else if (hovered) draw->AddRectFilled(pos, max, kHoverFill, 8.0f);
    draw->AddRect(ImVec2(pos.x + 0.5f, pos.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), kStroke, 8.0f, 0, 1.0f);
    paint::icon_centred(draw, ImVec2(pos.x + 16.0f, pos.y + 16.0f), hovered || pressed ? kText : kMutedText, glyph, 16.0f);
  }
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%.*s", static_cast<int>(tooltip.size()), tooltip.data());
  }
  ImGui::PopID();
  return clicked;
}

bool module_tab_button(ActiveView module, bool active) {
  ImU32 icon_colour = active ? kAccent : kMutedText;
  ImU32 label_colour = active ? kAccent : kText;
  std::string_view name = module_display_name(module);
  ImVec2 icon = paint::icon_size(module_icon_codepoint(module), 14.0f);
  ImVec2 text = paint::text_size(name, 13.0f);
  ImVec2 size(icon.x + 24.0f + 6.0f + text.x, 30.0f);
  ImGui::PushID(module_index(module));
  ImVec2 pos = ImGui::GetCursorScreenPos();
  bool clicked = tile_button("module_tab", size);
  bool hovered = ImGui::IsItemHovered();
  if (ImGui::IsItemVisible()) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 max(pos.x + size.x, pos.y + size.y);
    if (active) draw->AddRectFilled(pos, max, kSelectedRow, 8.0f);
    else if (hovered) draw->AddRectFilled(pos, max, with_alpha(kSelectedRow, 140), 8.0f);
    float cy = pos.y + size.y * 0.5f;
    if (icon.x > 0) paint::icon_centred(draw, ImVec2(pos.x + 12.0f + icon.x * 0.5f, cy), icon_colour, module_icon_codepoint(module), 14.0f);
    paint::text_left_centred(draw, pos.x + 12.0f + icon.x + 6.0f, cy, label_colour, name, 13.0f);
    if (active) draw->AddRectFilled(ImVec2(pos.x + 8.0f, max.y - 3.0f), ImVec2(max.x - 8.0f, max.y - 2.0f), kAccent);
  }
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGui::PopID();
  return clicked;
}

bool update_bell_button(AppLocale lang) {
  bool update = shows_update(find_update_state());
  ImVec2 pos = ImGui::GetCursorScreenPos();
  bool clicked = tile_button("update_bell", ImVec2(22.0f, 22.0f));
  bool hovered = ImGui::IsItemHovered();
  bool pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  if (ImGui::IsItemVisible()) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 max(pos.x + 22.0f, pos.y + 22.0f);
    ImU32 fill = 0, stroke = kStroke, glyph = kMutedText;
    if (pressed) fill = kPressedFill, glyph = kText;
    else if (hovered) fill = kHoverFill, glyph = kText;
    else if (update) stroke = kAccent, glyph = kAccent;
    if (fill) draw->AddRectFilled(pos, max, fill, 6.0f);
    draw->AddRect(ImVec2(pos.x + 0.5f, pos.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), stroke, 6.0f, 0, 1.0f);
    paint::icon_centred(draw, ImVec2(pos.x + 11.0f, pos.y + 11.0f), glyph, update ? kIconBellDot : kIconBell, 13.0f);
  }
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    std::string_view tip = lookup_text(lang, update ? TextKey::update_available_3 : TextKey::check_for_updates);
    ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
  }
  return clicked;
}

void show_top_bar_content(const BarView& view, TopBarRequests& requests) {
  ImGui::PushID("top_bar");
  float x = row_left();

  // Product name: a double click shows or hides the rail.
  const char* product = "Workdeck";
  ImVec2 name_size = paint::text_size(product, 18.0f);
  centre_next(x, name_size.y);
  ImVec2 name_pos = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("product_name", name_size);
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) requests.toggle_sidebar = true;
  }
  paint::text(ImGui::GetWindowDrawList(), name_pos, kAccent, product, 18.0f);
  x += name_size.x + 14.0f;

  if (view.sidebar_visible) {
    std::string_view tagline = lookup_text(view.lang, TextKey::lightweight_reliable_ready);
    ImVec2 s = paint::text_size(tagline, 12.0f);
    centre_next(x, s.y);
    paint::label(tagline, 12.0f, kMutedText);
  } else {
    for (ActiveView m : visible_rail_modules(view.nav_modules)) {
      centre_next(x, 30.0f);
      if (module_tab_button(m, m == view.active)) requests.switch_module = m;
      x = ImGui::GetItemRectMax().x + 4.0f;
    }
  }

  // Preferences at the right end, the secondary-pane toggle to its left; made left to right, so
  // Tab reaches them in the order shown.
  const float right = row_right();

  // The flags the workspace keeps: whether the secondary pane is shown, and whether it sits beside
  // the primary one (stored by the workspace each frame; absent before it was first drawn).
  auto& memory = mem::memory();
  bool shown = memory.get_or<bool>(panels::secondary_pane_visible_id(), true);
  const bool* beside = memory.find<bool>(panels::regions_wide_id());
  bool wide = beside ? *beside : wide_without_workspace(ImGui::GetIO().DisplaySize.x, view.sidebar_visible);
  centre_next(right - 32.0f - 4.0f - 32.0f, 32.0f);
  if (bar_icon_button("secondary_pane", secondary_toggle_glyph(shown, wide), lookup_text(view.lang, shown ? TextKey::hide_secondary_pane : TextKey::show_secondary_pane)))
    memory.insert<bool>(panels::secondary_pane_visible_id(), !shown);

  centre_next(right - 32.0f, 32.0f);
  if (bar_icon_button("preferences", kIconSettings, lookup_text(view.lang, TextKey::preferences_1))) requests.open_preferences = true;
  ImGui::PopID();
}

std::string one_line_status(std::string_view status) {
  std::string out;
  out.reserve(status.size());
  std::size_t i = 0;
  while (i < status.size()) {
    const char c = status[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      std::size_t j = i;
      bool breaks = false;
      while (j < status.size() && (status[j] == ' ' || status[j] == '\t' || status[j] == '\n' || status[j] == '\r')) {
        breaks = breaks || status[j] == '\n' || status[j] == '\r';
        ++j;
      }
      if (!breaks) out.append(status.substr(i, j - i));
      else if (!out.empty() && j < status.size()) out += ' ';
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

void show_status_bar_content(const BarView& view) {
  ImGui::PushID("status_bar");
  float left = row_left();
  float right = row_right();

  // Right to left: the bell at the right end, the active module's name to its left.
  centre_next(right - 22.0f, 22.0f);
  if (update_bell_button(view.lang)) set_updates_window_open(true);
  std::string_view module = module_display_name(view.active == ActiveView::Unknown ? ActiveView::InkSlate : view.active);
  ImVec2 ms = paint::text_size(module, 11.0f);
  float module_x = right - 22.0f - 8.0f - ms.x;
  centre_next(module_x, ms.y);
  paint::label(module, 11.0f, kMutedText);

  // The status line takes what is left on the left, cut off before the right-hand items. It is
  // one line: a server's message of several lines ("…unexpectedly\n\tThis probably means…")
  // has each line break, with the blanks around it, shown as one space.
  const std::string line = one_line_status(view.status);
  ImVec2 ss = paint::text_size(line, 12.0f);
  centre_next(left, ss.y);
  ImVec2 pos = ImGui::GetCursorScreenPos();
  const float room = std::max(0.0f, module_x - 8.0f - left);
  ImGui::Dummy(ImVec2(std::min(ss.x, room), ss.y));
  if (ss.x > room && ImGui::IsItemHovered()) {
    // A status cut at the bar's edge is read whole in its tooltip, wrapped.
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(std::min(640.0f, ImGui::GetIO().DisplaySize.x * 0.8f));
    ImGui::TextUnformatted(view.status.data(), view.status.data() + view.status.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(ImVec2(left, pos.y), ImVec2(std::max(left, module_x - 8.0f), pos.y + ss.y), true);
  paint::text(draw, pos, kMutedText, line, 12.0f);
  draw->PopClipRect();
  ImGui::PopID();
}

}  // namespace wd::shell
