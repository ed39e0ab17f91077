// Markdown laid out as pages: text preparation, spans and paragraphs, the event walk with its
// extensions, collapsible details sections, and the round trip through pages_to_markdown.
#include <gtest/gtest.h>

#include "paper_turn/markdown_view.hpp"

namespace pt = wd::paper_turn;
using pt::PageText;

namespace {

// Walks pages and elements in stored order, which the tests' indexes rely on. It returns copies,
// so the result outlives the temporary document that callers often pass in.
std::vector<PageText> all_texts(const pt::PagedDoc& doc) {
  std::vector<PageText> out;
  for (const auto& p : doc.pages) {
    for (const auto& e : p.elements) {
      if (const auto* t = std::get_if<PageText>(&e)) out.push_back(*t);
    }
  }
  return out;
}

// The first text with the prefix wins and the comparison is case-sensitive. The pointer refers
// into the caller's vector, which must stay alive and unchanged; null means no match.
const PageText* find(const std::vector<PageText>& texts, std::string_view prefix) {
  for (const auto& t : texts) {
    if (t.text.starts_with(prefix)) return &t;
  }
  return nullptr;
}

std::vector<std::string> strings(const std::vector<PageText>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back(t.text);
  return out;
}

}  // namespace

// Non-empty input comes back with a final line feed and CRLF turned into LF, whereas empty input
// stays empty.
TEST(PrepareMarkdown, RewritesOutsideFences) {
  struct Case {
    std::string in, out;
  };
  // Marks need a matching pair with something between them, and a pair holding "<" is left as
  // written. A fence indented by two blanks still protects its lines, and replacement resumes
  // after the closing fence.
  const Case cases[] = {
      {"H~2~O", "H\xE2\x82\x82O\n"},
      {"x^2^", "x\xC2\xB2\n"},
      {"~~strike~~", "~~strike~~\n"},
      {"~~12~~", "~\xE2\x82\x81\xE2\x82\x82~\n"},  // the inner pair becomes a subscript
      {"a ==mark== b", "a <mark>mark</mark> b\n"},
      {"a ==", "a ==\n"},
      {"====", "====\n"},
      {"==a<b==", "==a<b==\n"},
      {":rocket: :heart:", "\xF0\x9F\x9A\x80 \xE2\x9D\xA4\xEF\xB8\x8F\n"},
      {"`:fire:`", "`\xF0\x9F\x94\xA5`\n"},  // code spans are not protected
      {"  ```\n:smile:\n```\n:smile:", "  ```\n:smile:\n```\n\xF0\x9F\x98\x84\n"},
      {"a\r\nb", "a\nb\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pt::prepare_markdown_text(c.in), c.out) << c.in;
}

TEST(MarkdownSpans, MergeByStyleAndLink) {
  // Drives the span state directly, without a parser. The current style is passed in at each call,
  // so push_italic and pop_style show up only in the spans pushed after them.
  auto s = pt::new_markdown_layout({});
  pt::push_span(s, "plain ", s.style);
  pt::push_italic(s);
  pt::push_span(s, "it", s.style);
  pt::pop_style(s);
  pt::push_span(s, " more", s.style);
  // Empty text adds no span, so the count below stays at three.
  pt::push_span(s, "", s.style);
  ASSERT_EQ(s.spans.size(), 3u);
  EXPECT_TRUE(s.spans[1].style.italic);
  EXPECT_EQ(s.spans[2].text, " more");

  auto l = pt::new_markdown_layout({});
  pt::TextStyle link;
  link.link = true;
  // push_span takes the address from the state and not from an argument. Both links have the same
  // style here, so it is the changed address alone that keeps "one" apart from "two".
  l.link_url = "a";
  pt::push_span(l, "one", link);
  l.link_url = "b";
  pt::push_span(l, "two", link);
  pt::push_span(l, "three", link);
  ASSERT_EQ(l.spans.size(), 2u);
  EXPECT_EQ(l.spans[1].text, "twothree");
  EXPECT_EQ(l.spans[1].link, std::optional<std::string>("b"));
  pt::pop_style(l);  // an empty stack pops nothing
  EXPECT_TRUE(l.style_stack.empty());
}

// Even without text there is a page to show, together with the one anchor that belongs to it.
TEST(MarkdownLayout, EmptyTextGivesOneA4Page) {
  const auto doc = pt::markdown_pages("");
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_TRUE(doc.pages[0].elements.empty());
  EXPECT_EQ(doc.pages[0].width, 595.f);
  ASSERT_EQ(doc.anchors.size(), 1u);
}

TEST(MarkdownLayout, ParagraphsAndHeadingsWithTheirGaps) {
  const auto texts = all_texts(pt::markdown_pages("# Title\n\nplain *it* plain\nnext line\n\n###### Six\n"));
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].size, 22.f);
  EXPECT_EQ(texts[0].y, 56.f);  // no gap before the first block of a page
  EXPECT_EQ(texts[0].color, (pt::PageColor{20, 24, 32, 255}));
  EXPECT_EQ(texts[1].text, "plain it plain next line");  // the soft break became a blank
  ASSERT_EQ(texts[1].ranges.size(), 1u);
  EXPECT_TRUE(texts[1].ranges[0].style.italic);
  // The title's line is 22 * 1.35 = 29.7 high and 6 of space follows it, which puts the paragraph
  // at 91.7.
  EXPECT_FLOAT_EQ(texts[1].y, 56 + 22 * 1.35f + 6);
  EXPECT_EQ(texts[2].size, 11.f);  // level six: body size, heading colour
  EXPECT_EQ(texts[2].color, (pt::PageColor{20, 24, 32, 255}));
  // One body line of 14.85, the same 8 that separates a definition term from its text below, and 4
  // more ahead of the heading: 91.7 becomes 118.55.
  EXPECT_FLOAT_EQ(texts[2].y, texts[1].y + 11 * 1.35f + 8 + 4);
}

