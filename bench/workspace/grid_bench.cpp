// One headless frame of the worksheet grid, 40 columns, scrolled to the middle of the rows:
// 1,000,000 rows should cost about what 1,000 rows cost, since only the rows and columns in view
// are drawn. Run: workspace_grid_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "panels/workspace/worksheet_table.hpp"

namespace {

// Cells made on demand, so that a million rows need no memory of their own.
class GeneratedCells final : public wd::workspace::CellSource {
 public:
  explicit GeneratedCells(std::size_t rows) : rows_(rows) {}
  std::size_t row_count() const override { return rows_; }
  std::string_view cell(std::size_t row, std::size_t column) const override {
    buffer_.assign(1, 'r');
    buffer_.append(std::to_string(row));
    buffer_.push_back('c');
    buffer_.append(std::to_string(column));
    return buffer_;
  }

 private:
  std::size_t rows_;
  mutable std::string buffer_;
};

struct Headless {
  Headless() {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600, 1000);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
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

void BM_WorksheetGridFrame(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  Headless headless;
  std::vector<std::string> columns;
  for (int c = 0; c < 40; ++c) columns.push_back("column_" + std::to_string(c));
  GeneratedCells cells(rows);
  std::string status;
  wd::panels::WorksheetGridInput in;
  in.source = "bench";
  in.columns = columns;
  in.cells = &cells;
  in.module_label = "SqlPier";
  in.key = "sql_pier";
  auto body = [&] { wd::panels::show_worksheet_grid(in, status); };
  wd::panels::scroll_worksheet_to_row("sql_pier", rows / 2);
  for (int i = 0; i < 3; ++i) headless.frame(body);  // geometry made, scroll applied
  for (auto _ : state) headless.frame(body);
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_WorksheetGridFrame)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
