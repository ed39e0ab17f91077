#include "flow_yard/yard_panel.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <fstream>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/store.hpp"
#include "common/text.hpp"
#include "flow_yard/hub_jobs.hpp"
#include "platform/folder_watch.hpp"
#include "flow_yard/records_json.hpp"
#include "yard_station/hub_client.hpp"
#include "yard_station/hub_server.hpp"

namespace wd::flow_yard {

namespace fs = std::filesystem;
using yard::HubAddress;

namespace {

constexpr std::size_t kLogLines = 200;
constexpr std::size_t kRunLog = 50;

std::uint64_t steady_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) utf8_append(out, utf8_next(bytes, pos));
  return out;
}

std::optional<std::uint64_t> mtime_secs(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || st.st_mtime < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtime);
}

// Reads a file of at most `limit` bytes; none when it is larger or unreadable.
std::optional<std::string> read_bounded(const fs::path& p, std::uint64_t limit, std::string* error = nullptr) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (ec) {
    if (error) *error = "read drop file: " + ec.message();
    return std::nullopt;
  }
  if (size > limit) {
    if (error) *error = fmt::format("file too large for hub job ({} bytes, max {})", size, limit);
    return std::nullopt;
  }
  auto text = store::read_file(p);
  if (!text) {
    if (error) *error = "read drop file: " + text.error();
    return std::nullopt;
  }
  return std::move(*text);
}

HubAddress hub_of(const YardPanel& panel, const std::atomic<bool>* cancel = nullptr) {
  return HubAddress{yard::normalize_hub_url(hub_url_or_default(panel.store.hub_url)), hub_token_for(panel), cancel};
}

Project* find_project(YardStore& s, const std::string& id) {
  for (auto& p : s.projects)
    if (p.id == id) return &p;
  return nullptr;
}
Workflow* find_workflow(Project& p, const std::string& id) {
  for (auto& w : p.workflows)
    if (w.id == id) return &w;
  return nullptr;
}

std::string labels_text(const std::vector<std::string>& labels) {
  std::string out = "[";
  for (std::size_t i = 0; i < labels.size(); ++i) out += (i ? ", \"" : "\"") + labels[i] + "\"";
  return out + "]";
}

// Reports a job's outcome to the hub, trying a few times while the hub does not answer.
void complete_on_hub(YardPanel& panel, const std::string& job_id, bool ok, std::string detail) {
  if (!panel.runner) return;
  HubAddress hub = hub_of(panel);
  panel.completions.push_back(panel.runner->start(
      "flow_yard hub complete", [hub, job_id, ok, detail = std::move(detail)](jobs::JobContext& ctx) mutable -> bool {
        hub.cancel = &ctx.cancel_flag();
        for (int attempt = 0; attempt < 5; ++attempt) {
          if (yard::hub_complete_job(hub, job_id, {ok, detail})) return true;
          if (ctx.sleep_for(std::chrono::seconds(2))) break;
        }
        return false;
      }));
}

// Starts the run's job over a fresh slot.
Status launch_run(YardPanel& panel, Project project, Workflow workflow, RunRequest request,
                  const std::vector<std::string>& order) {
  if (!panel.runner || panel.runner->closing()) return fail("Workdeck is closing");
  auto slot = std::make_shared<RunSlot>();
  for (const auto& id : order) slot->nodes.emplace(id, NodeRunState{});
  panel.run_slot = slot;
  EngineOptions options = panel.engine;
  panel.run_job = panel.runner->start(
      "flow_yard run", [slot, project = std::move(project), workflow = std::move(workflow),
                        request = std::move(request), options](jobs::JobContext& ctx) mutable -> bool {
        if (request.file && request.input.empty()) {
          // A dropped file is the run's input up to 16 MiB; a larger one passes by DROP_FILE alone.
          if (auto bytes = read_bounded(*request.file, yard::kMaxJobFileBytes)) request.input = lossy_utf8(*bytes);
        }
        RunOutcome outcome = run_workflow(project, workflow, request, *slot, ctx.cancel_flag(), options);
        slot->put_outcome(std::move(outcome));
        ctx.wake();
        return true;
      });
  return {};
}

}  // namespace

YardPanel make_yard_panel(jobs::JobRunner& runner, const std::optional<fs::path>& data_dir) {
  YardPanel panel;
  panel.runner = &runner;
  panel.data_dir = data_dir;
  if (data_dir) panel.inbox = data_dir->parent_path() / "yard_inbox";
  auto loaded = load_yard_store_from(data_dir);
  panel.store = std::move(loaded.store);
  if (loaded.set_aside)
    push_log(panel, fmt::format("flow_yard.json could not be read ({}); kept as {}", loaded.error,
                                loaded.set_aside->string()));
  panel.last_tick_minute = unix_now_secs() / 60;
  return panel;
}

void push_log(YardPanel& panel, std::string line) {
  panel.log_lines.push_back(std::move(line));
  if (panel.log_lines.size() > kLogLines)
    panel.log_lines.erase(panel.log_lines.begin(),
                          panel.log_lines.begin() + static_cast<std::ptrdiff_t>(panel.log_lines.size() - kLogLines));
}

std::string hub_url_or_default(const std::string& hub_url) {
  std::string_view t = trim(hub_url);
  return t.empty() ? std::string(kDefaultHubUrl) : std::string(t);
}

std::string hub_token_for(const YardPanel& panel) {
  if (!panel.hub_token.empty()) return panel.hub_token;
  const std::string url = yard::normalize_hub_url(hub_url_or_default(panel.store.hub_url));
  if (auto id = yard::load_worker_identity(panel.data_dir);
      id && !id->token.empty() && yard::normalize_hub_url(id->hub_url) == url)
    return id->token;
  if (panel.data_dir && yard::is_local_hub_url(url)) {
    auto text = store::read_file(*panel.data_dir / yard::kHubTokenFile);
    if (text) return std::string(trim(*text));
  }
  return {};
}

bool run_in_progress(const YardPanel& panel) {
  if (!panel.run_slot) return false;
  std::lock_guard lock(panel.run_slot->mu);
  if (panel.run_slot->consumed || panel.run_slot->outcome) return false;
  // A run job that ended without an outcome (it could not run) is not in progress either.
  return !panel.run_job.finished();
}

