#pragma once
// Ids and creation times of list items, made from the wall clock. Header-only so that every
// module's item constructors can use them without linking the list library.
//
//   kind form            "<word>_<nanoseconds>"                     kind_id("conn")
//   counted kind form    "<word>_<nanoseconds>_<counter>"           counted_kind_id("layer", n)
//   seconds form         "<word>_<seconds>"                         seconds_id("folder")
//   counted seconds form "yd-<seconds>-<counter>"                   yard_id(n)
//   hexadecimal form     "<milliseconds hex><nanos-in-second hex>"  hex_id()
//
// Every time part is 0 when the clock reads earlier than the Unix epoch.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.hpp"

namespace wd::lists {

using Clock = std::chrono::system_clock;

// Nanoseconds since the epoch as an unsigned 128-bit count (0 before the epoch).
inline unsigned __int128 unix_nanos(Clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
}
inline std::uint64_t unix_millis_at(Clock::time_point t) {
  return static_cast<std::uint64_t>(unix_nanos(t) / 1'000'000u);
}
inline std::uint64_t unix_millis_now() { return unix_millis_at(Clock::now()); }

inline std::string u128_decimal(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

inline std::string hex_lower(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), kDigits[v & 0xF]);
    v >>= 4;
  }
  return out;
}

inline std::string kind_id_at(std::string_view word, Clock::time_point t) {
  std::string id(word);
  id += '_';
  id += u128_decimal(unix_nanos(t));
  return id;
}

// The id number for a clock reading in nanoseconds: the reading itself when it is later than
// every number handed out so far in the process, else the last one plus 1. Ids made within one
// clock tick (or after the clock stepped back) therefore never collide.
inline std::uint64_t unique_nanos_from(std::uint64_t reading) {
  static std::atomic<std::uint64_t> last{0};
  std::uint64_t prev = last.load(std::memory_order_relaxed);
  std::uint64_t next = 0;
  do {
    next = reading > prev ? reading : prev + 1;
  } while (!last.compare_exchange_weak(prev, next, std::memory_order_relaxed));
  return next;
}
inline std::uint64_t unique_unix_nanos() { return unique_nanos_from(static_cast<std::uint64_t>(unix_nanos(Clock::now()))); }

// "<word>_<nanoseconds>", distinct for every call in the process.
inline std::string kind_id(std::string_view word) {
  std::string id(word);
  id += '_';
  id += std::to_string(unique_unix_nanos());
  return id;
}

inline std::string counted_kind_id(std::string_view word, std::uint64_t counter) {
  return kind_id(word) + "_" + std::to_string(counter);
}

inline std::string seconds_id_at(std::string_view word, Clock::time_point t) {
  return std::string(word) + "_" + std::to_string(unix_secs_at(t));
}
inline std::string seconds_id(std::string_view word) { return seconds_id_at(word, Clock::now()); }

inline std::string yard_id_at(Clock::time_point t, std::uint64_t counter) {
  return "yd-" + std::to_string(unix_secs_at(t)) + "-" + std::to_string(counter);
}

inline std::string hex_id_at(Clock::time_point t) {
  unsigned __int128 ns = unix_nanos(t);
  auto millis = static_cast<std::uint64_t>(ns / 1'000'000u);
  auto within_second = static_cast<std::uint64_t>(ns % 1'000'000'000u);
  return hex_lower(millis) + hex_lower(within_second);
}
inline std::string hex_id() { return hex_id_at(Clock::now()); }

}  // namespace wd::lists
