#pragma once
// The one wait of the core tests: until `done` holds, looked at every `pause`, or until `limit`
// has passed. The limit only guards against a hang, so it is set far above what a machine whose
// cores are all busy needs; a test never waits for a count of naps or a fixed time.
//
//   ASSERT_TRUE(wd::testsupport::wait_until([&] { return job.finished(); }));
#include <chrono>
#include <functional>
#include <thread>

namespace wd::testsupport {

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(2),
                       std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace wd::testsupport