TEST(MarkdownLayout, ListsQuotesAndTasks) {
  // An ordered list counts on from its first number, and a task item shows its box in place of the
  // bullet.
  const auto texts = all_texts(pt::markdown_pages("3. a\n4. b\n5. c\n\n- x\n- [x] done\n- [ ] open\n"));
  EXPECT_EQ(strings(texts), (std::vector<std::string>{"3. a", "4. b", "5. c", "\xE2\x80\xA2 x",
                                                      "\xE2\x98\x91 done", "\xE2\x98\x90 open"}));
  const auto nested = all_texts(pt::markdown_pages("> - a\n>   - b\n>     - c\n"));
  // Each item of a tight nested list is a line of its own at its list's depth, after the quote bar's 10.
  EXPECT_EQ(strings(nested), (std::vector<std::string>{"\xE2\x80\xA2 a", "\xE2\x80\xA2 b", "\xE2\x80\xA2 c"}));
  // The second bound keeps the loop inside the vector when the comparison above has failed, since
  // EXPECT does not stop the test. The expected positions are 66, 82 and 98.
  for (int depth = 0; depth < 3 && depth < static_cast<int>(nested.size()); ++depth)
    EXPECT_EQ(nested[static_cast<std::size_t>(depth)].x, 56 + 16.f * static_cast<float>(depth) + 10.f);
  // Each quote level adds its own 10, so two levels start the text at 76.
  const auto deep = all_texts(pt::markdown_pages("> > deep\n"));
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0].x, 56 + 10 + 10.f);
  // An item without content produces no text at all, not even its bullet.
  EXPECT_TRUE(all_texts(pt::markdown_pages("-    \n")).empty());
}

TEST(MarkdownLayout, CodeTablesAndImages) {
  const auto doc = pt::markdown_pages(
      "```rust two\nline 1\n```\n\n    indented\n\n| L | C | R | N |\n|:--|:-:|--:|---|\n| a | b | c<br> | d |\n\n"
      "[![alt text ](pic.png)](https://target)\n");
  const auto texts = all_texts(doc);
  // The whole info string after the fence becomes the caption, not just its first word. The
  // indented block has none, so its code comes right after the fenced line at index 2.
  EXPECT_EQ(texts[0].text, "rust two");
  EXPECT_TRUE(texts[1].monospace);
  EXPECT_EQ(texts[2].text, "indented");
  const auto* header = find(texts, "C");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->align, pt::TextAlign::Center);
  EXPECT_EQ(find(texts, "c")->align, pt::TextAlign::Right);
  // A column whose delimiter has no colon falls back to left alignment.
  EXPECT_EQ(find(texts, "d")->align, pt::TextAlign::Left);
  const auto* alt = find(texts, "alt text");
  ASSERT_NE(alt, nullptr);
  // The search above matches a prefix, so this equality is what shows that the trailing blank of
  // the alt text is gone.
  EXPECT_EQ(alt->text, "alt text");
  ASSERT_EQ(alt->ranges.size(), 1u);
  // The address is that of the surrounding link, not of the picture.
  EXPECT_EQ(alt->ranges[0].link, std::optional<std::string>("https://target"));
  // The table's anchor comes after the page's own, hence back().
  EXPECT_EQ(doc.anchors.back().table, true);
}

