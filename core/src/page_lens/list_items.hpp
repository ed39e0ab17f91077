#pragma once
// PageLens's materials, sites, capture sessions and downloads as far as their lists need them,
// and the item constructors of the lists.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wd::page_lens {

// One capture run of a session, kept as one HAR file in the session's run folder.
struct ProxyRun {
  std::string id;
  std::string started{};    // RFC 3339, UTC, milliseconds, "Z"
  std::uint64_t count = 0;  // exchanges in the run file when it was last written
  bool operator==(const ProxyRun&) const = default;
};
using HarRun = ProxyRun;

struct ProxySession {
  std::string id;
  std::string name;
  std::string url;
  std::uint64_t created = 0;  // milliseconds since the Unix epoch
  std::vector<ProxyRun> runs;
  bool capturing = false;  // not stored
  bool operator==(const ProxySession&) const = default;
};

struct ProxySite {
  std::string id;
  std::string name;
  std::uint64_t created = 0;  // milliseconds
  std::vector<ProxySession> sessions;
  bool operator==(const ProxySite&) const = default;
};

struct ProxyMaterial {
  std::string id;
  std::string name;
  std::uint64_t created = 0;  // milliseconds
  std::vector<ProxySite> sites;
  bool operator==(const ProxyMaterial&) const = default;
};

enum class DownloadKind : std::uint8_t { Source = 0, Media = 1 };

struct DownloadItem {
  std::string id;
  std::string name;
  std::string url;
  std::string mime;
  std::int64_t size = 0;      // the file's bytes, or the exchange's response size (negative: unknown)
  std::uint64_t created = 0;  // milliseconds
  std::string file;           // bare file name in the kind's downloads folder; empty: address only
  DownloadKind kind = DownloadKind::Source;
  bool operator==(const DownloadItem&) const = default;
};

// A material or site from a name: hexadecimal id, `created` now in milliseconds, no children.
template <class Group>
Group new_proxy_group(std::string name);
extern template ProxyMaterial new_proxy_group<ProxyMaterial>(std::string);
extern template ProxySite new_proxy_group<ProxySite>(std::string);

ProxyMaterial duplicate_proxy_material(const ProxyMaterial& source, std::string name);
ProxySite duplicate_proxy_site(const ProxySite& source, std::string name);

// Trims the name and, when something remains, makes it the item's name.
template <class Item>
void rename_proxy_item(Item& item, std::string_view name);
extern template void rename_proxy_item<ProxyMaterial>(ProxyMaterial&, std::string_view);
extern template void rename_proxy_item<ProxySite>(ProxySite&, std::string_view);
extern template void rename_proxy_item<ProxySession>(ProxySession&, std::string_view);
extern template void rename_proxy_item<DownloadItem>(DownloadItem&, std::string_view);

// The url of a typed address: trimmed, with "https://" put before it when it names no scheme.
std::string session_url_from_text(std::string_view text);
// A session from a typed address: its url, named by that url, not capturing, no runs.
ProxySession new_proxy_session(std::string_view address);
// A fresh session from the source's url, given the name and exactly the source's url.
ProxySession duplicate_proxy_session(const ProxySession& source, std::string name);

// Icon-font code points of download rows.
inline constexpr char32_t kGlyphAudio = 0xE34C;   // music-4
inline constexpr char32_t kGlyphVideo = 0xE0D0;   // film
inline constexpr char32_t kGlyphImage = 0xE0F6;   // image
inline constexpr char32_t kGlyphSource = 0xE0C3;  // file-code
// The glyph of a media download from its name's extension, else its url's, else its MIME type.
char32_t media_kind_of(std::string_view name, std::string_view url, std::string_view mime);

}  // namespace wd::page_lens