std::optional<RunOutcome> take_run_outcome(YardPanel& panel) {
  if (!panel.run_slot) return std::nullopt;
  std::optional<RunOutcome> outcome;
  {
    std::lock_guard lock(panel.run_slot->mu);
    if (panel.run_slot->consumed) return std::nullopt;
    if (panel.run_slot->outcome) {
      outcome = std::move(panel.run_slot->outcome);
      panel.run_slot->outcome.reset();
      panel.run_slot->consumed = true;
    }
  }
  if (!outcome) {
    if (!panel.run_job.finished()) return std::nullopt;
    // The job ended without delivering (the runner was closing or it threw).
    RunOutcome failed;
    std::string error = "the run could not be carried out";
    if (auto r = panel.run_job.take(); r && !*r) error = r->error();
    failed.sample.at = unix_now_secs();
    failed.sample.detail = error;
    failed.error = error;
    std::lock_guard lock(panel.run_slot->mu);
    panel.run_slot->consumed = true;
    outcome = std::move(failed);
  }
  panel.store.run_log.push_back(outcome->sample);
  if (panel.store.run_log.size() > kRunLog)
    panel.store.run_log.erase(panel.store.run_log.begin(),
                              panel.store.run_log.begin() + static_cast<std::ptrdiff_t>(panel.store.run_log.size() - kRunLog));
  for (const auto& line : outcome->log) push_log(panel, line);
  panel.dirty = true;
  if (panel.run_hub_job) {
    // The hub hears the run's real outcome.
    complete_on_hub(panel, *panel.run_hub_job, outcome->ok, outcome->error ? *outcome->error : outcome->sample.detail);
    panel.run_hub_job.reset();
  }
  return outcome;
}

Status start_run(YardPanel& panel, const std::string& project_id, const std::string& workflow_id, RunRequest request) {
  if (run_in_progress(panel)) return fail("a run is already in progress");
  take_run_outcome(panel);  // an outcome not yet taken is filed, never dropped
  panel.run_slot.reset();
  Project* p = find_project(panel.store, project_id);
  if (!p) return fail("project not found");
  Workflow* w = find_workflow(*p, workflow_id);
  if (!w) return fail("workflow not found");
  auto order = topo_order(w->nodes, w->edges);
  if (!order) return fail(order.error());
  Project project = *p;
  Workflow workflow = *w;
  auto launched = launch_run(panel, std::move(project), std::move(workflow), std::move(request), *order);
  if (!launched) return launched;
  // The selection stays: a cron run or a drop starting must not move the panes from under a
  // field being typed in.
  panel.run_project_id = project_id;
  panel.run_workflow_id = workflow_id;
  return {};
}

Status start_hub_job_run(YardPanel& panel, Project project, Workflow workflow, RunRequest request) {
  if (run_in_progress(panel)) return fail("a run is already in progress");
  take_run_outcome(panel);
  panel.run_slot.reset();
  // The hub checked the graph the same way at submission.
  if (std::string problem = graph_problem(workflow); !problem.empty()) return fail(problem);
  auto order = topo_order(workflow.nodes, workflow.edges);
  if (!order) return fail(order.error());
  // The store's workflow of the same project and workflow names, when there is one, is marked as
  // the run's; the selection stays where the user put it.
  std::string project_id, workflow_id;
  for (const auto& p : panel.store.projects) {
    if (p.name != project.name) continue;
    for (const auto& w : p.workflows)
      if (w.name == workflow.name) {
        project_id = p.id;
        workflow_id = w.id;
        break;
      }
    break;
  }
  auto launched = launch_run(panel, std::move(project), std::move(workflow), std::move(request), *order);
  if (!launched) return launched;
  panel.run_project_id = std::move(project_id);
  panel.run_workflow_id = std::move(workflow_id);
  return {};
}

bool run_is_of(const YardPanel& panel, const std::optional<std::string>& project_id,
               const std::optional<std::string>& workflow_id) {
  return panel.run_slot && project_id && workflow_id && !panel.run_workflow_id.empty() &&
         *project_id == panel.run_project_id && *workflow_id == panel.run_workflow_id;
}

void stop_run(YardPanel& panel) { panel.run_job.cancel(); }

void queue_drop(YardPanel& panel, const std::string& project_id, const std::string& workflow_id, const fs::path& path,
                std::string label, const std::string& watch_dir, const std::string& trigger_id) {
  std::vector<std::string> required;
  if (Project* p = find_project(panel.store, project_id))
    if (Workflow* w = find_workflow(*p, workflow_id)) required = w->worker_labels;
  panel.handled_files[path.string()] = mtime_secs(path);
  for (const auto& q : panel.drop_queue)
    if (q.path == path) return;
  if (panel.submitting && panel.submitting->path == path) return;
  panel.drop_queue.push_back({project_id, workflow_id, path, std::move(label), std::move(required), watch_dir, trigger_id});
}

std::size_t accept_zone_drop(YardPanel& panel, const std::vector<fs::path>& paths, const std::string& watch_dir,
                             const std::string& trigger_id) {
  if (!panel.store.selected_project || !panel.store.selected_workflow) return 0;
  Project* p = find_project(panel.store, *panel.store.selected_project);
  if (!p || !find_workflow(*p, *panel.store.selected_workflow)) return 0;
  const std::string project_id = p->id;
  const std::string workflow_id = *panel.store.selected_workflow;
  if (!trim(watch_dir).empty()) {
    // The copy may take long (large files, a slow disk): a job does it, the window goes on.
    if (paths.empty() || !panel.runner || panel.runner->closing()) return 0;
    ZoneCopy copy{project_id, workflow_id, watch_dir, trigger_id, std::make_shared<DropCopyShare>(), {}, 0};
    copy.job = panel.runner->start(
        "flow_yard drop copy", [paths, folder = expand_watch_dir(watch_dir), share = copy.share](jobs::JobContext& ctx) {
          copy_drops_into(paths, folder, *share, ctx);
          return true;
        });
    panel.zone_copies.push_back(std::move(copy));
    return paths.size();
  }
  std::size_t queued = 0;
  for (const auto& dropped : paths) {
    queue_drop(panel, project_id, workflow_id, dropped, "zone drop " + dropped.string(), watch_dir, trigger_id);
    ++queued;
  }
  if (queued)
    push_log(panel, fmt::format("queued {} drop(s); {} waiting after current", queued,
                                panel.drop_queue.empty() ? 0 : panel.drop_queue.size() - 1));
  handle_drop_file(panel);
  return queued;
}

