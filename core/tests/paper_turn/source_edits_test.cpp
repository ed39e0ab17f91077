// Edits of laid-out lines written back into a Markdown source: only the changed characters move,
// inside the marks around them; everything else keeps its bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "paper_turn/convert.hpp"
#include "paper_turn/markdown_view.hpp"
#include "paper_turn/pages.hpp"
#include "paper_turn/source_edits.hpp"

namespace pt = wd::paper_turn;

namespace {

const std::string kDoc =
    "# Field notes\n"
    "\n"
    "The first paragraph opens the notes.\n"
    "\n"
    "The second paragraph has **bold words** and *slanted ones*, which\n"
    "wrap onto a second source line.\n"
    "\n"
    "- apples\n"
    "- pears and plums\n"
    "\n"
    "| Name | Count |\n"
    "|:-----|------:|\n"
    "| AT&amp;T | 2 \\* 3 |\n"
    "\n"
    "```\n"
    "let x = a_b * 2;\n"
    "```\n"
    "\n"
    "See [the guide](https://example.com/guide?a=1) for more.\n"
    "\n"
    "Last words here.\n";

// Lays `md` out, puts `to` in place of `from` in the first page text holding it, and writes the
// pages back.
std::optional<std::string> edited(const std::string& md, std::string_view from, std::string_view to) {
  pt::PagedDoc doc = pt::markdown_pages(md);
  for (auto& page : doc.pages) {
    for (auto& el : page.elements) {
      auto* t = std::get_if<pt::PageText>(&el);
      if (!t) continue;
      const auto at = t->text.find(from);
      if (at == std::string::npos) continue;
      t->before_edit = t->text;
      t->text.replace(at, from.size(), to);
      t->edited = true;
      return pt::apply_line_changes(*doc.source_markdown, pt::page_line_changes(doc));
    }
  }
  ADD_FAILURE() << "no page text holds " << from;
  return std::nullopt;
}

std::string replaced(std::string md, std::string_view from, std::string_view to) {
  const auto at = md.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) md.replace(at, from.size(), to);
  return md;
}

}  // namespace

TEST(SourceEdits, AnEditChangesOnlyTheEditedCharacters) {
  struct Case {
    const char* what;
    std::string_view shown_from, shown_to;  // in the page text
    std::string_view source_from, source_to;  // the same change in the source
  };
  const Case cases[] = {
      {"heading", "Field notes", "Field notes, kept", "# Field notes\n", "# Field notes, kept\n"},
      {"a word added to a paragraph", "paragraph opens", "paragraph gently opens", "paragraph opens",
       "paragraph gently opens"},
      {"inside bold", "bold words", "bold new words", "**bold words**", "**bold new words**"},
      {"after italics", "ones, which", "ones, all of which", "ones*, which", "ones*, all of which"},
      {"a list item keeps its marker", "pears and", "pears or", "- pears and", "- pears or"},
      {"a table cell beside an entity", "Count", "Total", "| Count |", "| Total |"},
      {"a code line is written raw", "a_b * 2", "a_b * 3", "a_b * 2;", "a_b * 3;"},
      {"a link's words keep its address", "the guide", "the full guide", "[the guide](", "[the full guide]("},
      {"the last block", "Last words", "Final words", "Last words here.", "Final words here."},
      {"typed marks are escaped", "Last words", "Last *starred* words", "Last words", "Last \\*starred\\* words"},
      {"a deletion", "first paragraph opens", "first opens", "first paragraph opens", "first opens"},
      {"a slanted word replaced stays slanted", "slanted ones", "tilted", "*slanted ones*", "*tilted*"},
      {"a bold word replaced stays bold", "has bold words", "has strong words", "**bold words**", "**strong words**"},
      {"a deleted bold word takes its marks", "has bold words and", "has and", "has **bold words** and", "has and"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = edited(kDoc, c.shown_from, c.shown_to);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, replaced(kDoc, c.source_from, c.source_to));
  }
}

TEST(SourceEdits, EscapedAndReferencedCharactersAreFoundAndKept) {
  // The row shows "AT&T" and "2 * 3"; an edit of the count keeps the entity and the escape.
  const auto out = edited(kDoc, "2 * 3", "2 * 4");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, replaced(kDoc, "2 \\* 3", "2 \\* 4"));
  const auto company = edited(kDoc, "AT&T", "AT&T Inc");
  ASSERT_TRUE(company);
  EXPECT_EQ(*company, replaced(kDoc, "AT&amp;T", "AT&amp;T Inc"));
}

TEST(SourceEdits, CrLfLinesKeepTheirEnds) {
  const std::string md = "# Title\r\n\r\nOne line\r\nwraps on here.\r\n";
  const auto out = edited(md, "line wraps", "line still wraps");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "# Title\r\n\r\nOne line\r\nstill wraps on here.\r\n");
}

TEST(SourceEdits, LoneCrLinesKeepTheirEnds) {
  const std::string md = "# Title\r\rOne line\rwraps on here.\r";
  const auto out = edited(md, "line wraps", "line still wraps");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "# Title\r\rOne line\rstill wraps on here.\r");
}

