// One headless frame of the code editor showing a JSON text with colour sections, scrolled to the
// middle: a 5 MB text should cost about what a 5 KB text costs, since only the visible rows are
// laid out, coloured and drawn. Also the cost of one typed character in each, and of the first
// frame (the wrap index over the whole text).
//   code_editor_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "support/gui_harness.hpp"
#include "wd/code_editor.hpp"

namespace {

// A JSON colourer of the usual kind: keys, strings, numbers and literals by local context.
class JsonColours final : public wd::richtext::Highlighter {
 public:
  explicit JsonColours(bool line_local) : line_local_(line_local) {}
  void highlight(std::string_view t, std::vector<wd::richtext::ColourSection>& out) const override {
    auto push = [&](std::size_t b, std::size_t e, ImU32 c) {
      out.push_back({static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e), c});
    };
    std::size_t i = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        std::size_t e = i + 1;
        while (e < t.size() && t[e] != '"') e += t[e] == '\\' ? 2 : 1;
        e = std::min(e + 1, t.size());
        std::size_t k = e;
        while (k < t.size() && (t[k] == ' ' || t[k] == '\n')) ++k;
        push(i, e, k < t.size() && t[k] == ':' ? IM_COL32(97, 175, 239, 255) : IM_COL32(152, 195, 121, 255));
        i = e;
      } else if ((c >= '0' && c <= '9') || c == '-') {
        std::size_t e = i + 1;
        while (e < t.size() && ((t[e] >= '0' && t[e] <= '9') || t[e] == '.' || t[e] == 'e')) ++e;
        push(i, e, IM_COL32(209, 154, 102, 255));
        i = e;
      } else if (c == 't' || c == 'f' || c == 'n') {
        std::size_t e = i;
        while (e < t.size() && t[e] >= 'a' && t[e] <= 'z') ++e;
        push(i, e, IM_COL32(80, 170, 210, 255));
        i = e;
      } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
        push(i, i + 1, IM_COL32(140, 148, 160, 255));
        ++i;
      } else {
        ++i;
      }
    }
  }
  bool line_local() const override { return line_local_; }

 private:
  bool line_local_;
};

std::string json_text(std::size_t bytes) {
  std::string s = "[\n";
  for (int i = 0; s.size() < bytes; ++i) {
    s += "  {\"id\": " + std::to_string(i) + ", \"name\": \"item number " + std::to_string(i) +
         "\", \"active\": " + (i % 3 ? "true" : "false") + ", \"score\": " + std::to_string(i * 0.37) +
         ", \"tags\": [\"alpha\", \"beta\", \"gamma\"], \"note\": \"a longer piece of text that wraps in a narrow editor\"},\n";
  }
  s += "  {}\n]\n";
  return s;
}

struct Setup {
  wd::test::GuiHarness h{ImVec2(1280, 800)};
  wd::richtext::CodeDocument doc;
  JsonColours colours;
  wd::CodeEditorOptions options;
  wd::CodeEditorStats stats;
  wd::test::Body body = [this] { stats = wd::code_editor("bench", doc, options).stats; };

  Setup(std::size_t bytes, bool line_local) : doc(json_text(bytes)), colours(line_local) {
    options.size = ImVec2(900, 700);
    options.line_numbers = true;
    options.highlighter = &colours;
    h.frames(2, body);
    // Scroll to the middle of the rows.
    ImGuiContext& g = *h.context();
    for (ImGuiWindow* w : g.Windows) {
      if (w->ParentWindow && w->ChildId != 0) w->ScrollTarget.y = w->ScrollMax.y * 0.5f;
    }
    h.frames(2, body);
  }
};

void BM_ScrolledFrame(benchmark::State& state) {
  Setup s(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) s.h.frame(s.body);
  state.counters["rows"] = static_cast<double>(s.stats.total_rows);
  state.counters["first_row"] = static_cast<double>(s.stats.first_row);
  state.counters["drawn"] = static_cast<double>(s.stats.rows_drawn);
}
// Bytes, and whether the colourer works line by line (1) or over the whole text (0).
BENCHMARK(BM_ScrolledFrame)->Args({5 * 1024, 1})->Args({5 * 1024 * 1024, 1})->Args({5 * 1024, 0})->Args({5 * 1024 * 1024, 0})
    ->Unit(benchmark::kMicrosecond);

// A typed character and its frame, in the middle of the text.
void BM_TypeInMiddle(benchmark::State& state) {
  Setup s(static_cast<std::size_t>(state.range(0)), true);
  s.doc.move_caret(s.doc.size() / 2, false);
  for (auto _ : state) {
    s.doc.insert_text("x");
    s.h.frame(s.body);
  }
}
BENCHMARK(BM_TypeInMiddle)->Arg(5 * 1024)->Arg(5 * 1024 * 1024)->Unit(benchmark::kMicrosecond);

// The first frame of a new text: line index and wrap index over all of it.
void BM_FirstFrame(benchmark::State& state) {
  wd::test::GuiHarness h{ImVec2(1280, 800)};
  const std::string text = json_text(static_cast<std::size_t>(state.range(0)));
  JsonColours colours(true);
  wd::CodeEditorOptions options;
  options.size = ImVec2(900, 700);
  options.highlighter = &colours;
  int n = 0;
  for (auto _ : state) {
    wd::richtext::CodeDocument doc(text);
    const std::string id = "first" + std::to_string(n++);
    h.frame([&] { wd::code_editor(id.c_str(), doc, options); });
  }
}
BENCHMARK(BM_FirstFrame)->Arg(5 * 1024)->Arg(5 * 1024 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
