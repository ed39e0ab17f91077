#pragma once
// The threads on which the blocking reads named `what` ran while a recorder is alive: a test
// checks that none of them was the thread that draws frames.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/blocking_read.hpp"

namespace wd::testsupport {

class ReadThreads {
 public:
  explicit ReadThreads(std::string what) {
    blocking_read::set_blocking_read_hook([this, what = std::move(what)](std::string_view read) {
      if (read != what) return;
      std::lock_guard lock(mu_);
      ids_.push_back(std::this_thread::get_id());
    });
  }
  ~ReadThreads() { blocking_read::set_blocking_read_hook({}); }
  ReadThreads(const ReadThreads&) = delete;
  ReadThreads& operator=(const ReadThreads&) = delete;

  std::vector<std::thread::id> taken() {
    std::lock_guard lock(mu_);
    return ids_;
  }

 private:
  std::mutex mu_;
  std::vector<std::thread::id> ids_;
};

}  // namespace wd::testsupport
