// The tab bodies of TableForge's panes: the worksheet over the current view, the table's CREATE
// text, the Sample SQL editor, the Builder's table catalogue, and the secondary pane's tabs.
#include <imgui.h>

#include <algorithm>

#include "i18n.hpp"
#include "palette.hpp"
#include "panels/table_forge/parts.hpp"
#include "panels/workspace/query_builder.hpp"
#include "panels/workspace/worksheet_table.hpp"
#include "shell/module_registry.hpp"
#include "table_forge/format_sql.hpp"
#include "table_forge/sqlite_db.hpp"
#include "wd/clipboard.hpp"
#include "wd/buttons.hpp"
#include "wd/code_editor.hpp"
#include "wd/record_scope.hpp"
#include "wd/widgets.hpp"
#include "lists/filter_tree.hpp"
#include "workspace/projection.hpp"
#include "workspace/worksheet_view.hpp"

namespace wd::panels::forge {

using K = TextKey;
namespace tf = table_forge;

namespace {

void muted_line(std::string_view text, ImU32 colour = palette::kMutedText) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

// The line above the worksheet while an import or a load runs (the old rows stay below it).
void job_line(const tf::ForgeState& s) {
  if (tf::import_running(s)) {
    const jobs::Progress pr = tf::import_progress(s);
    std::string line = tr_fmt(current_lang(), K::importing, {s.import_name});
    if (pr.total > 0) line += " " + std::to_string(pr.done * 100 / pr.total) + "%";
    muted_line(line, palette::kAccent);
  } else if (tf::view_loading(s) || tf::sample_sql_running(s)) {
    muted_line(tr(K::loading_2605), palette::kAccent);
  }
}

}  // namespace

void show_worksheet_tab(ForgePanel& p, shell::ModulePanelArgs& args) {
  tf::ForgeState& s = p.state;
  // Sort, Filter and Fields open their windows over the view's working copies.
  if (!s.sample.columns.empty() && !s.sample.message) {
    using W = workspace::WorksheetWindow;
    const std::uint64_t active = lists::count_active_conditions(s.view.filter);
    const std::string filter = std::string(tr(K::filter)) + (active ? " (" + std::to_string(active) + ")" : "");
    // The sort chip counts the rules the view sorts by: enabled, on a column the table has.
    const auto& columns = s.sample.columns;
    const auto sorting = std::count_if(s.view.sort.begin(), s.view.sort.end(), [&](const workspace::SortRule& r) {
      return r.enabled && std::find(columns.begin(), columns.end(), r.column) != columns.end();
    });
    const std::string sort = std::string(tr(K::sort)) + (sorting ? " · " + std::to_string(sorting) : std::string()) +
                             "###table_forge_sort_chip";
    if (toggle_chip(sort, s.view.sort_open)) workspace::open_worksheet_window(s.view, W::Sort);
    ImGui::SameLine(0, 4);
    if (toggle_chip(filter, s.view.filter_open)) workspace::open_worksheet_window(s.view, W::Filter);
    ImGui::SameLine(0, 4);
    if (toggle_chip(tr(K::fields), s.view.fields_open)) workspace::open_worksheet_window(s.view, W::Fields);
  }
  job_line(s);
  const tf::TableSample& sample = s.sample;
  const bool loading = tf::view_loading(s);
  // The shown columns are read through their positions: no row is copied in a frame, and a
  // cell's NULL mark comes with it.
  const bool has_table = !sample.message && !sample.columns.empty();
  std::vector<std::size_t> positions;
  if (has_table) positions = workspace::projected_indices(sample.columns, s.view.fields);
  std::vector<std::string> shown;
  shown.reserve(positions.size());
  for (std::size_t i : positions) shown.push_back(sample.columns[i]);
  static const workspace::Rows kNoRows;
  const workspace::ProjectedRowsSource cells(has_table ? sample.rows : kNoRows, std::move(positions),
                                             &sample.null);
  WorksheetGridInput in;
  in.source = sample.view_key;
  in.columns = shown;
  in.cells = &cells;
  in.empty_text = loading ? tr(K::loading_table) : tr(K::table_has_no_columns_1334);
  in.module_label = "TableForge";
  in.key = "table_forge";
  if (sample.message) in.error = *sample.message;
  show_worksheet_grid(in, args.status);
}

void show_schema_tab(ForgePanel& p, shell::ModulePanelArgs& args) {
  tf::ForgeState& s = p.state;
  const tf::DatabaseItem* db = tf::selected_database(s);
  if (!db) return card_frame(tr(K::schema), tr(K::select_a_database_and_table_710));
  if (!tf::selected_table(s)) return card_frame(tr(K::schema), tr(K::select_a_table));
  auto target = tf::resolve_selected_table(s);
  if (!target) return card_frame(tr(K::schema), target.error());
  std::string ext = std::filesystem::path(target->first).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".csv" || ext == ".tsv" || ext == ".xls" || ext == ".xlsx" || ext == ".json")
    return card_frame(tr(K::schema), tr(K::schema_sql_is_available_after));
  tf::sync_schema_editor(s, args.jobs, args.status);
  if (s.schema_editor.loading()) return card_frame(tr(K::schema), tr(K::loading_2605));
  if (s.schema_editor.error) {
    card_frame(tr(K::schema), *s.schema_editor.error);
    s.schema_editor.error.reset();
    return;
  }
  if (toggle_chip("SELECT", false)) tf::select_into_schema_editor(s, args.jobs);
  ImGui::SameLine(0, 4);
  if (toggle_chip("CREATE", false)) tf::reload_schema_editor(s, args.jobs);
  ImGui::SameLine(0, 4);
  if (toggle_chip(tr(K::copy), false)) {
    const std::string& text = s.schema_editor.text;
    args.status = "TableForge Schema: " + (clipboard::set_text(text) ? std::string(tr(K::copied_sql_to_clipboard))
                                                                     : clipboard::refused_text(text.size()));
  }
  CodeEditorOptions o;
  o.size = ImVec2(0, std::max(160.0f, ImGui::GetContentRegionAvail().y));
  o.hint = tr(K::schema_sql);
  o.line_numbers = true;
  // The table's own editor: its undo never brings another table's text into it.
  const RecordScope scope(s.schema_editor.target_key.value_or(std::string()));
  code_editor("##forge_schema_sql", s.schema_editor.text, o);
}

