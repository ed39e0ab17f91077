// The capture proxy against real curl and local servers: what it records, what the browser gets,
// the hook endpoints, HTTPS interception, and the hostile cases (a decompression bomb, an endless
// chunked body, a server that stalls while the proxy stops, an upstream with a bad certificate).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <tuple>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "page_lens/body_rules.hpp"
#include "common/jobs.hpp"
#include "common/json.hpp"
#include "page_lens/browser.hpp"
#include "page_lens/classify.hpp"
#include "page_lens/proxy.hpp"
#include "page_lens/run_files.hpp"
#include "page_lens/url_parts.hpp"
#include "platform/platform.hpp"
#include "test_servers.hpp"
#include "support/loopback_listen.hpp"
#include "support/wait.hpp"

namespace wd::page_lens {
namespace {

using namespace testing;

std::string gzip(std::string_view in) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

using wd::testsupport::wait_until;

std::string chunked(std::string_view body) {
  std::string out;
  char len[32];
  std::snprintf(len, sizeof len, "%zx\r\n", body.size());
  out += len;
  out += body;
  out += "\r\n0\r\n\r\n";
  return out;
}

class ProxyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = CertAuthority::load_or_create(dir_.path / "page_lens_ca");
    ASSERT_TRUE(ca) << ca.error();
    ca_ = *ca;
    // The upstream servers' own authority, trusted by the proxy only.
    auto up_ca = CertAuthority::load_or_create(dir_.path / "upstream_ca");
    ASSERT_TRUE(up_ca);
    upstream_ca_ = *up_ca;
    stores_ = std::make_shared<CaptureStores>();
  }
  void start_proxy(std::chrono::milliseconds drain = std::chrono::milliseconds(3000),
                   std::chrono::milliseconds upstream_timeout = std::chrono::seconds(60)) {
    ProxyOptions o;
    o.upstream_timeout = upstream_timeout;
    o.stores = stores_;
    o.ca = ca_;
    o.extra_upstream_roots = {upstream_ca_->cert_path()};
    o.drain = drain;
    auto p = CaptureProxy::start(std::move(o));
    ASSERT_TRUE(p) << p.error();
    proxy_ = std::move(*p);
  }
  std::vector<std::string> via_proxy(std::vector<std::string> args) {
    args.insert(args.begin(), {"--proxy", "http://127.0.0.1:" + std::to_string(proxy_->port()), "--cacert",
                               ca_->cert_path().string()});
    return args;
  }
  std::vector<TrafficRow> rows() {
    std::lock_guard lock(stores_->rows_mu);
    return stores_->rows;
  }
  TlsFiles upstream_tls(const std::string& host) {
    auto leaf = upstream_ca_->leaf_for(host);
    return {(*leaf)->cert_pem, (*leaf)->key_pem};
  }

  TempDir dir_;
  std::shared_ptr<CertAuthority> ca_, upstream_ca_;
  std::shared_ptr<CaptureStores> stores_;
  std::unique_ptr<CaptureProxy> proxy_;
};

TEST_F(ProxyFixture, RecordsExchangesAndRewritesPages) {
  std::string page = "<html><head><title>t</title></head><body>" + std::string(100 * 1024, 'x') + "</body></html>";
  std::string json(300 * 1024, 'j');
  json[0] = '[';
  auto server = TestServer::start([&](const TestRequest& req, const RawWrite& w) {
    if (req.target == "/page")
      return w(http_answer(200, "text/html; charset=utf-8", gzip(page),
                           "Content-Encoding: gzip\r\nContent-Security-Policy: default-src 'none'\r\n"));
    if (req.target == "/big.json")  // no declared length: chunked
      return w("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(json));
    if (req.target == "/declared")
      return w("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 262145\r\nSet-Cookie: sid=abc; HttpOnly\r\nX-Name: caf\xC3\xA9\r\n\r\n" +
               std::string(262145, 'd'));
    if (req.target == "/post") return w(http_answer(200, "text/plain", "got " + std::to_string(req.body.size())));
    return w(http_answer(404, "text/plain", "no"));
  });
  start_proxy();
  std::string base = "http://127.0.0.1:" + std::to_string(server->port());

  auto html = run_curl(via_proxy({"-i", base + "/page"}));
  ASSERT_EQ(html.exit_code, 0) << html.err;
  EXPECT_EQ(ascii_lower(html.out).find("content-encoding"), std::string::npos);
  EXPECT_EQ(ascii_lower(html.out).find("content-security-policy"), std::string::npos);
  EXPECT_NE(html.out.find("<head><script data-page-lens>"), std::string::npos);
  EXPECT_NE(html.out.find(std::string(100 * 1024, 'x')), std::string::npos);

  auto big = run_curl(via_proxy({base + "/big.json"}));
  EXPECT_EQ(big.out, json);
  auto declared = run_curl(via_proxy({base + "/declared"}));
  EXPECT_EQ(declared.out.size(), 262145u);
  auto post = run_curl(via_proxy({"--data-binary", "a=1&b=2", base + "/post"}));
  EXPECT_EQ(post.out, "got 7");

  // A row is kept once its answer has gone out, which may be just after curl has it all.
  ASSERT_TRUE(wait_until([&] { return rows().size() == 4; }));
  auto r = rows();
  EXPECT_EQ(r[0].url, base + "/page");
  // The capture keeps the page the server sent (unpacked), so a source download of it is that page.
  ASSERT_TRUE(r[0].resp_body);
  EXPECT_EQ(*r[0].resp_body, page);
  EXPECT_EQ(copy_bytes(r[0]), page);
  EXPECT_EQ(r[0].size, static_cast<std::int64_t>(page.size()));
  EXPECT_FALSE(r[0].truncated);
  // A captured body without declared length: its first 256 KiB kept, marked cut; its size is
  // what passed.
  EXPECT_EQ(r[1].size, static_cast<std::int64_t>(json.size()));
  EXPECT_TRUE(r[1].truncated);
  EXPECT_EQ(r[1].resp_body->size(), 262144u);
  // Declared above the cap: passed through, size from the header, no text.
  EXPECT_EQ(r[2].size, 262145);
  EXPECT_FALSE(r[2].resp_body);
  EXPECT_FALSE(r[2].truncated);
  bool saw_name = false;
  for (const auto& [n, v] : r[2].resp_headers)
    if (n == "x-name") {
      saw_name = true;
      EXPECT_EQ(v, "caf\xC3\xA9");  // UTF-8, kept as it is
    }
  EXPECT_TRUE(saw_name);
  EXPECT_EQ(r[3].method, "POST");
  EXPECT_EQ(r[3].req_body, "a=1&b=2");
  EXPECT_EQ(r[3].resp_body, "got 7");
  EXPECT_GT(r[3].id, r[0].id);
  std::lock_guard lock(stores_->storage_mu);
  ASSERT_EQ(stores_->storage.size(), 1u);
  EXPECT_EQ(stores_->storage[0].key, "sid");
  EXPECT_EQ(stores_->storage[0].origin, base);
  EXPECT_TRUE(stores_->storage[0].http_only);
}

TEST_F(ProxyFixture, AnswersHookEndpointsItself) {
  std::atomic<int> upstream_hits{0};
  auto server = TestServer::start([&](const TestRequest&, const RawWrite& w) {
    ++upstream_hits;
    return w(http_answer(200, "text/plain", "upstream"));
  });
  start_proxy();
  std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  auto options = run_curl(via_proxy({"-i", "-X", "oPtIoNs", base + "/deep/__page_lens__/storage"}));
  EXPECT_NE(options.out.find("204"), std::string::npos);
  EXPECT_NE(ascii_lower(options.out).find("access-control-allow-methods: get, post, options"), std::string::npos);
  auto console = run_curl(via_proxy({"-i", "--data-binary", R"({"level":"warn","msg":"m","t":1000})",
                                     base + "/a/__page_lens__/console?x=1#frag"}));
  EXPECT_NE(console.out.find("204"), std::string::npos);
  auto get_console = run_curl(via_proxy({"-i", base + "/__page_lens__/console"}));
  EXPECT_NE(get_console.out.find("204"), std::string::npos);
  {
    std::lock_guard lock(stores_->highlight_mu);
    stores_->highlight_selector.reset();
  }
  auto highlight = run_curl(via_proxy({base + "/__page_lens__/highlight"}));
  EXPECT_EQ(highlight.out, R"({"sel":"","quiet":true,"pick":false})");
  // A trailing slash makes it an ordinary request.
  auto ordinary = run_curl(via_proxy({base + "/__page_lens__/console/"}));
  EXPECT_EQ(ordinary.out, "upstream");
  // A 3 MiB element post reaches its hook cut at 2 MiB (and so does not read).
  std::string big = R"({"href":"h","tree":{"tag":"html","t":")" + std::string(3 << 20, 'a') + R"("}})";
  std::ofstream(dir_.path / "big.json") << big;
  auto elements = run_curl(via_proxy({"-i", "--data-binary", "@" + (dir_.path / "big.json").string(),
                                      base + "/__page_lens__/elements"}));
  EXPECT_NE(elements.out.find("204"), std::string::npos);

  // Over 8 MiB a hook post is refused.
  std::ofstream(dir_.path / "huge.json") << std::string((8 << 20) + 1, 'h');
  auto huge = run_curl(via_proxy({"-i", "--data-binary", "@" + (dir_.path / "huge.json").string(),
                                  base + "/__page_lens__/console"}));
  EXPECT_NE(huge.out.find("413"), std::string::npos);

  EXPECT_EQ(upstream_hits.load(), 1);
  EXPECT_EQ(rows().size(), 1u);  // only the ordinary request
  std::lock_guard lock(stores_->console_mu);
  ASSERT_EQ(stores_->console.size(), 1u);
  EXPECT_EQ(stores_->console[0].level, "warn");
  EXPECT_EQ(stores_->console[0].time, "1970-01-01T00:00:01.000Z");
  std::lock_guard lock2(stores_->elements_mu);
  EXPECT_FALSE(stores_->elements.root);
}

TEST_F(ProxyFixture, InterceptsHttpsAndRefusesBadUpstreamCertificates) {
  auto good = TestServer::start([](const TestRequest& req, const RawWrite& w) {
    return w(http_answer(200, "application/json", "{\"path\":\"" + req.target + "\"}"));
  }, upstream_tls("localhost"));
  // Signed by an authority nobody trusts.
  TempDir other;
  auto stranger = CertAuthority::load_or_create(other.path);
  auto leaf = (*stranger)->leaf_for("localhost");
  auto bad = TestServer::start([](const TestRequest&, const RawWrite& w) { return w(http_answer(200, "text/plain", "secret")); },
                               TlsFiles{(*leaf)->cert_pem, (*leaf)->key_pem});
  start_proxy();
  auto ok = run_curl(via_proxy({"https://localhost:" + std::to_string(good->port()) + "/x?y=1"}));
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, R"({"path":"/x?y=1"})");
  const std::string bad_url = "https://localhost:" + std::to_string(bad->port()) + "/";
  auto refused = run_curl(via_proxy({"-i", bad_url}));
  EXPECT_NE(refused.out.find("502"), std::string::npos);
  EXPECT_EQ(refused.out.find("secret"), std::string::npos);
  // The browser and the traffic list are told why.
  EXPECT_NE(refused.out.find("could not be verified"), std::string::npos) << refused.out;
  ASSERT_TRUE(wait_until([&] { return rows().size() == 2; }));
  auto r = rows();
  EXPECT_EQ(r[0].url, "https://localhost:" + std::to_string(good->port()) + "/x?y=1");
  EXPECT_FALSE(r[0].untrusted_host);
  EXPECT_EQ(r[1].url, bad_url);
  EXPECT_EQ(r[1].status, 502);
  ASSERT_TRUE(r[1].resp_body);
  EXPECT_NE(r[1].resp_body->find("could not be verified"), std::string::npos);
  ASSERT_EQ(r[1].untrusted_host, "localhost:" + std::to_string(bad->port()));
  // Trusted by the user for this run, the host is reached.
  {
    std::lock_guard lock(stores_->trust_mu);
    stores_->trusted_hosts.insert(*r[1].untrusted_host);
  }
  auto trusted = run_curl(via_proxy({bad_url}));
  EXPECT_EQ(trusted.out, "secret");
  // Without the capture authority the interception is not trusted.
  auto untrusted = run_curl({"--proxy", "http://127.0.0.1:" + std::to_string(proxy_->port()),
                             "https://localhost:" + std::to_string(good->port()) + "/"});
  EXPECT_NE(untrusted.exit_code, 0);
}

