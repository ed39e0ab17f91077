#pragma once
// The capture proxy's rules for headers and bodies: which bodies are captured, how a captured body
// is decoded and turned into text, how an HTML page gets the capture script, and which URLs are
// the capture script's own hook endpoints.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "page_lens/records.hpp"

namespace wd::page_lens {

inline constexpr std::size_t kBodyCap = 262'144;       // request bodies, non-HTML responses, hook posts
inline constexpr std::size_t kHtmlBodyCap = 2'097'152;  // HTML responses, element-tree posts
// A decoded body never grows past this many times the bytes it was decoded from were allowed.
inline constexpr std::size_t kDecodeFactor = 64;

std::optional<std::string> content_type_of(const HeaderPairs& headers);
std::optional<std::int64_t> content_length_of(const HeaderPairs& headers);
bool is_html_type(std::string_view content_type);
bool is_media(std::string_view content_type, std::string_view url);
bool is_passthrough_body(std::string_view content_type, const HeaderPairs& headers, std::string_view url);

// Undoes the content codings of the headers (or a gzip or zstd stream the bytes begin with when
// there is no content-encoding) as far as that succeeds, producing at most `limit` bytes.
std::string decode_body(std::string_view bytes, const HeaderPairs& headers, std::size_t limit);
// The body as text when its type or first bytes say it is text; none for binary.
std::optional<std::string> capture_body_text(std::string_view decoded, std::string_view content_type);

// The page with CSP meta tags removed and the capture script put after the opening head tag (else
// html tag, else at the start); none when the page already has the script's marker.
std::optional<std::string> inject_hook_script(std::string_view html);
// The script element that inject_hook_script inserts.
const std::string& capture_script_element();

enum class HookEndpoint { Console, Storage, Elements, Dynamic, Highlight };
std::optional<HookEndpoint> hook_endpoint_of(std::string_view url);

// Header names that an injected page loses.
bool is_stripped_for_injection(std::string_view lower_name);

// "name=value" of a Set-Cookie value, before its first ";".
std::optional<std::pair<std::string, std::string>> parse_set_cookie(std::string_view value);

// A header value as text: UTF-8 kept as it is; a control character (other than a tab) and every
// byte that is not part of valid UTF-8 written as "\xNN", so nothing of it is lost or hidden.
std::string header_value_text(std::string_view value);

}  // namespace wd::page_lens
