#pragma once
// The hub server: workers register, send heartbeats, claim jobs and report their outcome; other
// PCs submit jobs. HTTP/1.1 with JSON bodies; every route but /health needs
// "Authorization: Bearer <token>". The token is made at the hub's first start (32 random bytes,
// hex, file "yard_hub_token" with mode 0600 in the data folder); the state lives in
// "yard_hub.json" there, written atomically. One hub at a time runs with a data folder: start
// fails while another (in this process or another) holds its lock.
//
// Threads: the server object owns its I/O threads. start() makes them, stop() (also called by the
// destructor) closes the listener, lets requests in progress finish, saves the state and joins
// every thread before it returns. Nothing is detached.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/json_fwd.hpp"
#include "common/result.hpp"

namespace wd::yard {

inline constexpr const char* kHubStateFile = "yard_hub.json";
inline constexpr const char* kHubTokenFile = "yard_hub_token";
// Held by the hub running with the folder's files (one at a time).
inline constexpr const char* kHubLockFile = "yard_hub.lock";
inline constexpr const char* kDefaultListen = "127.0.0.1:7788";

struct HubServerOptions {
  // "ADDR:PORT"; port 0 picks a free port (see HubServer::port).
  std::string listen = kDefaultListen;
  std::filesystem::path data_dir;
  std::chrono::seconds offline_after{46};
  unsigned threads = 2;
  // Largest request body accepted; more is answered 413.
  std::size_t body_limit = 32u << 20;
  // Connections open at once, in any state. A newcomer past it takes the place of the oldest
  // connection still waiting for a request head; when every place serves a request, it is
  // answered 503.
  std::size_t max_connections = 256;
  // Connections waiting for a complete request head (new ones and keep-alive ones between
  // requests), overall and per peer address. A newcomer past either limit takes the place of the
  // oldest such connection (of its own address, else of the address holding most) whose head has
  // not reached the hub, which is answered 503 (as is the newcomer when there is none); the places
  // above `max_pending` are kept for requests whose head has arrived.
  std::size_t max_pending = 192;
  std::size_t max_pending_per_peer = 32;
  // Time a client has to send a request's head (answered 408 when it runs out), and then its body.
  std::chrono::milliseconds header_time{5000};
  std::chrono::seconds body_time{60};
  // Checks a submitted job's workflow: empty when it is one, else a plain reason (the job is then
  // refused with 400). Unset, any value is taken.
  std::function<std::string(const json::Json&)> check_workflow;
};

// Reads the token kept in `data_dir`, making it (and the folder) first when there is none.
Result<std::string> load_or_make_hub_token(const std::filesystem::path& data_dir);

class HubServer {
 public:
  static Result<std::unique_ptr<HubServer>> start(HubServerOptions options);
  ~HubServer();
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;

  unsigned short port() const;
  // "ADDR:PORT" as bound.
  std::string listen_address() const;
  const std::string& token() const;
  std::filesystem::path token_path() const;
  // How many rounds the state's save timer has made (each writes the state when it changed).
  std::uint64_t save_rounds() const;
  // Graceful stop; idempotent.
  void stop();

  struct Impl;

 private:
  explicit HubServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Splits "ADDR:PORT" (also "[v6]:PORT"); an error for anything else.
Result<std::pair<std::string, unsigned short>> split_listen_address(std::string_view text);

}  // namespace wd::yard
