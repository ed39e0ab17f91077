#include "page_lens/proxy.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "page_lens/body_rules.hpp"
#include "page_lens/browser.hpp"
#include "platform/platform.hpp"
#include "platform/socket_owner.hpp"
#include "page_lens/url_parts.hpp"

namespace wd::page_lens {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using Exec = asio::io_context::executor_type;
using TlsStream = beast::ssl_stream<tcp::socket>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr std::size_t kChunk = 65536;
// A piece of a body of known length relayed as it is, and how many of them a connection has at
// the most: enough that a reader or a writer that loses its core for a moment finds room or bytes.
constexpr std::size_t kRelayPiece = 262144;
constexpr std::size_t kRelayPieces = 6;
// The most a pass-through between two plain sockets moves at once inside the kernel, and the
// read that takes a chunked body's framing.
constexpr std::size_t kSpliceMost = std::size_t{1} << 20;
constexpr std::size_t kFramingRead = 4096;
constexpr std::size_t kHookPostLimit = std::size_t{8} << 20;
// Bodies stream through without a limit. (Boost 1.74's parser treats an empty limit as exceeded
// for every declared length, so the largest number stands for none.)
constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();
// The largest response head passed on: the browser's own limit.
constexpr std::uint32_t kResponseHeadLimit = 262144;

// A body of known length on its way to the browser: the proxy's other thread reads pieces from
// the server (decrypting them from a TLS server) while the connection's thread writes the ones
// before (encrypting them for an HTTPS browser), so reading and writing, and the two halves of the
// proxy's crypto, run at once. The reader hands filled buffers over and takes empty ones back;
// each side wakes the other by posting onto the other's thread.
// Follows a chunked body's framing over its raw bytes (which pass on as they are): where the
// body ends, and how many bytes of content it holds. A framing that breaks the rules is an error.
struct ChunkTracker {
  enum class State { Size, Ext, SizeLf, Data, DataCr, DataLf, Trailer, TrailerLf, Done };
  State st = State::Size;
  std::uint64_t left = 0;
  bool any_digit = false;
  bool line_empty = true;
  std::uint64_t content = 0;
  bool failed = false;
  bool done() const { return st == State::Done; }
  // How many of the `n` bytes belong to the body (all of them until its end); sets `failed` on a
  // broken framing.
  std::size_t feed(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && st != State::Done && !failed) {
      const char c = p[i];
      switch (st) {
        case State::Size: {
          int v = -1;
          if (c >= '0' && c <= '9') v = c - '0';
          else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
          else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
          if (v >= 0) {
            if (left > (std::numeric_limits<std::uint64_t>::max() >> 4)) failed = true;
            left = left * 16 + static_cast<std::uint64_t>(v);
            any_digit = true;
          } else if (any_digit && (c == ';' || c == ' ' || c == '\t')) {
            st = State::Ext;
          } else if (any_digit && c == '\r') {
            st = State::SizeLf;
          } else {
            failed = true;
          }
          ++i;
          break;
        }
        case State::Ext:
          if (c == '\r') st = State::SizeLf;
          ++i;
          break;
        case State::SizeLf:
          if (c != '\n') failed = true;
          ++i;
          any_digit = false;
          if (left == 0) {
            st = State::Trailer;
            line_empty = true;
          } else {
            st = State::Data;
          }
          break;
        case State::Data: {
          const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, n - i));
          left -= take;
          content += take;
          i += take;
          if (left == 0) st = State::DataCr;
          break;
        }
        case State::DataCr:
          if (c != '\r') failed = true;
          ++i;
          st = State::DataLf;
          break;
        case State::DataLf:
          if (c != '\n') failed = true;
          ++i;
          st = State::Size;
          break;
        case State::Trailer:
          if (c == '\r') st = State::TrailerLf;
          else line_empty = false;
          ++i;
          break;
        case State::TrailerLf:
          if (c != '\n') failed = true;
          ++i;
          if (line_empty) {
            st = State::Done;
          } else {
            st = State::Trailer;
            line_empty = true;
          }
          break;
        case State::Done: break;
      }
    }
    return i;
  }
};

struct BodyPipe : std::enable_shared_from_this<BodyPipe> {
  BodyPipe(Exec writer, Exec reader) : writer_exec(writer), reader_exec(reader), writer_wake(writer), reader_wake(reader) {}
  Exec writer_exec, reader_exec;
  asio::steady_timer writer_wake;  // used on the writer's thread only
  asio::steady_timer reader_wake;  // used on the reader's thread only
  std::mutex mu;
  std::deque<std::pair<char*, std::size_t>> full;
  std::vector<char*> empty;
  bool writer_waiting = false;
  bool reader_waiting = false;
  bool done = false;  // the reader has finished
  bool stop = false;  // the writer wants no more
  boost::system::error_code read_ec;
  std::uint64_t read_bytes = 0;
  // When the reader last got bytes plus the idle time: the connection's deadline is not passed
  // while the server still sends.
  std::atomic<Clock::rep> read_deadline{Clock::time_point::min().time_since_epoch().count()};
  // The upstream socket while the reader runs; touched on the reader's thread only.
  tcp::socket* sock = nullptr;
  // The connection's relay buffers, which the reader adds to (with `mu` held) while none is empty
  // and there are fewer than the most.
  std::vector<std::unique_ptr<char[]>>* pieces = nullptr;
  // A body without a length read as raw bytes: a chunked one's framing is followed here; one
  // that ends at the server's close ends at its end of stream.
  std::unique_ptr<ChunkTracker> chunks;
  bool until_close = false;

  // Called with `mu` held.
  void wake_writer() {
    if (!writer_waiting) return;
    writer_waiting = false;
    asio::post(writer_exec, [self = shared_from_this()] { self->writer_wake.cancel(); });
  }
  void wake_reader() {
    if (!reader_waiting) return;
    reader_waiting = false;
    asio::post(reader_exec, [self = shared_from_this()] { self->reader_wake.cancel(); });
  }
  // Stops the reader from any thread: its socket is cancelled (or closed) on its own thread.
  void halt(bool close_socket) {
    {
      std::lock_guard lock(mu);
      stop = true;
      wake_reader();
    }
    asio::post(reader_exec, [self = shared_from_this(), close_socket] {
      boost::system::error_code ec;
      if (!self->sock) return;
      if (close_socket) self->sock->close(ec);
      else self->sock->cancel(ec);
    });
  }
};

// What shutdown and the idle deadline need of one client connection. A connection and its
// upstream live on one thread (its I/O context), so nothing here is locked; only while a body
// of known length is piped does the upstream's socket belong to the proxy's other thread
// (`other_exec`), which reads it.
struct ConnHandle : std::enable_shared_from_this<ConnHandle> {
  ConnHandle(Exec e, Exec other) : exec(e), other_exec(other), watchdog(e) {}
  Exec exec;
  Exec other_exec;
  tcp::socket* client = nullptr;
  tcp::socket* upstream = nullptr;
  // Set while a body pipe reads the upstream on the other thread: the upstream is then stopped
  // through it.
  std::shared_ptr<BodyPipe> pipe;
  bool idle = true;
  bool ended = false;
  // One deadline for the connection, pushed on by every piece that moves (no system call); the
  // watchdog timer wakes once per period and cancels what is waiting when the deadline passed.
  Clock::time_point deadline = Clock::time_point::max();
  Clock::time_point armed_for = Clock::time_point::max();
  bool armed = false;
  bool timed_out = false;
  // An answer failed after part of it reached the browser: the connection ends with a reset (and
  // no TLS close_notify), so that a body that ends at the close is not taken for whole there.
  bool cut_short = false;
  asio::steady_timer watchdog;
  // One body buffer per connection: its exchanges run one after another.
  std::unique_ptr<char[]> scratch = std::make_unique<char[]>(kChunk);
  // The buffers of the relays of bodies of known length, made as a relay first needs them (one for
  // a small body) and kept for the connection's next exchanges.
  std::vector<std::unique_ptr<char[]>> relay_pieces;

  void expire_in(Clock::duration d) {
    deadline = Clock::now() + d;
    if (!armed || deadline < armed_for) arm(deadline);
  }
  void expire_never() { deadline = Clock::time_point::max(); }
  void arm(Clock::time_point at) {
    if (ended) return;
    armed = true;
    armed_for = at;
    watchdog.expires_at(at);
    watchdog.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      self->armed = false;
      if (self->pipe && self->deadline != Clock::time_point::max()) {
        const Clock::time_point reading{Clock::duration(self->pipe->read_deadline.load())};
        if (reading > self->deadline) self->deadline = reading;
      }
      if (Clock::now() >= self->deadline) {
        self->timed_out = true;
        self->deadline = Clock::time_point::max();
        self->cancel_io();
      } else if (self->deadline != Clock::time_point::max()) {
        self->arm(self->deadline);
      }
    });
  }
  // Takes the timeout flag (true once after the deadline cancelled an operation).
  bool take_timeout() {
    bool t = timed_out;
    timed_out = false;
    return t;
  }
  void cancel_io() {
    boost::system::error_code ec;
    if (client) client->cancel(ec);
    if (pipe) pipe->halt(false);
    else if (upstream) upstream->cancel(ec);
  }
  void close() {
    boost::system::error_code ec;
    if (client) client->close(ec);
    if (pipe) pipe->halt(true);
    else if (upstream) upstream->close(ec);
  }
  void end() {
    ended = true;
    watchdog.cancel();
  }
};

// Closes the socket with a reset: the peer learns the connection broke rather than ended. (The
// close is made here: a socket's destructor turns a linger set on it off first.)
void reset_on_close(tcp::socket& s) {
  boost::system::error_code ec;
  s.set_option(asio::socket_base::linger(true, 0), ec);
  s.close(ec);
}

// How long an answer the server cut short waits for the browser to take what was already written
// before the reset that tells it the answer broke (a reset throws away what it has not taken).
constexpr auto kCutShortDelivery = std::chrono::seconds(3);

// Waits until the peer has acknowledged every byte written to the socket, for `limit` at most;
// true when it did.
awaitable<bool> delivered(tcp::socket& s, Clock::duration limit, const std::atomic<bool>& stopping) {
#ifdef SIOCOUTQ
  const auto until = Clock::now() + limit;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (true) {
    int queued = 0;
    if (::ioctl(s.native_handle(), SIOCOUTQ, &queued) != 0) co_return false;
    if (queued == 0) co_return true;
    if (stopping.load() || Clock::now() >= until) co_return false;
    pause.expires_after(std::chrono::milliseconds(5));
    boost::system::error_code ec;
    co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
  }
#else
  (void)s, (void)limit, (void)stopping;
  co_return false;
#endif
}

