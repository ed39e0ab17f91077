#pragma once
// ApiBench's item windows: New / Edit of a name/value variable (locals, globals, stage
// variables) and of an encrypt algorithm, and what their answers do to the project. The lists
// of the projects pane open them (New button, double-click) and the panel shows them each frame.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_bench/records.hpp"
#include "lists/list_state.hpp"
#include "panels/api_bench/file_pick.hpp"

namespace wd::api_bench_ui {

// What one frame of an item window gives.
enum class KvWindowAction : std::uint8_t { None, Submit, Cancel, Clone, Delete };

// The fields and buttons of one item window.
struct ItemWindowSpec {
  std::string_view title;
  std::string_view window_id;
  std::string_view primary_label;
  std::string_view name_hint;
  bool name_locked = false;            // built-in algorithm: the name cannot change
  std::string* second = nullptr;       // the value or the key variable field
  std::string_view second_hint;
  std::string* program_path = nullptr;  // the program path row with Browse…
  bool show_clone = false;
  bool* advanced = nullptr;  // Edit windows: Advanced / Normal and the danger zone
  std::string_view delete_label;
};
struct ItemWindowResult {
  KvWindowAction action = KvWindowAction::None;
  bool browse = false;  // Browse… was clicked
};
// One frame of an item window on `name` (and the fields `spec` asks for).
ItemWindowResult show_item_window(const ItemWindowSpec& spec, std::string& name);

// The buffers of a variable list's windows. The list widget only reports New and double-click;
// the windows live here.
struct KvWindowsState {
  std::optional<std::string> owner;  // the folder, project or stage whose list it is
  std::string name, value;
  bool new_open = false;
  std::optional<std::size_t> edit;
  std::optional<std::string> edit_id;  // the edited item, so a changed list never edits another
  bool advanced = false;
  int shown_frame = -1;  // the last frame its list was drawn: a list hidden meanwhile closes them
};
struct KvWindowTexts {
  std::string new_title, edit_title, delete_label, new_window_id, edit_window_id;
};
// Takes the list widget's New or double-click of this frame into `w`, shows the open window and
// applies its answer to `items` / `selected`; true when they changed. Another owner closes the
// windows, and so does a frame in which the list was not shown (another tab was).
bool show_kv_windows(std::vector<api_bench::KvItem>& items, std::optional<std::string>& selected,
                     const std::string& owner, lists::NamedListState& list, KvWindowsState& w,
                     const KvWindowTexts& texts);

struct AlgorithmWindowsState {
  std::optional<std::string> owner;  // the project
  std::string name, key_var, program_path;
  bool new_open = false;
  std::optional<std::size_t> edit;
  std::optional<std::string> edit_id;
  bool advanced = false;
  int shown_frame = -1;
};
// As show_kv_windows for the project's algorithms. Browse… opens a file dialog through `pick`;
// the panel puts the chosen path into `program_path` (apply_algorithm_pick).
bool show_algorithm_windows(api_bench::ProjectItem& project, lists::NamedListState& list, AlgorithmWindowsState& w,
                            FilePick& pick, dialogs::DialogService* dialogs);
void apply_algorithm_pick(AlgorithmWindowsState& w, const PickedFile& picked);

// The New stage and Edit stage windows, opened from the stage chooser of the Apply stage window.
struct StageWindowsState {
  std::string name_buffer;
  bool new_open = false;
  bool edit_open = false;
  bool advanced = false;
};
// Shows the open one and applies its answer to the project's stages; true when they changed.
bool show_stage_windows(api_bench::ProjectItem& project, StageWindowsState& w);
// The stage chooser: the selected stage's name ("stage" when none) opening a drop-down of the
// stages, "New stage…" and "Edit stage…". True when the selected stage changed.
bool show_stage_chooser(api_bench::ProjectItem& project, StageWindowsState& w);

}  // namespace wd::api_bench_ui
