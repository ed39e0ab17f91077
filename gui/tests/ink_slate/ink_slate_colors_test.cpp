// The Colors tab driven headless: a fill colour picked on the wheel and undone, a swatch applied
// with the target's alpha, and gradient stops inserted, dragged and removed on the stop bar.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "ink_slate/colour.hpp"
#include "ink_slate/history.hpp"
#include "ink_slate_fixture.hpp"
#include "panels/ink_slate/side_tabs.hpp"

namespace wd::panels::ink {
namespace {

using ink_slate::Rgba;

struct ColorsFixture : InkPanelFixture {
  ColorsFixture() : InkPanelFixture({.display = {600, 1400}}) {
    body = [this] { show_colors_tab(state, services, status); };
    empty_sample_board(state.design.store).shapes.push_back(named_shape("A", 10, 10, 40, 20));
    board().selected_ids = {"id_A"};
    state.loaded = true;
    h.frames(2, body);
  }
  ink_slate::ShapeItem& shape() { return board().shapes.front(); }
  ImVec2 centre_of(std::string_view text) {
    auto t = h.find_text(text);
    EXPECT_TRUE(t) << text;
    return t ? ImVec2(t->pos.x + 6, t->pos.y + 6) : ImVec2(0, 0);
  }
  // The wheel is 220 wide at the left edge; the value row ("Alpha") sits right under it.
  ImVec2 picker_centre() {
    auto alpha = h.find_text("Alpha");
    EXPECT_TRUE(alpha);
    const float bottom = alpha ? alpha->pos.y - 4 - ImGui::GetStyle().ItemSpacing.y : 0;
    return ImVec2(8 + 110, bottom - 110);
  }
};

TEST(InkColorsTab, FillPickedOnTheWheelThenUndone) {
  ColorsFixture f;
  EXPECT_TRUE(f.h.find_text("Color · 1 shape"));
  f.h.click(f.centre_of("Fill"), f.body);
  f.h.frame(f.body);
  ASSERT_TRUE(f.h.find_text("● Fill"));
  const Rgba before = f.shape().fill_rgba;
  // The ring's top is hue 0.
  ImVec2 c = f.picker_centre();
  f.h.click(ImVec2(c.x, c.y - 90), f.body);
  f.h.frame(f.body);
  c = f.picker_centre();
  const float rt = 0.88f * 0.72f * 0.48f * 220;
  // A drag begun inside the triangle and ended far beyond the hue corner: full s and v.
  const ImVec2 corner(c.x - 0.8660254f * rt, c.y + 0.5f * rt);
  f.h.drag(ImVec2(corner.x + 8, corner.y - 3), ImVec2(corner.x - 0.866f * 150, corner.y + 0.5f * 150), f.body);
  EXPECT_EQ(f.shape().fill_rgba, (Rgba{255, 0, 0, before[3]}));
  EXPECT_EQ(f.status, "InkSlate: Fill #FF0000 a=" + std::to_string(before[3]) + " on 1 shape(s)");
  EXPECT_TRUE(f.state.design.dirty);
  ASSERT_EQ(f.state.commands.history.undo.size(), 2u);
  ASSERT_TRUE(ink_slate::undo(f.state.commands.history, f.state.design.store));
  ASSERT_TRUE(ink_slate::undo(f.state.commands.history, f.state.design.store));
  EXPECT_EQ(f.shape().fill_rgba, before);
  // The picker follows the restored colour.
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text(ink_slate::format_hex_rgb(before[0], before[1], before[2])));
}

// A press on the alpha field that changes nothing records no undo step and keeps redo; a drag
// on it is one step.
TEST(InkColorsTab, AlphaFieldRecordsAStepOnlyWhenItChanges) {
  ColorsFixture f;
  f.shape().fill_rgba[3] = 128;
  f.h.click(f.centre_of("Fill"), f.body);
  f.h.frames(2, f.body);
  auto label = f.h.find_text("Alpha");
  ASSERT_TRUE(label);
  std::optional<test::DrawnText> field;
  for (const auto& t : f.h.drawn_texts())
    if (t.text == "128" && std::abs(t.pos.y - label->pos.y) < 8 && t.pos.x > label->pos.x) field = t;
  ASSERT_TRUE(field) << "the alpha field shows the fill's alpha";
  const ImVec2 at(field->pos.x + 8, field->pos.y + 6);
  ink_slate::push_undo(f.state.commands.history, f.state.design.store);
  ASSERT_TRUE(ink_slate::undo(f.state.commands.history, f.state.design.store));  // something to redo
  ASSERT_EQ(f.state.commands.history.redo.size(), 1u);
  f.h.click(at, f.body);
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.state.commands.history.undo.empty());
  EXPECT_EQ(f.state.commands.history.redo.size(), 1u);
  EXPECT_EQ(f.shape().fill_rgba[3], 128);
  // Started away from the click, which a press at the same spot would make a double click.
  f.h.drag(ImVec2(at.x - 12, at.y), ImVec2(at.x + 28, at.y), f.body, 8);
  EXPECT_GT(f.shape().fill_rgba[3], 128);
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
  ASSERT_TRUE(ink_slate::undo(f.state.commands.history, f.state.design.store));
  EXPECT_EQ(f.shape().fill_rgba[3], 128);
}

