// The Outline tab driven headless: rows listed front to back, a row renamed in place, dragged onto
// another row, hidden and locked with its buttons; a long list laying out only the rows in view;
// and the frame's keys (undo against "]" in one frame, a focused field keeping its keys, Ctrl+C
// starting the selection's copy, Ctrl+V pasting, Delete left to the Path tab).
#include "panels/ink_slate/outline.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "ink_slate_fixture.hpp"
#include "panels/ink_slate/keys.hpp"
#include "panels/ink_slate/side_tabs.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {
namespace {

struct OutlineFixture : InkPanelFixture {
  OutlineFixture() : InkPanelFixture({.display = {600, 800}}) {
    body = [this] { show_shapes_panel(state, services, status); };
    ink_slate::ArtboardItem& ab = empty_sample_board(state.design.store);
    for (const char* n : {"A", "B", "C"}) ab.shapes.push_back(named_shape(n, 10, 10, 40, 20));
    ab.selected_ids.clear();
    ab.selected_shape.reset();
    state.loaded = true;
    h.frames(2, body);
  }
  std::string order() {
    std::string out;
    for (const auto& s : board().shapes) out += s.name;
    return out;
  }
  const ink_slate::ShapeItem& shape(const std::string& id) {
    for (const auto& s : board().shapes)
      if (s.id == id) return s;
    throw std::runtime_error("no shape " + id);
  }
  // The row's name text on screen (rows are 50 high, in front-to-back order).
  test::DrawnText row(std::string_view name) {
    auto t = h.find_text(name);
    EXPECT_TRUE(t) << name;
    return t ? *t : test::DrawnText{};
  }
  float row_mid(std::string_view name) { return row(name).pos.y + 16; }
  ImVec2 eye(std::string_view name) { return ImVec2(600 - 8 - 43, row_mid(name)); }
  ImVec2 lock(std::string_view name) { return ImVec2(600 - 8 - 15, row_mid(name)); }
};

TEST(InkSlateOutline, RowsRunFrontToBack) {
  OutlineFixture f;
  EXPECT_LT(f.row("C").pos.y, f.row("B").pos.y);
  EXPECT_LT(f.row("B").pos.y, f.row("A").pos.y);
  EXPECT_TRUE(f.h.find_text("Rect · A=800.0 px²")) << "the kind and area line";
}

TEST(InkSlateOutline, RowRenamedDraggedHiddenLocked) {
  OutlineFixture f;
  // Hidden, then locked, each one undo step.
  f.h.click(f.eye("B"), f.body);
  EXPECT_FALSE(f.shape("id_B").visible);
  EXPECT_EQ(f.status, "InkSlate: B hidden");
  f.h.click(f.lock("B"), f.body);
  EXPECT_TRUE(f.shape("id_B").locked);
  EXPECT_EQ(f.status, "InkSlate: B locked");
  EXPECT_EQ(f.state.commands.history.undo.size(), 2u);

  // Renamed: a double click on the body opens the field with the name; typed text and Enter.
  const ImVec2 body_at(200, f.row_mid("A"));
  f.h.click(body_at, f.body);
  f.h.click(body_at, f.body);
  ASSERT_EQ(f.state.outline_rename.renaming_id, "id_A");
  EXPECT_EQ(f.state.outline_rename.buffer, "A");
  f.h.frames(2, f.body);
  f.h.press_key(ImGuiKey_Backspace, f.body);
  f.h.type_text("Back");
  f.h.frame(f.body);
  f.h.press_key(ImGuiKey_Enter, f.body);
  EXPECT_EQ(f.shape("id_A").name, "Back");
  EXPECT_EQ(f.status, "InkSlate: Renamed Back");
  EXPECT_FALSE(f.state.outline_rename.renaming_id);

  // Dragged: the grip of the back row onto the upper half of the front row puts it on top.
  const ImVec2 grip(8 + 13, f.row_mid("Back"));
  const ImVec2 onto(200, f.row("C").pos.y);  // above the row's middle
  f.h.drag(grip, onto, f.body, 6);
  f.h.frame(f.body);
  EXPECT_EQ(f.order(), "BCBack");
  EXPECT_EQ(f.status, "InkSlate: Moved Back in Outline");
  EXPECT_EQ(f.state.canvas.activity_log.back(), "Moved Back in Outline");
  EXPECT_EQ(f.state.commands.history.undo.size(), 4u);
}

// The arrange rows act on the selection, each click one undo step; their hover texts say what
// align lines the shapes up with.
TEST(InkSlateOutline, ArrangeButtonsAreOneUndoStepEach) {
  OutlineFixture f;
  f.board().shapes[2].x = 90;  // C
  f.board().selected_ids = {"id_A"};
  f.board().selected_shape = "id_A";
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("0/3")) << "rectangles are no hits of the paths-only area filter";
  const auto glyph_centre = [&](char32_t glyph) {
    auto t = f.h.find_text(paint::utf8(glyph));
    EXPECT_TRUE(t);
    return t ? ImVec2(t->pos.x + t->size / 2, t->pos.y + t->size / 2) : ImVec2(-1, -1);
  };
  f.h.click(glyph_centre(0xE4EF), f.body);  // bring to front
  EXPECT_EQ(f.order(), "BCA");
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);

  f.board().selected_ids = {"id_A", "id_C"};
  f.board().selected_shape = "id_C";
  f.h.frames(2, f.body);
  f.h.move_mouse(glyph_centre(0xE271));
  f.h.frames(3, f.body);
  EXPECT_TRUE(f.h.find_text("Align left (Selection)"));
  f.h.click(glyph_centre(0xE271), f.body);  // align left
  EXPECT_FLOAT_EQ(f.shape("id_C").x, 10);
  EXPECT_FLOAT_EQ(f.shape("id_A").x, 10);
  EXPECT_EQ(f.state.commands.history.undo.size(), 2u);
  ASSERT_TRUE(ink_slate::undo(f.state.commands.history, f.state.design.store));
  EXPECT_FLOAT_EQ(f.shape("id_C").x, 90);
  EXPECT_EQ(f.order(), "BCA");

  // Nothing selected: the stacking order buttons are disabled.
  f.board().selected_ids.clear();
  f.board().selected_shape.reset();
  f.h.frames(2, f.body);
  f.h.click(glyph_centre(0xE4F3), f.body);  // send to back
  EXPECT_EQ(f.order(), "BCA");
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
}


