#include "platform/folder_lock.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wd::platform {

namespace {

fs::path ending_note(const fs::path& dir, std::string_view wake_name) { return dir / (std::string(wake_name) + ".ending"); }

#ifndef _WIN32
std::string errno_text(const char* what, const fs::path& p, int err) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}
#endif

}  // namespace

FolderLock::FolderLock(FolderLock&& other) noexcept {
#ifdef _WIN32
  handle_ = std::exchange(other.handle_, nullptr);
#else
  fd_ = std::exchange(other.fd_, -1);
#endif
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
#ifdef _WIN32
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
  }
  return *this;
}

FolderLock::~FolderLock() { release(); }

#ifdef _WIN32

bool FolderLock::held() const { return handle_ != nullptr; }

void FolderLock::release() {
  if (!handle_) return;
  ::CloseHandle(static_cast<HANDLE>(handle_));  // the system drops the lock with the handle
  handle_ = nullptr;
}

LockAttempt lock_folder(const fs::path& dir, std::string_view name) {
  LockAttempt out;
  const fs::path path = dir / std::string(name);
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    out.error = "Cannot open " + path.string();
    return out;
  }
  OVERLAPPED at{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)
      out.held_elsewhere = true;
    else
      out.error = "Cannot lock " + path.string();
    return out;
  }
  out.lock.handle_ = h;
  return out;
}

// No channel on Windows yet: a second start says in words that the first one runs.
WakeListener::WakeListener(WakeListener&& other) noexcept : path_(std::move(other.path_)) {
  handle_ = std::exchange(other.handle_, nullptr);
}
WakeListener& WakeListener::operator=(WakeListener&& other) noexcept {
  path_ = std::move(other.path_);
  handle_ = std::exchange(other.handle_, nullptr);
  return *this;
}
WakeListener::~WakeListener() = default;
Result<WakeListener> WakeListener::open(const fs::path&, std::string_view) {
  return fail("no wake channel on this system");
}
bool WakeListener::listening() const { return false; }
void WakeListener::end() {}
bool WakeListener::wait_for_call(std::chrono::milliseconds wait) {
  ::Sleep(static_cast<DWORD>(wait.count()));
  return false;
}
Status send_wake(const fs::path&, std::string_view) { return fail("no wake channel on this system"); }

#else

bool FolderLock::held() const { return fd_ >= 0; }

void FolderLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);  // the system drops the lock with the last descriptor of the open file
  fd_ = -1;
}

LockAttempt lock_folder(const fs::path& dir, std::string_view name) {
  LockAttempt out;
  const fs::path path = dir / std::string(name);
  // Not through a link, and never a FIFO's open that waits for a writer.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    out.error = errno_text("Cannot open", path, errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    out.error = "Cannot lock " + path.string() + ": not a regular file";
    return out;
  }
  // flock: held by the open file, so a second open (in this process or another) is refused,
  // and gone with the process.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK)
      out.held_elsewhere = true;
    else
      out.error = errno_text("Cannot lock", path, err);
    return out;
  }
  out.lock.fd_ = fd;
  return out;
}

WakeListener::WakeListener(WakeListener&& other) noexcept : path_(std::move(other.path_)) {
  fd_ = std::exchange(other.fd_, -1);
}

WakeListener& WakeListener::operator=(WakeListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

WakeListener::~WakeListener() {
  if (fd_ < 0) return;
  ::close(fd_);
}

Result<WakeListener> WakeListener::open(const fs::path& dir, std::string_view name) {
  WakeListener out;
  out.path_ = dir / std::string(name);
  // Whatever is in its place (the channel of a process that ended) is made afresh: only the
  // holder of the folder's lock listens.
  ::unlink(out.path_.c_str());
  ::unlink((out.path_.string() + ".ending").c_str());  // the last owner's, left as it ended
  if (::mkfifo(out.path_.c_str(), S_IRUSR | S_IWUSR) != 0) return fail(errno_text("Cannot make", out.path_, errno));
  // Read and write: the channel then never reads as ended between two callers, so a wait sleeps
  // instead of waking at once for ever.
  out.fd_ = ::open(out.path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (out.fd_ < 0) return fail(errno_text("Cannot open", out.path_, errno));
  return out;
}

bool WakeListener::listening() const { return fd_ >= 0; }

void WakeListener::end() {
  if (fd_ < 0) return;
  // The note first: a start that finds no channel then knows to wait for the folder.
  const std::string note = path_.string() + ".ending";
  const int n = ::open(note.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (n >= 0) ::close(n);
  ::close(fd_);
  fd_ = -1;
  ::unlink(path_.c_str());
}

bool WakeListener::wait_for_call(std::chrono::milliseconds wait) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int n = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (n <= 0 || !(p.revents & POLLIN)) return false;
  bool called = false;
  char buf[256];
  for (;;) {
    const ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got > 0) {
      called = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  return called;
}

Status send_wake(const fs::path& dir, std::string_view name) {
  const fs::path path = dir / std::string(name);
  // Without a reader the open fails at once (ENXIO) rather than waiting for one.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errno_text("Cannot reach", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    return fail("Cannot reach " + path.string() + ": not a wake channel");
  }
  const char call = '\n';
  ssize_t n = 0;
  do {
    n = ::write(fd, &call, 1);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  // A full channel holds calls not yet taken: this one is among them.
  if (n != 1 && err != EAGAIN) return fail(errno_text("Cannot reach", path, err));
  return {};
}

#endif

void leave_folder(FolderLock& lock, const WakeListener& wake) {
  lock.release();
  if (wake.path().empty()) return;
  std::error_code ec;
  fs::remove(fs::path(wake.path().string() + ".ending"), ec);
}

FolderClaim claim_folder(const fs::path& dir, std::string_view lock_name, std::string_view wake_name,
                         std::chrono::milliseconds wait) {
  using Outcome = FolderClaim::Outcome;
  FolderClaim out;
  const auto until = std::chrono::steady_clock::now() + wait;
  const fs::path note = ending_note(dir, wake_name);
  auto closing = [&] {
    std::error_code ec;
    return fs::exists(fs::symlink_status(note, ec));
  };
  // Asked again while the owner's process ends, a few times a second.
  constexpr auto kRetry = std::chrono::milliseconds(50);
  for (;;) {
    LockAttempt attempt = lock_folder(dir, lock_name);
    auto hold = [&](FolderLock lock) {
      std::error_code ec;
      fs::remove(note, ec);  // the note of an owner that has ended
      out.outcome = Outcome::Held;
      out.lock = std::move(lock);
      return std::move(out);
    };
    if (attempt.lock.held()) return hold(std::move(attempt.lock));
    if (!attempt.held_elsewhere) {
      out.error = std::move(attempt.error);
      return out;
    }
    // The note is looked for before and after the call: an owner starts closing between them.
    if (!closing()) {
      if (send_wake(dir, wake_name)) {
        out.outcome = Outcome::Called;
        return out;
      }
      if (!closing()) {
        // An owner at the end of its exit lets go of the lock, then of its note: with the note
        // gone the lock is free.
        LockAttempt again = lock_folder(dir, lock_name);
        if (again.lock.held()) return hold(std::move(again.lock));
        out.outcome = Outcome::Unreachable;
        return out;
      }
    }
    if (std::chrono::steady_clock::now() >= until) {
      out.outcome = Outcome::Closing;
      return out;
    }
    std::this_thread::sleep_for(kRetry);
  }
}

}  // namespace wd::platform
