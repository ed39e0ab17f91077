/*
 * Maps one frame's key state to a single command through an ordered chain of tests, and detects
 * the first frame of a held paste shortcut.
 */
#include "ink_slate/key_commands.hpp"

namespace wd::ink_slate {

KeyCommand pick_key_command(const KeyFrame& k) {
  if (k.text_focus) return KeyCommand::None;
  if (k.copy_event || (k.ctrl && !k.shift && k.c)) return KeyCommand::Copy;
  // Keys not named in this block fall through, so Ctrl+Z still gives Undo during a preview.
  if (k.rotate_preview) {
    if (k.enter) return KeyCommand::ApplyRotateCopies;
    if (k.escape) return KeyCommand::CancelRotateCopies;
    if (k.del || k.backspace || (k.ctrl && k.d)) return KeyCommand::Swallowed;
  }
  // A drag under way holds the shapes it began with and its own undo step: the history moves
  // once it has ended.
  if (k.gesture && k.ctrl && (k.z || k.y)) return KeyCommand::Swallowed;
  if (k.ctrl && !k.shift && k.z) return KeyCommand::Undo;
  if (k.ctrl && (k.y || (k.shift && k.z))) return KeyCommand::Redo;
  if (!k.ctrl && k.u) return KeyCommand::ToggleUniformScale;
  if (!k.ctrl && k.r) return KeyCommand::ToggleRotateHandle;
  if (!k.ctrl && k.f) return KeyCommand::ZoomToSelection;
  if ((k.del || k.backspace) && !k.path_tab) return KeyCommand::Delete;
  if (k.ctrl && k.d) return KeyCommand::Duplicate;
  if (k.bracket_right) return k.ctrl ? KeyCommand::ToFront : KeyCommand::Forward;
  if (k.bracket_left) return k.ctrl ? KeyCommand::ToBack : KeyCommand::Backward;
  return KeyCommand::None;
}

bool paste_poll(bool& held, bool keys_down, bool requested) {
  // The old state is read before being overwritten, and `held` is updated even when `requested` is
  // true; otherwise the next frame of the same press would paste again.
  const bool was_held = held;
  held = keys_down;
  return requested || (keys_down && !was_held);
}

}  // namespace wd::ink_slate
