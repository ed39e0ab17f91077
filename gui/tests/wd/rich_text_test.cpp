/*
 * Lays out styled text with font metrics, draws it in a headless GUI frame and compares what was
 * drawn with the layout. The same job and metrics go to both layout_text and rich_text, so
 * positions and section indices agree. One test covers colours, hover and clicks, the other
 * wrapping and right alignment.
 */
#include "wd/rich_text.hpp"

#include <gtest/gtest.h>

#include "support/gui_harness.hpp"

namespace wd {
namespace {

constexpr ImU32 kLink = IM_COL32(72, 186, 154, 255);
constexpr ImU32 kPlain = IM_COL32(200, 200, 200, 255);
constexpr ImU32 kBg = IM_COL32(50, 40, 30, 255);

TEST(RichText, DrawsSectionsAndReportsHoverAndClick) {
  test::GuiHarness h;
  GuiFontMetrics metrics;
  richtext::LayoutJob job;
  job.wrap_width = 1000;
  job.align = richtext::Align::Left;
  richtext::TextSection plain;
  plain.size = 14;
  plain.colour = kPlain;
  richtext::TextSection link = plain;
  link.colour = kLink;
  link.tag = 3;
  link.decoration = richtext::kUnderline;
  link.background = kBg;
  richtext::append_text(job, "Go to ", plain);
  richtext::append_text(job, "the page", link);
  std::optional<std::uint32_t> clicked, hovered;
  auto body = [&] {
    const auto layout = richtext::layout_text(job, metrics);
    const auto r = rich_text("rt", job, layout, metrics);
    // A click is kept from whichever frame reports it, while hovered is overwritten every frame
    // and so shows only the last one.
    if (r.clicked) clicked = r.clicked;
    hovered = r.hovered;
  };
  h.frames(2, body);
  const auto go = h.find_text("Go to", false);
  const auto page = h.find_text("the page");
  ASSERT_TRUE(go && page);
  EXPECT_EQ(go->colour, kPlain);
  EXPECT_EQ(page->colour, kLink);
  EXPECT_GT(page->pos.x, go->pos.x + 20);
  EXPECT_TRUE(h.drew_colour(kBg, ImRect(page->pos, ImVec2(page->pos.x + 20, page->pos.y + 14))));
  h.click(ImVec2(page->pos.x + 8, page->pos.y + 7), body);
  // Results are section indices in append order, not tags: the link has tag 3 but reports 1.
  EXPECT_EQ(clicked, 1u);
  EXPECT_EQ(hovered, 1u);
  EXPECT_EQ(h.cursor(), ImGuiMouseCursor_Hand);
  clicked.reset();
  h.click(ImVec2(go->pos.x + 3, go->pos.y + 7), body);
  // Plain text reports its clicks too, as section 0; only the hand cursor is absent.
  EXPECT_EQ(clicked, 0u);
  EXPECT_NE(h.cursor(), ImGuiMouseCursor_Hand);
}

TEST(RichText, LayoutWithAtlasFontsMatchesDrawnPositions) {
  test::GuiHarness h;
  GuiFontMetrics metrics;
  richtext::LayoutJob job;
  job.wrap_width = 120;
  job.align = richtext::Align::Right;
  richtext::TextSection s;
  s.size = 14;
  s.colour = kPlain;
  richtext::append_text(job, "alpha beta gamma delta", s);
  richtext::TextLayout layout;
  h.frames(2, [&] {
    layout = richtext::layout_text(job, metrics);
    rich_text("rt", job, layout, metrics);
  });
  // Without wrapping, the loop below would check one row or none.
  ASSERT_GE(layout.rows.size(), 2u);
  // Each row is drawn where the layout put it: right-aligned in the 120-pixel box.
  for (const auto& row : layout.rows) {
    // A row starting at "beta" (byte 6) finds the space at 10 and takes 4 bytes. In the last word
    // find gives npos, and substr stops at the text's end.
    const std::string first_word = job.text.substr(row.byte_begin, job.text.find(' ', row.byte_begin) - row.byte_begin);
    const auto drawn = h.find_text(first_word, false);
    ASSERT_TRUE(drawn) << first_word;
    EXPECT_NEAR(drawn->pos.x, 8 + row.x, 1.0f) << first_word;
    EXPECT_NEAR(row.x + row.width, 120.0f, 0.01f);
  }
}

}  // namespace
}  // namespace wd