TEST_F(ProxyFixture, BoundsABombAndStreamsAnEndlessBody) {
  std::string bomb = gzip(std::string(200u << 20, '\0'));
  auto server = TestServer::start([&](const TestRequest& req, const RawWrite& w) {
    if (req.target == "/bomb")
      return w("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
               chunked(bomb));
    if (req.target == "/endless") {
      if (!w("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n")) return false;
      std::string piece(64 * 1024, 'e');
      char len[16];
      std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
      std::string chunk = len + piece + "\r\n";
      while (w(chunk)) {
      }
      return false;
    }
    return w(http_answer(200, "text/plain", "fine"));
  });
  start_proxy();
  std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  std::size_t before = resident_bytes();

  auto b = run_curl(via_proxy({base + "/bomb"}));
  EXPECT_EQ(b.out.size(), bomb.size());
  auto endless = run_curl(via_proxy({"--max-time", "4", "-o", "/dev/null", "-w", "%{size_download}", base + "/endless"}));
  EXPECT_EQ(endless.exit_code, 28);  // curl's time-out
  EXPECT_GT(std::stoull(endless.out), 16u << 20);  // it streamed on

  EXPECT_LT(resident_bytes(), before + (64u << 20));
  // The endless exchange ends when the browser gives up, and is recorded as such.
  ASSERT_TRUE(wait_until([&] { return rows().size() == 2; }));
  auto r = rows();
  ASSERT_TRUE(r[1].error);
  EXPECT_EQ(r[1].error->rfind("the browser went away", 0), 0u) << *r[1].error;
  // 200 MiB of zeros packed below the capture cap: decoding stops at its bound.
  ASSERT_LT(bomb.size(), kBodyCap);
  EXPECT_EQ(r[0].size, static_cast<std::int64_t>(kBodyCap * kDecodeFactor));
  EXPECT_EQ(run_curl(via_proxy({base + "/after"})).out, "fine");
}

TEST_F(ProxyFixture, TunnelsWebSocketUpgradesUntouched) {
  // The server answers the upgrade and then echoes raw bytes; the proxy must pass both ways.
  auto server = TestServer::start([](const TestRequest& req, const RawWrite& w) {
    if (req.header("upgrade") != "websocket") return w(http_answer(400, "text/plain", "no"));
    return w("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nhello-from-server");
  });
  start_proxy();
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket sock(ioc);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), proxy_->port()});
  std::string request = "GET http://127.0.0.1:" + std::to_string(server->port()) +
                        "/ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  boost::asio::write(sock, boost::asio::buffer(request));
  std::string got;
  char buf[4096];
  while (got.find("hello-from-server") == std::string::npos) {
    boost::system::error_code ec;
    std::size_t n = sock.read_some(boost::asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  EXPECT_NE(got.find("101"), std::string::npos);
  EXPECT_NE(got.find("hello-from-server"), std::string::npos);
  sock.close();
  // The upgraded connection gets its row once it has ended.
  ASSERT_TRUE(wait_until([&] { return rows().size() == 1; }));
  EXPECT_EQ(rows()[0].status, 101);
}

TEST_F(ProxyFixture, StopDrainsThenClosesAStalledExchange) {
  std::atomic<bool> release{false};
  auto server = TestServer::start([&](const TestRequest&, const RawWrite&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
  });
  start_proxy();
  std::uint16_t port = proxy_->port();
  EXPECT_GE(port, 1);
  platform::ProcessSpec spec;
  spec.argv = {"curl", "--silent", "--proxy", "http://127.0.0.1:" + std::to_string(port),
               "http://127.0.0.1:" + std::to_string(server->port()) + "/stall"};
  auto curl = platform::Process::start(spec);
  ASSERT_TRUE(curl);
  (void)wd::testsupport::wait_until([&] { return !(server->busy.load() == 0); });
  ASSERT_EQ(server->busy.load(), 1);
  EXPECT_TRUE(proxy_->running());
  auto t0 = std::chrono::steady_clock::now();
  proxy_->stop();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(proxy_->running());
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 6.0);
  EXPECT_EQ(proxy_->open_connections(), 0u);
  release = true;
  curl->wait();
  // The port is free again.
  auto again = run_curl({"--max-time", "2", "http://127.0.0.1:" + std::to_string(port) + "/"});
  EXPECT_NE(again.exit_code, 0);
}

}  // namespace
}  // namespace wd::page_lens

