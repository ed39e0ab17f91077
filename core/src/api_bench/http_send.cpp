#include "api_bench/http_send.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

#include "api_bench/commands.hpp"
#include "api_bench/preview.hpp"
#include "api_bench/text_forms.hpp"
#include "common/base64.hpp"
#include "common/curl_setup.hpp"
#include "common/http_client.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"
#include "platform/platform.hpp"

namespace wd::api_bench {

std::string_view status_reason(unsigned code) { return http::reason_phrase(code); }

namespace {

PreviewKind sniff(std::string_view body) {
  if (is_image_data(body)) return PreviewKind::Image;
  // Only the start of the text decides: the white space is skipped in the bytes as received, and
  // the next bytes are compared in place (the markers are ASCII, which a byte that is not valid
  // UTF-8 never reads as).
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t next = start;
    if (!is_white_space(utf8_next(body, next))) break;
    start = next;
  }
  const std::string_view t = body.substr(start);
  if (!t.empty() && (t.front() == '{' || t.front() == '[')) return PreviewKind::Json;
  auto begins = [&](std::string_view p) { return ascii_iequals(t.substr(0, p.size()), p); };
  if (begins("<!doctype html") || begins("<html")) return PreviewKind::Html;
  if (starts_with(t, "<?xml") || begins("<svg")) return PreviewKind::Xml;
  if (!looks_like_text(body)) return PreviewKind::Binary;
  return PreviewKind::Text;
}

}  // namespace

PreviewKind choose_preview_kind(std::string_view content_type, std::string_view body) {
  // The usual type of an API's answer, written as it usually is, is known before anything is
  // lowered or trimmed.
  constexpr std::string_view kJson = "application/json";
  if (content_type.size() >= kJson.size() && std::memcmp(content_type.data(), kJson.data(), kJson.size()) == 0 &&
      (content_type.size() == kJson.size() || content_type[kJson.size()] == ';'))
    return PreviewKind::Json;
  // The media type, before its parameters, is lowered into a buffer on the stack (a longer one is
  // compared in place), and its white space trimmed.
  const std::string_view full = content_type.substr(0, content_type.find(';'));
  char room[128];
  const bool in_room = full.size() <= sizeof room;
  if (in_room) ascii_lower_into(full, room);
  auto trim = [](std::string_view s) {
    // Most media types have no white space around them: ASCII ends that are not white space.
    auto plain = [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u < 0x80 && u != ' ' && (u < 0x09 || u > 0x0D);
    };
    return !s.empty() && plain(s.front()) && plain(s.back()) ? s : trim_ws(s);
  };
  const std::string_view mime = trim(in_room ? std::string_view(room, full.size()) : full);
  auto has = [&](std::string_view word) {
    if (in_room) return mime.find(word) != std::string_view::npos;
    for (std::size_t at = 0; at + word.size() <= mime.size(); ++at)
      if (ascii_iequals(mime.substr(at, word.size()), word)) return true;
    return false;
  };
  auto begins = [&](std::string_view p) { return ascii_iequals(mime.substr(0, p.size()), p); };
  if (begins("image/")) return PreviewKind::Image;
  if (has("json")) return PreviewKind::Json;
  if (has("html")) return PreviewKind::Html;
  if (has("xml")) return PreviewKind::Xml;
  if (mime.empty() || begins("text/") || begins("application/javascript") ||
      ascii_iequals(mime, "application/octet-stream"))
    return sniff(body);
  if (is_image_data(body)) return PreviewKind::Image;
  if (!looks_like_text(body)) return PreviewKind::Binary;
  return sniff(body);
}

namespace {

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
  std::size_t i = 0;
  // Eight bytes at a time while all are printable (0x20 to 0x7E): none has the high bit, each
  // reaches 0x80 when 0x60 is added, and none does when 1 is (no sum carries into the next byte).
  for (; i + 8 <= v.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, v.data() + i, 8);
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    if ((x & kHigh) != 0 || (~(x + 0x6060606060606060ull) & kHigh) != 0 || ((x + 0x0101010101010101ull) & kHigh) != 0)
      break;
  }
  for (; i < v.size(); ++i) {
    auto u = static_cast<unsigned char>(v[i]);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return false;
  }
  return true;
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

// The user agent sent when the request names none.
constexpr std::string_view kAgent = "workdeck-gui/0.1";

struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The sizes of the body pieces as they arrived: the first few one by one, the rest as a count,
// so that a server sending endless tiny chunks cannot grow the timeline without bound.
struct ChunkLog {
  static constexpr std::size_t kKept = 16;
  std::array<std::size_t, kKept> first{};
  std::size_t kept = 0;
  std::uint64_t more = 0;
  std::uint64_t more_bytes = 0;
  void add(std::size_t len) {
    if (kept < kKept) {
      first[kept++] = len;
    } else {
      ++more;
      more_bytes += len;
    }
  }
};

