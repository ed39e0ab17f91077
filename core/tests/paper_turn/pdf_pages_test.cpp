// PDF pages: the text layer built from glyph runs, the scale rule, and whole documents rendered
// through the renderer with their text layer where the text stands.
#include <gtest/gtest.h>

#include "paper_turn/pdf.hpp"
#include "paper_turn/pdf_pages.hpp"
#include "platform/platform.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;
using pt::TextRun;

namespace {

// Checks how a PDF becomes pages, from single glyphs up to whole files. The helpers build runs by
// hand and feed them to the text layer on a 600 x 800 page, so the joining rules and the geometry
// are tested without a PDF. The document tests instead write a file into a temporary directory
// with the project's own writer and render it back, which makes the expected positions follow from
// that writer's layout. The last test checks the PNG encoder byte by byte.
TextRun run(std::string text, float x, float y, float size = 10, pt::PageColor c = pt::rgb(0, 0, 0)) {
  return TextRun{std::move(text), x, y, size, c};
}

// Sets the width that `run` leaves alone, so the gap to the next glyph is measured from this box's
// end, not from its start.
TextRun sized(std::string text, float x, float width) {
  TextRun r = run(std::move(text), x, 100);
  r.width = width;
  return r;
}

std::vector<std::string> layer_texts(std::vector<TextRun> runs) {
  std::vector<std::string> out;
  for (const auto& t : pt::pdf_text_layer(std::move(runs), 600, 800)) out.push_back(t.text);
  return out;
}

}  // namespace

TEST(PdfTextLayer, RunsOffThePageAreDropped) {
  // The page has a margin of 8 on every side and the bounds themselves are outside: x = -8 and x =
  // 608 (600 + 8) go, -7.9 and y = 807.9 stay. A NaN position is dropped as well.
  std::vector<TextRun> runs = {run("a", -8, 10), run("b", -7.9f, 10), run("c", 608, 10), run("d", 10, 807.9f),
                               run("e", 10, std::nanf(""))};
  pt::keep_runs_on_page(runs, 600, 800);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, "b");
  EXPECT_EQ(runs[1].text, "d");
}

TEST(PdfTextLayer, JoinsGlyphsIntoWordsAndLines) {
  struct Case {
    std::vector<TextRun> runs;
    std::vector<std::string> texts;
  };
  // The baseline tolerance in these cases fits 0.35 of the size with a floor of 1.5: size 12 gives
  // 4.2, while size 2 would give 0.7 and gets 1.5. In the last case "m" ends at 18.9, 0.1 before
  // "a"; "a" ends at 24.6, 3.4 before "w", hence the blank; "w" ends at 35.2 and overlaps "x".
  const Case cases[] = {
      {{run("a", 10, 100), run("b", 16, 100)}, {"ab"}},                       // 6 apart: no blank
      {{run("a", 10, 100), run("b", 19, 100)}, {"a b"}},                      // 9 apart: a blank
      {{run("a", 10, 100), run("b", 24, 100)}, {"a", "b"}},                   // 14 apart: a new element
      {{run("a", 10, 100, 2), run("b", 11, 101.4f, 2)}, {"ab"}},              // tolerance 1.5 at size 2
      {{run("a", 10, 100, 12), run("b", 16, 104.2f, 12)}, {"ab"}},            // tolerance 4.2 at size 12
      {{run("a", 10, 100, 12), run("b", 16, 104.3f, 12)}, {"a", "b"}},
      {{run("a", 10, 100), run("b", 15, 100, 12)}, {"a", "b"}},               // size 2 larger
      {{run("a", 10, 100), run("b", 15, 100, 10, pt::rgb(255, 0, 0))}, {"a", "b"}},
      {{run("\xE4\xB8\xAD", 10, 100), run("\xE6\x96\x87", 23, 100)}, {"\xE4\xB8\xAD\xE6\x96\x87"}},
      {{run(" ", 10, 100), run("\t", 15, 100)}, {}},
      {{run("b", 30, 200), run("a", 10, 100), run("c", 36, 200)}, {"a", "bc"}},  // sorted by y, then x
      // With glyph widths the blank between boxes decides: a wide "m" 9 apart from the next
      // glyph's start stays in its word; 3 blank at size 10 is a word break.
      {{sized("m", 10, 8.9f), sized("a", 19, 5.6f), sized("w", 28, 7.2f), sized("x", 35, 5)}, {"ma wx"}},
  };
  for (const auto& c : cases) EXPECT_EQ(layer_texts(c.runs), c.texts) << c.runs[0].text << c.runs.size();
}

TEST(PdfTextLayer, ElementGeometry) {
  // All values scale with the size of 20: the top is 300 - 1.05 * 20 = 279, the width 0.52 * 20 =
  // 10.4 and the line height 1.4 * 20 = 28.
  const auto t = pt::pdf_text_layer({run("W", 100, 300, 20)}, 600, 800);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].x, 100.f);
  EXPECT_FLOAT_EQ(t[0].y, 279.f);
  EXPECT_FLOAT_EQ(t[0].width, 10.4f);
  EXPECT_FLOAT_EQ(t[0].line_height, 28.f);
  EXPECT_EQ(t[0].size, 20.f);
  // Size 60 is capped at 48, and a top that would lie above the page is moved to 0.
  const auto big = pt::pdf_text_layer({run("x", 5, 2, 60)}, 600, 800);
  EXPECT_EQ(big[0].size, 48.f);
  EXPECT_EQ(big[0].y, 0.f);
}

