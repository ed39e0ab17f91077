#pragma once
// SqlPier's Scripts tab: TableForge's data tools (Fill, Deduplicate and the Sync operations) on the
// selected live table. The table's context (connection unsealed, columns) is prepared in a job;
// each tool runs as a job of the app's runner and its outcome is collected every frame of the
// panel, whichever tab is shown.
#include "panels/sql_pier/panel.hpp"
#include "panels/table_forge/panel.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wd::panels {

// The dialogs' inputs and the one tool job that runs at a time.
struct PierLiveTools {
  forge::RecipeDialog recipes;
  forge::FillDialog fill;
  forge::DedupeDialog dedupe;
  jobs::Job<std::uint64_t> job;
  std::string label;
  bool is_dedupe = false;
  std::optional<std::string> new_column;  // a recipe's job: the column it adds
  table_forge::RecipeKind recipe_kind = table_forge::RecipeKind::Split;
  sql_pier::LiveTable target;  // the table the job changes
  std::shared_ptr<std::uint64_t> left_alone;  // a JSON extraction's cells that held no JSON
};

// The Scripts tab's state of the panel (made on first use).
PierLiveTools& pier_live_tools(PierState& s);

// Collects ended live tool and table jobs; a change to the table reads the worksheet again.
void poll_pier_live_tools(PierState& s, shell::ModulePanelArgs& args);
void show_pier_scripts_tab(PierState& s, shell::ModulePanelArgs& args);
// The Fill and Deduplicate dialogs, after the frame.
void show_pier_live_tool_windows(PierState& s, shell::ModulePanelArgs& args);

}  // namespace wd::panels
