/*
 * Builds PowerPoint packages in a temporary directory, either with the Markdown writer or by hand
 * from small XML strings, and reads them back to check the resulting Markdown. The writer tests
 * also open the package's entries, so part names, ids and escaping are checked apart from the
 * reader. The reader tests go from shape() through slide() and write_zip() to
 * pt::read_pptx_text(). Tests share no files, since each makes its own TempDir.
 */
#include <gtest/gtest.h>

#include "paper_turn/package.hpp"
#include "paper_turn/pptx.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;
using namespace pt_test;

namespace {

constexpr const char* kNs =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

// A shape: its placeholder type (none: a plain text box) and its paragraphs, each a list of runs.
std::string shape(const char* ph, const std::vector<std::vector<std::string>>& paragraphs) {
  // Texts are pasted into the XML as they are, so callers pass them already escaped: "&lt;" gives
  // a less-than sign, while a bare one would break the slide.
  std::string s = "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"\"/><p:cNvSpPr/><p:nvPr>";
  // A null type must not reach the string concatenation; it leaves p:nvPr empty, which is how a
  // plain text box looks.
  if (ph) s += std::string("<p:ph type=\"") + ph + "\"/>";
  s += "</p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"10\" cy=\"10\"/></a:xfrm></p:spPr><p:txBody>";
  for (const auto& runs : paragraphs) {
    s += "<a:p>";
    for (const auto& r : runs) s += "<a:r><a:t>" + r + "</a:t></a:r>";
    s += "<a:endParaRPr/></a:p>";
  }
  return s + "</p:txBody></p:sp>";
}

std::string slide(const std::string& shapes) {
  std::string s = "<p:sld";
  s += kNs;
  s += "><p:cSld><p:spTree>";
  s += shapes;
  s += "</p:spTree></p:cSld></p:sld>";
  return s;
}

// One text box, a paragraph per text.
std::string slide_with_paragraphs(const std::vector<std::string>& texts) {
  std::vector<std::vector<std::string>> paragraphs;
  for (const auto& t : texts) paragraphs.push_back({t});
  return slide(shape(nullptr, paragraphs));
}

}  // namespace

TEST(PptxWriter, SlidesPerHeadingAndReadBack) {
  TempDir dir;
  const auto path = dir / "d.pptx";
  ASSERT_TRUE(pt::write_pptx("# First\n\nSome body\n\n### Small\n\n## Second\n\n| x | y |\n|---|---|\n| 1 | 2 |\n", path));
  const auto names = zip_names(path);
  // The list is exact: two slides, and no layout, master or theme part. A part added to the writer
  // has to be added here too.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "ppt/_rels/presentation.xml.rels",
                                             "ppt/presentation.xml", "ppt/slides/slide1.xml", "ppt/slides/slide2.xml"}));
  for (const auto& n : names) EXPECT_TRUE(pt::parse_xml(zip_entry(path, n))) << n;
  const auto pres = zip_entry(path, "ppt/presentation.xml");
  // Slide n gets id 256 + n and relationship rId(n + 1), so slide 2 is 258 and rId3. The same rId
  // has to stand in the relationships part, or the slide cannot be found.
  EXPECT_NE(pres.find("<p:sldId id=\"257\" r:id=\"rId2\"/><p:sldId id=\"258\" r:id=\"rId3\"/>"), std::string::npos);
  EXPECT_NE(pres.find("<p:sldSz cx=\"12192000\" cy=\"6858000\"/>"), std::string::npos);
  EXPECT_NE(zip_entry(path, "ppt/_rels/presentation.xml.rels").find("Id=\"rId3\""), std::string::npos);

  auto md = pt::read_pptx_text(path);
  ASSERT_TRUE(md) << md.error().text;
  // The level-three heading starts no slide and comes back as the body line "Small". The table's
  // separator row is gone, and its cells are joined with " | ".
  EXPECT_EQ(*md, "# First\n\nSome body\nSmall\n\n\n\n# Second\n\nx | y\n1 | 2\n\n");
}

TEST(PptxWriter, DefaultSlideTitles) {
  TempDir dir;
  ASSERT_TRUE(pt::write_pptx("", dir / "e.pptx"));
  EXPECT_EQ(*pt::read_pptx_text(dir / "e.pptx"), "# Slide\n\n");
  ASSERT_TRUE(pt::write_pptx("intro words\n\n# Real & <title>", dir / "p.pptx"));
  // Text before the first heading gets a slide of its own, titled "Slide". The reader escapes the
  // angle brackets for Markdown but leaves the ampersand bare, while the XML has all three
  // escaped.
  EXPECT_EQ(*pt::read_pptx_text(dir / "p.pptx"), "# Slide\n\nintro words\n\n\n\n# Real & &lt;title&gt;\n\n");
  EXPECT_NE(zip_entry(dir / "p.pptx", "ppt/slides/slide2.xml").find("Real &amp; &lt;title&gt;"), std::string::npos);
}

