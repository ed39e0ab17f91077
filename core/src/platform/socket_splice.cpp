/*
 * Relays bytes between sockets through a kernel pipe with splice, in two half steps: fill moves
 * socket to pipe, drain moves pipe to socket. held_ links the two, raised by fill and lowered by
 * drain, so it tells how much is still owed to the receiver. Off Linux both steps fail with an
 * error. peek_socket stands apart and reads waiting bytes without taking them.
 */
#include "platform/socket_splice.hpp"

#include <algorithm>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace wd::platform {

#ifdef __linux__

namespace {
// Room for several relay pieces; the system may grant less (its pipe-max-size).
constexpr int kPipeBytes = 1 << 20;
}  // namespace

bool SocketSplice::supported() { return true; }

SocketSplice::SocketSplice() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  read_end_ = fds[0];
  write_end_ = fds[1];
  // F_SETPIPE_SZ returns the size really set. When it is refused the pipe keeps its present size,
  // which is asked for instead.
  int size = ::fcntl(write_end_, F_SETPIPE_SZ, kPipeBytes);
  if (size < 0) size = ::fcntl(write_end_, F_GETPIPE_SZ);
  capacity_ = size > 0 ? static_cast<std::size_t>(size) : 65536;
}

SocketSplice::~SocketSplice() {
  if (read_end_ >= 0) ::close(read_end_);
  if (write_end_ >= 0) ::close(write_end_);
}

SocketSplice::Step SocketSplice::fill(int fd, std::size_t max) {
  Step step;
  if (!ok()) {
    step.error = EBADF;
    return step;
  }
  const std::size_t room = capacity_ > held_ ? capacity_ - held_ : 0;
  const std::size_t want = max < room ? max : room;
  // splice with a length of 0 returns 0, which below would pass for the end of the stream. A full
  // pipe has to be drained first.
  if (want == 0) {
    step.would_block = true;
    return step;
  }
  while (true) {
    const ssize_t n = ::splice(fd, nullptr, write_end_, nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) {
      step.bytes = static_cast<std::size_t>(n);
      held_ += step.bytes;
    } else if (n == 0) {
      step.end = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Either the socket has nothing yet, or the pipe's page slots ran out before held_ reached
      // capacity_.
      step.would_block = true;
    } else {
      step.error = errno;
    }
    return step;
  }
}

SocketSplice::Step SocketSplice::drain(int fd) {
  Step step;
  if (!ok()) {
    step.error = EBADF;
    return step;
  }
  while (held_ > 0) {
    const ssize_t n = ::splice(read_end_, nullptr, fd, nullptr, held_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) {
      step.bytes += static_cast<std::size_t>(n);
      held_ -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // After a partial move would_block stays false: 3000 of 5000 bytes sent gives bytes = 3000
    // with 2000 held, and a later drain that moves nothing reports the wait.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) step.would_block = step.bytes == 0;
    else step.error = n < 0 ? errno : EPIPE;
    break;
  }
  return step;
}

#else

bool SocketSplice::supported() { return false; }
SocketSplice::SocketSplice() = default;
SocketSplice::~SocketSplice() = default;
SocketSplice::Step SocketSplice::fill(int, std::size_t) { return Step{0, false, false, 38 /* ENOSYS */}; }
SocketSplice::Step SocketSplice::drain(int) { return Step{0, false, false, 38 /* ENOSYS */}; }

#endif

#ifdef _WIN32
std::size_t peek_socket(std::intptr_t fd, char* out, std::size_t max) {
  const auto sock = static_cast<SOCKET>(fd);
  u_long ready = 0;  // the socket may block: look only when bytes are there
  if (::ioctlsocket(sock, FIONREAD, &ready) != 0 || ready == 0) return 0;
  const int n = ::recv(sock, out, static_cast<int>(std::min<std::size_t>(max, ready)), MSG_PEEK);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}
#else
std::size_t peek_socket(std::intptr_t fd, char* out, std::size_t max) {
  const ssize_t n = ::recv(static_cast<int>(fd), out, max, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}
#endif

}  // namespace wd::platform
