// End to end: chromium (headless, under Xvfb when it is there) captured through the engine opens
// local pages over HTTP and HTTPS that set cookies and local storage, log, insert nodes, load an
// image and gzip, brotli and zstd scripts; the run's HAR passes har-validator and its side files
// read back.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <fstream>
#include <thread>

#include "common/jobs.hpp"
#include "page_lens/url_parts.hpp"
#include "page_lens/browser.hpp"
#include "page_lens/cert_authority.hpp"
#include "page_lens/engine.hpp"
#include "page_lens/run_files.hpp"
#include "platform/platform.hpp"
#include "test_servers.hpp"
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
std::string brotli(std::string_view in) {
  std::size_t n = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(n, '\0');
  BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, in.size(), reinterpret_cast<const uint8_t*>(in.data()), &n,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}
std::string zstd(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

// A 1x1 PNG.
const unsigned char kPngBytes[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const std::string kPng(reinterpret_cast<const char*>(kPngBytes), sizeof kPngBytes);

std::filesystem::path har_validator_dir() {
  std::string cache;
  if (const char* c = std::getenv("WORKDECK_CACHE")) cache = c;
  else if (const char* x = std::getenv("XDG_CACHE_HOME")) cache = std::string(x) + "/workdeck";
  else cache = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/root") + "/.cache/workdeck";
  return std::filesystem::path(cache) / "har-validator-5.1.5" / "node_modules" / "har-validator";
}

TEST(BrowserCapture, MissingBrowserIsReportedOnce) {
  TempDir dir;
  setenv("PAGE_LENS_BROWSER", (dir.path / "no-such-browser").c_str(), 1);
  jobs::JobRunner runner;
  CaptureEngine engine(runner, EngineOptions{dir.path, {}, {}, {}, std::chrono::milliseconds(3000)});
  engine.start_capture("https://example.test/");
  runner.wait_idle();
  CapturePoll first = engine.poll();
  EXPECT_EQ(first.error, "browser_not_found");
  EXPECT_FALSE(first.running);
  EXPECT_FALSE(first.starting);
  EXPECT_FALSE(engine.poll().error);  // taken once
  unsetenv("PAGE_LENS_BROWSER");
}

// A stand-in browser that notes how it was ended: Stop must let it shut down (SIGTERM) so that
// the real one does not greet the next capture with its "didn't shut down correctly" prompt.
TEST(BrowserCapture, StopEndsTheBrowserTheWayItExpects) {
  TempDir dir;
  const auto script = dir.path / "fake-browser";
  const auto noted = dir.path / "ended-by";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\ntrap 'echo sigterm > \"$FAKE_BROWSER_NOTE\"; exit 0' TERM\n"
           "echo started > \"$FAKE_BROWSER_NOTE.start\"\nwhile :; do sleep 0.05; done\n";
  }
  ::chmod(script.c_str(), 0755);
  setenv("PAGE_LENS_BROWSER", script.c_str(), 1);
  jobs::JobRunner runner;
  EngineOptions options{dir.path, {}, {{"FAKE_BROWSER_NOTE", noted.string()}}, {}, std::chrono::milliseconds(3000)};
  CaptureEngine engine(runner, options);
  engine.start_capture("http://127.0.0.1:9/");
  auto exists_soon = [](const std::filesystem::path& p) {
    (void)wd::testsupport::wait_until([&] { return std::filesystem::exists(p); });
    return std::filesystem::exists(p);
  };
  ASSERT_TRUE(exists_soon(noted.string() + ".start")) << engine.poll().error.value_or("");
  engine.stop();
  runner.wait_idle();
  ASSERT_TRUE(std::filesystem::exists(noted)) << "the browser was killed without a SIGTERM first";
  std::ifstream in(noted);
  std::string how;
  std::getline(in, how);
  EXPECT_EQ(how, "sigterm");
  unsetenv("PAGE_LENS_BROWSER");
}

TEST(BrowserCapture, ChromiumThroughTheProxyGivesAValidHar) {
  if (!find_browser()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
  ASSERT_TRUE(platform::find_program("certutil")) << "certutil is missing: run scripts/install-deps.sh";
  auto validator = har_validator_dir();
  ASSERT_TRUE(std::filesystem::exists(validator)) << validator << " is missing: run scripts/install-deps.sh";

  TempDir dir;
  setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
  std::filesystem::path data = dir.path / "Workdeck" / "data";

  // The HTTPS server's authority, trusted by the proxy for upstream connections.
  auto up_ca = CertAuthority::load_or_create(dir.path / "upstream_ca");
  ASSERT_TRUE(up_ca);
  auto leaf = (*up_ca)->leaf_for("localhost");
  auto https = TestServer::start(
      [](const TestRequest& req, const RawWrite& w) {
        if (req.target == "/secure.js")
          return w(http_answer(200, "application/javascript", "console.log('secure-loaded');",
                               "Access-Control-Allow-Origin: *\r\n"));
        return w(http_answer(404, "text/plain", "no"));
      },
      TlsFiles{(*leaf)->cert_pem, (*leaf)->key_pem});
  std::string secure = "https://localhost:" + std::to_string(https->port()) + "/secure.js";

  std::string page = R"(<!doctype html><html><head><title>lens</title>
<script src="/gz.js"></script><script src="/br.js"></script><script src="/zs.js"></script>
<script src=")" + secure + R"("></script></head>
<body><h1 id="top">Hello</h1><img src="/dot.png">
<script>
document.cookie = "page_cookie=1; path=/";
localStorage.setItem("lens_key", "lens_value");
console.log("hello-lens", {n: 1});
window.addEventListener("load", function () {
  setTimeout(function () {
    var d = document.createElement("div"); d.id = "late"; d.textContent = "inserted later";
    document.body.appendChild(d);
  }, 6000);
});
</script></body></html>)";
  auto http = TestServer::start([&](const TestRequest& req, const RawWrite& w) {
    if (req.target == "/")
      return w(http_answer(200, "text/html; charset=utf-8", page, "Set-Cookie: server_cookie=s1; Path=/\r\n"));
    if (req.target == "/gz.js") return w(http_answer(200, "application/javascript", gzip("console.log('gz-loaded');"), "Content-Encoding: gzip\r\n"));
    if (req.target == "/br.js") return w(http_answer(200, "application/javascript", brotli("console.log('br-loaded');"), "Content-Encoding: br\r\n"));
    if (req.target == "/zs.js") return w(http_answer(200, "application/javascript", zstd("console.log('zs-loaded');"), "Content-Encoding: zstd\r\n"));
    if (req.target == "/dot.png") return w(http_answer(200, "image/png", kPng));
    return w(http_answer(404, "text/plain", "no"));
  });
  std::string url = "http://127.0.0.1:" + std::to_string(http->port()) + "/";

  // A display for the browser when Xvfb is there.
  std::optional<platform::Process> xvfb;
  std::vector<std::pair<std::string, std::string>> env;
  if (platform::find_program("Xvfb")) {
    std::string display = ":" + std::to_string(90 + (::getpid() % 500));
    platform::ProcessSpec spec;
    spec.argv = {"Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    if (auto p = platform::Process::start(spec)) {
      xvfb.emplace(std::move(*p));
      env.emplace_back("DISPLAY", display);
    }
  }

  jobs::JobRunner runner;
  EngineOptions options;
  options.browser_args = {"--headless=new", "--disable-gpu", "--window-size=1280,800"};
  options.browser_env = env;
  options.extra_upstream_roots = {(*up_ca)->cert_path()};
  auto engine = std::make_unique<CaptureEngine>(runner, options);
  engine->start_capture(url);

  // Generous time-outs: the machine may be loaded.
  CapturePoll last;
  auto has_console = [&](std::string_view text) {
    for (const auto& c : last.console)
      if (c.msg.find(text) != std::string::npos) return true;
    return false;
  };
  auto has_row = [&](std::string_view suffix) {
    for (const auto& r : last.rows)
      if (r.url.ends_with(suffix)) return true;
    return false;
  };
  bool port_seen = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    CapturePoll p = engine->poll();
    ASSERT_FALSE(p.error) << *p.error;
    port_seen = port_seen || p.port_reported;
    if (p.running) last = std::move(p);
    bool local = false;
    for (const auto& s : last.storage)
      if (s.key == "lens_key") local = true;
    bool late = false;
    for (const auto& d : last.dynamic)
      if (d.text == "inserted later") late = true;
    if (local && late && has_console("secure-loaded") && has_console("zs-loaded") && has_row("/dot.png") && last.snap.root) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(port_seen);
  EXPECT_TRUE(has_row("/dot.png"));
  EXPECT_TRUE(has_row(secure));
  for (auto s : {"gz-loaded", "br-loaded", "zs-loaded", "secure-loaded", "hello-lens {\"n\":1}"})
    EXPECT_TRUE(has_console(s)) << s;
  std::set<std::string> storage;
  for (const auto& s : last.storage) storage.insert(std::string(storage_kind_name(s.kind)) + ":" + s.key);
  EXPECT_TRUE(storage.count("local:lens_key"));
  EXPECT_TRUE(storage.count("cookie:page_cookie"));
  EXPECT_TRUE(storage.count("cookie:server_cookie"));
  ASSERT_TRUE(last.snap.root);
  EXPECT_TRUE(find_dom_node_by_sel(*last.snap.root, "#top"));
  bool late = false;
  for (const auto& d : last.dynamic)
    if (d.text == "inserted later" && d.sel == "#late") late = true;
  EXPECT_TRUE(late);
  // The page's own traffic is captured, none of the browser's update, clock, safe-browsing or
  // account requests.
  for (const auto& r : last.rows) {
    auto t = proxy_target_of(r.url);
    ASSERT_TRUE(t) << r.url;
    EXPECT_TRUE(t->host == "127.0.0.1" || t->host == "localhost") << r.url;
  }
  for (const auto& r : last.rows) {
    if (r.url.ends_with("/zs.js")) {
      EXPECT_EQ(r.resp_body, "console.log('zs-loaded');");
    }
  }

  // The run is saved, validated and read back; the catalogue lists it.
  Catalog catalog;
  ProxySession session = new_session(url);
  catalog.materials.push_back({"m", "M", 1, {ProxySite{"s", "S", 1, {session}}}});
  RunIds ids;
  ids.capturing_session = session.id;
  bool dirty = false;
  auto saved = save_current_run(ids, catalog, dirty, last.rows, last.storage, last.snap, last.dynamic);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(*saved, RunSave::Saved);
  ASSERT_TRUE(save_lens_store(catalog));
  auto har = run_har_path(session.id, *ids.current_run);
  platform::ProcessSpec node;
  node.argv = {"node", "-e",
               "const v=require(process.argv[1]);const h=JSON.parse(require('fs').readFileSync(process.argv[2],'utf8'));"
               "v.har(h).then(()=>process.exit(0),e=>{console.error(JSON.stringify(e.errors||e.message));process.exit(1)})",
               validator.string(), har->string()};
  node.timeout = std::chrono::seconds(60);
  auto checked = platform::run_process(node);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->exit_code, 0) << checked->err;
  LoadedRun back = load_run(session.id, *ids.current_run);
  EXPECT_EQ(back.rows.size(), last.rows.size());
  EXPECT_EQ(back.storage, last.storage);
  EXPECT_EQ(back.snap, last.snap);
  EXPECT_EQ(back.dynamic, last.dynamic);
  Catalog loaded = load_lens_store();
  ASSERT_TRUE(find_session(loaded.materials, session.id));
  EXPECT_EQ(find_session(loaded.materials, session.id)->runs.size(), 1u);

  // The authority is trusted in the capture profile only, and its key is the owner's alone.
  struct stat st {};
  ASSERT_EQ(::stat((data / "page_lens_ca" / "ca.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::filesystem::exists(browser_home(data / "page_lens_profile") / ".pki" / "nssdb" / "cert9.db"));

  engine->stop();
  EXPECT_FALSE(engine->poll().running);
  engine.reset();
  runner.wait_idle();
  if (xvfb) {
    xvfb->kill();
    xvfb->wait();
  }
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace wd::page_lens
