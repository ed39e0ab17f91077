#pragma once
// Timing helpers shared by the hand-run benches.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace wd::bench {

// CPU time the calling thread has used, in milliseconds: frames measured this way leave out the
// waits of other threads and of the machine.
inline double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall-clock seconds since `t0`.
inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Wall-clock seconds that `f` takes.
inline double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The middle of the values (the upper of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One side's times over alternated rounds: its median and quartiles.
struct Rounds {
  std::vector<double> v;
  // The value at `quarter` quarters of the sorted times (0 the least, 2 the median, 4 the most).
  double q(int quarter) const {
    if (v.empty()) return 0;
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s[(s.size() - 1) * static_cast<std::size_t>(quarter) / 4];
  }
  double median() const { return q(2); }
};

}  // namespace wd::bench
