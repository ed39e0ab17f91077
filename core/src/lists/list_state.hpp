#pragma once
// The records a module and the shared list widget exchange for every named list: the list's
// state between frames, its texts and ids, and its options. The module owns the state and fills
// the texts and options; the widget reads and writes the state fields.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wd::lists {

// The drag in progress. Both indices point into the whole list, also when a filter hides items.
struct DragListState {
  // Index of the row being dragged; none while no drag is under way.
  std::optional<std::size_t> dragging;
  // Insertion slot nearest to the pointer: k is before item k, the item count is after the last.
  std::optional<std::size_t> drop_slot;
  // Id of the dragged item, taken when the drag starts: the drop moves the item only while the
  // index still names that item, so a list changed under the drag never moves another one.
  std::optional<std::string> dragging_id;

  bool operator==(const DragListState&) const = default;
};

struct NamedListState {
  std::optional<std::size_t> edit_index;  // item whose edit window is open
  // Id of that item, taken by the double-click: when the module changes the list while the window
  // is open, `edit_index` follows the item, and the window closes when the item is gone, so the
  // window never renames, clones or deletes another item.
  std::optional<std::string> edit_id;
  DragListState drag;
  std::string filter;  // typed in the header
  std::string draft;   // the name being typed in the new-item or edit window
  // Why the window's name was refused, shown in the window while the name is `refused_draft`.
  std::string refusal;
  std::string refused_draft;
  bool refocus_name = false;  // the name field takes the keyboard again after a refusal
  std::optional<std::string> bound_key;
  std::optional<std::string> pending_action_id;  // output: the edit window's extra action
  std::optional<std::string> clicked_id;         // output: the last plainly clicked row
  std::optional<std::string> row_action_id;      // output, one frame: a row icon was clicked
  bool new_open = false;
  bool edit_advanced = false;
  bool empty_clicked = false;   // output, one frame: a click below or between no rows
  bool double_clicked = false;  // output, one frame
  // Where the selected id was found last: the widget looks there first, so that keeping the
  // selection of a long list does not compare every id each frame.
  std::size_t selected_at = 0;

  bool operator==(const NamedListState&) const = default;
};

// Texts and ids of one list, looked up in the current language by the module before each call.
struct NamedListTexts {
  std::string filter_hint;
  std::string new_label;   // hover text of the new-item button
  std::string empty_text;  // shown when the list holds no items
  std::string list_id;     // the rows' scroll area id; the placeholder's adds "_empty"
  std::string new_title;
  std::string edit_title;
  std::string name_label;
  std::string delete_label;
  std::string new_window_id;
  std::string edit_window_id;
};

// Per-list choices; a default-constructed value holds every default. Icons are code points of
// the icon font.
struct NamedListOptions {
  std::optional<std::string> extra_action_label;  // an actions card in the edit window
  std::optional<char32_t> new_icon;                // none: `plus`
  std::optional<char32_t> row_icon;                // none: rows have no row action
  bool external_new = false;   // the module creates items itself and clears `new_open`
  bool external_edit = false;  // the module edits items itself and reads `edit_index`
  bool insert_front = false;   // created items go first instead of last
  bool report_empty_clicks = false;
  // Asked before an item is made (id empty) or renamed: the reason when the name cannot be taken.
  // The window then stays open with the name as typed and the reason shown in it.
  std::function<std::optional<std::string>(std::string_view name, std::string_view id)> refuse_name;
};

// Ties a state to the list it shows: another key (or a change between a key and none) replaces
// the whole state by a fresh one bound to the new key; the same key (or none twice) keeps it.
void bind_named_list_state(NamedListState& state, const std::optional<std::string>& key);

}  // namespace wd::lists
