// End to end: chromium (headless, under Xvfb when it is there) captured through the engine opens
// local pages over HTTP and HTTPS that set cookies and local storage, log, insert nodes, load an
// image and gzip, brotli and zstd scripts; the run's HAR passes har-validator and its side files
// read back.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A stand-in browser that fetches the page through the proxy with curl: `FAKE_N` requests once the
// file `$FAKE_GO` exists, `FAKE_M` more once `$FAKE_GO.2` exists; it notes its pid and that of a
// child it leaves running in `$FAKE_NOTE.pids`.
std::filesystem::path fetching_browser(const std::filesystem::path& dir) {
  const auto script = dir / "fetching-browser";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\n"
           "trap 'exit 0' TERM\n"
           "for a; do case \"$a\" in --proxy-server=*) proxy=\"${a#--proxy-server=}\";; esac; url=\"$a\"; done\n"
           "sleep 1000 & echo $$ $! > \"$FAKE_NOTE.pids.part\"; mv \"$FAKE_NOTE.pids.part\" \"$FAKE_NOTE.pids\"\n"
           "fetch() { i=0; while [ $i -lt $2 ]; do curl -s -o /dev/null -x \"http://$proxy\" \"$url?$1=$i\"; "
           "i=$((i+1)); done; }\n"
           "while [ ! -e \"$FAKE_GO\" ]; do sleep 0.02; done; fetch a \"$FAKE_N\"; touch \"$FAKE_NOTE.a\"\n"
           "while [ ! -e \"$FAKE_GO.2\" ]; do sleep 0.02; done; fetch b \"$FAKE_M\"; touch \"$FAKE_NOTE.b\"\n"
           "wait\n";
  }
  ::chmod(script.c_str(), 0755);
  return script;
}

std::vector<int> noted_pids(const std::filesystem::path& note) {
  std::ifstream in(note.string() + ".pids");
  std::vector<int> pids;
  for (int v; in >> v;) pids.push_back(v);
  return pids;
}

bool process_gone(int pid) {
  if (::kill(pid, 0) != 0) return true;
  // A zombie has ended too.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

void touch(const std::filesystem::path& p) { std::ofstream(p) << "1"; }

// A browser the user closes ends the capture: the next poll tells it once, the proxy stops
// listening and the kept run is written as Stop writes it.
TEST(BrowserCapture, ClosingTheBrowserEndsTheCaptureAndSaysSo) {
  TempDir dir;
  setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
  const auto script = dir.path / "closing-browser";
  const auto go = dir.path / "close-now";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nwhile [ ! -e \"$FAKE_CLOSE\" ]; do sleep 0.02; done\nexit 0\n";
  }
  ::chmod(script.c_str(), 0755);
  setenv("PAGE_LENS_BROWSER", script.c_str(), 1);
  std::atomic<int> wakes{0};
  jobs::JobRunner runner([&] { ++wakes; });
  EngineOptions options{dir.path / "Workdeck" / "data", {}, {{"FAKE_CLOSE", go.string()}}, {}, std::chrono::milliseconds(3000)};
  CaptureEngine engine(runner, options);
  ProxySession session = new_session("http://127.0.0.1:9/");
  engine.start_capture(session.url);
  engine.keep_run({session, "run1"});
  std::uint16_t port = 0;
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    const auto p = engine.poll();
    if (p.port) port = *p.port;
    return p.running && !p.starting;
  }));
  ASSERT_NE(port, 0);
  const int wakes_before = wakes.load();
  touch(go);
  CapturePoll ended;
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    ended = engine.poll();
    return ended.browser_ended;
  }));
  EXPECT_FALSE(ended.running);
  EXPECT_FALSE(engine.poll().browser_ended) << "told twice";
  EXPECT_GT(wakes.load(), wakes_before) << "the shown capture's end woke no window";
  runner.wait_idle();
  bool last = false;
  for (const auto& save : engine.take_saves()) last = last || save.last;
  EXPECT_TRUE(last) << "the kept run had no last write";
  // Nothing listens on the proxy's port any more.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the proxy still listens";
  ::close(fd);
  unsetenv("PAGE_LENS_BROWSER");
  unsetenv("XDG_DATA_HOME");
}

