/*
 * Turns a response record into its stored JSON and back, formats byte sizes and computes a short
 * fingerprint of a response. One field table, kResponseFields, drives both writing and reading, so
 * the two directions cannot drift apart; the shared parts and the headers go through spellings of
 * their own. An absent shared part counts as an empty one throughout: the accessors return a
 * static empty value for it, and comparing, hashing and writing all go through that rule.
 * Comparing or writing a record also forces a timeline whose lines are not yet written.
 */
#include "api_bench/response.hpp"

#include <cstdio>
#include <cstring>

#include "common/json_record.hpp"
#include "api_bench/response_json.hpp"

namespace wd::api_bench {

using json::Json;

namespace {

// These names serve both preview_kind_name and the stored JSON, so a changed spelling also changes
// which stored records can be read.
constexpr json::EnumName<PreviewKind> kPreviewKinds[] = {
    {PreviewKind::Text, "text"}, {PreviewKind::Json, "json"},   {PreviewKind::Html, "html"},
    {PreviewKind::Xml, "xml"},   {PreviewKind::Image, "image"}, {PreviewKind::Binary, "binary"}};
constexpr json::EnumName<TimelineKind> kTimelineKinds[] = {{TimelineKind::Info, "info"},
                                                     {TimelineKind::Request, "request"},
                                                     {TimelineKind::Body, "body"},
                                                     {TimelineKind::Response, "response"}};

// The accessors return references, so an absent part needs an object that outlives the call; a
// temporary would dangle.
const std::string kEmptyText;
const Bytes kEmptyBytes;
const std::vector<TimelineEntry> kEmptyTimeline;

}  // namespace

const char* preview_kind_name(PreviewKind k) { return json::enum_to_name(k, kPreviewKinds); }
const char* timeline_kind_name(TimelineKind k) { return json::enum_to_name(k, kTimelineKinds); }

const std::string& HttpResponseView::body_text() const { return body ? *body : kEmptyText; }
const Bytes& HttpResponseView::raw() const { return body_raw ? *body_raw : kEmptyBytes; }
// written_ is set only in the constructor, so it can be read without a lock. Otherwise call_once
// lets one reader write while the others wait for it; if write throws, the flag stays unset and
// the next reader tries again.
const std::vector<TimelineEntry>& Timeline::lines() const {
  if (!written_) std::call_once(once_, [this] { write(lines_); });
  return lines_;
}

const std::vector<TimelineEntry>& HttpResponseView::lines() const { return timeline ? timeline->lines() : kEmptyTimeline; }

// Going through the accessors makes a null body equal to an empty one. The timeline comes last
// because && stops at the first difference: unwritten lines are produced only when everything else
// matches. The memory-only members take no part.
bool same_stored_fields(const HttpResponseView& a, const HttpResponseView& b) {
  return a.ok == b.ok && a.status == b.status && a.status_text == b.status_text &&
         a.elapsed_ms == b.elapsed_ms && a.body_text() == b.body_text() && a.raw() == b.raw() &&
         a.body_bytes == b.body_bytes && a.body_truncated == b.body_truncated &&
         a.content_type == b.content_type && a.content_disposition == b.content_disposition &&
         a.preview_kind == b.preview_kind && a.headers == b.headers && a.set_cookies == b.set_cookies &&
         a.error == b.error && a.lines() == b.lines();
}

// The unit is chosen before rounding, so 1048575 is still counted in KB and gives "1024.0 KB", not
// "1 MB".
std::string format_bytes(std::uint64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  std::uint64_t unit = 1024;
  const char* name = " KB";
  if (n >= (std::uint64_t{1} << 30)) {
    unit = std::uint64_t{1} << 30;
    name = " GB";
  } else if (n >= (std::uint64_t{1} << 20)) {
    unit = std::uint64_t{1} << 20;
    name = " MB";
  }
  // Exact multiples are written without a decimal: 2048 gives "2 KB", while 2049 goes on to printf
  // and gives "2.0 KB".
  if (n % unit == 0) return std::to_string(n / unit) + name;
  char buf[64];
  // printf rounds the exact binary value of the double to nearest, ties to even.
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(n) / static_cast<double>(unit));
  return buf + std::string(name);
}

