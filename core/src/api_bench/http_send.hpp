#pragma once
// One HTTP exchange, described completely: status, headers, body and the timeline of the send.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "api_bench/resolve.hpp"
#include "api_bench/response.hpp"

namespace wd::api_bench {

inline constexpr std::uint64_t kMaxResponseBody = std::uint64_t{256} << 20;  // 256 MiB
inline constexpr std::size_t kRawBodyLimit = 2097152;                        // kept with the record
inline constexpr std::uint64_t kLargeBody = 5242880;                         // no text preview above
// A body buffer this large is backed by large pages and kept for the next body (SpareBodyBuffer).
inline constexpr std::size_t kLargeBodyBuffer = std::size_t{4} << 20;

// The buffer of the last large response body let go, kept for the next large body to arrive in.
// A new buffer of tens of megabytes has each of its pages found and cleared by the system as it is
// first written, which costs more than the transfer itself; a kept one has its pages in place. One
// buffer is kept, and the system may take its pages back whenever it runs short of memory.
class SpareBodyBuffer {
 public:
  static SpareBodyBuffer& shared();

  // The kept buffer, empty, when it has room for `room` bytes and not more than twice that;
  // otherwise an empty buffer without room (the kept one stays).
  Bytes take(std::size_t room);
  // Keeps the buffer of `bytes` (its content let go) when it is a large body's, from
  // kLargeBodyBuffer up to kMaxResponseBody, in place of the one kept before.
  void keep(Bytes&& bytes);
  std::size_t kept_room() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  Bytes spare_;
};

// A whole body to share among records: a large one's buffer goes to SpareBodyBuffer::shared()
// once the last record holding it lets it go.
std::shared_ptr<const Bytes> share_body(Bytes&& body);

// The client settings of every send. The user changes none of them; tests shorten the time-out,
// lower the body limit or trust their own certificate.
struct SendOptions {
  std::chrono::milliseconds timeout{60000};
  std::uint64_t max_body_bytes = kMaxResponseBody;
  std::optional<std::filesystem::path> extra_ca_file;
  // The send job's cancel flag: once it is set the transfer ends at once with kStoppedError.
  const std::atomic<bool>* cancel = nullptr;
};

// The error of a send the user stopped.
inline constexpr const char* kStoppedError = "Stopped";

// Blocks until the exchange is over. Never throws: every failure ends in `error` and as the last
// timeline line. The timeline lists the first few body pieces one by one and the rest as a count. Redirects are followed (at most 10); the Authorization and Cookie headers never
// go to another host; certificates are always validated.
// A request handed over is sent as it stands (and left emptied); one passed as it is, is copied.
HttpResponseView send_http_request(ResolvedRequest&& request, const SendOptions& options = {});
HttpResponseView send_http_request(const ResolvedRequest& request, const SendOptions& options = {});

// The standard reason phrase of a status code; empty when it has none.
std::string_view status_reason(unsigned code);

// The preview kind of a body, from its Content-Type and its leading bytes.
PreviewKind choose_preview_kind(std::string_view content_type, std::string_view body);

}  // namespace wd::api_bench