bool is_ip_host(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool has_token(std::string_view value, std::string_view token) {
  std::string v = ascii_lower(value);
  std::size_t pos = 0;
  while (pos <= v.size()) {
    std::size_t comma = v.find(',', pos);
    std::string_view piece = std::string_view(v).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (piece == token) return true;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return false;
}

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

template <bool isRequest, class Fields>
HeaderPairs pairs_of(const http::header<isRequest, Fields>& h) {
  HeaderPairs out;
  for (const auto& f : h) out.emplace_back(ascii_lower(std::string(f.name_string())), header_value_text(sv(f.value())));
  return out;
}

struct Upstream {
  std::string key;
  std::unique_ptr<tcp::socket> plain;
  std::unique_ptr<TlsStream> tls;
  beast::flat_buffer buf;
  bool open() const { return plain || tls; }
  void reset(ConnHandle& h) {
    h.upstream = nullptr;
    boost::system::error_code ec;
    if (plain) plain->close(ec);
    if (tls) beast::get_lowest_layer(*tls).close(ec);
    plain.reset();
    tls.reset();
    buf.clear();
  }
};

bool peer_is_this_user(tcp::socket& sock) {
  boost::system::error_code ec1, ec2;
  const auto peer = sock.remote_endpoint(ec1);
  const auto ours = sock.local_endpoint(ec2);
  if (ec1 || ec2 || !peer.address().is_v4() || !ours.address().is_v4()) return false;
  const auto uid = platform::tcp_peer_uid(peer.address().to_v4().to_uint(), peer.port(), ours.address().to_v4().to_uint(),
                                          ours.port());
  return uid && *uid == platform::current_uid();
}

awaitable<void> refuse_peer(tcp::socket s) {
  static constexpr std::string_view kRefused =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"PageLens\"\r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n";
  boost::system::error_code ec;
  co_await asio::async_write(s, asio::buffer(kRefused), asio::redirect_error(use_awaitable, ec));
  s.shutdown(tcp::socket::shutdown_both, ec);
}

// Follows the WebSocket frames one side sends, over the raw bytes (which pass on as they are):
// whether it stopped in the middle of one, and whether it sent a close frame.
struct FrameFollower {
  unsigned char head[14];
  std::size_t head_got = 0;
  std::uint64_t payload_left = 0;
  bool sent_close = false;
  bool mid_frame() const { return head_got > 0 || payload_left > 0; }
  // The length of the head that `head` begins with, once its first two bytes are in.
  std::size_t head_size() const {
    const unsigned len7 = head[1] & 0x7F;
    return 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((head[1] & 0x80) ? 4 : 0);
  }
  void feed(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      if (payload_left > 0) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left, n - i));
        payload_left -= take;
        i += take;
        continue;
      }
      head[head_got++] = static_cast<unsigned char>(p[i++]);
      if (head_got < 2 || head_got < head_size()) continue;
      const unsigned len7 = head[1] & 0x7F;
      std::uint64_t len = len7;
      if (len7 >= 126) {
        len = 0;
        for (std::size_t k = 2; k < (len7 == 126 ? 4u : 10u); ++k) len = (len << 8) | head[k];
      }
      if ((head[0] & 0x0F) == 0x8) sent_close = true;
      payload_left = len;
      head_got = 0;
    }
  }
};

// How an upgraded connection went: the bytes each way and how it ended.
struct TunnelOutcome {
  std::uint64_t from_browser = 0, from_server = 0;
  std::string ending;
  bool clean = false;  // ended as the protocol has it (a close frame, then the close)
};

}  // namespace

struct CaptureProxy::Impl {
  ProxyOptions opt;
  // One I/O context per thread: a connection and its upstream stay on one thread, so relaying
  // hands nothing over between threads.
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  std::unique_ptr<tcp::acceptor> acceptor;
  ssl::context upstream_ctx{ssl::context::tls_client};
  std::mutex ctx_mu;
  std::unordered_map<std::string, std::shared_ptr<ssl::context>> server_ctxs;
  mutable std::mutex conns_mu;
  std::map<std::uint64_t, std::shared_ptr<ConnHandle>> conns;
  std::uint64_t next_conn = 0;
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  std::mutex stop_mu;
  std::atomic<std::size_t> refused_peers{0};

  std::shared_ptr<ssl::context> server_ctx(const std::string& host);
  awaitable<void> accept_loop();
  awaitable<void> serve_connection(tcp::socket sock, std::shared_ptr<ConnHandle> h, std::uint64_t id);
  template <class Stream>
  awaitable<void> serve_requests(Stream& client, beast::flat_buffer& buf, const std::string& base, ConnHandle& h);
  template <class Stream>
  awaitable<bool> answer_hook(Stream& client, beast::flat_buffer& buf, http::request_parser<http::buffer_body>& rp,
                              HookEndpoint ep, ConnHandle& h);
  template <class Stream>
  awaitable<void> handle_connect(Stream& client, beast::flat_buffer& buf, const std::string& authority, ConnHandle& h);
  // Answers a request to a host of the browser's own services with 403, and records why.
  template <class Stream>
  awaitable<void> refuse_service_host(Stream& client, std::string method, const std::string& url, HeaderPairs headers,
                                      const std::string& host, unsigned version, ConnHandle& h);
  // Empty when connected; else why not, and whether the server's certificate was the reason.
  awaitable<std::pair<std::string, bool>> connect_upstream(Upstream& up, const ProxyTarget& t, ConnHandle& h);
  template <class Client, class Up>
  awaitable<int> exchange(Client& client, beast::flat_buffer& cbuf, http::request_parser<http::buffer_body>& rp,
                          const std::string& url, const ProxyTarget& t, Up& up, beast::flat_buffer& ubuf, ConnHandle& h);
  template <class Client, class Up>
  awaitable<TunnelOutcome> tunnel(Client& client, beast::flat_buffer& cbuf, Up& up, beast::flat_buffer& ubuf,
                                  ConnHandle& h);
};

