#pragma once
// The time the calling thread has had the processor (its CPU clock). A test that bounds the
// work of a frame times it with this clock, not the wall clock: with every core busy, the jobs
// and other test programs take the processor from the window thread, and the wall clock would
// count that wait as the frame's work.
//
//   const auto t0 = wd::testsupport::thread_seconds();
//   h.frame(body);
//   longest = std::max(longest, wd::testsupport::thread_seconds() - t0);
#include <time.h>

#include <chrono>

namespace wd::testsupport {

inline double thread_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The time the other threads of this process (the jobs beside the calling thread) have had the
// processor. A test that bounds the work of a job times it with this clock: on a machine whose
// cores are busy, a job of lowered priority waits long for a core, and the wall clock would count
// that wait as its work.
inline double other_threads_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9 - thread_seconds();
}

// The same clock as a duration, for bounds written as one.
inline std::chrono::duration<double> thread_cpu_time() { return std::chrono::duration<double>(thread_seconds()); }

}  // namespace wd::testsupport
