#include "shell/app.hpp"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/notices.hpp"
#include "fonts.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "platform/platform.hpp"
#include "shell/app_icon.hpp"
#include "shell/kv_file.hpp"
#include "shell/maker.hpp"
#include "shell/metrics_tick.hpp"
#include "shell/module_slots.hpp"
#include "shell/nav_rail.hpp"
#include "shell/preferences.hpp"
#include "shell/repaint.hpp"
#include "shell/updates.hpp"

namespace wd::shell {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr float kTopBarHeight = 48.0f;
constexpr float kRailWidth = 200.0f;
constexpr float kStatusBarHeight = 28.0f;

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing;

ImGuiID motion_id() { return mem::make_id("workdeck_window_motion"); }

// One of the window's fixed panels: a borderless, square window over `rect`.
struct Panel {
  Panel(const char* name, ImRect rect, ImU32 fill, ImVec4 margins /* left, right, top, bottom */,
        ImGuiWindowFlags extra = 0) {
    ImGui::SetNextWindowPos(rect.Min);
    ImGui::SetNextWindowSize(ImVec2(std::max(rect.GetWidth(), 1.0f), std::max(rect.GetHeight(), 1.0f)));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::Begin(name, nullptr, kPanelFlags | extra);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    // The inner margins: the content region of a child window covering the margin box.
    ImVec2 size(std::max(rect.GetWidth() - margins.x - margins.y, 1.0f),
                std::max(rect.GetHeight() - margins.z - margins.w, 1.0f));
    ImGui::SetCursorPos(ImVec2(margins.x, margins.z));
    ImGui::BeginChild("content", size, false, ImGuiWindowFlags_NoBackground | extra);
  }
  ~Panel() {
    ImGui::EndChild();
    ImGui::End();
  }
};

std::optional<ImVec2> glfw_position(GLFWwindow* window) {
  int x = 0, y = 0;
  glfwGetWindowPos(window, &x, &y);
  return ImVec2(static_cast<float>(x), static_cast<float>(y));
}

WindowProbe probe_for(GLFWwindow* window) {
  if (!window) return WindowProbe{[] { return std::optional<ImVec2>(); }, [] { return true; }};
  return WindowProbe{[window] { return glfw_position(window); },
                     [window] { return glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE; }};
}

void wake_glfw() { glfwPostEmptyEvent(); }

}  // namespace

void track_window_motion(WindowMotion& motion, std::optional<ImVec2> position, Clock::time_point now) {
  if (motion.last_position && position) {
    float dx = position->x - motion.last_position->x;
    float dy = position->y - motion.last_position->y;
    if (dx * dx + dy * dy > 0.25f) motion.deadline = now + 160ms;
  }
  motion.last_position = position;
  if (motion.deadline && !(now < *motion.deadline)) motion.deadline.reset();
}

bool wants_fast_repaint(const WindowMotion& motion, Clock::time_point now) {
  return motion.deadline && now < *motion.deadline;
}

WindowGeometry viewport_hook(WindowGeometry g) {
  if (g.inner_size && (g.inner_size->x + 0.5f < 900.0f || g.inner_size->y + 0.5f < 560.0f)) {
    g.inner_size = ImVec2(1280.0f, 800.0f);
    if (g.position && g.position->x <= 8.0f && g.position->y <= 8.0f) g.position.reset();
  }
  g.min_inner_size = ImVec2(900.0f, 560.0f);
  return g;
}

std::optional<WindowGeometry> parse_window_geometry(std::string_view text) {
  float x = 0, y = 0, w = 0, h = 0;
  std::string s(text);
  char tail = 0;
  if (std::sscanf(s.c_str(), "%f,%f,%f,%f%c", &x, &y, &w, &h, &tail) != 4) return std::nullopt;
  if (!(w > 0 && h > 0 && w < 100000 && h < 100000)) return std::nullopt;
  WindowGeometry g;
  g.position = ImVec2(x, y);
  g.inner_size = ImVec2(w, h);
  return g;
}

std::string window_geometry_text(const WindowGeometry& g) {
  ImVec2 p = g.position.value_or(ImVec2(0, 0));
  ImVec2 s = g.inner_size.value_or(ImVec2(1280, 800));
  char buf[96];
  std::snprintf(buf, sizeof buf, "%g,%g,%g,%g", p.x, p.y, s.x, s.y);
  return buf;
}

std::string ready_line() { return std::string(kProductName) + " ready \u2014 layout placeholders only"; }

WorkdeckApp::WorkdeckApp() : status(ready_line()), probe_(probe_for(nullptr)) {
  // No data folder for the counters: the constructor from a creation context replaces them.
  metrics = new_usage_metrics(maker_settings(), std::nullopt);
}

