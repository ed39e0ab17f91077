/*
 * Counts launches, times how long each context (module, language, tab) is in use, and keeps the
 * resulting reports in a JSON file until they are posted. tick_usage_metrics drives it: sessions
 * open, pause and close in memory, and what must reach the disk is left in UsageMetrics for
 * pump_file_work, which runs one file job at a time. Every change to the file is a load, edit and
 * save under file_lock. The upload starts once that work is written, posts the oldest entry and
 * then takes it off the queue. finish_metrics_session does the last writes directly at exit.
 */
#include "common/clock.hpp"
#include "shell/metrics.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "common/http_client.hpp"
#include "common/store.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace wd::shell {

using json::Json;

namespace {

// The mutex is not recursive, and load_metrics_file and save_metrics_file do not take it. A
// function that holds it must therefore not call another one that locks, such as count_launch or
// read_pending_metrics.
std::mutex& file_lock() {
  static std::mutex m;
  return m;
}

double to_secs(MetricsClock::duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s);
  return static_cast<double>(s.count()) + static_cast<double>(ns.count()) / 1e9;
}


// An empty string means success, here and in the two readers below; otherwise it is the error
// text.
std::string read_report(const Json& j, MetricReport& r) {
  json::Reader rd(j, "MetricReport");
  rd.required("app_id", r.app_id).required("metric", r.metric).required("server", r.server).required("value", r.value);
  return rd.ok() ? "" : rd.error();
}

std::string read_queued(const Json& j, QueuedMetric& q) {
  json::Reader rd(j, "QueuedMetric");
  rd.required("id", q.id).with("report", [&](const Json& v) { return read_report(v, q.report); });
  // The reader's own error comes first; the absent report is named only when there is none.
  if (rd.ok() && !j.contains("report")) return "QueuedMetric: missing field `report`";
  return rd.ok() ? "" : rd.error();
}

std::string read_snapshot(const Json& j, SessionSnapshot& s) {
  json::Reader rd(j, "SessionSnapshot");
  rd.required("module_key", s.module_key)
      .required("locale", s.locale)
      .required("tab", s.tab)
      .required("accumulated_secs", s.accumulated_secs)
      .required("launch_count", s.launch_count)
      .field("running", s.running)
      .field("paused_unix", s.paused_unix);
  return rd.ok() ? "" : rd.error();
}

Json report_json(const MetricReport& r) {
  Json j = Json::object();
  j["app_id"] = r.app_id;
  j["metric"] = r.metric;
  j["server"] = r.server;
  j["value"] = r.value;
  return j;
}

}  // namespace

Result<MetricsFile> parse_metrics_file(const Json& j) {
  MetricsFile f;
  json::Reader rd(j, "MetricsFile");
  rd.field("launch_count", f.launch_count)
      .field("next_id", f.next_id)
      .with("pending",
            [&](const Json& v) -> std::string {
              if (!v.is_array()) return "expected a list";
              for (const auto& item : v) {
                QueuedMetric q;
                auto err = read_queued(item, q);
                // One bad entry fails the whole file, not just itself.
                if (!err.empty()) return err;
                f.pending.push_back(std::move(q));
              }
              return {};
            })
      .with("session", [&](const Json& v) -> std::string {
        // Null is what metrics_file_json writes when no session is open, so it reads back as none
        // and not as an error.
        if (v.is_null()) return {};
        SessionSnapshot s;
        auto err = read_snapshot(v, s);
        if (err.empty()) f.session = std::move(s);
        return err;
      });
  if (!rd.ok()) return fail(rd.error());
  return f;
}

Json metrics_file_json(const MetricsFile& f) {
  Json j = Json::object();
  j["launch_count"] = f.launch_count;
  j["next_id"] = f.next_id;
  Json pending = Json::array();
  for (const auto& q : f.pending) {
    Json item = Json::object();
    item["id"] = q.id;
    item["report"] = report_json(q.report);
    pending.push_back(std::move(item));
  }
  j["pending"] = std::move(pending);
  if (f.session) {
    const auto& s = *f.session;
    Json sj = Json::object();
    sj["module_key"] = s.module_key;
    sj["locale"] = s.locale;
    sj["tab"] = s.tab;
    sj["accumulated_secs"] = s.accumulated_secs;
    sj["launch_count"] = s.launch_count;
    sj["running"] = s.running;
    sj["paused_unix"] = s.paused_unix ? Json(*s.paused_unix) : Json(nullptr);
    j["session"] = std::move(sj);
  } else {
    j["session"] = nullptr;
  }
  return j;
}

