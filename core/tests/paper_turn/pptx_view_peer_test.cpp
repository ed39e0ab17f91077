// A presentation made by LibreOffice loads into the slide model with its shapes, texts and table.
#include <gtest/gtest.h>

#include "flat_odf.hpp"
#include "paper_turn/pptx_view.hpp"
#include "platform/platform.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;

namespace {

// Two slides: a text frame, a red rectangle with text and a 2 x 2 table; then a title only.
const std::string kDeck = pt_test::flat_odf("presentation", R"FODP( <office:automatic-styles>
  <style:style style:name="red" style:family="graphic">
   <style:graphic-properties draw:fill="solid" draw:fill-color="#cc3300" draw:stroke="none"/>
  </style:style>
 </office:automatic-styles>
 <office:body>
  <office:presentation>
   <draw:page draw:name="One">
    <draw:frame svg:x="2cm" svg:y="1cm" svg:width="20cm" svg:height="2cm">
     <draw:text-box><text:p>Quarterly results</text:p></draw:text-box>
    </draw:frame>
    <draw:rect draw:style-name="red" svg:x="2cm" svg:y="4cm" svg:width="6cm" svg:height="3cm">
     <text:p>Boxed note</text:p>
    </draw:rect>
    <draw:frame svg:x="10cm" svg:y="4cm" svg:width="12cm" svg:height="4cm">
     <table:table>
      <table:table-column/><table:table-column/>
      <table:table-row><table:table-cell><text:p>Region</text:p></table:table-cell><table:table-cell><text:p>Revenue</text:p></table:table-cell></table:table-row>
      <table:table-row><table:table-cell><text:p>North</text:p></table:table-cell><table:table-cell><text:p>120</text:p></table:table-cell></table:table-row>
     </table:table>
    </draw:frame>
   </draw:page>
   <draw:page draw:name="Two">
    <draw:frame svg:x="2cm" svg:y="1cm" svg:width="20cm" svg:height="2cm">
     <draw:text-box><text:p>Second slide</text:p></draw:text-box>
    </draw:frame>
   </draw:page>
  </office:presentation>
 </office:body>)FODP");

// Finds the shape that has a paragraph with exactly this text, or null. The runs are joined first
// because an exporter may split one text over several. The pointer goes into slide.shapes, so it
// holds only while the slide lives and its shapes are not changed.
const pt::SlideShape* with_text(const pt::SlideView& slide, const std::string& text) {
  for (const auto& s : slide.shapes) {
    for (const auto& p : s.paragraphs) {
      std::string t;
      for (const auto& r : p.runs) t += r.text;
      if (t == text) return &s;
    }
  }
  return nullptr;
}

}  // namespace

TEST(LibreOfficeSlides, LoadsShapesTextsAndTables) {
  // The test needs a real LibreOffice, so a machine without it skips rather than fails.
  if (!wd::platform::find_program("soffice")) GTEST_SKIP() << "LibreOffice missing";
  pt_test::TempDir dir;
  pt_test::write_file(dir / "deck.fodp", kDeck);
  // The profile and the output both lie in the temporary directory, apart from the deck. The
  // converter keeps the base name, so deck.fodp becomes lo/deck.pptx.
  const auto r = wd::test::run_office(dir / "lo-profile", {"--convert-to", "pptx", "--outdir", (dir / "lo").string(),
                                                             (dir / "deck.fodp").string()});
  // Stops here with the converter's own error output; otherwise a failed conversion would look
  // like a loader that cannot open its file.
  ASSERT_EQ(r.exit_code, 0) << r.err;

  auto view = pt::load_pptx_view(dir / "lo" / "deck.pptx");
  ASSERT_TRUE(view) << view.error().text;
  ASSERT_EQ(view->slides.size(), 2u);
  const auto& slide = view->slides[0];

  const auto* title = with_text(slide, "Quarterly results");
  ASSERT_NE(title, nullptr);
  // Positions are in EMU, 360000 to the centimetre, so the frame's width of 20 cm is 7200000.
  EXPECT_EQ(title->x, 720000);  // 2 cm
  EXPECT_EQ(title->y, 360000);  // 1 cm
  EXPECT_EQ(title->cx, 7200000);

  const auto* box = with_text(slide, "Boxed note");
  ASSERT_NE(box, nullptr);
  // The style's #cc3300, fully opaque. The fill has to survive the export and be resolved by the
  // loader.
  EXPECT_EQ(box->fill, (pt::SlideColor{0xcc, 0x33, 0x00, 255}));
  // The rectangle is at 4 cm and measures 6 x 3 cm: 4 * 360000 = 1440000, 6 * 360000 = 2160000 and
  // 3 * 360000 = 1080000.
  EXPECT_EQ(box->y, 1440000);
  EXPECT_EQ(box->cx, 2160000);
  EXPECT_EQ(box->cy, 1080000);

  // The table: four cells filling the 12 x 4 cm frame at (10 cm, 4 cm).
  const char* cells[] = {"Region", "Revenue", "North", "120"};
  std::vector<const pt::SlideShape*> found;
  for (const char* c : cells) {
    found.push_back(with_text(slide, c));
    // The pointer is checked before the next line reads through it, and the message names the
    // missing cell.
    ASSERT_NE(found.back(), nullptr) << c;
    EXPECT_EQ(found.back()->line_width, 6350);
  }
  EXPECT_EQ(found[0]->x, 3600000);
  // Neighbouring cells must touch without gap or overlap: the second column starts where the first
  // ends, and the second row below the first. The two widths add up to 12 * 360000 = 4320000,
  // however the columns share them.
  EXPECT_EQ(found[1]->x, found[0]->x + found[0]->cx);
  EXPECT_EQ(found[2]->y, found[0]->y + found[0]->cy);
  EXPECT_EQ(found[0]->cx + found[1]->cx, 4320000);

  ASSERT_NE(with_text(view->slides[1], "Second slide"), nullptr);
  const auto md = pt::slides_to_markdown(view->slides);
  EXPECT_NE(md.find("Boxed note"), std::string::npos);
  // Master decoration (date, footer, slide number fields) comes first, the slide's own texts after.
  EXPECT_LT(md.find("Boxed note"), md.find("Region"));
  EXPECT_NE(md.find("Second slide"), std::string::npos) << md;
}
