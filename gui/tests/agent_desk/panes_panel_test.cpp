// AgentDesk's panel with its Plan and Circuit tabs in the headless fixture: a plan edited in the
// Plan tab reaches "agent_desk.json" in the same frame, and the Circuit tab draws the calls of the
// chat's last answer and then those of a running turn.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent_desk/store.hpp"
#include "desk_fixture.hpp"
#include "i18n.hpp"
#include "panels/agent_desk/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "wd/textures.hpp"
#include "repaint.hpp"
#include "support/wait.hpp"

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

// A turn that waits on the model draws the window at most once a second while nothing arrives:
// once its rows have slid in, drawn only when a frame is asked for, three seconds take at most
// four frames, and the waiting indicators still move.
TEST(AgentDeskPanes, AWaitingTurnRedrawsAtMostOnceASecond) {
  Panel p;
  p.state.ui.running = true;
  p.state.ui.started_at = std::chrono::steady_clock::now();
  p.state.ui.turn_project = p.state.state.store.selected_project.value_or("");
  p.state.ui.turn_chat = p.state.state.store.selected_chat;
  // The "Thinking" row slides in first (its frames follow the harness's clock, a step a frame).
  for (int i = 0; i < 120; ++i) {
    wd::clear_repaint_request();
    p.frame();
    // A frame asked for at once (a list settling its scroll bar) is no sign the slide ended.
    if (wd::asked_repaint_delay().value_or(0.033) > 0.033 + 1e-6) break;
  }
  ASSERT_GT(wd::asked_repaint_delay().value_or(0.033), 0.033 + 1e-6);
  int frames = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  EXPECT_TRUE(wd::testsupport::wait_until(
      [&] {
        if (const auto due = wd::pending_repaint(); due && *due <= 0) {
          wd::clear_repaint_request();
          p.frame();
          ++frames;
        }
        return std::chrono::steady_clock::now() >= end;
      },
      std::chrono::seconds(30)));
  EXPECT_LE(frames, 4);
  EXPECT_GE(frames, 2);
}

// The Plan tab with a step in progress moves its pulse with a waiting turn, at most once a second,
// and draws nothing of its own once no turn runs: a step left in progress is no animation.
TEST(AgentDeskPanes, APlanInProgressRedrawsOnlyWithAWaitingTurnAndAtMostOnceASecond) {
  Panel p;
  p.click("Plan");
  p.chat().plan = {ad::PlanItem{"1", "Read the code", ad::PlanStatus::done},
                   ad::PlanItem{"2", "Fix the build", ad::PlanStatus::in_progress},
                   ad::PlanItem{"3", "Run the tests", ad::PlanStatus::pending}};
  p.frame();
  ASSERT_TRUE(p.h.find_text("Fix the build"));
  const auto frames_in = [&](std::chrono::seconds span) {
    int frames = 0;
    const auto end = std::chrono::steady_clock::now() + span;
    EXPECT_TRUE(wd::testsupport::wait_until(
        [&] {
          if (const auto due = wd::pending_repaint(); due && *due <= 0) {
            wd::clear_repaint_request();
            p.frame();
            ++frames;
          }
          return std::chrono::steady_clock::now() >= end;
        },
        std::chrono::seconds(30)));
    return frames;
  };
  for (int i = 0; i < 3; ++i) {
    wd::clear_repaint_request();
    p.frame();
  }
  EXPECT_EQ(frames_in(std::chrono::seconds(1)), 0) << "a plan at rest asks for frames";

  p.state.ui.running = true;
  p.state.ui.started_at = std::chrono::steady_clock::now();
  p.state.ui.turn_project = p.state.state.store.selected_project.value_or("");
  p.state.ui.turn_chat = p.state.state.store.selected_chat;
  for (int i = 0; i < 120; ++i) {
    wd::clear_repaint_request();
    p.frame();
    if (std::abs(wd::asked_repaint_delay().value_or(0.033) - 0.033) > 1e-6) break;
  }
  const int waiting = frames_in(std::chrono::seconds(3));
  EXPECT_LE(waiting, 4);
  EXPECT_GE(waiting, 2);
}