// One field line of a response head (line break trimmed) joins `items`: the name lowered, the
// value trimmed of blanks and kept when it is visible ASCII (else empty), and a name seen before
// goes with its group, so that each name is there once with all its values in the order received.
void add_head_field(HeaderList& items, std::string_view line, std::size_t colon) {
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Written in place: the name lowered, the value kept when it is visible ASCII.
  std::string& lowered = items.emplace_back(line.substr(0, colon), visible_ascii(value) ? value : std::string_view()).first;
  ascii_lower_into(lowered, lowered.data());
  // The names before this one are grouped already: a name seen earlier joins its group.
  const std::size_t at = items.size() - 1;
  std::size_t last = at;
  for (std::size_t i = at; i-- > 0;)
    if (items[i].first == items[at].first) {
      last = i;
      break;
    }
  if (last != at && last + 1 != at)
    std::rotate(items.begin() + static_cast<std::ptrdiff_t>(last + 1), items.begin() + static_cast<std::ptrdiff_t>(at),
                items.end());
}

// The fields of a response head kept as its header lines, one per line (the timeline reads
// them so; the record has them from the transfer as they arrived).
HeaderList read_head_fields(std::string_view head) {
  HeaderList items;
  // Room for one field a line; the line breaks are found as the lines are, not byte by byte.
  std::size_t lines = 0;
  for (std::size_t lf = head.find('\n'); lf != std::string_view::npos; lf = head.find('\n', lf + 1)) ++lines;
  items.reserve(lines);
  while (!head.empty()) {
    auto lf = head.find('\n');
    auto line = head.substr(0, lf);
    head.remove_prefix(lf == std::string_view::npos ? head.size() : lf + 1);
    if (auto colon = line.find(':'); colon != std::string_view::npos) add_head_field(items, line, colon);
  }
  return items;
}

// What the transfer callbacks collect.
struct Transfer {
  std::string version;  // "HTTP/1.1"
  long status = 0;
  std::string head;          // the header lines of the latest response head
  HeaderList fields;         // and its fields, read as they arrive (see add_head_field)
  bool head_complete = false;  // a final response head ended
  int heads = 0;               // response heads begun (more than one: an interim answer or a redirect)
  Bytes body;
  ChunkLog chunks;
  std::uint64_t limit = 0;
  bool over_limit = false;
  // The body is checked to be UTF-8 as it arrives, while each piece is still in the cache: the
  // complete sequences reach `utf8_end`, and `utf8_broken` tells of a fault there.
  std::size_t utf8_end = 0;
  bool utf8_broken = false;
  CURL* easy = nullptr;  // asked for the announced length when room for the body is made
  bool length_asked = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  while (len > 0 && (data[len - 1] == '\n' || data[len - 1] == '\r')) --len;
  const std::string_view line(data, len);
  if (len >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
    // A new response head (after a redirect or an interim answer) replaces the earlier one.
    ++t->heads;
    t->head.clear();
    t->fields.clear();
    t->head_complete = false;
    auto sp = line.find(' ');
    std::string_view version = line.substr(0, sp);
    // "HTTP/2.0" and "HTTP/3.0" are named "HTTP/2" and "HTTP/3".
    if (version.size() == 8 && (version[5] == '2' || version[5] == '3') && version[6] == '.' && version[7] == '0')
      version.remove_suffix(2);
    t->version.assign(version);
    // The three characters after the space, read as strtol reads a decimal number (leading
    // white space, a sign, then digits) without the library's call for three characters.
    std::string_view code = sp != std::string_view::npos ? line.substr(sp + 1, 3) : std::string_view();
    std::size_t at = 0;
    while (at < code.size() && (code[at] == ' ' || (code[at] >= '\t' && code[at] <= '\r'))) ++at;
    const bool negative = at < code.size() && code[at] == '-';
    if (at < code.size() && (code[at] == '-' || code[at] == '+')) ++at;
    long status = 0;
    for (; at < code.size() && code[at] >= '0' && code[at] <= '9'; ++at) status = status * 10 + (code[at] - '0');
    t->status = negative ? -status : status;
  } else if (line.empty()) {
    if (t->status >= 200) t->head_complete = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    if (t->head.capacity() < 512) t->head.reserve(512);
    t->head.append(line).push_back('\n');
    if (t->fields.capacity() == 0) t->fields.reserve(8);
    add_head_field(t->fields, line, colon);
  }
  return size * n;
}

// A first piece this small is kept in room of its own size: most such bodies come whole in it.
constexpr std::size_t kSmallPiece = 16384;
// A piece this small is looked at for ASCII in one go before it is scanned as UTF-8.
constexpr std::size_t kAsciiPiece = 1024;

// Whether the n bytes at p are all ASCII: eight at a time, the last eight overlapping those before.
bool all_ascii(const unsigned char* p, std::size_t n) {
  if (n < 8) {
    unsigned any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= p[i];
    return any < 0x80;
  }
  std::uint64_t any = 0;
  std::uint64_t x;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&x, p + i, 8);
    any |= x;
  }
  std::memcpy(&x, p + n - 8, 8);
  return ((any | x) & 0x8080808080808080ull) == 0;
}

