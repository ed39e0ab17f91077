// The Plan tab in the headless fixture: its message cards, the empty plan, adding and naming a
// step, the progress header and "Clear finished", and a running turn leaving the plan alone.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>

#include "i18n.hpp"
#include "panels/agent_desk/plan_pane.hpp"
#include "support/gui_harness.hpp"
#include "wd/textures.hpp"

namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;
using ad::PlanStatus;

namespace {

struct Pane {
  wd::test::GuiHarness h{ImVec2(900, 700)};
  ad::AgentDeskState state;
  ag::PlanPaneState pane;
  bool running = false;
  Pane() {
    wd::set_current_lang(h.context(), wd::AppLocale::En);
    ad::AgentDeskProject p;
    p.id = "proj_1";
    ad::AgentDeskChat c;
    c.id = "chat_1";
    p.chats.push_back(c);
    state.store.projects.push_back(p);
    state.store.selected_project = "proj_1";
    state.store.selected_chat = "chat_1";
  }
  wd::test::Body body() {
    return [this] { ag::show_plan_pane(pane, state, running); };
  }
  void frame() { h.frame(body()); }
  std::vector<ad::PlanItem>& plan() { return state.store.projects[0].chats[0].plan; }
  bool shows(std::string_view t) { return h.find_text(t).has_value(); }
  void click(std::string_view t) {
    const auto found = h.find_text(t);
    ASSERT_TRUE(found) << "not drawn: " << t;
    h.click(ImVec2(found->pos.x + 3, found->pos.y + found->size / 2), body());
  }
};

}  // namespace

TEST(PlanPaneView, MessageCardsWithoutProjectOrChat) {
  Pane p;
  p.state.store.selected_chat = "chat_gone";
  p.frame();
  EXPECT_TRUE(p.shows("Select a chat to see its plan."));
  EXPECT_FALSE(p.shows("Add step"));
  p.state.store.selected_project.reset();
  p.frame();
  EXPECT_TRUE(p.shows("Select a project first."));
}

TEST(PlanPaneView, EmptyPlanAddsAStepAndNamesIt) {
  Pane p;
  p.frame();
  EXPECT_TRUE(p.shows("0 / 0"));
  EXPECT_TRUE(p.shows("No plan yet"));
  EXPECT_FALSE(p.shows("Clear finished"));
  p.click("Add step");
  ASSERT_EQ(p.plan().size(), 1u);
  EXPECT_EQ(p.plan()[0], (ad::PlanItem{"1", "New step", PlanStatus::pending}));
  EXPECT_TRUE(p.state.dirty);
  ASSERT_TRUE(p.pane.edit);
  p.state.dirty = false;
  p.frame();  // the editor asks for the keyboard
  EXPECT_FALSE(p.pane.edit->focus_pending);
  p.frame();  // and has it, its text selected
  p.h.type_text("Write the tests");
  p.frame();
  EXPECT_EQ(p.pane.edit->text, "Write the tests");
  p.h.press_key(ImGuiKey_Enter, p.body());
  EXPECT_FALSE(p.pane.edit);
  EXPECT_EQ(p.plan()[0].title, "Write the tests");
  EXPECT_TRUE(p.state.dirty);
  p.frame();
  EXPECT_TRUE(p.shows("Write the tests"));
  EXPECT_FALSE(p.shows("No plan yet"));
}

TEST(PlanPaneView, ProgressAndClearFinished) {
  Pane p;
  p.plan() = {{"1", "Read", PlanStatus::done}, {"2", "Skip", PlanStatus::cancelled}, {"3", "Write", PlanStatus::pending}};
  p.frame();
  EXPECT_TRUE(p.shows("1 / 2"));
  p.click("Clear finished");
  ASSERT_EQ(p.plan().size(), 1u);
  EXPECT_EQ(p.plan()[0].id, "3");
  EXPECT_TRUE(p.state.dirty);
  p.frame();
  EXPECT_TRUE(p.shows("0 / 1"));
  EXPECT_FALSE(p.shows("Clear finished"));
}

TEST(PlanPaneView, ARunningTurnLeavesThePlanAlone) {
  Pane p;
  p.plan() = {{"1", "Read", PlanStatus::done}, {"2", "Write", PlanStatus::pending}};
  p.running = true;
  p.frame();
  p.click("Add step");
  p.click("Clear finished");
  p.click("Write");  // the title does not open its editor
  EXPECT_EQ(p.plan().size(), 2u);
  EXPECT_FALSE(p.pane.edit);
  EXPECT_FALSE(p.state.dirty);
  // An editor left open when the turn started still closes with Escape, and Enter keeps it open.
  p.pane.edit = ad::PlanTitleEdit{"2", "Write more", "Write", false};
  p.frame();
  p.h.press_key(ImGuiKey_Enter, p.body());
  EXPECT_TRUE(p.pane.edit);
  EXPECT_EQ(p.plan()[1].title, "Write");
  p.h.press_key(ImGuiKey_Escape, p.body());
  EXPECT_FALSE(p.pane.edit);
  EXPECT_EQ(p.plan()[1].title, "Write");
}

// A board as large as a 4K screen: its dot grid must stay within one draw list's 16-bit vertex
// index, from the texture tile or, without a texture cache, as the dots the clip shows.
TEST(PlanPaneView, BoardOfAFourKScreenFitsOneDrawList) {
  struct Sink final : wd::textures::Uploader {
    int made = 0;
    ImTextureID create(const wd::textures::RgbaImage&) override {
      ++made;
      return reinterpret_cast<ImTextureID>(std::uintptr_t{7});
    }
    void destroy(ImTextureID) override {}
  } sink;
  wd::jobs::JobRunner runner;
  {
    wd::textures::TextureCache cache(sink, runner);
    for (wd::textures::TextureCache* textures : {static_cast<wd::textures::TextureCache*>(nullptr), &cache}) {
      Pane p;
      p.h.io().DisplaySize = ImVec2(3840, 2160);
      // With offsets allowed an overflowing list is measured here instead of stopping the frame.
      p.h.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
      int most = 0;
      p.h.frame([&] {
        ag::show_plan_pane(p.pane, p.state, false, textures);
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) most = std::max(most, w->DrawList->VtxBuffer.Size);
      });
      EXPECT_LT(most, 1 << 16) << (textures ? "tiled" : "plain");
      EXPECT_TRUE(p.shows("No plan yet"));
    }
    EXPECT_EQ(sink.made, 1);  // the tile, made once
  }
  runner.shutdown();
}
