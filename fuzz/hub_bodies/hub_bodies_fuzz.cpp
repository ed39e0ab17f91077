// Request bodies as the yard hub receives them from workers and job submitters: each body is read
// by every record reader (as a JSON object or as an array of the values in field order), what reads
// is applied to a hub's state as the matching request would, and the state written to its file
// reads back to the same state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "yard_station/hub_bodies.hpp"
#include "yard_station/hub_client.hpp"
#include "yard_station/hub_state.hpp"

namespace yard = wd::yard;
namespace json = wd::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse_strict(body, yard::kHubBodyMaxDepth);
  (void)yard::body_rejection_text(true, parsed.has_value(), parsed ? "" : parsed.error());

  yard::HubState state;
  std::uint64_t now = 1000;
  std::string worker_id = "w-1";
  if (auto r = yard::read_register_request(body)) {
    worker_id = state.register_worker(*r, "127.0.0.1", now).id;
    (void)yard::parse_worker_labels(r->name);
  }
  if (auto u = yard::read_update_worker_request(body)) (void)state.update_worker(worker_id, *u, ++now);
  std::string job_id;
  if (auto s = yard::read_job_submit(body)) {
    (void)yard::decode_job_file(s->file_b64);
    job_id = state.submit(*s, ++now).id;
  }
  if (auto c = yard::read_job_claim_request(body)) {
    (void)yard::labels_match(c->labels, c->labels);
    (void)state.claim(*c, ++now);
  }
  if (auto c = yard::read_job_complete_request(body); c && !job_id.empty()) (void)state.complete(job_id, *c, ++now);
  (void)state.requeue_offline(now + 3600);

  // The hub's file keeps the state whole.
  const json::Json saved = state.to_json();
  yard::HubState again;
  if (!again.from_json(saved) || again.to_json() != saved) __builtin_trap();
  return 0;
}
