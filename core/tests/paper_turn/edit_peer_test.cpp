// Edits of documents as people have them, made by LibreOffice: a CV with tables, a deck whose
// master has date, footer and number fields, a 100-page PDF. An edit changes what was edited and
// nothing else: no page, paragraph, word or table is lost on the way back to a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "paper_turn/convert.hpp"
#include "paper_turn/docx.hpp"
#include "paper_turn/markdown_blocks.hpp"
#include "paper_turn/markdown_view.hpp"
#include "paper_turn/pages.hpp"
#include "paper_turn/pptx_view.hpp"
#include "paper_turn/slide_text.hpp"
#include "paper_turn/workspace.hpp"
#include "platform/platform.hpp"
#include "flat_odf.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;
using namespace pt_test;

namespace {

bool have(const char* program) { return wd::platform::find_program(program).has_value(); }

wd::platform::ProcessResult run(std::vector<std::string> argv) {
  wd::platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(300);  // a hang guard only
  auto r = wd::platform::run_process(spec);
  return r ? *r : wd::platform::ProcessResult{};
}

// A page break before a paragraph, for documents of many pages.
constexpr const char* kPageBreakStyle = R"( <office:automatic-styles>
  <style:style style:name="Break" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
 </office:automatic-styles>
)";

// A CV as a template gives it: a name, a summary, and a table whose cells hold a heading and
// long paragraphs that wrap.
const std::string kCv = flat_odf("text", R"( <office:body><office:text>
  <text:h text:outline-level="1">Jane Roe</text:h>
  <text:p>Editor of long documents. Lorem ipsum dolor sit amet, consetetur sadipscing elitr, sed diam nonumy eirmod tempor. Stet clita kasd gubergren, no sea takimata sanctus est.</text:p>
  <table:table table:name="cv">
   <table:table-column table:number-columns-repeated="2"/>
   <table:table-row>
    <table:table-cell><text:h text:outline-level="2">Experience</text:h><text:p>Lorem ipsum dolor sit amet, consetetur sadipscing elitr, sed diam nonumy eirmod tempor invidunt ut labore et dolore magna aliquyam erat. Stet clita kasd gubergren.</text:p></table:table-cell>
    <table:table-cell><text:p>2019 to 2024, senior editor at a publisher of technical books and manuals.</text:p></table:table-cell>
   </table:table-row>
   <table:table-row>
    <table:table-cell><text:p>Skills</text:p></table:table-cell>
    <table:table-cell><text:p>Typesetting, proofreading, indexing and the layout of long documents with many tables.</text:p></table:table-cell>
   </table:table-row>
  </table:table>
  <text:h text:outline-level="2">References</text:h>
  <text:p>Available on request.</text:p>
 </office:text></office:body>)");

// A master page with title and outline boxes and the date, footer and slide number fields.
constexpr const char* kDeckMaster = R"( <office:master-styles>
  <style:master-page style:name="Default">
   <draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box/></draw:frame>
   <draw:frame presentation:class="outline" svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="10cm"><draw:text-box/></draw:frame>
   <draw:frame presentation:class="date-time" svg:x="2cm" svg:y="17cm" svg:width="6cm" svg:height="1cm"><draw:text-box><text:p><presentation:date-time/></text:p></draw:text-box></draw:frame>
   <draw:frame presentation:class="footer" svg:x="9cm" svg:y="17cm" svg:width="10cm" svg:height="1cm"><draw:text-box><text:p><presentation:footer/></text:p></draw:text-box></draw:frame>
   <draw:frame presentation:class="page-number" svg:x="20cm" svg:y="17cm" svg:width="6cm" svg:height="1cm"><draw:text-box><text:p><text:page-number>&lt;number&gt;</text:page-number></text:p></draw:text-box></draw:frame>
  </style:master-page>
 </office:master-styles>
)";

const pt::PageText* text_at(const pt::PagedDoc& doc, const pt::SourceBlock::Line& l) {
  return std::get_if<pt::PageText>(&doc.pages.at(l.page).elements.at(l.element));
}

std::vector<pt::TableBlock> tables_of(const std::vector<pt::MarkdownBlock>& blocks) {
  std::vector<pt::TableBlock> out;
  for (const auto& b : blocks)
    if (const auto* t = std::get_if<pt::TableBlock>(&b)) out.push_back(*t);
  return out;
}

}  // namespace

