// The capture proxy's cost. Run by hand:
//   page_lens_proxy_bench
// Counters: direct_s and proxy_s (seconds for 2,000 HTTPS requests with one curl process and
// keep-alive), overhead (proxy_s / direct_s, at most 2 wanted); for the 1 GiB download through the
// proxy, mib_per_s and rss_growth_mib (peak resident memory above the start, below 64 wanted); for
// 200 MB over HTTP (/0) and HTTPS (/1), direct and through the proxy in turns, the median of each
// side and their ratio, for each framing of the body (/tls/framing: a length, chunked, until the
// server closes).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "page_lens/cert_authority.hpp"
#include "page_lens/proxy.hpp"
#include "platform/platform.hpp"
#include "test_servers.hpp"

namespace wd::page_lens {
namespace {

using namespace testing;

struct Setup {
  TempDir dir;
  std::shared_ptr<CertAuthority> ca, upstream_ca;
  std::unique_ptr<TestServer> server;
  std::unique_ptr<CaptureProxy> proxy;
  std::shared_ptr<CaptureStores> stores = std::make_shared<CaptureStores>();

  explicit Setup(Script script) {
    ca = *CertAuthority::load_or_create(dir.path / "ca");
    upstream_ca = *CertAuthority::load_or_create(dir.path / "upstream");
    auto leaf = *upstream_ca->leaf_for("localhost");
    server = TestServer::start(std::move(script), TlsFiles{leaf->cert_pem, leaf->key_pem});
    ProxyOptions o;
    o.stores = stores;
    o.ca = ca;
    o.extra_upstream_roots = {upstream_ca->cert_path()};
    proxy = std::move(*CaptureProxy::start(std::move(o)));
  }
  std::string base() const { return "https://localhost:" + std::to_string(server->port()); }
  std::vector<std::string> proxied() const {
    return {"--proxy", "http://127.0.0.1:" + std::to_string(proxy->port()), "--cacert", ca->cert_path().string()};
  }
};

double timed_curl(const std::vector<std::string>& args, std::string* err = nullptr) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = run_curl(args, 600);
  if (r.exit_code != 0) throw std::runtime_error("curl failed: " + r.err);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (err) *err = std::move(r.err);
  return seconds;
}

// The protocol and cipher curl's verbose output names ("TLSv1.3 / TLS_AES_256_GCM_SHA384").
std::string curl_tls(const std::string& verbose) {
  static constexpr std::string_view kMark = "SSL connection using ";
  const auto at = verbose.find(kMark);
  if (at == std::string::npos) return "none";
  const auto end = verbose.find('\n', at);
  return verbose.substr(at + kMark.size(), end == std::string::npos ? std::string::npos : end - at - kMark.size());
}

// The median and the quartiles of a set of timings.
struct Spread {
  double low = 0, median = 0, high = 0;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) {
    // Linear between the two nearest ranks.
    const double pos = q * static_cast<double>(v.size() - 1);
    const auto i = static_cast<std::size_t>(pos);
    const double frac = pos - static_cast<double>(i);
    return i + 1 < v.size() ? v[i] * (1 - frac) + v[i + 1] * frac : v[i];
  };
  return {at(0.25), at(0.5), at(0.75)};
}

void BM_TwoThousandHttpsRequests(benchmark::State& state) {
  Setup s([](const TestRequest& req, const RawWrite& w) {
    return w(http_answer(200, "application/json", "{\"item\":\"" + req.target + "\"}"));
  });
  std::string urls = s.base() + "/item[1-2000]";
  double direct = 0, proxied = 0;
  for (auto _ : state) {
    direct = timed_curl({"--cacert", s.upstream_ca->cert_path().string(), urls});
    auto args = s.proxied();
    args.push_back(urls);
    proxied = timed_curl(args);
  }
  state.counters["direct_s"] = direct;
  state.counters["proxy_s"] = proxied;
  state.counters["overhead"] = proxied / direct;
  std::lock_guard lock(s.stores->rows_mu);
  state.counters["rows"] = static_cast<double>(s.stores->rows.size());
}
BENCHMARK(BM_TwoThousandHttpsRequests)->Iterations(1)->Unit(benchmark::kSecond);

