#pragma once
// A small blocking HTTP client for the program's own calls (maker service, downloads): one
// request, whole body in memory, connect and total time-outs.
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace wd::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{12000};
  // When set and raised (a job's cancel flag), the transfer ends at once with an error.
  const std::atomic<bool>* cancel = nullptr;
  // When set, a body that grows past this many bytes ends the transfer with an error as it comes.
  std::size_t max_body = 0;
};

struct Response {
  long status = 0;
  std::string reason;  // the reason phrase of the status line, may be empty
  std::string body;
  std::string content_type;  // the Content-Type header as sent, empty when none came
};

// Sends the request. Transport failures (no connection, time-out, TLS) are errors; any status,
// including 4xx and 5xx, is a response.
Result<Response> send(const Request& request);

// The standard reason phrase of a status code; empty for a code without one.
std::string_view reason_phrase(unsigned long code);
// The standard reason phrase of a status code, or "<unknown status code>".
std::string canonical_reason(long status);

// "HTTP <code> <reason>: <body>", the error text of a status outside 200 to 299.
std::string status_error(const Response& r);

}  // namespace wd::http
