#pragma once
// Pointer cursors beyond the window system's own set. GLFW 3.3 has the arrow, the pointing hand
// and the horizontal and vertical resize cursors only; the diagonal resize, move, rotate,
// not-allowed, grab and grabbing cursors are small images of our own, made once per window with
// `glfwCreateCursor`. A panel asks for the cursor it wants during a frame; the window loop shows
// it after the frame. Headless (no window loop) the request is only recorded.
#include <cstdint>
#include <optional>
#include <vector>

struct GLFWwindow;

namespace wd::cursors {

enum class Cursor : std::uint8_t {
  Arrow,
  Hand,        // pointing hand (the window system's)
  ResizeEW,    // horizontal resize (the window system's)
  ResizeNS,    // vertical resize (the window system's)
  ResizeNWSE,  // diagonal: top-left to bottom-right
  ResizeNESW,  // diagonal: top-right to bottom-left
  Move,        // four arrows
  Rotate,      // a turning arrow
  NotAllowed,  // a crossed-out circle
  Grab,        // open hand
  Grabbing,    // closed hand
};
inline constexpr int kCursorCount = 11;

// The cursor wanted for this frame; the last request of a frame wins.
void request(Cursor cursor);
// What was asked for in the current frame, if anything.
std::optional<Cursor> requested();
// Whether a cursor is one of our own images (the others come from the window system).
bool own_image(Cursor cursor);

// A cursor image: straight-alpha RGBA, top row first, with its hot spot.
struct Image {
  int width = 0;
  int height = 0;
  int hot_x = 0;
  int hot_y = 0;
  std::vector<std::uint8_t> rgba;
};
// The image of one of our own cursors (empty for the window system's).
Image image(Cursor cursor);

// The window loop, after a frame was built: shows the cursor asked for in it, or the toolkit's
// own choice. The toolkit's diagonal-resize, move and not-allowed requests get our images too.
// Our images are made on first use and kept until `release`.
void apply(GLFWwindow* window);
// Frees the images made for the window (before it is destroyed).
void release();

}  // namespace wd::cursors
