#include "wd/window_keys.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "id_memory.hpp"
#include "repaint.hpp"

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

// What the opening of windows left for the frames after it.
struct Opening {
  // A field asked for by first_field() in this window (its root's id), in this frame.
  ImGuiID asked_window = 0;
  int asked_at = 0;
  // The field the opening entered, while it is still the one being edited: Escape in it cancels
  // the window (the person never chose to be in the field, so the window is what Escape leaves).
  ImGuiID field = 0;
  // A window that opened while a pop-up was shown (a menu's entry opened it): it takes the
  // keyboard once the pop-up has gone, and has given it back to the window under it.
  ImGuiID deferred = 0;
};

Opening& opening() { return mem::memory().get_or_insert<Opening>(mem::make_id("wd_window_keys_opening")); }

bool editing_text(const ImGuiContext& g) { return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId; }

// A window takes the keyboard in the frame after it first showed: it becomes the focused window,
// and an item the toolkit chose for the keyboard as it opened (shown to nobody) is let go, so
// the first Tab lands on the window's first stop rather than on the one after it, whether it
// comes in that frame or later; a field that first_field() asked for is entered meanwhile and
// keeps it.
void give_keyboard_to_opened_window(ImGuiWindow* front, bool popup_shown) {
  ImGuiContext& g = *GImGui;
  Opening& o = opening();
  const bool clicked = ImGui::IsMouseClicked(0);
  // A click makes the field the person's choice: Escape then only leaves it.
  if (o.field != 0 && (g.ActiveId != o.field || clicked)) o.field = 0;
  if (clicked) o.deferred = o.asked_window = 0;
  if (o.asked_window != 0) {
    if (editing_text(g) && g.ActiveIdWindow && g.ActiveIdWindow->RootWindow->ID == o.asked_window) {
      o.field = g.ActiveId;
      o.asked_window = 0;
    } else if (g.FrameCount - o.asked_at > 3) {
      o.asked_window = 0;
    } else {
      request_repaint();  // the frames that carry the request through
    }
  }
  if (!front || !(front->Appearing || front->ID == o.deferred)) {
    if (!front || front->ID != o.deferred) o.deferred = 0;
    return;
  }
  if (popup_shown) {
    o.deferred = front->ID;
    return;
  }
  o.deferred = 0;
  constexpr ImGuiWindowFlags kKeepsOut = ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing |
                                         ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
  if (front->Flags & kKeepsOut) return;
  if (!g.NavWindow || g.NavWindow->RootWindow != front) ImGui::FocusWindow(front);
  const bool entering = editing_text(g) || o.asked_window == front->ID ||
                        (g.NavId != 0 && (g.NavActivateInputId == g.NavId || g.NavNextActivateId == g.NavId));
  if (!entering && g.NavId != 0 && g.ActiveId == 0) {
    ImGui::SetNavID(0, ImGuiNavLayer_Main, 0, ImRect());
    for (ImGuiID& last : front->NavLastIds) last = 0;
    // A Tab in this very frame (a window drawn only on input gets its next frame from that key)
    // was asked from the item let go: it walks from no item instead, onto the first stop.
    if ((g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) && g.NavTabbingDir > 0) g.NavTabbingDir = 0;
  }
}

// The window that had the keyboard at the start of the last frame (its root's id).
ImGuiID& keyboard_window() { return mem::memory().get_or_insert<ImGuiID>(mem::make_id("wd_window_keys_keyboard")); }

// When the window that had the keyboard has closed, the keyboard goes to the window shown in
// front, where the toolkit gives it to the window focused last (a fixed panel clicked while the
// closed window was open, behind a window still shown): Escape, Enter and Tab then act on the
// window a person sees in front.
void give_keyboard_back_to_front_window(ImGuiWindow* front, bool popup_shown) {
  ImGuiContext& g = *GImGui;
  ImGuiID& had = keyboard_window();
  const ImGuiWindow* closed = had != 0 ? ImGui::FindWindowByID(had) : nullptr;
  // A pop-up that closes hands the keyboard back itself (to the window it opened from).
  const bool closed_window = closed && !closed->WasActive && !(closed->Flags & ImGuiWindowFlags_Popup);
  if (closed_window && front && !popup_shown && front->ID != had) {
    constexpr ImGuiWindowFlags kKeepsOut = ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing |
                                           ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
    if (!(front->Flags & kKeepsOut) && (!g.NavWindow || g.NavWindow->RootWindow != front)) {
      ImGui::FocusWindow(front);
      // As at its opening, the first Tab lands on the window's first stop (rather than on the
      // one after the item it last had).
      if (g.ActiveId == 0) {
        ImGui::SetNavID(0, ImGuiNavLayer_Main, 0, ImRect());
        for (ImGuiID& last : front->NavLastIds) last = 0;
      }
      request_repaint();
    }
  }
  had = g.NavWindow ? g.NavWindow->RootWindow->ID : 0;
}

}  // namespace

void begin_frame() {
  ImGuiContext& g = *GImGui;
  FrameKeys& keys = frame_keys();
  keys = FrameKeys{g.FrameCount};
  {
    bool popup_shown = false;
    ImGuiWindow* front = front_window(&popup_shown);
    give_keyboard_to_opened_window(front, popup_shown);
    give_keyboard_back_to_front_window(front, popup_shown);
  }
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
  keys.escape = escape && (g.ActiveId == 0 || (one_line_field && g.ActiveId == opening().field));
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

void first_field() {
  if (!ImGui::IsWindowAppearing()) return;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  Opening& o = opening();
  o.asked_window = window->RootWindow->ID;
  o.asked_at = GImGui->FrameCount;
  ImGui::SetKeyboardFocusHere();
  request_repaint();
}

bool escape_pressed() { return for_current_window(&FrameKeys::escape); }
bool enter_pressed() { return for_current_window(&FrameKeys::enter); }

}  // namespace wd::window_keys