namespace {

// A streaming hash: tail collects bytes until eight are there, then they are mixed in as one word.
// How the input is split over write calls does not matter, only the order of its bytes.
struct SipHash13 {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  std::uint64_t tail = 0;
  unsigned ntail = 0;
  std::uint64_t length = 0;

  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
  void write(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      // The first byte goes lowest: 0x01 then 0x02 gives 0x0201 on any machine. ntail stays below
      // 8, so the shift is at most 56.
      tail |= static_cast<std::uint64_t>(p[i]) << (8 * ntail);
      if (++ntail == 8) {
        compress(tail);
        tail = 0;
        ntail = 0;
      }
    }
    length += n;
  }
  // Spells the number out low byte first instead of hashing its memory, so the byte order of the
  // machine has no influence.
  void write_u64(std::uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    write(b, 8);
  }
  std::uint64_t finish() {
    // At most seven bytes are pending, so the top byte is free for the length modulo 256. After 11
    // bytes, three are pending and the top byte is 0x0b. Without the length, trailing zero bytes
    // would leave no trace. The state is changed here, so call this once, at the end.
    std::uint64_t b = ((length & 0xff) << 56) | tail;
    compress(b);
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

}  // namespace

std::uint64_t response_fingerprint(const HttpResponseView& r) {
  SipHash13 h;
  unsigned char status[2] = {static_cast<unsigned char>(r.status & 0xff), static_cast<unsigned char>(r.status >> 8)};
  h.write(status, 2);
  h.write_u64(r.body_bytes);
  h.write(r.content_type.data(), r.content_type.size());
  // Closes the variable-length content type with a byte that UTF-8 text does not contain, so its
  // end cannot be confused with the size that follows.
  unsigned char ff = 0xff;
  h.write(&ff, 1);
  const auto& raw = r.raw();
  h.write_u64(raw.size());
  // Two bytes keep the cost the same for a body of any size, so equal fingerprints do not prove
  // equal bodies. A one-byte body writes that byte twice; an empty one is skipped because front
  // and back need an element.
  if (!raw.empty()) {
    h.write(&raw.front(), 1);
    h.write(&raw.back(), 1);
  }
  return h.finish();
}

// ---- JSON ----------------------------------------------------------------------------------

const auto kTimelineFields = json::record<TimelineEntry>(
    "TimelineEntry", json::required("kind", &TimelineEntry::kind, json::spelt_by(kTimelineKinds)),
    json::required("text", &TimelineEntry::text));
// The pointer only picks the overload by its type; nothing is read through it.
const auto& stored_record(const TimelineEntry*) { return kTimelineFields; }

namespace {

// The shared parts are stored as their content; an empty one is read back as none.
const auto kBodySpelling = json::spelling(
    [](const Json& j, SharedText& out) -> std::string {
      std::string text;
      auto err = json::read_value(j, text);
      // On an error or an empty text, out is left alone, which in a fresh record means null.
      if (err.empty() && !text.empty()) out = std::make_shared<const std::string>(std::move(text));
      return err;
    },
    [](const SharedText& body) { return Json(body ? *body : kEmptyText); });

const auto kRawSpelling = json::spelling(
    [](const Json& j, SharedBytes& out) -> std::string {
      auto bytes = deserialize_body_raw(j);
      if (!bytes) return bytes.error();
      out = std::move(*bytes);
      return {};
    },
    [](const SharedBytes& raw) { return Json(base64_encode(raw ? *raw : kEmptyBytes)); });

// Headers as pairs of [name, value]: a name may come more than once.
const auto kHeadersSpelling = json::spelling(
    [](const Json& j, std::vector<std::pair<std::string, std::string>>& out) -> std::string {
      if (!j.is_array()) return std::string("expected a list, found ") + j.type_name();
      for (const auto& pair : j) {
        // The shape is checked before the elements are used. Pairs are appended, so an error
        // halfway leaves the earlier ones in out; read_value discards them with its local record.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          return "a header must be a list of two strings";
        out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
      return {};
    },
    [](const std::vector<std::pair<std::string, std::string>>& headers) {
      // Starting from an array makes a response without headers come out as an empty list, which
      // the reader accepts.
      Json list = Json::array();
      for (const auto& [n, v] : headers) list.push_back(Json::array({n, v}));
      return list;
    });

const auto kTimelineSpelling = json::spelling(
    [](const Json& j, SharedTimeline& out) -> std::string {
      std::vector<TimelineEntry> lines;
      auto err = json::read_plain(j, lines);
      // A timeline made from lines counts as written from the start, so its write is never called.
      if (err.empty() && !lines.empty()) out = make_timeline(std::move(lines));
      return err;
    },
    [](const SharedTimeline& t) { return json::write_plain(t ? t->lines() : kEmptyTimeline); });

// Every key may be missing; the complete body is never stored.
const auto kResponseFields = json::record<HttpResponseView>(
    "HttpResponseView", json::field("ok", &HttpResponseView::ok), json::field("status", &HttpResponseView::status),
    json::field("status_text", &HttpResponseView::status_text),
    json::field("elapsed_ms", &HttpResponseView::elapsed_ms), json::field("body", &HttpResponseView::body, kBodySpelling),
    json::field("body_raw", &HttpResponseView::body_raw, kRawSpelling),
    json::field("body_bytes", &HttpResponseView::body_bytes),
    json::field("body_truncated", &HttpResponseView::body_truncated),
    json::field("content_type", &HttpResponseView::content_type),
    json::field("content_disposition", &HttpResponseView::content_disposition),
    json::field("preview_kind", &HttpResponseView::preview_kind, json::spelt_by(kPreviewKinds)),
    json::field("headers", &HttpResponseView::headers, kHeadersSpelling),
    json::field("set_cookies", &HttpResponseView::set_cookies), json::field("error", &HttpResponseView::error),
    json::field("timeline", &HttpResponseView::timeline, kTimelineSpelling));

}  // namespace

Json response_to_json(const HttpResponseView& r) { return json::write_record(kResponseFields, r); }

// Reads into a local record, so a failure leaves out untouched. Success replaces all of out:
// missing keys get their defaults, and the memory-only members are reset too.
std::string read_value(const Json& v, HttpResponseView& out) {
  HttpResponseView x;
  auto err = json::read_record_fields(kResponseFields, v, x);
  if (err.empty()) out = std::move(x);
  return err;
}

}  // namespace wd::api_bench