TEST(InkColorsTab, SwatchOnTheOutlineKeepsItsAlphaAndRingsTheCurrentColour) {
  ColorsFixture f;
  f.shape().stroke_rgba = {0, 0, 0, 0};
  f.h.frames(2, f.body);
  auto white = f.h.find_text("Spectrum");
  ASSERT_TRUE(white);
  // The first swatch under the Spectrum heading and its subtitle is Red.
  auto subtitle = f.h.find_text("Even hues around the wheel", false);
  ASSERT_TRUE(subtitle);
  f.h.click(ImVec2(8 + 11, subtitle->pos.y + 14 + ImGui::GetStyle().ItemSpacing.y + 11), f.body);
  // A transparent outline picked opaque, as an outline alpha of 0 would hide it.
  EXPECT_EQ(f.shape().stroke_rgba, (Rgba{0xE5, 0x39, 0x35, 255}));
  EXPECT_EQ(f.status, "InkSlate: Outline #E53935 a=255 on 1 shape(s)");
}

TEST(InkColorsTab, GradientStopsInsertedDraggedRemoved) {
  ColorsFixture f;
  f.shape().fill_paint = ink_slate::FillPaint::Linear;
  f.shape().fill_stops = {{0, {0, 0, 0, 255}}, {1, {255, 255, 255, 255}}};
  f.h.frames(2, f.body);
  f.h.click(f.centre_of("Fill"), f.body);
  f.h.frame(f.body);
  auto fill = f.h.find_text("● Fill");
  ASSERT_TRUE(fill);
  // The bar: 220 wide under the switch row and the paint drop-down; stop t sits at x = 17 + t x 202.
  const float bar_y = fill->pos.y - 4 + 20 + ImGui::GetStyle().ItemSpacing.y + 20 + 8 + 11;
  f.h.click(ImVec2(17 + 0.5f * 202, bar_y), f.body);
  ASSERT_EQ(f.shape().fill_stops.size(), 3u);
  EXPECT_FLOAT_EQ(f.shape().fill_stops[1].t, 0.5f);
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
  f.h.frame(f.body);
  f.h.drag(ImVec2(17 + 0.5f * 202, bar_y), ImVec2(17 + 0.8f * 202, bar_y), f.body);
  EXPECT_NEAR(f.shape().fill_stops[1].t, 0.8f, 0.01f);
  EXPECT_EQ(f.shape().fill_stops.size(), 3u);
  f.h.frame(f.body);
  f.h.click(f.centre_of("Remove stop"), f.body);
  ASSERT_EQ(f.shape().fill_stops.size(), 2u);
  EXPECT_EQ(f.status, "InkSlate: Removed gradient stop");
  f.h.frame(f.body);
  EXPECT_FALSE(f.h.find_text("Remove stop"));
}

