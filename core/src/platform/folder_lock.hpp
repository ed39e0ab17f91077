#pragma once
// One owner of a folder at a time, and a way to call that owner.
//
// FolderLock: a lock file in the folder, locked without waiting. The system lets go of the lock
// when the process ends however it ends (a crash or a kill leaves nothing stale to clear away),
// and it is not handed down to the programs the process starts. Two locks of the same file
// refuse each other, also within one process.
//
// WakeListener / call_owner: a named channel in the folder (a local socket on Linux) that the
// owner listens on, so that a second start can ask it to come to the front instead of running
// beside it. A call waits for its answer: the owner says "at the front" only once its window was
// shown in front, and "closing" when it is on its way out. Only the folder's owner can reach it
// (the data folder is the owner's alone).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
  bool in_the_way = false;      // something other than a file has the lock's name (a folder, a link, a pipe)
  bool unopenable = false;      // the lock file can be opened neither for writing nor for reading
  bool read_only = false;       // no lock file, and the folder lets none be made: nothing can be written there
  std::string error;            // why it could be neither taken nor found held (a read-only folder)
};

// Takes the lock file `name` in `dir` (made when missing, 0600), without waiting. A lock file this
// user may not write (its mode, its owner, a read-only mount) is locked through a read-only open.
LockAttempt lock_folder(const fs::path& dir, std::string_view name);

// What the owner answers a call with.
enum class WakeAnswer {
  Front,    // its window was shown in front after the call
  Closing,  // its window is going away: the caller waits for its process to end
};

// The owner's end of the wake channel `name` in `dir`: made afresh (an old channel of a process
// that is gone is replaced). Calls are taken by wait_for_call (on one thread) and answered by
// answer or end (on any other).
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
  // Waits up to `wait` for a call; true when at least one came (every call waiting is taken, and
  // waits for its answer). After end() the calls are answered Closing here and none is reported.
  bool wait_for_call(std::chrono::milliseconds wait);
  // Answers every call taken so far.
  void answer(WakeAnswer answer);
  // The owner's window is going away: calls taken and not answered are answered Closing, and so
  // is every call from now on (by wait_for_call) until close() takes the channel away, so that a
  // start meanwhile waits for the folder (claim_folder) rather than calling a window that is
  // going away. The note `<name>.ending` says the same to a start that finds no channel; it stays
  // in the folder until a next owner takes the folder (leave_folder takes it away). Where the
  // note cannot be made (a full or read-only folder) the answers alone tell it.
  void end();
  // Takes the channel away (the destructor does too): a call not yet answered is told Closing.
  void close();
  // The channel's place (kept after end()); empty when it was never opened.
  const fs::path& path() const { return path_; }
  // The display the owner's window is on, told with "at the front" (a caller on another display
  // says where the window is). Set before the calls are taken.
  void set_where(std::string where) { where_ = std::move(where); }

 private:
  fs::path path_;
  std::string where_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
  std::atomic<bool> ending_{false};
  std::mutex taken_mutex_;
  std::vector<int> taken_;  // calls waiting for their answer
#endif
};

// The end of the owner's exit path: takes the channel away, lets go of the lock, then takes away
// the note that its window was closing (WakeListener::end), so that nothing of this run stays in
// the folder. The channel goes while the lock is still held (a next owner's own channel in its
// place is never taken away); a start that finds neither the channel nor the note meanwhile
// asks again for a moment (claim_folder).
void leave_folder(FolderLock& lock, WakeListener& wake);

// What a call to the owner found.
enum class CallOutcome {
  Front,       // the owner's window was shown in front
  Closing,     // the owner answered that it is closing, or went away without an answer
  NoListener,  // nobody listens on the channel (the owner is still starting, or offers none)
  NoAnswer,    // the owner took the call and did not answer by `until`
};

// Calls the owner listening on `name` in `dir` and waits, until `until` at most, for its answer.
// Returns at once when nobody listens there.
// `where` (when given) gets the display the owner's window is on, as it told it (set_where).
CallOutcome call_owner(const fs::path& dir, std::string_view name, std::chrono::steady_clock::time_point until,
                       std::string* where = nullptr);

// What a start finds at a folder another start may own.
struct FolderClaim {
  enum class Outcome {
    Held,         // the folder's lock is taken (`lock`)
    Called,       // the owner runs and its window was shown in front on the call
    Closing,      // the owner's window closed, and its process did not end within the wait
    Unreachable,  // the owner runs, and nobody listens on its channel or answers the call
    Unguarded,    // the lock could be neither taken nor found held (`error`)
    InTheWay,     // something other than a file has the lock's name, or a lock file that cannot be
                  // opened at all: nothing keeps a second start off the folder (`error`)
    ReadOnly,     // no lock file and none can be made: nothing can be written in the folder (`error`)
  };
  Outcome outcome = Outcome::Unguarded;
  FolderLock lock;
  std::string error;
  std::string where;  // Called: the display the owner's window is on, when it told it
};

// Takes the lock `lock_name` in `dir`. While another start holds it: when that one's window is
// closing (its note `<wake_name>.ending`, WakeListener::end, or its answer to the call) this
// waits up to `wait` for it to end and takes the lock then; otherwise it calls the owner on
// `wake_name`, waiting for its answer within the same `wait`. An owner with no channel to call
// is asked again for up to kNoChannelGrace (within `wait`) before the start is told it is
// Unreachable: a start that has just taken the folder opens its channel a moment later, and one
// at the end of its exit lets go of the folder a moment after its channel went.
inline constexpr std::chrono::milliseconds kNoChannelGrace{2000};
FolderClaim claim_folder(const fs::path& dir, std::string_view lock_name, std::string_view wake_name,
                         std::chrono::milliseconds wait);

}  // namespace wd::platform