// Room for a piece that does not fit: the whole body at once when its length is announced (and
// within the limit), else twice as much as so far. The length is asked for unless the first piece
// is small (the body most often ends with it; if not, it is asked for at the next piece). A large
// buffer is marked as such before it is filled.
[[gnu::noinline]] void make_body_room(Transfer* t, std::size_t len) {
  std::size_t room = std::max<std::size_t>(t->body.size() + len, 2 * t->body.capacity());
  curl_off_t announced = -1;
  if (!t->length_asked && (len > kSmallPiece || !t->body.empty()) && t->easy) {
    t->length_asked = true;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0 &&
        static_cast<std::uint64_t>(announced) <= t->limit)
      room = std::max(room, static_cast<std::size_t>(announced));
  }
  if (room >= kLargeBodyBuffer) {
    // The buffer of a large body let go before has its pages in place already.
    if (Bytes spare = SpareBodyBuffer::shared().take(room); spare.capacity() >= room) {
      spare.assign(t->body.begin(), t->body.end());
      t->body.swap(spare);
      return;
    }
  }
  t->body.reserve(room);
  if (room >= kLargeBodyBuffer) platform::advise_large_buffer(t->body.data(), t->body.capacity());
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t->body.size() + len > t->limit) [[unlikely]] {
    t->over_limit = true;
    return 0;  // aborts the transfer
  }
  if (t->body.size() + len > t->body.capacity()) make_body_room(t, len);
  const auto* piece = reinterpret_cast<const unsigned char*>(data);
  t->body.insert(t->body.end(), piece, piece + len);
  if (!t->utf8_broken) {
    // A small piece of ASCII after complete sequences (the usual small answer) is valid as it is.
    if (len <= kAsciiPiece && t->utf8_end + len == t->body.size() && all_ascii(piece, len)) {
      t->utf8_end += len;
    } else {
      const Utf8Scan scan = utf8_scan(
          std::string_view(reinterpret_cast<const char*>(t->body.data()) + t->utf8_end, t->body.size() - t->utf8_end));
      t->utf8_end += scan.valid_end;
      t->utf8_broken = scan.broken;
    }
  }
  t->chunks.add(len);
  return len;
}

// The body as the timeline shows it: at most 8 KiB (cut on a character boundary), one line per
// line of text, a trailing line break giving a last empty line.
std::vector<std::string> body_lines(std::string text) {
  std::vector<std::string> lines;
  if (text.size() > 8192) {
    std::size_t cut = 8192;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::size_t left = text.size() - cut;
    text = text.substr(0, cut) + "\n\xE2\x80\xA6 (" + std::to_string(left) + " more bytes truncated in timeline)";
  }
  if (text.empty()) return lines;
  std::size_t from = 0;
  while (from < text.size()) {
    auto lf = text.find('\n', from);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    std::size_t end = lf;
    if (end > from && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(from, end - from));
    from = lf + 1;
  }
  if (text.back() == '\n') lines.emplace_back();
  return lines;
}

std::string utc_text(std::chrono::system_clock::time_point at) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  if (ms < 0) ms = 0;
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // "YYYY-MM-DDTHH:MM:SS.mmmZ"
  std::string out = "0000-00-00T00:00:00.000Z";
  auto put = [&](std::size_t pos, long value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) out[pos + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  put(0, std::min(tm.tm_year + 1900L, 9999L), 4);
  put(5, tm.tm_mon + 1, 2);
  put(8, tm.tm_mday, 2);
  put(11, tm.tm_hour, 2);
  put(14, tm.tm_min, 2);
  put(17, tm.tm_sec, 2);
  put(20, static_cast<long>(ms % 1000), 3);
  return out;
}

// What a send's timeline is written from, noted as the send goes: the steps it reached and the
// facts their lines show. The lines themselves are written when the timeline is first read.
struct SendTrace {
  enum class Step { None, Opened, Connected, Requested };
  Step reached = Step::None;
  // Opened
  std::string url;  // credentials masked
  std::chrono::system_clock::time_point at;
  long long timeout_ms = 0;
  std::size_t jar = 0;
  // Connected
  std::string host;
  unsigned port = 0;
  // Requested
  std::string method, target;
  HeaderList shown_headers;  // secrets masked
  std::size_t agent_at = std::string::npos;  // the client's user agent is shown before this one
  std::optional<std::string> shown_body;
  // The response head
  bool response = false;
  std::string version;
  long status = 0;
  std::string head;
  ChunkLog chunks;
  // The end
  bool completed = false;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> error;
  // The clear values of sealed texts the request carries: masked in every line.
  std::vector<std::string> secrets;
};

// Noted into by the send before it is shared, read only after.
class SendTimeline final : public Timeline {
 public:
  SendTrace trace;

 private:
  void write(std::vector<TimelineEntry>& out) const override {
    const std::size_t first = out.size();
    write_lines(out);
    if (!trace.secrets.empty())
      for (std::size_t i = first; i < out.size(); ++i) out[i].text = mask_secrets(out[i].text, trace.secrets);
  }

