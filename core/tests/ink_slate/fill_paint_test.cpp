#include "ink_slate/fill_paint.hpp"

#include <gtest/gtest.h>

#include "ink_edit_fixture.hpp"
#include "ink_slate/colour.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/icon_colour.hpp"

namespace wd::ink_slate {
namespace {

using testing::EditBench;

// ---- fill paint ----

TEST(InkFillPaint, SwitchesKeepColourAsStopsAndOldStopsComeBack) {
  EditBench b;
  ShapeItem& a = b.add("A", 0, 0, 10, 10);
  a.fill_rgba = {10, 20, 30, 0};  // an invisible fill still gives an opaque first stop
  a.fill_from = a.fill_to = {0.3f, 0.3f};
  b.select({"A"});
  EXPECT_EQ(apply_fill_paint(b.history, b.design, FillPaint::Linear, AppLocale::En),
            "InkSlate: Fill → Linear gradient (1 shape(s))");
  ASSERT_EQ(b.shape("A").fill_stops.size(), 2u);
  EXPECT_EQ(b.shape("A").fill_stops[0].rgba, (Rgba{10, 20, 30, 255}));
  EXPECT_EQ(b.shape("A").fill_stops[1].rgba, (Rgba{10, 20, 30, 0}));
  EXPECT_EQ(b.shape("A").fill_from, (Vec2{0, 0.5f}));
  EXPECT_EQ(b.shape("A").fill_to, (Vec2{1, 0.5f}));
  EXPECT_TRUE(b.design.dirty);
  EXPECT_EQ(b.history.undo.size(), 1u);

  // Edited stops survive a trip through solid; radial centres itself and keeps a far radius point.
  b.shape("A").fill_stops[1].rgba = {1, 2, 3, 4};
  b.shape("A").fill_to = {0.9f, 0.1f};
  apply_fill_paint(b.history, b.design, FillPaint::Solid, AppLocale::En);
  apply_fill_paint(b.history, b.design, FillPaint::Radial, AppLocale::En);
  EXPECT_EQ(b.shape("A").fill_paint, FillPaint::Radial);
  EXPECT_EQ(b.shape("A").fill_stops[1].rgba, (Rgba{1, 2, 3, 4}));
  EXPECT_EQ(b.shape("A").fill_from, (Vec2{0.5f, 0.5f}));
  EXPECT_EQ(b.shape("A").fill_to, (Vec2{0.9f, 0.1f}));

  // Choosing the paint the shape already has is still one step and reports it.
  EXPECT_EQ(apply_fill_paint(b.history, b.design, FillPaint::Radial, AppLocale::De),
            "InkSlate: Fill → " + std::string(lookup_text(AppLocale::De, fill_paint_name(FillPaint::Radial))) +
                " (1 shape(s))");
  EXPECT_EQ(b.history.undo.size(), 4u);
  ASSERT_TRUE(undo(b.history, b.design.store));
  ASSERT_TRUE(undo(b.history, b.design.store));
  ASSERT_TRUE(undo(b.history, b.design.store));
  ASSERT_TRUE(undo(b.history, b.design.store));
  EXPECT_EQ(b.shape("A").fill_paint, FillPaint::Solid);
  EXPECT_TRUE(b.shape("A").fill_stops.empty());
}

TEST(InkFillPaint, MixedSelectionIsUnifiedAndImagesAreLeftAlone) {
  EditBench b;
  b.add("A", 0, 0, 10, 10).fill_paint = FillPaint::Linear;
  b.add("B", 0, 0, 10, 10);
  ShapeItem& pic = b.add("P", 0, 0, 10, 10);
  pic.kind = ShapeKind::Image;
  b.add("C", 0, 0, 10, 10);  // not selected
  b.select({"A", "B", "P"});
  const FillSelectionSummary before = summarize_fill_selection(b.board(), b.board().selected_ids);
  EXPECT_TRUE(before.paints_mixed);
  EXPECT_EQ(before.current_paint, FillPaint::Solid);  // the last selected shape that takes a fill

  EXPECT_EQ(apply_fill_paint(b.history, b.design, FillPaint::Angular, AppLocale::En),
            "InkSlate: Fill → Angular gradient (2 shape(s))");
  EXPECT_EQ(b.shape("A").fill_paint, FillPaint::Angular);
  EXPECT_EQ(b.shape("B").fill_paint, FillPaint::Angular);
  EXPECT_EQ(b.shape("P").fill_paint, FillPaint::Solid);
  EXPECT_EQ(b.shape("C").fill_paint, FillPaint::Solid);
  EXPECT_FALSE(summarize_fill_selection(b.board(), b.board().selected_ids).paints_mixed);
}

TEST(InkFillPaint, ImagePathSetTypedChosenAndCleared) {
  EditBench b;
  b.add("A", 0, 0, 10, 10);
  b.add("B", 0, 0, 10, 10).fill_paint = FillPaint::Radial;
  b.add("P", 0, 0, 10, 10).kind = ShapeKind::Image;
  b.select({"A", "B", "P"});

  // Blanks around a typed path go; a blank text is no path.
  struct Typed {
    const char* text;
    std::optional<std::string> path;
  } typed[] = {{"  /pics/a.png ", "/pics/a.png"}, {"  ", std::nullopt}, {"", std::nullopt}, {"\t/b c.jpg\n", "/b c.jpg"}};
  for (const Typed& t : typed) EXPECT_EQ(typed_image_path(t.text), t.path) << t.text;

  EXPECT_EQ(apply_fill_image(b.history, b.design, "/pics/missing.png"), "InkSlate: Image fill — /pics/missing.png");
  for (const char* n : {"A", "B"}) {
    EXPECT_EQ(b.shape(n).fill_paint, FillPaint::Image) << n;
    EXPECT_EQ(b.shape(n).fill_image_path, "/pics/missing.png") << n;
  }
  EXPECT_FALSE(b.shape("P").fill_image_path);

  EXPECT_EQ(clear_fill_image(b.history, b.design), "InkSlate: Cleared image fill (2 shape(s))");
  EXPECT_FALSE(b.shape("A").fill_image_path);
  EXPECT_EQ(b.shape("A").fill_paint, FillPaint::Image);
  EXPECT_EQ(b.history.undo.size(), 2u);

  // A file chosen in a dialog goes to the shapes selected when it opened.
  const std::vector<std::string> at_open{"id_A"};
  b.select({"B"});
  apply_fill_image(b.history, b.design, "/pics/b.png", at_open);
  EXPECT_EQ(b.shape("A").fill_image_path, "/pics/b.png");
  EXPECT_FALSE(b.shape("B").fill_image_path);
}

TEST(InkFillPaint, NoArtboardChangesAndReportsNothing) {
  EditBench b;
  b.add("A", 0, 0, 10, 10);
  b.select({"A"});
  b.design.store.selected_layer = "gone";
  EXPECT_EQ(apply_fill_paint(b.history, b.design, FillPaint::Linear, AppLocale::En), "");
  EXPECT_EQ(apply_fill_image(b.history, b.design, "/x.png"), "");
  EXPECT_EQ(clear_fill_image(b.history, b.design), "");
  EXPECT_TRUE(b.history.undo.empty());
  EXPECT_FALSE(b.design.dirty);
}

// ---- the icon export colour rows ----

struct IconColour {
  Rgba colour{0, 0, 0, 255};
  Rgba kept{0, 0, 0, 255};
  std::string hex = "#000000";
  Hsv hsv;
  void expect_in_step(const char* what) const {
    EXPECT_EQ(kept, colour) << what;
    EXPECT_EQ(hsv_to_rgb(hsv), (Rgb{colour[0], colour[1], colour[2]})) << what;
  }
};

TEST(InkIconColourRows, HexTextAlphaOnlyFromEightDigits) {
  IconColour c;
  struct Step {
    const char* text;
    bool colour;
    Rgba after;
  } steps[] = {
      {"#ff000080", true, {255, 0, 0, 128}}, {"#00ff00", true, {0, 255, 0, 128}}, {"#12", false, {0, 255, 0, 128}},
      {"##F80", true, {255, 136, 0, 128}},   {" 11223344 ", true, {17, 34, 51, 68}}, {"#gg0000", false, {17, 34, 51, 68}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(icon_hex_typed(s.text, c.colour, c.kept, c.hsv), s.colour) << s.text;
    EXPECT_EQ(c.colour, s.after) << s.text;
    c.expect_in_step(s.text);
  }
}

TEST(InkIconColourRows, RgbAndWheelRewriteTheHexUnlessItIsBeingTyped) {
  IconColour c;
  icon_hex_typed("#11223380", c.colour, c.kept, c.hsv);
  c.hex = "#11223380";
  c.colour[1] = 255;
  icon_rgb_changed(c.colour, c.kept, c.hex, c.hsv, false);
  EXPECT_EQ(c.hex, "#11FF33");  // the typed alpha digits are dropped
  c.expect_in_step("rgb");
  c.colour[2] = 0;
  icon_rgb_changed(c.colour, c.kept, c.hex, c.hsv, true);
  EXPECT_EQ(c.hex, "#11FF33");  // typing in the field is never overwritten
  c.expect_in_step("rgb while typing");

  icon_hsv_changed(Hsv{2.0f / 3, 1, 1}, c.colour, c.kept, c.hex, false);
  EXPECT_EQ(c.colour, (Rgba{0, 0, 255, 128}));  // the alpha stays
  EXPECT_EQ(c.kept, c.colour);
  EXPECT_EQ(c.hex, "#0000FF");
  icon_hsv_changed(Hsv{0, 1, 1}, c.colour, c.kept, c.hex, true);
  EXPECT_EQ(c.colour, (Rgba{255, 0, 0, 128}));
  EXPECT_EQ(c.hex, "#0000FF");
}

// The export background starts fully transparent: a colour picked on it by the wheel, the red,
// green and blue values or six hex digits becomes opaque, so the pick shows; eight digits say
// their alpha, and an alpha above 0 stays.
TEST(InkIconColourRows, APickOnATransparentColourIsOpaque) {
  struct Case {
    const char* what;
    std::uint8_t alpha_before;
    std::uint8_t alpha_after;
  } cases[] = {{"wheel", 0, 255}, {"rgb", 0, 255}, {"hex", 0, 255}, {"hex8", 0, 0},
               {"wheel", 90, 90}, {"rgb", 90, 90}, {"hex", 90, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " on alpha " << int(c.alpha_before));
    IconColour ic;
    ic.colour = {0, 0, 0, c.alpha_before};
    const std::string what = c.what;
    if (what == "wheel") icon_hsv_changed(Hsv{0.5f, 1, 1}, ic.colour, ic.kept, ic.hex, false);
    if (what == "rgb") ic.colour[0] = 200, icon_rgb_changed(ic.colour, ic.kept, ic.hex, ic.hsv, false);
    if (what == "hex") icon_hex_typed("#3366cc", ic.colour, ic.kept, ic.hsv);
    if (what == "hex8") icon_hex_typed("#3366cc00", ic.colour, ic.kept, ic.hsv);
    EXPECT_EQ(ic.colour[3], c.alpha_after);
    EXPECT_EQ(ic.kept, ic.colour);
  }
}

TEST(InkIconColourRows, AlphaPercent) {
  const std::pair<int, int> cases[] = {{0, 0}, {255, 100}, {128, 50}, {127, 50}, {1, 0}, {2, 1}, {254, 100}};
  for (auto [alpha, percent] : cases) EXPECT_EQ(alpha_percent(std::uint8_t(alpha)), percent) << alpha;
}

}  // namespace
}  // namespace wd::ink_slate
