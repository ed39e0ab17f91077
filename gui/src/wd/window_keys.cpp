#include "wd/window_keys.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "id_memory.hpp"

namespace wd::window_keys {

namespace {

// What this frame's Escape and Enter are for, worked out before anything is drawn.
struct FrameKeys {
  int frame = -1;
  ImGuiID window = 0;  // the front-most window, when it has the keyboard focus
  bool escape = false;
  bool enter = false;
};

FrameKeys& frame_keys() { return mem::memory().get_or_insert<FrameKeys>(mem::make_id("wd_window_keys")); }

// The front-most window shown in the last frame, not counting child windows, pop-ups and
// tooltips; whether a pop-up was shown then.
ImGuiWindow* front_window(bool* popup_shown) {
  ImGuiContext& g = *GImGui;
  *popup_shown = g.OpenPopupStack.Size > 0;
  ImGuiWindow* front = nullptr;
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    ImGuiWindow* w = g.Windows[i];
    if (!w->WasActive) continue;
    if (w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Modal)) *popup_shown = true;
    if (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup)) continue;
    if (!front) front = w;
  }
  return front;
}

bool pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

}  // namespace

void begin_frame() {
  ImGuiContext& g = *GImGui;
  FrameKeys& keys = frame_keys();
  keys = FrameKeys{g.FrameCount};
  // Tab moves the keyboard focus, onto buttons too: from then on the focus is shown, and Space
  // presses the button that has it, until the pointer is used again.
  if (pressed(ImGuiKey_Tab)) {
    g.NavDisableHighlight = false;
    // With no field being edited the toolkit's Tab starts again from the first field; from a
    // focused button it goes on to the next stop instead (the request is scored this frame).
    if ((g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) && g.NavTabbingDir == 0 && g.NavId != 0 && !g.IO.KeyShift)
      g.NavTabbingDir = +1;
  }
  const bool escape = pressed(ImGuiKey_Escape);
  const bool enter = pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter);
  if (!escape && !enter) return;
  bool popup_shown = false;
  ImGuiWindow* front = front_window(&popup_shown);
  // The fixed panels of the main window (kept behind, never brought to the front) keep their keys.
  if (!front || (front->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus) || popup_shown || !g.NavWindow ||
      g.NavWindow->RootWindow != front)
    return;
  keys.window = front->ID;
  // A field being edited takes Escape (it leaves the field); a one-line field lets Enter through,
  // a multi-line one (or another widget held active) keeps it.
  const bool one_line_field = g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId && g.InputTextState.Stb.single_line;
  keys.escape = escape && g.ActiveId == 0;
  keys.enter = enter && (g.ActiveId == 0 || one_line_field);
  // A button that has the keyboard focus (Tab shows it) takes Enter as it takes Space: that
  // button is pressed (in the next frame), not the window's default one.
  if (keys.enter && g.ActiveId == 0 && !g.NavDisableHighlight && g.NavId != 0 && g.NavId != g.InputTextState.ID) {
    ImGui::ActivateItem(g.NavId);
    keys.enter = false;
  }
  // A window with a close button is closed by it: pressed from here, it acts in the next frame.
  if (keys.escape && front->HasCloseButton) ImGui::ActivateItem(ImHashStr("#CLOSE", 0, front->ID));
}

namespace {

bool for_current_window(bool FrameKeys::*which) {
  const FrameKeys& keys = frame_keys();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  return keys.frame == GImGui->FrameCount && keys.*which && window && window->RootWindow &&
         window->RootWindow->ID == keys.window;
}

}  // namespace

bool escape_pressed() { return for_current_window(&FrameKeys::escape); }
bool enter_pressed() { return for_current_window(&FrameKeys::enter); }

}  // namespace wd::window_keys
