#pragma once
// The layout check of panel tests: every interactive item of a frame must lie inside its window's
// visible region or in a region the user can scroll to, and no two interactive items may overlap.
//
//   test::GuiHarness h;
//   for (const test::LayoutCase& c : test::layout_cases())
//     EXPECT_THAT(test::layout_problems_at(h, c, body), ::testing::IsEmpty());
//
// The items are recorded as the toolkit adds them (the test programs are linked with the
// toolkit's item call wrapped, see layout_check.cpp); a problem names the item by the text drawn
// on it, its window and rectangle, and the display size and split positions of the case.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "support/gui_harness.hpp"

namespace wd::test {

// One interactive item as it was added: its rectangle, the clip rectangle it was drawn under and
// its window.
struct LayoutItem {
  ImGuiID id = 0;
  ImRect rect;
  ImRect clip;
  ImGuiWindow* window = nullptr;
  bool underlay = false;  // other items may overlap it (it asked for that): not checked
};

// Records the items the frames of one context add while it lives (one recorder at a time).
class LayoutRecorder {
 public:
  explicit LayoutRecorder(ImGuiContext* context);
  ~LayoutRecorder();
  LayoutRecorder(const LayoutRecorder&) = delete;
  LayoutRecorder& operator=(const LayoutRecorder&) = delete;
  void clear();
  const std::vector<LayoutItem>& items() const;
};

// The problems of the items of the harness's last frame (recorded by `recorder` since its last
// clear), each as one line naming the item; `where` starts every line.
std::vector<std::string> layout_problems(const GuiHarness& h, const std::vector<LayoutItem>& items,
                                         const std::string& where);

// A display size and the positions of the shared splits (the left rail's sash and the sash
// between the primary and the secondary pane): the default, the narrowest or the widest.
enum class SashAt { Default, Narrowest, Widest };
struct LayoutCase {
  ImVec2 size;
  SashAt rail = SashAt::Default;
  SashAt regions = SashAt::Default;
  // A module that keeps its own stacked split: its stored height is placed with the shared one.
  std::string module;
  // Text cut at the right edge of its pane (neither wrapped nor shortened) counts as a problem.
  bool texts = false;
  std::string name() const;
};
// 1024x700, 1280x800, 1920x1080 and 3840x2160, each with the splits at their defaults, the rail
// at its narrowest and widest, and the panes' sash at its narrowest and widest.
std::vector<LayoutCase> layout_cases();
// The case's display size and split positions set, `settle` frames of the body, then the
// problems of the last one. `raw` runs the body without the harness's window.
std::vector<std::string> layout_problems_at(GuiHarness& h, const LayoutCase& c, const Body& body,
                                            bool raw = false, int settle = 4);

}  // namespace wd::test
