// The rail lists of TableForge (files, tables, databases, saved queries), the Upload window and
// the consent window for dropping a table of the user's own SQLite file.
#include <imgui.h>

#include "i18n.hpp"
#include "palette.hpp"
#include "runner.hpp"
#include "panels/list_widget/items_table_forge.hpp"
#include "panels/table_forge/parts.hpp"
#include "shell/module_registry.hpp"
#include "table_forge/files.hpp"
#include "wd/buttons.hpp"
#include "wd/drops.hpp"
#include "wd/file_dialogs.hpp"

namespace wd::panels::forge {

using K = TextKey;
namespace tf = table_forge;

namespace {

std::vector<std::string> drop_paths(const std::vector<drops::Drop>& ds) {
  std::vector<std::string> out;
  for (const drops::Drop& d : ds) out.insert(out.end(), d.paths.begin(), d.paths.end());
  return out;
}

// The refusal of a spreadsheet kind the importer does not read, by its name.
std::optional<std::string> unsupported_text(const tf::FileIntake& in) {
  if (in.unsupported.empty()) return std::nullopt;
  const std::string& ext = in.unsupported.front();
  return std::string(tr(ext == "xlsb" ? K::binary_excel_workbooks_xlsb_are : K::opendocument_spreadsheets_are_not_read));
}

// Adds accepted files; with none acceptable answers the refusal to show. A spreadsheet of a kind
// that is not read, dropped beside accepted files, is told in the status line.
std::optional<std::string> add_files(ForgePanel& p, shell::ModulePanelArgs& args, tf::FileIntake in) {
  const auto unsupported = unsupported_text(in);
  if (in.items.empty()) return unsupported.value_or(std::string(tr(K::drop_an_excel_csv_sqlite)));
  auto& files = p.state.files.files;
  const std::size_t before = files.size();
  if (tf::merge_file_items(files, p.state.files.selected_file, std::move(in.items))) {
    // What was added, and the road from a listed file to a table (the list alone shows no rows).
    const std::size_t added = files.size() - before;
    args.status = "TableForge: " + (added == 1 ? tr_fmt(current_lang(), K::added_to_use_it_as, {files.back().name})
                                               : tr_fmt(current_lang(), K::added_files_to_use_one, {std::to_string(added)}));
    tf::save_files(p.state, args.status);  // a failed save is told over it
  }
  if (unsupported) args.status = "TableForge: " + *unsupported;
  return std::nullopt;
}

void start_intake(ForgePanel& p, jobs::JobRunner& runner) {
  if (p.intake.valid() || p.intake_waiting.empty()) return;
  ForgePanel::Intake next = std::move(p.intake_waiting.front());
  p.intake_waiting.erase(p.intake_waiting.begin());
  p.intake_from_window = next.from_window;
  p.intake = runner.start("forge file intake",
                          [paths = std::move(next.paths)](jobs::JobContext&) { return tf::file_items_from_paths(paths); });
}

// Files given by a drop or the Upload window's dialog, looked at by a job.
void take_in_files(ForgePanel& p, shell::ModulePanelArgs& args, std::vector<std::string> paths, bool from_window) {
  p.intake_waiting.push_back(ForgePanel::Intake{std::move(paths), from_window});
  start_intake(p, args.jobs);
}

// What the job found: the files added, or the refusal told where the files were given.
void take_intake(ForgePanel& p, shell::ModulePanelArgs& args) {
  auto r = p.intake.take();
  if (!r) return;
  p.intake = {};
  std::optional<std::string> refused = *r ? add_files(p, args, std::move(**r)) : std::optional<std::string>(r->error());
  if (p.intake_from_window && p.files_list.new_open) {
    if (refused) {
      p.upload_message = std::move(*refused);
    } else {
      p.upload_message.reset();
      p.files_list.new_open = false;
      if (p.browse) p.browse->cancel(), p.browse.reset();
    }
  } else if (refused) {
    args.status = "TableForge: " + *refused;
  }
  start_intake(p, args.jobs);
}

void show_files(ForgePanel& p, shell::ModulePanelArgs& args) {
  tf::ForgeState& s = p.state;
  const ImVec2 area_min = ImGui::GetCursorScreenPos();
  const ImVec2 area_max(area_min.x + ImGui::GetContentRegionAvail().x, area_min.y + ImGui::GetContentRegionAvail().y);
  if (lists::show_forge_files_list(s.files.files, s.files.selected_file, p.files_list)) tf::save_files(s, args.status);
  if (!p.files_list.new_open) {
    // Files dropped on the pane while the Upload window is closed.
    auto dropped = drops::take_in(area_min, area_max);
    if (!dropped.empty()) take_in_files(p, args, drop_paths(dropped), false);
  }
  if (auto id = std::exchange(p.files_list.pending_action_id, std::nullopt))
    tf::start_as_database(s, args.jobs, *id, args.status);
}

void show_databases(ForgePanel& p, shell::ModulePanelArgs& args) {
  tf::ForgeState& s = p.state;
  const std::vector<tf::DatabaseItem> before = s.schema.databases;
  if (lists::show_forge_databases_list(s.schema.databases, s.schema.selected_database, p.databases_list))
    tf::apply_database_edits(s, args.jobs, before, args.status);
}

void show_tables(ForgePanel& p, shell::ModulePanelArgs& args) {
  tf::ForgeState& s = p.state;
  tf::DatabaseItem* db = tf::find_database(s, s.schema.selected_database);
  // While the file carries out an edit of the list, the list waits for what it allowed.
  const bool refreshing = s.tables_job.running() || tf::table_edits_running(s);
  std::vector<tf::TableItem> before = db ? db->tables : std::vector<tf::TableItem>{};
  if (lists::show_forge_tables_list(db, refreshing, p.tables_list) && db) tf::apply_table_edits(s, args.jobs, before, args.status);

  if (std::exchange(p.tables_list.clicked_id, std::nullopt)) {
    // A table picked by hand ends the opening of a saved query.
    s.select_table_after_load.reset();
    s.pending_query_open.reset();
    s.editor.pending_target.reset();
  }
}

void show_queries(ForgePanel& p, shell::ModulePanelArgs& args) {
  tf::ForgeState& s = p.state;
  const bool changed = lists::show_forge_queries_list(s.queries.queries, s.queries.selected, p.queries_list);
  if (auto id = std::exchange(p.queries_list.clicked_id, std::nullopt)) {
    tf::open_saved_query(s, *id, args.status);
    set_forge_primary_tab(2);
  }
  if (changed) {
    // A new query takes the SQL and the table on screen.
    for (tf::QueryItem& q : s.queries.queries)
      if (s.queries.selected == q.id && q.sql.empty()) {
        q.sql = s.editor.sql;
        if (auto names = tf::selected_names(s)) {
          q.database = names->first;
          q.table = names->second;
        }
      }
    tf::save_queries(s, args.status);
  }
}

void show_upload_window(ForgePanel& p, shell::ModulePanelArgs& args) {
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 180, centre.y - 80), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(360, 0), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(320, 0), ImVec2(FLT_MAX, FLT_MAX));
  bool open = true;
  std::string title = std::string(tr(K::upload_file)) + "###forge_upload_window";
  bool close = false;
  // The dialog's answer is taken before drawing, so a refusal's message is drawn (and measured)
  // in the frame that takes it.
  if (p.browse) {
    if (auto r = p.browse->poll()) {
      p.browse.reset();
      if (!*r) {
        args.status = "TableForge: " + r->error();
      } else if (!(*r)->cancelled()) {
        std::vector<std::string> paths;
        for (const auto& path : (*r)->paths) paths.push_back(path.string());
        take_in_files(p, args, std::move(paths), true);
      }
    }
  }
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(tr(K::drop_excel_csv_sqlite_or).data(), tr(K::drop_excel_csv_sqlite_or).data() + tr(K::drop_excel_csv_sqlite_or).size());
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kMutedText));
    ImGui::TextWrapped("%s", std::string(tr(K::sqlite_is_detected_by_file)).c_str());
    ImGui::PopStyleColor();
    const float w = std::max(320.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 zone_min = ImGui::GetCursorScreenPos();
    const ImVec2 zone_max(zone_min.x + w, zone_min.y + 120);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(zone_min, zone_max, palette::kSecondaryCard, 12);
    draw->AddRect(zone_min, zone_max, palette::kStroke, 12);
    const std::string_view hint = tr(K::drag_drop_files);
    const ImVec2 ts = ImGui::CalcTextSize(hint.data(), hint.data() + hint.size());
    draw->AddText(ImVec2(zone_min.x + (w - ts.x) / 2, zone_min.y + (120 - ts.y) / 2), palette::kMutedText, hint.data(),
                  hint.data() + hint.size());
    ImGui::Dummy(ImVec2(w, 120));
    if (p.upload_message) {
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(IM_COL32(220, 120, 100, 255)));
      ImGui::TextWrapped("%s", p.upload_message->c_str());
      ImGui::PopStyleColor();
    }
    if (ghost_button(tr(K::browse), 28) && !p.browse) {
      dialogs::DialogRequest req;
      req.kind = dialogs::DialogKind::OpenFiles;
      p.browse = args.dialogs.open(req);
    }
    ImGui::SameLine();
    if (cancel_button(tr(K::cancel), 28)) {
      p.upload_message.reset();
      close = true;
    }
    // The window fits its content from the frame before: while a new message still pushes the
    // buttons past its edge, another frame is drawn for it to grow, without waiting for input.
    if (ImGui::GetItemRectMax().y > ImGui::GetWindowPos().y + ImGui::GetWindowSize().y) request_repaint();
    // Files dropped on the zone.
    auto dropped = drops::take_in(zone_min, zone_max);
    if (!dropped.empty()) take_in_files(p, args, drop_paths(dropped), true);
  }
  ImGui::End();
  if (!open || close) {
    p.files_list.new_open = false;
    if (p.browse) p.browse->cancel(), p.browse.reset();
  }
}

