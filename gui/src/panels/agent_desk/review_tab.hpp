#pragma once
// AgentDesk's Review tab: the files the newest checkpoint of the selected chat holds, each with
// its diff against the current file (coloured as a diff) and a button restoring just that file.
// It keeps their checkpoint listing and diffs until the newest checkpoint or a file's time
// changes. That look (the listing, every shown file's time, and the diffs when one changed) runs
// as a job of the runner at most once a second, one at a time; its result is taken in the frame
// after it ends, and one begun before a restore or a change of chat is dropped. Restoring one
// file is a job too: its card says so meanwhile, no other restore starts, and its end is told
// (also between frames, shown or not).
#include <functional>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/highlight.hpp"
#include "agent_desk/records.hpp"
#include "common/jobs.hpp"
#include "i18n/text_keys.hpp"
#include "i18n/texts.hpp"

namespace wd::agent_desk_gui {

// What a tab asks of the panel after a restore.
struct TabEffects {
  std::optional<std::string> status;
  bool files_stale = false;  // the file tree reads the folder again
};

using ReviewStamps = std::vector<std::pair<std::string, std::optional<std::filesystem::file_time_type>>>;

// What one look found: whether anything changed since the last, and if so what is shown now.
struct ReviewCheck {
  bool changed = false;
  std::optional<std::string> newest;
  ReviewStamps stamps;
  std::vector<agent_desk::CheckpointFileDiff> diffs;
};
// The look itself (on a job): `dirty` reads the diffs whatever the listing and times say.
ReviewCheck check_review(const std::string& folder, const std::string& chat, bool dirty,
                         const std::optional<std::string>& newest, const ReviewStamps& stamps);

struct ReviewTabState {
  std::string folder, chat;
  double checked_at = -1e9;
  bool dirty = true;
  bool read = false;  // a look at this chat has been taken
  std::optional<std::string> newest;
  ReviewStamps stamps;
  std::vector<agent_desk::CheckpointFileDiff> diffs;
  // The look in flight (kept when the chat changes, so that no second one overlaps it).
  jobs::Job<ReviewCheck> check_job;
  // The per-file restore in flight and its file (kept when the chat changes: its end is still told).
  jobs::Job<std::string> restore_job;
  std::string restoring;
  // What restores one file (on the job); tests put a slow or failing one here.
  std::function<Result<std::string>(const std::string& folder, const std::string& chat, const std::string& checkpoint,
                                    const std::string& rel)>
      restore_file;
};

// The end of a per-file restore, taken once: its status line and the file tree to read again;
// nothing while it runs or when none ran. The panel calls it between frames too, shown or not.
TabEffects take_review_restore(ReviewTabState& state);

// The diff as shown: at most 4000 characters, a longer one cut there and followed by "…".
std::string review_shown_text(std::string_view diff);
// A unified diff begins with "--- " or has a line beginning with "@@".
bool looks_unified_diff(std::string_view text);

TabEffects show_review_tab(ReviewTabState& state, const agent_desk::AgentDeskStore& store,
                           const agent_desk::highlight::CodeHighlightPrefs& prefs, jobs::JobRunner& runner);

}  // namespace wd::agent_desk_gui
