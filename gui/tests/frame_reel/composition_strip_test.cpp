// The composition strip: following the selected composition and the carousel, writing ranges and
// swaps back into the composition, and the strip drawn in the Compositor tab for real files.
#include <gtest/gtest.h>

#include "panels/frame_reel/card_strip.hpp"
#include "panels/frame_reel/composition_strip.hpp"
#include "reel_fixture.hpp"

namespace wd::frame_reel_gui::test {
namespace {

namespace fr = wd::frame_reel;

fr::ReelLibraryState library_with(std::vector<fr::MediaSpan> spans) {
  fr::ReelLibraryState lib;
  fr::CompositionItem c;
  c.id = "comp_1";
  c.name = "Cut";
  c.spans = std::move(spans);
  lib.store.compositions.push_back(c);
  lib.store.selected_composition = "comp_1";
  return lib;
}

TEST(ReelCompositionStrip, FollowsTheCompositionAndTheCarousel) {
  auto lib = library_with({{"/m/a.wav", 100, 200}, {"/m/b.wav", 300, 900}});
  CompStripState st;
  st.playhead_ms = 777;
  // Spans of files off the carousel are not shown, the others in span order; new carousel files
  // get a fresh clip at the end.
  sync_comp_strip({"/m/c.wav", "/m/b.wav"}, lib, st);
  ASSERT_EQ(st.clips.size(), 2u);
  EXPECT_EQ(st.clips[0], (CompStripClip{"/m/b.wav", 300, 900, 0}));
  EXPECT_EQ(st.clips[1], (CompStripClip{"/m/c.wav", 0, 0, 0}));
  EXPECT_EQ(st.bound, "comp_1");
  EXPECT_EQ(st.playhead_ms, 0u);

  // The strip keeps its own order when the carousel reorders, and the active clip by path; a
  // swapped order stays as it was saved; a vanished clip falls back to 0.
  st.active = 1;
  sync_comp_strip({"/m/b.wav", "/m/c.wav"}, lib, st);
  EXPECT_EQ(st.clips[0].path, "/m/b.wav");
  EXPECT_EQ(st.active, 1u);
  std::swap(st.clips[0], st.clips[1]);
  st.active = 0;
  sync_comp_strip({"/m/b.wav", "/m/c.wav"}, lib, st);
  EXPECT_EQ(st.clips[0].path, "/m/c.wav") << "a swap is not undone by the next frame";
  EXPECT_EQ(st.active, 0u);
  sync_comp_strip({"/m/c.wav"}, lib, st);
  EXPECT_EQ(st.active, 0u);
  ASSERT_EQ(st.clips.size(), 1u);

  // Written back: the composition holds exactly the strip, in strip order; none selected, nothing.
  st.clips = {{"/m/c.wav", 5, 50, 60}, {"/m/b.wav", 1, 2, 3}};
  write_strip_spans(lib, st.clips);
  EXPECT_TRUE(lib.dirty);
  EXPECT_EQ(lib.store.compositions[0].spans, (std::vector<fr::MediaSpan>{{"/m/c.wav", 5, 50}, {"/m/b.wav", 1, 2}}));
  lib.dirty = false;
  lib.store.selected_composition.reset();
  write_strip_spans(lib, {});
  EXPECT_FALSE(lib.dirty);
  EXPECT_EQ(lib.store.compositions[0].spans.size(), 2u);
}

TEST(ReelCompositionStrip, StripGeometry) {
  EXPECT_EQ(strip_max_offset(10, 800), 868);
  EXPECT_EQ(strip_max_offset(2, 800), 0);
  EXPECT_EQ(strip_card_at(10, 0, 3), std::optional<std::size_t>(0));
  EXPECT_EQ(strip_card_at(170, 0, 3), std::nullopt);  // the gap between two cards
  EXPECT_EQ(strip_card_at(175, 0, 3), std::optional<std::size_t>(1));
  EXPECT_EQ(strip_card_at(5, 0, 3), std::nullopt);
  EXPECT_EQ(strip_card_at(10, 332, 3), std::optional<std::size_t>(2));
  EXPECT_EQ(strip_card_at(10, 498, 3), std::nullopt);  // past the last card
}

TEST(ReelCompositionStrip, SelectedCompositionOpensInTheCompositorAndTakesEdits) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ReelPanel p;
  fs::create_directories(p.media());
  const fs::path a = p.media() / "alpha.wav", b = p.media() / "beta.wav";
  ASSERT_TRUE(frame_reel::testing::make_lavfi("sine=frequency=300:sample_rate=8000:duration=2", a));
  ASSERT_TRUE(frame_reel::testing::make_lavfi("sine=frequency=600:sample_rate=8000:duration=3", b));
  p.add_media_folder();
  p.view().carousel = {a.string(), b.string()};
  p.frame();
  auto& lib = reel_library(p.state).library();
  fr::add_composition(lib, "Mix", {{b.string(), 500, 1500}, {a.string(), 0, 800}});
  p.primary_tab(2);
  ASSERT_TRUE(p.until([&] { return p.state.comp.clips.size() == 2 && p.state.comp.clips[0].duration_ms > 0; }));
  // The composition's order (beta, alpha) with the stored ranges; both cards drawn on the strip.
  EXPECT_EQ(p.state.comp.clips[0].path, b.string());
  EXPECT_EQ(p.state.comp.clips[0].start_ms, 500u);
  EXPECT_EQ(p.state.comp.clips[1].end_ms, 800u);
  EXPECT_TRUE(p.h.find_text("alpha.wav"));
  EXPECT_TRUE(p.h.find_text("beta.wav"));
  EXPECT_TRUE(p.h.find_text("Arrange file order and playback ranges here; they appear in the Snapshot composition list.", false));