void show_consent_window(ForgePanel& p, shell::ModulePanelArgs& args) {
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 180, centre.y - 80), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(360, 0), ImGuiCond_Appearing);
  bool open = true;
  std::string title = std::string(tr(K::delete_table)) + "###forge_drop_consent";
  bool done = false;
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 340);
    ImGui::TextUnformatted(tr_fmt(current_lang(), K::delete_the_table_from_your, {p.consent->table, p.consent->path}).c_str());
    ImGui::PopTextWrapPos();
    if (danger_button(tr(K::delete_table))) {
      tf::drop_confirmed_table(p.state, args.jobs, p.consent->database_id, p.consent->table, args.status);
      done = true;
    }
    ImGui::SameLine();
    if (cancel_button(tr(K::cancel), 28)) done = true;
  }
  ImGui::End();
  if (!open || done) p.consent.reset();
}

}  // namespace

bool show_forge_rail_list(ForgePanel& p, shell::ModulePanelArgs& args, std::string_view tab, std::string_view panel) {
  if (tab == "sources" && panel == "files") show_files(p, args);
  else if (tab == "sources" && panel == "tables") show_tables(p, args);
  else if (tab == "sources" && panel == "databases") show_databases(p, args);
  else if (tab == "sessions" && panel == "queries") show_queries(p, args);
  else return false;
  return true;
}

void show_forge_windows(ForgePanel& p, shell::ModulePanelArgs& args) {
  // A drop of the user's own table that the list's edit found waits for the user's answer.
  if (auto wanted = std::exchange(p.state.consent_wanted, std::nullopt))
    p.consent = DropConsent{wanted->database_id, wanted->table, wanted->path};
  // Taken before the Upload window draws, so a refusal's message is drawn (and measured) in the
  // frame that takes it.
  take_intake(p, args);
  if (p.files_list.new_open) show_upload_window(p, args);
  if (p.consent) show_consent_window(p, args);
  show_recipe_window(p, args);
  show_data_tool_windows(p, args);
  show_export_windows(p, args);
}

}  // namespace wd::panels::forge
