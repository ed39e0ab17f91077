#include "repaint.hpp"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

namespace wd {

namespace {

using Clock = repaint_loop::Clock;
using Ticks = Clock::rep;
constexpr Ticks kNoDeadline = std::numeric_limits<Ticks>::max();

// When the next frame is due without input (steady-clock ticks; kNoDeadline when none is asked
// for). Jobs ask for frames from their threads, so it is atomic.
std::atomic<Ticks> repaint_deadline{kNoDeadline};
// Guards waking the loop from other threads against the window going away.
std::mutex wake_mutex;
void (*wake_loop)() = nullptr;  // under wake_mutex; set while the loop runs
std::atomic<std::thread::id> gui_thread{};
std::atomic<bool> woken_from_outside{false};
// The shortest delay asked for since the last clear, as asked (not what is left of it).
std::atomic<double> shortest_asked{-1.0};

Ticks now_ticks() { return Clock::now().time_since_epoch().count(); }

}  // namespace

void request_repaint_after(double seconds) {
  if (!(seconds >= 0.0)) seconds = 0.0;  // also NaN
  seconds = std::min(seconds, 1e7);
  double shortest = shortest_asked.load();
  while ((shortest < 0.0 || seconds < shortest) && !shortest_asked.compare_exchange_weak(shortest, seconds)) {
  }
  const Ticks at = now_ticks() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds)).count();
  if (seconds == 0.0 && std::this_thread::get_id() != gui_thread.load()) woken_from_outside.store(true);
  Ticks current = repaint_deadline.load();
  while (at < current && !repaint_deadline.compare_exchange_weak(current, at)) {
  }
  if (at >= current) return;  // an earlier frame is asked for already
  // The loop computes its wait after each frame; a request from another thread may shorten a
  // wait that is under way, so it wakes the loop to compute it again.
  if (std::this_thread::get_id() == gui_thread.load()) return;
  std::lock_guard lock(wake_mutex);
  if (wake_loop) wake_loop();
}

namespace {
// Real seconds: the steps are paced by the wall clock, whatever the toolkit's frame clock does.
double steady_seconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }
}  // namespace

double indicator_clock(double step) { return std::floor(steady_seconds() / step) * step; }

void request_indicator_step(double step) {
  const double now = steady_seconds();
  const double next = (std::floor(now / step) + 1) * step;
  request_repaint_after(std::max(0.0, next - now));
}

std::optional<double> pending_repaint() {
  const Ticks at = repaint_deadline.load();
  if (at == kNoDeadline) return std::nullopt;
  return std::chrono::duration<double>(Clock::duration(at - now_ticks())).count();
}

std::optional<double> asked_repaint_delay() {
  const double shortest = shortest_asked.load();
  if (shortest < 0.0) return std::nullopt;
  return shortest;
}

void clear_repaint_request() {
  repaint_deadline.store(kNoDeadline);
  shortest_asked.store(-1.0);
}

namespace repaint_loop {

void begin(void (*wake)()) {
  gui_thread.store(std::this_thread::get_id());
  {
    std::lock_guard lock(wake_mutex);
    wake_loop = wake;
  }
  repaint_deadline.store(kNoDeadline);
  woken_from_outside.store(false);
}

void end() {
  {
    std::lock_guard lock(wake_mutex);
    wake_loop = nullptr;
  }
  gui_thread.store(std::thread::id{});
}

std::optional<Clock::time_point> due() {
  const Ticks at = repaint_deadline.load();
  if (at == kNoDeadline) return std::nullopt;
  return Clock::time_point(Clock::duration(at));
}

bool take_due() {
  Ticks due = repaint_deadline.load();
  while (due <= now_ticks() && !repaint_deadline.compare_exchange_weak(due, kNoDeadline)) {
  }
  return due <= now_ticks();
}

bool take_woken_from_outside() { return woken_from_outside.exchange(false); }

}  // namespace repaint_loop

}  // namespace wd
