#pragma once
// The application object: built once by the runner, it restores the shell's state and draws every
// frame: top bar, navigation rail, status bar, the active module in the central area, the
// preferences and update windows; it saves the shell's stores on change, periodically and at exit.
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "repaint.hpp"
#include "runner.hpp"
#include "shell/app_icon.hpp"
#include "shell/metrics.hpp"
#include "shell/module_registry.hpp"
#include "shell/screenshot_tour.hpp"
#include "shell/shell_state.hpp"
#include "shell/top_bar.hpp"

struct GLFWwindow;

namespace wd::shell {

// Where the frame learns about the native window. Built from the GLFW window when there is one;
// tests give their own.
struct WindowProbe {
  std::function<std::optional<ImVec2>()> position;  // top-left corner on the screen, when known
  std::function<bool()> focused;
};

struct AppOptions {
  bool install_fonts = true;  // false when the context already has its fonts (tests)
  std::optional<WindowProbe> probe;
  // The module panels plugged into the central area (main: registered_modules()); a module
  // without an entry shows its pane frame.
  std::vector<ModuleEntry> modules;
  // A scripted run (`workdeck --smoke <module id>`): this module is shown and its smoke step runs
  // after each frame; the window closes when the step ends or after the time limit.
  ActiveView smoke_module = ActiveView::Unknown;
  double smoke_limit_seconds = 180.0;
};

class ModuleSlots;

// Frames are asked for every 32 ms until 160 ms after the window last moved.
struct WindowMotion {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<ImVec2> last_position;
};
void track_window_motion(WindowMotion& motion, std::optional<ImVec2> position,
                         std::chrono::steady_clock::time_point now);
bool wants_fast_repaint(const WindowMotion& motion, std::chrono::steady_clock::time_point now);

// The window's stored geometry and what the runner's builder gets from it.
struct WindowGeometry {
  std::optional<ImVec2> position;
  std::optional<ImVec2> inner_size;
  ImVec2 min_inner_size{0, 0};
};
// A restored size below 900 x 560 goes back to 1280 x 800 (a position near the corner is then
// dropped); the minimum is always 900 x 560.
WindowGeometry viewport_hook(WindowGeometry geometry);
// A restored position and size fitted to the screen area the window opens on (its work area):
// no larger than it (nor smaller than the minimum) and placed so that the whole window, title
// bar included (`frame_top` above the position), lies on it.
WindowGeometry fit_to_screen(WindowGeometry geometry, ImVec2 area_pos, ImVec2 area_size, float frame_top = 0);
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);
std::string window_geometry_text(const WindowGeometry& g);
inline constexpr std::string_view kWindowGeometryKey = "window_geometry";

// "Workdeck: Ready" in the interface language.
std::string ready_line(AppLocale lang);

class WorkdeckApp : public App {
 public:
  // Restores the shell's stored state (defaults: rail InkSlate to ApiBench, sidebar shown,
  // InkSlate active, zh-Hans), moves the window to its stored place, makes the module states and
  // starts the usage counters in the data folder.
  explicit WorkdeckApp(const CreationContext& cc, AppOptions options = {});
  ~WorkdeckApp() override;

  void update() override;
  void save(mem::KeyValueStorage& storage) override;
  // Module exit steps, the usage session's end, then the job runner shuts down (every job
  // cancelled and joined); no job starts after that.
  // Every queued save is written then; what still cannot be is named by the exit notice.
  void on_exit() override;
  bool exit_notice_open() const override { return !exit_unwritten_.empty(); }
  void draw_exit_notice() override;
  // 1 when a smoke run failed or ran out of time, else 0.
  int exit_status() const override { return exit_status_; }
  bool may_close() override;
  // The active module has its content (its first frame is worth showing).
  bool ready_to_show() const override;
  // Writes the window's state for tests of the real program, when they ask for it.
  void frame_shown(int frames) override;
  // The usage counters and the modules' work between frames go on while the window rests,
  // without a frame.
  void idle() override;

  // The app's one job runner; its jobs ask the window for a frame.
  jobs::JobRunner& jobs() { return jobs_; }

  // The stored part (active, sidebar_visible, nav_modules, locale) and the unknown rail ids.
  ShellState state;
  std::string status;
  std::string agent_text;  // lent to AgentDesk every frame, never stored
  UsageMetrics metrics;
  bool icon_applied = false;
  bool changed = false;

 private:
  // Start-up steps, in order.
  void restore_stored_state(const mem::KeyValueStorage* storage);
  void restore_window_position(const mem::KeyValueStorage* storage);
  void start_usage_metrics();

  // Frame steps, in order.
  void apply_window_icon();
  void begin_frame_language();
  TopBarRequests draw_top_bar(ImVec2 origin, ImVec2 size);
  void apply_requests(const TopBarRequests& requests);
  float draw_nav_rail(ImVec2 origin, float top, float bottom);  // the rail's right edge
  void draw_status_bar(float left, ImVec2 origin, ImVec2 size);
  void draw_central_area(float left, float top, float right, float bottom);
  void save_if_changed();
  void draw_windows();
  void schedule_next_frame(bool window_moving);
  void run_smoke_step();
  void tell_notices();
  void keep_saves_retrying();

  void apply_rail_list(const ModuleList& list);
  // The quit question while saves wait for their retry, and what follows its answer to quit.
  void draw_quit_question();
  void quit_past_waiting_saves();

  // Shut down (every job cancelled and joined) before the module states go.
  jobs::JobRunner jobs_;
  // The window's shared services; they use the runner, so they go before it shuts down.
  std::unique_ptr<dialogs::DialogService> dialogs_;
  std::unique_ptr<textures::TextureCache> textures_;
  ImGuiContext* gui_ = nullptr;
  GLFWwindow* window_ = nullptr;
  WindowProbe probe_;
  std::unique_ptr<ModuleSlots> slots_;
  ActiveView smoke_module_ = ActiveView::Unknown;
  // The test run that pictures every module at the layout sizes (WORKDECK_TEST_SCREENSHOTS).
  std::optional<ScreenshotTour> tour_;
  std::chrono::steady_clock::time_point smoke_deadline_{};
  int smoke_frames_ = 0;
  bool smoke_done_ = false;
  int exit_status_ = 0;
  // A close was asked for while saves waited on a failed write: the question is on screen.
  bool quit_question_ = false;
  bool quit_question_opens_ = false;
  // The files the quit question named when the answer was to quit and lose them.
  std::vector<std::filesystem::path> given_up_;
  // The files the exit path could not write, while the notice naming them is on screen.
  std::vector<std::filesystem::path> exit_unwritten_;
  bool exit_notice_opens_ = false;
  // Writes them again when asked: a runner of its own, as the window's has shut down by then.
  jobs::JobRunner exit_jobs_{[] { request_repaint(); }};
  jobs::Job<std::vector<std::filesystem::path>> exit_retry_;
  std::string drawn_status_;  // what the status bar showed in this frame
  std::string metrics_error_;  // the usage file's failed write told on the status line
  // The one-time notices told on the status line, kept so that they follow a change of the
  // interface language while they are still on show.
  struct ToldNotices;
  std::shared_ptr<ToldNotices> told_;
  // Writes again the stores whose save failed, whichever module saved them, while any waits.
  jobs::Job<void> save_retry_;
};

// The runner's application creator, with the module panels to plug in.
AppCreator app_creator(std::vector<ModuleEntry> modules, ActiveView smoke_module = ActiveView::Unknown);

// Wires the runner's options to the shell: the key-value storage file and the window geometry.
void configure_native_options(NativeOptions& options);

}  // namespace wd::shell
