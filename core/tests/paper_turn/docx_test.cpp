/*
 * Tests Word files in both directions. The writer tests look at the XML that write_docx_body
 * returns and at the zip package that write_docx puts around it. The reader tests build small
 * packages by hand, nesting run in para in document and packing the parts with write_zip, and
 * compare the Markdown from read_docx_text exactly. Well-formed XML yields marks, lists, links and
 * tables, while XML that is cut short yields only plain paragraphs. The last test covers
 * strip_angle_runs by itself.
 */
#include <gtest/gtest.h>

#include "paper_turn/docx.hpp"
#include "paper_turn/package.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;
using namespace pt_test;

namespace {

// The root elements of the hand-written document, styles and numbering parts share these bindings.
// A prefix used in a test body has to be bound here, or the part is not namespace-well-formed.
const char* kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                 "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                 "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                 "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"";

// The body goes in as it is, so callers pass finished XML and escape the text themselves.
std::string document(const std::string& body) {
  return std::string("<?xml version=\"1.0\"?><w:document ") + kW + "><w:body>" + body + "</w:body></w:document>";
}

// The properties come before the runs, where WordprocessingML requires them, and without any the
// w:pPr element is left out altogether.
std::string para(const std::string& inner, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + inner + "</w:p>";
}
// xml:space="preserve" keeps blanks at the ends of a run, which matter where a sentence is split
// into runs such as "Plain " and "bold ". The text is not escaped, so a test can pass entities in
// it.
std::string run(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}

}  // namespace

TEST(DocxWriter, BodyPerBlock) {
  // Three blocks: a level two heading, a paragraph, and a line with four hash signs that stays
  // ordinary text, signs included.
  const auto body = pt::write_docx_body("## Intro\nSome text\n\n#### four");
  EXPECT_NE(body.find("<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Intro</w:t>"),
            std::string::npos);
  EXPECT_NE(body.find("<w:t xml:space=\"preserve\">Some text</w:t>"), std::string::npos);
  EXPECT_NE(body.find("<w:t xml:space=\"preserve\">#### four</w:t>"), std::string::npos);
  // The closing bracket in the search text keeps w:pPr and w:pStyle out of the count.
  EXPECT_EQ(count_of(body, "<w:p>"), 3u);
  EXPECT_TRUE(body.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "));
  EXPECT_TRUE(body.ends_with("<w:sectPr/></w:body>\n</w:document>"));
}

TEST(DocxWriter, RaggedTableThenEmptyParagraph) {
  const auto body = pt::write_docx_body("| a | b |\n| 1 | 2 | 3 |");
  // The grid has a column for the widest row, and comes before the rows.
  EXPECT_NE(body.find("<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"3000\"/>"
                      "<w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid><w:tr>"),
            std::string::npos);
  EXPECT_EQ(count_of(body, "<w:tr>"), 2u);
  // Two cells plus three: the short row is not padded to the three columns of the grid.
  EXPECT_EQ(count_of(body, "<w:tc>"), 5u);
  EXPECT_NE(body.find("</w:tbl><w:p><w:r><w:t></w:t></w:r></w:p><w:sectPr/>"), std::string::npos);
}

TEST(DocxWriter, EmptyTextGivesOneEmptyParagraph) {
  const auto body = pt::write_docx_body("");
  // Even without any text the body holds a paragraph ahead of the section properties.
  EXPECT_NE(body.find("<w:body><w:p><w:r><w:t></w:t></w:r></w:p><w:sectPr/>"), std::string::npos);
}

TEST(DocxWriter, EscapesSpecialsAndDropsForbiddenControls) {
  // The literal is split before the f because a hex escape takes every hex digit that follows, so
  // \x0bf would be one character. XML 1.0 forbids both control characters; they vanish, and the
  // blank before them stays in front of the f.
  const auto body = pt::write_docx_body("a & b < c > \"d\" 'e' \x01\x0b" "f");
  EXPECT_NE(body.find("a &amp; b &lt; c &gt; &quot;d&quot; &apos;e&apos; f"), std::string::npos);
  EXPECT_TRUE(pt::parse_xml(body).has_value());
}

TEST(DocxWriter, PackageHasFourPartsInOrder) {
  TempDir dir;
  ASSERT_TRUE(pt::write_docx("# T\n", dir / "a.docx"));
  // The comparison covers names, number and order, so a new part in the package has to be added
  // here too.
  EXPECT_EQ(zip_names(dir / "a.docx"), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                                                   "word/_rels/document.xml.rels", "word/document.xml"}));
  for (const auto& name : zip_names(dir / "a.docx")) EXPECT_TRUE(pt::parse_xml(zip_entry(dir / "a.docx", name))) << name;
  EXPECT_NE(zip_entry(dir / "a.docx", "_rels/.rels").find("Target=\"word/document.xml\""), std::string::npos);
}

