/*
 * Shows a chat's checkpoints as cards and rolls the folder back to the one clicked. Listing and
 * rollback are separate jobs: pump_rollback_listing takes and starts the listings,
 * start_rollback_restore starts a rollback and take_rollback_restore takes its end. A rollback
 * that meets entries changed since its turn ends in a question kept in the state, and the answer
 * starts the rollback again with the user's choice. All of them share one RollbackTabState, which
 * select_rollback_chat must point at the right folder and chat before a listing is pumped.
 */
#include "panels/agent_desk/rollback_tab.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "agent_desk/store.hpp"
#include "common/text.hpp"
#include "i18n.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::agent_desk_gui {

namespace ad = wd::agent_desk;
using K = TextKey;

namespace {

constexpr ImU32 kRollbackMuted = IM_COL32(130, 140, 155, 255);
constexpr ImU32 kRollbackBody = IM_COL32(224, 228, 234, 255);
constexpr float kTitleSize = 13;
constexpr float kLineSize = 11;
constexpr std::chrono::seconds kRollbackRecheck{1};

// The form of std::equal with both ends also compares lengths, so an added or removed checkpoint
// counts as a difference, as does a new order.
bool same_listing(const std::vector<ad::CheckpointSummary>& a, const std::vector<ad::CheckpointSummary>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.id == y.id && x.created_at == y.created_at && x.file_count == y.file_count && x.total_bytes == y.total_bytes;
  });
}

// Builds a fresh state for another chat and carries over only what outlives the switch: jobs in
// flight, the runner, the flags and the listing function. The old cards are left behind, so they
// can't appear under the new chat.
void select_rollback_chat(RollbackTabState& s, const std::string& folder, const std::string& chat) {
  if (s.folder == folder && s.chat == chat) return;
  RollbackTabState fresh;
  fresh.folder = folder;
  fresh.chat = chat;
  fresh.restore_job = std::move(s.restore_job);
  // These three travel with the job: if it ends in a question, take_rollback_restore builds the
  // question from them, not from the chat selected by then.
  fresh.restoring_folder = std::move(s.restoring_folder);
  fresh.restoring_chat = std::move(s.restoring_chat);
  fresh.restoring_id = std::move(s.restoring_id);
  // A question asked by a rollback started elsewhere ("Roll back before edits") waits for this tab.
  if (s.question && s.question->folder == folder && s.question->chat == chat) fresh.question = std::move(s.question);
  // Kept although it may list the former chat, so that no second listing runs beside it;
  // pump_rollback_listing compares its folder and chat and drops it.
  fresh.list_job = std::move(s.list_job);
  fresh.on_screen = s.on_screen;
  fresh.followed = s.followed;
  fresh.runner = s.runner;
  fresh.list_fn = std::move(s.list_fn);
  s = std::move(fresh);
}

// UTF-8 characters, not bytes.
std::string first_chars(std::string_view s, std::size_t n, bool& cut) {
  // Each round takes a lead byte and then its continuation bytes. For "héllo" and n = 2, i goes 0,
  // 1, 3, which returns "hé" and sets `cut`, as bytes remain.
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  cut = i < s.size();
  return std::string(s.substr(0, i));
}

// One card per checkpoint; a click makes its id the pending restore.
void show_rollback_rows(const std::vector<ad::CheckpointSummary>& list, const std::vector<std::string>& titles,
                        std::optional<std::string>& pending) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) paint::space(8);
    const auto& c = list[i];
    const std::string line =
        tr_fmt(current_lang(), K::objects,
               {checkpoint_time_text(c.created_at), std::to_string(c.file_count), checkpoint_size_text(c.total_bytes)});
    const float title_h = paint::text_size(titles[i], kTitleSize).y;
    const float line_h = paint::text_size(line, kLineSize).y;
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    // The tiles share one label, so the checkpoint's id is what tells them apart for ImGui.
    ImGui::PushID(c.id.c_str());
    const bool clicked = tile_button("agentdesk_rollback_row", ImVec2(width, title_h + line_h + 34));
    ImGui::PopID();
    // Skips only the painting: the tile has already taken its place, so the scroll height stays
    // right for rows out of view.
    if (!ImGui::IsItemVisible()) continue;
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    const ImVec2 p1(p0.x + width, p0.y + title_h + line_h + 34);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, p1, hovered ? IM_COL32(34, 32, 28, 255) : IM_COL32(24, 27, 33, 255), 12);
    const ImU32 border = held ? IM_COL32(224, 175, 104, 255) : hovered ? IM_COL32(98, 105, 116, 191) : IM_COL32(78, 88, 104, 255);
    dl->AddRect(p0, p1, border, 12, 0, 1);
    const ImRect clip(p0, p1);
    paint::text(dl, ImVec2(p0.x + 12, p0.y + 12), kRollbackBody, titles[i], kTitleSize, &clip);
    paint::text(dl, ImVec2(p0.x + 12, p1.y - 12 - line_h), kRollbackMuted, line, kLineSize, &clip);
    if (hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      // Passed through "%s" so that a percent sign in a translation isn't read as a format.
      ImGui::SetTooltip("%s", std::string(tr(c.undoes.empty() ? K::restore_this_checkpoint : K::put_back_what_this_rollback)).c_str());
    }
    if (clicked) pending = c.id;
  }
}

}  // namespace

