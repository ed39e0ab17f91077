/*
 * Keeps one pending deadline and one wake callback behind a mutex, shared by requesters and the
 * runner; taking the deadline clears it.
 */
#include "shell/repaint.hpp"

#include <mutex>

namespace wd::shell {

namespace {

struct Requests {
  std::mutex mutex;
  std::optional<RepaintClock::time_point> deadline;
  std::function<void()> wake;
};

Requests& requests() {
  static Requests r;
  return r;
}

}  // namespace

void request_repaint_after(std::chrono::milliseconds delay) {
  auto& r = requests();
  auto at = RepaintClock::now() + delay;
  std::function<void()> wake;
  {
    std::lock_guard lock(r.mutex);
    if (!r.deadline || at < *r.deadline) r.deadline = at;
    wake = r.wake;
  }
  // Called on a copy after the lock is released, so a callback that itself requests a repaint does
  // not deadlock.
  if (wake) wake();
}

std::optional<RepaintClock::time_point> take_repaint_deadline() {
  auto& r = requests();
  std::lock_guard lock(r.mutex);
  auto d = r.deadline;
  r.deadline.reset();
  return d;
}

void set_repaint_waker(std::function<void()> wake) {
  auto& r = requests();
  std::lock_guard lock(r.mutex);
  r.wake = std::move(wake);
}

}  // namespace wd::shell
