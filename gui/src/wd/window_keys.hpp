#pragma once
// The keyboard in windows and dialogs: Escape closes the front-most window without acting, Enter
// presses its default button.
//
// `begin_frame` runs once per frame, before anything is drawn. When Escape is pressed and the
// front-most window has the keyboard focus and a close button, it closes that window (its close
// button is pressed for the next frame). Windows without one (their own Cancel button) ask
// `escape_pressed()` inside their window; default buttons ask `enter_pressed()`:
//
//   ImGui::Begin("New item###new", nullptr, ...);
//   if (wd::ghost_button("Cancel", 28) || wd::window_keys::escape_pressed()) cancel();
//   if (wd::accent_button("Create", 28) || wd::window_keys::enter_pressed()) create();
//
// Enter on a button that has the keyboard focus (after Tab) presses that button, as Space does,
// and not the default one.
// Keys that something else is using are left to it: Escape and Enter in a text field being edited
// first leave the field (Enter in a one-line field also presses the default button), Escape
// with a pop-up open closes only the pop-up, and a window without the keyboard focus ignores both.
namespace wd::window_keys {

void begin_frame();

// Inside a window: Escape was pressed in this frame for this window.
bool escape_pressed();
// Inside a window: Enter (or the keypad's) was pressed in this frame for this window's default
// button.
bool enter_pressed();

}  // namespace wd::window_keys
