// Pasted composer pictures: scaled to at most 1280 pixels on the longer side, RGB JPEG at 75.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "agent_desk/panel_state.hpp"

#include <stb_image_resize.h>
#include <stb_image_write.h>

namespace wd::agent_desk {

namespace {
void append_bytes(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}
std::uint32_t scaled_side(std::uint32_t side, double s) {
  const double v = std::round(static_cast<double>(side) * s);
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
}
}  // namespace

std::optional<PendingImage> prepare_pasted_image(const std::uint8_t* rgba, std::size_t bytes, std::uint32_t width,
                                                 std::uint32_t height) {
  if (!rgba || width == 0 || height == 0) return std::nullopt;
  if (bytes / 4 / width < height) return std::nullopt;
  const std::uint32_t longer = std::max(width, height);
  const double s = std::min(1.0, 1280.0 / static_cast<double>(longer));
  PendingImage out;
  out.width = scaled_side(width, s);
  out.height = scaled_side(height, s);
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  if (out.width == width && out.height == height) {
    std::copy(rgba, rgba + out.rgba.size(), out.rgba.begin());
  } else if (!stbir_resize_uint8_generic(rgba, static_cast<int>(width), static_cast<int>(height), 0, out.rgba.data(),
                                         static_cast<int>(out.width), static_cast<int>(out.height), 0, 4, 3, 0,
                                         STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr)) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(out.width) * out.height * 3);
  for (std::size_t i = 0, n = static_cast<std::size_t>(out.width) * out.height; i < n; ++i) {
    rgb[i * 3] = out.rgba[i * 4];
    rgb[i * 3 + 1] = out.rgba[i * 4 + 1];
    rgb[i * 3 + 2] = out.rgba[i * 4 + 2];
  }
  if (!stbi_write_jpg_to_func(append_bytes, &out.jpeg, static_cast<int>(out.width), static_cast<int>(out.height), 3,
                              rgb.data(), 75) ||
      out.jpeg.empty())
    return std::nullopt;
  return out;
}

}  // namespace wd::agent_desk
