#include "support/loopback_server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "common/jobs.hpp"

namespace wd::testsupport {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower is undefined for a negative char, which bytes above 127 can be.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A self-signed certificate for 127.0.0.1, made once per server.
struct Certificate {
  std::string cert_pem;
  std::string key_pem;
};

Certificate make_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // The stored number counts from zero, so 2 means X.509 version 3, which extensions need.
  X509_set_version(x, 2);
  std::random_device rd;
  // The mask keeps the serial within 31 bits and never negative.
  ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(rd() & 0x7fffffff));
  // Valid from an hour ago, so a small clock difference does not reject it, until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here, as it signs itself.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // Clients match an IP address against the subject alternative name, so the common name alone
  // would not do. X509_add_ext stores a copy, hence the free.
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Marked as an authority so that a client can load this same certificate as its trusted root.
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE")) {
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes after every field and extension is set, since the signature covers them all.
  X509_sign(x, key, EVP_sha256());
  Certificate c;
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // The data pointer leads into the BIO's own memory, so the text is copied out before BIO_free.
  c.cert_pem.assign(data, static_cast<std::size_t>(n));
  BIO_free(b);
  b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  n = BIO_get_mem_data(b, &data);
  c.key_pem.assign(data, static_cast<std::size_t>(n));
  BIO_free(b);
  X509_free(x);
  EVP_PKEY_free(key);
  return c;
}

}  // namespace

// For "/a?x=1" this gives "/a" and query() gives "x=1". Without a '?', find returns npos and
// substr keeps the whole target.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::query() const {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// Names match without regard to case, and the first match wins; header_all returns repeated ones
// in the order received.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) out.push_back(v);
  return out;
}