ZoneCopyNews collect_zone_copies(YardPanel& panel) {
  ZoneCopyNews news;
  for (auto it = panel.zone_copies.begin(); it != panel.zone_copies.end();) {
    ZoneCopy& c = *it;
    // Read before the files: a job that ended has handed every file over.
    const bool ended = c.job.finished();
    std::deque<DropCopyFile> done;
    {
      std::lock_guard lock(c.share->mu);
      done.swap(c.share->done);
    }
    std::size_t queued = 0;
    for (auto& f : done) {
      const std::string name = f.source.filename().string();
      if (!f.copied) {
        push_log(panel, fmt::format("zone drop copy failed: {}: {}", name.empty() ? f.source.string() : name, f.error));
        news.failed.emplace_back(name.empty() ? f.source.string() : name, f.error);
        continue;
      }
      push_log(panel, "copied drop → " + f.copied->string());
      queue_drop(panel, c.project_id, c.workflow_id, *f.copied, "zone drop " + f.copied->string(), c.watch_dir,
                 c.trigger_id);
      {
        // Queued and marked handled: the folder's trigger may see it now without taking it again.
        std::lock_guard lock(c.share->mu);
        c.share->claimed.erase(f.copied->string());
      }
      ++queued;
    }
    if (queued)
      push_log(panel, fmt::format("queued {} drop(s); {} waiting after current", queued,
                                  panel.drop_queue.empty() ? 0 : panel.drop_queue.size() - 1));
    c.queued += queued;
    news.queued += queued;
    if (ended) {
      (void)c.job.take();
      news.ended = true;
      news.drop_queued += c.queued;
      it = panel.zone_copies.erase(it);
    } else {
      ++it;
    }
  }
  if (news.queued) handle_drop_file(panel);
  return news;
}

std::optional<std::pair<std::string, int>> zone_copy_progress(const YardPanel& panel) {
  for (const auto& c : panel.zone_copies) {
    if (!c.job.running()) continue;
    const jobs::Progress pr = c.job.progress();
    if (pr.text.empty()) continue;
    const int percent = pr.total ? static_cast<int>(pr.done * 100 / pr.total) : 0;
    return std::make_pair(pr.text, percent);
  }
  return std::nullopt;
}

bool zone_copy_claims(const YardPanel& panel, const std::string& path) {
  for (const auto& c : panel.zone_copies) {
    std::lock_guard lock(c.share->mu);
    if (c.share->claimed.count(path)) return true;
  }
  return false;
}

std::optional<WorkerRow> own_worker_entry(const YardPanel& panel) {
  if (!panel.store.this_worker_id) return std::nullopt;
  for (const auto& w : panel.store.workers)
    if (w.id == *panel.store.this_worker_id) return w;
  return std::nullopt;
}

namespace {

// How long a changed label or folder setting stays put before a waiting drop is tried with it.
constexpr std::uint64_t kSettingsSettleMs = 2000;

bool goes_to_hub(const QueuedDrop& d, const std::optional<WorkerRow>& me) {
  if (!me) return !d.required_labels.empty();
  for (const auto& want : d.required_labels) {
    std::string_view w = trim(want);
    if (w.empty()) continue;
    bool have = false;
    for (const auto& l : me->labels)
      if (ascii_iequals(l, w)) have = true;
    if (!have) return true;
  }
  return false;
}

void submit_failed(YardPanel& panel, const std::string& error) {
  push_log(panel, "hub submit failed, keeping local queue: " + error);
  panel.submit_error = error;
  panel.submit_backoff_ms = panel.submit_backoff_ms ? std::min<std::uint64_t>(panel.submit_backoff_ms * 2, 300000) : 5000;
  panel.submit_retry_after_ms = steady_ms() + panel.submit_backoff_ms;
}

// Takes a finished submission's answer.
void collect_submission(YardPanel& panel) {
  if (!panel.submit_job.finished() || !panel.submitting) return;
  auto r = panel.submit_job.take();
  QueuedDrop d = std::move(*panel.submitting);
  panel.submitting.reset();
  panel.submit_job = {};
  if (r && *r) {
    push_log(panel, fmt::format("hub job {} queued for labels {} → {}", **r, labels_text(d.required_labels), d.watch_dir));
    panel.submit_backoff_ms = 0;
    panel.submit_error.clear();
    return;
  }
  std::string error = r ? r->error() : std::string("submission lost");
  submit_failed(panel, yard::describe_hub_error(yard::normalize_hub_url(hub_url_or_default(panel.store.hub_url)), error));
  panel.drop_queue.push_back(std::move(d));
}

// Checks a hub-bound drop and starts its submission as a job; an error text when it cannot go.
std::optional<std::string> submit_drop(YardPanel& panel, const QueuedDrop& d) {
  if (trim(d.watch_dir).empty()) return "hub drop needs a folder template on the trigger (e.g. ~/Desktop/TAG)";
  Project* p = find_project(panel.store, d.project_id);
  if (!p) return "project not found";
  Workflow* w = find_workflow(*p, d.workflow_id);
  if (!w) return "workflow not found";
  if (!panel.runner || panel.runner->closing()) return "Workdeck is closing";
  yard::HubJobSubmit s;
  s.require_labels = d.required_labels;
  s.watch_dir = d.watch_dir;
  s.file_name = d.path.filename().string();
  if (s.file_name.empty()) s.file_name = "drop.bin";
  s.project_name = p->name;
  s.project_env = env_to_json(p->env);
  s.workflow = to_json(*w);
  s.reason = d.label;
  HubAddress hub = hub_of(panel);
  panel.submitting = d;
  panel.submit_job = panel.runner->start(
      "flow_yard hub submit", [hub, s = std::move(s), path = d.path](jobs::JobContext& ctx) mutable -> Result<std::string> {
        std::string error;
        // The size is checked before the file is read.
        auto bytes = read_bounded(path, yard::kMaxJobFileBytes, &error);
        if (!bytes) return fail(error);
        auto b64 = yard::encode_job_file(*bytes);
        if (!b64) return fail(b64.error());
        s.file_b64 = std::move(*b64);
        hub.cancel = &ctx.cancel_flag();
        auto job = yard::hub_submit_job(hub, s);
        if (!job) return fail(job.error());
        return job->id;
      });
  return std::nullopt;
}

// Reads the drop's workflow labels and its trigger's folder template as they are now; false when
// its workflow is gone. A changed setting ends the pause after a failed submission: the next try
// comes once the setting has stayed put for a moment, so a folder being typed is not sent half
// written.
bool refresh_queued_drop(YardPanel& panel, QueuedDrop& d) {
  Project* p = find_project(panel.store, d.project_id);
  const Workflow* w = p ? find_workflow(*p, d.workflow_id) : nullptr;
  if (!w) return false;
  bool changed = d.required_labels != w->worker_labels;
  d.required_labels = w->worker_labels;
  if (!d.trigger_id.empty())
    for (const auto& t : w->triggers)
      if (t.id == d.trigger_id) {
        changed = changed || d.watch_dir != t.watch_dir;
        d.watch_dir = t.watch_dir;
        break;
      }
  if (changed) {
    panel.submit_retry_after_ms = steady_ms() + kSettingsSettleMs;
    panel.submit_backoff_ms = 0;
  }
  return true;
}

}  // namespace

