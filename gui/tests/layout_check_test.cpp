// The layout check finds an item that cannot be brought into view and items drawn over each
// other, and leaves alone what the user can scroll to.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "support/layout_check.hpp"

namespace wd::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Draws `body` three times so that sizes ImGui only knows after a first pass have settled. The
// recorder is cleared before each frame, so the items judged are those of the last frame alone;
// without that, one button would be recorded three times. "here" is the place name that opens each
// message, as the "here: " check below expects.
std::vector<std::string> problems_of(GuiHarness& h, const Body& body) {
  LayoutRecorder recorder(h.context());
  for (int i = 0; i < 3; ++i) {
    recorder.clear();
    h.frame(body);
  }
  return layout_problems(h, recorder.items(), "here");
}

// A 200x100 child with a column of buttons 40 pixels apart, the last far below its bottom edge.
Body column_in_child(ImGuiWindowFlags flags) {
  // `flags` is captured by value because the returned body runs after this call has ended.
  return [flags] {
    ImGui::BeginChild("box", ImVec2(200, 100), true, flags);
    for (int i = 0; i < 6; ++i) {
      // Five buttons share the label "Row", so the loop index goes into the ID to keep them apart.
      ImGui::PushID(i);
      ImGui::Button(i == 5 ? "Last" : "Row", ImVec2(120, 32));
      ImGui::PopID();
    }
    ImGui::EndChild();
  };
}

TEST(LayoutCheck, AButtonBelowAPaneThatCannotScrollIsNamedAndAScrolledOneIsNot) {
  GuiHarness h(ImVec2(640, 480));
  struct Case {
    ImGuiWindowFlags flags;
    bool reachable;
  };
  // NoScrollbar alone only hides the bar: the wheel still scrolls the pane, so the last button
  // counts as reachable. Adding NoScrollWithMouse takes the wheel away too.
  for (const Case c : {Case{ImGuiWindowFlags_None, true}, Case{ImGuiWindowFlags_NoScrollbar, true},
                       Case{ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse, false}}) {
    SCOPED_TRACE(c.flags);
    const auto problems = problems_of(h, column_in_child(c.flags));
    if (c.reachable) {
      EXPECT_THAT(problems, IsEmpty());
    } else {
      ASSERT_FALSE(problems.empty());
      // Other rows below the edge may be reported as well, so the number of problems is left open
      // and only the last one is checked: "Last" is drawn last.
      EXPECT_THAT(problems.back(), HasSubstr("\"Last\""));
      EXPECT_THAT(problems.back(), HasSubstr("bottom"));
      EXPECT_THAT(problems.back(), HasSubstr("here: "));
    }
  }
}

TEST(LayoutCheck, AButtonCutByAClipRectangleInsideItsWindowIsNamed) {
  GuiHarness h(ImVec2(640, 480));
  const auto problems = problems_of(h, [] {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The clip is 100 wide and 40 high, the button 160 by 28: 60 pixels are lost on the right and
    // none at the bottom, hence exactly one problem.
    ImGui::PushClipRect(at, ImVec2(at.x + 100, at.y + 40), true);
    ImGui::Button("Copy curl", ImVec2(160, 28));
    ImGui::PopClipRect();
  });
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_THAT(problems[0], HasSubstr("\"Copy curl\""));
  EXPECT_THAT(problems[0], HasSubstr("right"));
}

TEST(LayoutCheck, ButtonsDrawnOverEachOtherAreNamedAndNeighboursAreNot) {
  GuiHarness h(ImVec2(640, 480));
  EXPECT_THAT(problems_of(h,
                          [] {
                            ImGui::Button("Send", ImVec2(80, 28));
                            // Zero spacing makes the two buttons share an edge, the closest they
                            // can be without overlapping.
                            ImGui::SameLine(0, 0);
                            ImGui::Button("Copy", ImVec2(80, 28));
                          }),
              IsEmpty());
  const auto problems = problems_of(h, [] {
    ImGui::Button("Send", ImVec2(80, 28));
    // SameLine(40) counts from the window's left edge, and "Send" is 80 wide, so "Copy" starts
    // before "Send" ends.
    ImGui::SameLine(40);
    ImGui::Button("Copy", ImVec2(80, 28));
  });
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_THAT(problems[0], HasSubstr("\"Send\""));
  EXPECT_THAT(problems[0], HasSubstr("overlaps"));
  EXPECT_THAT(problems[0], HasSubstr("\"Copy\""));
}

TEST(LayoutCheck, CasesCoverTheFourSizesAndTheSashExtremes) {
  const auto cases = layout_cases();
  EXPECT_EQ(cases.size(), 20u);
  // The first and last names pin the order of the cases as well as their wording.
  EXPECT_EQ(cases.front().name(), "1024x700, rail default, panes' sash default");
  EXPECT_EQ(cases.back().name(), "3840x2160, rail default, panes' sash widest");
}

}  // namespace
}  // namespace wd::test
