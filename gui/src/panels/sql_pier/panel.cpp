#include "panels/sql_pier/panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <utility>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/list_widget/items_sql_pier.hpp"
#include "panels/workspace/pane_bars.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "panels/sql_pier/scripts_tab.hpp"
#include "panels/workspace/query_builder.hpp"
#include "panels/workspace/worksheet_table.hpp"
#include "panels/workspace/worksheet_windows.hpp"
#include "sql_pier/client_libraries.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/export_job.hpp"
#include "sql_pier/password.hpp"
#include "sql_pier/queries.hpp"
#include "sql_pier/store.hpp"
#include "table_forge/format_sql.hpp"
#include "wd/clipboard.hpp"
#include "wd/code_editor.hpp"
#include "workspace/sql_highlight.hpp"
#include "wd/buttons.hpp"
#include "wd/filter_rows.hpp"
#include "wd/paint.hpp"
#include "wd/record_scope.hpp"
#include "wd/widgets.hpp"
#include "wd/window_keys.hpp"
#include "common/store.hpp"
#include "common/text.hpp"
#include "lists/identity.hpp"

namespace wd::panels {

namespace sp = sql_pier;
namespace ws = workspace;
using K = TextKey;
// "first 500,000 rows kept", after the Worksheet's count of a Run that held only its start.
constexpr TextKey kFirstRowsKept = static_cast<TextKey>(9400);

namespace {

constexpr std::string_view kModule = "SqlPier";
constexpr char32_t kToolbarIcon = 0xE0D7;

constexpr RailPanel kSourcePanels[] = {
    {"connections", K::connections, K::no_connections, K::add_mysql_postgresql_sql_server},
    {"databases", K::databases, K::no_databases, K::databases_from_the_active_connection},
    {"tables", K::tables, K::no_tables, K::tables_in_the_selected_database},
    {"queries", K::queries, K::no_queries, K::no_saved_queries_yet},
};
constexpr RailTab kRailTabs[] = {{"sources", kSourcePanels, K::sources}};
constexpr PaneTab kPrimaryTabs[] = {
    {"worksheet", K::worksheet}, {"schema", K::schema}, {"sample", K::sample_502}, {"builder", K::builder}};
constexpr PaneTab kSecondaryTabs[] = {{"scripts", K::scripts}, {"export", K::export_text_85}, {"history", K::history}};

void say(PierState& s, std::string message) { s.status = std::string(kModule) + ": " + message; }

const sp::ConnectionItem* selected_connection(const PierState& s) {
  if (!s.connections.selected_connection) return nullptr;
  for (const auto& c : s.connections.connections)
    if (c.id == *s.connections.selected_connection) return &c;
  return nullptr;
}

std::optional<std::string> entry_name(const std::vector<sp::DbListEntry>& list, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (const auto& e : list)
    if (e.id == *id) return e.name;
  return std::nullopt;
}

std::vector<sp::DbListEntry> entries(const std::vector<std::string>& names, bool tables) {
  std::vector<sp::DbListEntry> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(tables ? sp::new_table_list_entry(n, false) : sp::new_db_list_entry("db", n));
  return out;
}

ws::WorksheetView& worksheet_view() {
  return mem::memory().get_or_insert<ws::WorksheetView>(pier_worksheet_view_id());
}

void save_store(PierState& s) {
  if (auto saved = sp::save_connections(s.connections); !saved) say(s, saved.error());
}

// The stores are written by the store writer: a write of theirs that failed is told here as a
// refused save is (it waits for the retry).
void tell_queued_save_failures(PierState& s) {
  for (const char* file : {sp::kConnectionsFile, sp::kQueriesFile})
    if (auto path = store::store_path(file))
      if (auto error = store::take_queued_failure(*path)) say(s, *error);
}

// --- Connection editor ---------------------------------------------------------------------------

void open_editor(PierState& s, const sp::ConnectionItem* item) {
  ConnectionForm f;
  f.open = true;
  if (item) {
    f.editing_id = item->id;
    f.name = item->name;
    f.engine = item->engine;
    f.host = item->host;
    f.port = item->port;
    f.user = item->user;
    f.database = item->default_database.value_or("");
    if (auto p = sp::decrypt_password(*item)) f.password = p->password;
    else f.message = p.error(), f.message_error = true;
  } else {
    f.name = std::string(tr(K::new_connection));
  }
  s.form = std::move(f);
  s.test_job = {};
}

sp::ConnectionParams form_params(const ConnectionForm& f) {
  sp::ConnectionParams p;
  p.host = std::string(trim(f.host));
  p.port = static_cast<std::uint16_t>(std::clamp(f.port, 0, 65535));
  p.user = std::string(trim(f.user));
  p.password = f.password;
  if (const auto db = trim(f.database); !db.empty()) p.database = std::string(db);
  p.engine = f.engine;
  return p;
}

// The form's fields checked in order: port, host, user; the first failure is the answer.
std::optional<std::string> form_problem(const ConnectionForm& f) {
  if (f.port < 0 || f.port > 65535) return std::string(tr(K::port_must_be_a_number));
  if (trim(f.host).empty()) return std::string(tr(K::host_is_required));
  if (trim(f.user).empty()) return std::string(tr(K::user_is_required));
  return std::nullopt;
}

// What a test sends, as one text: a test's success holds only while it still equals the form's.
std::string tested_values(const ConnectionForm& f) {
  const sp::ConnectionParams p = form_params(f);
  std::string out = std::to_string(static_cast<int>(p.engine)) + '\n' + p.host + '\n' + std::to_string(p.port) +
                    '\n' + p.user + '\n' + p.database.value_or("") + '\n' + (p.database ? "1" : "0") + '\n';
  out += p.password;
  return out;
}

int default_port(sp::DbEngine e) { return e == sp::DbEngine::Mysql ? 3306 : e == sp::DbEngine::Postgres ? 5432 : 1433; }

void form_failed(ConnectionForm& f, std::string message) {
  f.message = std::move(message);
  f.message_error = true;
  f.tested_ok = false;
}

// Add (a new connection) or Save (the edited one): true when the form went into the store.
bool save_form(PierState& s) {
  ConnectionForm& f = s.form;
  auto params = connection_params_from_form(f);
  if (!params) {
    form_failed(f, params.error());
    return false;
  }
  const std::string name(trim(f.name));
  if (!f.editing_id) {
    auto item = connection_from_params(name, *params);
    if (!item) {
      form_failed(f, item.error());
      return false;
    }
    s.connections.connections.push_back(std::move(*item));
    s.connections.selected_connection = s.connections.connections.back().id;
    s.connections.dirty = true;
    say(s, std::string(tr(K::connection_added)));
    save_store(s);
    return true;
  }
  sp::ConnectionItem* item = nullptr;
  for (auto& c : s.connections.connections)
    if (c.id == *f.editing_id) item = &c;
  if (!item) return false;  // deleted meanwhile: nothing to save into
  if (auto problem = update_connection_from_params(*item, *params)) {
    form_failed(f, *problem);
    return false;
  }
  item->name = name;
  s.connections.dirty = true;
  say(s, std::string(tr(K::connection_saved)));
  save_store(s);
  return true;
}

void start_open(PierState& s, shell::ModulePanelArgs& args, const sp::ConnectionItem& item) {
  auto params = sp::decrypt_password(item);
  if (!params) {
    say(s, params.error());
    return;
  }
  s.open_key = item.id;
  s.open_from = s.connections.selected_connection;
  s.open_job = args.jobs.start("SqlPier open connection",
                               [p = *params](jobs::JobContext&) { return sp::list_databases(p); });
}

void show_host_presets(ConnectionForm& f) {
  ImGui::Dummy(ImVec2(140, 0));
  for (const char* preset : {"localhost", "127.0.0.1"}) {
    ImGui::PushFont(paint::text_font(12.0f));
    if (ImGui::Selectable(preset, f.host == preset)) {
      bool changed = false;
      if (f.host != preset) f.host = preset, changed = true;
      if (f.name != preset) f.name = preset, changed = true;
      if (changed) f.changed = true;
    }
    ImGui::PopFont();
  }
}

void field_label(K key) {
  paint::label(tr(key), 12.0f, palette::kMutedText);
}

// The card around the Danger zone and the Actions of an existing connection.
template <class Draw>
void editor_card(Draw&& draw) {
  paint::CardStyle style;
  style.margin_left = style.margin_right = 10;
  style.margin_top = style.margin_bottom = 8;
  style.rounding = 8;
  style.fill = palette::kSecondaryCard;
  style.stroke = palette::kStroke;
  style.width = ImGui::GetContentRegionAvail().x;
  paint::begin_card(style);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
  draw();
  ImGui::PopStyleVar();
  paint::end_card();
}

// Deletes the edited connection at once and closes the window.
void show_danger_zone(PierState& s) {
  ConnectionForm& f = s.form;
  paint::label(tr(K::danger_zone), 11.0f, palette::kMutedText);
  if (danger_button(std::string(tr(K::delete_connection_785)) + "##delete") && f.editing_id) {
    sp::delete_connection(s.connections, *f.editing_id);
    say(s, std::string(tr(K::connection_deleted)));
    save_store(s);
    f.open = false;
  }
}

// Open connection: the edited values go into the stored connection, which is then opened.
void show_connection_actions(PierState& s, shell::ModulePanelArgs& args) {
  ConnectionForm& f = s.form;
  paint::label(tr(K::actions), 11.0f, palette::kMutedText);
  ImGui::BeginDisabled(s.open_job.running());
  const bool clicked = accent_button(std::string(tr(K::open_connection)) + "##open", 28);
  ImGui::EndDisabled();
  if (!clicked) return;
  auto params = connection_params_from_form(f);
  if (!params) {
    form_failed(f, params.error());
    return;
  }
  sp::ConnectionItem* item = nullptr;
  if (f.editing_id)
    for (auto& c : s.connections.connections)
      if (c.id == *f.editing_id) item = &c;
  if (!item) return;
  if (auto problem = update_connection_from_params(*item, *params)) return say(s, *problem);
  item->name = std::string(trim(f.name));
  s.connections.dirty = true;
  save_store(s);
  start_open(s, args, *item);
  f.open = false;
}

void show_editor_body(PierState& s, shell::ModulePanelArgs& args) {
  ConnectionForm& f = s.form;
  const bool existing = f.editing_id.has_value();
  paint::drag_only_title_strip();
  // The fields carry the connection's id: a field being typed in never writes into the form of
  // another connection opened in its place.
  const RecordScope scope(existing ? std::string_view(*f.editing_id) : std::string_view("new"));
  // Every control is a stop of Tab, the engine and host choices too.
  ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
  const float w = ImGui::GetContentRegionAvail().x;
  bool changed = false;
  field_label(K::name_678);
  ImGui::SetNextItemWidth(w);
  window_keys::first_field();
  if (ImGui::InputText("##name", &f.name)) changed = true;
  field_label(K::engine);
  const char* engines[] = {"MySQL", "PostgreSQL", "SQL Server"};
  int engine = static_cast<int>(f.engine);
  ImGui::SetNextItemWidth(w);
  if (ImGui::Combo("##engine", &engine, engines, 3) && engine != static_cast<int>(f.engine)) {
    // A port still at the old engine's default follows the engine; a typed one is kept.
    if (f.port == default_port(f.engine)) f.port = default_port(static_cast<sp::DbEngine>(engine));
    f.engine = static_cast<sp::DbEngine>(engine);
    changed = true;
  }
  field_label(K::host);
  ImGui::SetNextItemWidth(std::max(w - 110, 60.0f));
  if (ImGui::InputText("##host", &f.host)) {
    if (trim(f.name).empty()) f.name = f.host;
    changed = true;
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(100);
  if (ImGui::BeginCombo("##db_host_presets", std::string(tr(K::local)).c_str())) {
    f.changed = false;
    show_host_presets(f);
    changed |= f.changed;
    ImGui::EndCombo();
  }
  field_label(K::port);
  ImGui::SetNextItemWidth(w);
  if (ImGui::InputInt("##port", &f.port, 0)) changed = true;
  field_label(K::user);
  ImGui::SetNextItemWidth(w);
  if (ImGui::InputText("##user", &f.user)) changed = true;
  field_label(K::password);
  ImGui::SetNextItemWidth(w);
  if (ImGui::InputText("##password", &f.password, ImGuiInputTextFlags_Password)) changed = true;
  field_label(K::default_database);
  ImGui::SetNextItemWidth(w);
  if (ImGui::InputText("##database", &f.database)) changed = true;
  f.changed = changed;
  ImGui::PopItemFlag();
  paint::space(8);

  // The test's answer, taken in the frame; it counts only for the values it was given.
  if (auto r = s.test_job.take()) {
    s.test_job = {};
    if (f.tested_values == tested_values(f)) {
      f.message_error = !*r;
      f.message = *r ? std::string(tr(K::connection_ok)) : r->error();
      f.tested_ok = bool(*r);
    }
  }
  if (changed || (f.tested_ok && f.tested_values != tested_values(f))) f.tested_ok = false;
  // The answer takes a line kept for it above the buttons, so that neither it nor its going
  // moves them; one longer than the line goes last in the window, below the buttons and cards.
  const ImU32 message_colour = f.message_error ? palette::kError : palette::kAccent;
  const bool message_fits = f.message.find('\n') == std::string::npos && paint::text_size(f.message, 12.0f).x <= w;
  if (message_fits && !f.message.empty())
    paint::label(f.message, 12.0f, message_colour);
  else
    ImGui::Dummy(ImVec2(1, paint::text_size("Ag", 12.0f).y));

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  if (existing) {
    if (ghost_button(std::string(tr(f.advanced ? K::normal : K::advanced)) + "##advanced", 28))
      f.advanced = !f.advanced;
    ImGui::SameLine();
  }
  ImGui::BeginDisabled(!f.tested_ok || trim(f.name).empty());
  const bool save = accent_button(std::string(tr(existing ? K::save : K::add)) + "##save", 28);
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(s.test_job.running());
  const bool test = ghost_button(std::string(tr(K::test_connection)) + "##test", 28);
  ImGui::EndDisabled();
  ImGui::SameLine();
  const bool cancel = cancel_button(std::string(tr(K::cancel)) + "##cancel", 28);
  ImGui::PopStyleVar();
  if (save && save_form(s)) f.open = false;
  if (test) start_connection_test(s, args);
  if (cancel) f.open = false;

  if (existing && f.advanced && f.open) {
    paint::space(8);
    editor_card([&] { show_danger_zone(s); });
    if (f.open) {
      paint::space(8);
      editor_card([&] { show_connection_actions(s, args); });
    }
  }
  if (!message_fits && f.open) {
    paint::space(4);
    paint::wrapped_label(f.message, 12.0f, message_colour, w);
  }
}

void show_editor_window(PierState& s, shell::ModulePanelArgs& args) {
  if (!s.form.open) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f - 220, display.y * 0.5f - 220), ImGuiCond_Appearing);
  // The window grows with its content (a test's message, the advanced cards) up to the display's
  // height, then scrolls; it is moved back inside the display when it grew past an edge.
  ImGui::SetNextWindowSizeConstraints(ImVec2(440, 0), ImVec2(440, std::max(display.y - 16.0f, 120.0f)));
  const std::string title =
      std::string(tr(s.form.editing_id ? K::edit_connection : K::new_connection)) + "###sql_pier_connection_window";
  bool open = true;
  const bool shown = ImGui::Begin(title.c_str(), &open,
                                  ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize);
  keep_window_on_display();
  if (shown) show_editor_body(s, args);
  settle_window_size();
  ImGui::End();
  if (!open) s.form.open = false;
}

// --- Jobs ----------------------------------------------------------------------------------------

std::string table_key(const PierSelection& sel) { return sel.connection_id + "|" + sel.database + "|" + sel.table; }

std::string source_sql(const sp::ConnectionItem& conn, const PierSelection& sel) {
  return sp::select_all_sql(conn.engine, sel.table);
}

constexpr const char* kPrimaryPaneId = "sql_pier_primary";

void select_primary_tab(std::size_t index) { mem::memory().insert<std::size_t>(content_tabs_id(kPrimaryPaneId), index); }

// What the Worksheet says for a statement that returns no rows: that it ran, and the rows it
// changed when the server counts them.
std::string ran_text(const sp::QueryRows& result) {
  if (result.changed) return tr_fmt(current_lang(), static_cast<TextKey>(7402), {std::to_string(*result.changed)});
  return std::string(tr(static_cast<TextKey>(7403)));
}

// The rows of a Run arrived, failed or were stopped. A success becomes the worksheet's source
// (its rows held, shaped by the view without another read) and shows the Worksheet; a failure or
// a stop is told and leaves the result on view as it was.
void take_sample_run(PierState& s, Result<sp::QueryRows> r) {
  // The rows of the last successful Run are no longer those of the statement shown until this
  // Run succeeds: an export of them is refused meanwhile.
  const std::string who = std::exchange(s.sample_announce, std::string());
  const bool stopped = s.sample_stop && s.sample_stop->requested();
  s.sample_stop.reset();
  const auto sel = pier_selection(s);
  if (!sel || table_key(*sel) != s.sample_running_key) return;  // the table changed meanwhile
  const std::string lead = who.empty() ? std::string("SqlPier Sample") : who;
  if (stopped || !r) {
    const std::string text = stopped ? std::string(tr(K::statement_stopped_on_the_server)) : r.error();
    s.sample_error = text;
    s.status = lead + ": " + text;
    return;
  }
  s.sample_rows = std::make_shared<const sp::QueryRows>(std::move(*r));
  s.sample_rows_stale = false;
  ++s.sample_run;
  s.sample_active = true;
  s.sample_applied = s.sample_running_sql;
  s.sample_error.reset();
  s.status = lead + ": " + (s.sample_rows->columns.empty() ? ran_text(*s.sample_rows)
                                                           : std::string(tr(K::query_applied_to_worksheet)));
  select_primary_tab(0);
}

// Stops the running statement on the server, in a job (the cancel request goes over the network).
void stop_sample_run(PierState& s, shell::ModulePanelArgs& args) {
  if (!s.sample_stop) return;
  s.stop_job = args.jobs.start("SqlPier stop statement", [stop = s.sample_stop](jobs::JobContext&) -> Result<bool> {
    if (auto st = stop->request(); !st) return fail(st.error());
    return true;
  });
}

// A Run asked for: its statement runs once in a job; a Run while another runs replaces it.
void drive_sample(PierState& s, shell::ModulePanelArgs& args) {
  if (s.sample_stop_wanted) {
    s.sample_stop_wanted = false;
    stop_sample_run(s, args);
    s.sample_job.reset();
    s.sample_stop.reset();
  }
  if (!s.sample_request) return;
  const std::string sql = *std::exchange(s.sample_request, std::nullopt);
  const auto sel = pier_selection(s);
  const auto* conn = selected_connection(s);
  const std::string who = s.sample_announce.empty() ? std::string("SqlPier Sample") : s.sample_announce;
  if (!sel || !conn) {
    s.status = who + ": " + std::string(tr(K::select_a_connection_and_database));
    s.sample_announce.clear();
    return;
  }
  auto params = sp::decrypt_password(*conn);
  if (!params) {
    s.sample_error = params.error();
    s.status = who + ": " + params.error();
    s.sample_announce.clear();
    return;
  }
  if (s.sample_job.running()) {
    stop_sample_run(s, args);
    s.sample_job.reset();
  }
  s.sample_stop = std::make_shared<sp::QueryStop>();
  s.sample_rows_stale = true;
  s.sample_running_sql = sql;
  s.sample_running_key = table_key(*sel);
  s.sample_job = args.jobs.start("SqlPier sample", [p = *params, db = sel->database, sql, stop = s.sample_stop](
                                                       jobs::JobContext& ctx) {
    return sp::read_query_rows(p, db, sql, sp::kSampleRowCap, stop.get(), &ctx.cancel_flag());
  });
}

void collect_jobs(PierState& s, shell::ModulePanelArgs& args) {
  if (auto r = s.open_job.take()) {
    s.open_job = {};
    if (!*r) {
      say(s, r->error());
    } else {
      for (auto& c : s.connections.connections)
        if (c.id == s.open_key) {
          c.databases = **r;
          s.connections.dirty = true;
        }
      save_store(s);
      // The opened connection becomes the selected one, unless another was picked while it was
      // opening: that pick stands, and its view is left as it is.
      if (s.connections.selected_connection == s.open_from) s.connections.selected_connection = s.open_key;
      say(s, sp::connected_status(current_lang(), (*r)->size()));
      if (s.connections.selected_connection == s.open_key)
        s.bound_connection.reset();  // the lists are rebuilt from the stored names
    }
  }
  if (auto r = s.tables_job.take()) {
    s.tables_job = {};
    const auto* conn = selected_connection(s);
    const auto db = entry_name(s.databases, s.selected_database);
    if (conn && db && s.tables_key == conn->id + "|" + *db) {
      if (!*r) {
        say(s, r->error());
      } else {
        s.tables = entries(**r, true);
        // A saved query's table first (used once), else the table last open on the connection,
        // else the first one.
        std::vector<std::string> preferred;
        if (s.pending_table) preferred.push_back(*std::exchange(s.pending_table, std::nullopt));
        if (conn->last_table) preferred.push_back(*conn->last_table);
        s.selected_table = sp::pick_preferred_id(s.tables, preferred);
      }
    }
  }
  if (auto r = s.refresh_job.take()) {
    s.refresh_job = {};
    const auto sel = pier_selection(s);
    if (sel && s.refresh_key.rfind(table_key(*sel), 0) == 0) {
      s.shown_key = s.refresh_key;
      s.live.source_key = table_key(*sel);
      s.live.title = sel->database + "." + sel->table;
      const bool table_rows = !s.refresh_sample;
      s.live_sample = s.refresh_sample;
      if (!*r) {
        s.live.error = r->error();
        s.live.column_names.clear();
        s.live.loaded_rows.clear();
        s.live.loaded_null.clear();
        s.live.total_row_count = 0;
      } else {
        s.live.error.reset();
        s.live.column_names = std::move((*r)->columns);
        s.live.loaded_rows = std::move((*r)->rows);
        s.live.loaded_null = std::move((*r)->null);
        s.live.total_row_count = (*r)->total;
        if (table_rows) s.table_columns_key = table_key(*sel), s.table_columns = s.live.column_names;
      }
    }
  }
  if (auto r = s.sample_job.take()) {
    s.sample_job = {};
    take_sample_run(s, std::move(*r));
  }
  if (auto r = s.stop_job.take()) {
    s.stop_job = {};
    if (!*r) s.status = "SqlPier Sample: " + r->error();
  }
  if (auto r = s.create_job.take()) {
    s.create_job = {};
    if (s.create_key == s.schema_key) {
      if (*r) {
        s.create_text = **r, s.schema_error.clear();
      } else if (!s.create_text.empty()) {
        s.status = "SqlPier Schema: " + r->error();  // a CREATE again that failed keeps the text
      } else {
        s.schema_error = r->error();
      }
    }
  }
  (void)args;
}

// Rows read by a Run are no source for another table; a run still going there is stopped.
void drop_sample_rows(PierState& s) {
  if (s.sample_job.running()) s.sample_stop_wanted = true;
  s.sample_announce.clear();
  s.sample_rows.reset();
  s.sample_rows_stale = false;
  s.sample_active = false;
  s.sample_applied.clear();
  s.sample_rows_key.clear();
}

// Lists of the bound connection: rebuilt when the selected connection changes.
void bind_lists(PierState& s) {
  const auto* conn = selected_connection(s);
  const std::optional<std::string> id = conn ? std::optional(conn->id) : std::nullopt;
  if (id == s.bound_connection) return;
  s.bound_connection = id;
  // What is on view from another connection goes: its table, and the rows a Run read there, are
  // nothing of this one's (not shown under it, nor exported or copied as its own). The same
  // connection opened again keeps its view until its table is read again.
  if (!id || s.live.source_key.rfind(*id + "|", 0) != 0) {
    s.live = {};
    s.live_sample = false;
    s.shown_key.clear();
    s.refresh_key.clear();
  }
  if (!id || s.sample_rows_key.rfind(*id + "|", 0) != 0) drop_sample_rows(s);
  s.databases = conn ? entries(conn->databases, false) : std::vector<sp::DbListEntry>{};
  s.tables.clear();
  s.selected_database.reset();
  s.selected_table.reset();
  s.tables_job = {};
  s.tables_key.clear();  // a connection opened again lists its tables again
  s.refresh_job = {};
  if (!conn) return;
  // The database last open on the connection, else its default database, else the first one.
  std::vector<std::string> preferred;
  if (conn->last_database) preferred.push_back(*conn->last_database);
  if (conn->default_database) preferred.push_back(*conn->default_database);
  s.selected_database = sp::pick_preferred_id(s.databases, preferred);
}

void drive_tables(PierState& s, shell::ModulePanelArgs& args) {
  const auto* conn = selected_connection(s);
  const auto db = entry_name(s.databases, s.selected_database);
  if (!conn || !db) return;
  const std::string key = conn->id + "|" + *db;
  if (key == s.tables_key) {
    // Loaded, loading or failed for this database: no retry. A saved query's table waiting on
    // tables already listed is selected now, or given up when it is not among them.
    if (s.pending_table && !s.tables_job.running()) {
      for (const auto& t : s.tables)
        if (t.name == *s.pending_table) s.selected_table = t.id;
      s.pending_table.reset();
    }
    return;
  }
  s.tables_key = key;
  s.tables.clear();
  s.selected_table.reset();
  s.refresh_job.cancel();
  auto params = sp::decrypt_password(*conn);
  if (!params) {
    say(s, params.error());
    return;
  }
  s.tables_job = args.jobs.start("SqlPier tables", [p = *params, d = *db](jobs::JobContext&) {
    return sp::list_tables(p, d);
  });
}

void drive_refresh(PierState& s, shell::ModulePanelArgs& args) {
  const auto sel = pier_selection(s);
  const auto* conn = selected_connection(s);
  if (!sel || !conn) return;
  ws::WorksheetView& view = worksheet_view();
  const std::string tkey = table_key(*sel);
  const bool sample = s.sample_active && s.sample_rows;
  // The table and a sample result on it are two views: a sort set on one stays with it, and a
  // result keeps its statement's order until the user sorts it.
  const std::string vkey = sample ? tkey + "|sample" : tkey;
  if (s.live.source_key == tkey && s.live_sample == sample && !s.live.column_names.empty())
    ws::sync_worksheet_view(view, vkey, s.live.column_names, sample);
  // A view made for another table reads with the defaults the table will get, and the read is
  // keyed by what it reads: once the table's own view is made (its sort chip), the rows are read
  // again in that order, even when the other table's view held the same sort.
  ws::WorksheetView snapshot = view.key == vkey ? view : ws::WorksheetView{};
  const std::string key =
      tkey + "#" + ws::build_filter_sort_sql(snapshot) + "#" + (sample ? "sample " + std::to_string(s.sample_run) : "");
  if (key == s.shown_key || key == s.refresh_key) return;  // a newer key replaces the read in flight
  auto params = sp::decrypt_password(*conn);
  if (!params) {
    say(s, params.error());
    s.refresh_key = key;
    return;
  }
  s.refresh_job.cancel();
  s.refresh_key = key;
  s.refresh_sample = sample;
  if (sample) {
    // The Run's rows are held: the view re-orders them here, the statement is not run again.
    s.refresh_job = args.jobs.start("SqlPier sample view",
                                    [rows = s.sample_rows, snapshot](jobs::JobContext&) -> Result<sp::WorksheetRows> {
                                      return sp::shape_held_rows(*rows, snapshot, sp::kWorksheetRowLimit);
                                    });
    return;
  }
  s.refresh_job = args.jobs.start(
      "SqlPier worksheet", [p = *params, db = sel->database, sql = source_sql(*conn, *sel),
                            snapshot](jobs::JobContext& ctx) {
        return sp::read_worksheet_rows(p, db, sql, snapshot, sp::kWorksheetRowLimit, &ctx.cancel_flag());
      });
}

// --- Tabs ----------------------------------------------------------------------------------------

void show_worksheet_tab(PierState& s) {
  ws::WorksheetView& view = worksheet_view();
  const auto& cols = s.live.column_names;
  // The buttons tell what the view applies: a filter that filters, the enabled sort rules, the
  // shown fields when some are hidden.
  const bool filtering = lists::count_active_conditions(view.filter) > 0;
  const auto sorting = std::count_if(view.sort.begin(), view.sort.end(), [](const auto& r) { return r.enabled; });
  const auto shown_fields = std::count_if(view.fields.begin(), view.fields.end(), [](const auto& f) { return f.enabled; });
  const bool hiding = shown_fields < static_cast<std::ptrdiff_t>(view.fields.size());
  const std::string filter_label =
      filtering ? std::string(tr(K::filter)) + " · " + std::string(tr(K::on_1248)) : std::string(tr(K::filter));
  const std::string sort_label = sorting ? std::string(tr(K::sort)) + " · " + std::to_string(sorting) : std::string(tr(K::sort));
  const std::string fields_label =
      hiding ? std::string(tr(K::fields)) + " · " + std::to_string(shown_fields) + "/" + std::to_string(view.fields.size())
             : std::string(tr(K::fields));
  if (icon_text_button(kToolbarIcon, filter_label, !cols.empty(), false, view.filter_open || filtering))
    ws::open_worksheet_window(view, ws::WorksheetWindow::Filter);
  // The row wraps where the pane is too narrow for it.
  same_line_or_wrap(icon_text_button_width(sort_label, true));
  if (icon_text_button(kToolbarIcon, sort_label, !cols.empty(), false, view.sort_open || sorting > 0)) {
    if (view.sort.empty()) view.sort.push_back({cols.front(), true, false});  // a first rule to edit
    ws::open_worksheet_window(view, ws::WorksheetWindow::Sort);
  }
  same_line_or_wrap(icon_text_button_width(fields_label, true));
  if (icon_text_button(kToolbarIcon, fields_label, !cols.empty(), false, view.fields_open || hiding))
    ws::open_worksheet_window(view, ws::WorksheetWindow::Fields);
  if (s.refresh_job.running()) {
    ImGui::SameLine();
    paint::label(tr(K::loading_table), 12.0f, palette::kMutedText);
  }
  // The shown columns are read through their positions: no row is copied in a frame.
  std::vector<std::size_t> positions = ws::projected_indices(cols, view.fields);
  std::vector<std::string> shown;
  shown.reserve(positions.size());
  for (std::size_t i : positions) shown.push_back(cols[i]);
  const ws::ProjectedRowsSource cells(s.live.loaded_rows, std::move(positions), &s.live.loaded_null);
  WorksheetGridInput in;
  in.source = s.live.source_key;
  in.columns = shown;
  in.cells = &cells;
  const bool ran_without_rows = s.sample_active && s.sample_rows && s.sample_rows->columns.empty();
  const std::string ran = ran_without_rows ? ran_text(*s.sample_rows) : std::string();
  in.empty_text = s.refresh_job.running() ? tr(K::loading_table)
                  : ran_without_rows      ? std::string_view(ran)
                  : cols.empty()          ? tr(K::select_a_connection_establish_it)
                                          : tr(K::no_fields_selected_to_display);
  in.module_label = kModule;
  in.key = "sql_pier";
  if (s.live.error) in.error = *s.live.error;
  show_worksheet_grid(in, s.status);
}

void muted_note(std::string_view text, ImU32 colour = palette::kMutedText) {
  paint::label(text, 12.0f, colour);
}

// The editor text belongs to one table. A click on another table empties it (one undo step
// away in the editor), unless a restored query waits for that table; a table the program picks
// (a table list that landed) takes the text as it stands, so what is typed while a list is read
// is never thrown away. The rows a Run read belong to the table of one connection: another
// table, or the same one on another connection, drops them.
void follow_sample_table(PierState& s) {
  const bool clicked = std::exchange(s.sample_table_clicked, false);
  const auto sel = pier_selection(s);
  if (!sel) return;
  if (table_key(*sel) != s.sample_rows_key) {
    drop_sample_rows(s);
    s.sample_rows_key = table_key(*sel);
  }
  const std::string key = sel->database + "." + sel->table;
  if (key == s.sample_table_key) return;
  s.sample_table_key = key;
  if (s.sample_pending_key == key) {
    s.sample_pending_key.reset();
  } else if (!s.sample_pending_key) {
    if (clicked) {
      s.sample_sql.clear();
      s.sample_selection.clear();
    }
    s.sample_active = false;
    s.sample_applied.clear();
    s.sample_error.reset();
  }
}

void fill_sample_template(PierState& s, int mode) {
  const auto sel = pier_selection(s);
  const auto* conn = selected_connection(s);
  if (!sel || !conn) {
    say(s, std::string(tr(K::select_a_database_table_first_711)));
    return;
  }
  const bool known = s.table_columns_key == table_key(*sel);
  if (!known || s.table_columns.empty()) {
    say(s, std::string(tr(K::selected_table_has_no_columns)));
    return;
  }
  s.sample_sql = sp::sample_template_sql(conn->engine, sel->table, s.table_columns, mode);
}

void clear_sample_query(PierState& s) {
  s.sample_active = false;
  s.sample_applied.clear();
  s.sample_rows.reset();
  s.sample_rows_stale = false;
  s.sample_error.reset();
  s.sample_announce.clear();
  s.status = "SqlPier Sample: " + std::string(tr(K::restored_table_view));
}

void show_sample_tab(PierState& s, shell::ModulePanelArgs& args) {
  constexpr const char* kEditorId = "##pier_sample_sql";
  // The pane does not scroll by itself: where the editor at its least height and the rows around
  // it do not fit, the tab scrolls in its own area. The chip rows wrap in a narrow pane.
  ImGui::BeginChild("sql_pier_sample", ImVec2(0, 0), false);
  // Rows stand 4 pixels apart: the chips, the editor, the note row under it.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
  const TextKey templates[] = {K::headers_only, K::first_200, K::random_200};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) same_line_or_wrap(toggle_chip_width(tr(templates[i])), 4);
    if (toggle_chip(tr(templates[i]), false)) fill_sample_template(s, i);
  }
  same_line_or_wrap(toggle_chip_width(tr(K::format_sql)), 4);
  if (toggle_chip(tr(K::format_sql), false)) s.sample_sql = table_forge::format_sql(s.sample_sql);
  same_line_or_wrap(toggle_chip_width(tr(K::run_selection)), 12);
  // The last non-empty selection stays recorded while the cursor moves.
  if (richtext::CodeDocument* doc = code_editor_document(kEditorId)) {
    std::string selected = doc->selected_text();
    if (!selected.empty()) s.sample_selection = std::move(selected);
  }
  const std::string sel_text(trim(s.sample_selection));
  ImGui::BeginDisabled(sel_text.empty());
  if (toggle_chip(tr(K::run_selection), false)) apply_sample_query(s, sel_text, "SqlPier Sample");
  ImGui::EndDisabled();
  same_line_or_wrap(toggle_chip_width(tr(K::run_969)), 4);
  if (toggle_chip(tr(K::run_969), false)) apply_sample_query(s, std::string(trim(s.sample_sql)), "SqlPier Sample");
  CodeEditorOptions o;
  o.size = ImVec2(0, std::max(160.0f, ImGui::GetContentRegionAvail().y - 30));
  o.hint = tr(K::write_sql);
  static const ws::SqlHighlighter kSqlColours;
  o.highlighter = &kSqlColours;
  // What the program puts in place of typed text (a table clicked, a template, a restored query,
  // Format) is one Ctrl+Z away.
  o.undo_caller_changes = true;
  code_editor(kEditorId, s.sample_sql, o);
  if (s.sample_job.running()) {
    // The statement is running: it can be stopped on the server from here.
    const bool stopping = s.stop_job.running() || (s.sample_stop && s.sample_stop->requested());
    muted_note(tr(stopping ? K::stopping_the_statement_on_the : K::running_the_statement));
    ImGui::SameLine(0, 8);
    ImGui::BeginDisabled(stopping);
    if (toggle_chip(tr(K::stop), false)) {
      stop_sample_run(s, args);
      s.status = "SqlPier Sample: " + std::string(tr(K::stopping_the_statement_on_the));
    }
    ImGui::EndDisabled();
  } else if (s.sample_error) {
    muted_note(*s.sample_error);
  } else if (s.sample_active) {
    muted_note(tr(K::sample_query_is_active_worksheet), palette::kAccent);
  } else {
    muted_note(tr(K::run_a_select_to_push));
  }
  same_line_or_wrap(toggle_chip_width(tr(K::save_query)), 12);
  if (toggle_chip(tr(K::save_query), false)) save_sample_as_query(s);
  same_line_or_wrap(toggle_chip_width(tr(K::clear)), 4);
  ImGui::BeginDisabled(!s.sample_active);
  if (toggle_chip(tr(K::clear), false)) clear_sample_query(s);
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