std::string metric_report_body(const MetricReport& r) { return json::to_compact(report_json(r)); }

// The order of the keys is the order of the tab indexes that primary_tab_caption looks up.
std::vector<TextKey> primary_tab_keys(ActiveView module) {
  using K = TextKey;
  switch (module) {
    case ActiveView::InkSlate: return {K::artboard, K::path, K::preview_496};
    case ActiveView::FlowYard: return {K::graph, K::runs, K::monitor};
    case ActiveView::TableForge:
    case ActiveView::SqlPier: return {K::worksheet, K::schema, K::sample_502, K::builder};
    case ActiveView::ApiBench: return {K::headers, K::body, K::auth, K::query, K::listen, K::encrypt};
    case ActiveView::AgentDesk: return {K::workspace, K::circuit, K::plan_458};
    case ActiveView::FrameReel: return {K::carousel, K::slicer, K::compositor, K::video_edit};
    case ActiveView::PageLens: return {K::network, K::storage, K::console, K::elements, K::dynamic};
    case ActiveView::PaperTurn: return {K::preview_171, K::edit_172};
    default: return {};
  }
}

std::string_view primary_tab_caption(ActiveView module, std::optional<std::size_t> index, AppLocale lang) {
  auto keys = primary_tab_keys(module);
  // This has to come before the clamp: with no keys, size() - 1 would wrap round to a huge index.
  if (keys.empty()) return {};
  std::size_t i = index.value_or(0);
  // An index past the end takes the last tab: 7 with FlowYard's three keys becomes 2, the monitor
  // caption. No index at all means the first tab.
  if (i >= keys.size()) i = keys.size() - 1;
  return lookup_text(lang, keys[i]);
}

MetricsContext metrics_context(const MakerSettings& settings, ActiveView module,
                               std::optional<std::size_t> tab_index, AppLocale lang) {
  MetricsContext c;
  int idx = module_index(module);
  // A module outside the table keeps an empty key, and its context is still returned.
  if (idx >= 0 && idx < kModuleCount) c.module_key = settings.module_keys[static_cast<std::size_t>(idx)];
  c.locale = std::string(lang_code(lang));
  c.tab = std::string(primary_tab_caption(module, tab_index, lang));
  return c;
}

MetricsFile load_metrics_file(const fs::path& folder) {
  auto f = store::load_json<MetricsFile>(folder / std::string(kMetricsFile), parse_metrics_file);
  // Whatever load_json fails on is treated as an empty file, so callers have no error to handle. A
  // caller that saves afterwards writes its result over what was there.
  return f ? std::move(*f) : MetricsFile{};
}

Status save_metrics_file(const fs::path& folder, const MetricsFile& f) {
  return store::save_json(folder / std::string(kMetricsFile), metrics_file_json(f));
}

// Both the address and the report id are needed, and blanks alone count as empty. Where this is
// false, a launch and a closed session empty the queue instead of adding to it.
bool reports_can_leave(const MakerSettings& settings) {
  return !trim(settings.base_url).empty() && !trim(settings.report_app_id).empty();
}

namespace {

// The file as a launch leaves it: the session an earlier run left open queued (or the queue
// dropped when reports cannot leave), and one more launch counted.
MetricsFile launched(MetricsFile f, const MakerSettings& settings) {
  if (!reports_can_leave(settings)) f.pending.clear();
  if (f.session) {
    // The id is left empty because upload_pending_metrics puts its own into each report before
    // posting.
    if (reports_can_leave(settings)) queue_session_report(f, *f.session, "", settings.metric_id);
    f.session.reset();
  }
  // The count stops at its largest value instead of wrapping round to 0.
  if (f.launch_count < std::numeric_limits<std::uint32_t>::max()) ++f.launch_count;
  return f;
}

}  // namespace

// The returned count is the new one even when the save fails; only `saved` tells of that. Both out
// pointers may be null.
std::uint32_t count_launch(const fs::path& folder, const MakerSettings& settings, Status* saved, bool* waiting) {
  std::lock_guard lock(file_lock());
  auto f = launched(load_metrics_file(folder), settings);
  auto st = save_metrics_file(folder, f);
  if (saved) *saved = std::move(st);
  if (waiting) *waiting = !f.pending.empty();
  return f.launch_count;
}

