#include "shell/app.hpp"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "i18n/notices.hpp"
#include "wd/buttons.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/paint.hpp"
#include "wd/textures.hpp"
#include "wd/window_keys.hpp"
#include "display_watch.hpp"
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
#include "shell/panel_walk.hpp"
#include "shell/preferences.hpp"
#include "shell/test_state.hpp"
#include "shell/updates.hpp"

namespace wd::shell {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr float kTopBarHeight = 48.0f;
constexpr float kRailWidth = 200.0f;
constexpr float kStatusBarHeight = 28.0f;

// The fixed panels in the order Tab walks them: the rail first, then the module, the status bar
// and the top bar.
constexpr const char* kPanelWalk[] = {"##workdeck_nav_rail", "##workdeck_central", "##workdeck_status_bar",
                                      "##workdeck_top_bar"};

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

WindowGeometry fit_to_screen(WindowGeometry g, ImVec2 area_pos, ImVec2 area_size, float frame_top) {
  if (!(area_size.x > 0 && area_size.y > 0)) return g;
  const ImVec2 room(area_size.x, std::max(area_size.y - frame_top, 1.0f));
  ImVec2 size = g.inner_size.value_or(ImVec2(1280.0f, 800.0f));
  size.x = std::max(std::min(size.x, room.x), g.min_inner_size.x);
  size.y = std::max(std::min(size.y, room.y), g.min_inner_size.y);
  if (g.inner_size) g.inner_size = size;
  if (g.position) {
    const float top = area_pos.y + frame_top;
    g.position = ImVec2(std::clamp(g.position->x, area_pos.x, std::max(area_pos.x, area_pos.x + area_size.x - size.x)),
                        std::clamp(g.position->y, top, std::max(top, area_pos.y + area_size.y - size.y)));
  }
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

std::string ready_line(AppLocale lang) { return tr_prefixed(lang, kProductName, TextKey::ready); }

WorkdeckApp::WorkdeckApp(const CreationContext& cc, AppOptions options)
    : jobs_([] { request_repaint(); }),
      gui_(cc.gui),
      window_(cc.window),
      probe_(options.probe ? *options.probe : probe_for(cc.window)) {
  if (options.install_fonts) fonts::install_fonts(gui_);
  remove_legacy_files();
  restore_stored_state(cc.storage);
  restore_window_position(cc.storage);
  dialogs_ = std::make_unique<dialogs::SystemDialogs>(jobs_);
  textures_ = std::make_unique<textures::TextureCache>(textures::opengl_uploader(), jobs_);
  std::vector<ActiveView> views;
  for (const ModuleEntry& m : options.modules) views.push_back(m.view);
  if (window_) tour_ = screenshot_tour_from_environment(views);
  slots_ = std::make_unique<ModuleSlots>(std::move(options.modules), jobs_, *dialogs_, *textures_);
  smoke_module_ = options.smoke_module;
  if (smoke_module_ != ActiveView::Unknown)
    smoke_deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(options.smoke_limit_seconds));
  start_usage_metrics();
  // A store save that fails, in a frame or in a job, asks for a frame so that it is told.
  store::set_save_news_hook([] { request_repaint(); });
  // Stores handed over in a frame or a module's background step are written by jobs.
  store::set_store_writer(&jobs_);
  // A failed save is told with the others below and written again by the retry.
  (void)save_shell_state_if_changed(state);
  tell_notices();
  keep_saves_retrying();
}

WorkdeckApp::~WorkdeckApp() {
  exit_jobs_.shutdown();
  store::set_save_news_hook({});
  // Jobs may write into module states: every job ends before the states go.
  jobs_.shutdown();
  slots_.reset();
  // Saves queued and not yet written (the last ones of the modules' exits) are written now.
  store::finish_queued_writes();
  // The retry's turn may not have come yet: what can be written now (the space may be back) is
  // written, and what still cannot is named where it is still read.
  store::retry_pending_saves(true);
  for (const std::filesystem::path& p : store::pending_save_paths())
    std::fprintf(stderr, "workdeck: %s could not be saved before the exit\n", p.string().c_str());
  // Frees every texture while the GL context still exists.
  textures_.reset();
  dialogs_.reset();
}

void WorkdeckApp::restore_stored_state(const mem::KeyValueStorage* storage) {
  std::optional<std::string> app_text;
  if (storage) app_text = storage->get(kAppKey);
  if (app_text) {
    if (auto read = deserialize_app(*app_text); !read)
      std::fprintf(stderr, "workdeck: debug: the stored value \"app\" is unreadable (%s); using the defaults\n",
                   read.error().c_str());
  }
  state = restore_shell_state(app_text);
  status = ready_line(state.app.locale);
}

namespace {

// "14:05:09" in local time.
std::string clock_text(std::uint64_t unix_secs) {
  const std::time_t t = static_cast<std::time_t>(unix_secs);
  std::tm local{};
  if (!::localtime_r(&t, &local)) return std::to_string(unix_secs);
  char buf[16];
  return std::strftime(buf, sizeof buf, "%H:%M:%S", &local) ? std::string(buf) : std::to_string(unix_secs);
}

std::string save_notice_text(const store::SaveNotice& n, AppLocale lang) {
  const std::string file = n.path.filename().string();
  if (n.written) return tr_fmt(lang, TextKey::was_written_after_all_at, {file, clock_text(n.unix_secs)});
  if (n.dropped) return tr_fmt(lang, TextKey::was_not_written_its_folder, {file, n.path.parent_path().string()});
  return tr_fmt(lang, TextKey::could_not_be_saved_it, {file, n.error});
}

}  // namespace

// Every store that could not be read or saved, whichever module loaded or saved it, and sealing
// without a keyring are told once, together, in the status line: where each damaged file was
// kept, or why it is left alone, or why a save failed and when it was written after all.
struct WorkdeckApp::ToldNotices {
  // One notice; told in the language of the moment.
  struct Item {
    std::optional<store::LoadReport> load;
    std::optional<store::SaveNotice> save;
    bool keyring = false;
  };
  std::vector<Item> latest;
  std::string text;  // as shown
  AppLocale lang = AppLocale::En;
  // Every notice of this run, oldest first: the status line shows the latest batch only until
  // something else is said, so the bell's window lists them all, each whole.
  std::vector<Item> all;