// "Jane" appended to one cell of the CV: that cell changes, every other paragraph and cell comes
// out as it went in (no word cut at a wrap, no heading glued to a cell), and the table stays one.
TEST(EditedDocuments, ACvCellEditKeepsEveryOtherWordAndTheTable) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  write_file(dir / "cv.fodt", kCv);
  const fs::path docx = convert_with_office(dir.path(), dir / "cv.fodt", "docx:MS Word 2007 XML", ".docx");
  auto laid = pt::layout_docx_pages(docx);
  ASSERT_TRUE(laid) << laid.error().text;
  pt::PagedDoc doc = *laid;

  // The first cell wraps over several lines; the edit goes to its last one.
  const auto cell = std::find_if(doc.blocks.begin(), doc.blocks.end(),
                                 [](const pt::SourceBlock& b) { return b.kind == pt::SourceBlock::Kind::Cell; });
  ASSERT_NE(cell, doc.blocks.end());
  EXPECT_EQ(cell->text.rfind("Experience Lorem ipsum", 0), 0u) << "paragraphs of a cell stay apart: " << cell->text;
  ASSERT_GE(cell->lines.size(), 3u) << "the fixture's cell must wrap";
  auto& last = std::get<pt::PageText>(doc.pages[cell->lines.back().page].elements[cell->lines.back().element]);
  last.text += " Jane";
  last.edited = true;
  const std::string edited_cell = cell->text + " Jane";

  const std::string md = pt::pages_to_markdown(doc);
  const auto blocks = pt::markdown_blocks(md);
  const auto tables = tables_of(blocks);
  ASSERT_EQ(tables.size(), 1u) << md;
  ASSERT_EQ(tables[0].rows.size(), 2u) << md;
  ASSERT_EQ(tables[0].rows[0].size(), 2u);
  EXPECT_EQ(tables[0].rows[0][0], edited_cell);
  for (const auto& b : doc.blocks) {
    if (&b == &*cell) continue;
    EXPECT_NE(md.find(b.text), std::string::npos) << "lost or changed: " << b.text << "\n" << md;
  }
  EXPECT_NE(md.find("# Jane Roe\n"), std::string::npos) << md;
  EXPECT_NE(md.find("## References\n"), std::string::npos) << md;
  // Every line of the untouched summary is one text again.
  for (const auto& b : doc.blocks)
    if (b.kind == pt::SourceBlock::Kind::Paragraph && b.lines.size() > 1) {
      EXPECT_NE(text_at(doc, b.lines[0]), nullptr);
      EXPECT_NE(md.find(b.text + "\n"), std::string::npos);
    }

  // Written as Word and read back, the words are whole.
  const fs::path out = dir / "edited.docx";
  ASSERT_TRUE(pt::write_from_markdown(md, pt::DocFormat::Docx, out));
  auto back = pt::read_as_markdown(out);
  ASSERT_TRUE(back) << back.error().text;
  for (const char* word : {"Stet clita kasd gubergren", "Lorem ipsum dolor", "takimata sanctus", "Jane"})
    EXPECT_NE(back->find(word), std::string::npos) << word << "\n" << *back;
  if (have("pandoc")) {
    const auto html = run({"pandoc", "-f", "docx", "-t", "html", out.string()});
    ASSERT_EQ(html.exit_code, 0) << html.err;
    EXPECT_EQ(count_of(html.out, "<table"), 1u) << html.out;
    EXPECT_NE(html.out.find("Jane"), std::string::npos);
  }
}

// Our Word tables carry the column grid that readers need: pandoc keeps them.
TEST(EditedDocuments, PandocKeepsOurWordTables) {
  if (!have("pandoc")) GTEST_SKIP() << "pandoc missing";
  TempDir dir;
  ASSERT_TRUE(pt::write_from_markdown("# Title\n\n| Region | Revenue |\n|---|---|\n| North | 120 |\n| South | 95 | x |\n",
                                      pt::DocFormat::Docx, dir / "t.docx"));
  const auto html = run({"pandoc", "-f", "docx", "-t", "html", (dir / "t.docx").string()});
  ASSERT_EQ(html.exit_code, 0) << html.err;
  EXPECT_EQ(count_of(html.out, "<table"), 1u) << html.out;
  EXPECT_NE(html.out.find("North"), std::string::npos) << html.out;
  EXPECT_NE(html.out.find("95"), std::string::npos) << html.out;
}

