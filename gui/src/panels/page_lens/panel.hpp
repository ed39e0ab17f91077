#pragma once
// PageLens's panel: the materials → sites → sessions lists and the two downloads lists in the
// rail, the capture tabs (Network, Storage, Console, Elements, Dynamic) in the primary pane, the
// details and HAR runs in the secondary pane, Open / Stop of a capture with its live status, the
// Types window and the filter editor.
//
// The module's slot owns `LensState`. The rows the tabs show are shared, read-only lists: the
// live capture's (replaced whole by each poll) or those of the saved run on show (loaded by a
// job). No frame copies them, waits on the disk or on the capture engine.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/jobs.hpp"
#include "i18n/texts.hpp"
#include "lists/list_state.hpp"
#include "page_lens/catalog.hpp"
#include "page_lens/engine.hpp"
#include "page_lens/records.hpp"
#include "page_lens/run_jobs.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/filter_editor.hpp"

namespace wd::shell {
struct ModulePanelArgs;
}

namespace wd::page_lens_gui {

namespace pl = wd::page_lens;
namespace fs = std::filesystem;

// The capture engine as the panel drives it; tests hand in one of their own.
class LensEngine {
 public:
  virtual ~LensEngine() = default;
  virtual void start_capture(const std::string& url) = 0;
  // Keeps the capture's run saved whatever the window draws (see pl::CaptureEngine::keep_run).
  virtual void keep_run(pl::RunTarget target) = 0;
  // Ends the capture; its kept run gets a last write with everything recorded unless `save` is false.
  virtual void stop(bool save) = 0;
  // At exit: ends the capture and writes its kept run before it returns.
  virtual std::optional<pl::RecordedSave> stop_and_save_now() = 0;
  // The kept run's writes finished since the last call.
  virtual std::vector<pl::RecordedSave> take_saves() = 0;
  // Whether the panel is on show (what the capture records wakes the window only then).
  virtual void set_shown(bool shown) = 0;
  // Fills `poll`; a list is copied only when the capture changed it since `poll` was filled.
  virtual void poll(pl::SharedCapturePoll& poll) = 0;
  virtual void set_highlight_option(bool quiet) = 0;
  virtual void set_highlight_flag(bool pick) = 0;
  virtual void set_highlight_selector(std::optional<std::string> selector) = 0;
  virtual bool take_pick_ended() = 0;
  virtual std::optional<pl::PickedElement> take_picked_element() = 0;
  virtual void clear_exchanges() = 0;
  virtual void clear_storage() = 0;
  virtual void clear_console() = 0;
  virtual void clear_snapshot() = 0;
  virtual void clear_dynamic() = 0;
  // Takes an HTTPS server whose certificate failed ("host:port") for the rest of the capture.
  virtual void trust_host(const std::string& host_port) { (void)host_port; }
};
std::unique_ptr<LensEngine> make_capture_engine(jobs::JobRunner& runner, pl::EngineOptions options = {});

enum class LensTab : std::uint8_t { Traffic = 0, Storage = 1, Console = 2, Elements = 3, Dynamic = 4 };
// "traffic", "storage", "console", "elements", "dynamic".
std::string_view tab_key(LensTab tab);
// The tab of a stored index; anything above 4 is the traffic tab.
LensTab tab_from_index(std::size_t index);

template <class T>
using Shared = std::shared_ptr<const T>;
using TrafficRows = std::vector<pl::TrafficRow>;
using ConsoleRows = std::vector<pl::ConsoleLine>;
using StorageRows = std::vector<pl::StorageItem>;
using DynamicRows = std::vector<pl::DynamicNode>;

// The five lists the tabs show this frame.
struct FrameRows {
  Shared<TrafficRows> traffic;
  Shared<ConsoleRows> console;
  Shared<StorageRows> storage;
  Shared<pl::DomSnap> snap;
  Shared<DynamicRows> dynamic;
};
FrameRows empty_frame_rows();

// Three type switches: media, XHR, documents (traffic) or cookie, local, session (storage).
struct TypeFlags {
  bool a = true, b = true, c = true;
  bool all() const { return a && b && c; }
  bool operator==(const TypeFlags&) const = default;
};

struct LensPanelUi {
  std::optional<std::uint64_t> selected_traffic, selected_console, selected_storage, selected_element,
      selected_dynamic;
  FilterEditorState filter;
  std::optional<std::string> capture_session;
  std::optional<pl::PickedElement> picked;
  std::optional<std::string> selected_material, selected_site, selected_session, selected_source, selected_media,
      selected_run;
  std::optional<std::string> current_run;
  bool capturing = false;
  TypeFlags traffic_types, traffic_types_draft, storage_kinds, storage_kinds_draft;
  bool types_open = false;
  bool pick_mode = false;
  std::string traffic_search;  // kept in memory only
};

// The saved run on show: its rows, or the job reading them.
struct RunView {
  std::optional<std::string> loaded_run;
  std::optional<std::string> loading_run;
  jobs::Job<pl::LoadedRun> job;
  std::string job_run;  // the run the job reads
  Shared<TrafficRows> traffic;
  Shared<StorageRows> storage;
  Shared<pl::DomSnap> snap;
  Shared<DynamicRows> dynamic;
};
void reset_run_view(RunView& view);

// A body shown pretty-printed: made once per exchange by a job, then kept.
struct PrettyBody {
  std::string key;  // which exchange's body
  jobs::Job<std::string> job;
  std::optional<std::string> text;  // the pretty text; the body as it is when it is not JSON
};

// The traffic rows the Network tab lists, kept while the rows, the filter tree, the types and the
// search stay the same.
struct VisibleTraffic {
  Shared<TrafficRows> rows;
  lists::FilterGroup filter;
  TypeFlags types;
  std::string search;
  bool valid = false;
  std::vector<const pl::TrafficRow*> visible;
};

struct LensState {
  explicit LensState(jobs::JobRunner& runner) : runner(&runner) {}

