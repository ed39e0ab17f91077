#pragma once
// The threads on which the blocking reads named `what` (or any of several names) ran while a
// recorder is alive: a test checks that none of them was the thread that draws frames. One
// recorder at a time: it holds the one hook.
#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/blocking_read.hpp"

namespace wd::testsupport {

class ReadThreads {
 public:
  explicit ReadThreads(std::string what) : ReadThreads({std::move(what)}) {}
  explicit ReadThreads(std::initializer_list<std::string> names) : names_(names) {
    blocking_read::set_blocking_read_hook([this](std::string_view read) {
      if (std::find(names_.begin(), names_.end(), read) == names_.end()) return;
      std::lock_guard lock(mu_);
      reads_.emplace_back(std::string(read), std::this_thread::get_id());
    });
  }
  ~ReadThreads() { blocking_read::set_blocking_read_hook({}); }
  ReadThreads(const ReadThreads&) = delete;
  ReadThreads& operator=(const ReadThreads&) = delete;

  // Every recorded read's thread, in order.
  std::vector<std::thread::id> taken() {
    std::lock_guard lock(mu_);
    std::vector<std::thread::id> out;
    for (const auto& r : reads_) out.push_back(r.second);
    return out;
  }
  // Those of the reads named `what`.
  std::vector<std::thread::id> taken(std::string_view what) {
    std::lock_guard lock(mu_);
    std::vector<std::thread::id> out;
    for (const auto& r : reads_)
      if (r.first == what) out.push_back(r.second);
    return out;
  }

 private:
  const std::vector<std::string> names_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::thread::id>> reads_;
};

}  // namespace wd::testsupport
