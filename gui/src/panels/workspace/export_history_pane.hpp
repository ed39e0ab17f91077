#pragma once
// The export history list shared by SqlPier and TableForge: one card per finished export (file
// name, "{} rows · size · age", a Show in folder button), "No exports yet." without entries, and
// the Clear history button with its confirmation body.
#include <optional>
#include <string>
#include <string_view>

#include "workspace/export_history.hpp"

namespace wd::panels {

// A 28-pixel square icon button with a tooltip; true when clicked.
bool icon_tip_button(char32_t icon, std::string_view tooltip);

// One card: the file name, the meta line under it and a Show in folder button; true when that
// button was clicked. Modules with a history of their own draw their rows with it.
bool export_history_card(std::string_view name, std::string_view meta, float width);

// The cards (or the empty label). Answers the status message of a Show in folder click ("Opened
// folder for {}" or the error text), without the module prefix.
std::optional<std::string> show_export_history_cards(workspace::ExportHistory& history);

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
