#pragma once
// The export history list shared by SqlPier and TableForge: one card per finished export (file
// name, "{} rows · size · age", a Show in folder button), "No exports yet." without entries, and
// the Clear history button with its confirmation body.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/jobs.hpp"
#include "workspace/export_history.hpp"

namespace wd::panels {

// A 28-pixel square icon button with a tooltip; true when clicked.
bool icon_tip_button(char32_t icon, std::string_view tooltip);

// One card: the file name, the meta line under it and a Show in folder button; true when that
// button was clicked. Modules with a history of their own draw their rows with it.
bool export_history_card(std::string_view name, std::string_view meta, float width);

// A Show in folder hand-over waiting for the file manager's or opener's answer, as a job.
struct FolderReveal {
  jobs::Job<void> job;
  std::string name;  // the file's name, for the message
};

// Starts `reveal_file` (a blocking hand-over of the file `name`) in a job of `runner`; none while
// one waits. For modules that draw their history rows with export_history_card.
void start_folder_reveal(FolderReveal& reveal, jobs::JobRunner& runner, std::string name,
                         std::function<Status()> reveal_file);

// The cards (or the empty label). A Show in folder click hands the file over in a job of `runner`
// (a click while one waits starts none).
void show_export_history_cards(workspace::ExportHistory& history, FolderReveal& reveal, jobs::JobRunner& runner);

// Once the hand-over ended: the status message ("Opened folder for {}", or the reason nothing
// showed the file), without the module prefix. Take it each frame, whichever tab is shown.
std::optional<std::string> take_folder_reveal(FolderReveal& reveal);

// "Clear history": disabled without entries, shown selected while the confirmation is open; a
// click opens it.
void show_clear_export_history_button(bool has_entries, bool& confirm_open);

// The confirmation window's body: "Clear" empties the history (its save error, when any, is
// answered), "Cancel" closes. `confirm_open` is cleared by either.
std::optional<std::string> show_clear_export_history_confirm(workspace::ExportHistory& history,
                                                             bool& confirm_open);

// The card meta line: "{} rows · {size} · {age}" ("1 row" for one).
std::string export_history_meta(const workspace::ExportHistoryEntry& entry, std::uint64_t now);

}  // namespace wd::panels
