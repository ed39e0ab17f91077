#pragma once
// The native runner: one GLFW window with an OpenGL 3 context, Dear ImGui on it, and the
// application's frame, save and exit hooks.
#include <imgui.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "id_memory.hpp"
#include "repaint.hpp"

struct GLFWwindow;

namespace wd {

struct NativeOptions {
  std::string title;
  ImVec2 inner_size{1280.0f, 800.0f};
  ImVec2 min_inner_size{900.0f, 560.0f};
  // Run this many frames, then close as if the window was closed (for tests); none: until closed.
  std::optional<int> run_frames;
  // Where the key-value storage comes from and goes to; the runner keeps it in memory otherwise.
  std::function<void(mem::KeyValueStorage&)> restore_storage;
  std::function<void(const mem::KeyValueStorage&)> persist_storage;
  double autosave_seconds = 30.0;
  // A text field's caret blinks for this long after the last input, then stays shown (as desktop
  // text fields do), so that a window with a focused field rests.
  double caret_blink_seconds = 10.0;
  // Called after every drawn frame with the number of frames drawn so far (tests, measurements).
  std::function<void(int frames)> on_frame;
  // Called after every drawn frame with the framebuffer pixels it drew again (only what changed
  // since the frame before; the whole window when the driver keeps no picture).
  std::function<void(int x0, int y0, int x1, int y1)> on_drawn_area;
  // Called once the window system is up, before the window opens: work started here (on jobs)
  // runs while the window and its GL context are made. Starting the window system reads the input
  // method's tables byte by byte, which is several times slower once the process has a second
  // thread: threads are best started here rather than before.
  std::function<void()> window_system_started;
  // Called once the window's loop has ended for good (closed, Ctrl+Q, a stop signal), before the
  // exit path writes what is pending.
  std::function<void()> window_closing;
  // Called once a frame drawn after bring_to_front() was shown and the loop goes on past it (no
  // close came with it): the window is at the front. Frames of the exit notice count; the last
  // frame before the window closes does not.
  std::function<void()> front_shown;
  // Called once the window goes for good: after the exit path's writes and its notice, before
  // the window and its context are taken down. No frame is drawn after it.
  std::function<void()> window_ending;
  // The font atlas to make the context with, filled while the window opened; the runner deletes
  // it after the context. None (or null): the context makes its own.
  std::function<ImFontAtlas*()> take_font_atlas;
};

// What the application gets when the runner builds it.
struct CreationContext {
  ImGuiContext* gui = nullptr;
  mem::KeyValueStorage* storage = nullptr;
  GLFWwindow* window = nullptr;
};

class App {
 public:
  virtual ~App() = default;
  // Draws one frame.
  virtual void update() = 0;
  // Writes what must survive into the storage (every autosave period and at closing).
  virtual void save(mem::KeyValueStorage&) {}
  // The window was asked to close (the window manager's close, Ctrl+Q). False holds it open: the
  // application asks about the work it would lose and calls close_window() once the answer lets
  // the window close. A stop signal (SIGINT, SIGTERM) ends the run without asking.
  virtual bool may_close() { return true; }
  // The window is closing; runs after the last save.
  virtual void on_exit() {}
  // After on_exit: what the exit path could not write is told before the window ends. While this
  // is true the runner goes on making frames that draw only draw_exit_notice(), until the notice
  // is answered (a stop signal or a lost display ends them without waiting).
  virtual bool exit_notice_open() const { return false; }
  virtual void draw_exit_notice() {}
  // The process exit status after a normal end (read after on_exit).
  virtual int exit_status() const { return 0; }
  // Whether the frame just made shows what the window is for. Until it does (or for a few seconds
  // at most), frames are made but not shown: the first frame people see is the real view.
  virtual bool ready_to_show() const { return true; }
  // A frame was shown (its draw data is still the current one); `frames` counts them from 1.
  virtual void frame_shown(int /*frames*/) {}
  // Work that goes on while the window rests, such as counting time: called on every turn of the
  // loop, after the frame when one was drawn, and at least every quarter second without drawing.
  virtual void idle() {}
};

// Closes the window from the GUI thread without asking the application again: the end of a
// question that may_close() held the close for.
void close_window();
// Whether close_window() was called since the last look; clears it (the runner's loop, tests).
bool take_close_window();

// Asks for the application's save and the key-value storage's to be written as soon as the loop
// next turns, rather than with the periodic save (an explicit Save of the preferences).
void save_storage_soon();

// Brings the window to the front (restored when it was minimised) with the keyboard in it, as
// soon as the loop next turns; callable from any thread (a second start's call).
void bring_to_front();

using AppCreator = std::function<std::unique_ptr<App>(const CreationContext&)>;

// Opens the window, builds the application once and runs frames until the window closes or the
// process is asked to end (SIGINT, SIGTERM). Returns the process exit status: the application's
// after a normal end, 1 when the window could not be opened.
int run_native(const NativeOptions& options, const AppCreator& create_app);

// With WORKDECK_TRACE_FRAMES set in the environment, the runner prints to stderr when the first
// frame was drawn ("workdeck: first frame at S, process cpu C", S in seconds of CLOCK_MONOTONIC,
// comparable across processes, C the CPU seconds all its threads used so far), whether the drawing
// program came from the cache ("workdeck: drawing program from the cache" or "... linked") and, at
// the end, how many frames it drew.

}  // namespace wd
