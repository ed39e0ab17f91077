/*
 * Checks how update_slide_text_box rewrites a vector of paragraphs in place from one string, split
 * at line feeds. Each test builds paragraphs with run and para, calls the update, then compares
 * text, style and paragraph properties. A line whose text is unchanged must keep its runs, while a
 * changed or added line becomes a single run with a borrowed style.
 */
#include "paper_turn/slide_text.hpp"

#include <gtest/gtest.h>

namespace wd::paper_turn {
namespace {

using paper_turn::ParaAlign;
using paper_turn::SlideColor;
using paper_turn::SlideParagraph;
using paper_turn::SlideRun;

const SlideColor kRed{200, 0, 0, 255};
const SlideColor kBlue{0, 0, 200, 255};
const SlideColor kDefault{32, 36, 44, 255};

SlideRun run(std::string text, float size, SlideColor color) {
  SlideRun r;
  r.text = std::move(text);
  r.size_pt = size;
  r.color = color;
  return r;
}

SlideParagraph para(std::vector<SlideRun> runs, std::int64_t indent = 0, bool bullet = false) {
  SlideParagraph p;
  p.runs = std::move(runs);
  p.indent = indent;
  p.bullet = bullet;
  return p;
}

void expect_run(const SlideRun& r, std::string_view text, float size, SlideColor color) {
  EXPECT_EQ(r.text, text);
  EXPECT_EQ(r.size_pt, size);
  EXPECT_EQ(r.color, color);
}

void expect_same(const SlideParagraph& a, const SlideParagraph& b) {
  // A failed ASSERT leaves only this helper, which keeps the loop from indexing past b.runs; the
  // calling test goes on.
  ASSERT_EQ(a.runs.size(), b.runs.size());
  for (std::size_t i = 0; i < a.runs.size(); ++i) expect_run(a.runs[i], b.runs[i].text, b.runs[i].size_pt, b.runs[i].color);
  EXPECT_EQ(a.indent, b.indent);
  EXPECT_EQ(a.bullet, b.bullet);
  EXPECT_EQ(a.align, b.align);
}

std::vector<SlideParagraph> three_lines() {
  // "Title" is split over two styles, so it matches a line only when the run texts are joined.
  auto title = para({run("Ti", 30, kRed), run("tle", 24, kBlue)});
  title.align = ParaAlign::Center;
  return {title, para({run("", 10, kBlue), run("second", 20, kRed)}, 100, true),
          para({run("third", 14, kBlue)}, 200)};
}

TEST(SlideText, UnchangedLinesKeepTheirParagraphs) {
  auto s = three_lines();
  // The update overwrites s, so the expected paragraphs are copied first.
  const auto before = s;
  update_slide_text_box(s, "Title\nchanged\nthird");
  ASSERT_EQ(s.size(), 3u);
  expect_same(s[0], before[0]);
  expect_same(s[2], before[2]);
  // The changed line takes the first non-empty run's style and the old paragraph's properties.
  ASSERT_EQ(s[1].runs.size(), 1u);
  expect_run(s[1].runs[0], "changed", 20, kRed);
  EXPECT_EQ(s[1].indent, 100);
  EXPECT_TRUE(s[1].bullet);
}

TEST(SlideText, AddedLinesTakeTheLastParagraphsStyle) {
  auto s = three_lines();
  update_slide_text_box(s, "Title\nsecond\nthird\nfourth\n");
  ASSERT_EQ(s.size(), 5u);
  expect_run(s[3].runs[0], "fourth", 14, kBlue);
  EXPECT_EQ(s[3].indent, 200);
  EXPECT_EQ(s[4].runs[0].text, "");  // a trailing line feed gives an empty line
}

TEST(SlideText, EmptySourcesAndEmptyText) {
  std::vector<SlideParagraph> empty_runs = {para({run("", 40, kRed)}, 300)};
  update_slide_text_box(empty_runs, "x");
  // The empty run's 40 pt red is not borrowed, so the default style applies, yet the paragraph's
  // indent survives.
  expect_run(empty_runs[0].runs[0], "x", 18, kDefault);
  EXPECT_EQ(empty_runs[0].indent, 300);

  std::vector<SlideParagraph> none;
  update_slide_text_box(none, "a\r\nb");
  ASSERT_EQ(none.size(), 2u);
  expect_run(none[0].runs[0], "a\r", 18, kDefault);  // a carriage return stays in its line
  EXPECT_EQ(none[0].indent, 0);

  auto s = three_lines();
  update_slide_text_box(s, "");
  // Empty text still counts as one line, so one paragraph remains, styled after the title's first
  // run.
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0].runs.size(), 1u);
  expect_run(s[0].runs[0], "", 30, kRed);
  EXPECT_EQ(s[0].align, ParaAlign::Center);

  // Two empty runs join to "", which equals the new text, so both stay instead of collapsing into
  // one.
  std::vector<SlideParagraph> already_empty = {para({run("", 9, kBlue), run("", 9, kRed)}, 4)};
  const auto kept = already_empty;
  update_slide_text_box(already_empty, "");
  expect_same(already_empty[0], kept[0]);
}

}  // namespace
}  // namespace wd::paper_turn