  jobs::JobRunner* runner = nullptr;
  // Set before the first frame to use another engine (tests); else the real one is made then.
  std::unique_ptr<LensEngine> engine;
  bool loaded = false;

  pl::Catalog store;
  lists::NamedListState materials_list, sites_list, sessions_list, source_list, media_list;
  LensPanelUi ui;
  RunView run_view;
  // The frame's engine flags and rows.
  bool running = false, starting = false;
  std::optional<std::uint16_t> port;
  std::size_t refused_seen = 0;  // other users' connections the status line has told of
  std::uint64_t dropped_seen = 0;  // oldest exchanges past the row cap the status line has told of
  pl::SharedCapturePoll live;
  FrameRows rows = empty_frame_rows();
  bool store_dirty = false;

  // The shell's status line: the panel replaces it whole when it says something.
  std::string status;
  bool status_changed = false;

  // "Open" on a saved download: the hand-over runs as a job; a refusal is told on the status
  // line with the way through "Show in folder".
  jobs::Job<bool> open_job;
  std::string open_name;

  // The run's writes are the engine's (whatever module is shown); the panel takes their records.
  // The run a stop is saving: it counts as one of its session's runs until its last write ends.
  std::optional<std::string> saving_run;
  // The capture ended because the user closed its browser: the run's last write says so too.
  bool browser_closed = false;

  // Dialogs in flight.
  std::unique_ptr<dialogs::Dialog> har_export;
  fs::path har_export_source;
  std::unique_ptr<dialogs::Dialog> url_export;
  std::string url_export_text;
  // The chosen file being written (copied and flushed off the frame); the status it ends with.
  jobs::Job<std::string> export_write;
  bool export_write_is_url = false;  // a written URL list closes its export window
  bool url_export_open[2] = {false, false};  // the export window of the source / media list
  bool url_export_json[2] = {false, false};  // the format chosen in it (text / JSON)

  PrettyBody pretty;
  VisibleTraffic visible_traffic;