bool handle_drop_file(YardPanel& panel) {
  collect_submission(panel);
  if (run_in_progress(panel) || panel.drop_queue.empty()) return false;
  const std::size_t n = panel.drop_queue.size();
  const auto me = own_worker_entry(panel);
  for (std::size_t i = 0; i < n && !panel.drop_queue.empty(); ++i) {
    QueuedDrop d = std::move(panel.drop_queue.front());
    panel.drop_queue.pop_front();
    if (!refresh_queued_drop(panel, d)) {
      push_log(panel, fmt::format("queued drop failed ({}): workflow not found", d.path.string()));
      continue;
    }
    if (!goes_to_hub(d, me)) {
      RunRequest req{d.label, {}, d.path};
      auto started = start_run(panel, d.project_id, d.workflow_id, std::move(req));
      if (started) return true;
      push_log(panel, fmt::format("queued drop failed ({}): {}", d.path.string(), started.error()));
      continue;
    }
    // One submission at a time, and none while a failure's pause lasts.
    if (panel.submitting || steady_ms() < panel.submit_retry_after_ms) {
      panel.drop_queue.push_back(std::move(d));
      continue;
    }
    if (auto error = submit_drop(panel, d)) {
      submit_failed(panel, *error);
      panel.drop_queue.push_back(std::move(d));
    }
  }
  return false;
}

bool remove_queued_drop(YardPanel& panel, std::size_t index) {
  if (index >= panel.drop_queue.size()) return false;
  const auto it = panel.drop_queue.begin() + static_cast<std::ptrdiff_t>(index);
  push_log(panel, "removed queued drop " + it->path.string());
  panel.drop_queue.erase(it);
  if (panel.drop_queue.empty()) {
    panel.submit_retry_after_ms = 0;
    panel.submit_backoff_ms = 0;
    panel.submit_error.clear();
  }
  return true;
}

std::optional<std::chrono::milliseconds> drop_retry_in(const YardPanel& panel) {
  if (panel.drop_queue.empty() || panel.submitting) return std::nullopt;
  const std::uint64_t now = steady_ms();
  if (panel.submit_retry_after_ms <= now) return std::nullopt;
  return std::chrono::milliseconds(panel.submit_retry_after_ms - now);
}

namespace {

ClaimOutcome claim_and_prepare(HubAddress hub, WorkerRow me, std::optional<fs::path> inbox) {
  ClaimOutcome out;
  auto claimed = yard::hub_claim_job(hub, {me.id, me.labels});
  if (!claimed) {
    out.failed = true;
    return out;
  }
  if (!*claimed) return out;
  yard::HubJob job = std::move(**claimed);
  auto refuse = [&](std::string line, std::string detail) {
    out.log.push_back(std::move(line));
    (void)yard::hub_complete_job(hub, job.id, {false, std::move(detail)});
    return out;
  };
  auto bytes = yard::decode_job_file(job.file_b64);
  if (!bytes) return refuse(fmt::format("hub job {} decode failed: {}", job.id, bytes.error()), bytes.error());
  if (!inbox) return refuse(fmt::format("hub job {} materialize failed: no inbox folder", job.id), "no inbox folder");
  auto written = materialize_job_file(*inbox, job.watch_dir, job.file_name, *bytes);
  if (!written) return refuse(fmt::format("hub job {} materialize failed: {}", job.id, written.error()), written.error());
  out.log.push_back(fmt::format("hub job {} claimed → {} (portable {})", job.id, written->string(), job.watch_dir));
  Workflow wf;
  if (auto err = from_json(job.workflow, wf); !err.empty())
    return refuse(fmt::format("hub job {} bad workflow JSON: {}", job.id, err), err);
  PreparedHubJob prepared;
  prepared.job_id = job.id;
  prepared.reason = job.reason;
  prepared.watch_dir = job.watch_dir;
  prepared.written = *written;
  prepared.project.id = "hub-" + job.id;
  prepared.project.name = job.project_name;
  std::vector<EnvVar> env;
  if (env_from_json(job.project_env, env).empty()) prepared.project.env = std::move(env);
  prepared.project.created = unix_now_secs();
  prepared.project.workflows = {wf};
  prepared.workflow = std::move(wf);
  prepared.request.label = fmt::format("hub {} · {}", job.id, job.reason);
  prepared.request.input = lossy_utf8(*bytes);
  prepared.request.file = *written;
  out.job = std::move(prepared);
  return out;
}

}  // namespace

namespace {

bool start_prepared(YardPanel& panel, PreparedHubJob job) {
  auto started = start_hub_job_run(panel, std::move(job.project), std::move(job.workflow), std::move(job.request));
  if (!started) {
    push_log(panel, fmt::format("hub job {} start failed: {}", job.job_id, started.error()));
    complete_on_hub(panel, job.job_id, false, started.error());
    return false;
  }
  panel.run_hub_job = job.job_id;
  return true;
}

}  // namespace

bool poll_hub_jobs(YardPanel& panel) {
  const std::uint64_t now = unix_now_secs();
  if (panel.claim_job.valid()) {
    if (!panel.claim_job.finished()) return false;
    auto r = panel.claim_job.take();
    panel.claim_job = {};
    if (!r || !*r) return false;
    ClaimOutcome out = std::move(**r);
    for (auto& line : out.log) push_log(panel, std::move(line));
    if (out.failed) {
      panel.status_retry_after = now > UINT64_MAX - 20 ? UINT64_MAX : now + 20;
      return false;
    }
    if (!out.job) return false;
    // A local run that started while the claim was on its way goes first; the lease is kept
    // alive by the heartbeat meanwhile.
    if (run_in_progress(panel)) {
      panel.pending_hub_job = std::move(*out.job);
      return false;
    }
    return start_prepared(panel, std::move(*out.job));
  }
  if (run_in_progress(panel)) return false;
  if (panel.pending_hub_job) {
    PreparedHubJob job = std::move(*panel.pending_hub_job);
    panel.pending_hub_job.reset();
    return start_prepared(panel, std::move(job));
  }
  if (now < panel.status_retry_after) return false;
  const auto every = static_cast<std::uint64_t>(panel.job_poll_every.count());
  if (now >= panel.last_job_poll && now - panel.last_job_poll < every) return false;
  auto me = own_worker_entry(panel);
  if (!me || !panel.runner || panel.runner->closing()) return false;
  panel.last_job_poll = now;
  HubAddress hub = hub_of(panel);
  // A poll that finds nothing shows nothing: its end wakes no window (the next turn of the loop
  // takes what it found).
  panel.claim_job = panel.runner->start_unseen(
      "flow_yard hub claim", [hub, me = *me, inbox = panel.inbox](jobs::JobContext& ctx) mutable -> ClaimOutcome {
        hub.cancel = &ctx.cancel_flag();
        return claim_and_prepare(hub, std::move(me), std::move(inbox));
      });
  return false;
}

