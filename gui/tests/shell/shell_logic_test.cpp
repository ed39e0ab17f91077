// Rules of the shell that need no drawing: the picker's move and drop-slot rules, the restored
// window geometry, window motion and the key-value storage file.
#include <gtest/gtest.h>

#include <vector>

#include "shell/app.hpp"
#include "shell/app_icon.hpp"
#include "shell/kv_file.hpp"
#include "shell/module_picker.hpp"
#include "shell/top_bar.hpp"
#include "shell_test_support.hpp"

namespace wd::shell {
namespace {

using V = ActiveView;
using namespace std::chrono_literals;

// The window icons come built into the program, scaled: a rounded tile whose corners are clear
// and whose middle is opaque, at both sizes.
TEST(WindowIcons, BuiltInAtBothSizes) {
  const WindowIcons& icons = app_window_icons();
  for (const IconData* icon : {&icons.big, &icons.small}) {
    ASSERT_GT(icon->width, 0);
    ASSERT_EQ(icon->width, icon->height);
    ASSERT_EQ(icon->rgba.size(), static_cast<std::size_t>(icon->width) * icon->height * 4);
    auto alpha = [&](int x, int y) { return icon->rgba[(static_cast<std::size_t>(y) * icon->width + x) * 4 + 3]; };
    EXPECT_LT(alpha(0, 0), 32) << icon->width;
    EXPECT_EQ(alpha(icon->width / 2, icon->height / 2), 255) << icon->width;
  }
  EXPECT_EQ(icons.big.width, 64);
  EXPECT_EQ(icons.small.width, 16);
  EXPECT_FALSE(set_window_icons(nullptr, icons));
}

TEST(ModulePickerMove, SlotsAroundTheRowChangeNothingOthersMove) {
  const ModuleList five = {V::InkSlate, V::FlowYard, V::TableForge, V::SqlPier, V::ApiBench};
  struct Case {
    std::size_t from, to;
    ModuleList expected;
  } cases[] = {
      {1, 1, five},
      {1, 2, five},
      {1, 4, {V::InkSlate, V::TableForge, V::SqlPier, V::FlowYard, V::ApiBench}},
      {1, 5, {V::InkSlate, V::TableForge, V::SqlPier, V::ApiBench, V::FlowYard}},
      {3, 0, {V::SqlPier, V::InkSlate, V::FlowYard, V::TableForge, V::ApiBench}},
      {0, 5, {V::FlowYard, V::TableForge, V::SqlPier, V::ApiBench, V::InkSlate}},
      {5, 0, five},  // source out of range
      {0, 6, five},  // slot out of range
  };
  for (const auto& c : cases) {
    ModuleList rows = five;
    apply_pending_move(rows, c.from, c.to);
    EXPECT_EQ(rows, c.expected) << "from " << c.from << " to " << c.to;
  }
}

TEST(ModulePickerDropSlot, NearestTopEarlierWinsTiesEndOnlyWhenStrictlyCloserSticky) {
  // Three rows 40 high, 10 apart: tops 0, 50, 100; the last bottom 140.
  const std::vector<float> tops = {0, 50, 100};
  struct Case {
    float y;
    std::optional<std::size_t> current;
    std::size_t expected;
  } cases[] = {
      {20, std::nullopt, 0},   // 20 from row 0, 30 from row 1
      {25, std::nullopt, 0},   // a tie between rows 0 and 1: the earlier wins
      {26, std::nullopt, 1},
      {120, std::nullopt, 2},  // as far from row 2's top as from the bottom: the row wins
      {121, std::nullopt, 3},  // the end slot is strictly closer
      {28, 0, 0},              // row 1 is 22 away, row 0 28: within 6 px, the slot stays
      {29, 0, 1},              // row 0 is now 7 px farther: the slot moves
      {130, 2, 3},             // the end is 20 px closer than row 2
      {138, 3, 3},             // the end slot itself is sticky too
      {60, 7, 1},              // a current slot that is neither a row nor the end gives way
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_drop_slot(tops, 140.0f, c.y, c.current), c.expected) << "y " << c.y;
}

TEST(ViewportHook, SmallRestoredSizesResetAndCornerPositionsDropOnlyThen) {
  struct Case {
    ImVec2 size;
    ImVec2 pos;
    ImVec2 expected_size;
    bool keeps_position;
  } cases[] = {
      {{899.4f, 700}, {8, 8}, {1280, 800}, false},
      {{899.5f, 559.5f}, {8, 8}, {899.5f, 559.5f}, true},
      {{899.4f, 700}, {9, 8}, {1280, 800}, true},
      {{899.4f, 700}, {8, 9}, {1280, 800}, true},
      {{1000, 500}, {0, 0}, {1280, 800}, false},
  };
  for (const auto& c : cases) {
    WindowGeometry g = viewport_hook(WindowGeometry{c.pos, c.size, {0, 0}});
    ASSERT_TRUE(g.inner_size);
    EXPECT_FLOAT_EQ(g.inner_size->x, c.expected_size.x);
    EXPECT_FLOAT_EQ(g.inner_size->y, c.expected_size.y);
    EXPECT_EQ(g.position.has_value(), c.keeps_position) << c.size.x << "x" << c.size.y;
    EXPECT_FLOAT_EQ(g.min_inner_size.x, 900);
    EXPECT_FLOAT_EQ(g.min_inner_size.y, 560);
  }
  // No stored size: only the minimum is set.
  WindowGeometry none = viewport_hook(WindowGeometry{ImVec2(3, 3), std::nullopt, {0, 0}});
  EXPECT_FALSE(none.inner_size);
  EXPECT_TRUE(none.position);
}

// A window closed on a large screen reopens whole on a smaller one: size within the screen (not
// below the minimum), position moved so that the window and its title bar lie on it.
TEST(FitToScreen, ARestoredWindowLiesOnTheScreenItOpensOn) {
  struct Case {
    ImVec2 pos, size;
    ImVec2 want_pos, want_size;
  };
  const ImVec2 min(900, 560);
  const Case cases[] = {
      {{1200, 900}, {3800, 2100}, {0, 30}, {1280, 770}},   // from 3840x2160 onto 1280x800
      {{100, 100}, {1000, 600}, {100, 100}, {1000, 600}},  // fits: unchanged
      {{900, 500}, {1000, 600}, {280, 200}, {1000, 600}},  // moved back onto the screen
      {{-500, -20}, {1000, 600}, {0, 30}, {1000, 600}},
      {{0, 0}, {1000, 600}, {0, 30}, {1000, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos.x) + "," + std::to_string(c.pos.y));
    WindowGeometry g = fit_to_screen(WindowGeometry{c.pos, c.size, min}, ImVec2(0, 0), ImVec2(1280, 800), 30);
    ASSERT_TRUE(g.position && g.inner_size);
    EXPECT_FLOAT_EQ(g.position->x, c.want_pos.x);
    EXPECT_FLOAT_EQ(g.position->y, c.want_pos.y);
    EXPECT_FLOAT_EQ(g.inner_size->x, c.want_size.x);
    EXPECT_FLOAT_EQ(g.inner_size->y, c.want_size.y);
  }
  // A screen smaller than the minimum keeps the minimum; a second screen's origin counts.
  WindowGeometry small = fit_to_screen(WindowGeometry{ImVec2(0, 0), ImVec2(1280, 800), min}, ImVec2(0, 0), ImVec2(800, 500), 0);
  EXPECT_FLOAT_EQ(small.inner_size->x, 900);
  EXPECT_FLOAT_EQ(small.inner_size->y, 560);
  WindowGeometry right = fit_to_screen(WindowGeometry{ImVec2(5000, 10), ImVec2(1000, 600), min}, ImVec2(1920, 0),
                                       ImVec2(1920, 1080), 0);
  EXPECT_FLOAT_EQ(right.position->x, 1920 + 1920 - 1000);
}

TEST(WindowGeometryText, RoundTripsAndRefusesJunk) {
  WindowGeometry g{ImVec2(-20, 35), ImVec2(1440, 900.5f), {0, 0}};
  auto back = parse_window_geometry(window_geometry_text(g));
  ASSERT_TRUE(back && back->position && back->inner_size);
  EXPECT_EQ(back->position->x, -20);
  EXPECT_EQ(back->position->y, 35);
  EXPECT_EQ(back->inner_size->x, 1440);
  EXPECT_EQ(back->inner_size->y, 900.5f);
  for (const char* bad : {"", "1,2,3", "1,2,3,4x", "a,b,c,d", "0,0,0,800", "0,0,-5,800"})
    EXPECT_FALSE(parse_window_geometry(bad)) << bad;
}

TEST(WindowMotion, MovesOverHalfAPointKeepFramesComingFor160Ms) {
  auto t0 = std::chrono::steady_clock::now();
  WindowMotion m;
  track_window_motion(m, ImVec2(100, 100), t0);
  EXPECT_FALSE(wants_fast_repaint(m, t0));
  track_window_motion(m, ImVec2(100.4f, 100.2f), t0 + 10ms);  // 0.2 squared: not a move
  EXPECT_FALSE(wants_fast_repaint(m, t0 + 10ms));
  track_window_motion(m, ImVec2(101, 100.2f), t0 + 20ms);
  EXPECT_TRUE(wants_fast_repaint(m, t0 + 20ms));
  track_window_motion(m, ImVec2(101, 100.2f), t0 + 179ms);
  EXPECT_TRUE(wants_fast_repaint(m, t0 + 179ms));
  track_window_motion(m, ImVec2(101, 100.2f), t0 + 180ms);
  EXPECT_FALSE(wants_fast_repaint(m, t0 + 180ms));
  EXPECT_FALSE(m.deadline);
  // An unknown position sets nothing and is remembered as unknown.
  track_window_motion(m, std::nullopt, t0 + 200ms);
  track_window_motion(m, ImVec2(500, 500), t0 + 210ms);
  EXPECT_FALSE(wants_fast_repaint(m, t0 + 210ms));
}

TEST(SecondaryToggle, GlyphByStateAndWidthWithoutTheWorkspace) {
  EXPECT_EQ(secondary_toggle_glyph(true, true), 0xE432u);
  EXPECT_EQ(secondary_toggle_glyph(true, false), 0xE42Du);
  EXPECT_EQ(secondary_toggle_glyph(false, true), 0xE434u);
  EXPECT_EQ(secondary_toggle_glyph(false, false), 0xE42Fu);
  EXPECT_TRUE(wide_without_workspace(1500, true));    // 1055
  EXPECT_FALSE(wide_without_workspace(1400, true));   // 955
  EXPECT_TRUE(wide_without_workspace(1204, false));   // 960
  EXPECT_FALSE(wide_without_workspace(100, false));
}

TEST(StorageFile, RoundTripsAndSetsADamagedFileAside) {
  test::TempDataHome home;
  EXPECT_TRUE(load_storage_file().empty());
  StorageEntries entries = {{"app", "(active:sql_pier)"}, {"id:0000ABCD", "0.25"}, {"unicode", "画板 \"q\""}};
  ASSERT_TRUE(save_storage_file(entries));
  EXPECT_EQ(load_storage_file(), entries);

  home.write(std::string(kStorageFile), "{\"app\": 3}");
  EXPECT_TRUE(load_storage_file().empty());
  EXPECT_FALSE(home.exists(std::string(kStorageFile)));
  std::string kept_aside(kStorageFile);
  kept_aside += ".unreadable-";
  EXPECT_EQ(home.count_prefixed(kept_aside), 1);
}

}  // namespace
}  // namespace wd::shell