void start_create_fetch(PierState& s, shell::ModulePanelArgs& args, const sp::ConnectionItem& conn,
                        const PierSelection& sel) {
  s.create_job.cancel();
  auto p = sp::decrypt_password(conn);
  if (!p) {
    s.schema_error = p.error();
    return;
  }
  s.create_key = table_key(sel);
  s.create_job = args.jobs.start("SqlPier CREATE", [p = *p, db = sel.database, t = sel.table](jobs::JobContext&) {
    return sp::show_create_table(p, db, t);
  });
}

void show_schema_tab(PierState& s, shell::ModulePanelArgs& args) {
  const auto* conn = selected_connection(s);
  if (!conn || !entry_name(s.databases, s.selected_database)) {
    card_frame(tr(K::schema), tr(K::select_a_database_and_table_710));
    return;
  }
  const auto sel = pier_selection(s);
  if (!sel) {
    card_frame(tr(K::schema), tr(K::select_a_table));
    return;
  }
  const std::string key = table_key(*sel);
  if (key != s.schema_key) {
    // A new table: its CREATE text is read in a job, once per selection.
    s.schema_key = key;
    s.create_text.clear();
    s.schema_error.clear();
    s.schema_select = false;
    start_create_fetch(s, args, *conn, *sel);
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 0));
  if (toggle_chip("SELECT", false)) {
    // The table's own columns (not those of a sample query); nothing goes to the server.
    const std::vector<std::string> cols = s.table_columns_key == key ? s.table_columns : std::vector<std::string>{};
    s.create_text = sp::select_list_sql(conn->engine, cols, std::nullopt) + "\nFROM " +
                    sp::quote_ident(conn->engine, sel->table) + ";";
    s.schema_select = true;
  }
  ImGui::SameLine();
  if (toggle_chip("CREATE", false)) {
    s.schema_select = false;
    s.schema_error.clear();
    start_create_fetch(s, args, *conn, *sel);
    if (!s.schema_error.empty()) s.status = "SqlPier Schema: " + std::exchange(s.schema_error, std::string());
  }
  const std::string copy = std::string(tr(K::copy));
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - paint::text_width(copy, 12.0f) - 24));
  if (toggle_chip(copy, false)) {
    s.status = "SqlPier Schema: " + (clipboard::set_text(s.create_text) ? std::string(tr(K::copied_sql_to_clipboard))
                                                                         : clipboard::refused_text(s.create_text.size()));
  }
  ImGui::PopStyleVar();
  paint::space(4);
  if (!s.schema_error.empty()) {
    card_frame(tr(K::schema), s.schema_error);
    return;
  }
  if (s.create_job.running() && !s.schema_select) {
    paint::label(tr(K::loading_2605), 12.0f, palette::kMutedText);
    return;
  }
  CodeEditorOptions o;
  o.size = ImVec2(0, std::max(160.0f, ImGui::GetContentRegionAvail().y));
  static const ws::SqlHighlighter kSqlColours;
  o.highlighter = &kSqlColours;
  // The table's own editor: its undo never brings another table's text into it.
  const RecordScope scope(key);
  code_editor("##pier_schema_sql", s.create_text, o);
}

