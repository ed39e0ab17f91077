#pragma once
// The visual query builder's panel, hosted by TableForge's Builder tab and SqlPier's Builder
// window: a toolbar (table picker, Add, Clear, SQL, Run), the canvas of table cards and joins,
// and a preview of the SELECT it makes. Each host keeps its own state in the context's per-id
// memory under its host id; the state starts over when the host's source key changes.
//
//   panels::BuilderHost host;
//   host.host_id = "pier_builder";
//   host.title = "SqlPier Builder";
//   host.source = {connection + "|" + database, tables};
//   host.host_pick = selected_table;
//   host.quote = [engine](std::string_view n) { return quote_ident(engine, n); };
//   host.column_loader = [&](const std::string& table) { return load_columns(table); };
//   host.run = [&](const std::string& sql, std::string& status) { run_sample(sql, status); };
//   host.format = table_forge::format_sql;  // optional
//   panels::show_builder(status, std::move(host));
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/query_builder.hpp"

namespace wd::panels {

struct BuilderHost {
  std::string host_id;  // "forge_builder", "pier_builder": memory id and widget ids
  std::string title;    // "TableForge Builder", "SqlPier Builder": in front of every message
  workspace::BuilderSource source;
  std::optional<std::string> host_pick;    // the host's selected table, offered first
  workspace::QuoteIdent quote;             // one identifier to its quoted SQL form
  workspace::ColumnLoader column_loader;   // optional: columns of a table the source lists without
  // Runs the generated SQL the host's way; its messages go to `status`.
  std::function<void(const std::string& sql, std::string& status)> run;
  // Pretty-prints the preview; none: the generated SQL, trimmed.
  std::function<std::string(std::string_view)> format;
};

// Draws the builder into the current window's remaining space; every message goes to `status`.
void show_builder(std::string& status, BuilderHost host);

// The state a host's builder keeps (created with its start values on first use).
workspace::BuilderState& builder_state(std::string_view host_id);

// The canvas in `rect` (already allocated by the caller with click and drag sensing; its
// dragging and clicking are passed in): cards, ports, wires, zoom, pan and their edits.
struct CanvasResponse {
  bool dragged = false;  // the canvas item is held and the pointer moves
  bool clicked = false;  // the canvas item was clicked this frame
};
void draw_builder_canvas(const ImRect& rect, CanvasResponse response, workspace::BuilderState& state,
                         std::string_view host_id, std::string& status, std::string_view title);

}  // namespace wd::panels
