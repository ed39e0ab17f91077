#pragma once
// Relative age texts of list rows ("5m ago") and the current Unix time.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/clock.hpp"
#include "i18n/texts.hpp"

namespace wd::workspace {

// The age of `then` seen at `now`: "just now", "1m ago" ... "yesterday" ... "3w ago", in the
// language given (English by default). A `then` later than `now` is "just now".
std::string format_age(std::chrono::system_clock::time_point then,
                       std::chrono::system_clock::time_point now, AppLocale lang = AppLocale::En);
// The same for an age in whole seconds.
std::string format_age_seconds(std::uint64_t seconds, AppLocale lang = AppLocale::En);
// Stored Unix seconds seen now.
std::string format_age_since(std::uint64_t unix_seconds, AppLocale lang = AppLocale::En);
// The longer scale of histories kept for months: after four weeks "1mo ago", "5mo ago", then
// "1y ago", "2y ago".
std::string format_age_long(std::uint64_t seconds, AppLocale lang);

// Seconds until the text for an age of `seconds` changes ("1m ago" becomes "2m ago" at 120 s):
// a window that shows an age asks for its next frame then, and draws nothing before.
std::uint64_t age_text_changes_in(std::uint64_t seconds);
std::uint64_t age_text_long_changes_in(std::uint64_t seconds);

}  // namespace wd::workspace
