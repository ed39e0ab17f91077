// The page model: character wrapping, the builder's block operations, badges and placeholders,
// and reading pages back as Markdown.
#include <gtest/gtest.h>

#include "paper_turn/pages.hpp"

namespace pt = wd::paper_turn;
using pt::InlineSpan;
using pt::PageShape;
using pt::PageText;
using pt::TextStyle;

namespace {

InlineSpan plain(std::string text) { return InlineSpan{std::move(text), std::nullopt, {}}; }

// Returns pointers into the page, in stored order. Adding elements may move them, so the tests
// fetch a new list after each builder call before reading on.
std::vector<const PageText*> texts(const pt::DocPage& page) {
  std::vector<const PageText*> out;
  for (const auto& e : page.elements) {
    if (const auto* t = std::get_if<PageText>(&e)) out.push_back(t);
  }
  return out;
}

// Same lifetime as for the texts: the list describes the page at the time of the call and must be
// taken again after more is added.
std::vector<const PageShape*> shapes(const pt::DocPage& page) {
  std::vector<const PageShape*> out;
  for (const auto& e : page.elements) {
    if (const auto* s = std::get_if<PageShape>(&e)) out.push_back(s);
  }
  return out;
}

std::vector<std::string> line_texts(const std::vector<pt::WrappedLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

}  // namespace

// Widths are estimates by kind of character, not font metrics. At size 10 a Latin letter counts
// 5.2, a Chinese character 10 and a tab 20. Two tabs and a letter make 45.2, which fits in 46 and
// breaks at 45.
TEST(WrapSpans, BreaksByCharacterEstimate) {
  struct Case {
    std::string text;
    float width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"ab\n\ncd", 100, {"ab", "cd"}},                  // line feeds never give blank lines
      {"abc", 0, {"a", "b", "c"}},                       // width 0: one character per line
      {"abcdefghij", 40, {"abcdefg", "hij"}},            // 7 x 5.2 = 36.4, 8 x 5.2 = 41.6
      {"abcdefghij", 60, {"abcdefghij"}},
      {"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 25, {"\xE4\xB8\xAD\xE6\x96\x87", "\xE5\xAD\x97"}},  // 10 each
      {"\t\ta", 46, {"\t\ta"}},                           // tabs 20 each, then 5.2
      {"\t\ta", 45, {"\t\t", "a"}},
      {"", 10, {}},
      {"\n\n", 10, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_texts(pt::wrap_spans({plain(c.text)}, c.width, 10)), c.lines) << c.text << " @ " << c.width;
  }
}

TEST(WrapSpans, SuperscriptIsNarrowerAndWidthCarriesAcrossSpans) {
  // A superscript letter counts 0.72 of a normal one: 5.2 * 0.72 = 3.744, so ten take 37.44, just
  // between the two widths tried below.
  TextStyle sup;
  sup.superscript = true;
  // 3.744 per superscript letter: ten of them fit in 37.5, not in 37.4.
  EXPECT_EQ(pt::wrap_spans({InlineSpan{"aaaaaaaaaa", std::nullopt, sup}}, 37.5f, 10).size(), 1u);
  EXPECT_EQ(pt::wrap_spans({InlineSpan{"aaaaaaaaaa", std::nullopt, sup}}, 37.4f, 10).size(), 2u);
  // Two spans of four letters share the running width: 8 x 5.2 = 41.6 > 40.
  EXPECT_EQ(pt::wrap_spans({plain("abcd"), plain("efgh")}, 40, 10).size(), 2u);
}

TEST(WrapSpans, RangesMergeOnlyForEqualStyleAndLink) {
  TextStyle bold;
  bold.bold = true;
  auto one = pt::wrap_spans({InlineSpan{"ab", "u", bold}, InlineSpan{"cd", "u", bold}}, 100, 10);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(one[0].ranges.size(), 1u);
  EXPECT_EQ(one[0].ranges[0].start, 0u);
  // Ranges are half-open offsets into the line's text: "abcd" is [0, 4).
  EXPECT_EQ(one[0].ranges[0].end, 4u);
  EXPECT_EQ(one[0].ranges[0].link, std::optional<std::string>("u"));

  auto two = pt::wrap_spans({InlineSpan{"ab", "u", bold}, InlineSpan{"cd", "v", bold}}, 100, 10);
  EXPECT_EQ(two[0].ranges.size(), 2u);
  auto none = pt::wrap_spans({plain("ab"), plain("cd")}, 100, 10);
  // Text with neither style nor link gets no range, so an empty list means plain text throughout.
  EXPECT_TRUE(none[0].ranges.empty());
  // A link without any style flag still makes a range; ranges restart on each line.
  auto linked = pt::wrap_spans({InlineSpan{"abcdefghij", "x", {}}}, 40, 10);
  ASSERT_EQ(linked.size(), 2u);
  EXPECT_EQ(linked[1].ranges.size(), 1u);
  EXPECT_EQ(linked[1].ranges[0].start, 0u);
  // Seven letters fit in 40, which leaves "hij" for the second line. Its range is [0, 3), counted
  // from that line and not from the span.
  EXPECT_EQ(linked[1].ranges[0].end, 3u);
}

TEST(PageBuilder, StartsWithOneA4PageAndItsAnchor) {
  pt::PageBuilder b;
  ASSERT_EQ(b.pages.size(), 1u);
  EXPECT_EQ(b.pages[0].width, 595.f);
  EXPECT_EQ(b.pages[0].height, 842.f);
  ASSERT_EQ(b.anchors.size(), 1u);
  EXPECT_EQ(b.anchors[0].label, "");
  EXPECT_EQ(b.anchors[0].page, 0u);
  EXPECT_EQ(b.anchors[0].height, 842.f);
  EXPECT_FALSE(b.anchors[0].table);
  EXPECT_EQ(b.cursor_y, 56.f);
  // The page width less a margin of 56 on both sides: 595 - 112 = 483.
  EXPECT_EQ(b.content_width(), 483.f);
}

TEST(PageBuilder, ParagraphGeometry) {
  pt::PageBuilder b;
  // Spans of nothing but blanks and tabs add no element and leave the cursor where it was.
  b.add_paragraph({plain("   "), plain("\t")}, 11, pt::rgb(0, 0, 0), pt::TextAlign::Left, 0, false);
  EXPECT_TRUE(b.pages[0].elements.empty());
  EXPECT_EQ(b.cursor_y, 56.f);

  b.add_paragraph({plain("quoted text")}, 11, pt::rgb(1, 2, 3), pt::TextAlign::Center, 16, true);
  const auto s = shapes(b.pages[0]);
  const auto t = texts(b.pages[0]);
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(t.size(), 1u);
  // The indent of 16 moves the quote bar to 56 + 16 = 72, and the text starts 10 further on at 82.
  // The width shrinks by the same 26, from 483 to 457, so the right edge stays at 539.
  EXPECT_EQ(s[0]->x, 72.f);
  EXPECT_EQ(s[0]->w, 2.5f);
  EXPECT_EQ(t[0]->x, 82.f);
  EXPECT_EQ(t[0]->width, 457.f);
  EXPECT_FLOAT_EQ(t[0]->line_height, 14.85f);
  EXPECT_EQ(t[0]->align, pt::TextAlign::Center);
  // The cursor moves by the height of the line alone; the call adds no space after the paragraph.
  EXPECT_FLOAT_EQ(b.cursor_y, 56 + 14.85f);
}

TEST(PageBuilder, ParagraphLinesBreakPagesOneLineAtATime) {
  pt::PageBuilder b;
  // The cursor stands at 776 and the content ends at 786, so a line of 14.85 would reach 790.85.
  // The break must come before the first line is placed, which leaves page one empty.
  b.cursor_y = 842 - 56 - 10;  // room for nothing of 14.85
  b.add_paragraph({plain("a\nb")}, 11, pt::rgb(0, 0, 0), pt::TextAlign::Left, 0, false);
  ASSERT_EQ(b.pages.size(), 2u);
  EXPECT_TRUE(b.pages[0].elements.empty());
  ASSERT_EQ(texts(b.pages[1]).size(), 2u);
  EXPECT_EQ(texts(b.pages[1])[0]->y, 56.f);
  // A page opened by overflow gets its own anchor, just like the first.
  EXPECT_EQ(b.anchors.size(), 2u);
}

TEST(PageBuilder, CodeBlocksAndRules) {
  struct Case {
    std::string code;
    std::size_t bands;
  };
  // There is one band per code line. A final line ending adds none, a blank line in the middle
  // keeps its own, and empty code still draws one.
  for (const auto& c : {Case{"a\nb\n", 2}, Case{"", 1}, Case{"a\n\nb", 3}, Case{"x\r\n", 1}}) {
    pt::PageBuilder b;
    b.add_code_block("", c.code);
    EXPECT_EQ(shapes(b.pages[0]).size(), c.bands) << c.code;
    EXPECT_EQ(shapes(b.pages[0])[0]->y, 56.f);  // no caption: the first band at the cursor
    // A gap of 8 follows the last band: two lines end at 56 + 27.55 + 8 = 91.55.
    EXPECT_FLOAT_EQ(b.cursor_y, 56 + 13.775f * static_cast<float>(c.bands) + 8);
  }
  pt::PageBuilder b;
  b.add_code_block("rust", "fn main()");
  const auto t = texts(b.pages[0]);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0]->text, "rust");
  EXPECT_EQ(t[0]->size, 9.f);
  EXPECT_TRUE(t[1]->monospace);
  EXPECT_EQ(t[1]->x, 62.f);
  // The caption takes 13 and the code sits 1 below the top of its band, giving 70.
  EXPECT_EQ(t[1]->y, 56 + 13 + 1.f);

  pt::PageBuilder r;
  r.add_rule();
  const auto rule = shapes(r.pages[0]);
  ASSERT_EQ(rule.size(), 1u);
  EXPECT_EQ(rule[0]->w, 483.f);
  EXPECT_EQ(rule[0]->h, 1.f);
  // The rule is drawn 5 below the cursor and the whole step takes 12, from 56 to 68.
  EXPECT_EQ(rule[0]->y, 61.f);
  EXPECT_EQ(r.cursor_y, 68.f);
}

