#pragma once
// curl and wscat command lines: the tokenizer of a pasted command, the import of curl and wscat
// commands into a request, and the export of a request as a command.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_bench/resolve.hpp"

namespace wd::api_bench {

// ---- tokenizer and option helpers ----

// Arguments of a command line, read as the shell it was written for reads it. POSIX shells:
// single and double quotes, bash's $'...' with its escapes, '\'' inside single-quoted text,
// backslash escapes in double quotes and backslash line continuations. The Windows command
// interpreter (told by ^" or a line ending in a caret): caret escapes and continuations, then the
// program's own splitting (double quotes, backslashes before quotes).
std::vector<std::string> split_command_line(std::string_view text);
// The value of the option at `index`: the inline value when given, else the next argument
// (advancing `index`) when it is empty, does not begin with "-" or looks like a URL.
std::optional<std::string> take_option_value(const std::vector<std::string>& args, std::size_t& index,
                                             const std::optional<std::string>& inline_value);
// The value of an option known to take one: the inline value when given, else the next argument
// whatever it begins with (advancing `index`), as curl reads it; none only at the end.
std::optional<std::string> take_required_value(const std::vector<std::string>& args, std::size_t& index,
                                               const std::optional<std::string>& inline_value);
// Begins with "{{" or contains "://" once trimmed.
bool looks_like_url_arg(std::string_view arg);
// curl options that take no value.
bool is_flag_option(std::string_view option);
// curl options ignored together with their value.
bool is_value_option(std::string_view option);
// Appends the row of "name: value" (trimmed); nothing for an empty text or name.
void push_header_line(std::vector<NameValueRow>& rows, std::string_view line);
std::vector<NameValueRow> parse_form_pairs(std::string_view text);
// An enabled row named content-type (any ASCII case).
bool has_content_type_header(const std::vector<NameValueRow>& rows);

// ---- import ----

enum class CommandKind { None, Curl, Wscat };
CommandKind detect_command_kind(const std::vector<std::string>& args);
bool looks_like_command(std::string_view text);
// The request of a pasted curl or wscat command; none when it is no such command or has no URL.
std::optional<ResolvedRequest> parse_curl_command(std::string_view text);
bool looks_like_json_body(std::string_view text);
// JSON text laid out with two-space indents and ": " after keys, every token kept as written:
// numbers keep their digits, strings their escapes, a repeated key both of its members. Meant for
// text that parses as JSON.
std::string reindent_json(std::string_view text);
bool looks_like_form_body(std::string_view text);
std::optional<MultipartRow> parse_form_field(std::string_view value);
// Moves the first Authorization header into the request's Bearer or Basic settings.
void take_auth_header(ResolvedRequest& request);

// ---- export ----

// 'text' with each ' written as '\''.
std::string single_quote_arg(std::string_view text);
// "text" with a backslash before each " $ \ and `.
std::string double_quote_arg(std::string_view text);
// One option per line, lines joined by " \" and a line feed; every value quoted for the shell.
// HEAD is written as --head, redirects are followed (--location) as the sender does, a body
// beginning with @ goes through --data-raw and text form fields through --form-string.
std::string build_curl_command(const ResolvedRequest& request);
std::string build_wscat_command(const ResolvedRequest& request);

}  // namespace wd::api_bench
