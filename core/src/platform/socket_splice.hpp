#pragma once
// Bytes moved from one socket to another through a kernel pipe, never copied into the process
// (splice on Linux): a relay of a large body costs the kernel's page moves instead of a read and
// a write of every byte. Where the system has no such call `supported()` is false and callers
// copy through a buffer of their own. The sockets are non-blocking: a step that would wait says
// so, and the caller waits for the socket to be ready.
//
//   SocketSplice pipe;
//   auto in = pipe.fill(from_fd, left);   // socket -> pipe
//   auto out = pipe.drain(to_fd);         // pipe -> socket
#include <cstddef>
#include <cstdint>

namespace wd::platform {

class SocketSplice {
 public:
  struct Step {
    std::size_t bytes = 0;     // moved by this step
    bool would_block = false;  // nothing could move without waiting
    bool end = false;          // the reading side ended (fill only)
    int error = 0;             // errno of a failed step
  };

  static bool supported();

  SocketSplice();
  ~SocketSplice();
  SocketSplice(const SocketSplice&) = delete;
  SocketSplice& operator=(const SocketSplice&) = delete;

  // False when the pipe could not be made (then fill and drain fail).
  bool ok() const { return read_end_ >= 0; }
  // Moves at most `max` bytes (and no more than the pipe has room for) from socket `fd` into
  // the pipe.
  Step fill(int fd, std::size_t max);
  // Moves what the pipe holds to socket `fd`, as much as the socket takes.
  Step drain(int fd);
  // Bytes in the pipe, and the most it holds.
  std::size_t held() const { return held_; }
  std::size_t capacity() const { return capacity_; }

 private:
  int read_end_ = -1, write_end_ = -1;
  std::size_t held_ = 0;
  std::size_t capacity_ = 0;
};

// Copies at most `max` of the bytes that have reached socket `fd` and are not yet read into
// `out`, leaving them to be read; 0 when there are none or on an error. Never waits.
std::size_t peek_socket(std::intptr_t fd, char* out, std::size_t max);

}  // namespace wd::platform