TEST(PageBuilder, TableColumnsHeaderAndAnchor) {
  pt::PageBuilder b;
  // A table without any text still draws its header: one band across the full content width, 22
  // high. Its anchor follows the page's own, which is why index 1 is read below.
  b.add_table({{{}}}, {}, std::nullopt);
  const auto s = shapes(b.pages[0]);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]->w, 483.f);
  EXPECT_EQ(s[0]->h, 22.f);
  EXPECT_EQ(s[0]->fill, pt::rgb(68, 114, 196));
  EXPECT_TRUE(texts(b.pages[0]).empty());
  ASSERT_EQ(b.anchors.size(), 2u);
  EXPECT_TRUE(b.anchors[1].table);
  EXPECT_EQ(b.anchors[1].height, 22.f);

  // Three wide columns scale down together to fill the content width exactly.
  const std::string wide(100, 'x');
  pt::PageBuilder w;
  // One alignment is given for three columns, so the list may be shorter than the row.
  w.add_table({{{plain(wide)}, {plain(wide)}, {plain(wide + wide)}}}, {pt::TextAlign::Right}, "T");
  const auto ws = shapes(w.pages[0]);
  ASSERT_EQ(ws.size(), 3u);
  EXPECT_NEAR(ws[0]->w + ws[1]->w + ws[2]->w, 483.f, 0.01f);
  // Every estimate is clamped to 483, so the three columns share the width equally.
  EXPECT_NEAR(ws[0]->w, 161.f, 0.01f);
  // The third cell has twice the text but no wider column, as it was clamped before the scaling:
  // 483 * 483 / 1449 = 161.
  EXPECT_NEAR(ws[2]->w, 161.f, 0.01f);
  EXPECT_EQ(w.anchors[1].label, "T");
  EXPECT_EQ(texts(w.pages[0])[0]->align, pt::TextAlign::Right);
}

