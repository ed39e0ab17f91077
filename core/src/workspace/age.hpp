#pragma once
// Relative age texts of list rows ("5m ago") and the current Unix time.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/clock.hpp"

namespace wd::workspace {

// The age of `then` seen at `now`: "just now", "1m ago" ... "yesterday" ... "3w ago". The same in
// every language. A `then` later than `now` is "just now".
std::string format_age(std::chrono::system_clock::time_point then,
                       std::chrono::system_clock::time_point now);
// The same for an age in whole seconds.
std::string format_age_seconds(std::uint64_t seconds);
// Stored Unix seconds seen now.
std::string format_age_since(std::uint64_t unix_seconds);

}  // namespace wd::workspace
