#pragma once
// Runs a program from a job: the job's cancel flag kills it, so a dialog or a clipboard helper
// that waits on the user never holds up the exit.
#include <atomic>

#include "common/result.hpp"
#include "platform/platform.hpp"

namespace wd::platform {

// Like run_process, and the child is killed as soon as `cancel` is set (the result then says
// cancelled). Returns once the started program itself has ended, without waiting for programs it
// left behind holding its output open (xclip keeps serving the clipboard in a child of its own).
struct ChildOutcome {
  ProcessResult result;
  bool cancelled = false;
};
Result<ChildOutcome> run_child(const ProcessSpec& spec, const std::atomic<bool>& cancel);

}  // namespace wd::platform
