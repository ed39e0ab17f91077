#pragma once
// The window icon: a 512 x 512 RGBA PNG built into the program, decoded once per process and
// applied to the native window.
#include <cstdint>
#include <memory>
#include <vector>

struct GLFWwindow;

namespace wd::shell {

struct IconData {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width x height x 4 bytes, rows top to bottom
};

// The decoded icon; the first call decodes (the program stops when the built-in image is not a
// valid PNG), later calls return the same value. Safe from any thread.
const IconData& decode_app_icon();

// The icon scaled to edge x edge pixels; empty when the edge is below 1 or the data is short.
IconData make_icon_image(const IconData& icon, int edge);

// Applies the big and the small icon to the window; false when there is no window, the data is
// short or the window system refused.
bool set_window_icon(GLFWwindow* window, const IconData& icon);

// The big and the small window icon, scaled from the decoded icon; safe from any thread, so the
// scaling can run on a job while the first frame is drawn.
struct WindowIcons {
  IconData big;
  IconData small;
};
WindowIcons scale_window_icons(const IconData& icon);
// Applies icons already scaled; false as set_window_icon.
bool set_window_icons(GLFWwindow* window, const WindowIcons& icons);

}  // namespace wd::shell
