// The outline's requests applied to the design: drag to reorder, eye and lock, rename, select.
#include "ink_slate/outline.hpp"

#include <gtest/gtest.h>

#include "ink_edit_fixture.hpp"
#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {
namespace {

using testing::EditBench;

// Requests of one frame, by kind.
struct Req {
  OutlineRequests r;
  Req& click(std::string id) { r.row_click = std::move(id); return *this; }
  Req& eye(std::string id) { r.toggle_visible = std::move(id); return *this; }
  Req& lock(std::string id) { r.toggle_locked = std::move(id); return *this; }
  Req& drop(std::string dragged, std::string target, bool before) {
    r.drop_reorder = OutlineDrop{std::move(dragged), std::move(target), before};
    return *this;
  }
  Req& rename(std::string id, std::string name) {
    r.rename_commit = OutlineRename{std::move(id), std::move(name)};
    return *this;
  }
};

struct Abc : EditBench {
  Abc() {
    add("A", 0, 0, 10, 10);
    add("B", 20, 0, 10, 10);
    add("C", 40, 0, 10, 10);
  }
  bool apply(const Req& r) { return apply_outline_requests(ctx, rename, r.r); }
  OutlineRenameState rename;
};

TEST(InkOutline, DropReorderTable) {
  // Stored A, B, C: the outline lists C, B, A.
  struct Case {
    const char* dragged;
    const char* target;
    bool before;
    const char* order;  // stored order after the drop
  };
  const Case cases[] = {
      {"A", "C", true, "BCA"},   // A in front of C: on top
      {"C", "A", false, "CAB"},  // C behind A: at the back
      {"B", "A", true, "ABC"},  // B is already directly above A
      {"A", "B", false, "ABC"},  // A is already directly behind B
      {"C", "B", false, "ACB"},
      {"A", "A", true, "ABC"},   // onto itself
      {"A", "gone", true, "ABC"},
  };
  for (const auto& c : cases) {
    Abc f;
    const bool changed = f.apply(Req().drop(std::string("id_") + c.dragged, std::string("id_") + c.target, c.before));
    EXPECT_EQ(f.order(), c.order) << c.dragged << "→" << c.target;
    const bool moved = std::string(c.order) != "ABC";
    EXPECT_EQ(changed, moved) << c.dragged << "→" << c.target;
    EXPECT_EQ(f.history.undo.size(), moved ? 1u : 0u) << c.dragged << "→" << c.target;
    EXPECT_EQ(f.design.dirty, moved);
    if (moved) {
      EXPECT_EQ(f.status, std::string("InkSlate: Moved ") + c.dragged + " in Outline");
      ASSERT_FALSE(f.canvas.activity_log.empty());
      EXPECT_EQ(f.canvas.activity_log.back(), std::string("Moved ") + c.dragged + " in Outline");
    } else {
      EXPECT_TRUE(f.status.empty()) << f.status;
    }
  }
}

TEST(InkOutline, EyeAndLockAreUndoStepsWithTheirStatus) {
  Abc f;
  f.shape("B").name = "Logo";
  EXPECT_TRUE(f.apply(Req().eye("id_B")));
  EXPECT_FALSE(f.shape("Logo").visible);
  EXPECT_EQ(f.status, "InkSlate: Logo hidden");
  EXPECT_TRUE(f.apply(Req().eye("id_B")));
  EXPECT_EQ(f.status, "InkSlate: Logo visible");
  EXPECT_TRUE(f.apply(Req().lock("id_B")));
  EXPECT_TRUE(f.shape("Logo").locked);
  EXPECT_EQ(f.status, "InkSlate: Logo locked");
  EXPECT_EQ(f.history.undo.size(), 3u);
  ASSERT_TRUE(undo(f.history, f.design.store));
  EXPECT_FALSE(f.shape("Logo").locked);

  // A shape that is gone leaves no undo step and no status.
  Abc g;
  EXPECT_FALSE(g.apply(Req().eye("id_gone").lock("id_gone")));
  EXPECT_TRUE(g.history.undo.empty());
  EXPECT_TRUE(g.status.empty());
  EXPECT_FALSE(g.design.dirty);
}

TEST(InkOutline, ClickSelectsAloneAndCommitsARenameOfAnotherRow) {
  Abc f;
  f.select({"A", "B"});
  f.rename.renaming_id = "id_C";
  f.rename.buffer = "  Badge ";
  EXPECT_TRUE(f.apply(Req().click("id_A")));
  EXPECT_EQ(f.shape("Badge").id, "id_C");  // trimmed
  EXPECT_FALSE(f.rename.renaming_id);
  EXPECT_TRUE(f.rename.buffer.empty());
  EXPECT_EQ(f.board().selected_ids, std::vector<std::string>{"id_A"});
  EXPECT_EQ(f.status, "InkSlate: Selected A");
  EXPECT_EQ(f.history.undo.size(), 1u);  // the rename; a selection takes none

  // A click on the row being renamed keeps the rename open.
  f.rename.renaming_id = "id_B";
  f.rename.buffer = "typing";
  f.apply(Req().click("id_B"));
  EXPECT_EQ(f.rename.renaming_id, "id_B");
  EXPECT_EQ(f.rename.buffer, "typing");

  // A click in the frame of a drop does not select.
  f.select({"A"});
  f.apply(Req().click("id_C").drop("id_A", "id_C", true));
  EXPECT_EQ(f.board().selected_ids, std::vector<std::string>{"id_A"});
}

TEST(InkOutline, RenameCommitTrimsAndIgnoresEmptyOrUnchangedNames) {
  Abc f;
  EXPECT_FALSE(f.apply(Req().rename("id_A", "   ")));
  EXPECT_FALSE(f.apply(Req().rename("id_A", "A")));
  EXPECT_TRUE(f.history.undo.empty());
  EXPECT_TRUE(f.apply(Req().rename("id_A", " Back ")));
  EXPECT_EQ(f.status, "InkSlate: Renamed Back");
  EXPECT_EQ(f.order(), "BackBC");
}

TEST(InkOutlineArrange, WhatTheArrangeRowsCanDo) {
  struct Case {
    const char* what;
    std::vector<std::string> shapes;   // names; "L" locked, "H" hidden, "I" an image
    std::vector<std::string> selected;
    ArrangeAvailability want;
  };
  const Case cases[] = {
      {"one shape, selected", {"A"}, {"A"}, {false, 1, true}},
      {"two, one selected", {"A", "B"}, {"A"}, {true, 1, true}},
      {"nothing selected", {"A", "B"}, {}, {false, 0, false}},
      {"locked and hidden do not count", {"A", "L", "H"}, {"A", "L", "H"}, {true, 1, true}},
      {"images only", {"I", "J"}, {"I", "J"}, {true, 2, false}},
      {"three eligible", {"A", "B", "C", "I"}, {"A", "B", "C"}, {true, 3, true}},
  };
  for (const Case& c : cases) {
    EditBench b;
    for (const auto& n : c.shapes) {
      ShapeItem& s = b.add(n, 0, 0, 10, 10);
      s.locked = n == "L";
      s.visible = n != "H";
      if (n == "I" || n == "J") s.kind = ShapeKind::Image;
    }
    b.board().selected_ids.clear();
    for (const auto& n : c.selected) b.board().selected_ids.push_back("id_" + n);
    const ArrangeAvailability got = arrange_availability(b.board());
    EXPECT_EQ(got.order, c.want.order) << c.what;
    EXPECT_EQ(got.active, c.want.active) << c.what;
    EXPECT_EQ(got.mirror, c.want.mirror) << c.what;
  }
  // The primary shape alone counts as selected.
  EditBench b;
  b.add("A", 0, 0, 10, 10);
  b.add("B", 0, 0, 10, 10);
  b.board().selected_shape = "id_B";
  EXPECT_TRUE(arrange_availability(b.board()).order);
}

TEST(InkOutlineArrange, AreaBoundFromTheSelectedShape) {
  EditBench b;
  b.add("A", 0, 0, 12.5f, 10);
  AreaFilter f;
  EXPECT_FALSE(area_max_from_selection(f, b.board(), AppLocale::En));
  EXPECT_EQ(f.max, 100);
  b.board().selected_shape = "gone";
  EXPECT_FALSE(area_max_from_selection(f, b.board(), AppLocale::En));
  b.select({"A"});
  EXPECT_EQ(area_max_from_selection(f, b.board(), AppLocale::En), "InkSlate: Area filter ≤ 125 px² (from selection)");
  EXPECT_FLOAT_EQ(f.max, 125);
  const std::pair<double, const char*> numbers[] = {{12.0, "12"}, {12.26, "12.3"}, {0.04, "0"}, {1234.56, "1234.6"}, {-3.5, "-3.5"}};
  for (auto [v, text] : numbers) EXPECT_EQ(format_number_trimmed(v, 1), text) << v;
}

}  // namespace
}  // namespace wd::ink_slate
