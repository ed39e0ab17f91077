/*
 * Talks to the hub over HTTP and keeps this worker's identity on disk. The request functions build
 * a path and an optional JSON body, send them through call, and turn a 2xx answer into records or
 * an error text. They share no state: address, token and cancel handle come in with each
 * HubAddress. The rest interprets hub addresses and labels, converts job files to and from base64,
 * and saves the identity with its token sealed, which loading opens again.
 */
#include "yard_station/hub_client.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

#include "common/base64.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/reseal.hpp"
#include "common/seal.hpp"
#include "common/store.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace wd::yard {

using json::Json;
namespace fs = std::filesystem;

std::string normalize_hub_url(std::string_view url) {
  std::string_view t = trim(url);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

namespace {

// Time allowed for a whole exchange unless the caller passes its own limit.
constexpr auto kShort = std::chrono::milliseconds(5000);
// No answer of the hub's holds more than a job with its file (kMaxJobFileBytes, in base64) and
// the job's own fields; as much as the hub takes in a request.
constexpr std::size_t kMaxAnswerBytes = 32u << 20;

// The one way out to the hub. A null body sends neither content type nor content. A transport
// failure and a status outside 200 to 299 both come back as errors, so callers with a result in
// hand know the hub accepted the request.
Result<http::Response> call(const HubAddress& hub, std::string method, const std::string& path, const Json* body,
                            std::chrono::milliseconds total = kShort,
                            std::chrono::milliseconds connect = std::chrono::milliseconds(2000)) {
  http::Request req;
  req.method = std::move(method);
  req.url = normalize_hub_url(hub.url) + path;
  // With an empty token the header is left out altogether.
  if (!hub.token.empty()) req.headers.emplace_back("Authorization", "Bearer " + hub.token);
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = json::to_compact(*body);
  }
  req.total_timeout = total;
  // Connecting may not take longer than the whole exchange: a total of 1000 ms cuts the default
  // 2000 ms to 1000.
  req.connect_timeout = std::min(connect, total);
  req.cancel = hub.cancel;
  req.max_body = kMaxAnswerBytes;
  auto res = http::send(req);
  if (!res) return fail(res.error());
  if (res->status < 200 || res->status > 299) {
    std::string text = res->body;
    // An error answer may be JSON with an "error" string, or anything else. {"error":"no such
    // job"} with status 404 gives "hub answered 404: no such job"; a body of another shape is
    // quoted whole.
    auto doc = json::parse_strict(res->body, json::kPeerDepth);
    if (doc && doc->is_object() && doc->contains("error") && (*doc)["error"].is_string())
      text = (*doc)["error"].get<std::string>();
    return fail(fmt::format("hub answered {}: {}", res->status, text));
  }
  return res;
}

// Needs a body holding JSON, as an empty one fails to parse. Callers that only want to know
// whether the request succeeded therefore skip it.
Result<Json> json_of(const http::Response& res) {
  auto doc = json::parse_strict(res.body, json::kPeerDepth);
  if (!doc) return fail("hub sent bad JSON: " + doc.error());
  return doc;
}

// read_hub_worker reports through its returned text, where empty means success; here that becomes
// a Result.
Result<HubWorker> worker_of(const http::Response& res) {
  auto doc = json_of(res);
  if (!doc) return fail(doc.error());
  HubWorker w;
  auto err = read_hub_worker(*doc, w);
  if (!err.empty()) return fail(err);
  return w;
}

Result<HubJob> job_of(const Json& doc) {
  HubJob j;
  auto err = read_hub_job(doc, j);
  if (!err.empty()) return fail(err);
  return j;
}

// An unset system is sent as null, which the request readers take as not given.
Json os_value(const std::optional<WorkerOs>& os) { return os ? Json(std::string(worker_os_name(*os))) : Json(nullptr); }

}  // namespace