struct LoopbackServer::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<net::ssl::context> tls;
  std::filesystem::path cert_file;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  std::map<std::string, Handler> routes;
  std::map<std::string, WsRoute> ws_routes;
  std::vector<RecordedRequest> recorded;
  std::vector<WsMessage> ws_messages;
  std::size_t accepted = 0;
  std::set<int> open_fds;
  // The accepting loop and one job per connection; stop() ends and joins them all before the
  // server goes, so they refer to it plainly.
  jobs::JobRunner runner;

  // Waits `d` unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    // Waits on the stop flag rather than sleeping, so a long scripted delay cannot hold up stop().
    // The predicate also ignores wakeups meant for waiting tests.
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [this] { return stopping; });
  }

  void record(RecordedRequest r) {
    {
      std::lock_guard lock(mu);
      recorded.push_back(std::move(r));
    }
    // Must be notify_all: delayed replies wait on the same variable, and a single wakeup could go
    // to one of them instead of the test.
    cv.notify_all();
  }
  void record_ws(WsMessage m) {
    {
      std::lock_guard lock(mu);
      ws_messages.push_back(std::move(m));
    }
    cv.notify_all();
  }

  void accept_loop() {
    for (;;) {
      tcp::socket s(ioc);
      boost::system::error_code ec;
      acceptor.accept(s, ec);
      // Held from the stopping check to the job's start. stop() takes the same lock, so a new
      // connection is either listed in open_fds before stop() walks it, or dropped here.
      std::lock_guard lock(mu);
      if (ec || stopping) return;
      ++accepted;
      int fd = s.native_handle();
      open_fds.insert(fd);
      // A socket can be moved but not copied; the shared_ptr lets the lambda be copied all the
      // same.
      auto sock = std::make_shared<tcp::socket>(std::move(s));
      runner.start("loopback connection", [this, sock, fd](jobs::JobContext&) { serve_socket(std::move(*sock), fd); });
    }
  }

  // Forgets the descriptor before it is closed, so that stop() never touches a reused number.
  void unregister(int fd) {
    std::lock_guard l(mu);
    open_fds.erase(fd);
  }

  void serve_socket(tcp::socket sock, int fd) {
    boost::system::error_code ec;
    if (tls) {
      net::ssl::stream<tcp::socket> stream(std::move(sock), *tls);
      stream.handshake(net::ssl::stream_base::server, ec);
      if (!ec) {
        serve(stream);
        // Runs while the descriptor is still registered, because the TLS goodbye can block on the
        // peer and stop() must be able to break it.
        stream.shutdown(ec);
      }
      unregister(fd);
      stream.next_layer().close(ec);
    } else {
      serve(sock);
      unregister(fd);
      sock.close(ec);
    }
  }

  template <class Stream>
  void serve(Stream& stream) {
    // Outlives the single request: a read may take in the start of the next one, which would be
    // lost with a fresh buffer. The parser, by contrast, handles one message and is made anew.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Raises Beast's default limit for request bodies to 2 GiB (2^31 bytes), so tests can upload
      // large ones.
      parser.body_limit(std::uint64_t{1} << 31);
      boost::system::error_code ec;
      http::read(stream, buffer, parser, ec);
      // Also the normal way out, when the peer closes or stop() shuts the socket down.
      if (ec) return;
      auto& req = parser.get();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      rec.body = req.body();

      if (websocket::is_upgrade(req)) {
        // The route is copied under the lock and used after it is released, so callbacks can run
        // long or call the server's own methods without a deadlock. An upgrade for a path with no
        // WebSocket route goes on to the ordinary routes.
        std::optional<WsRoute> route;
        {
          std::lock_guard lock(mu);
          auto it = ws_routes.find(rec.path());
          if (it != ws_routes.end()) route = it->second;
        }
        if (route) {
          record(rec);
          serve_websocket(stream, req, std::move(rec), *route);
          return;
        }
      }
      record(rec);
      Handler handler;
      {
        std::lock_guard lock(mu);
        auto it = routes.find(rec.path());
        if (it != routes.end()) handler = it->second;
      }
      Reply answer = handler ? handler(rec) : reply(404, "not found", {{"Content-Type", "text/plain"}});
      // The first scripted form that is set decides the reply: raw, then pieces or cut, then
      // stream_zeros, then body.
      if (answer.delay.count() > 0 && !pause(answer.delay)) return;
      if (answer.raw) {
        net::write(stream, net::buffer(*answer.raw), ec);
        // Raw bytes may carry any framing or none, so the connection ends after them.
        return;
      }
      if (!answer.pieces.empty() || answer.cut) {
        if (!write_pieces(stream, answer) || answer.cut || !req.keep_alive()) return;
        continue;
      }
      http::response<http::string_body> res{static_cast<http::status>(answer.status), req.version()};
      // insert keeps repeated names, so two Set-Cookie headers both go out; set would keep the
      // last.
      for (const auto& [n, v] : answer.headers) res.insert(n, v);
      res.keep_alive(req.keep_alive());
      if (answer.stream_zeros > 0) {
        res.content_length(answer.stream_zeros);
        http::response_serializer<http::string_body> sr{res};
        http::write_header(stream, sr, ec);
        // Large bodies go out from one 64 KiB block rather than being held whole: 100000 bytes are
        // written as 65536 and then 34464.
        std::string zeros(1 << 16, '\0');
        std::uint64_t left = answer.stream_zeros;
        while (left > 0 && !ec) {
          auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
          net::write(stream, net::buffer(zeros.data(), n), ec);
          left -= n;
        }
        if (ec) return;
      } else if (req.method() == http::verb::head) {
        // HEAD announces the length of the body it leaves out.
        res.content_length(answer.body.size());
        http::response_serializer<http::string_body> sr{res};
        http::write_header(stream, sr, ec);
      } else {
        res.body() = answer.body;
        res.prepare_payload();
        http::write(stream, res, ec);
      }
      if (ec || !req.keep_alive()) return;
    }
  }

  // Sends a scripted chunked reply; false when the server stops or the peer went away.
  template <class Stream>
  bool write_pieces(Stream& stream, const Reply& answer) {
    // The head and chunks are written by hand, which allows a delay before each piece and an
    // ending without the last chunk.
    boost::system::error_code ec;
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(answer.status))) + "\r\n";
    for (const auto& [n, v] : answer.headers) head += n + ": " + v + "\r\n";
    head += "Transfer-Encoding: chunked\r\n\r\n";
    net::write(stream, net::buffer(head), ec);
    if (ec) return false;
    char size[32];
    for (const auto& piece : answer.pieces) {
      if (piece.delay.count() > 0 && !pause(piece.delay)) return false;
      // A chunk of size zero would end the body early, so an empty piece serves only as a delay.
      if (piece.data.empty()) continue;
      // Chunk sizes are hexadecimal: 26 bytes of data go out as "1a", the data and a line end.
      std::snprintf(size, sizeof size, "%zx\r\n", piece.data.size());
      std::string chunk = size + piece.data + "\r\n";
      net::write(stream, net::buffer(chunk), ec);
      if (ec) return false;
    }
    // Without the closing zero chunk, the client sees a reply broken off midway.
    if (answer.cut) return false;
    net::write(stream, net::buffer(std::string_view("0\r\n\r\n")), ec);
    return !ec;
  }

  template <class Stream>
  struct Peer : WsPeer {
    websocket::stream<Stream&>& ws;
    RecordedRequest rec;
    bool done = false;
    Peer(websocket::stream<Stream&>& w, RecordedRequest r) : ws(w), rec(std::move(r)) {}
    void send_text(const std::string& t) override {
      boost::system::error_code ec;
      ws.text(true);
      ws.write(net::buffer(t), ec);
    }
    void send_binary(const std::string& b) override {
      boost::system::error_code ec;
      ws.binary(true);
      ws.write(net::buffer(b), ec);
    }
    void ping(const std::string& p) override {
      boost::system::error_code ec;
      // A ping payload holds at most 125 bytes, and c_str() ends it at the first zero byte.
      ws.ping(websocket::ping_data(p.c_str()), ec);
    }
    void close() override {
      boost::system::error_code ec;
      ws.close(websocket::close_code::normal, ec);
      done = true;
    }
    void drop() override {
      boost::system::error_code ec;
      // Ends the TCP connection with no close frame, as a lost peer would. The descriptor stays
      // open until serve_socket unregisters and closes it.
      auto& sock = beast::get_lowest_layer(ws);
      sock.shutdown(tcp::socket::shutdown_both, ec);
      done = true;
    }
    const RecordedRequest& handshake() const override { return rec; }
  };

  template <class Stream, class Request>
  void serve_websocket(Stream& stream, const Request& req, RecordedRequest rec, const WsRoute& route) {
    if (route.handshake_delay.count() > 0 && !pause(route.handshake_delay)) return;
    websocket::stream<Stream&> ws(stream);
    std::string offered(req[http::field::sec_websocket_protocol]);
    // Accepts the client's first offered subprotocol: "chat, v2" is answered with "chat". With
    // none offered, the header is left out.
    std::string first = offered.substr(0, offered.find(','));
    while (!first.empty() && first.back() == ' ') first.pop_back();
    while (!first.empty() && first.front() == ' ') first.erase(0, 1);
    ws.set_option(websocket::stream_base::decorator([first](websocket::response_type& res) {
      if (!first.empty()) res.set(http::field::sec_websocket_protocol, first);
    }));
    boost::system::error_code ec;
    ws.accept(req, ec);
    if (ec) return;
    // Beast calls this from within a read, so pongs are noted while the loop below is reading.
    // They count as text messages in ws_received(), such as "pong:abc".
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) record_ws({false, "pong:" + std::string(payload)});
    });
    Peer<Stream> peer(ws, std::move(rec));
    if (route.on_open) route.on_open(peer);
    beast::flat_buffer buffer;
    while (!peer.done) {
      ws.read(buffer, ec);
      if (ec) return;
      WsMessage m{!ws.got_text(), beast::buffers_to_string(buffer.data())};
      // read appends to the buffer; left uncleared, the next message would begin with this one.
      buffer.consume(buffer.size());
      // Recorded before the callback replies, so a test that has seen the reply finds the message
      // here.
      record_ws(m);
      if (route.on_message) route.on_message(peer, m);
    }
  }
};

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(Options options) : impl_(std::make_shared<Impl>()) {
  if (options.tls) {
    auto cert = make_certificate();
    // Set before the accept job starts, since connections read tls without the lock.
    impl_->tls.emplace(net::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(net::buffer(cert.cert_pem));
    impl_->tls->use_private_key(net::buffer(cert.key_pem), net::ssl::context::pem);
    std::random_device rd;
    // The random number keeps servers that run at the same time from sharing a file.
    impl_->cert_file = std::filesystem::temp_directory_path() / ("wd_test_cert_" + std::to_string(rd()) + ".pem");
    std::ofstream(impl_->cert_file) << cert.cert_pem;
  }
  // Port 0 lets the system pick a free one, which port() reads back.
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->runner.start("loopback accept", [impl = impl_.get()](jobs::JobContext&) { impl->accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  stop();
  if (!impl_->cert_file.empty()) {
    // With an error code, remove does not throw from the destructor if the file is already gone.
    std::error_code ec;
    std::filesystem::remove(impl_->cert_file, ec);
  }
}

void LoopbackServer::stop() {
  {
    std::lock_guard lock(impl_->mu);
    // A repeated call does nothing, so the destructor may follow an explicit stop().
    if (impl_->stopping) return;
    impl_->stopping = true;
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    // Shuts down but does not close: blocked reads and writes return, and each job closes its own
    // socket.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->cv.notify_all();
  // Outside the lock, because the ending jobs need it to unregister.
  impl_->runner.shutdown();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

void LoopbackServer::route(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[std::move(path)] = std::move(handler);
}

void LoopbackServer::websocket(std::string path, WsRoute route) {
  std::lock_guard lock(impl_->mu);
  impl_->ws_routes[std::move(path)] = std::move(route);
}

// Asks the open acceptor, so take the port or a URL before stop(); afterwards local_endpoint()
// throws.
std::uint16_t LoopbackServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string LoopbackServer::url(std::string_view path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::string LoopbackServer::ws_url(std::string_view path) const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::filesystem::path LoopbackServer::certificate_file() const { return impl_->cert_file; }

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

std::vector<WsMessage> LoopbackServer::ws_received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ws_messages;
}

std::size_t LoopbackServer::connections_accepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

// Counts from the server's start, not from this call: after one request, wait for 2 to see the
// next. False when the limit passes first.
bool LoopbackServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->recorded.size() >= n; });
}

bool LoopbackServer::wait_for_ws_messages(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->ws_messages.size() >= n; });
}

