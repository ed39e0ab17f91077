// Word page layout, sheet grid pages and the document preview loader.
#include <gtest/gtest.h>

#include "paper_turn/doc_preview.hpp"
#include "paper_turn/pages.hpp"
#include "paper_turn/pdf.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;
using pt::PageText;
using namespace pt_test;

namespace {

const char* kWordMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The wp, a and r prefixes are bound to dummy URIs, yet the picture test expects its drawings to
// be found, so the layout must not insist on the real URIs for them.
std::string docx_body(const std::string& body) {
  return std::string("<w:document xmlns:w=\"") + kWordMain +
         "\" xmlns:wp=\"x\" xmlns:a=\"y\" xmlns:r=\"z\"><w:body>" + body + "</w:body></w:document>";
}

// Both strings go into the XML unescaped, so callers pass markup-free text and ready-made property
// elements. xml:space="preserve" keeps a text of blanks intact up to the layout code, which the
// blank paragraph case relies on.
std::string layout_para(const std::string& text, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + "<w:r><w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r></w:p>";
}

// cx and cy are in EMU, 12700 to the point, so 952500 asks for a picture 75 points wide.
std::string drawing(const std::string& rel, long long cx, long long cy) {
  return "<w:r><w:drawing><wp:inline><wp:extent cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) +
         "\"/><a:graphic><a:blip r:embed=\"" + rel + "\"/></a:graphic></wp:inline></w:drawing></w:r>";
}

// Each call rewrites the same d.docx under `dir`, so one test can lay out several bodies in turn.
// `extra` brings further zip entries such as relationships and media. A failed layout is recorded
// and gives an empty document, so callers check for pages or element counts before indexing.
pt::PagedDoc layout(const TempDir& dir, const std::string& body,
                    std::vector<std::pair<std::string, std::string>> extra = {}) {
  extra.push_back({"word/document.xml", docx_body(body)});
  write_zip(dir / "d.docx", extra);
  auto doc = pt::layout_docx_pages(dir / "d.docx");
  EXPECT_TRUE(doc) << doc.error().text;
  return doc ? *doc : pt::PagedDoc{};
}

// Copies the texts out in page and element order, which lets the tests address them by index.
std::vector<PageText> texts_of(const pt::PagedDoc& doc) {
  std::vector<PageText> out;
  for (const auto& p : doc.pages) {
    for (const auto& e : p.elements) {
      if (const auto* t = std::get_if<PageText>(&e)) out.push_back(*t);
    }
  }
  return out;
}

// The pointers lead into `doc`, so it must outlive the result; don't pass a temporary.
std::vector<const pt::PageImage*> images_of(const pt::PagedDoc& doc) {
  std::vector<const pt::PageImage*> out;
  for (const auto& p : doc.pages) {
    for (const auto& e : p.elements) {
      if (const auto* i = std::get_if<pt::PageImage>(&e)) out.push_back(i);
    }
  }
  return out;
}

}  // namespace

TEST(DocxLayout, PageGeometryFromTheFirstSection) {
  TempDir dir;
  struct Case {
    std::string sect;
    float w, h, margin;
  };
  // Sizes in the XML are twentieths of a point: 12240 / 20 = 612 and 1440 / 20 = 72. Without a
  // section the page is 595 by 842 with a margin of 56. The margin is held between 28 and 96 (200
  // gives 10, raised to 28; 3000 gives 150, cut to 96). A width of 2000 would be 100 points and is
  // raised to 200, and a height that isn't a number falls back to 842.
  const Case cases[] = {
      {"", 595, 842, 56},
      {R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440"/></w:sectPr>)", 612, 792, 72},
      {R"(<w:sectPr><w:pgMar w:top="200"/></w:sectPr>)", 595, 842, 28},
      {R"(<w:sectPr><w:pgMar w:top="3000"/></w:sectPr>)", 595, 842, 96},
      {R"(<w:sectPr><w:pgSz w:w="2000" w:h="x"/></w:sectPr>)", 200, 842, 56},
  };
  for (const auto& c : cases) {
    const auto doc = layout(dir, layout_para("Text") + c.sect);
    ASSERT_FALSE(doc.pages.empty());
    EXPECT_EQ(doc.pages[0].width, c.w) << c.sect;
    EXPECT_EQ(doc.pages[0].height, c.h) << c.sect;
    const auto t = texts_of(doc);
    ASSERT_EQ(t.size(), 1u);
    // The cases set just the top margin, yet the left edge follows it too: one value serves both
    // directions.
    EXPECT_EQ(t[0].x, c.margin) << c.sect;
    EXPECT_EQ(t[0].y, c.margin) << c.sect;
  }
}

