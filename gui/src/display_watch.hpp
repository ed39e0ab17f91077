#pragma once
// The connection to the display going away (the X server ended, a remote session dropped) ends
// the window system's calls for good: the program cannot draw again. This runs the given save
// path first, on the thread that met the loss, and then ends the process.
#include <functional>

namespace wd::display_watch {

// `on_lost` is called once, without any call to the window system allowed from it (lost() is
// true by then); the process ends with status 0 after it returns.
void install(std::function<void()> on_lost);
// No handler any more (the window system is shut down).
void uninstall();
// Whether the display was lost: code that asks the window system something (its size, its
// place) skips it then.
bool lost();

}  // namespace wd::display_watch