// Builds a raw reply so that its headers and body can disagree on purpose. Only the start of a
// range is used: "bytes=100-" on 250 bytes sends the last 150, marked 100-249/250.
Reply serve_file(const RecordedRequest& request, const std::string& bytes, const FileServe& how) {
  std::uint64_t from = 0;
  if (how.honour_range) {
    if (auto range = request.header("Range"); range && range->rfind("bytes=", 0) == 0) {
      from = std::strtoull(range->c_str() + 6, nullptr, 10);
      // Clamped because substr throws when the start lies past the end.
      if (from > bytes.size()) from = bytes.size();
    }
  }
  // A range from 0 is answered as a plain 200. A partial reply implies that bytes is not empty, so
  // size() - 1 below cannot wrap.
  const bool partial = from > 0;
  std::string body = bytes.substr(static_cast<std::size_t>(from));
  std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  head += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
  if (partial)
    head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(bytes.size() - 1) + "/" +
            std::to_string(bytes.size()) + "\r\n";
  if (how.content_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "\r\n";
  // Cut after Content-Length was worked out, so the client is promised the full length and sees
  // the connection drop short of it.
  if (how.drop_after && *how.drop_after < body.size()) body.resize(static_cast<std::size_t>(*how.drop_after));
  Reply r;
  r.raw = head + body;
  return r;
}

Reply redirect(std::string location, unsigned status) {
  return reply(status, {}, {{"Location", std::move(location)}});
}

}  // namespace wd::testsupport