TEST(MarkdownLayout, FootnotesDefinitionsAndAlerts) {
  const auto texts = all_texts(pt::markdown_pages(
      "See note[^1].\n\n[^1]: The note.\n\nApple\n: A red fruit.\n\n> [!NOTE]\n> Careful.\n"));
  const auto* see = find(texts, "See note");
  ASSERT_NE(see, nullptr);
  EXPECT_EQ(see->text, "See note[1].");
  // The reference is one range carrying both flags, not two overlapping ranges.
  ASSERT_EQ(see->ranges.size(), 1u);
  EXPECT_TRUE(see->ranges[0].style.superscript);
  EXPECT_TRUE(see->ranges[0].style.link);
  const auto* note = find(texts, "\xE2\x86\x91 ");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text, "\xE2\x86\x91 The note.");
  EXPECT_EQ(note->size, 9.5f);
  const auto* term = find(texts, "Apple");
  ASSERT_NE(term, nullptr);
  ASSERT_EQ(term->ranges.size(), 1u);
  EXPECT_TRUE(term->ranges[0].style.bold);
  const auto* def = find(texts, "A red fruit.");
  ASSERT_NE(def, nullptr);
  // The definition is set in by 16 from the margin at 56.
  EXPECT_EQ(def->x, 56 + 16.f);
  EXPECT_FLOAT_EQ(def->y, term->y + 11 * 1.35f + 8);
  EXPECT_EQ(find(texts, "[!NOTE]"), nullptr);
  ASSERT_NE(find(texts, "Careful."), nullptr);
  // The alert is laid out like a plain quote, with its text 10 to the right of the margin; its
  // marker line is dropped.
  EXPECT_EQ(find(texts, "Careful.")->x, 66.f);
}

TEST(MarkdownLayout, InlineAndBlockHtml) {
  const auto texts = all_texts(pt::markdown_pages(
      "a <u>under</u> <kbd>K</kbd> <a href=\"x\">anchor</a> <img src=\"y\"> tail\n\n"
      "<p align=\"center\">Centred <b>text</b></p>\n\n<div>\n</div>\n"));
  const auto* a = find(texts, "a under");
  ASSERT_NE(a, nullptr);
  // u, kbd, then italic from the image tag (it begins with "<i") for the rest of the text.
  ASSERT_GE(a->ranges.size(), 3u);
  EXPECT_TRUE(a->ranges[0].style.underline);
  EXPECT_TRUE(a->ranges[1].style.code);
  EXPECT_TRUE(a->ranges.back().style.italic);
  const auto* c = find(texts, "Centred text");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->align, pt::TextAlign::Center);
  // A block of HTML keeps its alignment but loses its inline marks: the <b> leaves plain text,
  // unlike the inline tags in the first paragraph.
  EXPECT_TRUE(c->ranges.empty());
  EXPECT_EQ(texts.size(), 2u);  // the div lines hold only tags
}

TEST(StripHtmlTags, BreaksAndUnfinishedTags) {
  // "</p><li>" yields two line feeds and "<br/>" one, while "<b>" yields nothing. The unfinished
  // "<x" at the end is dropped.
  EXPECT_EQ(pt::strip_html_tags("<p>a</p><li>b<br/>c<b>d</b><x"), "a\n\nb\ncd");
  // Entities are left undecoded, so a caller that needs plain characters has to decode them
  // itself.
  EXPECT_EQ(pt::strip_html_tags("&amp; <h1>T</h1>"), "&amp; T\n");
}

namespace {

// The two sections differ on purpose: the first has its summary on the line of the opening tag,
// the second on a line of its own.
const char* kTwoSections =
    "<details><summary>First</summary>\n\nHidden *one*\n\n</details>\n\n"
    "<details>\n<summary>Second</summary>\n\nHidden two\n\n</details>\n\nAfter\n";

}  // namespace

TEST(Details, ClosedSectionsShowOnlyTheirSummaries) {
  // The second argument names the open sections by key, a count from 0 written as a string. The
  // links carry the same key after "fold:", so "fold:1" corresponds to "1".
  const auto texts = all_texts(pt::markdown_pages_with_open(kTwoSections, {}));
  EXPECT_EQ(strings(texts), (std::vector<std::string>{"\xE2\x96\xB6 First", "\xE2\x96\xB6 Second", "After"}));
  ASSERT_EQ(texts[0].ranges.size(), 1u);
  EXPECT_EQ(texts[0].ranges[0].link, std::optional<std::string>("fold:0"));
  EXPECT_TRUE(texts[0].ranges[0].style.bold);
  // The summary has a link address without the link style, so code looking for clickable text must
  // check the address and not the flag.
  EXPECT_FALSE(texts[0].ranges[0].style.link);
  EXPECT_EQ(texts[1].ranges[0].link, std::optional<std::string>("fold:1"));
}

