#include "test_servers.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fstream>
#include <memory>
#include <mutex>

#include "common/jobs.hpp"
#include "page_lens/url_parts.hpp"
#include "platform/platform.hpp"

namespace wd::page_lens::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string TestRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii_lower(n) == ascii_lower(name)) return v;
  return {};
}

struct TestServer::Impl {
  Script script;
  std::optional<asio::ssl::context> tls;
  bool close_notify = true;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::mutex mu;
  std::vector<int> fds;
  std::atomic<bool> stopping{false};
  std::string last_tls;  // under mu
  jobs::JobRunner runner;  // the accepting loop and one job per connection
};

namespace {

template <class Stream>
void serve(TestServer& owner, TestServer::Impl& im, Stream& stream) {
  beast::flat_buffer buf;
  while (!im.stopping) {
    http::request_parser<http::string_body> p;
    p.body_limit(64 << 20);
    boost::system::error_code ec;
    http::read(stream, buf, p, ec);
    if (ec) return;
    TestRequest req;
    req.method = std::string(p.get().method_string());
    req.target = std::string(p.get().target());
    req.body = p.get().body();
    for (const auto& f : p.get()) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    RawWrite write = [&](std::string_view bytes) {
      boost::system::error_code wec;
      asio::write(stream, asio::buffer(bytes.data(), bytes.size()), wec);
      return !wec;
    };
    ++owner.busy;
    bool keep = im.script(req, write);
    --owner.busy;
    if (!keep) return;
  }
}

}  // namespace

std::unique_ptr<TestServer> TestServer::start(Script script, std::optional<TlsFiles> tls) {
  std::unique_ptr<TestServer> s(new TestServer());
  s->impl_ = std::make_unique<Impl>();
  Impl& im = *s->impl_;
  im.script = std::move(script);
  if (tls) {
    im.tls.emplace(asio::ssl::context::tls_server);
    im.tls->use_certificate_chain(asio::buffer(tls->cert_pem));
    im.tls->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
    im.close_notify = tls->close_notify;
  }
  im.acceptor.open(tcp::v4());
  im.acceptor.set_option(tcp::acceptor::reuse_address(true));
  im.acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  im.acceptor.listen();
  s->port_ = im.acceptor.local_endpoint().port();
  TestServer* owner = s.get();
  im.runner.start("test server accept", [owner, &im](jobs::JobContext&) {
    while (!im.stopping) {
      boost::system::error_code ec;
      tcp::socket sock(im.ioc);
      im.acceptor.accept(sock, ec);
      if (ec || im.stopping) return;
      std::lock_guard lock(im.mu);
      im.fds.push_back(sock.native_handle());
      auto shared = std::make_shared<tcp::socket>(std::move(sock));
      im.runner.start("test server connection", [owner, &im, shared](jobs::JobContext&) {
        tcp::socket& sock = *shared;
        if (im.tls) {
          asio::ssl::stream<tcp::socket&> stream(sock, *im.tls);
          boost::system::error_code hec;
          stream.handshake(asio::ssl::stream_base::server, hec);
          if (!hec) {
            SSL* ssl = stream.native_handle();
            std::lock_guard lock(im.mu);
            im.last_tls = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
          }
          if (!hec) {
            serve(*owner, im, stream);
            // Ended as a TLS server ends a connection: with its close_notify (unless asked not to).
            boost::system::error_code sec;
            if (im.close_notify) stream.shutdown(sec);
          }
        } else {
          serve(*owner, im, sock);
        }
        boost::system::error_code cec;
        sock.shutdown(tcp::socket::shutdown_both, cec);
      });
    }
  });
  return s;
}

TestServer::~TestServer() {
  impl_->stopping = true;
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  {
    std::lock_guard lock(impl_->mu);
    for (int fd : impl_->fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->runner.shutdown();
}

std::string TestServer::last_tls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->last_tls;
}

std::string http_answer(int status, std::string_view content_type, std::string_view body, std::string_view extra) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  if (!content_type.empty()) out += "Content-Type: " + std::string(content_type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += extra;
  out += "\r\n";
  out += body;
  return out;
}

CurlResult run_curl(const std::vector<std::string>& args, int timeout_seconds) {
  platform::ProcessSpec spec;
  spec.argv = {"curl", "--silent", "--show-error", "--noproxy", ""};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.timeout = std::chrono::seconds(timeout_seconds);
  spec.env["http_proxy"] = "";
  spec.env["https_proxy"] = "";
  auto r = platform::run_process(spec);
  CurlResult out;
  if (!r) {
    out.err = r.error();
    return out;
  }
  out.exit_code = r->exit_code;
  out.out = std::move(r->out);
  out.err = std::move(r->err);
  return out;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/wd-lens-test-XXXXXX";
  path = mkdtemp(tmpl);
}
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::size_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages_total = 0, pages_resident = 0;
  in >> pages_total >> pages_resident;
  return pages_resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace wd::page_lens::testing
