#pragma once
// A unified line diff (what `diff -u` prints and `patch` applies), written for review of the
// files an agent turn changed.
#include <string>
#include <string_view>

namespace wd::agent_desk {

// True when the first 8 KiB hold a NUL byte.
bool looks_binary(std::string_view bytes);

// "--- <old_label>" / "+++ <new_label>" and hunks with three lines of context; the empty text
// when both are equal. Lines keep their endings; a last line without one is followed by
// "\ No newline at end of file".
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label);

}  // namespace wd::agent_desk
