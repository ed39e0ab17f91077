// The PaperTurn views in the headless fixture: pages, the Markdown view with its foldable
// sections and links, rendered PDF pages with their hidden text layer, and slides.
#include <gtest/gtest.h>

#include <cmath>

#include "paper_turn/markdown_view.hpp"
#include "paper_turn/pdf_pages.hpp"
#include "panels/paper_turn/color_glyphs.hpp"
#include "panels/paper_turn/markdown_view.hpp"
#include "panels/paper_turn/slide_view.hpp"
#include "support/gui_harness.hpp"
#include "support/wait.hpp"

namespace pt = wd::paper_turn;
namespace pg = wd::paper_turn_gui;

namespace {

// Records the textures the views ask for instead of making GPU textures.
class RecordingSink final : public pg::TextureSink {
 public:
  std::vector<std::pair<int, int>> created;
  int destroyed = 0;
  ImTextureID create(const pg::RgbaImage& image) override {
    created.emplace_back(image.width, image.height);
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(created.size()));
  }
  void destroy(ImTextureID) override { ++destroyed; }
};

struct Fixture {
  wd::test::GuiHarness h;
  RecordingSink sink;
  wd::jobs::JobRunner runner;
  pg::TextureCache cache{sink, runner};
};

}  // namespace

TEST(MarkdownView, DrawsPagesScaledToTheView) {
  Fixture f;
  pg::MarkdownViewState state;
  state.set_text("# Title\n\nBody text here.\n\n---\n");
  auto body = [&] { pg::draw_markdown_view("md", state, f.cache, ImVec2(619, 600)); };
  f.h.frame(body);
  const auto title = f.h.find_text("Title");
  const auto text = f.h.find_text("Body text here.");
  ASSERT_TRUE(title);
  ASSERT_TRUE(text);
  // 619 wide less the padding on both sides: 595 pixels for a 595-point page, so one point is one pixel.
  EXPECT_NEAR(title->size, 22, 1);
  EXPECT_NEAR(text->size, 11, 1);
  EXPECT_NEAR(text->pos.x - title->pos.x, 0, 1.5);
  EXPECT_NEAR(text->pos.y - title->pos.y, 22 * 1.35 + 6 + (11 * 1.35 - 11) / 2 - (22 * 1.35 - 22) / 2, 2);
  EXPECT_TRUE(f.h.drew_colour(IM_COL32(200, 204, 212, 255), ImRect(0, 0, 1280, 800)));  // the rule
}

TEST(MarkdownView, SummaryClickOpensTheSectionAndLinksComeBack) {
  Fixture f;
  pg::MarkdownViewState state;
  state.set_text("<details><summary>More</summary>\n\nHidden body\n\n</details>\n\nSee [docs](https://example.com/docs).\n");
  std::optional<std::string> link;
  auto body = [&] {
    if (auto l = pg::draw_markdown_view("md", state, f.cache, ImVec2(619, 600))) link = l;
  };
  f.h.frame(body);
  EXPECT_FALSE(f.h.find_text("Hidden body"));
  const auto summary = f.h.find_text("More", false);
  ASSERT_TRUE(summary);
  f.h.click(ImVec2(summary->pos.x + 20, summary->pos.y + 5), body);
  EXPECT_EQ(state.open_sections, std::vector<std::string>{"0"});
  EXPECT_FALSE(link);
  f.h.frame(body);
  ASSERT_TRUE(f.h.find_text("Hidden body"));

  // The link is drawn in its own colour, so it comes back as a run of its own.
  const auto docs = f.h.find_text("docs");
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->colour, IM_COL32(37, 99, 235, 255));
  f.h.click(ImVec2(docs->pos.x + 8, docs->pos.y + 5), body);
  EXPECT_EQ(link, std::optional<std::string>("https://example.com/docs"));
  EXPECT_EQ(state.open_sections.size(), 1u);
}

