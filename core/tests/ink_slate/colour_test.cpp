/*
 * Checks the HSV and hex conversions, the ring-and-triangle picker, the swatch palette, and the
 * edits that put colours, alphas, stroke widths and gradient stops on the selected shapes. The
 * conversions and the picker run on plain values, mostly from tables. The edits run on an
 * EditBench: a test adds shapes, selects them, calls one edit and compares the returned status
 * text and the shapes. apply_picked_color also takes the history and records an undo step, while
 * the alpha, width and stop edits get the design alone.
 */
#include "ink_slate/colour.hpp"

#include <gtest/gtest.h>

#include "ink_edit_fixture.hpp"
#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {
namespace {

TEST(InkColour, HsvToRgbTable) {
  struct Case {
    Hsv hsv;
    Rgb rgb;
  };
  // Hue is a fraction of a full turn and wraps, so -0.25 equals 0.75. There 0.75 × 6 = 4.5 is
  // halfway from blue to magenta, and red is 127.5, rounded to 128. With saturation 0 the hue has
  // no effect.
  const Case cases[] = {
      {{0, 1, 1}, {255, 0, 0}},       {{1, 1, 1}, {255, 0, 0}},      {{1.0f / 3, 1, 1}, {0, 255, 0}},
      {{2.0f / 3, 1, 1}, {0, 0, 255}}, {{-0.25f, 1, 1}, {128, 0, 255}}, {{0.75f, 1, 1}, {128, 0, 255}},
      {{0.1f, 0, 0.5f}, {128, 128, 128}}, {{0.5f, 1, 0}, {0, 0, 0}},  {{0.5f, 1, 1}, {0, 255, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(hsv_to_rgb(c.hsv), c.rgb) << c.hsv.h << " " << c.hsv.s << " " << c.hsv.v;
}

TEST(InkColour, RgbRoundTripsThroughHsv) {
  const Rgb colours[] = {{255, 0, 0},   {0, 255, 0},    {0, 0, 255},  {229, 57, 53}, {72, 186, 154},
                         {1, 2, 3},     {254, 255, 253}, {128, 128, 128}, {0, 0, 0}, {255, 255, 255},
                         {213, 0, 249}, {109, 76, 65}};
  for (const Rgb& c : colours) EXPECT_EQ(hsv_to_rgb(rgb_to_hsv(c[0], c[1], c[2])), c) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
  // Equal channels have no spread to divide by, so hue and saturation must come out as exactly 0.
  for (int g : {0, 17, 128, 255}) {
    const Hsv grey = rgb_to_hsv(std::uint8_t(g), std::uint8_t(g), std::uint8_t(g));
    EXPECT_EQ(grey.h, 0);
    EXPECT_EQ(grey.s, 0);
  }
  EXPECT_EQ(rgb_to_hsv(0, 0, 0), (Hsv{0, 0, 0}));
  // Magenta-ish reds wrap below 0 into the last sixth.
  EXPECT_NEAR(rgb_to_hsv(255, 0, 128).h, 0.9163f, 1e-3);
}

TEST(InkColour, HexParsingAndFormatting) {
  struct Case {
    const char* text;
    std::optional<Rgba> colour;
  };
  // Outer spaces and repeated # signs are dropped, but a space after the # is not. Three digits
  // are doubled (F80 is FF 88 00), a missing alpha means 255, and eight digits carry their own (44
  // is 68). Five or seven digits are refused.
  const Case cases[] = {
      {" #ff8000 ", Rgba{255, 128, 0, 255}}, {"##F80", Rgba{255, 136, 0, 255}},
      {"11223344", Rgba{17, 34, 51, 68}},    {"#AbCdEf", Rgba{171, 205, 239, 255}},
      {"12345", std::nullopt},               {"gg0000", std::nullopt},
      {"", std::nullopt},                    {"#", std::nullopt},
      {"# fff", std::nullopt},               {"1234567", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.colour) << "'" << c.text << "'";
  EXPECT_EQ(format_hex_rgb(255, 128, 0), "#FF8000");
  EXPECT_EQ(format_hex_rgb(1, 10, 171), "#010AAB");
}

TEST(InkColour, PickerSizeZonesAndPointer) {
  // The side is held within 160 to 220.
  EXPECT_FLOAT_EQ(hsv_picker_side(100), 160);
  EXPECT_FLOAT_EQ(hsv_picker_side(400), 220);
  const HsvPickerGeometry g = hsv_picker_geometry({0, 0}, 200);  // c (100,100), R 96, r 69.12
  const float ring = (g.r + g.R) / 2;
  struct Dir {
    Vec2 p;
    float h;
  };
  // Hue 0 is at the top and grows clockwise: a quarter turn at the right, half at the bottom. The
  // points lie midway between the two radii, at 82.56.
  for (const Dir& d : {Dir{{100, 100 - ring}, 0}, Dir{{100 + ring, 100}, 0.25f}, Dir{{100, 100 + ring}, 0.5f}}) {
    EXPECT_EQ(hsv_hit_zone(g, d.p), HsvZone::Ring);
    Hsv hsv{0.7f, 0.3f, 0.3f};
    ASSERT_TRUE(hsv_apply_ring(g, d.p, hsv));
    EXPECT_NEAR(hsv.h, d.h, 1e-5);
    EXPECT_FLOAT_EQ(hsv.s, 0.3f);
  }
  // Within 4 points outside the ring still the ring; farther, nothing.
  EXPECT_EQ(hsv_hit_zone(g, {100 + g.R + 3, 100}), HsvZone::Ring);
  EXPECT_EQ(hsv_hit_zone(g, {100 + g.R + 6, 100}), HsvZone::None);
  // The band between triangle and ring (more than 4 points inside the inner circle): nothing.
  EXPECT_EQ(hsv_hit_zone(g, {100 + 50 * 0.8660254f, 100 - 50 * 0.5f}), HsvZone::None);
  EXPECT_EQ(hsv_hit_zone(g, g.c), HsvZone::Triangle);
  // Near the centre the ring keeps its hue.
  Hsv keep{0.4f, 1, 1};
  EXPECT_FALSE(hsv_apply_ring(g, {100.5f, 100.5f}, keep));
  EXPECT_FLOAT_EQ(keep.h, 0.4f);
}

TEST(InkColour, TriangleCornersAndBeyond) {
  const HsvPickerGeometry g = hsv_picker_geometry({10, 20}, 180);
  struct Case {
    Vec2 p;
    float s, v;
  };
  // W is white, P the full hue and K black; halfway from W to P is saturation 0.5 at full value.
  // Points outside the triangle are still accepted and take the values of its border, so a drag
  // may leave it.
  const Case cases[] = {
      {g.W, 0, 1}, {g.P, 1, 1}, {g.K, 0, 0}, {lerp(g.W, g.P, 0.5f), 0.5f, 1},
      {g.K + (g.K - g.c) * 5, 0, 0},            // far beyond black: v 0, s 0
      {g.P + Vec2{-200, 0}, 1, 1},             // far left of the hue corner, level with the bottom
  };
  for (const Case& c : cases) {
    Hsv hsv{0.3f, 0.5f, 0.5f};
    ASSERT_TRUE(hsv_apply_triangle(g, c.p, hsv));
    EXPECT_NEAR(hsv.s, c.s, 1e-4) << c.p.x << "," << c.p.y;
    EXPECT_NEAR(hsv.v, c.v, 1e-4) << c.p.x << "," << c.p.y;
    EXPECT_FLOAT_EQ(hsv.h, 0.3f);
  }
  // The marker stands where the triangle maps back to the same triple.
  const Hsv mid{0.1f, 0.6f, 0.7f};
  // The value is well above 0, because at black the saturation cannot be read back.
  Hsv back = mid;
  hsv_apply_triangle(g, hsv_sv_marker(g, mid), back);
  EXPECT_NEAR(back.s, mid.s, 1e-4);
  EXPECT_NEAR(back.v, mid.v, 1e-4);
}

TEST(InkColour, PaletteGroupsAndCurrentRing) {
  const auto palette = swatch_palette();
  ASSERT_EQ(palette.size(), 6u);
  const std::size_t sizes[] = {12, 16, 10, 12, 9, 7};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(palette[i].swatches.size(), sizes[i]);
    for (const Swatch& s : palette[i].swatches) EXPECT_TRUE(parse_hex_color(s.hex)) << s.hex;
  }
  const Swatch& red = palette[0].swatches[0];
  // Alpha plays no part in the match, so 40 still marks the swatch; the last flag turns the mark
  // off.
  EXPECT_TRUE(swatch_is_current(red, Rgba{229, 57, 53, 40}, false));
  EXPECT_FALSE(swatch_is_current(red, Rgba{229, 57, 53, 40}, true));
  std::size_t whites = 0;
  for (const SwatchGroup& group : palette)
    for (const Swatch& s : group.swatches) whites += swatch_is_current(s, Rgba{255, 255, 255, 255}, false);
  // White stands in two places in the palette, so two swatches are marked at once.
  EXPECT_EQ(whites, 2u);
}

using testing::EditBench;

TEST(InkColourEdits, PickedColourReachesEveryTargetShape) {
  EditBench b;
  b.add("a", 0, 0, 10, 10).fill_rgba = {255, 0, 0, 255};
  b.add("b", 20, 0, 10, 10).fill_rgba = {0, 0, 255, 255};
  ShapeItem img = new_image_shape("img", "/x.png", 0, 0, 5, 5);
  // Given the id form the bench uses, so that select finds it by name.
  img.id = "id_img";
  b.board().shapes.push_back(img);
  b.select({"a", "b", "img"});
  const FillSelectionSummary sum = summarize_fill_selection(b.board(), b.board().selected_ids);
  EXPECT_EQ(sum.selected_count, 3u);
  EXPECT_TRUE(sum.fills_mixed);
  // With mixed fills the summary shows the blue of "b", not the red of "a"; the image has no part
  // in it.
  EXPECT_EQ(sum.fill_color, (Rgba{0, 0, 255, 255}));

  float outline_alpha = 0;
  // The image is selected but takes no fill, so the count is 2; the outline below reaches all 3.
  std::string status = apply_picked_color(b.history, b.design, true, {26, 43, 60, 255}, 255, outline_alpha, 0);
  EXPECT_EQ(status, "InkSlate: Fill #1A2B3C a=255 on 2 shape(s)");
  EXPECT_EQ(b.shape("a").fill_rgba, (Rgba{26, 43, 60, 255}));
  EXPECT_EQ(b.history.undo.size(), 1u);
  EXPECT_TRUE(b.design.dirty);

  // An outline colour with alpha 0 goes on opaque; a thin stroke grows to 1.5; a clear zeroes it.
  b.shape("a").stroke_width = 0.3f;
  // The picked alpha of 9 is not used. outline_alpha is passed by reference, and its 0 is raised
  // to 255 for the caller too.
  status = apply_picked_color(b.history, b.design, false, {1, 2, 3, 9}, 255, outline_alpha, 0);
  EXPECT_EQ(status, "InkSlate: Outline #010203 a=255 on 3 shape(s)");
  EXPECT_EQ(outline_alpha, 255);
  EXPECT_FLOAT_EQ(b.shape("a").stroke_width, 1.5f);
  status = apply_picked_color(b.history, b.design, false, {0, 0, 0, 0}, 255, outline_alpha, 0);
  EXPECT_EQ(status, "InkSlate: Cleared outline on 3 shape(s)");
  EXPECT_FLOAT_EQ(b.shape("img").stroke_width, 0);

  // Three picks made three steps; the direct write to stroke_width made none.
  ASSERT_TRUE(undo(b.history, b.design.store));
  ASSERT_TRUE(undo(b.history, b.design.store));
  ASSERT_TRUE(undo(b.history, b.design.store));
  EXPECT_EQ(b.shape("a").fill_rgba, (Rgba{255, 0, 0, 255}));
}

TEST(InkColourEdits, ClearingAGradientFillZeroesEveryDefaultStop) {
  EditBench b;
  ShapeItem& s = b.add("g", 0, 0, 10, 10);
  // No stops are set here, so the edit itself has to supply the default ones before it zeroes
  // them.
  s.fill_paint = FillPaint::Linear;
  b.select({"g"});
  float oa = 255;
  EXPECT_EQ(apply_picked_color(b.history, b.design, true, {0, 0, 0, 0}, 200, oa, 0),
            "InkSlate: Cleared fill on 1 shape(s)");
  ASSERT_GE(b.shape("g").fill_stops.size(), 2u);
  for (const GradientStop& st : b.shape("g").fill_stops) EXPECT_EQ(st.rgba, (Rgba{0, 0, 0, 0}));
}

TEST(InkColourEdits, AlphaAndWidthRules) {
  EditBench b;
  ShapeItem& g = b.add("g", 0, 0, 10, 10);
  g.fill_paint = FillPaint::Radial;
  g.stroke_width = 0.2f;
  ShapeItem img = new_image_shape("img", "/x.png", 0, 0, 5, 5);
  img.id = "id_img";
  img.fill_rgba = {1, 1, 1, 1};
  b.board().shapes.push_back(img);
  b.select({"g", "img"});

  // Alpha is clamped to 255 and rounded, 99.5 to 100. It goes into the gradient's stops as well,
  // while the image keeps its own.
  EXPECT_EQ(apply_fill_alpha(b.design, 300, 1), "InkSlate: Fill alpha → 255 (1 shape(s))");
  EXPECT_EQ(apply_fill_alpha(b.design, 99.5f, 1), "InkSlate: Fill alpha → 100 (1 shape(s))");
  EXPECT_EQ(b.shape("g").fill_stops.at(1).rgba[3], 100);
  EXPECT_EQ(b.shape("img").fill_rgba[3], 1);

  EXPECT_EQ(apply_outline_alpha(b.design, 0), "InkSlate: Outline alpha → 0 (2 shape(s))");
  EXPECT_FLOAT_EQ(b.shape("g").stroke_width, 0.2f);
  // A visible outline needs a visible width, so 0.2 grows to 1.5; alpha 0 above left it thin.
  apply_outline_alpha(b.design, 40);
  EXPECT_FLOAT_EQ(b.shape("g").stroke_width, 1.5f);

  b.shape("g").stroke_rgba[3] = 0;
  // A thin width leaves a hidden outline hidden. A width of 2 brings it back with the alpha passed
  // in, or with 255 when that is 0.
  apply_stroke_width(b.design, 0.3f, 0);
  EXPECT_EQ(b.shape("g").stroke_rgba[3], 0);
  EXPECT_EQ(apply_stroke_width(b.design, 2, 0), "InkSlate: Stroke → 2.0px (2 shape(s))");
  EXPECT_EQ(b.shape("g").stroke_rgba[3], 255);
  b.shape("g").stroke_rgba[3] = 0;
  apply_stroke_width(b.design, 2, 77);
  EXPECT_EQ(b.shape("g").stroke_rgba[3], 77);
}

TEST(InkColourEdits, NoArtboardChangesAndReportsNothing) {
  EditBench b;
  // This id matches no layer, so the edits find no artboard and must return an empty status with
  // no undo step.
  b.design.store.selected_layer = "missing";
  b.design.dirty = false;
  EXPECT_EQ(apply_fill_alpha(b.design, 10, 0), "");
  EXPECT_EQ(apply_outline_alpha(b.design, 10), "");
  EXPECT_EQ(apply_stroke_width(b.design, 3, 10), "");
  float oa = 10;
  EXPECT_EQ(apply_picked_color(b.history, b.design, true, {1, 2, 3, 4}, 10, oa, 0), "");
  EXPECT_TRUE(b.history.undo.empty());
  EXPECT_FALSE(b.design.dirty);
}

TEST(InkColourEdits, GradientStopsInsertMoveRemove) {
  EditBench b;
  ShapeItem& g = b.add("g", 0, 0, 10, 10);
  g.fill_paint = FillPaint::Linear;
  g.fill_stops = {{0, {0, 0, 0, 255}}, {1, {255, 255, 255, 255}}};
  b.select({"g"});
  // The new stop takes the gradient's colour at its place, halfway between black and white.
  auto at = insert_gradient_stop(b.design, 0.5f);
  ASSERT_EQ(at, 1u);
  ASSERT_EQ(b.shape("g").fill_stops.size(), 3u);
  EXPECT_NEAR(b.shape("g").fill_stops[1].rgba[0], 128, 1);
  // Dragged past the last stop it keeps its index (clamped to 1) for the rest of the drag.
  EXPECT_EQ(move_gradient_stop(b.design, 1, 1.7f), 1u);
  EXPECT_FLOAT_EQ(b.shape("g").fill_stops[1].t, 1);
  EXPECT_NEAR(b.shape("g").fill_stops[1].rgba[0], 128, 1);
  EXPECT_EQ(move_gradient_stop(b.design, 1, 0.25f), 1u);
  // Removing the first stop moves the others down by one, so the stop at 0.25 is now index 0.
  EXPECT_TRUE(remove_gradient_stop(b.design, 0));
  ASSERT_EQ(b.shape("g").fill_stops.size(), 2u);
  EXPECT_FLOAT_EQ(b.shape("g").fill_stops[0].t, 0.25f);
  // Two stops stay.
  EXPECT_FALSE(remove_gradient_stop(b.design, 0));
  EXPECT_EQ(move_gradient_stop(b.design, 9, 0.5f), std::nullopt);
}

}  // namespace
}  // namespace wd::ink_slate