// A deck whose master shows date, footer and slide number: the Markdown of an edited deck takes
// each slide's title from its title placeholder and leaves the master's prompts out.
TEST(EditedDocuments, DeckWithAMasterFooterKeepsItsTitles) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  write_file(dir / "deck.fodp", flat_odf("presentation", std::string(kDeckMaster) + R"( <office:body><office:presentation>
  <draw:page draw:name="One" draw:master-page-name="Default">
   <draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box><text:p>Quarterly results</text:p></draw:text-box></draw:frame>
   <draw:frame presentation:class="outline" svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="10cm"><draw:text-box><text:p>Revenue grew in every region</text:p></draw:text-box></draw:frame>
  </draw:page>
  <draw:page draw:name="Two" draw:master-page-name="Default">
   <draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box><text:p>Next steps</text:p></draw:text-box></draw:frame>
   <draw:frame presentation:class="outline" svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="10cm"><draw:text-box><text:p>Hire two editors</text:p></draw:text-box></draw:frame>
  </draw:page>
 </office:presentation></office:body>)"));
  const fs::path pptx = convert_with_office(dir.path(), dir / "deck.fodp", "pptx", ".pptx");
  auto deck = pt::load_pptx_view(pptx);
  ASSERT_TRUE(deck) << deck.error().text;
  ASSERT_EQ(deck->slides.size(), 2u);
  const std::string md = pt::slides_to_markdown(deck->slides);
  EXPECT_EQ(md.rfind("# Quarterly results\n", 0), 0u) << md;
  EXPECT_NE(md.find("\n# Next steps\n"), std::string::npos) << md;
  EXPECT_NE(md.find("Revenue grew in every region"), std::string::npos) << md;
  EXPECT_NE(md.find("Hire two editors"), std::string::npos) << md;
  for (const char* prompt : {"<footer>", "<number>", "<#>", "<date/time>", "‹#›", "&lt;footer&gt;", "&lt;number&gt;",
                             "&lt;#&gt;", "&lt;date/time&gt;"})
    EXPECT_EQ(md.find(prompt), std::string::npos) << prompt << " in\n" << md;
  // Written as PowerPoint, the slides are titled as before.
  ASSERT_TRUE(pt::write_from_markdown(md, pt::DocFormat::Pptx, dir / "out.pptx"));
  auto again = pt::load_pptx_view(dir / "out.pptx");
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(pt::slides_to_markdown(again->slides).rfind("# Quarterly results\n", 0), 0u);
}

// A 100-page PDF: the view holds the first 48 pages, the rest of the source comes with it as the
// text an export without edits reads, and each page reaches the viewer as soon as it is ready.
TEST(EditedDocuments, AHundredPagePdfKeepsThePagesBeyondTheView) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  std::string body = std::string(kPageBreakStyle) + " <office:body><office:text>";
  for (int i = 1; i <= 100; ++i)
    body += std::string("<text:p") + (i > 1 ? " text:style-name=\"Break\"" : "") + ">Sheet " + std::to_string(i) +
            " marker word" + std::to_string(i) + "x</text:p>";
  body += "</office:text></office:body>";
  write_file(dir / "long.fodt", flat_odf("text", body));
  const fs::path pdf = convert_with_office(dir.path(), dir / "long.fodt", "pdf", ".pdf");

  std::vector<std::size_t> arrived;
  const auto out = pt::load_preview(pdf, std::nullopt, [&](const pt::DocPage&, const pt::PageAnchor& a) {
    arrived.push_back(a.page);
  });
  const auto* pages = std::get_if<pt::PreviewDocPages>(&out);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->doc->pages.size(), 48u);
  // The view's text keeps its words whole ("marker", not "m arker": wide letters are no gaps).
  std::string first_page;
  for (const auto& el : pages->doc->pages[0].elements)
    if (const auto* t = std::get_if<pt::PageText>(&el)) first_page += t->text + "\n";
  EXPECT_NE(first_page.find("Sheet 1 marker word1x"), std::string::npos) << first_page;
  ASSERT_EQ(arrived.size(), 48u);
  for (std::size_t i = 0; i < arrived.size(); ++i) EXPECT_EQ(arrived[i], i);
  EXPECT_EQ(pages->rest_markdown.rfind("# Page 49\n", 0), 0u) << pages->rest_markdown.substr(0, 200);
  for (int i = 49; i <= 100; ++i)
    EXPECT_NE(pages->rest_markdown.find("word" + std::to_string(i) + "x"), std::string::npos) << i;
  EXPECT_EQ(pages->rest_markdown.find("word48x"), std::string::npos);
}

