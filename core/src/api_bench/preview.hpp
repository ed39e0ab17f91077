#pragma once
// Body previews: the preview text of a response body, JSON pretty printing and re-indenting, the
// byte tests behind the preview kind, and the file name of a Content-Disposition value.
#include <optional>
#include <string>
#include <string_view>

#include "api_bench/response.hpp"

namespace wd::api_bench {

inline constexpr std::size_t kPreviewLimit = 2097152;  // 2 MiB
inline constexpr const char* kPreviewCutMarker = "\n\xE2\x80\xA6 (preview truncated)";

// The preview text of a body of the given kind. `known_utf8` tells that the body was found to be
// UTF-8 throughout already (as a send checks it while it arrives), so it is not read to know.
SharedText make_body_preview(PreviewKind kind, std::string_view body, bool known_utf8 = false);
std::string make_preview_text(std::string_view text);
// One JSON value pretty-printed (member order kept, two-space indent); none when it does not parse
// or nests deeper than 127 levels.
std::optional<std::string> parse_json_value(std::string_view text);
// Lenient single-pass re-indenting of JSON-like text; stops soon after 2 MiB of output.
std::string reindent_json_text(std::string_view text);
bool is_image_data(std::string_view bytes);
bool looks_like_text(std::string_view bytes);
std::optional<std::string> content_disposition_filename(std::string_view value);

}  // namespace wd::api_bench
