// The plan pane's actions on a chat's plan: new step ids, the order edits are applied in, blank
// titles, what applies while a turn runs, and the header figures.
#include <gtest/gtest.h>

#include "agent_desk/plan_pane.hpp"
#include "agent_desk/store.hpp"

namespace ad = wd::agent_desk;
namespace act = ad::plan_pane_action;
using ad::PlanStatus;

namespace {

// Builds one project with one chat, both selected, because the actions work on the selected chat.
// The order matters: push_back copies here, so the chat must be complete before it goes into the
// project, and the project before it goes into the store.
ad::AgentDeskStore store_with(std::vector<ad::PlanItem> plan) {
  ad::AgentDeskStore s;
  ad::AgentDeskProject p;
  p.id = "proj_1";
  ad::AgentDeskChat c;
  c.id = "chat_1";
  c.plan = std::move(plan);
  p.chats.push_back(c);
  s.projects.push_back(p);
  s.selected_project = "proj_1";
  s.selected_chat = "chat_1";
  return s;
}

// Needs a selected chat, as the pointer is dereferenced unchecked. The result refers into the
// store and shows later edits.
const std::vector<ad::PlanItem>& plan_of(ad::AgentDeskStore& s) { return ad::selected_chat_mut(s)->plan; }

}  // namespace

TEST(PlanPane, NewStepIdsComeFromTheLargestNumericId) {
  struct Case {
    std::vector<std::string> ids;
    std::string next;
  };
  // The next id is one more than the largest id that reads as a number, or "1" when none does. One
  // leading plus is allowed, so "+9" counts as 9 and gives "10", while "++4" does not count and
  // leaves 5, giving "6". Leading zeros are fine ("007" is 7), but a minus sign, a lone plus or a
  // trailing space disqualifies an id.
  const Case cases[] = {
      {{"a", "7", "+9"}, "10"},
      {{"-3", "x"}, "1"},
      {{}, "1"},
      {{"4294967295"}, "4294967296"},  // no wrap to 0
      {{"4294967296", "2"}, "3"},      // beyond 32 bits: not a number
      {{"007", "+", "3 "}, "8"},
      {{"++4", "5"}, "6"},
  };
  for (const auto& c : cases) {
    std::vector<ad::PlanItem> plan;
    for (const auto& id : c.ids) plan.push_back({id, "t", PlanStatus::pending});
    EXPECT_EQ(ad::next_plan_step_id(plan), c.next) << testing::PrintToString(c.ids);
  }
}

TEST(PlanPane, AddStepAppendsAPendingStepAndOpensItsEditor) {
  auto s = store_with({{"a", "A", PlanStatus::done}, {"7", "B", PlanStatus::pending}, {"+9", "C", PlanStatus::pending}});
  std::optional<ad::PlanTitleEdit> edit;
  ASSERT_TRUE(ad::apply_plan_pane_actions(s, edit, {act::AddStep{}}, false, "New step"));
  ASSERT_EQ(plan_of(s).size(), 4u);
  EXPECT_EQ(plan_of(s).back(), (ad::PlanItem{"10", "New step", PlanStatus::pending}));
  // The editor opens on the new step with its default title both as the text being edited and as
  // the title to compare with. The last member is true for an editor just opened; the editors
  // already open in the table below have it false.
  EXPECT_EQ(edit, (ad::PlanTitleEdit{"10", "New step", "New step", true}));
}

