#pragma once
// A one-connection-at-a-time TCP server on 127.0.0.1 for tests that need to write the bytes of an
// answer themselves: slow bodies, endless tiny chunks. It reads the request head, then hands the
// socket to the test's writer, which writes until it is done or the client has gone away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/jobs.hpp"
#include "support/loopback_listen.hpp"
#include "support/wait.hpp"

namespace wd::api_bench::testing_raw {

class RawConnection {
 public:
  RawConnection(int fd, const std::atomic<bool>& stop, std::atomic<std::uint64_t>& sent)
      : fd_(fd), stop_(stop), sent_(sent) {}
  // Writes all of `bytes`; false once the client has closed its side (nothing more is written).
  bool write(std::string_view bytes) {
    if (stop_.load() || client_closed()) return false;
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      sent_ += static_cast<std::uint64_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // True once the client closed the connection (checked without waiting).
  bool client_closed() {
    if (closed_) return true;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char buf[256];
      if (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) <= 0) closed_ = true;
    }
    return closed_;
  }
  std::uint64_t sent() const { return sent_.load(); }

 private:
  int fd_;
  const std::atomic<bool>& stop_;
  bool closed_ = false;
  std::atomic<std::uint64_t>& sent_;
};

class RawServer {
 public:
  using Writer = std::function<void(RawConnection&)>;

  explicit RawServer(Writer writer) : writer_(std::move(writer)) {
    const auto listener = testsupport::listen_on_loopback(4);
    listen_fd_ = listener.fd;
    port_ = listener.port;
    runner_.start("raw server", [this](jobs::JobContext&) { serve(); });
  }
  ~RawServer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    runner_.shutdown();
    ::close(listen_fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // The writer of the latest connection has returned.
  bool done() const { return done_.load(); }
  // Request heads read so far: the writer of the latest one runs once this has grown.
  int heads() const { return heads_.load(); }
  // The request heads read so far, each as received up to its blank line.
  std::vector<std::string> received_heads() const {
    std::lock_guard lock(heads_mu_);
    return received_;
  }
  // Bytes the latest writer has got into the socket so far, and whether it saw the client close.
  std::uint64_t sent() const { return sent_.load(); }
  bool saw_client_close() const { return saw_close_.load(); }
  // Waits until the writer has returned; true when it did in time.
  bool wait_done(std::chrono::milliseconds limit) const {
    return testsupport::wait_until([this] { return done_.load(); }, limit);
  }

 private:
  void serve() {
    while (!stop_) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      done_ = false;
      sent_ = 0;
      {
        std::lock_guard lock(heads_mu_);
        received_.push_back(head.substr(0, head.find("\r\n\r\n")));
      }
      ++heads_;
      RawConnection conn(fd, stop_, sent_);
      writer_(conn);
      saw_close_ = conn.client_closed();
      ::close(fd);
      done_ = true;
    }
  }

  Writer writer_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> saw_close_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<int> heads_{0};
  mutable std::mutex heads_mu_;
  std::vector<std::string> received_;
  jobs::JobRunner runner_;  // the accepting loop
};

}  // namespace wd::api_bench::testing_raw