// Sends no token and cannot be cancelled, so the given timeout is the only limit; it covers
// connecting as well as the whole exchange.
Status hub_health(std::string_view url, std::chrono::milliseconds timeout) {
  HubAddress hub{normalize_hub_url(url), {}, nullptr};
  auto r = call(hub, "GET", "/health", nullptr, timeout, timeout);
  if (!r) return fail(r.error());
  return {};
}

// All or nothing: one entry that cannot be read fails the call, and the entries before it are
// dropped.
Result<std::vector<HubWorker>> hub_list_workers(const HubAddress& hub) {
  auto r = call(hub, "GET", "/v1/workers", nullptr);
  if (!r) return fail(r.error());
  auto doc = json_of(*r);
  if (!doc) return fail(doc.error());
  if (!doc->is_array()) return fail("hub sent no worker list");
  std::vector<HubWorker> out;
  for (const auto& item : *doc) {
    HubWorker w;
    auto err = read_hub_worker(item, w);
    if (!err.empty()) return fail(err);
    out.push_back(std::move(w));
  }
  return out;
}

// The keys must match those in read_register_request. The id is sent as null when there is none,
// which that reader accepts.
Result<HubWorker> hub_register_worker(const HubAddress& hub, const RegisterRequest& req) {
  Json body = {{"name", req.name}, {"labels", req.labels}, {"os", os_value(req.os)}, {"cpu", req.cpu}, {"gpu", req.gpu}};
  body["id"] = req.id ? Json(*req.id) : Json(nullptr);
  auto r = call(hub, "POST", "/v1/workers", &body);
  if (!r) return fail(r.error());
  return worker_of(*r);
}

// All five keys are sent, with null for a member that is not set; read_update_worker_request turns
// those nulls back into nullopt.
Result<HubWorker> hub_update_worker(const HubAddress& hub, const std::string& id, const UpdateWorkerRequest& req) {
  Json body = Json::object();
  body["name"] = req.name ? Json(*req.name) : Json(nullptr);
  body["labels"] = req.labels ? Json(*req.labels) : Json(nullptr);
  body["os"] = os_value(req.os);
  body["cpu"] = req.cpu ? Json(*req.cpu) : Json(nullptr);
  body["gpu"] = req.gpu ? Json(*req.gpu) : Json(nullptr);
  auto r = call(hub, "PATCH", "/v1/workers/" + id, &body);
  if (!r) return fail(r.error());
  return worker_of(*r);
}

Status hub_delete_worker(const HubAddress& hub, const std::string& id) {
  auto r = call(hub, "DELETE", "/v1/workers/" + id, nullptr);
  if (!r) return fail(r.error());
  return {};
}

// Sends an empty object rather than no body, so the request still carries the JSON content type.
// The answer's content is ignored.
Status hub_heartbeat(const HubAddress& hub, const std::string& id) {
  Json body = Json::object();
  auto r = call(hub, "POST", "/v1/workers/" + id + "/heartbeat", &body);
  if (!r) return fail(r.error());
  return {};
}

// Has three outcomes: an error, success with a job, and success with an empty optional when the
// hub has no job to give.
Result<std::optional<HubJob>> hub_claim_job(const HubAddress& hub, const HubJobClaimRequest& req) {
  Json body = {{"worker_id", req.worker_id}, {"labels", req.labels}};
  auto r = call(hub, "POST", "/v1/jobs/claim", &body);
  if (!r) return fail(r.error());
  // Must come before the parse: a 204 answer has no body, and json_of would report it as bad JSON.
  if (r->status == 204) return std::optional<HubJob>();
  auto doc = json_of(*r);
  if (!doc) return fail(doc.error());
  auto job = job_of(*doc);
  if (!job) return fail(job.error());
  return std::optional<HubJob>(std::move(*job));
}

