#pragma once
// For tests that drive the real program with real input: with WORKDECK_TEST_STATE_FILE naming a
// file, the window's state is written there after every frame shown (atomically: a reader never
// sees half of it). Lines:
//
//   frame 12
//   module ink_slate
//   status InkSlate: Pasted image …
//   window Preferences###workdeck_preferences        one per open window, back to front
//   focus 610 402 680 426                             where the keyboard focus is shown (after Tab)
//   text 104 58 14 ff7c5cff Artboard                   x y size colour (RRGGBBAA) text
//
// The texts are the runs the frame drew (the glyphs read back from the draw data), so a test can
// find a tab, a button or a row by its caption and tell by the colour which tab is selected.
// Without the variable nothing is done.
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

namespace wd::shell {

// The file named by WORKDECK_TEST_STATE_FILE, empty when none is named.
const std::string& test_state_file();

// One run of drawn text.
struct DrawnRun {
  std::string text;
  ImVec2 pos;  // top left of the first glyph's line box
  float size = 0;
  ImU32 colour = 0;
};
// The runs of text in the draw data, read back through the atlas's glyphs.
std::vector<DrawnRun> drawn_runs(const ImDrawData* data, const ImFontAtlas* atlas);

// The state text for the frame just drawn.
std::string test_state_text(int frame, std::string_view module, std::string_view status,
                            const std::vector<DrawnRun>& runs);
// Writes it when a file is named (after the frame was shown).
void write_test_state(int frame, std::string_view module, std::string_view status);

}  // namespace wd::shell
