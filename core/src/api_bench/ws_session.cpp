#include "api_bench/ws_session.hpp"

// The only file that compiles Boost.Beast. Its WebSocket operations are instantiated once, over
// one transport type that is either a plain or a TLS socket (see Transport).
#include <chrono>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "api_bench/text_forms.hpp"

namespace wd::api_bench {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// ---- the outgoing queue ---------------------------------------------------------------------------

struct WsChannel {
  std::mutex mu;
  std::deque<WsCommand> queue;
  bool receiver_gone = false;
  bool senders_gone = false;
  std::function<void()> wake;  // set by the session; called with `mu` held
};

struct WsSender::Token {
  std::shared_ptr<WsChannel> channel;
  ~Token() {
    std::lock_guard lock(channel->mu);
    channel->senders_gone = true;
    if (!channel->receiver_gone && channel->wake) channel->wake();
  }
};

WsSender::WsSender(std::shared_ptr<WsChannel> channel) : token_(std::make_shared<Token>()) {
  token_->channel = std::move(channel);
}

bool WsSender::send(WsCommand command) const {
  auto& ch = *token_->channel;
  std::lock_guard lock(ch.mu);
  if (ch.receiver_gone) return false;
  ch.queue.push_back(std::move(command));
  if (ch.wake) ch.wake();
  return true;
}

// ---- the log ---------------------------------------------------------------------------------------

void ws_log_push(std::deque<WsLogEntry>& log, WsLogKind kind, std::string text) {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  log.push_back({std::move(text), ms > 0 ? static_cast<std::uint64_t>(ms) : 0, kind});
  while (log.size() > kWsLogLimit) log.pop_front();
}

void push_status(WsState& s, std::string text) {
  ws_log_push(s.log, WsLogKind::Status, std::move(text));
  ++s.status_events;
}

std::optional<std::string> ws_new_status(const WsSession& session, WsStatusSeen& seen) {
  std::lock_guard lock(session.state->mu);
  const WsState& s = session.state->state;
  if (s.generation == seen.generation && s.status_events == seen.status_events) return std::nullopt;
  seen.generation = s.generation;
  seen.status_events = s.status_events;
  for (auto it = s.log.rbegin(); it != s.log.rend(); ++it)
    if (it->kind == WsLogKind::Status) return it->text;
  return std::nullopt;
}

// ---- the session ------------------------------------------------------------------------------------

namespace {

bool is_header_token(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
              (c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
    if (!ok) return false;
  }
  return true;
}

bool valid_value(std::string_view v) {
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 32 && u != 9) || u == 127) return false;
  }
  return true;
}

// A move-only callable of one signature, so that each socket operation below the WebSocket layer
// is compiled for one handler type instead of one per Beast operation.
template <class Sig>
class ErasedHandler;
template <class... Args>
class ErasedHandler<void(Args...)> {
 public:
  template <class F>
  explicit ErasedHandler(F&& f) : fn_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
  void operator()(Args... args) {
    auto fn = std::move(fn_);
    fn->call(args...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(Args... args) = 0;
  };
  template <class F>
  struct Impl : Base {
    explicit Impl(F&& f) : f(std::move(f)) {}
    void call(Args... args) override { std::move(f)(args...); }
    F f;
  };
  std::unique_ptr<Base> fn_;
};

using IoHandler = ErasedHandler<void(boost::system::error_code, std::size_t)>;
using DoneHandler = ErasedHandler<void(boost::system::error_code)>;
using TlsSocket = net::ssl::stream<tcp::socket>;

// The stream under the WebSocket layer: a TCP socket, or a TLS stream over one.
class Transport {
 public:
  using executor_type = net::any_io_executor;

  // With `tls` the connection speaks TLS (the context outlives the transport).
  Transport(net::io_context& ioc, net::ssl::context* tls) {
    if (tls) tls_.emplace(ioc, *tls);
    else plain_.emplace(ioc);
  }

