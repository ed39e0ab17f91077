#include "runner.hpp"

#include "wd/mesh_cache.hpp"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>

#include <imgui_internal.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "clipboard_limit.hpp"
#include "common/store.hpp"
#include "display_watch.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"
#include "gl_renderer.hpp"
#include "i18n.hpp"
#include "input_queue.hpp"
#include "palette.hpp"
#include "platform/platform.hpp"

#include "wd/cursors.hpp"
#include "wd/drops.hpp"
#include "wd/screenshot.hpp"
#include "wd/window_keys.hpp"

namespace wd {

namespace {

using Clock = repaint_loop::Clock;

std::atomic<bool> stop_requested{false};
std::atomic<bool> close_granted{false};
std::atomic<bool> input_seen{false};
std::atomic<bool> front_asked{false};
std::atomic<bool> storage_save_asked{false};
std::atomic<bool> window_open{false};  // bring_to_front may wake the loop
void wake_from_outside() { glfwPostEmptyEvent(); }

double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// User and system time of every thread of the process so far.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void on_stop_signal(int) {
  stop_requested.store(true);
}

// With WORKDECK_TRACE_FRAMES set, SIGUSR1 asks for the count of frames drawn so far (benchmarks
// count the frames a gesture drew); the loop prints it when it next wakes (within a stop check).
std::atomic<bool> frames_asked{false};
void on_frames_signal(int) { frames_asked.store(true); }

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = &on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Every way a session ends: Ctrl+C in a terminal, a stop, the log-out's hang-up.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

void install_frames_signal() {
  struct sigaction action {};
  action.sa_handler = &on_frames_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
}

// For tests of what happens while the window closes: with WORKDECK_TEST_HOLD_EXIT naming a file,
// the window that has decided to close writes that file and holds its exit there until a
// second start's call has come (bring_to_front), a stop signal or a minute at most.
void hold_exit_for_test() {
  const char* named = std::getenv("WORKDECK_TEST_HOLD_EXIT");
  if (!named || !*named) return;
  if (std::FILE* held = std::fopen(named, "wb")) std::fclose(held);
  const auto until = Clock::now() + std::chrono::minutes(1);
  while (!front_asked.load() && !stop_requested.load() && Clock::now() < until) glfwWaitEventsTimeout(0.25);
}

// Any input wakes the loop for a few frames so that hover and release states settle.
void note_input() {
  input_seen.store(true);
}

// Keys, characters and buttons reach the toolkit through the queue, a frame's worth at a time
// (GUI thread only); the backend gets the other events from these callbacks too.
input::InputQueue input_queue;
// Which keys are down as the window system reported them, for the modifier state.
std::array<bool, GLFW_KEY_LAST + 1> keys_held{};

input::Modifiers held_modifiers() {
  return input::Modifiers{keys_held[GLFW_KEY_LEFT_CONTROL] || keys_held[GLFW_KEY_RIGHT_CONTROL],
                          keys_held[GLFW_KEY_LEFT_SHIFT] || keys_held[GLFW_KEY_RIGHT_SHIFT],
                          keys_held[GLFW_KEY_LEFT_ALT] || keys_held[GLFW_KEY_RIGHT_ALT],
                          keys_held[GLFW_KEY_LEFT_SUPER] || keys_held[GLFW_KEY_RIGHT_SUPER]};
}

// The pointer's place as the window system's events tell it, in their order (none while it is
// outside the window or unknown): a button event is queued with it, so a press lands where it was
// made even when the frame that takes it is drawn after the pointer moved on.
std::optional<ImVec2> pointer_at;

void on_cursor(GLFWwindow*, double x, double y) {
  note_input();
  pointer_at = ImVec2(static_cast<float>(x), static_cast<float>(y));
}
void on_button(GLFWwindow*, int button, int action, int) {
  note_input();
  if (action == GLFW_PRESS || action == GLFW_RELEASE) input_queue.button(button, action == GLFW_PRESS, pointer_at);
}
void on_scroll(GLFWwindow* window, double x, double y) {
  note_input();
  ImGui_ImplGlfw_ScrollCallback(window, x, y);
}
void on_key(GLFWwindow*, int key, int, int action, int) {
  note_input();
  if (key < 0 || key > GLFW_KEY_LAST) return;
  keys_held[static_cast<std::size_t>(key)] = action != GLFW_RELEASE;
  const input::KeyAction what = action == GLFW_PRESS     ? input::KeyAction::Press
                                : action == GLFW_RELEASE ? input::KeyAction::Release
                                                         : input::KeyAction::Repeat;
  input_queue.key(key, what, held_modifiers());
}
void on_char(GLFWwindow*, unsigned int c) {
  note_input();
  input_queue.character(c);
}
void on_size(GLFWwindow*, int, int) { note_input(); }
void on_focus(GLFWwindow* window, int focused) {
  note_input();
  pointer_at.reset();
  ImGui_ImplGlfw_WindowFocusCallback(window, focused);
}
// Files dropped from the desktop: queued with the pointer position for the next frame's panel.
void on_drop(GLFWwindow* window, int count, const char** paths) {
  note_input();
  double x = 0, y = 0;
  glfwGetCursorPos(window, &x, &y);
  drops::push(std::vector<std::string>(paths, paths + count), ImVec2(static_cast<float>(x), static_cast<float>(y)));
}
void on_enter(GLFWwindow* window, int entered) {
  note_input();
  pointer_at.reset();
  ImGui_ImplGlfw_CursorEnterCallback(window, entered);
}
void on_refresh(GLFWwindow*) { note_input(); }
void on_iconify(GLFWwindow*, int) { note_input(); }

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

// Seconds until a text field's caret next shows or hides, as Dear ImGui blinks it (shown for
// 0.8 s of every 1.2 s, steady for a moment after each edit); none when no field is being edited.
std::optional<double> caret_blink_wait() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (!g.IO.ConfigInputTextCursorBlink || g.ActiveId == 0 || g.InputTextState.ID != g.ActiveId) return std::nullopt;
  const float anim = g.InputTextState.CursorAnim;
  if (anim <= 0.0f) return 0.8 - anim;
  const double phase = std::fmod(static_cast<double>(anim), 1.2);
  return phase <= 0.8 ? 0.8 - phase : 1.2 - phase;
}