TEST(DocxRoundTrip, WrittenPackageReadsBack) {
  TempDir dir;
  // This text does not come back verbatim: the bare < and > return as entities, the & stays as it
  // is, and the delimiter row gains blanks.
  const std::string md = "# Title\n\nFirst paragraph with a < b & c > d.\n\n## Part two\n\n| Name | Qty |\n|---|---|\n| Tea | 3 |\n";
  ASSERT_TRUE(pt::write_docx(md, dir / "r.docx"));
  auto back = pt::read_docx_text(dir / "r.docx");
  ASSERT_TRUE(back) << back.error().text;
  // No styles part: the style ids alone make the headings.
  EXPECT_EQ(*back,
            "# Title\n\nFirst paragraph with a &lt; b & c &gt; d.\n\n## Part two\n\n| Name | Qty |\n| --- | --- |\n"
            "| Tea | 3 |\n");
}

TEST(DocxConverter, RichDocument) {
  TempDir dir;
  // The first style id is not an English heading id; its name, "heading 1", ties it to level one.
  // The second has both the usual id and the usual name.
  const std::string styles = std::string("<w:styles ") + kW +
                             "><w:style w:type=\"paragraph\" w:styleId=\"Ueberschrift1\"><w:name w:val=\"heading 1\"/>"
                             "</w:style><w:style w:type=\"paragraph\" w:styleId=\"Heading3\"><w:name w:val=\"heading 3\"/>"
                             "</w:style></w:styles>";
  // A list item names numId 7, which leads to abstract numbering 1. Level 0 there counts in
  // decimals from 1, and level 1 is a bullet without a start value.
  const std::string numbering =
      std::string("<w:numbering ") + kW +
      "><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/></w:lvl>"
      "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"7\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
  // The blank in the link target has to come out as %20, or it would end the Markdown link early.
  // The image target is expected in the output just as it is stored here.
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId5\" Type=\"x/hyperlink\" Target=\"https://example.org/a b\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId6\" Type=\"x/image\" Target=\"media/image1.png\"/></Relationships>";
  auto item = [](int lvl, const std::string& text) {
    return para(run(text), "<w:numPr><w:ilvl w:val=\"" + std::to_string(lvl) + "\"/><w:numId w:val=\"7\"/></w:numPr>");
  };
  // Each piece stands for one rule of the reader. A w:b with value 0 means not bold, the empty
  // paragraph leaves no trace, and item "two" is still number 2 after the nested item. The cell
  // spanning two columns is followed by an empty one so that the row keeps its width, and inserted
  // text is kept while deleted text is dropped.
  const std::string body =
      para(run("Main"), "<w:pStyle w:val=\"Ueberschrift1\"/>") + para(run("Sub"), "<w:pStyle w:val=\"Heading3\"/>") +
      para(run("Plain ") + run("bold ", "<w:b/>") + run("and italic", "<w:i/>") + run(" not bold", "<w:b w:val=\"0\"/>")) +
      para(run("2*3 [x] snake_case _lead")) + para("") + item(0, "one") + item(1, "inner") + item(0, "two") +
      para("<w:hyperlink r:id=\"rId5\">" + run("link text") + "</w:hyperlink>" + run(" after")) +
      para("<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"Pic\" descr=\"A chart\"/><a:graphic><a:graphicData>"
           "<a:blip r:embed=\"rId6\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>") +
      "<w:tbl><w:tr><w:tc>" + para(run("H1")) + "</w:tc><w:tc>" + para(run("H2")) + "</w:tc></w:tr><w:tr><w:tc>" +
      "<w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>" + para(run("wide | cell")) + "</w:tc></w:tr></w:tbl>" +
      para(run("# not a heading")) + para("<w:ins>" + run("inserted") + "</w:ins><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>");
  write_zip(dir / "rich.docx", {{"word/document.xml", document(body)},
                                {"word/styles.xml", styles},
                                {"word/numbering.xml", numbering},
                                {"word/_rels/document.xml.rels", rels}});
  auto md = pt::read_docx_text(dir / "rich.docx");
  ASSERT_TRUE(md) << md.error().text;
  // The blank at the end of the bold run moves outside the asterisks, since a closing mark after a
  // blank would not count as one. An underscore is escaped at the start of a word but not inside
  // snake_case, and the hash sign is escaped only because it opens its paragraph.
  EXPECT_EQ(*md,
            "# Main\n\n### Sub\n\nPlain **bold** *and italic* not bold\n\n2\\*3 \\[x\\] snake_case \\_lead\n\n"
            "1. one\n    - inner\n2. two\n\n[link text](https://example.org/a%20b) after\n\n![A chart](media/image1.png)\n\n"
            "| H1 | H2 |\n| --- | --- |\n| wide \\| cell |  |\n\n\\# not a heading\n\ninserted\n");
}

