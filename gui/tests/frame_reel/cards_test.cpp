// Carousel cards: the face painter's geometry, and cards of real files made by ffmpeg showing a
// poster texture (video) and level bars (audio).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "panels/frame_reel/card_strip.hpp"
#include "panels/frame_reel/cards.hpp"
#include "wd/paint.hpp"
#include "reel_fixture.hpp"

namespace wd::frame_reel_gui::test {
namespace {

constexpr ImU32 kBar = IM_COL32(130, 140, 155, 255);
constexpr ImU32 kPlain = IM_COL32(24, 27, 33, 255);

struct Painted {
  std::vector<ImDrawVert> verts;
  std::vector<ImTextureID> textures;
  // The vertical extent of the bar-coloured vertices within [x0, x1).
  std::optional<std::pair<float, float>> bar_extent(float x0, float x1) const {
    std::optional<std::pair<float, float>> e;
    for (const auto& v : verts) {
      if (v.col != kBar || v.pos.x < x0 || v.pos.x >= x1) continue;
      if (!e) e = std::pair{v.pos.y, v.pos.y};
      e->first = std::min(e->first, v.pos.y);
      e->second = std::max(e->second, v.pos.y);
    }
    return e;
  }
  bool has_colour(ImU32 c) const {
    return std::any_of(verts.begin(), verts.end(), [&](const ImDrawVert& v) { return v.col == c; });
  }
};

Painted paint(const ImRect& rect, std::vector<float> levels, std::optional<textures::Texture> poster) {
  wd::test::GuiHarness h;
  Painted out;
  h.frame([&] {
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    const int first = draw->VtxBuffer.Size, first_cmd = draw->CmdBuffer.Size;
    paint_level_bars(draw, rect, levels, poster);
    for (int i = first; i < draw->VtxBuffer.Size; ++i) out.verts.push_back(draw->VtxBuffer[i]);
    for (int i = std::max(first_cmd - 1, 0); i < draw->CmdBuffer.Size; ++i) out.textures.push_back(draw->CmdBuffer[i].TextureId);
  });
  return out;
}

TEST(ReelCards, LevelBarsOnThePlainFaceAndOverAPoster) {
  const ImRect rect(ImVec2(100, 100), ImVec2(200, 200));
  // Four levels over 100 points: bars of (100 - 6) / 4 = 23.5 points, 2 apart.
  const Painted plain = paint(rect, {1.0f, 0.0f, 0.5f, -1.0f}, std::nullopt);
  EXPECT_TRUE(plain.has_colour(kPlain));
  const auto full = plain.bar_extent(100, 123.5f);
  ASSERT_TRUE(full);
  EXPECT_NEAR(full->first, 150 - 42, 0.6);  // 84 % of the height, centred
  EXPECT_NEAR(full->second, 150 + 42, 0.6);
  EXPECT_FALSE(plain.bar_extent(125.5f, 149));  // a level of 0 leaves a gap
  const auto half = plain.bar_extent(151, 174.5f);
  ASSERT_TRUE(half);
  EXPECT_NEAR(half->second - half->first, 42, 1.1);
  EXPECT_FALSE(plain.bar_extent(176.5f, 200));  // and so does a negative one

  // A poster of 1 x 1 counts as none.
  const auto id = reinterpret_cast<ImTextureID>(std::uintptr_t{77});
  const Painted tiny = paint(rect, {1.0f}, textures::Texture{id, 1, 1});
  EXPECT_TRUE(tiny.has_colour(kPlain));
  EXPECT_EQ(std::count(tiny.textures.begin(), tiny.textures.end(), id), 0);

  // Over a poster the bars keep to the bottom third, 0.46 of its height to each side, shadowed.
  const Painted over = paint(rect, {1.0f}, textures::Texture{id, 168, 95});
  EXPECT_FALSE(over.has_colour(kPlain));
  EXPECT_GE(std::count(over.textures.begin(), over.textures.end(), id), 1);
  const auto bar = over.bar_extent(100, 200);
  ASSERT_TRUE(bar);
  const float third = 100.f / 3, mid = 200 - third / 2;
  EXPECT_NEAR(bar->first, mid - 0.46f * third, 0.6);
  EXPECT_NEAR(bar->second, mid + 0.46f * third, 0.6);
  EXPECT_TRUE(over.has_colour(IM_COL32(0, 0, 0, 90)));
}

// A card's text breaks at blanks ("file not / found", never "fo / und"), a word wider than the row
// where it must, and a third row's worth ends the second in "…".
TEST(ReelCards, CardTextsBreakAtBlanks) {
  wd::test::GuiHarness h;
  h.frame([&] {
    const float size = 10;
    const float width = paint::text_width("cannot read: file not", size) + 1;
    struct Case {
      std::string text;
      std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"cannot read: file not found", {"cannot read: file not", "found"}},
        {"cannot read: file not  found", {"cannot read: file not", " found"}},
        {"short one", {"short one"}},
    };
    for (const auto& c : cases) EXPECT_EQ(card_text_rows(c.text, width, size), c.rows) << c.text;
    // One word wider than the row breaks inside it; no row is wider than asked.
    const std::string word(60, 'x');
    const auto rows = card_text_rows(word, width, size);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].substr(rows[1].size() - std::string("…").size()), "…");
    for (const auto& r : rows) EXPECT_LE(paint::text_width(r, size), width) << r;
    // Every row of a long text of words but the last ends before a blank of the text.
    const std::string words = "one two three four five six seven eight nine ten eleven";
    const auto long_rows = card_text_rows(words, width, size);
    ASSERT_EQ(long_rows.size(), 2u);
    EXPECT_EQ(words.find(long_rows[0] + " "), 0u) << long_rows[0];
  });
}

