// The Selection tab driven headless: Union of two rects through its button, Simplify on a path
// that is already simple leaving no undo step, the caption editor of a text box, a style pick,
// Smooth on a polygon, rotate copies from preview to Apply, and an image-only selection.
#include <gtest/gtest.h>

#include "id_memory.hpp"
#include "ink_slate_fixture.hpp"
#include "panels/ink_slate/canvas_frame.hpp"
#include "panels/ink_slate/side_tabs.hpp"

namespace wd::panels::ink {
namespace {

struct SelectionFixture : InkPanelFixture {
  SelectionFixture() : InkPanelFixture({.display = {600, 1400}}) {
    body = [this] { show_selection_tab(state, services, status); };
    ink_slate::ArtboardItem& ab = empty_sample_board(state.design.store);
    ab.selected_ids.clear();
    ab.selected_shape.reset();
    state.loaded = true;
  }
  void add(ink_slate::ShapeItem s, const std::string& id) {
    s.id = id;
    board().shapes.push_back(std::move(s));
    board().selected_ids.push_back(id);
  }
  void click_text(std::string_view label) {
    h.frames(2, body);
    auto t = h.find_text(label);
    ASSERT_TRUE(t) << label;
    h.click(ImVec2(t->pos.x + 4, t->pos.y + 6), body);
  }
  // The last run of the text drawn (a button below a heading of the same words).
  void click_last(std::string_view label) {
    h.frames(2, body);
    std::optional<test::DrawnText> last;
    for (const auto& t : h.drawn_texts())
      if (t.text == label) last = t;
    ASSERT_TRUE(last) << label;
    h.click(ImVec2(last->pos.x + 4, last->pos.y + 6), body);
  }
  std::size_t undo_steps() const { return state.commands.history.undo.size(); }
};

TEST(InkSelectionTab, UnionOfTwoRects) {
  SelectionFixture f;
  f.add(ink_slate::new_shape("A", 0, 0, 40, 40), "id_A");
  f.add(ink_slate::new_shape("B", 20, 20, 40, 40), "id_B");
  f.click_text("Union");
  ASSERT_EQ(f.board().shapes.size(), 1u);
  EXPECT_EQ(f.board().shapes[0].kind, ink_slate::ShapeKind::Polygon);
  EXPECT_EQ(f.status, "InkSlate: Union → 1 path(s)");
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
  ASSERT_TRUE(ink_slate::undo(f.state.commands.history, f.state.design.store));
  EXPECT_EQ(f.board().shapes.size(), 2u);
}

TEST(InkSelectionTab, SimplifyAlreadySimpleAddsNoUndoStep) {
  SelectionFixture f;
  f.add(ink_slate::new_polygon_shape("T", {{0, 0}, {100, 0}, {50, 80}}), "id_T");
  f.h.frames(2, f.body);
  // The tolerance slider shows its default with two decimals; one shape offers no boolean row.
  EXPECT_TRUE(f.h.find_text("1.50 px"));
  EXPECT_FALSE(f.h.find_text("Union"));
  f.click_text("Simplify selected");
  EXPECT_EQ(f.status, "InkSlate: Path already simple at this tolerance");
  EXPECT_TRUE(f.state.commands.history.undo.empty());
  EXPECT_FALSE(f.state.design.dirty);
}

TEST(InkSelectionTab, TextBoxCaptionEditorTypesIntoTheLabel) {
  SelectionFixture f;
  f.add(ink_slate::new_text_box_shape("X", 20, 20, 120, 60), "id_X");
  f.board().selected_shape = "id_X";
  // The canvas's double click asks for the keyboard; the field takes it once.
  mem::memory().insert(caption_focus_request_id(), true);
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("Type here — Enter for a new line"));
  EXPECT_TRUE(f.h.find_text("Size"));
  EXPECT_FALSE(mem::memory().find<bool>(caption_focus_request_id()));
  f.h.type_text("Hi");
  f.h.frame(f.body);
  EXPECT_EQ(f.board().shapes[0].label_text, "Hi");
  EXPECT_EQ(f.undo_steps(), 1u);
  EXPECT_EQ(f.status, "InkSlate: Text updated");
  EXPECT_TRUE(f.state.design.dirty);
  ASSERT_TRUE(ink_slate::undo(f.state.commands.history, f.state.design.store));
  EXPECT_EQ(f.board().shapes[0].label_text, "");
}

TEST(InkSelectionTab, FillPatternPickWritesTheSelection) {
  SelectionFixture f;
  f.add(ink_slate::new_shape("R", 0, 0, 40, 40), "id_R");
  f.add(ink_slate::new_shape("S", 50, 0, 40, 40), "id_S");
  f.click_text("Solid");
  f.click_text("Dots");
  for (const auto& s : f.board().shapes) EXPECT_EQ(s.fill_pattern, ink_slate::FillPattern::Dots) << s.name;
  EXPECT_EQ(f.status, "InkSlate: Fill → Dots");
  EXPECT_EQ(f.undo_steps(), 1u);
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("Dots"));  // the drop-down shows the new value
}

