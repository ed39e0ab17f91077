// The plan's step cards in the headless fixture: numbering, the node toggling done, the hover
// buttons by status, title editing (Escape wins over Enter, a blank title keeps the old one),
// and nothing clickable while a turn runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "agent_desk/store.hpp"

#include "i18n.hpp"
#include "panels/agent_desk/panel.hpp"
#include "panels/agent_desk/plan_rows.hpp"
#include "support/gui_harness.hpp"
#include "wd/paint.hpp"

namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;
using ad::PlanStatus;

namespace {

struct Rows {
  wd::test::GuiHarness h{ImVec2(900, 700)};
  std::vector<ad::PlanItem> steps;
  std::optional<ag::PlanEditState> edit;
  bool read_only = false;
  std::vector<ag::PlanRowAction> actions;
  Rows() { wd::set_current_lang(h.context(), wd::AppLocale::En); }
  wd::test::Body body() {
    return [this] {
      std::vector<ag::PlanRowAction> now;
      ag::show_plan_rows(800, steps, edit ? &*edit : nullptr, read_only, 0.5f, now);
      actions.insert(actions.end(), now.begin(), now.end());
    };
  }
  void frame() { h.frame(body()); }
  // The centre of step i's node: rows are 48 high, 8 apart, from the window's content origin.
  ImVec2 node(int i) const { return ImVec2(8 + 18, 8 + 24 + 56.0f * i); }
  bool apply() {
    const bool changed = ag::apply_plan_actions(steps, edit, actions);
    actions.clear();
    return changed;
  }
};

}  // namespace

TEST(PlanRows, NumbersStatusChipsAndTheNodeToggle) {
  EXPECT_EQ(ag::plan_step_number(0), "01");
  EXPECT_EQ(ag::plan_step_number(9), "10");
  EXPECT_EQ(ag::plan_step_number(122), "123");
  Rows r;
  r.steps = {{"1", "Read the code", PlanStatus::done}, {"2", "Write the fix", PlanStatus::pending}};
  r.frame();
  EXPECT_TRUE(r.h.find_text("01"));
  EXPECT_TRUE(r.h.find_text("02"));
  EXPECT_TRUE(r.h.find_text("Done"));
  EXPECT_TRUE(r.h.find_text("Pending"));
  EXPECT_TRUE(r.h.find_text("Write the fix"));
  r.h.click(r.node(1), r.body());
  ASSERT_TRUE(r.apply());
  EXPECT_EQ(r.steps[1].status, PlanStatus::done);
  r.h.click(r.node(0), r.body());
  r.apply();
  EXPECT_EQ(r.steps[0].status, PlanStatus::pending);  // done goes back to pending
}

TEST(PlanRows, HoverButtonsStartCancelAndRestore) {
  Rows r;
  r.steps = {{"1", "Step", PlanStatus::pending}};
  r.frame();
  // Slot A sits 32 and slot B 12 left of the status chip, whose width follows its label.
  auto chip_left = [&](std::string_view label) { return 8 + 800 - 8 - std::max(wd::paint::text_width(label, 10.5f) + 14, 44.0f); };
  r.h.click(ImVec2(chip_left("Pending") - 32, r.node(0).y), r.body());
  ASSERT_TRUE(r.apply());
  EXPECT_EQ(r.steps[0].status, PlanStatus::in_progress);
  r.h.click(ImVec2(chip_left("In progress") - 32, r.node(0).y), r.body());  // no slot A while running
  EXPECT_TRUE(r.actions.empty());
  r.h.click(ImVec2(chip_left("In progress") - 12, r.node(0).y), r.body());
  r.apply();
  EXPECT_EQ(r.steps[0].status, PlanStatus::cancelled);
  r.h.click(ImVec2(chip_left("Cancelled") - 12, r.node(0).y), r.body());
  r.apply();
  EXPECT_EQ(r.steps[0].status, PlanStatus::pending);
}