TEST(ReelCards, SizeTexts) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {5ull << 30, "5.0 GB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(ReelCards, VideoCardShowsItsPosterAndAudioCardItsLevelBars) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ReelPanel p;
  fs::create_directories(p.media());
  ASSERT_TRUE(frame_reel::testing::make_lavfi("testsrc=size=320x180:rate=10:duration=1", p.media() / "clip.mp4",
                                              {"-c:v", "libx264", "-pix_fmt", "yuv420p"}));
  ASSERT_TRUE(frame_reel::testing::make_lavfi("sine=frequency=440:sample_rate=8000:duration=2",
                                              p.media() / "tone.wav"));
  p.add_media_folder();
  p.primary_tab(0);

  // The poster comes from a job and is uploaded once, at its fitted size, then drawn every frame.
  ASSERT_TRUE(p.until([&] {
    if (p.uploads.sizes.empty()) return false;
    return p.drew_texture(p.uploads.sizes.begin()->first);
  })) << p.status;
  ASSERT_EQ(p.uploads.sizes.size(), 1u);  // no poster for the audio file
  EXPECT_EQ(p.uploads.sizes.begin()->second.first, 168);  // fitted to the card's width
  EXPECT_GE(p.uploads.sizes.begin()->second.second, 90);
  p.frame();
  EXPECT_EQ(p.uploads.sizes.size(), 1u);

  // The audio card's face fills with bars once its waveform is known.
  std::optional<wd::test::DrawnText> name;
  ASSERT_TRUE(p.until([&] {
    name.reset();
    for (const auto& t : p.h.drawn_texts())
      if (t.text == "tone.wav" && (!name || t.pos.x > name->pos.x)) name = t;
    if (!name) return false;
    const ImRect face(ImVec2(name->pos.x + 4, name->pos.y - 96), ImVec2(name->pos.x + 150, name->pos.y - 10));
    return p.h.drew_colour(kBar, face);
  })) << p.status;
}

}  // namespace
}  // namespace wd::frame_reel_gui::test

namespace wd::frame_reel_gui::test {
namespace {

// Picture cards show the picture itself, shrunk in a job to the card's face.
TEST(ReelCards, PictureCardsShowTheirPictures) {
  ASSERT_TRUE(have_ffmpeg()) << "ffmpeg comes with scripts/install-deps.sh";
  ReelPanel p;
  fs::create_directories(p.media());
  ASSERT_TRUE(frame_reel::testing::make_lavfi("color=c=red:s=640x360:d=1", p.media() / "red.png", {"-frames:v", "1"}));
  ASSERT_TRUE(frame_reel::testing::make_lavfi("color=c=blue:s=200x100:d=1", p.media() / "blue.jpg", {"-frames:v", "1"}));
  p.add_media_folder();
  p.primary_tab(0);
  ASSERT_TRUE(p.until([&] {
    if (p.uploads.sizes.size() < 2) return false;
    for (const auto& [key, size] : p.uploads.sizes)
      if (!p.drew_texture(key)) return false;
    return true;
  })) << p.status;
  std::vector<std::pair<int, int>> sizes;
  for (const auto& [key, size] : p.uploads.sizes) sizes.push_back(size);
  std::sort(sizes.begin(), sizes.end());
  // The large one shrunk to twice the face (336 x 192) keeping its shape; the small one whole.
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{200, 100}, {336, 189}}));
}

}  // namespace
}  // namespace wd::frame_reel_gui::test
