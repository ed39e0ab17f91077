// The Selection tab driven headless: Union of two rects through its button, and Simplify on a
// path that is already simple leaving no undo step.
#include <gtest/gtest.h>

#include "i18n.hpp"
#include "ink_slate/model.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/side_tabs.hpp"
#include "shell/shell_test_support.hpp"

namespace wd::panels::ink {
namespace {

using test::GuiHarness;

struct SelectionFixture {
  GuiHarness h{ImVec2(600, 800)};
  jobs::JobRunner runner;
  InkServices services{runner, nullptr, nullptr, {}};
  InkSlatePanelState state;
  std::string status;
  test::Body body = [this] { show_selection_tab(state, services, status); };

  SelectionFixture() {
    set_current_lang(h.context(), AppLocale::En);
    ink_slate::build_sample_design(state.design.store);
    board().shapes.clear();
    board().selected_ids.clear();
    board().selected_shape.reset();
    state.loaded = true;
  }
  ink_slate::ArtboardItem& board() { return *ink_slate::find_current_artboard(state.design.store); }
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

}  // namespace
}  // namespace wd::panels::ink
