#pragma once
// AgentDesk's Files tab: the selected project's folder as a tree (listed by the background scan,
// a newly opened folder listed at once), selection for the Document tab and the next message,
// new folder, delete with confirmation, moving rows by dragging, and copies brought in by the
// upload dialog or by drops from the desktop, which run as one background job per batch.
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent_desk/file_ops.hpp"
#include "agent_desk/panel_files.hpp"
#include "common/jobs.hpp"
#include "wd/file_dialogs.hpp"

namespace wd::shell {
struct ModulePanelArgs;
}

namespace wd::agent_desk_gui {

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;

struct AgentDeskPanel;

// One row drawn in this frame.
struct TreeRow {
  std::string rel;
  ImRect rect;
  bool is_dir = false;
};

enum class DropPlacement : std::uint8_t { into, beside };
struct RowDrop {
  DropPlacement placement = DropPlacement::beside;
  std::string folder;  // relative
};
// The middle band (28 % to 72 %, both strict) of a folder row moves into it; anywhere else moves
// beside the row, into its parent.
RowDrop drop_target_for_row(const TreeRow& row, float pointer_y);

// What an upload or drop batch did: items copied (a folder counts once) and the last error.
struct CopyBatchResult {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::optional<std::string> last_error;
};
// Copies every item into `dest` in order, going on after a failure.
CopyBatchResult copy_batch(const std::vector<fs::path>& items, const fs::path& dest, ad::CopyWatch* watch);

struct FilesPaneState {
  fs::path root;
  std::set<std::string> expanded;
  ad::FileTreeMap tree;
  std::uint64_t files_count = 0;
  std::uint64_t folders_count = 0;
  std::shared_ptr<ad::FileTreeScan> scan = std::make_shared<ad::FileTreeScan>();
  std::uint64_t generation = 0;
  bool scanning = false;
  bool rescan_pending = false;
  std::vector<jobs::Job<void>> scan_jobs;

  bool new_folder_open = false;
  std::string new_folder_name;
  std::optional<std::string> drag_source;
  std::optional<std::string> drop_target;
  std::optional<std::pair<std::string, bool>> pending_delete;  // path, is a folder
  std::vector<TreeRow> rows;
  ImRect scroll_area;
  ImVec2 toolbar_at;  // top left of the refresh, upload and new-folder buttons (22 x 22, 4 apart)

  // The upload dialog and the folder its files go into.
  std::unique_ptr<dialogs::Dialog> upload_dialog;
  fs::path upload_dest;
  // The copy job of an upload or drop ("uploaded" or "dropped"), the totals it has copied so far
  // at any depth, and batches that wait for it.
  struct Batch {
    std::vector<fs::path> items;
    fs::path dest;
    std::string verb;
  };
  jobs::Job<CopyBatchResult> copy_job;
  std::string copy_verb;
  struct Counters {
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> folders{0};
  };
  std::shared_ptr<Counters> copy_counts;
  std::pair<std::uint64_t, std::uint64_t> copy_counts_shown{~0ull, ~0ull};
  std::vector<Batch> waiting;
};

// The pane's state in the GUI context's memory.
FilesPaneState& files_pane_state();

// Starts a scan of the root and the open folders, or marks one more when a scan runs.
void request_tree_scan(FilesPaneState& st, jobs::JobRunner& runner);
// Takes a finished scan of the current generation; true when the tree was replaced.
bool poll_tree_scan(FilesPaneState& st, jobs::JobRunner& runner);
// Lists a folder on the GUI thread when the tree has no listing for it yet.
void ensure_dir_listed(FilesPaneState& st, const std::string& rel);
// Copies `items` into `dest` on the runner (after the batch that runs, if any).
void start_copy_batch(FilesPaneState& st, jobs::JobRunner& runner, std::vector<fs::path> items, fs::path dest,
                      std::string verb);

// The whole tab, once per frame while the rail's Files tab shows.
void show_files_tree(AgentDeskPanel& panel, shell::ModulePanelArgs& args);

}  // namespace wd::agent_desk_gui