// Names a checkpoint after the request that led to it: the last user message before the assistant
// message carrying its id. Without loaded messages, or without such a pair, the title falls back
// to one made from the id.
std::string checkpoint_title(const ad::AgentDeskStore& store, std::string_view checkpoint_id, AppLocale lang) {
  const auto* msgs = ad::selected_chat_messages(store);
  if (!msgs) return tr_fmt(lang, K::checkpoint, {checkpoint_id});
  const ad::AgentDeskMessage* user = nullptr;
  for (const auto& m : *msgs) {
    if (m.role == ad::MessageRole::user) user = &m;
    if (m.role != ad::MessageRole::assistant || m.checkpoint_id != checkpoint_id) continue;
    if (!user) break;
    std::string_view content = user->content;
    std::string_view title = wd::trim(content);
    // Finds the first line that isn't blank: "\n  fix it \nmore" gives "fix it". On the last line
    // `end` is the content's size, so `start` becomes size + 1 and the loop ends; empty content
    // takes one round and stops the same way.
    for (std::size_t start = 0; start <= content.size();) {
      std::size_t end = content.find('\n', start);
      if (end == std::string_view::npos) end = content.size();
      std::string_view line = wd::trim(content.substr(start, end - start));
      if (!line.empty()) {
        title = line;
        break;
      }
      start = end + 1;
    }
    bool cut = false;
    std::string out = first_chars(title, 72, cut);
    if (cut) out += "…";
    return out;
  }
  return tr_fmt(lang, K::turn_checkpoint, {checkpoint_id});
}

std::string checkpoint_card_title(const ad::AgentDeskStore& store, const std::vector<ad::CheckpointSummary>& list,
                                  const ad::CheckpointSummary& c, AppLocale lang) {
  // The undo of an undo names the turn the first rollback took back.
  const ad::CheckpointSummary* at = &c;
  std::size_t undos = 0;
  // Follows `undoes` back to a turn. If B undoes turn A and C undoes B, C takes two steps and A's
  // title is wrapped twice. The bound ends the walk even if the records point at each other in a
  // circle: 3 entries allow at most 4 steps.
  while (!at->undoes.empty() && undos < list.size() + 1) {
    ++undos;
    const auto next = std::find_if(list.begin(), list.end(), [&](const ad::CheckpointSummary& s) { return s.id == at->undoes; });
    if (next == list.end()) {
      // The undone checkpoint is no longer listed, but the chat's messages may still name its
      // turn, so the title is looked up by id alone.
      std::string title = checkpoint_title(store, at->undoes, lang);
      for (std::size_t i = 0; i < undos; ++i) title = tr_fmt(lang, K::undo_this_rollback, {title});
      return title;
    }
    at = &*next;
  }
  std::string title = checkpoint_title(store, at->id, lang);
  for (std::size_t i = 0; i < undos; ++i) title = tr_fmt(lang, K::undo_this_rollback, {title});
  return title;
}

// Units are powers of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
// Even the largest 64-bit count needs 19 characters, well within the buffer.
std::string checkpoint_size_text(std::uint64_t bytes) {
  char buf[32];
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1048576) std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  else std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

// Gives local time, or the plain number when it can't be shown as a date. Converting back catches
// a value that time_t is too narrow for; the test for a negative result catches one that survives
// the round trip only by wrapping below zero.
std::string checkpoint_time_text(std::uint64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  char buf[64];
  if (static_cast<std::uint64_t>(t) != unix_seconds || t < 0 || !localtime_r(&t, &tm) ||
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0)
    return std::to_string(unix_seconds);
  return buf;
}