void show_builder_tab(PierState& s, shell::ModulePanelArgs& args) {
  const auto* conn = selected_connection(s);
  const auto db = entry_name(s.databases, s.selected_database);
  if (!conn || !db) {
    card_frame(tr(K::builder), tr(!conn ? K::select_a_connection_first : K::select_a_database_first));
    return;
  }
  if (s.tables.empty() && !s.tables_job.running()) {
    card_frame(tr(K::builder), tr(K::this_database_has_no_tables));
    return;
  }
  // The columns of every table come from one job per database; the canvas offers the tables at
  // once and a table's card once its columns are in.
  const std::string key = conn->id + "|" + *db;
  if (auto r = s.builder_job.take()) {
    s.builder_job = {};
    if (*r) s.builder_columns = std::move(**r);
    else say(s, r->error());
  }
  if (key != s.builder_key && !s.tables_job.running() && !s.tables.empty()) {
    s.builder_key = key;
    s.builder_columns.clear();
    s.builder_job.cancel();
    std::vector<std::string> names;
    for (const auto& t : s.tables) names.push_back(t.name);
    if (auto p = sp::decrypt_password(*conn)) {
      s.builder_job = args.jobs.start(
          "SqlPier builder columns",
          [p = *p, d = *db, names](jobs::JobContext& ctx)
              -> Result<std::vector<std::pair<std::string, std::vector<std::string>>>> {
            std::vector<std::pair<std::string, std::vector<std::string>>> out;
            for (const auto& n : names) {
              if (ctx.cancelled()) break;
              auto cols = sp::list_columns(p, d, n);
              if (!cols) return fail(cols.error());
              out.emplace_back(n, std::move(*cols));
            }
            return out;
          });
    } else {
      say(s, p.error());
    }
  }
  BuilderHost host;
  host.host_id = "pier_builder";
  host.title = "SqlPier Builder";
  host.source.key = key;
  for (const auto& t : s.tables) {
    workspace::SourceTable st{t.name, {}};
    for (const auto& [name, cols] : s.builder_columns)
      if (name == t.name) st.columns = cols;
    host.source.tables.push_back(std::move(st));
  }
  host.host_pick = entry_name(s.tables, s.selected_table);
  const sp::DbEngine engine = conn->engine;
  host.quote = [engine](std::string_view n) { return sp::quote_ident(engine, n); };
  host.run = [&s](const std::string& sql, std::string& status) {
    // The query becomes the worksheet's source, as a Sample run does; the applied SQL is kept
    // and the Worksheet shows once its rows are in.
    s.sample_sql = sql;
    apply_sample_query(s, std::string(trim(sql)), "SqlPier Builder");
    status = s.status;
  };
  host.format = [](std::string_view sql) { return table_forge::format_sql(sql); };
  show_builder(s.status, std::move(host));
}

