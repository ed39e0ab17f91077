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

namespace wd::panels {
namespace {

// The connection editor's answer to Test connection (the success, a short or a long failure)
// appears without moving a button: Add, Test connection and Cancel, and an existing
// connection's Delete and Open connection, stay where they were before it, at both sizes.
TEST(PierLayout, TheTestsAnswerMovesNoButtonOfTheConnectionEditor) {
  const std::string long_error =
      "PostgreSQL connect: connection to server at \"db.example.org\" (203.0.113.7), port 5432 failed: "
      "FATAL: password authentication failed for user \"reporting\"; check the user and the password";
  struct Answer {
    std::string text;
    bool error;
  };
  // The long one last: it goes below the buttons and cards, and where it makes the window taller
  // than the display, the window moves up to keep it whole.
  const Answer answers[] = {{std::string(tr(TextKey::connection_ok)), false}, {"Host is required.", true},
                            {"", false}, {long_error, true}};
  for (const ImVec2 size : {ImVec2(1024, 700), ImVec2(1280, 800)})
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(testing::Message() << size.x << "x" << size.y << (existing ? ", existing" : ", new"));
      PierPanelFixture f;
      f.s.loaded = true;
      f.s.form.open = true;
      f.s.form.name = "shop";
      if (existing) {
        f.s.form.editing_id = "conn_answer";
        f.s.form.advanced = true;
      }
      f.h.io().DisplaySize = size;
      const std::vector<std::string> buttons =
          existing ? std::vector<std::string>{"Save", "Test connection", "Cancel", "Delete connection", "Open connection"}
                   : std::vector<std::string>{"Add", "Test connection", "Cancel"};
      auto places = [&] {
        std::vector<ImVec2> at;
        for (const std::string& b : buttons) {
          const auto t = f.h.find_text(b);
          at.push_back(t ? t->pos : ImVec2(-1, -1));
        }
        return at;
      };
      f.h.frames_as_window_would(f.body, std::chrono::seconds(1));
      const std::vector<ImVec2> before = places();
      for (std::size_t i = 0; i < buttons.size(); ++i) ASSERT_GE(before[i].y, 0) << buttons[i] << " is not drawn";
      for (const Answer& a : answers) {
        SCOPED_TRACE(a.text.substr(0, 20));
        f.s.form.message = a.text;
        f.s.form.message_error = a.error;
        f.h.frames_as_window_would(f.body, std::chrono::seconds(1));
        const std::vector<ImVec2> after = places();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
          if (existing && a.text == long_error) continue;
          EXPECT_TRUE(after[i].x == before[i].x && after[i].y == before[i].y)
              << buttons[i] << " moved from " << before[i].y << " to " << after[i].y;
        }
        // The answer is on screen whole.
        if (!a.text.empty()) {
          std::string all;
          for (const auto& t : f.h.drawn_texts()) all += t.text + " ";
          EXPECT_NE(all.find(a.text.substr(0, 18)), std::string::npos) << "the answer is not drawn";
        }
      }
    }
}

}  // namespace
}  // namespace wd::panels
