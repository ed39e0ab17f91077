#pragma once
// FlowYard's working state behind its panel: the store, the one run at a time, the drop queue,
// the trigger scheduler, this PC's hub jobs and the hub connection. Everything here is called on
// the GUI thread with the panel locked; whatever may block (runs, hub requests, the embedded hub)
// runs as a job of the shared runner and comes back in a later call of `yard_frame`.
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "common/result.hpp"
#include "flow_yard/drop_copy.hpp"
#include "flow_yard/engine.hpp"
#include "flow_yard/schedule.hpp"
#include "flow_yard/store.hpp"
#include "yard_station/hub_client.hpp"

namespace wd::yard {
struct HubJob;
}

namespace wd::flow_yard {

// One file waiting in the drop queue.
struct QueuedDrop {
  std::string project_id;
  std::string workflow_id;
  std::filesystem::path path;
  std::string label;
  std::vector<std::string> required_labels;
  std::string watch_dir;
  // The file-drop trigger that queued it, when one did: its folder template is read again at
  // each try.
  std::string trigger_id;
};

// A zone drop whose files a job copies into the drop's folder template; each file is queued as
// soon as it is whole there.
struct ZoneCopy {
  std::string project_id;
  std::string workflow_id;
  std::string watch_dir;
  std::string trigger_id;
  std::shared_ptr<DropCopyShare> share;
  jobs::Job<bool> job;
  std::size_t queued = 0;  // files of this drop queued so far
};

// What the zone copies handed over since the last look.
struct ZoneCopyNews {
  std::size_t queued = 0;        // files queued
  std::size_t drop_queued = 0;   // files queued by the drops whose copy ended
  bool ended = false;            // a drop's copy ended
  std::vector<std::pair<std::string, std::string>> failed;  // file name, why it was not copied
};

// One watched folder read by a job for the triggers' tick.
struct FolderRead {
  std::string key;  // the trigger's id and folder, as in YardPanel::watches
  std::filesystem::path folder;
  // The folder's poller, polled by the job; none for a first look, which makes one primed with
  // the files there now (they are not taken).
  std::shared_ptr<FolderWatch> watch;
  std::vector<std::filesystem::path> settled;  // files that settled since the last read
};

// A claimed hub job made ready to run here.
struct PreparedHubJob {
  std::string job_id;
  std::string reason;
  std::string watch_dir;
  std::filesystem::path written;
  Project project;
  Workflow workflow;
  RunRequest request;
};
struct ClaimOutcome {
  std::vector<std::string> log;
  std::optional<PreparedHubJob> job;
  bool failed = false;  // the claim itself failed (hub unreachable, refused)
};

struct HubStatusResult {
  std::vector<WorkerRow> rows;
  std::optional<std::string> registered_id;
  std::optional<std::string> error;  // the hub could not be asked: rows mean nothing
};

// What a finished hub request left for the status line; the panel words it.
struct HubNote {
  enum class Kind {
    Registered,      // a = worker id, b = its labels as ["a", "b"]
    RegisterFailed,  // a = error
    Unregistered,    // a = worker id
    Updated,         // a = worker id
    UpdateFailed,    // a = error ("Update" on a card)
    SaveFailed,      // a = error (this PC's own card, pushed when an edit ended)
    HubMessage,      // a = the embedded hub's message ("hub listening on …" or why it stopped)
    HubStopped,      // the hub stopped here has ended and let go of its data folder
  };
  Kind kind;
  std::string a, b;
};

// An update of one worker's details on the hub, in flight.
struct WorkerUpdate {
  std::string worker_id;
  bool push = false;  // this PC's own card, sent when an edit ended
  jobs::Job<bool> job;
};

// This PC's identity file as last read; read again only when its time or size changed.
struct IdentityCache {
  bool valid = false;
  bool exists = false;
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  std::optional<yard::WorkerIdentity> value;
};

// What the hub started here told about itself, shared with its job.
struct EmbeddedHubInfo {
  std::mutex mu;
  std::string listen;
  std::string token;
};

struct YardPanel {
  YardStore store;
  jobs::JobRunner* runner = nullptr;
  // The data folder (identity, hub token, store); none: nothing is written.
  std::optional<std::filesystem::path> data_dir;
  // Where claimed jobs' files are written.
  std::optional<std::filesystem::path> inbox;
  bool dirty = false;
  std::vector<std::string> log_lines;
  EngineOptions engine;

