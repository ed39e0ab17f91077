#pragma once
// Repaint requests. The window waits for input between frames; a panel or a background job that
// needs a frame asks for one here, from any thread, and the runner wakes in time.
#include <chrono>
#include <functional>
#include <optional>

namespace wd::shell {

using RepaintClock = std::chrono::steady_clock;

// Asks for a frame within `delay` (the earliest of all requests wins). Safe from any thread.
void request_repaint_after(std::chrono::milliseconds delay);
inline void request_repaint() { request_repaint_after(std::chrono::milliseconds(0)); }

// The runner: the earliest frame asked for since the last call, which clears it.
std::optional<RepaintClock::time_point> take_repaint_deadline();
// The runner: wakes the event wait when a request arrives from another thread.
void set_repaint_waker(std::function<void()> wake);

}  // namespace wd::shell
