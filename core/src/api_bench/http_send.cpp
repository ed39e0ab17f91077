#include "api_bench/http_send.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "api_bench/commands.hpp"
#include "api_bench/preview.hpp"
#include "api_bench/text_forms.hpp"
#include "common/base64.hpp"
#include "common/http_client.hpp"
#include "common/text.hpp"

namespace wd::api_bench {

std::string_view status_reason(unsigned code) { return http::reason_phrase(code); }

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

PreviewKind sniff(std::string_view body) {
  if (is_image_data(body)) return PreviewKind::Image;
  std::string text = utf8_lossy(body);
  std::string_view t = text;
  while (!t.empty()) {
    std::size_t pos = 0;
    char32_t c = utf8_next(t, pos);
    if (!is_white_space(c)) break;
    t.remove_prefix(pos);
  }
  if (!t.empty() && (t.front() == '{' || t.front() == '[')) return PreviewKind::Json;
  auto lower = ascii_lower(t.substr(0, 16));
  if (starts_with(lower, "<!doctype html") || starts_with(lower, "<html")) return PreviewKind::Html;
  if (starts_with(t, "<?xml") || starts_with(lower, "<svg")) return PreviewKind::Xml;
  if (!looks_like_text(body)) return PreviewKind::Binary;
  return PreviewKind::Text;
}

}  // namespace

PreviewKind choose_preview_kind(std::string_view content_type, std::string_view body) {
  auto mime = ascii_lower(trim_ws(content_type.substr(0, content_type.find(';'))));
  if (starts_with(mime, "image/")) return PreviewKind::Image;
  if (mime.find("json") != std::string::npos) return PreviewKind::Json;
  if (mime.find("html") != std::string::npos) return PreviewKind::Html;
  if (mime.find("xml") != std::string::npos) return PreviewKind::Xml;
  if (mime.empty() || starts_with(mime, "text/") || starts_with(mime, "application/javascript") ||
      mime == "application/octet-stream")
    return sniff(body);
  if (is_image_data(body)) return PreviewKind::Image;
  if (!looks_like_text(body)) return PreviewKind::Binary;
  return sniff(body);
}

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One connection cache for every send of the process, so that repeated sends to a server reuse
// its open connection as a browser or curl would. libcurl only reuses a connection for the same
// scheme, host, port and TLS settings; the cache is shared across send threads under a lock.
struct ConnectionShare {
  CURLSH* handle = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  ConnectionShare() {
    handle = curl_share_init();
    if (!handle) return;
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &ConnectionShare::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &ConnectionShare::unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ConnectionShare*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<ConnectionShare*>(user)->locks[data].unlock(); }
};

CURLSH* connection_share() {
  // Never destroyed: send threads may still use it while the program exits.
  static auto* share = new ConnectionShare();
  return share->handle;
}

bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
              std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    if (!ok || c == '\0') return false;
  }
  return true;
}

// No control character other than tab and no DEL.
bool valid_header_value(std::string_view v) {
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
  }
  return true;
}

bool visible_ascii(std::string_view v) {
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return false;
  }
  return true;
}

std::string utc_now_text() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  if (ms < 0) ms = 0;
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[80];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

struct HeaderMap {
  std::vector<std::pair<std::string, std::string>> items;  // lower-case names, in order
  bool has(std::string_view name) const {
    for (const auto& [n, v] : items)
      if (n == name) return true;
    return false;
  }
  void add(std::string name, std::string value) { items.emplace_back(std::move(name), std::move(value)); }
  void set(const std::string& name, std::string value) {
    std::erase_if(items, [&](const auto& p) { return p.first == name; });
    items.emplace_back(name, std::move(value));
  }
};

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// What the transfer callbacks collect.
struct Transfer {
  std::string version;  // "HTTP/1.1"
  long status = 0;
  std::vector<std::pair<std::string, std::string>> raw_headers;  // of the latest response head
  bool head_complete = false;                                      // a final response head ended
  Bytes body;
  std::vector<std::size_t> chunks;
  std::uint64_t limit = 0;
  bool over_limit = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (starts_with(line, "HTTP/")) {
    // A new response head (after a redirect or an interim answer) replaces the earlier one.
    t->raw_headers.clear();
    t->head_complete = false;
    auto sp = line.find(' ');
    t->version = std::string(line.substr(0, sp));
    if (t->version == "HTTP/2.0") t->version = "HTTP/2";
    if (t->version == "HTTP/3.0") t->version = "HTTP/3";
    t->status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if (line.empty()) {
    if (t->status >= 200) t->head_complete = true;
  } else {
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      t->raw_headers.emplace_back(ascii_lower(line.substr(0, colon)), std::string(value));
    }
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t->body.size() + len > t->limit) {
    t->over_limit = true;
    return 0;  // aborts the transfer
  }
  t->body.insert(t->body.end(), reinterpret_cast<unsigned char*>(data), reinterpret_cast<unsigned char*>(data) + len);
  t->chunks.push_back(len);
  return len;
}

