// Caption pictures: measures, line breaking, box, outline passes, files, and goldens of whole
// captions drawn with the system's caption fonts. WD_UPDATE_GOLDENS=1 rewrites the goldens.
#include "frame_reel/cue_images.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "reel_test_support.hpp"

namespace wd::frame_reel {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The goldens live in the source tree, found through WORKDECK_SOURCE_DIR, so an update run
// rewrites the checkout's own pictures whatever the working directory is.
const fs::path kGoldens = fs::path(WORKDECK_SOURCE_DIR) / "core/tests/frame_reel/cue_goldens";

// The rows pin the formulas against a frame 640 wide. The side padding is a percentage: 8 gives 51
// (51.2 rounded), and 40 gives 256. The pad contains the outline: size 64 has pad 22 without one
// and 30 with an outline of 8. The text width is 640 - 2 x (side_px + pad), so the first row gives
// 640 - 2 x (51 + 8) = 522. In the last row that would be 68, and the floor of 80 takes over. Line
// height is 1.05 x size.
TEST(CueMeasuresTest, Table) {
  struct Case {
    float size, outline, side_pad;
    float s;
    int o, pad, side_px;
    float max_w, line_h;
  };
  const Case cases[] = {
      {20, 0, 8.0f, 20, 0, 8, 51, 522, 21},
      {40, 2.6f, 8.0f, 40, 3, 17, 51, 640 - 2 * (51 + 17), 42},
      {64, 0, 40.0f, 64, 0, 22, 256, 84, 67.2f},
      {6, -3, -5.0f, 14, 0, 8, 0, 624, 14.7f},       // sizes below their ranges
      {200, 30, 99.0f, 64, 8, 30, 256, 80, 67.2f},   // and above; the widest line falls to its floor
  };
  for (const auto& c : cases) {
    CueStyle style;
    style.size_px = c.size;
    style.outline_px = c.outline;
    const auto m = cue_measures(style, c.side_pad);
    EXPECT_FLOAT_EQ(m.size, c.s) << c.size;
    EXPECT_EQ(m.outline, c.o) << c.size;
    EXPECT_EQ(m.pad, c.pad) << c.size;
    EXPECT_EQ(m.side_px, c.side_px) << c.size;
    EXPECT_FLOAT_EQ(m.max_w, c.max_w) << c.size;
    EXPECT_FLOAT_EQ(m.line_h, c.line_h) << c.size;
  }
}

// With a fixed advance the breaks can be counted by hand: at width 35 three characters take 30 and
// a fourth would make 40, so "abc" ends there. Empty lines are dropped between and after text, yet
// a text with nothing in it still gives one empty line, so the result has a first element in these
// cases too.
TEST(CueLines, BreakTable) {
  // Every character 10 wide, "W" 100.
  const AdvanceOf adv = [](char32_t c) { return c == U'W' ? 100.0f : 10.0f; };
  struct Case {
    const char* text;
    float max_w;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\n\nb", 500, {"a", "b"}},
      {"  hello world \t", 500, {"hello world"}},
      {"abcdefghij", 35, {"abc", "def", "ghi", "j"}},
      {"abcdef", 30, {"abc", "def"}},         // exactly max_w fits
      {"abWcd", 50, {"ab", "W", "cd"}},       // a character wider than a line stands alone
      {"", 500, {""}},
      {"   ", 500, {""}},
      {"x\n\n\n", 500, {"x"}},
      {"一二三四", 25, {"一二", "三四"}},
  };
  for (const auto& c : cases) EXPECT_EQ(break_cue_lines(c.text, c.max_w, adv), c.lines) << c.text;
}

// The offsets are the whole-pixel steps within the radius, without (0, 0), where the letter itself
// goes. Radius 2 has 13 such points with the centre, hence 12. The list for radius 1 is compared
// in order: top row first, left to right.
TEST(CueOutline, OffsetsCoverTheDisc) {
  EXPECT_EQ(outline_offsets(0).size(), 0u);
  const std::vector<std::pair<int, int>> one{{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
  EXPECT_EQ(outline_offsets(1), one);
  EXPECT_EQ(outline_offsets(2).size(), 12u);
  for (auto [dx, dy] : outline_offsets(8)) EXPECT_LE(dx * dx + dy * dy, 64);
  EXPECT_EQ(outline_offsets(8).size(), 196u);
}

// The same text is drawn with and without a box. Setting the background's alpha to 0 must change
// neither width nor height, because the margin belongs to the layout and not to the box.
TEST(CuePictureTest, BoxCornersAndTransparentWithoutBox) {
  CueStyle style;
  style.bg = {10, 20, 30, 160};
  const auto boxed = make_cue_picture("Hi", style, 8);
  ASSERT_TRUE(boxed);
  const auto& p = boxed->picture;
  // Rounded corners (radius 4), the box's colour on the edges' middle.
  EXPECT_EQ(p.at(0, 0)[3], 0);
  // The leftmost pixel of the middle row lies in the box but outside the letters, so it must hold
  // the background exactly, alpha 160 included.
  EXPECT_EQ((Rgba{p.at(0, p.height / 2)[0], p.at(0, p.height / 2)[1], p.at(0, p.height / 2)[2], p.at(0, p.height / 2)[3]}),
            (Rgba{10, 20, 30, 160}));
  style.bg[3] = 0;
  const auto bare = make_cue_picture("Hi", style, 8);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->picture.width, p.width);
  EXPECT_EQ(bare->picture.height, p.height);
  // Only letters: the margin all round stays transparent.
  for (std::uint32_t x = 0; x < bare->picture.width; ++x) EXPECT_EQ(bare->picture.at(x, 0)[3], 0);
  for (std::uint32_t y = 0; y < bare->picture.height; ++y) EXPECT_EQ(bare->picture.at(0, y)[3], 0);
  // Text made of blanks gives no picture at all, which is how the caller learns that it has
  // nothing to write.
  EXPECT_FALSE(make_cue_picture(" \n\t ", style, 8));
}

// Side padding 10 is 64 pixels, so a line is 640 - 2 x (64 + 30) = 452 wide, and 400 letters need
// far more than four of those. Four lines take 4 x 67.2 + 60 = 328.8 of the 360 rows; a fifth
// would need 396. The lines beyond that are cut, and the call still succeeds.
TEST(CuePictureTest, HoldsOnlyTheLinesThatFitTheFrame) {
  CueStyle style;
  style.size_px = 64;
  style.outline_px = 8;
  const auto pic = make_cue_picture(std::string(400, 'M'), style, 10);
  ASSERT_TRUE(pic);
  EXPECT_LE(pic->picture.height, 360u);
  EXPECT_EQ(pic->lines.size(), 4u);  // (360 - 2 x 30) / 67.2
  EXPECT_LE(pic->picture.width, 640u);
}

TEST(CueImagesTest, FilesNumberedByCuePositionAndShownAtLeastOneMillisecond) {
  TempDir dir;
  // The blank second cue gets no picture but keeps its number, so the third is cue_002. The third
  // starts and ends at 5000 and is stretched to 5001, so that its time span is not empty.
  const std::vector<Cue> cues{{1, 1000, 2500, "First"}, {2, 3000, 4000, "   "}, {3, 5000, 5000, "Third"}};
  const auto images = render_cue_images(cues, CueStyle{}, 8, dir.root());
  ASSERT_TRUE(images) << images.error();
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].path, dir.root() / "cue_000.png");
  EXPECT_EQ((*images)[1].path, dir.root() / "cue_002.png");
  EXPECT_EQ((*images)[0].end_ms, 2500u);
  EXPECT_EQ((*images)[1].start_ms, 5000u);
  EXPECT_EQ((*images)[1].end_ms, 5001u);
  // PNG loses nothing, so the file read back must equal a picture made afresh from the same text
  // and style, byte for byte.
  const auto back = read_png_file((*images)[1].path);
  const auto made = make_cue_picture("Third", CueStyle{}, 8);
  ASSERT_TRUE(back && made);
  EXPECT_EQ(back->pixels, made->picture.pixels);
  // Three digits are a minimum width, not a limit: 1000 keeps its four.
  EXPECT_EQ(cue_image_name(7), "cue_007.png");
  EXPECT_EQ(cue_image_name(1000), "cue_1000.png");

