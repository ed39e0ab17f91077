/*
 * Draws a window that edits a filter tree on a copy and answers how the editing ended.
 * open_filter_editor makes the copy and sets the id counter; show_filter_window then draws it once
 * a frame until a button or the close box ends it. Fields, tests, values and and/or choices are
 * written into the copy while it is drawn. Node buttons only record ids in a FilterTreeActions,
 * which is carried out after the tree has been drawn, so no node moves while the recursion holds
 * pointers to it. New nodes take their ids from state.counter.
 */
#include "wd/filter_editor.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "i18n.hpp"
#include "palette.hpp"
#include "wd/buttons.hpp"
#include "wd/filter_rows.hpp"
#include "wd/paint.hpp"
#include "wd/record_scope.hpp"
#include "wd/widgets.hpp"

namespace wd {

namespace {

using lists::FilterCombine;
using lists::FilterCondition;
using lists::FilterGroup;
using lists::FilterNode;
using lists::FilterOp;

constexpr float kIndentStep = 12.0f;
constexpr ImU32 kBoxFill = palette::rgba(24, 27, 33);

std::uint64_t node_id(const FilterNode& n) {
  if (const auto* g = std::get_if<FilterGroup>(&n.node)) return g->id;
  return std::get<FilterCondition>(n.node).id;
}

void indent_space(float pixels) {
  // Rounds to 1/32 pixel. A zero indent returns before SameLine, which would otherwise pull the
  // next item onto the line of whatever was drawn last.
  const float snapped = std::round(pixels * 32.0f) / 32.0f;
  if (snapped <= 0) return;
  ImGui::Dummy(ImVec2(snapped, 0));
  ImGui::SameLine(0, 0);
}

std::string first_field(const FilterEditorConfig& config) {
  return config.fields.empty() ? std::string() : config.fields.front().stored;
}

std::string chip_id(const FilterEditorConfig& config, std::string_view what, std::uint64_t id) {
  return config.id_prefix + "_" + std::string(what) + std::to_string(id);
}

// Tests the group's own children before going deeper; the id of g itself is not tested, so the
// root is not found. The pointer leads into children and holds only until the tree changes shape.
const FilterNode* find_node(const FilterGroup& g, std::uint64_t id) {
  for (const auto& c : g.children)
    if (node_id(c) == id) return &c;
  for (const auto& c : g.children)
    if (const auto* sub = std::get_if<FilterGroup>(&c.node))
      if (const FilterNode* n = find_node(*sub, id)) return n;
  return nullptr;
}

// With max_depth 1 a group at depth 1 passes and one at depth 2 does not; 0 refuses even a group
// directly under the root.
bool depth_allows(const FilterEditorConfig& config, int group_depth) {
  return config.max_depth < 0 || group_depth <= config.max_depth;
}

void combine_chip(FilterGroup& group, const FilterEditorConfig& config) {
  const std::string_view and_text = tr(TextKey::and_text_1011), or_text = tr(TextKey::or_text);
  const std::string_view shown = group.combine == FilterCombine::Or ? or_text : and_text;
  const float w = choice_combo_width(shown, {and_text, or_text}, ImGui::GetContentRegionAvail().x);
  choice_combo(chip_id(config, "filter_combine", group.id), shown, palette::kText, w, [&] {
    const std::optional<std::size_t> current = group.combine == FilterCombine::Or ? 1 : 0;
    if (auto i = choice_rows({and_text, or_text}, current, w)) group.combine = *i == 1 ? FilterCombine::Or : FilterCombine::And;
  });
}

// Field, test and value of one condition, in place.
void condition_row(FilterCondition& c, int depth, const FilterEditorConfig& config) {
  indent_space(kIndentStep * static_cast<float>(depth + 1));
  std::vector<std::string_view> labels;
  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < config.fields.size(); ++i) {
    labels.push_back(config.fields[i].label);
    if (config.fields[i].stored == c.field) current = i;
  }
  // A stored field that the configuration does not list shows its raw name with no row marked, and
  // stays in the condition until another is picked.
  const std::string_view shown = current ? labels[*current] : std::string_view(c.field);
  const float fw = choice_combo_width(shown, labels, ImGui::GetContentRegionAvail().x);
  choice_combo(chip_id(config, "ffield", c.id), shown, palette::kText, fw, [&] {
    if (auto i = choice_rows(labels, current, fw)) c.field = config.fields[*i].stored;
  });

