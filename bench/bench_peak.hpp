#pragma once
// The peak memory of a program run to its end, for benches that set a job's memory beside a peer
// program's: each side runs as a process of its own, started through bench_peak_run (so neither
// counts the bench's own pages, nor the other side's).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "platform/platform.hpp"

namespace wd::bench {

struct RunPeak {
  double seconds = 0;  // wall-clock, start to end
  double peak_mb = 0;  // the largest resident set the program had (MB of 10^6 bytes)
};

// Runs `argv` (argv[0] searched in PATH) with its standard output on /dev/null and waits for its
// end. None when it could not start or did not exit with 0.
inline std::optional<RunPeak> run_with_peak(const std::vector<std::string>& argv) {
  platform::ProcessSpec spec;
  spec.argv = {WORKDECK_PEAK_RUN};
  spec.argv.insert(spec.argv.end(), argv.begin(), argv.end());
  const auto t0 = std::chrono::steady_clock::now();
  auto r = platform::run_process(spec);
  if (!r || r->exit_code != 0) return std::nullopt;
  RunPeak out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out.peak_mb = std::strtod(r->out.c_str(), nullptr) * 1024.0 / 1e6;  // KiB
  return out;
}

// Our side and the peer's, `runs` times in turns: the median time and the largest peak of each.
// `after_each` runs after every pair (to remove what they wrote). None when a run failed; `failed`
// names the side.
struct SidesPeak {
  RunPeak ours, peer;
};
inline std::optional<SidesPeak> run_sides_with_peak(const std::vector<std::string>& ours,
                                                     const std::vector<std::string>& peer, int runs,
                                                     const std::function<void()>& after_each,
                                                     std::string* failed = nullptr) {
  std::vector<double> ours_s, peer_s;
  SidesPeak out;
  for (int r = 0; r < runs; ++r) {
    auto a = run_with_peak(ours);
    auto b = run_with_peak(peer);
    if (!a || !b) {
      if (failed) *failed = !a ? ours.front() : peer.front();
      return std::nullopt;
    }
    ours_s.push_back(a->seconds);
    peer_s.push_back(b->seconds);
    out.ours.peak_mb = std::max(out.ours.peak_mb, a->peak_mb);
    out.peer.peak_mb = std::max(out.peer.peak_mb, b->peak_mb);
    if (after_each) after_each();
  }
  out.ours.seconds = median(ours_s);
  out.peer.seconds = median(peer_s);
  return out;
}

// One input size of a comparison: its label in the lines printed, the two command lines, and what
// to remove after each pair.
struct PeakRun {
  std::string label;
  std::vector<std::string> ours, peer;
  std::function<void()> after_each;
};

// Runs both sides `runs` times at each of `sizes`, whose input `prepare` writes (none when it could
// not), and prints a line per size, then how each side's peak grew from the first size to the
// last (flat is 1.0). `peer` names the peer in the line of a size, `peer_short` in the growth
// line. The exit status for main: 0, or 1 when an input could not be written or a run failed.
inline int compare_peaks(const std::vector<std::size_t>& sizes, int runs, const char* unit, const char* peer,
                         const char* peer_short, const std::function<std::optional<PeakRun>(std::size_t)>& prepare) {
  std::vector<SidesPeak> measured;
  for (const std::size_t size : sizes) {
    auto run = prepare(size);
    if (!run) return 1;
    std::string failed;
    auto sides = run_sides_with_peak(run->ours, run->peer, runs, run->after_each, &failed);
    if (!sides) {
      std::fprintf(stderr, "%s failed\n", failed.c_str());
      return 1;
    }
    std::printf("%s: ours %.3f s, peak %.1f MB; %s %.3f s, peak %.1f MB; time ratio %.2f\n", run->label.c_str(),
                sides->ours.seconds, sides->ours.peak_mb, peer, sides->peer.seconds, sides->peer.peak_mb,
                sides->ours.seconds / sides->peer.seconds);
    measured.push_back(*sides);
  }
  if (measured.size() < 2) return 0;
  std::printf("peak growth for %zux the %s: ours %.2f, %s %.2f (flat is 1.00)\n", sizes.back() / sizes.front(), unit,
              measured.back().ours.peak_mb / measured.front().ours.peak_mb, peer_short,
              measured.back().peer.peak_mb / measured.front().peer.peak_mb);
  return 0;
}

}  // namespace wd::bench
