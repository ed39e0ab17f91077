#pragma once
// The keyboard's walk through a window in panel tests: Tab pressed again and again, each stop
// it lands on recorded with its rectangle, until the walk is back on its first stop.
//
//   const auto stops = test::tab_walk(h, body);
//   EXPECT_TRUE(test::stop_at(stops, centre_of(*h.find_text("Close"))));
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <vector>

#include "support/gui_harness.hpp"

namespace wd::test {

struct TabStop {
  ImGuiID id = 0;
  ImRect rect;
  bool ring = false;  // the focus ring was shown on it
};

// The stop that has the keyboard now, if any.
inline std::optional<TabStop> focused_stop() {
  const ImGuiContext& g = *GImGui;
  if (g.NavId == 0 || !g.NavWindow) return std::nullopt;
  return TabStop{g.NavId, ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[ImGuiNavLayer_Main]),
                 !g.NavDisableHighlight};
}

// Presses Tab until the walk comes back to the stop it reached first (at most `limit` times); the
// stops in the order reached.
inline std::vector<TabStop> tab_walk(GuiHarness& h, const Body& body, int limit = 80) {
  std::vector<TabStop> stops;
  for (int i = 0; i < limit; ++i) {
    h.press_key(ImGuiKey_Tab, body);
    h.frame(body);
    const std::optional<TabStop> now = focused_stop();
    if (!now) continue;
    if (!stops.empty() && now->id == stops.front().id) break;
    if (!stops.empty() && now->id == stops.back().id) continue;
    stops.push_back(*now);
  }
  return stops;
}

// The index of the stop whose rectangle holds the point; none when no stop does.
inline std::optional<std::size_t> stop_at(const std::vector<TabStop>& stops, ImVec2 point) {
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (stops[i].rect.Contains(point)) return i;
  return std::nullopt;
}

}  // namespace wd::test