  ImGui::SameLine();
  // The six tests in their stored order.
  static constexpr FilterOp kOps[] = {FilterOp::Contains, FilterOp::NotContains, FilterOp::StartsWith,
                                      FilterOp::EndsWith, FilterOp::IsEmpty,     FilterOp::IsNotEmpty};
  // Runs parallel to kOps: a picked row index goes straight into kOps, so both arrays need the
  // same order and length. filter_op_label numbers the tests differently, with the two empty tests
  // first, so its indexes do not fit here.
  static constexpr TextKey kOpKeys[] = {TextKey::contains,  TextKey::does_not_contain, TextKey::starts_with,
                                        TextKey::ends_with, TextKey::is_empty,         TextKey::is_not_empty};
  std::vector<std::string_view> ops;
  std::optional<std::size_t> op_at;
  for (std::size_t i = 0; i < 6; ++i) {
    ops.push_back(tr(kOpKeys[i]));
    if (kOps[i] == c.op) op_at = i;
  }
  const std::string_view op_shown = op_at ? ops[*op_at] : ops[0];
  const float ow = choice_combo_width(op_shown, ops, ImGui::GetContentRegionAvail().x);
  choice_combo(chip_id(config, "fop", c.id), op_shown, palette::kText, ow, [&] {
    if (auto i = choice_rows(ops, op_at, ow)) c.op = kOps[*i];
  });

  if (c.op == FilterOp::IsEmpty || c.op == FilterOp::IsNotEmpty) return;  // the value is kept, not shown
  ImGui::SameLine();
  ImGui::PushID(chip_id(config, "fvalue", c.id).c_str());
  ImGui::PushFont(paint::text_font(12.0f));
  // The padding is worked out from the wanted height: a 12 pixel font with padding 3 gives a frame
  // of 18, which is raised to 20, so the padding becomes 4.
  const float h = std::max(ImGui::GetFrameHeight(), 20.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(ImGui::GetStyle().FramePadding.x, std::max((h - ImGui::GetFontSize()) * 0.5f, 0.0f)));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kText));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::ColorConvertU32ToFloat4(palette::kMutedText));
  ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x, 80.0f, 160.0f));
  const std::string hint(tr(TextKey::value_525));
  ImGui::InputTextWithHint("##value", hint.c_str(), &c.value);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  ImGui::PopFont();
  ImGui::PopID();
}

}  // namespace

// A counter of 0 answers 2 and becomes 3; 7 answers 7 and becomes 8. At the largest 64-bit value
// it stays put instead of wrapping to 0, so later calls answer that same value.
std::uint64_t take_editor_id(std::uint64_t& counter) {
  const std::uint64_t id = std::max<std::uint64_t>(counter, 2);
  counter = id == std::numeric_limits<std::uint64_t>::max() ? id : id + 1;
  return id;
}

lists::FilterCondition new_editor_condition(std::uint64_t& counter, std::string field) {
  FilterCondition c;
  c.id = take_editor_id(counter);
  c.field = std::move(field);
  c.op = FilterOp::Contains;
  return c;
}

// The group's id is taken before its condition's: from a counter of 5 the group gets 5, the
// condition 6, and the counter ends at 7.
lists::FilterGroup new_editor_group(std::uint64_t& counter, std::string field) {
  FilterGroup g;
  g.id = take_editor_id(counter);
  g.combine = FilterCombine::Or;
  g.children.push_back(FilterNode{new_editor_condition(counter, std::move(field))});
  return g;
}

void open_filter_editor(FilterEditorState& state, const lists::FilterGroup& tree, std::uint64_t next_filter_id,
                        std::string_view view_key) {
  // Replaces whatever the working copy held, so edits not yet applied are dropped when the editor
  // is opened again.
  state.working = tree;
  state.view_key = std::string(view_key);
  const std::uint64_t max_id = lists::max_filter_node_id(tree);
  // A largest id of 9 with next_filter_id 4 starts the counter at 10, so a caller's counter that
  // lags behind the tree does not lead to repeated ids.
  const std::uint64_t after = max_id == std::numeric_limits<std::uint64_t>::max() ? max_id : max_id + 1;
  state.counter = std::max({next_filter_id, after, std::uint64_t{2}});
  state.open = true;
}

bool show_filter_button(const lists::FilterGroup& tree, std::uint64_t next_filter_id, std::string_view view_key,
                        FilterEditorState& state) {
  const std::uint64_t active = lists::count_active_conditions(tree);
  std::string label(tr(TextKey::filter));
  if (active != 0) label += " \xc2\xb7 " + std::string(tr(TextKey::on_1411));
  label += "##filter_button";
  if (!icon_text_button(std::nullopt, label, true, false, active != 0 || state.open)) return false;
  open_filter_editor(state, tree, next_filter_id, view_key);
  return true;
}

