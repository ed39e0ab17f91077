#include <gtest/gtest.h>

#include "paper_turn/package.hpp"
#include "paper_turn/pptx.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;
using namespace pt_test;

namespace {

std::string slide_with_runs(const std::vector<std::string>& runs) {
  std::string s = "<p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p>";
  for (const auto& r : runs) s += "<a:r><a:t>" + r + "</a:t></a:r>";
  return s + "<a:t/></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

}  // namespace

TEST(PptxWriter, SlidesPerHeadingAndReadBack) {
  TempDir dir;
  const auto path = dir / "d.pptx";
  ASSERT_TRUE(pt::write_pptx("# First\n\nSome body\n\n### Small\n\n## Second\n\n| x | y |\n|---|---|\n| 1 | 2 |\n", path));
  const auto names = zip_names(path);
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "ppt/_rels/presentation.xml.rels",
                                             "ppt/presentation.xml", "ppt/slides/slide1.xml", "ppt/slides/slide2.xml"}));
  for (const auto& n : names) EXPECT_TRUE(pt::parse_xml(zip_entry(path, n))) << n;
  const auto pres = zip_entry(path, "ppt/presentation.xml");
  EXPECT_NE(pres.find("<p:sldId id=\"257\" r:id=\"rId2\"/><p:sldId id=\"258\" r:id=\"rId3\"/>"), std::string::npos);
  EXPECT_NE(pres.find("<p:sldSz cx=\"12192000\" cy=\"6858000\"/>"), std::string::npos);
  EXPECT_NE(zip_entry(path, "ppt/_rels/presentation.xml.rels").find("Id=\"rId3\""), std::string::npos);

  auto md = pt::read_pptx_text(path);
  ASSERT_TRUE(md) << md.error().text;
  EXPECT_EQ(*md, "# First\n\nSome body\nSmall\n\n\n\n# Second\n\nx | y\n1 | 2\n\n");
}

TEST(PptxWriter, DefaultSlideTitles) {
  TempDir dir;
  ASSERT_TRUE(pt::write_pptx("", dir / "e.pptx"));
  EXPECT_EQ(*pt::read_pptx_text(dir / "e.pptx"), "# Slide\n\n");
  ASSERT_TRUE(pt::write_pptx("intro words\n\n# Real & <title>", dir / "p.pptx"));
  EXPECT_EQ(*pt::read_pptx_text(dir / "p.pptx"), "# Slide\n\nintro words\n\n\n\n# Real & <title>\n\n");
  EXPECT_NE(zip_entry(dir / "p.pptx", "ppt/slides/slide2.xml").find("Real &amp; &lt;title&gt;"), std::string::npos);
}

TEST(PptxWriter, ControlCharactersDropped) {
  TempDir dir;
  ASSERT_TRUE(pt::write_pptx("# A\x01" "B\n\nbody\x1f", dir / "c.pptx"));
  const auto slide = zip_entry(dir / "c.pptx", "ppt/slides/slide1.xml");
  EXPECT_TRUE(pt::parse_xml(slide));
  EXPECT_EQ(*pt::read_pptx_text(dir / "c.pptx"), "# AB\n\nbody\n\n");
}

TEST(PptxReader, SlideOrderNamesAndEntities) {
  TempDir dir;
  write_zip(dir / "h.pptx", {{"ppt/slides/slide10.xml", slide_with_runs({"Ten"})},
                             {"PPT\\SLIDES\\SLIDE2.XML", slide_with_runs({" Two ", "  ", "&amp;lt; &amp;quot; &#65;"})},
                             {"ppt/slides/slideX.xml", slide_with_runs({"no"})},
                             {"ppt/slides/_rels/slide1.xml.rels", slide_with_runs({"no"})},
                             {"/ppt/slides/slide003.xml", "<p:sld><a:t></a:t></p:sld>"}});
  auto md = pt::read_pptx_text(dir / "h.pptx");
  ASSERT_TRUE(md) << md.error().text;
  EXPECT_EQ(*md, "# Two\n\n&lt; \" &#65;\n\n\n\n# Slide 2\n\n\n# Ten\n\n");
}

TEST(PptxReader, Errors) {
  TempDir dir;
  write_file(dir / "bad.pptx", "not a zip");
  auto bad = pt::read_pptx_text(dir / "bad.pptx");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, pt::ConversionError::Kind::Message);
  auto missing = pt::read_pptx_text(dir / "none.pptx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, pt::ConversionError::Kind::Io);
}
