// A 50 MB text download from a loopback server: our send alone, and the send together with the
// panel's intake of its result (status, cache, the history entry and its file), against the real
// curl fetching the same URL to /dev/null and a bare libcurl transfer that drops the body; and the
// same at 5 MB, where the send makes the text preview itself. "Into the view" is the send and the
// text the view shows of the body. Each side's median of alternated rounds (the side that goes
// first swaps), with the quartiles; the goal is at most 1.2 times curl into the view.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>
#include <algorithm>
#include <thread>

#include <unistd.h>

#include "answer_server.hpp"
#include "bench_temp.hpp"
#include "bench_timing.hpp"
#include "api_bench/constructors.hpp"
#include "api_bench/http_send.hpp"
#include "api_bench/panel_model.hpp"
#include "api_bench/text_forms.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "common/jobs.hpp"

namespace {

using namespace wd::api_bench;
using Clock = std::chrono::steady_clock;

std::size_t kBodyBytes = 50u << 20;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Fixture {
  wd::bench::AnswerServer server{wd::bench::answer_with(wd::bench::text_body(kBodyBytes)), true};
  std::size_t view_bytes = 0;  // what the last send put in front of the user
  std::string url = server.url("/big");
  // The data folder of this run (two runs at once keep their own).
  wd::bench::RunFolder data{"wd-download-bench"};

  Fixture() { setenv("XDG_DATA_HOME", data.path().c_str(), 1); }

  double ours() {
    ResolvedRequest r;
    r.method = "GET";
    r.url = url;
    const auto start = Clock::now();
    const HttpResponseView v = send_http_request(r);
    // The text the view shows: the preview the send made, or (above the preview limit) the body
    // itself once it is known to be UTF-8 (checked by the send as it arrived, or here), repaired
    // where it is not (as the panel's large view).
    if (v.body_text().empty() && v.body_full && *v.body_full) {
      const wd::Bytes& full = **v.body_full;
      const std::string_view bytes(reinterpret_cast<const char*>(full.data()), full.size());
      view_bytes = v.body_full_utf8 || wd::utf8_valid(bytes) ? bytes.size() : utf8_lossy(bytes).size();
    } else {
      view_bytes = v.body_text().size();
    }
    const double s = seconds_since(start);
    if (v.error || v.body_bytes != kBodyBytes || view_bytes != kBodyBytes) std::fprintf(stderr, "our send failed\n");
    return s;
  }

  // Send, take the result as the panel does each frame, and wait for the history file.
  double ours_with_record() {
    wd::jobs::JobRunner runner;
    ApiBenchModel m;
    ProjectItem p = new_project_item("P");
    FolderItem f = new_folder_item("F");
    RequestItem req = new_request_item("big");
    req.url = url;
    f.selected_request = req.id;
    f.requests.push_back(req);
    p.selected_folder = f.id;
    p.folders.push_back(f);
    m.store.selected = p.id;
    m.store.items.push_back(p);
    const auto start = Clock::now();
    start_send(m, runner);
    while (!take_send_result(m, runner)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    do {
      runner.wait_idle();
      (void)poll_history_save(m.runtime, runner);
    } while (m.runtime.history_save.running() || m.runtime.history_save_again);
    const double s = seconds_since(start);
    if (m.runtime.current_response.body_bytes != kBodyBytes) std::fprintf(stderr, "the recorded send failed\n");
    return s;
  }

  double curl() {
    wd::platform::ProcessSpec spec;
    spec.argv = {"curl", "--silent", "--output", "/dev/null", url};
    const auto start = Clock::now();
    auto result = wd::platform::run_process(spec);
    const double s = seconds_since(start);
    if (!result || result->exit_code != 0) std::fprintf(stderr, "curl failed\n");
    return s;
  }

  double libcurl() {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    const auto start = Clock::now();
    if (curl_easy_perform(h) != CURLE_OK) std::fprintf(stderr, "libcurl failed\n");
    const double s = seconds_since(start);
    curl_easy_cleanup(h);
    return s;
  }
};

using wd::bench::Rounds;

void run(std::size_t bytes, int rounds) {
  kBodyBytes = bytes;
  Fixture f;
  Rounds ours, record, curl, bare;
  for (int i = 0; i < rounds; ++i) {
    // The order of the sides turns every round.
    if (i % 2 == 0) {
      ours.v.push_back(f.ours());
      curl.v.push_back(f.curl());
    } else {
      curl.v.push_back(f.curl());
      ours.v.push_back(f.ours());
    }
    record.v.push_back(f.ours_with_record());
    // The history file just written goes to the disk here rather than during the next round,
    // where the write-back would fall on whichever side happens to run then.
    ::sync();
    bare.v.push_back(f.libcurl());
  }
  const double mb = static_cast<double>(bytes) / (1 << 20);
  std::printf("%.0f MB download, median of %d alternated rounds (quartiles)\n", mb, rounds);
  auto line = [](const char* name, const Rounds& r) {
    std::printf("  %-24s %7.1f ms (%.1f .. %.1f)\n", name, r.median() * 1000, r.q(1) * 1000, r.q(3) * 1000);
  };
  line("curl:", curl);
  line("bare libcurl:", bare);
  line("workdeck into the view:", ours);
  line("send and record:", record);
  std::printf("  ratio of medians to curl: into the view %.2f (goal <= 1.20), send and record %.2f\n",
              ours.median() / curl.median(), record.median() / curl.median());
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  run(50u << 20, 21);
  run(5u << 20, 15);
  return 0;
}