TEST(PdfPageScale, TargetsTheLongestSide) {
  struct Case {
    float w, h, scale;
  };
  // The scale is 2.5 until the longest side would pass 4096 pixels: 792 * 2.5 = 1980 fits, 3000 *
  // 2.5 = 7500 does not and gives 4096 / 3000. A NaN side falls back to 2.5.
  for (const auto& c : {Case{612, 792, 2.5f}, Case{595.28f, 841.89f, 2.5f}, Case{3000, 3000, 4096 / 3000.f},
                        Case{4096, 100, 1.f}, Case{5000, 5000, 4096 / 5000.f}, Case{14400, 14400, 4096 / 14400.f},
                        Case{std::nanf(""), 792, 2.5f}}) {
    EXPECT_FLOAT_EQ(pt::pdf_page_scale(c.w, c.h), c.scale) << c.w << " x " << c.h;
  }
}

TEST(PdfPages, RendersPagesWithTheTextLayerWhereTheTextStands) {
  pt_test::TempDir dir;
  const auto pdf = dir / "doc.pdf";
  ASSERT_TRUE(pt::write_minimal_pdf("Hello world\nSecond line here\n", pdf));
  auto doc = pt::render_pdf_pages(pdf);
  ASSERT_TRUE(doc) << doc.error().text;
  ASSERT_EQ(doc->pages.size(), 1u);
  ASSERT_EQ(doc->anchors.size(), 1u);
  const auto& page = doc->pages[0];
  EXPECT_NEAR(page.width, 612, 0.5);
  EXPECT_NEAR(page.height, 792, 0.5);
  ASSERT_TRUE(page.background);
  EXPECT_EQ(page.background->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  ASSERT_EQ(page.elements.size(), 2u);
  const auto& first = std::get<pt::PageText>(page.elements[0]);
  const auto& second = std::get<pt::PageText>(page.elements[1]);
  EXPECT_EQ(first.text, "Hello world");
  EXPECT_EQ(second.text, "Second line here");
  // The writer puts the first baseline 12 points below the top, at x 50, lines 14 apart.
  EXPECT_NEAR(first.x, 50, 1);
  EXPECT_NEAR(second.x, 50, 1);
  // The second baseline is 12 + 14 = 26 below the top, and the element's top lies 1.05 * 11 =
  // 11.55 above it, at 14.45.
  EXPECT_NEAR(second.y, 26 - 1.05 * 11, 1.5);
  EXPECT_NEAR(second.y - first.y, 14, 0.5);
  EXPECT_NEAR(second.size, 11, 0.5);
  // 16 characters at about 5.8 each make 92.8; the wide tolerance leaves room for the font's real
  // widths.
  EXPECT_NEAR(second.width, 16 * 5.8, 20);
}

TEST(PdfPages, AtMostFortyEightPages) {
  pt_test::TempDir dir;
  std::string text;
  // Fills 60 pages, 12 more than may come back.
  for (int i = 0; i < 60 * pt::kPdfLinesPerPage; ++i) text += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(pt::write_minimal_pdf(text, dir / "long.pdf"));
  auto doc = pt::render_pdf_pages(dir / "long.pdf", pt::PdfRenderOptions{pt::kPdfMaxPages, 0.25f, {}});
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->pages.size(), 48u);
  EXPECT_EQ(doc->anchors.size(), 48u);
  EXPECT_EQ(doc->anchors[47].page, 47u);
  EXPECT_NEAR(doc->pages[47].width, 612, 4);
}

TEST(PdfPages, RefusedDocuments) {
  pt_test::TempDir dir;
  pt_test::write_file(dir / "text.pdf", "just some text, not a PDF\n");
  auto invalid = pt::render_pdf_pages(dir / "text.pdf");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text, "Couldn't find trailer dictionary");  // poppler's own reason
  auto missing = pt::render_pdf_pages(dir / "missing.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, pt::ConversionError::Kind::Io);

  // This part stands last because GTEST_SKIP leaves the test at once; the checks above have run by
  // then.
  const auto qpdf = wd::platform::find_program("qpdf");
  if (!qpdf) GTEST_SKIP() << "qpdf is not installed";
  ASSERT_TRUE(pt::write_minimal_pdf("secret\n", dir / "plain.pdf"));
  wd::platform::ProcessSpec spec;
  spec.argv = {qpdf->string(), "--encrypt", "user", "owner", "256", "--", (dir / "plain.pdf").string(), (dir / "locked.pdf").string()};
  const auto r = wd::platform::run_process(spec);
  ASSERT_TRUE(r && r->exit_code == 0);
  auto locked = pt::render_pdf_pages(dir / "locked.pdf");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().text, "Decryption(PasswordProtected)");
}

TEST(EncodePng, WritesAValidFile) {
  // One row of two RGBA pixels: opaque red, then green at alpha 128.
  const std::uint8_t px[] = {255, 0, 0, 255, 0, 255, 0, 128};
  const auto png = pt::encode_png_rgba(px, 2, 1);
  ASSERT_GT(png.size(), 40u);
  // The 8 signature bytes and the 4-byte chunk length come first, so the type is at 12 and the
  // big-endian width at 16 to 19. At the end, IEND's type and its checksum take the last 8 bytes.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(static_cast<unsigned char>(png[19]), 2u);  // width low byte
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}