namespace {

int servername_cb(SSL* s, int*, void* arg) {
  auto* im = static_cast<CaptureProxy::Impl*>(arg);
  const char* name = SSL_get_servername(s, TLSEXT_NAMETYPE_host_name);
  if (!name || !*name) return SSL_TLSEXT_ERR_OK;
  auto ctx = im->server_ctx(name);
  if (ctx) SSL_set_SSL_CTX(s, ctx->native_handle());
  return SSL_TLSEXT_ERR_OK;
}

// How a relay ended: the error of the side that failed (none when it went through), and whether
// anything was written to the receiving side.
struct RelayOutcome {
  boost::system::error_code read_ec, write_ec;
  bool wrote = false;
  std::uint64_t body_bytes = 0;
  bool ok() const { return !read_ec && !write_ec; }
};

// What sees each piece of a body as it passes (the relays below), and what takes each piece of a
// body that is read (returning false stops the reading). Taken as functions rather than template
// parameters, each relay coroutine is compiled once per pair of stream types, not once more for
// every caller's lambda as well.
using PieceWatch = std::function<void(std::string_view)>;
using PieceSink = std::function<bool(std::string_view)>;

// Many TLS servers end a body that lasts until the close (no length, not chunked) by closing the
// TCP connection without a TLS close_notify. The HTTP framing says the body ends at the close, so
// it is taken as ended there, as browsers take it; a body with a length or chunked coding that
// stops at such a close stays cut short.
template <bool isRequest>
void end_body_at_bare_close(boost::system::error_code& ec, http::parser<isRequest, http::buffer_body>& p) {
  if (ec != ssl::error::stream_truncated || !p.is_header_done() || !p.need_eof()) return;
  boost::system::error_code eof_ec;
  p.put_eof(eof_ec);
  if (!eof_ec) ec = {};
}

// Reads a message body through a buffer_body parser piece by piece; `sink` gets each piece (and
// returns false to stop reading). The read error, if any.
template <class Stream, bool isRequest>
awaitable<boost::system::error_code> read_body_pieces(Stream& src, beast::flat_buffer& buf,
                                                      http::parser<isRequest, http::buffer_body>& p, ConnHandle& h,
                                                      Clock::duration timeout, const PieceSink& sink) {
  char* piece = h.scratch.get();
  while (!p.is_done()) {
    p.get().body().data = piece;
    p.get().body().size = kChunk;
    boost::system::error_code ec;
    h.expire_in(timeout);
    co_await http::async_read(src, buf, p, asio::redirect_error(use_awaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    end_body_at_bare_close(ec, p);
    if (ec) co_return ec;
    std::size_t got = kChunk - p.get().body().size;
    if (got && !sink(std::string_view(piece, got))) co_return boost::system::error_code{};
  }
  co_return boost::system::error_code{};
}

// Writes the message (header at once, then `prefix`, then the rest of the body as it arrives,
// each read as it comes) to `dst`. Every byte of the body is passed on; `on_piece` sees each
// piece of what follows the prefix.
template <class Src, class Dst, bool isRequest>
awaitable<RelayOutcome> relay(Src& src, beast::flat_buffer& sbuf, http::parser<isRequest, http::buffer_body>& p,
                              Dst& dst, ConnHandle& h, std::string_view prefix, Clock::duration timeout,
                              const PieceWatch& on_piece) {
  RelayOutcome out;
  char* piece = h.scratch.get();
  http::serializer<isRequest, http::buffer_body> sr{p.get()};
  auto& body = p.get().body();
  if (prefix.empty() && !p.is_done()) {
    h.expire_in(timeout);
    out.wrote = true;
    co_await http::async_write_header(dst, sr, asio::redirect_error(use_awaitable, out.write_ec));
    if (out.write_ec) co_return out;
  } else {
    body.data = prefix.empty() ? nullptr : const_cast<char*>(prefix.data());
    body.size = prefix.size();
    body.more = !p.is_done();
    h.expire_in(timeout);
    out.wrote = true;
    co_await http::async_write(dst, sr, asio::redirect_error(use_awaitable, out.write_ec));
    if (out.write_ec == http::error::need_buffer) out.write_ec = {};
    if (out.write_ec) co_return out;
  }
  while (!sr.is_done()) {
    if (!p.is_done()) {
      body.data = piece;
      body.size = kChunk;
      h.expire_in(timeout);
      co_await http::async_read_some(src, sbuf, p, asio::redirect_error(use_awaitable, out.read_ec));
      if (out.read_ec == http::error::need_buffer) out.read_ec = {};
      end_body_at_bare_close(out.read_ec, p);
      // Framing alone (a chunk's size line) is nothing to pass on yet.
      if (!out.read_ec && body.size == kChunk && !p.is_done()) continue;
      if (out.read_ec) {
        // What came before the server broke off goes on when the answer has begun (else the
        // browser gets the proxy's own answer with the reason).
        const std::size_t got = kChunk - body.size;
        out.body_bytes += got;
        if (got > 0 && out.wrote) {
          body.data = piece;
          body.size = got;
          body.more = true;
          h.expire_in(timeout);
          co_await http::async_write(dst, sr, asio::redirect_error(use_awaitable, out.write_ec));
          if (out.write_ec == http::error::need_buffer) out.write_ec = {};
        }
        co_return out;
      }
      body.size = kChunk - body.size;
      body.data = piece;
      body.more = !p.is_done();
      out.body_bytes += body.size;
      if (body.size) on_piece(std::string_view(piece, body.size));
    } else {
      body.data = nullptr;
      body.size = 0;
      body.more = false;
    }
    h.expire_in(timeout);
    out.wrote = true;
    co_await http::async_write(dst, sr, asio::redirect_error(use_awaitable, out.write_ec));
    if (out.write_ec == http::error::need_buffer) out.write_ec = {};
    if (out.write_ec) co_return out;
  }
  co_return out;
}

// Whether more of the server's bytes have already come (a read now would not wait): in the
// socket, or decrypted and not yet taken from a TLS server.
template <class Src>
bool more_waiting(Src& src) {
  boost::system::error_code ec;
  if (beast::get_lowest_layer(src).available(ec) > 0 && !ec) return true;
  if constexpr (!std::is_same_v<Src, tcp::socket>) return SSL_pending(src.native_handle()) > 0;
  return false;
}

// The reading half of a piped relay, on the upstream's thread: fills the pipe's empty buffers
// with the next `length` bytes of the body (those already in `sbuf` first). A piece is handed over
// full, or as soon as nothing more has come while the writer has nothing left to write, so the
// browser gets large writes while the server sends fast and every byte at once when it pauses: a
// stream's first event goes on as it comes.
template <class Src>
awaitable<void> read_into_pipe(std::shared_ptr<BodyPipe> pipe, Src& src, beast::flat_buffer& sbuf,
                               std::uint64_t length, Clock::duration timeout) {
  BodyPipe& p = *pipe;
  p.sock = &beast::get_lowest_layer(src);
  boost::system::error_code ec;
  std::uint64_t left = length;
  try {
    while (left > 0) {
      char* piece = nullptr;
      while (true) {
        {
          std::lock_guard lock(p.mu);
          if (p.stop) break;
          if (!p.empty.empty()) {
            piece = p.empty.back();
            p.empty.pop_back();
            break;
          }
          if (p.pieces->size() < kRelayPieces) {
            p.pieces->push_back(std::make_unique_for_overwrite<char[]>(kRelayPiece));
            piece = p.pieces->back().get();
            break;
          }
          p.reader_waiting = true;
        }
        boost::system::error_code ignored;
        p.reader_wake.expires_at(Clock::time_point::max());
        co_await p.reader_wake.async_wait(asio::redirect_error(use_awaitable, ignored));
      }
      if (!piece) break;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kRelayPiece));
      std::size_t n = 0;
      bool hand_over = false;
      bool ended = false;  // a chunked body's end came
      // A chunked body's piece goes before it is full only once it holds content: its framing
      // alone (a size line written on its own) is of no use to the browser.
      const std::uint64_t content_before = p.chunks ? p.chunks->content : 0;
      // Bytes of a chunked body past its end go back to the buffer: they are not the body's.
      auto follow = [&](std::size_t at, std::size_t got) {
        if (!p.chunks) return got;
        const std::size_t used = p.chunks->feed(piece + at, got);
        if (p.chunks->failed) ec = http::error::bad_chunk;
        if (used < got) {
          auto room = sbuf.prepare(got - used);
          std::memcpy(room.data(), piece + at + used, got - used);
          sbuf.commit(got - used);
        }
        ended = p.chunks->done();
        return used;
      };
      while (!ec && n < want && !hand_over && !ended) {
        if (sbuf.size() > 0) {
          const std::size_t c = asio::buffer_copy(asio::buffer(piece + n, want - n), sbuf.data());
          sbuf.consume(c);
          n += follow(n, c);
          // Bytes a chunked body's end gave back are the next message's, not more of this one.
          if (ended || sbuf.size() > 0) continue;
        } else {
          const std::size_t got =
              co_await src.async_read_some(asio::buffer(piece + n, want - n), asio::redirect_error(use_awaitable, ec));
          // A body until the close ends at the end of stream, also at a TLS server's bare close.
          if ((ec == asio::error::eof || ec == ssl::error::stream_truncated) && p.until_close) {
            ec = {};
            ended = true;
          }
          n += follow(n, got);
          p.read_deadline = (Clock::now() + timeout).time_since_epoch().count();
        }
        // While more has already come from the server, the piece fills on before it goes.
        const bool more = !ec && n < want && more_waiting(src);
        const bool has_content = !p.chunks || p.chunks->content > content_before;
        std::lock_guard lock(p.mu);
        hand_over = !more && has_content && (p.writer_waiting || p.full.empty());
        if (p.stop && !ec) ec = asio::error::operation_aborted;
      }
      std::lock_guard lock(p.mu);
      if (ec) {
        // What was read of a piece that broke still goes on: the answer's head has.
        p.read_bytes += n;
        if (n == 0) p.empty.push_back(piece);
        else p.full.emplace_back(piece, n);
        break;
      }
      p.read_bytes += n;
      left = ended ? 0 : left - n;
      if (n > 0) p.full.emplace_back(piece, n);
      else p.empty.push_back(piece);
      p.wake_writer();
    }
  } catch (const std::exception&) {
    if (!ec) ec = asio::error::fault;
  }
  if (!ec && left > 0) ec = asio::error::operation_aborted;  // stopped before the end
  p.sock = nullptr;
  std::lock_guard lock(p.mu);
  if (ec == asio::error::eof || ec == ssl::error::stream_truncated) ec = http::error::partial_message;
  p.read_ec = ec;
  p.done = true;
  p.writer_waiting = true;  // the end always wakes the writer
  p.wake_writer();
}

// An empty relay buffer for the reader (a new one while there are fewer than the most), waiting
// for the writer to give one back; none once the writer wants no more.
awaitable<char*> take_empty_piece(BodyPipe& p) {
  while (true) {
    {
      std::lock_guard lock(p.mu);
      if (p.stop) co_return nullptr;
      if (!p.empty.empty()) {
        char* piece = p.empty.back();
        p.empty.pop_back();
        co_return piece;
      }
      if (p.pieces->size() < kRelayPieces) {
        p.pieces->push_back(std::make_unique_for_overwrite<char[]>(kRelayPiece));
        co_return p.pieces->back().get();
      }
      p.reader_waiting = true;
    }
    boost::system::error_code ignored;
    p.reader_wake.expires_at(Clock::time_point::max());
    co_await p.reader_wake.async_wait(asio::redirect_error(use_awaitable, ignored));
  }
}

// The reading half of a piped relay for a body without a length (chunked, or ending when the
// server closes), on the upstream's thread: the parser takes the framing off, and the pipe's
// buffers fill with the body's bytes as in read_into_pipe.
template <class Src>
awaitable<void> read_parsed_into_pipe(std::shared_ptr<BodyPipe> pipe, Src& src, beast::flat_buffer& sbuf,
                                      http::response_parser<http::buffer_body>& parser, Clock::duration timeout) {
  BodyPipe& p = *pipe;
  p.sock = &beast::get_lowest_layer(src);
  boost::system::error_code ec;
  auto& body = parser.get().body();
  try {
    while (!parser.is_done()) {
      char* piece = co_await take_empty_piece(p);
      if (!piece) break;
      std::size_t n = 0;
      bool hand_over = false;
      while (!ec && n < kRelayPiece && !hand_over && !parser.is_done()) {
        body.data = piece + n;
        body.size = kRelayPiece - n;
        body.more = true;
        co_await http::async_read_some(src, sbuf, parser, asio::redirect_error(use_awaitable, ec));
        if (ec == http::error::need_buffer) ec = {};
        end_body_at_bare_close(ec, parser);
        n = kRelayPiece - body.size;
        p.read_deadline = (Clock::now() + timeout).time_since_epoch().count();
        // (Bytes left in the buffer may be only the start of the next chunk's size line, which the
        // parser cannot take before more comes: they do not count.)
        const bool more = !ec && more_waiting(src);
        std::lock_guard lock(p.mu);
        hand_over = n > 0 && !more && (p.writer_waiting || p.full.empty());
        if (p.stop && !ec) ec = asio::error::operation_aborted;
      }
      std::lock_guard lock(p.mu);
      p.read_bytes += n;
      if (n == 0) {
        p.empty.push_back(piece);
        if (ec) break;
        continue;
      }
      // What was read of a piece that broke still goes on (then the break).
      p.full.emplace_back(piece, n);
      if (ec) {
        p.wake_writer();
        break;
      }
      p.wake_writer();
    }
  } catch (const std::exception&) {
    if (!ec) ec = asio::error::fault;
  }
  if (!ec && !parser.is_done()) ec = asio::error::operation_aborted;  // stopped before the end
  p.sock = nullptr;
  std::lock_guard lock(p.mu);
  if (ec == asio::error::eof || ec == ssl::error::stream_truncated) ec = http::error::partial_message;
  p.read_ec = ec;
  p.done = true;
  p.writer_waiting = true;  // the end always wakes the writer
  p.wake_writer();
}

// Writes the response's header at once, then passes its body of `length` bytes on as it comes:
// the proxy's other thread reads (and decrypts) while this one writes (and encrypts). A body that
// breaks reaches the browser as a break. `on_piece` sees each piece here, on the connection's
// thread.
//
// Without a length (`length` none) the body is chunked or ends when the server closes: the
// parser reads it on the other thread, and it goes on to the browser in the same framing (each
// piece a chunk, then the last chunk), so a broken chunk reaches the browser as a break.
//
// With `raw`, a body without a length passes on as its bytes are, its framing followed on the
// reading thread (a download the capture does not keep: nothing needs its content).
template <class Src, class Dst>
awaitable<RelayOutcome> relay_piped(Src& src, beast::flat_buffer& sbuf, http::response_parser<http::buffer_body>& p,
                                    Dst& dst, ConnHandle& h, std::optional<std::uint64_t> length,
                                    Clock::duration timeout, const PieceWatch& on_piece, bool raw = false) {
  RelayOutcome out;
  // The header as it goes out: the parser belongs to the reader from now on.
  http::response<http::empty_body> head{http::response_header<>(p.get().base())};
  const bool chunked_out = !length && !raw && head.chunked();
  auto write_head = [&]() -> awaitable<void> {
    http::response_serializer<http::empty_body> sr{head};
    out.wrote = true;
    co_await http::async_write_header(dst, sr, asio::redirect_error(use_awaitable, out.write_ec));
  };
  // The upstream's socket moves to the other thread for the body and comes back after it.
  tcp::socket& low = beast::get_lowest_layer(src);
  // The head goes on as soon as it is read: a stream's browser learns of it before any piece.
  h.expire_in(timeout);
  co_await write_head();
  if (out.write_ec) co_return out;
  auto move_socket = [&low](Exec to) {
    boost::system::error_code ec;
    const auto protocol = low.local_endpoint(ec).protocol();
    const int fd = ec ? -1 : low.release(ec);
    if (ec || fd < 0) {
      low.close(ec);
      low = tcp::socket(to);
      return false;
    }
    tcp::socket moved(to);
    moved.assign(protocol, fd, ec);
    if (ec) ::close(fd);
    low = std::move(moved);
    return !ec;
  };
  if (!move_socket(h.other_exec)) {
    out.read_ec = asio::error::bad_descriptor;
    co_return out;
  }
  auto pipe = std::make_shared<BodyPipe>(h.exec, h.other_exec);
  for (const auto& piece : h.relay_pieces) pipe->empty.push_back(piece.get());
  pipe->pieces = &h.relay_pieces;
  pipe->read_deadline = (Clock::now() + timeout).time_since_epoch().count();
  h.expire_in(timeout);
  h.pipe = pipe;
  if (!length && raw) {
    if (head.chunked()) pipe->chunks = std::make_unique<ChunkTracker>();
    else pipe->until_close = true;
  }
  if (length || raw)
    asio::co_spawn(h.other_exec,
                   read_into_pipe(pipe, src, sbuf, length.value_or(std::numeric_limits<std::uint64_t>::max()), timeout),
                   asio::detached);
  else asio::co_spawn(h.other_exec, read_parsed_into_pipe(pipe, src, sbuf, p, timeout), asio::detached);
  bool ended = false;
  while (!ended) {
    std::pair<char*, std::size_t> piece{nullptr, 0};
    {
      std::lock_guard lock(pipe->mu);
      if (!pipe->full.empty()) {
        piece = pipe->full.front();
        pipe->full.pop_front();
      } else if (pipe->done) {
        ended = true;
      } else {
        pipe->writer_waiting = true;
      }
    }
    if (!piece.first) {
      if (!ended) {
        boost::system::error_code ignored;
        pipe->writer_wake.expires_at(Clock::time_point::max());
        co_await pipe->writer_wake.async_wait(asio::redirect_error(use_awaitable, ignored));
      }
      continue;
    }
    h.expire_in(timeout);
    if (!out.write_ec) {
      on_piece(std::string_view(piece.first, piece.second));
      if (chunked_out) {
        char size_line[24];
        const int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.second);
        const std::array<asio::const_buffer, 3> framed{asio::buffer(size_line, static_cast<std::size_t>(n)),
                                                       asio::buffer(piece.first, piece.second),
                                                       asio::buffer("\r\n", 2)};
        co_await asio::async_write(dst, framed, asio::redirect_error(use_awaitable, out.write_ec));
      } else {
        co_await asio::async_write(dst, asio::buffer(piece.first, piece.second),
                                   asio::redirect_error(use_awaitable, out.write_ec));
      }
    }
    {
      std::lock_guard lock(pipe->mu);
      pipe->empty.push_back(piece.first);
      pipe->wake_reader();
    }
    if (out.write_ec) {
      // The browser is gone: the reader stops, and the relay ends once it has.
      pipe->halt(false);
      while (true) {
        {
          std::lock_guard lock(pipe->mu);
          if (pipe->done) break;
          pipe->writer_waiting = true;
        }
        boost::system::error_code ignored;
        pipe->writer_wake.expires_at(Clock::time_point::max());
        co_await pipe->writer_wake.async_wait(asio::redirect_error(use_awaitable, ignored));
      }
      break;
    }
  }
  h.pipe.reset();
  // The reader has ended: nothing waits on the socket.
  move_socket(h.exec);
  {
    std::lock_guard lock(pipe->mu);
    out.body_bytes = pipe->chunks ? pipe->chunks->content : pipe->read_bytes;
    if (!out.write_ec) out.read_ec = pipe->read_ec;
  }
  // A body that ended whole: a chunked one gets its last chunk.
  if (!out.write_ec && !out.read_ec && !length) {
    h.expire_in(timeout);
    if (chunked_out)
      co_await asio::async_write(dst, asio::buffer("0\r\n\r\n", 5), asio::redirect_error(use_awaitable, out.write_ec));
  }
  co_return out;
}