TabEffects take_rollback_restore(RollbackTabState& state) {
  TabEffects fx;
  auto r = state.restore_job.take();
  if (!r) return fx;
  state.restore_job = {};
  // Set whichever way the rollback ended, so a listing begun earlier is dropped and a new one
  // starts without waiting.
  state.dirty = true;
  // Three outcomes: an error is only reported, a list of changed entries becomes the question, and
  // otherwise files were rolled back and the file tree has to be read again.
  if (!*r) {
    fx.status = "AgentDesk restore: " + r->error();
  } else if (!(*r)->changed.empty()) {
    // Nothing written: the tab asks what to do with what changed since.
    state.question = RollbackTabState::Question{state.restoring_folder, state.restoring_chat, state.restoring_id,
                                                std::move((*r)->changed)};
    // Counts from the question, because the list was moved out of the result just above.
    fx.status = "AgentDesk: " + tr_fmt(current_lang(), K::nothing_rolled_back_yet_entries,
                                       {std::to_string(state.question->changed.size())});
  } else {
    fx.files_stale = true;
    fx.status = "AgentDesk: " + (*r)->message;
  }
  return fx;
}

namespace {

// The question of a rollback that found entries changed since its turn: they are named, and the
// user rolls them back too, leaves them, or lets the rollback go.
void show_rollback_question(RollbackTabState& state, jobs::JobRunner& runner) {
  const auto& q = *state.question;
  std::string names;
  // Names at most 12 entries to keep the text short: for 14 it lists 12 and adds an ellipsis,
  // while the count in the sentence stays 14.
  for (std::size_t i = 0; i < q.changed.size() && i < 12; ++i) names += (i ? ", " : "") + q.changed[i];
  if (q.changed.size() > 12) names += ", …";
  const std::string text = q.changed.size() == 1 ? tr_fmt(current_lang(), K::n1_entry_was_changed_after, {names})
                                                 : tr_fmt(current_lang(), K::entries_were_changed_after_this,
                                                          {std::to_string(q.changed.size()), names});
  paint::label(tr(K::changed_since_the_turn), kTitleSize, kRollbackBody);
  ImGui::PushTextWrapPos(0);
  ImGui::PushStyleColor(ImGuiCol_Text, kRollbackMuted);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  paint::space(4);
  // The buttons only record the answer; it is acted on after all three are drawn, since doing so
  // destroys the question that `q` refers to.
  std::optional<ad::ChangedSince> choice;
  bool dismissed = false;
  if (ghost_button(tr(K::roll_them_back_too), 20)) choice = ad::ChangedSince::roll_back_too;
  ImGui::SameLine();
  if (ghost_button(tr(K::leave_them_as_they_are), 20)) choice = ad::ChangedSince::leave;
  ImGui::SameLine();
  if (ghost_button(tr(K::cancel), 20)) dismissed = true;
  paint::space(8);
  if (choice) {
    // A copy, because `q` lives inside the optional reset on the next line, and
    // start_rollback_restore takes its strings by reference.
    const RollbackTabState::Question asked = q;
    state.question.reset();
    start_rollback_restore(state, runner, asked.folder, asked.chat, asked.checkpoint_id, *choice);
  } else if (dismissed) {
    state.question.reset();
  }
}

}  // namespace

// Takes an ended listing, then starts the next when due. Returns true only if the cards would look
// different, so a caller that isn't drawing knows whether a frame is worth asking for. It draws
// nothing itself.
bool pump_rollback_listing(RollbackTabState& s) {
  bool changed = false;
  if (auto r = s.list_job.take()) {
    s.list_job = {};
    // One begun before a restore, or for another chat, is old: the next one starts at once.
    if (!s.dirty && r->has_value() && (*r)->folder == s.folder && (*r)->chat == s.chat) {
      // Compared before the move below replaces the old list. The first listing of a chat counts
      // as a change even when empty, since it ends the "reading" card.
      changed = !s.listed || !same_listing(s.list, (*r)->list);
      s.list = std::move((*r)->list);
      s.listed = true;
    }
  }
  if (s.list_job.valid() || !s.runner || s.folder.empty() || s.chat.empty()) return changed;
  // A steady clock, so setting the system time neither stalls the listing nor hurries it.
  const auto now = std::chrono::steady_clock::now();
  if (!s.dirty && now - s.checked_at < kRollbackRecheck) return changed;
  s.checked_at = now;
  // Cleared at the start, not at the end: a restore that finishes while this listing runs sets it
  // again, and that is how the result is known to be old.
  s.dirty = false;
  auto list_fn = s.list_fn ? s.list_fn : [](const std::string& folder, const std::string& chat) {
    return ad::list_checkpoints(folder, chat);
  };
  // Its end asks for no frame: whoever takes it asks for one when the cards change, so a tab at
  // rest draws nothing for it.
  s.list_job = s.runner->start_unseen("AgentDesk checkpoint list",
                                      [list_fn = std::move(list_fn), folder = s.folder, chat = s.chat](jobs::JobContext&) {
                                        // The folder and chat go back with the list, so that the
                                        // taker can tell whether they are still the selected ones.
                                        return RollbackTabState::Listing{folder, chat, list_fn(folder, chat)};
                                      });
  return changed;
}