TEST(InkSelectionTab, SmoothRoundsAPolygon) {
  SelectionFixture f;
  f.add(ink_slate::new_polygon_shape("P", {{0, 0}, {100, 0}, {100, 100}, {0, 100}}), "id_P");
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("Corner radius"));
  EXPECT_FALSE(f.h.find_text("Path operations"));  // one round-able shape
  f.click_text("Smooth selected");
  EXPECT_GT(f.board().shapes[0].points.size(), 4u);
  EXPECT_EQ(f.status.rfind("InkSlate: Smoothed 1 path(s): 4 → ", 0), 0u) << f.status;
  EXPECT_EQ(f.undo_steps(), 1u);
  ASSERT_EQ(f.state.canvas.activity_log.size(), 1u);
  EXPECT_EQ(f.state.canvas.activity_log[0].rfind("Smoothed 1 path(s)", 0), 0u);
}

TEST(InkSelectionTab, RotateCopiesPreviewThenApply) {
  SelectionFixture f;
  f.add(ink_slate::new_shape("R", 100, 100, 40, 20), "id_R");
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("60.0°  ·  6 items"));
  f.click_last("Rotate copies");
  ASSERT_TRUE(f.state.canvas.copies_preview);
  EXPECT_EQ(f.state.canvas.copies_preview->count, 5u);
  EXPECT_TRUE(f.undo_steps() == 0);
  f.click_text("Apply");
  EXPECT_FALSE(f.state.canvas.copies_preview);
  EXPECT_EQ(f.board().shapes.size(), 6u);
  EXPECT_EQ(f.board().shapes[0].x, 100);  // the original stays in place
  EXPECT_EQ(f.undo_steps(), 1u);
  EXPECT_EQ(f.status.rfind("InkSlate: Rotate copies: +5", 0), 0u) << f.status;
}

TEST(InkSelectionTab, CornerRadiusDragIsOneUndoStep) {
  SelectionFixture f;
  f.add(ink_slate::new_shape("R", 0, 0, 40, 40), "id_R");
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("Same radius on every node of the selected path(s)."));
  const auto value = f.h.find_text("0.0 px");  // the slider starts at 0 (a rect has no nodes yet)
  ASSERT_TRUE(value);
  const float y = value->pos.y + 6;
  const float left = ImGui::GetStyle().WindowPadding.x;
  f.h.drag(ImVec2(left + 8, y), ImVec2(left + 120, y), f.body, 6);
  EXPECT_EQ(f.undo_steps(), 1u);
  const ink_slate::ShapeItem& r = f.board().shapes[0];
  ASSERT_EQ(r.kind, ink_slate::ShapeKind::Polygon);
  EXPECT_GT(r.path_rings[0].nodes[0].corner_radius, 10);
  EXPECT_EQ(f.status.rfind("InkSlate: Corner radius → ", 0), 0u) << f.status;
  EXPECT_NE(f.status.find("(all nodes)"), std::string::npos);
  // A click on the track is one more step, applied at once.
  f.h.click(ImVec2(left + 20, y), f.body);
  EXPECT_EQ(f.undo_steps(), 2u);
  EXPECT_LT(f.board().shapes[0].path_rings[0].nodes[0].corner_radius, 5);
}

TEST(InkSelectionTab, ImageOnlySelectionOffersNoPickersOrPathRows) {
  SelectionFixture f;
  f.add(ink_slate::new_image_shape("I", "/pictures/cat.png", 0, 0, 40, 40), "id_I");
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("/pictures/cat.png"));
  EXPECT_TRUE(f.h.find_text("Imported at natural pixel size (not stretched to artboard)."));
  EXPECT_TRUE(f.h.find_text("Show dimensions"));
  EXPECT_TRUE(f.h.find_text("Rotate copies"));
  for (const char* absent : {"Join", "Cap", "Fill pattern", "Corner radius", "Path operations", "Path edit"})
    EXPECT_FALSE(f.h.find_text(absent)) << absent;
  f.click_text("Show dimensions");
  EXPECT_TRUE(f.board().shapes[0].show_dims);
  EXPECT_EQ(f.status, "InkSlate: Dimensions shown");
  EXPECT_EQ(f.undo_steps(), 0u);
}

}  // namespace
}  // namespace wd::panels::ink
