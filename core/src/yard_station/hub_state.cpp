#include "yard_station/hub_state.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/json_record.hpp"
#include "common/seal.hpp"
#include "common/text.hpp"

namespace wd::yard {

using json::Json;

namespace {

WorkerOs os_from_text(const std::string& s) {
  if (s == "windows") return WorkerOs::Windows;
  if (s == "macos") return WorkerOs::Macos;
  if (s == "linux") return WorkerOs::Linux;
  return WorkerOs::Other;
}

std::string random_hex(std::size_t bytes) {
  auto r = seal::random_bytes(bytes);
  std::string out;
  if (!r) return out;
  for (auto b : *r) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

std::string_view job_state_name(JobState s) {
  switch (s) {
    case JobState::Queued: return "queued";
    case JobState::Leased: return "leased";
    case JobState::Done: return "done";
  }
  return "queued";
}

namespace {

// A name not known here reads as the default (another version of the program may know more).
const auto kOsSpelling = json::spelling(
    [](const Json& j, WorkerOs& os) -> std::string {
      std::string name;
      auto err = json::read_value(j, name);
      if (err.empty()) os = os_from_text(name);
      return err;
    },
    [](WorkerOs os) { return Json(std::string(worker_os_name(os))); });

const auto kJobStateSpelling = json::spelling(
    [](const Json& j, JobState& state) -> std::string {
      std::string name;
      auto err = json::read_value(j, name);
      if (err.empty()) state = name == "leased" ? JobState::Leased : name == "done" ? JobState::Done : JobState::Queued;
      return err;
    },
    [](JobState state) { return Json(std::string(job_state_name(state))); });

// The file written in its place but empty, where the job's file is kept elsewhere.
const auto kFileLeftOut = json::spelling([](const Json& j, std::string& out) { return json::read_value(j, out); },
                                         [](const std::string&) { return Json(std::string()); });

const auto kWorkerFields = json::record<HubWorker>(
    "HubWorker", json::required("id", &HubWorker::id), json::required("name", &HubWorker::name),
    json::field("labels", &HubWorker::labels), json::field("os", &HubWorker::os, kOsSpelling),
    json::field("cpu", &HubWorker::cpu), json::field("gpu", &HubWorker::gpu),
    json::field("last_seen", &HubWorker::last_seen), json::field("remote_addr", &HubWorker::remote_addr));

// The job's environment and workflow are kept as they were received.
template <class FileSpelling>
auto job_fields(FileSpelling file) {
  return json::record<HubJob>(
      "HubJob", json::required("id", &HubJob::id), json::field("require_labels", &HubJob::require_labels),
      json::field("watch_dir", &HubJob::watch_dir), json::field("file_name", &HubJob::file_name),
      json::field("file_b64", &HubJob::file_b64, file), json::field("project_name", &HubJob::project_name),
      json::field("project_env", &HubJob::project_env), json::field("workflow", &HubJob::workflow),
      json::field("reason", &HubJob::reason), json::field("state", &HubJob::state, kJobStateSpelling),
      json::field("worker_id", &HubJob::worker_id), json::field("created", &HubJob::created),
      json::field("leased_at", &HubJob::leased_at), json::field("lease_count", &HubJob::lease_count),
      json::field("ok", &HubJob::ok), json::field("detail", &HubJob::detail));
}
const auto kJobFields = job_fields(json::Plain{});
const auto kJobFieldsWithoutFile = job_fields(kFileLeftOut);

}  // namespace

const auto& stored_record(const HubWorker*) { return kWorkerFields; }
const auto& stored_record(const HubJob*) { return kJobFields; }

Json to_json(const HubWorker& w) { return json::write_record(kWorkerFields, w); }

Json to_json(const HubJob& job, bool with_file) {
  return with_file ? json::write_record(kJobFields, job) : json::write_record(kJobFieldsWithoutFile, job);
}

std::string read_hub_worker(const Json& v, HubWorker& out) {
  if (!v.is_object()) return "invalid type: expected struct HubWorker";
  return json::read_record_fields(kWorkerFields, v, out);
}

std::string read_hub_job(const Json& v, HubJob& out) {
  if (!v.is_object()) return "invalid type: expected struct HubJob";
  return json::read_record_fields(kJobFields, v, out);
}

bool labels_match(const std::vector<std::string>& required, const std::vector<std::string>& offered) {
  for (const auto& want : required) {
    std::string_view w = trim(want);
    if (w.empty()) continue;
    bool found = false;
    for (const auto& have : offered)
      if (ascii_iequals(trim(have), w)) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

std::string HubState::next_id(const char* prefix) { return fmt::format("{}-{}-{}", prefix, ++counter_, random_hex(4)); }

HubWorker HubState::register_worker(const RegisterRequest& req, const std::string& remote, std::uint64_t now) {
  HubWorker* w = nullptr;
  if (req.id)
    for (auto& existing : workers_)
      if (existing.id == *req.id) w = &existing;
  if (!w) {
    workers_.push_back({});
    w = &workers_.back();
    w->id = req.id && !req.id->empty() ? *req.id : next_id("w");
  }
  w->name = req.name;
  w->labels = req.labels;
  w->os = req.os.value_or(WorkerOs::Other);
  w->cpu = req.cpu;
  w->gpu = req.gpu;
  w->last_seen = now;
  w->remote_addr = remote;
  return *w;
}

std::optional<HubWorker> HubState::update_worker(const std::string& id, const UpdateWorkerRequest& req,
                                                 std::uint64_t now) {
  for (auto& w : workers_) {
    if (w.id != id) continue;
    if (req.name) w.name = *req.name;
    if (req.labels) w.labels = *req.labels;
    if (req.os) w.os = *req.os;
    if (req.cpu) w.cpu = *req.cpu;
    if (req.gpu) w.gpu = *req.gpu;
    w.last_seen = now;
    return w;
  }
  return std::nullopt;
}

bool HubState::delete_worker(const std::string& id) {
  auto it = std::find_if(workers_.begin(), workers_.end(), [&](const HubWorker& w) { return w.id == id; });
  if (it == workers_.end()) return false;
  workers_.erase(it);
  // Its leases go back to the queue at once.
  for (auto& j : jobs_)
    if (j.state == JobState::Leased && j.worker_id == id) {
      j.state = JobState::Queued;
      j.worker_id.clear();
    }
  return true;
}

void HubState::put_back_worker(const HubWorker& worker, std::size_t at, const std::vector<std::string>& leased) {
  auto it = std::find_if(workers_.begin(), workers_.end(), [&](const HubWorker& w) { return w.id == worker.id; });
  if (it != workers_.end())
    *it = worker;
  else
    workers_.insert(workers_.begin() + static_cast<std::ptrdiff_t>(std::min(at, workers_.size())), worker);
  for (const std::string& id : leased)
    if (HubJob* j = find_job_mut(id); j && j->state == JobState::Queued && j->worker_id.empty()) {
      j->state = JobState::Leased;
      j->worker_id = worker.id;
    }
}

std::optional<HubWorker> HubState::heartbeat(const std::string& id, std::uint64_t now) {
  for (auto& w : workers_)
    if (w.id == id) {
      w.last_seen = now;
      return w;
    }
  return std::nullopt;
}

const HubWorker* HubState::find_worker(const std::string& id) const {
  for (const auto& w : workers_)
    if (w.id == id) return &w;
  return nullptr;
}

HubJob HubState::submit(HubJobSubmit s, std::uint64_t now) {
  HubJob j;
  j.id = next_id("job");
  j.require_labels = std::move(s.require_labels);
  j.watch_dir = std::move(s.watch_dir);
  j.file_name = std::move(s.file_name);
  j.file_b64 = std::move(s.file_b64);
  j.project_name = std::move(s.project_name);
  j.project_env = std::move(s.project_env);
  j.workflow = std::move(s.workflow);
  j.reason = std::move(s.reason);
  j.created = now;
  jobs_.push_back(j);
  return j;
}

std::size_t HubState::requeue_offline(std::uint64_t now) {
  std::size_t n = 0;
  for (auto& j : jobs_) {
    if (j.state != JobState::Leased) continue;
    const HubWorker* w = find_worker(j.worker_id);
    if (w && now < w->last_seen + offline_after_secs) continue;
    j.state = JobState::Queued;
    j.worker_id.clear();
    ++n;
  }
  return n;
}

Result<std::optional<HubJob>> HubState::claim(const HubJobClaimRequest& req, std::uint64_t now, HubJob* before) {
  if (!heartbeat(req.worker_id, now)) return fail("unknown worker " + req.worker_id);
  requeue_offline(now);
  // Jobs given back by a lost worker are served before newer ones: the queue keeps submission order.
  for (auto& j : jobs_) {
    if (j.state != JobState::Queued || !labels_match(j.require_labels, req.labels)) continue;
    if (before) *before = j;
    j.state = JobState::Leased;
    j.worker_id = req.worker_id;
    j.leased_at = now;
    ++j.lease_count;
    return std::optional<HubJob>(j);
  }
  return std::optional<HubJob>();
}

std::optional<HubJob> HubState::complete(const std::string& job_id, const HubJobCompleteRequest& req, std::uint64_t now) {
  for (auto& j : jobs_) {
    if (j.id != job_id) continue;
    if (j.state == JobState::Done) return j;  // a repeated report changes nothing
    j.state = JobState::Done;
    j.ok = req.ok;
    j.detail = req.detail;
    j.file_b64.clear();
    if (!j.worker_id.empty()) heartbeat(j.worker_id, now);
    HubJob done = j;
    prune_done();
    return done;
  }
  return std::nullopt;
}

HubJob* HubState::find_job_mut(const std::string& id) {
  for (auto& j : jobs_)
    if (j.id == id) return &j;
  return nullptr;
}

const HubJob* HubState::find_job(const std::string& id) const {
  for (const auto& j : jobs_)
    if (j.id == id) return &j;
  return nullptr;
}

void HubState::put_back(const HubJob& job) {
  if (HubJob* j = find_job_mut(job.id)) {
    *j = job;
    return;
  }
  jobs_.push_back(job);
}

bool HubState::remove_job(const std::string& id) {
  const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const HubJob& j) { return j.id == id; });
  if (it == jobs_.end()) return false;
  jobs_.erase(it);
  return true;
}

void HubState::prune_done() {
  std::size_t done = 0;
  for (const auto& j : jobs_)
    if (j.state == JobState::Done) ++done;
  for (auto it = jobs_.begin(); done > keep_done && it != jobs_.end();) {
    if (it->state == JobState::Done) {
      it = jobs_.erase(it);
      --done;
    } else {
      ++it;
    }
  }
}

Json HubState::to_json() const {
  Json j = Json::object();
  j["counter"] = counter_;
  j["workers"] = json::write_plain(workers_);
  Json jobs = Json::array();
  // Job files are kept beside the state file (see the server), not rewritten with every change.
  for (const auto& job : jobs_) jobs.push_back(yard::to_json(job, false));
  j["jobs"] = std::move(jobs);
  return j;
}

Status HubState::from_json(const Json& v) {
  if (!v.is_object()) return fail("yard_hub.json: expected an object");
  HubState loaded;
  json::Reader r(v, "yard_hub.json");
  r.field("counter", loaded.counter_);
  // A list of workers or jobs that is not a list is passed over.
  auto list = [](auto& out) {
    return [&out](const Json& x) { return x.is_array() ? json::read_plain(x, out) : std::string(); };
  };
  r.with("workers", list(loaded.workers_)).with("jobs", list(loaded.jobs_));
  if (!r.ok()) return fail(r.error());
  workers_ = std::move(loaded.workers_);
  jobs_ = std::move(loaded.jobs_);
  counter_ = loaded.counter_;
  return {};
}

}  // namespace wd::yard