// Writes the response's header, then passes its body of `length` bytes on as it comes, bytes as
// they are (read on the proxy's other thread while this one writes). `on_piece` sees each piece.
template <class Src, class Dst>
awaitable<RelayOutcome> relay_known_length(Src& src, beast::flat_buffer& sbuf, http::response_parser<http::buffer_body>& p,
                                           Dst& dst, ConnHandle& h, std::uint64_t length, Clock::duration timeout,
                                           const PieceWatch& on_piece) {
  if (length > 0) co_return co_await relay_piped(src, sbuf, p, dst, h, length, timeout, on_piece);
  RelayOutcome out;  // an empty body: the header alone
  http::response_serializer<http::buffer_body> sr{p.get()};
  h.expire_in(timeout);
  out.wrote = true;
  co_await http::async_write_header(dst, sr, asio::redirect_error(use_awaitable, out.write_ec));
  co_return out;
}

#ifdef __linux__
// The two ends of a pipe, closed with the object.
struct PipeFds {
  int r = -1, w = -1;
  PipeFds() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    r = fds[0];
    w = fds[1];
    // Room for large moves (the system's limit for pipes of an ordinary user is at least this).
    (void)::fcntl(w, F_SETPIPE_SZ, static_cast<int>(kSpliceMost));
  }
  ~PipeFds() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  PipeFds(const PipeFds&) = delete;
  PipeFds& operator=(const PipeFds&) = delete;
  bool ok() const { return r >= 0; }
};

// Writes the response's header, then passes its body on from one plain socket to the other
// inside the kernel (splice through a pipe), so the proxy copies none of the bytes of a large
// download; on the connection's own thread. The same framings and rules as relay_piped with
// `raw`: a body of `length` bytes, a chunked one (its framing followed: the size lines are read
// and put into the pipe, the data moves unread), or one that ends when the server closes.
// The head goes on at once and each piece as it comes; a body that breaks reaches the browser as
// a break.
awaitable<RelayOutcome> relay_spliced(tcp::socket& src, beast::flat_buffer& sbuf,
                                      http::response_parser<http::buffer_body>& p, tcp::socket& dst, ConnHandle& h,
                                      std::optional<std::uint64_t> length, Clock::duration timeout, PipeFds& pipe) {
  RelayOutcome out;
  http::response<http::empty_body> head{http::response_header<>(p.get().base())};
  std::optional<ChunkTracker> chunks;
  if (!length && head.chunked()) chunks.emplace();
  const bool until_close = !length && !chunks;
  std::uint64_t left = length.value_or(std::numeric_limits<std::uint64_t>::max());  // of a length
  std::uint64_t read_bytes = 0;  // raw body bytes taken from the server
  bool ended = false;            // all of the body has been read
  boost::system::error_code& rec = out.read_ec;
  boost::system::error_code& wec = out.write_ec;

  // Takes `got` bytes read into `at` into account; bytes of a chunked body past its end go back
  // to the buffer. How many belong to the body.
  auto follow = [&](char* at, std::size_t got) {
    std::size_t used = got;
    if (chunks) {
      used = chunks->feed(at, got);
      if (chunks->failed) rec = http::error::bad_chunk;
      if (used < got) {
        auto room = sbuf.prepare(got - used);
        std::memcpy(room.data(), at + used, got - used);
        sbuf.commit(got - used);
      }
      ended = chunks->done();
    } else if (length) {
      left -= used;
      ended = left == 0;
    }
    read_bytes += used;
    return used;
  };
  // Reads up to `room` bytes of the body into `at` (those left in the buffer first). How many.
  auto read_some = [&](char* at, std::size_t room) -> awaitable<std::size_t> {
    if (length) room = static_cast<std::size_t>(std::min<std::uint64_t>(room, left));
    if (sbuf.size() > 0) {
      const std::size_t c = asio::buffer_copy(asio::buffer(at, room), sbuf.data());
      sbuf.consume(c);
      co_return follow(at, c);
    }
    h.expire_in(timeout);
    const std::size_t got = co_await src.async_read_some(asio::buffer(at, room), asio::redirect_error(use_awaitable, rec));
    if ((rec == asio::error::eof) && until_close) {
      rec = {};
      ended = true;
    }
    co_return follow(at, got);
  };

  {
    http::response_serializer<http::empty_body> sr{head};
    h.expire_in(timeout);
    out.wrote = true;
    co_await http::async_write_header(dst, sr, asio::redirect_error(use_awaitable, wec));
    if (wec) co_return out;
  }

  // The rest, through the pipe.
  const bool src_nb = src.non_blocking(), dst_nb = dst.non_blocking();
  boost::system::error_code ignored;
  src.non_blocking(true, ignored);
  dst.non_blocking(true, ignored);
  std::size_t in_pipe = 0;
  // Moves what the browser's socket takes now out of the pipe; false on a write error. The kernel
  // is told more follows only while the server's next bytes are already there: else it would hold
  // a stream's last piece back for a while.
  auto drain_some = [&]() {
    const bool more = !ended && more_waiting(src);
    while (in_pipe > 0) {
      const ssize_t m = ::splice(pipe.r, nullptr, dst.native_handle(), nullptr, in_pipe,
                                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK | (more ? SPLICE_F_MORE : 0));
      if (m > 0) {
        in_pipe -= static_cast<std::size_t>(m);
        continue;
      }
      if (m < 0 && errno == EINTR) continue;
      if (m < 0 && errno != EAGAIN) wec = boost::system::error_code(errno, boost::system::system_category());
      break;
    }
    return !wec;
  };
  // Puts bytes the proxy read itself into the pipe, behind what is already there.
  auto put = [&](const char* data, std::size_t size) -> awaitable<void> {
    while (size > 0 && !wec) {
      const ssize_t m = ::write(pipe.w, data, size);
      if (m > 0) {
        data += m;
        size -= static_cast<std::size_t>(m);
        in_pipe += static_cast<std::size_t>(m);
        continue;
      }
      if (m < 0 && errno == EINTR) continue;
      if (m < 0 && errno != EAGAIN) {
        wec = boost::system::error_code(errno, boost::system::system_category());
        break;
      }
      // The pipe is full: the browser takes some first.
      const std::size_t before = in_pipe;
      if (!drain_some()) break;
      if (in_pipe == before) {
        h.expire_in(timeout);
        co_await dst.async_wait(tcp::socket::wait_write, asio::redirect_error(use_awaitable, wec));
      }
    }
  };
  char* scratch = h.scratch.get();
  while (!wec && !rec && (!ended || in_pipe > 0)) {
    if (ended) {
      if (!drain_some()) break;
      if (in_pipe > 0) {
        h.expire_in(timeout);
        co_await dst.async_wait(tcp::socket::wait_write, asio::redirect_error(use_awaitable, wec));
      }
      continue;
    }
    // Bytes the proxy reads itself: what is left in the buffer, and a chunked body's framing
    // (with what follows it of a small read).
    const bool framing = chunks && !(chunks->st == ChunkTracker::State::Data && chunks->left >= kFramingRead);
    if (sbuf.size() > 0 || framing) {
      // What is in the pipe goes on before the next read, which may wait for the server.
      if (in_pipe > 0) {
        if (!drain_some()) break;
        if (in_pipe > 0) {
          h.expire_in(timeout);
          co_await dst.async_wait(tcp::socket::wait_write, asio::redirect_error(use_awaitable, wec));
          continue;
        }
      }
      const std::size_t got = co_await read_some(scratch, framing ? kFramingRead : kChunk);
      if (rec) break;
      co_await put(scratch, got);
      if (!drain_some()) break;
      continue;
    }
    std::size_t want = kSpliceMost;
    if (length) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
    if (chunks) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, chunks->left));
    const ssize_t m = ::splice(src.native_handle(), nullptr, pipe.w, nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (m > 0) {
      const auto got = static_cast<std::size_t>(m);
      in_pipe += got;
      read_bytes += got;
      if (length) {
        left -= got;
        ended = left == 0;
      } else if (chunks) {
        chunks->left -= got;
        chunks->content += got;
        if (chunks->left == 0) chunks->st = ChunkTracker::State::DataCr;
      }
      h.expire_in(timeout);
      if (!drain_some()) break;
      continue;
    }
    if (m == 0) {  // the server closed
      if (until_close) ended = true;
      else rec = http::error::partial_message;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      rec = boost::system::error_code(errno, boost::system::system_category());
      break;
    }
    // Nothing to read now, or the pipe is full: the browser takes what it can, and the relay
    // waits for the side that holds it up.
    const std::size_t before = in_pipe;
    if (!drain_some()) break;
    h.expire_in(timeout);
    if (in_pipe > 0 && in_pipe == before)
      co_await dst.async_wait(tcp::socket::wait_write, asio::redirect_error(use_awaitable, wec));
    else if (in_pipe == 0)
      co_await src.async_wait(tcp::socket::wait_read, asio::redirect_error(use_awaitable, rec));
  }
  // What came before the server broke off still goes to the browser, for a short while at most.
  if (rec && !wec && in_pipe > 0) {
    h.expire_in(kCutShortDelivery);
    while (drain_some() && in_pipe > 0) {
      boost::system::error_code wait_ec;
      co_await dst.async_wait(tcp::socket::wait_write, asio::redirect_error(use_awaitable, wait_ec));
      if (wait_ec) break;
    }
    (void)h.take_timeout();  // the break is the server's, not a stall
  }
  src.non_blocking(src_nb, ignored);
  dst.non_blocking(dst_nb, ignored);
  if (rec == asio::error::eof) rec = http::error::partial_message;
  if (wec) rec = {};
  // The bytes that passed: what is left in the pipe never reached the browser.
  const std::uint64_t came = chunks ? chunks->content : read_bytes;
  out.body_bytes = came - std::min<std::uint64_t>(came, in_pipe);
  co_return out;
}
#endif

template <class Stream>
awaitable<void> send_status(Stream& s, unsigned status, unsigned version, ConnHandle& h) {
  http::response<http::empty_body> res{static_cast<http::status>(status), version};
  res.keep_alive(false);
  res.content_length(0);
  boost::system::error_code ec;
  h.expire_in(std::chrono::seconds(10));
  co_await http::async_write(s, res, asio::redirect_error(use_awaitable, ec));
}

template <class Stream>
awaitable<void> send_text(Stream& s, unsigned status, unsigned version, const std::string& text, ConnHandle& h) {
  http::response<http::string_body> res{static_cast<http::status>(status), version};
  res.keep_alive(false);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = text;
  res.prepare_payload();
  boost::system::error_code ec;
  h.expire_in(std::chrono::seconds(10));
  co_await http::async_write(s, res, asio::redirect_error(use_awaitable, ec));
}

// Keeps the first `cap` bytes of what passes.
struct Capture {
  std::size_t cap;
  std::string kept;
  bool truncated = false;
  void take(std::string_view piece) {
    std::size_t room = cap - std::min(cap, kept.size());
    if (piece.size() > room) truncated = true;
    kept.append(piece.substr(0, std::min(room, piece.size())));
  }
};

std::string seconds_text(Clock::duration d) {
  return fmt::format("{:g}", std::chrono::duration<double>(d).count());
}

// What went wrong reading the server's answer, in words for the capture and the browser.
std::string upstream_read_failure(const boost::system::error_code& ec, bool timed_out, Clock::duration timeout,
                                  bool in_body, std::uint64_t body_bytes, std::optional<std::uint64_t> declared) {
  if (timed_out)
    return in_body ? "the server stopped sending the body for " + seconds_text(timeout) + " s"
                   : "the server sent no answer for " + seconds_text(timeout) + " s";
  if (ec == http::error::end_of_stream || ec == asio::error::eof)
    return in_body ? "the server closed the connection in the middle of the body"
                   : "the server closed the connection without an answer";
  if (ec == http::error::partial_message) {
    if (declared)
      return fmt::format("the server closed the connection after {} of the {} body bytes it announced", body_bytes,
                         *declared);
    return "the server closed the connection in the middle of the body";
  }
  if (ec == http::error::header_limit) return "the server's response head is larger than 256 KiB, more than a browser takes";
  if (ec == http::error::bad_content_length)
    return "the server's response has an invalid Content-Length (several lengths, or not a number)";
  if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension)
    return "the server's chunked body is broken (" + ec.message() + ")";
  // Every other error of the HTTP parser: the bytes are not an HTTP answer.
  if (ec.category() == boost::system::error_code(http::error::bad_version).category())
    return "the server's answer is not valid HTTP (" + ec.message() + ")";
  return "the connection to the server failed: " + ec.message();
}

