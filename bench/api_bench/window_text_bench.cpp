// The window's own road for a 50 MB text answer: the whole ApiBench panel drawn headless at
// 1280 x 800 over a data folder of this run, Send clicked, frames drawn as the window draws them
// until the text is on screen, with the history and its body file written as every send writes
// them. Against curl fetching the same URL from the same loopback server to /dev/null, in
// alternated rounds (the side that goes first swaps). Two figures:
//   the status line's time (the send's own timing) against curl's own time_total, goal <= 1.2;
//   the click to the first frame that shows the text against curl's whole run (and, told beside
//   it, when the whole body's lines are counted and shown).
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "answer_server.hpp"
#include "api_bench/constructors.hpp"
#include "bench_temp.hpp"
#include "bench_timing.hpp"
#include "i18n.hpp"
#include "panels/api_bench/panel.hpp"
#include "platform/platform.hpp"
#include "support/gui_harness.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"

namespace {

namespace ab = wd::api_bench;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBodyBytes = 50u << 20;
constexpr int kRounds = 15;

struct NoUploads final : wd::textures::Uploader {
  ImTextureID create(const wd::textures::RgbaImage&) override { return nullptr; }
  void destroy(ImTextureID) override {}
};

struct Round {
  double status_ms = 0;  // what the status line says
  double shown_ms = 0;   // the click to the frame that shows the text
  double taken_ms = 0;   // the click to the frame that takes the answer
  double whole_ms = 0;   // the click to the frame that shows the whole line table
};

struct Window {
  wd::bench::RunFolder data{"wd-window-text-bench"};
  wd::test::GuiHarness h{ImVec2(1280, 800)};
  wd::jobs::JobRunner runner;
  wd::dialogs::FakeDialogs dialogs;
  NoUploads uploads;
  wd::textures::TextureCache textures{uploads, runner};
  wd::api_bench_ui::ApiBenchState state;
  std::string status, agent;
  wd::shell::ModulePanelArgs args{status, agent, runner, dialogs, textures};
  wd::test::Body body = [this] { wd::api_bench_ui::show_api_bench(state, args); };

  explicit Window(const std::string& url) {
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    wd::set_current_lang(h.context(), wd::AppLocale::En);
    ab::ProjectItem p = ab::new_project_item("Bench");
    ab::FolderItem f = ab::new_folder_item("Large");
    ab::RequestItem r = ab::new_request_item("50 MB text");
    r.url = url;
    f.selected_request = r.id;
    f.requests.push_back(std::move(r));
    p.selected_folder = f.id;
    p.folders.push_back(std::move(f));
    state.loaded = true;
    state.model.store.selected = p.id;
    state.model.store.seed_version = ab::kSeedVersion;
    state.model.store.items.push_back(std::move(p));
    // The text is shown as it arrives, as with Always Show chosen once.
    state.model.runtime.always_show_large_preview = true;
    h.frames(3, body);
  }

  // Nothing of the last round still running: its history file written.
  void settle() {
    h.frames_until(body, [&] {
      return !state.model.runtime.pending_send && !state.model.runtime.history_save.valid() &&
             !state.model.runtime.history_save_again && !state.model.projects_save.valid();
    });
  }

  Round send() {
    const auto button = h.find_text("Send");
    if (!button) {
      std::fprintf(stderr, "Send is not drawn\n");
      std::exit(1);
    }
    const ImVec2 at(button->pos.x + 3, button->pos.y + button->size * 0.5f);
    h.move_mouse(at);
    h.frame(body);
    h.mouse_down();
    h.frame(body);
    h.mouse_up();
    const auto start = Clock::now();
    h.frame(body);
    if (!state.model.runtime.pending_send) {
      std::fprintf(stderr, "Send started nothing: %s\n", status.c_str());
      std::exit(1);
    }
    // The first line of the text drawn in the view.
    Round r;
    const bool shown = h.frames_until(
        body,
        [&] {
          if (state.model.runtime.pending_send) return false;
          if (r.taken_ms == 0) r.taken_ms = wd::bench::seconds_since(start) * 1000;
          return h.find_text("line 0:", false).has_value();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(1));
    r.shown_ms = wd::bench::seconds_since(start) * 1000;
    const ab::HttpResponseView& v = state.model.runtime.current_response;
    if (!shown || v.error || v.body_bytes != kBodyBytes) {
      std::fprintf(stderr, "the send was not shown: %s\n", v.error ? v.error->c_str() : status.c_str());
      std::exit(1);
    }
    r.status_ms = static_cast<double>(v.elapsed_ms);
    // The rest counted by its job: the view then shows the whole body's lines.
    const auto& view = state.body_view;
    h.frames_until(
        body, [&] { return !view.large.job.valid() && view.json.has_lines && view.json.lines.key == view.large.key; },
        std::chrono::seconds(30), std::chrono::milliseconds(1));
    r.whole_ms = wd::bench::seconds_since(start) * 1000;
    return r;
  }
};

struct Curl {
  double total_ms = 0;  // curl's own time_total
  double run_ms = 0;    // the whole run of the program
};

Curl curl(const std::string& url) {
  wd::platform::ProcessSpec spec;
  spec.argv = {"curl", "--silent", "--output", "/dev/null", "--write-out", "%{time_total}", url};
  const auto start = Clock::now();
  auto result = wd::platform::run_process(spec);
  Curl c;
  c.run_ms = wd::bench::seconds_since(start) * 1000;
  if (!result || result->exit_code != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  c.total_ms = std::strtod(result->out.c_str(), nullptr) * 1000;
  return c;
}

}  // namespace

int main() {
  wd::bench::AnswerServer server{wd::bench::answer_with(wd::bench::text_body(kBodyBytes)), true};
  const std::string url = server.url("/large.txt");
  Window w(url);
  std::vector<double> status, shown, taken, whole, curl_total, curl_run;
  // One round of each side first, uncounted: the first send makes its handles and the view's buffers.
  w.send();
  w.settle();
  (void)curl(url);
  for (int i = 0; i < kRounds; ++i) {
    const auto ours = [&] {
      const Round r = w.send();
      status.push_back(r.status_ms);
      shown.push_back(r.shown_ms);
      taken.push_back(r.taken_ms);
      whole.push_back(r.whole_ms);
      w.settle();
    };
    const auto theirs = [&] {
      const Curl c = curl(url);
      curl_total.push_back(c.total_ms);
      curl_run.push_back(c.run_ms);
    };
    if (i % 2 == 0) {
      ours();
      theirs();
    } else {
      theirs();
      ours();
    }
  }
  using wd::bench::median;
  std::printf("50 MB text answer through the ApiBench window, median of %d alternated rounds\n", kRounds);
  std::printf("  status line:        %7.1f ms   curl time_total: %7.1f ms   ratio %.2f (goal <= 1.20)\n",
              median(status), median(curl_total), median(status) / median(curl_total));
  std::printf("  click to text shown:%7.1f ms   curl run:        %7.1f ms   ratio %.2f\n", median(shown),
              median(curl_run), median(shown) / median(curl_run));
  std::printf("  of which the answer taken by the window at %.1f ms, the text's passes and frames after it\n",
              median(taken));
  std::printf("  the whole body's lines counted and shown at %.1f ms\n", median(whole));
  return 0;
}
