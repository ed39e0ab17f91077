// The least a window program does before its first frame: GLFW and an OpenGL 3.3 core context
// (3.0 when the driver has no 3.3), a 1280 × 800 window shown, one cleared frame swapped. It
// prints when that frame was shown, as the program does with WORKDECK_TRACE_FRAMES set
// ("first frame at S", S in seconds of CLOCK_MONOTONIC), so that the shell bench can measure
// both in the same run.
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <time.h>

#include <cstdio>

int main() {
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(1280, 800, "bare window", nullptr, nullptr);
  if (!window) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    window = glfwCreateWindow(1280, 800, "bare window", nullptr, nullptr);
  }
  if (!window) {
    glfwTerminate();
    return 1;
  }
  glfwShowWindow(window);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  glfwPollEvents();
  int width = 0, height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(18 / 255.0f, 20 / 255.0f, 24 / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glfwSwapBuffers(window);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "bare: first frame at %.6f\n", static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
