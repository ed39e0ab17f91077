// The Circuit tab in the headless fixture: the empty board and strip, lit chips with count badges
// and failure colours, the strip's numbered chips wrapping to more rows, chip hover texts,
// wire hover, and the routes computed once per board size.
#include <gtest/gtest.h>

#include "i18n.hpp"
#include "panels/agent_desk/circuit_pane.hpp"
#include "support/gui_harness.hpp"
#include "wd/textures.hpp"

namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;

namespace {

struct Pane {
  wd::test::GuiHarness h{ImVec2(1100, 800)};
  ag::CircuitPaneState pane;
  std::vector<ad::CircuitStep> steps;
  bool animate = false;
  Pane() { wd::set_current_lang(h.context(), wd::AppLocale::En); }
  wd::test::Body body() {
    return [this] { ag::show_circuit_pane(pane, steps, animate); };
  }
  void frame() { h.frame(body()); }
  bool shows(std::string_view t) { return h.find_text(t).has_value(); }
};

std::vector<ad::CircuitStep> steps(std::initializer_list<std::pair<const char*, int>> list) {
  std::vector<ad::CircuitStep> out;
  for (auto [t, s] : list) out.push_back({t, static_cast<std::uint8_t>(s)});
  return out;
}

}  // namespace

TEST(CircuitPaneView, EmptyTurnShowsTheWholeBoardUnlit) {
  Pane p;
  p.frame();
  for (auto t : {"Locate", "Read", "Edit", "Run", "Reach", "Plan", "symbols", "ast_body", "scaffold", "mcp_list", "plan_get"})
    EXPECT_TRUE(p.shows(t)) << t;
  EXPECT_TRUE(p.shows("This turn"));
  EXPECT_TRUE(p.shows("When AgentDesk works, used functions light up."));
  EXPECT_FALSE(p.h.find_text("\xC3\x97", false));  // no count badges
  EXPECT_FALSE(p.h.find_text("1  ", false));       // no strip chips
  // Unlit zone titles in the muted colour.
  const auto locate = p.h.find_text("Locate");
  EXPECT_EQ(locate->colour, IM_COL32(130, 140, 155, 255));
}

TEST(CircuitPaneView, CallsLightChipsWithBadgesAndFailures) {
  Pane p;
  p.steps = steps({{"read_file", 1}, {"read_file", 1}, {"write_file", 0}});
  p.frame();
  EXPECT_TRUE(p.shows("1  read_file"));
  EXPECT_TRUE(p.shows("3  write_file"));
  EXPECT_TRUE(p.shows("\xC3\x97" "2"));  // read_file's badge
  EXPECT_EQ(p.h.find_text("Read")->colour, IM_COL32(72, 186, 154, 255));
  EXPECT_EQ(p.h.find_text("Run")->colour, IM_COL32(130, 140, 155, 255));
  // The failed call: red label on the board and in the strip.
  bool red_board_label = false;
  for (const auto& t : p.h.drawn_texts())
    if (t.text == "write_file" && t.colour == IM_COL32(220, 130, 130, 255)) red_board_label = true;
  EXPECT_TRUE(red_board_label);
  EXPECT_EQ(p.h.find_text("3  write_file")->colour, IM_COL32(220, 130, 130, 255));
  // Hovering a chip names the tool and its calls.
  ImVec2 read = ImVec2();
  for (const auto& t : p.h.drawn_texts())
    if (t.text == "read_file" && t.size < 11) read = ImVec2(t.pos.x + 4, t.pos.y + t.size / 2);
  p.h.move_mouse(read);
  p.frame();
  p.frame();
  EXPECT_TRUE(p.shows("read_file  \xC3\x97" "2"));

  std::vector<ad::CircuitStep> many;
  for (int i = 0; i < 12; ++i) many.push_back({"grep", 1});
  p.steps = many;
  p.frame();
  EXPECT_TRUE(p.shows("\xC3\x97" "9+"));
}

TEST(CircuitPaneView, StripWrapsAndGrows) {
  Pane p;
  std::vector<ad::CircuitStep> s;
  for (int i = 0; i < 40; ++i) s.push_back({i % 2 ? "grep" : "read_file", 1});
  p.steps = s;
  p.frame();
  const auto first = p.h.find_text("1  read_file");
  const auto last = p.h.find_text("40  grep");
  ASSERT_TRUE(first && last);
  EXPECT_GT(last->pos.y, first->pos.y + 20);  // on a later row
  const auto title = p.h.find_text("This turn");
  // 800 high minus the window padding: the strip is 42 % of it at most (260 at most).
  EXPECT_GT(title->pos.y, 8 + 784 - 260 - 1);
}