// The row of an exchange as far as its request, timed from `start`.
TrafficRow exchange_row(std::string started, std::string method, const std::string& url, HeaderPairs req_headers,
                        std::optional<std::string> req_body, Clock::time_point start) {
  TrafficRow row;
  row.started = std::move(started);
  row.method = std::move(method);
  row.url = url;
  row.req_headers = std::move(req_headers);
  row.req_body = std::move(req_body);
  row.time_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return row;
}

TrafficRow failed_row(std::string started, std::string method, const std::string& url, HeaderPairs req_headers,
                      std::optional<std::string> req_body, Clock::time_point start, std::string reason) {
  TrafficRow row = exchange_row(std::move(started), std::move(method), url, std::move(req_headers), std::move(req_body), start);
  row.error = std::move(reason);
  return row;
}

// The row of an exchange that ended before an answer reached the browser: 502, the reason as body.
void mark_answered_by_proxy(TrafficRow& row, std::uint16_t status = 502) {
  row.status = status;
  row.mime = "text/plain; charset=utf-8";
  row.resp_headers.clear();
  row.resp_body = "PageLens: " + *row.error;
  row.size = static_cast<std::int64_t>(row.resp_body->size());
}

// A browser's request the proxy answers itself, with the reason: its head cannot be read, or its
// body's size cannot be told.
struct HeadRefusal {
  unsigned status = 400;
  std::string reason;
};

// Why a request head that failed to read is refused; none when the browser just went away (or
// stopped sending) before a whole head came.
std::optional<HeadRefusal> request_head_refusal(const boost::system::error_code& ec, std::string_view head = {}) {
  if (ec == http::error::bad_content_length)
    return HeadRefusal{400, "the request's body length cannot be told: its Content-Length is not one plain number of "
                            "bytes (a sign or another character in it, a second length) or comes with chunked coding"};
  if (ec == http::error::bad_transfer_encoding)
    return HeadRefusal{400, "the request's body length cannot be told: chunked coding comes twice, or together with a "
                            "Content-Length"};
  if (ec == http::error::bad_field)
    return HeadRefusal{400, "a header name of the request holds a character a name cannot have (a blank before the "
                            "colon, or a control character)"};
  if (ec == http::error::bad_value)
    return HeadRefusal{400, "a header value of the request holds a character a value cannot have (a NUL, or "
                            "another control character)"};
  if (ec == http::error::header_limit) return HeadRefusal{400, "the request head is larger than 64 KiB"};
  if (ec == http::error::bad_line_ending)
    return HeadRefusal{400, "a line of the request head does not end as HTTP lines do (CR LF)"};
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == http::error::need_more ||
      ec == http::error::need_buffer)
    return std::nullopt;
  if (ec.category() == boost::system::error_code(http::error::bad_version).category()) {
    // A line ended by a line feed alone reads as a bad version or target to the parser.
    const std::size_t lf = head.find('\n');
    if (lf != std::string_view::npos && (lf == 0 || head[lf - 1] != '\r'))
      return HeadRefusal{400, "a line of the request head does not end as HTTP lines do (CR LF)"};
    return HeadRefusal{400, "the request head is not valid HTTP (" + ec.message() + ")"};
  }
  return std::nullopt;
}

// The name of the first header of a raw request head that is folded onto the next line (obs-fold,
// which HTTP no longer allows: a server could read it as one line or two); none when no line is.
std::optional<std::string> folded_line(std::string_view head) {
  std::size_t at = head.find('\n');
  std::string_view previous;
  while (at != std::string_view::npos && at + 1 < head.size()) {
    const std::size_t next = head.find('\n', at + 1);
    const std::string_view line = head.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !previous.empty())
      return std::string(previous.substr(0, previous.find(':')));
    previous = line;
    at = next;
  }
  return std::nullopt;
}

// The request's body length when every Content-Length value (on all its lines, and each of a list
// on one line) is the same plain number; none otherwise.
template <class Fields>
std::optional<std::string> one_content_length(const http::request_header<Fields>& h) {
  std::optional<std::string> one;
  for (auto [it, end] = h.equal_range(http::field::content_length); it != end; ++it) {
    const std::string_view line = sv(it->value());
    std::size_t at = 0;
    while (at <= line.size()) {
      std::size_t comma = line.find(',', at);
      if (comma == std::string_view::npos) comma = line.size();
      std::string_view item = line.substr(at, comma - at);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (item.empty() || item.size() > 19 || !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
      while (item.size() > 1 && item.front() == '0') item.remove_prefix(1);
      if (one && *one != item) return std::nullopt;
      one = std::string(item);
      at = comma + 1;
    }
  }
  return one;
}

// The transfer codings the proxy can pass on.
bool known_transfer_coding(std::string_view coding) {
  return coding == "chunked" || coding == "gzip" || coding == "x-gzip" || coding == "deflate" ||
         coding == "compress" || coding == "x-compress";
}

// Why a request's Transfer-Encoding is refused: a coding the proxy does not know (501), or codings
// whose last is not chunked, which leave the body's end unknown (400). None when it may pass.
std::optional<HeadRefusal> transfer_coding_refusal(std::string_view value) {
  std::vector<std::string> codings;
  std::size_t at = 0;
  while (at <= value.size()) {
    std::size_t comma = value.find(',', at);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view item = value.substr(at, comma - at);
    if (const auto semi = item.find(';'); semi != std::string_view::npos) item = item.substr(0, semi);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) codings.push_back(ascii_lower(std::string(item)));
    at = comma + 1;
  }
  // Chunked twice on one line is what it is on two lines.
  if (std::count(codings.begin(), codings.end(), "chunked") > 1) return request_head_refusal(http::error::bad_transfer_encoding);
  for (const std::string& c : codings)
    if (!known_transfer_coding(c))
      return HeadRefusal{501, "the request's body has a transfer coding the proxy does not know (" + c + ")"};
  if (codings.empty() || codings.back() != "chunked")
    return HeadRefusal{400, "the request's last transfer coding is not chunked, so its body's end cannot be told"};
  return std::nullopt;
}

}  // namespace

std::shared_ptr<ssl::context> CaptureProxy::Impl::server_ctx(const std::string& host) {
  std::lock_guard lock(ctx_mu);
  if (auto it = server_ctxs.find(host); it != server_ctxs.end()) return it->second;
  auto leaf = opt.ca->leaf_for(host);
  if (!leaf) return nullptr;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  boost::system::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  ctx->use_certificate_chain(asio::buffer((*leaf)->cert_pem), ec);
  if (!ec) ctx->use_private_key(asio::buffer((*leaf)->key_pem), ssl::context::pem, ec);
  if (ec) return nullptr;
  SSL_CTX_set_tlsext_servername_callback(ctx->native_handle(), servername_cb);
  SSL_CTX_set_tlsext_servername_arg(ctx->native_handle(), this);
  server_ctxs.emplace(host, ctx);
  return ctx;
}

awaitable<void> CaptureProxy::Impl::accept_loop() {
  std::size_t turn = 0;
  while (true) {
    boost::system::error_code ec;
    asio::io_context& home = *iocs[turn++ % iocs.size()];
    tcp::socket sock = co_await acceptor->async_accept(home, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (!acceptor->is_open() || stopping) co_return;
      continue;  // a failed accept does not end serving
    }
    if (stopping) continue;
    if (!opt.allow_other_users && !peer_is_this_user(sock)) {
      ++refused_peers;
      notify_changed(*opt.stores);
      asio::co_spawn(home, refuse_peer(std::move(sock)), asio::detached);
      continue;
    }
    // A body of known length is read from this connection's upstream on the other thread.
    asio::io_context& other = *iocs[turn % iocs.size()];
    auto h = std::make_shared<ConnHandle>(home.get_executor(), other.get_executor());
    std::uint64_t id;
    {
      std::lock_guard lock(conns_mu);
      id = next_conn++;
      conns.emplace(id, h);
    }
    asio::co_spawn(h->exec, serve_connection(std::move(sock), h, id), asio::detached);
  }
}

awaitable<void> CaptureProxy::Impl::serve_connection(tcp::socket sock, std::shared_ptr<ConnHandle> h, std::uint64_t id) {
  {
    boost::system::error_code nd;
    sock.set_option(tcp::no_delay(true), nd);
    // The browser's send buffer is left to the kernel, which grows it with the connection (to
    // several MB on a fast one): a fixed size would also stop that growth, and a large download
    // then reached the browser more slowly.
    tcp::socket client(std::move(sock));
    h->client = &client;
    // Reads go into the free room of these buffers: without room reserved up front they read a
    // few hundred bytes at a time.
    beast::flat_buffer buf;
    buf.reserve(kChunk);
    try {
      co_await serve_requests(client, buf, std::string(), *h);
    } catch (const std::exception&) {
      // A connection that fails in an unforeseen way ends alone.
    }
    if (h->cut_short && client.is_open()) reset_on_close(client);
    h->client = nullptr;
    h->upstream = nullptr;
    h->end();
  }
  std::lock_guard lock(conns_mu);
  conns.erase(id);
}