namespace wd::page_lens {
namespace {

using namespace testing;

// Peers that end their answers unusually, reach the proxy through a tunnel, or are another user.
class ProxyPeers : public ProxyFixture {};

TEST_F(ProxyPeers, ABodyEndedByTheServerClosingEndsForTheBrowserAndIsRecorded) {
  auto server = TestServer::start([](const TestRequest&, const RawWrite& w) {
    w("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"closed\":\"by the server\"}");
    return false;  // the connection closes: that is the body's end
  });
  start_proxy();
  const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/closing";
  // curl's own limit only guards against a hang: the answer must end when the server closes.
  auto r = run_curl(via_proxy({"--max-time", "20", url}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"closed":"by the server"})");
  ASSERT_TRUE(wait_until([&] { return rows().size() == 1; }));
  auto got = rows();
  EXPECT_EQ(got[0].url, url);
  EXPECT_EQ(got[0].status, 200);
}

// A large body of known length that the capture does not keep goes on byte for byte, on a
// connection kept for the next exchange; one the server cuts short is told with what arrived.
// Over HTTP and over HTTPS (where the proxy decrypts and encrypts every byte).
TEST_F(ProxyPeers, ALargePassedOnBodyArrivesWholeOrIsToldCutShort) {
  constexpr std::size_t kWhole = 6u << 20, kCut = 2u << 20, kPiece = 1u << 20;
  std::string body(kWhole, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
  // Each framing: a known length (also cut short), chunked (in large pieces, and in pieces of many
  // sizes with extensions and a trailer), and a body that ends when the server closes.
  auto script = [&](const TestRequest& req, const RawWrite& w) {
    const bool cut = req.target == "/cut.bin" || req.target == "/chunked-cut.bin";
    const bool chunked = req.target == "/chunked.bin" || req.target == "/chunked-cut.bin";
    if (req.target == "/broken-chunk.bin")
      return w("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"
               "not a chunk\r\n") &&
             false;
    if (req.target == "/small-chunks.bin") {
      // Chunks of many sizes, some with an extension, and a trailer after the last one.
      if (!w("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n"))
        return false;
      std::size_t at = 0;
      for (std::size_t i = 0; at < kWhole; ++i) {
        const std::size_t n = std::min(kWhole - at, 1 + (i * 7919) % 20000);
        char len[48];
        std::snprintf(len, sizeof len, i % 5 == 0 ? "%zX;step=%zu\r\n" : "%zx\r\n", n, i);
        if (!w(len) || !w(std::string_view(body).substr(at, n)) || !w("\r\n")) return false;
        at += n;
      }
      return w("0\r\nX-Checked: yes\r\n\r\n");
    }
    const bool closed = req.target == "/closed.bin";
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (chunked) head += "Transfer-Encoding: chunked\r\n";
    else if (closed) head += "Connection: close\r\n";
    else head += "Content-Length: " + std::to_string(kWhole) + "\r\n";
    if (!w(head + "\r\n")) return false;
    for (std::size_t at = 0; at < (cut ? kCut : kWhole); at += kPiece) {
      const std::string_view piece = std::string_view(body).substr(at, kPiece);
      if (chunked) {
        char len[32];
        std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
        if (!w(len) || !w(piece) || !w("\r\n")) return false;
      } else if (!w(piece)) {
        return false;
      }
    }
    if (chunked && !cut && !w("0\r\n\r\n")) return false;
    return !cut && !closed;
  };
  auto plain = TestServer::start(script);
  auto tls = TestServer::start(script, upstream_tls("localhost"));
  start_proxy();
  std::size_t expected_rows = 0;
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(plain->port()),
                                 "https://localhost:" + std::to_string(tls->port())}) {
    SCOPED_TRACE(base);
    for (std::string_view path : {"/whole.bin", "/chunked.bin", "/small-chunks.bin", "/closed.bin"}) {
      const auto out = dir_.path / "whole.bin";
      auto r = run_curl(via_proxy({"--max-time", "60", "-o", out.string(), base + std::string(path), "-o", "/dev/null",
                                   base + "/after"}));
      EXPECT_EQ(r.exit_code, 0) << path << ": " << r.err;
      std::ifstream in(out, std::ios::binary);
      const std::string got_body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(got_body.size(), kWhole) << path;
      EXPECT_TRUE(got_body == body) << path << ": the relayed bytes differ";
      expected_rows += 2;
    }
    for (std::string_view path : {"/cut.bin", "/chunked-cut.bin"}) {
      auto cut = run_curl(via_proxy({"--max-time", "60", "-o", "/dev/null", base + std::string(path)}));
      EXPECT_NE(cut.exit_code, 0) << path << ": the browser must see the body end early";
    }
    // A broken framing reaches the browser as a break after the head, which went on at once.
    auto broken = run_curl(via_proxy({"-i", "--max-time", "60", base + "/broken-chunk.bin"}));
    EXPECT_NE(broken.out.find("HTTP/1.1 200 OK"), std::string::npos) << broken.out;
    EXPECT_NE(broken.exit_code, 0) << broken.out;
    expected_rows += 3;
    ASSERT_TRUE(wait_until([&] { return rows().size() == expected_rows; }));
    std::vector<TrafficRow> mine;
    for (const auto& row : rows())
      if (row.url.rfind(base, 0) == 0) mine.push_back(row);
    // The list and the HAR hold the bytes that came: all of them, or those before the cut.
    auto har = build_har(mine, "test");
    ASSERT_TRUE(har) << har.error();
    auto parsed = json::parse_lenient(*har, json::kPeerDepth);
    ASSERT_TRUE(parsed);
    const auto& entries = (*parsed)["log"]["entries"];
    ASSERT_EQ(entries.size(), mine.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
      const TrafficRow& row = mine[i];
      if (row.url == base + "/broken-chunk.bin") {
        EXPECT_EQ(row.status, 200);
        ASSERT_TRUE(row.error);
        EXPECT_NE(row.error->find("the server's chunked body is broken"), std::string::npos) << *row.error;
        continue;
      }
      const bool was_cut = row.url == base + "/cut.bin" || row.url == base + "/chunked-cut.bin";
      const std::int64_t came = static_cast<std::int64_t>(was_cut ? kCut : kWhole);
      EXPECT_EQ(row.size, came) << row.url;
      EXPECT_EQ(entries[i]["response"]["content"]["size"].get<std::int64_t>(), came) << row.url;
      EXPECT_EQ(entries[i]["response"]["bodySize"].get<std::int64_t>(), came) << row.url;
      if (was_cut) {
        ASSERT_TRUE(row.error);
        if (row.url == base + "/cut.bin") {
          EXPECT_EQ(*row.error, "the server closed the connection after " + std::to_string(kCut) + " of the " +
                                    std::to_string(kWhole) + " body bytes it announced");
        }
      } else {
        EXPECT_FALSE(row.error) << row.url << ": " << row.error.value_or("");
        EXPECT_EQ(row.status, 200) << row.url;
      }
    }
  }
}

// A TLS server that ends a body lasting until the close often closes its TCP connection without
// a close_notify. HTTP framing says such a body ends at the close, so it arrives whole and is
// recorded without an error (passed on, kept for the capture, a page, a page past its cap); a
// body with a length or chunked coding that stops at a bare close is still cut short, with its
// reason.
TEST_F(ProxyPeers, ABodyEndedByABareCloseOverTlsIsWholeUnlessItsFramingSaysMore) {
  const auto filled = [](std::size_t n, char c) {
    std::string s(n, c);
    for (std::size_t i = 0; i < n; i += 997) s[i] = static_cast<char>('a' + (i / 997) % 26);
    return s;
  };
  const std::string pass = filled(3u << 20, 'p');
  const std::string text = filled(50000, 't');
  const std::string page = "<html><head><title>t</title></head><body>" + filled(30000, 'h') + "</body></html>";
  const std::string big_page = "<html><head></head><body>" + filled(kHtmlBodyCap + 500000, 'g') + "</body></html>";
  constexpr std::size_t kAnnounced = 1u << 20, kSent = 300000;
  struct Case {
    std::string path, type, body;
    bool whole;
    std::string reason;  // of a body cut short
  };
  const std::vector<Case> cases = {
      {"/pass.bin", "application/octet-stream", pass, true, ""},
      {"/text.txt", "text/plain", text, true, ""},
      {"/page.html", "text/html", page, true, ""},
      {"/big-page.html", "text/html", big_page, true, ""},
      {"/length-cut.bin", "application/octet-stream", filled(kSent, 'l'), false,
       "the server closed the connection after " + std::to_string(kSent) + " of the " + std::to_string(kAnnounced) +
           " body bytes it announced"},
      {"/chunked-cut.bin", "application/octet-stream", filled(kSent, 'c'), false,
       "the server closed the connection in the middle of the body"},
      {"/chunked-cut.txt", "text/plain", filled(kSent, 'x'), false,
       "the server closed the connection in the middle of the body"},
  };
  auto tls = upstream_tls("localhost");
  tls.close_notify = false;
  auto server = TestServer::start(
      [&](const TestRequest& req, const RawWrite& w) {
        for (const Case& c : cases) {
          if (req.target != c.path) continue;
          std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + c.type + "\r\n";
          if (c.path.find("length-cut") != std::string::npos) {
            head += "Content-Length: " + std::to_string(kAnnounced) + "\r\n";
          } else if (c.path.find("chunked-cut") != std::string::npos) {
            head += "Transfer-Encoding: chunked\r\n";
          } else {
            head += "Connection: close\r\n";
          }
          if (!w(head + "\r\n")) return false;
          if (c.path.find("chunked-cut") != std::string::npos) {
            char len[32];
            std::snprintf(len, sizeof len, "%zx\r\n", c.body.size() + 1000);  // announces more than comes
            if (!w(len)) return false;
          }
          for (std::size_t at = 0; at < c.body.size(); at += 65536)
            if (!w(std::string_view(c.body).substr(at, 65536))) return false;
          return false;  // the TCP connection closes, without a close_notify
        }
        return w(http_answer(404, "text/plain", "no")) && false;
      },
      tls);
  start_proxy();
  const std::string base = "https://localhost:" + std::to_string(server->port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto out = dir_.path / "got";
    const std::size_t before = rows().size();
    auto r = run_curl(via_proxy({"--max-time", "60", "-o", out.string(), base + c.path}));
    ASSERT_TRUE(wait_until([&] { return rows().size() == before + 1; }));
    const TrafficRow row = rows().back();
    if (!c.whole) {
      EXPECT_NE(r.exit_code, 0) << "the browser must see the body end early";
      ASSERT_TRUE(row.error);
      EXPECT_EQ(*row.error, c.reason);
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(row.error) << row.error.value_or("");
    EXPECT_EQ(row.status, 200);
    std::ifstream in(out, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (c.path == "/page.html") {
      // The page reaches the browser with the capture's script; the capture keeps it as sent.
      EXPECT_NE(got.find(c.body.substr(c.body.size() - 1000)), std::string::npos);
      EXPECT_GT(got.size(), c.body.size());
      EXPECT_EQ(row.resp_body.value_or(""), c.body);
    } else {
      EXPECT_EQ(got.size(), c.body.size());
      EXPECT_TRUE(got == c.body) << "the relayed bytes differ";
    }
    if (c.path == "/pass.bin") {
      EXPECT_EQ(row.size, static_cast<std::int64_t>(c.body.size()));
    }
    if (c.path == "/text.txt") {
      EXPECT_EQ(row.resp_body.value_or(""), c.body);
    }
  }
}

// A passed-on body goes to the browser only once its first piece is in: one that breaks before
// is answered with a 502 that says why, whether its bytes came with the head or after it; a
// small one arrives whole, and so does a large one whose last few bytes come on their own while
// the server keeps the connection open (nothing waits for more to come: the browser's time limit
// is well below the proxy's idle deadline).
// The head goes on as soon as it is read, so a body that breaks early reaches the browser as a
// break after the server's own status; the row keeps that status and says why.
TEST_F(ProxyPeers, APassedOnBodyThatBreaksEarlyReachesTheBrowserAsABreakWithItsReason) {
  const std::string small(70000, 's');
  std::string tailed((1u << 20) + 3, 't');
  tailed.replace(tailed.size() - 3, 3, "end");
  auto script = [&](const TestRequest& req, const RawWrite& w) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: ";
    if (req.target == "/with-head.bin") {
      w(head + "1000\r\n\r\nonly this");
      return false;
    }
    if (req.target == "/after-head.bin") {
      // More than the proxy reads together with the head.
      if (w(head + "1000000\r\n\r\n")) w(std::string(100000, 'a'));
      return false;
    }
    if (req.target == "/tail.bin")
      return w(head + std::to_string(tailed.size()) + "\r\n\r\n") && w(std::string_view(tailed).substr(0, tailed.size() - 3)) &&
             w(std::string_view(tailed).substr(tailed.size() - 3));
    return w(head + std::to_string(small.size()) + "\r\n\r\n" + small);
  };
  auto plain = TestServer::start(script);
  auto tls = TestServer::start(script, upstream_tls("localhost"));
  start_proxy();
  struct Case {
    const char* path;
    const char* reason;        // none: the body arrives whole
    const std::string* whole;  // the body then
  };
  const Case cases[] = {
      {"/with-head.bin", "the server closed the connection after 9 of the 1000 body bytes it announced", nullptr},
      {"/after-head.bin", "the server closed the connection after 100000 of the 1000000 body bytes it announced", nullptr},
      {"/small.bin", nullptr, &small},
      {"/tail.bin", nullptr, &tailed},
  };
  std::size_t expected_rows = 0;
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(plain->port()),
                                 "https://localhost:" + std::to_string(tls->port())}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(base + c.path);
      auto r = run_curl(via_proxy({"-i", "--max-time", "30", base + c.path}));
      ++expected_rows;
      if (c.reason) {
        EXPECT_NE(r.out.find("HTTP/1.1 200 OK"), std::string::npos) << r.out.substr(0, 200);
        EXPECT_NE(r.exit_code, 0) << "the browser must see the body end early";
      } else {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("HTTP/1.1 200 OK"), std::string::npos) << r.out.substr(0, 200);
        const std::string& whole = *c.whole;
        EXPECT_TRUE(r.out.size() >= whole.size() && r.out.compare(r.out.size() - whole.size(), whole.size(), whole) == 0)
            << "the body differs";
      }
    }
  }
  ASSERT_TRUE(wait_until([&] { return rows().size() == expected_rows; }));
  for (const auto& row : rows()) {
    const auto c = std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) { return row.url.ends_with(k.path); });
    ASSERT_NE(c, std::end(cases)) << row.url;
    EXPECT_EQ(row.error.value_or(""), c->reason ? c->reason : "") << row.url;
    EXPECT_EQ(row.status, 200) << row.url;
  }
}

