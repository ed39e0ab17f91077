#include "panels/sql_pier/scripts_tab.hpp"

#include <imgui.h>

#include <algorithm>

#include "i18n.hpp"
#include "palette.hpp"
#include "panels/sql_pier/live_context.hpp"
#include "panels/table_forge/data_tools.hpp"
#include "panels/table_forge/sync_section.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/list_items.hpp"
#include "sql_pier/password.hpp"
#include "table_forge/dedupe.hpp"
#include "table_forge/fill.hpp"
#include "table_forge/recipes.hpp"
#include "sql_pier/live_transforms.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::panels {

namespace sp = sql_pier;
namespace tf = table_forge;
using K = TextKey;

namespace {

PierLiveTools& tools(PierState& s) { return pier_live_tools(s); }

const sp::ConnectionItem* script_connection(const PierState& s) {
  if (!s.connections.selected_connection) return nullptr;
  for (const auto& c : s.connections.connections)
    if (c.id == *s.connections.selected_connection) return &c;
  return nullptr;
}

// Whether the live table is one of the open connection's current database.
bool in_current_database(const PierState& s, const sp::LiveTable& t) {
  const auto sel = pier_selection(s);
  const auto* conn = script_connection(s);
  return sel && conn && sel->database == t.database && conn->host == t.params.host && conn->port == t.params.port &&
         conn->user == t.params.user && conn->engine == t.engine;
}

// A data tool's message on the status line, naming the live table.
std::string live_caption(const std::string& message, const sp::LiveTable& t) {
  return "SqlPier: " + tr_fmt(current_lang(), K::live, {message, t.database, t.table});
}

// The table's rows changed: the worksheet and the export read it again.
void table_changed(PierState& s) {
  s.shown_key.clear();
  s.refresh_key.clear();
}

// The selected live table, its columns read in a job; none with `error` set (empty while reading).
const sp::LiveTableContext* live_context(PierState& s, shell::ModulePanelArgs& args, std::string& error) {
  const auto sel = pier_selection(s);
  const auto* conn = script_connection(s);
  sp::ConnectionsStore store;
  if (conn) {
    store.connections.push_back(*conn);
    store.selected_connection = conn->id;
  }
  LiveTableInputs in;
  in.store = &store;
  if (sel) in.selected = sp::SelectedTable{sel->database, sel->table};
  if (sel && s.live.source_key == sel->connection_id + "|" + sel->database + "|" + sel->table && !s.live.error)
    in.browser_columns = s.live.column_names;
  in.unseal = [](const sp::ConnectionItem& c) { return sp::decrypt_password(c); };
  in.list_columns = [](const sp::ConnectionParams& p, const std::string& db, const std::string& table) {
    return sp::list_columns(p, db, table);
  };
  in.runner = &args.jobs;
  return ensure_live_table_context(in, error);
}

sp::LiveTable live_table(const sp::LiveTableContext& ctx) {
  return sp::LiveTable{ctx.connection, ctx.database, ctx.table, ctx.engine};
}

forge::DataToolHost tool_host(PierState& s, shell::ModulePanelArgs& args, const sp::LiveTableContext* ctx) {
  PierLiveTools& t = tools(s);
  forge::DataToolHost host;
  host.module = "SqlPier";
  host.running = t.job.running();
  if (!ctx) return host;
  host.columns = ctx->columns;
  const sp::LiveTable table = live_table(*ctx);
  host.fill = [&t, &args, table, columns = ctx->columns](const tf::FillRequest& r, tf::FillMode mode,
                                                        const std::string& label) {
    if (t.job.running()) return;
    t.label = label;
    t.is_dedupe = false;
    t.new_column.reset();
    t.target = table;
    t.job = args.jobs.start("SqlPier live fill", [table, columns, r, mode, label](jobs::JobContext& ctx) {
      ctx.report(0, 0, label);
      return tf::run_fill_live(table, columns, r, mode);
    });
  };
  host.dedupe = [&t, &args, table](const std::vector<std::string>& match, const std::vector<tf::KeepRule>& rules) {
    if (t.job.running()) return;
    t.label = std::string(tr(K::deduplicate));
    t.is_dedupe = true;
    t.new_column.reset();
    t.target = table;
    std::vector<tf::LiveKeepRule> live_rules;
    for (const tf::KeepRule& r : rules) live_rules.push_back(tf::live_keep_rule(r));
    t.job = args.jobs.start("SqlPier live dedupe", [table, match, live_rules](jobs::JobContext& ctx) {
      ctx.report(0, 0, "Deduplicate");
      return tf::live_dedupe(table, match, live_rules);
    });
  };
  return host;
}

forge::RecipeHost recipe_host(PierState& s, shell::ModulePanelArgs& args, const sp::LiveTableContext* ctx) {
  PierLiveTools& t = tools(s);
  forge::RecipeHost host;
  host.running = t.job.running();
  if (!ctx) return host;
  host.columns = ctx->columns;
  const sp::LiveTable table = live_table(*ctx);
  host.status = &args.status;
  host.caption = [table](const std::string& message) { return live_caption(message, table); };
  host.apply = [&t, &args, table](const tf::Recipe& r) {
    if (t.job.running()) return;
    const std::string column = tf::recipe_column_name(r);
    t.label = column;
    t.is_dedupe = false;
    t.new_column = column;
    t.recipe_kind = r.kind;
    t.target = table;
    t.left_alone = std::make_shared<std::uint64_t>(0);
    t.job = args.jobs.start("SqlPier live recipe", [table, r, column, left = t.left_alone](jobs::JobContext&)
                                                       -> Result<std::uint64_t> {
      switch (r.kind) {
        case tf::RecipeKind::Split:
          return sp::live_split_column(table, r.source_column, column, r.delimiter, !r.take_last, r.part_count,
                                       r.trim_parts);
        case tf::RecipeKind::ExtractJson:
          return sp::live_update_column(table, r.source_column, column, r.json_path, left.get());
        case tf::RecipeKind::Join:
          if (r.join_columns.size() < 2) return fail("Select at least two columns to join.");
          return sp::live_concat_columns(table, column, r.join_columns, r.delimiter);
      }
      return fail("Unknown recipe.");
    });
  };
  return host;
}

// A table job's outcome on SqlPier's lists and view.
void apply_sync(PierState& s, const tf::FinishedSync& f) {
  const auto* live = std::get_if<sp::LiveTable>(&f.target);
  if (!live || !in_current_database(s, *live)) return;
  const tf::SyncOutcome& o = f.outcome;
  using Kind = tf::SyncOutcome::Kind;
  if (o.kind == Kind::Cloned) {
    const bool listed = std::any_of(s.tables.begin(), s.tables.end(), [&](const auto& e) { return e.name == o.new_name; });
    if (!listed) {
      auto at = std::find_if(s.tables.begin(), s.tables.end(), [&](const auto& e) { return e.name == o.old_name; });
      s.tables.insert(at == s.tables.end() ? s.tables.end() : at + 1, sp::new_table_list_entry(o.new_name, false));
    }
  } else if (o.kind == Kind::NameChanged) {
    for (auto& e : s.tables)
      if (e.name == o.old_name) {
        e.name = o.new_name;
        break;
      }
    // The worksheet follows the renamed table under its new name.
    s.live.source_key.clear();
    s.live.column_names.clear();
    s.live.loaded_rows.clear();
    s.live.loaded_null.clear();
  }
  table_changed(s);
}

}  // namespace

