#pragma once
// Usage metrics: focused time per module, content tab and language, counted in sessions, queued
// in "metrics.json" and posted to the maker's service by a job of the app's job runner.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/jobs.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "i18n/texts.hpp"
#include "shell/maker.hpp"
#include "shell/modules.hpp"

namespace wd::shell {

namespace fs = std::filesystem;
using MetricsClock = std::chrono::steady_clock;

inline constexpr std::string_view kMetricsFile = "metrics.json";
// The queue keeps at most this many reports (the oldest go first): a long time without the
// service never grows the file without end.
inline constexpr std::size_t kMetricsQueueLimit = 500;

struct MetricReport {
  std::string app_id;
  std::string metric;
  std::string server;
  double value = 0;
};

struct QueuedMetric {
  std::uint64_t id = 0;
  MetricReport report;
};

struct SessionSnapshot {
  std::string module_key;
  std::string locale;
  std::string tab;
  double accumulated_secs = 0;
  std::uint32_t launch_count = 0;
  bool running = false;
  std::optional<std::uint64_t> paused_unix;
};

struct MetricsFile {
  std::uint32_t launch_count = 0;
  std::uint64_t next_id = 0;
  std::vector<QueuedMetric> pending;
  std::optional<SessionSnapshot> session;
};

Result<MetricsFile> parse_metrics_file(const json::Json& j);
json::Json metrics_file_json(const MetricsFile& f);
std::string metric_report_body(const MetricReport& r);  // compact JSON, the wire form

// The context of a frame.
struct MetricsContext {
  std::string module_key;
  std::string locale;
  std::string tab;
  bool operator==(const MetricsContext&) const = default;
};

// The captions of a module's primary-pane tabs, in order.
std::vector<TextKey> primary_tab_keys(ActiveView module);
// The caption of the active tab: an index past the last tab counts as the last, none as the first.
std::string_view primary_tab_caption(ActiveView module, std::optional<std::size_t> index, AppLocale lang);
MetricsContext metrics_context(const MakerSettings& settings, ActiveView module,
                               std::optional<std::size_t> tab_index, AppLocale lang);

struct RunningSession {
  MetricsContext context;
  MetricsClock::duration accumulated{};
  MetricsClock::time_point last_resume;
  std::optional<MetricsClock::time_point> paused_since;
  std::uint32_t launch_count = 1;
  bool running = true;
};

struct UsageMetrics {
  std::optional<fs::path> data_folder;
  std::optional<RunningSession> session;
  std::uint32_t launch_count = 1;
  MetricsClock::time_point last_flush;
  // The answer of the last save of the metrics file (launch count, flush, session end): a failure
  // is shown in the status line.
  Status last_save;
  // Uploads run as jobs of this runner, one at a time; without a runner the queue waits.
  jobs::JobRunner* runner = nullptr;
  jobs::Job<std::size_t> upload;
  bool finished = false;
  MakerSettings settings;
  // The file work of the frames, done by a job of the runner (in the frame without one): the
  // closed sessions to queue, in order, and the latest session snapshot to store.
  std::vector<SessionSnapshot> closed_to_record;
  std::optional<std::optional<SessionSnapshot>> snapshot_to_store;
  jobs::Job<void> file_work;
  // Reports wait in the file (found at the launch or queued since): an upload is due.
  bool reports_waiting = false;
};

// Reports can leave the machine: the build names the maker's service and the report id. Without
// them nothing is queued, and what an earlier build queued is dropped.
bool reports_can_leave(const MakerSettings& settings);
// Whether file work of the frames is still under way (tests wait for it to end).
bool metrics_file_work_pending(const UsageMetrics& m);

// File operations; each holds the process-wide metrics file lock for its whole load-change-save.
MetricsFile load_metrics_file(const fs::path& folder);
// Every save answers; `count_launch` puts its answer in `saved` when given.
[[nodiscard]] Status save_metrics_file(const fs::path& folder, const MetricsFile& f);
// `waiting`, when given, tells whether reports wait in the queue afterwards.
std::uint32_t count_launch(const fs::path& folder, const MakerSettings& settings, Status* saved = nullptr,
                           bool* waiting = nullptr);
[[nodiscard]] Status record_closed_session(const fs::path& folder, const SessionSnapshot& s, std::string_view app_id,
                                           const MakerSettings& settings);
[[nodiscard]] Status save_session_snapshot(const fs::path& folder, const std::optional<SessionSnapshot>& s);
std::vector<QueuedMetric> read_pending_metrics(const fs::path& folder);
[[nodiscard]] Status remove_queued_metric(const fs::path& folder, std::uint64_t id);

// Queues the session's report (none under a second), keeping the newest kMetricsQueueLimit.
void queue_session_report(MetricsFile& f, const SessionSnapshot& s, std::string_view app_id,
                          std::string_view metric_id);
double report_value(double hours, std::uint32_t launch_count);
std::string report_server(std::string_view module_key, std::string_view locale, std::string_view tab);
SessionSnapshot snapshot_session(const RunningSession& s);

// Counts the launch in the data folder (none: nothing is stored). With `runner` the count is read
// at once and written by a job of it, the first file work (its answer lands in `last_save`); without
// one it is written before the call returns. Uploads run on `runner`.
UsageMetrics new_usage_metrics(const MakerSettings& settings, std::optional<fs::path> data_folder,
                               jobs::JobRunner* runner, MetricsClock::time_point now = MetricsClock::now());
// Once per frame; the caller asks for a repaint within 15 seconds so that ticks go on.
void tick_usage_metrics(UsageMetrics& m, const MetricsContext& context, bool focused, bool close_requested,
                        MetricsClock::time_point now = MetricsClock::now());
void flush_metrics(UsageMetrics& m, MetricsClock::time_point now = MetricsClock::now());
// Closes the session and queues its report; the exit step, so it starts no upload (the queue is
// posted by the next run).
void finish_metrics_session(UsageMetrics& m, std::string_view app_id,
                            MetricsClock::time_point now = MetricsClock::now());
// Starts the upload job when reports wait, a service address is set and no upload runs.
void start_upload_if_pending(UsageMetrics& m, std::string_view app_id);
// Posts the queue from the front until it is empty, a post fails or `cancel` is set; returns the
// number posted.
Result<std::size_t> upload_pending_metrics(const fs::path& folder, std::string_view app_id,
                                           const MakerSettings& settings,
                                           const std::atomic<bool>* cancel = nullptr);
// `cancel`, when raised, ends the request at once (the app closing).
Status post_metric_report(const MetricReport& r, const MakerSettings& settings,
                          const std::atomic<bool>* cancel = nullptr);

}  // namespace wd::shell
