#include "page_lens/classify.hpp"

#include <algorithm>

#include "common/base64.hpp"
#include "page_lens/url_parts.hpp"

namespace wd::page_lens {

namespace {

bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool one_of(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

bool media_extension(std::string_view ext) {
  return one_of(ext, {"png", "jpg", "jpeg", "gif", "webp", "bmp", "ico", "avif", "mp3", "wav", "m4a", "ogg", "aac",
                      "flac", "opus", "mp4", "webm", "mkv", "mov", "m4v"});
}

std::string trimmed(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Valid UTF-8 with invalid sequences replaced by U+FFFD.
std::string repair_utf8(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size() && !(len == 2 && c < 0xC2);
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

bool is_media_resource(std::string_view mime, std::string_view url) {
  std::string l = ascii_lower(mime);
  // Every image type counts here, SVG included.
  if (has(l, "image/") || has(l, "audio/") || has(l, "video/")) return true;
  std::string ext = url_extension(url);
  return media_extension(ext) || ext == "m4s" || ext == "ts";
}

ResourceClass classify_resource(const TrafficRow& row) {
  std::string l = ascii_lower(row.mime);
  std::string u = ascii_lower(row.url);
  if (is_media_resource(row.mime, row.url) || has(l, "mpegurl") || has(u, ".m3u8") || has(u, ".mpd") ||
      has(u, ".ts") || has(u, ".m4s") || has(u, ".pdf") || has(u, ".zip"))
    return ResourceClass::Media;
  for (const auto& [n, v] : row.req_headers)
    if (ascii_lower(n) == "x-requested-with" && ascii_lower(v) == "xmlhttprequest") return ResourceClass::Xhr;
  if (has(l, "json") || has(l, "javascript")) return ResourceClass::Xhr;
  if (has(l, "html") || has(l, "xml") || has(l, "text/")) return ResourceClass::Document;
  return ResourceClass::Other;
}

bool is_source_file(const TrafficRow& row) {
  if (is_media_resource(row.mime, row.url)) return false;
  std::string_view u = row.url;
  u = u.substr(0, u.find_first_of("#?"));
  if (has(u, "/__page_lens__/")) return false;
  std::string l = ascii_lower(row.mime);
  for (auto w : {"html", "javascript", "ecmascript", "css", "json", "xml", "svg", "text/", "mpegurl"})
    if (has(l, w)) return true;
  return one_of(url_extension(row.url),
                {"js", "htm", "mjs", "cjs", "css", "xml", "svg", "txt", "map", "m3u", "mpd", "html", "json", "m3u8"});
}

bool is_audio_type(std::string_view mime, std::string_view url) {
  return has(ascii_lower(mime), "audio/") || one_of(url_extension(url), {"mp3", "wav", "ogg", "m4a", "aac", "flac", "opus"});
}

bool is_video_type(std::string_view mime, std::string_view url) {
  return has(ascii_lower(mime), "video/") || one_of(url_extension(url), {"mp4", "mkv", "mov", "m4v", "webm"});
}

std::string name_from_url(std::string_view url) {
  std::string raw;
  if (auto p = parse_url(url)) {
    std::string_view path = p->path;
    std::size_t slash = path.rfind('/');
    raw = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (raw.find('.') == std::string::npos && !p->query.empty()) {
      if (auto pairs = query_pairs_of_url("?" + p->query)) {
        for (const auto& [n, v] : *pairs) {
          std::string_view val = v;
          std::size_t cut = val.find_last_of("/\\");
          std::string_view last = cut == std::string_view::npos ? val : val.substr(cut + 1);
          if (!last.empty() && is_media_resource("", last)) {
            raw = std::string(last);
            break;
          }
        }
      }
    }
  } else {
    std::string_view t = url.substr(0, url.find_first_of("?#"));
    std::size_t slash = t.rfind('/');
    raw = trimmed(slash == std::string_view::npos ? t : t.substr(slash + 1));
  }
  std::string name = first_chars(repair_utf8(percent_decode(raw)), 80);
  return name.empty() ? "file" : name;
}

std::string media_extension_for(std::string_view mime, std::string_view url) {
  std::string l = ascii_lower(mime);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"image/png", "png"},    {"image/jpeg", "jpg"},   {"image/jpg", "jpg"},    {"image/gif", "gif"},
      {"image/webp", "webp"},  {"image/avif", "avif"},  {"image/bmp", "bmp"},    {"image/x-icon", "ico"},
      {"image/vnd.microsoft.icon", "ico"}, {"image/svg", "svg"}, {"audio/mpeg", "mp3"}, {"audio/mp3", "mp3"},
      {"audio/wav", "wav"},    {"audio/x-wav", "wav"},  {"audio/ogg", "ogg"},    {"audio/aac", "aac"},
      {"audio/flac", "flac"},  {"audio/opus", "opus"},  {"audio/mp4", "m4a"},    {"audio/x-m4a", "m4a"},
      {"audio/webm", "webm"},  {"video/webm", "webm"},  {"video/mp4", "mp4"},    {"video/mp2t", "ts"},
      {"video/quicktime", "mov"}, {"video/x-matroska", "mkv"}, {"video/ogg", "ogv"}};
  for (const auto& [t, e] : kTypes)
    if (l.starts_with(t)) return std::string(e);
  std::string ext = url_extension(url);
  if (media_extension(ext) || ext == "ts" || ext == "m4s") return ext == "jpeg" ? "jpg" : ext;
  return "bin";
}

std::string source_kind_of(std::string_view mime, std::string_view url) {
  std::string l = ascii_lower(mime);
  if (has(l, "html")) return "html";
  if (has(l, "javascript") || has(l, "ecmascript")) return "js";
  if (has(l, "css")) return "css";
  if (has(l, "json")) return "json";
  if (has(l, "svg")) return "svg";
  if (has(l, "mpegurl")) return "m3u8";
  if (has(l, "xml")) return "xml";
  std::string ext = url_extension(url);
  if (one_of(ext, {"html", "htm"})) return "html";
  if (one_of(ext, {"js", "mjs", "cjs"})) return "js";
  if (one_of(ext, {"m3u8", "m3u"})) return "m3u8";
  if (one_of(ext, {"css", "json", "svg", "xml", "map", "mpd"})) return ext;
  return "txt";
}

std::optional<std::string> copy_bytes(const TrafficRow& row) {
  if (row.raw_body && !row.raw_body->empty()) return *row.raw_body;
  if (row.resp_body && !row.resp_body->empty()) {
    if (!row.base64) return *row.resp_body;
    auto bytes = base64_decode(trimmed(*row.resp_body));
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
  return std::nullopt;
}

}  // namespace wd::page_lens
