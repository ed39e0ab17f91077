#pragma once
// The capture proxy: HTTP/1.1 on 127.0.0.1 with CONNECT tunnels whose TLS it answers with leaf
// certificates of the capture's authority, keep-alive and chunked bodies, WebSocket upgrades
// tunnelled untouched, upstream TLS verified against the system roots. Every exchange is recorded
// into the session's stores; HTML pages get the capture script; the capture script's hook posts
// are answered here and never reach a server.
//
// Two threads serve all connections; they belong to the proxy and are joined by stop().
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/result.hpp"
#include "page_lens/capture_hooks.hpp"
#include "page_lens/cert_authority.hpp"

namespace wd::page_lens {

struct ProxyOptions {
  std::shared_ptr<CaptureStores> stores;
  std::shared_ptr<CertAuthority> ca;
  // Roots trusted for upstream servers besides the system's (tests use their own authority).
  std::vector<std::filesystem::path> extra_upstream_roots;
  // How long open exchanges may go on after stop() before their connections are closed.
  std::chrono::milliseconds drain{3000};
  // The one idle deadline of a connection while it waits on the server (or the browser on its body).
  std::chrono::milliseconds upstream_timeout{60000};
  // The port to listen on; 0 takes a free one from the system.
  std::uint16_t port = 0;
  // Connections from other local users are refused with 407 unless this is set (they could read
  // and steer the capture, and have their TLS answered with the capture's authority).
  bool allow_other_users = false;
};

class CaptureProxy {
 public:
  // Binds 127.0.0.1 (the port asked for, else one the system gives) and starts serving.
  static Result<std::unique_ptr<CaptureProxy>> start(ProxyOptions options);
  ~CaptureProxy();
  CaptureProxy(const CaptureProxy&) = delete;
  CaptureProxy& operator=(const CaptureProxy&) = delete;

  std::uint16_t port() const;
  // Connections refused because another local user opened them.
  std::size_t refused_peers() const;
  // False once the proxy has stopped serving.
  bool running() const;
  // Stops accepting, closes idle connections, lets open exchanges finish within the drain time,
  // then closes what is left and joins the threads. Safe to call more than once.
  void stop();
  // Connections open now (for tests and the bench).
  std::size_t open_connections() const;

  struct Impl;

 private:
  explicit CaptureProxy(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wd::page_lens