  executor_type get_executor() { return lowest().get_executor(); }
  tcp::socket& lowest() { return tls_ ? tls_->next_layer() : *plain_; }
  TlsSocket* tls() { return tls_ ? &*tls_ : nullptr; }
  void close() {
    boost::system::error_code ec;
    lowest().close(ec);
  }

  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    read_some(std::vector<net::mutable_buffer>(net::buffer_sequence_begin(buffers), net::buffer_sequence_end(buffers)),
              IoHandler(std::forward<Handler>(handler)));
  }
  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    write_some(std::vector<net::const_buffer>(net::buffer_sequence_begin(buffers), net::buffer_sequence_end(buffers)),
               IoHandler(std::forward<Handler>(handler)));
  }

  // The end of the connection after the closing handshake (found by the WebSocket layer).
  template <class Handler>
  friend void async_teardown(beast::role_type role, Transport& t, Handler&& handler) {
    t.teardown(role, DoneHandler(std::forward<Handler>(handler)));
  }
  // The WebSocket layer's time-out closes the socket through this.
  friend void beast_close_socket(Transport& t) { t.close(); }

 private:
  void read_some(std::vector<net::mutable_buffer> buffers, IoHandler handler);
  void write_some(std::vector<net::const_buffer> buffers, IoHandler handler);
  void teardown(beast::role_type role, DoneHandler handler);

  std::optional<tcp::socket> plain_;
  std::optional<TlsSocket> tls_;
};

void Transport::read_some(std::vector<net::mutable_buffer> buffers, IoHandler handler) {
  if (tls_) tls_->async_read_some(buffers, std::move(handler));
  else plain_->async_read_some(buffers, std::move(handler));
}

void Transport::write_some(std::vector<net::const_buffer> buffers, IoHandler handler) {
  if (tls_) tls_->async_write_some(buffers, std::move(handler));
  else plain_->async_write_some(buffers, std::move(handler));
}

void Transport::teardown(beast::role_type role, DoneHandler handler) {
  // TLS ends with its close_notify exchange, a plain socket with a shutdown and a drain.
  if (tls_) tls_->async_shutdown(std::move(handler));
  else websocket::async_teardown(role, *plain_, std::move(handler));
}