std::optional<std::chrono::milliseconds> trigger_wake_in(YardPanel& panel) {
  using std::chrono::milliseconds;
  bool cron = false, unprimed = false;
  std::vector<fs::path> dirs;
  for (const auto& p : panel.store.projects)
    for (const auto& w : p.workflows)
      for (const auto& tr : w.triggers) {
        if (!tr.enabled) continue;
        if (tr.kind == TriggerKind::Cron && parse_cron(tr.cron)) cron = true;
        if (tr.kind == TriggerKind::FileDrop && !trim(tr.watch_dir).empty()) {
          dirs.push_back(expand_watch_dir(tr.watch_dir));
          // A folder not looked at yet is primed by the next second's tick: files there before
          // it was armed are not taken, later ones are.
          if (!panel.watches.count(tr.id + "\n" + dirs.back().string())) unprimed = true;
        }
      }
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  // The folder watch follows the folders of the armed triggers.
  if (dirs != panel.folder_watch_dirs || (!dirs.empty() && !panel.folder_watch.valid())) {
    panel.folder_watch.reset();
    panel.folder_watch_dirs = dirs;
    panel.folder_changes = std::make_shared<std::atomic<std::uint64_t>>(0);
    panel.folder_changes_seen = 0;
    panel.folder_changes_scanned = 0;
    panel.folder_watch_started_ms = steady_ms();
    if (!dirs.empty() && panel.runner && !panel.runner->closing())
      panel.folder_watch = panel.runner->start(
          "flow_yard folder watch", [dirs, changes = panel.folder_changes](jobs::JobContext& ctx) -> Result<bool> {
            // Counted, not reported: a busy folder's changes would each wake the window for a
            // frame of whatever module is shown.
            while (true) {
              auto changed = platform::wait_for_folder_change(dirs, ctx.cancel_flag());
              if (!changed) return fail(changed.error());
              if (!*changed) return true;
              changes->fetch_add(1, std::memory_order_relaxed);
            }
          });
  }
  std::optional<milliseconds> due;
  auto sooner = [&](milliseconds d) { due = due ? std::min(*due, d) : d; };
  if (cron) {
    // Just past the next minute's start, when tick_triggers matches the minute.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto into = std::chrono::duration_cast<milliseconds>(now) % milliseconds(60000);
    sooner(milliseconds(60000) - into + milliseconds(50));
  }
  bool settling = false;
  for (const auto& [key, watch] : panel.watches) settling = settling || watch->settling();
  // A change just told: the next second's tick looks at the folder (one tick a second).
  if (const std::uint64_t changes = panel.folder_changes->load(std::memory_order_relaxed);
      changes != panel.folder_changes_seen) {
    panel.folder_changes_seen = changes;
    settling = true;
  }
  if (!dirs.empty() && (settling || unprimed || !panel.folder_watch.running())) sooner(milliseconds(1000));
  return due;
}

bool take_folder_reads(YardPanel& panel) {
  if (!panel.folder_read.finished()) return false;
  auto r = panel.folder_read.take();
  panel.folder_read = {};
  if (!r || !*r) return false;
  bool queued = false;
  for (auto& read : **r) {
    for (const auto& p : panel.store.projects)
      for (const auto& w : p.workflows)
        for (const auto& tr : w.triggers) {
          if (!tr.enabled || tr.kind != TriggerKind::FileDrop || tr.id + "\n" + read.folder.string() != read.key) continue;
          if (!panel.watches.count(read.key)) {
            panel.watches.emplace(read.key, read.watch);  // a first look: primed
            continue;
          }
          for (const auto& file : read.settled) {
            if (!file_name_matches(file, tr.name_tag, tr.suffix)) continue;
            if (zone_copy_claims(panel, file.string())) continue;  // the drop queues it itself
            // The listing was made by a job a moment ago: a file gone since (a drop copy's hidden
            // temporary, renamed into place meanwhile) is not taken.
            const auto mtime = mtime_secs(file);
            if (!mtime) continue;
            auto handled = panel.handled_files.find(file.string());
            if (handled != panel.handled_files.end() && handled->second == mtime) continue;
            queue_drop(panel, p.id, w.id, file, "file " + file.string(), tr.watch_dir, tr.id);
            queued = true;
          }
        }
  }
  return queued;
}