TEST(DocxLayout, ParagraphStylesGapsAndBreaks) {
  TempDir dir;
  const auto doc = layout(dir, layout_para("Heading first", R"(<w:pStyle w:val="Heading1"/>)") + layout_para("Body") +
                                   layout_para("Second heading", R"(<w:pStyle w:val="Heading1"/><w:jc w:val="center"/>)") +
                                   layout_para("Justified", R"(<w:jc w:val="both"/>)") +
                                   "<w:p><w:r><w:t>a</w:t><w:br/><w:br/><w:t>b</w:t><w:tab/><w:delText>gone</w:delText></w:r></w:p>" +
                                   layout_para("   "));
  const auto t = texts_of(doc);
  // Three texts come from the paragraph with breaks and none from the blank one: 4 + 3 + 0 = 7.
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0].y, 56.f);  // no space before a heading at the top
  EXPECT_EQ(t[0].size, 22.f);
  // Line height is 1.35 times the font size: 22 * 1.35 = 29.7 for the heading and 11 * 1.35 =
  // 14.85 for body text.
  EXPECT_FLOAT_EQ(t[0].line_height, 29.7f);
  // A heading is followed by a gap of 6, which puts the body at 56 + 29.7 + 6 = 91.7.
  EXPECT_FLOAT_EQ(t[1].y, 56 + 29.7f + 6);
  EXPECT_EQ(t[1].size, 11.f);
  // Below body text the gap is 8, and a heading that isn't at the top adds 4 more: 91.7 + 14.85 +
  // 12 = 118.55.
  EXPECT_FLOAT_EQ(t[2].y, t[1].y + 14.85f + 8 + 4);
  EXPECT_EQ(t[2].align, pt::TextAlign::Center);
  // Justified text is laid out as left-aligned.
  EXPECT_EQ(t[3].align, pt::TextAlign::Left);
  EXPECT_EQ(t[4].text, "a");
  EXPECT_EQ(t[5].text, "");  // two breaks: an empty line between
  EXPECT_EQ(t[6].text, "b");  // the trailing tab is trimmed with the paragraph, deleted text is not read
}

TEST(DocxLayout, PicturesAtTheirSize) {
  TempDir dir;
  // rA is relative to the word folder and rB starts at the package root; both reach the same part.
  // rC climbs out of word to a part the zip doesn't hold, and rMissing has no relationship at all.
  // Those two are skipped without leaving a gap.
  const std::string rels =
      "<Relationships><Relationship Id=\"rA\" Target=\"media/a.png\"/><Relationship Id=\"rB\" Target=\"/word/media/a.png\"/>"
      "<Relationship Id=\"rC\" Target=\"../media/x.png\"/><Relationship Id=\"rE\" Target=\"media/empty.png\"/></Relationships>";
  const auto doc = layout(dir,
                          "<w:p>" + drawing("rA", 952500, 635000) + drawing("rB", 12700000, 1270000) + drawing("rC", 10, 10) +
                              drawing("rMissing", 10, 10) + drawing("rE", 127000, 127000) + "</w:p>" + layout_para("after"),
                          {{"word/_rels/document.xml.rels", rels}, {"word/media/a.png", "PNG"}, {"word/media/empty.png", ""}});
  const auto imgs = images_of(doc);
  ASSERT_EQ(imgs.size(), 2u);
  EXPECT_EQ(imgs[0]->w, 75.f);
  EXPECT_EQ(imgs[0]->h, 50.f);
  EXPECT_EQ(imgs[0]->y, 56.f);
  EXPECT_EQ(imgs[0]->bytes, "PNG");
  // rB asks for 1000 by 100 points, but the page offers 595 - 2 * 56 = 483. Both sides shrink by
  // the same factor, so the height becomes 100 * 0.483 = 48.3.
  EXPECT_FLOAT_EQ(imgs[1]->w, 483.f);
  EXPECT_FLOAT_EQ(imgs[1]->h, 48.3f);
  EXPECT_FLOAT_EQ(imgs[1]->y, 56 + 50 + 8);
  // The empty picture draws nothing but still adds its gap.
  const auto t = texts_of(doc);
  ASSERT_EQ(t.size(), 1u);
  // Each drawn picture is followed by a gap of 8. The last 8 belongs to the empty picture, whose
  // own height of 10 is not added, so the text lands at 178.3.
  EXPECT_FLOAT_EQ(t[0].y, 56 + 50 + 8 + 48.3f + 8 + 8);
}