// The body carries the whole file in base64, and this call gets 60 s in total and 5 s to connect
// instead of the usual 5 s and 2 s.
Result<HubJob> hub_submit_job(const HubAddress& hub, const HubJobSubmit& s) {
  Json body = Json::object();
  body["require_labels"] = s.require_labels;
  body["watch_dir"] = s.watch_dir;
  body["file_name"] = s.file_name;
  body["file_b64"] = s.file_b64;
  body["project_name"] = s.project_name;
  body["project_env"] = s.project_env;
  body["workflow"] = s.workflow;
  body["reason"] = s.reason;
  auto r = call(hub, "POST", "/v1/jobs", &body, std::chrono::seconds(60), std::chrono::seconds(5));
  if (!r) return fail(r.error());
  auto doc = json_of(*r);
  if (!doc) return fail(doc.error());
  return job_of(*doc);
}

// Reports the outcome of a job; any 2xx status counts as received, and the answer's content is not
// read.
Status hub_complete_job(const HubAddress& hub, const std::string& job_id, const HubJobCompleteRequest& req) {
  Json body = {{"ok", req.ok}, {"detail", req.detail}};
  auto r = call(hub, "POST", "/v1/jobs/" + job_id + "/complete", &body);
  if (!r) return fail(r.error());
  return {};
}

// As with the worker list, a single unreadable job fails the whole call.
Result<std::vector<HubJob>> hub_list_jobs(const HubAddress& hub) {
  auto r = call(hub, "GET", "/v1/jobs", nullptr);
  if (!r) return fail(r.error());
  auto doc = json_of(*r);
  if (!doc) return fail(doc.error());
  if (!doc->is_array()) return fail("hub sent no job list");
  std::vector<HubJob> out;
  for (const auto& item : *doc) {
    auto j = job_of(item);
    if (!j) return fail(j.error());
    out.push_back(std::move(*j));
  }
  return out;
}

// Picks the hint by looking for words in the error text, with case mattering, so rewording the
// transport's messages can change what the user sees. Text with none of these words is returned
// unchanged.
std::string describe_hub_error(std::string_view url, std::string_view error) {
  for (std::string_view word : {"connect", "Connect", "refused", "timed out", "timeout"})
    if (error.find(word) != std::string_view::npos)
      return fmt::format("hub not reachable at {} — use Start hub in Workers, or run: workdeck yard hub", url);
  return std::string(error);
}

