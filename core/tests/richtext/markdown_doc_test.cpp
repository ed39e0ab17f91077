/*
 * Parses short Markdown strings into a flat list of items and checks their text, markers, styles
 * and links. Two helpers make a parsed document easy to compare: one joins its items into a single
 * string, the other finds the styled section behind a piece of text. The last test goes on to
 * layout and hit testing, and hands the same theme to both stages so that sizes and paddings
 * agree.
 */
#include "richtext/markdown_doc.hpp"

#include <gtest/gtest.h>

#include "fake_font.hpp"

namespace wd::richtext {
namespace markdown_doc_test {

test::FixedFont font;

std::string texts(const MdDocument& d) {
  std::string out;
  for (const auto& item : d.items) {
    if (!out.empty()) out += " | ";
    if (!item.marker.empty()) out += item.marker + " ";
    out += item.kind == MdItem::Kind::Rule ? "---" : item.job.text;
  }
  return out;
}

// Looks up the section holding the first byte of the first occurrence of the piece, so a piece
// must not occur earlier in the item's text. Section ranges are half-open; null means no match.
const TextSection* section_of(const MdItem& item, std::string_view piece) {
  const auto at = item.job.text.find(piece);
  if (at == std::string::npos) return nullptr;
  for (const auto& s : item.job.sections) {
    if (s.begin <= at && at < s.end) return &s;
  }
  return nullptr;
}

TEST(MarkdownDoc, BlocksAndMarkers) {
  const MdDocument d = parse_markdown_document(
      "# Title\n\nSome *text*.\n\n- one\n- two\n  1. inner\n\n> quoted\n\n***\n\n    code\n    more\n");
  EXPECT_EQ(texts(d), "Title | Some text. | \xE2\x80\xA2 one | \xE2\x80\xA2 two | 1. inner | quoted | --- | code\nmore");
  ASSERT_EQ(d.items.size(), 8u);
  EXPECT_EQ(d.items[0].heading, 1);
  EXPECT_EQ(d.items[2].indent, 18.0f);
  EXPECT_EQ(d.items[4].indent, 36.0f);
  EXPECT_EQ(d.items[5].quote_depth, 1);
  EXPECT_EQ(d.items[5].indent, 12.0f);
  EXPECT_EQ(d.items[7].kind, MdItem::Kind::Code);
  EXPECT_EQ(d.items[0].space_before, 0.0f);
  EXPECT_GT(d.items[1].space_before, 0.0f);

  // An ordered list counts on from its first number, and task items get a box character in place
  // of the bullet.
  const MdDocument ordered = parse_markdown_document("3. c\n4. d\n\n- [x] done\n- [ ] open");
  EXPECT_EQ(texts(ordered), "3. c | 4. d | \xE2\x98\x91 done | \xE2\x98\x90 open");
}

// The reader takes any slice of a larger text: what follows the slice is never read as part of
// it (the system md4c reads past the end of an unfinished link, "[l](h").
TEST(MarkdownDoc, ASliceIsReadToItsEndOnly) {
  for (const std::string whole : {"[l](h) and more", "[l](h", "x [l](h)"}) {
    SCOPED_TRACE(whole);
    // The slice ends just after "(h", so in the first and third texts the closing parenthesis lies
    // in memory right behind it.
    const std::string_view slice(whole.data(), whole.find("(h") + 2);
    const MdDocument d = parse_markdown_document(slice);
    // The streamed message is evaluated only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(d.links.empty()) << d.links.front();
    EXPECT_EQ(texts(d), std::string(slice));
  }
}

TEST(MarkdownDoc, InlineStyles) {
  const MdTheme theme;
  const MdDocument d = parse_markdown_document("## Head\n\nA **bold** _it_ ~~gone~~ `code` &amp; [link](https://x.test/a).", theme);
  ASSERT_EQ(d.items.size(), 2u);
  const TextSection* head = section_of(d.items[0], "Head");
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->font.bold);
  EXPECT_FLOAT_EQ(head->size, theme.body_size * theme.heading_scale[1]);
  const MdItem& p = d.items[1];
  EXPECT_EQ(p.job.text, "A bold it gone code & link.");
  EXPECT_TRUE(section_of(p, "bold")->font.bold);
  EXPECT_FALSE(section_of(p, "A ")->font.bold);
  EXPECT_TRUE(section_of(p, "it")->font.italic);
  EXPECT_EQ(section_of(p, "gone")->decoration, kStrike);
  const TextSection* code = section_of(p, "code");
  EXPECT_EQ(code->font.family, FontFamily::Monospace);
  EXPECT_EQ(code->background, theme.code_background);
  const TextSection* link = section_of(p, "link");
  EXPECT_EQ(link->colour, theme.link);
  EXPECT_EQ(link->decoration, kUnderline);
  // The tag is an index into the document's links; text outside a link has -1.
  ASSERT_EQ(link->tag, 0);
  EXPECT_EQ(d.links.at(0), "https://x.test/a");
  EXPECT_EQ(section_of(p, ".")->tag, -1);
}

TEST(MarkdownDoc, LayoutPlacesItemsAndLinksHit) {
  MdTheme theme;
  theme.body_size = 20;  // 10 per character with the fixed font
  const MdDocument d = parse_markdown_document("Read [the guide](guide.md) first.\n\n```\nx = 1\n```\n\n- item", theme);
  // 120 holds 12 characters: "Read the guide" needs 140 and breaks before "guide", while "guide
  // first." fills the second row exactly.
  const MdDocLayout l = layout_markdown_document(d, 120, font, theme);
  ASSERT_EQ(l.placed.size(), 3u);
  // "Read the guide first." wraps at 120: "Read the " / "guide first."
  const MdPlacedItem& para = l.placed[0];
  ASSERT_EQ(para.layout.rows.size(), 2u);
  EXPECT_EQ(para.layout.height, 40.0f);
  // Rows are 20 high and characters 10 wide, so x 55 falls on character 5, the "t" of "the".
  EXPECT_EQ(link_at(d, l, 55, 5), "guide.md");     // "the" on the first row
  EXPECT_EQ(link_at(d, l, 15, 25), "guide.md");    // "guide" on the second row
  EXPECT_FALSE(link_at(d, l, 5, 5));               // "Read"
  EXPECT_FALSE(link_at(d, l, 75, 25));             // "first"
  const MdPlacedItem& code = l.placed[1];
  EXPECT_EQ(code.box.y0, 40.0f + d.items[1].space_before);
  EXPECT_EQ(code.text_x, theme.code_padding);
  EXPECT_EQ(code.box.y1 - code.box.y0, 12.0f + 2 * theme.code_padding);  // code size 12, one line
  const MdPlacedItem& item = l.placed[2];
  EXPECT_EQ(item.text_x, theme.list_indent);
  EXPECT_EQ(l.height, item.box.y1);
}

}  // namespace markdown_doc_test
}  // namespace wd::richtext