// --- Saved query opening -------------------------------------------------------------------------

}  // namespace

// The opened query's row follows the lists each frame; a failure is told once.
static void update_query_open(PierState& s) {
  const sp::QueryOpenStatus status = query_open_status(s);
  sp::set_query_open_status(s.queries, s.query_open, status);
  if (s.query_open && status.status == sp::QueryRunStatus::Failed && !s.query_open->message_shown) {
    s.query_open->message_shown = true;
    say(s, status.text + ".");
  }
}

namespace {

// --- Lists ---------------------------------------------------------------------------------------

bool show_lists(PierState& s, shell::ModulePanelArgs& args, std::string_view panel) {
  if (panel == "connections") {
    // Above the list, which takes the rest of the panel.
    if (const auto* conn = selected_connection(s)) {
      ImGui::BeginDisabled(s.open_job.running());
      if (ghost_button(std::string(tr(K::open_connection)) + "##open_selected", 28)) start_open(s, args, *conn);
      ImGui::EndDisabled();
    }
    if (lists::show_pier_connections_list(s.connections.connections, s.connections.selected_connection,
                                          s.connections_list)) {
      s.connections.dirty = true;
      save_store(s);
    }
    if (s.connections_list.new_open) {
      s.connections_list.new_open = false;
      open_editor(s, nullptr);
    }
    if (s.connections_list.edit_index) {
      const std::size_t i = *s.connections_list.edit_index;
      s.connections_list.edit_index.reset();
      if (i < s.connections.connections.size()) open_editor(s, &s.connections.connections[i]);
    }
    return true;
  }
  if (panel == "databases") {
    lists::show_pier_databases_list(s.bound_connection, s.databases, s.selected_database, s.databases_list);
    // A click on a database lists its tables anew: tables made on the server meanwhile show up.
    if (std::exchange(s.databases_list.clicked_id, std::nullopt)) s.tables_key.clear();
    return true;
  }
  if (panel == "queries") {
    const auto before = s.queries.selected;
    const std::size_t count = s.queries.queries.size();
    if (lists::show_pier_queries_list(s.queries.queries, s.queries.selected, s.queries_list)) s.queries.dirty = true;
    if (s.queries.queries.size() == count + 1 && s.queries.queries.back().sql.empty() &&
        s.queries.queries.back().connection_id.empty()) {
      // "New query" takes the Sample SQL of the moment and the current table.
      auto& q = s.queries.queries.back();
      q.sql = s.sample_sql;
      if (auto sel = pier_selection(s)) q.connection_id = sel->connection_id, q.database = sel->database, q.table = sel->table;
      s.queries.dirty = true;
    }
    const bool opened = s.queries_list.double_clicked || (s.queries.selected && s.queries.selected != before);
    if (opened && s.queries.selected)
      for (const auto& q : s.queries.queries)
        if (q.id == *s.queries.selected) {
          const sp::QueryItem copy = q;
          open_saved_query(s, copy);
          break;
        }
    if (s.queries.dirty)
      if (auto st = sp::save_queries(s.queries); !st) say(s, st.error());
    return true;
  }
  if (panel == "tables") {
    lists::show_pier_tables_list(entry_name(s.databases, s.selected_database), s.tables_job.running(), s.tables,
                                 s.selected_table, s.tables_list);
    if (std::exchange(s.tables_list.clicked_id, std::nullopt)) s.sample_table_clicked = true;
    return true;
  }
  return false;
}

}  // namespace

