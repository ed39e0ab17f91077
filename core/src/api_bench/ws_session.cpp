#include "api_bench/ws_session.hpp"

#include <chrono>
#include <thread>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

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

// ---- the session ------------------------------------------------------------------------------------

namespace {

bool is_token(std::string_view name) {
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

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(net::io_context& ioc, std::shared_ptr<WsShared> shared, std::uint64_t generation,
          std::shared_ptr<WsChannel> channel, RepaintFn repaint, std::string url, WsHeaders headers,
          WsConnectOptions options)
      : ioc_(ioc),
        resolver_(ioc),
        shared_(std::move(shared)),
        generation_(generation),
        channel_(std::move(channel)),
        repaint_(std::move(repaint)),
        url_(std::move(url)),
        headers_(std::move(headers)),
        options_(std::move(options)) {}

  void start() {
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
      if (!is_token(trimmed)) return connect_failed("invalid HTTP header name");
      if (!valid_value(value)) return connect_failed("failed to parse header value");
      // A later pair replaces an earlier one of the same name (any case), the client's own included.
      std::erase_if(request_headers_, [&](const auto& p) { return ascii_iequals(p.first, trimmed); });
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
      ws_.emplace<TlsWs>(ioc_, *ssl_);
    } else {
      ws_.emplace<PlainWs>(ioc_);
    }
    resolver_.async_resolve(host_, std::to_string(port_),
                            [self = shared_from_this()](auto ec, auto results) { self->on_resolve(ec, results); });
  }

  // Called when the runtime has run dry: the session is over.
  void finish() { close_channel(); }

