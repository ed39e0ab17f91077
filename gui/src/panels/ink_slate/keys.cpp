/*
 * Turns the key presses of one frame into at most one image paste and one edit command.
 * run_ink_keys polls the paste first, then collects the keys into a KeyFrame, lets
 * pick_key_command choose a command and has run_key_command carry it out at once. The paste
 * depends on the held state that the panel keeps between frames, so its poll also runs when the
 * window lacks focus, while the edit commands need the focus.
 */
#include "panels/ink_slate/keys.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "i18n.hpp"
#include "ink_slate/arrange.hpp"
#include "ink_slate/arrange_board.hpp"
#include "panels/ink_slate/frame.hpp"
#include "wd/clipboard.hpp"
#include "wd/paint.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;
using K = TextKey;

namespace {

using ink_slate::kModule;

// A named key of the toolkit, and a key by its keyboard code (GLFW's codes: a letter's code is its
// upper-case character, '[' and ']' their own characters).
bool pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }
// The false turns key repeat off in both overloads: a held key counts once, in the frame it goes
// down, so holding D does not make a row of duplicates.
bool pressed_code(int code) { return ImGui::IsKeyPressed(code, false); }

// Ctrl and V held with Shift up, read from the keyboard while the program's window has the
// focus; without a window (headless) from the toolkit's key state.
bool paste_keys_down() {
  if (GLFWwindow* w = glfwGetCurrentContext()) {
    // Without the window's focus the keys count as up, whatever is physically held.
    if (!glfwGetWindowAttrib(w, GLFW_FOCUSED)) return false;
    const auto down = [w](int k) { return glfwGetKey(w, k) == GLFW_PRESS; };
    // Either side's key will do, and Super (Command on a Mac) counts as Ctrl, the same rule the
    // toolkit branch and read_key_frame follow.
    const bool ctrl = down(GLFW_KEY_LEFT_CONTROL) || down(GLFW_KEY_RIGHT_CONTROL) || down(GLFW_KEY_LEFT_SUPER) ||
                      down(GLFW_KEY_RIGHT_SUPER);
    const bool shift = down(GLFW_KEY_LEFT_SHIFT) || down(GLFW_KEY_RIGHT_SHIFT);
    return ctrl && down(GLFW_KEY_V) && !shift;
  }
  const ImGuiIO& io = ImGui::GetIO();
  return (io.KeyCtrl || io.KeySuper) && !io.KeyShift && ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_V));
}

}  // namespace

// Only gathers the state and decides nothing: modifiers and text focus are passed on as they are,
// for pick_key_command to weigh. The `gesture` field is not filled here; run_ink_keys sets it
// afterwards.
KeyFrame read_key_frame(bool path_tab, bool rotate_preview) {
  const ImGuiIO& io = ImGui::GetIO();
  KeyFrame k;
  k.text_focus = io.WantTextInput;
  k.ctrl = io.KeyCtrl || io.KeySuper;
  k.shift = io.KeyShift;
  k.c = pressed(ImGuiKey_C);
  k.z = pressed(ImGuiKey_Z);
  k.y = pressed(ImGuiKey_Y);
  k.d = pressed_code('D');
  k.u = pressed_code('U');
  k.r = pressed_code('R');
  k.f = pressed_code('F');
  // The keypad's Enter is a separate key for the toolkit, so it is joined in here.
  k.enter = pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter);
  k.escape = pressed(ImGuiKey_Escape);
  k.del = pressed(ImGuiKey_Delete);
  k.backspace = pressed(ImGuiKey_Backspace);
  k.bracket_right = pressed_code(']');
  k.bracket_left = pressed_code('[');
  k.path_tab = path_tab;
  k.rotate_preview = rotate_preview;
  return k;
}

// Each case returns by itself and there is no default. The edit context wraps the same design,
// history and status that the commands taking the whole panel state use, so both kinds work on the
// same data.
void run_key_command(InkSlatePanelState& state, InkServices& sv, std::string& status, KeyCommand command) {
  EditContext ctx{state.canvas, state.commands.history, state.design, status, current_lang()};
  CanvasState& cs = state.canvas;
  switch (command) {
    case KeyCommand::None:
    // Neither does anything here, and the status line stays as it was.
    case KeyCommand::Swallowed: return;
    case KeyCommand::Copy:
      copy_selection_image(state, sv, status, state.canvas_fitted, 1, wd::paint::pixels_per_point());
      return;
    case KeyCommand::ApplyRotateCopies: apply_rotate_copies(ctx); return;
    case KeyCommand::CancelRotateCopies: cancel_rotate_copies(ctx); return;
    case KeyCommand::Undo: undo_command(state, status); return;
    case KeyCommand::Redo: redo_command(state, status); return;
    case KeyCommand::ToggleUniformScale:
      // Flipped before the text is chosen, so the message names the new state: from uniform to
      // free it reports free_scale_on.
      cs.uniform_scale = !cs.uniform_scale;
      status = tr_prefixed(nullptr, kModule, cs.uniform_scale ? K::uniform_scale_on : K::free_scale_on);
      return;
    case KeyCommand::ToggleRotateHandle:
      cs.show_rotate_handle = !cs.show_rotate_handle;
      status = tr_prefixed(nullptr, kModule, cs.show_rotate_handle ? K::rotate_handle_on : K::rotate_handle_off);
      return;
    case KeyCommand::ZoomToSelection:
      // The zoom happens inside the argument, and what it returns selects the message.
      status = tr_prefixed(nullptr, kModule, zoom_to_selection(cs, state.design));
      return;
    case KeyCommand::Delete: delete_command(state, status); return;
    case KeyCommand::Duplicate: duplicate_selected(ctx); return;
    case KeyCommand::ToFront: change_z_order(ctx, ZOrderMove::ToFront); return;
    case KeyCommand::Forward: change_z_order(ctx, ZOrderMove::Forward); return;
    case KeyCommand::Backward: change_z_order(ctx, ZOrderMove::Backward); return;
    case KeyCommand::ToBack: change_z_order(ctx, ZOrderMove::ToBack); return;
  }
}

void run_ink_keys(InkSlatePanelState& state, InkServices& sv, std::string& status, std::size_t canvas_tab) {
  if (!state.loaded) return;
  const ImGuiIO& io = ImGui::GetIO();
  // Child windows count too, so a click into a pane nested in this window keeps the keys working.
  const bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
  const bool text_focus = io.WantTextInput;
  // The paste: the toolkit's request (Ctrl+V, the Paste key) or a newly held Ctrl+V.
  const bool requested = focused && !text_focus &&
                         (io.KeyCtrl || io.KeySuper) && !io.KeyShift && pressed(ImGuiKey_V);
  // A focused text field makes this false as well, so Ctrl+V there stays with the field.
  const bool keys_down = focused && !text_focus && paste_keys_down();
  // Has to stay above the focus test: in a frame without focus the poll still gets to see the keys
  // as up. Behind the return, paste_key_down would not hear of it.
  if (paste_poll(state.paste_key_down, keys_down, requested)) paste_clipboard_image(state, sv, clipboard::text());
  if (!focused) return;
  ink_slate::KeyFrame keys = read_key_frame(canvas_tab == 1, state.canvas.copies_preview.has_value());
  // Tells the choice below that a canvas drag is under way. It must be set before pick_key_command
  // runs.
  keys.gesture = state.canvas.drag_mode != ink_slate::DragMode::None;
  run_key_command(state, sv, status, pick_key_command(keys));
}

}  // namespace wd::panels::ink
