#pragma once
// The worksheet grid of SqlPier and TableForge: column letters and names over the cells, a
// row-number gutter, resizable columns and rows, range selection by click and drag, and a
// context menu that copies the selection as tab-separated text, JSON or lines. Only the rows
// and columns in view are drawn; long results cost no more than short ones.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "workspace/worksheet.hpp"

namespace wd::panels {

struct WorksheetGridInput {
  std::string_view source;                  // identity of the data; a new one starts afresh
  std::span<const std::string> columns;
  const workspace::CellSource* cells = nullptr;
  std::string_view empty_text;              // shown when there are no columns
  std::string_view module_label;            // "SqlPier", "TableForge": status message prefix
  std::string_view key;                     // "sql_pier", "table_forge": salts every id
  std::optional<std::string_view> error;    // shown instead of the grid
};

// Draws the grid into the available area and keeps its geometry and selection (temporary
// per-id memory under ("worksheet_table_geom", key) and ("worksheet_table_sel", key)). A copy
// from the context menu replaces `status`.
void show_worksheet_grid(const WorksheetGridInput& input, std::string& status);

// The three copy commands of the grid's context menu, drawn inside an open popup: "Copy for
// Excel" (tab-separated with the column names), "Copy selected columns" and "Copy full rows"
// (JSON). Disabled without a selection. A click copies to the clipboard, sets
// `status` to "{prefix}: {message}", and closes the menu with or without a selection.
void worksheet_copy_menu(bool enabled, const std::optional<workspace::CellRange>& selection,
                         std::span<const std::string> columns, const workspace::CellSource& cells,
                         std::string& status, std::string_view status_prefix);

// The kept state, for callers and tests that look at it.
const workspace::WorksheetSelection* find_worksheet_selection(std::string_view key);
const workspace::WorksheetGeometry* find_worksheet_geometry(std::string_view key);

// The card title of the grid's error and empty states, per language.
std::string_view worksheet_card_title();

}  // namespace wd::panels

namespace wd::panels {
// Scrolls a grid so that `row` is at the top of its cell area from the next frame on.
void scroll_worksheet_to_row(std::string_view key, std::size_t row);
}  // namespace wd::panels
