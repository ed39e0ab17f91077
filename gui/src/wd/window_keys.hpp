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
// A window takes the keyboard as it opens, without a click: it becomes the focused window, so
// the first Tab lands on its first stop, Enter presses its default button and Escape cancels it,
// and no key reaches the pane behind. A window that asks for input calls first_field() right
// before its first field: the field is entered as the window opens, typing goes into it, and
// Escape there still cancels the window (a field the person clicked into is left by the first
// Escape). Tab walks the stops of a window in the order they are drawn, Shift+Tab back: our
// buttons and the text fields are stops; a window of the toolkit's check boxes, choice boxes or
// radio buttons makes them stops with ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true) around
// them; a child area whose controls belong to the window's walk is begun with
// ImGuiWindowFlags_NavFlattened; an item that is no place for the keyboard (a drag area) is added
// with ImGuiItemFlags_NoNav.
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

// Inside a window that asks for input, right before its first field: the field takes the
// keyboard as the window opens.
void first_field();

}  // namespace wd::window_keys
