#pragma once
// The wall clock as the stores write it: whole units since the Unix epoch, 0 when the clock reads
// earlier than the epoch.
#include <chrono>
#include <cstdint>

namespace wd {

inline std::uint64_t unix_secs_at(std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}
inline std::uint64_t unix_nanos_at(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

inline std::uint64_t unix_now_secs() { return unix_secs_at(std::chrono::system_clock::now()); }
inline std::uint64_t unix_now_nanos() { return unix_nanos_at(std::chrono::system_clock::now()); }

}  // namespace wd
