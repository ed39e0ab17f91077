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
  // The owner's window is closing: the channel goes, and the note `<name>.ending` stays in the
  // folder until the owner's process has ended and a next owner takes the folder, so that a
  // start meanwhile waits for the folder (claim_folder) rather than calling a window that is
  // going away. No one may be waiting on the channel any more.
  void end();
  // The channel's place (kept after end()); empty when it was never opened.
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The end of the owner's exit path: lets go of the lock, then takes away the note that its window
// was closing (WakeListener::end), so that nothing of this run stays in the folder. In that
// order a start never finds the lock held with neither the note nor a channel (claim_folder
// tries the lock again when the note has gone while it looked).
void leave_folder(FolderLock& lock, const WakeListener& wake);

// Calls the owner listening on `name` in `dir`. Fails, without waiting, when nobody listens
// there (the owner is still starting, or offers no channel).
Status send_wake(const fs::path& dir, std::string_view name);

// What a start finds at a folder another start may own.
struct FolderClaim {
  enum class Outcome {
    Held,         // the folder's lock is taken (`lock`)
    Called,       // the owner runs and took the call on its channel
    Closing,      // the owner's window closed, and its process did not end within the wait
    Unreachable,  // the owner runs, and nobody listens on its channel
    Unguarded,    // the lock could be neither taken nor found held (`error`)
  };
  Outcome outcome = Outcome::Unguarded;
  FolderLock lock;
  std::string error;
};

// Takes the lock `lock_name` in `dir`. While another start holds it: when that one's window is
// closing (its note `<wake_name>.ending`, WakeListener::end) this waits up to `wait` for it to
// end and takes the lock then; otherwise it calls the owner on `wake_name`.
FolderClaim claim_folder(const fs::path& dir, std::string_view lock_name, std::string_view wake_name,
                         std::chrono::milliseconds wait);

}  // namespace wd::platform