using Ws = websocket::stream<Transport>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(net::io_context& ioc, std::shared_ptr<WsShared> shared, std::uint64_t generation,
          std::shared_ptr<WsChannel> channel, jobs::JobContext& job, std::string url, WsHeaders headers,
          WsConnectOptions options)
      : ioc_(ioc),
        resolver_(ioc),
        cancel_timer_(ioc),
        deadline_(ioc),
        shared_(std::move(shared)),
        generation_(generation),
        channel_(std::move(channel)),
        job_(job),
        url_(std::move(url)),
        headers_(std::move(headers)),
        options_(std::move(options)) {}

  void start() {
    watch_cancel();
    {
      std::lock_guard lock(channel_->mu);
      std::weak_ptr<Session> weak = shared_from_this();
      net::io_context* ioc = &ioc_;
      channel_->wake = [ioc, weak] {
        net::post(*ioc, [weak] {
          if (auto s = weak.lock()) s->drain();
        });
      };
    }
    // The handshake request: only ws and wss, headers checked before any traffic.
    auto parts = parse_url(url_);
    if (!parts) return connect_failed(parts.error());
    if (parts->scheme != "ws" && parts->scheme != "wss")
      return connect_failed("URL scheme not supported: " + parts->scheme);
    for (const auto& [name, value] : headers_) {
      auto trimmed = trim_ws(name);
      if (trimmed.empty()) continue;
      if (!is_header_token(trimmed)) return connect_failed("invalid HTTP header name");
      if (!valid_value(value)) return connect_failed("failed to parse header value");
      // Every pair is sent: a name given twice goes out twice.
      request_headers_.emplace_back(std::string(trimmed), value);
    }
    tls_ = parts->scheme == "wss";
    host_ = parts->host;
    if (host_.size() > 2 && host_.front() == '[') host_ = host_.substr(1, host_.size() - 2);
    port_ = parts->port;
    host_header_ = parts->host + (parts->explicit_port && port_ != (tls_ ? 443 : 80) ? ":" + std::to_string(port_) : "");
    target_ = parts->path + (parts->query ? "?" + *parts->query : "");
    if (tls_) {
      ssl_.emplace(net::ssl::context::tls_client);
      ssl_->set_default_verify_paths();
      boost::system::error_code ec;
      if (options_.extra_ca_file) ssl_->load_verify_file(options_.extra_ca_file->string(), ec);
      ssl_->set_verify_mode(net::ssl::verify_peer);
      ws_.emplace(ioc_, &*ssl_);
    } else {
      ws_.emplace(ioc_, nullptr);
    }
    ws_->read_message_max(options_.max_message_bytes);
    deadline_.expires_after(options_.connect_timeout);
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->ended_ || self->open_) return;
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(self->options_.connect_timeout).count();
      self->connect_failed("timed out after " + std::to_string(secs) + " s while connecting");
    });
    resolver_.async_resolve(host_, std::to_string(port_),
                            [self = shared_from_this()](auto ec, auto results) { self->on_resolve(ec, results); });
  }

  // Called when the runtime has run dry: the session is over.
  void finish() { close_channel(); }

 private:
  // Polls the job's cancel flag: a cancelled session closes its socket at once, which ends any
  // read or write in flight.
  void watch_cancel() {
    cancel_timer_.expires_after(std::chrono::milliseconds(50));
    cancel_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->ended_) return;
      if (!self->job_.cancelled()) return self->watch_cancel();
      self->update([](WsState& s) {
        s.connected = false;
        s.connecting = false;
        push_status(s, "Disconnected");
      });
      self->end();
    });
  }

  // Writes one event into the shared record unless a newer session owns it; then asks for a
  // repaint. False when this session is stale.
  template <class F>
  bool update(F&& f) {
    {
      std::lock_guard lock(shared_->mu);
      if (shared_->state.generation != generation_) {
        stale_ = true;
        return false;
      }
      f(shared_->state);
    }
    if (shared_->wake_window.load(std::memory_order_relaxed)) job_.wake();
    return true;
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    close_channel();
    cancel_timer_.cancel();
    deadline_.cancel();
    resolver_.cancel();
    if (ws_) ws_->next_layer().close();
  }

  void close_channel() {
    std::lock_guard lock(channel_->mu);
    channel_->receiver_gone = true;
    channel_->wake = nullptr;
    channel_->queue.clear();
  }

  void connect_failed(const std::string& error) {
    update([&](WsState& s) {
      s.connected = false;
      s.connecting = false;
      s.last_error = error;
      push_status(s, "Connect failed: " + error);
    });
    end();
  }

  void on_resolve(boost::system::error_code ec, const tcp::resolver::results_type& results) {
    if (ended_) return;
    if (ec) return connect_failed(ec.message());
    net::async_connect(ws_->next_layer().lowest(), results,
                       [self = shared_from_this()](boost::system::error_code ec, const tcp::endpoint&) {
                         self->on_connect(ec);
                       });
  }

  void on_connect(boost::system::error_code ec) {
    if (ended_) return;
    if (ec) return connect_failed(ec.message());
    if (auto* tls = ws_->next_layer().tls()) {
      auto& stream = *tls;
      if (!SSL_set_tlsext_host_name(stream.native_handle(), host_.c_str()))
        return connect_failed("cannot set the TLS server name");
      stream.set_verify_callback(net::ssl::host_name_verification(host_));
      stream.async_handshake(net::ssl::stream_base::client,
                             [self = shared_from_this()](boost::system::error_code ec) { self->on_tls(ec); });
      return;
    }
    on_tls({});
  }

  void on_tls(boost::system::error_code ec) {
    if (ended_) return;
    if (ec) return connect_failed(ec.message());
    auto headers = request_headers_;
    ws_->set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      // The handshake's own fields stay; the library's default User-Agent gives way to the user's.
      for (const auto& [n, v] : headers)
        if (ascii_iequals(n, "user-agent")) req.erase(http::field::user_agent);
      for (const auto& [n, v] : headers) req.insert(n, v);
    }));
    ws_->async_handshake(host_header_, target_,
                         [self = shared_from_this()](boost::system::error_code ec) { self->on_handshake(ec); });
  }

  void on_handshake(boost::system::error_code ec) {
    if (ended_) return;
    if (ec) return connect_failed(ec.message());
    deadline_.cancel();
    if (!update([](WsState& s) {
          s.connected = true;
          s.connecting = false;
          push_status(s, "Connected");
        }))
      return end();
    open_ = true;
    read();
    drain();
  }

  void read() {
    ws_->async_read(buffer_, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(boost::system::error_code ec) {
    if (ended_) return;
    if (ec) {
      if (ec == websocket::error::closed) {
        update([](WsState& s) {
          s.connected = false;
          push_status(s, "Server closed");
        });
      } else if (ec == net::error::eof || ec == http::error::end_of_stream || ec == net::ssl::error::stream_truncated) {
        update([](WsState& s) {
          s.connected = false;
          push_status(s, "Stream ended");
        });
      } else {
        std::string text = ec == websocket::error::message_too_big
                               ? "message larger than " + std::to_string(options_.max_message_bytes / (1024 * 1024)) +
                                     " MiB; session ended"
                               : ec.message();
        update([&](WsState& s) {
          s.connected = false;
          s.last_error = text;
          push_status(s, "Error: " + text);
        });
      }
      return end();
    }
    bool text = ws_->got_text();
    std::string entry = text ? beast::buffers_to_string(buffer_.data())
                             : "<binary " + std::to_string(buffer_.size()) + "B>";
    buffer_.consume(buffer_.size());
    if (!update([&](WsState& s) { ws_log_push(s.log, WsLogKind::Received, std::move(entry)); })) return end();
    read();
  }

  // Sends queued commands one at a time, in queue order.
  void drain() {
    if (ended_ || !open_ || writing_) return;
    std::optional<WsCommand> next;
    bool senders_gone = false;
    {
      std::lock_guard lock(channel_->mu);
      if (!channel_->queue.empty()) {
        next = std::move(channel_->queue.front());
        channel_->queue.pop_front();
      }
      senders_gone = channel_->senders_gone;
    }
    if (!next && senders_gone) next = WsCommand{WsCommand::Kind::Close, {}};
    if (!next) return;
    writing_ = true;
    if (next->kind == WsCommand::Kind::Close) {
      ws_->async_close(websocket::close_code::normal,
                       [self = shared_from_this()](boost::system::error_code) { self->on_closed(); });
      return;
    }
    auto text = std::make_shared<std::string>(std::move(next->text));
    ws_->text(true);
    ws_->async_write(net::buffer(*text), [self = shared_from_this(), text](boost::system::error_code ec, std::size_t) {
      self->on_written(ec, *text);
    });
  }

  void on_written(boost::system::error_code ec, const std::string& text) {
    writing_ = false;
    if (ended_) return;
    if (ec) {
      std::string why = ec.message();
      update([&](WsState& s) {
        s.connected = false;
        push_status(s, "Send failed: " + why);
      });
      return end();
    }
    if (!update([&](WsState& s) { ws_log_push(s.log, WsLogKind::Sent, text); })) return end();
    drain();
  }

  void on_closed() {
    writing_ = false;
    if (ended_) return;
    update([](WsState& s) {
      s.connected = false;
      s.connecting = false;
      push_status(s, "Disconnected");
    });
    end();
  }

  net::io_context& ioc_;
  tcp::resolver resolver_;
  net::steady_timer cancel_timer_;
  net::steady_timer deadline_;  // connect, TLS and handshake together
  std::shared_ptr<WsShared> shared_;
  std::uint64_t generation_;
  std::shared_ptr<WsChannel> channel_;
  jobs::JobContext& job_;
  std::string url_;
  WsHeaders headers_;
  WsConnectOptions options_;
  WsHeaders request_headers_;
  bool tls_ = false;
  std::string host_, host_header_, target_;
  std::uint16_t port_ = 0;
  std::optional<net::ssl::context> ssl_;
  std::optional<Ws> ws_;
  beast::flat_buffer buffer_;
  bool ended_ = false, open_ = false, writing_ = false, stale_ = false;
};

void run_session(jobs::JobContext& job, std::shared_ptr<WsShared> shared, std::uint64_t generation,
                 std::shared_ptr<WsChannel> channel, std::string url, WsHeaders headers, WsConnectOptions options) {
  try {
    net::io_context ioc(1);
    {
      auto session = std::make_shared<Session>(ioc, shared, generation, channel, job, std::move(url),
                                               std::move(headers), std::move(options));
      session->start();
      ioc.run();
      session->finish();
    }
  } catch (const std::exception& e) {
    std::string text = std::string("Runtime error: ") + e.what();
    bool current = false;
    {
      std::lock_guard lock(shared->mu);
      if (shared->state.generation == generation) {
        current = true;
        shared->state.connecting = false;
        shared->state.connected = false;
        shared->state.last_error = text;
        push_status(shared->state, text);
      }
    }
    {
      std::lock_guard lock(channel->mu);
      channel->receiver_gone = true;
      channel->wake = nullptr;
    }
    if (current) job.wake();
  }
}

}  // namespace

