// Escape and Enter in windows: Escape closes the focused front window (through its close button,
// or its own Cancel), after a pop-up or an edited field has taken the first one; Enter presses the
// default button unless a multi-line field holds it; Tab goes from field to field.
#include "wd/window_keys.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "support/gui_harness.hpp"
#include "wd/buttons.hpp"

namespace wd::window_keys {
namespace {

using test::GuiHarness;
using test::Timing;

struct Dialog {
  bool open = true;
  int cancelled = 0;
  int accepted = 0;
  bool popup = false;
  char line[32] = "x";
  char lines[64] = "y";
  void operator()() {
    if (!open) return;
    ImGui::SetNextWindowPos(ImVec2(300, 200));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    if (ImGui::Begin("Dialog", &open)) {
      ImGui::InputText("##line", line, sizeof line);
      ImGui::InputTextMultiline("##lines", lines, sizeof lines, ImVec2(200, 60));
      if (popup) {
        ImGui::OpenPopup("menu");
        popup = false;
      }
      if (ImGui::BeginPopup("menu")) {
        ImGui::TextUnformatted("item");
        ImGui::EndPopup();
      }
      if (escape_pressed()) ++cancelled;
      if (enter_pressed()) ++accepted;
    }
    ImGui::End();
  }
};

TEST(WindowKeys, EscapeClosesTheFocusedFrontWindowAfterWhatHoldsIt) {
  for (Timing timing : test::kTimings) {
    SCOPED_TRACE(test::timing_name(timing));
    GuiHarness h;
    h.set_timing(timing);
    Dialog d;
    auto body = [&] { d(); };
    h.frames(2, body);
    // A pop-up takes the first Escape.
    d.popup = true;
    h.frames(2, body);
    ASSERT_TRUE(ImGui::IsPopupOpen("menu", ImGuiPopupFlags_AnyPopupId));
    h.press_key(ImGuiKey_Escape, body);
    EXPECT_FALSE(ImGui::IsPopupOpen("menu", ImGuiPopupFlags_AnyPopupId));
    EXPECT_TRUE(d.open);
    // A field being edited takes the next.
    h.click(ImVec2(330, 235), body);
    ASSERT_NE(ImGui::GetActiveID(), 0u);
    h.press_key(ImGuiKey_Escape, body);
    EXPECT_EQ(ImGui::GetActiveID(), 0u);
    EXPECT_TRUE(d.open);
    EXPECT_EQ(d.cancelled, 0);
    // Then Escape closes the window, acting on nothing else.
    h.press_key(ImGuiKey_Escape, body);
    h.frames(2, body);
    EXPECT_FALSE(d.open);
    EXPECT_EQ(d.cancelled, 1);
    EXPECT_EQ(d.accepted, 0);
  }
}

TEST(WindowKeys, EnterPressesTheDefaultButtonOutsideMultiLineFields) {
  GuiHarness h;
  Dialog d;
  auto body = [&] { d(); };
  h.frames(2, body);
  h.press_key(ImGuiKey_Enter, body);
  EXPECT_EQ(d.accepted, 1);
  h.click(ImVec2(330, 235), body);  // the one-line field: Enter leaves it and accepts
  h.press_key(ImGuiKey_Enter, body);
  EXPECT_EQ(d.accepted, 2);
  // Tab goes from the one-line field to the multi-line one, where Enter is a new line.
  h.click(ImVec2(330, 235), body);
  const ImGuiID line_field = ImGui::GetActiveID();
  ASSERT_NE(line_field, 0u);
  h.press_key(ImGuiKey_Tab, body);
  h.frame(body);
  ASSERT_NE(ImGui::GetActiveID(), 0u);
  EXPECT_NE(ImGui::GetActiveID(), line_field);
  EXPECT_EQ(d.accepted, 2);
  h.press_key(ImGuiKey_End, body);
  h.press_key(ImGuiKey_Enter, body);
  EXPECT_EQ(d.accepted, 2);
  EXPECT_STREQ(d.lines, "y\n");
  EXPECT_TRUE(d.open);
}

// The panel behind the dialog takes the focus (a click on it): the dialog stays in front but the
// keys are the panel's.
// Tab goes on from the last field to the window's buttons, one after the other; Space presses
// the one that has the focus, and only that one.
TEST(WindowKeys, TabReachesTheButtons) {
  GuiHarness h;
  char name[32] = "";
  int cancel = 0, create = 0;
  ImRect field;
  auto body = [&] {
    ImGui::SetNextWindowPos(ImVec2(300, 200));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("New item");
    ImGui::InputText("##name", name, sizeof name);
    field = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (ghost_button("Cancel", 28)) ++cancel;
    ImGui::SameLine();
    if (accent_button("Create", 28)) ++create;
    ImGui::End();
  };
  h.frames(2, body);
  h.click(field.GetCenter(), body);
  h.type_text("a");
  h.frames(2, body);
  h.press_key(ImGuiKey_Tab, body);
  h.frames(2, body);
  EXPECT_EQ(GImGui->ActiveId, 0u) << "the field was left";
  EXPECT_NE(GImGui->NavId, 0u) << "the focus is on the first button";
  h.press_key(ImGuiKey_Space, body);
  h.frames(2, body);
  EXPECT_EQ(cancel, 1);
  EXPECT_EQ(create, 0);
  h.press_key(ImGuiKey_Tab, body);
  h.frames(2, body);
  h.press_key(ImGuiKey_Space, body);
  h.frames(2, body);
  EXPECT_EQ(cancel, 1);
  EXPECT_EQ(create, 1);
  EXPECT_STREQ(name, "a");
}

// Enter on the button Tab reached presses that button (Cancel does not create); Enter in the
// field still confirms with the default button, once.
TEST(WindowKeys, EnterPressesTheFocusedButton) {
  for (Timing timing : test::kTimings) {
    SCOPED_TRACE(test::timing_name(timing));
    GuiHarness h;
    h.set_timing(timing);
    char name[32] = "";
    int cancel = 0, create = 0;
    ImRect field;
    auto body = [&] {
      ImGui::SetNextWindowPos(ImVec2(300, 200));
      ImGui::SetNextWindowSize(ImVec2(300, 200));
      ImGui::Begin("New item");
      ImGui::InputText("##name", name, sizeof name);
      field = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      if (ghost_button("Cancel", 28)) ++cancel;
      ImGui::SameLine();
      if (accent_button("Create", 28) || enter_pressed()) ++create;
      ImGui::End();
    };
    h.frames(2, body);
    h.click(field.GetCenter(), body);
    h.type_text("a");
    h.frames(2, body);
    h.press_key(ImGuiKey_Tab, body);
    h.frames(2, body);
    h.press_key(ImGuiKey_Enter, body);
    h.frames(2, body);
    EXPECT_EQ(cancel, 1);
    EXPECT_EQ(create, 0) << "Enter on Cancel created the item";
    h.press_key(ImGuiKey_Tab, body);
    h.frames(2, body);
    h.press_key(ImGuiKey_Enter, body);
    h.frames(2, body);
    EXPECT_EQ(cancel, 1);
    EXPECT_EQ(create, 1);
    h.click(field.GetCenter(), body);
    h.press_key(ImGuiKey_Enter, body);
    h.frames(2, body);
    EXPECT_EQ(create, 2) << "Enter in the field confirms";
    EXPECT_EQ(cancel, 1);
  }
}

TEST(WindowKeys, AWindowWithoutTheFocusIgnoresTheKeys) {
  GuiHarness h;
  Dialog d;
  auto body = [&] { d(); };
  h.frames(2, body);
  h.click(ImVec2(50, 50), body);
  h.press_key(ImGuiKey_Escape, body);
  h.press_key(ImGuiKey_Enter, body);
  h.frames(2, body);
  EXPECT_TRUE(d.open);
  EXPECT_EQ(d.cancelled, 0);
  EXPECT_EQ(d.accepted, 0);
}

}  // namespace
}  // namespace wd::window_keys
