// Caption letters: blending, faces and fallbacks, line steps and clipping, with the fonts the
// program ships with (fonts-dejavu-core, fonts-noto-cjk).
#include "frame_reel/cue_text.hpp"

#include <gtest/gtest.h>

#include "common/font_files.hpp"

namespace wd::frame_reel {
namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// A collection file with several faces in it, which is why a tag such as "KR" is needed to pick
// one.
constexpr const char* kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Gives null when the file can't be read, so a test that uses the face directly has to check it
// first. The tag stays empty for a file with a single face.
CueFacePtr face(const char* path, std::string_view tag = {}) {
  auto bytes = font_files::read_whole_file(path);
  return bytes ? CueFace::load(bytes, 0, tag) : nullptr;
}

// "sans" is DejaVu (no Hangul); the fallback chain is DejaVu then Noto's Korean face.
const CueFonts& latin_with_korean_fallback() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Families other than Sans get no face of their own and go straight to the fallback
  // chain.
  static const CueFonts fonts(
      [](CueFont f) { return f == CueFont::Sans ? face(kDejaVu) : nullptr; },
      [] { return std::vector<CueFacePtr>{face(kDejaVu), face(kNotoCjk, "KR")}; });
  return fonts;
}

// Empty functions stand in for both font sources, which leaves the built-in estimates for sizes
// and no letters to draw.
const CueFonts& no_fonts() {
  static const CueFonts fonts({}, {});
  return fonts;
}

// Starts at byte 3 and steps by 4, so it reads just the alpha channel; the faintest edge pixel
// counts too.
int ink_count(const RgbaPicture& pic) {
  int n = 0;
  for (std::size_t i = 3; i < pic.pixels.size(); i += 4) n += pic.pixels[i] != 0;
  return n;
}

// Rows whose pixels carry ink above half coverage.
std::vector<int> inked_rows(const RgbaPicture& pic) {
  // Rows come out in ascending order and at most once, since the inner loop stops at the first
  // dark pixel. Faint edge rows are left out, so that a letter's last row can be compared with its
  // baseline.
  std::vector<int> rows;
  for (std::uint32_t y = 0; y < pic.height; ++y)
    for (std::uint32_t x = 0; x < pic.width; ++x)
      if (pic.at(x, y)[3] > 127) {
        rows.push_back(static_cast<int>(y));
        break;
      }
  return rows;
}

// Colours are stored unmultiplied: half alpha over an empty pixel keeps 200, 100, 50 and does not
// darken them. A second pass covers half of what is still open: 0.502 + 0.502 x 0.498 = 0.752, or
// 192 of 255. Halves round up, so coverage 0.5 of 255 gives 128.
TEST(CueBlend, StraightAlphaSourceOver) {
  struct Case {
    const char* name;
    Rgba before;
    Rgba colour;
    float coverage;
    int times;
    Rgba after;
  };
  const Case cases[] = {
      {"half alpha over transparent keeps the colour", {0, 0, 0, 0}, {200, 100, 50, 128}, 1.0f, 1, {200, 100, 50, 128}},
      {"half alpha twice", {0, 0, 0, 0}, {200, 100, 50, 128}, 1.0f, 2, {200, 100, 50, 192}},
      {"opaque replaces", {10, 20, 30, 77}, {255, 0, 0, 255}, 1.0f, 1, {255, 0, 0, 255}},
      {"half-covered edge over transparent", {0, 0, 0, 0}, {255, 255, 255, 255}, 0.5f, 1, {255, 255, 255, 128}},
      {"coverage above one counts as one", {0, 0, 0, 0}, {9, 9, 9, 255}, 3.0f, 1, {9, 9, 9, 255}},
      {"no coverage leaves the pixel", {1, 2, 3, 4}, {255, 255, 255, 255}, 0.0f, 1, {1, 2, 3, 4}},
      {"transparent colour leaves the pixel", {1, 2, 3, 4}, {255, 255, 255, 0}, 1.0f, 1, {1, 2, 3, 4}},
      {"half white over opaque black", {0, 0, 0, 255}, {255, 255, 255, 255}, 0.5f, 1, {128, 128, 128, 255}},
  };
  for (const auto& c : cases) {
    Rgba px = c.before;
    // Blends in place, so a repeated pass starts from the result of the one before.
    for (int i = 0; i < c.times; ++i) blend_glyph_coverage(px.data(), c.colour, c.coverage);
    EXPECT_EQ(px, c.after) << c.name;
  }
}