// Each level adds 1 on the way back: a condition inside a child group of the root gets 1 from the
// inner call and 2 from the outer. The root's own id answers none.
std::optional<int> filter_node_depth(const lists::FilterGroup& root, std::uint64_t id) {
  for (const auto& c : root.children)
    if (node_id(c) == id) return 1;
  for (const auto& c : root.children)
    if (const auto* sub = std::get_if<FilterGroup>(&c.node))
      if (auto d = filter_node_depth(*sub, id)) return *d + 1;
  return std::nullopt;
}

bool apply_filter_editor_actions(FilterEditorState& state, const workspace::FilterTreeActions& actions,
                                 const FilterEditorConfig& config) {
  bool changed = false;
  FilterGroup& root = state.working;
  if (actions.remove) changed |= workspace::remove_filter_node(root, *actions.remove);
  // The lookup comes first because building the new condition already takes an id from the
  // counter, whether or not the insertion then succeeds.
  if (actions.add_sibling && find_node(root, *actions.add_sibling)) {
    changed |= workspace::insert_filter_node_after(
        root, *actions.add_sibling, FilterNode{new_editor_condition(state.counter, first_field(config))});
  }
  if (actions.add_group) {
    // The new group sits beside the node, so one level below the node's group.
    const auto d = filter_node_depth(root, *actions.add_group);
    if (d && depth_allows(config, *d))
      changed |= workspace::insert_filter_node_after(
          root, *actions.add_group, FilterNode{new_editor_group(state.counter, first_field(config))});
  }
  if (actions.nest) {
    const auto d = filter_node_depth(root, *actions.nest);
    const FilterNode* n = find_node(root, *actions.nest);
    // Only a condition can be nested; a group's id is ignored here. The limit is checked at the
    // condition's own depth, and n is not used once the tree has changed.
    if (d && n && std::holds_alternative<FilterCondition>(n->node) && depth_allows(config, *d)) {
      FilterCondition c = new_editor_condition(state.counter, first_field(config));
      // The And group takes the next id after the new condition's.
      std::uint64_t group_counter = state.counter;
      // From a counter of 5 the new condition has taken 5, the group gets 6, and 7 is stored back
      // below.
      const std::uint64_t gid = take_editor_id(group_counter);
      std::uint64_t fixed = gid;
      changed |= workspace::nest_filter_condition(root, *actions.nest, std::move(c), fixed);
      state.counter = group_counter;
    }
  }
  return changed;
}

// Calls itself with depth + 1 for nested groups. Since button presses only go into actions,
// children keeps its size and the pointers taken here stay valid through the recursion.
void show_filter_editor_group(lists::FilterGroup& group, int depth, workspace::FilterTreeActions& actions,
                              const FilterEditorConfig& config) {
  ImGui::PushID(chip_id(config, "fgroup", group.id).c_str());
  indent_space(kIndentStep * static_cast<float>(depth));
  ImGui::AlignTextToFramePadding();
  paint::label(tr(TextKey::match_421), 12.0f, palette::kMutedText);
  ImGui::SameLine();
  combine_chip(group, config);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  paint::label(tr(TextKey::of_the_following_422), 12.0f, palette::kMutedText);

  // Ids first: each child is drawn once, in order, even when an edit of this frame moved it.
  std::vector<std::uint64_t> ids;
  ids.reserve(group.children.size());
  for (const auto& c : group.children) ids.push_back(node_id(c));
  for (std::uint64_t id : ids) {
    FilterNode* node = nullptr;
    for (auto& c : group.children)
      if (node_id(c) == id) {
        node = &c;
        break;
      }
    if (!node) continue;
    if (auto* sub = std::get_if<FilterGroup>(&node->node)) {
      // A box behind the nested group: its content is drawn on the front channel first.
      auto splitter = std::make_unique<ImDrawListSplitter>();
      ImDrawList* draw = ImGui::GetWindowDrawList();
      // The box's height is known only after its content is laid out, yet the box must lie
      // underneath. So the content goes to channel 1 and the box to channel 0, which Merge puts
      // first. Each nested group has its own splitter because such splits can be stacked, unlike
      // the draw list's built-in channels.
      splitter->Split(draw, 2);
      splitter->SetCurrentChannel(draw, 1);
      const ImVec2 top = ImGui::GetCursorScreenPos();
      const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
      ImGui::BeginGroup();
      // The dummy and the item spacing after it make a top margin of 8 pixels: a spacing of 8
      // leaves height 0, a spacing of 3 leaves 5.
      ImGui::Dummy(ImVec2(width, 8.0f - ImGui::GetStyle().ItemSpacing.y));
      ImGui::Indent(8.0f);
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
      show_filter_editor_group(*sub, depth + 1, actions, config);
      // Takes the outer depth because the function adds one step itself: for a group at depth 1,
      // its heading and this button are both indented by 12 pixels.
      show_filter_group_remove(sub->id, depth, actions);
      ImGui::PopStyleVar();
      ImGui::Unindent(8.0f);
      ImGui::Dummy(ImVec2(width, 8.0f - ImGui::GetStyle().ItemSpacing.y));
      ImGui::EndGroup();
      const ImVec2 bottom = ImGui::GetItemRectMax();
      splitter->SetCurrentChannel(draw, 0);
      const ImRect box(top, ImVec2(top.x + width, bottom.y));
      draw->AddRectFilled(box.Min, box.Max, kBoxFill, 8.0f);
      draw->AddRect(box.Min, box.Max, palette::kStroke, 8.0f, 0, 1.0f);
      splitter->Merge(draw);
    } else {
      auto& c = std::get<FilterCondition>(node->node);
      condition_row(c, depth, config);
      show_filter_node_buttons(c.id, depth, actions);
    }
  }
  ImGui::PopID();
}

