// One headless frame of PaperTurn's panel showing a document in its preview hub: a Markdown text
// laid out as 500 pages against the same kind of text on 5 pages. The goal is at most 1.5 times
// the CPU time for the long document (only the visible pages are drawn).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "i18n.hpp"
#include "paper_turn/markdown_view.hpp"
#include "panels/paper_turn/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"

namespace pg = wd::paper_turn_gui;
namespace pt = wd::paper_turn;

namespace {

class NullSink final : public pg::TextureSink {
 public:
  ImTextureID create(const pg::RgbaImage&) override { return reinterpret_cast<ImTextureID>(std::uintptr_t{1}); }
  void destroy(ImTextureID) override {}
};

void hub_frame(benchmark::State& st) {
  const int pages = static_cast<int>(st.range(0));
  // About 45 lines fill an A4 page of the layout.
  std::string md = "# Report\n\n";
  for (int i = 0; i < pages * 45; ++i) md += "Line " + std::to_string(i) + " of the long report text.\n\n";
  const auto dir = std::filesystem::temp_directory_path() / ("paper_turn_bench_" + std::to_string(pages));
  std::filesystem::create_directories(dir);
  const auto file = dir / "report.md";
  std::ofstream(file) << md;

  wd::test::GuiHarness h;
  wd::set_current_lang(h.context(), wd::AppLocale::En);
  NullSink sink;
  wd::jobs::JobRunner runner;
  pg::TextureCache cache(sink, runner);
  wd::dialogs::FakeDialogs dialogs;
  std::string status, agent;
  wd::shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  pg::PaperTurnState state;
  state.loaded = true;  // no store
  state.persist.selected = file.string();
  pg::PagesState ps;
  ps.path = file.string();
  ps.markdown = md;
  ps.pages = std::make_shared<const pt::PagedDoc>(pt::layout_markdown_pages(md, {}));
  st.counters["pages"] = static_cast<double>(ps.pages->pages.size());
  state.pages = std::move(ps);
  auto body = [&] { pg::show_paper_turn(state, args); };
  h.frames(3, body);
  for (auto _ : st) h.frame(body);
  runner.shutdown();
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(hub_frame)->Arg(5)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
