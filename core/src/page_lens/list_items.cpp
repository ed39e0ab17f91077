/*
 * Builds, copies and renames the items of the lists, and picks the glyph of a media download. The
 * duplicate functions go through the constructors, so a copy has its own id and creation time. The
 * templates are instantiated here for the types the header declares extern; a further type needs a
 * line in both places.
 */
#include "page_lens/list_items.hpp"

#include <algorithm>
#include <cctype>

#include "lists/filter.hpp"
#include "lists/ids.hpp"

namespace wd::page_lens {

template <class Group>
Group new_proxy_group(std::string name) {
  Group g;
  g.id = lists::hex_id();
  g.name = std::move(name);
  g.created = lists::unix_millis_now();
  return g;
}
template ProxyMaterial new_proxy_group<ProxyMaterial>(std::string);
template ProxySite new_proxy_group<ProxySite>(std::string);

// Only the new material gets a fresh id and time; the sites are copied whole, with the ids,
// sessions and runs they hold.
ProxyMaterial duplicate_proxy_material(const ProxyMaterial& source, std::string name) {
  ProxyMaterial m = new_proxy_group<ProxyMaterial>(std::move(name));
  m.sites = source.sites;
  return m;
}

ProxySite duplicate_proxy_site(const ProxySite& source, std::string name) {
  ProxySite s = new_proxy_group<ProxySite>(std::move(name));
  s.sessions = source.sessions;
  return s;
}

template <class Item>
void rename_proxy_item(Item& item, std::string_view name) {
  std::string_view t = lists::trim_unicode(name);
  if (!t.empty()) item.name = std::string(t);
}
template void rename_proxy_item<ProxyMaterial>(ProxyMaterial&, std::string_view);
template void rename_proxy_item<ProxySite>(ProxySite&, std::string_view);
template void rename_proxy_item<ProxySession>(ProxySession&, std::string_view);
template void rename_proxy_item<DownloadItem>(DownloadItem&, std::string_view);

std::string session_url_from_text(std::string_view text) {
  std::string t(lists::trim_unicode(text));
  if (t.empty()) return t;
  if (t.find("://") == std::string::npos) t = "https://" + t;
  return t;
}

ProxySession new_proxy_session(std::string_view address) {
  ProxySession s;
  s.id = lists::hex_id();
  s.url = session_url_from_text(address);
  s.name = s.url;
  s.created = lists::unix_millis_now();
  return s;
}

ProxySession duplicate_proxy_session(const ProxySession& source, std::string name) {
  ProxySession s = new_proxy_session(source.url);
  s.name = std::move(name);
  // The constructor may have put a scheme before the url, so the source's is set again unchanged.
  // The source's runs are not taken over.
  s.url = source.url;
  return s;
}

namespace {

// The extension of the last path segment, without query and fragment, ASCII lower-cased.
std::string extension_of(std::string_view text) {
  // The query goes first because it may hold slashes and dots itself: "a/clip.MP4?f=x/y.png" gives
  // "mp4".
  std::size_t cut = text.find_first_of("?#");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  std::size_t slash = text.find_last_of('/');
  if (slash != std::string_view::npos) text = text.substr(slash + 1);
  std::size_t dot = text.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(text.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool in(std::string_view ext, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), ext) != set.end();
}

}  // namespace

// The url's extension is read only when the name has none; "page.php" therefore goes straight on
// to the MIME type. A name "clip" with a url ending in "clip.webm" gives the video glyph whatever
// the MIME type says.
char32_t media_kind_of(std::string_view name, std::string_view url, std::string_view mime) {
  std::string ext = extension_of(name);
  if (ext.empty()) ext = extension_of(url);
  if (in(ext, {"mp3", "wav", "ogg", "m4a", "aac", "flac", "opus"})) return kGlyphAudio;
  if (in(ext, {"mp4", "mkv", "mov", "m4v", "m4s", "webm", "ts"})) return kGlyphVideo;
  if (in(ext, {"png", "jpg", "gif", "bmp", "ico", "jpeg", "webp", "avif"})) return kGlyphImage;
  std::string m(mime);
  for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (m.starts_with("audio/")) return kGlyphAudio;
  if (m.starts_with("video/")) return kGlyphVideo;
  return kGlyphImage;
}

}  // namespace wd::page_lens
