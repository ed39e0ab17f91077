#pragma once
// Keys, typed characters and pointer buttons on their way from the window system to the toolkit.
//
// Dear ImGui reads the keyboard and the pointer buttons as a state once per frame. A key tapped
// between two frames (down and up before the next frame starts) would never be seen down, and a
// press held over many frames would repeat at the toolkit's own pace, once per drawn frame. The
// queue keeps the events in their order and hands each frame as many of them as it can show: a
// frame never sees the same key or button go down and up (or down twice); the rest wait for the
// next frame, which the caller draws at once (`deliver` says so). Characters typed after a Tab
// wait until the keyboard focus has moved to the next field.
//
// A button event carries the pointer's place as the window system told it when the button
// changed: the frame that takes it puts the pointer there, so a click lands where it was made even
// when that frame is drawn after the pointer moved on (a busy frame, a press and a quick move).
//
// A held key repeats at the system's rate: each repeat the window system reports makes the key
// pressed again for one frame. The toolkit's own repeat, timed by frames, is off (`configure`).
//
//   InputQueue queue;                    // filled by the window's callbacks
//   queue.key(code, KeyAction::Press, mods);
//   ...
//   backend_new_frame();                 // may set io.MouseDown from the live button state
//   bool more = queue.deliver(io);       // before ImGui::NewFrame
//   ImGui::NewFrame();
//   if (more) draw another frame soon
#include <imgui.h>

#include <array>
#include <deque>
#include <optional>

namespace wd::input {

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
};

enum class KeyAction { Press, Release, Repeat };

// Turns off the toolkit's frame-timed key repeat: keys repeat when the system repeats them.
void configure(ImGuiIO& io);

class InputQueue {
 public:
  // A key by its code in io.KeysDown; `mods`, when given, is the modifier state after the event.
  void key(int code, KeyAction action, std::optional<Modifiers> mods = std::nullopt);
  // A typed character (UTF-32).
  void character(unsigned int c);
  // A pointer button (0 left, 1 right, 2 middle, ...), with the pointer's place when it changed
  // where the window system told it (none: wherever the pointer is when the frame takes it).
  void button(int index, bool down, std::optional<ImVec2> at = std::nullopt);

  bool empty() const { return events_.empty(); }

  // Hands the events one frame can show to `io` and sets io.MouseDown to the buttons as they
  // left them (call it after the backend's frame start, which reads the live buttons, and
  // before ImGui::NewFrame). True when events wait for another frame.
  bool deliver(ImGuiIO& io);

  // Forgets what waits and lets go of every button (the window lost the focus).
  void clear();

 private:
  enum class Kind { Key, Character, Button };
  struct Event {
    Kind kind;
    int code = 0;  // key code, character or button
    KeyAction action = KeyAction::Press;
    std::optional<Modifiers> mods;
    std::optional<ImVec2> at;  // a button's pointer place
  };
  // Frames after a Tab press's own frame that the focus takes to reach the next field.
  static constexpr int kFocusMoveFrames = 1;
  std::deque<Event> events_;
  std::array<bool, 5> buttons_{};
  int characters_wait_ = 0;  // frames in which typed characters wait for the focus to move
};

}  // namespace wd::input
