// The trace window headless through the panel: presets saved under a typed name and deleted from
// their row (the presets file follows, built-in names are refused), a manual change unmarking the
// preset, the busy footer and a close that forgets the result, the size line, and a whole trace of
// a picture on the board, placed beside it and written to the activity log, and a failed trace.
#include "panels/ink_slate/trace_window.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/store.hpp"
#include "ink_slate/icon_export.hpp"
#include "ink_slate_fixture.hpp"

namespace wd::panels::ink {
namespace {

using test::GuiHarness;

struct TraceFixture : InkPanelFixture {
  TraceFixture() : InkPanelFixture({.dialogs = true}) {
    body = [this] { show_ink_slate(state, services, status); };
    ink_slate::DesignStore d;
    ink_slate::build_sample_design(d);
    show(std::move(d));
  }
};

ink_slate::TracePresetStore stored_presets() { return ink_slate::load_trace_presets(); }

TEST(InkSlateTraceWindow, SavesAndDeletesPresetsInTheFile) {
  TraceFixture f;
  TraceDialogState& t = f.state.commands.trace;
  t.open = true;
  t.presets.last_used = "Poster";
  t.settings.filter_speckle = 3;
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("Poster  (built-in)"));
  EXPECT_FALSE(f.h.find_text("Saved"));  // no saved presets yet
  // Typed into the field and saved with its button: selected and last used, the field emptied.
  t.preset_name = "  Line art ";
  f.click_text("Save");
  EXPECT_EQ(f.status, "InkSlate: Preset saved");
  EXPECT_EQ(t.selected, "Line art");
  EXPECT_TRUE(t.preset_name.empty());
  auto file = stored_presets();
  ASSERT_EQ(file.presets.size(), 1u);
  EXPECT_EQ(file.presets[0].name, "Line art");
  EXPECT_EQ(file.presets[0].settings.filter_speckle, 3u);
  EXPECT_EQ(file.last_used, "Line art");

  // Refused names only say why in the window; names compare exactly.
  f.status.clear();
  struct Case {
    const char* name;
    const char* message;
  } refused[] = {{"   ", "Enter a preset name to save"},
                 {"Poster", "Cannot overwrite a built-in preset name"},
                 {" Photo ", "Cannot overwrite a built-in preset name"}};
  for (const auto& c : refused) {
    t.preset_name = c.name;
    f.click_text("Save");
    EXPECT_EQ(t.message, c.message);
    EXPECT_TRUE(f.status.empty());
  }
  t.preset_name = "poster";
  f.click_text("Save");
  EXPECT_TRUE(t.message.empty());
  // Saving an existing name again replaces its settings where it stands.
  t.settings.filter_speckle = 9;
  t.preset_name = "Line art";
  f.click_text("Save");
  file = stored_presets();
  ASSERT_EQ(file.presets.size(), 2u);
  EXPECT_EQ(file.presets[0].name, "Line art");
  EXPECT_EQ(file.presets[0].settings.filter_speckle, 9u);
  EXPECT_EQ(file.presets[1].name, "poster");