TEST(PageBuilder, LongTableSplitsIntoChunks) {
  std::vector<pt::TableRow> rows(40, pt::TableRow{{plain("r")}});
  pt::PageBuilder b;
  b.add_table(rows, {}, std::nullopt);
  ASSERT_EQ(b.pages.size(), 2u);
  // Content runs from 56 to 786, a height of 730. A 34th row would need 748, so it moves to the
  // next page with the six after it.
  EXPECT_EQ(shapes(b.pages[0]).size(), 33u);  // 33 x 22 = 726 <= 730
  const auto second = shapes(b.pages[1]);
  ASSERT_EQ(second.size(), 7u);
  EXPECT_EQ(second[0]->fill, pt::rgb(245, 247, 250));  // striped, not a header
  EXPECT_EQ(second[1]->fill, pt::rgb(255, 255, 255));
  EXPECT_EQ(b.cursor_y, 56 + 7 * 22.f);
  // Counts flags as 0 or 1. A table split over two pages must still have a single anchor, so that
  // it is listed once.
  int table_anchors = 0;
  for (const auto& a : b.anchors) table_anchors += a.table;
  EXPECT_EQ(table_anchors, 1);
}

TEST(Badges, ParsedFromAddresses) {
  struct Case {
    std::string url;
    bool badge;
    std::string label, message;
    pt::PageColor colour;
  };
  // Label, message and colour are separated by single hyphens; a double hyphen stands for a
  // literal one and an underscore for a blank. A colour may be a known name or three or six hex
  // digits, and "abc" doubles to aa, bb, cc, that is 170, 187, 204. A missing part, an empty label
  // or an unknown colour means no badge.
  const Case cases[] = {
      {"https://img.shields.io/badge/build-passing-brightgreen.svg", true, "build", "passing", pt::rgb(68, 204, 17)},
      {"/badge/a--b-c_d-blue", true, "a-b", "c d", pt::rgb(0, 126, 198)},
      {"/badge/hello%20world-ok-green?style=flat", true, "hello world", "ok", pt::rgb(151, 202, 0)},
      {"/badge/x-y-FF0000", true, "x", "y", pt::rgb(255, 0, 0)},
      {"/badge/x-y-%23abc", true, "x", "y", pt::rgb(170, 187, 204)},
      {"/badge/single-red", false, "", "", {}},
      {"/badge/-msg-red", false, "", "", {}},
      {"/badge/a-b-purple", false, "", "", {}},
      {"/badge/a-b-ggg", false, "", "", {}},
      {"/badge/a-b-12345z", false, "", "", {}},
      {"https://example.com/logo.png", false, "", "", {}},
  };
  for (const auto& c : cases) {
    const auto b = pt::parse_badge_url(c.url);
    // ASSERT ends the test on a mismatch, so the optional is not read below when it is
    // unexpectedly empty.
    ASSERT_EQ(b.has_value(), c.badge) << c.url;
    if (!b) continue;
    EXPECT_EQ(b->label, c.label) << c.url;
    EXPECT_EQ(b->message, c.message) << c.url;
    EXPECT_EQ(b->color, c.colour) << c.url;
  }
}

