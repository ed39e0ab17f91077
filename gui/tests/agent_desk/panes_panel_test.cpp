// AgentDesk's panel with its Plan and Circuit tabs in the headless fixture: a plan edited in the
// Plan tab reaches "agent_desk.json" in the same frame, and the Circuit tab draws the calls of the
// chat's last answer and then those of a running turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent_desk/circuit.hpp"
#include "agent_desk/store.hpp"
#include "desk_fixture.hpp"
#include "i18n.hpp"
#include "panels/agent_desk/circuit_pane.hpp"
#include "panels/agent_desk/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "wd/textures.hpp"

namespace fs = std::filesystem;
namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;

namespace {

using namespace wd::agent_desk_gui::desk_test;

struct Panel : DeskPanel {
  Panel() {
    fs::create_directories(dir / "proj");
    state.start_turn = [](wd::jobs::JobRunner&, ad::SendRequest) { return wd::jobs::Job<void>(); };
    frame();
    ag::add_project_for_folder(state, dir / "proj");
    frame();
  }
  void click(std::string_view t) {
    const auto found = h.find_text(t);
    ASSERT_TRUE(found) << "not drawn: " << t;
    h.click(ImVec2(found->pos.x + 3, found->pos.y + found->size / 2), body());
  }
  ad::AgentDeskStore stored() {
    std::ifstream f(dir / "data" / "agent_desk.json", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    auto r = ad::read_agent_store_json(ss.str());
    EXPECT_TRUE(r.has_value());
    return r.has_value() ? *r : ad::AgentDeskStore{};
  }
};

ad::AgentDeskToolTraceEntry entry(const char* summary, std::optional<bool> ok) {
  ad::AgentDeskToolTraceEntry e;
  e.summary = summary;
  e.ok = ok;
  return e;
}

}  // namespace

TEST(AgentDeskPanes, PlanEditsReachTheStoreFile) {
  Panel p;
  p.click("Plan");
  p.frame();
  ASSERT_TRUE(p.h.find_text("No plan yet"));
  p.click("Add step");
  auto stored = p.stored();
  auto plan = ad::selected_chat_mut(stored)->plan;
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].title, "New step");
  p.frame();
  p.frame();
  p.h.type_text("Check the build");
  p.frame();
  p.h.press_key(ImGuiKey_Enter, p.body());
  stored = p.stored();
  EXPECT_EQ(ad::selected_chat_mut(stored)->plan[0].title, "Check the build");
  // The node ticks the step off.
  const auto title = p.h.find_text("Check the build");
  ASSERT_TRUE(title);
  p.h.click(ImVec2(title->pos.x - 62 + 18, title->pos.y + title->size / 2), p.body());
  stored = p.stored();
  EXPECT_EQ(ad::selected_chat_mut(stored)->plan[0].status, ad::PlanStatus::done);
}

TEST(AgentDeskPanes, CircuitShowsTheLastAnswerThenTheRunningTurn) {
  Panel p;
  ad::AgentDeskMessage answer;
  answer.role = ad::MessageRole::assistant;
  answer.content = "Done.";
  answer.tool_trace = {entry("read_file  path=a.rs", true), entry("read_file  path=b.rs", true),
                       entry("apply_patch  path=b.rs", false)};
  p.chat().messages.push_back(answer);
  p.click("Circuit");
  p.frame();
  EXPECT_TRUE(p.h.find_text("1  read_file"));
  EXPECT_TRUE(p.h.find_text("3  apply_patch"));
  EXPECT_TRUE(p.h.find_text("\xC3\x97" "2"));

  // A turn sent from this chat: its calls, and none of the answer before while it has none.
  p.state.ui.running = true;
  p.state.ui.turn_project = p.state.state.store.selected_project.value_or("");
  p.state.ui.turn_chat = p.state.state.store.selected_chat;
  p.frame();
  EXPECT_FALSE(p.h.find_text("1  read_file"));
  p.state.ui.live_trace = {entry("grep  pattern=x", true), entry("web_search  q", std::nullopt)};
  p.frame();
  EXPECT_TRUE(p.h.find_text("2  web_search"));
  EXPECT_FALSE(p.h.find_text("3  apply_patch"));
  EXPECT_EQ(p.state.circuit_pane.routes.builds, 3u);  // the answer's, the waiting turn's, its calls'
  p.frame();
  EXPECT_EQ(p.state.circuit_pane.routes.builds, 3u);  // repaints of the same turn reuse the routes
}

// The Circuit tab's Edit zone (eight tools, the most of any zone) at the window sizes people use:
// its rows of chips are as far apart as a chip's least height and a clear gap, and its last row
// keeps clear of the zone's lower border (the Run zone's title lies 6 + 18 below that border).
TEST(AgentDeskPanes, CircuitEditZoneHasRoomAtEverySize) {
  for (ImVec2 size : {ImVec2(1024, 700), ImVec2(1280, 800), ImVec2(3840, 2160)}) {
    SCOPED_TRACE(std::to_string(int(size.x)) + "x" + std::to_string(int(size.y)));
    Panel p;
    p.h.io().DisplaySize = size;
    p.frames(2);
    p.click("Circuit");
    p.frames(2);
    std::vector<float> rows;  // label tops of the Edit chips, one per row
    for (const char* tool : {"apply_patch", "write_file", "translate", "ast_body", "ast_rename", "create_dir",
                             "move_path", "delete_path"}) {
      const auto t = p.h.find_text(tool);
      ASSERT_TRUE(t) << tool;
      if (std::none_of(rows.begin(), rows.end(), [&](float y) { return std::fabs(y - t->pos.y) < 1; }))
        rows.push_back(t->pos.y);
    }
    std::sort(rows.begin(), rows.end());
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i] - rows[i - 1], 16 + ad::kChipRowGap - 0.01f);
    const auto run = p.h.find_text("Run");
    ASSERT_TRUE(run);
    // The last row's chip ends where its fill (an unlit chip's) ends below its label.
    const auto last = p.h.find_text("delete_path");
    const ImU32 chip_fill = ag::circuit_colour({22, 32, 28, 255});
    const ImVec2 label_mid(last->pos.x + 4, last->pos.y + last->size / 2);
    ASSERT_TRUE(p.h.painted_at(chip_fill, label_mid));
    float chip_bottom = label_mid.y;
    while (chip_bottom < label_mid.y + 40 && p.h.painted_at(chip_fill, ImVec2(label_mid.x, chip_bottom + 0.5f)))
      chip_bottom += 0.5f;
    EXPECT_LE(chip_bottom, run->pos.y - 6 - 18 - 8 + 1.5f);  // its 1-pixel stroke lies inside
  }
}