TEST(PageView, RenderedPagesShowTheirPictureNotTheirTextLayer) {
  Fixture f;
  pt::PagedDoc doc;
  pt::DocPage page;
  page.width = 200;
  page.height = 100;
  std::vector<std::uint8_t> px(4 * 3 * 4, 200);
  page.background = pt::encode_png_rgba(px.data(), 4, 3);
  pt::PageText hidden;
  hidden.text = "hidden";
  hidden.x = 10;
  hidden.y = 10;
  hidden.width = 50;
  hidden.line_height = 14;
  hidden.size = 10;
  pt::PageText edited = hidden;
  edited.text = "changed";
  edited.y = 50;
  edited.edited = true;
  page.elements = {hidden, edited};
  doc.pages.push_back(page);
  doc.pages.push_back(page);
  pg::PageViewState view;
  view.zoom = 2;
  // The picture is decoded in a job and shows from the frame after it ends.
  auto body = [&] { pg::draw_paged_doc("pdf", doc, view, f.cache, ImVec2(600, 700)); };
  f.h.frame(body);
  f.runner.wait_idle();
  f.h.frame(body);
  ASSERT_EQ(f.sink.created.size(), 1u);  // both pages share the one picture
  EXPECT_EQ(f.sink.created[0], std::make_pair(4, 3));
  EXPECT_FALSE(f.h.find_text("hidden"));
  const auto shown = f.h.find_text("changed");
  ASSERT_TRUE(shown);
  EXPECT_NEAR(shown->size, 20, 1);
}

TEST(PageView, SheetGridColoursAndOnlyVisiblePages) {
  Fixture f;
  pt::PagedDoc doc;
  for (int i = 0; i < 40; ++i) doc.pages.push_back(pt::sheet_grid_page("S" + std::to_string(i), {{"h"}, {"v"}}));
  pg::PageViewState view;
  f.h.frame([&] { pg::draw_paged_doc("grid", doc, view, f.cache, ImVec2(600, 400)); });
  EXPECT_TRUE(f.h.drew_colour(IM_COL32(68, 114, 196, 255), ImRect(0, 0, 1280, 800)));
  EXPECT_TRUE(f.h.find_text("S0"));
  EXPECT_FALSE(f.h.find_text("S39"));  // far below the view: not drawn
}

TEST(SlideView, DrawsShapesAndTexts) {
  Fixture f;
  pt::PptxView view;
  view.width_emu = 9144000;
  view.height_emu = 6858000;
  pt::SlideView slide;
  slide.background = pt::SlideColor{250, 250, 250, 255};
  pt::SlideShape box;
  box.x = 914400;
  box.y = 914400;
  box.cx = 3000000;
  box.cy = 1000000;
  box.fill = pt::SlideColor{204, 51, 0, 255};
  box.geometry = pt::ShapeGeometry::Ellipse;
  box.anchor = pt::TextAnchor::Center;
  box.paragraphs = {pt::SlideParagraph{{pt::SlideRun{"Hello slide", 24, pt::SlideColor{0, 0, 0, 255}}}, 0, true, pt::ParaAlign::Center}};
  slide.shapes = {box};
  view.slides = {slide};
  pg::SlideViewState state;
  float scale = 0;
  f.h.frame([&] { scale = pg::draw_pptx_view("slides", view, state, f.cache, ImVec2(744, 600)); });
  EXPECT_NEAR(scale, 720.f / 9144000, 1e-9);
  EXPECT_TRUE(f.h.drew_colour(IM_COL32(204, 51, 0, 255), ImRect(0, 0, 1280, 800)));
  const auto text = f.h.find_text("Hello slide", false);
  ASSERT_TRUE(text);
  EXPECT_NEAR(text->size, 24 * 12700 * scale, 1);
}