TEST(InkSlateOutline, StaleLayerRepairedAndEmptyStates) {
  OutlineFixture f;
  f.state.design.store.selected_layer = "gone";
  f.state.design.dirty = false;
  f.state.area_filter.max = 0;
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("C")) << "the first layer's artboard is shown";
  EXPECT_TRUE(f.state.design.dirty);
  EXPECT_TRUE(f.h.find_text("Set ≤ > 0 to enable area filter"));
  EXPECT_TRUE(f.h.find_text("0/3"));
  f.board().shapes.clear();
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("No shapes on this artboard."));
  f.state.design.store.layers.clear();
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("No artboard selected."));
}


TEST(InkSlateOutline, EscapeCancelsARename) {
  OutlineFixture f;
  const ImVec2 body_at(200, f.row_mid("C"));
  f.h.click(body_at, f.body);
  f.h.click(body_at, f.body);
  ASSERT_TRUE(f.state.outline_rename.renaming_id);
  f.h.frames(2, f.body);
  f.h.type_text("zz");
  f.h.frame(f.body);
  f.h.press_key(ImGuiKey_Escape, f.body);
  EXPECT_FALSE(f.state.outline_rename.renaming_id);
  EXPECT_EQ(f.shape("id_C").name, "C");
  EXPECT_TRUE(f.state.commands.history.undo.empty());
}

// A long outline lays out only the rows in view: few names are drawn, the front rows first, and
// scrolling brings later rows in while the count stays small.
TEST(InkSlateOutline, OnlyRowsInViewAreLaidOut) {
  OutlineFixture f;
  auto& ab = f.board();
  ab.shapes.clear();
  for (int i = 0; i < 3000; ++i) ab.shapes.push_back(named_shape(("S" + std::to_string(i)).c_str(), 10, 10, 40, 20));
  const auto drawn_rows = [&] {
    std::vector<int> rows;
    for (const auto& t : f.h.drawn_texts())
      if (t.text.size() > 1 && t.text[0] == 'S' && t.text.find_first_not_of("0123456789", 1) == std::string::npos)
        rows.push_back(std::stoi(t.text.substr(1)));
    return rows;
  };
  f.h.frames(2, f.body);
  auto rows = drawn_rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_LT(rows.size(), 40u);
  EXPECT_EQ(*std::max_element(rows.begin(), rows.end()), 2999) << "the front shape heads the list";
  f.h.move_mouse(ImVec2(300, 600));
  for (int i = 0; i < 10; ++i) {
    f.h.io().MouseWheel = -20;
    f.h.frame(f.body);
  }
  f.h.frame(f.body);
  rows = drawn_rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_LT(rows.size(), 40u);
  EXPECT_LT(*std::max_element(rows.begin(), rows.end()), 2990) << "scrolled down the list";
}