int tick_triggers(YardPanel& panel) {
  const std::uint64_t now = unix_now_secs();
  // A finished read of the watched folders is taken at once (the loop turns faster than once a
  // second), the rest once a second.
  if (take_folder_reads(panel) && now == panel.last_tick_second) return handle_drop_file(panel) ? 1 : 0;
  if (now == panel.last_tick_second) return 0;
  panel.last_tick_second = now;
  int started = 0;
  const std::uint64_t minute = now / 60;
  if (minute != panel.last_tick_minute) {
    // The minutes not looked at yet, a day at most; after the clock went back, this one alone.
    constexpr std::uint64_t kCatchUpMinutes = 24 * 60;
    std::uint64_t first = minute;
    if (panel.last_tick_minute < minute) first = std::max(panel.last_tick_minute + 1, minute - std::min(minute, kCatchUpMinutes - 1));
    panel.last_tick_minute = minute;
    std::vector<std::tm> minutes;
    for (std::uint64_t m = first; m <= minute; ++m) {
      std::time_t t = static_cast<std::time_t>(m * 60);
      std::tm tm{};
      localtime_r(&t, &tm);
      minutes.push_back(tm);
    }
    for (const auto& p : panel.store.projects)
      for (const auto& w : p.workflows) {
        bool due = false;
        for (const auto& tr : w.triggers) {
          if (!tr.enabled || tr.kind != TriggerKind::Cron) continue;
          auto spec = parse_cron(tr.cron);
          if (!spec) continue;
          for (const auto& tm : minutes) due = due || cron_matches(*spec, tm);
        }
        if (!due) continue;
        const std::pair<std::string, std::string> key{p.id, w.id};
        if (std::find(panel.cron_queue.begin(), panel.cron_queue.end(), key) == panel.cron_queue.end())
          panel.cron_queue.push_back(key);
      }
  }
  // The first waiting workflow starts once no run is in progress; one that cannot start is told.
  while (!panel.cron_queue.empty() && !run_in_progress(panel)) {
    const auto [pid, wid] = panel.cron_queue.front();
    panel.cron_queue.pop_front();
    auto r = start_run(panel, pid, wid, RunRequest{"cron", {}, std::nullopt});
    if (r) {
      ++started;
      break;
    }
    push_log(panel, fmt::format("cron run failed: {}", r.error()));
  }
  // Watch folders: a folder seen for the first time is primed (files already there are not taken).
  // The others are read after a change the folder watch counted, while a file is still settling,
  // or every second when the watch is not running; a folder that holds still is not read. A job
  // reads them; its listing is taken as soon as it is there.
  const std::uint64_t changes = panel.folder_changes->load(std::memory_order_relaxed);
  bool settling = false;
  for (const auto& [key, watch] : panel.watches) settling = settling || watch->settling();
  // Just after the watch started it may not be armed yet: the folders are read meanwhile.
  constexpr std::uint64_t kWatchArmingMs = 2000;
  const bool arming = steady_ms() - panel.folder_watch_started_ms < kWatchArmingMs;
  const bool read_folders =
      settling || arming || changes != panel.folder_changes_scanned || !panel.folder_watch.running();
  std::set<std::string> live;
  std::vector<FolderRead> reads;
  for (const auto& p : panel.store.projects)
    for (const auto& w : p.workflows)
      for (const auto& tr : w.triggers) {
        if (!tr.enabled || tr.kind != TriggerKind::FileDrop || trim(tr.watch_dir).empty()) continue;
        const fs::path folder = expand_watch_dir(tr.watch_dir);
        const std::string key = tr.id + "\n" + folder.string();
        if (!live.insert(key).second) continue;
        auto watch = panel.watches.find(key);
        if (watch != panel.watches.end() && !read_folders) continue;
        reads.push_back({key, folder, watch != panel.watches.end() ? watch->second : nullptr, {}});
      }
  for (auto it = panel.watches.begin(); it != panel.watches.end();)
    it = live.count(it->first) ? std::next(it) : panel.watches.erase(it);
  if (!reads.empty() && !panel.folder_read.valid() && panel.runner && !panel.runner->closing()) {
    if (read_folders) panel.folder_changes_scanned = changes;
    panel.folder_scans += reads.size();
    // Taken by the next call; a read that finds nothing new shows nothing.
    panel.folder_read = panel.runner->start_unseen("flow_yard folder read", [reads = std::move(reads)](
                                                                              jobs::JobContext&) mutable {
      for (auto& r : reads) {
        if (r.watch) {
          r.settled = r.watch->poll(r.folder);
        } else {
          r.watch = std::make_shared<FolderWatch>();
          r.watch->prime(r.folder);
        }
      }
      return std::move(reads);
    });
  }
  panel.watch_primed = true;
  if (handle_drop_file(panel)) ++started;
  if (poll_hub_jobs(panel)) ++started;
  return started;
}

const std::optional<yard::WorkerIdentity>& worker_identity(YardPanel& panel) {
  IdentityCache& c = panel.identity;
  struct stat st {};
  const bool exists = panel.data_dir && ::stat((*panel.data_dir / yard::kWorkerIdentityFile).c_str(), &st) == 0;
  const std::int64_t mtime_ns = exists ? static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec : 0;
  const std::uint64_t size = exists ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (c.valid && c.exists == exists && c.mtime_ns == mtime_ns && c.size == size) return c.value;
  c.valid = true;
  c.exists = exists;
  c.mtime_ns = mtime_ns;
  c.size = size;
  c.value = exists ? yard::load_worker_identity(panel.data_dir) : std::nullopt;
  return c.value;
}

bool registered_here(YardPanel& panel, const std::string& hub_url) {
  std::string u(trim(hub_url));
  while (!u.empty() && u.back() == '/') u.pop_back();
  const auto& id = worker_identity(panel);
  if (!id) return false;
  std::string h = id->hub_url;
  while (!h.empty() && h.back() == '/') h.pop_back();
  if (u == h) return true;
  return u.empty() && h == kDefaultHubUrl;
}

void refresh_workers(YardPanel& panel) {
  if (panel.heartbeat_job.running()) return;  // a running heartbeat goes on
  if (panel.unregister_job.running()) return;  // the registration is being dropped
  const std::string url = yard::normalize_hub_url(hub_url_or_default(panel.store.hub_url));
  const auto id = worker_identity(panel);
  if (!id || yard::normalize_hub_url(id->hub_url) != url) return;
  const std::string key = url + " " + id->worker_id;
  if (!panel.runner || panel.runner->closing()) return;
  panel.heartbeat_job.reset();
  panel.heartbeat_for = key;
  HubAddress hub = hub_of(panel);
  hub.token = id->token.empty() ? hub.token : id->token;
  panel.heartbeat_job = panel.runner->start(
      "flow_yard heartbeat", [hub, worker = id->worker_id, every = panel.heartbeat_every](jobs::JobContext& ctx) mutable {
        hub.cancel = &ctx.cancel_flag();
        while (!ctx.sleep_for(every)) (void)yard::hub_heartbeat(hub, worker);
        return true;
      });
}

bool refresh_hub_status(YardPanel& panel, bool seen) {
  const std::uint64_t now = unix_now_secs();
  if (panel.status_job.valid()) {
    if (!panel.status_job.finished()) return true;
    auto r = panel.status_job.take();
    panel.status_job = {};
    if (r && *r && !(*r)->error) {
      merge_worker_list(panel, std::move((*r)->rows), std::move((*r)->registered_id));
      panel.status_retry_after = 0;
    } else {
      panel.status_retry_after = now > UINT64_MAX - 20 ? UINT64_MAX : now + 20;
    }
  }
  if (now < panel.status_retry_after) return false;
  if (!panel.status_refresh_requested && now >= panel.last_status_poll && now - panel.last_status_poll < 5) return false;
  if (!panel.runner || panel.runner->closing()) return false;
  panel.status_refresh_requested = false;
  panel.last_status_poll = now;
  HubAddress hub = hub_of(panel);
  auto work = [hub, dir = panel.data_dir](jobs::JobContext& ctx) mutable -> HubStatusResult {
    hub.cancel = &ctx.cancel_flag();
    HubStatusResult out;
    auto workers = yard::hub_list_workers(hub);
    if (!workers) {
      out.error = workers.error();
      return out;
    }
    auto id = yard::load_worker_identity(dir);
    if (id && yard::normalize_hub_url(id->hub_url) == hub.url) out.registered_id = id->worker_id;
    for (const auto& w : *workers) {
      WorkerRow row;
      row.id = w.id;
      row.name = w.name;
      row.labels = w.labels;
      row.os = w.os;
      row.cpu = w.cpu;
      row.gpu = w.gpu;
      row.last_seen = w.last_seen;
      row.is_this_pc = out.registered_id && *out.registered_id == w.id;
      out.rows.push_back(std::move(row));
    }
    return out;
  };
  // A failed listing is a value too, so that one asked for unseen wakes no window by failing.
  panel.status_job = seen ? panel.runner->start("flow_yard hub status", std::move(work))
                          : panel.runner->start_unseen("flow_yard hub status", std::move(work));
  return true;
}