WorkdeckApp::WorkdeckApp(const CreationContext& cc, AppOptions options)
    : WorkdeckApp() {
  gui_ = cc.gui;
  window_ = cc.window;
  probe_ = options.probe ? *options.probe : probe_for(window_);
  if (options.install_fonts) fonts::install_fonts(gui_);
  remove_legacy_files();
  std::optional<std::string> app_text;
  if (cc.storage) app_text = cc.storage->get(kAppKey);
  if (app_text) {
    if (auto read = deserialize_app(*app_text); !read)
      std::fprintf(stderr, "workdeck: debug: the stored value \"app\" is unreadable (%s); using the defaults\n",
                   read.error().c_str());
  }
  state = restore_shell_state(app_text);
  status = ready_line();
  if (window_) {
    // The runner opened the window at the stored size (configure_native_options); the stored
    // position goes through the same hook.
    if (cc.storage) {
      if (auto stored = cc.storage->get(kWindowGeometryKey)) {
        if (auto g = parse_window_geometry(*stored)) {
          WindowGeometry hooked = viewport_hook(*g);
          if (hooked.position)
            glfwSetWindowPos(window_, static_cast<int>(hooked.position->x), static_cast<int>(hooked.position->y));
        }
      }
    }
    set_repaint_waker(&wake_glfw);
    icon_applied = set_window_icon(window_, decode_app_icon());
  }
  spawn_highlight_preload();
  metrics = new_usage_metrics(maker_settings(), platform::data_dir());
  if (auto saved = save_shell_state(state); !saved) status = saved.error();
  // Sealing without a keyring is told once.
  if (auto notice = seal::take_keyring_notice_text(state.app.locale)) status = *notice;
}

void WorkdeckApp::apply_rail_list(const ModuleList& list) {
  AppStored& app = state.app;
  app.nav_modules = normalize_nav_modules(list);
  ModuleList visible = visible_rail_modules(app.nav_modules);
  if (!visible.empty() && std::find(visible.begin(), visible.end(), app.active) == visible.end())
    app.active = visible.front();
  status = tr_fmt(app.locale, TextKey::k160, {std::to_string(visible.size())});
  if (auto saved = save_shell_state(state); !saved) {
    status = saved.error();
    changed = true;  // tried again at the end of the next frame
  }
}

void WorkdeckApp::apply_requests(const TopBarRequests& requests) {
  AppStored& app = state.app;
  if (requests.toggle_sidebar) {
    bool was_visible = app.sidebar_visible;
    app.sidebar_visible = !app.sidebar_visible;
    changed = true;
    status = std::string(lookup_text(app.locale, was_visible ? TextKey::k61 : TextKey::k60));
  }
  if (requests.switch_module != ActiveView::Unknown) {
    app.active = requests.switch_module;
    changed = true;
    status = tr_fmt(app.locale, TextKey::k62, {module_display_name(requests.switch_module)});
  }
  if (requests.open_preferences) open_preferences(app.nav_modules);
}

