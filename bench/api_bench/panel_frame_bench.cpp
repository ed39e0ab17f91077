// CPU time of one ApiBench panel frame drawn headless: a project of 2,000 requests and 300
// globals with Recent sends open (twelve entries) at 3840 x 2160, against 20 requests and 3
// globals at 1280 x 720. Goal: at most 2 x.
#include <time.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "api_bench/constructors.hpp"
#include "i18n.hpp"
#include "panels/api_bench/panel.hpp"
#include "support/gui_harness.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"

namespace {

namespace ab = wd::api_bench;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct NoUploads final : wd::textures::Uploader {
  ImTextureID create(const wd::textures::RgbaImage&) override { return nullptr; }
  void destroy(ImTextureID) override {}
};

ab::ProjectsStore make_store(std::size_t requests, std::size_t globals) {
  ab::ProjectsStore s;
  ab::ProjectItem p = ab::new_project_item("Bench");
  ab::FolderItem f = ab::new_folder_item("All");
  for (std::size_t i = 0; i < requests; ++i) {
    ab::RequestItem r = ab::new_request_item("request " + std::to_string(i));
    r.url = "https://api.example.com/v1/items/" + std::to_string(i);
    r.headers = {ab::new_kv_item("Accept", "application/json")};
    f.requests.push_back(std::move(r));
  }
  f.selected_request = f.requests[requests / 2].id;
  for (std::size_t i = 0; i < globals; ++i) p.globals.push_back(ab::new_kv_item("var" + std::to_string(i), "value"));
  p.selected_folder = f.id;
  p.folders.push_back(std::move(f));
  s.selected = p.id;
  s.seed_version = ab::kSeedVersion;
  s.items.push_back(std::move(p));
  return s;
}

double frame_cpu(ImVec2 display, std::size_t requests, std::size_t globals, bool recent_open, int frames) {
  wd::test::GuiHarness h(display);
  wd::set_current_lang(h.context(), wd::AppLocale::En);
  wd::jobs::JobRunner runner;
  wd::dialogs::FakeDialogs dialogs;
  NoUploads uploads;
  wd::textures::TextureCache textures{uploads, runner};
  wd::api_bench_ui::ApiBenchState state;
  state.loaded = true;
  state.model.store = make_store(requests, globals);
  ab::HttpResponseView v;
  v.status = 200;
  v.status_text = "OK";
  v.body = std::make_shared<const std::string>(R"({"ok":true,"items":[1,2,3]})");
  v.preview_kind = ab::PreviewKind::Json;
  for (int i = 0; i < 12; ++i) state.model.runtime.history.push_back(ab::make_history_entry("GET", "https://api.example.com/x", v));
  state.model.runtime.history_open = recent_open;
  std::string status, agent;
  wd::shell::ModulePanelArgs args{status, agent, runner, dialogs, textures};
  auto body = [&] { wd::api_bench_ui::show_api_bench(state, args); };
  h.frames(5, body);
  // The first frames add the default stages and so write the projects file in a job; the
  // process clock would count that one-off write (long for 2,000 requests) into the frames.
  state.model.projects_save.wait();
  h.frames(2, body);
  const double t0 = cpu_seconds();
  h.frames(frames, body);
  return (cpu_seconds() - t0) / frames;
}

}  // namespace

int main() {
  // Keep the bench's stores out of the user's data folder.
  const auto home = std::filesystem::temp_directory_path() / ("wd_api_bench_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(home);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  const double big = frame_cpu(ImVec2(3840, 2160), 2000, 300, true, 200);
  const double small = frame_cpu(ImVec2(1280, 720), 20, 3, false, 200);
  std::printf("ApiBench frame CPU: 2000 requests, 300 globals, Recent sends, 3840x2160: %.3f ms; "
              "20 requests, 3 globals, 1280x720: %.3f ms; ratio %.2f (goal <= 2)\n",
              big * 1e3, small * 1e3, big / small);
  std::filesystem::remove_all(home);
  return 0;
}