  void write_lines(std::vector<TimelineEntry>& out) const {
    auto info = [&](std::string text) { out.push_back({TimelineKind::Info, std::move(text)}); };
    auto add = [&](TimelineKind kind, std::string text) { out.push_back({kind, std::move(text)}); };
    using Step = SendTrace::Step;
    if (trace.reached >= Step::Opened) {
      // The client's names do not change while the program runs.
      static const std::pair<std::string, std::string> kNames = [] {
        const curl_version_info_data* ver = curl_version_info(CURLVERSION_NOW);
        return std::pair<std::string, std::string>(std::string("libcurl/") + (ver && ver->version ? ver->version : ""),
                                                   ver && ver->ssl_version ? ver->ssl_version : "TLS");
      }();
      const std::string& client = kNames.first;
      const std::string& tls_name = kNames.second;
      info("Preparing request to " + trace.url);
      info("Current time is " + utc_text(trace.at));
      info("Using " + client + " (" + tls_name + ") via Workdeck GUI");
      info("Using default HTTP version");
      info("Enable timeout of " + std::to_string(trace.timeout_ms) + "ms");
      info("Enable automatic URL encoding");
      info("Enable SSL validation (" + tls_name + ")");
      info("Enable cookie sending with jar of " + std::to_string(trace.jar) + " cookies");
    }
    if (trace.reached >= Step::Connected) {
      info("Connected to " + trace.host + " (" + trace.host + ") port " + std::to_string(trace.port));
      info("");
    }
    if (trace.reached >= Step::Requested) {
      add(TimelineKind::Request, trace.method + " " + trace.target + " HTTP/1.1");
      if (!trace.host.empty())
        add(TimelineKind::Request, "Host: " + trace.host +
                                       (trace.port == 0 || trace.port == 80 || trace.port == 443 ? "" : ":" + std::to_string(trace.port)));
      bool accept = false;
      for (std::size_t i = 0; i <= trace.shown_headers.size(); ++i) {
        if (i == trace.agent_at) add(TimelineKind::Request, canonical_header_name("user-agent") + ": " + std::string(kAgent));
        if (i == trace.shown_headers.size()) break;
        const auto& [name, value] = trace.shown_headers[i];
        add(TimelineKind::Request, canonical_header_name(name) + ": " + value);
        accept = accept || ascii_iequals(name, "accept");
      }
      if (!accept) add(TimelineKind::Request, "Accept: */*");
      if (trace.shown_body) {
        const std::size_t n = trace.shown_body->size();
        info("");
        for (auto& line : body_lines(*trace.shown_body)) add(TimelineKind::Body, std::move(line));
        info("");
        info("upload completely sent off: " + std::to_string(n) + " out of " + std::to_string(n) + " bytes");
      }
    }
    if (trace.response) {
      const std::string_view reason = status_reason(static_cast<unsigned>(trace.status));
      info("");
      add(TimelineKind::Response, trace.version + " " + std::to_string(trace.status) +
                                      (reason.empty() ? std::string() : " " + std::string(reason)));
      for (const auto& [name, value] : read_head_fields(trace.head))
        add(TimelineKind::Response, canonical_header_name(name) + ": " + value);
      info("");
      for (std::size_t i = 0; i < trace.chunks.kept; ++i) info("Received " + format_bytes(trace.chunks.first[i]) + " chunk");
      if (trace.chunks.more > 0)
        info("Received " + std::to_string(trace.chunks.more) + " more chunks (" + format_bytes(trace.chunks.more_bytes) + ")");
    }
    if (trace.completed) {
      info("Connection to host " + trace.host + " left intact");
      info("Request completed in " + std::to_string(trace.elapsed_ms) + " ms");
    }
    if (trace.error) info(*trace.error);
  }

};

// The methods a send takes, each with the keys its handles are kept under. The handles of plain
// sends keep their options between sends: every send of one method and body form sets the same
// options (see curl::HandlePool::take). Multipart sends and sends that trust an extra certificate
// file take a fresh handle each time.
struct Method {
  std::string_view name;  // as sent; a literal, so its data() ends with a NUL as libcurl reads it
  std::string_view key, body_key;
};
constexpr Method kMethods[] = {
    {"GET", "send GET", "send GET body"},          {"POST", "send POST", "send POST body"},
    {"PUT", "send PUT", "send PUT body"},          {"DELETE", "send DELETE", "send DELETE body"},
    {"HEAD", "send HEAD", "send HEAD body"},       {"OPTIONS", "send OPTIONS", "send OPTIONS body"},
    {"PATCH", "send PATCH", "send PATCH body"}};
constexpr const Method& kGet = kMethods[0];
constexpr const Method& kPost = kMethods[1];
constexpr const Method& kHead = kMethods[4];

// The method named in any case, or null.
const Method* find_method(std::string_view name) {
  for (const Method& m : kMethods)
    if (ascii_iequals(name, m.name)) return &m;
  return nullptr;
}

std::string_view reuse_key(const Method& method, BodyKind body, bool extra_ca) {
  if (body == BodyKind::Multipart || extra_ca) return {};
  return body != BodyKind::None ? method.body_key : method.key;
}