TEST(DocxLayout, TablesTakeTheLongestRow) {
  TempDir dir;
  // The rows hold one, three and no cells. The row without cells is dropped, and the second table,
  // having nothing else, takes up no space.
  const auto doc = layout(dir,
                          "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a  b</w:t></w:r></w:p><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr>"
                          "<w:tr><w:tc>" + layout_para("1") + "</w:tc><w:tc>" + layout_para("2") + "</w:tc><w:tc>" + layout_para("3") +
                          "</w:tc></w:tr><w:tr/></w:tbl><w:tbl><w:tr/></w:tbl>" + layout_para("after"));
  const auto t = texts_of(doc);
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].text, "a b c");  // the cell's two paragraphs keep their words apart
  EXPECT_EQ(t[3].text, "3");
  // Two rows of 22 and a gap of 10 after the table: 56 + 44 + 10 = 110.
  EXPECT_FLOAT_EQ(t[4].y, 56 + 22 + 22 + 10.f);
  int cells = 0;
  for (const auto& e : doc.pages[0].elements) cells += std::holds_alternative<pt::PageShape>(e);
  // Row one is padded to the three columns of row two, so 2 * 3 borders are drawn although just
  // four cells hold text.
  EXPECT_EQ(cells, 6);
  // The paragraph after the table adds no anchor, so the table's is still the last one.
  EXPECT_TRUE(doc.anchors.back().table);
}

TEST(DocxLayout, Failures) {
  TempDir dir;
  // A file that can't be opened is an Io error, while one that opens but isn't a zip gives a
  // Message. Callers can tell the two apart by kind.
  EXPECT_EQ(pt::layout_docx_pages(dir / "none.docx").error().kind, pt::ConversionError::Kind::Io);
  write_file(dir / "text.docx", "plain text");
  EXPECT_EQ(pt::layout_docx_pages(dir / "text.docx").error().kind, pt::ConversionError::Kind::Message);
  write_zip(dir / "empty.docx", {{"word/other.xml", "<x/>"}});
  EXPECT_EQ(pt::layout_docx_pages(dir / "empty.docx").error().text, "missing word/document.xml");
  write_zip(dir / "dtd.docx", {{"word/document.xml", "<!DOCTYPE x [<!ENTITY e \"boom\">]><w:document/>"}});
  EXPECT_FALSE(pt::layout_docx_pages(dir / "dtd.docx"));
  // The w prefix isn't declared here, and the expected error is still the missing body, so parsing
  // has to get past an undeclared prefix.
  write_zip(dir / "nobody.docx", {{"word/document.xml", "<w:document/>"}});
  EXPECT_EQ(pt::layout_docx_pages(dir / "nobody.docx").error().text, "docx has no body");
}

namespace {

// Takes pairs of sheet name and row XML, both inserted unescaped. The one-based number ties a
// sheet's entry, relationship and part together. Empty row XML leaves out the part but keeps the
// entry and relationship, which is how the tests make a sheet that points at nothing.
void write_workbook(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& sheets) {
  std::string wb = "<workbook xmlns:r=\"r\"><sheets>";
  std::string rels = "<Relationships>";
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const auto n = std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"x/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    if (!sheets[i].second.empty()) {
      entries.push_back({"xl/worksheets/sheet" + n + ".xml", "<worksheet><sheetData>" + sheets[i].second + "</sheetData></worksheet>"});
    }
  }
  entries.push_back({"xl/workbook.xml", wb + "</sheets></workbook>"});
  entries.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
  write_zip(path, entries);
}

// An empty type writes no t attribute, which means a number. Inline strings carry their text in
// is/t instead of v, so they need a form of their own.
std::string cell(const std::string& ref, const std::string& value, const std::string& type = "") {
  if (type == "inlineStr") return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + value + "</t></is></c>";
  return "<c r=\"" + ref + "\"" + (type.empty() ? "" : " t=\"" + type + "\"") + "><v>" + value + "</v></c>";
}

// Turns a zero-based column into its letters: 0 is A, 25 is Z, 26 is AA. There is no zero digit,
// hence the c - 1 at each step: 26 becomes 27, gives A and leaves 1, which gives the second A.
// Letters come out last first and so go in at the front.
std::string col_name(int c) {
  std::string s;
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

}  // namespace