std::size_t count_cookies(std::string_view text) {
  std::size_t n = 0;
  std::size_t from = 0;
  while (true) {
    auto semi = text.find(';', from);
    auto piece = text.substr(from, semi == std::string_view::npos ? std::string_view::npos : semi - from);
    if (!trim_ws(piece).empty()) ++n;
    if (semi == std::string_view::npos) return n;
    from = semi + 1;
  }
}

}  // namespace

HttpResponseView send_http_request(ResolvedRequest req, const SendOptions& options) {
  global_init();
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    auto d = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::vector<TimelineEntry> tl;
  auto info = [&](std::string text) { tl.push_back({TimelineKind::Info, std::move(text)}); };
  HttpResponseView out;
  auto finish_error = [&](std::string message) {
    info(message);
    out.error = std::move(message);
    out.elapsed_ms = elapsed();
    out.timeline = std::make_shared<const std::vector<TimelineEntry>>(std::move(tl));
    return out;
  };

  // 1. Method.
  const std::string method = ascii_upper(req.method);
  static const char* kMethods[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH"};
  if (std::none_of(std::begin(kMethods), std::end(kMethods), [&](const char* m) { return method == m; }))
    return finish_error("Unsupported HTTP method: " + method);

  // 2. Opening lines.
  const curl_version_info_data* ver = curl_version_info(CURLVERSION_NOW);
  std::string client = std::string("libcurl/") + (ver && ver->version ? ver->version : "");
  std::string tls_name = ver && ver->ssl_version ? ver->ssl_version : "TLS";
  std::size_t jar = req.cookie_header ? count_cookies(*req.cookie_header) : 0;
  for (const auto& h : req.headers)
    if (h.enabled && ascii_iequals(trim_ws(h.name), "cookie")) jar += count_cookies(h.value);
  info("Preparing request to " + mask_url_credentials(req.url));
  info("Current time is " + utc_now_text());
  info("Using " + client + " (" + tls_name + ") via Workdeck GUI");
  info("Using default HTTP version");
  info("Enable timeout of " + std::to_string(options.timeout.count()) + "ms");
  info("Enable automatic URL encoding");
  info("Enable SSL validation (" + tls_name + ")");
  info("Enable cookie sending with jar of " + std::to_string(jar) + " cookies");

  // 3. Client.
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return finish_error("HTTP client error: the transfer handle cannot be created");

  // 4. URL and query.
  auto parsed = parse_url(req.url);
  if (!parsed) return finish_error("Invalid URL: " + parsed.error());
  std::vector<NameValueRow> query_rows;
  for (const auto& q : req.query)
    if (q.enabled && !trim_ws(q.name).empty()) query_rows.push_back(q);
  std::string url = parsed->serialized;
  if (!query_rows.empty()) {
    auto appended = url_append_query(req.url, query_rows);
    if (!appended) return finish_error("Invalid URL: " + appended.error());
    url = *appended;
    parsed = parse_url(url);
    if (!parsed) return finish_error("Invalid URL: " + parsed.error());
  }
  const std::string host = parsed->host;
  const unsigned port = parsed->port;
  std::string target = parsed->path;
  if (parsed->query) target += "?" + *parsed->query;
  info("Connected to " + host + " (" + host + ") port " + std::to_string(port));
  info("");

  // 5. Header rows.
  HeaderMap map;
  std::vector<std::pair<std::string, std::string>> display;
  std::vector<std::string> cookie_values;
  bool content_type_row = false;
  for (const auto& h : req.headers) {
    if (!h.enabled) continue;
    auto trimmed = trim_ws(h.name);
    if (trimmed.empty()) continue;
    if (ascii_iequals(trimmed, "content-type")) content_type_row = true;
    if (!is_token(trimmed) || !valid_header_value(h.value)) continue;
    std::string name = ascii_lower(trimmed);
    if (name == "cookie") {
      cookie_values.push_back(h.value);
      continue;
    }
    map.add(name, h.value);
    display.emplace_back(name, name == "authorization" ? mask_authorization(h.value) : h.value);
  }

  // 6. Authorization.
  if (req.auth_kind == AuthKind::Bearer && !req.auth_token.empty()) {
    std::string value = "Bearer " + req.auth_token;
    if (valid_header_value(value)) {
      map.set("authorization", value);
      display.emplace_back("authorization", mask_authorization(value));
    }
  } else if (req.auth_kind == AuthKind::Basic) {
    std::string value = "Basic " + base64_encode(req.auth_username + ":" + req.auth_password);
    if (valid_header_value(value)) {
      map.set("authorization", value);
      display.emplace_back("authorization", mask_authorization(value));
    }
  }

  // 7. Cookie.
  if (auto cookie = merge_cookie_headers(req.cookie_header, cookie_values); cookie && valid_header_value(*cookie)) {
    map.set("cookie", *cookie);
    display.emplace_back("cookie", *cookie);
  }

  // 8. User agent.
  if (!map.has("user-agent")) {
    map.set("user-agent", "workdeck-gui/0.1");
    display.emplace_back("user-agent", "workdeck-gui/0.1");
  }

  // 9. Body.
  Transfer transfer;
  transfer.limit = options.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  std::optional<std::string> shown_body;
  std::string sent_body;
  bool has_body = false;
  switch (req.body_kind) {
    case BodyKind::None:
      break;
    case BodyKind::Json:
      sent_body = req.body_json;
      shown_body = req.body_json;
      has_body = true;
      if (!content_type_row) map.set("content-type", "application/json");
      break;
    case BodyKind::Form: {
      std::string shown;
      for (const auto& f : req.form_fields) {
        if (!f.enabled || trim_ws(f.name).empty()) continue;
        if (!sent_body.empty() || !shown.empty()) sent_body += '&', shown += '&';
        sent_body += www_form_serialize(f.name) + "=" + www_form_serialize(f.value);
        shown += form_encode_component(f.name) + "=" + form_encode_component(f.value);
      }
      shown_body = shown;
      has_body = true;
      if (!map.has("content-type")) map.set("content-type", "application/x-www-form-urlencoded");
      break;
    }
    case BodyKind::Multipart: {
      mime.reset(curl_mime_init(c));
      std::string shown = "(multipart/form-data)";
      for (const auto& f : req.multipart_fields) {
        if (!f.enabled || trim_ws(f.name).empty()) continue;
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, f.name.c_str());
        if (f.is_file) {
          std::FILE* probe = std::fopen(f.file_path.c_str(), "rb");
          if (!probe) return finish_error("Multipart file `" + f.file_path + "`: " + std::strerror(errno));
          std::fclose(probe);
          curl_mime_filedata(part, f.file_path.c_str());
          shown += "\n" + f.name + "=<file:" + f.file_path + ">";
        } else {
          curl_mime_data(part, f.value.data(), f.value.size());
          shown += "\n" + f.name + "=" + f.value;
        }
      }
      shown_body = shown;
      has_body = true;
      break;
    }
    case BodyKind::Raw:
      sent_body = req.body_raw;
      shown_body = req.body_raw;
      has_body = true;
      break;
  }
  const std::size_t n = shown_body ? shown_body->size() : 0;

  // 10. Content headers as shown.
  auto display_has = [&](std::string_view name) {
    for (const auto& [k, v] : display)
      if (ascii_iequals(k, name)) return true;
    return false;
  };
  if ((req.body_kind == BodyKind::Json || req.body_kind == BodyKind::Form) && !content_type_row &&
      !display_has("content-type"))
    display.emplace_back("content-type", req.body_kind == BodyKind::Json ? "application/json"
                                                                           : "application/x-www-form-urlencoded");
  if (req.body_kind != BodyKind::Multipart && n > 0 && !display_has("content-length"))
    display.emplace_back("content-length", std::to_string(n));

  // 11. Request head lines.
  tl.push_back({TimelineKind::Request, method + " " + target + " HTTP/1.1"});
  if (!host.empty())
    tl.push_back({TimelineKind::Request,
                  "Host: " + host + (port == 0 || port == 80 || port == 443 ? "" : ":" + std::to_string(port))});
  for (const auto& [name, value] : display)
    tl.push_back({TimelineKind::Request, canonical_header_name(name) + ": " + value});
  if (!display_has("accept")) tl.push_back({TimelineKind::Request, "Accept: */*"});

  // 12. Request body lines.
  if (shown_body) {
    info("");
    std::string text = *shown_body;
    if (text.size() > 8192) {
      std::size_t cut = 8192;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      std::size_t left = text.size() - cut;
      text = text.substr(0, cut) + "\n\xE2\x80\xA6 (" + std::to_string(left) + " more bytes truncated in timeline)";
    }
    if (!text.empty()) {
      std::size_t from = 0;
      while (from < text.size()) {
        auto lf = text.find('\n', from);
        if (lf == std::string::npos) {
          tl.push_back({TimelineKind::Body, text.substr(from)});
          break;
        }
        std::size_t end = lf;
        if (end > from && text[end - 1] == '\r') --end;
        tl.push_back({TimelineKind::Body, text.substr(from, end - from)});
        from = lf + 1;
      }
      if (text.back() == '\n') tl.push_back({TimelineKind::Body, ""});
    }
    info("");
    info("upload completely sent off: " + std::to_string(n) + " out of " + std::to_string(n) + " bytes");
  }

  // 13. Send.
  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto append = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
  for (const auto& [name, value] : map.items) append(value.empty() ? name + ";" : name + ": " + value);
  if (!map.has("content-type") && (req.body_kind == BodyKind::Raw || (method == "POST" && !has_body)))
    append("Content-Type:");  // no form content type made up by the client
  if (!map.has("expect")) append("Expect:");

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.extra_ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.extra_ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (CURLSH* share = connection_share()) curl_easy_setopt(c, CURLOPT_SHARE, share);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 16384L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (mime) {
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (has_body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent_body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, sent_body.c_str());
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  auto describe = [&] { return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)); };

  // 14. Response head.
  auto response_head = [&] {
    out.status = static_cast<std::uint16_t>(transfer.status);
    out.status_text = std::string(status_reason(static_cast<unsigned>(transfer.status)));
    info("");
    tl.push_back({TimelineKind::Response, transfer.version + " " + std::to_string(transfer.status) +
                                              (out.status_text.empty() ? "" : " " + out.status_text)});
    // Each name once, with all its values in the order received.
    std::vector<std::string> names;
    for (const auto& [name, v] : transfer.raw_headers)
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    for (const auto& name : names) {
      for (const auto& [hn, hv] : transfer.raw_headers) {
        if (hn != name) continue;
        std::string value = visible_ascii(hv) ? hv : std::string();
        if (name == "set-cookie") out.set_cookies.push_back(value);
        tl.push_back({TimelineKind::Response, canonical_header_name(name) + ": " + value});
        out.headers.emplace_back(name, value);
      }
    }
    info("");
  };
  auto chunk_lines = [&] {
    for (auto len : transfer.chunks) info("Received " + format_bytes(len) + " chunk");
  };

  if (rc != CURLE_OK) {
    if (!transfer.head_complete) return finish_error("Request failed: " + describe());
    response_head();
    chunk_lines();
    std::string why = transfer.over_limit
                          ? "the response body is larger than " + format_bytes(options.max_body_bytes)
                          : describe();
    return finish_error("Read body failed: " + why);
  }
  response_head();
  chunk_lines();

  // 16. Completion.
  out.elapsed_ms = elapsed();
  info("Connection to host " + host + " left intact");
  info("Request completed in " + std::to_string(out.elapsed_ms) + " ms");
  for (const auto& [name, value] : out.headers) {
    if (out.content_type.empty() && name == "content-type") out.content_type = value;
    if (out.content_disposition.empty() && name == "content-disposition") out.content_disposition = value;
  }
  std::string_view body_view(reinterpret_cast<const char*>(transfer.body.data()), transfer.body.size());
  out.preview_kind = choose_preview_kind(out.content_type, body_view);
  out.body_bytes = transfer.body.size();
  out.body_truncated = out.body_bytes > kLargeBody;
  if (out.body_truncated && is_textual(out.preview_kind)) out.body = std::make_shared<const std::string>();
  else out.body = make_body_preview(out.preview_kind, body_view);
  auto full = std::make_shared<const Bytes>(std::move(transfer.body));
  out.body_full = full;
  if (full->size() <= kRawBodyLimit) out.body_raw = full;
  else out.body_raw = std::make_shared<const Bytes>(full->begin(), full->begin() + kRawBodyLimit);
  out.ok = out.status < 400;
  out.timeline = std::make_shared<const std::vector<TimelineEntry>>(std::move(tl));
  return out;
}

}  // namespace wd::api_bench
