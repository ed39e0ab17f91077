#include "display_watch.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <utility>

#if defined(__unix__) && !defined(__APPLE__)
#include <X11/Xlib.h>
#define WD_DISPLAY_X11 1
#endif

namespace wd::display_watch {

namespace {

std::atomic<bool> display_lost{false};
std::function<void()>& hook() {
  static std::function<void()> h;
  return h;
}

#ifdef WD_DISPLAY_X11
XIOErrorHandler previous = nullptr;

// Xlib ends the process when this returns, so the save path runs here and the end is ours.
int on_io_error(Display*) {
  if (display_lost.exchange(true)) _exit(1);  // met again inside the save path: nothing more to do
  std::fputs("workdeck: the connection to the display was lost; saving what waits, then ending\n", stderr);
  std::fflush(stderr);
  if (auto h = hook()) h();
  std::fflush(stderr);
  _exit(0);
}
#endif

}  // namespace

void install(std::function<void()> on_lost) {
  hook() = std::move(on_lost);
#ifdef WD_DISPLAY_X11
  XIOErrorHandler old = XSetIOErrorHandler(&on_io_error);
  if (old != &on_io_error) previous = old;
#endif
}

void uninstall() {
#ifdef WD_DISPLAY_X11
  XSetIOErrorHandler(previous);
#endif
  hook() = {};
}

bool lost() { return display_lost.load(); }

}  // namespace wd::display_watch