void merge_worker_list(YardPanel& panel, std::vector<WorkerRow> rows, std::optional<std::string> registered) {
  std::map<std::string, WorkerRow> old;
  for (auto& w : panel.store.workers) old.emplace(w.id, std::move(w));
  for (auto& row : rows) {
    if (!panel.edited_worker_ids.count(row.id) && !panel.pushing_worker_ids.count(row.id)) continue;
    auto it = old.find(row.id);
    if (it == old.end()) continue;
    row.name = it->second.name;
    row.labels = it->second.labels;
    row.cpu = it->second.cpu;
    row.gpu = it->second.gpu;
  }
  panel.store.workers = std::move(rows);
  panel.store.this_worker_id = std::move(registered);
}

bool hub_online(const YardPanel& panel) {
  if (panel.hub_job.running()) return true;
  if (panel.status_retry_after != 0) return false;
  const std::uint64_t now = unix_now_secs();
  return now < panel.last_status_poll || now - panel.last_status_poll < 15;
}

void register_this_pc(YardPanel& panel) {
  register_this_pc(panel, panel.store.local_register_name, yard::parse_worker_labels(panel.store.local_register_labels));
}

void register_this_pc(YardPanel& panel, const std::string& name, const std::vector<std::string>& labels) {
  if (!panel.runner || panel.runner->closing() || panel.register_job.running()) return;
  HubAddress hub = hub_of(panel);
  yard::RegisterRequest req;
  const std::string_view trimmed = trim(name);
  req.name = trimmed.empty() ? yard::machine_name() : std::string(trimmed);
  panel.register_labels = labels_text(labels);
  panel.register_succeeded = false;
  req.labels = labels;
  req.os = yard::WorkerOs::Linux;
  req.cpu = panel.store.local_register_cpu;
  req.gpu = panel.store.local_register_gpu;
  if (const auto& id = worker_identity(panel); id && yard::normalize_hub_url(id->hub_url) == hub.url)
    req.id = id->worker_id;
  panel.register_job = panel.runner->start(
      "flow_yard register", [hub, req, dir = panel.data_dir](jobs::JobContext& ctx) mutable -> Result<std::string> {
        hub.cancel = &ctx.cancel_flag();
        auto w = yard::hub_register_worker(hub, req);
        if (!w) return fail(yard::describe_hub_error(hub.url, w.error()));
        auto saved = yard::save_worker_identity(dir, {hub.url, w->id, w->name, hub.token});
        if (!saved) return fail(saved.error());
        return w->id;
      });
}

Status start_embedded_hub(YardPanel& panel) {
  if (panel.hub_job.running()) return fail("hub is already running in this app");
  const std::string a = hub_url_or_default(panel.store.hub_url);
  if (!yard::is_local_hub_url(a))
    return fail(fmt::format("embedded hub only works for localhost URLs (got {}) — start hub on the coordinator machine", a));
  if (!panel.data_dir) return fail("no data folder for the hub");
  if (!panel.runner || panel.runner->closing()) return fail("Workdeck is closing");
  const std::string listen = yard::hub_bind_addr(a, panel.hub_listen_host);
  panel.hub_listen_addr = listen;
  panel.hub_info = std::make_shared<EmbeddedHubInfo>();
  panel.hub_announced = false;
  panel.hub_job = panel.runner->start(
      "flow_yard hub", [a, listen, dir = *panel.data_dir, info = panel.hub_info, previous = panel.hub_stopping,
                        hook = panel.hub_shutdown_hook](jobs::JobContext& ctx) -> Result<bool> {
        // The hub stopped just before still holds the data folder until its server has ended.
        while (!previous.wait_for(std::chrono::milliseconds(100)))
          if (ctx.cancelled()) return fail("hub start cancelled while the previous hub was stopping");
        if (yard::hub_health(a))
          return fail(fmt::format("hub already reachable at {} (another process?) — register below or change hub URL", a));
        yard::HubServerOptions options;
        options.listen = listen;
        options.data_dir = dir;
        options.check_workflow = hub_workflow_problem;
        auto server = yard::HubServer::start(options);
        if (!server) return fail(server.error());
        {
          std::lock_guard lock(info->mu);
          info->listen = (*server)->listen_address();
          info->token = (*server)->token();
        }
        ctx.report(1, 1, fmt::format("hub listening on {}", (*server)->listen_address()));
        while (!ctx.sleep_for(std::chrono::milliseconds(500))) {
        }
        if (hook) hook();
        (*server)->stop();
        return true;
      });
  panel.status_refresh_requested = true;
  panel.last_status_poll = 0;
  panel.status_retry_after = 0;
  return {};
}

void stop_embedded_hub(YardPanel& panel) {
  // The server stops in its job; the hub counts as stopped once that job has ended.
  if (!panel.hub_job.valid()) return;
  panel.hub_job.cancel();
  panel.hub_stopping = std::move(panel.hub_job);
  panel.hub_job = {};
  panel.hub_listen_addr.reset();
  panel.hub_info.reset();
}

Status unregister_this_pc(YardPanel& panel) {
  const auto id = worker_identity(panel);
  if (!id) return fail("this PC is not registered");
  if (panel.unregister_job.running()) return {};
  if (!panel.runner || panel.runner->closing()) return fail("Workdeck is closing");
  panel.heartbeat_job.reset();
  panel.heartbeat_for.clear();
  HubAddress hub = hub_of(panel);
  panel.unregister_job = panel.runner->start(
      "flow_yard unregister", [hub, worker = id->worker_id, dir = panel.data_dir](jobs::JobContext& ctx) mutable {
        hub.cancel = &ctx.cancel_flag();
        // A hub that cannot be reached does not keep this PC registered here.
        (void)yard::hub_delete_worker(hub, worker);
        yard::delete_worker_identity(dir);
        return worker;
      });
  return {};
}