  static std::vector<std::string> notices(const std::vector<Item>& of, AppLocale in) {
    std::vector<std::string> out;
    for (const Item& item : of) {
      if (item.load) {
        store::LoadReport r = *item.load;
        if (auto t = store::take_load_notice(r, in)) out.push_back(std::move(*t));
      } else if (item.save) {
        out.push_back(save_notice_text(*item.save, in));
      } else if (item.keyring) {
        out.emplace_back(lookup_text(in, TextKey::no_keyring_is_available_stored));
      }
    }
    return out;
  }
  std::string compose(AppLocale in) const {
    std::string out;
    for (const std::string& n : notices(latest, in)) out += (out.empty() ? "" : " \u00b7 ") + n;
    return out;
  }
  std::vector<std::string> listed(AppLocale in) const { return notices(all, in); }
};

void WorkdeckApp::tell_notices() {
  if (!told_) told_ = std::make_shared<ToldNotices>();
  ToldNotices& told = *told_;
  std::vector<ToldNotices::Item> fresh;
  for (store::LoadReport& r : store::take_unreported_loads()) {
    store::LoadReport probe = r;
    if (store::take_load_notice(probe, state.app.locale)) fresh.push_back({std::move(r), std::nullopt, false});
  }
  for (store::SaveNotice& n : store::take_save_news()) fresh.push_back({std::nullopt, std::move(n), false});
  if (seal::take_keyring_notice()) fresh.push_back({std::nullopt, std::nullopt, true});
  if (fresh.empty()) {
    // Still on show after the interface language changed: told again in the new language.
    if (!told.text.empty() && status == told.text && told.lang != state.app.locale) {
      told.lang = state.app.locale;
      told.text = told.compose(told.lang);
      status = told.text;
      request_repaint();
    }
    return;
  }
  // A new notice replaces what was told before on the status line; the bell's list keeps both.
  told.all.insert(told.all.end(), fresh.begin(), fresh.end());
  told.latest = std::move(fresh);
  told.lang = state.app.locale;
  told.text = told.compose(told.lang);
  status = told.text;
  request_repaint();
}

// One job at a time writes the failed saves again as their turns come, and ends when none waits.
void WorkdeckApp::keep_saves_retrying() {
  if (save_retry_.running() || jobs_.closing() || store::pending_saves() == 0) return;
  save_retry_ = jobs_.start_unseen("store_save_retry", [](jobs::JobContext& ctx) {
    while (store::retry_pending_saves() > 0)
      if (ctx.sleep_for(store::next_retry_in())) return;
  });
}

// The runner opened the window at the stored size (configure_native_options); the stored position
// goes through the same hook. With nothing stored it opened at its default size, which still has
// to fit a small screen.
void WorkdeckApp::restore_window_position(const mem::KeyValueStorage* storage) {
  if (!window_) return;
  std::optional<WindowGeometry> g;
  if (storage)
    if (auto stored = storage->get(kWindowGeometryKey)) g = parse_window_geometry(*stored);
  if (!g) {
    int w = 0, h = 0;
    glfwGetWindowSize(window_, &w, &h);
    if (w <= 0 || h <= 0) return;
    g = WindowGeometry{std::nullopt, ImVec2(static_cast<float>(w), static_cast<float>(h)), {0, 0}};
  }
  WindowGeometry hooked = viewport_hook(*g);
  // Fitted to the screen it opens on: the one holding the stored position, else the primary one.
  GLFWmonitor* screen = glfwGetPrimaryMonitor();
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; hooked.position && i < count; ++i) {
    int mx = 0, my = 0, mw = 0, mh = 0;
    glfwGetMonitorWorkarea(monitors[i], &mx, &my, &mw, &mh);
    if (hooked.position->x >= mx && hooked.position->x < mx + mw && hooked.position->y >= my && hooked.position->y < my + mh)
      screen = monitors[i];
  }
  if (screen) {
    int mx = 0, my = 0, mw = 0, mh = 0;
    glfwGetMonitorWorkarea(screen, &mx, &my, &mw, &mh);
    int left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
    hooked = fit_to_screen(hooked, ImVec2(static_cast<float>(mx), static_cast<float>(my)),
                           ImVec2(static_cast<float>(mw), static_cast<float>(mh)), static_cast<float>(top));
  }
  if (hooked.inner_size)
    glfwSetWindowSize(window_, static_cast<int>(hooked.inner_size->x), static_cast<int>(hooked.inner_size->y));
  if (hooked.position)
    glfwSetWindowPos(window_, static_cast<int>(hooked.position->x), static_cast<int>(hooked.position->y));
}