// A deck whose slides show a fixed date and a footer ahead of their titles, with an address
// split into runs of different weight, converted without an edit: every road titles each slide
// from its title placeholder, keeps the runs of one paragraph together, and leaves out the
// placeholders that only hold the master's prompt.
TEST(EditedDocuments, PlainConversionTitlesSlidesFromTheirTitlePlaceholders) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  write_file(dir / "talk.fodp", flat_odf("presentation", R"( <office:automatic-styles>
  <style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 </office:automatic-styles>
)" + std::string(kDeckMaster) + R"( <office:body><office:presentation>
  <presentation:footer-decl presentation:name="ftr1">Debian conference</presentation:footer-decl>
  <presentation:date-time-decl presentation:name="dtd1" presentation:source="fixed">19 December 2026</presentation:date-time-decl>
  <draw:page draw:name="One" draw:master-page-name="Default" presentation:use-footer-name="ftr1" presentation:use-date-time-name="dtd1">
   <draw:frame presentation:class="date-time" svg:x="2cm" svg:y="17cm" svg:width="6cm" svg:height="1cm"><draw:text-box><text:p><presentation:date-time/></text:p></draw:text-box></draw:frame>
   <draw:frame presentation:class="footer" svg:x="9cm" svg:y="17cm" svg:width="10cm" svg:height="1cm"><draw:text-box><text:p><presentation:footer/></text:p></draw:text-box></draw:frame>
   <draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box><text:p>Packaging for Debian</text:p></draw:text-box></draw:frame>
   <draw:frame presentation:class="outline" svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="10cm"><draw:text-box><text:p>&lt;<text:span text:style-name="T1">hertzog@debian.org</text:span>&gt;</text:p></draw:text-box></draw:frame>
  </draw:page>
  <draw:page draw:name="Two" draw:master-page-name="Default" presentation:use-footer-name="ftr1" presentation:use-date-time-name="dtd1">
   <draw:frame presentation:class="date-time" svg:x="2cm" svg:y="17cm" svg:width="6cm" svg:height="1cm"><draw:text-box><text:p><presentation:date-time/></text:p></draw:text-box></draw:frame>
   <draw:frame presentation:class="footer" svg:x="9cm" svg:y="17cm" svg:width="10cm" svg:height="1cm"><draw:text-box><text:p><presentation:footer/></text:p></draw:text-box></draw:frame>
   <draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box><text:p>Questions</text:p></draw:text-box></draw:frame>
   <draw:frame presentation:class="outline" svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="10cm"><draw:text-box><text:p>Thanks for listening</text:p></draw:text-box></draw:frame>
  </draw:page>
 </office:presentation></office:body>)"));
  const fs::path pptx = convert_with_office(dir.path(), dir / "talk.fodp", "pptx", ".pptx");
  const auto md = pt::read_as_markdown(pptx);
  ASSERT_TRUE(md) << md.error().text;
  const auto headings = [](const std::string& text) {
    std::vector<std::string> out;
    for (const auto& b : pt::markdown_blocks(text))
      if (const auto* h = std::get_if<pt::HeadingBlock>(&b)) out.emplace_back(h->text);
    return out;
  };
  EXPECT_EQ(headings(*md), (std::vector<std::string>{"Packaging for Debian", "Questions"})) << *md;
  EXPECT_NE(md->find("&lt;hertzog@debian.org&gt;"), std::string::npos) << *md;
  for (const char* prompt : {"<footer>", "<number>", "<#>", "<date/time>", "‹#›", "&lt;footer&gt;", "&lt;number&gt;",
                             "&lt;#&gt;", "&lt;date/time&gt;"})
    EXPECT_EQ(md->find(prompt), std::string::npos) << prompt << " in\n" << *md;

  // Export beside the source as Word and as PowerPoint, read back: the same titles.
  for (const auto format : {pt::DocFormat::Docx, pt::DocFormat::Pptx, pt::DocFormat::Markdown}) {
    const auto out = pt::convert_beside(pptx, std::nullopt, format, nullptr);
    ASSERT_EQ(out.kind, pt::ExportOutcome::Kind::Saved) << out.text;
    const auto back = pt::read_as_markdown(out.text);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(headings(*back), (std::vector<std::string>{"Packaging for Debian", "Questions"})) << out.text << "\n" << *back;
  }
}