Status update_worker(YardPanel& panel, const std::string& worker_id, bool push) {
  const WorkerRow* row = nullptr;
  for (const auto& w : panel.store.workers)
    if (w.id == worker_id) {
      row = &w;
      break;
    }
  if (!row) return fail("worker not found");
  if (!panel.runner || panel.runner->closing()) return fail("Workdeck is closing");
  HubAddress hub = hub_of(panel);
  yard::UpdateWorkerRequest req;
  req.name = row->name;
  req.labels = row->labels;
  req.cpu = row->cpu;
  req.gpu = row->gpu;
  panel.pushing_worker_ids.insert(worker_id);
  WorkerUpdate u;
  u.worker_id = worker_id;
  u.push = push;
  u.job = panel.runner->start("flow_yard update worker",
                              [hub, worker_id, req](jobs::JobContext& ctx) mutable -> Result<bool> {
                                hub.cancel = &ctx.cancel_flag();
                                auto r = yard::hub_update_worker(hub, worker_id, req);
                                if (!r) return fail(r.error());
                                return true;
                              });
  panel.worker_updates.push_back(std::move(u));
  return {};
}

void commit_worker_edit(YardPanel& panel, const std::string& worker_id, bool push) {
  if (!push) {
    panel.edited_worker_ids.insert(worker_id);
    return;
  }
  if (auto st = update_worker(panel, worker_id, true); !st) {
    panel.edited_worker_ids.insert(worker_id);
    panel.notes.push_back({HubNote::Kind::SaveFailed, st.error(), {}});
  }
}

void discard_worker_edit(YardPanel& panel, const std::string& worker_id) {
  panel.edited_worker_ids.erase(worker_id);
  panel.pushing_worker_ids.erase(worker_id);
  panel.status_refresh_requested = true;
  panel.last_status_poll = 0;
  panel.status_retry_after = 0;
  refresh_hub_status(panel);
}

std::vector<HubNote> take_hub_notes(YardPanel& panel) {
  std::vector<HubNote> out;
  out.swap(panel.notes);
  return out;
}

void collect_hub_requests(YardPanel& panel) {
  if (panel.register_job.finished()) {
    if (auto r = panel.register_job.take()) {
      if (*r) {
        panel.store.this_worker_id = **r;
        panel.dirty = true;
        panel.heartbeat_job.reset();  // the next frame starts the new registration's heartbeat
        panel.identity.valid = false;
        panel.status_refresh_requested = true;
        panel.last_status_poll = 0;
        panel.status_retry_after = 0;
        panel.register_succeeded = true;
        push_log(panel, "registered with the hub as " + **r);
        panel.notes.push_back({HubNote::Kind::Registered, **r, panel.register_labels});
      } else {
        push_log(panel, "register failed: " + r->error());
        panel.notes.push_back({HubNote::Kind::RegisterFailed, r->error(), {}});
      }
    }
    panel.register_job = {};
  }
  if (panel.unregister_job.finished()) {
    if (auto r = panel.unregister_job.take(); r && *r) {
      panel.store.this_worker_id.reset();
      panel.dirty = true;
      panel.identity.valid = false;
      panel.status_refresh_requested = true;
      panel.last_status_poll = 0;
      push_log(panel, "unregistered " + **r);
      panel.notes.push_back({HubNote::Kind::Unregistered, **r, {}});
    }
    panel.unregister_job = {};
  }
  for (auto it = panel.worker_updates.begin(); it != panel.worker_updates.end();) {
    if (!it->job.finished()) {
      ++it;
      continue;
    }
    WorkerUpdate u = std::move(*it);
    it = panel.worker_updates.erase(it);
    bool still_pushing = false;
    for (const auto& other : panel.worker_updates) still_pushing = still_pushing || other.worker_id == u.worker_id;
    if (!still_pushing) panel.pushing_worker_ids.erase(u.worker_id);
    auto r = u.job.take();
    if (r && *r) {
      panel.edited_worker_ids.erase(u.worker_id);
      panel.last_status_poll = unix_now_secs();
      if (!u.push) panel.notes.push_back({HubNote::Kind::Updated, u.worker_id, {}});
    } else {
      const std::string error = r ? r->error() : std::string("the request could not be carried out");
      if (u.push) {
        panel.edited_worker_ids.insert(u.worker_id);
        panel.notes.push_back({HubNote::Kind::SaveFailed, error, {}});
      } else {
        panel.notes.push_back({HubNote::Kind::UpdateFailed, error, {}});
      }
    }
  }
  if (panel.hub_stopping.finished()) {
    if (auto r = panel.hub_stopping.take(); r && !*r) {
      push_log(panel, "FlowYard hub: " + r->error());
      panel.notes.push_back({HubNote::Kind::HubMessage, r->error(), {}});
    } else {
      panel.notes.push_back({HubNote::Kind::HubStopped, {}, {}});
    }
    panel.hub_stopping = {};
  }
  if (panel.hub_job.valid()) {
    if (!panel.hub_announced && !panel.hub_job.progress().text.empty()) {
      panel.hub_announced = true;
      panel.notes.push_back({HubNote::Kind::HubMessage, panel.hub_job.progress().text, {}});
    }
    if (panel.hub_job.finished()) {
      if (auto r = panel.hub_job.take(); r && !*r) {
        push_log(panel, "FlowYard hub: " + r->error());
        panel.notes.push_back({HubNote::Kind::HubMessage, r->error(), {}});
      }
      panel.hub_job = {};
      panel.hub_listen_addr.reset();
    }
  }
  std::erase_if(panel.completions, [](const jobs::Job<bool>& j) { return j.finished(); });
}

bool yard_frame(YardPanel& panel) {
  refresh_workers(panel);
  bool busy = refresh_hub_status(panel);
  take_run_outcome(panel);
  collect_zone_copies(panel);
  handle_drop_file(panel);
  poll_hub_jobs(panel);
  tick_triggers(panel);
  collect_hub_requests(panel);
  busy = busy || run_in_progress(panel) || panel.claim_job.running() || panel.submit_job.running() ||
         panel.register_job.running() || panel.unregister_job.running() || !panel.worker_updates.empty() ||
         !panel.completions.empty() || (panel.hub_job.running() && !panel.hub_announced) ||
         !panel.zone_copies.empty();
  return busy;
}

Status save_if_dirty(YardPanel& panel) {
  if (!panel.dirty || !panel.data_dir) return {};
  auto saved = store::write_queued(*panel.data_dir / kYardStoreFile, store_to_text(panel.store));
  if (saved) panel.dirty = false;
  return saved;
}

Status take_save_failure(YardPanel& panel) {
  if (!panel.data_dir) return {};
  if (auto error = store::take_queued_failure(*panel.data_dir / kYardStoreFile)) return fail(std::move(*error));
  return {};
}

}  // namespace wd::flow_yard
