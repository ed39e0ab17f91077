#pragma once
// The filter editor: a Filter button in a view's toolbar that opens the Filter window on a working
// copy of the view's filter tree. The window shows the tree as nested boxes of condition rows
// (field, test, value) with the node buttons of filter_rows.hpp under each condition; Apply hands
// the working copy back to the caller, Cancel and the close button drop it.
//
//   wd::FilterEditorConfig config{"page_lens", fields, /*max_depth=*/-1};
//   if (wd::show_filter_button(tree, next_id, "traffic", editor)) close_other_windows();
//   ...once a frame, after the views:
//   if (wd::show_filter_window(editor, config) == wd::FilterEditorResult::Applied) store(editor);
//
// New nodes take their ids from the editor's counter, never below 2 (the root has id 1).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lists/filter_tree.hpp"
#include "workspace/worksheet_view.hpp"

namespace wd {

// One field a condition may test: its stored name and the label the field chooser shows.
struct FilterFieldChoice {
  std::string stored;
  std::string label;
};

struct FilterEditorConfig {
  std::string id_prefix;                   // makes the choosers' ids ("<prefix>_ffield" + id ...)
  std::vector<FilterFieldChoice> fields;   // the first is the field of every new condition
  // Groups may nest this many levels below the root (0: no nested groups); negative: no limit.
  int max_depth = -1;
};

struct FilterEditorState {
  lists::FilterGroup working;
  std::string view_key = "traffic";
  std::uint64_t counter = 0;
  bool open = false;
  bool operator==(const FilterEditorState&) const = default;
};

// The next id: the larger of the counter and 2; the counter moves past it (saturating).
std::uint64_t take_editor_id(std::uint64_t& counter);
lists::FilterCondition new_editor_condition(std::uint64_t& counter, std::string field);
// An Or group holding one new condition (two ids, the group's first).
lists::FilterGroup new_editor_group(std::uint64_t& counter, std::string field);

// Opens the editor on a copy of `tree` for `view_key`; the counter starts at the largest of
// `next_filter_id`, the tree's largest id + 1 and 2.
void open_filter_editor(FilterEditorState& state, const lists::FilterGroup& tree, std::uint64_t next_filter_id,
                        std::string_view view_key);

// "Filter", or "Filter · on" while the tree has an active condition; active while it has one or
// the window is open. A press opens the editor on the tree and answers true.
bool show_filter_button(const lists::FilterGroup& tree, std::uint64_t next_filter_id, std::string_view view_key,
                        FilterEditorState& state);

// Depth of the node with `id` below the root (1 for the root's children); none when absent.
std::optional<int> filter_node_depth(const lists::FilterGroup& root, std::uint64_t id);

// Carries out one frame's node actions in the order remove, sibling, group, child. An action
// that would nest a group deeper than the limit is left out. True when the tree changed.
bool apply_filter_editor_actions(FilterEditorState& state, const workspace::FilterTreeActions& actions,
                                 const FilterEditorConfig& config);

// Draws a group of the working copy and everything below it, recording node actions.
void show_filter_editor_group(lists::FilterGroup& group, int depth, workspace::FilterTreeActions& actions,
                              const FilterEditorConfig& config);

enum class FilterEditorResult { None, Applied, Cancelled, Closed };
// The Filter window while the editor is open (nothing otherwise). On Applied the caller stores
// `state.working` and `state.counter`; the editor is closed by Apply, Cancel and the close button.
FilterEditorResult show_filter_window(FilterEditorState& state, const FilterEditorConfig& config);

}  // namespace wd
