#pragma once
// Name-value text forms: cookie text, Cookie headers, form encoding, query strings, header names
// and the masking of credentials in shown texts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_bench/resolve.hpp"

#include "common/text.hpp"

namespace wd::api_bench {

using CookiePair = std::pair<std::string, std::string>;

// Unicode White_Space.
bool is_white_space(char32_t c);
// The text without Unicode white space at either end.
std::string_view trim_ws(std::string_view s);
// `text` with A to Z lowered, written to `out` (as long as the text; it may be the text itself).
void ascii_lower_into(std::string_view text, char* out);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// Decodes UTF-8, each invalid sequence becoming U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Bulk cookie text: "name=value" lines, Cookie:/Set-Cookie: lines or a Netscape cookie file.
std::vector<CookiePair> parse_kv_lines(std::string_view text);
// "name=value" per pair with a non-blank name (trimmed), joined by line feeds.
std::string format_kv_lines(const std::vector<CookiePair>& pairs);
std::vector<CookiePair> parse_cookie_header(std::string_view value);
// The project's Cookie text first, then each value; a repeated name (any ASCII case) replaces the
// earlier value in place. Nothing when no pair remains.
std::optional<std::string> merge_cookie_headers(const std::optional<std::string>& first,
                                                const std::vector<std::string>& further);

// "+" to blank, "%XX" to its byte, then UTF-8 with replacement.
std::string percent_decode_form(std::string_view text);
// Letters, digits and - . _ ~ kept, blank as "+", other bytes %XX (the shown form body).
std::string form_encode_component(std::string_view text);
// The URL standard's form serialiser: letters, digits and * - . _ kept, blank as "+", other
// bytes %XX (the sent form body and query pairs).
std::string www_form_serialize(std::string_view text);

// The URL without its query and the query's rows.
std::pair<std::string, std::vector<NameValueRow>> split_url_query(std::string_view url);
// The request's URL with its usable query rows appended.
std::string build_url_with_query(const ResolvedRequest& request);

// First character of every hyphen-separated part upper-cased: content-type -> Content-Type.
std::string canonical_header_name(std::string_view name);

// "scheme://user:pass@host/..." shown as "scheme://***@host/..."; other texts unchanged.
std::string mask_url_credentials(std::string_view url);
// An Authorization value as shown: the scheme word and its blank, then the mask.
std::string mask_authorization(std::string_view value);
inline constexpr const char* kMask = "********";
// A header value as kept in the send history: Authorization and Proxy-Authorization as
// mask_authorization, Cookie with every value masked ("a=********; b=********"), Set-Cookie with
// the cookie's value masked and its attributes kept; other headers unchanged. Names in any case.
std::string mask_header_value(std::string_view name, std::string_view value);
// A "Name: value" line (as the timeline writes headers) with its value masked as above.
std::string mask_header_line(std::string_view line);
// The text with every occurrence of each secret, as written and in the encodings a query or a
// form body gives it, replaced by kMask. Secrets shorter than 3 bytes are masked only as a
// whole text (a one-letter value would mask every such letter).
std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets);

// A parsed absolute URL (the parts the sender and the exports need).
struct UrlParts {
  std::string serialized;  // normalised text
  std::string scheme;
  std::string host;
  // The host as it goes out: a name with letters past ASCII in its IDNA (punycode) form, as
  // libcurl sends it; empty when it is the host itself.
  std::string wire_host;
  std::uint16_t port = 0;  // explicit port, else the scheme's default, else 0
  bool explicit_port = false;
  std::string path;
  std::optional<std::string> query;
  std::string user;
  std::string password;
};
// Parses an absolute URL; the error text says why it does not parse.
Result<UrlParts> parse_url(std::string_view url);
// The same, sharing the parts of a URL parsed before rather than copying them.
Result<std::shared_ptr<const UrlParts>> parse_url_shared(std::string_view url);
// Appends encoded pairs to the URL's query and returns the normalised URL.
Result<std::string> url_append_query(std::string_view url, const std::vector<NameValueRow>& rows);

}  // namespace wd::api_bench
