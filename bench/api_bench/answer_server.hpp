#pragma once
// A loopback server for the client benches: every request head it reads is answered with the
// same bytes, on as many connections as come, all served by one thread (a job of its own runner).
// One thread for every connection puts the clients that are compared against the same server:
// a thread per connection would give each side a server placed on its own core, and a run's
// figure would depend on where those threads happened to land.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/jobs.hpp"
#include "support/loopback_listen.hpp"

namespace wd::bench {

// `bytes` of plain text in lines of 72 characters, the same for every run (a fixed seed).
inline std::string text_body(std::size_t bytes) {
  std::string body;
  body.reserve(bytes);
  std::mt19937 rng(7);
  while (body.size() < bytes) {
    std::string line = "line " + std::to_string(body.size()) + ":";
    while (line.size() < 72) line += static_cast<char>('a' + rng() % 26);
    body += line;
    body += '\n';
  }
  body.resize(bytes);
  return body;
}

// `body` as a whole plain-text answer, after which the connection closes.
inline std::string answer_with(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class AnswerServer {
 public:
  // `answer` is written whole for every request; with `close_after`, the connection then closes.
  AnswerServer(std::string answer, bool close_after) : answer_(std::move(answer)), close_after_(close_after) {
    const auto listener = testsupport::listen_on_loopback(64);
    fd_ = listener.fd;
    port_ = listener.port;
    if (fd_ < 0) std::fprintf(stderr, "the bench server cannot listen\n");
    job_ = runner_.start("bench answer server", [this](jobs::JobContext& ctx) -> Result<void> {
      serve(ctx);
      return {};
    });
  }
  ~AnswerServer() {
    runner_.shutdown();
    ::close(fd_);
  }
  AnswerServer(const AnswerServer&) = delete;
  AnswerServer& operator=(const AnswerServer&) = delete;

  std::string url(std::string_view path = {}) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  struct Client {
    int fd;
    std::string in;
  };

  void serve(jobs::JobContext& ctx) {
    std::vector<Client> clients;
    std::vector<pollfd> polled;
    while (!ctx.cancelled()) {
      polled.assign(1, pollfd{fd_, POLLIN, 0});
      for (const Client& c : clients) polled.push_back(pollfd{c.fd, POLLIN, 0});
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      if (polled[0].revents & POLLIN) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) clients.push_back({c, {}});
      }
      for (std::size_t i = polled.size() - 1; i >= 1; --i) {
        if (!polled[i].revents) continue;
        if (!read_and_answer(clients[i - 1])) {
          ::close(clients[i - 1].fd);
          clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i - 1));
        }
      }
    }
    for (const Client& c : clients) ::close(c.fd);
  }

  // Reads what is there and answers each whole request head; false once the connection ends.
  bool read_and_answer(Client& c) {
    char buf[16384];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    c.in.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = c.in.find("\r\n\r\n")) != std::string::npos;) {
      c.in.erase(0, end + 4);
      if (!send_all(c.fd, answer_) || close_after_) return false;
    }
    return true;
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::string answer_;
  bool close_after_;
  int fd_ = -1;
  unsigned port_ = 0;
  jobs::JobRunner runner_;
  jobs::Job<void> job_;
};

}  // namespace wd::bench