  // The composition's first span (beta) starts active; a click on a card makes it active with the
  // playhead at its start.
  EXPECT_EQ(p.state.comp.active, 0u);
  const auto card = [&](std::string_view name) {
    std::optional<wd::test::DrawnText> at;
    for (const auto& t : p.h.drawn_texts())
      if (t.text == name && t.size < 12) at = t;
    return at;
  };
  ASSERT_TRUE(card("alpha.wav"));
  p.h.click(ImVec2(card("alpha.wav")->pos.x, card("alpha.wav")->pos.y - 40), p.body());
  EXPECT_EQ(p.state.comp.active, 1u);
  EXPECT_EQ(p.state.comp.playhead_ms, 0u);
  ASSERT_TRUE(card("beta.wav"));
  p.h.click(ImVec2(card("beta.wav")->pos.x, card("beta.wav")->pos.y - 40), p.body());
  EXPECT_EQ(p.state.comp.active, 0u);
  EXPECT_EQ(p.state.comp.playhead_ms, 500u);

  // Dragging the active clip's end line writes its new end into the composition in that frame.
  p.frame();
  const auto name = file_label(p.h, "beta.wav");
  ASSERT_TRUE(name);
  const auto lines = vertices_of(p.h, IM_COL32_WHITE, ImRect(ImVec2(0, name->pos.y), ImVec2(1600, name->pos.y + 200)));
  ASSERT_FALSE(lines.empty());
  float end_x = -1, top = 1e9f, bottom = -1e9f;
  for (const auto& v : lines) end_x = std::max(end_x, v.x), top = std::min(top, v.y), bottom = std::max(bottom, v.y);
  const float mid = (top + bottom) / 2;
  p.h.drag(ImVec2(end_x - 1, mid), ImVec2(end_x - 120, mid), p.body());
  const auto end_ms = p.state.comp.clips[0].end_ms;
  EXPECT_LT(end_ms, 1500u);
  EXPECT_GE(end_ms, 550u);
  const auto& spans = lib.store.compositions[0].spans;
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0], (fr::MediaSpan{b.string(), 500, end_ms}));
  EXPECT_EQ(spans[1], (fr::MediaSpan{a.string(), 0, 800}));
  EXPECT_EQ(fr::load_reel_store().compositions.at(0).spans, spans);
}

}  // namespace
}  // namespace wd::frame_reel_gui::test
