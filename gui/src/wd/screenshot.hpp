#pragma once
// Screenshots of the window: a module asks for one, the window loop reads the back buffer of the
// next frame it draws (before the swap) and hands the picture over; the module takes it once.
// Tests hand over a picture of their own with `deliver`.
#include <cstdint>
#include <optional>
#include <vector>

namespace wd::screenshot {

struct Picture {
  int width = 0;   // framebuffer pixels
  int height = 0;
  float scale = 1;  // framebuffer pixels per interface point
  std::vector<std::uint8_t> rgba;  // top row first, straight alpha
};

// Asks for a picture of the next frame drawn.
void request();
// Whether a picture is asked for and not yet delivered.
bool requested();
// Hands a picture over (answers the request).
void deliver(Picture picture);
// The delivered picture, once.
std::optional<Picture> take();

// Reads the bound back buffer (call after drawing, before the swap): rows flipped to top first.
Picture read_back_buffer(int framebuffer_width, int framebuffer_height, float scale);

// The part of a picture inside a rectangle given in interface points (scaled to pixels, cut to
// the picture); empty when nothing is left.
Picture crop(const Picture& picture, float x, float y, float w, float h);

}  // namespace wd::screenshot
