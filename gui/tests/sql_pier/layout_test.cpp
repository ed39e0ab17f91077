// SqlPier's connection editor stays whole on the display at the layout sizes: with a test's answer
// shown and with an existing connection's Advanced cards open, Add/Save, Test and Cancel can be
// reached.
#include <gtest/gtest.h>

#include "i18n.hpp"
#include "pier_panel_fixture.hpp"
#include "support/layout_check.hpp"

namespace wd::panels {
namespace {

TEST(PierLayout, TheConnectionEditorsButtonsCanBeReachedWithItsMessageAndAdvancedCards) {
  struct Case {
    const char* what;
    bool existing;
  };
  for (const Case c : {Case{"new connection, tested", false}, Case{"existing connection, advanced", true}}) {
    SCOPED_TRACE(c.what);
    PierPanelFixture f;
    f.s.loaded = true;
    f.s.form.open = true;
    if (c.existing) {
      f.s.form.editing_id = "conn_layout";
      f.s.form.advanced = true;
    }
    f.s.form.message = std::string(tr(TextKey::connection_ok));
    for (const test::LayoutCase& size : test::layout_cases()) {
      if (size.rail != test::SashAt::Default || size.regions != test::SashAt::Default) continue;
      const auto problems = test::layout_problems_at(f.h, size, f.body);
      std::string lines;
      for (const std::string& p : problems) lines += p + "\n";
      EXPECT_TRUE(problems.empty()) << lines;
    }
  }
}

}  // namespace
}  // namespace wd::panels

namespace wd::panels {
namespace {

// The Connections list in the rail, beside sections with little in them, shows a few
// connections whole at once at every size; of many, the last comes wholly into view by the
// wheel.
TEST(PierLayout, TheConnectionsListShowsItsRowsBesideShortSections) {
  struct Case {
    ImVec2 size;
    int connections;
    bool all_at_once;
  };
  const Case cases[] = {{ImVec2(1024, 700), 6, true},   {ImVec2(1280, 800), 6, true},
                        {ImVec2(3840, 2160), 6, true},  {ImVec2(1024, 700), 80, false},
                        {ImVec2(1280, 800), 80, false}, {ImVec2(3840, 2160), 80, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size.x << "x" << c.size.y << ", " << c.connections << " connections");
    PierPanelFixture f;
    f.s.loaded = true;
    auto name = [](int i) { return (i < 10 ? "conn-0" : "conn-") + std::to_string(i); };
    for (int i = 1; i <= c.connections; ++i) {
      sql_pier::ConnectionItem conn;
      conn.id = "id" + std::to_string(i);
      conn.name = name(i);
      f.s.connections.connections.push_back(conn);
    }
    f.h.io().DisplaySize = c.size;
    f.h.frames(4, f.body);
    const auto first = f.h.find_text(name(1));
    ASSERT_TRUE(first) << "the first connection is not drawn";
    if (!c.all_at_once) {
      f.h.move_mouse(ImVec2(first->pos.x + 10, first->pos.y + first->size / 2));
      f.h.frame(f.body);
      for (int notch = 0; notch < 100; ++notch) {
        f.h.io().MouseWheel = -1;
        f.h.frame(f.body);
      }
      f.h.frames(2, f.body);
    }
    for (int i = c.all_at_once ? 1 : c.connections; i <= c.connections; ++i) {
      const auto row = f.h.find_text(name(i));
      ASSERT_TRUE(row) << name(i) << " is not drawn";
      const ImRect text(row->pos, ImVec2(row->pos.x + 20, row->pos.y + row->size));
      const ImRect seen = test::shown_part(text);
      EXPECT_TRUE(seen.Min.y <= text.Min.y && seen.Max.y >= text.Max.y)
          << name(i) << " at " << text.Min.y << " is shown only from " << seen.Min.y << " to " << seen.Max.y;
    }
  }
}

}  // namespace
}  // namespace wd::panels