// The font atlas texture. Under OpenGL 3.3 the atlas goes up as its one alpha channel, read back
// as white with that alpha by the texture's swizzle: a quarter of the bytes of an RGBA copy, and
// no conversion pass at start-up or when a language brings another glyph set. An older context
// gets the RGBA copy.
class FontTexture {
 public:
  explicit FontTexture(bool swizzle) : swizzle_(swizzle) {}

  // (Again) from the atlas as it is now.
  void upload() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    release();
    const bool alpha_only = swizzle_ && atlas->TexPixelsAlpha8 != nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    if (alpha_only) {
      atlas->GetTexDataAsAlpha8(&pixels, &width, &height);
    } else {
      atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    GLint last_texture = 0;
    GLint last_alignment = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &last_alignment);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (alpha_only) {
      const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
      glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, last_alignment);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
    atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture_)));
    gl::note_texture_changed(atlas->TexID);
  }

  void release() {
    if (texture_ == 0) return;
    gl::note_texture_changed(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture_)));
    glDeleteTextures(1, &texture_);
    texture_ = 0;
    ImGui::GetIO().Fonts->SetTexID(nullptr);
  }

 private:
  bool swizzle_;
  GLuint texture_ = 0;
};

}  // namespace

void close_window() {
  close_granted.store(true);
  request_repaint();
}

bool take_close_window() { return close_granted.exchange(false); }

void save_storage_soon() {
  storage_save_asked.store(true);
  request_repaint();
}

void bring_to_front() {
  front_asked.store(true);
  if (window_open.load() && !display_watch::lost()) glfwPostEmptyEvent();
}