PierLiveTools& pier_live_tools(PierState& s) {
  if (!s.live_tools) s.live_tools = std::make_shared<PierLiveTools>();
  return *s.live_tools;
}

void poll_pier_live_tools(PierState& s, shell::ModulePanelArgs& args) {
  PierLiveTools& t = tools(s);
  if (auto r = t.job.take()) {
    t.job = {};
    const AppLocale lang = current_lang();
    if (t.new_column) {
      // A recipe: its column is new, so the table's columns are read again.
      forge::recipe_job_ended(t.recipes, r->has_value());
      if (!*r) {
        args.status = live_caption(tr_fmt(lang, K::failed_3204, {tf::recipe_title(lang, t.recipe_kind), r->error()}), t.target);
      } else {
        args.status = "SqlPier: " + tr_fmt(lang, K::added_the_column_to_row, {*t.new_column, std::to_string(**r)});
        // Cells that hold no JSON were left alone: how many is told beside the count.
        if (t.left_alone && *t.left_alone > 0)
          args.status += " " + tr_fmt(lang, static_cast<TextKey>(7404), {std::to_string(*t.left_alone)});
        clear_live_table_context();
        if (in_current_database(s, t.target)) {
          // The rows on view lack the column: they are read again, and the columns with them.
          s.live.column_names.clear();
          s.live.loaded_rows.clear();
          s.live.loaded_null.clear();
          table_changed(s);
        }
      }
      t.new_column.reset();
    } else {
      forge::close_data_tool_dialog(t.fill, t.dedupe, t.is_dedupe, r->has_value());
      if (!*r) {
        args.status = t.is_dedupe ? "SqlPier: " + tr_fmt(lang, K::deduplicate_failed, {r->error()})
                                  : live_caption(tr_fmt(lang, K::failed_3204, {t.label, r->error()}), t.target);
      } else {
        const std::string n = std::to_string(**r);
        // A fill names the cells it changed and the live table they are in.
        args.status = t.is_dedupe ? "SqlPier: " + tr_fmt(lang, K::deduplicate_removed_duplicate_row_s, {n})
                                  : live_caption(tr_fmt(lang, K::updated_cell_s, {t.label, n}), t.target);
        if (in_current_database(s, t.target)) table_changed(s);
      }
    }
  }
  const forge::SyncWanted live_tables = [](const tf::SyncTarget& target) {
    return std::holds_alternative<sp::LiveTable>(target);
  };
  forge::poll_sync_jobs(forge::sync_dialog_state(), args, live_tables,
                        [&s](const tf::FinishedSync& f) { apply_sync(s, f); });
}