TEST(Details, OpenSectionLaysItsBodyOutIndented) {
  const auto texts = all_texts(pt::markdown_pages_with_open(kTwoSections, {"1"}));
  EXPECT_EQ(strings(texts), (std::vector<std::string>{"\xE2\x96\xB6 First", "\xE2\x96\xBC Second", "Hidden two", "After"}));
  // An open body is set in by 12 from the margin at 56.
  EXPECT_EQ(find(texts, "Hidden two")->x, 68.f);
  EXPECT_EQ(find(texts, "After")->x, 56.f);  // the closing tag undoes the indent
  // Body text sharing a line with the tags is still laid out as Markdown, as the italic range
  // shows.
  const auto one_line = all_texts(pt::markdown_pages_with_open(
      "<details><summary>S</summary>Body with *emphasis*</details>\n", {"0"}));
  const auto* body = find(one_line, "Body with");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->x, 68.f);
  ASSERT_EQ(body->ranges.size(), 1u);
  EXPECT_TRUE(body->ranges[0].style.italic);
}

// Keys depend on which sections are open. With all closed, Outer is 0 and Last is 1, because Inner
// is hidden and not counted; opening Outer makes Inner 1 and Last 2. A key from one layout may
// therefore name another section in the next.
TEST(Details, NestedKeysCountOnlyLaidOutOpenings) {
  const std::string text =
      "<details>\n<summary>Outer</summary>\n\n<details>\n<summary>Inner</summary>\n\nx\n\n</details>\n\n</details>\n\n"
      "<details>\n<summary>Last</summary>\n\ny\n\n</details>\n";
  const auto closed = all_texts(pt::markdown_pages_with_open(text, {}));
  // While skipping, the inner closing tag ends the skip, so what follows it in the hidden body shows.
  const auto* last = find(closed, "\xE2\x96\xB6 Last");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->ranges[0].link, std::optional<std::string>("fold:1"));
  const auto open = all_texts(pt::markdown_pages_with_open(text, {"0"}));
  EXPECT_EQ(find(open, "\xE2\x96\xB6 Inner")->ranges[0].link, std::optional<std::string>("fold:1"));
  EXPECT_EQ(find(open, "\xE2\x96\xB6 Last")->ranges[0].link, std::optional<std::string>("fold:2"));
}

// A summary with nothing left after its tags are stripped draws no line, yet it uses up key 0, so
// the next section is 1.
TEST(Details, EmptySummaryStillTakesAKeyAndHides) {
  const auto texts = all_texts(pt::markdown_pages_with_open(
      "<details><summary> <b></b> </summary>\n\nhidden\n\n</details>\n\n<details><summary>S</summary>\n\nz\n\n</details>\n", {}));
  EXPECT_EQ(strings(texts), (std::vector<std::string>{"\xE2\x96\xB6 S"}));
  EXPECT_EQ(texts[0].ranges[0].link, std::optional<std::string>("fold:1"));
}

TEST(Details, SummaryHelpers) {
  // Tag names match in either case and may carry attributes; inner tags and outer blanks are
  // removed from the result.
  EXPECT_EQ(pt::details_summary_text("<details><SUMMARY class=x> <i>Hi</i> </Summary>"), "Hi");
  EXPECT_EQ(pt::details_summary_text("<details><summary>open"), "");
  EXPECT_EQ(pt::details_body("<details><summary>a</summary>body</details>"), "body");
  // A missing closing tag lets the body run to the end of the text, whereas a missing summary, as
  // in the next case, gives an empty body.
  EXPECT_EQ(pt::details_body("<details><summary>a</summary>body"), "body");
  EXPECT_EQ(pt::details_body("<details>no summary</details>"), "");
}

TEST(MarkdownPages, RoundTripThroughPages) {
  const std::string source = "# Title\n\nBody text.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
  auto doc = pt::markdown_pages(source);
  EXPECT_EQ(pt::pages_to_markdown(doc), source);  // nothing edited: the source as it is
  // Dropping the stored source forces the rebuild from positions. That loses the blank lines
  // between blocks and writes the delimiter row in one fixed form.
  doc.source_markdown.reset();                    // from the positions alone
  EXPECT_EQ(pt::pages_to_markdown(doc), "# Title\nBody text.\n| a | b |\n| --- | --- |\n| 1 | 2 |\n");
}