void ws_connect(jobs::JobRunner& runner, WsSession& session, std::string url, WsHeaders headers,
                const WsConnectOptions& options) {
  if (runner.closing()) return;  // no new session while the app closes
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(session.state->mu);
    auto& s = session.state->state;
    if (s.connecting || s.connected) return;
    generation = ++s.generation;
    s.log.clear();
    s.url = url;
    s.last_error.reset();
    s.connected = false;
    s.connecting = true;
    push_status(s, "Connecting to " + url + "\xE2\x80\xA6");
  }
  auto channel = std::make_shared<WsChannel>();
  session.outgoing.emplace(channel);  // drops the earlier sending end
  session.job = runner.start("WebSocket session", [shared = session.state, generation, channel, url = std::move(url),
                                                  headers = std::move(headers),
                                                  options](jobs::JobContext& job) mutable {
    run_session(job, std::move(shared), generation, std::move(channel), std::move(url), std::move(headers),
                std::move(options));
  });
}

void ws_disconnect(WsSession& session) {
  if (session.outgoing) {
    session.outgoing->send({WsCommand::Kind::Close, {}});
    session.outgoing.reset();
  }
  std::lock_guard lock(session.state->mu);
  session.state->state.connecting = false;
}

void ws_send(WsSession& session, std::string text) {
  if (session.outgoing) session.outgoing->send({WsCommand::Kind::Text, std::move(text)});
}

bool ws_is_active(const WsSession& session) {
  std::lock_guard lock(session.state->mu);
  return session.state->state.connecting || session.state->state.connected;
}

bool ws_is_connected(const WsSession& session) {
  std::lock_guard lock(session.state->mu);
  return session.state->state.connected;
}

WsState ws_snapshot(const WsSession& session) {
  std::lock_guard lock(session.state->mu);
  return session.state->state;
}

void ws_set_window_wakes(WsSession& session, bool wake) {
  session.state->wake_window.store(wake, std::memory_order_relaxed);
}

}  // namespace wd::api_bench
