#pragma once
// Unicode text rules from ICU: full case mapping, character properties and regular expressions
// over UTF-8 text. ICU is opened the first time one of them is used (icu_library.cpp), not at
// start-up. Invalid UTF-8 is read as U+FFFD.
#include <string>
#include <string_view>
#include <vector>

namespace wd {

// Full case mapping of the root locale: a letter may become several ("ß" gives "SS"). Without ICU
// only ASCII letters change.
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// The Alphabetic property, and a numeric type other than none; false without ICU.
bool unicode_alphabetic(char32_t c);
bool unicode_numeric(char32_t c);

// Every match of `pattern` (ICU's syntax) in `text`, in order; none when the pattern does not
// compile or ICU cannot be opened.
std::vector<std::string> unicode_regex_matches(std::string_view pattern, std::string_view text);

}  // namespace wd
