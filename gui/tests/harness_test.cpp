// The fixture itself: what later panel tests rely on.
#include "support/gui_harness.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "input_queue.hpp"
#include "wd/buttons.hpp"

namespace wd::test {
namespace {

TEST(GuiHarness, FindsDrawnTextWithSpacesAndSizes) {
  GuiHarness h(ImVec2(800, 600));
  h.frame([] {
    ImGui::TextUnformatted("Hello wide   world");
    ImGui::TextUnformatted("简体中文 → 12");
  });
  auto hello = h.find_text("Hello wide   world");
  ASSERT_TRUE(hello);
  EXPECT_NEAR(hello->pos.x, 8.0f, 0.5f);
  EXPECT_NEAR(hello->pos.y, 8.0f, 0.5f);
  EXPECT_TRUE(h.find_text("简体中文 → 12"));
  EXPECT_TRUE(h.find_text("wide", false));
  EXPECT_FALSE(h.find_text("wide"));
  EXPECT_FALSE(h.find_text("absent", false));
}

TEST(GuiHarness, DrivesTypingIntoAField) {
  GuiHarness h;
  char buffer[64] = "";
  ImRect field;
  auto body = [&] {
    ImGui::InputText("##name", buffer, sizeof buffer);
    field = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  h.frame(body);
  h.click(field.GetCenter(), body);
  h.type_text("Día 1");
  h.frames(2, body);
  EXPECT_STREQ(buffer, "Día 1");
  h.press_key(ImGuiKey_Backspace, body);
  EXPECT_STREQ(buffer, "Día ");
}

TEST(GuiHarness, DrivesDrags) {
  GuiHarness h;
  float value = 0.0f;
  ImRect slider;
  auto body = [&] {
    ImGui::SetNextItemWidth(200);
    ImGui::SliderFloat("##v", &value, 0.0f, 100.0f);
    slider = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  h.frame(body);
  h.drag(ImVec2(slider.Min.x + 2, slider.GetCenter().y), ImVec2(slider.Max.x + 50, slider.GetCenter().y), body);
  EXPECT_FLOAT_EQ(value, 100.0f);
}


// Keys reach the toolkit as the window system sends them: taps that all arrive before one frame
// each count, a held key acts once and again only when the system repeats it, however long the
// frames take.
TEST(GuiHarness, KeysCountOncePerPressAndSystemRepeat) {
  GuiHarness h;
  std::string text = "abcdefghijklmnopqrstuvwxyz";
  char buffer[64] = "";
  auto body = [&] {
    ImGui::InputText("##text", buffer, sizeof buffer);
    text = buffer;
  };
  std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
  h.frame(body);
  h.click(ImVec2(40, 16), body);
  h.press_key(ImGuiKey_End, body);
  // Sixteen taps of BackSpace before the next frame.
  for (int i = 0; i < 16; ++i) {
    h.key_down(ImGuiKey_Backspace);
    h.key_up(ImGuiKey_Backspace);
  }
  h.frames(40, body);
  EXPECT_EQ(text, "abcdefghij");
  // Held over slow frames (an idle window draws when something happens): one deletion, then one
  // per repeat of the system.
  h.io().DeltaTime = 0.5f;
  h.press_key(ImGuiKey_Backspace, body, Timing::Held);
  EXPECT_EQ(text, "abcdefghi");
  h.press_key(ImGuiKey_Backspace, body, Timing::Held, 3);
  EXPECT_EQ(text, "abcde");
  h.io().DeltaTime = 1.0f / 60.0f;
  // Ctrl+V held pastes once.
  for (Timing timing : kTimings) {
    SCOPED_TRACE(timing_name(timing));
    ImGui::SetClipboardText("XY");
    h.set_mods(true);
    h.press_key(ImGuiKey_V, body, timing);
    h.set_mods(false);
    h.frame(body);
  }
  EXPECT_EQ(text, "abcdeXYXY");
}

// Typing on right after Tab: each character lands in the field that has the focus when it is
// typed, whether it comes in the same frame as the Tab or in the frame after.
TEST(GuiHarness, CharactersTypedRightAfterTabLandInTheNextField) {
  for (int frames_between : {0, 1, 2}) {
    SCOPED_TRACE(frames_between);
    GuiHarness h;
    char name[32] = "", value[32] = "";
    ImRect first;
    auto body = [&] {
      ImGui::InputText("##name", name, sizeof name);
      first = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      ImGui::InputText("##value", value, sizeof value);
    };
    h.frame(body);
    h.click(first.GetCenter(), body);
    h.type_text("g1");
    h.key_down(ImGuiKey_Tab);
    h.key_up(ImGuiKey_Tab);
    h.frames(frames_between, body);
    h.type_text("uvw");
    h.frames(6, body);
    EXPECT_STREQ(name, "g1");
    EXPECT_STREQ(value, "uvw");
  }
}

// A tapped shortcut as the window system sends it: Ctrl goes up before the letter. Whether the
// Ctrl press comes a frame early or with the rest, the letter is read with Ctrl held, and Ctrl is
// let go afterwards.
TEST(GuiHarness, TappedShortcutKeepsItsModifier) {
  using input::KeyAction;
  const input::Modifiers ctrl{true, false, false, false};
  const input::Modifiers none{};
  constexpr int kCtrlKey = 341;  // a key code past the toolkit's named keys, as the left Ctrl is
  for (bool ctrl_frame_early : {true, false}) {
    SCOPED_TRACE(ctrl_frame_early ? "ctrl a frame early" : "all before one frame");
    GuiHarness h;
    char buffer[64] = "ab";
    auto body = [&] { ImGui::InputText("##text", buffer, sizeof buffer); };
    h.frame(body);
    h.click(ImVec2(40, 16), body);
    ImGui::SetClipboardText("XY");
    input::InputQueue system;  // what the window's callbacks queue, delivered before each frame
    auto frame = [&] {
      system.deliver(h.io());
      h.frame(body);
    };
    system.key(kCtrlKey, KeyAction::Press, ctrl);
    if (ctrl_frame_early) frame();
    system.key(ImGuiKey_V, KeyAction::Press, ctrl);
    system.key(kCtrlKey, KeyAction::Release, none);
    system.key(ImGuiKey_V, KeyAction::Release, none);
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_STREQ(buffer, "abXY");
    EXPECT_FALSE(h.io().KeyCtrl);
  }
}

// Clicks in both timings, and two quick clicks before one frame, each reach a button.
TEST(GuiHarness, ClicksLandInEitherTiming) {
  GuiHarness h;
  int clicks = 0;
  auto body = [&] {
    if (ghost_button("Save", 28)) ++clicks;
  };
  h.frame(body);
  h.click(ImVec2(20, 20), body, Timing::Quick);
  h.click(ImVec2(20, 20), body, Timing::Held);
  EXPECT_EQ(clicks, 2);
  for (int i = 0; i < 2; ++i) {
    h.mouse_down();
    h.mouse_up();
  }
  h.frames(6, body);
  EXPECT_EQ(clicks, 4);
}

// A click lands where the pointer was when its button went down and up, whatever the pointer did
// before the frame that takes it (a busy frame is drawn after the pointer moved on): the button
// under the click is pressed once, the one under the pointer's later place never; a press and a
// release made at two places are each taken at their own.
TEST(GuiHarness, AQueuedClickLandsWhereThePointerWasWhenItWasMade) {
  GuiHarness h;
  int first = 0, second = 0;
  auto body = [&] {
    if (ghost_button("First", 28)) ++first;
    if (ghost_button("Second", 28)) ++second;
  };
  h.frame(body);
  const auto a = h.find_text("First"), b = h.find_text("Second");
  ASSERT_TRUE(a && b);
  const ImVec2 on_first(a->pos.x + 4, a->pos.y + 4), on_second(b->pos.x + 4, b->pos.y + 4);
  h.mouse_down(0, on_first);
  h.mouse_up(0, on_first);
  h.move_mouse(on_second);  // where the pointer is by the time the program draws again
  h.frames(4, body);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  // Pressed on First and let go on Second (a drag off the button): neither is pressed.
  h.mouse_down(0, on_first);
  h.mouse_up(0, on_second);
  h.frames(4, body);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(h.io().MousePos.x, on_second.x);
  EXPECT_EQ(h.io().MousePos.y, on_second.y);
}

}  // namespace
}  // namespace wd::test