std::optional<PierSelection> pier_selection(const PierState& s) {
  const auto* conn = selected_connection(s);
  const auto db = entry_name(s.databases, s.selected_database);
  const auto table = entry_name(s.tables, s.selected_table);
  if (!conn || !db || !table) return std::nullopt;
  return PierSelection{conn->id, *db, *table};
}

void apply_sample_query(PierState& s, const std::string& sql, const std::string& announce) {
  if (!pier_selection(s)) {
    s.status = announce + ": " + std::string(tr(K::select_a_connection_and_database));
    return;
  }
  // The statement runs once, in the panel's next pass (drive_sample); the result on view stays
  // until its rows are in.
  s.sample_request = sql;
  s.sample_announce = announce;
}

void start_connection_test(PierState& s, shell::ModulePanelArgs& args) {
  ConnectionForm& f = s.form;
  f.tested_ok = false;
  f.message.clear();
  auto params = connection_params_from_form(f);
  if (!params) return form_failed(f, params.error());
  f.tested_values = tested_values(f);
  s.test_job = args.jobs.start("SqlPier test connection", [p = *params](jobs::JobContext&) -> Result<bool> {
    if (auto st = sp::test_connection(p); !st) return fail(st.error());
    return true;
  });
}

Result<sp::ConnectionParams> connection_params_from_form(const ConnectionForm& form) {
  if (auto problem = form_problem(form)) return fail(*problem);
  return form_params(form);
}

