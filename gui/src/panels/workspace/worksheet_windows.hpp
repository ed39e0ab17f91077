#pragma once
// The Sort, Filter and Fields windows of a worksheet view (SqlPier's and TableForge's), their
// bodies and the group editor of the filter tree. Each window edits its working copy of the view;
// Apply copies it over the applied settings, Cancel and the close control only close.
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "workspace/worksheet_view.hpp"

namespace wd::panels {

// The per-id memory slots of the two modules' views.
ImGuiID pier_worksheet_view_id();
ImGuiID forge_worksheet_view_id();
// A copy of TableForge's view (the default when none is kept).
workspace::WorksheetView forge_worksheet_view();

// Shows the open windows of `view` (ids salted with `module_key`, "sql_pier" or "table_forge")
// and clears the flag of a window closed by its close control.
void show_worksheet_windows(workspace::WorksheetView& view, const std::vector<std::string>& columns,
                            std::string_view module_key);

// The bodies, each inside a window the caller began.
void show_sort_window_body(workspace::WorksheetView& view, const std::vector<std::string>& columns);
void show_filter_window_body(workspace::WorksheetView& view, const std::vector<std::string>& columns);
void show_fields_window(workspace::WorksheetView& view, const std::vector<std::string>& columns);

// One group of a filter tree at `depth` with its nested groups; node buttons record their
// requests in `actions`. True when a condition or a combine was edited in place.
bool show_filter_group(workspace::FilterTree& group, const std::vector<std::string>& columns, int depth,
                       workspace::FilterTreeActions& actions);

}  // namespace wd::panels