// A slide shows its own date and footer, never the layout's prompts for them ("<date/time>",
// "<footer>", "<number>"), as LibreOffice shows it.
TEST(SlideView, DrawsTheSlidesOwnTextsNotTheLayoutsPrompts) {
  Fixture f;
  pt::PptxView view;
  view.width_emu = 9144000;
  view.height_emu = 6858000;
  pt::SlideView slide;
  slide.background = pt::SlideColor{250, 250, 250, 255};
  auto text_shape = [](const char* text, const char* ph, bool inherited, std::int64_t x) {
    pt::SlideShape s;
    s.x = x;
    s.y = 6000000;
    s.cx = 2000000;
    s.cy = 400000;
    s.placeholder = ph;
    s.inherited = inherited;
    s.paragraphs = {pt::SlideParagraph{{pt::SlideRun{text, 12, pt::SlideColor{0, 0, 0, 255}}}, 0, false, pt::ParaAlign::Left}};
    return s;
  };
  slide.shapes = {text_shape("<date/time>", "dt", true, 500000), text_shape("<footer>", "ftr", true, 3500000),
                  text_shape("<number>", "sldNum", true, 6500000), text_shape("19 December 2026", "dt", false, 500000),
                  text_shape("Acme confidential", "ftr", false, 3500000)};
  view.slides = {slide};
  pg::SlideViewState state;
  f.h.frame([&] { pg::draw_pptx_view("slides", view, state, f.cache, ImVec2(744, 600)); });
  EXPECT_TRUE(f.h.find_text("19 December 2026", false));
  EXPECT_TRUE(f.h.find_text("Acme confidential", false));
  for (const char* prompt : {"<date/time>", "<footer>", "<number>"}) EXPECT_FALSE(f.h.find_text(prompt, false)) << prompt;
}

TEST(PageView, ColourEmojiBecomeGlyphPictures) {
  {
    wd::jobs::JobRunner runner;  // the font is opened by a job, as the panel's frames start it
    ASSERT_TRUE(wd::testsupport::wait_until([&] {
      pg::load_system_color_glyphs(runner);
      return pg::system_color_glyphs_settled();
    }));
  }
  if (!pg::system_color_glyphs() || !pg::system_color_glyphs()->has_glyph(0x1F680)) GTEST_SKIP() << "no colour emoji font";
  Fixture f;
  pg::MarkdownViewState state;
  state.set_text(":rocket: launch\n");
  f.h.frame([&] { pg::draw_markdown_view("md", state, f.cache, ImVec2(619, 600)); });
  ASSERT_EQ(f.sink.created.size(), 1u);
  EXPECT_GT(f.sink.created[0].first, 16);
  ASSERT_TRUE(f.h.find_text("launch", false));
}

namespace {

// Glyph quads of the last frame whose top edge stands to the right of their bottom edge.
int slanted_glyphs() {
  int n = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data && l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (int i = 0; i + 3 < list->VtxBuffer.Size; i += 4) {
      const ImDrawVert* v = list->VtxBuffer.Data + i;
      const bool glyph = v[0].uv.x != v[2].uv.x && v[0].uv.y != v[2].uv.y;  // shapes use one white texel
      if (glyph && v[0].pos.y < v[3].pos.y && v[0].pos.x > v[3].pos.x + 0.5f) ++n;
    }
  }
  return n;
}

}  // namespace

// Bold words are overprinted and italic ones lean, in every page's text (a Markdown page here).
TEST(PageView, BoldIsOverprintedAndItalicsLean) {
  Fixture f;
  const auto count = [&](std::string_view word) {
    int n = 0;
    for (const auto& t : f.h.drawn_texts())
      if (t.text.find(word) != std::string::npos) ++n;
    return n;
  };
  struct Case {
    const char* markdown;
    int heavy_runs;  // runs holding "heavy" (leaning glyphs read as no run)
    bool lean;
  };
  const Case cases[] = {{"plain heavy words\n", 1, false}, {"plain **heavy** words\n", 2, false},
                        {"plain *heavy* words\n", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markdown);
    const pt::PagedDoc doc = pt::markdown_pages(c.markdown);
    pg::PageViewState view;
    view.zoom = 2;
    f.h.frame([&] { pg::draw_paged_doc("md", doc, view, f.cache, ImVec2(600, 700)); });
    EXPECT_EQ(count("heavy"), c.heavy_runs);
    EXPECT_EQ(count("plain"), 1);  // the word beside is drawn once
    EXPECT_EQ(slanted_glyphs() > 0, c.lean);
  }
}
