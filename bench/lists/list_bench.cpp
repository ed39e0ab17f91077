// One headless frame of the shared list widget, with the selection in the middle of the list and
// the view scrolled there: 100,000 items should cost about what 100 items cost, since only the
// rows in view are laid out and painted.
// Run: list_widget_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "font_atlas.hpp"
#include "fonts.hpp"
#include "panels/list_widget/named_list.hpp"

namespace wd::lists {

struct BenchItem {
  std::string id;
  std::string name;
  std::uint64_t created = 0;
};

template <>
struct ListItemTraits<BenchItem> : BasicItemTraits<BenchItem> {
  static BenchItem create(std::string name) { return {"new", std::move(name), 0}; }
  static BenchItem duplicate(const BenchItem&, std::string name) { return {"dup", std::move(name), 0}; }
  static RowLook look(const BenchItem& item) { return seconds_look(item, glyph::kFolder); }
};

namespace {

struct Headless {
  Headless() {
    static ImFontAtlas* atlas = [] {
      auto* a = new ImFontAtlas();
      fonts::bake_font_atlas(fonts::build_font_definitions(), a, fonts::default_bake_plan());
      return a;
    }();
    ctx = ImGui::CreateContext(atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60.0f;
  }
  ~Headless() { ImGui::DestroyContext(ctx); }
  template <class F>
  void frame(F&& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
    ImGui::Render();
  }
  ImGuiContext* ctx = nullptr;
};

void BM_NamedListFrame(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<BenchItem> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    items.push_back({"item_" + std::to_string(i), "Item number " + std::to_string(i), 1700000000});
  std::optional<std::string> selected = items[count / 2].id;
  NamedListState list_state;
  NamedListTexts texts;
  texts.list_id = "bench_list";
  texts.empty_text = "Nothing";
  Headless headless;
  auto body = [&] { show_named_list(items, selected, list_state, true, std::nullopt, texts); };
  headless.frame(body);
  // Scroll the rows (the child window "bench_list" inside the frame) to the selected item.
  for (ImGuiWindow* w : GImGui->Windows) {
    std::string_view name(w->Name);
    std::string_view last = name.substr(name.rfind('/') + 1);
    if (last.starts_with("bench_list_") && !last.starts_with("bench_list_frame"))
      ImGui::SetScrollY(w, static_cast<float>(count / 2) * 28.0f);
  }
  headless.frame(body);
  for (auto _ : state) headless.frame(body);
  state.counters["items"] = static_cast<double>(count);
  // What one frame drew, to see that both sizes show a screenful of rows.
  state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_NamedListFrame)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace wd::lists

BENCHMARK_MAIN();