// Text, JSON and HTML answers without a length, longer than the copy the capture keeps: the
// browser gets every byte and the row's size is what passed; "cut" speaks of the kept copy only.
TEST_F(ProxyPeers, AnAnswerPastTheCaptureCapRecordsTheSizeThatPassed) {
  std::string text(5u << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 1021) % 26);
  const std::string json = "[\"" + text.substr(0, 3u << 20) + "\"]";
  const std::string html = "<html><body><p>" + text.substr(0, 3u << 20) + "</p></body></html>";
  const std::string small = "short and whole";
  auto script = [&](const TestRequest& req, const RawWrite& w) {
    if (req.target == "/text")
      return w("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(text));
    if (req.target == "/html")
      return w("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(html));
    if (req.target == "/small")
      return w("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(small));
    // Ends when the server closes.
    w("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + json);
    return false;
  };
  auto plain = TestServer::start(script);
  auto tls = TestServer::start(script, upstream_tls("localhost"));
  start_proxy();
  struct Case {
    const char* path;
    const std::string* body;
    bool cut;
  };
  const Case cases[] = {{"/text", &text, true}, {"/json", &json, true}, {"/html", &html, true}, {"/small", &small, false}};
  std::size_t expected_rows = 0;
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(plain->port()),
                                 "https://localhost:" + std::to_string(tls->port())}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(base + c.path);
      auto r = run_curl(via_proxy({"-s", "--max-time", "60", base + c.path}));
      ++expected_rows;
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(r.out == *c.body) << r.out.size() << " bytes reached the browser of " << c.body->size();
    }
  }
  ASSERT_TRUE(wait_until([&] { return rows().size() == expected_rows; }));
  for (const auto& row : rows()) {
    const auto c = std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) { return row.url.ends_with(k.path); });
    ASSERT_NE(c, std::end(cases)) << row.url;
    EXPECT_FALSE(row.error) << row.url << ": " << row.error.value_or("");
    EXPECT_EQ(row.size, static_cast<std::int64_t>(c->body->size())) << row.url;
    EXPECT_EQ(row.truncated, c->cut) << row.url;
  }
}

// A download the server breaks off: the reset that tells the browser waits until it has taken what
// was written, so the row's size is what reached it; a browser that takes nothing meanwhile is told
// that the size is what came from the server.
TEST_F(ProxyPeers, ADownloadTheServerBreaksOffCountsWhatReachedTheBrowser) {
  // 3 MiB of an announced 8 MiB: the proxy's send buffer takes it all while the browser reads
  // nothing, so the proxy reads the break with most of it not yet taken.
  constexpr std::size_t kSent = 3u << 20;
  auto script = [&](const TestRequest&, const RawWrite& w) {
    w("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(8u << 20) +
      "\r\n\r\n" + std::string(kSent, 'd'));
    return false;
  };
  auto plain = TestServer::start(script);
  auto tls = TestServer::start(script, upstream_tls("localhost"));
  start_proxy();
  // A browser with a small receive buffer, reading as fast as it can, or only once the row is there.
  auto fetch = [&](const std::string& url, bool wait_for_row, std::size_t rows_before) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int rcvbuf = 32 << 10;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(proxy_->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string get = "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    if (wait_for_row) EXPECT_TRUE(wait_until([&] { return rows().size() > rows_before; }));
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    const auto head_end = got.find("\r\n\r\n");
    return head_end == std::string::npos ? std::size_t{0} : got.size() - head_end - 4;
  };
  const std::string base = "http://127.0.0.1:" + std::to_string(plain->port());
  for (bool wait_for_row : {false, true}) {
    SCOPED_TRACE(wait_for_row ? "a browser that reads nothing meanwhile" : "a browser that reads");
    const std::size_t before = rows().size();
    const std::size_t received = fetch(base + "/cut.bin", wait_for_row, before);
    ASSERT_TRUE(wait_until([&] { return rows().size() == before + 1; }));
    const TrafficRow row = rows().back();
    ASSERT_TRUE(row.error);
    EXPECT_NE(row.error->find("the server closed the connection after"), std::string::npos) << *row.error;
    const bool told = row.error->find("the size is what came from the server") != std::string::npos;
    if (!wait_for_row) {
      EXPECT_EQ(row.size, static_cast<std::int64_t>(received)) << *row.error;
      EXPECT_EQ(received, kSent);
      EXPECT_FALSE(told) << *row.error;
    } else {
      EXPECT_EQ(row.size, static_cast<std::int64_t>(kSent));
      EXPECT_TRUE(told) << *row.error;
      EXPECT_LT(received, kSent);
    }
  }
  // Over HTTPS, the browser being curl.
  auto r = run_curl(via_proxy({"-s", "--max-time", "60", "-o", "-", "https://localhost:" + std::to_string(tls->port()) + "/cut.bin"}));
  ASSERT_TRUE(wait_until([&] { return rows().size() == 3; }));
  EXPECT_EQ(rows().back().size, static_cast<std::int64_t>(r.out.size())) << rows().back().error.value_or("");
}

// Nanoseconds each of the given threads of this process has run.
std::vector<std::uint64_t> thread_cpu_ns(const std::vector<std::string>& tids) {
  std::vector<std::uint64_t> out;
  for (const auto& tid : tids) {
    std::ifstream in("/proc/self/task/" + tid + "/schedstat");
    std::uint64_t ns = 0;
    in >> ns;
    out.push_back(ns);
  }
  return out;
}

std::vector<std::string> thread_ids() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A large download from a TLS server to an HTTPS browser is read (and decrypted) on one of the
// proxy's threads while the other encrypts and writes it, so it is not held to what one core can
// do of both. Between plain sockets the bytes move inside the kernel, on the connection's thread.
TEST_F(ProxyPeers, ADownloadIsReadAndWrittenOnTwoThreads) {
  constexpr std::size_t kTotal = 64u << 20;
  auto script = [](const TestRequest&, const RawWrite& w) {
    if (!w("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(kTotal) +
           "\r\n\r\n"))
      return false;
    const std::string piece(1u << 20, 'p');
    for (std::size_t sent = 0; sent < kTotal; sent += piece.size())
      if (!w(piece)) return false;
    return true;
  };
  auto plain = TestServer::start(script);
  auto tls = TestServer::start(script, upstream_tls("localhost"));
  const auto before = thread_ids();
  start_proxy();
  std::vector<std::string> proxy_threads;
  for (const auto& tid : thread_ids())
    if (!std::binary_search(before.begin(), before.end(), tid)) proxy_threads.push_back(tid);
  ASSERT_EQ(proxy_threads.size(), 2u);
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(plain->port()) + "/big",
                                "https://localhost:" + std::to_string(tls->port()) + "/big"}) {
    SCOPED_TRACE(url);
    const auto cpu0 = thread_cpu_ns(proxy_threads);
    auto r = run_curl(via_proxy({"--max-time", "120", "-o", "/dev/null", "-w", "%{size_download}", url}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(kTotal));
    const auto cpu1 = thread_cpu_ns(proxy_threads);
    const double a = static_cast<double>(cpu1[0] - cpu0[0]), b = static_cast<double>(cpu1[1] - cpu0[1]);
    ASSERT_GT(a + b, 0);
    if (url.rfind("https:", 0) == 0) {
      EXPECT_GT(std::min(a, b) / (a + b), 0.25) << "the proxy's threads ran " << a / 1e6 << " ms and " << b / 1e6 << " ms";
    }
  }
}

// The failures of a large body relayed over HTTP and from a TLS server: cut within its first
// piece (a 502 that says so), stalled after the first piece (the idle deadline ends it), the
// browser leaving in the middle; then a stop while a body is under way.
TEST_F(ProxyPeers, ALargeBodyThatFailsIsRecordedAndNothingIsLeftOpen) {
  constexpr std::size_t kBig = 64u << 20;
  std::atomic<bool> release{false};
  auto script = [&](const TestRequest& req, const RawWrite& w) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: ";
    if (req.target == "/short") {
      w(head + "1000\r\n\r\nonly this");
      return false;
    }
    if (!w(head + std::to_string(kBig) + "\r\n\r\n")) return false;
    const std::string piece(1u << 20, 's');
    if (req.target == "/stall") {
      w(piece);
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return false;
    }
    for (std::size_t sent = 0; sent < kBig; sent += piece.size())
      if (!w(piece)) return false;
    return true;
  };
  auto plain = TestServer::start(script);
  auto tls = TestServer::start(script, upstream_tls("localhost"));
  const std::pair<std::string, TestServer*> servers[] = {
      {"http://127.0.0.1:" + std::to_string(plain->port()), plain.get()},
      {"https://localhost:" + std::to_string(tls->port()), tls.get()},
  };
  for (const auto& [base, server] : servers) {
    SCOPED_TRACE(base);
    release = false;
    start_proxy(std::chrono::milliseconds(500), std::chrono::milliseconds(1000));
    auto short_body = run_curl(via_proxy({"-i", "--max-time", "30", base + "/short"}));
    EXPECT_NE(short_body.out.find("HTTP/1.1 200 OK"), std::string::npos) << short_body.out;
    EXPECT_NE(short_body.exit_code, 0) << short_body.out;
    auto stalled = run_curl(via_proxy({"--max-time", "30", "-o", "/dev/null", base + "/stall"}));
    EXPECT_NE(stalled.exit_code, 0);
    // curl leaves as soon as it sees the length: the proxy's writes to it fail.
    auto left = run_curl(via_proxy({"--max-time", "30", "--max-filesize", "1000", "-o", "/dev/null", base + "/big"}));
    EXPECT_NE(left.exit_code, 0);
    const auto ours = [&] {
      std::vector<TrafficRow> out;
      for (auto& r : rows())
        if (r.url.rfind(base, 0) == 0) out.push_back(r);
      return out;
    };
    ASSERT_TRUE(wait_until([&] { return ours().size() == 3; }));
    const std::pair<const char*, const char*> expected[] = {
        {"/short", "the server closed the connection after 9 of the 1000 body bytes it announced"},
        {"/stall", "the server stopped sending the body for 1 s"},
        {"/big", "the browser went away"},
    };
    auto got = ours();
    for (const auto& [path, reason] : expected) {
      auto row = std::find_if(got.begin(), got.end(), [&, p = path](const TrafficRow& r) { return r.url == base + p; });
      ASSERT_NE(row, got.end()) << path;
      ASSERT_TRUE(row->error) << path;
      EXPECT_NE(row->error->find(reason), std::string::npos) << path << ": " << *row->error;
    }
    release = true;
    EXPECT_TRUE(wait_until([&] { return proxy_->open_connections() == 0 && server->busy.load() == 0; }))
        << proxy_->open_connections() << " connections open, " << server->busy.load() << " answers under way";
    // A stop while a body is on its way ends it within the drain time.
    release = false;
    platform::ProcessSpec spec;
    spec.argv = {"curl", "--silent", "--noproxy", "", "--proxy", "http://127.0.0.1:" + std::to_string(proxy_->port()),
                 "--cacert", ca_->cert_path().string(), "-o", "/dev/null", base + "/stall"};
    auto curl = platform::Process::start(spec);
    ASSERT_TRUE(curl);
    ASSERT_TRUE(wait_until([&] { return server->busy.load() == 1; }));
    const auto t0 = std::chrono::steady_clock::now();
    proxy_->stop();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 4.0);
    EXPECT_EQ(proxy_->open_connections(), 0u);
    // Its row says the stop cut it, and keeps the status the server gave.
    ASSERT_TRUE(wait_until([&] { return ours().size() == 4; }));
    const TrafficRow cut = ours().back();
    EXPECT_EQ(cut.status, 200);
    ASSERT_TRUE(cut.error);
    EXPECT_NE(cut.error->find("the capture was stopped before the answer ended"), std::string::npos) << *cut.error;
    release = true;
    curl->wait();
  }
}

