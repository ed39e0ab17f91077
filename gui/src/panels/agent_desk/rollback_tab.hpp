#pragma once
// AgentDesk's Rollback tab: every checkpoint of the selected chat, newest first, as a card whose
// click restores the whole checkpoint at once. The listing is read on a job of the runner: at
// once for a new chat and after a restore, then once a second while the tab is on screen (started
// by the frame or, with no frame drawn, by the module's step between frames); the frame shows the
// last listing taken and never touches the disk for it. A listing that finds a change gets a
// frame; one that finds none does not. A restore runs as a job too; the cards wait, disabled,
// until it ends.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/jobs.hpp"
#include "panels/agent_desk/review_tab.hpp"

namespace wd::agent_desk_gui {

struct RollbackTabState {
  std::string folder, chat;
  std::chrono::steady_clock::time_point checked_at{};
  bool dirty = true;  // the next listing starts at once
  bool listed = false;  // a listing of this chat has been taken
  std::vector<agent_desk::CheckpointSummary> list;
  // The restore in flight (kept when the project or chat changes: its end is still told).
  jobs::Job<agent_desk::RollbackOutcome> restore_job;
  // A rollback that found entries changed since its turn, waiting for the user's choice: roll
  // them back too, or leave them.
  struct Question {
    std::string folder, chat, checkpoint_id;
    std::vector<std::string> changed;
  };
  std::optional<Question> question;
  // The restore in flight and what it restores (for a question it ends with).
  std::string restoring_folder, restoring_chat, restoring_id;
  // The listing in flight and the folder and chat it reads (kept when they change, so that no
  // second one overlaps it; its result is then dropped).
  struct Listing {
    std::string folder, chat;
    std::vector<agent_desk::CheckpointSummary> list;
  };
  jobs::Job<Listing> list_job;
  // Set by each frame that draws the tab; the panel clears it before its frame draws anything.
  bool on_screen = false;
  // Set by each frame that draws the conversation, whose "Roll back before edits" follows the
  // listing too; cleared with on_screen.
  bool followed = false;
  jobs::JobRunner* runner = nullptr;
  // What reads the listing (on the job); tests put a slow one here.
  std::function<std::vector<agent_desk::CheckpointSummary>(const std::string& folder, const std::string& chat)> list_fn;
};

// Takes an ended listing and starts the next when it is due; true when the taken listing changed
// what the tab shows. The frame calls it; the panel's step between frames too, while the tab is
// on screen, and asks for a frame when it is true.
bool pump_rollback_listing(RollbackTabState& state);
// The conversation's side of the listing: keeps it read for the chat shown (as the tab does while
// it is on screen); true when the taken listing changed.
bool follow_rollback_listing(RollbackTabState& state, const std::string& folder, const std::string& chat,
                             jobs::JobRunner& runner);
// Whether the listing taken of this chat holds the checkpoint (none taken yet: false), so a
// rollback is offered only where its checkpoint is still kept.
bool checkpoint_listed(const RollbackTabState& state, const std::string& folder, const std::string& chat,
                       const std::string& checkpoint_id);

// The end of a restore, taken once: its status line and the file tree to read again; nothing
// while it runs or when none ran. The panel calls it between frames too, shown or not.
TabEffects take_rollback_restore(RollbackTabState& state);

// Starts restoring a whole checkpoint on a job of the runner, unless a restore runs already (then
// false); its end is taken by take_rollback_restore. The Rollback tab's cards and a message's
// "Roll back before edits" both restore through it.
// `changed` says what happens to entries changed since the turn: with `ask` (a click on a card)
// nothing is written when there are any, and the tab asks.
bool start_rollback_restore(RollbackTabState& state, jobs::JobRunner& runner, const std::string& folder,
                            const std::string& chat, const std::string& checkpoint_id,
                            agent_desk::ChangedSince changed = agent_desk::ChangedSince::ask);

// The card title of a checkpoint: the first non-blank line of the user message that started
// its turn (72 characters at most), else "Turn checkpoint · id". The checkpoint a rollback kept
// of what it replaced is "Undo this rollback · " and the title of the one it rolled back.
std::string checkpoint_title(const agent_desk::AgentDeskStore& store, std::string_view checkpoint_id, AppLocale lang);
std::string checkpoint_card_title(const agent_desk::AgentDeskStore& store,
                                  const std::vector<agent_desk::CheckpointSummary>& list,
                                  const agent_desk::CheckpointSummary& c, AppLocale lang);
// "512 B", "1.5 KB", "3.0 MB".
std::string checkpoint_size_text(std::uint64_t bytes);
// Local time "%Y-%m-%d %H:%M:%S", or the plain seconds when it is no calendar date.
std::string checkpoint_time_text(std::uint64_t unix_seconds);

// `open`: the checkpoint of a turn still running, which gets its card once the turn has ended.
TabEffects show_rollback_tab(RollbackTabState& state, const agent_desk::AgentDeskStore& store, jobs::JobRunner& runner,
                             const std::optional<std::string>& open = std::nullopt);

}  // namespace wd::agent_desk_gui
