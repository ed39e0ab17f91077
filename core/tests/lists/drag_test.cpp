#include "lists/drag.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace wd::lists {
namespace {

std::string order(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

TEST(MoveItem, ToASlot) {
  struct Case {
    std::size_t from, to;
    const char* expected;
    bool moved;
  };
  const Case cases[] = {
      {0, 3, "BCAD", true},   // down: lands before the element that was at the slot
      {0, 2, "BACD", true},
      {3, 1, "ADBC", true},   // up
      {1, 4, "ACDB", true},   // to the end
      {1, 1, "ABCD", false},  // its own place, above...
      {1, 2, "ABCD", false},  // ...and below
      {4, 0, "ABCD", false},  // from out of range
      {0, 5, "ABCD", false},  // slot out of range
  };
  for (const Case& c : cases) {
    std::vector<char> v{'A', 'B', 'C', 'D'};
    EXPECT_EQ(move_item(v, c.from, c.to), c.moved) << c.from << "->" << c.to;
    EXPECT_EQ(order(v), c.expected) << c.from << "->" << c.to;
  }
}

// Rows 26 high, 2 apart, the first at y = 100: row p has its top at 100 + 28p.
constexpr RowGeometry kRows{100, 28, 26};

VisibleRows all(std::size_t n) { return VisibleRows::all(n); }

TEST(DropSlot, NearestRowTopOrTheEnd) {
  const auto v = all(4);  // tops 100, 128, 156, 184; last bottom 210
  struct Case {
    float y;
    std::optional<std::size_t> current;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {157, std::nullopt, 2},   // just below the third row's top
      {60, std::nullopt, 0},    // above the list
      {114, std::nullopt, 0},   // exactly between tops 100 and 128: the upper row wins
      {197, std::nullopt, 3},   // top 184 at 13, end at 13: the end must be strictly nearer
      {198, std::nullopt, 4},   // end strictly nearer
      {400, std::nullopt, 4},
      // Hysteresis: slot 2 (top 156) stays until another slot is more than 6 nearer.
      {170, 2, 2},   // 14 from 156, 14 from 184
      {175, 2, 3},   // 19 vs 9: more than 6 nearer, the slot moves
      {168, 2, 2},   // 12 vs 16
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_drop_slot(v, kRows, 4, c.y, c.current), c.expected) << c.y;
  }
}

TEST(DropSlot, HysteresisOfSixPoints) {
  const auto v = all(6);  // tops 100, 128, 156, 184, 212, 240
  // Current slot 3 (top 184); the pointer is 5 nearer to item 4's top (212): kept.
  EXPECT_EQ(next_drop_slot(v, kRows, 6, 200.5f, 3), std::optional<std::size_t>(3));  // 16.5 vs 11.5
  // 7 nearer: the slot moves to 4.
  EXPECT_EQ(next_drop_slot(v, kRows, 6, 201.5f, 3), std::optional<std::size_t>(4));  // 17.5 vs 10.5
  // The end slot holds the same way against the last row's top.
  EXPECT_EQ(next_drop_slot(v, kRows, 6, 258.0f, 6), std::optional<std::size_t>(6));   // end 8, top 18
  EXPECT_EQ(next_drop_slot(v, kRows, 6, 241.0f, 6), std::optional<std::size_t>(5));   // end 25, top 1
  // A current slot that no shown row offers has no distance: the nearest wins.
  VisibleRows shown = VisibleRows::some({0, 1});
  EXPECT_EQ(next_drop_slot(shown, kRows, 6, 100.0f, 4), std::optional<std::size_t>(0));
}

TEST(DropSlot, WithoutPointerOrRows) {
  const auto v = all(3);
  EXPECT_EQ(next_drop_slot(v, kRows, 3, std::nullopt, 2), std::optional<std::size_t>(2));
  EXPECT_EQ(next_drop_slot(v, kRows, 3, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(next_drop_slot(VisibleRows::some({}), kRows, 3, 500.0f, 2), std::optional<std::size_t>(0));
}

TEST(DropSlot, SlotsIndexTheWholeListUnderAFilter) {
  // Items 2 and 5 of 8 shown: below item 5's row the slot is the end of all 8 items.
  VisibleRows shown = VisibleRows::some({2, 5});
  EXPECT_EQ(next_drop_slot(shown, kRows, 8, 160.0f, std::nullopt), std::optional<std::size_t>(8));
  EXPECT_EQ(next_drop_slot(shown, kRows, 8, 127.0f, std::nullopt), std::optional<std::size_t>(5));
}

TEST(DropSlot, LongListsNeedNoRowPlacement) {
  const auto v = all(100000);
  float y = 100 + 28 * 73456 + 3;
  EXPECT_EQ(next_drop_slot(v, kRows, 100000, y, std::nullopt), std::optional<std::size_t>(73456));
}

struct Named {
  std::string id;
};

TEST(TakeDrop, NeverMovesAnotherItem) {
  std::vector<Named> items{{"a"}, {"b"}, {"c"}, {"d"}};
  auto id_at = [&](std::size_t i) -> const std::string& { return items[i].id; };

  DragListState drag{1, 4, "b"};
  auto move = take_drop(drag, items.size(), id_at);
  ASSERT_TRUE(move);
  EXPECT_EQ(move->from, 1u);
  EXPECT_EQ(move->slot, 4u);
  EXPECT_EQ(drag, DragListState{});

  // An item was inserted in front during the drag: the index follows "b" to 2.
  items.insert(items.begin(), Named{"new"});
  drag = {1, 0, "b"};
  move = take_drop(drag, items.size(), id_at);
  ASSERT_TRUE(move);
  EXPECT_EQ(move->from, 2u);

  // The dragged item was deleted during the drag: nothing moves.
  items.erase(items.begin() + 2);
  drag = {2, 0, "b"};
  EXPECT_FALSE(take_drop(drag, items.size(), id_at));
  EXPECT_EQ(drag, DragListState{});

  // No slot, a slot past the end, or the item's own place: nothing moves.
  drag = {0, std::nullopt, "new"};
  EXPECT_FALSE(take_drop(drag, items.size(), id_at));
  drag = {0, 9, "new"};
  EXPECT_FALSE(take_drop(drag, items.size(), id_at));
  drag = {0, 1, "new"};
  EXPECT_FALSE(take_drop(drag, items.size(), id_at));
}

}  // namespace
}  // namespace wd::lists