// One send, step by step. Every step notes what its timeline lines show; a failing step ends
// the send with its error as the last line.
class Exchange {
 public:
  Exchange(ResolvedRequest& request, const SendOptions& options, HttpResponseView& out)
      : req_(request), options_(options), out_(out), start_(std::chrono::steady_clock::now()) {
    transfer_.limit = options_.max_body_bytes;
  }

  void run() {
    trace_.secrets = std::move(req_.secrets);
    // Sent without the credentials it names, a request would reach the server as another one.
    if (req_.credentials_unopened) return fail(unopened_credentials_error());
    method_ = find_method(req_.method);
    if (!method_) return fail("Unsupported HTTP method: " + ascii_upper(req_.method));
    note_opening();
    handle_ = curl::shared_pool().take(reuse_key(*method_, req_.body_kind, options_.extra_ca_file.has_value()));
    if (!handle_) {
      const std::string why = curl::library_failure();
      return fail("HTTP client error: " + (why.empty() ? std::string("the transfer handle cannot be created") : why));
    }
    if (auto ok = build_url(); !ok) return fail(ok.error());
    trace_.reached = SendTrace::Step::Connected;
    build_headers();
    if (auto ok = build_body(); !ok) return fail(ok.error());
    add_shown_content_headers();
    trace_.method.assign(method_->name);
    trace_.reached = SendTrace::Step::Requested;
    if (auto ok = set_transfer_options(); !ok) return fail(ok.error());
    CURLcode rc = handle_.perform(options_.cancel);
    note_sent_method();
    if (rc != CURLE_OK) return transfer_failed(rc);
    collect_response_head();
    complete();
  }

 private:
  std::uint64_t elapsed_ms() const {
    auto d = std::chrono::steady_clock::now() - start_;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }

  // The record gets its timeline; the URL shown is the request's, masked when it names a user
  // (which takes an "@").
  void finish() {
    if (trace_.reached >= SendTrace::Step::Opened)
      trace_.url = req_.url.find('@') == std::string::npos ? std::move(req_.url) : mask_url_credentials(req_.url);
    out_.timeline = std::move(timeline_);
  }

  void fail(std::string message) {
    // libcurl's own texts name the host, the port or a path it could not reach.
    if (!trace_.secrets.empty()) message = mask_secrets(message, trace_.secrets);
    trace_.error = message;
    out_.error = std::move(message);
    out_.elapsed_ms = elapsed_ms();
    finish();
  }

  static Result<void> fail_text(std::string text) { return tl::unexpected(std::move(text)); }

  // What the client is and how it is set up, as curl's verbose output opens.
  void note_opening() {
    std::size_t jar = req_.cookie_header ? count_cookies(*req_.cookie_header) : 0;
    for (const auto& h : req_.headers)
      if (h.enabled && ascii_iequals(trim_ws(h.name), "cookie")) jar += count_cookies(h.value);
    trace_.reached = SendTrace::Step::Opened;
    trace_.at = std::chrono::system_clock::now();
    trace_.timeout_ms = static_cast<long long>(options_.timeout.count());
    trace_.jar = jar;
  }

  // The URL with the enabled query rows appended. A URL sent as the request has it is not copied
  // (see sent_url).
  Result<void> build_url() {
    auto parsed = parse_url_shared(req_.url);
    if (!parsed) return fail_text("Invalid URL: " + parsed.error());
    std::vector<NameValueRow> query_rows;
    for (const auto& q : req_.query)
      if (q.enabled && !trim_ws(q.name).empty()) query_rows.push_back(q);
    if (!query_rows.empty()) {
      auto appended = url_append_query(req_.url, query_rows);
      if (!appended) return fail_text("Invalid URL: " + appended.error());
      url_ = std::move(*appended);
      parsed = parse_url_shared(url_);
      if (!parsed) return fail_text("Invalid URL: " + parsed.error());
    } else if ((*parsed)->serialized != req_.url) {
      url_ = (*parsed)->serialized;
    }
    const UrlParts& parts = **parsed;
    // What goes out: the host in its ASCII form, and no "?" for an empty query.
    trace_.host = parts.wire_host.empty() ? parts.host : parts.wire_host;
    trace_.port = parts.port;
    trace_.target = parts.path;
    if (parts.query && !parts.query->empty()) trace_.target.append("?").append(*parts.query);
    return {};
  }

  // The URL as sent: the request's own when its normal form is the same.
  const std::string& sent_url() const { return url_.empty() ? req_.url : url_; }

  void set_header(const std::string& name, std::string value, std::string shown) {
    headers_.set(name, std::move(value));
    trace_.shown_headers.emplace_back(name, std::move(shown));
  }