int run_native(const NativeOptions& options, const AppCreator& create_app) {
  install_signal_handlers();
  const bool trace = std::getenv("WORKDECK_TRACE_FRAMES") != nullptr;
  glfwSetErrorCallback(&on_glfw_error);
  if (!glfwInit()) {
    std::fprintf(stderr, "workdeck: cannot start the window system\n");
    return 1;
  }
  if (trace) std::fprintf(stderr, "workdeck: window system started with %zu threads\n", platform::thread_count());
  if (trace) install_frames_signal();
  if (options.window_system_started) options.window_system_started();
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
  glfwSetWindowRefreshCallback(window, &on_refresh);
  glfwSetWindowIconifyCallback(window, &on_iconify);

  IMGUI_CHECKVERSION();
  ImFontAtlas* shared_atlas = options.take_font_atlas ? options.take_font_atlas() : nullptr;
  ImGuiContext* gui = ImGui::CreateContext(shared_atlas);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // window state is the shell's to keep, in the key-value storage
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  input::configure(io);
  // The backend installs no callbacks: ours above hand it what it needs.
  ImGui_ImplGlfw_InitForOpenGL(window, false);
  // A text the X server cannot take in one request would end the program once pasted elsewhere.
  clipboard_limit::set_text_bytes(clipboard_limit::window_system_text_bytes());
  clipboard_limit::guard(io);
  input_queue.clear();
  keys_held.fill(false);

  mem::KeyValueStorage& storage = mem::memory(gui).storage();
  if (options.restore_storage) options.restore_storage(storage);

  // The drawing program comes from the cache folder when an earlier start left it there.
  gl::Renderer renderer;
  const std::filesystem::path cache_dir = fonts::atlas_cache_dir();
  if (!renderer.init(glsl_version, cache_dir.empty() ? cache_dir : cache_dir / "gl-program.bin")) {
    std::fprintf(stderr, "workdeck: cannot make the drawing program\n");
    renderer.shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(gui);
    if (shared_atlas) IM_DELETE(shared_atlas);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 1;
  }
  if (trace)
    std::fprintf(stderr, "workdeck: drawing program %s\n", renderer.program_from_cache() ? "from the cache" : "linked");

  // The renderer runs draw-list callbacks: canvases may keep their paintings as layers.
  wd::mesh::set_layers_enabled(true, &wake_from_outside);
  repaint_loop::begin(&wake_from_outside);
  input_seen.store(false);
  window_open.store(true);

  std::unique_ptr<App> app = create_app(CreationContext{gui, &storage, window});
  FontTexture font_texture(std::string_view(glsl_version) == "#version 330 core");
  font_texture.upload();

  auto save = [&] {
    app->save(storage);
    if (options.persist_storage && storage.dirty()) {
      options.persist_storage(storage);
      storage.mark_saved();
    }
  };
  // A lost display ends the program from inside the window system's call: the exit path runs
  // there, short of what needs the window (its textures, its context).
  display_watch::install([&] {
    save();
    app->on_exit();
    store::finish_queued_writes();
    store::retry_pending_saves(true);
    for (const std::filesystem::path& p : store::pending_save_paths())
      std::fprintf(stderr, "workdeck: %s could not be saved before the exit\n", p.string().c_str());
  });

  using std::chrono::duration;
  using std::chrono::duration_cast;
  // Frames drawn after input (and at the start) before the loop rests: Dear ImGui settles hover,
  // release and layout states a frame or two after the event.
  constexpr int kSettleFrames = 3;
  // Waits are cut into slices of this length so that a stop signal is seen in time; a slice that
  // ends with nothing to do draws nothing.
  constexpr double kStopCheckSeconds = 0.25;
  const auto autosave_period = duration_cast<Clock::duration>(duration<double>(options.autosave_seconds));
  int frames = 0;
  int settle_frames = kSettleFrames;
  // Frames made before the application is ready to show one are not shown, for this long at most.
  constexpr double kFirstViewWaitSeconds = 3.0;
  const Clock::time_point first_view_limit =
      Clock::now() + duration_cast<Clock::duration>(duration<double>(kFirstViewWaitSeconds));
  Clock::time_point next_save = Clock::now() + autosave_period;
  Clock::time_point last_input = Clock::now();
  const auto blink_period = duration_cast<Clock::duration>(duration<double>(options.caret_blink_seconds));
  // A language that needs another glyph set gets it once its atlas is made; glyphs and sizes
  // drawn without one are added.
  auto follow_fonts = [&] {
    if (fonts::follow_interface_language(gui, current_lang(gui), [] { request_repaint(); })) {
      font_texture.upload();
      request_repaint();
    }
  };
  // A call to come to the front is answered once a frame was shown in front after it, and only
  // when the loop goes on past that frame: a close that came with it leaves the call to the exit
  // path, which tells the caller the window is closing (or shows its notice in front).
  bool front_frame_due = false;  // raised; no frame shown since
  bool front_answer_due = false;  // shown; answered once the loop goes on
  auto raise_window = [&] {
    if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) glfwRestoreWindow(window);
    glfwShowWindow(window);
    glfwFocusWindow(window);
    note_input();
    front_frame_due = true;
    if (trace) std::fprintf(stderr, "workdeck: brought to the front by another start\n");
  };
  auto answer_front = [&] {
    if (!std::exchange(front_answer_due, false)) return;
    if (options.front_shown) options.front_shown();
  };
  take_close_window();  // a close answered in an earlier run of the loop does not end this one
  while (!stop_requested.load()) {
    if (take_close_window()) break;
    if (glfwWindowShouldClose(window)) {
      if (app->may_close()) break;
      // Held: the application shows its question in the frames that follow. A question that
      // sizes itself is hidden in its first frame, so the held close gets the frames input gets.
      glfwSetWindowShouldClose(window, GLFW_FALSE);
      settle_frames = kSettleFrames;
      request_repaint();
    }
    if (options.run_frames && frames >= *options.run_frames) break;
    answer_front();
    bool draw = false;
    if (options.run_frames) {
      glfwPollEvents();
      draw = true;
    } else if (settle_frames > 0) {
      glfwPollEvents();
      draw = true;
    } else {
      const Clock::time_point now = Clock::now();
      Clock::time_point wake_at = std::min(repaint_loop::due().value_or(Clock::time_point::max()), next_save);
      wake_at = std::min(wake_at, now + duration_cast<Clock::duration>(duration<double>(kStopCheckSeconds)));
      if (wake_at > now) {
        glfwWaitEventsTimeout(duration<double>(wake_at - now).count());
      } else {
        glfwPollEvents();
      }
    }
    if (front_asked.exchange(false)) raise_window();
    if (input_seen.exchange(false)) {
      settle_frames = kSettleFrames;
      draw = true;
      last_input = Clock::now();
    }
    // A due request is answered by this frame; requests made while it is drawn ask for the next.
    if (repaint_loop::take_due()) draw = true;

    if (draw) {
      if (settle_frames > 0) --settle_frames;
      const bool follow_up = repaint_loop::take_woken_from_outside();
      ImGui_ImplGlfw_NewFrame();
      if (input_queue.deliver(io)) note_input();  // the rest in the next frame
      // The caret blinks only for a while after the last input; then it stays shown.
      const Clock::duration blink_left = last_input + blink_period - Clock::now();
      io.ConfigInputTextCursorBlink = blink_left > Clock::duration::zero();
      ImGui::NewFrame();
      window_keys::begin_frame();
      app->update();
      if (auto blink = caret_blink_wait())
        request_repaint_after(std::min(*blink, duration<double>(blink_left).count()) + 0.01);
      ImGui::Render();
      if (frames == 0 && !app->ready_to_show() && Clock::now() < first_view_limit) {
        // Not shown: the window keeps its background until the view is there. The job that
        // brings it wakes the loop; a short timer stands in for one that forgets to.
        request_repaint_after(0.05);
        follow_fonts();  // the atlas the first view is drawn with is made meanwhile
        continue;
      }
      fonts::note_missing_glyphs(ImGui::GetDrawData());
      cursors::apply(window);  // the cursor this frame asked for
      int fb_width = 0, fb_height = 0;
      glfwGetFramebufferSize(window, &fb_width, &fb_height);
      // The panel fill: the shell's central area shows it without drawing a background of its own.
      // Only what changed since the last frame is drawn again.
      renderer.draw_frame(ImGui::GetDrawData(), ImGui::ColorConvertU32ToFloat4(palette::kPanelFill));
      if (screenshot::requested()) {  // a module asked for this frame's picture
        int window_width = 0, window_height = 0;
        glfwGetWindowSize(window, &window_width, &window_height);
        screenshot::deliver(screenshot::read_back_buffer(
            fb_width, fb_height, window_width > 0 ? float(fb_width) / float(window_width) : 1.0f));
      }
      glfwSwapBuffers(window);
      front_answer_due = front_answer_due || std::exchange(front_frame_due, false);
      wd::mesh::return_freed_memory();
      ++frames;
      if (trace && frames == 1)
        std::fprintf(stderr, "workdeck: first frame at %.6f, process cpu %.6f\n", monotonic_seconds(), process_cpu_seconds());
      app->frame_shown(frames);
      if (options.on_drawn_area) {
        const gl::PixelRect drawn = renderer.last_drawn();
        options.on_drawn_area(drawn.x0, drawn.y0, drawn.x1, drawn.y1);
      }
      if (options.on_frame) options.on_frame(frames);
      if (follow_up) request_repaint();
    }
    follow_fonts();
    if (trace && frames_asked.exchange(false)) {
      std::fprintf(stderr, "workdeck: %d frames drawn so far\n", frames);
      std::fflush(stderr);
    }

    app->idle();
    if (storage_save_asked.exchange(false) || Clock::now() >= next_save) {
      save();
      next_save = Clock::now() + autosave_period;
    }
  }

  repaint_loop::end();
  hold_exit_for_test();
  front_answer_due = false;  // the frame it was for ended in a close: the exit path answers
  if (options.window_closing) options.window_closing();
  display_watch::uninstall();
  if (trace) std::fprintf(stderr, "workdeck: %d frames drawn\n", frames);
  save();
  app->on_exit();
  // What the exit path could not write is told in the window before it ends; the frames draw the
  // notice alone (the modules have ended). A stop signal or a lost display does not wait for it.
  // A call to come to the front is answered by the notice's frames: the window stays for it.
  if (app->exit_notice_open() && !options.run_frames && !display_watch::lost()) {
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    repaint_loop::begin(&wake_from_outside);
    request_repaint();
    settle_frames = kSettleFrames;
    while (app->exit_notice_open() && !stop_requested.load() && !glfwWindowShouldClose(window)) {
      answer_front();
      if (settle_frames > 0) {
        glfwPollEvents();
      } else {
        const Clock::time_point now = Clock::now();
        Clock::time_point wake_at = repaint_loop::due().value_or(Clock::time_point::max());
        wake_at = std::min(wake_at, now + duration_cast<Clock::duration>(duration<double>(kStopCheckSeconds)));
        if (wake_at > now) glfwWaitEventsTimeout(duration<double>(wake_at - now).count());
        else glfwPollEvents();
      }
      if (front_asked.exchange(false)) raise_window();
      const bool input = input_seen.exchange(false);
      if (input) settle_frames = kSettleFrames;
      if (!repaint_loop::take_due() && !input && settle_frames == 0) continue;
      if (settle_frames > 0) --settle_frames;
      ImGui_ImplGlfw_NewFrame();
      if (input_queue.deliver(io)) note_input();
      ImGui::NewFrame();
      window_keys::begin_frame();
      app->draw_exit_notice();
      ImGui::Render();
      cursors::apply(window);
      renderer.draw_frame(ImGui::GetDrawData(), ImGui::ColorConvertU32ToFloat4(palette::kPanelFill));
      glfwSwapBuffers(window);
      front_answer_due = front_answer_due || std::exchange(front_frame_due, false);
      app->frame_shown(++frames);
    }
    repaint_loop::end();
  }
  window_open.store(false);
  if (options.window_ending) options.window_ending();
  const int status = app->exit_status();
  app.reset();
  fonts::stop_font_jobs();
  font_texture.release();
  renderer.shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(gui);
  if (shared_atlas) IM_DELETE(shared_atlas);
  cursors::release();
  glfwDestroyWindow(window);
  glfwTerminate();
  return status;
}

}  // namespace wd
