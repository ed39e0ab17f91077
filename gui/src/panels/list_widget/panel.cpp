/*
 * Draws the inside of the list widget: a header strip with the filter field and the new-item
 * button, and below it a scroll area with the rows or the placeholder. The filter is edited before
 * the rows are chosen, so typing takes effect in the same frame. The parts talk to the caller
 * through the shared NamedListState: the button only sets flags there, and show_named_list_model
 * opens the window once the panel is drawn. A click on empty space is judged last, as it needs the
 * rectangles that the rows pass has collected.
 */
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>

#include "font_atlas.hpp"
#include "i18n.hpp"
#include "fonts.hpp"
#include "lists/filter.hpp"
#include "palette.hpp"
#include "panels/list_widget/list_parts.hpp"
#include "wd/buttons.hpp"
#include "wd/fold_panel.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::lists {

namespace {

using namespace palette;

// Least height of the scroll area, and least height reported for its content.
constexpr float kBodyMin = 24.0f;

// A scroll area of at most `max_height` that does not shrink to its content.
template <class Body>
void list_scroll_area(const std::string& id, float max_height, Body&& body) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 size(std::max(avail.x, 1.0f), max_height);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  // One with the list for the keyboard: Tab goes from the filter on through the rows.
  ImGui::BeginChild(id.c_str(), size, false, ImGuiWindowFlags_NavFlattened);
  // BeginChild has already read both styles. Popping them before the body runs keeps them from
  // windows opened inside it, such as the rows' tooltips.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  body();
  // In a fold panel the list tells how tall its rows are, so the panel can be given that.
  const ImGuiWindow* area = ImGui::GetCurrentWindow();
  // Has to be read before EndChild, while the child is still the current window. Both positions
  // move with the scroll offset, so the difference is the full content height: three rows give 3 *
  // 28 = 84.
  const float rows = std::max(area->DC.CursorMaxPos.y - area->DC.CursorStartPos.y, kBodyMin);
  settle_scroll_bar();  // a list given a new height rests with the bar it needs
  ImGui::EndChild();
  report_natural_height(rows, max_height);
}

// A release that ends a drag does not count. Both sides are squared: with a threshold of 6, a
// pointer that strayed 5 pixels (25 < 36) still clicks, and one that strayed 6 does not.
bool primary_click_released() {
  const ImGuiIO& io = ImGui::GetIO();
  return ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
         io.MouseDragMaxDistanceSqr[0] < io.MouseDragThreshold * io.MouseDragThreshold;
}

}  // namespace

void show_list_filter_field(bool enabled, float width, float height, std::string& filter,
                            std::string_view hint) {
  ImGui::BeginGroup();
  ImGui::BeginDisabled(!enabled);
  // The font may be null; the text then uses the current font, and the pop below is skipped to
  // match.
  ImFont* font = fonts::family_font(fonts::kProportional, 12);
  if (font) ImGui::PushFont(font);
  const float font_size = ImGui::GetFontSize();
  // ImGui makes the field as tall as the font plus twice this padding, so a height of 24 with a
  // 12-pixel font needs 6. The font size must therefore be read after the push.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, std::max((height - font_size) * 0.5f, 0.0f)));
  ImGui::PushStyleColor(ImGuiCol_Text, kText);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, kMutedText);
  ImGui::SetNextItemWidth(width);
  // ImGui wants a zero-terminated string, which a string_view does not promise.
  const std::string hint_text(hint);
  ImGui::InputTextWithHint("##list_filter", hint_text.c_str(), &filter);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  if (font) ImGui::PopFont();
  ImGui::EndDisabled();
  ImGui::EndGroup();
}

void show_list_new_button(bool enabled, std::optional<char32_t> icon, std::string_view hover_text,
                          float side, NamedListState& state) {
  ImGui::BeginGroup();
  ImGui::BeginDisabled(!enabled);
  if (icon_button(icon.value_or(glyph::kPlus), hover_text, side, side)) {
    // The two item windows share `draft`, and the new-item window is handled first. An edit left
    // open would come back with an emptied name once that window closes, so it is ended here.
    // `edit_index` and `edit_id` are reset together because follow_edited_item reads the index
    // whenever the id is set.
    state.new_open = true;
    state.edit_index.reset();
    state.edit_id.reset();
    state.edit_advanced = false;
    state.draft.clear();
  }
  ImGui::EndDisabled();
  ImGui::EndGroup();
}

