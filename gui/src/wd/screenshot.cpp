/*
 * Passes screenshot requests and their answers through one process-wide slot, and does the pixel
 * work of reading and cutting pictures. A request raises a flag, a delivery lowers it and stores
 * the picture, and taking empties the slot. Each of these steps locks the same mutex, so they may
 * run on different threads. A new delivery replaces a picture not yet taken.
 */
#include "wd/screenshot.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace wd::screenshot {

namespace {

struct Slot {
  std::mutex mutex;
  bool asked = false;
  std::optional<Picture> picture;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

void request() {
  std::lock_guard lock(slot().mutex);
  slot().asked = true;
}

bool requested() {
  std::lock_guard lock(slot().mutex);
  return slot().asked;
}

void deliver(Picture picture) {
  std::lock_guard lock(slot().mutex);
  slot().asked = false;
  slot().picture = std::move(picture);
}

std::optional<Picture> take() {
  std::lock_guard lock(slot().mutex);
  std::optional<Picture> out = std::move(slot().picture);
  // A moved-from optional still holds a value, so without the reset the next call would return a
  // hollow picture.
  slot().picture.reset();
  return out;
}

Picture read_back_buffer(int w, int h, float scale) {
  Picture p;
  if (w <= 0 || h <= 0) return p;
  p.width = w, p.height = h, p.scale = scale > 0 ? scale : 1;
  std::vector<std::uint8_t> bottom_up(std::size_t(w) * std::size_t(h) * 4);
  // If other code had left an alignment of 8, rows of an odd width would be padded beyond the w *
  // 4 bytes reserved for each.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  p.rgba.resize(bottom_up.size());
  const std::size_t row = std::size_t(w) * 4;
  for (int y = 0; y < h; ++y)
    std::memcpy(p.rgba.data() + std::size_t(y) * row, bottom_up.data() + std::size_t(h - 1 - y) * row, row);
  for (std::size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;  // the window is opaque
  return p;
}

Picture crop(const Picture& p, float x, float y, float w, float h) {
  Picture out;
  out.scale = p.scale;
  // Rounding outwards keeps partly covered pixels: x = 10.3, w = 5 at scale 1.5 spans 15.45 to
  // 22.95 and gives columns 15 up to 23, 8 wide.
  const int x0 = std::clamp(int(std::floor(x * p.scale)), 0, p.width);
  const int y0 = std::clamp(int(std::floor(y * p.scale)), 0, p.height);
  const int x1 = std::clamp(int(std::ceil((x + w) * p.scale)), 0, p.width);
  const int y1 = std::clamp(int(std::ceil((y + h) * p.scale)), 0, p.height);
  // The size test keeps the row copies inside the source when its pixels are fewer than its
  // dimensions claim.
  if (x1 <= x0 || y1 <= y0 || p.rgba.size() < std::size_t(p.width) * std::size_t(p.height) * 4) return out;
  out.width = x1 - x0, out.height = y1 - y0;
  out.rgba.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
  for (int row = 0; row < out.height; ++row)
    std::memcpy(out.rgba.data() + std::size_t(row) * std::size_t(out.width) * 4,
                p.rgba.data() + (std::size_t(y0 + row) * std::size_t(p.width) + std::size_t(x0)) * 4,
                std::size_t(out.width) * 4);
  return out;
}

}  // namespace wd::screenshot