// Keeps the listing current without drawing the tab. The chat and the runner are set first because
// the pump reads both from the state. Only the runner's address is kept, so it must outlive later
// pumps.
bool follow_rollback_listing(RollbackTabState& s, const std::string& folder, const std::string& chat,
                             jobs::JobRunner& runner) {
  select_rollback_chat(s, folder, chat);
  s.runner = &runner;
  s.followed = true;
  return pump_rollback_listing(s);
}

// False also while no listing has been taken or when the state holds another chat, so it doesn't
// prove that the checkpoint is gone.
bool checkpoint_listed(const RollbackTabState& s, const std::string& folder, const std::string& chat,
                       const std::string& checkpoint_id) {
  return s.listed && s.folder == folder && s.chat == chat &&
         std::any_of(s.list.begin(), s.list.end(), [&](const ad::CheckpointSummary& c) { return c.id == checkpoint_id; });
}

TabEffects show_rollback_tab(RollbackTabState& state, const ad::AgentDeskStore& store, jobs::JobRunner& runner,
                             const std::optional<std::string>& open) {
  // Taken ahead of the early returns, so a rollback's end is reported even when no project or chat
  // is selected.
  TabEffects fx = take_rollback_restore(state);
  const ad::AgentDeskProject* project = ad::selected_project(store);
  if (!project) {
    card_frame(tr(K::rollback), tr(K::select_a_project_to_browse_716));
    return fx;
  }
  const std::string chat = store.selected_chat.value_or("");
  if (chat.empty()) {
    card_frame(tr(K::rollback), tr(K::select_a_chat_to_see_715));
    return fx;
  }
  select_rollback_chat(state, project->folder, chat);
  state.runner = &runner;
  state.on_screen = true;
  pump_rollback_listing(state);
  if (!state.listed) {
    card_frame(tr(K::rollback), tr(K::reading_the_checkpoints));
    return fx;
  }
  std::vector<ad::CheckpointSummary> shown = state.list;
  // Works on a copy: the checkpoint given in `open` gets no card, but it stays in the state's
  // list.
  if (open) std::erase_if(shown, [&](const ad::CheckpointSummary& c) { return c.id == *open; });
  if (shown.empty()) {
    card_frame(tr(K::rollback), tr(K::no_checkpoints_yet_file_edits));
    return fx;
  }
  std::vector<std::string> titles;
  titles.reserve(shown.size());
  // Given the full list, not `shown`, so a chain of undos can still be followed through the
  // checkpoint that has no card.
  for (const auto& c : shown) titles.push_back(checkpoint_card_title(store, state.list, c, current_lang()));
  std::optional<std::string> pending;
  if (state.question && (state.question->folder != project->folder || state.question->chat != chat)) state.question.reset();
  if (state.question && !state.restore_job.valid()) show_rollback_question(state, runner);
  // Read after the question is drawn, since an answer may just have started a rollback; the cards
  // are then disabled in this same frame.
  const bool restoring = state.restore_job.valid();
  if (restoring) {
    paint::label(tr(K::restoring_the_checkpoint), 12, kRollbackMuted);
    paint::space(8);
  }
  // Flattened: Tab walks on from the question into the cards.
  ImGui::BeginChild("agentdesk_rollback_rows", ImVec2(0, 0), false, ImGuiWindowFlags_NavFlattened);
  ImGui::BeginDisabled(restoring);
  show_rollback_rows(shown, titles, pending);
  ImGui::EndDisabled();
  ImGui::EndChild();
  if (pending && !restoring) start_rollback_restore(state, runner, project->folder, chat, *pending);
  return fx;
}

// Starts a rollback unless one is already running, in which case it returns false and changes
// nothing. Any open question is dropped, as the new rollback takes its place.
bool start_rollback_restore(RollbackTabState& state, jobs::JobRunner& runner, const std::string& folder,
                            const std::string& chat, const std::string& checkpoint_id, ad::ChangedSince changed) {
  if (state.restore_job.valid()) return false;
  state.question.reset();
  // Remembered for the end of the job, when the selected chat may be another one and a question
  // has to name the right target.
  state.restoring_folder = folder;
  state.restoring_chat = chat;
  state.restoring_id = checkpoint_id;
  // Thousands of files are copied back: a job, so the window keeps drawing meanwhile.
  state.restore_job = runner.start("AgentDesk restore", [folder, chat, id = checkpoint_id, lang = current_lang(),
                                                         changed](jobs::JobContext&) {
    return ad::roll_back_checkpoint(folder, chat, id, lang, changed);
  });
  return true;
}

}  // namespace wd::agent_desk_gui
