/*
 * Draws three ImGui editors for a worksheet's sort rules, filter tree and column choice, rebuilt
 * each frame from the `WorksheetView` the caller passes in. Widgets write straight into the
 * `_edit` members, so those hold half-finished edits between frames, while `sort` and `filter` are
 * assigned only in the Apply branches. Removing a sort rule or restructuring the filter tree waits
 * until the rows are drawn: the sort body remembers one index, and the filter body collects
 * requests during its recursive walk and hands them over afterwards. The footer comes last, so an
 * Apply copies a working state that already includes the frame's other edits.
 */
#include "panels/workspace/worksheet_windows.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "wd/buttons.hpp"
#include "wd/filter_rows.hpp"
#include "wd/paint.hpp"

namespace wd::panels {

namespace ws = workspace;

ImGuiID pier_worksheet_view_id() { return mem::make_id("sql_pier_worksheet_grid_state"); }
ImGuiID forge_worksheet_view_id() { return mem::make_id("table_forge_worksheet_grid_state"); }

ws::WorksheetView forge_worksheet_view() {
  return mem::memory().get_or<ws::WorksheetView>(forge_worksheet_view_id(), {});
}

namespace {

constexpr float kIndentStep = 12.0f;

void hint(TextKey key) {
  paint::label(tr(key), 12.0f, palette::kMutedText);
  paint::space(6.0f);
}

// The column a new rule starts on. A result without columns gives an empty name instead of reading
// the front of an empty vector.
std::string first_column(const std::vector<std::string>& columns) {
  return columns.empty() ? std::string() : columns.front();
}

// "Apply" (accent) at the right end and "Cancel" (ghost) left of it, on the current line.
// 1 Apply, 2 Cancel, 0 neither.
int apply_cancel_right() {
  const std::string apply = std::string(tr(TextKey::apply)) + "##apply";
  const std::string cancel = std::string(tr(TextKey::cancel)) + "##cancel";
  const auto ghost = ghost_button_class(28), accent = accent_button_class(28);
  const float apply_w = paint::text_width(tr(TextKey::apply), accent.text_size) + accent.padding;
  const float cancel_w = paint::text_width(tr(TextKey::cancel), ghost.text_size) + 2 * ghost.padding;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  ImGui::SameLine();
  // Cursor position plus remaining width is the right edge in window-local coordinates, the same
  // space SetCursorPosX expects.
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  // The maximum stops the pair from moving back over widgets already on the line when the window
  // is narrow; the buttons then simply follow them.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - apply_w - spacing - cancel_w));
  int result = 0;
  if (cancel_button(cancel, 28)) result = 2;
  ImGui::SameLine();
  if (accent_button(apply, 28)) result = 1;
  return result;
}

void group_header(ws::FilterTree& group, int depth, bool& changed) {
  const float indent = std::round(kIndentStep * static_cast<float>(depth) * 32.0f) / 32.0f;
  if (indent > 0) {
    ImGui::Dummy(ImVec2(indent, 0));
    // Zero spacing makes the header start exactly at the indent, 24 for depth 2, without the usual
    // item gap added. Depth 0 draws no spacer at all.
    ImGui::SameLine(0, 0);
  }
  ImGui::AlignTextToFramePadding();
  paint::label(tr(TextKey::match_829), 12.0f, palette::kMutedText);
  ImGui::SameLine();
  const std::string_view and_text = tr(TextKey::and_text_1011), or_text = tr(TextKey::or_text);
  const bool is_or = group.combine == lists::FilterCombine::Or;
  const std::string_view shown = is_or ? or_text : and_text;
  const float w = choice_combo_width(shown, {and_text, or_text}, ImGui::GetContentRegionAvail().x);
  choice_combo("filter_combine_" + std::to_string(group.id), shown, palette::kText, w, [&] {
    if (auto i = choice_rows({and_text, or_text}, is_or ? 1 : 0, w)) {
      group.combine = *i == 1 ? lists::FilterCombine::Or : lists::FilterCombine::And;
      changed = true;
    }
  });
  ImGui::SameLine();
  paint::label(tr(TextKey::of_the_following_1350), 12.0f, palette::kMutedText);
}

// Looks at direct children only, since deeper groups are reached by the recursion in
// `show_filter_group`. Null also means that the id belongs to a rule, which the caller then tries
// with `find_rule`. The pointer refers into the tree, so it must not be kept across a change to
// `children`.
ws::FilterTree* find_group(ws::FilterTree& g, std::uint64_t id) {
  for (auto& c : g.children)
    if (auto* sub = std::get_if<ws::FilterTree>(&c.node); sub && sub->id == id) return sub;
  return nullptr;
}

ws::FilterRule* find_rule(ws::FilterTree& g, std::uint64_t id) {
  for (auto& c : g.children)
    if (auto* r = std::get_if<ws::FilterRule>(&c.node); r && r->id == id) return r;
  return nullptr;
}

}  // namespace

bool show_filter_group(ws::FilterTree& group, const std::vector<std::string>& columns, int depth,
                       ws::FilterTreeActions& actions) {
  bool changed = false;
  // PushID takes an int, so the 64-bit id is cut to its low 31 bits, which also keeps it
  // non-negative. The scope lets nested groups reuse the same widget labels.
  ImGui::PushID(static_cast<int>(group.id & 0x7fffffff));
  group_header(group, depth, changed);
  // Ids first: a node removed or moved by an earlier row in this frame is skipped or found where
  // it now is (the tree itself changes only after the frame's rows, but a combine edit may not).
  std::vector<std::uint64_t> ids;
  for (const auto& c : group.children) {
    if (const auto* sub = std::get_if<ws::FilterTree>(&c.node)) ids.push_back(sub->id);
    else ids.push_back(std::get<ws::FilterRule>(c.node).id);
  }
  for (std::uint64_t id : ids) {
    if (ws::FilterTree* sub = find_group(group, id)) {
      paint::CardStyle style;
      style.margin_left = style.margin_right = 8;
      style.margin_top = style.margin_bottom = 6;
      style.rounding = 8;
      style.fill = palette::kSecondaryCard;
      style.stroke = palette::kStroke;
      style.width = ImGui::GetContentRegionAvail().x;
      paint::begin_card(style);
      ImGui::PushID("nested");
      // The `|=` evaluates the call even when `changed` is already true. A short-circuiting `||`
      // would leave the nested group undrawn after an earlier edit in the same frame.
      changed |= show_filter_group(*sub, columns, depth + 1, actions);
      // Takes the depth of the enclosing group, not that of the nested one, just as the buttons of
      // a rule in this group do.
      show_filter_group_remove(sub->id, depth, actions);
      ImGui::PopID();
      paint::end_card();
    } else if (ws::FilterRule* rule = find_rule(group, id)) {
      // The row edits the operator as an index, so it works on a local copy that is converted back
      // only when the row reports a change. Field and value are edited in place.
      std::uint8_t op = ws::filter_op_index(rule->op);
      // Conditions sit one step deeper than their group's header: 12 at depth 0, 24 at depth 1.
      const bool row_changed = show_filter_condition_row(kIndentStep * static_cast<float>(depth + 1), rule->id,
                                                         rule->field, op, rule->value, columns);
      if (row_changed) {
        rule->op = ws::filter_op_at(op);
        changed = true;
      }
      show_filter_node_buttons(rule->id, depth, actions);
    } else {
      // The id no longer names a child of this group, so nothing is drawn and the gap below is
      // skipped too.
      continue;
    }
    paint::space(4.0f);
  }
  ImGui::PopID();
  return changed;
}

void show_sort_window_body(ws::WorksheetView& view, const std::vector<std::string>& columns) {
  paint::drag_only_title_strip();
  hint(TextKey::add_fields_and_enable_the);
  // Erasing inside the loop would shift the rules while `rule` still refers to one of them, so the
  // index is kept until the child window has ended.
  std::optional<std::size_t> remove_at;
  const std::string_view asc = tr(TextKey::ascending), desc = tr(TextKey::descending);
  std::vector<std::string_view> names(columns.begin(), columns.end());
  const float row_h = 28.0f + 4.0f + ImGui::GetStyle().ItemSpacing.y;
  // With an item spacing of 4 a row takes 36, so three rules give 112 and seven would give 256,
  // capped at 240 with scrolling. The extra 4 also keeps an empty list from asking for height 0,
  // which ImGui reads as all the remaining space.
  const float height = std::min(240.0f, row_h * static_cast<float>(view.sort_edit.size()) + 4.0f);
  if (ImGui::BeginChild("worksheet_sort_rows", ImVec2(0, height), false)) {
    for (std::size_t i = 0; i < view.sort_edit.size(); ++i) {
      auto& rule = view.sort_edit[i];
      // Rows are identified by position, which lets "##enabled" and "##remove" repeat. After a
      // removal the following rules take over the ids of the rows before them.
      ImGui::PushID(static_cast<int>(i));
      ImGui::Checkbox("##enabled", &rule.enabled);
      ImGui::SameLine();
      const bool chosen = !rule.column.empty();
      const std::string_view shown = chosen ? std::string_view(rule.column) : tr(TextKey::column);
      const float col_w = choice_combo_width(shown, names, ImGui::GetContentRegionAvail().x);
      choice_combo("sort_col_" + std::to_string(i), shown, chosen ? palette::kText : palette::kMutedText, col_w, [&] {
        // Stays empty when the rule names a column the current result lacks. With duplicate names
        // the last match is taken: for a, b, a and a rule on a, the index is 2.
        std::optional<std::size_t> current;
        for (std::size_t k = 0; k < columns.size(); ++k)
          if (columns[k] == rule.column) current = k;
        if (auto k = choice_rows(names, current, col_w, true)) rule.column = columns[*k];
      });
      ImGui::SameLine();
      const float dir_w = choice_combo_width(rule.descending ? desc : asc, {asc, desc}, ImGui::GetContentRegionAvail().x);
      choice_combo("sort_dir_" + std::to_string(i), rule.descending ? desc : asc, palette::kText, dir_w, [&] {
        if (auto k = choice_rows({asc, desc}, rule.descending ? 1 : 0, dir_w)) rule.descending = *k == 1;
      });
      ImGui::SameLine();
      if (ghost_button(std::string(tr(TextKey::remove)) + "##remove", 28)) remove_at = i;
      paint::space(4.0f);
      ImGui::PopID();
    }
  }
  // EndChild is required whatever BeginChild returned, so it stands outside the condition here and
  // in the other bodies.
  ImGui::EndChild();
  if (remove_at && *remove_at < view.sort_edit.size())
    view.sort_edit.erase(view.sort_edit.begin() + static_cast<std::ptrdiff_t>(*remove_at));
  paint::space(8.0f);
  if (ghost_button(std::string(tr(TextKey::add_field)) + "##add_field", 28))
    view.sort_edit.push_back({first_column(columns), true, false});
  switch (apply_cancel_right()) {
    case 1:
      // Copies the rules as they stand, including disabled ones and those without a column. Cancel
      // does not reset `sort_edit`.
      view.sort = view.sort_edit;
      view.sort_open = false;
      break;
    case 2: view.sort_open = false; break;
    default: break;
  }
}

void show_filter_window_body(ws::WorksheetView& view, const std::vector<std::string>& columns) {
  paint::drag_only_title_strip();
  hint(TextKey::build_conditions_with_and_or);
  ws::FilterTreeActions actions;
  const float footer = 28.0f + 8.0f + 2 * ImGui::GetStyle().ItemSpacing.y;
  // Leaves room for the add and apply line below the tree. With an item spacing of 4 the footer is
  // 44: 200 available gives 156, 90 gives the minimum of 60, and 420 gives the maximum of 300.
  const float height = std::clamp(ImGui::GetContentRegionAvail().y - footer, 60.0f, 300.0f);
  if (ImGui::BeginChild("worksheet_filter_tree", ImVec2(0, height), false)) {
    show_filter_group(view.filter_edit, columns, 0, actions);
  }
  ImGui::EndChild();
  const std::string first = first_column(columns);
  // Runs after the walk, because the walk holds pointers into the tree, and before the footer, so
  // that Apply copies the restructured tree.
  ws::apply_filter_actions(view.filter_edit, actions, view.next_filter_id, first);
  paint::space(8.0f);
  if (ghost_button(std::string(tr(TextKey::add_condition)) + "##add_condition", 28))
    ws::append_filter_condition(view.filter_edit, view.next_filter_id, first);
  ImGui::SameLine();
  if (ghost_button(std::string(tr(TextKey::add_group)) + "##add_group", 28))
    ws::append_filter_group(view.filter_edit, view.next_filter_id, first);
  switch (apply_cancel_right()) {
    case 1:
      view.filter = view.filter_edit;
      view.filter_open = false;
      break;
    case 2: view.filter_open = false; break;
    default: break;
  }
}

void show_fields_window(ws::WorksheetView& view, const std::vector<std::string>& columns) {
  paint::drag_only_title_strip();
  hint(TextKey::choose_which_columns_appear_in);
  // An empty list is filled with all columns enabled. A list that has entries is left alone even
  // if `columns` has changed since, and "None" does not trigger a refill because it clears flags
  // without removing entries.
  if (view.fields_edit.empty())
    for (const auto& c : columns) view.fields_edit.push_back({c, true});
  // The 2 matches the vertical item spacing pushed for the rows below; change both together or the
  // computed height will no longer fit the list.
  const float row_h = ImGui::GetFrameHeight() + 2.0f;
  const float height = std::min(260.0f, row_h * static_cast<float>(view.fields_edit.size()) + 4.0f);
  if (ImGui::BeginChild("worksheet_fields_rows", ImVec2(0, height), false)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
    for (std::size_t i = 0; i < view.fields_edit.size(); ++i) {
      // The position keeps two columns of the same name from sharing one checkbox id.
      ImGui::PushID(static_cast<int>(i));
      auto& f = view.fields_edit[i];
      ImGui::Checkbox((f.name + "##field").c_str(), &f.enabled);
      ImGui::PopID();
    }
    ImGui::PopStyleVar();
  }
  ImGui::EndChild();
  paint::space(8.0f);
  if (ghost_button(std::string(tr(TextKey::all_698)) + "##all", 28))
    for (auto& f : view.fields_edit) f.enabled = true;
  ImGui::SameLine();
  if (ghost_button(std::string(tr(TextKey::none)) + "##none", 28))
    for (auto& f : view.fields_edit) f.enabled = false;
  switch (apply_cancel_right()) {
    case 1: ws::apply_fields_edit(view); break;
    case 2: view.fields_open = false; break;
    default: break;
  }
}

namespace {

template <class Body>
void worksheet_window(TextKey title, std::string_view id, ImVec2 size, ImVec2 offset, float min_width, bool& open,
                      Body&& body) {
  if (!open) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
  // Applies only while ImGui has no stored position for the window. On a 1280 by 720 display the
  // sort window opens at 420, 200, which centres its width of 440.
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f - offset.x, display.y * 0.5f - offset.y), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::max(min_width, 240.0f), 0), ImVec2(FLT_MAX, FLT_MAX));
  // ImGui derives the id from the part starting at "###", so a title in another language still
  // refers to the same window with its position and size.
  const std::string label = std::string(tr(title)) + "###" + std::string(id);
  // The close control writes to this separate flag, and `open` is only ever cleared from it. A
  // body that closes its window through Apply or Cancel is therefore not overruled.
  bool keep = true;
  if (ImGui::Begin(label.c_str(), &keep, ImGuiWindowFlags_NoCollapse)) body();
  // End must match every Begin, even when Begin returns false and the body is skipped.
  ImGui::End();
  if (!keep) open = false;
}

}  // namespace

void show_worksheet_windows(ws::WorksheetView& view, const std::vector<std::string>& columns,
                            std::string_view module_key) {
  const std::string key(module_key);
  worksheet_window(TextKey::sort, key + "_worksheet_sort_window", ImVec2(440, 360), ImVec2(220, 160), 400,
                   view.sort_open, [&] { show_sort_window_body(view, columns); });
  worksheet_window(TextKey::filter, key + "_worksheet_filter_window", ImVec2(560, 420), ImVec2(280, 200), 520,
                   view.filter_open, [&] { show_filter_window_body(view, columns); });
  worksheet_window(TextKey::fields, key + "_worksheet_fields_window", ImVec2(360, 380), ImVec2(180, 160), 320,
                   view.fields_open, [&] { show_fields_window(view, columns); });
}

}  // namespace wd::panels
