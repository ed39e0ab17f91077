#pragma once
// Reads that may wait on a disk or a database call `note_blocking_read` as they start. A test
// installs a hook to learn on which thread each ran: the thread that draws frames must never be
// one of them (a frame takes what a job read, it does not read).
#include <functional>
#include <string_view>

namespace wd::blocking_read {

void note_blocking_read(std::string_view what);
// Replaces the hook (none: the notes go nowhere). It runs on the reading thread.
void set_blocking_read_hook(std::function<void(std::string_view what)> hook);

}  // namespace wd::blocking_read