// Queuing the report and clearing the stored session go into one save. Were the session left in
// the file, the next launch would take it for an interrupted one and queue it a second time.
Status record_closed_session(const fs::path& folder, const SessionSnapshot& s, std::string_view app_id,
                             const MakerSettings& settings) {
  std::lock_guard lock(file_lock());
  auto f = load_metrics_file(folder);
  if (reports_can_leave(settings)) queue_session_report(f, s, app_id, settings.metric_id);
  else f.pending.clear();
  f.session.reset();
  return save_metrics_file(folder, f);
}

// No value clears the stored session; the queue and the counts are kept either way.
Status save_session_snapshot(const fs::path& folder, const std::optional<SessionSnapshot>& s) {
  std::lock_guard lock(file_lock());
  auto f = load_metrics_file(folder);
  f.session = s;
  return save_metrics_file(folder, f);
}

std::vector<QueuedMetric> read_pending_metrics(const fs::path& folder) {
  std::lock_guard lock(file_lock());
  return load_metrics_file(folder).pending;
}

Status remove_queued_metric(const fs::path& folder, std::uint64_t id) {
  std::lock_guard lock(file_lock());
  auto f = load_metrics_file(folder);
  // Matching by id and not by position matters because the file is unlocked while a report is
  // posted: new entries may have pushed old ones out of the front by then. An id that is already
  // gone changes nothing.
  std::erase_if(f.pending, [id](const QueuedMetric& q) { return q.id == id; });
  return save_metrics_file(folder, f);
}

void queue_session_report(MetricsFile& f, const SessionSnapshot& s, std::string_view app_id,
                          std::string_view metric_id) {
  // Written as a negation so that NaN is turned away too, along with sessions shorter than a
  // second.
  if (!(s.accumulated_secs >= 1.0)) return;
  double hours = std::max(s.accumulated_secs, 0.0) / 3600.0;
  // next_id holds the id given last: from 4, this report gets 5 and 5 is stored. At the largest
  // value it stays put instead of wrapping.
  std::uint64_t id = f.next_id == std::numeric_limits<std::uint64_t>::max() ? f.next_id : f.next_id + 1;
  f.next_id = id;
  QueuedMetric q;
  q.id = id;
  q.report.app_id = std::string(app_id);
  q.report.metric = std::string(metric_id);
  q.report.server = report_server(s.module_key, s.locale, s.tab);
  q.report.value = report_value(hours, s.launch_count);
  f.pending.push_back(std::move(q));
  // Over the limit, the oldest reports at the front go first.
  if (f.pending.size() > kMetricsQueueLimit)
    f.pending.erase(f.pending.begin(), f.pending.end() - static_cast<std::ptrdiff_t>(kMetricsQueueLimit));
}

// Packs two numbers into one: the hours to one decimal, then the launch count as further decimal
// digits. For 2.34 hours and launch 12, scaled is 23, the text is "2.3" followed by "12", and the
// value is 2.312.
double report_value(double hours, std::uint32_t launch_count) {
  double scaled = std::round(std::max(hours, 0.0) * 10.0);
  std::uint64_t r;
  // NaN passes through std::max and fails this test, so it counts as 0. The upper bound keeps the
  // cast in range, as casting a larger double to a 64-bit integer is undefined.
  if (!(scaled >= 0)) r = 0;
  else if (scaled >= 18446744073709551615.0) r = std::numeric_limits<std::uint64_t>::max();
  else r = static_cast<std::uint64_t>(scaled);
  std::string text = std::to_string(r / 10) + "." + std::to_string(r % 10) + std::to_string(launch_count);
  try {
    return std::stod(text);
  } catch (...) {
    return static_cast<double>(r / 10);
  }
}

// A slash inside the tab becomes an underscore so that it cannot pass for a separator: key "k",
// locale "en" and tab "a/b" give "k/en/a_b".
std::string report_server(std::string_view module_key, std::string_view locale, std::string_view tab) {
  std::string t(tab);
  for (auto& c : t)
    if (c == '/') c = '_';
  return std::string(module_key) + "/" + std::string(locale) + "/" + t;
}

