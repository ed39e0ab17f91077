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

// A window that opens takes the keyboard without a click: typing goes into its first field, Tab
// walks its controls from there and Shift+Tab back, Enter presses the default button and Escape
// cancels; the field of the pane behind, being edited when the window opened, gets none of it.
// A window whose first control is a button and that asks for no field leaves it to the first
// Tab, and Enter to the default button; an invisible drag item laid first (as the shared windows
// lay one) is passed by.
TEST(WindowKeys, AWindowTakesTheKeyboardAsItOpens) {
  enum class First { Field, Button, DragItemThenField };
  enum class Keys { Type, TabTab, TabTabType, TabShiftTab, Enter, Escape };
  struct Case {
    const char* name;
    First first;
    Keys keys;
    const char* typed;  // into the window's field
    int cancel, create;
    bool open;
  };
  const Case cases[] = {
      {"typing goes into the field", First::Field, Keys::Type, "ab", 0, 0, true},
      {"typing passes the drag item", First::DragItemThenField, Keys::Type, "ab", 0, 0, true},
      {"Enter creates what was typed", First::Field, Keys::Enter, "ab", 0, 1, false},
      {"Escape cancels", First::Field, Keys::Escape, "", 1, 0, false},
      {"Escape cancels past the drag item", First::DragItemThenField, Keys::Escape, "", 1, 0, false},
      {"Tab walks to Create", First::Field, Keys::TabTab, "", 0, 1, false},
      {"Tab walks past the drag item", First::DragItemThenField, Keys::TabTab, "", 0, 1, false},
      {"Shift+Tab walks back to the field", First::Field, Keys::TabShiftTab, "c", 0, 0, true},
      {"a button first: Enter presses the default", First::Button, Keys::Enter, "", 0, 1, false},
      // Tab, Tab: the button, then the field.
      {"a button first: the first Tab lands on it", First::Button, Keys::TabTabType, "z", 0, 0, true},
      {"a button first: Escape cancels", First::Button, Keys::Escape, "", 1, 0, false},
  };
  for (const Case& c : cases) {
    for (Timing timing : test::kTimings) {
      SCOPED_TRACE(std::string(c.name) + ", " + test::timing_name(timing));
      GuiHarness h;
      h.set_timing(timing);
      char behind[32] = "";
      char name[32] = "";
      bool open = false;
      int cancel = 0, create = 0, pick = 0;
      ImRect behind_field;
      auto body = [&] {
        ImGui::InputText("##behind", behind, sizeof behind);
        behind_field = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        if (!open) return;
        ImGui::SetNextWindowPos(ImVec2(300, 200), ImGuiCond_Appearing);
        ImGui::Begin("New item", nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize);
        if (c.first == First::DragItemThenField) {
          ImGuiWindow* w = ImGui::GetCurrentWindow();
          const ImVec2 cursor = w->DC.CursorPos;
          const ImRect all(w->InnerRect.Min, ImMax(w->InnerRect.Max, w->InnerRect.Min + ImVec2(200, 1)));
          const ImGuiID drag = w->GetID("drag");
          if (ImGui::ItemAdd(all, drag, nullptr, ImGuiItemFlags_NoNav)) {
            bool hovered = false, held = false;
            ImGui::ButtonBehavior(all, drag, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
            ImGui::SetItemAllowOverlap();
          }
          ImGui::SetCursorScreenPos(cursor);
        }
        if (c.first == First::Button && ghost_button("Pick", 28)) ++pick;
        ImGui::SetNextItemWidth(200);
        if (c.first != First::Button) first_field();  // a window with a button first asks for none
        ImGui::InputText("##name", name, sizeof name);
        if (cancel_button("Cancel", 28)) ++cancel, open = false;
        ImGui::SameLine();
        if (accent_button("Create", 28) || enter_pressed()) ++create, open = false;
        ImGui::End();
      };
      h.frames(2, body);
      h.click(behind_field.GetCenter(), body);  // the pane's field is being edited
      ASSERT_NE(GImGui->ActiveId, 0u);
      open = true;  // as its button leaves it: no click goes into the window
      h.frames(3, body);
      if (c.first == First::Button) {
        EXPECT_EQ(GImGui->ActiveId, 0u) << "the window's field took the keyboard";
      }
      switch (c.keys) {
        case Keys::Type:
          h.type_text("ab");
          h.frame(body);
          break;
        case Keys::Enter:
          if (c.first != First::Button) h.type_text("ab");
          h.frame(body);
          h.press_key(ImGuiKey_Enter, body);
          break;
        case Keys::Escape: h.press_key(ImGuiKey_Escape, body); break;
        case Keys::TabTab:
          h.press_key(ImGuiKey_Tab, body);
          h.press_key(ImGuiKey_Tab, body);
          h.press_key(ImGuiKey_Space, body);  // the button Tab reached
          break;
        case Keys::TabTabType:
          h.press_key(ImGuiKey_Tab, body);
          h.press_key(ImGuiKey_Tab, body);
          h.type_text("z");
          h.frame(body);
          break;
        case Keys::TabShiftTab:
          h.press_key(ImGuiKey_Tab, body);
          h.set_mods(false, true);
          h.press_key(ImGuiKey_Tab, body);
          h.set_mods(false, false);
          h.type_text("c");
          h.frame(body);
          break;
      }
      h.frames(2, body);
      EXPECT_STREQ(name, c.typed);
      EXPECT_STREQ(behind, "") << "keys reached the pane behind";
      EXPECT_EQ(cancel, c.cancel);
      EXPECT_EQ(create, c.create);
      EXPECT_EQ(open, c.open);
      EXPECT_EQ(pick, 0) << "a key pressed the first button";
    }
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

// When the window that has the keyboard closes, the window shown in front takes it, also where
// a button of the panel behind opened the one that closed: Escape then closes that window too,
// where the keys went to the panel clicked last.
TEST(WindowKeys, TheWindowInFrontTakesTheKeyboardWhenTheOneAboveItCloses) {
  for (Timing timing : test::kTimings) {
    SCOPED_TRACE(test::timing_name(timing));
    GuiHarness h;
    h.set_timing(timing);
    bool first = false, second = false;
    char name[16] = "", other[16] = "";
    const auto window = [](const char* title, bool& open, ImVec2 at, char (&field)[16]) {
      if (!open) return;
      ImGui::SetNextWindowPos(at);
      ImGui::SetNextWindowSize(ImVec2(240, 120));
      if (ImGui::Begin(title, &open)) ImGui::InputText("##name", field, sizeof field);
      ImGui::End();
    };
    auto body = [&] {
      if (ghost_button("Open first", 28)) first = true;
      if (ghost_button("Open second", 28)) second = true;
      window("First", first, ImVec2(300, 200), name);
      window("Second", second, ImVec2(360, 260), other);
    };
    h.frame(body);
    const auto at = [&](const char* text) {
      const auto t = h.find_text(text);
      EXPECT_TRUE(t) << text;
      return t ? ImVec2(t->pos.x + 4, t->pos.y + 4) : ImVec2(-100, -100);
    };
    h.click(at("Open first"), body);
    h.frames(2, body);
    h.click(at("Open second"), body);
    h.frames(2, body);
    ASSERT_TRUE(first && second);
    h.press_key(ImGuiKey_Escape, body);
    h.frames(2, body);
    ASSERT_FALSE(second);
    EXPECT_TRUE(first);
    // The first Tab lands on the window's first field.
    h.press_key(ImGuiKey_Tab, body);
    h.type_text("k");
    h.frames(2, body);
    EXPECT_STREQ(name, "k");
    h.press_key(ImGuiKey_Escape, body);  // leaves the field
    h.press_key(ImGuiKey_Escape, body);
    h.frames(2, body);
    EXPECT_FALSE(first) << "the window left in front did not take Escape";
  }
}

}  // namespace
}  // namespace wd::window_keys
