#include "platform/folder_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
WakeListener::WakeListener(WakeListener&& other) noexcept
    : path_(std::move(other.path_)), where_(std::move(other.where_)) {
  handle_ = std::exchange(other.handle_, nullptr);
}
WakeListener& WakeListener::operator=(WakeListener&& other) noexcept {
  path_ = std::move(other.path_);
  where_ = std::move(other.where_);
  handle_ = std::exchange(other.handle_, nullptr);
  return *this;
}
WakeListener::~WakeListener() = default;
Result<WakeListener> WakeListener::open(const fs::path&, std::string_view) {
  return fail("no wake channel on this system");
}
bool WakeListener::listening() const { return false; }
void WakeListener::end() {}
void WakeListener::close() {}
bool WakeListener::wait_for_call(std::chrono::milliseconds wait) {
  ::Sleep(static_cast<DWORD>(wait.count()));
  return false;
}
void WakeListener::answer(WakeAnswer) {}
CallOutcome call_owner(const fs::path&, std::string_view, std::chrono::steady_clock::time_point, std::string*) {
  return CallOutcome::NoListener;
}

#else

bool FolderLock::held() const { return fd_ >= 0; }

namespace {

// What has the lock file's name, in words.
std::string in_the_way_text(const fs::path& path) {
  struct stat st {};
  const char* what = "not a file";
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) what = "a folder";
    else if (S_ISLNK(st.st_mode)) what = "a link";
    else if (S_ISFIFO(st.st_mode)) what = "a pipe";
    else if (S_ISSOCK(st.st_mode)) what = "a socket";
  }
  return path.string() + " is " + what;
}

}  // namespace

void FolderLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);  // the system drops the lock with the last descriptor of the open file
  fd_ = -1;
}

LockAttempt lock_folder(const fs::path& dir, std::string_view name) {
  LockAttempt out;
  const fs::path path = dir / std::string(name);
  // Not through a link, and never a FIFO's open that waits for a writer.
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, S_IRUSR | S_IWUSR);
  int err = fd < 0 ? errno : 0;
  // A lock that cannot be opened for writing (mode 0400, another owner's, a read-only folder or
  // mount) is opened for reading: the lock needs no more.
  if (fd < 0 && (err == EACCES || err == EPERM || err == EROFS)) {
    fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0) {
      const int read_err = errno;
      if (read_err == ENOENT) {
        // No lock file, and none can be made: nothing can be written in the folder at all.
        out.read_only = true;
        out.error = errno_text("Cannot make", path, err);
        return out;
      }
      err = read_err;
    }
  }
  if (fd < 0) {
    // A link (refused by O_NOFOLLOW), a folder or a socket in the lock's place.
    out.in_the_way = err == ELOOP || err == EISDIR || err == ENXIO;
    // A lock that cannot be opened at all keeps a second start off as little as one in the way.
    out.unopenable = err == EACCES || err == EPERM;
    out.error = out.in_the_way ? in_the_way_text(path)
                : out.unopenable ? path.string() + " cannot be opened: " + std::strerror(err)
                                 : errno_text("Cannot open", path, err);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    out.in_the_way = true;
    out.error = in_the_way_text(path);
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

WakeListener::WakeListener(WakeListener&& other) noexcept
    : path_(std::move(other.path_)), where_(std::move(other.where_)) {
  fd_ = std::exchange(other.fd_, -1);
  ending_.store(other.ending_.exchange(false));
  taken_ = std::exchange(other.taken_, {});
}

WakeListener& WakeListener::operator=(WakeListener&& other) noexcept {
  if (this != &other) {
    answer(WakeAnswer::Closing);
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    where_ = std::move(other.where_);
    fd_ = std::exchange(other.fd_, -1);
    ending_.store(other.ending_.exchange(false));
    taken_ = std::exchange(other.taken_, {});
  }
  return *this;
}

WakeListener::~WakeListener() {
  answer(WakeAnswer::Closing);
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The answers on the channel, a line each.
constexpr std::string_view kFrontLine = "front\n";
constexpr std::string_view kClosingLine = "closing\n";

// Binds or connects `fd` to the socket at `path`. A path too long for a socket address is reached
// through its folder's descriptor.
int socket_at(int fd, const fs::path& path, bool bind) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string where = path.string();
  int dir_fd = -1;
  if (where.size() >= sizeof addr.sun_path) {
    dir_fd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return -1;
    where = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + path.filename().string();
    if (where.size() >= sizeof addr.sun_path) {
      ::close(dir_fd);
      errno = ENAMETOOLONG;
      return -1;
    }
  }
  std::memcpy(addr.sun_path, where.c_str(), where.size() + 1);
  int r = 0;
  do {
    r = bind ? ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr)
             : ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR && bind);
  const int err = errno;
  if (dir_fd >= 0) ::close(dir_fd);
  errno = err;
  return r;
}

}  // namespace

Result<WakeListener> WakeListener::open(const fs::path& dir, std::string_view name) {
  WakeListener out;
  out.path_ = dir / std::string(name);
  // Whatever is in its place (the channel of a process that ended) is made afresh: only the
  // holder of the folder's lock listens.
  ::unlink(out.path_.c_str());
  ::unlink((out.path_.string() + ".ending").c_str());  // the last owner's, left as it ended
  out.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (out.fd_ < 0) return fail(errno_text("Cannot make", out.path_, errno));
  if (socket_at(out.fd_, out.path_, true) != 0) return fail(errno_text("Cannot make", out.path_, errno));
  // The owner's alone before anyone can call.
  if (::chmod(out.path_.c_str(), S_IRUSR | S_IWUSR) != 0) return fail(errno_text("Cannot make", out.path_, errno));
  if (::listen(out.fd_, 64) != 0) return fail(errno_text("Cannot listen on", out.path_, errno));
  return out;
}

