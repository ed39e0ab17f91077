#pragma once
// One owner of a folder at a time, and a way to call that owner.
//
// FolderLock: a lock file in the folder, locked without waiting. The system lets go of the lock
// when the process ends however it ends (a crash or a kill leaves nothing stale to clear away),
// and it is not handed down to the programs the process starts. Two locks of the same file
// refuse each other, also within one process.
//
// WakeListener / send_wake: a named channel in the folder (a FIFO on Linux) that the owner
// listens on, so that a second start can ask it to come to the front instead of running beside
// it. Only the folder's owner can reach it (the data folder is the owner's alone).
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wd::platform {

namespace fs = std::filesystem;

struct LockAttempt;

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  ~FolderLock();

  bool held() const;
  // Lets go of the lock (the destructor does too).
  void release();


 private:
  friend LockAttempt lock_folder(const fs::path& dir, std::string_view name);
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

struct LockAttempt {
  FolderLock lock;              // held when taken
  bool held_elsewhere = false;  // another process (or another lock here) holds it
  std::string error;            // why it could be neither taken nor found held (a read-only folder)
};

// Takes the lock file `name` in `dir` (made when missing, 0600), without waiting.
LockAttempt lock_folder(const fs::path& dir, std::string_view name);

// The owner's end of the wake channel `name` in `dir`: made afresh (an old channel of a process
// that is gone is replaced) and opened so that waiting on it never blocks a writer.
class WakeListener {
 public:
  WakeListener() = default;
  WakeListener(const WakeListener&) = delete;
  WakeListener& operator=(const WakeListener&) = delete;
  WakeListener(WakeListener&& other) noexcept;
  WakeListener& operator=(WakeListener&& other) noexcept;
  ~WakeListener();

  static Result<WakeListener> open(const fs::path& dir, std::string_view name);
  bool listening() const;
  // Waits up to `wait` for a call; true when at least one came (every call waiting is taken).
  bool wait_for_call(std::chrono::milliseconds wait);

 private:
  fs::path path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Calls the owner listening on `name` in `dir`. Fails, without waiting, when nobody listens
// there (the owner is still starting, or offers no channel).
Status send_wake(const fs::path& dir, std::string_view name);

}  // namespace wd::platform
