#pragma once
// The hub client: blocking calls (run them as jobs, never in a frame), each sending the hub's
// bearer token; and this PC's worker identity, whose copy of the token is stored sealed.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "yard_station/hub_state.hpp"

namespace wd::yard {

inline constexpr const char* kWorkerIdentityFile = "yard_worker_identity.json";
inline constexpr std::size_t kMaxJobFileBytes = 16u * 1024u * 1024u;

// Where a hub is and the token it wants.
struct HubAddress {
  std::string url;  // "http://host:port", trimmed, trailing "/" removed
  std::string token;
  const std::atomic<bool>* cancel = nullptr;
};

// Trims white space and removes trailing "/".
std::string normalize_hub_url(std::string_view url);

Status hub_health(std::string_view url, std::chrono::milliseconds timeout = std::chrono::milliseconds(800));
Result<std::vector<HubWorker>> hub_list_workers(const HubAddress& hub);
Result<HubWorker> hub_register_worker(const HubAddress& hub, const RegisterRequest& req);
Result<HubWorker> hub_update_worker(const HubAddress& hub, const std::string& id, const UpdateWorkerRequest& req);
Status hub_delete_worker(const HubAddress& hub, const std::string& id);
Status hub_heartbeat(const HubAddress& hub, const std::string& id);
// A job, none (204), or an error.
Result<std::optional<HubJob>> hub_claim_job(const HubAddress& hub, const HubJobClaimRequest& req);
Result<HubJob> hub_submit_job(const HubAddress& hub, const HubJobSubmit& submit);
Status hub_complete_job(const HubAddress& hub, const std::string& job_id, const HubJobCompleteRequest& req);
Result<std::vector<HubJob>> hub_list_jobs(const HubAddress& hub);

// "hub not reachable at {} — use Start hub in Workers, or run: workdeck yard hub" for connection
// failures and time-outs, else the error itself.
std::string describe_hub_error(std::string_view url, std::string_view error);
// True for an empty address or one whose host is exactly 127.0.0.1, ::1 or localhost.
bool is_local_hub_url(std::string_view url);
// The address a hub started for `url` listens on: `host` and the port of the address (7788 when
// it names none).
std::string hub_bind_addr(std::string_view url, std::string_view host = "127.0.0.1");
// This PC's name: gethostname(), then COMPUTERNAME, HOSTNAME, HOST, else "worker".
std::string machine_name();
// Splits at "," and ";", trims, drops empty pieces.
std::vector<std::string> parse_worker_labels(std::string_view text);

// Standard base64 of a job's file; refused above 16 MiB.
Result<std::string> encode_job_file(std::string_view bytes);
Result<std::string> decode_job_file(std::string_view text);

// This PC's registration with a hub.
struct WorkerIdentity {
  std::string hub_url;
  std::string worker_id;
  std::string name;
  std::string token;  // kept sealed in the file
};
std::optional<WorkerIdentity> load_worker_identity(const std::optional<std::filesystem::path>& folder);
std::optional<WorkerIdentity> load_worker_identity();
Status save_worker_identity(const std::optional<std::filesystem::path>& folder, const WorkerIdentity& id);
Status save_worker_identity(const WorkerIdentity& id);
void delete_worker_identity(const std::optional<std::filesystem::path>& folder);

}  // namespace wd::yard