  // The enabled header rows (invalid names and values skipped), then the authorization, the
  // merged cookie and the user agent.
  void build_headers() {
    if (!req_.headers.empty()) {
      headers_.items.reserve(req_.headers.size() + 3);
      trace_.shown_headers.reserve(req_.headers.size() + 5);
    }
    std::vector<std::string> cookie_values;
    for (const auto& h : req_.headers) {
      if (!h.enabled) continue;
      auto trimmed = trim_ws(h.name);
      if (trimmed.empty()) continue;
      if (ascii_iequals(trimmed, "content-type")) content_type_row_ = true;
      if (!is_token(trimmed) || !valid_header_value(h.value)) continue;
      std::string name = ascii_lower(trimmed);
      if (name == "cookie") {
        cookie_values.push_back(h.value);
        continue;
      }
      headers_.add(name, h.value);
      trace_.shown_headers.emplace_back(name, name == "authorization" ? mask_authorization(h.value) : h.value);
    }
    std::optional<std::string> authorization;
    if (req_.auth_kind == AuthKind::Bearer && !req_.auth_token.empty())
      authorization = "Bearer " + req_.auth_token;
    else if (req_.auth_kind == AuthKind::Basic)
      authorization = "Basic " + base64_encode(req_.auth_username + ":" + req_.auth_password);
    if (authorization && valid_header_value(*authorization))
      set_header("authorization", *authorization, mask_authorization(*authorization));
    if (auto cookie = merge_cookie_headers(req_.cookie_header, cookie_values); cookie && valid_header_value(*cookie))
      set_header("cookie", *cookie, *cookie);
    if (!headers_.has("user-agent")) {
      // None among the rows: the client's goes after them, with nothing to replace (the
      // headers added later come after it). Its place is noted rather than a copy of it kept.
      agent_at_ = headers_.items.size();
      trace_.agent_at = trace_.shown_headers.size();
    }
  }

  // The body as sent and as shown, and the content type it implies.
  Result<void> build_body() {
    auto& shown_body = trace_.shown_body;
    switch (req_.body_kind) {
      case BodyKind::None:
        break;
      case BodyKind::Json:
        sent_body_ = req_.body_json;
        shown_body = std::move(req_.body_json);
        has_body_ = true;
        if (!content_type_row_) headers_.set("content-type", "application/json");
        break;
      case BodyKind::Form: {
        std::string shown;
        for (const auto& f : req_.form_fields) {
          if (!f.enabled || trim_ws(f.name).empty()) continue;
          if (!sent_body_.empty() || !shown.empty()) sent_body_ += '&', shown += '&';
          sent_body_ += www_form_serialize(f.name) + "=" + www_form_serialize(f.value);
          shown += form_encode_component(f.name) + "=" + form_encode_component(f.value);
        }
        shown_body = std::move(shown);
        has_body_ = true;
        if (!headers_.has("content-type")) headers_.set("content-type", "application/x-www-form-urlencoded");
        break;
      }
      case BodyKind::Multipart:
        return build_multipart();
      case BodyKind::Raw:
        sent_body_ = req_.body_raw;
        shown_body = std::move(req_.body_raw);
        has_body_ = true;
        break;
    }
    return {};
  }

  Result<void> build_multipart() {
    mime_.reset(curl_mime_init(handle_.get()));
    std::string shown = "(multipart/form-data)";
    for (const auto& f : req_.multipart_fields) {
      if (!f.enabled || trim_ws(f.name).empty()) continue;
      curl_mimepart* part = curl_mime_addpart(mime_.get());
      curl_mime_name(part, f.name.c_str());
      if (f.is_file) {
        std::FILE* probe = std::fopen(f.file_path.c_str(), "rb");
        if (!probe) return fail_text("Multipart file `" + f.file_path + "`: " + std::strerror(errno));
        std::fclose(probe);
        curl_mime_filedata(part, f.file_path.c_str());
        shown += "\n" + f.name + "=<file:" + f.file_path + ">";
      } else {
        curl_mime_data(part, f.value.data(), f.value.size());
        shown += "\n" + f.name + "=" + f.value;
      }
    }
    trace_.shown_body = std::move(shown);
    has_body_ = true;
    return {};
  }

  bool shown_has(std::string_view name) const {
    for (const auto& [k, v] : trace_.shown_headers)
      if (ascii_iequals(k, name)) return true;
    return false;
  }

  // The content type and length the client adds, in the shown head only.
  void add_shown_content_headers() {
    auto& shown = trace_.shown_headers;
    if ((req_.body_kind == BodyKind::Json || req_.body_kind == BodyKind::Form) && !content_type_row_ &&
        !shown_has("content-type"))
      shown.emplace_back("content-type", req_.body_kind == BodyKind::Json ? "application/json"
                                                                           : "application/x-www-form-urlencoded");
    std::size_t n = trace_.shown_body ? trace_.shown_body->size() : 0;
    if (req_.body_kind != BodyKind::Multipart && n > 0 && !shown_has("content-length"))
      shown.emplace_back("content-length", std::to_string(n));
  }