  // The selected one deleted from its row: nothing stays marked, nor last used.
  f.h.frames(2, f.body);
  ASSERT_TRUE(f.h.find_text("Saved"));
  auto row = f.h.find_text("Line art");
  ASSERT_TRUE(row);
  std::optional<test::DrawnText> del;
  for (const auto& d : f.h.drawn_texts())
    if (d.text == "Delete" && std::fabs(d.pos.y - row->pos.y) < 12) del = d;
  ASSERT_TRUE(del);
  f.h.click(ImVec2(del->pos.x + 4, del->pos.y + del->size / 2), f.body);
  EXPECT_EQ(f.status, "InkSlate: Deleted preset “Line art”");
  EXPECT_TRUE(t.selected.empty());
  file = stored_presets();
  ASSERT_EQ(file.presets.size(), 1u);
  EXPECT_EQ(file.presets[0].name, "poster");
  EXPECT_FALSE(file.last_used);
}

TEST(InkSlateTraceWindow, AManualChangeUnmarksThePreset) {
  TraceFixture f;
  TraceDialogState& t = f.state.commands.trace;
  t.open = true;
  f.click_text("Poster  (built-in)");
  EXPECT_EQ(t.selected, "Poster");
  EXPECT_EQ(t.settings.color_precision, 8);
  f.click_text("Advanced parameters");
  f.click_text("Binary");
  EXPECT_FALSE(t.settings.color_mode_color);
  EXPECT_TRUE(t.selected.empty());
  // Slider values stay whole for whole-number fields.
  f.click_text("Photo  (built-in)");
  EXPECT_EQ(t.selected, "Photo");
  auto label = f.h.find_text("Corner threshold");
  ASSERT_TRUE(label);
  f.h.click(ImVec2(label->pos.x + 140 + 4 + 40, label->pos.y + label->size / 2), f.body);
  EXPECT_TRUE(t.selected.empty());
  EXPECT_LT(t.settings.corner_threshold, 180);
}

// At 1024 × 700 with Advanced parameters open, the window fits the screen: its middle scrolls and
// Trace and Cancel stay in view below it.
TEST(InkSlateTraceWindow, AtTheSmallestSizeTheWindowFitsAndScrollsItsMiddle) {
  InkPanelFixture f({.display = {1024, 700}, .dialogs = true});
  f.body = [&] { show_ink_slate(f.state, f.services, f.status); };
  ink_slate::DesignStore d;
  ink_slate::build_sample_design(d);
  f.show(std::move(d));
  f.state.commands.trace.open = true;
  f.click_text("Advanced parameters");
  f.h.move_mouse(ImVec2(2, 2));
  f.h.frames(3, f.body);
  auto in_view = [&](const char* text) {
    auto t = f.h.find_text(text);
    return t && t->pos.y >= 0 && t->pos.y + t->size <= 700;
  };
  EXPECT_TRUE(in_view("Trace")) << "the Trace button";
  EXPECT_TRUE(in_view("Cancel")) << "the Cancel button";
  auto middle = f.h.find_text("Corner threshold");
  ASSERT_TRUE(middle);
  const float before = middle->pos.y;
  const float trace_y = f.h.find_text("Trace")->pos.y;
  f.h.move_mouse(ImVec2(middle->pos.x, std::min(middle->pos.y, 600.0f)));
  for (int i = 0; i < 6; ++i) {
    f.h.io().MouseWheel = -3;
    f.h.frame(f.body);
  }
  f.h.frames(2, f.body);
  auto after = f.h.find_text("Corner threshold");
  EXPECT_TRUE(!after || after->pos.y < before - 20) << "the middle scrolls";
  ASSERT_TRUE(f.h.find_text("Trace"));
  EXPECT_EQ(f.h.find_text("Trace")->pos.y, trace_y) << "the buttons stay where they were";
  EXPECT_TRUE(in_view("Trace"));
}

TEST(InkSlateTraceWindow, ClosingWhileBusyForgetsTheResult) {
  TraceFixture f;
  TraceDialogState& t = f.state.commands.trace;
  t.open = true;
  t.path = "pic.png";
  // A finished trace still showing its full bar.
  t.done = ink_slate::TracePlacement{};
  t.done->shapes = {ink_slate::new_shape("traced", 1, 1, 5, 5)};
  t.finished_at = std::chrono::steady_clock::now() + std::chrono::hours(1);
  const std::size_t before = f.board().shapes.size();
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("100%"));
  EXPECT_FALSE(f.h.find_text("Cancel"));
  f.click_text("Trace");  // disabled while busy
  EXPECT_FALSE(t.job.valid());
  f.click_text("Close");
  EXPECT_FALSE(t.open);
  EXPECT_FALSE(t.done);
  f.h.frames(2, f.body);
  EXPECT_EQ(f.board().shapes.size(), before);
  // Opened again: idle, with "Cancel".
  t.open = true;
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("Cancel"));
  EXPECT_FALSE(f.h.find_text("100%"));
}

TEST(InkSlateTraceWindow, ProgressIsClampedToAFullBar) {
  GuiHarness h;
  h.frames(2, [] { show_trace_busy_row(1.3f); });
  EXPECT_TRUE(h.find_text("100%"));
}

TEST(InkSlateTraceWindow, SizeLine) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  TraceDialogState t;
  EXPECT_EQ(trace_size_line(t), "Size: natural size (no board image box) · unknown file size (trace uses original pixels)");
  t.box = ink_slate::Box{5, 5, -120.4f, 80};
  t.image_size = {60, 40};
  EXPECT_EQ(trace_size_line(t), "Size: 120×80px on board · 60×40px file (trace uses original pixels)");
}

TEST(InkSlateTraceWindow, TracesTheBoardPictureIntoPathsBesideIt) {
  TraceFixture f;
  // A black square on white, shown on the board at twice its size.
  ink_slate::RgbaImage img(40, 40);
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      const bool ink = x >= 10 && x < 30 && y >= 10 && y < 30;
      auto* p = img.at(x, y);
      p[0] = p[1] = p[2] = ink ? 0 : 255;
      p[3] = 255;
    }
  const auto file = f.home.data() / "square.png";
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(store::write_atomic(file, *ink_slate::encode_png(img)));
  auto& ab = f.board();
  ab.shapes = {ink_slate::new_image_shape("pic", file.string(), 100, 50, 80, 80)};
  ab.selected_shape = ab.shapes[0].id;

  begin_trace(f.state, f.services, f.status);
  ASSERT_TRUE(f.until([&] { return f.state.commands.trace.open; }));
  TraceDialogState& t = f.state.commands.trace;
  EXPECT_EQ(trace_size_line(t), "Size: 80×80px on board · 40×40px file (trace uses original pixels)");
  t.settings.color_mode_color = false;
  t.settings.path_mode = 2;
  start_trace(f.state, f.services, f.status);
  EXPECT_EQ(f.status, "InkSlate: Tracing…");
  ASSERT_TRUE(f.until([&] { return f.board().shapes.size() > 1; })) << f.status;
  ASSERT_EQ(f.board().shapes.size(), 2u);
  const auto& traced = f.board().shapes[1];
  // The pixel outline of the square, scaled 2x and placed 24 units right of the picture.
  auto b = ink_slate::compute_shape_bounds(traced);
  EXPECT_NEAR(b.x, 100 + 80 + 24 + 20, 0.01);
  EXPECT_NEAR(b.y, 50 + 20, 0.01);
  EXPECT_NEAR(b.w, 40, 0.01);
  ASSERT_FALSE(f.state.canvas.activity_log.empty());
  EXPECT_EQ(f.state.canvas.activity_log.back(), "Traced image → 1 editable path(s)");
  EXPECT_EQ(f.status.rfind("InkSlate: Traced preview placed · ", 0), 0u) << f.status;
  EXPECT_EQ(stored_presets().last_used, "Default");
}