void show_sample_tab(ForgePanel& p, shell::ModulePanelArgs& args) {
  tf::ForgeState& s = p.state;
  tf::adapt_editor(s);
  const bool running = tf::sample_sql_running(s);
  // The pane does not scroll by itself: where the editor at its least height and the rows around
  // it do not fit, the tab scrolls in its own area. The chip rows wrap in a narrow pane.
  ImGui::BeginChild("table_forge_sample", ImVec2(0, 0), false);
  const TextKey presets[] = {K::headers_only, K::first_200, K::random_200};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) same_line_or_wrap(toggle_chip_width(tr(presets[i])), 4);
    if (toggle_chip(tr(presets[i]), false)) tf::apply_sql_preset(s, i, args.status);
  }
  same_line_or_wrap(toggle_chip_width(tr(K::format_sql)), 4);
  if (toggle_chip(tr(K::format_sql), false)) s.editor.sql = tf::format_sql(s.editor.sql);
  same_line_or_wrap(toggle_chip_width(tr(K::run_selection)), 12);
  richtext::CodeDocument* doc = code_editor_document("##forge_sample_sql");
  const std::string selection = doc ? doc->selected_text() : std::string();
  ImGui::BeginDisabled(running || selection.empty());
  if (toggle_chip(tr(K::run_selection), false)) {
    tf::start_sample_sql(s, args.jobs, selection, "TableForge Sample", args.status);
    set_forge_primary_tab(2);
  }
  ImGui::EndDisabled();
  same_line_or_wrap(toggle_chip_width(tr(K::run_455)), 4);
  ImGui::BeginDisabled(running);
  if (toggle_chip(tr(K::run_455), false)) tf::start_sample_sql(s, args.jobs, s.editor.sql, "TableForge Sample", args.status);
  ImGui::EndDisabled();
  job_line(s);
  CodeEditorOptions o;
  o.size = ImVec2(0, std::max(160.0f, ImGui::GetContentRegionAvail().y - 30));
  o.hint = tr(K::write_sql);
  o.line_numbers = true;
  // What the program puts in place of typed text (a template, Format, a restored query) is one
  // Ctrl+Z away.
  o.undo_caller_changes = true;
  code_editor("##forge_sample_sql", s.editor.sql, o);
  // The footer: the last error, or whether a sample query feeds the worksheet.
  const bool applies = tf::sample_query_applies(s);
  if (s.editor.last_error) muted_line(*s.editor.last_error);
  else if (applies) muted_line(tr(K::sample_query_is_active_worksheet), palette::kAccent);
  else muted_line(tr(K::run_a_select_to_push));
  same_line_or_wrap(toggle_chip_width(tr(K::save_query)), 12);
  if (toggle_chip(tr(K::save_query), false)) tf::save_query_from_editor(s, s.editor.sql, args.status);
  same_line_or_wrap(toggle_chip_width(tr(K::clear)), 4);
  ImGui::BeginDisabled(!applies);
  if (toggle_chip(tr(K::clear), false)) tf::clear_sample_query(s, args.status);
  ImGui::EndDisabled();
  ImGui::EndChild();
}

void show_builder_tab(ForgePanel& p, shell::ModulePanelArgs& args) {
  auto catalogue = tf::builder_table_picker(p.state);
  if (!catalogue) return card_frame(tr(K::builder), catalogue.error());
  BuilderHost host;
  host.host_id = "forge_builder";
  host.title = "TableForge Builder";
  host.source.key = catalogue->catalogue_key;
  for (auto& [table, columns] : catalogue->table_list) host.source.tables.push_back({table, columns});
  host.host_pick = catalogue->selected_name;
  host.quote = [](std::string_view name) { return tf::quote_sqlite_ident(name); };
  host.run = [&p, &args](const std::string& sql, std::string& status) { run_forge_builder_sql(p, args, sql, status); };
  host.format = [](std::string_view sql) { return tf::format_sql(sql); };
  show_builder(args.status, std::move(host));
}

void run_forge_builder_sql(ForgePanel& p, shell::ModulePanelArgs& args, const std::string& sql, std::string& status) {
  // The query becomes the worksheet's source, as a Sample run does.
  p.state.editor.sql = sql;
  tf::start_sample_sql(p.state, args.jobs, sql, "TableForge Builder", status);
  set_forge_primary_tab(0);
}

}  // namespace wd::panels::forge