  // A removal of saved runs waiting for the person's answer: one run, or (none) every run of the
  // session.
  struct RunRemoval {
    std::string session_id;
    std::optional<std::string> run_id;
  };
  std::optional<RunRemoval> run_removal;
};

void show_page_lens(LensState& s, shell::ModulePanelArgs& args);
// When another module is shown: what the capture records no longer wakes the window.
void leave_page_lens(LensState& s);
// At exit: a capture still running is saved and the store written when dirty.
void flush_page_lens(LensState& s);

// ---- Steps of the frame, also called by the tests and the smoke step ----
void set_status(LensState& s, std::string message);  // replaces the status line whole
void load_store_once(LensState& s);
// Starts opening a saved download (its file, else its address) with the system's program.
void open_download(LensState& s, const std::string& name, const std::string& file_or_url);
void take_open_result(LensState& s);
void normalize_selections(LensState& s);
void take_frame_rows(LensState& s);
// Puts the records of the kept run's finished writes into the catalogue.
void take_run_saves(LensState& s);
void keep_selected_rows_visible(LensState& s);

// The visible traffic rows of the frame, in list order (made again only when an input changed).
const std::vector<const pl::TrafficRow*>& visible_traffic(LensState& s);

// Visibility rules of the tabs.
bool traffic_class_visible(const pl::TrafficRow& row, const TypeFlags& types);
bool traffic_row_visible(const pl::TrafficRow& row, const TypeFlags& types, const lists::FilterGroup& filter,
                         std::string_view search);
bool storage_row_visible(const pl::StorageItem& item, const TypeFlags& kinds, const lists::FilterGroup& filter);
bool console_row_visible(const lists::FilterGroup& filter, bool hide_hook_console, const pl::ConsoleLine& line);

// Texts of the tabs and panes.
std::string exchange_type_text(const pl::TrafficRow& row);
std::optional<std::string> exchange_body_note(const pl::TrafficRow& row);
char32_t exchange_icon(const pl::TrafficRow& row);
std::string truncate_for_display(std::string_view text, std::size_t n);
std::string duration_text(double ms);
std::string size_text(std::int64_t size);
// The longest start of `text` that fits `width` at `size`, with "…" when cut.
std::string fit_text(std::string_view text, float size, float width);
std::optional<std::string> shown_run_label(bool capturing, const LensPanelUi& ui, const pl::Catalog& store);
std::string exchange_caption(const pl::TrafficRow& row);
std::string dynamic_entry_caption(const pl::DynamicNode& entry);
// The pretty text of a body that reads as JSON (two-space indent, members in order); none else.
std::optional<std::string> pretty_json_body(std::string_view content_type, std::string_view body);
// The distinct, trimmed URLs a list's export offers: from the traffic, else from its records.
std::vector<std::string> export_urls(pl::DownloadKind kind, const TrafficRows& rows,
                                     const std::vector<pl::DownloadItem>& records);
std::string url_list_content(const std::vector<std::string>& urls, bool json);

// Actions of the panel's buttons (the smoke step and the tests call them as the buttons do).
void press_open(LensState& s);  // Open / Stop
void stop_capture(LensState& s);
bool create_session(LensState& s, std::string draft);  // the New session window's Create
void select_run(LensState& s, const std::string& run_id);
void delete_run_request(LensState& s, const std::string& run_id);
// Removes every saved run of the selected session.
void clear_har_runs(LensState& s);
// The question before a run removal (`run_removal`); acts on the answer.
void show_run_removal_confirm(LensState& s);
void start_har_export(LensState& s, const std::string& run_id, dialogs::DialogService& dialogs);
void start_url_export(LensState& s, pl::DownloadKind kind, bool json, dialogs::DialogService& dialogs);
void apply_filter_edit(LensState& s);  // the filter editor's Apply
void clear_tab_log(LensState& s, LensTab tab);
void forget_removed_sessions(LensState& s, const std::vector<std::string>& before);
void reset_run_selection(LensState& s);

// Drawing of the rail sections, tabs and panes.
void show_lens_rail_section(LensState& s, std::string_view group, std::string_view section,
                            dialogs::DialogService& dialogs);
void show_capture_toolbar(LensState& s, LensTab tab);
void show_capture_tab(LensState& s, LensTab tab);
void show_detail_title(LensState& s, LensTab tab, std::size_t secondary_tab);
void show_detail_pane(LensState& s, LensTab tab, std::size_t secondary_tab, dialogs::DialogService& dialogs);
void show_url_export_windows(LensState& s, dialogs::DialogService& dialogs);
void poll_dialogs(LensState& s);
void lens_header_cell(TextKey key);

}  // namespace wd::page_lens_gui