TEST(PlanRows, TitleEditingCommitCancelAndBlank) {
  Rows r;
  r.steps = {{"1", "Old title", PlanStatus::pending}};
  r.frame();
  const auto title = r.h.find_text("Old title");
  ASSERT_TRUE(title);
  r.h.click(ImVec2(title->pos.x + 5, title->pos.y + 6), r.body());
  r.apply();
  ASSERT_TRUE(r.edit);
  EXPECT_EQ(r.edit->id, "1");
  r.frame();
  r.frame();
  // Escape and Enter together cancel.
  r.h.io().KeysDown[ImGuiKey_Escape] = true;
  r.h.io().KeysDown[ImGuiKey_Enter] = true;
  r.frame();
  r.h.io().KeysDown[ImGuiKey_Escape] = false;
  r.h.io().KeysDown[ImGuiKey_Enter] = false;
  EXPECT_FALSE(r.apply());
  EXPECT_FALSE(r.edit);
  EXPECT_EQ(r.steps[0].title, "Old title");

  // A blank commit keeps the old title; a typed one replaces it.
  r.edit = ag::PlanEditState{"1", "   ", "Old title", true};
  r.actions = {ag::plan_action::CommitEdit{}};
  EXPECT_FALSE(r.apply());
  EXPECT_EQ(r.steps[0].title, "Old title");
  r.edit = ag::PlanEditState{"1", "  New title ", "Old title", true};
  r.actions = {ag::plan_action::CommitEdit{}};
  EXPECT_TRUE(r.apply());
  EXPECT_EQ(r.steps[0].title, "New title");
}

TEST(PlanRows, NothingIsClickableWhileATurnRuns) {
  Rows r;
  r.read_only = true;
  r.steps = {{"1", "Step one", PlanStatus::pending}, {"2", "Step two", PlanStatus::in_progress}};
  r.frame();
  r.h.click(r.node(0), r.body());
  r.h.click(ImVec2(8 + 800 - 8 - 44 - 32, r.node(0).y), r.body());
  const auto title = r.h.find_text("Step two");
  ASSERT_TRUE(title);
  r.h.click(ImVec2(title->pos.x + 5, title->pos.y + 6), r.body());
  EXPECT_TRUE(r.actions.empty());
}

namespace {

// A step title typed in the plan pane but neither confirmed nor left when the session ends is
// the title the exit step writes, as Enter would have made it.
TEST(PlanPaneExit, ATitleBeingTypedWhenTheSessionEndsIsWrittenByTheExitStep) {
  wd::test::GuiHarness h{ImVec2(900, 700)};
  wd::set_current_lang(h.context(), wd::AppLocale::En);
  char pattern[] = "/tmp/workdeck-plan-exit-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  ag::AgentDeskPanel panel;
  panel.loaded = true;
  panel.store_path = dir / "agent_desk.json";
  ad::AgentDeskProject project;
  project.id = "proj_1";
  ad::AgentDeskChat chat;
  chat.id = "chat_1";
  chat.plan = {{"1", "Read", PlanStatus::pending}};
  project.chats.push_back(chat);
  panel.state.store.projects.push_back(project);
  panel.state.store.selected_project = "proj_1";
  panel.state.store.selected_chat = "chat_1";
  auto body = [&] { ag::show_plan_pane(panel.plan_pane, panel.state, false); };
  h.frame(body);
  const auto title = h.find_text("Read");
  ASSERT_TRUE(title);
  h.click(ImVec2(title->pos.x + 3, title->pos.y + title->size / 2), body);
  ASSERT_TRUE(panel.plan_pane.edit) << "a click on the title opens its editor";
  h.frame(body);
  h.frame(body);
  h.type_text("Typed");
  h.frame(body);
  ASSERT_EQ(panel.plan_pane.edit->text, "Typed");

  ag::flush_agent_desk(panel);
  EXPECT_FALSE(panel.plan_pane.edit);
  wd::store::LoadReport report;
  const ad::AgentDeskStore disk = ad::load_agent_store(panel.store_path, report);
  ASSERT_EQ(disk.projects.size(), 1u);
  ASSERT_EQ(disk.projects[0].chats.size(), 1u);
  ASSERT_EQ(disk.projects[0].chats[0].plan.size(), 1u);
  EXPECT_EQ(disk.projects[0].chats[0].plan[0].title, "Typed");
  std::filesystem::remove_all(dir);
}

}  // namespace
