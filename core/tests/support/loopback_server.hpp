#pragma once
// A loopback HTTP and WebSocket server for tests, on 127.0.0.1 with a free port, optionally over
// TLS with a certificate made at start-up. It records every request it receives; routes answer
// with a scripted reply; WebSocket routes run scripted handlers. Stopped by its destructor.
//
//   wd::testsupport::LoopbackServer server;
//   server.route("/health", [](const auto&) { return reply(200, "ok", {{"Content-Type", "text/plain"}}); });
//   send(server.url("/health"));
//   EXPECT_EQ(server.requests().at(0).method, "GET");
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wd::testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  HeaderList headers;  // in the order received
  std::string body;

  std::string path() const;
  std::string query() const;  // without "?"; empty when none
  // First value of a header (name compared without case).
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_all(std::string_view name) const;
};

struct Reply {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before answering
  // Bytes written as they are instead of a formatted response (for broken answers).
  std::optional<std::string> raw;
  // A body of this many zero bytes streamed in pieces (Content-Length set).
  std::uint64_t stream_zeros = 0;
  // A scripted stream: with pieces, the body is sent with chunked transfer encoding, each piece
  // after its delay. `cut` ends the connection after the last piece without the closing chunk.
  struct Piece {
    std::chrono::milliseconds delay{0};
    std::string data;
  };
  std::vector<Piece> pieces;
  bool cut = false;
};

// A reply streamed from a script of pieces (see Reply::pieces).
inline Reply streamed(unsigned status, HeaderList headers, std::vector<Reply::Piece> pieces, bool cut = false) {
  Reply r;
  r.status = status;
  r.headers = std::move(headers);
  r.pieces = std::move(pieces);
  r.cut = cut;
  return r;
}

// A plain reply: status, body and headers.
inline Reply reply(unsigned status, std::string body = {}, HeaderList headers = {}) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// A file served the way download mirrors do: a "Range: bytes=N-" request gets 206 with the rest
// and its Content-Range, otherwise 200 with the whole body.
struct FileServe {
  bool content_length = true;  // false: no Content-Length, the body ends when the connection closes
  // When set, the connection is cut after this many body bytes of the answer (a dropped transfer).
  std::optional<std::uint64_t> drop_after;
  bool honour_range = true;    // false: a Range request still gets the whole body with 200
};
Reply serve_file(const RecordedRequest& request, const std::string& bytes, const FileServe& how = {});

// A redirect (302 unless told) to `location`.
Reply redirect(std::string location, unsigned status = 302);

using Handler = std::function<Reply(const RecordedRequest&)>;

struct WsMessage {
  bool binary = false;
  std::string data;
  bool operator==(const WsMessage&) const = default;
};

// The server side of one WebSocket connection, used from its handlers (on the connection's thread).
class WsPeer {
 public:
  virtual ~WsPeer() = default;
  virtual void send_text(const std::string& text) = 0;
  virtual void send_binary(const std::string& bytes) = 0;
  virtual void ping(const std::string& payload) = 0;
  // A close frame, then the connection ends.
  virtual void close() = 0;
  // The TCP connection is cut without a close frame.
  virtual void drop() = 0;
  virtual const RecordedRequest& handshake() const = 0;
};

struct WsRoute {
  std::function<void(WsPeer&)> on_open{};
  std::function<void(WsPeer&, const WsMessage&)> on_message{};
  std::chrono::milliseconds handshake_delay{0};  // waited before accepting the upgrade
};

class LoopbackServer {
 public:
  struct Options {
    bool tls = false;
  };
  LoopbackServer();
  explicit LoopbackServer(Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Exact path (without query). Unrouted paths answer 404.
  void route(std::string path, Handler handler);
  void websocket(std::string path, WsRoute route);

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" + path (https with TLS).
  std::string url(std::string_view path = "") const;
  // "ws://127.0.0.1:<port>" + path (wss with TLS).
  std::string ws_url(std::string_view path = "") const;
  // PEM file of the server's certificate (TLS only), to trust it in a client.
  std::filesystem::path certificate_file() const;

  std::vector<RecordedRequest> requests() const;
  // Messages received on WebSocket connections, pings' pongs included as "pong:" texts.
  std::vector<WsMessage> ws_received() const;
  std::size_t connections_accepted() const;
  // Waits until `n` requests were recorded (or the time runs out); true when they were.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  bool wait_for_ws_messages(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // Closes the listening socket and every open connection, and joins their threads.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace wd::testsupport
