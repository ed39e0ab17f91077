#include "platform/child_process.hpp"

#include <algorithm>
#include <chrono>

namespace wd::platform {

Result<ChildOutcome> run_child(const ProcessSpec& spec, const std::atomic<bool>& cancel) {
  auto started = Process::start(spec);
  if (!started) return fail(started.error());
  Process& p = *started;
  ChildOutcome outcome;
  ProcessResult& r = outcome.result;
  std::string_view pending = spec.stdin_data;
  const auto deadline = spec.timeout ? std::optional(std::chrono::steady_clock::now() + *spec.timeout) : std::nullopt;
  while (true) {
    if (cancel.load()) {
      p.kill();
      outcome.cancelled = true;
      break;
    }
    if (deadline && std::chrono::steady_clock::now() > *deadline) {
      p.kill();
      r.timed_out = true;
      break;
    }
    // Input and output move together through one poll, as in run_process: neither side can stall.
    if (!p.pump(pending, r.out, r.err, std::chrono::milliseconds(50))) break;
    if (pending.empty() && p.poll_exit()) {
      // The program ended: take what it wrote and stop, even if a child of its own keeps the pipes.
      for (int i = 0; i < 64; ++i) {
        const auto before = r.out.size() + r.err.size();
        if (!p.read_some(r.out, r.err, std::chrono::milliseconds(0))) break;
        if (r.out.size() + r.err.size() == before) break;
      }
      break;
    }
  }
  r.exit_code = p.wait();
  r.signal = p.term_signal();
  return outcome;
}

}  // namespace wd::platform