bool WakeListener::listening() const { return fd_ >= 0; }

void WakeListener::answer(WakeAnswer answer) {
  std::vector<int> calls;
  {
    std::lock_guard<std::mutex> hold(taken_mutex_);
    calls.swap(taken_);
  }
  // "at the front" says on which display, for a caller started on another one.
  std::string line(answer == WakeAnswer::Front ? kFrontLine : kClosingLine);
  if (answer == WakeAnswer::Front && !where_.empty() && where_.find('\n') == std::string::npos)
    line.insert(line.size() - 1, " " + where_);
  for (const int call : calls) {
    // A caller that has gone is no fault of ours: no signal for it, nothing to retry.
    ssize_t n = 0;
    do {
      n = ::send(call, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    ::close(call);
  }
}

void WakeListener::end() {
  if (fd_ >= 0 && !ending_.load()) {
    // The note for a start that finds no channel (this one taken away, or the owner's process
    // gone before): it waits for the folder. Where it cannot be made, the channel's answers
    // alone say this window is closing, until the folder is let go.
    const std::string note = path_.string() + ".ending";
    const int n = ::open(note.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (n >= 0) ::close(n);
  }
  // Before the calls taken so far are answered: one taken after this is answered where it is taken.
  ending_.store(true);
  answer(WakeAnswer::Closing);
}

void WakeListener::close() {
  if (fd_ >= 0) {
    ::unlink(path_.c_str());
    ::close(fd_);  // calls not yet taken find the channel closed: the same as "closing"
    fd_ = -1;
  }
  answer(WakeAnswer::Closing);
}

bool WakeListener::wait_for_call(std::chrono::milliseconds wait) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int n = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (n <= 0 || !(p.revents & POLLIN)) return false;
  bool called = false;
  for (;;) {
    const int call = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (call < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    std::lock_guard<std::mutex> hold(taken_mutex_);
    taken_.push_back(call);
    called = true;
  }
  // The window is going away: the calls are told so now, and none asks it to the front.
  if (called && ending_.load()) {
    answer(WakeAnswer::Closing);
    return false;
  }
  return called;
}

CallOutcome call_owner(const fs::path& dir, std::string_view name, std::chrono::steady_clock::time_point until,
                       std::string* where) {
  const fs::path path = dir / std::string(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return CallOutcome::NoListener;
  // Asked again while the owner's queue of calls is full (it takes them a few times a second).
  constexpr auto kRetry = std::chrono::milliseconds(50);
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return CallOutcome::NoListener;
    if (socket_at(fd, path, false) == 0) break;
    const int err = errno;
    ::close(fd);
    // Without a listener the connect fails at once (ECONNREFUSED) rather than waiting for one.
    if (err != EAGAIN && err != EINTR) return CallOutcome::NoListener;
    if (std::chrono::steady_clock::now() >= until) return CallOutcome::NoAnswer;
    std::this_thread::sleep_for(kRetry);
  }
  std::string got;
  CallOutcome out = CallOutcome::NoAnswer;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out = CallOutcome::Closing;
      break;
    }
    if (n == 0) continue;
    char buf[32];
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r > 0) {
      got.append(buf, static_cast<std::size_t>(r));
      if (got.find('\n') == std::string::npos && got.size() < kClosingLine.size() + 256) continue;
    }
    // A whole answer, or the owner gone without one (its process ended or its window went).
    const std::string_view front = kFrontLine.substr(0, kFrontLine.size() - 1);
    if (got == kFrontLine || (got.starts_with(std::string(front) + " ") && got.back() == '\n')) {
      out = CallOutcome::Front;
      if (where && got.size() > kFrontLine.size()) *where = got.substr(front.size() + 1, got.size() - front.size() - 2);
    } else {
      out = CallOutcome::Closing;
    }
    break;
  }
  ::close(fd);
  return out;
}

#endif

void leave_folder(FolderLock& lock, WakeListener& wake) {
  wake.close();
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
  std::optional<std::chrono::steady_clock::time_point> no_channel_since;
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
      if (attempt.in_the_way || attempt.unopenable) out.outcome = Outcome::InTheWay;
      if (attempt.read_only) out.outcome = Outcome::ReadOnly;
      out.error = std::move(attempt.error);
      return out;
    }
    // The note is looked for before and after the call: an owner starts closing between them.
    if (!closing()) {
      const CallOutcome called = call_owner(dir, wake_name, until, &out.where);
      if (called == CallOutcome::Front) {
        out.outcome = Outcome::Called;
        return out;
      }
      // Taken and never answered: a window that runs and does not come to the front.
      if (called == CallOutcome::NoAnswer) {
        out.outcome = Outcome::Unreachable;
        return out;
      }
      if (called == CallOutcome::NoListener && !closing()) {
        // An owner at the end of its exit lets go of the lock, then of its note: with the note
        // gone the lock is free.
        LockAttempt again = lock_folder(dir, lock_name);
        if (again.lock.held()) return hold(std::move(again.lock));
        // An owner between taking the folder and opening its channel, or between taking its
        // channel away and letting go of the folder, is asked again for a moment.
        const auto now = std::chrono::steady_clock::now();
        if (!no_channel_since) no_channel_since = now;
        if (now - *no_channel_since >= kNoChannelGrace || now >= until) {
          out.outcome = Outcome::Unreachable;
          return out;
        }
        std::this_thread::sleep_for(kRetry);
        continue;
      }
      // Closing: the owner is on its way out; its process is waited for.
    }
    if (std::chrono::steady_clock::now() >= until) {
      out.outcome = Outcome::Closing;
      return out;
    }
    std::this_thread::sleep_for(kRetry);
  }
}

}  // namespace wd::platform
