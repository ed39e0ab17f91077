#pragma once
// The Fill and Deduplicate sections with their dialogs, drawn for any host that shows a table:
// TableForge's replica tables and SqlPier's live tables. The host gives the table's columns and
// starts the tool as its own job; the dialogs only gather the inputs.
#include <functional>
#include <string>
#include <vector>

#include "panels/table_forge/panel.hpp"

namespace wd::panels::forge {

struct DataToolHost {
  std::vector<std::string> columns;  // the table's columns in table order; empty: no table
  bool running = false;              // a tool job of the host runs
  std::string module = "TableForge";  // the status line's prefix
  std::function<void(const table_forge::FillRequest&, table_forge::FillMode, const std::string& label)> fill;
  std::function<void(const std::vector<std::string>& match_columns, const std::vector<table_forge::KeepRule>& rules)>
      dedupe;
};

struct RecipeHost {
  std::vector<std::string> columns;  // the table's columns; empty: no table
  bool running = false;              // a recipe job of the host runs
  std::function<void(const table_forge::Recipe&)> apply;
  // A refused Apply: the status line gets the message in the host's caption.
  std::string* status = nullptr;
  std::function<std::string(const std::string& message)> caption;
};

// The cards; a double click opens the dialog.
void show_recipe_cards(RecipeDialog& d, const std::vector<std::string>& columns);
// The open recipe dialog, after the frame. Apply checks the recipe against the host's columns: a
// refusal stays in the dialog and goes to the status line, else the recipe goes to the host, whose
// job's end closes the dialog on success (`recipe_job_ended`).
void show_recipe_dialog_window(RecipeDialog& d, const RecipeHost& host);
void recipe_job_ended(RecipeDialog& d, bool succeeded);
void show_fill_cards(FillDialog& d, const std::vector<std::string>& columns);
void show_dedupe_cards(DedupeDialog& d, const std::vector<std::string>& columns);
// The open dialogs, after the frame; a refusal goes to `status`.
void show_fill_dialog_window(FillDialog& d, const DataToolHost& host);
void show_dedupe_dialog_window(DedupeDialog& d, const DataToolHost& host, std::string& status);
// A tool job ended: on success the dialog that started it closes; a failure leaves it open.
void close_data_tool_dialog(FillDialog& fill, DedupeDialog& dedupe, bool was_dedupe, bool succeeded);

}  // namespace wd::panels::forge