void show_pier_scripts_tab(PierState& s, shell::ModulePanelArgs& args) {
  std::string error;
  const sp::LiveTableContext* ctx = live_context(s, args, error);
  if (!ctx) {
    if (!error.empty()) card_frame(tr(K::scripts), error);
    else paint::label(tr(K::loading_2605), 12.0f, palette::kMutedText);
    return;
  }
  PierLiveTools& t = tools(s);
  // The pane does not scroll by itself: the cards and sections scroll in their own area (wheel
  // and bar), so every Deduplicate and Sync card can be reached at any size.
  ImGui::BeginChild("sql_pier_scripts", ImVec2(0, 0), false);
  ImGui::TextUnformatted(std::string(tr(K::recipes)).c_str());
  forge::show_recipe_cards(t.recipes, ctx->columns);
  ImGui::Spacing();
  ImGui::TextUnformatted(std::string(tr(K::fill_822)).c_str());
  forge::show_fill_cards(t.fill, ctx->columns);
  ImGui::Spacing();
  ImGui::TextUnformatted(std::string(tr(K::deduplicate)).c_str());
  forge::show_dedupe_cards(t.dedupe, ctx->columns);
  ImGui::Spacing();
  ImGui::TextUnformatted(std::string(tr(K::sync_823)).c_str());
  forge::SyncView view;
  view.target = live_table(*ctx);
  view.table = ctx->table;
  view.columns = ctx->columns;
  forge::show_sync_section(forge::sync_dialog_state(), view, args);
  ImGui::EndChild();
}

void show_pier_live_tool_windows(PierState& s, shell::ModulePanelArgs& args) {
  PierLiveTools& t = tools(s);
  if (t.fill.open_mode >= tf::kFillNone && !t.dedupe.dialog_open && !t.recipes.open) return;
  // A dialog is open: it needs the table's columns (kept from the tab, never read here).
  std::string error;
  const sp::LiveTableContext* ctx = pier_selection(s) ? live_context(s, args, error) : nullptr;
  const forge::DataToolHost host = tool_host(s, args, ctx);
  forge::show_recipe_dialog_window(t.recipes, recipe_host(s, args, ctx));
  forge::show_fill_dialog_window(t.fill, host);
  forge::show_dedupe_dialog_window(t.dedupe, host, args.status);
}

}  // namespace wd::panels
