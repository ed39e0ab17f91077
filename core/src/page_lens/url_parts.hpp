#pragma once
// Addresses as PageLens reads them: absolute URLs split into their parts, hosts, origins and the
// extension of the last path segment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wd::page_lens {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case for a domain; IPv6 in brackets
  std::optional<int> port;  // only when it differs from the scheme's default
  std::string path;    // decoded as written ("/" at least)
  std::string query;   // without "?"
};

// An absolute URL with a scheme; none when it does not parse.
std::optional<UrlParts> parse_url(std::string_view text);
// "scheme://host[:port]"; none without a host.
std::optional<std::string> origin_of(std::string_view url);
// The host of a URL, or the first 40 characters of the text when it has none.
std::string host_of(std::string_view url);
// The text cut before "?" and "#", its last "/" segment, the part after its last "."; ASCII
// lower case; possibly empty.
std::string url_extension(std::string_view text);
// The query's name and value pairs (no decoding); none without "?".
std::optional<std::vector<std::pair<std::string, std::string>>> query_pairs_of_url(std::string_view url);
// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);
std::string ascii_lower(std::string_view text);

// Where the capture proxy sends a request: an absolute http or https URL's scheme, host (IPv6
// without brackets), port, and the origin-form target sent upstream (no fragment).
struct ProxyTarget {
  std::string scheme, host;
  std::uint16_t port = 80;
  std::string origin_form;
};
std::optional<ProxyTarget> proxy_target_of(const std::string& url);

// A CONNECT request's authority, "host:port", "[v6]:port" or a bare host (port 443): the host in
// lower case; none for an unclosed "[".
struct ConnectAuthority {
  std::string host;
  std::uint16_t port = 443;
};
std::optional<ConnectAuthority> connect_authority_of(std::string_view authority);

}  // namespace wd::page_lens