namespace {
// The host part of an address: scheme, user info, port and path removed, letters lower-cased.
std::string host_of(std::string_view url) {
  std::string t = normalize_hub_url(url);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view v = t;
  if (auto p = v.find("://"); p != std::string_view::npos) v.remove_prefix(p + 3);
  if (auto p = v.find_first_of("/?#"); p != std::string_view::npos) v = v.substr(0, p);
  if (auto p = v.rfind('@'); p != std::string_view::npos) v.remove_prefix(p + 1);
  // A bracketed IPv6 host is full of colons, so it has to be taken out before the port cut below:
  // "[::1]:7788" gives "::1".
  if (!v.empty() && v.front() == '[') {
    auto close = v.find(']');
    return std::string(v.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  if (auto p = v.rfind(':'); p != std::string_view::npos) v = v.substr(0, p);
  return std::string(v);
}
}  // namespace

// An empty address counts as local. Otherwise the host must equal one of three spellings; names
// are not resolved, so this machine's own network name is not local here.
bool is_local_hub_url(std::string_view url) {
  if (normalize_hub_url(url).empty()) return true;
  const std::string host = host_of(url);
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

std::string hub_bind_addr(std::string_view url, std::string_view host) {
  std::string t = normalize_hub_url(url);
  std::string_view v = t;
  // The scheme has to go first. Otherwise the cut at the first "/" would leave just "http:" and
  // lose the port.
  if (v.rfind("http://", 0) == 0) v.remove_prefix(7);
  else if (v.rfind("https://", 0) == 0) v.remove_prefix(8);
  if (auto p = v.find('/'); p != std::string_view::npos) v = v.substr(0, p);
  auto colon = v.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view digits = v.substr(colon + 1);
    bool ok = !digits.empty();
    for (char c : digits)
      if (c < '0' || c > '9') ok = false;
    if (ok) return fmt::format("{}:{}", host, digits);
  }
  return fmt::format("{}:7788", host);
}

std::string machine_name() {
  // The buffer starts zeroed and the last byte is withheld from gethostname, so the text stays
  // terminated even if a long name is cut.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0]) return buf;
  // Tried in this order when the system gives no name; unset and empty variables are skipped.
  for (const char* var : {"COMPUTERNAME", "HOSTNAME", "HOST"})
    if (const char* v = std::getenv(var); v && *v) return v;
  return "worker";
}

// Splits at commas and semicolons, trims the pieces and drops empty ones: "gpu, linux;;big" gives
// gpu, linux and big. Order and duplicates are kept.
std::vector<std::string> parse_worker_labels(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto next = text.find_first_of(",;", pos);
    std::string_view piece = text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    piece = trim(piece);
    if (!piece.empty()) out.emplace_back(piece);
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return out;
}

// The limit applies to the raw bytes; the base64 text is about a third longer.
Result<std::string> encode_job_file(std::string_view bytes) {
  if (bytes.size() > kMaxJobFileBytes)
    return fail(fmt::format("file too large for hub job ({} bytes, max {})", bytes.size(), kMaxJobFileBytes));
  return base64_encode(bytes);
}

// White space around the text is trimmed before decoding, so a trailing newline does no harm.
Result<std::string> decode_job_file(std::string_view text) {
  auto bytes = base64_decode(trim(text));
  if (!bytes) return fail("invalid file_b64: " + bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

// A missing folder, a missing or unreadable file, bad JSON and a missing required key all give
// nullopt, so the caller cannot tell them apart.
std::optional<WorkerIdentity> load_worker_identity(const std::optional<fs::path>& folder) {
  if (!folder) return std::nullopt;
  const fs::path path = *folder / kWorkerIdentityFile;
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  auto text = store::read_file(path);
  if (!text) return std::nullopt;
  auto doc = json::parse_strict(*text, json::kStoreDepth);
  if (!doc || !doc->is_object()) return std::nullopt;
  WorkerIdentity id;
  std::string sealed;
  json::Reader r(*doc, "WorkerIdentity");
  r.required("hub_url", id.hub_url).required("worker_id", id.worker_id).required("name", id.name);
  r.field("token_sealed", sealed);
  if (!r.ok()) return std::nullopt;
  // A token that cannot be opened does not spoil the identity: it is returned with its token left
  // empty.
  if (!sealed.empty()) {
    auto opened = seal::open(sealed);
    if (opened) id.token = *opened;
    // A token sealed without a keyring is sealed again under the keyring key once one answers.
    if (opened && seal::sealed_with_built_in(sealed)) (void)save_worker_identity(folder, id);
  }
  return id;
}

std::optional<WorkerIdentity> load_worker_identity() { return load_worker_identity(platform::data_dir()); }

// Stores the token only in sealed form. If sealing fails, the function returns before the write,
// so a file saved earlier stays as it was.
Status save_worker_identity(const std::optional<fs::path>& folder, const WorkerIdentity& id) {
  if (!folder) return fail("no data dir");
  Json doc = {{"hub_url", id.hub_url}, {"worker_id", id.worker_id}, {"name", id.name}};
  if (!id.token.empty()) {
    auto sealed = seal::seal(id.token);
    if (!sealed) return fail("cannot seal the hub token");
    doc["token_sealed"] = *sealed;
  } else {
    doc["token_sealed"] = "";
  }
  return store::write_atomic(*folder / kWorkerIdentityFile, json::to_pretty(doc));
}

Status save_worker_identity(const WorkerIdentity& id) { return save_worker_identity(platform::data_dir(), id); }

// Reports nothing, whether the file was there or not. The store is also told to forget a save
// still pending for this path.
void delete_worker_identity(const std::optional<fs::path>& folder) {
  if (!folder) return;
  std::error_code ec;
  fs::remove(*folder / kWorkerIdentityFile, ec);
  store::forget_pending_save(*folder / kWorkerIdentityFile);
}

}  // namespace wd::yard