// A capture whose panel is not on show keeps its run on disk as the proxy answers, with nothing
// polling it and without waking the window; the exit's write takes every answered exchange,
// also those the last periodic write did not see.
TEST(BrowserCapture, AHiddenCaptureKeepsItsRunSavedWithoutWakingTheWindow) {
  TempDir dir;
  setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
  auto http = TestServer::start([](const TestRequest&, const RawWrite& w) { return w(http_answer(200, "text/plain", "ok")); });
  const std::string url = "http://127.0.0.1:" + std::to_string(http->port()) + "/page";
  const auto note = dir.path / "note";
  const auto go = dir.path / "go";
  setenv("PAGE_LENS_BROWSER", fetching_browser(dir.path).c_str(), 1);
  std::atomic<int> wakes{0};
  jobs::JobRunner runner([&] { ++wakes; });
  EngineOptions options{dir.path / "Workdeck" / "data", {},
                        {{"FAKE_NOTE", note.string()}, {"FAKE_GO", go.string()}, {"FAKE_N", "5"}, {"FAKE_M", "3"}},
                        {}, std::chrono::milliseconds(3000)};
  options.autosave_gap = std::chrono::milliseconds(200);
  CaptureEngine engine(runner, options);
  ProxySession session = new_session(url);
  engine.set_shown(false);
  engine.start_capture(url);
  engine.keep_run({session, "run1"});
  // Started: the start job has ended (its end's wake came before it stopped counting as running),
  // and only the browser's job and the run's recorder run. Two running jobs alone would also match
  // the start job and the browser's, before the recorder exists and the start's end wakes.
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    if (!std::filesystem::exists(note.string() + ".pids")) return false;
    const auto p = engine.poll();
    return p.running && !p.starting && runner.running() == 2;
  }));
  const int wakes_before = wakes.load();
  touch(go);
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return read_har_run(session.id, "run1").size() == 5; }))
      << read_har_run(session.id, "run1").size() << " rows on disk";
  EXPECT_EQ(wakes.load(), wakes_before) << "a hidden capture woke the window";
  for (const auto& save : engine.take_saves()) {
    ASSERT_TRUE(save.run) << save.run.error();
    EXPECT_EQ(save.session_id, session.id);
    EXPECT_FALSE(save.last);
  }

  // On show, what it records wakes the window; the exit's write has all eight.
  engine.set_shown(true);
  touch(go.string() + ".2");
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return std::filesystem::exists(note.string() + ".b"); }));
  EXPECT_GT(wakes.load(), wakes_before);
  auto last = engine.stop_and_save_now();
  ASSERT_TRUE(last);
  ASSERT_TRUE(last->run) << last->run.error();
  EXPECT_TRUE(last->last);
  EXPECT_EQ(last->run->count, 8u);
  EXPECT_EQ(read_har_run(session.id, "run1").size(), 8u);
  unsetenv("PAGE_LENS_BROWSER");
  unsetenv("XDG_DATA_HOME");
}

// Workdeck killed with SIGKILL takes its capture browser, and what the browser started, with it.
TEST(BrowserCapture, TheBrowserEndsWhenWorkdeckIsKilled) {
  TempDir dir;
  const auto note = dir.path / "note";
  const auto script = fetching_browser(dir.path);
  // The engine runs in a child, as Workdeck would; this process has one thread here, so the
  // child may use the whole library.
  const pid_t workdeck = ::fork();
  ASSERT_GE(workdeck, 0);
  if (workdeck == 0) {
    setenv("PAGE_LENS_BROWSER", script.c_str(), 1);
    jobs::JobRunner runner;
    EngineOptions options{dir.path / "Workdeck" / "data", {},
                          {{"FAKE_NOTE", note.string()}, {"FAKE_GO", (dir.path / "never").string()}},
                          {}, std::chrono::milliseconds(3000)};
    CaptureEngine engine(runner, options);
    engine.start_capture("http://127.0.0.1:9/");
    for (;;) ::pause();
  }
  const bool noted = wd::testsupport::wait_until([&] { return std::filesystem::exists(note.string() + ".pids"); });
  // The start's own job has ended by now; the browser outlives it.
  if (noted) {
    const auto pids = noted_pids(note);
    ASSERT_EQ(pids.size(), 2u);
    ::kill(workdeck, SIGKILL);
    int status = 0;
    ::waitpid(workdeck, &status, 0);
    EXPECT_TRUE(wd::testsupport::wait_until([&] { return process_gone(pids[0]) && process_gone(pids[1]); },
                                            std::chrono::seconds(30)))
        << "the capture browser outlived Workdeck";
    for (int pid : pids) ::kill(pid, SIGKILL);
  } else {
    ::kill(workdeck, SIGKILL);
    ::waitpid(workdeck, nullptr, 0);
    FAIL() << "the stand-in browser did not start";
  }
}

