#pragma once
// The pieces of the TableForge panel, one file per concern: the rail lists (lists.cpp), the
// primary and secondary tab bodies (tabs.cpp), the frame (panel.cpp).
#include <map>
#include <string>
#include <vector>
#include <string_view>

#include "panels/table_forge/panel.hpp"

namespace wd::shell {
struct ModulePanelArgs;
}

namespace wd::panels::forge {

// Draws the list of a rail panel; false for an unknown panel.
bool show_forge_rail_list(ForgePanel& p, shell::ModulePanelArgs& args, std::string_view tab, std::string_view panel);
// The Upload window and the drop-consent window, after the frame.
void show_forge_windows(ForgePanel& p, shell::ModulePanelArgs& args);

void show_worksheet_tab(ForgePanel& p, shell::ModulePanelArgs& args);
void show_schema_tab(ForgePanel& p, shell::ModulePanelArgs& args);
void show_sample_tab(ForgePanel& p, shell::ModulePanelArgs& args);
void show_builder_tab(ForgePanel& p, shell::ModulePanelArgs& args);
// The builder's Run: the SQL runs as a Sample query and feeds the worksheet.
void run_forge_builder_sql(ForgePanel& p, shell::ModulePanelArgs& args, const std::string& sql, std::string& status);
void show_scripts_tab(ForgePanel& p, shell::ModulePanelArgs& args);
void show_export_tab(ForgePanel& p, shell::ModulePanelArgs& args);
void show_history_tab(ForgePanel& p, shell::ModulePanelArgs& args);

// A tool card: icon, title and subtitle, the "double-click" hint; selected cards are filled.
struct ToolCardResponse {
  bool clicked = false;
  bool double_clicked = false;
};
ToolCardResponse tool_card(std::string_view id, std::string_view title, std::string_view subtitle, bool selected);
// The Fill and Deduplicate sections of the Scripts tab, and their dialogs after the frame.
void show_fill_section(ForgePanel& p);
void show_dedupe_section(ForgePanel& p);
void show_data_tool_windows(ForgePanel& p, shell::ModulePanelArgs& args);
// The by-date and ID rule columns a kind reads unless one was chosen.
std::string default_rule_column(const std::vector<std::string>& columns, std::uint8_t kind,
                                const std::map<std::uint8_t, std::string>& chosen);
// The rules Apply hands over, or the text of what is missing.
Result<std::vector<table_forge::KeepRule>> dedupe_rules(const DedupeDialog& d, const std::vector<std::string>& columns);
// The save dialog of an export and the separator and clear-history windows, after the frame.
void show_export_windows(ForgePanel& p, shell::ModulePanelArgs& args);
// The open recipe dialog, after the frame.
void show_recipe_window(ForgePanel& p, shell::ModulePanelArgs& args);

// The name of the selected table, or "No table".
std::string primary_tab_title(const ForgePanel& p);

}  // namespace wd::panels::forge
