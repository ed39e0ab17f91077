#include "page_lens/body_rules.hpp"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "common/text.hpp"
#include "common/text_compare.hpp"
#include "page_lens/url_parts.hpp"

namespace wd::page_lens {

extern const char* const kCaptureScriptSource;  // capture_script.cpp, made from capture_script.js

namespace {


std::size_t ifind(std::string_view hay, std::string_view needle, std::size_t from = 0) {
  if (needle.empty()) return from;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool ok = true;
    for (std::size_t k = 0; k < needle.size(); ++k) {
      char a = hay[i + k];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (a != needle[k]) {
        ok = false;
        break;
      }
    }
    if (ok) return i;
  }
  return std::string_view::npos;
}

std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

bool starts_gzip(std::string_view b) {
  return b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0x1F && static_cast<unsigned char>(b[1]) == 0x8B;
}
bool starts_zstd(std::string_view b) {
  return b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0x28 && static_cast<unsigned char>(b[1]) == 0xB5 &&
         static_cast<unsigned char>(b[2]) == 0x2F && static_cast<unsigned char>(b[3]) == 0xFD;
}

// zlib inflate; window_bits 15+16 gzip, 15 zlib, -15 raw. Partial output on failure.
bool inflate_into(std::string_view in, int window_bits, std::size_t limit, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  int rc = Z_OK;
  bool ok = false;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t got = sizeof buf - zs.avail_out;
    std::size_t room = limit - std::min(limit, out.size());
    out.append(buf, std::min(got, room));
    if (got > room) break;  // bounded: stop at the limit
    if (rc == Z_STREAM_END) {
      // gzip may hold further members.
      if (window_bits > 15 && zs.avail_in > 0 && starts_gzip({reinterpret_cast<char*>(zs.next_in), zs.avail_in})) {
        inflateReset(&zs);
        continue;
      }
      ok = true;
      break;
    }
    if (rc != Z_OK) break;
    if (zs.avail_in == 0 && got == 0) break;  // truncated input
  }
  inflateEnd(&zs);
  return ok;
}

bool brotli_into(std::string_view in, std::size_t limit, std::string& out) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return false;
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
  size_t avail_in = in.size();
  bool ok = false;
  uint8_t buf[16384];
  while (true) {
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    auto rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    std::size_t got = sizeof buf - avail_out;
    std::size_t room = limit - std::min(limit, out.size());
    out.append(reinterpret_cast<char*>(buf), std::min(got, room));
    if (got > room) break;
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      ok = true;
      break;
    }
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    break;  // error or truncated input
  }
  BrotliDecoderDestroyInstance(st);
  return ok;
}

bool zstd_into(std::string_view in, std::size_t limit, std::string& out) {
  ZSTD_DStream* ds = ZSTD_createDStream();
  if (!ds) return false;
  ZSTD_initDStream(ds);
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  char buf[16384];
  bool ok = false;
  std::size_t last = 1;
  while (true) {
    ZSTD_outBuffer ob{buf, sizeof buf, 0};
    last = ZSTD_decompressStream(ds, &ob, &ib);
    if (ZSTD_isError(last)) break;
    std::size_t room = limit - std::min(limit, out.size());
    out.append(buf, std::min(ob.pos, room));
    if (ob.pos > room) break;
    if (last == 0 && ib.pos == ib.size) {
      ok = true;
      break;
    }
    if (ib.pos == ib.size && ob.pos < sizeof buf) break;  // needs input that is not there
  }
  ZSTD_freeDStream(ds);
  return ok;
}

// One coding undone; false when it is unknown or fails (out holds what was decoded).
bool undo_coding(std::string_view coding, std::string_view in, std::size_t limit, std::string& out) {
  out.clear();
  if (coding == "br") return brotli_into(in, limit, out);
  if (coding == "zst" || coding == "zstd") return zstd_into(in, limit, out);
  if (coding == "gzip" || coding == "x-gzip") return inflate_into(in, 15 + 16, limit, out);
  if (coding == "deflate") {
    if (inflate_into(in, 15, limit, out)) return true;
    out.clear();
    return inflate_into(in, -15, limit, out);
  }
  return false;
}

}  // namespace

std::optional<std::string> content_type_of(const HeaderPairs& headers) {
  for (const auto& [n, v] : headers)
    if (ascii_lower(n) == "content-type") return v;
  return std::nullopt;
}

std::optional<std::int64_t> content_length_of(const HeaderPairs& headers) {
  for (const auto& [n, v] : headers) {
    if (ascii_lower(n) != "content-length") continue;
    std::string_view s = v;
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      neg = s[0] == '-';
      s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::int64_t num = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      if (num > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
      num = num * 10 + (c - '0');
    }
    return neg ? -num : num;
  }
  return std::nullopt;
}

