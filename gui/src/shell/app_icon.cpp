#include "shell/app_icon.hpp"

#include <GLFW/glfw3.h>
#include <stb_image.h>
#include <stb_image_resize.h>

#include <cstdio>
#include <cstdlib>

namespace wd::shell {

extern const unsigned char kAppIconPng[];
extern const std::size_t kAppIconPngSize;

namespace {

// Edges of the big and the small window icon.
constexpr int kBigEdge = 64;
constexpr int kSmallEdge = 16;

IconData decode_or_stop() {
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels =
      stbi_load_from_memory(kAppIconPng, static_cast<int>(kAppIconPngSize), &w, &h, &channels, 4);
  if (!pixels) {
    std::fprintf(stderr, "valid app icon png\n");
    std::abort();
  }
  IconData icon;
  icon.width = w;
  icon.height = h;
  icon.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(pixels);
  return icon;
}

bool complete(const IconData& icon) {
  return icon.width > 0 && icon.height > 0 &&
         icon.rgba.size() >= static_cast<std::size_t>(icon.width) * icon.height * 4;
}

}  // namespace

const IconData& decode_app_icon() {
  static const IconData icon = decode_or_stop();
  return icon;
}

IconData make_icon_image(const IconData& icon, int edge) {
  IconData out;
  if (edge < 1 || !complete(icon)) return out;
  out.width = edge;
  out.height = edge;
  out.rgba.resize(static_cast<std::size_t>(edge) * edge * 4);
  if (!stbir_resize_uint8_generic(icon.rgba.data(), icon.width, icon.height, 0, out.rgba.data(), edge, edge, 0, 4, 3, 0,
                                  STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr))
    return IconData{};
  return out;
}

WindowIcons scale_window_icons(const IconData& icon) {
  return WindowIcons{make_icon_image(icon, kBigEdge), make_icon_image(icon, kSmallEdge)};
}

bool set_window_icons(GLFWwindow* window, const WindowIcons& icons) {
  if (!window || !complete(icons.big) || !complete(icons.small)) return false;
  GLFWimage images[2] = {
      {icons.big.width, icons.big.height, const_cast<unsigned char*>(icons.big.rgba.data())},
      {icons.small.width, icons.small.height, const_cast<unsigned char*>(icons.small.rgba.data())},
  };
  const char* description = nullptr;
  glfwGetError(&description);  // clears an earlier error
  glfwSetWindowIcon(window, 2, images);
  return glfwGetError(&description) == GLFW_NO_ERROR;
}

bool set_window_icon(GLFWwindow* window, const IconData& icon) {
  if (!window || !complete(icon)) return false;
  // Scaled once per icon: the frame retries while the window system refuses.
  static const IconData* scaled_from = nullptr;
  static WindowIcons scaled;
  if (scaled_from != &icon) {
    scaled = scale_window_icons(icon);
    scaled_from = &icon;
  }
  return set_window_icons(window, scaled);
}

}  // namespace wd::shell
