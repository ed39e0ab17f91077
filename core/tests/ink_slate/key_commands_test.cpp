// Which command the keys of one frame run: one command per frame, by precedence.
#include "ink_slate/key_commands.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace wd::ink_slate {
namespace {

struct KeyCase {
  const char* what;
  std::function<void(KeyFrame&)> press;
  KeyCommand expected;
};

TEST(InkKeyCommands, PrecedenceTable) {
  const KeyCase cases[] = {
      {"nothing pressed", [](KeyFrame&) {}, KeyCommand::None},
      {"Ctrl+Z and ] in one frame: only undo", [](KeyFrame& k) { k.ctrl = k.z = k.bracket_right = true; }, KeyCommand::Undo},
      {"Ctrl+Shift+Z redoes", [](KeyFrame& k) { k.ctrl = k.shift = k.z = true; }, KeyCommand::Redo},
      {"Ctrl+Y redoes", [](KeyFrame& k) { k.ctrl = k.y = true; }, KeyCommand::Redo},
      {"Ctrl+Shift+Y redoes", [](KeyFrame& k) { k.ctrl = k.shift = k.y = true; }, KeyCommand::Redo},
      {"Z alone does nothing", [](KeyFrame& k) { k.z = true; }, KeyCommand::None},
      {"Delete on the canvas deletes", [](KeyFrame& k) { k.del = true; }, KeyCommand::Delete},
      {"Backspace with Ctrl deletes", [](KeyFrame& k) { k.backspace = k.ctrl = true; }, KeyCommand::Delete},
      {"Delete in the Path tab is the node editor's", [](KeyFrame& k) { k.del = k.path_tab = true; }, KeyCommand::None},
      {"a focused field keeps Ctrl+Z", [](KeyFrame& k) { k.text_focus = k.ctrl = k.z = true; }, KeyCommand::None},
      {"a focused field keeps Delete", [](KeyFrame& k) { k.text_focus = k.del = true; }, KeyCommand::None},
      {"a focused field keeps Ctrl+C", [](KeyFrame& k) { k.text_focus = k.ctrl = k.c = true; }, KeyCommand::None},
      {"copy wins over undo", [](KeyFrame& k) { k.ctrl = k.c = k.z = true; }, KeyCommand::Copy},
      {"Ctrl+Shift+C is no copy", [](KeyFrame& k) { k.ctrl = k.shift = k.c = true; }, KeyCommand::None},
      {"the platform's copy event", [](KeyFrame& k) { k.copy_event = true; }, KeyCommand::Copy},
      {"U toggles uniform scale", [](KeyFrame& k) { k.u = true; }, KeyCommand::ToggleUniformScale},
      {"Ctrl+U does nothing", [](KeyFrame& k) { k.ctrl = k.u = true; }, KeyCommand::None},
      {"Ctrl+R does nothing", [](KeyFrame& k) { k.ctrl = k.r = true; }, KeyCommand::None},
      {"Ctrl+F does nothing", [](KeyFrame& k) { k.ctrl = k.f = true; }, KeyCommand::None},
      {"R toggles the rotate handle", [](KeyFrame& k) { k.r = true; }, KeyCommand::ToggleRotateHandle},
      {"F fits the selection", [](KeyFrame& k) { k.f = true; }, KeyCommand::ZoomToSelection},
      {"Ctrl+D duplicates", [](KeyFrame& k) { k.ctrl = k.d = true; }, KeyCommand::Duplicate},
      {"] forward", [](KeyFrame& k) { k.bracket_right = true; }, KeyCommand::Forward},
      {"Ctrl+] to the front", [](KeyFrame& k) { k.ctrl = k.bracket_right = true; }, KeyCommand::ToFront},
      {"[ backward", [](KeyFrame& k) { k.bracket_left = true; }, KeyCommand::Backward},
      {"Ctrl+[ to the back", [](KeyFrame& k) { k.ctrl = k.bracket_left = true; }, KeyCommand::ToBack},
      {"] wins over [", [](KeyFrame& k) { k.bracket_right = k.bracket_left = true; }, KeyCommand::Forward},
      {"preview: Enter applies", [](KeyFrame& k) { k.rotate_preview = k.enter = k.escape = true; }, KeyCommand::ApplyRotateCopies},
      {"preview: Escape cancels", [](KeyFrame& k) { k.rotate_preview = k.escape = true; }, KeyCommand::CancelRotateCopies},
      {"preview: Ctrl+D is swallowed", [](KeyFrame& k) { k.rotate_preview = k.ctrl = k.d = true; }, KeyCommand::Swallowed},
      {"preview: Delete is swallowed", [](KeyFrame& k) { k.rotate_preview = k.del = true; }, KeyCommand::Swallowed},
      {"preview: undo still works", [](KeyFrame& k) { k.rotate_preview = k.ctrl = k.z = true; }, KeyCommand::Undo},
      {"preview: copy comes first", [](KeyFrame& k) { k.rotate_preview = k.enter = k.copy_event = true; }, KeyCommand::Copy},
      {"drag: undo waits for its end", [](KeyFrame& k) { k.gesture = k.ctrl = k.z = true; }, KeyCommand::Swallowed},
      {"drag: redo waits for its end", [](KeyFrame& k) { k.gesture = k.ctrl = k.y = true; }, KeyCommand::Swallowed},
      {"drag: Ctrl+Shift+Z waits too", [](KeyFrame& k) { k.gesture = k.ctrl = k.shift = k.z = true; }, KeyCommand::Swallowed},
      {"drag: copy still copies", [](KeyFrame& k) { k.gesture = k.ctrl = k.c = true; }, KeyCommand::Copy},
      {"Enter without a preview does nothing", [](KeyFrame& k) { k.enter = true; }, KeyCommand::None},
  };
  for (const auto& c : cases) {
    KeyFrame k;
    c.press(k);
    EXPECT_EQ(pick_key_command(k), c.expected) << c.what;
  }
}

// Holding Ctrl+V pastes once; a release and a new press paste again; the toolkit's own request
// always pastes.
TEST(InkKeyCommands, PastePollFiresOncePerPress) {
  bool held = false;
  struct Step {
    bool keys_down;
    bool requested;
    bool pastes;
  };
  const Step steps[] = {
      {false, false, false}, {true, false, true}, {true, false, false}, {true, false, false},
      {true, true, true},    {false, false, false}, {true, false, true}, {false, true, true},
  };
  int i = 0;
  for (const auto& s : steps) EXPECT_EQ(paste_poll(held, s.keys_down, s.requested), s.pastes) << "step " << i++;
}

}  // namespace
}  // namespace wd::ink_slate