// Time since last_resume is not included. Callers add the running stretch to `accumulated` first,
// as close_session, flush_metrics and finish_metrics_session do.
SessionSnapshot snapshot_session(const RunningSession& s) {
  SessionSnapshot snap;
  snap.module_key = s.context.module_key;
  snap.locale = s.context.locale;
  snap.tab = s.context.tab;
  snap.accumulated_secs = to_secs(s.accumulated);
  snap.launch_count = s.launch_count;
  snap.running = s.running;
  if (s.paused_since) snap.paused_unix = unix_now_secs();
  return snap;
}

UsageMetrics new_usage_metrics(const MakerSettings& settings, std::optional<fs::path> data_folder,
                               jobs::JobRunner* runner, MetricsClock::time_point now) {
  UsageMetrics m;
  m.settings = settings;
  m.runner = runner;
  m.data_folder = std::move(data_folder);
  m.last_flush = now;
  if (!m.data_folder) return m;
  // Without a runner that still takes work, the launch is counted and saved before this returns.
  if (!runner || runner->closing()) {
    m.launch_count = count_launch(*m.data_folder, settings, &m.last_save, &m.reports_waiting);
    return m;
  }
  // The count is read here, the frames' sessions carry it; the write waits on the disk's flush,
  // so it is the first file work of the runner (the frames' work follows it, in order).
  MetricsFile counted;
  {
    std::lock_guard lock(file_lock());
    // launched() is applied twice to the same stored file: here for the number the sessions carry,
    // and in the job for the saved copy. Nothing is saved here, so the launch is counted once.
    counted = launched(load_metrics_file(*m.data_folder), settings);
  }
  m.launch_count = counted.launch_count;
  m.reports_waiting = !counted.pending.empty();
  // The job holds its own copies of the folder and settings, because m is handed to the caller
  // while the job may be running.
  m.file_work = runner->start_unseen("metrics-launch", [folder = *m.data_folder, settings](jobs::JobContext&) -> Result<void> {
    Status saved;
    count_launch(folder, settings, &saved);
    return saved;
  });
  return m;
}

bool metrics_file_work_pending(const UsageMetrics& m) {
  return m.file_work.running() || !m.closed_to_record.empty() || m.snapshot_to_store.has_value();
}

namespace {

// Does the waiting file work: the closed sessions, then the snapshot.
Status write_metrics_work(const fs::path& folder, const MakerSettings& settings,
                          const std::vector<SessionSnapshot>& closed,
                          const std::optional<std::optional<SessionSnapshot>>& snapshot) {
  // A failure does not stop the later writes; the last one is what the caller sees.
  Status last;
  for (const SessionSnapshot& s : closed) {
    auto st = record_closed_session(folder, s, settings.report_app_id, settings);
    if (!st) last = std::move(st);
  }
  // The snapshot goes last because record_closed_session clears the stored session and would wipe
  // it. The outer optional says whether there is anything to write; an empty inner one means the
  // stored session is to be cleared.
  if (snapshot) {
    auto st = save_session_snapshot(folder, *snapshot);
    if (!st) last = std::move(st);
  }
  return last;
}

// Takes the answer of the finished file work and starts the waiting work, as a job when there is
// a runner (one at a time, so the file sees the changes in order).
void pump_file_work(UsageMetrics& m) {
  if (auto done = m.file_work.take()) {
    m.file_work = {};
    m.last_save = std::move(*done);
  }
  // While a job runs, new work stays in m and is picked up by a later call.
  if (m.file_work.running() || !m.data_folder) return;
  if (m.closed_to_record.empty() && !m.snapshot_to_store) return;
  std::vector<SessionSnapshot> closed = std::move(m.closed_to_record);
  m.closed_to_record.clear();
  auto snapshot = std::move(m.snapshot_to_store);
  // Moving from an optional leaves it engaged, so without the reset the same snapshot would still
  // look as if it were waiting.
  m.snapshot_to_store.reset();
  if (!m.runner || m.runner->closing()) {
    m.last_save = write_metrics_work(*m.data_folder, m.settings, closed, snapshot);
    return;
  }
  m.file_work = m.runner->start_unseen("metrics-file", [folder = *m.data_folder, settings = m.settings,
                                                 closed = std::move(closed),
                                                 snapshot = std::move(snapshot)](jobs::JobContext&) -> Result<void> {
    return write_metrics_work(folder, settings, closed, snapshot);
  });
}

// Waits for the running file work and does what waits, in this frame (the exit step).
void finish_file_work(UsageMetrics& m) {
  // The wait lets pump_file_work collect the job's answer instead of returning early. Hiding the
  // runner then makes it write in this call, after which the runner is put back.
  m.file_work.wait();
  jobs::JobRunner* runner = m.runner;
  m.runner = nullptr;
  pump_file_work(m);
  m.runner = runner;
}

void open_session(UsageMetrics& m, const MetricsContext& c, MetricsClock::time_point now) {
  RunningSession s;
  s.context = c;
  s.last_resume = now;
  s.launch_count = m.launch_count;
  s.running = true;
  m.session = std::move(s);
}

// m.session must hold a session. The snapshot is taken before the reset because s refers into it.
void close_session(UsageMetrics& m, MetricsClock::time_point now) {
  auto& s = *m.session;
  if (s.running) s.accumulated += now - s.last_resume;
  auto snap = snapshot_session(s);
  m.session.reset();
  if (!m.data_folder) return;
  m.closed_to_record.push_back(std::move(snap));
  // A snapshot still waiting belongs to the session just closed; written after the record, it
  // would bring that session back into the file.
  m.snapshot_to_store.reset();  // the record ends the stored session
  if (reports_can_leave(m.settings)) m.reports_waiting = true;
  m.last_flush = now;
  pump_file_work(m);
}

// Bounds what a crash can cost: the stored session is renewed about every 15 seconds while ticks
// arrive, and the next launch queues it from there.
void periodic_flush(UsageMetrics& m, MetricsClock::time_point now) {
  if (now - m.last_flush >= std::chrono::seconds(15)) flush_metrics(m, now);
}

}  // namespace