TEST(InkColorsTab, FillSwitchedToALinearGradientThenUndone) {
  ColorsFixture f;
  f.shape().fill_rgba = {10, 20, 30, 200};
  f.h.click(f.centre_of("Fill"), f.body);
  f.h.frame(f.body);
  f.h.click(f.centre_of("Solid"), f.body);  // opens the paint list
  f.h.frames(2, f.body);
  f.h.click(f.centre_of("Linear gradient"), f.body);
  EXPECT_EQ(f.shape().fill_paint, ink_slate::FillPaint::Linear);
  ASSERT_EQ(f.shape().fill_stops.size(), 2u);
  EXPECT_EQ(f.shape().fill_stops[0].rgba, (Rgba{10, 20, 30, 200}));
  EXPECT_EQ(f.status, "InkSlate: Fill → Linear gradient (1 shape(s))");
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("Linear gradient")) << "the drop-down names the new paint";
  ASSERT_TRUE(ink_slate::undo(f.state.commands.history, f.state.design.store));
  EXPECT_EQ(f.shape().fill_paint, ink_slate::FillPaint::Solid);
  EXPECT_TRUE(f.shape().fill_stops.empty());
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("Solid"));
}

TEST(InkColorsTab, ImageFillChosenTypedAndCleared) {
  ColorsFixture f;
  dialogs::FakeDialogs dialogs;
  f.services.dialogs = &dialogs;
  f.shape().fill_paint = ink_slate::FillPaint::Image;
  f.h.click(f.centre_of("Fill"), f.body);
  f.h.frame(f.body);
  EXPECT_FALSE(f.h.find_text("Choose image"));
  f.h.click(f.centre_of("Load image from path"), f.body);
  f.h.frame(f.body);

  // Chosen in the dialog: the picture goes to the shape and into the field.
  dialogs.answer({"/pictures/cat.png"});
  f.h.click(f.centre_of("Choose image"), f.body);
  ASSERT_EQ(dialogs.requests().size(), 1u);
  ASSERT_EQ(dialogs.requests()[0].filters.size(), 1u);
  EXPECT_EQ(dialogs.requests()[0].filters[0].name, "Images");
  EXPECT_EQ(dialogs.requests()[0].filters[0].extensions,
            (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "gif", "bmp"}));
  EXPECT_EQ(f.shape().fill_image_path, "/pictures/cat.png");
  EXPECT_EQ(f.status, "InkSlate: Image fill — /pictures/cat.png");
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("/pictures/cat.png"));

  // A cancelled dialog changes nothing.
  dialogs.answer_cancel();
  f.h.click(f.centre_of("Choose image"), f.body);
  EXPECT_EQ(f.shape().fill_image_path, "/pictures/cat.png");
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);

  // Typed, with blanks around it, and Enter.
  f.h.click(f.centre_of("/pictures/cat.png"), f.body);
  f.h.frames(2, f.body);
  f.h.press_key(ImGuiKey_End, f.body);
  for (int i = 0; i < 20; ++i) f.h.press_key(ImGuiKey_Backspace, f.body);
  f.h.type_text("  /pictures/dog.png ");
  f.h.frame(f.body);
  f.h.press_key(ImGuiKey_Enter, f.body);
  EXPECT_EQ(f.shape().fill_image_path, "/pictures/dog.png");
  EXPECT_EQ(f.state.commands.history.undo.size(), 2u);

  // Unticked: the picture goes, the paint stays.
  f.h.frame(f.body);
  f.h.click(f.centre_of("Load image from path"), f.body);
  EXPECT_FALSE(f.shape().fill_image_path);
  EXPECT_EQ(f.shape().fill_paint, ink_slate::FillPaint::Image);
  EXPECT_EQ(f.status, "InkSlate: Cleared image fill (1 shape(s))");
  f.h.frame(f.body);
  EXPECT_FALSE(f.h.find_text("Choose image"));
}


TEST(InkColorsTab, NothingSelectedShowsTheEmptyBlock) {
  ColorsFixture f;
  f.board().selected_ids = {"gone"};
  f.board().selected_shape.reset();
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("Nothing selected"));
  EXPECT_TRUE(f.board().selected_ids.empty());
}

}  // namespace
}  // namespace wd::panels::ink