void BM_OneGibDownload(benchmark::State& state) {
  constexpr std::size_t kTotal = std::size_t{1} << 30;
  Setup s([](const TestRequest&, const RawWrite& w) {
    // Text without a declared length: captured (its first 256 KiB) and streamed on.
    if (!w("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n")) return false;
    std::string piece(1 << 20, 'b');
    char len[16];
    std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
    std::string chunk = len + piece + "\r\n";
    for (std::size_t sent = 0; sent < kTotal; sent += piece.size())
      if (!w(chunk)) return false;
    return w("0\r\n\r\n");
  });
  std::size_t start = resident_bytes();
  std::atomic<std::size_t> peak{start};
  jobs::JobRunner runner;
  auto watch = runner.start("rss watch", [&](jobs::JobContext& ctx) {
    do {
      std::size_t now = resident_bytes();
      if (now > peak) peak = now;
    } while (!ctx.sleep_for(std::chrono::milliseconds(20)));
  });
  double seconds = 0;
  for (auto _ : state) {
    auto args = s.proxied();
    args.insert(args.end(), {"-o", "/dev/null", s.base() + "/big"});
    seconds = timed_curl(args);
  }
  watch.cancel();
  runner.wait_idle();
  state.counters["mib_per_s"] = 1024.0 / seconds;
  state.counters["rss_growth_mib"] = static_cast<double>(peak - start) / (1 << 20);
}
BENCHMARK(BM_OneGibDownload)->Iterations(1)->Unit(benchmark::kSecond);

// The load average over the last minute.
double load_now() {
  double one = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  return one;
}

