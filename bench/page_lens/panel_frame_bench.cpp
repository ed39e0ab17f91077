// One headless frame of PageLens's Network tab at 3840 x 2160 with a saved run of 5,000 rows
// under a three-condition filter, against the same frame with 50 rows. The goal is at most 3 times
// the CPU time for the long run: rows are shared, only the rows in view are laid out.
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <random>

#include "i18n.hpp"
#include "page_lens/lens_filters.hpp"
#include "panels/page_lens/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "wd/textures.hpp"

namespace lg = wd::page_lens_gui;
namespace pl = wd::page_lens;

namespace {

// Takes the place of a graphics backend: no pixels are uploaded, and every texture gets the same
// non-zero id, since ImGui treats zero as no texture.
class NullSink final : public wd::textures::Uploader {
 public:
  ImTextureID create(const wd::textures::RgbaImage&) override { return reinterpret_cast<ImTextureID>(std::uintptr_t{1}); }
  void destroy(ImTextureID) override {}
};

// An engine that captures nothing and answers each request with empty or false, so the frames show
// just the state network_frame fills in.
class IdleEngine final : public lg::LensEngine {
 public:
  void start_capture(const std::string&) override {}
  void keep_run(pl::RunTarget) override {}
  void stop(bool) override {}
  std::optional<pl::RecordedSave> stop_and_save_now() override { return std::nullopt; }
  std::vector<pl::RecordedSave> take_saves() override { return {}; }
  void set_shown(bool) override {}
  // Leaves the caller's poll as it was, so no live capture data comes in between frames.
  void poll(pl::SharedCapturePoll&) override {}
  void set_highlight_option(bool) override {}
  void set_highlight_flag(bool) override {}
  void set_highlight_selector(std::optional<std::string>) override {}
  bool take_pick_ended() override { return false; }
  std::optional<pl::PickedElement> take_picked_element() override { return std::nullopt; }
  void clear_exchanges() override {}
  void clear_storage() override {}
  void clear_console() override {}
  void clear_snapshot() override {}
  void clear_dynamic() override {}
};

wd::lists::FilterNode lists_condition(std::uint64_t id, std::string field, wd::lists::FilterOp op, std::string value) {
  wd::lists::FilterNode n;
  n.node = wd::lists::FilterCondition{id, std::move(field), op, std::move(value)};
  return n;
}

// Rows follow from their index alone, so both sizes begin with the same rows. Row 0 is a POST with
// status 404 for app.js on cdn0.a.test; row 1 is a GET with status 200 for data on cdn1.a.test.
std::vector<pl::TrafficRow> make_rows(int n) {
  static const char* kTypes[][2] = {{"app.js", "application/javascript"}, {"data", "application/json"},
                                    {"pic.png", "image/png"},             {"index.html", "text/html"},
                                    {"style.css", "text/css"},            {"font.woff2", "font/woff2"}};
  std::vector<pl::TrafficRow> rows;
  for (int i = 0; i < n; ++i) {
    pl::TrafficRow r;
    r.id = static_cast<std::uint64_t>(i + 1);
    const auto& t = kTypes[i % 6];
    r.url = "https://cdn" + std::to_string(i % 7) + ".a.test/path/" + std::to_string(i) + "/" + t[0] + "?v=" +
            std::to_string(i);
    r.mime = t[1];
    r.method = i % 9 == 0 ? "POST" : "GET";
    r.status = i % 13 == 0 ? 404 : 200;
    r.size = 1000 + i;
    r.time_ms = i % 300;
    // Each row owns its 200-byte body, so 5,000 rows hold a million bytes of bodies that a copy of
    // the list would duplicate.
    r.resp_body = std::string(200, 'x');
    rows.push_back(std::move(r));
  }
  return rows;
}

void network_frame(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  // A random suffix keeps two benches running at once out of each other's folder.
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("page_lens_bench_" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  // Set before the panel state is built, so that a data folder looked up through this variable
  // from here on is the scratch one. The value stays set for the rest of the process.
  setenv("XDG_DATA_HOME", dir.c_str(), 1);

  wd::test::GuiHarness h(ImVec2(3840, 2160));
  wd::set_current_lang(h.context(), wd::AppLocale::En);
  NullSink sink;
  // Declared before the cache and the state that are given it, so it is destroyed after them.
  wd::jobs::JobRunner runner;
  wd::textures::TextureCache cache(sink, runner);
  wd::dialogs::FakeDialogs dialogs;
  std::string status, agent;
  wd::shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  lg::LensState state(runner);
  state.engine = std::make_unique<IdleEngine>();
  state.loaded = true;
  pl::ProxySession session;
  session.id = "s";
  session.url = "https://a.test/";
  // The run's recorded row count is the same n that make_rows gets below.
  session.runs = {{"r", "2026-01-01T00:00:00.000Z", static_cast<std::uint64_t>(n)}};
  state.store.materials = {{"m", "M", 1, {{"site", "a.test", 1, {session}}}}};
  // The selection is set in both the store and the ui, and each id must match one in the tree
  // above: material m, its site, session s and run r.
  state.store.selected_material = state.ui.selected_material = "m";
  state.store.selected_site = state.ui.selected_site = "site";
  state.store.selected_session = state.ui.selected_session = "s";
  state.store.selected_run = state.ui.selected_run = "r";
  // Three conditions: the address holds "a.test", the method is not DELETE, the status is given.
  auto& f = state.store.filter_root;
  // Each condition holds for every generated row: all addresses contain a.test, methods are GET or
  // POST, and statuses are 200 or 404. The filter has to test the rows but hides none, so the list
  // keeps its full length.
  f.children.push_back(lists_condition(2, "url", wd::lists::FilterOp::Contains, "a.test"));
  f.children.push_back(lists_condition(3, "method", wd::lists::FilterOp::NotContains, "DELETE"));
  f.children.push_back(lists_condition(4, "status", wd::lists::FilterOp::IsNotEmpty, ""));
  // The reset goes first so that it can't undo the run id and rows put in after it.
  lg::reset_run_view(state.run_view);
  state.run_view.loaded_run = "r";
  // A shared pointer to const rows lets others hold the list without copying it or changing it.
  state.run_view.traffic = std::make_shared<const lg::TrafficRows>(make_rows(n));
  auto body = [&] { lg::show_page_lens(state, args); };
  // Three frames outside the timing take the first layout and other one-time work.
  h.frames(3, body);
  // This reads state.rows, which is not filled in here, so the counter shows what the frames above
  // put there and must come after them.
  st.counters["rows"] = static_cast<double>(state.rows.traffic->size());
  for (auto _ : st) h.frame(body);
  // The runner stops before the folder is removed, so that its jobs don't meet a folder that has
  // gone.
  runner.shutdown();
  std::filesystem::remove_all(dir);
}

}  // namespace

// CPU time is taken for the whole process, so work moved to the runner's threads still counts. The
// goal compares the 5,000-row time with the 50-row one.
BENCHMARK(network_frame)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
