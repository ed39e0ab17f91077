#include "yard_station/hub_state.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/seal.hpp"
#include "common/text.hpp"

namespace wd::yard {

using json::Json;

namespace {

Json os_json(WorkerOs os) { return std::string(worker_os_name(os)); }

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

Json to_json(const HubWorker& w) {
  Json j = Json::object();
  j["id"] = w.id;
  j["name"] = w.name;
  j["labels"] = w.labels;
  j["os"] = os_json(w.os);
  j["cpu"] = w.cpu;
  j["gpu"] = w.gpu;
  j["last_seen"] = w.last_seen;
  j["remote_addr"] = w.remote_addr;
  return j;
}

Json to_json(const HubJob& job, bool with_file) {
  Json j = Json::object();
  j["id"] = job.id;
  j["require_labels"] = job.require_labels;
  j["watch_dir"] = job.watch_dir;
  j["file_name"] = job.file_name;
  j["file_b64"] = with_file ? job.file_b64 : std::string();
  j["project_name"] = job.project_name;
  j["project_env"] = job.project_env;
  j["workflow"] = job.workflow;
  j["reason"] = job.reason;
  j["state"] = std::string(job_state_name(job.state));
  j["worker_id"] = job.worker_id;
  j["created"] = job.created;
  j["leased_at"] = job.leased_at;
  j["lease_count"] = job.lease_count;
  j["ok"] = job.ok;
  j["detail"] = job.detail;
  return j;
}

std::string read_hub_worker(const Json& v, HubWorker& out) {
  if (!v.is_object()) return "invalid type: expected struct HubWorker";
  json::Reader r(v, "HubWorker");
  std::string os;
  r.required("id", out.id).required("name", out.name).field("labels", out.labels).field("os", os);
  r.field("cpu", out.cpu).field("gpu", out.gpu).field("last_seen", out.last_seen).field("remote_addr", out.remote_addr);
  out.os = os_from_text(os);
  return r.error();
}

std::string read_hub_job(const Json& v, HubJob& out) {
  if (!v.is_object()) return "invalid type: expected struct HubJob";
  json::Reader r(v, "HubJob");
  std::string state;
  r.required("id", out.id).field("require_labels", out.require_labels).field("watch_dir", out.watch_dir);
  r.field("file_name", out.file_name).field("file_b64", out.file_b64).field("project_name", out.project_name);
  r.field("reason", out.reason).field("state", state).field("worker_id", out.worker_id);
  r.field("created", out.created).field("leased_at", out.leased_at).field("lease_count", out.lease_count);
  r.field("ok", out.ok).field("detail", out.detail);
  if (auto it = v.find("project_env"); it != v.end()) out.project_env = *it;
  if (auto it = v.find("workflow"); it != v.end()) out.workflow = *it;
  out.state = state == "leased" ? JobState::Leased : state == "done" ? JobState::Done : JobState::Queued;
  return r.error();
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

Result<std::optional<HubJob>> HubState::claim(const HubJobClaimRequest& req, std::uint64_t now) {
  if (!heartbeat(req.worker_id, now)) return fail("unknown worker " + req.worker_id);
  requeue_offline(now);
  // Jobs given back by a lost worker are served before newer ones: the queue keeps submission order.
  for (auto& j : jobs_) {
    if (j.state != JobState::Queued || !labels_match(j.require_labels, req.labels)) continue;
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
  Json workers = Json::array();
  for (const auto& w : workers_) workers.push_back(yard::to_json(w));
  j["workers"] = std::move(workers);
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
  if (!r.ok()) return fail(r.error());
  if (auto it = v.find("workers"); it != v.end() && it->is_array())
    for (const auto& w : *it) {
      HubWorker worker;
      auto err = read_hub_worker(w, worker);
      if (!err.empty()) return fail(err);
      loaded.workers_.push_back(std::move(worker));
    }
  if (auto it = v.find("jobs"); it != v.end() && it->is_array())
    for (const auto& j : *it) {
      HubJob job;
      auto err = read_hub_job(j, job);
      if (!err.empty()) return fail(err);
      loaded.jobs_.push_back(std::move(job));
    }
  workers_ = std::move(loaded.workers_);
  jobs_ = std::move(loaded.jobs_);
  counter_ = loaded.counter_;
  return {};
}

}  // namespace wd::yard