 private:
  template <class F>
  auto with_ws(F&& f) {
    if (auto* p = std::get_if<PlainWs>(&ws_)) return f(*p);
    return f(std::get<TlsWs>(ws_));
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
    if (repaint_) repaint_();
    return true;
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    close_channel();
    boost::system::error_code ec;
    resolver_.cancel();
    if (ws_.index() != 0)
      with_ws([&](auto& ws) {
        beast::get_lowest_layer(ws).socket().close(ec);
        return 0;
      });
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
      ws_log_push(s.log, WsLogKind::Status, "Connect failed: " + error);
    });
    end();
  }

  void on_resolve(boost::system::error_code ec, const tcp::resolver::results_type& results) {
    if (ended_) return;
    if (ec) return connect_failed(ec.message());
    with_ws([&](auto& ws) {
      beast::get_lowest_layer(ws).async_connect(
          results, [self = shared_from_this()](auto ec, auto) { self->on_connect(ec); });
      return 0;
    });
  }

  void on_connect(boost::system::error_code ec) {
    if (ended_) return;
    if (ec) return connect_failed(ec.message());
    if (auto* tws = std::get_if<TlsWs>(&ws_)) {
      auto& stream = tws->next_layer();
      if (!SSL_set_tlsext_host_name(stream.native_handle(), host_.c_str()))
        return connect_failed("cannot set the TLS server name");
      stream.set_verify_callback(net::ssl::host_name_verification(host_));
      stream.async_handshake(net::ssl::stream_base::client,
                             [self = shared_from_this()](auto ec) { self->on_tls(ec); });
      return;
    }
    on_tls({});
  }

  void on_tls(boost::system::error_code ec) {
    if (ended_) return;
    if (ec) return connect_failed(ec.message());
    with_ws([&](auto& ws) {
      auto headers = request_headers_;
      ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [n, v] : headers) req.set(n, v);
      }));
      ws.async_handshake(host_header_, target_, [self = shared_from_this()](auto ec) { self->on_handshake(ec); });
      return 0;
    });
  }

  void on_handshake(boost::system::error_code ec) {
    if (ended_) return;
    if (ec) return connect_failed(ec.message());
    if (!update([](WsState& s) {
          s.connected = true;
          s.connecting = false;
          ws_log_push(s.log, WsLogKind::Status, "Connected");
        }))
      return end();
    open_ = true;
    read();
    drain();
  }

  void read() {
    with_ws([&](auto& ws) {
      ws.async_read(buffer_, [self = shared_from_this()](auto ec, std::size_t) { self->on_read(ec); });
      return 0;
    });
  }

  void on_read(boost::system::error_code ec) {
    if (ended_) return;
    if (ec) {
      if (ec == websocket::error::closed) {
        update([](WsState& s) {
          s.connected = false;
          ws_log_push(s.log, WsLogKind::Status, "Server closed");
        });
      } else if (ec == net::error::eof || ec == http::error::end_of_stream || ec == net::ssl::error::stream_truncated) {
        update([](WsState& s) {
          s.connected = false;
          ws_log_push(s.log, WsLogKind::Status, "Stream ended");
        });
      } else {
        std::string text = ec.message();
        update([&](WsState& s) {
          s.connected = false;
          s.last_error = text;
          ws_log_push(s.log, WsLogKind::Status, "Error: " + text);
        });
      }
      return end();
    }
    bool text = with_ws([](auto& ws) { return ws.got_text(); });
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
      with_ws([&](auto& ws) {
        ws.async_close(websocket::close_code::normal, [self = shared_from_this()](auto) { self->on_closed(); });
        return 0;
      });
      return;
    }
    auto text = std::make_shared<std::string>(std::move(next->text));
    with_ws([&](auto& ws) {
      ws.text(true);
      ws.async_write(net::buffer(*text), [self = shared_from_this(), text](auto ec, std::size_t) { self->on_written(ec, *text); });
      return 0;
    });
  }

  void on_written(boost::system::error_code ec, const std::string& text) {
    writing_ = false;
    if (ended_) return;
    if (ec) {
      std::string why = ec.message();
      update([&](WsState& s) {
        s.connected = false;
        ws_log_push(s.log, WsLogKind::Status, "Send failed: " + why);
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
      ws_log_push(s.log, WsLogKind::Status, "Disconnected");
    });
    end();
  }

  net::io_context& ioc_;
  tcp::resolver resolver_;
  std::shared_ptr<WsShared> shared_;
  std::uint64_t generation_;
  std::shared_ptr<WsChannel> channel_;
  RepaintFn repaint_;
  std::string url_;
  WsHeaders headers_;
  WsConnectOptions options_;
  WsHeaders request_headers_;
  bool tls_ = false;
  std::string host_, host_header_, target_;
  std::uint16_t port_ = 0;
  std::optional<net::ssl::context> ssl_;
  std::variant<std::monostate, PlainWs, TlsWs> ws_;
  beast::flat_buffer buffer_;
  bool ended_ = false, open_ = false, writing_ = false, stale_ = false;
};

void run_ws_thread(std::shared_ptr<WsShared> shared, std::uint64_t generation, std::shared_ptr<WsChannel> channel,
                   RepaintFn repaint, std::string url, WsHeaders headers, WsConnectOptions options) {
  try {
    net::io_context ioc(1);
    {
      auto session = std::make_shared<Session>(ioc, shared, generation, channel, repaint, std::move(url),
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
        ws_log_push(shared->state.log, WsLogKind::Status, text);
      }
    }
    {
      std::lock_guard lock(channel->mu);
      channel->receiver_gone = true;
      channel->wake = nullptr;
    }
    if (current && repaint) repaint();
  }
}

}  // namespace

void ws_connect(WsSession& session, std::string url, WsHeaders headers, RepaintFn repaint,
                const WsConnectOptions& options) {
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
    ws_log_push(s.log, WsLogKind::Status, "Connecting to " + url + "\xE2\x80\xA6");
  }
  auto channel = std::make_shared<WsChannel>();
  session.outgoing.emplace(channel);  // drops the earlier sending end
  std::thread(run_ws_thread, session.state, generation, channel, std::move(repaint), std::move(url),
              std::move(headers), options)
      .detach();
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

}  // namespace wd::api_bench
