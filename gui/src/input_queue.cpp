#include "input_queue.hpp"

#include <algorithm>
#include <vector>

namespace wd::input {

namespace {

// Long enough that a key is never seen held that long.
constexpr float kNoToolkitRepeat = 1.0e9f;

// The arrow keys also move the keyboard navigation, which keeps its own held time.
void repeat_navigation(ImGuiIO& io, int code) {
  static constexpr std::pair<ImGuiKey, ImGuiNavInput> arrows[] = {
      {ImGuiKey_LeftArrow, ImGuiNavInput_KeyLeft_},
      {ImGuiKey_RightArrow, ImGuiNavInput_KeyRight_},
      {ImGuiKey_UpArrow, ImGuiNavInput_KeyUp_},
      {ImGuiKey_DownArrow, ImGuiNavInput_KeyDown_},
  };
  for (const auto& [key, nav] : arrows) {
    if (io.KeyMap[key] == code) io.NavInputsDownDuration[nav] = -1.0f;
  }
}

}  // namespace

void configure(ImGuiIO& io) {
  io.KeyRepeatDelay = kNoToolkitRepeat;
}

void InputQueue::key(int code, KeyAction action, std::optional<Modifiers> mods) {
  if (code < 0 || code >= static_cast<int>(IM_ARRAYSIZE(ImGuiIO::KeysDown))) return;
  events_.push_back(Event{Kind::Key, code, action, mods, std::nullopt});
}

void InputQueue::character(unsigned int c) {
  if (c == 0) return;
  events_.push_back(Event{Kind::Character, static_cast<int>(c), KeyAction::Press, std::nullopt, std::nullopt});
}

void InputQueue::button(int index, bool down, std::optional<ImVec2> at) {
  if (index < 0 || index >= static_cast<int>(buttons_.size())) return;
  events_.push_back(Event{Kind::Button, index, down ? KeyAction::Press : KeyAction::Release, std::nullopt, at});
}

bool InputQueue::deliver(ImGuiIO& io) {
  // Tab moves the keyboard focus over the next frames: the field it leaves gives up its edit in
  // the frame of the press, the field it reaches takes the focus in the frame after. Characters
  // typed after the Tab wait until that field has it, or they would land in neither.
  const bool characters_wait = characters_wait_ > 0;
  if (characters_wait_ > 0) --characters_wait_;
  bool tab_pressed = false;
  // Keys and buttons this frame has changed already; the next event for one of them waits.
  std::vector<int> keys_changed;
  std::array<bool, 5> buttons_changed{};
  // The pointer's place this frame's button events put it at: one place a frame.
  std::optional<ImVec2> pointer;
  // A key that goes down in this frame is read with the modifiers of this frame: a modifier let
  // go right after it (Ctrl+V tapped, the Ctrl key up before the V) waits for the next frame.
  bool key_went_down = false;
  const auto changes_modifiers = [&io](const Modifiers& m) {
    return m.ctrl != io.KeyCtrl || m.shift != io.KeyShift || m.alt != io.KeyAlt || m.super != io.KeySuper;
  };
  while (!events_.empty()) {
    const Event& e = events_.front();
    if (e.kind == Kind::Key) {
      if (std::find(keys_changed.begin(), keys_changed.end(), e.code) != keys_changed.end()) break;
      if (key_went_down && e.mods && changes_modifiers(*e.mods)) break;
      if (e.action != KeyAction::Release) key_went_down = true;
      if (e.action != KeyAction::Release && e.code == io.KeyMap[ImGuiKey_Tab]) {
        tab_pressed = true;
        characters_wait_ = kFocusMoveFrames;
      }
      const bool was_down = io.KeysDown[e.code];
      if (e.action == KeyAction::Release) {
        io.KeysDown[e.code] = false;
      } else if (e.action == KeyAction::Press || !was_down) {
        io.KeysDown[e.code] = true;
      } else {
        // A repeat: the key counts as pressed again in this frame.
        io.KeysDownDuration[e.code] = -1.0f;
        repeat_navigation(io, e.code);
      }
      if (e.mods) {
        io.KeyCtrl = e.mods->ctrl;
        io.KeyShift = e.mods->shift;
        io.KeyAlt = e.mods->alt;
        io.KeySuper = e.mods->super;
      }
      keys_changed.push_back(e.code);
    } else if (e.kind == Kind::Button) {
      if (buttons_changed[e.code]) break;
      if (e.at && pointer && (e.at->x != pointer->x || e.at->y != pointer->y)) break;
      buttons_[e.code] = e.action == KeyAction::Press;
      buttons_changed[e.code] = true;
      if (e.at) pointer = e.at;
    } else {
      if (characters_wait || tab_pressed) break;
      io.AddInputCharacter(static_cast<unsigned int>(e.code));
    }
    events_.pop_front();
  }
  for (std::size_t i = 0; i < buttons_.size(); ++i) io.MouseDown[i] = buttons_[i];
  if (pointer) io.MousePos = *pointer;
  return !events_.empty();
}

void InputQueue::clear() {
  events_.clear();
  characters_wait_ = 0;
  buttons_.fill(false);
}

}  // namespace wd::input