// A result other than None also clears state.open, so the next call returns at once and the caller
// sees each outcome a single time. The working copy and counter stay filled for the caller to
// store.
FilterEditorResult show_filter_window(FilterEditorState& state, const FilterEditorConfig& config) {
  if (!state.open) return FilterEditorResult::None;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 centre(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f);
  ImGui::SetNextWindowPos(ImVec2(centre.x - 280, centre.y - 200), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(560, 420), ImGuiCond_FirstUseEver);
  bool keep = true;
  // ImGui takes the window's id from ### onwards, so another language changes the title but not
  // the remembered position and size.
  const std::string title = std::string(tr(TextKey::filter)) + "###" + config.id_prefix + "_filter_window";
  FilterEditorResult result = FilterEditorResult::None;
  if (ImGui::Begin(title.c_str(), &keep, ImGuiWindowFlags_NoCollapse)) {
    paint::drag_only_title_strip();
    // Every control is a stop of Tab (the rows' choice boxes too), the tree's as the window's own.
    ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
    ImGui::Dummy(ImVec2(520, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    paint::wrapped_label(tr(TextKey::combine_conditions_with_and_or), 12.0f, palette::kMutedText,
                         ImGui::GetContentRegionAvail().x);
    workspace::FilterTreeActions actions;
    // Leaves 44 pixels for the buttons below and keeps the tree between 60 and 300: 200 available
    // gives 156, 80 gives 60, 500 gives 300.
    const float tree_h = std::min(300.0f, std::max(ImGui::GetContentRegionAvail().y - 44.0f, 60.0f));
    if (ImGui::BeginChild("filter_tree", ImVec2(0, tree_h), false, ImGuiWindowFlags_NavFlattened)) {
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
      // The fields carry the view the tree was opened for: condition ids repeat between views.
      const RecordScope scope(state.view_key);
      show_filter_editor_group(state.working, 0, actions, config);
      ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    apply_filter_editor_actions(state, actions, config);

    if (ghost_button(std::string(tr(TextKey::add_condition)) + "##add_condition", 28))
      state.working.children.push_back(FilterNode{new_editor_condition(state.counter, first_field(config))});
    ImGui::SameLine();
    // The button stands first in the test so that it is drawn even where the limit forbids groups;
    // with max_depth 0 a press adds nothing.
    if (ghost_button(std::string(tr(TextKey::add_group)) + "##add_group", 28) && depth_allows(config, 1))
      state.working.children.push_back(FilterNode{new_editor_group(state.counter, first_field(config))});
    const auto ghost = ghost_button_class(28), accent = accent_button_class(28);
    const float apply_w = paint::text_width(tr(TextKey::apply), accent.text_size) + accent.padding;
    const float cancel_w = paint::text_width(tr(TextKey::cancel), ghost.text_size) + 2 * ghost.padding;
    ImGui::SameLine();
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    // Sets the pair against the right edge: with right at 540, Apply 60 and Cancel 70 wide, Cancel
    // starts at 402. max() keeps it from sliding over the add buttons in a narrow window.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - apply_w - 8.0f - cancel_w));
    if (cancel_button(std::string(tr(TextKey::cancel)) + "##filter_cancel", 28)) result = FilterEditorResult::Cancelled;
    ImGui::SameLine();
    if (accent_button(std::string(tr(TextKey::apply)) + "##filter_apply", 28)) result = FilterEditorResult::Applied;
    ImGui::PopStyleVar();
    ImGui::PopItemFlag();
  }
  ImGui::End();
  // Begin clears keep when the close button is pressed; Cancel or Apply pressed in the same frame
  // takes precedence.
  if (!keep && result == FilterEditorResult::None) result = FilterEditorResult::Closed;
  if (result != FilterEditorResult::None) state.open = false;
  return result;
}

}  // namespace wd