// Other work on a shared machine (builds on every core) takes cores from the pipeline through the
// proxy (curl, the proxy's threads, the server) more than from the direct pair: starved of cores,
// the figure tells the machine's load rather than the proxy's cost. While it lives, the calling
// thread and every thread and process started from it (the servers, the proxy, curl: both sides
// alike) run at a raised scheduling priority, where the system allows it. Where the scheduler
// groups processes by session (autogroup), the priority within the group matters nothing against
// other sessions, so the session's group is raised as well, and set back after.
struct RaisedPriority {
  static constexpr int kNice = -10;
  static constexpr const char* kGroup = "/proc/self/autogroup";
  int before = 0;
  bool raised = false;
  std::optional<int> group_before;
  RaisedPriority() {
    errno = 0;
    before = getpriority(PRIO_PROCESS, 0);
    raised = errno == 0 && setpriority(PRIO_PROCESS, 0, kNice) == 0;
    if (std::FILE* f = std::fopen(kGroup, "r")) {
      char name[256];
      int nice = 0;
      if (std::fscanf(f, "%255s nice %d", name, &nice) == 2) group_before = nice;
      std::fclose(f);
    }
    if (group_before && !write_group(kNice)) group_before.reset();
    if (group_before) {
      // A bench stopped by a signal sets the group back too, before it ends as the signal says.
      std::snprintf(group_text, sizeof group_text, "%d", *group_before);
      for (int sig : kSignals) std::signal(sig, &stopped);
    }
  }
  ~RaisedPriority() {
    if (group_before) {
      for (int sig : kSignals) std::signal(sig, SIG_DFL);
      write_group(*group_before);
    }
    if (raised) setpriority(PRIO_PROCESS, 0, before);
  }
  // Stopped from outside, or ended by a fault (an abort, an uncaught exception that ends in one,
  // a bad access).
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
  static inline char group_text[16] = {};
  static void stopped(int sig) {
    const int fd = ::open(kGroup, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      [[maybe_unused]] const auto n = ::write(fd, group_text, std::strlen(group_text));
      ::close(fd);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
  static bool write_group(int nice) {
    std::FILE* f = std::fopen(kGroup, "w");
    if (!f) return false;
    const bool ok = std::fprintf(f, "%d", nice) > 0;
    return std::fclose(f) == 0 && ok;
  }
  std::string text() const {
    if (!raised) return "both sides at the usual priority (no right to raise it)";
    return group_before ? "both sides at nice -10, their session's group too" : "both sides at nice -10";
  }
  RaisedPriority(const RaisedPriority&) = delete;
  RaisedPriority& operator=(const RaisedPriority&) = delete;
};

// 200 MB in each framing (a declared length, chunked, a body that ends when the server closes),
// fetched by curl directly and through the proxy in the same run (goal: the proxied download at
// most 1.3 times the direct one over HTTP, 1.6 times over HTTPS).
void BM_DownloadSideBySide(benchmark::State& state) {
  constexpr std::size_t kTotal = 200u << 20;
  const bool tls = state.range(0) != 0;
  const int framing = static_cast<int>(state.range(1));  // 0 length, 1 chunked, 2 until the close
  static constexpr const char* kFramings[] = {"with a length", "chunked", "ending at the close"};
  auto script = [framing](const TestRequest&, const RawWrite& w) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (framing == 1) head += "Transfer-Encoding: chunked\r\n";
    else if (framing == 2) head += "Connection: close\r\n";
    else head += "Content-Length: " + std::to_string(kTotal) + "\r\n";
    if (!w(head + "\r\n")) return false;
    const std::string piece(1 << 20, 'd');
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    for (std::size_t sent = 0; sent < kTotal; sent += piece.size()) {
      if (framing == 1 && !w(size_line)) return false;
      if (!w(piece)) return false;
      if (framing == 1 && !w("\r\n")) return false;
    }
    if (framing == 1 && !w("0\r\n\r\n")) return false;
    return framing != 2;
  };
  const RaisedPriority priority;  // before any thread of the run is started
  const double load_before = load_now();
  Setup s(script);
  auto plain = TestServer::start(script);
  const std::string url = tls ? s.base() + "/big" : "http://127.0.0.1:" + std::to_string(plain->port()) + "/big";
  // Many rounds, the two sides taking turns and swapping which goes first every round, and the
  // figure is the ratio of the two medians: a round that lost its cores to other work moves a
  // median little, on either side, where a best or a mean of a few rounds swings with it.
  // Both sides run curl verbose, which names the TLS it negotiated: the sides do the same work
  // when the browser's leg and the server's leg through the proxy use what the direct one did.
  std::vector<double> direct, proxied;
  std::string direct_log, proxied_log, direct_server_leg, proxied_server_leg;
  const auto run_direct = [&] {
    direct.push_back(
        timed_curl({"-v", "--cacert", s.upstream_ca->cert_path().string(), "-o", "/dev/null", url}, &direct_log));
    direct_server_leg = s.server->last_tls();
  };
  const auto run_proxied = [&] {
    auto args = s.proxied();
    args.insert(args.end(), {"-v", "-o", "/dev/null", url});
    proxied.push_back(timed_curl(args, &proxied_log));
    proxied_server_leg = s.server->last_tls();
  };
  // A failed download ends the figure with its reason; the priority and the session's group are
  // set back on the way out (an exception that left this function would end the program without).
  try {
    for (auto _ : state) {
      if (direct.size() % 2 == 0) {
        run_direct();
        run_proxied();
      } else {
        run_proxied();
        run_direct();
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  if (tls)
    std::printf("TLS: direct, curl to the server %s (server side %s); through the proxy, curl to the proxy %s and the "
                "proxy to the server %s\n",
                curl_tls(direct_log).c_str(), direct_server_leg.c_str(), curl_tls(proxied_log).c_str(),
                proxied_server_leg.c_str());
  const Spread d = spread(direct), p = spread(proxied);
  state.counters["direct_s"] = d.median;
  state.counters["proxy_s"] = p.median;
  state.counters["ratio"] = p.median / d.median;
  std::printf("200 MB %s download %s, median of %zu rounds each: direct %.3f s (quartiles %.3f-%.3f), through the "
              "proxy %.3f s (%.3f-%.3f), ratio %.2f (goal <= %.1f); load %.1f-%.1f, %s\n",
              tls ? "HTTPS" : "HTTP", kFramings[framing], direct.size(), d.median, d.low, d.high, p.median, p.low, p.high,
              p.median / d.median, tls ? 1.6 : 1.3, load_before, load_now(),
              priority.text().c_str());
}
BENCHMARK(BM_DownloadSideBySide)->ArgsProduct({{0, 1}, {0, 1, 2}})->Iterations(61)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace wd::page_lens

BENCHMARK_MAIN();