  Result<void> set_transfer_options() {
    CURL* c = handle_.get();
    // The header lines, one after the other (names are tokens and values hold no line break);
    // a kept handle sending the same lines again keeps the list it built for them.
    std::size_t room = 64;
    for (const auto& [name, value] : headers_.items) room += name.size() + value.size() + 3;
    std::string& lines = handle_.header_lines_buffer();
    lines.reserve(room);
    auto add_line = [&](std::string_view name, std::string_view value) {
      lines += name;
      lines += value.empty() ? ";" : ": ";
      lines += value;
      lines += '\n';
    };
    for (std::size_t i = 0; i <= headers_.items.size(); ++i) {
      if (i == agent_at_) add_line("user-agent", kAgent);
      if (i < headers_.items.size()) add_line(headers_.items[i].first, headers_.items[i].second);
    }
    if (!headers_.has("content-type") && (req_.body_kind == BodyKind::Raw || (method_ == &kPost && !has_body_)))
      lines += "Content-Type:\n";  // no form content type made up by the client
    // libcurl asks for "100-continue" only before a body it uploads.
    if ((has_body_ || mime_) && !headers_.has("expect")) lines += "Expect:\n";

    // A handle kept from a send of the same kind has these already.
    if (!handle_.reused()) {
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
      if (options_.extra_ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options_.extra_ca_file->c_str());
      // Half a megabyte read at once: a large body arrives in a few hundred reads rather than
      // thousands (libcurl takes the buffer for the transfer). What arrives is handed on as it
      // comes, never held back to fill it.
      curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 524288L);
      curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    }
    handle_.set_url(sent_url());
    handle_.set_stored(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    // No proxy setting here: the handle keeps the common list of loopback hosts (see
    // curl::set_common_options), which libcurl matches against each host the send reaches, a
    // redirect's too, so a host redirected to is sent through the environment's proxy.
    handle_.set_stored(CURLOPT_HEADERDATA, &transfer_);
    handle_.set_stored(CURLOPT_WRITEDATA, &transfer_);
    transfer_.easy = c;
    if (!handle_.set_header_lines(lines)) return fail_text("HTTP client error: out of memory");
    set_method(c);
    return {};
  }

  // The method and the body are set on every send, on a reused handle as on a fresh one: the
  // request kind libcurl derives from them (GET, POST, upload of a form) stays with the handle,
  // so a POST without a body would otherwise go out as whatever the handle sent last, or as GET.
  void set_method(CURL* c) {
    const bool plain_post = method_ == &kPost;
    if (method_ == &kHead) {
      // A HEAD request carries no body: libcurl would wait for a response body after one.
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (mime_) {
      curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
      curl_easy_setopt(c, CURLOPT_MIMEPOST, mime_.get());
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, plain_post ? nullptr : method_->name.data());
    } else if (has_body_ || plain_post) {
      // A POST without a body still goes out as POST, with a length of 0.
      curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent_body_.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, sent_body_.c_str());
      // Giving the body turns the method into POST: the custom method goes on after it.
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, plain_post ? nullptr : method_->name.data());
    } else if (method_ == &kGet && handle_.reused()) {
      // Kept from a GET of the same form: it is set for GET already.
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_ == &kGet ? nullptr : method_->name.data());
    }
  }

  // The request line of the timeline names the method libcurl sent: the one set, unless a
  // redirect may have been followed (which can turn it into GET): more than one head, or one
  // that redirects (its follow may have failed before an answer).
  void note_sent_method() {
    const bool redirected = transfer_.status >= 300 && transfer_.status < 400;
    if (transfer_.heads == 0 || (transfer_.heads == 1 && !redirected)) return;
    char* sent = nullptr;
    if (curl_easy_getinfo(handle_.get(), CURLINFO_EFFECTIVE_METHOD, &sent) == CURLE_OK && sent && *sent &&
        trace_.method != sent)
      trace_.method = sent;
  }

  bool stopped() const { return options_.cancel && options_.cancel->load(); }

  // A failed transfer: what arrived of the response is kept in the timeline.
  // What a failed transfer reached: its timeline shows no connection and no request that never
  // happened (a refused connection, a name that does not resolve, a scheme not taken).
  void note_reached() {
    long sent = 0;
    curl_off_t connected_us = 0;
    if (curl_easy_getinfo(handle_.get(), CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0) return;
    const bool connected =
        curl_easy_getinfo(handle_.get(), CURLINFO_CONNECT_TIME_T, &connected_us) == CURLE_OK && connected_us > 0;
    trace_.reached = connected ? SendTrace::Step::Connected : SendTrace::Step::Opened;
  }

  [[gnu::cold, gnu::noinline]] void transfer_failed(CURLcode rc) {
    note_reached();
    const char* text = handle_.error_text();
    std::string why = text[0] ? std::string(text) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_ABORTED_BY_CALLBACK && stopped()) {
      if (transfer_.head_complete) collect_response_head();
      return fail(kStoppedError);
    }
    if (!transfer_.head_complete) return fail("Request failed: " + why);
    collect_response_head();
    if (transfer_.over_limit) why = "the response body is larger than " + format_bytes(options_.max_body_bytes);
    return fail("Read body failed: " + why);
  }

  // Status line and headers: each name once, with all its values in the order received.
  void collect_response_head() {
    out_.status = static_cast<std::uint16_t>(transfer_.status);
    out_.status_text.assign(status_reason(static_cast<unsigned>(transfer_.status)));
    out_.headers = std::move(transfer_.fields);
    for (const auto& [name, value] : out_.headers)
      if (std::string_view(name) == std::string_view("set-cookie")) out_.set_cookies.push_back(value);
    trace_.response = true;
    trace_.version = std::move(transfer_.version);
    trace_.status = transfer_.status;
    trace_.head = std::move(transfer_.head);
    trace_.chunks = transfer_.chunks;
  }

  // The finished record: body in its forms, preview kind, timing.
  void complete() {
    out_.elapsed_ms = elapsed_ms();
    trace_.completed = true;
    trace_.elapsed_ms = out_.elapsed_ms;
    using namespace std::string_view_literals;
    for (const auto& [name, value] : out_.headers) {
      const std::string_view n = name;
      if (out_.content_type.empty() && n == "content-type"sv) out_.content_type = value;
      if (out_.content_disposition.empty() && n == "content-disposition"sv) out_.content_disposition = value;
    }
    std::string_view body_view(reinterpret_cast<const char*>(transfer_.body.data()), transfer_.body.size());
    out_.preview_kind = choose_preview_kind(out_.content_type, body_view);
    out_.body_bytes = transfer_.body.size();
    out_.body_truncated = out_.body_bytes > kLargeBody;
    // Checked as it arrived: the preview does not read it again to know.
    out_.body_full_utf8 = !transfer_.utf8_broken && transfer_.utf8_end == transfer_.body.size();
    if (out_.body_truncated && is_textual(out_.preview_kind)) out_.body = std::make_shared<const std::string>();
    else out_.body = make_body_preview(out_.preview_kind, body_view, out_.body_full_utf8);
    auto full = share_body(std::move(transfer_.body));
    out_.body_full = full;
    if (full->size() <= kRawBodyLimit) out_.body_raw = full;
    else out_.body_raw = std::make_shared<const Bytes>(full->begin(), full->begin() + kRawBodyLimit);
    out_.ok = out_.status < 400;
    finish();
  }

  ResolvedRequest& req_;
  const SendOptions& options_;
  HttpResponseView& out_;
  const std::chrono::steady_clock::time_point start_;
  std::shared_ptr<SendTimeline> timeline_ = std::make_shared<SendTimeline>();
  SendTrace& trace_ = timeline_->trace;

  const Method* method_ = nullptr;
  std::string url_;
  HeaderMap headers_;  // as sent
  bool content_type_row_ = false;
  std::size_t agent_at_ = std::string::npos;  // the client's user agent goes before this header
  std::string sent_body_;
  bool has_body_ = false;

  Transfer transfer_;
  std::unique_ptr<curl_mime, MimeDeleter> mime_;
  // Last, so that it goes back to the pool before the body and form it points at are freed.
  curl::Handle handle_;
};

}  // namespace