// Numbering that starts at the largest value a Word file allows (or past it, or below zero)
// counts on without wrapping.
TEST(DocxConverter, ListNumbersNeverWrap) {
  TempDir dir;
  auto item = [](const std::string& text) {
    return para(run(text), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"3\"/></w:numPr>");
  };
  // A start above 2147483647 is held at that value and one below zero at 0. From the upper limit
  // the third item is 2147483649, which a signed 32-bit counter can't hold.
  const std::pair<std::string, std::string> cases[] = {
      {"2147483647", "2147483647. a\n2147483648. b\n2147483649. c\n"},
      {"99999999999", "2147483647. a\n2147483648. b\n2147483649. c\n"},
      {"-5", "0. a\n1. b\n2. c\n"},
  };
  for (const auto& [start, expected] : cases) {
    const std::string numbering = std::string("<w:numbering ") + kW +
                                  "><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"" + start +
                                  "\"/><w:numFmt w:val=\"decimal\"/></w:lvl></w:abstractNum>"
                                  "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
    // Each pass writes to the same path, so the new archive has to replace the one before it.
    write_zip(dir / "n.docx", {{"word/document.xml", document(item("a") + item("b") + item("c"))},
                               {"word/numbering.xml", numbering}});
    auto md = pt::read_docx_text(dir / "n.docx");
    ASSERT_TRUE(md) << md.error().text;
    EXPECT_EQ(*md, expected) << start;
  }
}

TEST(DocxFallback, MalformedXmlStillGivesParagraphs) {
  TempDir dir;
  // Cut off before its end, so the XML parser refuses it and the plain scan takes over.
  write_zip(dir / "cut.docx",
            {{"word/document.xml", std::string("<w:document ") + kW + "><w:body>" + para(run(" One ")) +
                                       para(run("Two &amp; &lt;x&gt; &quot;q&quot;") + "<w:br/>" + run("Three")) +
                                       "<w:p><w:r><w:t/></w:r>"}});
  auto md = pt::read_docx_text(dir / "cut.docx");
  ASSERT_TRUE(md) << md.error().text;
  // The plain scan trims " One ", decodes &amp;, &lt; and &gt; but leaves &quot; as written, and
  // puts the text on either side of the line break into separate paragraphs. The empty last
  // paragraph adds nothing, and unlike the parsed results this text has no final newline.
  EXPECT_EQ(*md, "One\n\nTwo & <x> &quot;q&quot;\n\nThree");
}

TEST(DocxReader, ErrorsTable) {
  TempDir dir;
  write_zip(dir / "nodoc.docx", {{"word/other.xml", "<x/>"}});
  write_file(dir / "text.docx", "this is not a zip file at all");
  // This part is cut short as well, yet the byte that is not UTF-8 makes the read fail instead of
  // letting the plain scan take over.
  write_zip(dir / "latin1.docx", {{"word/document.xml", "<w:document><w:t>caf\xe9"}});
  auto missing = pt::read_docx_text(dir / "nodoc.docx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "docx missing word/document.xml: specified file not found in archive");
  auto notzip = pt::read_docx_text(dir / "text.docx");
  ASSERT_FALSE(notzip);
  EXPECT_EQ(notzip.error().text, "docx zip: Not a zip archive");
  auto absent = pt::read_docx_text(dir / "absent.docx");
  ASSERT_FALSE(absent);
  // Only the fixed start of the message is compared; the wording after it is left open.
  EXPECT_TRUE(absent.error().text.starts_with("open docx: ")) << absent.error().text;
  auto latin1 = pt::read_docx_text(dir / "latin1.docx");
  ASSERT_FALSE(latin1);
  EXPECT_TRUE(latin1.error().text.starts_with("read document.xml: ")) << latin1.error().text;
}

TEST(StripAngleRuns, RemovesTagsAndLoneGreaterThan) {
  // Only the sign itself goes, so the blanks on both sides of it remain and stand next to each
  // other.
  EXPECT_EQ(pt::strip_angle_runs("a > b"), "a  b");
  EXPECT_EQ(pt::strip_angle_runs("x<td rowspan=\"2\">y</td>z"), "xyz");
  // Without a closing sign, everything from the < to the end of the text is dropped, and the blank
  // before it stays.
  EXPECT_EQ(pt::strip_angle_runs("open < never closed"), "open ");
}
