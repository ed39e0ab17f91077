#pragma once
// The panel's WebSocket connection: a handle the GUI thread keeps, a record shared with the
// session job under one mutex, and a queue of outgoing commands from the GUI to the session.
//
// Each ws_connect starts a new session, a job of the app's runner, with a new generation number;
// a session writes into the shared record only while its generation is the current one, so a
// stale session can never touch a newer session's state. A cancelled session job (the runner
// shutting down) closes its socket and ends within a fraction of a second.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/jobs.hpp"

namespace wd::api_bench {

enum class WsLogKind : std::uint8_t { Status = 0, Sent = 1, Received = 2 };

struct WsLogEntry {
  std::string text;
  std::uint64_t ms = 0;  // wall clock, milliseconds since the Unix epoch
  WsLogKind kind = WsLogKind::Status;
};

inline constexpr std::size_t kWsLogLimit = 500;

struct WsState {
  std::deque<WsLogEntry> log;
  std::string url;
  std::optional<std::string> last_error;
  bool connected = false;
  bool connecting = false;
  std::uint64_t generation = 0;  // of the latest session started
  std::uint64_t status_events = 0;  // Status entries pushed since the program started
};

struct WsShared {
  mutable std::mutex mu;
  WsState state;
  // Whether a change of the record asks the window for a frame: not while the panel is hidden
  // (its next frame shows what came meanwhile).
  std::atomic<bool> wake_window{true};
};

// One item of the outgoing queue: a text message, or the request to close.
struct WsCommand {
  enum class Kind { Text, Close } kind = Kind::Text;
  std::string text;
};

struct WsChannel;

// A sending end of a session's outgoing queue. Copies share one end; the queue reports its end
// to the session once no copy is left.
class WsSender {
 public:
  explicit WsSender(std::shared_ptr<WsChannel> channel);
  // False when the session has ended (the command is dropped).
  bool send(WsCommand command) const;

 private:
  struct Token;
  std::shared_ptr<Token> token_;
};

struct WsSession {
  std::shared_ptr<WsShared> state = std::make_shared<WsShared>();
  std::optional<WsSender> outgoing;
  jobs::Job<void> job;  // of the latest session
};

// Client settings that are not the user's: tests trust their own certificate.
struct WsConnectOptions {
  std::optional<std::filesystem::path> extra_ca_file;
  // Connect, TLS and the opening handshake together; then the session fails with a clear error.
  std::chrono::milliseconds connect_timeout{30000};
  // A larger incoming message ends the session with an error.
  std::size_t max_message_bytes = 16u * 1024u * 1024u;
};

using WsHeaders = std::vector<std::pair<std::string, std::string>>;

// Opens a session as a job of `runner` unless one is connecting or connected (then nothing
// happens). Every change of the record wakes the window through the runner.
void ws_connect(jobs::JobRunner& runner, WsSession& session, std::string url, WsHeaders headers,
                const WsConnectOptions& options = {});
// Asks the running session to close; the handle reads idle at once.
void ws_disconnect(WsSession& session);
// Queues one text message; dropped silently without a running session.
void ws_send(WsSession& session, std::string text);
bool ws_is_active(const WsSession& session);
bool ws_is_connected(const WsSession& session);
// A copy of the shared record, for drawing.
WsState ws_snapshot(const WsSession& session);
// Whether the session's events wake the window (the panel is shown) or only fill the record.
void ws_set_window_wakes(WsSession& session, bool wake);
// Appends an entry stamped now and keeps the newest 500. The caller holds the record's mutex.
void ws_log_push(std::deque<WsLogEntry>& log, WsLogKind kind, std::string text);
// The same for a Status entry, counted in `status_events`.
void push_status(WsState& state, std::string text);

// What the panel's status line last showed of the session.
struct WsStatusSeen {
  std::uint64_t generation = 0;
  std::uint64_t status_events = 0;
};
// The text of the session's newest Status entry when one came since `seen` (then noted there):
// "Connected", "Disconnected", "Server closed", "Connect failed: …" and the like.
std::optional<std::string> ws_new_status(const WsSession& session, WsStatusSeen& seen);

}  // namespace wd::api_bench