void show_list_placeholder(const std::optional<std::string>& text) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::Dummy(ImVec2(width, 6));
  const std::string_view label = text ? std::string_view(*text) : tr(TextKey::unavailable_19712);
  // Wrapped at the width that can be seen: a long hint reads whole in a narrow rail.
  paint::wrapped_label(label, 12, kMutedText, paint::visible_width());
}

void show_named_list_panel(PanelInputs& in) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));

  // Header strip: the filter field and the new-item button, centred in a 24-pixel row.
  const float strip_width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 strip_min = window->DC.CursorPos;
  // Reserves the strip in the layout; the controls are then placed over it by screen position, and
  // the cursor goes back to `after_header`, 28 + 6 = 34 pixels below the strip's top.
  ImGui::Dummy(ImVec2(strip_width, kHeaderHeight));
  const ImVec2 after_header = window->DC.CursorPos;
  {
    const float h = kHeaderHeight - 4;
    const float w = std::max(strip_width - 8, 0.0f);
    // A strip of 200 gives w = 192 and a field of 192 - 24 - 6 = 162, which leaves 4 pixels free
    // at each end. Below 78 the field stays at 40, and the clip rectangle cuts what runs past the
    // strip.
    const float filter_width = std::max(w - h - 6, 40.0f);
    ImGui::PushClipRect(strip_min, ImVec2(strip_min.x + strip_width, strip_min.y + kHeaderHeight), true);
    ImGui::SetCursorScreenPos(ImVec2(strip_min.x + 4, strip_min.y + 2));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 0));
    show_list_filter_field(in.enabled, filter_width, h, in.state.filter, in.texts.filter_hint);
    ImGui::SameLine();
    show_list_new_button(in.enabled, in.options.new_icon, in.texts.new_label, h, in.state);
    ImGui::PopStyleVar();
    ImGui::PopClipRect();
    ImGui::SetCursorScreenPos(after_header);
  }

  const auto now = std::chrono::system_clock::now();
  const float body_limit = std::max(ImGui::GetContentRegionAvail().y, kBodyMin);

  if (in.enabled) {
    const std::string needle = filter_needle(in.state.filter);
    VisibleRows visible =
        visible_rows(in.items.size(), needle, [&](std::size_t i) { return in.items.name(i); });
    // Name/value items also pass on their value.
    if (!needle.empty() && in.items.size() > 0 && in.items.value(0)) {
      // Builds the list anew, since the pass above has dropped items that match by value alone:
      // "80" finds an item named "port" with the value "8080". Item 0 decides for the whole list
      // whether values are searched.
      std::vector<std::size_t> shown;
      for (std::size_t i = 0; i < in.items.size(); ++i) {
        const auto v = in.items.value(i);
        if (to_lower_full(in.items.name(i)).find(needle) != std::string::npos ||
            (v && to_lower_full(*v).find(needle) != std::string::npos))
          shown.push_back(i);
      }
      visible = VisibleRows::some(std::move(shown));
    }
    std::vector<ImRect> row_rects;
    ImRect area;
    list_scroll_area(in.texts.list_id, body_limit, [&] {
      RowsInputs rows{visible, in.items, in.texts.empty_text, in.state, in.selected, in.changed,
                      in.options.row_icon, row_rects, now};
      show_named_list_rows(rows);
      // The visible area is known only inside the child window. The body runs before
      // list_scroll_area returns, so `area` and `row_rects` are filled for the click test below.
      area = ImGui::GetCurrentWindow()->InnerClipRect;
    });
    // A click on the list's empty part, for lists that want to know.
    if (in.options.report_empty_clicks && primary_click_released()) {
      const ImGuiIO& io = ImGui::GetIO();
      std::optional<ImVec2> pos;
      if (ImGui::IsMousePosValid(&io.MousePos)) pos = io.MousePos;
      if (pos && pos->x >= area.Min.x && pos->x <= area.Max.x && pos->y >= area.Min.y && pos->y <= area.Max.y) {
        const bool on_row = std::any_of(row_rects.begin(), row_rects.end(), [&](const ImRect& r) {
          // One extra pixel above and below covers the 2-pixel gap between rows, so a click there
          // is not taken for one on empty space.
          return pos->x >= r.Min.x && pos->x <= r.Max.x && pos->y >= r.Min.y - 1 && pos->y <= r.Max.y + 1;
        });
        if (!on_row) in.state.empty_clicked = true;
      }
    }
  } else {
    // An id of its own keeps the placeholder's scroll position apart from that of the rows.
    list_scroll_area(in.texts.list_id + "_empty", body_limit, [&] { show_list_placeholder(in.unavailable_text); });
  }
  ImGui::PopStyleVar();
}

}  // namespace wd::lists