template <class Stream>
awaitable<void> CaptureProxy::Impl::serve_requests(Stream& client, beast::flat_buffer& buf, const std::string& base,
                                                   ConnHandle& h) {
  Upstream up;
  while (true) {
    h.idle = true;
    if (stopping) break;
    http::request_parser<http::buffer_body> rp;
    rp.header_limit(65536);
    rp.body_limit(kNoBodyLimit);
    boost::system::error_code ec;
    h.expire_in(kIdleTimeout);
    const auto head_start = Clock::now();
    // The head is read whole before it is parsed, so its raw lines can be looked at: the parser
    // joins a folded line onto the one before without a word.
    std::optional<std::string> folded;
    while (!ec) {
      const std::string_view held(static_cast<const char*>(buf.data().data()), buf.size());
      const std::size_t end = std::min(held.find("\r\n\r\n"), held.find("\n\n"));
      if (end != std::string_view::npos) {
        folded = folded_line(held.substr(0, end + 1));
        break;
      }
      if (held.size() > 65536) break;  // the parser tells the limit
      const std::size_t got = co_await client.async_read_some(buf.prepare(kChunk), asio::redirect_error(use_awaitable, ec));
      buf.commit(got);
    }
    if (!ec || buf.size() > 0) {
      ec = {};
      co_await http::async_read_header(client, buf, rp, asio::redirect_error(use_awaitable, ec));
    }
    h.take_timeout();
    std::optional<HeadRefusal> refusal =
        ec ? request_head_refusal(ec, std::string_view(static_cast<const char*>(buf.data().data()), buf.size()))
           : std::nullopt;
    // A header line is refused in every form it can take: values repeated on one line are taken
    // as repeated lines are, and a line folded onto the next is refused outright.
    if (!ec && folded)
      refusal = HeadRefusal{400, "a header of the request (" + *folded +
                                     ") is folded onto the next line, which HTTP no longer allows"};
    if (!ec && !refusal && rp.get().count(http::field::content_length) > 0) {
      auto length = one_content_length(rp.get());
      if (!length) refusal = request_head_refusal(http::error::bad_content_length);
      else rp.get().set(http::field::content_length, *length);  // a length given twice goes on once
    }
    if (!ec && !refusal && rp.get().count(http::field::transfer_encoding) > 0) {
      std::string codings;
      for (auto [it, end] = rp.get().equal_range(http::field::transfer_encoding); it != end; ++it)
        codings += (codings.empty() ? "" : ",") + std::string(it->value());
      refusal = transfer_coding_refusal(codings);
    }
    if (refusal) {
      // Answered with the reason and recorded: nothing of it goes on to the server.
      auto& bad = rp.get();
      const std::string bad_target(bad.target());
      TrafficRow row = failed_row(now_rfc3339_ms(), std::string(bad.method_string()),
                                  base.empty() ? bad_target : base + bad_target, pairs_of(bad.base()), std::nullopt,
                                  head_start, refusal->reason);
      mark_answered_by_proxy(row, static_cast<std::uint16_t>(refusal->status));
      row.id = opt.stores->row_counter.fetch_add(1);
      const std::string text = *row.resp_body;
      push_traffic_row(*opt.stores, std::move(row));
      co_await send_text(client, refusal->status, bad.version() ? bad.version() : 11, text, h);
      break;
    }
    if (ec) break;
    h.idle = false;
    auto& req = rp.get();
    std::string target(req.target());
    if (req.method() == http::verb::connect) {
      if (!base.empty()) {
        co_await send_status(client, 400, req.version(), h);
        break;
      }
      if constexpr (std::is_same_v<Stream, tcp::socket>) {
        up.reset(h);
        co_await handle_connect(client, buf, target, h);
      }
      break;
    }
    std::string url = base.empty() ? target : base + target;
    // A user name and password in an absolute address never go to the server (its request line
    // is the path alone), so the row and the saved record do not keep them either.
    if (const std::size_t scheme_end = url.find("://"); base.empty() && scheme_end != std::string::npos) {
      const std::size_t authority_end = std::min(url.find_first_of("/?#", scheme_end + 3), url.size());
      const std::size_t at = url.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
      if (at != std::string::npos && at > scheme_end) url.erase(scheme_end + 3, at - scheme_end - 2);
    }
    if (auto ep = hook_endpoint_of(url)) {
      bool keep = co_await answer_hook(client, buf, rp, *ep, h);
      if (!keep) break;
      continue;
    }
    auto t = proxy_target_of(url);
    if (!t) {
      // Asked as of a server (a path alone, or an address the proxy cannot reach): told and recorded.
      TrafficRow row = failed_row(now_rfc3339_ms(), std::string(req.method_string()), url, pairs_of(req.base()),
                                  std::nullopt, head_start,
                                  url.starts_with("/")
                                      ? "the request names no server: a proxy is asked for a whole address "
                                        "(http://host/path), and this request gives only the path " + url
                                      : "the request's address is not an http or https address the proxy can reach");
      mark_answered_by_proxy(row, 400);
      row.id = opt.stores->row_counter.fetch_add(1);
      const std::string text = *row.resp_body;
      push_traffic_row(*opt.stores, std::move(row));
      co_await send_text(client, 400, req.version(), text, h);
      break;
    }
    if (is_browser_service_host(t->host)) {
      // A host of the browser's own services: nothing of it goes out. A page's request to it, or
      // the user's (a Referer, a fetch site other than "none", or the user's own navigation),
      // gets a row saying why; the browser's own background requests ("none", no Referer) are
      // not the page's traffic.
      const auto site = req.find("sec-fetch-site");
      const bool from_page = req.count(http::field::referer) > 0 || req.count("sec-fetch-user") > 0 ||
                             (site != req.end() && !beast::iequals(site->value(), "none"));
      if (from_page)
        co_await refuse_service_host(client, std::string(req.method_string()), url, pairs_of(req.base()), t->host,
                                     req.version(), h);
      else
        co_await send_status(client, 403, req.version(), h);
      break;
    }
    std::string key = t->scheme + "://" + t->host + ":" + std::to_string(t->port);
    if (up.key != key) up.reset(h);
    if (!up.open()) {
      up.key = key;
      const auto start = Clock::now();
      auto [failure, certificate] = co_await connect_upstream(up, *t, h);
      if (!failure.empty()) {
        up.reset(h);
        // The failed exchange is recorded with its reason, which the browser is shown too.
        TrafficRow row = failed_row(now_rfc3339_ms(), std::string(req.method_string()), url, pairs_of(req.base()),
                                    std::nullopt, start, failure);
        mark_answered_by_proxy(row);
        if (certificate) row.untrusted_host = t->host + ":" + std::to_string(t->port);
        row.id = opt.stores->row_counter.fetch_add(1);
        const std::string text = *row.resp_body;
        push_traffic_row(*opt.stores, std::move(row));
        co_await send_text(client, 502, req.version(), text, h);
        break;
      }
    }
    int result;
    if (up.tls) result = co_await exchange(client, buf, rp, url, *t, *up.tls, up.buf, h);
    else result = co_await exchange(client, buf, rp, url, *t, *up.plain, up.buf, h);
    if (result < 0 || result == 2) up.reset(h);  // the upstream connection is done with
    if (result <= 0) break;
  }
  up.reset(h);
}

template <class Stream>
awaitable<bool> CaptureProxy::Impl::answer_hook(Stream& client, beast::flat_buffer& buf,
                                                http::request_parser<http::buffer_body>& rp, HookEndpoint ep,
                                                ConnHandle& h) {
  auto& req = rp.get();
  std::string method = ascii_lower(std::string(req.method_string()));
  bool keep = req.keep_alive();
  auto cors = [](auto& res) {
    res.set("access-control-allow-origin", "*");
    res.set("access-control-allow-methods", "GET, POST, OPTIONS");
    res.set("access-control-allow-headers", "*");
    res.set("cache-control", "no-store");
  };
  bool reads_body = method != "options" && !(ep == HookEndpoint::Highlight && method != "post");
  Capture cap{ep == HookEndpoint::Elements ? kHtmlBodyCap : kBodyCap, {}};
  // The body is read to its end either way, so the next request on the connection starts clean.
  // Hook posts over 8 MiB are refused and their connection closed.
  std::size_t total = 0;
  auto read_ec = co_await read_body_pieces(client, buf, rp, h, std::chrono::seconds(30), [&](std::string_view piece) {
    total += piece.size();
    if (reads_body) cap.take(piece);
    return total <= kHookPostLimit;
  });
  h.take_timeout();
  if (read_ec) co_return false;
  if (total > kHookPostLimit) {
    co_await send_status(client, 413, req.version(), h);
    co_return false;
  }
  http::response<http::string_body> res;
  res.version(req.version());
  if (ep == HookEndpoint::Highlight && method != "post" && method != "options") {
    std::optional<std::string> sel;
    {
      std::lock_guard lock(opt.stores->highlight_mu);
      sel = opt.stores->highlight_selector;
    }
    res.result(http::status::ok);
    cors(res);
    res.set("content-type", "application/json; charset=utf-8");
    res.body() = highlight_body(sel, opt.stores->quiet.load(), opt.stores->pick_mode.load());
  } else {
    if (reads_body) {
      switch (ep) {
        case HookEndpoint::Console:
          handle_console_post(*opt.stores, cap.kept);
          break;
        case HookEndpoint::Storage:
          handle_storage_post(*opt.stores, cap.kept);
          break;
        case HookEndpoint::Elements:
          handle_elements_post(*opt.stores, cap.kept);
          break;
        case HookEndpoint::Dynamic:
          handle_dynamic_post(*opt.stores, cap.kept);
          break;
        case HookEndpoint::Highlight:
          handle_pick_post(*opt.stores, cap.kept);
          break;
      }
    }
    res.result(http::status::no_content);
    cors(res);
  }
  res.keep_alive(keep && !stopping);
  res.prepare_payload();
  boost::system::error_code ec;
  h.expire_in(std::chrono::seconds(30));
  co_await http::async_write(client, res, asio::redirect_error(use_awaitable, ec));
  co_return !ec && keep && !stopping;
}

template <class Stream>
awaitable<void> CaptureProxy::Impl::refuse_service_host(Stream& client, std::string method, const std::string& url,
                                                        HeaderPairs headers, const std::string& host, unsigned version,
                                                        ConnHandle& h) {
  TrafficRow row = failed_row(now_rfc3339_ms(), std::move(method), url, std::move(headers), std::nullopt, Clock::now(),
                              host + " serves the browser itself, not the page: the proxy refuses it, so nothing "
                                     "sent to it leaves this computer");
  mark_answered_by_proxy(row, 403);
  row.id = opt.stores->row_counter.fetch_add(1);
  const std::string text = *row.resp_body;
  push_traffic_row(*opt.stores, std::move(row));
  co_await send_text(client, 403, version, text, h);
}

