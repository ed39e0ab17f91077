// "Show Anyway" on a 50 MB text response, headless at 1280 x 800: the wall time from the click's
// frame to the first frame that shows the text, the heap the view adds (the body itself is held
// before), and one later frame while scrolled to the middle. Goals: first view within 0.5 s and
// the whole response within 3 times the body.
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>

#include "api_bench/runtime.hpp"
#include "bench_timing.hpp"
#include "panels/api_bench/body_view.hpp"
#include "support/gui_harness.hpp"
#include "wd/file_dialogs.hpp"

namespace {

constexpr std::size_t kSize = 50u << 20;

std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace

int main() {
  using namespace wd;
  const std::size_t start_heap = heap_in_use();
  test::GuiHarness h(ImVec2(1280, 800));
  api_bench::ApiBenchRuntimeState rt;
  rt.current_request_id = "req";
  auto& r = rt.current_response;
  {
    std::string text;
    text.reserve(kSize);
    for (std::size_t n = 0; text.size() < kSize; ++n) text += "line " + std::to_string(n) + " of a large plain text body\n";
    text.resize(kSize);
    auto full = std::make_shared<const Bytes>(text.begin(), text.end());
    r.status = 200;
    r.status_text = "OK";
    r.content_type = "text/plain";
    r.preview_kind = api_bench::PreviewKind::Text;
    r.body = std::make_shared<const std::string>();
    r.body_truncated = true;
    r.body_bytes = kSize;
    r.body_raw = std::make_shared<const Bytes>(full->begin(), full->begin() + 2097152);
    r.body_full = full;
  }
  api_bench_ui::BodyViewState view;
  std::string status;
  const api_bench_ui::BodyViewSelection selection{std::string("req"), false};
  auto frame = [&] { api_bench_ui::show_response_body(rt, selection, view, {}, status); };
  h.frame(frame);
  const std::size_t held = heap_in_use() - start_heap;
  // What the Show Anyway button records, then the first frame that draws the text.
  rt.shown_large_bodies["req"] = api_bench::response_fingerprint(r);
  const double first = bench::seconds_of([&] { h.frame(frame); });
  const std::size_t shown = heap_in_use() - start_heap;
  const double later = bench::seconds_of([&] { h.frame(frame); });
  std::printf("50 MB text, Show Anyway at 1280 x 800\n");
  std::printf("first view:        %7.1f ms (goal <= 500)\n", first * 1000);
  std::printf("next frame:        %7.1f ms\n", later * 1000);
  std::printf("heap before:       %7.1f MB (the body as received, %.2f x)\n", held / 1048576.0,
              static_cast<double>(held) / kSize);
  std::printf("heap when shown:   %7.1f MB, %.2f x the body (goal <= 3)\n", shown / 1048576.0,
              static_cast<double>(shown) / kSize);
  std::printf("lines:             %zu\n", view.json.lines.line_count());
  return 0;
}
