// Sends one stored GET 2,000 times in a row to a loopback server, against two references over the
// same 2,000 requests: a bare libcurl loop on one handle (keep-alive, the same request headers,
// the answer's header lines and body kept as any client that shows them must), and the
// real curl in one process (one --config file, keep-alive). Prints the three times and the ratios;
// the goal is at most 1.2 times the bare libcurl loop.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "answer_server.hpp"
#include "bench_temp.hpp"
#include "bench_timing.hpp"

#include "api_bench/http_send.hpp"
#include "api_bench/panel_actions.hpp"
#include "api_bench/resolve.hpp"
#include "api_bench/store.hpp"
#include "platform/platform.hpp"

namespace {

using namespace wd::api_bench;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 2000;

struct Fixture {
  // Every side talks to one server thread (see AnswerServer); the answer is a small JSON body.
  wd::bench::AnswerServer server{
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"status\":\"ok\"}", false};
  ProjectsStore store;
  RequestItem request;
  // The curl side's config file, in a folder of this run (two runs at once keep their own).
  wd::bench::RunFolder folder{"wd-api-send-bench"};
  std::filesystem::path config = folder / "curl.cfg";

  Fixture() {
    auto project = new_project_item("Bench");
    auto folder = new_folder_item("F");
    folder.locals.push_back(new_kv_item("baseUrl", server.url()));
    request = new_request_item("Health");
    request.url = "{{baseUrl}}/health";
    folder.requests.push_back(request);
    project.selected_folder = folder.id;
    project.folders.push_back(folder);
    store.selected = project.id;
    store.items.push_back(project);
    std::ofstream out(config);
    for (int i = 0; i < kRequests; ++i) out << "url = \"" << server.url("/health") << "\"\noutput = \"/dev/null\"\n";
  }

  // The panel's path for one send: variables, resolution, the exchange, watched by a cancel flag
  // as the send job's is.
  bool send_once() {
    auto vars = collect_request_vars(store);
    auto url = resolve_url(request, vars);
    const std::string host = url_host(url.text);
    auto resolved = resolve_request(request, vars, std::move(url), cookie_header_for_host(store.items.front(), host, false));
    SendOptions options;
    options.cancel = &cancel;
    auto response = send_http_request(std::move(resolved), options);
    return response.ok;
  }
  std::atomic<bool> cancel{false};

  double ours_seconds() {
    auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i)
      if (!send_once()) std::fprintf(stderr, "send %d failed\n", i);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // The least a client that shows the answer does: one handle, the same request as ours (same URL,
  // the same User-Agent line), the header lines and the body kept.
  double libcurl_seconds() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* h = curl_easy_init();
    auto url = server.url("/health");
    curl_slist* head = curl_slist_append(nullptr, "user-agent: workdeck-gui/0.1");
    struct Answer {
      std::vector<std::string> lines;
      std::string body;
    } answer;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, head);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, +[](char* p, size_t size, size_t n, void* a) {
      static_cast<Answer*>(a)->lines.emplace_back(p, size * n);
      return size * n;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* a) {
      static_cast<Answer*>(a)->body.append(p, size * n);
      return size * n;
    });
    auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
      answer = {};
      if (curl_easy_perform(h) != CURLE_OK || answer.body.empty()) std::fprintf(stderr, "libcurl request %d failed\n", i);
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    curl_easy_cleanup(h);
    curl_slist_free_all(head);
    return secs;
  }

  double curl_seconds() {
    wd::platform::ProcessSpec spec;
    spec.argv = {"curl", "--silent", "--config", config.string()};
    auto start = Clock::now();
    auto result = wd::platform::run_process(spec);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result || result->exit_code != 0) std::fprintf(stderr, "curl failed\n");
    return secs;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Workdeck2000Sends(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fixture().ours_seconds());
}
void BM_Libcurl2000Requests(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fixture().libcurl_seconds());
}
void BM_Curl2000Requests(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fixture().curl_seconds());
}
BENCHMARK(BM_Workdeck2000Sends)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Libcurl2000Requests)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Curl2000Requests)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Sixty-one rounds; in each round both sides run, the one that goes first alternating. Each
  // side's figure is its median round, with the quartiles; the ratio is of the medians. A round's
  // time swings by a fifth on a machine that is not idle, so fewer rounds leave the ratio to chance.
  struct Side {
    std::vector<double> wall, cpu;
    void take(const std::function<double()>& run) {
      const double cpu0 = wd::bench::thread_cpu_ms();
      wall.push_back(run());
      cpu.push_back(wd::bench::thread_cpu_ms() - cpu0);
    }
    double quartile(int q) const {
      std::vector<double> v = wall;
      std::sort(v.begin(), v.end());
      return v[(v.size() - 1) * static_cast<std::size_t>(q) / 4];
    }
  } ours, bare, curl;
  constexpr int kRounds = 61;
  for (int i = 0; i < kRounds; ++i) {
    if (i % 2 == 0) {
      ours.take([] { return fixture().ours_seconds(); });
      bare.take([] { return fixture().libcurl_seconds(); });
    } else {
      bare.take([] { return fixture().libcurl_seconds(); });
      ours.take([] { return fixture().ours_seconds(); });
    }
    curl.take([] { return fixture().curl_seconds(); });
  }
  using wd::bench::median;
  auto line = [](const char* name, const Side& s) {
    std::printf("%-13s median %.1f ms (quartiles %.1f .. %.1f) for %d, client CPU median %.1f ms\n", name,
                median(s.wall) * 1000, s.quartile(1) * 1000, s.quartile(3) * 1000, kRequests, median(s.cpu));
  };
  line("workdeck:", ours);
  line("bare libcurl:", bare);
  line("curl:", curl);
  std::printf("ratio of medians of %d alternated rounds to bare libcurl %.2f (goal <= 1.20), CPU %.2f; to curl %.2f\n",
              kRounds, median(ours.wall) / median(bare.wall), median(ours.cpu) / median(bare.cpu),
              median(ours.wall) / median(curl.wall));
  return 0;
}