void WorkdeckApp::start_usage_metrics() {
  metrics = new_usage_metrics(maker_settings(), platform::data_dir(), &jobs_);
}

void WorkdeckApp::apply_rail_list(const ModuleList& list) {
  AppStored& app = state.app;
  app.nav_modules = normalize_nav_modules(list);
  ModuleList visible = visible_rail_modules(app.nav_modules);
  if (!visible.empty() && std::find(visible.begin(), visible.end(), app.active) == visible.end())
    app.active = visible.front();
  status = tr_fmt(app.locale, TextKey::module_layout_saved_module_s, {std::to_string(visible.size())});
  // A failure is told by the notices and written again by the retry.
  (void)save_shell_state(state);
  // Said saved: the language and layout kept in the key-value storage are written now too.
  save_storage_soon();
}

void WorkdeckApp::apply_requests(const TopBarRequests& requests) {
  AppStored& app = state.app;
  if (requests.toggle_sidebar) {
    bool was_visible = app.sidebar_visible;
    app.sidebar_visible = !app.sidebar_visible;
    changed = true;
    status = std::string(lookup_text(app.locale, was_visible ? TextKey::modules_sidebar_hidden_use_module : TextKey::modules_sidebar_shown));
  }
  if (requests.switch_module != ActiveView::Unknown) {
    app.active = requests.switch_module;
    changed = true;
    status = tr_fmt(app.locale, TextKey::switched_to, {module_display_name(requests.switch_module)});
  }
  if (requests.open_preferences) open_preferences(app.nav_modules);
}

