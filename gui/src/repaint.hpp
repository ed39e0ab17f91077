#pragma once
// The one repaint request. The window draws only on input, when a frame was asked for here, and
// for a couple of frames after input while Dear ImGui settles; otherwise it waits. Everything that
// draws may ask; the runner's loop answers (repaint_loop below).
#include <chrono>
#include <optional>

namespace wd {

// Asks for a frame within `seconds` (0: the next frame). The earliest request wins, and a frame
// drawn for it answers every request made before it. Any thread may ask (a job's progress wakes
// the window this way); nothing happens while no window runs.
void request_repaint_after(double seconds);
template <class Rep, class Period>
void request_repaint_after(std::chrono::duration<Rep, Period> delay) {
  request_repaint_after(std::chrono::duration<double>(delay).count());
}
inline void request_repaint() { request_repaint_after(0.0); }

// An indicator that moves while work runs (a waiting spinner, a pulse) moves in steps of real
// time, so the window draws a few frames a second for it instead of every frame: the clock it
// reads, in whole steps, and the frame of its next step.
inline constexpr double kIndicatorStepSeconds = 0.25;
double indicator_clock(double step = kIndicatorStepSeconds);
void request_indicator_step(double step = kIndicatorStepSeconds);

// The frame asked for and not drawn yet: seconds from now until it is due (0 or less: due now);
// none when nothing is asked for. With clear_repaint_request, for checks that drive frames
// themselves.
std::optional<double> pending_repaint();
void clear_repaint_request();
// The shortest delay asked for since the last clear_repaint_request, as it was asked: what a
// check compares with a pace, whatever time passed on a busy machine since the request.
std::optional<double> asked_repaint_delay();

// The side of the loop that answers the requests (the runner).
namespace repaint_loop {

using Clock = std::chrono::steady_clock;

// The loop starts on the calling thread; a request from another thread then calls `wake` so that
// a wait under way is computed again. Clears every earlier request.
void begin(void (*wake)());
// The loop ends: requests no longer wake anything.
void end();
// When the frame asked for is due; none when nothing is asked for.
std::optional<Clock::time_point> due();
// Whether a request is due now; a due request is answered (cleared) by the frame this says to
// draw, and requests made while it is drawn ask for the next.
bool take_due();
// Whether a request came from another thread since the last call (a job reported, ended or a
// dialog answered): the frame that answers it lets the panel take the news, and what the panel
// made of it shows in one more frame.
bool take_woken_from_outside();

}  // namespace repaint_loop

}  // namespace wd