TEST(Badges, FlowInRowsAndPlaceholdersOpenTheirOwn) {
  pt::PageBuilder b;
  b.add_image("", "/badge/build-passing-brightgreen.svg", std::nullopt);
  const auto first = shapes(b.pages[0]);
  ASSERT_EQ(first.size(), 4u);
  // Each half measures 6.48 per letter plus 14: "build" gives 32.4 + 14 = 46.4 and "passing" gives
  // 45.36 + 14 = 59.36.
  EXPECT_FLOAT_EQ(first[0]->w, 46.4f);
  EXPECT_FLOAT_EQ(first[1]->w, 59.36f);
  // The cursor already stands below the badge row, 22 further down. The next badge must go back up
  // to join that row, so the builder has to remember it apart from the cursor.
  EXPECT_EQ(b.cursor_y, 78.f);
  b.add_image("", "/badge/build-passing-brightgreen.svg", "https://ci");
  const auto both = shapes(b.pages[0]);
  ASSERT_EQ(both.size(), 8u);
  // The second badge starts after both halves of the first and a gap of 6, at 167.76. The cursor
  // does not move again, because the row is already counted.
  EXPECT_FLOAT_EQ(both[4]->x, 56 + 46.4f + 59.36f + 6);
  EXPECT_EQ(both[4]->y, 56.f);
  EXPECT_EQ(b.cursor_y, 78.f);
  const auto t = texts(b.pages[0]);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_TRUE(t[0]->ranges.empty());
  ASSERT_EQ(t[2]->ranges.size(), 1u);
  EXPECT_EQ(t[2]->ranges[0].link, std::optional<std::string>("https://ci"));
  // The address is set without any style flag, so a linked badge keeps the look of an unlinked
  // one.
  EXPECT_FALSE(t[2]->ranges[0].style.is_set());
  // A placeholder after badges opens a new row of its own.
  b.add_image("", "pic.png", std::nullopt);
  const auto all = shapes(b.pages[0]);
  EXPECT_EQ(all.back()->y, 78.f);
  EXPECT_EQ(all.back()->w, 168.f);
  EXPECT_EQ(all.back()->h, 56.f);
  // An empty alt text falls back to the word "image".
  EXPECT_EQ(texts(b.pages[0]).back()->text, "image");
  EXPECT_EQ(texts(b.pages[0]).back()->x, 62.f);
  EXPECT_EQ(texts(b.pages[0]).back()->y, 100.f);
  // The box of 56 starts at 78 and is followed by a gap of 4.
  EXPECT_EQ(b.cursor_y, 138.f);
}