// Only focused time counts. A session focused from 0 to 40 s, left until 100 s and focused again
// until 130 s adds 40 and then 30, so 70 seconds. A new session opens only with focus, and changes
// of state are flushed at once while steady ones wait for periodic_flush.
void tick_usage_metrics(UsageMetrics& m, const MetricsContext& context, bool focused, bool close_requested,
                        MetricsClock::time_point now) {
  if (close_requested) {
    finish_metrics_session(m, m.settings.report_app_id, now);
    return;
  }
  if (!m.session) {
    if (focused) {
      open_session(m, context, now);
      flush_metrics(m, now);
    } else {
      periodic_flush(m, now);
    }
  } else if (!(m.session->context == context)) {
    // The time up to now goes to the old context; the new one starts from zero at the same moment.
    close_session(m, now);
    if (focused) {
      open_session(m, context, now);
      flush_metrics(m, now);
    } else {
      periodic_flush(m, now);
    }
  } else {
    auto& s = *m.session;
    if (focused && s.running) {
      s.accumulated += now - s.last_resume;
      s.last_resume = now;
      periodic_flush(m, now);
    } else if (focused) {
      s.running = true;
      s.paused_since.reset();
      // Restarting the stretch here leaves the paused time out of the sum.
      s.last_resume = now;
      flush_metrics(m, now);
    } else if (s.running) {
      s.accumulated += now - s.last_resume;
      s.last_resume = now;
      s.running = false;
      s.paused_since = now;
      flush_metrics(m, now);
    } else {
      // An hour without focus ends the session, and the next focus opens a fresh one.
      // close_session destroys what s refers to, so s must not be used after this line.
      if (s.paused_since && now - *s.paused_since >= std::chrono::seconds(3600)) close_session(m, now);
      periodic_flush(m, now);
    }
  }
  pump_file_work(m);
  start_upload_if_pending(m, m.settings.report_app_id);
}

void flush_metrics(UsageMetrics& m, MetricsClock::time_point now) {
  if (!m.data_folder) return;
  if (!m.session) {
    // Outer optional set, inner empty: an order to clear the stored session, unlike no value at
    // all, which orders nothing.
    m.snapshot_to_store = std::optional<SessionSnapshot>();
  } else {
    auto& s = *m.session;
    if (s.running) {
      // Moving last_resume along with the sum keeps this stretch from being added again by the
      // next tick.
      s.accumulated += now - s.last_resume;
      s.last_resume = now;
    }
    // A snapshot that has not been written yet is replaced, since only the newest state matters.
    m.snapshot_to_store = std::optional<SessionSnapshot>(snapshot_session(s));
  }
  m.last_flush = now;
  pump_file_work(m);
}