template <class Stream>
awaitable<void> CaptureProxy::Impl::handle_connect(Stream& client, beast::flat_buffer& buf, const std::string& authority,
                                                   ConnHandle& h) {
  auto where = connect_authority_of(authority);
  if (!where) co_return;
  const std::string host = where->host;
  const std::uint16_t port = where->port;
  // A host of the browser's own services is tunnelled like any other, without a name lookup or
  // a connection of its own: each request inside is refused (serve_requests), and a page's one
  // recorded with why.
  auto ctx = host.empty() ? nullptr : server_ctx(host);
  boost::system::error_code ec;
  if (!ctx) {
    co_await send_status(client, 502, 11, h);
    co_return;
  }
  static constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
  h.expire_in(std::chrono::seconds(30));
  co_await asio::async_write(client, asio::buffer(kEstablished), asio::redirect_error(use_awaitable, ec));
  if (ec) co_return;
  // The browser also tunnels plain traffic (ws://) through CONNECT: a TLS handshake starts with
  // a handshake record (0x16); anything else is served as plain HTTP.
  if (buf.size() == 0) {
    h.expire_in(kIdleTimeout);
    const std::size_t got =
        co_await client.async_read_some(buf.prepare(kChunk), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    buf.commit(got);
  }
  if (static_cast<const unsigned char*>(buf.data().data())[0] != 0x16) {
    std::string plain = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
    if (port != 80) plain += ":" + std::to_string(port);
    co_await serve_requests(client, buf, plain, h);
    co_return;
  }
  TlsStream tls(std::move(client), *ctx);
  h.client = &beast::get_lowest_layer(tls);
  h.expire_in(std::chrono::seconds(30));
  std::size_t used = co_await tls.async_handshake(ssl::stream_base::server, buf.data(), asio::redirect_error(use_awaitable, ec));
  if (ec) co_return;
  buf.consume(used);
  std::string base = "https://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
  if (port != 443) base += ":" + std::to_string(port);
  co_await serve_requests(tls, buf, base, h);
  if (h.cut_short) {
    reset_on_close(beast::get_lowest_layer(tls));
    co_return;
  }
  h.expire_in(std::chrono::seconds(2));
  co_await tls.async_shutdown(asio::redirect_error(use_awaitable, ec));
}

awaitable<std::pair<std::string, bool>> CaptureProxy::Impl::connect_upstream(Upstream& up, const ProxyTarget& t,
                                                                             ConnHandle& h) {
  using Outcome = std::pair<std::string, bool>;
  boost::system::error_code ec;
  // An address needs no lookup: the resolver's own thread is for names.
  std::vector<tcp::endpoint> endpoints;
  if (const auto address = asio::ip::make_address(t.host, ec); !ec) {
    endpoints.emplace_back(address, t.port);
  } else {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    ec = {};
    auto results = co_await resolver.async_resolve(t.host, std::to_string(t.port), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return Outcome{"cannot resolve " + t.host + ": " + ec.message(), false};
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  auto sock = std::make_unique<tcp::socket>(h.exec);
  h.upstream = sock.get();
  h.expire_in(opt.upstream_timeout);
  co_await asio::async_connect(*sock, endpoints, asio::redirect_error(use_awaitable, ec));
  if (h.take_timeout()) ec = asio::error::timed_out;
  if (ec) {
    h.upstream = nullptr;
    co_return Outcome{"cannot connect to " + t.host + ":" + std::to_string(t.port) + ": " + ec.message(), false};
  }
  sock->set_option(tcp::no_delay(true), ec);
  sock->set_option(asio::socket_base::receive_buffer_size(static_cast<int>(4 * kRelayPiece)), ec);
  ec = {};
  up.buf.reserve(kChunk);
  if (t.scheme != "https") {
    up.plain = std::move(sock);
    co_return Outcome{};
  }
  const std::string host_port = t.host + ":" + std::to_string(t.port);
  bool trusted = false;
  {
    std::lock_guard lock(opt.stores->trust_mu);
    trusted = opt.stores->trusted_hosts.count(host_port) > 0;
  }
  up.tls = std::make_unique<TlsStream>(std::move(*sock), upstream_ctx);
  h.upstream = &beast::get_lowest_layer(*up.tls);
  SSL* s = up.tls->native_handle();
  if (is_ip_host(t.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), t.host.c_str());
  } else {
    SSL_set_tlsext_host_name(s, t.host.c_str());
    SSL_set1_host(s, t.host.c_str());
  }
  // A host the user trusted for this run is taken without checking its certificate.
  if (trusted) SSL_set_verify(s, SSL_VERIFY_NONE, nullptr);
  h.expire_in(opt.upstream_timeout);
  co_await up.tls->async_handshake(ssl::stream_base::client, asio::redirect_error(use_awaitable, ec));
  const bool late = h.take_timeout();
  if (!ec) co_return Outcome{};
  const long verified = SSL_get_verify_result(s);
  if (!trusted && verified != X509_V_OK)
    co_return Outcome{"the certificate of " + host_port + " could not be verified: " +
                          X509_verify_cert_error_string(verified),
                      true};
  if (late) co_return Outcome{"TLS with " + host_port + " got no answer for " + seconds_text(opt.upstream_timeout) + " s", false};
  co_return Outcome{"TLS with " + host_port + " failed: " + ec.message(), false};
}

template <class Client, class Up>
awaitable<int> CaptureProxy::Impl::exchange(Client& client, beast::flat_buffer& cbuf,
                                            http::request_parser<http::buffer_body>& rp, const std::string& url,
                                            const ProxyTarget& t, Up& up, beast::flat_buffer& ubuf, ConnHandle& h) {
  const auto timeout = opt.upstream_timeout;
  auto& req = rp.get();
  bool client_keep = req.keep_alive();
  bool is_head = req.method() == http::verb::head;
  bool upgrade = has_token(sv(req[http::field::connection]), "upgrade") && has_token(sv(req[http::field::upgrade]), "websocket");

  // The request. Its Host is the authority of the address it asks for (a proxy replaces what the
  // browser wrote there), so the server is asked what the row says.
  {
    std::string authority = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
    if (t.port != (t.scheme == "https" ? 443 : 80)) authority += ":" + std::to_string(t.port);
    req.set(http::field::host, authority);
  }
  HeaderPairs req_pairs = pairs_of(req.base());
  std::string req_type = content_type_of(req_pairs).value_or("");
  bool req_pass = upgrade || is_passthrough_body(req_type, req_pairs, url);
  std::string method(req.method_string());
  std::string started = now_rfc3339_ms();
  const auto start = Clock::now();
  req.target(t.origin_form);
  req.erase("proxy-connection");
  req.erase(http::field::proxy_authorization);
  Capture req_cap{kBodyCap, {}};
  auto req_body_text = [&]() -> std::optional<std::string> {
    if (req_pass || req_cap.kept.empty()) return std::nullopt;
    return capture_body_text(decode_body(req_cap.kept, req_pairs, kBodyCap * kDecodeFactor), req_type);
  };
  // Records a failed exchange; when nothing of an answer reached the browser yet, it gets a 502
  // whose body gives the reason.
  std::uint64_t req_bytes = 0;  // of the request body, sent to the server
  auto fail_row = [&](std::string reason) {
    TrafficRow row = failed_row(started, method, url, req_pairs, req_body_text(), start, std::move(reason));
    row.req_size = static_cast<std::int64_t>(req_bytes);
    return row;
  };
  auto finish_failed = [&](TrafficRow row, bool answered, unsigned status = 502) -> awaitable<int> {
    if (!answered) mark_answered_by_proxy(row, static_cast<std::uint16_t>(status));
    if (answered) h.cut_short = true;
    row.id = opt.stores->row_counter.fetch_add(1);
    const std::string text = row.resp_body.value_or("");
    const unsigned version = req.version();
    push_traffic_row(*opt.stores, std::move(row));
    if (!answered) co_await send_text(client, status, version, text, h);
    co_return -1;
  };

  std::optional<std::string> unsent_reason;  // why the rest of the request body did not go out
  RelayOutcome sent = co_await relay(client, cbuf, rp, up, h, std::string_view(), timeout, [&](std::string_view piece) {
    if (!req_pass) req_cap.take(piece);
  });
  req_bytes = sent.body_bytes;
  if (!sent.ok()) {
    const bool late = h.take_timeout();
    // A body whose framing is broken is the browser's fault: 400, with what is wrong.
    const bool malformed = sent.read_ec && sent.read_ec != http::error::partial_message &&
                           sent.read_ec != http::error::end_of_stream &&
                           sent.read_ec.category() == boost::system::error_code(http::error::bad_chunk).category();
    if (malformed && !late)
      co_return co_await finish_failed(fail_row("the browser's request body is broken (" + sent.read_ec.message() + ")"),
                                       false, 400);
    std::string reason = sent.read_ec ? (late ? "the browser stopped sending the request body for " + seconds_text(timeout) + " s"
                                              : "the browser's request body could not be read: " + sent.read_ec.message())
                                      : (late ? "the server took no request for " + seconds_text(timeout) + " s"
                                              : "the request could not be sent to the server: " + sent.write_ec.message());
    // A server may answer before it has read the whole body (a 413 for an upload too big) and
    // close: its answer, when there is one, goes to the browser as it would without the proxy.
    if (sent.read_ec || late) co_return co_await finish_failed(fail_row(std::move(reason)), false);
    unsent_reason = std::move(reason);
    client_keep = false;
  }

  // The response header; interim answers go on to the browser as they are.
  std::optional<http::response_parser<http::buffer_body>> spo;
  boost::system::error_code ec;
  while (true) {
    spo.emplace();
    spo->header_limit(kResponseHeadLimit);
    spo->body_limit(kNoBodyLimit);
    if (is_head) spo->skip(true);
    h.expire_in(timeout);
    co_await http::async_read_header(up, ubuf, *spo, asio::redirect_error(use_awaitable, ec));
    int code = ec ? 0 : spo->get().result_int();
    if (ec || code < 100 || code >= 200 || code == 101) break;
    // The status as a number with the server's reason: a code the HTTP library has no name for
    // (103 Early Hints) would go out as 000.
    http::response<http::empty_body> interim;
    interim.version(spo->get().version());
    interim.result(static_cast<unsigned>(code));
    interim.reason(spo->get().reason());
    for (const auto& f : spo->get()) interim.set(f.name_string(), f.value());
    http::response_serializer<http::empty_body> isr{interim};
    h.expire_in(timeout);
    co_await http::async_write_header(client, isr, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      h.take_timeout();
      co_return co_await finish_failed(fail_row("the browser went away: " + ec.message()), true);
    }
  }
  if (ec) {
    const bool late = h.take_timeout();
    if (unsent_reason) co_return co_await finish_failed(fail_row(std::move(*unsent_reason)), false);
    co_return co_await finish_failed(fail_row(upstream_read_failure(ec, late, timeout, false, 0, std::nullopt)), false);
  }
  auto& sp = *spo;
  auto& res = sp.get();
  if (upgrade && res.result_int() == 101) {
    // The upgraded connection gets its row once it has ended: the bytes each way, how it ended.
    TrafficRow row = exchange_row(std::move(started), std::move(method), url, std::move(req_pairs), std::nullopt, start);
    row.status = 101;
    row.resp_headers = pairs_of(res.base());
    row.size = 0;
    row.req_size = 0;
    RelayOutcome done = co_await relay(up, ubuf, sp, client, h, std::string_view(), timeout, [](std::string_view) {});
    if (!done.ok()) {
      row.error = "the browser went away before the switch of protocols reached it: " + done.write_ec.message();
    } else {
      const TunnelOutcome t = co_await tunnel(client, cbuf, up, ubuf, h);
      row.size = static_cast<std::int64_t>(t.from_server);
      row.req_size = static_cast<std::int64_t>(t.from_browser);
      row.resp_body = fmt::format("WebSocket: {} bytes from the browser, {} bytes from the server; {}.", t.from_browser,
                                  t.from_server, t.ending);
      row.mime = "text/plain; charset=utf-8";
      if (!t.clean) row.error = t.ending;
    }
    row.time_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    row.id = opt.stores->row_counter.fetch_add(1);
    push_traffic_row(*opt.stores, std::move(row));
    co_return -1;
  }
  bool up_keep = res.keep_alive() && !unsent_reason;
  // A body without a length that is not chunked ends when the server closes: the browser learns
  // the end the same way, so its connection closes after it.
  const int code = res.result_int();
  const bool bodiless = is_head || code == 204 || code == 304 || (code >= 100 && code < 200);
  if (!bodiless && !res.chunked() && !res.has_content_length()) {
    up_keep = false;
    client_keep = false;
  }
  HeaderPairs resp_pairs = pairs_of(res.base());
  std::string mime = content_type_of(resp_pairs).value_or("");
  bool pass = is_passthrough_body(mime, resp_pairs, url);
  auto declared = content_length_of(resp_pairs);
  bool html = is_html_type(mime);
  res.keep_alive(client_keep && up_keep && !stopping);

  std::int64_t size = -1;
  std::optional<std::string> resp_body;
  bool truncated = req_cap.truncated;
  RelayOutcome got;
  std::uint64_t held_bytes = 0;  // body bytes read before anything went to the browser
  // A body of known length goes on as it is, read and written at once; so does one without a
  // length (chunked, or ending when the server closes), in its own framing.
  const bool known_length = !bodiless && !res.chunked() && res.has_content_length() && sp.content_length();
  const bool unknown_length = !bodiless && !known_length && !res.has_content_length() && !sp.is_done();
  if (pass) {
    bool spliced = false;
#ifdef __linux__
    // Between two plain sockets the body moves inside the kernel.
    if constexpr (std::is_same_v<Client, tcp::socket> && std::is_same_v<Up, tcp::socket>) {
      if (known_length || unknown_length) {
        PipeFds pipe;
        if (pipe.ok()) {
          spliced = true;
          got = co_await relay_spliced(up, ubuf, sp, client, h,
                                       known_length ? std::optional<std::uint64_t>(*sp.content_length()) : std::nullopt,
                                       timeout, pipe);
        }
      }
    }
#endif
    if (spliced) {
    } else if (known_length) {
      got = co_await relay_known_length(up, ubuf, sp, client, h, *sp.content_length(), timeout, [](std::string_view) {});
    } else if (unknown_length) {
      got = co_await relay_piped(up, ubuf, sp, client, h, std::nullopt, timeout, [](std::string_view) {}, true);
    } else {
      got = co_await relay(up, ubuf, sp, client, h, std::string_view(), timeout, [](std::string_view) {});
    }
    // The bytes that came, whatever was announced: all of a body without a length, and only those
    // before the break of one cut short.
    size = static_cast<std::int64_t>(got.body_bytes);
  } else {
    std::size_t cap = html ? kHtmlBodyCap : kBodyCap;
    Capture cap_body{cap, {}};
    std::string held;  // an HTML page is held until it ends (or passes its cap)
    std::optional<std::string> page;
    if (html) {
      got.read_ec = co_await read_body_pieces(up, ubuf, sp, h, timeout, [&](std::string_view piece) {
        held.append(piece);
        return held.size() <= cap;
      });
      held_bytes = held.size();
      if (got.ok() && sp.is_done() && held.size() <= cap) {
        std::string decoded = decode_body(held, resp_pairs, cap * kDecodeFactor);
        page = inject_hook_script(decoded);
        if (page) {
          http::response<http::string_body> out;
          out.version(res.version());
          out.result(res.result_int());
          out.reason(res.reason());
          for (const auto& f : res)
            if (!is_stripped_for_injection(ascii_lower(std::string(f.name_string())))) out.set(f.name_string(), f.value());
          out.body() = *page;
          out.keep_alive(client_keep && up_keep && !stopping);
          out.prepare_payload();
          h.expire_in(timeout);
          got.wrote = true;
          co_await http::async_write(client, out, asio::redirect_error(use_awaitable, got.write_ec));
          // The capture keeps the page as the server sent it; the browser got it with the script.
          size = static_cast<std::int64_t>(decoded.size());
          resp_body = capture_body_text(decoded, mime);
        } else {
          cap_body.take(held);
          got = co_await relay(up, ubuf, sp, client, h, held, timeout, [](std::string_view) {});
        }
      } else if (got.ok()) {
        cap_body.take(held);
        got = co_await relay(up, ubuf, sp, client, h, held, timeout, [&](std::string_view piece) { cap_body.take(piece); });
      }
    } else if (known_length) {
      got = co_await relay_known_length(up, ubuf, sp, client, h, *sp.content_length(), timeout,
                                        [&](std::string_view piece) { cap_body.take(piece); });
    } else if (unknown_length) {
      got = co_await relay_piped(up, ubuf, sp, client, h, std::nullopt, timeout,
                                 [&](std::string_view piece) { cap_body.take(piece); });
    } else {
      got = co_await relay(up, ubuf, sp, client, h, std::string_view(), timeout, [&](std::string_view piece) { cap_body.take(piece); });
    }
    if (!page) {
      std::string decoded = decode_body(cap_body.kept, resp_pairs, cap * kDecodeFactor);
      // The size is what passed to the browser; a kept copy cut at its cap speaks of itself only.
      size = cap_body.truncated ? static_cast<std::int64_t>(held_bytes + got.body_bytes)
                                : static_cast<std::int64_t>(decoded.size());
      resp_body = capture_body_text(decoded, mime);
    }
    truncated = truncated || cap_body.truncated;
  }

  record_set_cookies(*opt.stores, url, resp_pairs);
  std::optional<std::string> req_body = req_body_text();
  TrafficRow row = exchange_row(std::move(started), std::move(method), url, std::move(req_pairs), std::move(req_body), start);
  row.req_size = static_cast<std::int64_t>(req_bytes);
  row.mime = std::move(mime);
  row.resp_headers = std::move(resp_pairs);
  row.resp_body = std::move(resp_body);
  row.size = size;
  row.status = static_cast<std::uint16_t>(res.result_int());
  row.truncated = truncated;
  if (!got.ok()) {
    const bool late = h.take_timeout();
    row.error = got.read_ec ? upstream_read_failure(got.read_ec, late, timeout, true, held_bytes + got.body_bytes, declared)
                            : "the browser went away: " + got.write_ec.message();
    // A stop cuts what is still on its way: the row says so, with the status the server gave.
    if (stopping && !late)
      row.error = fmt::format("the capture was stopped before the answer ended ({} body bytes had passed)",
                              held_bytes + got.body_bytes);
    // The size recorded is what reached the browser: the reset waits until it has taken what was
    // written, or the row says the figure is what came from the server.
    if (got.read_ec && got.wrote && !co_await delivered(beast::get_lowest_layer(client), kCutShortDelivery, stopping))
      *row.error += "; the size is what came from the server: the browser had not taken all of it when the "
                    "connection was broken off";
    co_return co_await finish_failed(std::move(row), got.wrote);
  }
  row.id = opt.stores->row_counter.fetch_add(1);
  push_traffic_row(*opt.stores, std::move(row));
  // Bytes past the announced end leave the upstream connection unusable for another exchange.
  if (ubuf.size() > 0) up_keep = false;
  // 1: go on; 2: go on with a new upstream connection; 0: close the browser's connection.
  if (!up_keep) co_return client_keep && !stopping ? 2 : -1;
  co_return client_keep && !stopping ? 1 : 0;
}

// How long the other side of an upgraded connection may go on after one side closed: what it
// still sends passes, then the connection ends.
constexpr auto kTunnelLinger = std::chrono::seconds(2);

template <class Client, class Up>
awaitable<TunnelOutcome> CaptureProxy::Impl::tunnel(Client& client, beast::flat_buffer& cbuf, Up& up,
                                                    beast::flat_buffer& ubuf, ConnHandle& h) {
  TunnelOutcome out;
  // A tunnel may be quiet for as long as its two ends like.
  h.expire_never();
  struct Side {
    FrameFollower frames;
    std::uint64_t bytes = 0;
    boost::system::error_code read_ec, write_ec;
    bool done = false;
  };
  Side from_server, from_browser;
  bool first_ended_is_server = false;
  bool any_ended = false;
  auto exec = co_await asio::this_coro::executor;
  asio::steady_timer other_done(exec, Clock::time_point::max());
  // Bytes already read on either side go first.
  boost::system::error_code ec;
  if (ubuf.size()) {
    const auto held = ubuf.data();  // one piece: the buffer is flat
    from_server.frames.feed(static_cast<const char*>(held.data()), held.size());
    from_server.bytes += ubuf.size();
    co_await asio::async_write(client, ubuf.data(), asio::redirect_error(use_awaitable, from_server.write_ec));
    ubuf.consume(ubuf.size());
  }
  if (cbuf.size() && !from_server.write_ec) {
    const auto held = cbuf.data();  // one piece: the buffer is flat
    from_browser.frames.feed(static_cast<const char*>(held.data()), held.size());
    from_browser.bytes += cbuf.size();
    co_await asio::async_write(up, cbuf.data(), asio::redirect_error(use_awaitable, from_browser.write_ec));
    cbuf.consume(cbuf.size());
  }
  tcp::socket& client_low = beast::get_lowest_layer(client);
  tcp::socket& up_low = beast::get_lowest_layer(up);
  // The first side to end decides how the tunnel ends: a close passes on as a close (the other
  // side's sending half is shut, so it learns at once) and the other side gets a short while to
  // finish; a reset or a failure ends both at once (a server's reset reaches the browser as one).
  auto side_ended = [&](Side& s, bool is_server) {
    s.done = true;
    if (any_ended) return;
    any_ended = true;
    first_ended_is_server = is_server;
    boost::system::error_code ignored;
    const bool closed = s.read_ec == asio::error::eof || s.read_ec == ssl::error::stream_truncated;
    tcp::socket& other = is_server ? client_low : up_low;
    if (closed && !s.write_ec) {
      other.shutdown(tcp::socket::shutdown_send, ignored);
      h.expire_in(kTunnelLinger);
    } else {
      if (is_server && s.read_ec == asio::error::connection_reset) reset_on_close(client_low);
      h.close();
    }
  };
  auto pump = [&](auto& from, auto& to, Side& s, bool is_server) -> awaitable<void> {
    char piece[kChunk];
    while (!s.read_ec && !s.write_ec) {
      const std::size_t n = co_await from.async_read_some(asio::buffer(piece), asio::redirect_error(use_awaitable, s.read_ec));
      if (n == 0) continue;
      s.frames.feed(piece, n);
      s.bytes += n;
      co_await asio::async_write(to, asio::buffer(piece, n), asio::redirect_error(use_awaitable, s.write_ec));
    }
    side_ended(s, is_server);
  };
  if (from_server.write_ec || from_browser.write_ec) {
    h.close();
  } else {
    asio::co_spawn(
        exec,
        [&]() -> awaitable<void> {
          co_await pump(up, client, from_server, true);
          other_done.cancel();
        },
        asio::detached);
    co_await pump(client, up, from_browser, false);
    while (!from_server.done) {
      other_done.expires_at(Clock::time_point::max());
      co_await other_done.async_wait(asio::redirect_error(use_awaitable, ec));
    }
  }
  h.close();
  h.upstream = nullptr;
  (void)h.take_timeout();
  h.expire_never();

  out.from_browser = from_browser.bytes;
  out.from_server = from_server.bytes;
  const Side& first = first_ended_is_server ? from_server : from_browser;
  const char* who = first_ended_is_server ? "the server" : "the browser";
  const bool closed = first.read_ec == asio::error::eof || first.read_ec == ssl::error::stream_truncated;
  const bool someone_sent_close = from_server.frames.sent_close || from_browser.frames.sent_close;
  if (stopping) {
    out.ending = "the capture was stopped while the connection was open";
  } else if (first.write_ec) {
    out.ending = fmt::format("{} went away: {}", first_ended_is_server ? "the browser" : "the server",
                             first.write_ec.message());
  } else if (closed && first.frames.mid_frame()) {
    out.ending = fmt::format("{} closed the connection in the middle of a frame", who);
  } else if (closed && first.frames.sent_close) {
    out.ending = fmt::format("{} closed the connection after its close frame", who);
    out.clean = true;
  } else if (closed && someone_sent_close) {
    out.ending = fmt::format("{} closed the connection after the other side's close frame", who);
    out.clean = true;
  } else if (closed) {
    out.ending = fmt::format("{} closed the connection without a close frame", who);
  } else if (first.read_ec == asio::error::connection_reset) {
    out.ending = fmt::format("{} reset the connection", who);
  } else {
    out.ending = fmt::format("the connection to {} failed: {}", first_ended_is_server ? "the server" : "the browser",
                             first.read_ec.message());
  }
  co_return out;
}

CaptureProxy::CaptureProxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CaptureProxy::~CaptureProxy() { stop(); }

Result<std::unique_ptr<CaptureProxy>> CaptureProxy::start(ProxyOptions options) {
  if (!options.stores || !options.ca) return fail("the capture proxy needs its stores and certificate authority");
  // A download spliced to a browser that has gone would otherwise end the program (splice has no
  // MSG_NOSIGNAL).
  platform::ignore_sigpipe();
  auto im = std::make_unique<Impl>();
  im->opt = std::move(options);
  for (int i = 0; i < 2; ++i) im->iocs.push_back(std::make_unique<asio::io_context>(1));
  im->acceptor = std::make_unique<tcp::acceptor>(*im->iocs[0]);
  boost::system::error_code ec;
  im->upstream_ctx.set_default_verify_paths(ec);
  im->upstream_ctx.set_verify_mode(ssl::verify_peer);
  for (const auto& root : im->opt.extra_upstream_roots) {
    im->upstream_ctx.load_verify_file(root.string(), ec);
    if (ec) return fail("cannot read " + root.string() + ": " + ec.message());
  }
  auto try_bind = [&](std::uint16_t port) {
    boost::system::error_code e;
    tcp::acceptor& a = *im->acceptor;
    if (a.is_open()) a.close(e);
    a.open(tcp::v4(), e);
    if (e) return false;
    a.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), e);
    if (e) return false;
    a.listen(asio::socket_base::max_listen_connections, e);
    return !e;
  };
  if (!try_bind(im->opt.port)) {
    if (im->opt.port == 0) return fail("no port on 127.0.0.1 for the capture proxy");
    return fail("port " + std::to_string(im->opt.port) + " on 127.0.0.1 is taken");
  }
  im->port = im->acceptor->local_endpoint().port();
  asio::co_spawn(*im->iocs[0], im->accept_loop(), asio::detached);
  im->running = true;
  for (auto& ioc : im->iocs)
    im->threads.emplace_back([ctx = ioc.get()] {
      auto work = asio::make_work_guard(*ctx);
      while (true) {
        try {
          ctx->run();
          break;
        } catch (const std::exception&) {
          // A handler that threw; serving goes on.
        }
      }
    });
  return std::unique_ptr<CaptureProxy>(new CaptureProxy(std::move(im)));
}

