#include "richtext/text_layout.hpp"

#include <gtest/gtest.h>

#include "fake_font.hpp"

namespace wd::richtext {
namespace {

test::FixedFont font;

LayoutJob one_style(std::string_view text, float wrap, float size = 20, Align align = Align::Left) {
  LayoutJob job;
  job.wrap_width = wrap;
  job.align = align;
  TextSection s;
  s.size = size;
  append_text(job, text, s);
  return job;
}

std::vector<std::uint32_t> row_begins(const TextLayout& l) {
  std::vector<std::uint32_t> out;
  for (const auto& r : l.rows) out.push_back(r.byte_begin);
  return out;
}

TEST(TextLayout, WrapPoints) {
  struct Case {
    const char* text;
    float wrap;
    std::vector<std::uint32_t> begins;
    std::vector<float> widths;
  };
  // Every character advances 10.
  const Case cases[] = {
      {"aaa bbb ccc", 65, {0, 4, 8}, {30, 30, 30}},       // breaks after blanks; blanks hang
      {"aaa bbb ccc", 75, {0, 8}, {70, 30}},
      {"aaa bbb ccc", 200, {0}, {110}},
      {"abcdefghij", 35, {0, 3, 6, 9}, {30, 30, 30, 10}},  // a long word breaks where it must
      {"ab\n\ncd", kNoWrap, {0, 3, 4}, {20, 0, 20}},       // an empty line keeps its row
      {"ab  cd", 35, {0, 4}, {20, 20}},                     // a run of blanks never starts a row
      {"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6", 25, {0, 6}, {20, 20}},  // ideographs break anywhere
      {"ab\n", kNoWrap, {0, 3}, {20, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TextLayout l = layout_text(one_style(c.text, c.wrap), font);
    EXPECT_EQ(row_begins(l), c.begins);
    std::vector<float> widths;
    for (const auto& r : l.rows) widths.push_back(r.width);
    EXPECT_EQ(widths, c.widths);
    EXPECT_EQ(l.height, 20.0f * static_cast<float>(c.begins.size()));
  }
}

TEST(TextLayout, WrappedGlyphsStartEachRowAtZero) {
  const TextLayout l = layout_text(one_style("aaa bbb", 55), font);
  ASSERT_EQ(l.rows.size(), 2u);
  const PlacedGlyph& b = l.glyphs[l.rows[1].glyph_begin];
  EXPECT_EQ(b.c, U'b');
  EXPECT_EQ(b.x, 0.0f);
  EXPECT_EQ(b.y, 20.0f);
  EXPECT_EQ(l.rows[0].byte_end, 4u);
}

TEST(TextLayout, AlignmentOffsets) {
  struct Case {
    Align align;
    float wrap;
    float offset;
  };
  const Case cases[] = {{Align::Left, 100, 0}, {Align::Centre, 100, 30}, {Align::Right, 100, 60},
                        {Align::Right, 30, 0}};  // a row wider than the box is not pushed left
  for (const Case& c : cases) {
    const TextLayout l = layout_text(one_style("abcd", c.wrap, 20, c.align), font);
    ASSERT_EQ(l.rows.size(), c.wrap < 40 ? 2u : 1u);
    EXPECT_EQ(l.rows[0].x, c.offset);
    EXPECT_EQ(l.glyphs[0].x, c.offset);
    EXPECT_EQ(l.section_rects[0].rect.x0, c.offset);
  }
  // Without a wrap width rows align within the widest row.
  LayoutJob job = one_style("abcd\nab", kNoWrap, 20, Align::Right);
  const TextLayout l = layout_text(job, font);
  EXPECT_EQ(l.rows[1].x, 20.0f);
}

TEST(TextLayout, SectionRectanglesAndHits) {
  LayoutJob job;
  job.wrap_width = 75;
  TextSection plain;
  plain.size = 20;
  TextSection link = plain;
  link.tag = 7;
  link.decoration = kUnderline;
  append_text(job, "go ", plain);
  append_text(job, "see docs", link);  // wraps after "see "
  append_text(job, "!", plain);
  const TextLayout l = layout_text(job, font);
  ASSERT_EQ(l.rows.size(), 2u);
  struct Expected {
    std::uint32_t section;
    Rect rect;
  };
  const std::vector<Expected> expected = {
      {0, {0, 0, 30, 20}}, {1, {30, 0, 70, 20}}, {1, {0, 20, 40, 40}}, {2, {40, 20, 50, 40}}};
  ASSERT_EQ(l.section_rects.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(l.section_rects[i].section, expected[i].section) << i;
    EXPECT_EQ(l.section_rects[i].rect, expected[i].rect) << i;
  }
  EXPECT_EQ(section_at(l, 35, 5), 1u);
  EXPECT_EQ(section_at(l, 5, 25), 1u);
  EXPECT_EQ(section_at(l, 45, 25), 2u);
  EXPECT_FALSE(section_at(l, 60, 25));  // past the row's end
  EXPECT_EQ(job.sections[1].tag, 7);
}

TEST(TextLayout, MixedSizesShareTheRowBottom) {
  LayoutJob job;
  TextSection big;
  big.size = 20;
  TextSection small;
  small.size = 10;
  append_text(job, "A", big);
  append_text(job, "b", small);
  const TextLayout l = layout_text(job, font);
  ASSERT_EQ(l.glyphs.size(), 2u);
  EXPECT_EQ(l.rows[0].height, 20.0f);
  EXPECT_EQ(l.glyphs[1].x, 10.0f);
  EXPECT_EQ(l.glyphs[1].y, 10.0f);
  EXPECT_EQ(job.sections.size(), 2u);
}

TEST(TextLayout, CaretAtPoint) {
  const std::string text = "abc\ndef";
  const TextLayout l = layout_text(one_style(text, kNoWrap), font);
  EXPECT_EQ(caret_at(l, text.size(), 0, 5), 0u);
  EXPECT_EQ(caret_at(l, text.size(), 14, 5), 1u);   // nearer the right half of "a"
  EXPECT_EQ(caret_at(l, text.size(), 100, 5), 3u);  // past the end of the first row
  EXPECT_EQ(caret_at(l, text.size(), 12, 25), 5u);
  EXPECT_EQ(caret_at(l, text.size(), 100, 500), 7u);
}

TEST(TextLayout, GapsBetweenSectionsAreSkippedAndNeighboursMerge) {
  LayoutJob job;
  job.text = "abXYcd";
  TextSection s;
  s.size = 20;
  s.begin = 0;
  s.end = 2;
  job.sections.push_back(s);
  s.begin = 4;
  s.end = 6;
  job.sections.push_back(s);
  const TextLayout l = layout_text(job, font);
  ASSERT_EQ(l.glyphs.size(), 4u);
  EXPECT_EQ(l.glyphs[2].c, U'c');
  EXPECT_EQ(l.glyphs[2].x, 20.0f);

  LayoutJob merged;
  append_text(merged, "ab", s);
  append_text(merged, "cd", s);
  EXPECT_EQ(merged.sections.size(), 1u);
}

}  // namespace
}  // namespace wd::richtext