std::optional<std::string> update_connection_from_params(sp::ConnectionItem& item, const sp::ConnectionParams& params) {
  auto sealed = sp::encrypt_password(params.password);
  if (!sealed) return sealed.error();
  item.engine = params.engine;
  item.host = params.host;
  item.port = params.port;
  item.user = params.user;
  item.password_enc = std::move(*sealed);
  item.default_database = params.database;
  return std::nullopt;
}

Result<sp::ConnectionItem> connection_from_params(std::string name, const sp::ConnectionParams& params) {
  sp::ConnectionItem item = sp::new_pier_connection(std::move(name));
  if (auto problem = update_connection_from_params(item, params)) return fail(*problem);
  return item;
}

void save_sample_as_query(PierState& s) {
  std::optional<sp::QueryTarget> target;
  if (auto sel = pier_selection(s)) target = sp::QueryTarget{sel->connection_id, sel->database, sel->table};
  auto name = sp::add_saved_query(s.queries, s.sample_sql, target);
  if (!name) return say(s, name.error());
  if (auto st = sp::save_queries(s.queries); !st) return say(s, st.error());
  say(s, tr_fmt(current_lang(), K::saved_to_queries, {*name}));
}

sp::QueryOpenStatus query_open_status(const PierState& s) {
  if (!s.query_open) return {};
  const sp::QueryOpenRequest& r = *s.query_open;
  sp::QueryOpenFacts f;
  const auto* conn = selected_connection(s);
  f.bound = s.bound_connection.has_value();
  f.databases_empty = s.databases.empty();
  f.database_listed = std::any_of(s.databases.begin(), s.databases.end(), [&](const auto& d) { return d.name == r.database; });
  f.database_selected = entry_name(s.databases, s.selected_database) == r.database;
  const std::string db_key = conn ? conn->id + "|" + r.database : std::string();
  f.database_loading = conn && s.tables_key == db_key && s.tables_job.running();
  f.tables_listed = conn && s.tables_key == db_key && !s.tables_job.running();
  f.table_listed = std::any_of(s.tables.begin(), s.tables.end(), [&](const auto& t) { return t.name == r.table; });
  f.table_pending = s.pending_table.has_value();
  f.table_selected = f.database_selected && entry_name(s.tables, s.selected_table) == r.table;
  const std::string key = db_key + "|" + r.table;
  f.table_loading = conn && s.refresh_job.running() && s.refresh_key.rfind(key + "#", 0) == 0;
  f.table_loaded = conn && s.live.source_key == key;
  return sp::evaluate_query_open(current_lang(), r, f);
}

