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
