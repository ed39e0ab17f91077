/*
 * Splits URLs and CONNECT authorities into the parts that requests, labels and comparisons need.
 * parse_url does the strict work through libcurl's URL parser, and origin_of, host_of and
 * proxy_target_of build on its normalised scheme, host and port. url_extension and
 * query_pairs_of_url scan the raw text instead, so they also accept text that is no absolute URL.
 * The functions share no state.
 */
#include "page_lens/url_parts.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace wd::page_lens {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; a stray continuation or invalid byte counts as one
    // character, so the scan always advances. A sequence cut off at the end can push i past the
    // text, hence the clamp below.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += len;
    ++count;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

namespace {
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

// Copies the part out before freeing libcurl's string. A part the URL lacks comes back as none,
// which lets callers pick their own default.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* s = nullptr;
  if (curl_url_get(u, which, &s, 0) != CURLUE_OK || !s) return std::nullopt;
  std::string out(s);
  curl_free(s);
  return out;
}
}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  std::string t(text);
  // A scheme is required: letters, digits, "+", "-", "." before ":".
  std::size_t colon = t.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = t[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) || (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  // The flags let through schemes this libcurl was not built for, and spaces in the text.
  if (curl_url_set(u.get(), CURLUPART_URL, t.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK)
    return std::nullopt;
  UrlParts p;
  p.scheme = ascii_lower(part(u.get(), CURLUPART_SCHEME).value_or(""));
  p.host = part(u.get(), CURLUPART_HOST).value_or("");
  if (!p.host.empty() && p.host[0] != '[') p.host = ascii_lower(p.host);
  if (auto port = part(u.get(), CURLUPART_PORT)) {
    int n = std::atoi(port->c_str());
    if (n != default_port(p.scheme)) p.port = n;
  }
  p.path = part(u.get(), CURLUPART_PATH).value_or("/");
  p.query = part(u.get(), CURLUPART_QUERY).value_or("");
  return p;
}

std::optional<std::string> origin_of(std::string_view url) {
  auto p = parse_url(url);
  if (!p || p->host.empty()) return std::nullopt;
  std::string o = p->scheme + "://" + p->host;
  if (p->port) o += ":" + std::to_string(*p->port);
  return o;
}

std::string host_of(std::string_view url) {
  auto p = parse_url(url);
  if (p && !p->host.empty()) return p->host;
  return first_chars(url, 40);
}

std::string url_extension(std::string_view text) {
  // Query and fragment go first, so a "/" or "." inside them cannot be taken for the path's:
  // "/x/Photo.PNG?v=1.2" gives "png". A last segment without a dot is returned whole.
  std::size_t q = text.find('?');
  if (q != std::string_view::npos) text = text.substr(0, q);
  std::size_t h = text.find('#');
  if (h != std::string_view::npos) text = text.substr(0, h);
  std::size_t slash = text.rfind('/');
  if (slash != std::string_view::npos) text = text.substr(slash + 1);
  std::size_t dot = text.rfind('.');
  if (dot != std::string_view::npos) text = text.substr(dot + 1);
  return ascii_lower(text);
}

std::optional<std::vector<std::pair<std::string, std::string>>> query_pairs_of_url(std::string_view url) {
  std::size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(q + 1);
  std::size_t h = rest.find('#');
  if (h != std::string_view::npos) rest = rest.substr(0, h);
  std::vector<std::pair<std::string, std::string>> out;
  while (!rest.empty() || false) {
    std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    // Empty pieces are skipped and the first "=" splits: "a=1&&b&c=x=y" gives (a, 1), (b, empty)
    // and (c, x=y).
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) out.emplace_back(std::string(piece), std::string());
      else out.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    }
    // Needed to end the loop: npos + 1 wraps to 0, which would take the same rest again.
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

std::optional<ProxyTarget> proxy_target_of(const std::string& url) {
  auto p = parse_url(url);
  if (!p || p->host.empty() || (p->scheme != "http" && p->scheme != "https")) return std::nullopt;
  ProxyTarget t;
  t.scheme = p->scheme;
  t.host = p->host;
  if (!t.host.empty() && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
  // parse_url leaves a default port unset, so it is filled in again here.
  t.port = static_cast<std::uint16_t>(p->port.value_or(p->scheme == "https" ? 443 : 80));
  std::size_t scheme_end = url.find("://");
  // The target is cut from the original text, not from the parsed path, so its bytes go upstream
  // as written. The search starts behind "://" to pass over those slashes.
  std::size_t path = url.find_first_of("/?", scheme_end + 3);
  t.origin_form = path == std::string::npos ? "/" : url.substr(path);
  if (t.origin_form.front() == '?') t.origin_form.insert(0, "/");
  std::size_t hash = t.origin_form.find('#');
  if (hash != std::string::npos) t.origin_form.resize(hash);
  return t;
}

std::optional<ConnectAuthority> connect_authority_of(std::string_view authority) {
  ConnectAuthority out;
  std::string host(authority);
  // Brackets are handled first, since the last colon of a bare "[::1]" belongs to the address.
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string::npos) return std::nullopt;
    // Needs at least one character after "]:", otherwise 443 stays. The port is read before host
    // is cut, because close indexes the uncut text: in "[::1]:8443" close is 4, the port starts at
    // 6 and the host is "::1".
    if (close + 2 < host.size() && host[close + 1] == ':') out.port = static_cast<std::uint16_t>(std::atoi(host.c_str() + close + 2));
    host = host.substr(1, close - 1);
  } else if (std::size_t colon = host.rfind(':'); colon != std::string::npos) {
    out.port = static_cast<std::uint16_t>(std::atoi(host.c_str() + colon + 1));
    host = host.substr(0, colon);
  }
  out.host = ascii_lower(host);
  return out;
}

}  // namespace wd::page_lens