// A trace job that fails says why in the window and once in the status line, and places nothing.
TEST(InkSlateTraceWindow, AFailedTraceIsReportedInTheWindowAndStatus) {
  TraceFixture f;
  const auto file = f.home.data() / "square.png";
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(store::write_atomic(file, *ink_slate::encode_png(ink_slate::RgbaImage(8, 8))));
  auto& ab = f.board();
  ab.shapes = {ink_slate::new_image_shape("pic", file.string(), 0, 0, 8, 8)};
  ab.selected_shape = ab.shapes[0].id;
  begin_trace(f.state, f.services, f.status);
  ASSERT_TRUE(f.until([&] { return f.state.commands.trace.open; }));
  // The picture is spoiled after the window opened: the trace job cannot read it.
  ASSERT_TRUE(store::write_atomic(file, "not a picture"));
  start_trace(f.state, f.services, f.status);
  TraceDialogState& t = f.state.commands.trace;
  ASSERT_TRUE(f.until([&] { return f.status.rfind("InkSlate: Trace failed — ", 0) == 0; })) << f.status;
  EXPECT_FALSE(t.message.empty());
  EXPECT_EQ(f.status, "InkSlate: Trace failed — " + t.message);
  EXPECT_FALSE(t.job.valid());
  EXPECT_EQ(f.board().shapes.size(), 1u);
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text(t.message)) << "the window shows why";
  f.status = "untouched";
  f.h.frames(3, f.body);
  EXPECT_EQ(f.status, "untouched");
}

// At 1024 × 700 with Advanced parameters open, what a press of Trace answers (the refusal, the
// progress) is drawn in view between the scrolling middle and the buttons, not at the end of the
// middle below the fold.
TEST(InkSlateTraceWindow, TheAnswerToTraceIsInViewAtTheSmallestSize) {
  InkPanelFixture f({.display = {1024, 700}, .dialogs = true});
  f.body = [&] { show_ink_slate(f.state, f.services, f.status); };
  ink_slate::DesignStore d;
  ink_slate::build_sample_design(d);
  f.show(std::move(d));
  const auto file = f.home.data() / "square.png";
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(store::write_atomic(file, *ink_slate::encode_png(ink_slate::RgbaImage(8, 8))));
  auto& ab = f.board();
  ab.shapes = {ink_slate::new_image_shape("pic", file.string(), 0, 0, 8, 8)};
  ab.selected_shape = ab.shapes[0].id;
  begin_trace(f.state, f.services, f.status);
  ASSERT_TRUE(f.until([&] { return f.state.commands.trace.open; }));
  f.h.frames(2, f.body);
  f.click_text("Advanced parameters");
  f.h.frames(3, f.body);
  ASSERT_TRUE(store::write_atomic(file, "not a picture"));  // the trace job cannot read it
  f.click_text("Trace");
  TraceDialogState& t = f.state.commands.trace;
  ASSERT_TRUE(f.until([&] { return !t.job.valid() && !t.message.empty(); })) << f.status;
  auto in_view = [&](const std::string& answer) {
    f.h.frames(3, f.body);
    const auto text = f.h.find_text(answer);
    const auto trace = f.h.find_text("Trace");
    ImGuiWindow* middle = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->Active && std::string_view(w->Name).find("##ink_trace_middle") != std::string_view::npos) middle = w;
    if (!text || !trace || !middle) return testing::AssertionFailure() << "not drawn: " << answer;
    if (text->pos.y < middle->InnerClipRect.Max.y - 1)
      return testing::AssertionFailure() << answer << " is in the scrolling middle, at " << text->pos.y;
    if (text->pos.y + text->size > trace->pos.y || text->pos.y + text->size > 700)
      return testing::AssertionFailure() << answer << " is below the buttons, at " << text->pos.y;
    return testing::AssertionSuccess();
  };
  EXPECT_TRUE(in_view(t.message));
  // A trace under way: its bar and stage.
  t.message.clear();
  t.done = ink_slate::TracePlacement{};
  t.finished_at = std::chrono::steady_clock::now() + std::chrono::hours(1);
  EXPECT_TRUE(in_view("100%"));
}

}  // namespace
}  // namespace wd::panels::ink
