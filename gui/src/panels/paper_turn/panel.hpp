#pragma once
// PaperTurn's panel: the module frame with its folders, source files and thumbnails in the left
// rail, the preview and edit tabs in the primary pane and the Convert or Extract card in the
// secondary one. The module's state is owned by its slot; previews, conversions, extractions,
// copies of dropped files and saves of "paper_turn_ui.json" run as jobs of the app's runner.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/jobs.hpp"
#include "lists/list_state.hpp"
#include "paper_turn/workspace.hpp"
#include "panels/paper_turn/textures.hpp"
#include "wd/file_dialogs.hpp"

namespace wd::shell {
struct ModulePanelArgs;
}

namespace wd::paper_turn_gui {

namespace pt = wd::paper_turn;
using Clock = std::chrono::steady_clock;

// Where an extraction goes once a password was entered (ReloadPreview repeats the preview load).
struct ExtractTarget {
  enum class Kind : std::uint8_t { ReloadPreview, Beside, Folder };
  Kind kind = Kind::ReloadPreview;
  std::filesystem::path folder;  // Folder only
};

// Pages a preview load has made so far, handed over by its job one at a time.
struct ArrivingPages {
  std::mutex mu;
  std::vector<pt::DocPage> pages;
  std::vector<pt::PageAnchor> anchors;
};

struct PreviewLoad {
  std::string path, name;
  std::uint64_t generation = 0;
  Clock::time_point started;
  jobs::Job<pt::PreviewOutcome> job;
  bool running = false;
  std::shared_ptr<ArrivingPages> arriving;
  std::shared_ptr<pt::PagedDoc> shown;  // the pages shown while the load runs
};

// The pages of the selected document (Word, Excel, PDF or Markdown) as the views share them.
struct PagesState {
  std::string path;
  std::optional<std::string> markdown;  // the source text of a Markdown document
  std::vector<std::string> open_sections;
  std::shared_ptr<const pt::PagedDoc> pages;
  std::string rest_markdown;  // the source's pages beyond the view, added to an edit's text
  bool partial = false;       // still arriving: the view shows them, the editor waits
};

struct OutlineSelection {
  std::string path;
  std::size_t index = 0;
  bool scroll = false;  // one jump to the entry, then cleared
};

enum class DialogPurpose : std::uint8_t { None, AddFolder, ConvertSaveAs, ExtractFolder };

struct PaperTurnState;
// What a click that closes the open document (another file, the same file again, another folder,
// a folder added or taken out) does once the user has answered about the document's edits.
using CloseRoad = std::function<void(PaperTurnState&, jobs::JobRunner&)>;

// The selected folder's supported files, read by a job (at most once a second while frames draw,
// and at once after a copy or a save into it); a frame only takes a finished listing.
struct FolderListing {
  std::string folder;                       // the folder `files` and `error` belong to
  std::vector<std::filesystem::path> files;
  std::optional<std::string> error;         // why the folder could not be read
  bool read = false;                        // a read of `folder` has landed
  bool fresh = false;                       // read again as soon as no read runs
  Clock::time_point read_at{};
  jobs::Job<std::vector<std::filesystem::path>> job;
  std::string job_folder;                   // the folder the running read lists
  // The last listing of each folder of the list: a folder selected again shows it at once, while
  // it is read again.
  struct Known {
    std::vector<std::filesystem::path> files;
    std::optional<std::string> error;
  };
  std::map<std::string, Known> known;
};

// Whether the files frames ask about (the selected source, the documents of edits kept apart) are
// regular files, as a job last found: a frame reads only the last answer. A path no check has seen
// yet counts as there and is checked at once; the others again at most once a second while
// frames draw, so a window at rest checks nothing.
struct FileChecks {
  std::map<std::string, bool> known;
  std::set<std::string> asked;  // by frames since the last check began
  jobs::Job<std::map<std::string, bool>> job;
  Clock::time_point started{};
};

// Folders given by the picker or a drop are found to be folders by a job, one batch at a time.
struct FolderCheck {
  enum class From : std::uint8_t { Picker, AddWindow, List };
  struct Batch {
    std::vector<std::string> paths;
    From from = From::Picker;
  };
  std::vector<Batch> waiting;
  jobs::Job<std::vector<std::string>> job;  // the batch's paths that are folders
  From running_from = From::Picker;
};

struct PaperTurnState {
  PaperTurnState() = default;
  // Built by the shell: the delayed save is started by the module's background step on the app's
  // runner, whatever module is shown.
  explicit PaperTurnState(jobs::JobRunner& runner) : save_runner(&runner) {}