void finish_metrics_session(UsageMetrics& m, std::string_view app_id, MetricsClock::time_point now) {
  // Ticks may go on arriving with the close request set; the flag makes the exit work happen once.
  if (m.finished) return;
  m.finished = true;
  std::string id = trim(app_id).empty() ? m.settings.report_app_id : std::string(app_id);
  auto session = std::move(m.session);
  m.session.reset();
  // Earlier work must reach the file first: a snapshot written after the record below would store
  // the ended session again.
  finish_file_work(m);
  if (session) {
    if (session->running) session->accumulated += now - session->last_resume;
    if (m.data_folder) m.last_save = record_closed_session(*m.data_folder, snapshot_session(*session), id, m.settings);
  } else if (m.data_folder) {
    // With no open session the stored one is cleared, so the next launch finds nothing to queue.
    m.last_save = save_session_snapshot(*m.data_folder, std::nullopt);
  }
}

void start_upload_if_pending(UsageMetrics& m, std::string_view app_id) {
  // With no service address nothing can leave the machine: the queue simply waits.
  if (trim(app_id).empty() || !m.data_folder || m.settings.base_url.empty()) return;
  if (!m.runner || m.runner->closing() || m.upload.running()) return;
  // The file is read by the upload itself, after the file work has written what it queued.
  pump_file_work(m);
  // The upload reads the queue from the file, so it waits until closed sessions have been written
  // there. Until then reports_waiting stays set and a later tick tries again.
  if (!m.reports_waiting || metrics_file_work_pending(m)) return;
  // Cleared before the start, so a session that closes during the upload sets it again and brings
  // another run. A failed upload leaves its reports in the file until a closed session or the next
  // launch sets the flag.
  m.reports_waiting = false;
  m.upload = m.runner->start("metrics-upload", [folder = *m.data_folder, id = std::string(app_id),
                                                settings = m.settings](jobs::JobContext& ctx) {
    return upload_pending_metrics(folder, id, settings, &ctx.cancel_flag());
  });
}

Result<std::size_t> upload_pending_metrics(const fs::path& folder, std::string_view app_id,
                                           const MakerSettings& settings, const std::atomic<bool>* cancel) {
  auto id = std::string(trim(app_id));
  if (id.empty()) return std::size_t{0};
  std::size_t posted = 0;
  while (!(cancel && cancel->load())) {
    // Reading the file anew each round picks up reports queued meanwhile, and the lock is not held
    // during the request.
    auto queue = read_pending_metrics(folder);
    if (queue.empty()) return posted;
    auto entry = queue.front();
    // The stored ids are replaced with the current ones; reports queued at launch were stored with
    // no application id.
    entry.report.app_id = id;
    entry.report.metric = settings.metric_id;
    auto r = post_metric_report(entry.report, settings, cancel);
    // The first failure ends the run with this report still at the front, so the next run begins
    // with it.
    if (!r) return fail(r.error());
    // A report sent but not taken off the queue would be sent again: the failure ends the run.
    if (auto removed = remove_queued_metric(folder, entry.id); !removed) return fail(removed.error());
    ++posted;
  }
  return posted;
}

Status post_metric_report(const MetricReport& r, const MakerSettings& settings, const std::atomic<bool>* cancel) {
  if (trim(r.app_id).empty()) return fail("no application id");
  if (settings.base_url.empty()) return fail("no maker service address is set");
  http::Request req;
  req.method = "POST";
  // The path brings its own leading slash, so base_url is expected to end without one.
  req.url = settings.base_url + "/api/my/metrics/report";
  req.headers = {{"Content-Type", "application/json"}};
  req.connect_timeout = settings.connect_timeout;
  req.total_timeout = settings.request_timeout;
  req.body = metric_report_body(r);
  req.cancel = cancel;
  auto resp = http::send(req);
  if (!resp) return fail(resp.error());
  // Any answer outside 200 to 299 is a failure, which keeps the report in the queue.
  if (resp->status < 200 || resp->status > 299) return fail(http::status_error(*resp));
  return {};
}

}  // namespace wd::shell
