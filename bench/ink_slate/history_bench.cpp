// Undo snapshots on a big design: the time of `push_undo` after moving one shape of 20,000
// against the same on 200 shapes, and the memory that 40 such snapshots add beside the design.
// Run: ink_slate_history_bench   (prints the medians, the ratio and the memory share)
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ink_slate/geometry.hpp"
#include "ink_slate/history.hpp"
#include "bench_timing.hpp"
#include "design_mix.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/store.hpp"

using namespace wd::ink_slate;

namespace {

// Bytes in use: small blocks plus the blocks malloc maps on their own (big vectors).
std::size_t heap_in_use() {
  const auto m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct Figures {
  double median_us = 0;
  double design_mb = 0;
  double forty_mb = 0;
};

Figures measure(int count) {
  Figures f;
  malloc_trim(0);
  const std::size_t before = heap_in_use();
  DesignStore d = bench::mixed_design(count);
  f.design_mb = double(heap_in_use() - before) / 1e6;
  EditHistory h;
  push_undo(h, d);
  std::vector<double> times;
  const std::size_t start = heap_in_use();
  auto& shapes = find_current_artboard(d)->shapes;
  for (int i = 0; i < 40; ++i) {
    translate_shape(shapes[std::size_t(i * 7919) % shapes.size()], 1, 0);
    const auto t0 = std::chrono::steady_clock::now();
    push_undo(h, d);
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  f.forty_mb = double(heap_in_use() - start) / 1e6;
  // More rounds for the time (the stack stays at 40).
  for (int i = 0; i < 160; ++i) {
    translate_shape(shapes[std::size_t(i * 104729) % shapes.size()], 0, 1);
    const auto t0 = std::chrono::steady_clock::now();
    push_undo(h, d);
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  f.median_us = wd::bench::median(std::move(times));
  return f;
}

}  // namespace

int main() {
  const Figures small = measure(200);
  const Figures big = measure(20000);
  std::printf("push_undo after moving one shape: 200 shapes %.1f us, 20,000 shapes %.1f us, ratio %.1f x\n",
              small.median_us, big.median_us, big.median_us / small.median_us);
  std::printf("20,000 shapes: design %.2f MB, 40 snapshots add %.2f MB (%.0f %% of the design)\n", big.design_mb,
              big.forty_mb, 100.0 * big.forty_mb / big.design_mb);
  return 0;
}