TEST(SourceEdits, ARepeatedLineIsEditedWhereItStands) {
  const std::string md = "Total\n\nmiddle words\n\nTotal\n";
  pt::PagedDoc doc = pt::markdown_pages(md);
  std::vector<pt::PageText*> totals;
  for (auto& page : doc.pages)
    for (auto& el : page.elements)
      if (auto* t = std::get_if<pt::PageText>(&el); t && t->text == "Total") totals.push_back(t);
  ASSERT_EQ(totals.size(), 2u);
  totals[1]->before_edit = "Total";
  totals[1]->text = "Sum";
  totals[1]->edited = true;
  EXPECT_EQ(pt::pages_to_markdown(doc), "Total\n\nmiddle words\n\nSum\n");
}

TEST(SourceEdits, UneditedPagesGiveTheSourceAndAnUnfoundEditGivesNothing) {
  EXPECT_EQ(pt::pages_to_markdown(pt::markdown_pages(kDoc)), kDoc);
  const std::vector<pt::LineChange> lost{{"new text", std::string("text that is not there")}};
  EXPECT_FALSE(pt::apply_line_changes(kDoc, lost));
}

TEST(SourceEdits, VisibleTextDropsMarksAndMapsBack) {
  const std::string md = "## A **b** [c](u) \\* &lt;";
  const auto v = pt::visible_markdown(md);
  EXPECT_EQ(v.text, "A b c * <");
  // Digits between tildes or carets show lowered or raised; strikethrough takes one tilde or two;
  // a tilde without its pair is text.
  EXPECT_EQ(pt::visible_markdown("H~2~O x^10^ ~~gone~~ ~a~ ~5 min").text,
            "H\u2082O x\u00B9\u2070 gone a ~5 min");
  const auto water = edited("Water is H~2~O, about ~5 l here.\n", "here", "there");
  ASSERT_TRUE(water);
  EXPECT_EQ(*water, "Water is H~2~O, about ~5 l there.\n");
  ASSERT_EQ(v.source.size(), v.text.size());
  EXPECT_EQ(md.substr(v.source.back().first, v.source.back().second - v.source.back().first), "&lt;");
}

// A workbook's edited cell is written into its whole conversion: the rows past the grid shown
// stay in the text, and the other cells are as an unedited conversion has them.
TEST(SourceEdits, AnEditedCellKeepsTheRowsBeyondTheGrid) {
  const auto dir = std::filesystem::temp_directory_path() / ("source_edits_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string table = "| Name | Count |\n| --- | --- |\n";
  for (int r = 1; r <= 200; ++r) table += "| row" + std::to_string(r) + " | " + std::to_string(r * 3) + " |\n";
  const auto book = dir / "book.xlsx";
  ASSERT_TRUE(pt::write_from_markdown(table, pt::DocFormat::Xlsx, book));
  auto doc = pt::load_xlsx_view(book);
  ASSERT_TRUE(doc);
  const auto unedited = pt::read_as_markdown(book);
  ASSERT_TRUE(unedited);
  bool found = false;
  for (auto& page : doc->pages)
    for (auto& el : page.elements)
      if (auto* t = std::get_if<pt::PageText>(&el); t && !found && t->text == "row5") {
        t->before_edit = t->text;
        t->text = "row5 edited";
        t->edited = true;
        found = true;
      }
  ASSERT_TRUE(found);
  const std::string md = pt::pages_to_markdown(*doc);
  EXPECT_EQ(md, replaced(*unedited, "| row5 |", "| row5 edited |"));
  EXPECT_NE(md.find("| row200 |"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// A list inside an item is laid out below the item's words, each item on its own line, and an
// edit of the inner item is written into its own source line.
TEST(SourceEdits, ANestedListItemIsItsOwnLine) {
  const std::string md = "- apples\n  - green ones\n- pears\n";
  std::vector<std::string> shown;
  for (const auto& page : pt::markdown_pages(md).pages)
    for (const auto& el : page.elements)
      if (const auto* t = std::get_if<pt::PageText>(&el)) shown.push_back(t->text);
  EXPECT_EQ(shown, (std::vector<std::string>{"\u2022 apples", "\u2022 green ones", "\u2022 pears"}));
  const auto out = edited(md, "green", "red");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "- apples\n  - red ones\n- pears\n");
}
// Lines the layout shows otherwise than their source reads are found and edited in place, where
// a line not found had the whole document rebuilt from the pages without its marks.
TEST(SourceEdits, LinesWithReferencesAndFootnotesAreEditedInPlace) {
  const char* sources[] = {
      "Foot[^1] note here\n\n[^1]: The note.\n",
      "Copy &copy; and &mdash; dash &hellip; here &eacute; too\n",
      "See <https://x.org/a> here\n",
      "==marked== here\n",
  };
  for (const std::string md : sources) {
    SCOPED_TRACE(md);
    const auto out = edited(md, "here", "there");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, replaced(md, "here", "there"));
  }
}
