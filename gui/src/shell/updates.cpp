/*
 * Runs the update check as a background job and draws the window that reports on it. The state
 * lives in the context's memory under one id: poll_update_check copies it out, takes a finished
 * job's outcome and stores it back, while the window and the bell's shows_update read what was
 * stored. A press of Refresh travels as a bool from update_button_row up to
 * show_modules_updates_window, which starts the next check. The checking flag keeps one check
 * running at a time, and since only polling clears it, polling has to go on while the window is
 * closed too.
 */
#include "shell/updates.hpp"

#include <imgui.h>

#include <mutex>
#include <string>

#include "id_memory.hpp"
#include "palette.hpp"
#include "platform/platform.hpp"
#include "wd/paint.hpp"
#include "shell/maker.hpp"
#include "shell/title_bar_drag.hpp"
#include "wd/buttons.hpp"
#include "wd/widgets.hpp"

namespace wd::shell {

namespace {

constexpr char32_t kUpdateIconBell = 0xE059;
constexpr char32_t kIconWifiOff = 0xE1AF;
constexpr char32_t kIconAlertCircle = 0xE077;
constexpr char32_t kIconDownload = 0xE0B2;
constexpr char32_t kIconCheckCircle = 0xE226;

ImGuiID state_id() { return mem::make_id("workdeck_update_check_state"); }
ImGuiID updates_open_id() { return mem::make_id("workdeck_updates_window_open"); }

// Both functions are read and replaced under the mutex. An empty one means the default behaviour.
struct Hooks {
  std::mutex mutex;
  std::function<UpdateOutcome()> check;
  std::function<void(const std::string&)> open;
};
Hooks& hooks() {
  static Hooks h;
  return h;
}

// The hook is copied into the returned function, so a running check keeps its checker when
// set_update_checker is called meanwhile. A replaced checker gets no cancel flag and so cannot be
// ended early through it. The default reads the maker's settings when the check runs, not here.
std::function<UpdateOutcome(const std::atomic<bool>*)> checker() {
  std::lock_guard lock(hooks().mutex);
  if (hooks().check) return [check = hooks().check](const std::atomic<bool>*) { return check(); };
  return [](const std::atomic<bool>* cancel) { return check_tool_update(maker_settings(), cancel); };
}

// A build without the maker's address has no service to ask: it checks nothing and says so,
// rather than reporting a check that could not reach anyone. A test's checker stands in for it.
bool checks_for_updates() {
  // The mutex is not recursive: calling this while holding it would deadlock.
  std::lock_guard lock(hooks().mutex);
  return hooks().check || !maker_settings().base_url.empty();
}

void open_link(const std::string& url) {
  std::function<void(const std::string&)> open;
  {
    // The opener is copied out and called after the lock is released, so it may itself call
    // set_link_opener.
    std::lock_guard lock(hooks().mutex);
    open = hooks().open;
  }
  // Only web addresses go to the system's handler: a reply must not open files or programs.
  if (!is_web_address(url)) return;
  if (open) open(url);
  else (void)platform::open_with_default(url);
}

// Null both before the first outcome and when the outcome holds an error instead of a reply;
// callers tell the two apart by s.outcome. The pointer leads into s and lives no longer than its
// outcome.
const ToolUpdateCheck* reply_of(const UpdateCheckState& s) {
  if (!s.outcome) return nullptr;
  return std::get_if<ToolUpdateCheck>(&*s.outcome);
}

// The order of the cases decides what is shown. A running check comes before the outcome, because
// a refresh leaves the old outcome in place. The rate limit comes before an available update,
// which agrees with shows_update.
void update_status_line(const UpdateCheckState& s, AppLocale lang) {
  using namespace palette;
  struct Line {
    std::optional<char32_t> icon;  // none: the spinner
    ImU32 colour;
    std::string text;
  } line;
  const ToolUpdateCheck* reply = reply_of(s);
  if (!checks_for_updates()) line = {kUpdateIconBell, kMutedText, std::string(lookup_text(lang, TextKey::this_build_does_not_check))};
  else if (s.checking) line = {std::nullopt, kAccent, std::string(lookup_text(lang, TextKey::checking_for_updates))};
  else if (!s.outcome) line = {kUpdateIconBell, kMutedText, std::string(lookup_text(lang, TextKey::checking_for_updates))};
  else if (!reply) line = {kIconWifiOff, kWarning, std::string(lookup_text(lang, TextKey::cannot_reach_the_server_update))};
  else if (reply->rate_limited) line = {kIconAlertCircle, kWarning, std::string(lookup_text(lang, TextKey::daily_update_check_limit_reached))};
  else if (reply->update_available) {
    auto v = latest_version_text(*reply);
    line = {kIconDownload, kAccent, tr_fmt(lang, TextKey::update_available_44, {v ? *v : std::string_view("—")})};
  } else {
    line = {kIconCheckCircle, kAccent, std::string(lookup_text(lang, TextKey::you_are_on_the_latest))};
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImVec2 text = paint::text_size(line.text, 13.0f);
  // At least as tall as the 16 px icon, so a smaller text does not let the icon reach into the
  // next row.
  float h = std::max(16.0f, text.y);
  ImVec2 pos = ImGui::GetCursorScreenPos();
  // Drawing through the draw list does not move the layout cursor, so the row is reserved here.
  // The icon is centred at 8 px and the text starts at 16 + 8 = 24 px.
  ImGui::Dummy(ImVec2(16.0f + 8.0f + text.x, h));
  float cy = pos.y + h * 0.5f;
  if (line.icon) paint::icon_centred(draw, ImVec2(pos.x + 8.0f, cy), line.colour, *line.icon, 16.0f);
  else paint_spinner(draw, ImVec2(pos.x + 8.0f, cy), 14.0f, line.colour);
  paint::text_left_centred(draw, pos.x + 24.0f, cy, kText, line.text, 13.0f);
}

// Returns whether "Refresh" was pressed.
bool update_button_row(const UpdateCheckState& s, AppLocale lang) {
  const ToolUpdateCheck* reply = reply_of(s);
  std::optional<std::string_view> link = reply ? download_page_link(*reply) : std::nullopt;
  ImGui::BeginDisabled(!link);
  // The button stays in place without a link, greyed out; the test of link also guards the
  // dereference.
  if (accent_button(lookup_text(lang, TextKey::open_download_page), 28.0f) && link) open_link(std::string(*link));
  ImGui::EndDisabled();
  ImGui::SameLine(0.0f, 8.0f);
  // While a check runs the button is disabled and ghost_button reports no click.
  ImGui::BeginDisabled(s.checking);
  bool refresh = ghost_button(lookup_text(lang, TextKey::refresh), 28.0f);
  ImGui::EndDisabled();
  return refresh;
}

bool show_update_card(const UpdateCheckState& s, AppLocale lang) {
  using namespace palette;
  update_status_line(s, lang);
  paint::label(tr_fmt(lang, TextKey::current_version, {kVersion}), 12.0f, kMutedText);
  if (!checks_for_updates()) return false;  // no download page and nothing to check again
  if (const ToolUpdateCheck* reply = reply_of(s); reply && reply->message && !reply->message->empty())
    paint::wrapped_label(*reply->message, 12.0f, kMutedText, 432.0f);
  return update_button_row(s, lang);
}

// The notices of this run, oldest first; a long one (a path kept aside) wraps within the card,
// and a list taller than the card's room scrolls in it.
void show_notices_card(std::span<const std::string> notices, AppLocale lang) {
  using namespace palette;
  // 424 is the card's 448 less its two 12 px margins.
  constexpr float kWidth = 424.0f, kSize = 12.0f, kMostHeight = 240.0f;
  paint::begin_card({.margin_left = 12, .margin_right = 12, .margin_top = 12, .margin_bottom = 12, .rounding = 8,
                     .fill = kCard, .stroke = kStroke, .width = 448.0f});
  ImGui::Dummy(ImVec2(kWidth, 0.0f));
  paint::label(lookup_text(lang, TextKey::notices_since_workdeck_started), 13.0f, kText);
  ImFont* font = paint::text_font(kSize);
  float height = 0;
  // Measured at full width before anything is drawn, as the choice to scroll decides the wrap
  // width. One item spacing is counted for each notice.
  for (const std::string& n : notices)
    height += font->CalcTextSizeA(kSize, FLT_MAX, kWidth, n.data(), n.data() + n.size()).y + ImGui::GetStyle().ItemSpacing.y;
  const bool scrolls = height > kMostHeight;
  // Room for the scrollbar and a 4 px gap: with a 14 px scrollbar the text wraps at 424 - 14 - 4 =
  // 406.
  const float wrap = scrolls ? kWidth - ImGui::GetStyle().ScrollbarSize - 4.0f : kWidth;
  if (scrolls) ImGui::BeginChild("##workdeck_notices", ImVec2(kWidth, kMostHeight));
  for (const std::string& n : notices) paint::wrapped_label(n, kSize, kMutedText, wrap);
  // EndChild must match BeginChild whatever that returned, so both hang on the same flag.
  if (scrolls) ImGui::EndChild();
  paint::end_card();
}

}  // namespace

const UpdateCheckState* find_update_state() { return mem::memory().find<UpdateCheckState>(state_id()); }

bool updates_window_open() { return mem::memory().get_or<bool>(updates_open_id(), false); }

void set_updates_window_open(bool open) { mem::memory().insert<bool>(updates_open_id(), open); }

// False for no state, no outcome yet or a failed check. During a refresh the previous reply still
// counts, so the bell keeps its mark while the window shows the spinner.
bool shows_update(const UpdateCheckState* state) {
  if (!state) return false;
  const ToolUpdateCheck* reply = reply_of(*state);
  return reply && reply->update_available && !reply->rate_limited;
}

jobs::Job<UpdateOutcome> start_update_check(jobs::JobRunner& runner) {
  // The runner's shutdown ends a request still waiting on the service.
  return runner.start("update-check",
                      [check = checker()](jobs::JobContext& ctx) { return check(&ctx.cancel_flag()); });
}

void poll_update_check(jobs::JobRunner& runner) {
  UpdateCheckState state = mem::memory().get_or<UpdateCheckState>(state_id(), UpdateCheckState{});
  // Two layers: the outer one says whether the job has ended, the inner one holds its result or
  // the job's error.
  if (auto outcome = state.check.take()) {
    // A check that could not run (the runner closing, a thrown error) reads as unreachable.
    state.outcome = *outcome ? std::move(**outcome) : UpdateOutcome(outcome->error());
    state.checking = false;
    state.check = {};
  }
  if (!state.auto_started) {
    // Set even when this build does not check, so the decision is taken once per kept state.
    state.auto_started = true;
    if (checks_for_updates()) {
      state.checking = true;
      state.check = start_update_check(runner);
    }
  }
  mem::memory().insert<UpdateCheckState>(state_id(), std::move(state));
}

void show_modules_updates_window(AppLocale lang, jobs::JobRunner& runner, std::span<const std::string> notices) {
  if (!updates_window_open()) return;
  UpdateCheckState state = mem::memory().get_or<UpdateCheckState>(state_id(), UpdateCheckState{});
  bool open = true;
  bool refresh = false;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImVec2 centre = vp->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 260.0f, centre.y - 240.0f), ImGuiCond_FirstUseEver);
  // The fixed width of 520 is the 448 px content plus 36 px of padding on each side; the height
  // follows the content.
  ImGui::SetNextWindowSizeConstraints(ImVec2(520.0f, 0.0f), ImVec2(520.0f, FLT_MAX));
  // The part after ### alone makes the window's id, so a change of language keeps its position.
  std::string title = std::string(lookup_text(lang, TextKey::modules_updates)) + "###workdeck_modules_updates";
  // Begin reads the padding, so it is pushed before. Both branches pop it at once, which keeps it
  // from windows opened inside.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(36.0f, 16.0f));
  if (ImGui::Begin(title.c_str(), &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::PopStyleVar();
    // Before the widgets: items drawn later take the pointer over the guard.
    title_bar_drag_guard();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 8.0f));
    ImGui::Dummy(ImVec2(448.0f, 0.0f));  // the content width
    paint::begin_card({.margin_left = 12, .margin_right = 12, .margin_top = 12, .margin_bottom = 12, .rounding = 8,
                .fill = palette::kCard, .stroke = palette::kStroke, .width = 448.0f});
    ImGui::Dummy(ImVec2(424.0f, 0.0f));
    refresh = show_update_card(state, lang);
    paint::end_card();
    if (!notices.empty()) show_notices_card(notices, lang);
    ImGui::PopStyleVar();
  } else {
    ImGui::PopStyleVar();
  }
  ImGui::End();
  if (!open) set_updates_window_open(false);
  if (refresh) {
    // Read afresh rather than written back from the copy used for drawing. If a check is already
    // running the press is dropped, so its job is not replaced.
    UpdateCheckState again = mem::memory().get_or<UpdateCheckState>(state_id(), UpdateCheckState{});
    if (!again.checking) {
      again.checking = true;
      again.check = start_update_check(runner);
      mem::memory().insert<UpdateCheckState>(state_id(), std::move(again));
    }
  }
}

void set_update_checker(std::function<UpdateOutcome()> check) {
  std::lock_guard lock(hooks().mutex);
  hooks().check = std::move(check);
}

void set_link_opener(std::function<void(const std::string&)> open) {
  std::lock_guard lock(hooks().mutex);
  hooks().open = std::move(open);
}

}  // namespace wd::shell