TEST_F(ProxyPeers, PlainTrafficThroughAConnectTunnelIsServedAndRecorded) {
  auto server = TestServer::start([](const TestRequest& req, const RawWrite& w) {
    return w(http_answer(200, "text/plain", "plain through " + req.target));
  });
  start_proxy();
  // --proxytunnel makes curl open a CONNECT tunnel for a plain http:// address, as the browser
  // does for ws://.
  const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/t";
  auto r = run_curl(via_proxy({"--proxytunnel", "--max-time", "20", url}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "plain through /t");
  ASSERT_TRUE(wait_until([&] { return rows().size() == 1; }));
  auto got = rows();
  EXPECT_EQ(got[0].url, url);
}

// The capture browser's own services are refused by the proxy itself, before any lookup or
// connection, and are not the page's rows; a page's host of the same family is not.
TEST_F(ProxyPeers, TheBrowsersOwnServicesAreRefusedWithoutGoingOut) {
  struct Case {
    std::string_view host;
    bool refused;
  };
  for (const Case& c : {Case{"accounts.google.com", true}, Case{"Update.GoogleAPIs.com.", true},
                        Case{"clients2.google.com", true}, Case{"redirector.gvt1.com", true},
                        Case{"safebrowsing.googleapis.com", true}, Case{"fonts.googleapis.com", false},
                        Case{"www.google.com", false}, Case{"notgvt1.com", false}, Case{"127.0.0.1", false}})
    EXPECT_EQ(is_browser_service_host(c.host), c.refused) << c.host;

  start_proxy();
  // The browser's own requests (fetch site "none", an Origin of its own, no Referer) are refused
  // and left out of the capture; a page's are refused with a row saying why. Over HTTPS the
  // tunnel opens, and the request inside it is refused: nothing reaches the host.
  const std::vector<std::string> own_headers = {"-H", "Sec-Fetch-Site: none", "-H", "Origin: https://www.google.com"};
  const std::vector<std::string> page_headers = {"-H", "Sec-Fetch-Site: cross-site", "-H", "Referer: http://127.0.0.1:1/"};
  const std::string urls[] = {"https://accounts.google.com/ListAccounts", "http://clients2.google.com/time/1/current"};
  for (const std::string& url : urls)
    for (bool page : {false, true}) {
      SCOPED_TRACE(url + (page ? " from a page" : " from the browser"));
      std::vector<std::string> args = {"--max-time", "20", "-s", "-o", "/dev/null", "-w", "%{http_code}"};
      const auto& headers = page ? page_headers : own_headers;
      args.insert(args.end(), headers.begin(), headers.end());
      args.push_back(url);
      auto r = run_curl(via_proxy(args));
      EXPECT_EQ(r.out, "403") << r.err;
    }
  ASSERT_TRUE(wait_until([&] { return rows().size() == 2; })) << rows().size();
  const auto got = rows();
  EXPECT_EQ(got.size(), 2u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const TrafficRow& row = got[i];
    EXPECT_EQ(row.url, urls[i]);
    EXPECT_EQ(row.status, 403);
    ASSERT_TRUE(row.error) << row.url;
    EXPECT_NE(row.error->find("serves the browser itself"), std::string::npos) << *row.error;
    EXPECT_NE(row.error->find("nothing sent to it leaves this computer"), std::string::npos) << *row.error;
  }
}

TEST_F(ProxyPeers, AnotherLocalUserIsRefusedAndCounted) {
  auto server = TestServer::start([](const TestRequest&, const RawWrite& w) { return w(http_answer(200, "text/plain", "mine")); });
  start_proxy();
  const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
  auto own = run_curl(via_proxy({url}));
  EXPECT_EQ(own.out, "mine");
  EXPECT_EQ(proxy_->refused_peers(), 0u);
  if (::geteuid() != 0 || !platform::find_program("setpriv"))
    GTEST_SKIP() << "acting as another user needs root and setpriv";
  // curl as the user nobody, through the same proxy.
  platform::ProcessSpec stranger;
  stranger.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-s", "-i", "--noproxy", "",
                   "--proxy", "http://127.0.0.1:" + std::to_string(proxy_->port()), url};
  stranger.timeout = std::chrono::seconds(60);
  auto other = platform::run_process(stranger);
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE(other->out.find("407"), std::string::npos) << other->out << other->err;
  EXPECT_EQ(other->out.find("mine"), std::string::npos);
  EXPECT_EQ(proxy_->refused_peers(), 1u);
  EXPECT_EQ(rows().size(), 1u);  // nothing of the stranger's was recorded
}

// Servers that answer wrongly or not at all: every such exchange is in the traffic list and the
// HAR with what went wrong, and the browser gets a 502 whose body says it (or, when part of the
// answer had already reached it, the connection ends there).
// Sends raw bytes to the proxy and reads its answer until it closes the connection.
std::string raw_exchange(std::uint16_t port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return {};
  }
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// A browser request whose body's size cannot be told (two lengths, a length with chunked, a length
// that is not a plain number, chunked twice) is answered 400 with the reason and recorded;
// nothing of it reaches the server.
TEST_F(ProxyPeers, ARequestThatLiesAboutItsSizeIsAnswered400AndRecorded) {
  std::atomic<int> reached{0};
  auto server = TestServer::start([&](const TestRequest&, const RawWrite& w) {
    ++reached;
    return w(http_answer(200, "text/plain", "ok"));
  });
  start_proxy();
  const std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  struct Case {
    std::string path, head;
  };
  const Case cases[] = {
      {"/two", "Content-Length: 3\r\nContent-Length: 5\r\n"},
      {"/length-then-chunked", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n"},
      {"/chunked-then-length", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n"},
      {"/negative", "Content-Length: -1\r\n"},
      {"/signed", "Content-Length: +3\r\n"},
      {"/not-a-number", "Content-Length: 3x\r\n"},
      {"/chunked-twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
  };
  for (const Case& c : cases) {
    const std::string answer = raw_exchange(
        proxy_->port(), "POST " + base + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.head + "\r\nabc");
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << c.path << ": " << answer;
    EXPECT_NE(answer.find("PageLens: the request's body length cannot be told"), std::string::npos) << c.path << ": "
                                                                                                  << answer;
  }
  ASSERT_TRUE(wait_until([&] { return rows().size() == std::size(cases); }));
  for (const auto& row : rows()) {
    EXPECT_EQ(row.status, 400) << row.url;
    EXPECT_EQ(row.method, "POST") << row.url;
    ASSERT_TRUE(row.error) << row.url;
    EXPECT_NE(row.error->find("length"), std::string::npos) << row.url;
  }
  EXPECT_EQ(reached.load(), 0);
}

// A browser request whose head cannot be read, or whose transfer codings leave its body's end
// unknown, is answered with the reason (400; 501 for a coding the proxy does not know) and
// recorded; nothing of it reaches the server. Codings that end with chunked go on.
TEST_F(ProxyPeers, AMalformedHeadOrAnUnusableCodingIsAnsweredWithItsReasonAndRecorded) {
  std::atomic<int> reached{0};
  auto server = TestServer::start([&](const TestRequest& req, const RawWrite& w) {
    ++reached;
    return w(http_answer(201, "text/plain", "got " + req.body));
  });
  start_proxy();
  const std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  struct Case {
    std::string path, head, body;
    int status;
    const char* reason;  // a part of the answer's body and of the row's error
  };
  const Case cases[] = {
      {"/blank-before-colon", "Content-Length : 4\r\n", "abcd", 400, "a header name of the request"},
      {"/nul-in-value", std::string("X-Note: a\0b\r\nContent-Length: 4\r\n", 32), "abcd", 400,
       "a header value of the request"},
      {"/chunked-not-last", "Transfer-Encoding: chunked, gzip\r\n", "4\r\nabcd\r\n0\r\n\r\n", 400,
       "last transfer coding is not chunked"},
      {"/gzip-alone", "Transfer-Encoding: gzip\r\n", "abcd", 400, "last transfer coding is not chunked"},
      {"/unknown", "Transfer-Encoding: xchunked\r\n", "abcd", 501, "does not know (xchunked)"},
      {"/unknown-then-chunked", "Transfer-Encoding: br\r\nTransfer-Encoding: chunked\r\n",
       "4\r\nabcd\r\n0\r\n\r\n", 501, "does not know (br)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string answer =
        raw_exchange(proxy_->port(), "POST " + base + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.head + "\r\n" + c.body);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << answer;
    EXPECT_NE(answer.find(c.reason), std::string::npos) << answer;
  }
  ASSERT_TRUE(wait_until([&] { return rows().size() == std::size(cases); })) << rows().size();
  for (const auto& row : rows()) {
    const auto c = std::find_if(std::begin(cases), std::end(cases),
                                [&](const Case& k) { return row.url.ends_with(k.path); });
    ASSERT_NE(c, std::end(cases)) << row.url;
    EXPECT_EQ(row.status, c->status) << row.url;
    ASSERT_TRUE(row.error) << row.url;
    EXPECT_NE(row.error->find(c->reason), std::string::npos) << *row.error;
  }
  EXPECT_EQ(reached.load(), 0);
  // Compressed, then chunked: a body the proxy can pass on.
  const std::string fine = raw_exchange(proxy_->port(), "POST " + base + "/fine HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                        "Transfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n"
                                                        "4\r\nabcd\r\n0\r\n\r\n");
  EXPECT_EQ(fine.rfind("HTTP/1.1 201", 0), 0u) << fine;
  EXPECT_EQ(reached.load(), 1);
  // A request line ended by a line feed alone is told as such, not as a bad version.
  const std::string lf = raw_exchange(proxy_->port(), "GET " + base + "/lf HTTP/1.1\nHost: 127.0.0.1\n\n");
  EXPECT_EQ(lf.rfind("HTTP/1.1 400", 0), 0u) << lf;
  EXPECT_NE(lf.find("does not end as HTTP lines do (CR LF)"), std::string::npos) << lf;
  EXPECT_EQ(reached.load(), 1);
}

TEST_F(ProxyPeers, EveryFailedExchangeIsRecordedWithItsReason) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto server = TestServer::start([&](const TestRequest& req, const RawWrite& w) {
    const std::string t = req.target;
    if (t == "/garbage") w("SPLORK 12 this is not http\r\n\r\n");
    if (t == "/huge-head")
      w("HTTP/1.1 200 OK\r\nX-Big: " + std::string(300 * 1024, 'h') + "\r\nContent-Length: 2\r\n\r\nok");
    if (t == "/two-lengths") w("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello");
    if (t == "/short") w("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\nonly this");
    if (t == "/broken-chunk") w("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nnot a chunk\r\n");
    if (t == "/broken-page") w("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n<html\r\nzz\r\n");
    if (t == "/cut") w("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       std::string("20000\r\n") + std::string(100000, 'c'));
    if (t == "/cut-late") w("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n" +
                            std::string("100000\r\n") + std::string(700000, 'c'));
    if (t == "/silent") released.wait_for(std::chrono::seconds(60));
    return false;
  });
  start_proxy(std::chrono::milliseconds(3000), std::chrono::milliseconds(1000));
  const std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  struct Case {
    const char* path;
    const char* reason;
    int status;  // of the recorded row
  };
  const Case cases[] = {
      {"/garbage", "the server's answer is not valid HTTP", 502},
      {"/huge-head", "the server's response head is larger than 256 KiB", 502},
      {"/two-lengths", "the server's response has an invalid Content-Length", 502},
      {"/short", "the server closed the connection after 9 of the 1000 body bytes it announced", 200},
      {"/broken-chunk", "the server's chunked body is broken", 200},
      // A page is held until it ends, so nothing of it went to the browser yet.
      {"/broken-page", "the server's chunked body is broken", 502},
      {"/silent", "the server sent no answer for 1 s", 502},
      // Once the head went on (at once), a break reaches the browser as the answer ending early.
      {"/cut", "the server closed the connection in the middle of the body", 200},
      {"/cut-late", "the server closed the connection in the middle of the body", 200},
  };
  for (const auto& c : cases) {
    auto r = run_curl(via_proxy({"-i", "--max-time", "30", base + c.path}));
    if (c.status == 502) {
      EXPECT_EQ(r.out.rfind("HTTP/1.1 502", 0), 0u) << c.path << ": " << r.out;
      EXPECT_NE(r.out.find(std::string("PageLens: ") + c.reason), std::string::npos) << c.path << ": " << r.out;
    } else {
      EXPECT_EQ(r.out.rfind("HTTP/1.1 200", 0), 0u) << c.path;
      EXPECT_NE(r.exit_code, 0) << c.path << ": the browser must see the answer end early";
    }
  }
  release.set_value();
  ASSERT_TRUE(wait_until([&] { return rows().size() == std::size(cases); }));
  auto got = rows();
  auto har = build_har(got, "test");
  ASSERT_TRUE(har) << har.error();
  auto back = read_har_text(*har);
  ASSERT_EQ(back.size(), got.size());
  for (const auto& c : cases) {
    bool found = false;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i].url != base + c.path) continue;
      found = true;
      EXPECT_EQ(got[i].status, c.status) << c.path;
      ASSERT_TRUE(got[i].error) << c.path;
      EXPECT_NE(got[i].error->find(c.reason), std::string::npos) << c.path << ": " << *got[i].error;
      EXPECT_EQ(back[i].error, got[i].error) << c.path;
    }
    EXPECT_TRUE(found) << c.path;
  }
  // The proxy goes on serving.
  auto fine = TestServer::start([](const TestRequest&, const RawWrite& w) { return w(http_answer(200, "text/plain", "fine")); });
  EXPECT_EQ(run_curl(via_proxy({"http://127.0.0.1:" + std::to_string(fine->port()) + "/"})).out, "fine");
  // A head past 64 KiB but within the browser's own 256 KiB passes whole (in lines of 40 KiB, which
  // curl takes one by one).
  std::string big_head;
  for (int i = 0; i < 5; ++i) big_head += "X-Big-" + std::to_string(i) + ": " + std::string(40 * 1024, char('a' + i)) + "\r\n";
  auto big = TestServer::start([big_head](const TestRequest&, const RawWrite& w) {
    return w("HTTP/1.1 200 OK\r\n" + big_head + "Content-Length: 2\r\n\r\nok");
  });
  const auto large = run_curl(via_proxy({"-i", "--max-time", "30", "http://127.0.0.1:" + std::to_string(big->port()) + "/"}));
  EXPECT_EQ(large.out.rfind("HTTP/1.1 200", 0), 0u) << large.out.substr(0, 200);
  EXPECT_NE(large.out.find(big_head), std::string::npos) << large.out.size() << " bytes reached the browser";
  EXPECT_TRUE(large.out.ends_with("\r\n\r\nok")) << large.out.size() << " bytes reached the browser";
}

// What this process holds open (sockets, pipes, files), one text per descriptor.
std::vector<std::string> open_descriptors() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec))
    out.push_back(e.path().filename().string() + " " + std::filesystem::read_symlink(e.path(), ec).string());
  return out;
}
std::string listed(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "\n";
  return out;
}

