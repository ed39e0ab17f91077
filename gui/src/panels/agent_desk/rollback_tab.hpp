#pragma once
// AgentDesk's Rollback tab: every checkpoint of the selected chat, newest first, as a card whose
// click restores the whole checkpoint at once. The listing is read again when the newest
// checkpoint changes (checked at most once a second) and after a restore. A restore runs as a job
// of the runner; the cards wait, disabled, until it ends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/jobs.hpp"
#include "panels/agent_desk/review_tab.hpp"

namespace wd::agent_desk_gui {

struct RollbackTabState {
  std::string folder, chat;
  double checked_at = -1e9;
  bool dirty = true;
  std::vector<agent_desk::CheckpointSummary> list;
  // The restore in flight (kept when the project or chat changes: its end is still told).
  jobs::Job<std::string> restore_job;
};

// The end of a restore, taken once: its status line and the file tree to read again; nothing
// while it runs or when none ran. The panel calls it between frames too, shown or not.
TabEffects take_rollback_restore(RollbackTabState& state);

// The card title of a checkpoint: the first non-blank line of the user message that started
// its turn (72 characters at most), else "Turn checkpoint · id".
std::string checkpoint_title(const agent_desk::AgentDeskStore& store, std::string_view checkpoint_id, AppLocale lang);
// "512 B", "1.5 KB", "3.0 MB".
std::string checkpoint_size_text(std::uint64_t bytes);
// Local time "%Y-%m-%d %H:%M:%S", or the plain seconds when it is no calendar date.
std::string checkpoint_time_text(std::uint64_t unix_seconds);

// `open`: the checkpoint of a turn still running, which gets its card once the turn has ended.
TabEffects show_rollback_tab(RollbackTabState& state, const agent_desk::AgentDeskStore& store, jobs::JobRunner& runner,
                             const std::optional<std::string>& open = std::nullopt);

}  // namespace wd::agent_desk_gui
