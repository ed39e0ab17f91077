/*
 * Draws the diffs of the files that the selected chat's newest turn checkpoint holds, and puts
 * single files back from it. Each frame show_review_tab first takes an ended restore, then lets
 * refresh take an ended look and perhaps start the next, and only then draws from ReviewTabState.
 * Disk work runs in jobs that get copies of what they need, so the state changes only where the
 * results are taken. A restore's end sets `dirty`, which makes refresh drop a look already under
 * way and read the diffs again.
 */
#include "panels/agent_desk/review_tab.hpp"

#include <imgui.h>

#include <algorithm>
#include <system_error>

#include "agent_desk/store.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"
#include "i18n.hpp"
#include "style.hpp"
#include "panels/agent_desk/code_highlight.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::agent_desk_gui {

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using K = TextKey;

namespace {

constexpr ImU32 kReviewMuted = IM_COL32(130, 140, 155, 255);
constexpr ImU32 kReviewBody = IM_COL32(224, 228, 234, 255);
// Counted in bytes of UTF-8, so text outside ASCII is cut after fewer characters.
constexpr std::size_t kShownLimit = 4000;
constexpr double kRecheckSeconds = 1.0;

// The error_code overload keeps a missing or unreadable file from throwing. It gives nullopt,
// which compares equal to an earlier nullopt, so a file that stays missing is no change and one
// that reappears is.
std::optional<fs::file_time_type> stamp_of(const std::string& folder, const std::string& rel) {
  std::error_code ec;
  auto t = fs::last_write_time(fs::path(folder) / fs::path(rel), ec);
  if (ec) return std::nullopt;
  return t;
}

// Takes an ended look unless the chat changed or a restore came after it began, and starts the
// next one when a second has passed or the shown diffs are known to be old.
void refresh(ReviewTabState& s, const std::string& folder, const std::string& chat, jobs::JobRunner& runner) {
  const double now = ImGui::GetTime();
  // The fresh state has `dirty` set, so a look carried over from the former chat is dropped below
  // when it ends, and the first look at this chat then starts without waiting out the second.
  if (s.folder != folder || s.chat != chat) {
    jobs::Job<ReviewCheck> job = std::move(s.check_job);
    jobs::Job<std::string> restore = std::move(s.restore_job);
    std::string restoring = std::move(s.restoring);
    auto restore_file = std::move(s.restore_file);
    s = ReviewTabState{};
    s.folder = folder;
    s.chat = chat;
    s.check_job = std::move(job);
    s.restore_job = std::move(restore);
    s.restoring = std::move(restoring);
    s.restore_file = std::move(restore_file);
  }
  if (auto r = s.check_job.take()) {
    s.check_job = {};
    // `dirty` was cleared when this look started, so finding it set means a restore ended or the
    // chat changed since.
    if (!s.dirty) {
      s.read = true;
      // An unchanged look carries no stamps or diffs, and copying it in would empty the tab. A
      // failed look also leaves what is shown as it was.
      if (r->has_value() && (*r)->changed) {
        s.newest = std::move((*r)->newest);
        s.stamps = std::move((*r)->stamps);
        s.diffs = std::move((*r)->diffs);
      }
    }
  }
  // No look while a file is being put back: the one after its end reads what it left.
  if (s.check_job.valid() || s.restore_job.valid()) return;
  if (!s.dirty && now - s.checked_at < kRecheckSeconds) return;
  s.checked_at = now;
  s.check_job = runner.start("AgentDesk review",
                             [folder, chat, dirty = s.dirty, newest = s.newest, stamps = s.stamps](jobs::JobContext&) {
                               return check_review(folder, chat, dirty, newest, stamps);
                             });
  // Cleared only after the capture above has copied it; earlier, the look would be told false and
  // could skip reading the diffs.
  s.dirty = false;
}

// Draws wrapped text in the monospace font, or in the current font if there is none. The window
// scale brings the font to the wanted size: 11 in a font of size 22 gives 0.5. It is set back to 1
// before the font is popped, or later text in the window would be scaled too.
void review_mono_wrapped(std::string_view text, float size, ImU32 colour, float width) {
  ImFont* font = fonts::family_font(fonts::kMonospace, size);
  if (font) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // ImGui takes the wrap position from the window's left edge, hence the cursor's x is added to
  // the width.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::SetWindowFontScale(font ? size / font->FontSize : 1.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
}

void show_review_diff(const std::string& text, const std::string& path, const ad::highlight::CodeHighlightPrefs& prefs,
                      float width) {
  if (!looks_unified_diff(text)) {
    review_mono_wrapped(text, 11, kReviewBody, width - 8);
    return;
  }
  const auto& job = cached_highlight(text, "diff", prefs);
  // A child with its own scrollbar is made only when a line really overflows: at width 400 a job
  // 401 wide is drawn directly, one 402 wide scrolls. The path in the child's id keeps the scroll
  // positions of the files apart.
  if (job.desired_width > width + 1) {
    ImGui::BeginChild(("agentdesk_review_diff_x" + path).c_str(), ImVec2(width, 0), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    draw_highlighted(job);
    ImGui::EndChild();
  } else {
    draw_highlighted(job);
  }
}

void show_review_file_header(const ad::CheckpointFileDiff& d, float width, const ReviewTabState& state,
                             std::optional<std::string>& pending) {
  // Kept before the label moves the cursor, so that the button or the note can be set on the same
  // row, flush right.
  const ImVec2 row = ImGui::GetCursorScreenPos();
  paint::label(d.path, 13, kReviewBody);
  if (d.created) {
    ImGui::SameLine(0, 8);
    paint::label(tr(K::created_this_turn), 11, kReviewMuted);
  }
  // ImGui hides what follows "##" but counts it in the id, so buttons with the same words stay
  // distinct per file.
  const std::string label = std::string(tr(K::restore_this_file)) + "##" + d.path;
  const float button_w = paint::text_width(tr(K::restore_this_file), ghost_button_class(20).text_size) +
                         2 * ghost_button_class(20).padding;
  ImGui::SameLine();
  if (state.restore_job.valid() && state.restoring == d.path) {
    // This file is being put back: said where its button was.
    const float said_w = paint::text_width(tr(K::restoring_the_file), 11);
    ImGui::SetCursorScreenPos(ImVec2(row.x + std::max(0.0f, width - said_w), row.y + 3));
    paint::label(tr(K::restoring_the_file), 11, kReviewMuted);
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(row.x + std::max(0.0f, width - button_w), row.y));
  // One restore at a time: the other buttons wait, disabled, until it ends.
  ImGui::BeginDisabled(state.restore_job.valid());
  // A click only records the path; show_review_tab starts the restore after every card is drawn.
  if (ghost_button(label, 20)) pending = d.path;
  ImGui::EndDisabled();
}

void show_review_file(const ad::CheckpointFileDiff& d, const ad::highlight::CodeHighlightPrefs& prefs, float width,
                      const ReviewTabState& state, std::optional<std::string>& pending) {
  show_review_file_header(d, width, state, pending);
  const std::string shown = review_shown_text(d.diff);
  // The diff's own area: as high as its lines, at most 160 points.
  const float line_h = text_styles().monospace * 1.25f;
  // The last line has no newline after it, hence the 1. With a line height of 15, 5 lines give 5 *
  // 15 + 20 = 95, while 10 lines would give 170 and are held to 160, the rest being scrolled to.
  const float lines = static_cast<float>(std::count(shown.begin(), shown.end(), '\n') + 1);
  const float h = std::min(160.0f, lines * line_h + 20);
  ImGui::BeginChild(("agentdesk_review_diff" + d.path).c_str(), ImVec2(width, h), false);
  show_review_diff(shown, d.path, prefs, width);
  ImGui::EndChild();
}

}  // namespace

// Works in two steps, so that a look at rest stays cheap: the listing and file times are compared
// first, and the diffs are read only if something differs or `dirty` is set.
ReviewCheck check_review(const std::string& folder, const std::string& chat, bool dirty,
                         const std::optional<std::string>& newest, const ReviewStamps& stamps) {
  ReviewCheck out;
  const auto list = ad::list_checkpoints(folder, chat);
  // The turn's own newest checkpoint: one a rollback or a restore kept of what it replaced is
  // no turn, and is taken back from the Rollback tab.
  for (const auto& c : list)
    if (c.undoes.empty()) {
      // Taking the first match relies on the listing being ordered newest first.
      out.newest = c.id;
      break;
    }
  out.changed = dirty || out.newest != newest;
  if (!out.changed)
    for (const auto& [rel, t] : stamps)
      if (stamp_of(folder, rel) != t) out.changed = true;
  // When the last turn checkpoint has gone, this returns changed with no id and no diffs, which
  // empties the tab.
  if (!out.changed || !out.newest) return out;
  auto diffs = ad::diff_checkpoint(folder, chat, *out.newest);
  if (!diffs) return out;
  out.diffs = std::move(*diffs);
  for (const auto& d : out.diffs) out.stamps.emplace_back(d.path, stamp_of(folder, d.path));
  return out;
}

std::string review_shown_text(std::string_view diff) {
  if (diff.size() <= kShownLimit) return std::string(diff);
  // Steps back from the limit to the start of a character. If a three-byte one fills bytes 3998 to
  // 4000, the cut moves from 4000 to 3998 and the whole character is left out.
  std::size_t cut = kShownLimit;
  while (cut > 0 && (static_cast<unsigned char>(diff[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
  return std::string(diff.substr(0, cut)) + "…";
}

bool looks_unified_diff(std::string_view text) {
  return text.substr(0, 4) == "--- " || text.find("\n@@") != std::string_view::npos;
}

TabEffects show_review_tab(ReviewTabState& state, const ad::AgentDeskStore& store,
                           const ad::highlight::CodeHighlightPrefs& prefs, jobs::JobRunner& runner) {
  // Taken before refresh, so the next look can start in this same frame, and before the early
  // returns, so each of them still hands the restore's status to the panel.
  TabEffects fx = take_review_restore(state);
  const ad::AgentDeskProject* project = ad::selected_project(store);
  if (!project) {
    card_frame(tr(K::review), tr(K::select_a_project_to_browse_716));
    return fx;
  }
  const std::string chat = store.selected_chat.value_or("");
  if (chat.empty()) {
    card_frame(tr(K::review), tr(K::select_a_chat_to_see_715));
    return fx;
  }
  refresh(state, project->folder, chat, runner);
  if (!state.read) {
    card_frame(tr(K::review), tr(K::reading_the_checkpoint));
    return fx;
  }
  if (!state.newest || state.diffs.empty()) {
    card_frame(tr(K::review), tr(K::no_file_edits_this_turn));
    return fx;
  }
  paint::label(tr(K::this_turn_1659), 12, kReviewMuted);
  paint::space(8);
  std::optional<std::string> pending;
  ImGui::BeginChild("agentdesk_review_files", ImVec2(0, 0), false);
  const float outer = ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < state.diffs.size(); ++i) {
    if (i) paint::space(8);
    paint::CardStyle style;
    style.margin_left = style.margin_right = 10;
    style.margin_top = style.margin_bottom = 8;
    style.rounding = 12;
    style.fill = IM_COL32(24, 27, 33, 255);
    style.stroke = IM_COL32(78, 88, 104, 255);
    style.width = outer;
    paint::begin_card(style);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    // The 20 is the two side margins of 10. The floor of 1 matters because ImGui reads a child
    // width of zero or less as "fill what is left".
    show_review_file(state.diffs[i], prefs, std::max(1.0f, outer - 20), state, pending);
    ImGui::PopStyleVar();
    paint::end_card();
  }
  ImGui::EndChild();
  if (pending && !state.restore_job.valid()) {
    // The copy back waits on the disk: a job, so the window keeps drawing meanwhile.
    auto restore = state.restore_file ? state.restore_file
                                      : [](const std::string& folder, const std::string& c, const std::string& id,
                                           const std::string& rel) { return ad::restore_checkpoint_file(folder, c, id, rel); };
    // Names the card that shows the note in place of its button, and later the file in the status
    // line. `newest` is known to hold an id here, since the tab returned above without one.
    state.restoring = *pending;
    state.restore_job = runner.start("AgentDesk file restore", [restore = std::move(restore), folder = project->folder,
                                                                chat, id = *state.newest, rel = *pending](jobs::JobContext&) {
      return restore(folder, chat, id, rel);
    });
  }
  return fx;
}

TabEffects take_review_restore(ReviewTabState& state) {
  TabEffects fx;
  auto r = state.restore_job.take();
  if (!r) return fx;
  state.restore_job = {};
  // What is shown is old now: the tab waits for the next look (started at once).
  state.dirty = true;
  state.read = false;
  if (*r) {
    fx.files_stale = true;
    fx.status = tr_prefixed_fmt(current_lang(), "AgentDesk", K::restored, {state.restoring});
  } else {
    fx.status = "AgentDesk restore: " + r->error();
  }
  // Cleared last, because the status line above still needs the name.
  state.restoring.clear();
  return fx;
}

}  // namespace wd::agent_desk_gui
