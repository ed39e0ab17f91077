#pragma once
// A loopback stand-in for the maker's web service: records each request and answers with the
// status, body and delay the test sets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "support/loopback_listen.hpp"

namespace wd::testing {

struct RecordedRequest {
  std::string method, path, headers, body;
};

struct FakeReply {
  int status = 200;
  std::string reason = "OK";
  std::string body = "{}";
  std::chrono::milliseconds delay{0};
};

class FakeMaker {
 public:
  FakeMaker() {
    const auto listener = testsupport::listen_on_loopback(16);
    fd_ = listener.fd;
    port_ = listener.port;
    runner_.start("fake maker", [this](jobs::JobContext& ctx) { serve(ctx); });
  }
  ~FakeMaker() {
    stop_ = true;
    runner_.shutdown();  // its cancel cuts a reply's delay short
    ::close(fd_);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Replies in order; the last one repeats.
  void set_replies(std::vector<FakeReply> r) {
    std::lock_guard l(m_);
    replies_ = std::move(r);
  }
  std::vector<RecordedRequest> requests() {
    std::lock_guard l(m_);
    return requests_;
  }

 private:
  void serve(jobs::JobContext& ctx) {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      handle(c, ctx);
      ::close(c);
    }
  }
  void handle(int c, jobs::JobContext& ctx) {
    std::string data;
    char buf[4096];
    std::size_t header_end = std::string::npos;
    std::size_t want = 0;
    while (true) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
      if (header_end == std::string::npos) {
        header_end = data.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          auto cl = data.find("Content-Length: ");
          if (cl != std::string::npos && cl < header_end) want = std::stoul(data.substr(cl + 16));
        }
      }
      if (header_end != std::string::npos && data.size() >= header_end + 4 + want) break;
    }
    RecordedRequest r;
    auto sp1 = data.find(' '), sp2 = data.find(' ', sp1 + 1);
    r.method = data.substr(0, sp1);
    r.path = data.substr(sp1 + 1, sp2 - sp1 - 1);
    r.headers = data.substr(0, header_end);
    r.body = data.substr(header_end + 4, want);
    FakeReply reply;
    {
      std::lock_guard l(m_);
      requests_.push_back(r);
      if (!replies_.empty()) {
        std::size_t i = std::min(served_, replies_.size() - 1);
        reply = replies_[i];
      }
      ++served_;
    }
    if (reply.delay.count() > 0 && ctx.sleep_for(reply.delay)) return;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason +
                      "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    (void)!::write(c, out.data(), out.size());
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<FakeReply> replies_;
  std::vector<RecordedRequest> requests_;
  std::size_t served_ = 0;
  jobs::JobRunner runner_;  // the serving loop
};

}  // namespace wd::testing