void WorkdeckApp::update() {
  AppStored& app = state.app;
  const auto now = Clock::now();
  // 1. The window icon, until it takes.
  if (!icon_applied && window_) icon_applied = set_window_icon(window_, decode_app_icon());
  // 2. Window motion.
  WindowMotion& motion = mem::memory().get_or_insert<WindowMotion>(motion_id());
  track_window_motion(motion, probe_.position(), now);
  // 3. Language of this frame, and the update check.
  set_current_lang(gui_, app.locale);
  poll_update_check();

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 origin = vp->Pos;
  const ImVec2 size = vp->Size;

  // 4. Top bar over the full width.
  TopBarRequests requests;
  {
    ImRect rect(origin, ImVec2(origin.x + size.x, origin.y + kTopBarHeight));
    Panel panel("##workdeck_top_bar", rect, palette::kPanelFillAlt, ImVec4(16, 16, 0, 0),
                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    show_top_bar_content(BarView{app.sidebar_visible, app.nav_modules, app.active, app.locale, status}, requests);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRectFullScreen();
    draw->AddLine(ImVec2(rect.Min.x, rect.Max.y - 0.5f), ImVec2(rect.Max.x, rect.Max.y - 0.5f), palette::kStroke, 1.0f);
    draw->PopClipRect();
  }
  // 5. The top bar's requests.
  apply_requests(requests);

  const float body_top = origin.y + kTopBarHeight;
  const float bottom = origin.y + size.y;
  float left = origin.x;
  // 6. The navigation rail down the left side.
  if (app.sidebar_visible) {
    ImRect rect(ImVec2(origin.x, body_top), ImVec2(origin.x + kRailWidth, bottom));
    {
      Panel panel("##workdeck_nav_rail", rect, palette::kPanelFillAlt, ImVec4(12, 12, 16, 16));
      show_nav_rail(NavRailState{app.nav_modules, app.active, changed, status, app.locale});
      // The separator on the rail's inner edge.
      ImDrawList* draw = ImGui::GetWindowDrawList();
      draw->PushClipRectFullScreen();
      draw->AddLine(ImVec2(rect.Max.x - 0.5f, rect.Min.y), ImVec2(rect.Max.x - 0.5f, rect.Max.y), palette::kStroke, 1.0f);
      draw->PopClipRect();
    }
    left = rect.Max.x;
  }
  // 7. The status bar along the bottom, right of the rail.
  {
    ImRect rect(ImVec2(left, bottom - kStatusBarHeight), ImVec2(origin.x + size.x, bottom));
    Panel panel("##workdeck_status_bar", rect, palette::kPanelFillDark, ImVec4(12, 12, 0, 0),
                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    show_status_bar_content(BarView{app.sidebar_visible, app.nav_modules, app.active, app.locale, status});
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRectFullScreen();
    draw->AddLine(ImVec2(rect.Min.x, rect.Min.y + 0.5f), ImVec2(rect.Max.x, rect.Min.y + 0.5f), palette::kStroke, 1.0f);
    draw->PopClipRect();
  }
  // 8. The central area: the active module's panel.
  {
    ImRect rect(ImVec2(left, body_top), ImVec2(origin.x + size.x, bottom - kStatusBarHeight));
    Panel panel("##workdeck_central", rect, palette::kPanelFill, ImVec4(app.sidebar_visible ? 1.0f : 0.0f, 0, 0, 1));
    show_active_module(app.active, agent_text, status);
  }
  // 9. Shell files when the state changed.
  if (changed) {
    // A failed save keeps the flag: the next frame tries again, the status line says why.
    if (auto saved = save_shell_state(state); !saved)
      status = saved.error();
    else
      changed = false;
  }
  // 10. Usage counters.
  tick_usage_metrics(metrics, app.active, app.locale, probe_.focused(), false);
  // 11. Preferences.
  if (auto list = show_preferences_window(app.locale)) apply_rail_list(*list);
  // 12. Modules & updates.
  show_modules_updates_window(app.locale);
  // 13. A language chosen in the preferences is in force from the next frame on.
  set_current_lang(gui_, app.locale);
  // 14. Frames while the window moves.
  if (wants_fast_repaint(motion, now)) request_repaint_after(32ms);
  // Frames asked for by the shell and by background jobs go to the runner.
  if (auto deadline = take_repaint_deadline(); deadline && window_) {
    double seconds = std::chrono::duration<double>(*deadline - Clock::now()).count();
    wd::request_repaint_after(std::max(seconds, 0.0));
  }
}

void WorkdeckApp::save(mem::KeyValueStorage& storage) {
  storage.set(kAppKey, serialize_app(state.app));
  if (window_) {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetWindowPos(window_, &x, &y);
    glfwGetWindowSize(window_, &w, &h);
    if (w > 0 && h > 0) {
      WindowGeometry g{ImVec2(static_cast<float>(x), static_cast<float>(y)),
                       ImVec2(static_cast<float>(w), static_cast<float>(h)), ImVec2(0, 0)};
      storage.set(kWindowGeometryKey, window_geometry_text(g));
    }
  }
  if (auto saved = save_shell_state(state); !saved) {
    status = saved.error();
    changed = true;
  }
  flush_metrics(metrics);
  if (!metrics.last_save) status = metrics.last_save.error();
}

void WorkdeckApp::on_exit() {
  run_module_exit_hooks();
  finish_metrics_session(metrics, "");
  if (window_) set_repaint_waker({});
}

std::unique_ptr<App> create_app(const CreationContext& cc) { return std::make_unique<WorkdeckApp>(cc); }

void configure_native_options(NativeOptions& options) {
  auto entries = std::make_shared<StorageEntries>(load_storage_file());
  if (auto it = entries->find(kWindowGeometryKey); it != entries->end()) {
    if (auto g = parse_window_geometry(it->second)) {
      WindowGeometry hooked = viewport_hook(*g);
      if (hooked.inner_size) options.inner_size = *hooked.inner_size;
      options.min_inner_size = hooked.min_inner_size;
    }
  }
  options.restore_storage = [entries](mem::KeyValueStorage& storage) { storage.replace_all(*entries); };
  options.persist_storage = [](const mem::KeyValueStorage& storage) {
    if (auto saved = save_storage_file(storage.entries()); !saved)
      std::fprintf(stderr, "workdeck: cannot save the key-value storage: %s\n", saved.error().c_str());
  };
}

}  // namespace wd::shell