TEST(Badges, RowWrapsAtTheContentEdge) {
  pt::PageBuilder b;
  const std::string url = "/badge/" + std::string(20, 'a') + "-" + std::string(20, 'b') + "-red";
  for (int i = 0; i < 3; ++i) b.add_image("", url, std::nullopt);
  const auto s = shapes(b.pages[0]);
  ASSERT_EQ(s.size(), 12u);
  // Each badge is 2 x 143.6 = 287.2 wide: the second does not fit beside the first.
  EXPECT_EQ(s[4]->y, 78.f);
  EXPECT_EQ(s[4]->x, 56.f);
  EXPECT_EQ(s[8]->y, 100.f);
}

TEST(Badges, LinkedPlaceholderCoversTheBox) {
  pt::PageBuilder b;
  b.add_image("Logo", "logo.png", "https://x");
  const auto t = texts(b.pages[0]);
  ASSERT_EQ(t.size(), 1u);
  // With a link the text starts at the box's left edge and its line is as high as the box, so the
  // linked area is the whole box. Without one, the caption is a small line set in by 6.
  EXPECT_EQ(t[0]->x, 56.f);
  EXPECT_EQ(t[0]->line_height, 56.f);
  EXPECT_EQ(t[0]->align, pt::TextAlign::Center);
  ASSERT_EQ(t[0]->ranges.size(), 1u);
  EXPECT_EQ(t[0]->ranges[0].end, 4u);
  EXPECT_TRUE(t[0]->ranges[0].style.link);
}

namespace {

// Sets just position and size; the other fields keep their defaults, so these texts carry no
// styles, links or edit mark.
PageText at(std::string text, float x, float y, float size) {
  PageText t;
  t.text = std::move(text);
  t.x = x;
  t.y = y;
  t.size = size;
  return t;
}

}  // namespace

TEST(PagesToMarkdown, HeadingsLinesAndTables) {
  pt::PagedDoc empty;
  empty.pages.resize(2);
  EXPECT_EQ(pt::pages_to_markdown(empty), "");

  pt::PagedDoc doc;
  doc.pages.resize(2);
  // Elements are stored out of reading order on purpose: "Intro" comes second but sits higher, so
  // it is written first. Size 22 makes it a heading, the blank text vanishes, and the page change
  // becomes two empty lines.
  doc.pages[0].elements = {at("Hello", 56, 100, 11), at("Intro", 56, 56, 22), at("  ", 56, 200, 11)};
  doc.pages[1].elements = {at("World", 56, 56, 11)};
  EXPECT_EQ(pt::pages_to_markdown(doc), "# Intro\nHello\n\n\nWorld\n");

  pt::PagedDoc grid;
  grid.pages.resize(1);
  grid.anchors.push_back(pt::PageAnchor{"Sheet", 0, 0, 100, true});
  // Rows are found by nearness in y and cells are ordered by x: B at 33 and A at 30 share a row,
  // while x at 100 and y at 108 are too far apart and stay separate lines. A pipe inside a cell is
  // escaped so that it does not split the cell.
  grid.pages[0].elements = {at("Sheet", 12, 8, 13),  at("B", 100, 33, 10),   at("A", 12, 30, 10),
                            at("1", 12, 52, 10),     at("2|3", 100, 52, 10), at("solo", 12, 80, 16),
                            at("x", 12, 100, 10),   at("y", 80, 108, 10)};
  EXPECT_EQ(pt::pages_to_markdown(grid),
            "## Sheet\n\n| A | B |\n| --- | --- |\n| 1 | 2\\|3 |\n## solo\nx\ny\n");
}

