// The waveform editor: the zoom steps and re-centring, the zoom dialog, handle drags that keep a
// 50 ms span, and the peaks of a real half-silent tone drawn where the sound is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "frame_reel/waveforms.hpp"
#include "panels/frame_reel/meter_view.hpp"
#include "panels/frame_reel/slicer_view.hpp"
#include "repaint.hpp"
#include "panels/frame_reel/waveform_view.hpp"
#include "reel_fixture.hpp"

namespace wd::frame_reel_gui::test {
namespace {

constexpr ImU32 kPeak = IM_COL32(148, 153, 168, 255);

TEST(ReelWaveform, ZoomStepsAndSpans) {
  const std::pair<float, float> in[] = {{1.97f, 4}, {2.0f, 4}, {1.0f, 2}, {16, 32}, {32, 32}};
  for (const auto& [from, to] : in) EXPECT_EQ(zoom_in_step(from), to) << from;
  const std::pair<float, float> out[] = {{2.03f, 1}, {4.0f, 2}, {1.0f, 1}, {32, 16}};
  for (const auto& [from, to] : out) EXPECT_EQ(zoom_out_step(from), to) << from;
  EXPECT_EQ(nearest_zoom_preset(3.0f), 2);  // a tie goes to the smaller preset
  EXPECT_EQ(nearest_zoom_preset(5.9f), 4);
  EXPECT_EQ(nearest_zoom_preset(100), 32);
  EXPECT_EQ(visible_span(600000, 32), 18750u);
  EXPECT_EQ(visible_span(0, 4), 1u);
  EXPECT_EQ(visible_span(10, 4), 3u);

  // The playhead stays in the middle of the view when the ends allow, else the view keeps to them.
  SlicerState st;
  st.playhead_ms = 5000;
  rezoom(st, 10000, 4);
  EXPECT_EQ(st.view_start_ms, 5000u - 1250u);
  st.playhead_ms = 9900;
  rezoom(st, 10000, 8);  // the anchor is the playhead clamped into the old view (3750..6250)
  EXPECT_EQ(st.view_start_ms, 6250u - 625u);
  rezoom(st, 10000, 1);
  EXPECT_EQ(st.view_start_ms, 0u);
  st.playhead_ms = 100;
  st.view_start_ms = 0;
  rezoom(st, 10000, 32);
  EXPECT_EQ(st.view_start_ms, 0u);
}

struct TonePanel : ReelPanel {
  fs::path tone = media() / "tone.wav";
  // One silent second, then a loud 440 Hz second; on the carousel and opened in the slicer.
  bool open() {
    fs::create_directories(media());
    if (!frame_reel::testing::make_lavfi("aevalsrc=if(gte(t\\,1)\\,0.8*sin(2*PI*440*t)\\,0):s=8000:d=2", tone))
      return false;
    add_media_folder();
    primary_tab(1);
    if (!until([&] {
          const auto files = carousel_files(state);
          return files && !files->empty();
        }))
      return false;
    toggle_carousel(state, tone.string(), false);
    return until([&] { return state.slicer.duration_ms == 2000 && state.slicer.end_ms == 2000; });
  }
  // The waveform's rectangle: between the two span lines of a whole-file span.
  std::optional<ImRect> wave_rect() {
    const auto name = file_label(h, "tone.wav");
    if (!name) return std::nullopt;
    const auto lines = vertices_of(h, IM_COL32_WHITE, ImRect(ImVec2(0, name->pos.y), ImVec2(1600, name->pos.y + 220)));
    if (lines.empty()) return std::nullopt;
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (const auto& v : lines) {
      x0 = std::min(x0, v.x), x1 = std::max(x1, v.x), y0 = std::min(y0, v.y), y1 = std::max(y1, v.y);
    }
    return ImRect(ImVec2(x0 + 1, y0), ImVec2(x1 - 1, y1));
  }
};

TEST(ReelWaveform, KnownToneIsDrawnWhereItSoundsAndHandlesKeepASpan) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TonePanel p;
  ASSERT_TRUE(p.open()) << p.status;
  std::optional<ImRect> rect;
  std::vector<ImVec2> peaks;
  ASSERT_TRUE(p.until([&] {
    rect = p.wave_rect();
    if (!rect) return false;
    peaks = vertices_of(p.h, kPeak, *rect);
    return peaks.size() > 100;
  })) << "no peaks drawn";
  EXPECT_NEAR(rect->GetHeight(), kWaveHeight, 2);
  // Silence draws nothing above a pixel; the tone reaches far from the middle.
  const float mid_x = rect->GetCenter().x, mid_y = rect->GetCenter().y;
  float left_reach = 0, right_reach = 0;
  for (const auto& v : peaks) {
    float& reach = v.x < mid_x - 20 ? left_reach : right_reach;
    reach = std::max(reach, std::abs(v.y - mid_y));
  }
  EXPECT_LT(left_reach, 2.f);
  EXPECT_GT(right_reach, 30.f);