// The frame's keys: Ctrl+Z and "]" in one frame only undo; a focused text field keeps Ctrl+Z.
TEST(InkSlateKeys, UndoWinsAndAFocusedFieldKeepsItsKeys) {
  OutlineFixture f;
  f.board().selected_ids = {"id_A"};
  f.board().selected_shape = "id_A";
  std::string field = "text";
  bool with_field = false;
  const test::Body keys = [&] {
    if (with_field) ImGui::InputText("##field", field.data(), field.size() + 1);
    run_ink_keys(f.state, f.services, f.status, 0);
  };
  f.h.frame(keys);
  f.h.press_key(ImGuiKey_Delete, keys);  // one undo step to take back
  ASSERT_EQ(f.order(), "BC");
  f.h.set_mods(true);
  f.h.io().KeysDown[']'] = true;
  f.h.press_key(ImGuiKey_Z, keys);
  f.h.io().KeysDown[']'] = false;
  f.h.set_mods(false);
  EXPECT_EQ(f.order(), "ABC") << "undo ran, the stacking order did not change";
  EXPECT_EQ(f.status, "InkSlate: Undo");

  // With a text field focused the document keeps its state.
  with_field = true;
  f.h.frame(keys);
  f.h.click(ImVec2(20, 10), keys);
  f.h.set_mods(true);
  f.h.press_key(ImGuiKey_Z, keys);  // nothing to undo anyway: redo is what would change it
  f.h.press_key(ImGuiKey_Y, keys);
  f.h.set_mods(false);
  EXPECT_EQ(f.order(), "ABC");
  f.h.press_key(ImGuiKey_Delete, keys);
  EXPECT_EQ(f.order(), "ABC");
}

// Ctrl+C copies the selection as a picture through the copy job, with the result line it will
// report; a focused field keeps Ctrl+C, and Ctrl+Shift+C is no copy.
TEST(InkSlateKeys, CtrlCStartsTheSelectionCopyUnlessAFieldHasTheFocus) {
  OutlineFixture f;
  f.board().selected_ids = {"id_A"};
  f.board().selected_shape = "id_A";
  std::string field = "text";
  bool with_field = false;
  const test::Body keys = [&] {
    if (with_field) ImGui::InputText("##field", field.data(), field.size() + 1);
    run_ink_keys(f.state, f.services, f.status, 0);
  };
  f.h.frame(keys);
  f.h.set_mods(true, true);
  f.h.press_key(ImGuiKey_C, keys);
  EXPECT_FALSE(f.state.commands.copy_job.valid()) << "Ctrl+Shift+C";
  with_field = true;
  f.h.frame(keys);
  f.h.set_mods(false);
  f.h.click(ImVec2(20, 10), keys);
  f.h.set_mods(true);
  f.h.press_key(ImGuiKey_C, keys);
  EXPECT_FALSE(f.state.commands.copy_job.valid()) << "a focused field";
  f.h.set_mods(false);
  with_field = false;
  f.h.press_key(ImGuiKey_Escape, keys);
  f.h.frames(2, keys);
  f.h.set_mods(true);
  f.h.press_key(ImGuiKey_C, keys);
  f.h.set_mods(false);
  EXPECT_TRUE(f.state.commands.copy_job.valid());
  EXPECT_EQ(f.state.commands.copy_done.rfind("InkSlate: Copied 1 ", 0), 0u) << f.state.commands.copy_done;
  f.runner.wait_idle();
}

// Delete in the Path tab is the node editor's: the frame's keys leave the shapes alone there and
// delete the selection on the other tabs.
TEST(InkSlateKeys, DeleteInThePathTabLeavesTheShapes) {
  OutlineFixture f;
  f.board().selected_ids = {"id_B"};
  f.board().selected_shape = "id_B";
  std::size_t tab = 1;  // Path
  const test::Body keys = [&] { run_ink_keys(f.state, f.services, f.status, tab); };
  f.h.frame(keys);
  f.h.press_key(ImGuiKey_Delete, keys);
  EXPECT_EQ(f.order(), "ABC");
  EXPECT_TRUE(f.state.commands.history.undo.empty());
  tab = 2;  // Preview
  f.h.press_key(ImGuiKey_Delete, keys);
  EXPECT_EQ(f.order(), "AC");
}

// Ctrl+V pastes once per press while the panel has the focus and no field takes the keys.
TEST(InkSlateKeys, CtrlVPastesUnlessAFieldHasTheFocus) {
  OutlineFixture f;
  std::string field = "text";
  bool with_field = true;
  const test::Body keys = [&] {
    if (with_field) ImGui::InputText("##field", field.data(), field.size() + 1);
    run_ink_keys(f.state, f.services, f.status, 0);
  };
  f.h.frame(keys);
  f.h.click(ImVec2(20, 10), keys);
  f.h.set_mods(true);
  f.h.press_key(ImGuiKey_V, keys);
  f.h.set_mods(false);
  EXPECT_FALSE(f.state.commands.paste_job.valid()) << "the field took Ctrl+V";
  f.h.press_key(ImGuiKey_Escape, keys);
  with_field = false;
  f.h.frames(2, keys);
  f.h.set_mods(true);
  f.h.press_key(ImGuiKey_V, keys);
  f.h.set_mods(false);
  EXPECT_TRUE(f.state.commands.paste_job.valid());
  f.runner.wait_idle();
}

}  // namespace
}  // namespace wd::panels::ink
