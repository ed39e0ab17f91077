#pragma once
// The keeper of a program that must end with the thread that started it (POSIX).
//
// It runs as the direct child of the starting thread, leads the program's process group, and
// is the subreaper of everything below it: the kernel sends it SIGHUP when the starting thread
// ends (also when the whole process is killed), and our kill sends SIGUSR1; either way it kills
// every program below it, those that left the group with setsid included, then the group and
// itself. Otherwise it waits for the program, ends what the program left running (those that
// left the group included) and ends the same way the program did, so that the starter reads the
// program's status from the keeper.
#include <sys/types.h>

namespace wd::platform {

// Starts `program` and keeps it; never returns. Only async-signal-safe calls, so it may run in
// the child of a fork. `parent` is the starter's pid: a keeper whose parent is already another
// ends the tree at once. With `whole_process` the tree outlives the starting thread and ends with
// the starting process instead.
[[noreturn]] void run_keeper(const char* program, char* const* argv, char* const* envp, pid_t parent,
                             bool whole_process = false);

// The keeper as a small program of its own ("workdeck-keeper PARENT-PID PROGRAM ARGS…"; a
// negative PARENT-PID keeps for the whole process): starting
// it costs an exec instead of a copy of a large process. Empty when it cannot be found.
const char* keeper_program();

}  // namespace wd::platform
