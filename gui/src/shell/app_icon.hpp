#pragma once
// The window icon: drawn and scaled at build time, built into the program as the big and the
// small RGBA image, and applied to the native window.
#include <cstdint>
#include <vector>

struct GLFWwindow;

namespace wd::shell {

struct IconData {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width x height x 4 bytes, rows top to bottom
};

// The big and the small window icon.
struct WindowIcons {
  IconData big;
  IconData small;
};

// The icons built into the program; no decoding or scaling at run time. Safe from any thread.
const WindowIcons& app_window_icons();

// Applies the icons; false when there is no window, the data is short or the window system
// refused.
bool set_window_icons(GLFWwindow* window, const WindowIcons& icons);

}  // namespace wd::shell