TEST(CueFontsTest, CjkCollectionFacesAreChosenByFamily) {
  const auto& fonts = system_cue_fonts();
  ASSERT_TRUE(fonts.family_face(CueFont::Cjk));
  EXPECT_EQ(fonts.family_face(CueFont::Cjk)->family_name(), "Noto Sans CJK SC");
  EXPECT_EQ(fonts.family_face(CueFont::Japanese)->family_name(), "Noto Sans CJK JP");
  EXPECT_EQ(fonts.family_face(CueFont::Korean)->family_name(), "Noto Sans CJK KR");
  // Default has no face of its own; its text relies on the fallback chain, which therefore must
  // not be empty.
  EXPECT_FALSE(fonts.family_face(CueFont::Default));
  ASSERT_FALSE(fonts.fallback().empty());
  // The faces really differ: 直 is drawn differently in Chinese and Japanese.
  RgbaPicture sc(48, 48), jp(48, 48);
  // Both pictures get the same character, place and size, so a difference can come only from the
  // face. The ink count rules out that one of them is nearly blank and differs for that reason.
  const std::vector<std::string> line{"直"};
  draw_cue_lines(sc, line, 4, 40, 40, CueFont::Cjk, {255, 255, 255, 255});
  draw_cue_lines(jp, line, 4, 40, 40, CueFont::Japanese, {255, 255, 255, 255});
  EXPECT_GT(ink_count(sc), 100);
  EXPECT_NE(sc.pixels, jp.pixels);
}

TEST(CueFontsTest, FallbackChainStartsWithTheBuiltInFontsThenOneFacePerScript) {
  auto mono = font_files::read_whole_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  ASSERT_TRUE(mono);
  // A hundred equal bytes are no font. The chain must skip them without failing or leaving a null
  // entry, as the loop below calls every face in it.
  const auto junk = std::make_shared<const std::vector<unsigned char>>(100, 7);
  const auto chain = cue_fallback_faces({{mono, 0, "built-in mono"}, {junk, 0, "not a font"}});
  std::vector<std::string> names;
  for (const auto& f : chain) names.push_back(f->family_name());
  // Needed before the first six names are copied. More faces may follow on a system with other
  // fonts, so the rest of the chain is not compared.
  ASSERT_GE(names.size(), 6u);
  const std::vector<std::string> head(names.begin(), names.begin() + 6);
  const std::vector<std::string> expected{"DejaVu Sans Mono", "DejaVu Sans",      "Noto Sans CJK SC",
                                          "Noto Sans CJK TC", "Noto Sans CJK JP", "Noto Sans CJK KR"};
  EXPECT_EQ(head, expected);
}

TEST(CueFontsTest, MeasuresComeFromTheFaceThatHasTheCharacter) {
  const auto& fonts = latin_with_korean_fallback();
  const auto dejavu = face(kDejaVu);
  const auto korean = face(kNotoCjk, "KR");
  ASSERT_TRUE(dejavu && korean);
  // Index 0 means the face lacks the character. Without this check the Hangul lines below could
  // pass without using the fallback.
  ASSERT_EQ(dejavu->glyph_index(U'한'), 0u);
  const float s = 32;
  // Latin from the family's face, Hangul from the fallback with that face's own scale.
  EXPECT_FLOAT_EQ(fonts.char_advance(CueFont::Sans, s, U'A'),
                  dejavu->scale_for(s) * dejavu->advance_units(dejavu->glyph_index(U'A')));
  EXPECT_FLOAT_EQ(fonts.char_advance(CueFont::Sans, s, U'한'),
                  korean->scale_for(s) * korean->advance_units(korean->glyph_index(U'한')));
  // If both scales were equal, the Hangul check could not tell whether the fallback's own scale
  // was used or the family's.
  EXPECT_NE(dejavu->scale_for(s), korean->scale_for(s));
  // A character no face has takes half the size.
  EXPECT_FLOAT_EQ(fonts.char_advance(CueFont::Sans, s, U'\U0010FFFD'), 16.0f);
  // Ascent and line step belong to the family, not to the characters, so one fallback letter does
  // not move the lines: 1.05 x 32 = 33.6.
  EXPECT_FLOAT_EQ(fonts.ascent(CueFont::Sans, s), dejavu->ascender_units() * dejavu->scale_for(s));
  EXPECT_FLOAT_EQ(fonts.line_step(CueFont::Sans, s), 1.05f * s);
  // Hangul under "sans" is really drawn.
  RgbaPicture pic(64, 48);
  const std::vector<std::string> line{"한"};
  draw_cue_lines(pic, line, 2, 36, s, CueFont::Sans, {255, 255, 255, 255}, fonts);
  EXPECT_GT(ink_count(pic), 50);
}