void WorkdeckApp::update() {
  const auto now = Clock::now();
  apply_window_icon();
  WindowMotion& motion = mem::memory().get_or_insert<WindowMotion>(motion_id());
  track_window_motion(motion, probe_.position(), now);
  begin_frame_language();
  panel_walk::begin(kPanelWalk);

  if (smoke_module_ != ActiveView::Unknown) state.app.active = smoke_module_;
  if (tour_) tour_->before_frame(state.app.active, window_);

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 origin = vp->Pos;
  const ImVec2 size = vp->Size;
  apply_requests(draw_top_bar(origin, size));
  // Ctrl+Q closes the window as its close button does.
  if (window_ && ImGui::GetIO().KeyCtrl && !ImGui::GetIO().KeyShift && !ImGui::GetIO().KeyAlt &&
      ImGui::IsKeyPressed(GLFW_KEY_Q, false))
    glfwSetWindowShouldClose(window_, GLFW_TRUE);
  const float body_top = origin.y + kTopBarHeight;
  const float bottom = origin.y + size.y;
  const float left = draw_nav_rail(origin, body_top, bottom);
  draw_status_bar(left, origin, size);
  draw_central_area(left, body_top, origin.x + size.x, bottom - kStatusBarHeight);
  run_smoke_step();
  if (tour_) tour_->after_frame(slots_->content_ready(state.app.active), window_, jobs_);
  // After the modules: a store one of them loaded in this frame is told from the next frame on.
  save_if_changed();
  tell_notices();
  keep_saves_retrying();
  tick_usage_metrics(metrics, state.app.active, state.app.locale, probe_.focused(), false);
  draw_windows();
  panel_walk::end(kPanelWalk);
  // A language chosen in the preferences is in force from the next frame on.
  set_current_lang(gui_, state.app.locale);
  schedule_next_frame(wants_fast_repaint(motion, now));
  // The status bar is drawn before the module: a text the module set shows in the next frame.
  if (status != drawn_status_) request_repaint();
}

// Until it takes (some window managers refuse it before the first frame).
void WorkdeckApp::apply_window_icon() {
  if (icon_applied || !window_) return;
  icon_applied = set_window_icons(window_, app_window_icons());
}

// The language of this frame, and the update check's outcome (the first frame starts it).
void WorkdeckApp::begin_frame_language() {
  set_current_lang(gui_, state.app.locale);
  poll_update_check(jobs_);
}