// A cell holding line breaks makes its row as tall as its lines: the text stays inside the cell's
// border, and the next row starts below it.
TEST(SheetGrid, ACellWithLineBreaksStaysInsideItsBorder) {
  const auto page = pt::sheet_grid_page("S", {{"Name", "Address"}, {"Joe", "12 High Street\nLeeds\nLS1 4AP"}, {"Ann", "x"}});
  std::vector<pt::PageShape> cells;
  std::optional<PageText> address;
  for (const auto& e : page.elements) {
    if (const auto* sh = std::get_if<pt::PageShape>(&e)) cells.push_back(*sh);
    if (const auto* t = std::get_if<PageText>(&e); t && t->text.find("Leeds") != std::string::npos) address = *t;
  }
  // Three rows of two columns, listed row by row, so index 2 * row + column finds a cell's border.
  ASSERT_EQ(cells.size(), 6u);
  ASSERT_TRUE(address);
  const pt::PageShape& cell = cells[3];  // row 1, column 1
  EXPECT_GE(address->y, cell.y);
  EXPECT_LE(address->y + 3 * address->line_height, cell.y + cell.h) << "three lines inside the border";
  EXPECT_EQ(cells[2].h, cell.h) << "the whole row grows";
  EXPECT_EQ(cells[4].y, cell.y + cell.h) << "the next row starts below it";
  EXPECT_EQ(cells[4].h, 22.f);
  // The page ends 12 below the last row, so it has to grow along with the tall row.
  EXPECT_EQ(page.height, cells[4].y + cells[4].h + 12);
}

TEST(SheetGrid, PageGeometryAndCellTexts) {
  const auto page = pt::sheet_grid_page("S", {{"abcde", std::string(40, 'x'), ""}, {"1"}});
  // The forty-character column gets 168, the short and the empty one 56 each, and 12 on either
  // side makes 24. The title spans the columns without those side margins, 280.
  EXPECT_EQ(page.width, 56 + 168 + 56 + 24.f);
  // Each single-line row takes 22; the title and margins add 40.
  EXPECT_EQ(page.height, 22 * 2 + 40.f);
  const auto& title = std::get<PageText>(page.elements[0]);
  EXPECT_EQ(title.text, "S");
  EXPECT_EQ(title.width, 280.f);
  EXPECT_EQ(title.x, 12.f);
  // Row 0 is the header; the second row still draws all three cells, shapes only where empty.
  int shapes = 0, texts = 0;
  for (const auto& e : page.elements) {
    shapes += std::holds_alternative<pt::PageShape>(e);
    texts += std::holds_alternative<PageText>(e);
  }
  EXPECT_EQ(shapes, 6);
  // The title and the three cells that hold text.
  EXPECT_EQ(texts, 4);
  // The title comes first in the element list and the header's first cell border follows; std::get
  // throws if that order changes.
  const auto& first_cell = std::get<pt::PageShape>(page.elements[1]);
  EXPECT_EQ(first_cell.fill, pt::rgb(68, 114, 196));

  TempDir dir;
  std::string big;
  // 200 rows by 30 columns exceed what a page shows. The view stops at 160 rows and 24 columns,
  // giving a height of 22 * 160 + 40 = 3560 and a width of 56 * 24 + 24 = 1368.
  for (int r = 1; r <= 200; ++r) {
    big += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 30; ++c) big += cell(col_name(c) + std::to_string(r), std::to_string(r));
    big += "</row>";
  }
  // The data starts at C5, so the empty rows and columns before it must go as well. What remains
  // is C to F by rows 5 to 7, 4 columns and 3 rows, for a page of 248 by 106. The values also
  // cover how a whole number, a boolean and an error are written out.
  const std::string kinds = "<row r=\"5\">" + cell("C5", "3.0") + cell("D5", "2.5") + cell("E5", "1", "b") +
                            cell("F5", "#DIV/0!", "e") + cell("G5", " ", "inlineStr") + "</row><row r=\"6\"/>" +
                            "<row r=\"7\">" + cell("C7", "x", "inlineStr") + "</row><row r=\"9\">" +
                            cell("C9", " ", "inlineStr") + "</row>";
  write_workbook(dir / "b.xlsx", {{"Big", big}, {"Kinds", kinds}, {"Gone", ""}, {"Blank", "<row r=\"1\">" + cell("A1", " ", "inlineStr") + "</row>"}});
  auto doc = pt::load_xlsx_view(dir / "b.xlsx");
  ASSERT_TRUE(doc) << doc.error().text;
  ASSERT_EQ(doc->pages.size(), 3u);  // the sheet without a part is left out
  ASSERT_EQ(doc->anchors.size(), 3u);
  EXPECT_EQ(doc->anchors[1].label, "Kinds");
  EXPECT_TRUE(doc->anchors[1].table);
  EXPECT_EQ(doc->pages[0].height, 22 * 160 + 40.f);
  EXPECT_EQ(doc->pages[0].width, 56 * 24 + 24.f);
  std::vector<std::string> kind_texts;
  for (const auto& e : doc->pages[1].elements) {
    if (const auto* t = std::get_if<PageText>(&e)) kind_texts.push_back(t->text);
  }
  // Trailing blank rows go, the blank column G goes, the blank middle row stays.
  EXPECT_EQ(kind_texts, (std::vector<std::string>{"Kinds", "3", "2.5", "true", "#Div0", "x"}));
  EXPECT_EQ(doc->pages[1].height, 22 * 3 + 40.f);
  EXPECT_EQ(doc->pages[1].width, 56 * 4 + 24.f);
  // A sheet with nothing but blanks still gets a page with a single cell: 56 + 24 wide and 22 + 40
  // high.
  EXPECT_EQ(doc->pages[2].width, 80.f);
  EXPECT_EQ(doc->pages[2].height, 62.f);
  EXPECT_EQ(pt::pages_to_markdown(*doc).substr(0, 10), "## Big\n\n| ");

  // When no sheet has a part, loading still succeeds and gives one anchor with a default label
  // instead of an error.
  write_workbook(dir / "none.xlsx", {{"Gone", ""}});
  auto fallback = pt::load_xlsx_view(dir / "none.xlsx");
  ASSERT_TRUE(fallback);
  ASSERT_EQ(fallback->anchors.size(), 1u);
  EXPECT_EQ(fallback->anchors[0].label, "Sheet1");
  write_file(dir / "bad.xlsx", "no workbook");
  EXPECT_EQ(pt::load_xlsx_view(dir / "bad.xlsx").error().text, "Cannot detect file format");
}