  // The folder is not created on the way; the call fails and its error names the path.
  const auto failed = render_cue_images(cues, CueStyle{}, 8, dir.root() / "missing" / "folder");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("missing"), std::string::npos);

  // Without fonts the result is a success with an empty list. It does not even need the folder
  // "none" to exist, since no file is written.
  static const CueFonts no_fonts({}, {});
  const auto none = render_cue_images(cues, CueStyle{}, 8, dir.root() / "none", no_fonts);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Whole captions against pictures checked by eye once and kept.
TEST(CueGoldens, CaptionsMatchTheirGoldens) {
  struct Case {
    const char* file;
    const char* text;
    CueStyle style;
    float side_pad;
  };
  CueStyle outlined;
  outlined.font = CueFont::Sans;
  outlined.size_px = 28;
  outlined.text = {255, 230, 80, 255};
  outlined.bg = {0, 0, 0, 0};
  outlined.outline_px = 2;
  outlined.outline = {20, 20, 160, 255};
  CueStyle cjk;
  cjk.font = CueFont::Cjk;
  cjk.size_px = 32;
  // Copied from the Chinese style so that the font is the one difference; both captions begin with
  // the same characters, whose shapes depend on the region.
  CueStyle jp = cjk;
  jp.font = CueFont::Japanese;
  // With side padding 30 (192 pixels) and size 20 a line is 640 - 2 x (192 + 8) = 240 wide, which
  // forces the long caption to break.
  CueStyle wrapped;
  wrapped.size_px = 20;
  const Case cases[] = {
      {"outlined.png", "Outline, two passes\nsecond line", outlined, 8},
      {"cjk_sc.png", "直角 骨 今天很好", cjk, 8},
      {"cjk_jp.png", "直角 骨 今日はいい天気", jp, 8},
      {"wrapped.png", "A long caption with no room on one line gets broken between characters where it reaches the edge",
       wrapped, 30},
  };
  // The variable just has to be set; its value is not read, so "0" switches updating on as well.
  // An update run compares nothing.
  const bool update = std::getenv("WD_UPDATE_GOLDENS") != nullptr;
  for (const auto& c : cases) {
    const auto made = make_cue_picture(c.text, c.style, c.side_pad);
    ASSERT_TRUE(made) << c.file;
    if (update) {
      fs::create_directories(kGoldens);
      ASSERT_TRUE(write_png_file(kGoldens / c.file, made->picture)) << c.file;
      continue;
    }
    const auto golden = read_png_file(kGoldens / c.file);
    ASSERT_TRUE(golden) << c.file;
    // The sizes must agree before the bytes are compared, because the loop below indexes both
    // pictures by the golden's length.
    ASSERT_EQ(made->picture.width, golden->width) << c.file;
    ASSERT_EQ(made->picture.height, golden->height) << c.file;
    int off = 0;
    // Counts channel bytes, not pixels, that differ by more than 2. Small rounding differences in
    // the drawing pass; a single byte beyond that fails the caption.
    for (std::size_t i = 0; i < golden->pixels.size(); ++i)
      off += std::abs(int(golden->pixels[i]) - int(made->picture.pixels[i])) > 2;
    EXPECT_EQ(off, 0) << c.file;
  }
}

}  // namespace
}  // namespace wd::frame_reel