std::uint16_t CaptureProxy::port() const { return impl_->port; }
std::size_t CaptureProxy::refused_peers() const { return impl_->refused_peers.load(); }
bool CaptureProxy::running() const { return impl_->running.load(); }

std::size_t CaptureProxy::open_connections() const {
  std::lock_guard lock(impl_->conns_mu);
  return impl_->conns.size();
}

void CaptureProxy::stop() {
  Impl& im = *impl_;
  std::lock_guard stop_lock(im.stop_mu);
  if (im.threads.empty()) return;
  im.stopping = true;
  asio::post(*im.iocs[0], [&im] {
    boost::system::error_code ec;
    im.acceptor->close(ec);
  });
  auto each_conn = [&im](bool only_idle) {
    std::lock_guard lock(im.conns_mu);
    for (auto& entry : im.conns)
      asio::post(entry.second->exec, [h = entry.second, only_idle] {
        if (!only_idle || h->idle) h->close();
      });
  };
  // Idle keep-alive connections go at once; exchanges in flight get the drain time.
  each_conn(true);
  auto deadline = Clock::now() + im.opt.drain;
  while (open_connections() > 0 && Clock::now() < deadline) {
    each_conn(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  each_conn(false);
  auto hard = Clock::now() + std::chrono::seconds(2);
  while (open_connections() > 0 && Clock::now() < hard) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto& ioc : im.iocs) ioc->stop();
  for (auto& t : im.threads) t.join();
  im.threads.clear();
  im.running = false;
}

}  // namespace wd::page_lens
