#pragma once
// The request bodies the hub reads from workers and job submitters, each given as a JSON object
// or as an array of the values in field order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "yard_station/worker_os.hpp"

namespace wd::yard {

// Deepest nesting of objects and arrays the hub reads in a request body. Real workflows nest a
// handful of levels; a deeper body is refused before any of it is kept.
inline constexpr int kHubBodyMaxDepth = 64;
// The hub's state file keeps those bodies' workflows a few levels down.
inline constexpr int kHubStateMaxDepth = kHubBodyMaxDepth + 8;

struct RegisterRequest {
  std::string name;
  std::vector<std::string> labels;
  std::optional<WorkerOs> os;
  bool cpu = true;
  bool gpu = false;
  std::optional<std::string> id;
};

struct UpdateWorkerRequest {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> labels;
  std::optional<WorkerOs> os;
  std::optional<bool> cpu;
  std::optional<bool> gpu;
};

struct HubJobClaimRequest {
  std::string worker_id;
  std::vector<std::string> labels;
};

struct HubJobCompleteRequest {
  bool ok = false;
  std::string detail;
};

struct HubJobSubmit {
  std::vector<std::string> require_labels;
  std::string watch_dir;
  std::string file_name;
  std::string file_b64;
  std::string project_name;
  json::Json project_env;  // any value, kept as received (null when absent)
  json::Json workflow;     // any value; must be present, may be null
  std::string reason;
};

Result<RegisterRequest> read_register_request(std::string_view body);
Result<UpdateWorkerRequest> read_update_worker_request(std::string_view body);
Result<HubJobClaimRequest> read_job_claim_request(std::string_view body);
Result<HubJobCompleteRequest> read_job_complete_request(std::string_view body);
Result<HubJobSubmit> read_job_submit(std::string_view body);

// The server framework's answer text to a body that cannot be read: the content type is
// checked first, then whether the body is JSON at all, then the record's rules.
std::string body_rejection_text(bool json_content_type, bool body_is_json, std::string_view reader_error);

}  // namespace wd::yard
