#pragma once
// Which edit command the keys of one frame ask for in InkSlate. Only one command runs per frame:
// the first rule that matches wins (copy, the rotate-copies preview's keys, undo, redo, the two
// canvas toggles, fit, delete, duplicate, stacking order). Nothing runs while a text field holds
// the keyboard focus.
#include <cstdint>

namespace wd::ink_slate {

// The keys of one frame: held modifiers, keys newly pressed in this frame, and the context.
struct KeyFrame {
  bool text_focus = false;      // a widget holds the keyboard focus: the keys are its own
  bool ctrl = false;            // Ctrl, or the command key
  bool shift = false;
  bool copy_event = false;      // the platform's Copy event or the Copy key
  bool c = false, z = false, y = false, d = false;
  bool u = false, r = false, f = false;
  bool enter = false, escape = false;
  bool del = false, backspace = false;
  bool bracket_right = false, bracket_left = false;
  bool path_tab = false;        // the canvas shows the Path tab (its node editor takes Delete)
  bool rotate_preview = false;  // a rotate-copies preview is pending
  bool gesture = false;         // a pointer gesture on the canvas is under way (a drag)
};

enum class KeyCommand : std::uint8_t {
  None,
  Copy,
  ApplyRotateCopies,
  CancelRotateCopies,
  Swallowed,  // Delete, Backspace or Ctrl+D during a rotate-copies preview, undo or redo during
              // a drag: nothing happens
  Undo,
  Redo,
  ToggleUniformScale,
  ToggleRotateHandle,
  ZoomToSelection,
  Delete,
  Duplicate,
  ToFront,
  Forward,
  Backward,
  ToBack,
};

KeyCommand pick_key_command(const KeyFrame& keys);

// The paste poll of one frame. `keys_down` is Ctrl and V held with Shift up, read from the
// keyboard's state while the window has the focus (false otherwise); `requested` is the paste the
// interface toolkit reported (the Paste key, Ctrl+V, or pasted text). A newly held Ctrl+V pastes
// once even when the toolkit reported nothing; holding it pastes no more. `held` is the poll's
// memory between frames. True when the frame pastes.
bool paste_poll(bool& held, bool keys_down, bool requested);

}  // namespace wd::ink_slate