// A laid-out Word document keeps where each line came from: its text is written back paragraph
// by paragraph and cell by cell, so lines cut inside a word join again, untouched blocks come out
// as they were, and a table whose cells wrap stays one table.
TEST(PagesToMarkdown, SourceBlocksJoinTheirLinesBackTogether) {
  pt::PagedDoc doc;
  doc.pages.resize(2);
  doc.pages[0].elements = {at("Title", 56, 56, 22), at("Lorem ip", 56, 90, 11), at("sum Ste", 56, 105, 11),
                           at("t", 56, 120, 11),    at("Name", 56, 150, 10),    at("Jo", 200, 150, 10),
                           at("hn Smith", 200, 164, 10)};
  doc.pages[1].elements = {at("Role", 56, 56, 10), at("Edi", 200, 56, 10), at("tor", 200, 70, 10),
                           at("After | the table", 56, 120, 11)};
  using Kind = pt::SourceBlock::Kind;
  using Line = pt::SourceBlock::Line;
  // A line names its page, its element on that page, and the half-open part of the block's text it
  // shows. Element 2 of page 0 covers [8, 15) of "Lorem ipsum Stet", which is "sum Ste". The
  // number before the text tells a table's rows apart, so the second row is still found although
  // it lies on the next page.
  doc.blocks = {
      {Kind::Heading, 1, 0, 0, "Title", {Line{0, 0, 0, 5}}},
      {Kind::Paragraph, 0, 0, 0, "Lorem ipsum Stet", {Line{0, 1, 0, 8}, Line{0, 2, 8, 15}, Line{0, 3, 15, 16}}},
      {Kind::Cell, 0, 0, 0, "Name", {Line{0, 4, 0, 4}}},
      {Kind::Cell, 0, 0, 0, "John Smith", {Line{0, 5, 0, 2}, Line{0, 6, 2, 10}}},
      {Kind::Cell, 0, 0, 1, "Role", {Line{1, 0, 0, 4}}},
      {Kind::Cell, 0, 0, 1, "Editor", {Line{1, 1, 0, 3}, Line{1, 2, 3, 6}}},
      {Kind::Cell, 0, 0, 1, "", {}},
      {Kind::Paragraph, 0, 0, 0, "After | the table", {Line{1, 3, 0, 17}}},
  };
  // The empty cell has no line on the page and is known just from its block, yet it keeps its
  // place. Rows may differ in length and are not padded.
  const std::string table = "| Name | John Smith |\n| --- | --- |\n| Role | Editor |  |\n";
  EXPECT_EQ(pt::pages_to_markdown(doc), "# Title\n\nLorem ipsum Stet\n\n" + table + "\nAfter | the table\n");

  // An edit of one line changes that line's share of its block and nothing else.
  auto& t = std::get<PageText>(doc.pages[0].elements[3]);
  // Element 3 holds the last share, [15, 16), of the paragraph. Replacing "t" by "t Jane" gives
  // "Lorem ip" + "sum Ste" + "t Jane", with the unedited shares unchanged.
  t.text = "t Jane";
  t.edited = true;
  auto& cell = std::get<PageText>(doc.pages[1].elements[2]);
  // The typed pipe is escaped in the written table because this is a cell; the pipe in the last
  // paragraph stays as it is.
  cell.text = "tor|x";
  cell.edited = true;
  EXPECT_EQ(pt::source_block_text(doc, doc.blocks[1]), "Lorem ipsum Stet Jane");
  EXPECT_EQ(pt::pages_to_markdown(doc),
            "# Title\n\nLorem ipsum Stet Jane\n\n| Name | John Smith |\n| --- | --- |\n| Role | Editor\\|x |  |\n\n"
            "After | the table\n");
}

// An edited line keeps the marks of the words that stayed; typed text goes with the character
// before it, as the written source takes it.
TEST(PageEdits, RangesFollowTheEditedText) {
  const std::string before = "The bold word";  // "bold" is [4, 8)
  struct Case {
    const char* after;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> bold;
  };
  // Text typed right after the bold word extends the range: "bolder" ends at 10. "new " follows an
  // unmarked blank, so it stays unmarked and shifts the range by 4 to [8, 12). Deleting a letter
  // shortens the range, and deleting the whole word removes it instead of leaving an empty one.
  const Case cases[] = {
      {"The bold word more", std::pair<std::uint32_t, std::uint32_t>{4, 8}},
      {"The bolder word", std::pair<std::uint32_t, std::uint32_t>{4, 10}},
      {"The new bold word", std::pair<std::uint32_t, std::uint32_t>{8, 12}},
      {"The bld word", std::pair<std::uint32_t, std::uint32_t>{4, 7}},
      {"The word", std::nullopt},
  };
  pt::StyleRange bold;
  bold.start = 4;
  bold.end = 8;
  bold.style.bold = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    const auto out = pt::ranges_after_edit({bold}, before, c.after);
    if (!c.bold) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::make_pair(out[0].start, out[0].end), *c.bold);
    EXPECT_TRUE(out[0].style.bold);
  }
}