  // The run in progress or the last one.
  std::shared_ptr<RunSlot> run_slot;
  jobs::Job<bool> run_job;
  // The hub job the current run works for: completed with the run's outcome.
  std::optional<std::string> run_hub_job;
  // The store's project and workflow the current or last run is of (empty: a hub job's workflow
  // the store has no match for). A run leaves the selection where the user put it; the lists mark
  // its workflow and the graph shows its node states on that workflow alone.
  std::string run_project_id;
  std::string run_workflow_id;

  // Drops.
  std::deque<ZoneCopy> zone_copies;  // in the order they were dropped
  std::deque<QueuedDrop> drop_queue;
  std::map<std::string, std::optional<std::uint64_t>> handled_files;
  jobs::Job<std::string> submit_job;  // gives the new job's id
  std::optional<QueuedDrop> submitting;
  std::uint64_t submit_retry_after_ms = 0;  // steady milliseconds
  std::uint64_t submit_backoff_ms = 0;
  std::string submit_error;  // why the last try failed; empty after a success

  // Triggers.
  std::uint64_t last_tick_second = 0;
  std::uint64_t last_tick_minute = 0;
  // Workflows whose cron minute came, waiting for the run in progress to end: (project, workflow)
  // ids, each at most once.
  std::deque<std::pair<std::string, std::string>> cron_queue;
  bool watch_primed = false;
  // By trigger id and folder; polled only by the folder read job (the tick starts one at a time).
  std::map<std::string, std::shared_ptr<FolderWatch>> watches;
  // A job that counts the changes in the watched folders (waking no window: the triggers' tick
  // between frames reads the count); restarted when the set of folders changes. The folders are
  // read only after a change, while a file in them is still changing, or every second while the
  // job is not running (a folder missing).
  jobs::Job<bool> folder_watch;
  std::vector<std::filesystem::path> folder_watch_dirs;
  std::shared_ptr<std::atomic<std::uint64_t>> folder_changes = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t folder_changes_seen = 0;     // the count trigger_wake_in last looked at
  std::uint64_t folder_changes_scanned = 0;  // the count when the folders were last read
  std::uint64_t folder_scans = 0;            // how often they were read (tests look)
  // The folders are read by a job (a large folder, or one on a slow or network disk, holds no
  // frame); the tick takes what it read.
  jobs::Job<std::vector<FolderRead>> folder_read;
  std::uint64_t folder_watch_started_ms = 0;  // steady clock; read every second for a moment after

  // Hub connection.
  std::string hub_token;  // typed by the user; else taken from the identity or the local hub
  std::uint64_t last_status_poll = 0;
  std::uint64_t status_retry_after = 0;
  bool status_refresh_requested = false;
  jobs::Job<HubStatusResult> status_job;
  std::set<std::string> edited_worker_ids;
  jobs::Job<bool> heartbeat_job;
  std::string heartbeat_for;  // "url worker-id" of the running heartbeat
  std::chrono::milliseconds heartbeat_every = std::chrono::seconds(15);
  // This PC's identity file, read at most once a second.
  std::uint64_t last_job_poll = 0;
  std::chrono::seconds job_poll_every = std::chrono::seconds(2);
  jobs::Job<ClaimOutcome> claim_job;
  // A claimed job that came back while a local run had started meanwhile: it runs next.
  std::optional<PreparedHubJob> pending_hub_job;
  std::vector<jobs::Job<bool>> completions;
  jobs::Job<std::string> register_job;  // gives the registered worker id
  std::string register_labels;          // the labels sent, for the message
  // Set when a registration succeeded; the worker setup window closes on it.
  bool register_succeeded = false;
  jobs::Job<std::string> unregister_job;  // gives the worker id that was dropped
  std::vector<WorkerUpdate> worker_updates;
  // Ids whose details are on their way to the hub: a status poll keeps their local values.
  std::set<std::string> pushing_worker_ids;
  std::vector<HubNote> notes;
  IdentityCache identity;