TEST(DocPreview, LoadsByFormatAndReportsFailures) {
  TempDir dir;
  write_file(dir / "notes.txt", "text");
  auto txt = pt::load_doc_preview(dir / "notes.txt");
  ASSERT_TRUE(std::holds_alternative<pt::PreviewError>(txt));
  EXPECT_EQ(std::get<pt::PreviewError>(txt).text, "unsupported");

  // The bytes FF and FE never occur in UTF-8, so this Markdown file must end as an error rather
  // than as damaged text.
  write_file(dir / "bad.md", "ok \xFF\xFE");
  EXPECT_TRUE(std::holds_alternative<pt::PreviewError>(pt::load_doc_preview(dir / "bad.md")));
  write_file(dir / "good.md", "# Hi\n");
  const auto md = pt::load_doc_preview(dir / "good.md");
  ASSERT_TRUE(std::holds_alternative<pt::PreviewMarkdown>(md));
  // A Markdown preview carries the source text unchanged and, beside it, the laid-out pages.
  EXPECT_EQ(std::get<pt::PreviewMarkdown>(md).text, "# Hi\n");
  EXPECT_EQ(std::get<pt::PreviewMarkdown>(md).doc->pages.size(), 1u);

  ASSERT_TRUE(pt::write_minimal_pdf("page\n", dir / "p.pdf"));
  EXPECT_TRUE(std::holds_alternative<pt::PreviewPages>(pt::load_doc_preview(dir / "p.pdf")));
  write_file(dir / "broken.pptx", "nope");
  // A load that fails comes back as a PreviewError value, so callers look at the variant.
  EXPECT_TRUE(std::holds_alternative<pt::PreviewError>(pt::load_doc_preview(dir / "broken.pptx")));


  // Through the shared runner: the result is taken once, in the pane's frame.
  wd::jobs::JobRunner runner;
  auto missing = pt::start_doc_preview(runner, dir / "missing.docx");
  auto good = pt::start_doc_preview(runner, dir / "good.md");
  // Both jobs have to finish before take(), otherwise the checks below would depend on timing.
  runner.wait_idle();
  auto missing_result = missing.take();
  // Two levels are tested before the double dereference: that a result has arrived, and that it
  // holds a preview. A failed load passes both, since its error is delivered as a normal result.
  ASSERT_TRUE(missing_result && *missing_result);
  EXPECT_TRUE(std::holds_alternative<pt::PreviewError>(**missing_result));
  // The first take() emptied it, so a second one yields nothing.
  EXPECT_FALSE(missing.take());
  auto good_result = good.take();
  ASSERT_TRUE(good_result && *good_result);
  ASSERT_TRUE(std::holds_alternative<pt::PreviewMarkdown>(**good_result));
  EXPECT_EQ(std::get<pt::PreviewMarkdown>(**good_result).text, "# Hi\n");
}
