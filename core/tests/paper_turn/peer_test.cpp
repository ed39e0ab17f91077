// Real peers: LibreOffice must open every DOCX, XLSX and PPTX we write and show the same text;
// qpdf and pdftotext must accept every PDF we write; documents LibreOffice writes must read back.
#include <gtest/gtest.h>

#include "paper_turn/convert.hpp"
#include "platform/platform.hpp"
#include "support/office_run.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;
using namespace pt_test;
using pt::DocFormat;

namespace {

// Checks the written documents with programs that share no code with the writers. Each test writes
// files into a temporary directory, has LibreOffice, pandoc, qpdf or the poppler tools open or
// convert them, and looks for the source text in what comes out. Some tests go the other way
// first: LibreOffice makes the Office file, the project's reader turns it into Markdown, and the
// writers start from that. Text taken from a PDF has its white space evened out before it is
// compared, since its spacing comes from the layout. A test whose programs are not installed is
// skipped.
bool have(const char* program) { return wd::platform::find_program(program).has_value(); }

// A process that could not be run gives a default-constructed result and the reason for it is
// dropped, so a caller has only the result's fields to go by.
wd::platform::ProcessResult run(std::vector<std::string> argv, std::chrono::seconds timeout = std::chrono::seconds(180)) {
  wd::platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = timeout;
  auto r = wd::platform::run_process(spec);
  return r ? *r : wd::platform::ProcessResult{};
}

// Text with every run of white space made one blank.
std::string squeeze(const std::string& s) {
  std::string out;
  for (const char c : s) {
    // Form feed counts as white space because pdftotext ends each page with one; text that goes on
    // over a page break then reads as one line.
    const bool ws = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
    if (ws) {
      // White space at the start is dropped, but at the end one blank stays: "\n a \t b\n" becomes
      // "a b ".
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The "-" sends the text to standard output. With -layout the columns of a table are padded with
// blanks, which `squeeze` reduces to one, so a row can be searched for as "North 120".
std::string pdf_text(const fs::path& pdf) { return squeeze(run({"pdftotext", "-layout", pdf.string(), "-"}).out); }

// One LibreOffice start converts every file given into `format` in `outdir`, with a private
// profile so that parallel runs do not meet.
void libreoffice_convert(const TempDir& dir, const std::string& format, const std::vector<fs::path>& files) {
  // The results land in "lo" under `dir`, named after the source with the new extension:
  // "doc.docx" converted to pdf is "lo/doc.pdf". Two sources with the same stem in one directory
  // would therefore overwrite each other.
  std::vector<std::string> args{"--convert-to", format, "--outdir", (dir / "lo").string()};
  for (const auto& f : files) args.push_back(f.string());
  const auto r = wd::test::run_office(dir / "lo-profile", args);
  // ASSERT_EQ needs a function returning void, and it leaves only this helper. The calling test
  // goes on after a failure, and its checks on the missing output then fail too.
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Shared by the office and the PDF tests. It has two heading levels, an "&" that XML must escape,
// a table, and Chinese text that Helvetica cannot draw.
const std::string kMarkdown =
    "# Quarterly report\n\nRevenue grew in every region & market.\n\n## Details\n\n"
    "| Region | Revenue |\n|---|---|\n| North | 120 |\n| South | 95 |\n\n中文段落：季度报告\n";

}  // namespace

// One LibreOffice start for the three formats (CTest runs every test in a process of its own).
TEST(LibreOfficePeer, OpensOurDocumentsWithTheSameText) {
  if (!have("soffice") || !have("pdftotext")) GTEST_SKIP() << "LibreOffice or pdftotext missing";
  TempDir dir;
  for (const auto& [format, name] : {std::pair{DocFormat::Docx, "doc.docx"}, std::pair{DocFormat::Xlsx, "book.xlsx"},
                                     std::pair{DocFormat::Pptx, "deck.pptx"}}) {
    ASSERT_TRUE(pt::write_from_markdown(kMarkdown, format, dir / name));
  }
  libreoffice_convert(dir, "pdf", {dir / "doc.docx", dir / "book.xlsx", dir / "deck.pptx"});
  // Each format shows the source differently. The workbook is checked for the table's cells only,
  // while the deck carries a table row as a line of text with "|" between the cells. The pieces
  // hold single blanks because `pdf_text` has squeezed the text.
  const std::pair<const char*, std::vector<const char*>> expected[] = {
      {"doc.pdf",
       {"Quarterly report", "Revenue grew in every region & market.", "Details", "Region", "Revenue", "North", "120",
        "South", "95", "中文段落：季度报告"}},
      {"book.pdf", {"Region", "Revenue", "North", "120", "South", "95"}},
      {"deck.pdf",
       {"Quarterly report", "Revenue grew in every region & market.", "Details", "Region | Revenue", "North | 120",
        "中文段落：季度报告"}},
  };
  for (const auto& [pdf, pieces] : expected) {
    const auto text = pdf_text(dir / "lo" / pdf);
    for (const char* piece : pieces) EXPECT_NE(text.find(piece), std::string::npos) << pdf << ": " << piece << "\n" << text;
  }
}

TEST(PdfPeers, QpdfAndPdftotextAcceptOurPdfs) {
  if (!have("qpdf") || !have("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
  TempDir dir;
  std::string many;
  // Parentheses and the backslash have a meaning inside a PDF string, so each line fails to read
  // back if the writer does not escape them.
  for (int i = 1; i <= 100; ++i) many += "Line " + std::to_string(i) + " (with) \\ marks\n";
  // The empty source must still give a valid file, and the last one brings in an embedded font.
  const std::pair<const char*, std::string> cases[] = {{"empty.pdf", ""}, {"many.pdf", many}, {"cjk.pdf", kMarkdown}};
  for (const auto& [name, text] : cases) {
    ASSERT_TRUE(pt::write_from_markdown(text, DocFormat::Pdf, dir / name));
    const auto check = run({"qpdf", "--check", (dir / name).string()});
    EXPECT_EQ(check.exit_code, 0) << name << "\n" << check.out << check.err;
  }
  const auto many_text = pdf_text(dir / "many.pdf");
  EXPECT_NE(many_text.find("Line 1 (with) \\ marks"), std::string::npos) << many_text;
  EXPECT_NE(many_text.find("Line 100 (with) \\ marks"), std::string::npos);
  // At 48 lines a page, 100 lines take 48 + 48 + 4, so three pages. The blanks in the searched
  // text are pdfinfo's own column padding and must match exactly.
  EXPECT_EQ(run({"pdfinfo", (dir / "many.pdf").string()}).out.find("Pages:           3") != std::string::npos, true);
  const auto cjk = pdf_text(dir / "cjk.pdf");
  // A PDF prints the Markdown source as it stands, so the "#" and the "|" are part of the expected
  // text.
  for (const char* piece : {"# Quarterly report", "| North | 120 |", "中文段落：季度报告"}) {
    EXPECT_NE(cjk.find(piece), std::string::npos) << piece << "\n" << cjk;
  }
}

// Documents written by LibreOffice itself (with styles, numbering and relationships parts) go
// through our readers.
TEST(LibreOfficeDocuments, ReadBackAsMarkdown) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  write_file(dir / "page.html",
             "<html><body><h1>Main title</h1><p>Plain <b>bold</b> and <i>italic</i> with "
             "<a href=\"https://example.org/x\">a link</a>.</p><ul><li>first item</li><li>second item</li></ul>"
             "<ol><li>step one</li><li>step two</li></ol><h2>Figures</h2><table border=\"1\"><tr><td>Name</td>"
             "<td>Qty</td></tr><tr><td>Tea</td><td>3</td></tr></table></body></html>");
  write_file(dir / "sheet.csv", "Name,Qty\nTea,3\nCoffee,4.5\n");
  // The part after the colon names LibreOffice's export filter. The two sources need a run each
  // because one run has one target format.
  libreoffice_convert(dir, "docx:MS Word 2007 XML", {dir / "page.html"});
  libreoffice_convert(dir, "xlsx", {dir / "sheet.csv"});

  auto md = pt::read_as_markdown(dir / "lo" / "page.docx");
  ASSERT_TRUE(md) << md.error().text;
  // The pieces are looked for one by one, so neither their order nor the blank lines between them
  // is fixed here.
  for (const char* piece : {"# Main title", "**bold**", "*italic*", "[a link](https://example.org/x)", "- first item",
                            "- second item", "1. step one", "2. step two", "## Figures", "| Name | Qty |", "| Tea | 3 |"}) {
    EXPECT_NE(md->find(piece), std::string::npos) << piece << "\n" << *md;
  }
  auto sheet = pt::read_as_markdown(dir / "lo" / "sheet.xlsx");
  ASSERT_TRUE(sheet) << sheet.error().text;
  // The heading is the sheet's name, which LibreOffice takes from the CSV file's stem. The whole
  // string is compared, so 3 must not come back as "3.0" nor 4.5 in another notation.
  EXPECT_EQ(*sheet, "## sheet\n\n| Name | Qty |\n| --- | --- |\n| Tea | 3 |\n| Coffee | 4.5 |\n");
}

// Characters Markdown writes escaped ("<" as "&lt;", "&" before a letter as "\&") are the source's
// characters again in every document written from a Word source, as LibreOffice and pandoc read
// them back, and a literal "&lt;" stays literal.
TEST(LibreOfficePeer, ConvertedTextKeepsItsCharacters) {
  if (!have("soffice") || !have("pandoc") || !have("pdftotext")) GTEST_SKIP() << "LibreOffice, pandoc or pdftotext missing";
  // Each text becomes one paragraph and later one line of output. Keep commas and double quotes
  // out of them: a CSV field with either would come back in quotes and no longer equal its source.
  const std::vector<std::string> texts = {"a < b", "x > y", "AT&T", "a literal &lt; here", "A & B < C > D",
                                          "Inc. <https://fsf.org/>", "2*3 = 6 [sic] _x_", "Café «naïve» ≤ 日本語 &amp; ü",
                                          "back\\slash | pipe # hash", "&#60; &copy; &nbsp;"};
  TempDir dir;
  std::string html = "<html><body>";
  for (const auto& t : texts) {
    std::string escaped;
    // Escapes character by character, so the "&" of a literal entity is escaped too: "&lt;"
    // becomes "&amp;lt;" in the HTML, and the Word file then holds the four characters "&lt;".
    for (const char c : t) escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    html += "<p>" + escaped + "</p>";
  }
  write_file(dir / "source.html", html + "</body></html>");
  libreoffice_convert(dir, "docx:MS Word 2007 XML", {dir / "source.html"});
  const auto md = pt::read_as_markdown(dir / "lo" / "source.docx");
  ASSERT_TRUE(md) << md.error().text;
  // All four files come from the same Markdown, so a character that is lost in only one of them
  // points to that format's writer, and one lost in all of them to the reader.
  for (const auto& [format, name] : {std::pair{DocFormat::Docx, "out.docx"}, std::pair{DocFormat::Xlsx, "out.xlsx"},
                                     std::pair{DocFormat::Pptx, "out.pptx"}, std::pair{DocFormat::Markdown, "out.md"}})
    ASSERT_TRUE(pt::write_from_markdown(*md, format, dir / name));
  libreoffice_convert(dir, "txt:Text", {dir / "out.docx"});
  libreoffice_convert(dir, "csv:Text - txt - csv (StarCalc):44,34,76", {dir / "out.xlsx"});  // as UTF-8
  libreoffice_convert(dir, "pdf", {dir / "out.pptx"});
  // Splits into lines without the empty ones, because readers put different numbers of blank lines
  // between paragraphs. "a\r\n\r\nb" gives "a" and "b": the carriage return goes before the test
  // for emptiness, and a last line without a line end is still kept.
  auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    std::string line;
    for (const char c : s) {
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    if (!line.empty()) out.push_back(line);
    return out;
  };
  // A byte order mark at the start of the text export would stay glued to the first line and make
  // it differ from its source.
  auto strip_bom = [](std::string s) { return s.rfind("\xef\xbb\xbf", 0) == 0 ? s.substr(3) : s; };
  // With --wrap=none pandoc keeps a paragraph on one line, which the comparison line by line
  // relies on.
  const std::pair<const char*, std::vector<std::string>> read_back[] = {
      {"LibreOffice DOCX", lines(strip_bom(read_file(dir / "lo" / "out.txt")))},
      {"LibreOffice XLSX", lines(read_file(dir / "lo" / "out.csv"))},
      {"pandoc DOCX", lines(run({"pandoc", "-f", "docx", "-t", "plain", "--wrap=none", (dir / "out.docx").string()}).out)},
      // Without pandoc's typographic rule, which joins "Inc." to the next word with a no-break space.
      {"pandoc MD", lines(run({"pandoc", "-f", "markdown-smart", "-t", "plain", "--wrap=none",
                               (dir / "out.md").string()}).out)},
  };
  for (const auto& [reader, got] : read_back) {
    SCOPED_TRACE(reader);
    // Compares whole lists, so an extra, missing, split or reordered line fails as well as a
    // changed character.
    EXPECT_EQ(got, texts);
  }
  // The slide's text as pdftotext places it, where the blanks between words depend on the font:
  // compared without blanks.
  auto unblank = [](std::string s) {
    std::erase(s, ' ');
    return s;
  };
  const auto slides = unblank(pdf_text(dir / "lo" / "out.pdf"));
  for (const auto& t : texts)
    EXPECT_NE(slides.find(unblank(t)), std::string::npos) << "LibreOffice PPTX: " << t << "\n" << slides;
}

// The same characters in a Word table's cells, a deck's slides and a sheet's cells: a "|" inside
// a cell stays in it, and slide and sheet text is not read as Markdown ("&lt;", "*not bold*" and
// "<Put Your Title Here>" stay as they are), in Word, Excel and PowerPoint files read back by
// LibreOffice and pandoc.
TEST(LibreOfficePeer, TableCellsSlidesAndSheetsKeepTheirCharacters) {
  if (!have("soffice") || !have("pandoc") || !have("pdftotext")) GTEST_SKIP() << "LibreOffice, pandoc or pdftotext missing";
  // The texts go into the CSV unquoted, so a comma or a double quote in one of them would change
  // its cells.
  const std::vector<std::string> texts = {"a | b | c",  "a < b", "AT&T", "a literal &lt; here", "*not bold*",
                                          "2*3 = 6 [sic] _x_", "back\\slash # hash", "Café «naïve» ≤ 日本語 ü",
                                          "<Put Your Title Here>"};
  auto xml = [](const std::string& t) {
    std::string out;
    for (const char c : t) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    return out;
  };
  TempDir dir;
  std::string html = "<html><body><table>";
  for (const auto& t : texts) html += "<tr><td>" + xml(t) + "</td><td>n</td></tr>";
  write_file(dir / "table.html", html + "</table></body></html>");
  std::string slides;
  // Puts each text on a slide of its own, once as the title and once as the outline, so both kinds
  // of placeholder pass through the reader.
  for (const auto& t : texts)
    slides += R"(<draw:page><draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box><text:p>)" +
              xml(t) + R"(</text:p></draw:text-box></draw:frame><draw:frame presentation:class="outline" svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="8cm"><draw:text-box><text:p>)" +
              xml(t) + R"(</text:p></draw:text-box></draw:frame></draw:page>)";
  // This is a flat OpenDocument file: the whole presentation is one XML document, so the test can
  // write it as text without building an archive.
  write_file(dir / "deck.fodp", R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>)" + slides + "</office:presentation></office:body></office:document>");
  std::string csv = "Text,N\n";
  for (const auto& t : texts) csv += t + ",n\n";
  write_file(dir / "sheet.csv", csv);
  libreoffice_convert(dir, "docx:MS Word 2007 XML", {dir / "table.html"});
  libreoffice_convert(dir, "pptx", {dir / "deck.fodp"});
  {
    // Calls `run_office` directly because `libreoffice_convert` has no way to pass an import
    // filter. The filter makes LibreOffice read the CSV as UTF-8, without which the accented and
    // Japanese text would depend on its default. The profile and the output directory are the ones
    // the helper uses.
    const auto r = wd::test::run_office(dir / "lo-profile", {"--infilter=CSV:44,34,76", "--convert-to", "xlsx", "--outdir",
                                                              (dir / "lo").string(), (dir / "sheet.csv").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  for (const char* source : {"table.docx", "deck.pptx", "sheet.xlsx"}) {
    SCOPED_TRACE(source);
    const auto md = pt::read_as_markdown(dir / "lo" / source);
    ASSERT_TRUE(md) << md.error().text;
    // A new directory for each source, because the output names are the same every time and a
    // result left from the source before could hide a failed conversion.
    const TempDir out;
    ASSERT_TRUE(pt::write_from_markdown(*md, DocFormat::Docx, out / "out.docx"));
    ASSERT_TRUE(pt::write_from_markdown(*md, DocFormat::Xlsx, out / "out.xlsx"));
    ASSERT_TRUE(pt::write_from_markdown(*md, DocFormat::Pptx, out / "out.pptx"));
    libreoffice_convert(out, "txt:Text", {out / "out.docx"});
    libreoffice_convert(out, "csv:Text - txt - csv (StarCalc):44,34,76", {out / "out.xlsx"});
    libreoffice_convert(out, "pdf", {out / "out.pptx"});
    // The outputs stay whole instead of being split into lines, because table borders, the second
    // cell and headings stand around the texts. The large --columns value gives pandoc room to
    // keep a cell's text on one line.
    const std::pair<const char*, std::string> read_back[] = {
        {"LibreOffice DOCX", read_file(out / "lo" / "out.txt")},
        {"LibreOffice XLSX", read_file(out / "lo" / "out.csv")},
        {"pandoc DOCX", run({"pandoc", "-f", "docx", "-t", "plain", "--wrap=none", "--columns=1000", (out / "out.docx").string()}).out},
    };
    auto unblank = [](std::string s) {
      std::erase_if(s, [](char c) { return c == ' ' || c == '\n'; });
      return s;
    };
    const std::string deck = unblank(pdf_text(out / "lo" / "out.pdf"));
    for (const auto& t : texts) {
      // Looks for each text exactly as written, blanks included; only the slides, whose blanks
      // depend on the font, are compared without them.
      for (const auto& [reader, got] : read_back) EXPECT_NE(got.find(t), std::string::npos) << reader << ": " << t << "\n" << got;
      EXPECT_NE(deck.find(unblank(t)), std::string::npos) << "LibreOffice PPTX: " << t << "\n" << deck;
    }
  }
}

// A PDF holds every word it was given: long lines and long table rows go on over the next lines,
// and each script is drawn from a font that has it (pdftotext reads it back).
TEST(PdfPeers, PdftotextFindsEveryWordOfEverySource) {
  if (!have("pdftotext")) GTEST_SKIP() << "pdftotext missing";
  std::string long_line;
  for (int i = 1; i <= 40; ++i) long_line += "word" + std::to_string(i) + " ";
  // A last word of its own kind shows that the end of the line was printed and not cut off at the
  // page's edge.
  long_line += "ENDM";
  // The row has 12 cells under a header of 2, and every one of them must be in the PDF, including
  // those the header has no column for.
  std::string long_row = "|";
  for (int i = 1; i <= 12; ++i) long_row += " cell" + std::to_string(i) + " text |";
  const std::pair<const char*, std::string> sources[] = {
      {"a long line", long_line},
      {"a long table row", "| h | i |\n|---|---|\n" + long_row},
      {"Latin", "Cr\u00e8me br\u00fbl\u00e9e, Stra\u00dfe, \u0141\u00f3d\u017a, \u00c5ngstr\u00f6m"},
      {"Greek and Cyrillic", "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"},
      {"Hebrew", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"},
      {"Thai", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35 \u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22"},
      {"CJK", "\u4e2d\u6587\u6bb5\u843d \u65e5\u672c\u8a9e\u306e\u6587 \ud55c\uad6d\uc5b4"},
      {"Devanagari", "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e"},
      // Conjuncts and a vowel sign drawn before its consonant: "kshatriya hindi".
      {"Devanagari conjuncts", "\u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f \u0939\u093f\u0928\u094d\u0926\u0940"},
      // Joined forms and the lam-alef ligature: "marhaban bil-alam, la".
      {"Arabic", "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 \u0644\u0627"},
      // Points on their letters: "shalom" and "bereshit" pointed.
      {"pointed Hebrew", "\u05e9\u05c1\u05b8\u05dc\u05d5\u05b9\u05dd \u05d1\u05bc\u05b0\u05e8\u05b5\u05d0\u05e9\u05c1\u05b4\u05d9\u05ea"},
  };
  TempDir dir;
  for (const auto& [what, text] : sources) {
    const fs::path pdf = dir / "out.pdf";
    const auto written = pt::write_from_markdown(text, DocFormat::Pdf, pdf);
    ASSERT_TRUE(written) << what << ": " << written.error().text;
    // Here qpdf is optional: without it the text is still checked, while pdftotext is needed for
    // the test to run at all.
    if (have("qpdf")) {
      EXPECT_EQ(run({"qpdf", "--check", pdf.string()}).exit_code, 0) << what;
    }
    // Without -layout pdftotext gives the text in reading order, so a word is not pulled apart by
    // an attempt to keep its place on the page.
    const std::string back = squeeze(run({"pdftotext", pdf.string(), "-"}).out);
    std::size_t start = 0;
    // Goes through the source word by word, since a long line comes back broken at places that
    // depend on the font. Only the presence of each word is checked, not the order, which leaves
    // the order of right-to-left words open.
    while (start < text.size()) {
      std::size_t end = text.find_first_of(" \n", start);
      if (end == std::string::npos) end = text.size();
      const std::string word = text.substr(start, end - start);
      if (!word.empty()) {
        EXPECT_NE(back.find(word), std::string::npos) << what << ": " << word << " missing from\n" << back;
      }
      // Steps over the separator. After the last word `end` is the text's size, so `start` passes
      // it and the loop ends; two separators in a row give an empty word, which is skipped.
      start = end + 1;
    }
  }
}