  // The start handle dragged past the end stops 50 ms before it; a click moves the playhead.
  p.h.drag(ImVec2(rect->Min.x + 2, mid_y), ImVec2(rect->Max.x + 40, mid_y), p.body());
  EXPECT_EQ(p.state.slicer.start_ms, 1950u);
  EXPECT_EQ(p.state.slicer.end_ms, 2000u);
  EXPECT_GE(p.state.slicer.playhead_ms, 1950u);
  p.h.drag(ImVec2(rect->Max.x - 1, mid_y), ImVec2(rect->Max.x + 100, mid_y), p.body());
  EXPECT_EQ(p.state.slicer.end_ms, 2000u);  // never past the timeline
}

TEST(ReelWaveform, ZoomDialogAppliesAPresetAroundThePlayhead) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TonePanel p;
  ASSERT_TRUE(p.open()) << p.status;
  p.state.slicer.playhead_ms = 1000;
  wave_zoom_dialog().open = true;
  wave_zoom_dialog().value = 1;
  p.frame();
  p.frame();
  const auto four = p.h.find_text("4×");
  ASSERT_TRUE(four) << "the presets are not shown";
  p.h.click(ImVec2(four->pos.x + 3, four->pos.y + 5), p.body());
  EXPECT_EQ(wave_zoom_dialog().value, 4);
  EXPECT_EQ(p.state.slicer.zoom, 1);  // nothing changes before Apply
  const auto apply = p.h.find_text("Apply");
  ASSERT_TRUE(apply);
  p.h.click(ImVec2(apply->pos.x + 3, apply->pos.y + 5), p.body());
  EXPECT_FALSE(wave_zoom_dialog().open);
  EXPECT_EQ(p.state.slicer.zoom, 4);
  EXPECT_EQ(p.state.slicer.view_start_ms, 1000u - 250u);

  // Cancel drops the pending value.
  wave_zoom_dialog().open = true;
  wave_zoom_dialog().value = 32;
  p.frame();
  p.frame();
  const auto cancel = p.h.find_text("Cancel");
  ASSERT_TRUE(cancel);
  p.h.click(ImVec2(cancel->pos.x + 3, cancel->pos.y + 5), p.body());
  EXPECT_FALSE(wave_zoom_dialog().open);
  EXPECT_EQ(p.state.slicer.zoom, 4);
}

}  // namespace

// While playback moves the level meter, the meter asks for its next frame a display frame later,
// never at once: the slicer and the composition strip draw 30 frames a second at most, whatever
// the display's rate or vsync. Stopped and settled, it asks for nothing.
TEST(ReelLevelMeter, AMovingMeterAsksForFramesAtThirtyASecondAtMost) {
  wd::test::GuiHarness h;
  frame_reel::MeterState meter;
  const frame_reel::Peaks peaks(2000, 0.8f);
  std::optional<double> asked;
  auto draw = [&](bool playing, std::uint64_t at_ms) {
    h.frame([&] {
      ImGui::Begin("meter");
      clear_repaint_request();
      show_level_meter(meter, "tone.wav", &peaks, at_ms, 20000, 72, playing);
      asked = asked_repaint_delay();
      ImGui::End();
    });
  };
  for (std::uint64_t at = 1000; at < 1200; at += 16) {
    draw(true, at);
    ASSERT_TRUE(asked) << "a moving meter asks for its next frame";
    EXPECT_GE(*asked, 1.0 / 30.0 - 1e-9) << "at " << at;
  }
  for (int i = 0; i < 600 && asked; ++i) draw(false, 1200);
  EXPECT_FALSE(asked) << "the bars settled and ask for nothing";
}

}  // namespace wd::frame_reel_gui::test
