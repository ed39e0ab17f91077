#include "runner.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "wd/drops.hpp"

namespace wd {

namespace {

std::atomic<bool> stop_requested{false};
std::atomic<bool> input_seen{false};
// When the next frame is due without input (a glfwGetTime() value; 0 when none is asked for).
// Background jobs ask for repaints too, so it is atomic and a due request wakes the loop.
std::atomic<double> repaint_deadline{0.0};
std::atomic<bool> loop_running{false};

void on_stop_signal(int) {
  stop_requested.store(true);
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = &on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Any input wakes the loop for a few frames so that hover and release states settle. ImGui's GLFW
// backend chains to these callbacks.
void note_input() {
  input_seen.store(true);
}
void on_cursor(GLFWwindow*, double, double) { note_input(); }
void on_button(GLFWwindow*, int, int, int) { note_input(); }
void on_scroll(GLFWwindow*, double, double) { note_input(); }
void on_key(GLFWwindow*, int, int, int, int) { note_input(); }
void on_char(GLFWwindow*, unsigned int) { note_input(); }
void on_size(GLFWwindow*, int, int) { note_input(); }
void on_focus(GLFWwindow*, int) { note_input(); }
// Files dropped from the desktop: queued with the pointer position for the next frame's panel.
void on_drop(GLFWwindow* window, int count, const char** paths) {
  note_input();
  double x = 0, y = 0;
  glfwGetCursorPos(window, &x, &y);
  drops::push(std::vector<std::string>(paths, paths + count), ImVec2(static_cast<float>(x), static_cast<float>(y)));
}
void on_enter(GLFWwindow*, int) { note_input(); }

void on_glfw_error(int code, const char* text) {
  std::fprintf(stderr, "workdeck: GLFW error %d: %s\n", code, text);
}

GLFWwindow* open_window(const NativeOptions& options, const char** glsl_version) {
  // OpenGL 3.3 core first; a driver without it gets whatever 3.x context it offers. The window
  // is shown once its size limits are set.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  const int width = static_cast<int>(options.inner_size.x);
  const int height = static_cast<int>(options.inner_size.y);
  GLFWwindow* window = glfwCreateWindow(width, height, options.title.c_str(), nullptr, nullptr);
  *glsl_version = "#version 330 core";
  if (!window) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    window = glfwCreateWindow(width, height, options.title.c_str(), nullptr, nullptr);
    *glsl_version = "#version 130";
  }
  return window;
}

}  // namespace

void request_repaint_after(double seconds) {
  // Without a running window (headless tests) there is nothing to wake.
  if (!loop_running.load()) return;
  const double at = glfwGetTime() + std::max(seconds, 0.0);
  double current = repaint_deadline.load();
  while ((current == 0.0 || at < current) && !repaint_deadline.compare_exchange_weak(current, at)) {
  }
  if (seconds <= 0.0) glfwPostEmptyEvent();
}

int run_native(const NativeOptions& options, const AppCreator& create_app) {
  install_signal_handlers();
  glfwSetErrorCallback(&on_glfw_error);
  if (!glfwInit()) {
    std::fprintf(stderr, "workdeck: cannot start the window system\n");
    return 1;
  }
  const char* glsl_version = nullptr;
  GLFWwindow* window = open_window(options, &glsl_version);
  if (!window) {
    std::fprintf(stderr, "workdeck: cannot open a window with OpenGL 3\n");
    glfwTerminate();
    return 1;
  }
  glfwSetWindowSizeLimits(window, static_cast<int>(options.min_inner_size.x),
                          static_cast<int>(options.min_inner_size.y), GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwShowWindow(window);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  glfwSetCursorPosCallback(window, &on_cursor);
  glfwSetMouseButtonCallback(window, &on_button);
  glfwSetScrollCallback(window, &on_scroll);
  glfwSetKeyCallback(window, &on_key);
  glfwSetCharCallback(window, &on_char);
  glfwSetWindowSizeCallback(window, &on_size);
  glfwSetWindowFocusCallback(window, &on_focus);
  glfwSetCursorEnterCallback(window, &on_enter);
  glfwSetDropCallback(window, &on_drop);

  IMGUI_CHECKVERSION();
  ImGuiContext* gui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // window state is the shell's to keep, in the key-value storage
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init(glsl_version);

  mem::KeyValueStorage& storage = mem::memory(gui).storage();
  if (options.restore_storage) options.restore_storage(storage);

  std::unique_ptr<App> app = create_app(CreationContext{gui, &storage, window});

  auto save = [&] {
    app->save(storage);
    if (options.persist_storage && storage.dirty()) {
      options.persist_storage(storage);
      storage.mark_saved();
    }
  };

  loop_running.store(true);
  int frames = 0;
  int settle_frames = 2;  // the first frames lay out before anything is shown
  double next_save = glfwGetTime() + options.autosave_seconds;
  constexpr double kIdleWait = 0.25;  // bounds the reaction time to a stop signal
  while (!glfwWindowShouldClose(window) && !stop_requested.load()) {
    if (options.run_frames) {
      if (frames >= *options.run_frames) break;
      glfwPollEvents();
    } else if (settle_frames == 0) {
      double wait = kIdleWait;
      const double due = repaint_deadline.load();
      if (due != 0.0) wait = std::clamp(due - glfwGetTime(), 0.0, kIdleWait);
      glfwWaitEventsTimeout(wait);
    } else {
      glfwPollEvents();
    }
    if (input_seen.exchange(false)) settle_frames = 3;
    if (settle_frames > 0) --settle_frames;
    const double due = repaint_deadline.load();
    if (due != 0.0 && glfwGetTime() >= due) {
      double expected = due;
      repaint_deadline.compare_exchange_strong(expected, 0.0);
    }

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    app->update();
    ImGui::Render();
    int fb_width = 0, fb_height = 0;
    glfwGetFramebufferSize(window, &fb_width, &fb_height);
    glViewport(0, 0, fb_width, fb_height);
    glClearColor(18 / 255.0f, 20 / 255.0f, 24 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    ++frames;

    if (glfwGetTime() >= next_save) {
      save();
      next_save = glfwGetTime() + options.autosave_seconds;
    }
  }

  loop_running.store(false);
  save();
  app->on_exit();
  app.reset();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(gui);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

}  // namespace wd
