#pragma once
// One HTTP exchange, described completely: status, headers, body and the timeline of the send.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "api_bench/resolve.hpp"
#include "api_bench/response.hpp"

namespace wd::api_bench {

inline constexpr std::uint64_t kMaxResponseBody = std::uint64_t{256} << 20;  // 256 MiB
inline constexpr std::size_t kRawBodyLimit = 2097152;                        // kept with the record
inline constexpr std::uint64_t kLargeBody = 5242880;                         // no text preview above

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
