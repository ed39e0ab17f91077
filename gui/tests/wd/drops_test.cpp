// Files dropped on the window reach the panel drawn in the next frame, only on the area they
// landed on, once, and never a panel drawn long after.
#include "wd/drops.hpp"

#include <gtest/gtest.h>

#include "support/gui_harness.hpp"

namespace {

// A panel with a drop zone: it adds the files dropped on its zone to its list.
struct ZonePanel {
  std::vector<std::string> files;
  ImVec2 zone_min, zone_max;
  void draw() {
    ImGui::TextUnformatted("Drop files here");
    ImGui::InvisibleButton("zone", ImVec2(300, 120));
    zone_min = ImGui::GetItemRectMin();
    zone_max = ImGui::GetItemRectMax();
    for (auto& d : wd::drops::take_in(zone_min, zone_max)) files.insert(files.end(), d.paths.begin(), d.paths.end());
  }
};

}  // namespace

TEST(Drops, ReachThePanelInTheNextFrameOnItsZoneOnly) {
  wd::test::GuiHarness h;
  wd::drops::queue().clear();
  ZonePanel panel;
  auto body = [&] { panel.draw(); };
  h.frame(body);
  const ImVec2 inside((panel.zone_min.x + panel.zone_max.x) / 2, (panel.zone_min.y + panel.zone_max.y) / 2);

  // As the window's callback does between two frames.
  wd::drops::push({"/home/me/report.csv", "/home/me/data.sqlite3"}, inside);
  wd::drops::push({"/elsewhere.txt"}, ImVec2(panel.zone_max.x + 200, inside.y));
  EXPECT_TRUE(wd::drops::pending());
  h.frame(body);
  EXPECT_EQ(panel.files, (std::vector<std::string>{"/home/me/report.csv", "/home/me/data.sqlite3"}));

  // Taken once; the drop outside the zone is still there for another taker this frame or next.
  h.frame(body);
  EXPECT_EQ(panel.files.size(), 2u);
  auto rest = wd::drops::take();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].paths, std::vector<std::string>{"/elsewhere.txt"});

  // Nobody takes it: after a few frames it is gone, so a panel shown later does not get it.
  wd::drops::push({"/late.png"}, inside);
  h.frames(4);
  h.frame(body);
  EXPECT_EQ(panel.files.size(), 2u);
  EXPECT_FALSE(wd::drops::pending());

  // A zone edge counts as inside.
  wd::drops::push({"/edge.png"}, panel.zone_max);
  h.frame(body);
  EXPECT_EQ(panel.files.back(), "/edge.png");
}

TEST(Drops, EmptyDropsAreIgnored) {
  wd::drops::DropQueue q;
  q.push({}, ImVec2(1, 1), 5);
  EXPECT_FALSE(q.pending(5));
  q.push({"/a"}, ImVec2(1, 1), 5);
  EXPECT_TRUE(q.pending(7));
  EXPECT_FALSE(q.pending(8));
}