bool is_html_type(std::string_view content_type) {
  std::string l = ascii_lower(content_type);
  return contains(l, "text/html") || contains(l, "application/xhtml");
}

bool is_media(std::string_view content_type, std::string_view url) {
  std::string l = ascii_lower(content_type);
  if ((contains(l, "image/") && !contains(l, "svg")) || contains(l, "audio/") || contains(l, "video/")) return true;
  static constexpr std::string_view kExt[] = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "ico", "avif",
                                              "mp3", "wav", "m4a", "ogg", "aac", "flac", "opus", "mp4",
                                              "webm", "mkv", "mov", "m4v", "m4s", "ts"};
  // Only a last segment that holds a dot has an extension here.
  std::string_view u = url;
  u = u.substr(0, u.find_first_of("?#"));
  std::string_view seg = u.substr(u.rfind('/') == std::string_view::npos ? 0 : u.rfind('/') + 1);
  if (seg.find('.') == std::string_view::npos) return false;
  std::string ext = url_extension(url);
  return std::find(std::begin(kExt), std::end(kExt), ext) != std::end(kExt);
}

bool is_passthrough_body(std::string_view content_type, const HeaderPairs& headers, std::string_view url) {
  if (is_media(content_type, url)) return true;
  std::string l = ascii_lower(content_type);
  if (contains(l, "zip") || contains(l, "pdf") || contains(l, "octet-stream")) return true;
  if (auto len = content_length_of(headers)) {
    auto cap = static_cast<std::int64_t>(is_html_type(content_type) ? kHtmlBodyCap : kBodyCap);
    if (*len > cap) return true;
  }
  return false;
}

std::string decode_body(std::string_view bytes, const HeaderPairs& headers, std::size_t limit) {
  std::optional<std::string> encoding;
  for (const auto& [n, v] : headers)
    if (ascii_lower(n) == "content-encoding") {
      encoding = v;
      break;
    }
  std::string cur(bytes.substr(0, std::min(bytes.size(), limit)));
  if (encoding) {
    std::vector<std::string> codings;
    std::string_view e = *encoding;
    while (true) {
      std::size_t comma = e.find(',');
      codings.push_back(ascii_lower(trim(e.substr(0, comma))));
      if (comma == std::string_view::npos) break;
      e.remove_prefix(comma + 1);
    }
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
      if (it->empty() || *it == "identity") continue;
      std::string out;
      bool ok = undo_coding(*it, cur, limit, out);
      if (!ok) {
        // As far as it went: keep partial output when there is some, else the bytes so far.
        if (!out.empty()) cur = std::move(out);
        break;
      }
      cur = std::move(out);
    }
    return cur;
  }
  std::string out;
  if (starts_gzip(bytes)) {
    if (inflate_into(bytes, 15 + 16, limit, out) || !out.empty()) return out;
  } else if (starts_zstd(bytes)) {
    if (zstd_into(bytes, limit, out) || !out.empty()) return out;
  }
  return cur;
}

namespace {

std::string from_utf16(std::string_view s, bool big_endian) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    std::uint32_t u = big_endian ? (a << 8 | b) : (b << 8 | a);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < s.size()) {
      auto c = static_cast<unsigned char>(s[i + 2]), d = static_cast<unsigned char>(s[i + 3]);
      std::uint32_t lo = big_endian ? (c << 8 | d) : (d << 8 | c);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        utf8_append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    utf8_append(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

std::string from_latin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) utf8_append(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace

std::optional<std::string> capture_body_text(std::string_view decoded, std::string_view content_type) {
  std::string l = ascii_lower(content_type);
  bool texty = contains(l, "json") || contains(l, "text/") || contains(l, "xml") || contains(l, "javascript") ||
               contains(l, "mpegurl") || contains(l, "x-www-form-urlencoded") || decoded.starts_with("{") ||
               decoded.starts_with("[") || decoded.starts_with("#EXTM3U");
  if (!texty) return std::nullopt;
  if (starts_gzip(decoded) || starts_zstd(decoded)) return std::nullopt;
  int controls = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(64, decoded.size()); ++i) {
    auto c = static_cast<unsigned char>(decoded[i]);
    if (c < 9 || (c >= 14 && c <= 31)) ++controls;
  }
  if (controls > 5) return std::nullopt;
  if (decoded.starts_with("\xEF\xBB\xBF")) {
    auto rest = decoded.substr(3);
    if (!utf8_valid(rest)) return std::nullopt;
    return std::string(rest);
  }
  if (decoded.starts_with("\xFF\xFE")) return from_utf16(decoded.substr(2), false);
  if (decoded.starts_with("\xFE\xFF")) return from_utf16(decoded.substr(2), true);
  std::size_t cs = l.find("charset=");
  if (cs != std::string::npos) {
    std::string charset = l.substr(cs + 8);
    charset = charset.substr(0, charset.find_first_of("; "));
    std::erase(charset, '"');
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "windows-1252" || charset == "us-ascii")
      return from_latin1(decoded);
    if (charset == "utf-16le") return from_utf16(decoded, false);
    if (charset == "utf-16be" || charset == "utf-16") return from_utf16(decoded, true);
  }
  if (!utf8_valid(decoded)) return std::nullopt;
  return std::string(decoded);
}