TopBarRequests WorkdeckApp::draw_top_bar(ImVec2 origin, ImVec2 size) {
  const AppStored& app = state.app;
  TopBarRequests requests;
  ImRect rect(origin, ImVec2(origin.x + size.x, origin.y + kTopBarHeight));
  Panel panel("##workdeck_top_bar", rect, palette::kPanelFillAlt, ImVec4(16, 16, 0, 0),
              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  show_top_bar_content(BarView{app.sidebar_visible, app.nav_modules, app.active, app.locale, status}, requests);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRectFullScreen();
  draw->AddLine(ImVec2(rect.Min.x, rect.Max.y - 0.5f), ImVec2(rect.Max.x, rect.Max.y - 0.5f), palette::kStroke, 1.0f);
  draw->PopClipRect();
  return requests;
}

float WorkdeckApp::draw_nav_rail(ImVec2 origin, float top, float bottom) {
  AppStored& app = state.app;
  if (!app.sidebar_visible) return origin.x;
  ImRect rect(ImVec2(origin.x, top), ImVec2(origin.x + kRailWidth, bottom));
  Panel panel("##workdeck_nav_rail", rect, palette::kPanelFillAlt, ImVec4(12, 12, 16, 16));
  show_nav_rail(NavRailState{app.nav_modules, app.active, changed, status, app.locale});
  // The separator on the rail's inner edge.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRectFullScreen();
  draw->AddLine(ImVec2(rect.Max.x - 0.5f, rect.Min.y), ImVec2(rect.Max.x - 0.5f, rect.Max.y), palette::kStroke, 1.0f);
  draw->PopClipRect();
  return rect.Max.x;
}

// Along the bottom, right of the rail.
void WorkdeckApp::draw_status_bar(float left, ImVec2 origin, ImVec2 size) {
  const AppStored& app = state.app;
  const float bottom = origin.y + size.y;
  ImRect rect(ImVec2(left, bottom - kStatusBarHeight), ImVec2(origin.x + size.x, bottom));
  Panel panel("##workdeck_status_bar", rect, palette::kPanelFillDark, ImVec4(12, 12, 0, 0),
              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  show_status_bar_content(BarView{app.sidebar_visible, app.nav_modules, app.active, app.locale, status});
  drawn_status_ = status;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRectFullScreen();
  draw->AddLine(ImVec2(rect.Min.x, rect.Min.y + 0.5f), ImVec2(rect.Max.x, rect.Min.y + 0.5f), palette::kStroke, 1.0f);
  draw->PopClipRect();
}

// The active module's panel.
void WorkdeckApp::draw_central_area(float left, float top, float right, float bottom) {
  ImRect rect(ImVec2(left, top), ImVec2(right, bottom));
  // Without a background: the window is cleared with the panel fill before each frame, and the
  // largest rectangle of the frame is not filled twice (a software renderer pays for each pixel).
  Panel panel("##workdeck_central", rect, palette::kPanelFill,
              ImVec4(state.app.sidebar_visible ? 1.0f : 0.0f, 0, 0, 1), ImGuiWindowFlags_NoBackground);
  slots_->show(state.app.active, agent_text, status);
}

void WorkdeckApp::save_if_changed() {
  if (!changed) return;
  // A failed save is told once by the notices and written again by the retry, not tried again in
  // every frame.
  (void)save_shell_state(state);
  changed = false;
}

// The preferences, then "Modules & updates".
void WorkdeckApp::draw_windows() {
  const AppLocale lang_before = state.app.locale;
  if (auto list = show_preferences_window(state.app.locale)) apply_rail_list(*list);
  // A language chosen is in force at once, and kept at once.
  if (state.app.locale != lang_before) save_storage_soon();
  std::vector<std::string> notices;
  if (told_ && updates_window_open()) notices = told_->listed(state.app.locale);
  show_modules_updates_window(state.app.locale, jobs_, notices);
  draw_quit_question();
}

// Frames every 32 ms while the window moves.
void WorkdeckApp::schedule_next_frame(bool window_moving) {
  if (window_moving) request_repaint_after(32ms);
}

// A smoke run keeps frames coming while its step runs, reports how it ended on stderr and closes
// the window.
void WorkdeckApp::run_smoke_step() {
  if (smoke_module_ == ActiveView::Unknown || smoke_done_) return;
  std::optional<SmokeStep> step = slots_->smoke_step(smoke_module_, agent_text, status, ++smoke_frames_);
  if (!step) step = SmokeStep::failed("the module has no smoke step in this build");
  else if (step->state == SmokeStep::State::Running && Clock::now() >= smoke_deadline_)
    step = SmokeStep::failed("ran out of time; status line: " + status);
  if (step->state == SmokeStep::State::Running) {
    request_repaint_after(30ms);
    return;
  }
  smoke_done_ = true;
  const bool passed = step->state == SmokeStep::State::Passed;
  exit_status_ = passed ? 0 : 1;
  std::fprintf(stderr, "workdeck: smoke %s %s after %d frames: %s\n", std::string(module_id(smoke_module_)).c_str(),
               passed ? "passed" : "failed", smoke_frames_, step->message.c_str());
  if (window_) glfwSetWindowShouldClose(window_, GLFW_TRUE);
  request_repaint();
}

void WorkdeckApp::save(mem::KeyValueStorage& storage) {
  storage.set(kAppKey, serialize_app(state.app));
  if (window_ && !display_watch::lost()) {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetWindowPos(window_, &x, &y);
    glfwGetWindowSize(window_, &w, &h);
    if (w > 0 && h > 0) {
      WindowGeometry g{ImVec2(static_cast<float>(x), static_cast<float>(y)),
                       ImVec2(static_cast<float>(w), static_cast<float>(h)), ImVec2(0, 0)};
      storage.set(kWindowGeometryKey, window_geometry_text(g));
    }
  }
  (void)save_shell_state(state);
  flush_metrics(metrics);
  // The usage file's latest write: a failure is told, and taken back once a later write worked.
  if (!metrics.last_save) {
    status = metrics.last_save.error();
    metrics_error_ = status;
  } else if (!metrics_error_.empty()) {
    if (status == metrics_error_) status.clear();
    metrics_error_.clear();
  }
}

bool WorkdeckApp::ready_to_show() const { return slots_->content_ready(state.app.active); }

void WorkdeckApp::frame_shown(int frames) { write_test_state(frames, module_id(state.app.active), drawn_status_); }

void WorkdeckApp::idle() {
  tick_usage_metrics(metrics, state.app.active, state.app.locale, probe_.focused(), false);
  keep_saves_retrying();
  slots_->background();
}

// Saves waiting on a failed write would be lost by the close: it asks first, naming them. Then a
// module with work the close would lose is shown and asks; a scripted run closes as it planned.
bool WorkdeckApp::may_close() {
  if (smoke_module_ != ActiveView::Unknown || tour_) return true;
  if (quit_question_) return false;
  if (store::pending_saves() > 0) {
    // The shell's own files go with the question: where they cannot be written either, they
    // join the files it names (it reads the waiting saves again in every frame).
    (void)save_shell_state_if_changed(state);
    quit_question_ = true;
    quit_question_opens_ = true;
    request_repaint();
    return false;
  }
  const std::optional<ActiveView> holder = slots_->hold_close();
  if (!holder) return true;
  if (state.app.active != *holder) {
    state.app.active = *holder;
    changed = true;
  }
  request_repaint();
  return false;
}

void WorkdeckApp::quit_past_waiting_saves() {
  if (const std::optional<ActiveView> holder = slots_->hold_close()) {
    if (state.app.active != *holder) {
      state.app.active = *holder;
      changed = true;
    }
    request_repaint();
    return;
  }
  close_window();
}

namespace {

// Files of the data folder by their place in it, others by their whole path.
std::string file_names(const std::vector<std::filesystem::path>& files) {
  const auto data = store::store_path("");
  std::string names;
  for (const std::filesystem::path& p : files) {
    if (!names.empty()) names += ", ";
    const std::filesystem::path inside = data ? p.lexically_relative(*data) : std::filesystem::path();
    names += !inside.empty() && *inside.begin() != ".." ? inside.string() : p.string();
  }
  return names;
}

}  // namespace

void WorkdeckApp::draw_quit_question() {
  if (!quit_question_) return;
  const std::vector<std::filesystem::path> waiting = store::pending_save_paths();
  if (waiting.empty()) {  // written meanwhile: the close loses nothing of them
    quit_question_ = false;
    quit_past_waiting_saves();
    return;
  }
  const std::string names = file_names(waiting);
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // It takes the keyboard as it opens.
  if (std::exchange(quit_question_opens_, false)) ImGui::SetNextWindowFocus();
  const AppLocale lang = state.app.locale;
  const std::string title = std::string(lookup_text(lang, TextKey::changes_not_written)) + "###workdeck_quit_question";
  bool open = true, keep = false, quit = false;
  if (ImGui::Begin(title.c_str(), &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    paint::wrapped_label(tr_fmt(lang, TextKey::these_files_could_not_be, {names}), 12.5f, palette::kText, 360);
    if (cancel_button(lookup_text(lang, TextKey::keep_the_window_open), 28)) keep = true;
    ImGui::SameLine();
    if (danger_button(lookup_text(lang, TextKey::quit_and_lose_them))) quit = true;
    ImGui::PopStyleVar();
  }
  ImGui::End();
  if (keep || !open) quit_question_ = false;
  if (quit) {
    quit_question_ = false;
    given_up_ = waiting;  // the exit does not ask about these again
    quit_past_waiting_saves();
  }
}

void WorkdeckApp::on_exit() {
  slots_->run_exit_hooks();
  finish_metrics_session(metrics, "");
  jobs_.shutdown();
  // The exit's own saves (the shell's files, the key-value storage, the modules' last ones) are
  // written now, with those waiting for a retry: what still cannot be written is named before
  // the window ends, not only on standard error.
  store::finish_queued_writes();
  store::retry_pending_saves(true);
  if (smoke_module_ != ActiveView::Unknown || tour_) return;
  exit_unwritten_ = store::pending_save_paths();
  std::erase_if(exit_unwritten_, [this](const std::filesystem::path& p) {
    return std::find(given_up_.begin(), given_up_.end(), p) != given_up_.end();
  });
  exit_notice_opens_ = !exit_unwritten_.empty();
}

// The exit path's files that could not be written: writing them again (the space may be back)
// or quitting, which loses them. Escape quits as the window's close would.
void WorkdeckApp::draw_exit_notice() {
  if (exit_unwritten_.empty()) return;
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  const bool opens = std::exchange(exit_notice_opens_, false);
  if (opens) ImGui::SetNextWindowFocus();  // it takes the keyboard as it opens
  const AppLocale lang = state.app.locale;
  const std::string title = std::string(lookup_text(lang, TextKey::changes_not_written)) + "###workdeck_exit_notice";
  bool open = true, again = false, quit = false;
  if (ImGui::Begin(title.c_str(), &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    paint::wrapped_label(tr_fmt(lang, TextKey::as_the_window_closed_these, {file_names(exit_unwritten_)}), 12.5f,
                         palette::kText, 360);
    if (ghost_button(lookup_text(lang, TextKey::try_writing_again), 28)) again = true;
    ImGui::SameLine();
    if (danger_button(lookup_text(lang, TextKey::quit_and_lose_them)) || window_keys::escape_pressed()) quit = true;
    ImGui::PopStyleVar();
  }
  ImGui::End();
  if (quit || !open) {
    exit_unwritten_.clear();
    return;
  }
  if (std::optional<Result<std::vector<std::filesystem::path>>> left = exit_retry_.take()) {
    exit_retry_.reset();
    if (*left) exit_unwritten_ = std::move(**left);
  }
  // Written again off the window's thread (the modules' jobs have ended; this runner has its own).
  if (again && !exit_retry_.running())
    exit_retry_ = exit_jobs_.start("exit_save_retry", [](jobs::JobContext&) {
      store::retry_pending_saves(true);
      return store::pending_save_paths();
    });
}

AppCreator app_creator(std::vector<ModuleEntry> modules, ActiveView smoke_module) {
  return [modules = std::move(modules), smoke_module](const CreationContext& cc) -> std::unique_ptr<App> {
    AppOptions options;
    options.modules = modules;
    options.smoke_module = smoke_module;
    return std::make_unique<WorkdeckApp>(cc, std::move(options));
  };
}

void configure_native_options(NativeOptions& options) {
  auto entries = std::make_shared<StorageEntries>(load_storage_file());
  if (auto it = entries->find(kWindowGeometryKey); it != entries->end()) {
    if (auto g = parse_window_geometry(it->second)) {
      WindowGeometry hooked = viewport_hook(*g);
      if (hooked.inner_size) options.inner_size = *hooked.inner_size;
      options.min_inner_size = hooked.min_inner_size;
    }
  }
  // The font atlas for the stored interface language is made while the window opens.
  AppLocale lang = AppStored{}.locale;
  if (auto it = entries->find(kAppKey); it != entries->end()) {
    if (auto app = deserialize_app(it->second)) lang = app->locale;
  }
  options.window_system_started = [lang] { fonts::prebake_fonts(lang, fonts::PrebakeInstall::IntoAtlas); };
  options.take_font_atlas = [] { return fonts::take_prebaked_atlas(); };
  options.restore_storage = [entries](mem::KeyValueStorage& storage) { storage.replace_all(*entries); };
  options.persist_storage = [](const mem::KeyValueStorage& storage) {
    if (auto saved = save_storage_file(storage.entries()); !saved)
      std::fprintf(stderr, "workdeck: cannot save the key-value storage: %s\n", saved.error().c_str());
  };
}

}  // namespace wd::shell