void open_saved_query(PierState& s, const sp::QueryItem& q) {
  s.sample_sql = q.sql;
  s.sample_active = false;
  s.sample_applied.clear();
  s.sample_error.reset();
  s.sample_selection.clear();
  s.sample_announce.clear();
  // The text stays with the query's table: at once when it is the current one, else once the
  // lists reach it.
  const auto current = pier_selection(s);
  if (!trim(q.database).empty() && !trim(q.table).empty()) {
    const std::string key = q.database + "." + q.table;
    if (current && current->database == q.database && current->table == q.table) {
      s.sample_table_key = key;
      s.sample_pending_key.reset();
    } else {
      s.sample_pending_key = key;
    }
  } else {
    s.sample_pending_key.reset();
    s.sample_table_key = current ? current->database + "." + current->table : std::string();
  }
  if (!q.connection_id.empty())
    for (const auto& c : s.connections.connections)
      if (c.id == q.connection_id) s.connections.selected_connection = c.id;
  bind_lists(s);
  if (!trim(q.database).empty()) {
    for (const auto& d : s.databases)
      if (d.name == q.database && s.selected_database != d.id) {
        s.selected_database = d.id;
        s.tables.clear();
        s.selected_table.reset();
      }
    const auto db = entry_name(s.databases, s.selected_database);
    bool found = false;
    if (db == q.database)
      for (const auto& t : s.tables)
        if (t.name == q.table) s.selected_table = t.id, found = true;
    if (found || trim(q.table).empty()) s.pending_table.reset();
    else s.pending_table = q.table;
  }
  s.query_open = sp::QueryOpenRequest{q.id, q.database, q.table, false};
  update_query_open(s);
  select_primary_tab(2);  // the Sample tab
  say(s, tr_fmt(current_lang(), K::restored_query, {q.name}));
}