const std::string& capture_script_element() {
  static const std::string element = std::string("<script data-page-lens>") + kCaptureScriptSource + "</script>";
  return element;
}

std::optional<std::string> inject_hook_script(std::string_view html) {
  if (ifind(html, "data-page-lens") != std::string_view::npos) return std::nullopt;
  std::string page;
  page.reserve(html.size() + capture_script_element().size());
  // Meta tags that carry a Content-Security-Policy go.
  std::size_t pos = 0;
  while (true) {
    std::size_t m = ifind(html, "<meta", pos);
    if (m == std::string_view::npos) break;
    std::size_t end = html.find('>', m);
    if (end == std::string_view::npos) break;
    page.append(html.substr(pos, m - pos));
    std::string_view tag = html.substr(m, end + 1 - m);
    if (ifind(tag, "content-security-policy") == std::string_view::npos) page.append(tag);
    pos = end + 1;
  }
  page.append(html.substr(pos));
  auto opening_tag_end = [&](std::string_view name) -> std::size_t {
    std::size_t from = 0;
    while (true) {
      std::size_t at = ifind(page, name, from);
      if (at == std::string::npos) return std::string::npos;
      std::size_t after = at + name.size();
      if (after < page.size() && (page[after] == '>' || std::isspace(static_cast<unsigned char>(page[after])) || page[after] == '/')) {
        std::size_t gt = page.find('>', after);
        return gt == std::string::npos ? std::string::npos : gt + 1;
      }
      from = at + 1;
    }
  };
  std::size_t at = opening_tag_end("<head");
  if (at == std::string::npos) at = opening_tag_end("<html");
  if (at == std::string::npos) at = 0;
  page.insert(at, capture_script_element());
  return page;
}

std::optional<HookEndpoint> hook_endpoint_of(std::string_view url) {
  url = url.substr(0, url.find('#'));
  url = url.substr(0, url.find('?'));
  static constexpr std::pair<std::string_view, HookEndpoint> kEnds[] = {
      {"/__page_lens__/console", HookEndpoint::Console},   {"/__page_lens__/storage", HookEndpoint::Storage},
      {"/__page_lens__/elements", HookEndpoint::Elements}, {"/__page_lens__/dynamic", HookEndpoint::Dynamic},
      {"/__page_lens__/highlight", HookEndpoint::Highlight}};
  for (const auto& [end, ep] : kEnds)
    if (url.ends_with(end)) return ep;
  return std::nullopt;
}

bool is_stripped_for_injection(std::string_view lower_name) {
  static constexpr std::string_view kNames[] = {"content-security-policy", "content-security-policy-report-only",
                                                "content-encoding",        "content-length",
                                                "transfer-encoding",       "x-content-security-policy",
                                                "x-webkit-csp"};
  return std::find(std::begin(kNames), std::end(kNames), lower_name) != std::end(kNames);
}

std::optional<std::pair<std::string, std::string>> parse_set_cookie(std::string_view value) {
  std::string_view first = value.substr(0, value.find(';'));
  std::string t = trim(first);
  std::size_t eq = t.find('=');
  if (eq == std::string::npos) return std::nullopt;
  std::string name = trim(std::string_view(t).substr(0, eq));
  if (name.empty()) return std::nullopt;
  return std::make_pair(name, trim(std::string_view(t).substr(eq + 1)));
}

std::string header_value_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  auto escape = [&](unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      if ((c < 32 && c != '\t') || c == 127) escape(c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    const std::string_view seq = value.substr(i, len);
    if (len > 1 && seq.size() == len && utf8_scan(seq).valid_end == len) {
      out += seq;
      i += len;
    } else {
      escape(c);
      ++i;
    }
  }
  return out;
}

}  // namespace wd::page_lens
