/*
 * Copies the pixel arrays linked into the program into two RGBA images and hands them to GLFW. The
 * images are built once, on first use, and shared by later callers.
 */
#include "shell/app_icon.hpp"

#include <GLFW/glfw3.h>

#include <cstddef>

namespace wd::shell {

extern const int kAppIconBigEdge;
extern const int kAppIconSmallEdge;
extern const unsigned char kAppIconBig[];
extern const unsigned char kAppIconSmall[];

namespace {

IconData built_in(const unsigned char* pixels, int edge) {
  IconData icon;
  icon.width = edge;
  icon.height = edge;
  // The arrays carry no length, so `edge` decides how much is read: 64 means 64 x 64 x 4 = 16384
  // bytes.
  icon.rgba.assign(pixels, pixels + static_cast<std::size_t>(edge) * edge * 4);
  return icon;
}

bool complete(const IconData& icon) {
  return icon.width > 0 && icon.height > 0 &&
         icon.rgba.size() >= static_cast<std::size_t>(icon.width) * icon.height * 4;
}

}  // namespace

const WindowIcons& app_window_icons() {
  static const WindowIcons icons{built_in(kAppIconBig, kAppIconBigEdge), built_in(kAppIconSmall, kAppIconSmallEdge)};
  return icons;
}

bool set_window_icons(GLFWwindow* window, const WindowIcons& icons) {
  if (!window || !complete(icons.big) || !complete(icons.small)) return false;
  // GLFW's struct wants a non-const pointer but only reads the pixels, and copies them before
  // glfwSetWindowIcon returns.
  GLFWimage images[2] = {
      {icons.big.width, icons.big.height, const_cast<unsigned char*>(icons.big.rgba.data())},
      {icons.small.width, icons.small.height, const_cast<unsigned char*>(icons.small.rgba.data())},
  };
  const char* description = nullptr;
  glfwGetError(&description);  // clears an earlier error
  glfwSetWindowIcon(window, 2, images);
  // glfwSetWindowIcon returns nothing, so the error state is the only sign of a refusal.
  return glfwGetError(&description) == GLFW_NO_ERROR;
}

}  // namespace wd::shell