TEST(CircuitPaneView, WireHoverAndRoutesOncePerBoard) {
  Pane p;
  p.steps = steps({{"grep", 1}, {"git_diff", 1}});
  p.frame();
  p.frame();
  EXPECT_EQ(p.pane.routes.builds, 1u);  // an unchanged board reuses the routes
  ASSERT_EQ(p.pane.routes.paths.size(), 6u);
  // Point at the middle of the grep → git_diff wire's longest segment.
  const ad::Path& w = p.pane.routes.paths.back();
  std::size_t longest = 1;
  for (std::size_t i = 1; i < w.size(); ++i)
    if (std::hypot(w[i].x - w[i - 1].x, w[i].y - w[i - 1].y) > std::hypot(w[longest].x - w[longest - 1].x, w[longest].y - w[longest - 1].y))
      longest = i;
  const ImVec2 mid((w[longest].x + w[longest - 1].x) / 2, (w[longest].y + w[longest - 1].y) / 2);
  p.h.move_mouse(mid);
  p.frame();
  EXPECT_EQ(p.pane.routes.builds, 1u);
  // The hovered wire ends in its end colour made brighter and opaque.
  EXPECT_TRUE(p.h.drew_colour(ag::circuit_colour({108, 217, 166, 255}), ImRect(ImVec2(0, 0), ImVec2(1100, 800))));
  // The bus links are dimmed while a wire is hovered: their unlit end colour is gone.
  const ImU32 bus_end = ag::circuit_colour({49, 78, 61, 217});
  EXPECT_FALSE(p.h.drew_colour(bus_end, ImRect(ImVec2(0, 0), ImVec2(1100, 800))));
  p.h.move_mouse(ImVec2(-50, -50));
  p.frame();
  EXPECT_TRUE(p.h.drew_colour(bus_end, ImRect(ImVec2(0, 0), ImVec2(1100, 800))));

  p.h.io().DisplaySize = ImVec2(1000, 800);  // a narrower pane: routed again, once
  p.frame();
  p.frame();
  EXPECT_EQ(p.pane.routes.builds, 2u);
}

TEST(CircuitPaneView, DotGridFromOneTextureTile) {
  struct Sink final : wd::textures::Uploader {
    std::vector<std::pair<int, int>> made;
    ImTextureID create(const wd::textures::RgbaImage& img) override {
      made.emplace_back(img.width, img.height);
      return reinterpret_cast<ImTextureID>(std::uintptr_t{7});
    }
    void destroy(ImTextureID) override {}
  } sink;
  wd::jobs::JobRunner runner;
  {
    wd::textures::TextureCache cache(sink, runner);
    Pane p;
    // The pane draws in its own scrolling region.
    auto vertices = [&] {
      int n = 0;
      for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("##agentdesk_circuit_scroll") != std::string_view::npos)
          n += w->DrawList->VtxBuffer.Size;
      return n;
    };
    int plain = 0, tiled = 0;
    p.h.frame([&] {
      ag::show_circuit_pane(p.pane, p.steps, false);
      plain = vertices();
    });
    p.h.frame([&] {
      ag::show_circuit_pane(p.pane, p.steps, false, &cache);
      tiled = vertices();
    });
    p.h.frame([&] { ag::show_circuit_pane(p.pane, p.steps, false, &cache); });
    ASSERT_EQ(sink.made, (std::vector<std::pair<int, int>>{{512, 512}}));  // made once
    EXPECT_LT(tiled, plain - 5000);  // thousands of dot squares replaced by a few quads
  }
  runner.shutdown();
}

// A running turn's pulse moves in the waiting indicator's steps: the tab draws a few frames a
// second as the conversation does, not every frame; at rest it asks for none.
TEST(CircuitPaneView, ARunningTurnDrawsEachStepNotEachFrame) {
  Pane p;
  p.steps = steps({{"read_file", ad::kStepOk}, {"grep", ad::kStepRunning}});
  p.animate = true;
  const int running = p.h.frames_as_window_would(p.body(), std::chrono::milliseconds(2000));
  EXPECT_GE(running, 3);  // it moves
  EXPECT_LE(running, 2 * 4 + 2) << "frames in 2 s";  // a step is a quarter second
  p.animate = false;
  EXPECT_EQ(p.h.frames_as_window_would(p.body(), std::chrono::milliseconds(500)), 1);
}