TEST(PptxWriter, ControlCharactersDropped) {
  TempDir dir;
  // The literal is split after \x01 because a hex escape takes as many hex digits as follow, and B
  // is one. XML 1.0 does not allow either control character, so leaving them in would spoil the
  // part.
  ASSERT_TRUE(pt::write_pptx("# A\x01" "B\n\nbody\x1f", dir / "c.pptx"));
  const auto slide = zip_entry(dir / "c.pptx", "ppt/slides/slide1.xml");
  EXPECT_TRUE(pt::parse_xml(slide));
  EXPECT_EQ(*pt::read_pptx_text(dir / "c.pptx"), "# AB\n\nbody\n\n");
}

TEST(PptxReader, SlideOrderNamesAndEntities) {
  TempDir dir;
  // Slides are ordered by number, not by place in the archive or by spelling: 2, 3, 10. Case,
  // backslashes, a leading slash and zero padding make no difference; slideX and the .rels part
  // are no slides.
  write_zip(dir / "h.pptx", {{"ppt/slides/slide10.xml", slide_with_paragraphs({"Ten"})},
                             {"PPT\\SLIDES\\SLIDE2.XML", slide_with_paragraphs({" Two ", "  ", "&amp;lt; &amp;quot; &#65;"})},
                             {"ppt/slides/slideX.xml", slide_with_paragraphs({"no"})},
                             {"ppt/slides/_rels/slide1.xml.rels", slide_with_paragraphs({"no"})},
                             {"/ppt/slides/slide003.xml", "<p:sld><a:t></a:t></p:sld>"}});
  auto md = pt::read_pptx_text(dir / "h.pptx");
  ASSERT_TRUE(md) << md.error().text;
  // The slide without text is named by its position, so slide003 becomes "Slide 2". "&amp;lt;" is
  // the literal text "&lt;" once parsed, and the backslash keeps Markdown from decoding it again.
  EXPECT_EQ(*md, "# Two\n\n\\&lt; \\&quot; A\n\n\n\n# Slide 2\n\n\n# Ten\n\n");
}

// The title comes from the title placeholder wherever it stands among the shapes (an empty one is
// no title), the date, footer and slide number are never the slide's text, a paragraph's runs stay
// one text, and a paragraph of blank runs is no text.
TEST(PptxReader, TitleFromItsPlaceholderAndOneTextPerParagraph) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string shapes;
    std::string markdown;
  };
  const std::vector<Case> cases = {
      {"date and footer before the title",
       shape("dt", {{"19 December 2026"}}) + shape("ftr", {{"Debian"}}) + shape("title", {{"Packaging", " for Debian"}}) +
           shape("body", {{"&lt;", "hertzog@debian.org", "&gt;"}, {" ", " "}, {"Second", " point"}}),
       "# Packaging for Debian\n\n&lt;hertzog@debian.org&gt;\n\nSecond point\n\n"},
      {"an empty title: the date and footer are still no text of the slide",
       shape("title", {}) + shape("dt", {{"19 December 2026"}}) + shape("ftr", {{"Acme confidential"}}) +
           shape("sldNum", {{"4"}}) + shape("body", {{"Results"}}),
       "# Results\n\n"},
      {"a centred title of two paragraphs", shape("ctrTitle", {{"Part one"}, {"part two"}}), "# Part one part two\n\n"},
      {"no title placeholder: the first text", shape(nullptr, {{"First"}, {"Next"}}), "# First\n\nNext\n\n"},
  };
  for (const auto& c : cases) {
    // The cases reuse one path, so each package has to be read before the next one is written.
    write_zip(dir / "t.pptx", {{"ppt/slides/slide1.xml", slide(c.shapes)}});
    auto md = pt::read_pptx_text(dir / "t.pptx");
    ASSERT_TRUE(md) << c.name << ": " << md.error().text;
    EXPECT_EQ(*md, c.markdown) << c.name;
  }
}

TEST(PptxReader, Errors) {
  TempDir dir;
  write_file(dir / "bad.pptx", "not a zip");
  auto bad = pt::read_pptx_text(dir / "bad.pptx");
  ASSERT_FALSE(bad);
  // A file that exists but is no zip gives Message; a path that cannot be opened gives Io.
  EXPECT_EQ(bad.error().kind, pt::ConversionError::Kind::Message);
  auto missing = pt::read_pptx_text(dir / "none.pptx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, pt::ConversionError::Kind::Io);
}