namespace {

// A document with a heading, paragraphs with marks, a list, a table, code and a link.
const std::string kNotes =
    "# Field notes\n\n"
    "The first paragraph opens the notes.\n\n"
    "The second paragraph has **bold words** and *slanted ones* in it.\n\n"
    "- apples\n- pears and plums\n\n"
    "| Name | Count |\n|------|-------|\n| AT&T | 2 \\* 3 |\n\n"
    "See [the guide](https://example.com/guide) for more.\n\n"
    "Last words here.\n";

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string w;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!w.empty()) out.push_back(std::move(w));
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

// Blocks of pandoc's Markdown reading of a file: what a reader of that file sees, marks included.
std::vector<std::string> pandoc_blocks(const fs::path& file) {
  const auto r = run({"pandoc", "-t", "markdown", "--wrap=none", file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> blocks;
  std::size_t start = 0;
  const std::string& s = r.out;
  while (start < s.size()) {
    auto end = s.find("\n\n", start);
    if (end == std::string::npos) end = s.size();
    if (end > start) blocks.push_back(s.substr(start, end - start));
    start = end + 2;
  }
  return blocks;
}

}  // namespace

// One word added to the first, a middle or the last block of a Markdown file and of a Word
// document (written by pandoc), then written to every target and read back by pandoc or
// pdftotext: every other block reads as the unedited conversion reads, the edited one holds the
// word with its marks.
TEST(EditedDocuments, AnEditChangesOnlyItsBlockOnEveryTarget) {
  ASSERT_TRUE(have("pandoc") && have("pdftotext")) << "pandoc and pdftotext come with scripts/install-deps.sh";
  TempDir dir;
  write_file(dir / "notes.md", kNotes);
  ASSERT_EQ(run({"pandoc", "-o", (dir / "notes.docx").string(), (dir / "notes.md").string()}).exit_code, 0);
  struct Source {
    const char* name;
    fs::path path;
  };
  const Source sources[] = {{"Markdown", dir / "notes.md"}, {"Word", dir / "notes.docx"}};
  const char* places[] = {"Field notes", "second paragraph", "Last words"};
  const std::pair<pt::DocFormat, const char*> targets[] = {
      {pt::DocFormat::Markdown, "md"}, {pt::DocFormat::Docx, "docx"}, {pt::DocFormat::Pdf, "pdf"}};
  for (const auto& src : sources) {
    const bool markdown = src.path.extension() == ".md";
    auto laid = markdown ? pt::ConvResult<pt::PagedDoc>(pt::markdown_pages(kNotes)) : pt::layout_docx_pages(src.path);
    ASSERT_TRUE(laid) << src.name;
    const auto unedited = pt::read_as_markdown(src.path);
    ASSERT_TRUE(unedited);
    for (const char* place : places) {
      SCOPED_TRACE(std::string(src.name) + ", after \"" + place + "\"");
      pt::PagedDoc doc = *laid;
      bool found = false;
      for (auto& page : doc.pages)
        for (auto& el : page.elements)
          if (auto* t = std::get_if<pt::PageText>(&el); t && !found && t->text.find(place) != std::string::npos) {
            t->before_edit = t->text;
            t->text.insert(t->text.find(place) + std::strlen(place), " zebra");
            t->edited = true;
            found = true;
          }
      ASSERT_TRUE(found);
      const std::string md = pt::pages_to_markdown(doc);
      for (const auto& [format, ext] : targets) {
        SCOPED_TRACE(ext);
        const fs::path before = dir / (std::string("before.") + ext), after = dir / (std::string("after.") + ext);
        ASSERT_TRUE(pt::write_from_markdown(*unedited, format, before));
        ASSERT_TRUE(pt::write_from_markdown(md, format, after));
        if (format == pt::DocFormat::Pdf) {
          auto was = words_of(run({"pdftotext", before.string(), "-"}).out);
          const auto now = words_of(run({"pdftotext", after.string(), "-"}).out);
          const auto at = std::find(now.begin(), now.end(), "zebra");
          ASSERT_NE(at, now.end());
          was.insert(was.begin() + (at - now.begin()), "zebra");
          EXPECT_EQ(now, was);
          continue;
        }
        const auto was = pandoc_blocks(before), now = pandoc_blocks(after);
        ASSERT_EQ(now.size(), was.size());
        std::size_t changed = 0;
        for (std::size_t k = 0; k < now.size(); ++k) {
          if (now[k] == was[k]) continue;
          ++changed;
          std::string expect = was[k];
          expect.insert(expect.find(place) + std::strlen(place), " zebra");
          EXPECT_EQ(now[k], expect);
        }
        EXPECT_EQ(changed, 1u);
      }
    }
  }
}

// The same for a slide deck (written by pandoc): a word added to a text box of the first, the
// middle or the last slide changes only that box's block in every target.
TEST(EditedDocuments, AnEditOfASlideChangesOnlyItsBlockOnEveryTarget) {
  ASSERT_TRUE(have("pandoc") && have("pdftotext")) << "pandoc and pdftotext come with scripts/install-deps.sh";
  TempDir dir;
  write_file(dir / "deck.md", "# One\n\nFirst words here\n\n# Two\n\nMiddle words here\n\n# Three\n\nLast words here\n");
  ASSERT_EQ(run({"pandoc", "-o", (dir / "deck.pptx").string(), (dir / "deck.md").string()}).exit_code, 0);
  const auto deck = pt::load_pptx_view(dir / "deck.pptx");
  ASSERT_TRUE(deck) << deck.error().text;
  const std::string unedited = pt::slides_to_markdown(deck->slides);
  const std::pair<pt::DocFormat, const char*> targets[] = {
      {pt::DocFormat::Markdown, "md"}, {pt::DocFormat::Docx, "docx"}, {pt::DocFormat::Pdf, "pdf"}};
  for (const char* place : {"First words", "Middle words", "Last words"}) {
    SCOPED_TRACE(place);
    auto edited = deck->slides;
    bool found = false;
    for (auto& slide : edited)
      for (auto& shape : slide.shapes) {
        std::string text = pt::slide_shape_text(shape);
        if (found || text.find(place) == std::string::npos) continue;
        text.insert(text.find(place) + std::strlen(place), " zebra");
        pt::update_slide_text_box(shape.paragraphs, text);
        found = true;
      }
    ASSERT_TRUE(found);
    const std::string md = pt::slides_to_markdown(edited);
    for (const auto& [format, ext] : targets) {
      SCOPED_TRACE(ext);
      const fs::path before = dir / (std::string("before.") + ext), after = dir / (std::string("after.") + ext);
      ASSERT_TRUE(pt::write_from_markdown(unedited, format, before));
      ASSERT_TRUE(pt::write_from_markdown(md, format, after));
      if (format == pt::DocFormat::Pdf) {
        auto was = words_of(run({"pdftotext", before.string(), "-"}).out);
        const auto now = words_of(run({"pdftotext", after.string(), "-"}).out);
        const auto at = std::find(now.begin(), now.end(), "zebra");
        ASSERT_NE(at, now.end());
        was.insert(was.begin() + (at - now.begin()), "zebra");
        EXPECT_EQ(now, was);
        continue;
      }
      const auto was = pandoc_blocks(before), now = pandoc_blocks(after);
      ASSERT_EQ(now.size(), was.size());
      std::size_t changed = 0;
      for (std::size_t k = 0; k < now.size(); ++k) {
        if (now[k] == was[k]) continue;
        ++changed;
        std::string expect = was[k];
        expect.insert(expect.find(place) + std::strlen(place), " zebra");
        EXPECT_EQ(now[k], expect);
      }
      EXPECT_EQ(changed, 1u);
    }
  }
}

// Texts whose characters the Word, Excel and PowerPoint readers escape in their Markdown: the PDF
// of each source prints them as the source shows them, as every other target does.
TEST(EditedDocuments, ThePdfOfAnOfficeSourcePrintsItsCharactersNotTheReadersEscapes) {
  ASSERT_TRUE(have("pandoc") && have("pdftotext")) << "pandoc and pdftotext come with scripts/install-deps.sh";
  const std::vector<std::string> texts = {
      "a < b",        "x > y",          "AT&T",         "a literal &lt; here", "A & B < C > D", "2 * 3 = 6",
      "a | b",        "snake_case _x_", "back\\slash",  "# not a heading",     "1. not a list", "- not an item",
      "[sic] and [x]", "`tick` marks",  "*stars* here", "&#60; &copy;",        "Café ≤ 日本語", "<b>not bold</b>"};
  TempDir dir;
  std::string html = "<html><body>";
  for (const auto& t : texts) {
    std::string escaped;
    for (const char c : t) escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    html += "<p>" + escaped + "</p>";
  }
  write_file(dir / "source.html", html + "</body></html>");
  for (const char* ext : {"docx", "pptx"})
    ASSERT_EQ(run({"pandoc", "-f", "html", "-o", (dir / (std::string("source.") + ext)).string(), (dir / "source.html").string()})
                  .exit_code,
              0);
  std::string table = "| Text |\n| --- |\n";
  for (const auto& t : texts) table += "| " + pt::escape_markdown_cell(t) + " |\n";
  ASSERT_TRUE(pt::write_from_markdown(table, pt::DocFormat::Xlsx, dir / "source.xlsx"));
  for (const char* ext : {"docx", "pptx", "xlsx"}) {
    SCOPED_TRACE(ext);
    const auto md = pt::read_as_markdown(dir / (std::string("source.") + ext));
    ASSERT_TRUE(md) << md.error().text;
    const fs::path pdf = dir / (std::string(ext) + ".pdf");
    ASSERT_TRUE(pt::write_from_markdown(*md, pt::DocFormat::Pdf, pdf));
    // In its default order pdftotext drops the blanks around "<", "*" or "|" in any PDF; the
    // content stream's order keeps them.
    const auto r = run({"pdftotext", "-raw", pdf.string(), "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const auto& t : texts) EXPECT_NE(r.out.find(t), std::string::npos) << t << " in\n" << r.out;
  }
}

// A right-to-left paragraph is set against the right edge of the column, on every line it wraps
// onto; a left-to-right one against the left edge. Read back by pdftotext's word boxes.
TEST(EditedDocuments, ThePdfSetsRightToLeftParagraphsAgainstTheRightEdge) {
  ASSERT_TRUE(have("pdftotext")) << "pdftotext comes with scripts/install-deps.sh";
  TempDir dir;
  std::string long_hebrew;
  for (int i = 0; i < 30; ++i) long_hebrew += "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD ";
  ASSERT_TRUE(pt::write_from_markdown("Left words\n" + long_hebrew + "\n", pt::DocFormat::Pdf, dir / "rtl.pdf"));
  const auto r = run({"pdftotext", "-bbox", (dir / "rtl.pdf").string(), "-"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Per printed line (by its top), the leftmost and rightmost word edges, and whether it is Hebrew.
  struct Line {
    double left = 1e9, right = 0;
    bool hebrew = false;
  };
  std::map<long, Line> lines;
  for (std::size_t at = r.out.find("<word "); at != std::string::npos; at = r.out.find("<word ", at + 1)) {
    const auto number = [&](const char* name) {
      const auto p = r.out.find(name, at);
      return std::stod(r.out.substr(p + std::strlen(name)));
    };
    const double x0 = number("xMin=\""), x1 = number("xMax=\""), y0 = number("yMin=\"");
    Line& l = lines[std::lround(y0)];
    l.left = std::min(l.left, x0);
    l.right = std::max(l.right, x1);
    l.hebrew |= r.out[r.out.find('>', at) + 1] == '\xD7';  // U+05C0 to U+05FF
  }
  ASSERT_GE(lines.size(), 3u);  // the left line and the Hebrew paragraph wrapped onto two or more
  const Line first = lines.begin()->second;
  EXPECT_FALSE(first.hebrew);
  EXPECT_NEAR(first.left, 50, 1.5);
  for (auto it = std::next(lines.begin()); it != lines.end(); ++it) {
    EXPECT_TRUE(it->second.hebrew);
    EXPECT_NEAR(it->second.right, 50 + 512, 3) << "line at " << it->first;
  }
}
