#pragma once
// AgentDesk's Review tab: the files the newest checkpoint of the selected chat holds, each with
// its diff against the current file (coloured as a diff) and a button restoring just that file.
// It keeps their checkpoint listing and diffs until the newest checkpoint or a file's time
// changes (checked at most once a second), so a frame does not read the project folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/highlight.hpp"
#include "agent_desk/records.hpp"
#include "i18n/text_keys.hpp"
#include "i18n/texts.hpp"

namespace wd::agent_desk_gui {

// What a tab asks of the panel after a restore.
struct TabEffects {
  std::optional<std::string> status;
  bool files_stale = false;  // the file tree reads the folder again
};

struct ReviewTabState {
  std::string folder, chat;
  double checked_at = -1e9;
  bool dirty = true;
  std::optional<std::string> newest;
  std::vector<std::pair<std::string, std::optional<std::filesystem::file_time_type>>> stamps;
  std::vector<agent_desk::CheckpointFileDiff> diffs;
};

// The diff as shown: at most 4000 characters, a longer one cut there and followed by "…".
std::string review_shown_text(std::string_view diff);
// A unified diff begins with "--- " or has a line beginning with "@@".
bool looks_unified_diff(std::string_view text);

TabEffects show_review_tab(ReviewTabState& state, const agent_desk::AgentDeskStore& store,
                           const agent_desk::highlight::CodeHighlightPrefs& prefs);

}  // namespace wd::agent_desk_gui