// What the browser's processes reached past the proxy, from strace's log of their connect and
// send calls (descriptors decoded, -yy): a connection to an address that is not this machine, a
// datagram sent to one, any name lookup (port 53, the resolver's sockets). A datagram socket
// connected to an outside address and never sent on (the browser's probe of which local address
// it would use) sends nothing. Each entry is the log line.
std::vector<std::string> outside_reaches(const std::filesystem::path& log) {
  auto loopback = [](std::string_view addr) {
    return addr.starts_with("127.") || addr.starts_with("[::1]") || addr.starts_with("[::ffff:127.") ||
           addr.starts_with("::1");
  };
  std::vector<std::string> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("sa_family=AF_UNIX") != std::string::npos) {
      if (line.find("nscd") != std::string::npos || line.find("resolve") != std::string::npos) out.push_back(line);
      continue;
    }
    if (line.find("htons(53)") != std::string::npos) {
      out.push_back(line);
      continue;
    }
    const bool datagram = line.find("<UDP") != std::string::npos;
    const bool sending = line.find("sendto(") != std::string::npos || line.find("sendmsg(") != std::string::npos ||
                         line.find("sendmmsg(") != std::string::npos;
    std::string addr;
    if (auto at = line.find("inet_addr(\""); at != std::string::npos) addr = line.substr(at + 11);
    else if (auto at6 = line.find("inet_pton(AF_INET6, \""); at6 != std::string::npos) addr = line.substr(at6 + 21);
    else if (auto arrow = line.find("->"); arrow != std::string::npos && datagram) addr = line.substr(arrow + 2);
    if (addr.empty() || loopback(addr)) continue;
    if (datagram && !sending) continue;  // a connect of a datagram socket sends nothing
    out.push_back(line);
  }
  return out;
}

TEST(BrowserCapture, ChromiumThroughTheProxyGivesAValidHar) {
  if (!find_browser()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
  ASSERT_TRUE(platform::find_program("certutil")) << "certutil is missing: run scripts/install-deps.sh";
  auto validator = har_validator_dir();
  ASSERT_TRUE(std::filesystem::exists(validator)) << validator << " is missing: run scripts/install-deps.sh";

  ASSERT_TRUE(platform::find_program("strace")) << "strace is missing: run scripts/install-deps.sh";

  TempDir dir;
  setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
  std::filesystem::path data = dir.path / "Workdeck" / "data";
  // The browser runs under strace, which logs every connection and lookup of its processes.
  const auto trace = dir.path / "browser.trace";
  const auto traced = dir.path / "traced-browser";
  {
    std::ofstream out(traced);
    out << "#!/bin/sh\nexec strace -f -qq -yy -e trace=connect,sendto,sendmsg,sendmmsg -e signal=none -o '" << trace.string()
        << "' '" << find_browser()->string() << "' \"$@\"\n";
  }
  ::chmod(traced.c_str(), 0755);
  setenv("PAGE_LENS_BROWSER", traced.c_str(), 1);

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
  setTimeout(function () { fetch("/late.txt"); }, 15000);
});
</script></body></html>)";
  auto http = TestServer::start([&](const TestRequest& req, const RawWrite& w) {
    if (req.target == "/")
      return w(http_answer(200, "text/html; charset=utf-8", page, "Set-Cookie: server_cookie=s1; Path=/\r\n"));
    if (req.target == "/gz.js") return w(http_answer(200, "application/javascript", gzip("console.log('gz-loaded');"), "Content-Encoding: gzip\r\n"));
    if (req.target == "/br.js") return w(http_answer(200, "application/javascript", brotli("console.log('br-loaded');"), "Content-Encoding: br\r\n"));
    if (req.target == "/zs.js") return w(http_answer(200, "application/javascript", zstd("console.log('zs-loaded');"), "Content-Encoding: zstd\r\n"));
    if (req.target == "/dot.png") return w(http_answer(200, "image/png", kPng));
    if (req.target == "/late.txt") return w(http_answer(200, "text/plain", "late"));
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
    spec.end_with_process = true;  // ends with this test program however it ends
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
    if (local && late && has_console("secure-loaded") && has_console("zs-loaded") && has_row("/dot.png") && has_row("/late.txt") &&
        last.snap.root)
      break;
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
  // The browser's own services (updates, accounts, safe browsing, hints) reach nothing: up to the
  // page's late request, 15 s after its load, the browser reached this machine only and looked up
  // no name.
  EXPECT_TRUE(has_row("/late.txt"));
  for (const auto& line : outside_reaches(trace)) ADD_FAILURE() << "the browser reached past the capture: " << line;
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
  unsetenv("PAGE_LENS_BROWSER");
  if (xvfb) {
    xvfb->kill();
    xvfb->wait();
  }
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace wd::page_lens