// A browser that leaves in the middle of a passed-on download (a cancelled download, a closed tab)
// ends that exchange only: the program lives on (nothing that writes to the gone browser raises a
// signal that ends it), the server's side is closed, no descriptor stays open, the row tells why,
// and the next download is served whole. SIGPIPE has its default action here, as in Workdeck
// before anything of it ignores the signal.
TEST_F(ProxyPeers, ABrowserThatLeavesMidDownloadEndsOnlyThatExchange) {
  const auto old_pipe = std::signal(SIGPIPE, SIG_DFL);
  constexpr std::size_t kBig = 64u << 20, kPiece = 64u << 10;
  auto server = TestServer::start([&](const TestRequest& req, const RawWrite& w) {
    const bool chunked = req.target == "/chunked", closed = req.target == "/closed";
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n" : closed ? "Connection: close\r\n"
                                                                : "Content-Length: " + std::to_string(kBig) + "\r\n";
    if (!w(head + "\r\n")) return false;
    const std::string piece(kPiece, 'd');
    for (std::size_t sent = 0; sent < kBig; sent += kPiece)
      if (!(chunked ? w("10000\r\n") && w(piece) && w("\r\n") : w(piece))) return false;
    return chunked ? w("0\r\n\r\n") : !closed;
  });
  start_proxy();
  const std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  // Asks for `path` and leaves once 2 MiB came (well past the first piece, which the proxy reads
  // whole before it answers): at once (a reset), or by an orderly close.
  const auto leave_download = [&](const char* path, bool reset) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(proxy_->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string req = "GET " + base + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    std::size_t got = 0;
    char buf[65536];
    for (ssize_t n; got < (2u << 20) && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got += static_cast<std::size_t>(n);
    EXPECT_GE(got, 2u << 20) << path;
    if (reset) {
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
  };
  // One first, so that what the proxy keeps for its life (its threads' event descriptors) is open
  // before the count.
  leave_download("/length", false);
  ASSERT_TRUE(wait_until([&] { return rows().size() == 1 && proxy_->open_connections() == 0 && server->busy.load() == 0; }));
  const auto fds_before = open_descriptors();
  constexpr int kRounds = 8;
  const char* paths[] = {"/length", "/chunked", "/closed"};
  for (int round = 0; round < kRounds; ++round)
    for (const char* path : paths) leave_download(path, round % 2);
  ASSERT_TRUE(wait_until([&] { return rows().size() == 1 + kRounds * std::size(paths); }));
  for (const auto& row : rows()) {
    ASSERT_TRUE(row.error) << row.url;
    EXPECT_NE(row.error->find("the browser went away"), std::string::npos) << row.url << ": " << *row.error;
  }
  EXPECT_TRUE(wait_until([&] { return proxy_->open_connections() == 0 && server->busy.load() == 0; }))
      << proxy_->open_connections() << " connections open, " << server->busy.load() << " answers under way";
  EXPECT_TRUE(wait_until([&] { return open_descriptors().size() <= fds_before.size(); }, std::chrono::seconds(20)))
      << "open now:\n" << listed(open_descriptors()) << "before:\n" << listed(fds_before);
  auto whole = run_curl(via_proxy({"--max-time", "60", "-o", "/dev/null", "-w", "%{size_download}", base + "/chunked"}));
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(whole.out, std::to_string(kBig));
  std::signal(SIGPIPE, old_pipe);
}

}  // namespace
}  // namespace wd::page_lens

namespace wd::page_lens {
namespace {

using namespace testing;

// Requests sent one after another on one browser connection without waiting (pipelined), each
// answer framed its own way, come back each whole and in order on that connection: passed-on
// bodies of 256 KiB and one byte either side (the piece the proxy reads first), chunked ones in
// chunks of odd sizes with extensions, a trailer and size lines that reach the proxy in two reads,
// answers without a body (HEAD, 204, a 304 that names a length), and interim answers before the
// last (103, 100), which keep their own status; so does a page with a status the HTTP library
// has no name for.
TEST_F(ProxyPeers, PipelinedRequestsOnOneConnectionAreEachAnsweredWholeAndInOrder) {
  const auto pattern = [](std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    return s;
  };
  auto server = TestServer::start([&](const TestRequest& req, const RawWrite& w) {
    const std::string& t = req.target;
    const std::string bin = "Content-Type: application/octet-stream\r\n";
    if (t.rfind("/len/", 0) == 0) {
      const std::size_t n = std::stoul(t.substr(5));
      const std::string head = "HTTP/1.1 200 OK\r\n" + bin + "Content-Length: " + std::to_string(n) + "\r\n\r\n";
      return req.method == "HEAD" ? w(head) : w(head) && w(pattern(n));
    }
    if (t == "/204") return w("HTTP/1.1 204 No Content\r\n" + bin + "\r\n");
    if (t == "/304") return w("HTTP/1.1 304 Not Modified\r\n" + bin + "Content-Length: 5000\r\n\r\n");
    if (t == "/hints")
      return w("HTTP/1.1 103 Early Hints\r\nLink: </x.css>; rel=preload\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
               "HTTP/1.1 200 OK\r\n" + bin + "Content-Length: 300000\r\n\r\n") &&
             w(pattern(300000));
    if (t == "/odd-page") return w(http_answer(299, "text/html", "<html><head></head><body>odd</body></html>"));
    if (t.rfind("/chunk/", 0) == 0) {
      const std::size_t n = std::stoul(t.substr(7));
      if (!w("HTTP/1.1 200 OK\r\n" + bin + "Transfer-Encoding: chunked\r\n\r\n")) return false;
      const std::string body = pattern(n);
      for (std::size_t at = 0, i = 0; at < n; ++i) {
        const std::size_t k = std::min(n - at, i % 3 == 0 ? 1 + i % 7 : i % 3 == 1 ? 4095 + i % 3 : 70001);
        char len[64];
        std::snprintf(len, sizeof len, "%zx;e=\"a;b\" \t;f\r\n", k);
        const std::string_view line = len;
        // The size line and the line end after the data each in two writes with a pause between,
        // so they reach the proxy in two reads.
        if (!w(line.substr(0, 1))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!w(line.substr(1)) || !w(std::string_view(body).substr(at, k)) || !w("\r")) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!w("\n")) return false;
        at += k;
      }
      return w("0\r\nX-T: 1\r\nX-U: 2\r\n\r\n");
    }
    return w(http_answer(404, "text/plain", "no"));
  });
  start_proxy();
  const std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();
  struct Ask {
    std::string method, path;
    unsigned status;
    std::string reason;
    std::size_t size;
  };
  const Ask asks[] = {
      {"GET", "/len/262143", 200, "OK", 262143},
      {"GET", "/len/262144", 200, "OK", 262144},
      {"GET", "/len/262145", 200, "OK", 262145},
      {"HEAD", "/len/300000", 200, "OK", 0},
      {"GET", "/204", 204, "No Content", 0},
      {"GET", "/304", 304, "Not Modified", 0},
      {"GET", "/hints", 200, "OK", 300000},
      {"GET", "/odd-page", 299, "X", kAnySize},
      {"GET", "/chunk/262143", 200, "OK", 262143},
      {"GET", "/chunk/262144", 200, "OK", 262144},
      {"GET", "/chunk/262145", 200, "OK", 262145},
      {"GET", "/chunk/1000000", 200, "OK", 1000000},
      {"GET", "/len/3000000", 200, "OK", 3000000},
      {"GET", "/len/1", 200, "OK", 1},
  };
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), proxy_->port()});
  std::string all;
  for (const auto& a : asks) all += a.method + " " + base + a.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  boost::asio::write(s, boost::asio::buffer(all));
  boost::beast::flat_buffer buf;
  for (const auto& a : asks) {
    SCOPED_TRACE(a.path);
    std::vector<unsigned> interim;
    std::optional<http::response_parser<http::string_body>> p;
    boost::system::error_code ec;
    while (true) {
      p.emplace();
      p->body_limit(100u << 20);
      p->skip(a.method == "HEAD");
      http::read(s, buf, *p, ec);
      if (ec || p->get().result_int() / 100 != 1) break;
      interim.push_back(p->get().result_int());
    }
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(p->get().result_int(), a.status);
    if (!a.reason.empty()) {
      EXPECT_EQ(std::string(p->get().reason()), a.reason);
    }
    if (a.path == "/hints") {
      EXPECT_EQ(interim, (std::vector<unsigned>{103, 100}));
    }
    if (a.size != kAnySize) {
      EXPECT_EQ(p->get().body().size(), a.size);
      EXPECT_TRUE(p->get().body() == pattern(a.size)) << "the bytes differ";
    }
    EXPECT_TRUE(p->get().keep_alive());
  }
  ASSERT_TRUE(wait_until([&] { return rows().size() == std::size(asks); }));
  for (const auto& row : rows()) EXPECT_FALSE(row.error) << row.url << ": " << *row.error;
}