  // The hub started inside this program.
  jobs::Job<bool> hub_job;
  std::optional<std::string> hub_listen_addr;
  std::string hub_listen_host = "127.0.0.1";
  std::shared_ptr<EmbeddedHubInfo> hub_info;
  jobs::Job<bool> hub_stopping;  // a stopped hub's job while its server shuts down
  // Run by the hub's job as its server is about to shut down (tests hold a slow shutdown with it).
  std::function<void()> hub_shutdown_hook;
  bool hub_announced = false;
};

// A panel around a loaded store (the data folder's, or the demo store without one).
YardPanel make_yard_panel(jobs::JobRunner& runner, const std::optional<std::filesystem::path>& data_dir);

void push_log(YardPanel& panel, std::string line);
std::string hub_url_or_default(const std::string& hub_url);
// The hub address with the token this panel uses for it.
std::string hub_token_for(const YardPanel& panel);

bool run_in_progress(const YardPanel& panel);
// Whether the current or last run is of this workflow of the store (workflow ids are unique
// within their project only: a duplicated project keeps them).
bool run_is_of(const YardPanel& panel, const std::optional<std::string>& project_id,
               const std::optional<std::string>& workflow_id);
Status start_run(YardPanel& panel, const std::string& project_id, const std::string& workflow_id, RunRequest request);
Status start_hub_job_run(YardPanel& panel, Project project, Workflow workflow, RunRequest request);
// Stop: ends the running programs' process groups; the run's outcome follows.
void stop_run(YardPanel& panel);
// Takes a finished run's outcome into the run log and the panel log (once).
std::optional<RunOutcome> take_run_outcome(YardPanel& panel);

void queue_drop(YardPanel& panel, const std::string& project_id, const std::string& workflow_id,
                const std::filesystem::path& path, std::string label, const std::string& watch_dir,
                const std::string& trigger_id = {});
// Files dropped on a drop zone, for the selected workflow. Without a folder template they are
// queued at once; with one they are copied into the folder by a job and queued as each is whole
// (collect_zone_copies). Answers how many files were queued or are being copied.
std::size_t accept_zone_drop(YardPanel& panel, const std::vector<std::filesystem::path>& paths,
                             const std::string& watch_dir, const std::string& trigger_id = {});
// Queues the files the zone copies finished and logs the ones that failed; starts the next drop.
ZoneCopyNews collect_zone_copies(YardPanel& panel);
// The zone copy under way: the file being copied and the share of its drop done, in percent.
std::optional<std::pair<std::string, int>> zone_copy_progress(const YardPanel& panel);
// Whether a zone copy is writing `path` or has not handed it over yet.
bool zone_copy_claims(const YardPanel& panel, const std::string& path);
// Runs the next queued drop here or submits it to the hub. Before each try a drop takes its
// workflow's labels and its trigger's folder template as they are now; a failed submission pauses
// the hub-bound drops (5 s, doubling up to 5 minutes), and a change of those settings ends the
// pause 2 s after the last change.
bool handle_drop_file(YardPanel& panel);
// Takes the queue's entry `index` out; the file is not queued again until it changes.
bool remove_queued_drop(YardPanel& panel, std::size_t index);
// How long the hub-bound drops wait before their next try; none when nothing waits on a pause.
std::optional<std::chrono::milliseconds> drop_retry_in(const YardPanel& panel);

std::optional<WorkerRow> own_worker_entry(const YardPanel& panel);
bool poll_hub_jobs(YardPanel& panel);
// Once a second: the cron triggers of the minutes since the last look (a day at most, so a minute
// passed while the program was busy is taken when noticed) queue their workflows, each once, and
// the queue's first starts when no run is in progress; watched folders are read by a job when they
// may have changed (its listing is taken by the first call after it ended, whatever the second);
// then the drop queue and the hub's jobs. Answers how many runs it started.
int tick_triggers(YardPanel& panel);
// Takes the folders a finished read listed: a first look primes its folder, a later one queues
// the files that settled for their trigger's workflow. True when it queued one.
bool take_folder_reads(YardPanel& panel);
// When the window must draw again by itself for the triggers: at the next minute while a cron
// trigger is on; in a second while a watched file is still changing (it is taken once it holds
// still) or a watched folder cannot be waited on; none when a folder change will wake it.
std::optional<std::chrono::milliseconds> trigger_wake_in(YardPanel& panel);

void refresh_workers(YardPanel& panel);
// Takes a finished listing of the hub's workers and asks for the next one every 5 s (20 s after
// a failure); true while one is on its way. `seen`: its end wakes the window (a listing asked for
// between frames wakes none; the next turn of the loop takes it).
bool refresh_hub_status(YardPanel& panel, bool seen = true);
void merge_worker_list(YardPanel& panel, std::vector<WorkerRow> rows, std::optional<std::string> registered);
bool hub_online(const YardPanel& panel);

// This PC's worker identity; the file is read again only when its time or size changed.
const std::optional<yard::WorkerIdentity>& worker_identity(YardPanel& panel);
// Whether the identity names the hub `hub_url` points at (blanks and trailing "/" ignored on the
// typed address, trailing "/" on the stored one; a blank address means the default hub).
bool registered_here(YardPanel& panel, const std::string& hub_url);

// Registers this PC with the panel's hub as a job, from the stored name (blank: the machine's
// name), labels (split at "," and ";") and cpu/gpu flags; the id arrives in a later frame.
void register_this_pc(YardPanel& panel);
// The same with the name (blank: the machine's name) and labels given.
void register_this_pc(YardPanel& panel, const std::string& name, const std::vector<std::string>& labels);
// Drops this PC's registration: the heartbeat stops at once, the hub is told and the identity
// file removed in a job. Refused when this PC is not registered.
Status unregister_this_pc(YardPanel& panel);
// Sends one worker's name, labels and cpu/gpu flags to the hub as a job. `push`: this PC's own
// card, whose failure keeps the edit as unsaved. Refused when the row is missing.
Status update_worker(YardPanel& panel, const std::string& worker_id, bool push);
// Records an edit of a worker's row: this PC's own card is sent at once, another's waits for
// "Update".
void commit_worker_edit(YardPanel& panel, const std::string& worker_id, bool push);
// Forgets the local edit of a row; the next status poll (started now) brings the hub's values.
void discard_worker_edit(YardPanel& panel, const std::string& worker_id);
// The notes of finished hub requests, oldest first; taken once.
std::vector<HubNote> take_hub_notes(YardPanel& panel);
// Starts a hub inside this program (a job that owns the server); refused for a hub address that
// is not local or that already answers. The listening message comes back as the job's progress.
// A hub of this panel still shutting down is waited for in the job before the new one starts.
Status start_embedded_hub(YardPanel& panel);
// Asks the hub to stop; a HubStopped note follows once its server has ended and let go of its
// files.
void stop_embedded_hub(YardPanel& panel);

// Takes finished registration and completion requests (the tail of `yard_frame`).
void collect_hub_requests(YardPanel& panel);

// One frame's bookkeeping in the panel's order: heartbeat, hub status, finished run, drop queue,
// hub jobs, triggers, finished hub requests. True while something is in flight.
bool yard_frame(YardPanel& panel);

// Hands the store to the queued writer when it is dirty; the answer is a refusal (a store whose
// load could not read it, which keeps `dirty`), or, with no writer, the save's own answer.
Status save_if_dirty(YardPanel& panel);
// A queued save of the store that failed since the last call (it waits for the retry).
Status take_save_failure(YardPanel& panel);

}  // namespace wd::flow_yard