SpareBodyBuffer& SpareBodyBuffer::shared() {
  // Never destroyed: a body may be let go while the program ends.
  static SpareBodyBuffer* const spare = new SpareBodyBuffer;
  return *spare;
}

Bytes SpareBodyBuffer::take(std::size_t room) {
  std::lock_guard lock(mutex_);
  if (spare_.capacity() < room || spare_.capacity() / 2 > room) return {};
  return std::exchange(spare_, {});
}

void SpareBodyBuffer::keep(Bytes&& bytes) {
  if (bytes.capacity() < kLargeBodyBuffer || bytes.capacity() > kMaxResponseBody) return;
  Bytes kept = std::move(bytes);
  kept.clear();
  platform::advise_buffer_unused(kept.data(), kept.capacity());
  std::lock_guard lock(mutex_);
  // The buffer kept before is freed as this one leaves the scope, after the lock.
  std::swap(spare_, kept);
}

std::size_t SpareBodyBuffer::kept_room() const {
  std::lock_guard lock(mutex_);
  return spare_.capacity();
}

void SpareBodyBuffer::clear() {
  Bytes gone;
  std::lock_guard lock(mutex_);
  std::swap(spare_, gone);
}

std::shared_ptr<const Bytes> share_body(Bytes&& body) {
  if (body.capacity() < kLargeBodyBuffer) return std::make_shared<const Bytes>(std::move(body));
  return std::shared_ptr<const Bytes>(new Bytes(std::move(body)), [](const Bytes* shared) {
    auto* whole = const_cast<Bytes*>(shared);  // made as a Bytes of its own above
    SpareBodyBuffer::shared().keep(std::move(*whole));
    delete whole;
  });
}

HttpResponseView send_http_request(ResolvedRequest&& request, const SendOptions& options) {
  HttpResponseView out;
  Exchange(request, options, out).run();
  return out;
}

HttpResponseView send_http_request(const ResolvedRequest& request, const SendOptions& options) {
  ResolvedRequest copy = request;
  return send_http_request(std::move(copy), options);
}

}  // namespace wd::api_bench
