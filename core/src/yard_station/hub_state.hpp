#pragma once
// The hub's state: registered workers and the job queue with its leases. Pure logic with the time
// passed in; the server guards one instance with a lock and keeps it in "yard_hub.json".
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "yard_station/hub_bodies.hpp"

namespace wd::yard {

struct HubWorker {
  std::string id;
  std::string name;
  std::vector<std::string> labels;
  WorkerOs os = WorkerOs::Other;
  bool cpu = true;
  bool gpu = false;
  std::uint64_t last_seen = 0;
  std::string remote_addr;
};

enum class JobState { Queued = 0, Leased, Done };

struct HubJob {
  std::string id;
  std::vector<std::string> require_labels;
  std::string watch_dir;
  std::string file_name;
  std::string file_b64;
  std::string project_name;
  json::Json project_env;
  json::Json workflow;
  std::string reason;
  JobState state = JobState::Queued;
  std::string worker_id;  // the lease holder (or the worker that completed it)
  std::uint64_t created = 0;
  std::uint64_t leased_at = 0;
  std::uint32_t lease_count = 0;
  bool ok = false;
  std::string detail;
};

// Levels of the state file written pretty: the document, its lists, their records.
inline constexpr int kHubStatePrettyLevels = 3;

json::Json to_json(const HubWorker& w);
json::Json to_json(const HubJob& j, bool with_file = true);
std::string read_hub_worker(const json::Json& v, HubWorker& out);
std::string read_hub_job(const json::Json& v, HubJob& out);
std::string_view job_state_name(JobState s);

// Whether every required label (trimmed; blank ones ignored) is one of the offered labels,
// ASCII letter case ignored.
bool labels_match(const std::vector<std::string>& required, const std::vector<std::string>& offered);

class HubState {
 public:
  // A worker that sent nothing for this long is offline; its leases go back to the queue.
  std::uint64_t offline_after_secs = 46;
  // Finished jobs kept for the job list (their files are dropped at completion).
  std::size_t keep_done = 500;

  HubWorker register_worker(const RegisterRequest& req, const std::string& remote, std::uint64_t now);
  std::optional<HubWorker> update_worker(const std::string& id, const UpdateWorkerRequest& req, std::uint64_t now);
  bool delete_worker(const std::string& id);
  // Puts a worker back as it was before a change that could not be kept (an update, a deletion):
  // in its place, or at `at` when it has gone; with the ids of the jobs its deletion put back in
  // the queue, leased to it again where they still wait.
  void put_back_worker(const HubWorker& worker, std::size_t at, const std::vector<std::string>& leased = {});
  std::optional<HubWorker> heartbeat(const std::string& id, std::uint64_t now);
  const HubWorker* find_worker(const std::string& id) const;

  HubJob submit(HubJobSubmit submit, std::uint64_t now);
  // The oldest queued job whose labels the claim offers; none when nothing fits. Unknown
  // workers get an error.
  // With `before`, the leased job as it was before the lease is put there.
  Result<std::optional<HubJob>> claim(const HubJobClaimRequest& req, std::uint64_t now, HubJob* before = nullptr);
  std::optional<HubJob> complete(const std::string& job_id, const HubJobCompleteRequest& req, std::uint64_t now);
  const HubJob* find_job(const std::string& id) const;
  HubJob* find_job_mut(const std::string& id);
  // Takes a job out again (one whose submission could not be kept); false when there is none.
  bool remove_job(const std::string& id);
  // Puts a job back as it was before a change that could not be kept (a lease, a completion):
  // in its place, or at the end when it has gone since.
  void put_back(const HubJob& job);
  // Puts the jobs leased to offline workers back at the front of the queue; gives their count.
  std::size_t requeue_offline(std::uint64_t now);

  const std::vector<HubWorker>& workers() const { return workers_; }
  const std::deque<HubJob>& jobs() const { return jobs_; }

  // The state without the jobs' files.
  json::Json to_json() const;
  Status from_json(const json::Json& v);

 private:
  std::string next_id(const char* prefix);
  void prune_done();
  std::vector<HubWorker> workers_;
  std::deque<HubJob> jobs_;
  std::uint64_t counter_ = 0;
};

}  // namespace wd::yard