  // Where the stored state lives; resolved from the data folder by the store's read when unset.
  std::optional<std::filesystem::path> store_file;
  // The stored state is read by a job the first frame starts; the panel shows that it loads
  // until the job's end is taken and `loaded` set.
  struct StoreRead {
    std::optional<std::filesystem::path> file;
    pt::PersistLoad load;
    bool selected_present = false;  // the source selected before the restart is still a file
  };
  jobs::Job<StoreRead> load_job;
  // The read's end, taken by a close asked for before the module's first frame applied it.
  std::optional<Result<StoreRead>> landed_read;
  // A close waits for the read: once it is applied, the close goes on or asks about the edit.
  bool quit_waits_load = false;
  bool loaded = false;
  pt::PaperPersist persist;

  std::string status;
  std::string archive_password;  // memory only; cleared with the document
  std::string password_input;
  std::string password_message;
  std::string preview_error;
  std::optional<pt::ArchiveListing> archive_listing;
  std::optional<ExtractTarget> pending_extract;
  std::uint64_t generation = 0;
  bool dirty = false;
  bool password_prompt_open = false;
  bool focus_password = false;

  // The delayed save: at most one a second while the user types, and at exit. Started by the
  // background step on `save_runner`; a state without one (a panel test) saves from its frames.
  jobs::JobRunner* save_runner = nullptr;
  jobs::Job<void> save_job;
  Clock::time_point last_save{};
  bool save_failed = false;
  std::string save_error;  // the failed save's text in the status line, cleared once written

  PreviewLoad preview;
  FolderListing listing;
  FileChecks file_checks;
  FolderCheck folder_check;
  jobs::Job<pt::ExportOutcome> export_job;
  std::optional<std::string> extracting;  // the archive's name while the job extracts it
  std::string job_status;
  std::optional<std::string> job_status_folder;  // the folder selected when `job_status` was set
  std::optional<ExtractTarget> remembered_extract;
  jobs::Job<pt::ImportOutcome> import_job;
  // An edit kept apart being written as a file of its own, and which one.
  jobs::Job<pt::ExportOutcome> kept_job;
  std::optional<pt::KeptApart> kept_saving;

  std::unique_ptr<dialogs::Dialog> dialog;
  DialogPurpose dialog_purpose = DialogPurpose::None;
  std::string dialog_source;
  std::optional<std::string> dialog_markdown;
  std::size_t dialog_format = 0;

  lists::NamedListState folder_list;
  std::optional<std::string> add_folder_error;

  std::optional<PagesState> pages;
  std::optional<OutlineSelection> outline;
  std::optional<std::pair<std::size_t, std::size_t>> focused_run;
  std::optional<std::pair<std::size_t, std::size_t>> selected_shape;
  std::optional<std::string> anchor_request;
  int anchor_frames = 0;

  // Page and slide edits: counted as they are made; an export of the edited text records the
  // count it was made from, so edits made since then are the ones not exported.
  std::uint64_t edit_count = 0;
  std::uint64_t exported_edit_count = 0;
  std::optional<std::uint64_t> export_edit_count;  // the count the running conversion took
  // A road that would drop unexported edits waits here until the user keeps, discards or exports.
  std::optional<CloseRoad> pending_close;
  // The question's Export runs: its end takes the road, or keeps the document open with its edits.
  bool close_export = false;
  // The open document's own text as its preview read it, before any edit.
  std::string source_markdown;

  // Where extraction stops; tests pass small limits.
  pt::ExtractLimits limits;
};

// Whether `path` is a regular file as the last check found it (not checked yet: true); asks for
// it to be checked again. Touches no disk.
bool file_is_there(PaperTurnState& state, const std::string& path);

// The module's panel for one frame, drawn into the current window.
void show_paper_turn(PaperTurnState& state, shell::ModulePanelArgs& args);
// Writes a change that still waits for its delayed save, on the calling thread (the exit step).
void flush_paper_state(PaperTurnState& state);

// Between frames, shown or not: starts the delayed save once it is due and takes its end.
void paper_turn_background(PaperTurnState& state, bool shown);
// Whether the open document holds edits that no export has written yet.
bool has_unexported_edits(const PaperTurnState& state);
// The window was asked to close: with unexported edits, the close question is put up with a road
// that closes the window (Export, once written; Discard, dropping the edits) and true is returned;
// Keep editing leaves the window open.
bool hold_close_for_quit(PaperTurnState& state);

// The presentation the slide views show: kept in the context's memory for its path, so that
// other modules (AgentDesk's document preview) can show their own decks with the same views.
void store_slide_model(const std::string& path, std::shared_ptr<const pt::PptxView> deck);
std::shared_ptr<const pt::PptxView> slide_model_for(const std::string& path);
void clear_slide_model();
// Draws the slides stored for `path` in a scroll area named by `salt` (both directions when
// `scroll_both`); false, drawing nothing, when no slides are stored for the path.
bool render_doc_pages(const std::string& path, const char* salt, bool scroll_both, TextureCache& textures);

}  // namespace wd::paper_turn_gui
