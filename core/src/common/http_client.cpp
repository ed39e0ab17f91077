/*
 * Runs one blocking transfer on a libcurl handle borrowed from a shared pool and turns the outcome
 * into a Response or an error. send() points curl at the caller's request and at buffers on its
 * own stack. While the transfer runs, curl feeds on_header, which keeps the reason phrase, and
 * on_body, which gathers the body up to a limit. A status such as 404 still comes back as a
 * Response, and status_error() words it from the fixed table in reason_phrase().
 */
#include "common/http_client.hpp"

#include "common/curl_setup.hpp"

#include <string>

namespace wd::http {

namespace {

struct BodySink {
  std::string* body;
  std::size_t limit;  // 0: none
  bool over = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  // The body never grows past a set limit, so the subtraction cannot wrap. With a limit of 10 and
  // 8 bytes held, a chunk of 2 still fits, while a chunk of 3 is dropped whole and raises `over`.
  if (sink->limit && size * n > sink->limit - sink->body->size()) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  // curl hands over one header line a call without a terminating null, so the length has to come
  // from size * n.
  std::string line(data, size * n);
  auto* reason = static_cast<std::string*>(user);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 404 Not Found\r\n": the words after the code, for the last status line seen.
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    // A status line may carry no words: "HTTP/2 404 \r\n" leaves "\r\n" here, which the loop below
    // trims to an empty reason. A later status line replaces the reason of an interim one such as
    // 100.
    std::string r = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
    while (!r.empty() && (r.back() == '\r' || r.back() == '\n' || r.back() == ' ')) r.pop_back();
    *reason = r;
  }
  return size * n;
}

}  // namespace

Result<Response> send(const Request& request) {
  curl::Handle handle = curl::shared_pool().take();
  CURL* curl = handle.get();
  if (!curl) return fail("Cannot create an HTTP client");
  Response response;
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  // No headers beyond the caller's: drop curl's default Accept.
  headers = curl_slist_append(headers, "Accept:");
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // CURLOPT_CUSTOMREQUEST changes only the verb that is sent. Without NOBODY curl would wait for
  // the body a HEAD answer announces but never sends.
  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // POST and PUT come here even with an empty body, so that a length of 0 is sent. curl does not
  // copy these bytes; `request` must stay unchanged until perform() returns. The explicit size
  // lets the body hold null bytes.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  BodySink sink{&response.body, request.max_body};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.reason);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = handle.perform(request.cancel);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // The type string belongs to the curl handle, so it is copied before the handle goes back to
    // the pool.
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) response.content_type = type;
  }
  handle = {};  // back to the pool before the header list it points at is freed
  curl_slist_free_all(headers);
  // Tested before `rc`, because stopping in on_body also makes curl report a write error, which
  // would hide the real reason.
  if (sink.over) return fail("answer larger than " + std::to_string(request.max_body) + " bytes");
  // `errbuf` starts zeroed, so an empty first byte means curl left no detail and its general text
  // for the code is used.
  if (rc != CURLE_OK) return fail(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  return response;
}

std::string_view reason_phrase(unsigned long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string canonical_reason(long status) {
  // A negative status is kept from wrapping to a huge unsigned code. Codes outside the table, such
  // as 299 or the default 0, get the placeholder text too.
  auto r = status < 0 ? std::string_view() : reason_phrase(static_cast<unsigned long>(status));
  return r.empty() ? "<unknown status code>" : std::string(r);
}

std::string status_error(const Response& r) {
  // The words come from the table, not from Response::reason, so they do not depend on what the
  // server sent: 404 with body "gone" gives "HTTP 404 Not Found: gone".
  return "HTTP " + std::to_string(r.status) + " " + canonical_reason(r.status) + ": " + r.body;
}

}  // namespace wd::http
