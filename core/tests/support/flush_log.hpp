#pragma once
// Watches the flushes of the store helper while it lives, for tests of files said to be written:
// whether a finished file reached the disk whole before its name did, and its folder after.
#include <filesystem>
#include <mutex>
#include <vector>

#include "common/store.hpp"

namespace wd::testsupport {

class FlushLog {
 public:
  FlushLog() {
    store::set_sync_hook([this](const std::filesystem::path& p, bool folder) {
      std::lock_guard lock(mu_);
      seen_.push_back({p, folder});
    });
  }
  ~FlushLog() { store::set_sync_hook({}); }
  FlushLog(const FlushLog&) = delete;
  FlushLog& operator=(const FlushLog&) = delete;

  // A file beside `target` (its temporary, renamed to it next) was flushed, and then the
  // target's folder.
  bool written_to_last(const std::filesystem::path& target) const {
    std::lock_guard lock(mu_);
    bool file_flushed = false;
    for (const Seen& s : seen_) {
      if (!s.folder && s.path.parent_path() == target.parent_path() && s.path != target) file_flushed = true;
      if (file_flushed && s.folder && s.path == target.parent_path()) return true;
    }
    return false;
  }

 private:
  struct Seen {
    std::filesystem::path path;
    bool folder;
  };
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace wd::testsupport