// A body that ends when the server closes, whose server stops sending in the middle: the
// proxy's deadline ends it, and the browser must not take what came for the whole body. Its
// connection ends with a reset (over HTTPS without a close_notify), so the download fails there
// too, over HTTP and HTTPS; the row tells why. A chunked body cut the same way fails by its framing.
TEST_F(ProxyPeers, ABodyEndingAtTheCloseThatStallsIsNotWholeForTheBrowser) {
  std::atomic<bool> release{false};
  auto script = [&](const TestRequest& req, const RawWrite& w) {
    const bool chunked = req.target == "/chunked";
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n200000\r\n" : "Connection: close\r\n\r\n";
    if (!w(head) || !w(std::string(1u << 20, 'c'))) return false;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
  };
  auto plain = TestServer::start(script);
  auto tls = TestServer::start(script, upstream_tls("localhost"));
  start_proxy(std::chrono::milliseconds(500), std::chrono::milliseconds(1000));
  std::size_t asked = 0;
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(plain->port()),
                                 "https://localhost:" + std::to_string(tls->port())}) {
    for (const char* path : {"/closed", "/chunked"}) {
      SCOPED_TRACE(base + path);
      auto r = run_curl(via_proxy({"--max-time", "30", "-o", "/dev/null", "-w", "%{size_download}", base + path}));
      EXPECT_NE(r.exit_code, 0) << "the browser took " << r.out << " bytes for the whole body: " << r.err;
      ++asked;
      ASSERT_TRUE(wait_until([&] { return rows().size() == asked; }));
      const TrafficRow row = rows().back();
      ASSERT_TRUE(row.error);
      EXPECT_EQ(*row.error, "the server stopped sending the body for 1 s");
      EXPECT_EQ(row.size, 1 << 20);
    }
  }
  release = true;
  EXPECT_TRUE(wait_until([&] { return proxy_->open_connections() == 0 && plain->busy.load() == 0 && tls->busy.load() == 0; }));
}

// Every framing of a streamed answer reaches the browser as it comes: the server sends its head
// and a first piece, then holds the rest back until the browser has shown that piece. A proxy that
// waited for more (a full relay piece, the body's end) would show it only after the server gave up
// waiting. The same road is run directly first, so the fixture itself is checked.
TEST_F(ProxyPeers, AStreamedAnswerPassesAsItComesInEveryFraming) {
  auto chunk = [](std::string_view piece) {
    char len[24];
    std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
    return std::string(len) + std::string(piece) + "\r\n";
  };
  const std::string first = "data: first\n\n", rest = "data: rest\n\n";
  struct Framing {
    const char* path;
    std::string head;  // up to and with the blank line
    std::string first_bytes, rest_bytes;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string length = std::to_string(first.size() + rest.size());
  const Framing framings[] = {
      {"/events", ok + "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunk(first), chunk(rest) + "0\r\n\r\n"},
      {"/events-until-close", ok + "Content-Type: text/event-stream\r\nConnection: close\r\n\r\n", first, rest},
      {"/chunked.bin", ok + "Content-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n", chunk(first),
       chunk(rest) + "0\r\n\r\n"},
      {"/until-close.txt", ok + "Content-Type: text/plain\r\nConnection: close\r\n\r\n", first, rest},
      {"/slow.json", ok + "Content-Type: application/json\r\nContent-Length: " + length + "\r\n\r\n", first, rest},
      {"/slow.bin", ok + "Content-Type: application/octet-stream\r\nContent-Length: " + length + "\r\n\r\n", first, rest},
      {"/hints-then-events",
       "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n" + ok +
           "Content-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunk(first), chunk(rest) + "0\r\n\r\n"},
  };
  std::atomic<bool> shown{false}, gave_up{false};
  auto script = [&](const TestRequest& req, const RawWrite& w) {
    const auto f = std::find_if(std::begin(framings), std::end(framings), [&](const Framing& k) { return req.target == k.path; });
    if (f == std::end(framings)) return w(http_answer(404, "text/plain", "no"));
    if (!w(f->head + f->first_bytes)) return false;
    if (!wait_until([&] { return shown.load(); }, std::chrono::seconds(20))) gave_up = true;
    return w(f->rest_bytes) && f->head.find("Connection: close") == std::string::npos;
  };
  auto plain = TestServer::start(script);
  auto tls = TestServer::start(script, upstream_tls("localhost"));
  start_proxy();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_->port());
  std::size_t proxied = 0;
  for (const bool through : {false, true}) {
    for (const std::string& base : {"http://127.0.0.1:" + std::to_string(plain->port()),
                                   "https://localhost:" + std::to_string(tls->port())}) {
      for (const Framing& f : framings) {
        SCOPED_TRACE(std::string(through ? "through the proxy: " : "direct: ") + base + f.path);
        shown = false;
        gave_up = false;
        platform::ProcessSpec spec;
        spec.argv = {"curl", "--silent", "--show-error", "--no-buffer", "--noproxy", "", "--max-time", "60"};
        if (through) spec.argv.insert(spec.argv.end(), {"--proxy", proxy, "--cacert", ca_->cert_path().string()});
        else spec.argv.insert(spec.argv.end(), {"--cacert", upstream_ca_->cert_path().string()});
        spec.argv.push_back(base + f.path);
        spec.env["http_proxy"] = "";
        spec.env["https_proxy"] = "";
        auto curl = platform::Process::start(spec);
        ASSERT_TRUE(curl) << curl.error();
        std::string out, err;
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_until([&] {
          curl->read_some(out, err, std::chrono::milliseconds(5));
          return out.find(first) != std::string::npos || gave_up.load();
        }, std::chrono::seconds(40))) << err;
        const double first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        EXPECT_FALSE(gave_up.load()) << "the first piece came only after the server sent the rest";
        shown = true;
        while (curl->read_some(out, err, std::chrono::milliseconds(50))) {
        }
        EXPECT_EQ(curl->wait(), 0) << err;
        EXPECT_EQ(out, first + rest);
        std::printf("%s %s%s: first piece after %.1f ms\n", through ? "proxied" : "direct ", base.c_str(), f.path, first_ms);
        if (through) ++proxied;
      }
    }
  }
  ASSERT_TRUE(wait_until([&] { return rows().size() == proxied; }));
  for (const TrafficRow& row : rows()) {
    EXPECT_EQ(row.status, 200) << row.url;
    EXPECT_FALSE(row.error) << row.url << ": " << row.error.value_or("");
    EXPECT_EQ(row.size, static_cast<std::int64_t>(first.size() + rest.size())) << row.url;
  }
}

// A WebSocket server on 127.0.0.1 that answers one upgrade, sends a text frame, and once the test
// says so ends the way a case asks; it keeps what the browser sent and whether it saw its close.
class WsServer {
 public:
  enum class Ending { CloseFrameThenClose, WholeFrameThenClose, HalfFrameThenClose, Reset, WaitForBrowser };
  explicit WsServer(Ending e) : ending_(e), listener_(testsupport::listen_on_loopback(4)) {
    runner_.start("websocket test server", [this](jobs::JobContext&) {
      serve();
      return 0;
    });
  }
  ~WsServer() {
    go = true;
    runner_.wait_idle();
    if (listener_.fd >= 0) ::close(listener_.fd);
  }
  unsigned port() const { return listener_.port; }
  std::atomic<bool> go{false}, saw_end{false};
  std::string from_browser() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  void serve() {
    pollfd pf{listener_.fd, POLLIN, 0};
    if (::poll(&pf, 1, 60000) != 1) return;
    const int fd = ::accept(listener_.fd, nullptr, nullptr);
    if (fd < 0) return;
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n\x81\x02hi";
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    wait_until([&] { return go.load(); });
    auto send_all = [&](std::string_view b) { (void)::send(fd, b.data(), b.size(), MSG_NOSIGNAL); };
    switch (ending_) {
      case Ending::CloseFrameThenClose: send_all(std::string_view("\x88\x02\x03\xe8", 4)); break;
      case Ending::WholeFrameThenClose: send_all("\x81\x03" "bye"); break;
      case Ending::HalfFrameThenClose: send_all("\x81\x05" "he"); break;
      case Ending::Reset: {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        break;
      }
      case Ending::WaitForBrowser:
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
          std::lock_guard lock(mu_);
          got_.append(buf, static_cast<std::size_t>(n));
        }
        saw_end = true;
        break;
    }
    ::close(fd);
  }
  Ending ending_;
  testsupport::LoopbackListener listener_;
  jobs::JobRunner runner_;
  std::mutex mu_;
  std::string got_;
};