TEST(CueDraw, LinesStepByOneAndAHalfTwentiethOfTheSizeCountingEmptyLines) {
  const auto& fonts = latin_with_korean_fallback();
  RgbaPicture pic(40, 100);
  const std::vector<std::string> lines{"I", "", "I"};
  draw_cue_lines(pic, lines, 10, 30, 20, CueFont::Sans, {255, 255, 255, 255}, fonts);
  const auto rows = inked_rows(pic);
  ASSERT_FALSE(rows.empty());
  // "I" stands on its baseline: the first ends on row 29 (baseline 30), the third on row 71
  // (baseline 30 + 2 x 21); the empty line in between draws nothing.
  EXPECT_EQ(rows.back(), 71);
  EXPECT_TRUE(std::find(rows.begin(), rows.end(), 29) != rows.end());
  EXPECT_TRUE(std::find(rows.begin(), rows.end(), 30) == rows.end());
  // Row 40 lies between the two letters, so this counts the first one alone. The step of 21 is a
  // whole number, so the third line's letter falls on the pixel grid in the same way and has as
  // many rows. Twice that count as the total also shows that the empty line left no ink.
  const int ink_rows_per_i = static_cast<int>(std::count_if(rows.begin(), rows.end(), [](int r) { return r < 40; }));
  EXPECT_EQ(static_cast<int>(rows.size()), 2 * ink_rows_per_i);
}

TEST(CueDraw, MissingCharactersLeaveHalfTheSizeAndPixelsOutsideAreDropped) {
  const auto& fonts = latin_with_korean_fallback();
  const Rgba white{255, 255, 255, 255};
  // "\U0010FFFD" is in no font: "A" after it starts 10 pixels further right (size 20).
  RgbaPicture plain(80, 40), gap(80, 40);
  draw_cue_lines(plain, std::vector<std::string>{"A"}, 20, 30, 20, CueFont::Sans, white, fonts);
  // Starting at 10 plus half of size 20 puts "A" at 20, where the plain picture has it. Equal
  // pixels also prove that no substitute box is drawn for the missing character.
  draw_cue_lines(gap, std::vector<std::string>{"\U0010FFFDA"}, 10, 30, 20, CueFont::Sans, white, fonts);
  EXPECT_EQ(plain.pixels, gap.pixels);
  // Drawn 15 pixels left of the edge and 10 above it, the rest of the glyph is where it would be.
  RgbaPicture inside(80, 60), clipped(80, 60);
  draw_cue_lines(inside, std::vector<std::string>{"W"}, 10, 40, 40, CueFont::Sans, white, fonts);
  draw_cue_lines(clipped, std::vector<std::string>{"W"}, -5, 30, 40, CueFont::Sans, white, fonts);
  int compared = 0;
  // The offsets are added in the conditions to keep the reads of the unclipped picture inside its
  // 80 x 60 pixels.
  for (std::uint32_t y = 0; y + 10 < 60; ++y)
    for (std::uint32_t x = 0; x + 15 < 80; ++x) {
      ASSERT_EQ(clipped.at(x, y)[3], inside.at(x + 15, y + 10)[3]) << x << "," << y;
      compared += clipped.at(x, y)[3] != 0;
    }
  // Two blank pictures would match as well; this makes sure that part of the letter was really
  // compared.
  EXPECT_GT(compared, 20);
}

TEST(CueDraw, WithoutAnyFontNothingIsDrawn) {
  const auto& fonts = no_fonts();
  RgbaPicture pic(64, 64);
  // A non-zero fill, so that clearing the picture would be noticed as well as drawing on it.
  std::fill(pic.pixels.begin(), pic.pixels.end(), 7);
  const auto before = pic.pixels;
  draw_cue_lines(pic, std::vector<std::string>{"abc", "한"}, 2, 20, 20, CueFont::Sans, {255, 255, 255, 255}, fonts);
  EXPECT_EQ(pic.pixels, before);
  // Estimates used when there is no face, as shares of the size: 1.25 for the line step, 0.8 for
  // the ascent and 0.5 for a character. With a face the step is 1.05.
  EXPECT_FLOAT_EQ(fonts.line_step(CueFont::Sans, 20), 25.0f);
  EXPECT_FLOAT_EQ(fonts.ascent(CueFont::Default, 20), 16.0f);
  EXPECT_FLOAT_EQ(fonts.char_advance(CueFont::Default, 20, U'a'), 10.0f);
}

TEST(CueText, Utf8CharactersWithBadBytesReplaced) {
  EXPECT_EQ(utf8_chars("a\xC3\xA9\xE7\x9B\xB4"), U"aé直");
  // The literal is split because "b" is a hex digit and would be read as part of the escape. The
  // lone lead byte at the end becomes one replacement character.
  EXPECT_EQ(utf8_chars("a\xFF" "b\xC3"), U"a\uFFFDb\uFFFD");
  EXPECT_EQ(utf8_chars("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");  // a surrogate is no character
}

}  // namespace
}  // namespace wd::frame_reel