TEST(PlanPane, ActionsAsATable) {
  // One step each of pending, done and cancelled, so a single plan covers the three toggles, and
  // clearing finished steps leaves just the first.
  const std::vector<ad::PlanItem> base{
      {"1", "Read", PlanStatus::pending}, {"2", "Write", PlanStatus::done}, {"3", "Test", PlanStatus::cancelled}};
  // The changed member is about the plan and not the editor: cancelling closes the editor and
  // still reports false, as does a commit that leaves the title as it was.
  struct Case {
    const char* name;
    std::vector<ad::PlanAction> actions;
    bool running;
    std::optional<ad::PlanTitleEdit> edit_before;
    std::vector<ad::PlanItem> plan_after;
    std::optional<ad::PlanTitleEdit> edit_after;
    bool changed;
  };
  // The spaces around the draft let one row prove that a commit trims, and let others prove that
  // an editor left open keeps its text untouched.
  const ad::PlanTitleEdit editing1{"1", "  Read again  ", "Read", false};
  // Actions apply to the step named by id, and an unknown id is skipped without an error. During a
  // running turn a commit is ignored and leaves the editor open, so in the last row the title
  // stays "Read" although CommitEdit comes before CancelEdit.
  const Case cases[] = {
      {"toggle pending to done", {act::ToggleDone{"1"}}, false, {},
       {{"1", "Read", PlanStatus::done}, base[1], base[2]}, {}, true},
      {"toggle done to pending", {act::ToggleDone{"2"}}, false, {},
       {base[0], {"2", "Write", PlanStatus::pending}, base[2]}, {}, true},
      {"toggle cancelled to pending, not done", {act::ToggleDone{"3"}}, false, {},
       {base[0], base[1], {"3", "Test", PlanStatus::pending}}, {}, true},
      {"set status", {act::SetStatus{"1", PlanStatus::in_progress}}, false, {},
       {{"1", "Read", PlanStatus::in_progress}, base[1], base[2]}, {}, true},
      {"unknown id does nothing", {act::ToggleDone{"9"}, act::SetStatus{"9", PlanStatus::done}}, false, {}, base, {}, false},
      {"commit trims the title", {act::CommitEdit{}}, false, editing1,
       {{"1", "Read again", PlanStatus::pending}, base[1], base[2]}, {}, true},
      {"blank commit keeps the old title", {act::CommitEdit{}}, false, ad::PlanTitleEdit{"1", " \t ", "Read", false}, base,
       {}, false},
      {"unchanged commit is no change", {act::CommitEdit{}}, false, ad::PlanTitleEdit{"1", "Read", "Read", false}, base, {},
       false},
      {"cancel closes without change", {act::CancelEdit{}}, false, editing1, base, {}, false},
      // The user clicked another title: the commit of the old one is raised after the new
      // BeginEdit but applied before it.
      {"commit before a new begin", {act::BeginEdit{"2", "Write"}, act::CommitEdit{}}, false, editing1,
       {{"1", "Read again", PlanStatus::pending}, base[1], base[2]}, ad::PlanTitleEdit{"2", "Write", "Write", true}, true},
      {"begin on a missing step", {act::BeginEdit{"9", "x"}}, false, {}, base, {}, false},
      {"clear finished closes the editor of a done step", {act::ClearFinished{}}, false,
       ad::PlanTitleEdit{"2", "W", "Write", false}, {base[0]}, {}, true},
      {"clear finished keeps the editor of a kept step", {act::ClearFinished{}}, false, editing1, {base[0]}, editing1, true},
      {"while a turn runs only cancel applies",
       {act::AddStep{}, act::ClearFinished{}, act::ToggleDone{"1"}, act::SetStatus{"1", PlanStatus::done},
        act::BeginEdit{"2", "Write"}, act::CommitEdit{}},
       true, editing1, base, editing1, false},
      {"cancel while a turn runs", {act::CommitEdit{}, act::CancelEdit{}}, true, editing1, base, {}, false},
  };
  for (const auto& c : cases) {
    // The call edits both the store and the editor in place, so each row starts from its own
    // copies.
    auto s = store_with(base);
    auto edit = c.edit_before;
    const bool changed = ad::apply_plan_pane_actions(s, edit, c.actions, c.running, "New step");
    EXPECT_EQ(changed, c.changed) << c.name;
    EXPECT_EQ(plan_of(s), c.plan_after) << c.name;
    EXPECT_EQ(edit, c.edit_after) << c.name;
  }
}

TEST(PlanPane, ActionsWithoutASelectedChatChangeNothing) {
  auto s = store_with({{"1", "Read", PlanStatus::pending}});
  s.selected_chat.reset();
  // The editor starts open to show that it is closed when no chat is selected, even though nothing
  // is committed.
  std::optional<ad::PlanTitleEdit> edit = ad::PlanTitleEdit{"1", "x", "Read", false};
  EXPECT_FALSE(ad::apply_plan_pane_actions(s, edit, {act::AddStep{}, act::ToggleDone{"1"}, act::CommitEdit{}}, false, "N"));
  // Read straight from the store, since plan_of() needs a selected chat.
  EXPECT_EQ(s.projects[0].chats[0].plan.size(), 1u);
  EXPECT_FALSE(edit);
}

TEST(PlanPane, ProgressFigures) {
  struct Case {
    std::vector<PlanStatus> statuses;
    std::size_t done, total;
    bool in_progress, finished;
  };
  using enum PlanStatus;
  // Cancelled steps are left out of the total unless the whole plan is cancelled: done, cancelled,
  // pending gives 1 of 2, but three cancelled steps give 0 of 3. The finished flag means that some
  // step is done or cancelled, not that the plan is complete, so it is true in the third row with
  // a step still pending.
  const Case cases[] = {
      {{}, 0, 0, false, false},
      {{cancelled, cancelled, cancelled}, 0, 3, false, true},
      {{done, cancelled, pending}, 1, 2, false, true},
      {{in_progress, pending}, 0, 2, true, false},
  };
  for (const auto& c : cases) {
    std::vector<ad::PlanItem> plan;
    // The id is worked out before the step is added, so the steps are numbered from "1".
    for (auto st : c.statuses) plan.push_back({std::to_string(plan.size() + 1), "t", st});
    const auto p = ad::plan_progress(plan);
    EXPECT_EQ(p.done, c.done);
    EXPECT_EQ(p.total, c.total);
    EXPECT_EQ(p.in_progress, c.in_progress);
    EXPECT_EQ(p.finished, c.finished);
  }
}