// Every upgraded connection ends when either side ends, and the other side learns at once: the
// browser sees the server's close (or reset), the server sees the browser's. Each gets its row
// with 101, the bytes each way and how it ended. Asked straight and through a CONNECT tunnel, as
// the browser asks for ws:// addresses.
TEST_F(ProxyPeers, AWebSocketEndsWhenEitherSideEndsAndGetsItsRow) {
  using Ending = WsServer::Ending;
  struct Case {
    Ending ending;
    std::int64_t from_server;  // bytes after the 101 head
    const char* how;
    bool clean;
  };
  const Case cases[] = {
      {Ending::CloseFrameThenClose, 8, "the server closed the connection after its close frame", true},
      {Ending::WholeFrameThenClose, 9, "the server closed the connection without a close frame", false},
      {Ending::HalfFrameThenClose, 8, "the server closed the connection in the middle of a frame", false},
      {Ending::Reset, 4, "the server reset the connection", false},
      {Ending::WaitForBrowser, 4, "the browser closed the connection after its close frame", true},
  };
  start_proxy();
  const std::string browser_close("\x88\x80\x01\x02\x03\x04", 6);  // a masked close frame, no payload
  std::size_t asked = 0;
  for (const bool connect : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(connect ? "through CONNECT: " : "straight: ") + c.how);
      WsServer server(c.ending);
      const std::string authority = "127.0.0.1:" + std::to_string(server.port());
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(proxy_->port());
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      timeval limit{30, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string got;
      char buf[4096];
      auto read_until = [&](std::string_view what) {
        while (got.find(what) == std::string::npos) {
          const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n <= 0) return false;
          got.append(buf, static_cast<std::size_t>(n));
        }
        return true;
      };
      std::string target = "http://" + authority + "/ws";
      if (connect) {
        const std::string tunnel = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
        (void)::send(fd, tunnel.data(), tunnel.size(), MSG_NOSIGNAL);
        ASSERT_TRUE(read_until("\r\n\r\n")) << got;
        ASSERT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
        got.clear();
        target = "/ws";
      }
      const std::string upgrade = "GET " + target + " HTTP/1.1\r\nHost: " + authority +
                                  "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
      (void)::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
      ASSERT_TRUE(read_until("\x81\x02hi")) << got;
      EXPECT_EQ(got.rfind("HTTP/1.1 101", 0), 0u) << got;
      if (c.ending == Ending::WaitForBrowser) (void)::send(fd, browser_close.data(), browser_close.size(), MSG_NOSIGNAL);
      server.go = true;
      if (c.ending == Ending::WaitForBrowser) {
        ::shutdown(fd, SHUT_WR);
        // The server learns the browser closed, with the close frame before it.
        EXPECT_TRUE(wait_until([&] { return server.saw_end.load(); }));
        EXPECT_EQ(server.from_browser(), browser_close);
      }
      // The browser's side ends: an end of stream (or a reset), never a wait until its own limit.
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
      const int err = errno;
      if (c.ending == Ending::Reset) EXPECT_TRUE(n == 0 || err == ECONNRESET) << std::strerror(err);
      else EXPECT_EQ(n, 0) << std::strerror(err);
      ::close(fd);
      ++asked;
      ASSERT_TRUE(wait_until([&] { return rows().size() == asked; }));
      const TrafficRow row = rows().back();
      EXPECT_EQ(row.url, "http://" + authority + "/ws");
      EXPECT_EQ(row.status, 101);
      EXPECT_EQ(row.size, c.from_server);
      EXPECT_EQ(row.req_size, c.ending == Ending::WaitForBrowser ? 6 : 0);
      ASSERT_TRUE(row.resp_body);
      EXPECT_NE(row.resp_body->find(c.how), std::string::npos) << *row.resp_body;
      EXPECT_EQ(row.error.has_value(), !c.clean) << row.error.value_or("");
      if (row.error) {
        EXPECT_EQ(*row.error, c.how);
      }
      EXPECT_TRUE(wait_until([&] { return proxy_->open_connections() == 0; }));
    }
  }
  auto har = build_har(rows(), "test");
  ASSERT_TRUE(har) << har.error();
  const auto back = read_har_text(*har);
  ASSERT_EQ(back.size(), asked);
  EXPECT_EQ(back.back().req_size, 6);
  EXPECT_EQ(back.back().status, 101);
}

// What the proxy sends is what its row says: the Host of an absolute address is the address's
// authority; a header line refused in one form is refused in every form (values repeated on one
// line, a line folded onto the next); a length given twice with one value goes on once; a broken
// body and a request of a path alone are answered 400 with the reason and recorded.
TEST_F(ProxyPeers, WhatGoesToTheServerIsWhatTheRowSays) {
  std::mutex mu;
  std::vector<TestRequest> reached;
  auto server = TestServer::start([&](const TestRequest& req, const RawWrite& w) {
    {
      std::lock_guard lock(mu);
      reached.push_back(req);
    }
    return w(http_answer(200, "text/plain", "ok")) && false;
  });
  start_proxy();
  const std::string authority = "127.0.0.1:" + std::to_string(server->port());
  const std::string base = "http://" + authority;
  struct Case {
    std::string path, head, body;
    int status;          // what the browser gets
    const char* reason;  // of a refusal, in the answer and the row
  };
  const Case cases[] = {
      {"/host", "Host: evil.example\r\n", "", 200, nullptr},
      {"/same-length-twice", "Host: x\r\nContent-Length: 5\r\nContent-Length: 5\r\n", "hello", 200, nullptr},
      {"/same-length-listed", "Host: x\r\nContent-Length: 5, 5\r\n", "hello", 200, nullptr},
      {"/other-length-listed", "Host: x\r\nContent-Length: 5, 6\r\n", "hello", 400, "body length cannot be told"},
      {"/chunked-twice-on-one-line", "Host: x\r\nTransfer-Encoding: chunked, chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", 400,
       "chunked coding comes twice"},
      {"/folded", "Host: x\r\nX-Note: one\r\n two\r\n", "", 400, "(X-Note) is folded onto the next line"},
      {"/folded-coding", "Host: x\r\nTransfer-Encoding: gzip,\r\n chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", 400,
       "is folded onto the next line"},
      {"/broken-chunks", "Host: x\r\nTransfer-Encoding: chunked\r\n", "zz\r\nhello\r\n0\r\n\r\n", 400,
       "the browser's request body is broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The browser closes after the answer, so the exchange ends when it does.
    const std::string answer =
        raw_exchange(proxy_->port(), "POST " + base + c.path + " HTTP/1.1\r\nConnection: close\r\n" + c.head + "\r\n" + c.body);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << answer;
    if (c.reason) EXPECT_NE(answer.find(c.reason), std::string::npos) << answer;
  }
  const std::string origin_form = raw_exchange(proxy_->port(), "GET /just-a-path HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
  EXPECT_EQ(origin_form.rfind("HTTP/1.1 400", 0), 0u) << origin_form;
  EXPECT_NE(origin_form.find("PageLens: the request names no server"), std::string::npos) << origin_form;
  // A user name and password in the address do not go out, so the row does not keep them either.
  const std::string with_credentials =
      raw_exchange(proxy_->port(), "GET http://someone:s3cret@" + authority + "/with-credentials HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(with_credentials.rfind("HTTP/1.1 200", 0), 0u) << with_credentials;

  ASSERT_TRUE(wait_until([&] { return rows().size() == std::size(cases) + 2; })) << rows().size();
  std::lock_guard lock(mu);
  // Only what may pass reached the server, as its row says.
  ASSERT_EQ(reached.size(), 4u);
  for (const TestRequest& got : reached) {
    SCOPED_TRACE(got.target);
    EXPECT_EQ(got.header("host"), authority);
    if (got.target == "/host" || got.target == "/with-credentials") continue;
    EXPECT_EQ(std::count_if(got.headers.begin(), got.headers.end(),
                            [](const auto& kv) { return ascii_lower(kv.first) == "content-length"; }),
              1);
    EXPECT_EQ(got.header("content-length"), "5");
    EXPECT_EQ(got.body, "hello");
  }
  for (const TrafficRow& row : rows()) {
    SCOPED_TRACE(row.url);
    if (row.url == "/just-a-path") {
      EXPECT_EQ(row.status, 400);
      ASSERT_TRUE(row.error);
      continue;
    }
    EXPECT_EQ(row.url.find("s3cret"), std::string::npos);
    if (row.url.ends_with("/with-credentials")) {
      EXPECT_EQ(row.url, base + "/with-credentials");
      EXPECT_EQ(row.status, 200);
      continue;
    }
    const auto c = std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) { return row.url == base + k.path; });
    ASSERT_NE(c, std::end(cases));
    EXPECT_EQ(row.status, c->status);
    EXPECT_EQ(row.error.has_value(), c->reason != nullptr);
    if (c->reason && row.error) EXPECT_NE(row.error->find(c->reason), std::string::npos) << *row.error;
    if (!c->reason) {
      const auto host = std::find_if(row.req_headers.begin(), row.req_headers.end(), [](const auto& kv) { return kv.first == "host"; });
      ASSERT_NE(host, row.req_headers.end());
      EXPECT_EQ(host->second, authority);
      EXPECT_EQ(row.req_size, static_cast<std::int64_t>(c->body.size()));
    }
  }
}

}  // namespace
}  // namespace wd::page_lens

namespace wd::page_lens {
namespace {

using namespace testing;

// A server may answer before it has read the whole request body (a 413 for an upload too big) and
// close; the browser gets that answer, as it would without the proxy, and the row keeps its status
// and the bytes of the body that went out.
TEST_F(ProxyPeers, AnAnswerGivenBeforeTheUploadEndedReachesTheBrowser) {
  auto listener = wd::testsupport::listen_on_loopback(4);
  ASSERT_GE(listener.fd, 0);
  jobs::JobRunner runner;
  runner.start("early-answer test server", [fd = listener.fd](jobs::JobContext&) {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return 0;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::string_view answer =
        "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain\r\nContent-Length: 8\r\nConnection: close\r\n\r\ntoo big\n";
    (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(c);  // the rest of the upload unread
    return 0;
  });
  start_proxy();
  const std::filesystem::path upload = dir_.path / "upload.bin";
  {
    std::ofstream f(upload, std::ios::binary);
    const std::string block(1 << 20, 'u');
    for (int i = 0; i < 32; ++i) f << block;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + "/upload";
  auto r = run_curl(via_proxy({"-s", "--max-time", "30", "-H", "Content-Type: application/octet-stream", "--data-binary",
                               "@" + upload.string(), "-w", "|%{http_code}", url}));
  runner.wait_idle();
  ::close(listener.fd);
  EXPECT_EQ(r.out, "too big\n|413") << r.err;
  ASSERT_TRUE(wait_until([&] { return rows().size() == 1; }));
  const TrafficRow row = rows()[0];
  EXPECT_EQ(row.status, 413);
  EXPECT_FALSE(row.error) << *row.error;
  EXPECT_GE(row.req_size, 0);
  EXPECT_LT(row.req_size, 32 << 20);
}

}  // namespace
}  // namespace wd::page_lens