namespace {

PierExportSource export_source(PierState& s) {
  PierExportSource out;
  const auto sel = pier_selection(s);
  const auto* conn = selected_connection(s);
  out.available = sel && conn;
  if (!out.available) return out;
  out.make = [&s, sel = *sel, item = *conn]() -> Result<sp::ExportSource> {
    auto params = sp::decrypt_password(item);
    if (!params) return fail(params.error());
    sp::ExportSource src;
    src.params = *params;
    src.database = sel.database;
    src.table = sel.table;
    src.view = worksheet_view();
    if (s.sample_active && s.sample_rows_stale && !trim(s.sample_running_sql).empty()) {
      // A Run is under way, or failed or was stopped: the rows on view are an earlier
      // statement's, so there is nothing of the statement shown to write.
      src.sql = std::string(trim(s.sample_running_sql));
    } else if (s.sample_active && !trim(s.sample_applied).empty()) {
      src.sql = std::string(trim(s.sample_applied));
      src.held = s.sample_rows;  // the export writes these; the statement is not sent again
    }
    return src;
  };
  return out;
}

}  // namespace

void show_sql_pier(PierState& s, shell::ModulePanelArgs& args) {
  sp::set_client_message_language(current_lang());  // for a client library's failures
  if (!s.loaded) {
    s.connections = sp::load_connections_state();
    s.loaded = true;
  }
  if (!s.queries_loaded) {
    s.queries = sp::load_queries();
    s.queries_loaded = true;
  }
  s.export_footer = poll_pier_export(s.exports, args, s.status);
  lists::ensure_selected_id(s.connections.connections, s.connections.selected_connection);
  collect_jobs(s, args);
  poll_pier_live_tools(s, args);
  bind_lists(s);
  drive_tables(s, args);
  follow_sample_table(s);
  drive_sample(s, args);
  drive_refresh(s, args);
  update_query_open(s);

  const RailDescription rail{"sql_pier", kRailTabs,
                             [&](std::string_view, std::string_view panel) { return show_lists(s, args, panel); }};
  PaneArgs primary;
  primary.tabs = kPrimaryTabs;
  primary.title_bar = [&] {
    bar_title(ws::pier_worksheet_title(current_lang(), s.live.title, s.sample_active));
  };
  primary.content = [&](std::size_t tab) {
    switch (tab) {
      case 1: show_schema_tab(s, args); break;
      case 2: show_sample_tab(s, args); break;
      case 3: show_builder_tab(s, args); break;
      default: show_worksheet_tab(s); break;
    }
  };
  primary.status_bar = [&] {
    // Counted through a copy of the view the rows are shown through: the count must not re-key
    // the stored view (a sample result's view is keyed apart from its table's).
    ws::WorksheetGridState grid = worksheet_view();
    if (s.live_sample && grid.key == s.live.source_key + "|sample") grid.key = s.live.source_key;
    std::string count = ws::worksheet_count_text(current_lang(), s.live, grid);
    // A Run whose result went past what a sample holds says that only its start is on view.
    if (s.live_sample && s.sample_rows && s.sample_rows->cut) count += " · " + std::string(tr(kFirstRowsKept));
    bar_status_text(count);
  };
  PaneArgs secondary;
  secondary.tabs = kSecondaryTabs;
  secondary.title_bar = [] { bar_title(tr(K::transform)); };
  const PierExportSource source = export_source(s);
  secondary.content = [&](std::size_t tab) {
    switch (tab) {
      case 1:
        // The pane does not scroll by itself: the cards scroll in their own area (wheel and bar).
        ImGui::BeginChild("sql_pier_export_cards", ImVec2(0, 0), false);
        show_pier_export_pane(s.exports, source, args, s.status);
        ImGui::EndChild();
        break;
      case 2: show_pier_export_history(s.exports, args.jobs); break;
      default: show_pier_scripts_tab(s, args); break;
    }
  };
  secondary.status_bar = [&] { show_pier_export_footer(s.exports, s.export_footer); };
  show_workspace_left_rail(rail, primary, secondary);

  show_editor_window(s, args);
  show_pier_live_tool_windows(s, args);
  show_pier_clear_history_window(s.exports, s.status);
  show_pier_rerun_window(s.exports, args, s.status);
  ws::WorksheetView& view = worksheet_view();
  show_worksheet_windows(view, s.live.column_names, "sql_pier");

  // Remember where the user was on the connection: only a selection made in lists bound to it.
  // A connection picked in this frame still shows the previous one's databases and tables, and
  // tables still being listed are no choice of the user's.
  auto sel = pier_selection(s);
  if (sel && (s.bound_connection != sel->connection_id || s.tables_key != sel->connection_id + "|" + sel->database ||
              s.tables_job.running()))
    sel.reset();
  if (sel) {
    for (auto& c : s.connections.connections) {
      if (c.id != sel->connection_id) continue;
      if (c.last_database != sel->database) c.last_database = sel->database, s.connections.dirty = true;
      if (c.last_table != sel->table) c.last_table = sel->table, s.connections.dirty = true;
    }
  }
  if (s.connections.dirty) save_store(s);
  tell_queued_save_failures(s);
  if (!s.status.empty()) {
    args.status = s.status;
    s.status.clear();
  }
}

void sql_pier_background(PierState& s, bool shown) {
  if (shown) return;
  (void)take_pier_export(s.exports, s.status);
}

}  // namespace wd::panels
