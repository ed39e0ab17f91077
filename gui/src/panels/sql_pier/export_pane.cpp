/*
 * Turns a click on an export card into a written file, one export at a time. A start function
 * freezes what to write in the pending fields of PierExportState and opens the save dialog.
 * poll_pier_export then turns the dialog's answer into a background job, and take_pier_export
 * moves the result into the status line and the history. busy() spans both stages, which keeps a
 * second export from overwriting the pending fields. The delimiter and SQLite windows and the
 * question before a rerun are flags in the same state, and lead back into the same start
 * functions.
 */
#include "panels/sql_pier/export_pane.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "i18n.hpp"
#include "palette.hpp"
#include "panels/workspace/dialog_helpers.hpp"
#include "panels/workspace/export_history_pane.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "runner.hpp"
#include "sql_pier/driver.hpp"
#include "wd/buttons.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::panels {

namespace sp = sql_pier;
using K = TextKey;

namespace {

// "Export failed", by number: its generated name depends on which other texts share its words.
constexpr TextKey kExportFailed = static_cast<TextKey>(1405);
// These three are the reasons start_pier_file_export gives for a refusal; kExportedOneRow is the
// wording for exactly one written row.
constexpr TextKey kReturnedNoRows = static_cast<TextKey>(7400);
constexpr TextKey kRunFirst = static_cast<TextKey>(7401);
constexpr TextKey kCutCannotReread = static_cast<TextKey>(9401);
constexpr TextKey kExportedOneRow = static_cast<TextKey>(9402);

// Replaces the whole text, so of two messages in one frame the later one stands.
void say_export(std::string& status, const std::string& message) { status = "SqlPier: " + message; }

void open_save_dialog(PierExportState& s, shell::ModulePanelArgs& args, std::string file_name,
                      std::vector<dialogs::FileFilter> filters) {
  dialogs::DialogRequest req;
  req.kind = dialogs::DialogKind::Save;
  req.filters = std::move(filters);
  req.file_name = std::move(file_name);
  req.confirm_overwrite = true;  // an existing file is replaced only after the user agrees
  // From here busy() is true, until poll_pier_export has the answer and drops the dialog.
  s.dialog = std::shared_ptr<dialogs::Dialog>(args.dialogs.open(req));
}

// The text gets 6 pixels on each side: a title 60 wide makes a pill 72 wide with its text starting
// at x + 6.
void pill_title(std::string_view title) {
  const float w = paint::text_width(title, 13.0f) + 12;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight() + 4;
  // The draw list paints in call order, so the fill has to come before the label.
  ImGui::GetWindowDrawList()->AddRectFilled(pos, ImVec2(pos.x + w, pos.y + h), IM_COL32(81, 54, 18, 115), 3.0f);
  ImGui::SetCursorScreenPos(ImVec2(pos.x + 6, pos.y + 2));
  paint::label(title, 13.0f, palette::kText);
  ImGui::SetCursorScreenPos(ImVec2(pos.x, pos.y + h));
  // Moving the cursor alone reserves no space; the empty item tells the layout how wide the pill
  // is.
  ImGui::Dummy(ImVec2(w, 0));
}

void show_custom_window(PierExportState& s, const PierExportSource& source,
                        shell::ModulePanelArgs& args, std::string& status) {
  if (!s.custom_open) return;
  ImGui::SetNextWindowSize(ImVec2(360, 0), ImGuiCond_FirstUseEver);
  // ImGui takes the window's identity from the part after ###, so a change of language keeps its
  // position and size.
  const std::string title = std::string(tr(K::custom_delimiter)) + "###sql_pier_custom_delimiter";
  bool open = true;
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    paint::drag_only_title_strip();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    // RadioButton writes an int, which is cast back to DelimiterChoice below: the values 0 to 4
    // must follow the order of that enum.
    int choice = static_cast<int>(s.choice);
    ImGui::RadioButton(",##d0", &choice, 0);
    ImGui::SameLine();
    ImGui::RadioButton(";##d1", &choice, 1);
    ImGui::SameLine();
    ImGui::RadioButton((std::string(tr(K::tab)) + "##d2").c_str(), &choice, 2);
    ImGui::SameLine();
    ImGui::RadioButton("|##d3", &choice, 3);
    ImGui::SameLine();
    // This button has no visible text; the field beside it serves as its label.
    ImGui::RadioButton("##d4", &choice, 4);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(100);
    const std::string hint(tr(K::delimiter_1549));
    // Typing a delimiter, or just entering the field, selects the custom choice, so the text is
    // not ignored because another button was still on.
    if (ImGui::InputTextWithHint("##custom_delim", hint.c_str(), &s.custom_text)) choice = 4;
    if (ImGui::IsItemActive()) choice = 4;
    s.choice = static_cast<sp::DelimiterChoice>(choice);
    ImGui::BeginDisabled(s.busy());
    // source.make is an empty function while nothing is available, and calling it would throw, so
    // availability is tested before make is reached.
    if (accent_button(std::string(tr(K::export_text_85)) + "##custom_export", 28) && source.available) {
      if (auto src = source.make(); !src) say_export(status, src.error());
      else start_pier_file_export(s, *src, sp::ExportFormat::CustomDelimiter, args, status);
      // Closes only when a save dialog really opened. After an error, or when the rerun question
      // was raised instead, the window stays with its choice.
      if (s.dialog) s.custom_open = false;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (cancel_button(std::string(tr(K::cancel)) + "##custom_cancel", 28)) s.custom_open = false;
    ImGui::PopStyleVar();
  }
  // ImGui requires End even when Begin returned false, so it stands outside the block.
  ImGui::End();
  if (!open) s.custom_open = false;
}

void show_sqlite_window(PierExportState& s, const PierExportSource& source,
                        shell::ModulePanelArgs& args, std::string& status) {
  if (!s.sqlite_open) return;
  ImGui::SetNextWindowSize(ImVec2(420, 0), ImGuiCond_FirstUseEver);
  const std::string title = std::string(tr(K::export_sqlite_database)) + "###sql_pier_sqlite_tables";
  bool open = true;
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
    paint::drag_only_title_strip();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    paint::label(tr(K::choose_tables_to_include_in), 12.0f, palette::kMutedText);
    const float row_h = ImGui::GetFrameHeightWithSpacing();
    // The list grows with its rows up to 240 pixels, then scrolls. With rows 27 high, 3 tables
    // take 89 and 12 tables would take 332, cut to 240; an empty list still gets 24.
    const float h = std::min(240.0f, row_h * static_cast<float>(s.tables.size()) + 8);
    if (ImGui::BeginChild("##sqlite_tables", ImVec2(0, std::max(h, 24.0f)), false)) {
      for (std::size_t i = 0; i < s.tables.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        ImGui::Checkbox(s.tables[i].first.c_str(), &s.tables[i].second);
        ImGui::PopID();
      }
    }
    ImGui::EndChild();
    // With no table ticked the button is disabled; start_pier_sqlite_copy checks the same again
    // for its other callers.
    bool any = false;
    for (const auto& t : s.tables) any = any || t.second;
    ImGui::BeginDisabled(!any || s.busy());
    if (accent_button(std::string(tr(K::export_text_85)) + "##sqlite_export", 28) && source.available) {
      if (auto src = source.make(); !src) say_export(status, src.error());
      else start_pier_sqlite_copy(s, *src, args, status);
      if (s.dialog) s.sqlite_open = false;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (cancel_button(std::string(tr(K::cancel)) + "##sqlite_cancel", 28)) s.sqlite_open = false;
    ImGui::PopStyleVar();
  }
  ImGui::End();
  if (!open) s.sqlite_open = false;
}

}  // namespace

// Checks run from the cheapest way out to the dialog: another export under way, a rerun that needs
// consent, a refusal, a bad delimiter. Nothing pending is touched until all have passed.
void start_pier_file_export(PierExportState& s, const sp::ExportSource& source, sp::ExportFormat format,
                            shell::ModulePanelArgs& args, std::string& status) {
  if (s.busy()) return;
  // A Run cut at the cap is sent again for the rest only on the person's word.
  if (sp::export_needs_rerun_word(source)) {
    // The source and format are parked here and the call ends; show_pier_rerun_window calls this
    // function again once the user agrees.
    s.rerun_ask = true;
    s.rerun_source = source;
    s.rerun_format = format;
    return;
  }
  // A sample statement is never sent again for its export: without the rows of its Run there is
  // nothing to write, and that is told before the save dialog.
  if (sp::export_refusal(source)) {
    // The order matters: held must be known to exist before its columns are looked at. What
    // remains after both tests is a result that was cut.
    const TextKey why = !source.held                 ? kRunFirst
                        : source.held->columns.empty() ? kReturnedNoRows
                                                       : kCutCannotReread;
    return say_export(status, std::string(tr(kExportFailed)) + " — " + std::string(tr(why)));
  }
  // The delimiter is resolved now, so changing the choice while the save dialog is open does not
  // alter this export.
  auto file_format = sp::file_format_of(format, s.choice, s.custom_text);
  if (!file_format) return say_export(status, file_format.error());
  const std::string ext = sp::export_preset(format).extension;
  s.pending_format = format;
  s.pending_source = source;
  s.pending_file_format = *file_format;
  s.pending_tables.clear();
  open_save_dialog(s, args, sp::default_export_file_name(source, format), {{ext, {ext}}});
}

void start_pier_sqlite_copy(PierExportState& s, const sp::ExportSource& source, shell::ModulePanelArgs& args,
                            std::string& status) {
  if (s.busy()) return;
  // Copied out as plain names, because the list behind the checkboxes can be replaced by a later
  // table read.
  std::vector<std::string> chosen;
  for (const auto& t : s.tables)
    if (t.second) chosen.push_back(t.first);
  if (chosen.empty()) return say_export(status, std::string(tr(K::select_at_least_one_table)));
  s.pending_format = sp::ExportFormat::Sqlite;
  s.pending_source = source;
  s.pending_tables = std::move(chosen);
  // The database name goes through the sanitizer because it may hold characters that a file name
  // cannot.
  open_save_dialog(s, args, workspace::sanitize_file_stem(source.database) + ".sqlite",
                   {{"SQLite", {"sqlite", "db"}}});
}

// The two windows are drawn from here and the table list is collected here, so both wait while the
// Export tab is not the one on view.
void show_pier_export_pane(PierExportState& s, const PierExportSource& source, shell::ModulePanelArgs& args,
                           std::string& status) {
  // The SQLite window's table list, read in a job.
  if (auto r = s.tables_job.take()) {
    // r already holds the answer; resetting the job first keeps it from being taken twice.
    s.tables_job = {};
    if (!*r) {
      say_export(status, r->error());
    } else {
      s.tables.clear();
      // Every table starts ticked, and each new read starts over: ticks removed earlier are not
      // remembered.
      for (auto& name : **r) s.tables.emplace_back(std::move(name), true);
      s.sqlite_open = true;
    }
  }
  const float width = ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < sp::kExportFormatCount; ++i) {
    const auto& preset = sp::export_preset(static_cast<sp::ExportFormat>(i));
    // Every card uses the same button label, so the index is what keeps their ids apart.
    ImGui::PushID(static_cast<int>(i));
    paint::CardStyle style;
    style.margin_left = style.margin_right = 10;
    style.margin_top = style.margin_bottom = 8;
    style.rounding = 6;
    style.fill = palette::kCard;
    style.stroke = palette::kStroke;
    style.width = width;
    paint::begin_card(style);
    ImGui::BeginGroup();
    if (preset.pill)
      pill_title(tr(preset.title));
    else
      paint::label(tr(preset.title), 13.0f, palette::kText);
    paint::label(tr(preset.description), 11.0f, palette::kMutedText);
    ImGui::EndGroup();
    const std::string label = std::string(tr(K::export_text_85)) + "##card";
    const float bw = paint::text_width(tr(K::export_text_85), 13.0f) + 24;
    // Puts the button at the card's right edge; the 20 is the two side margins. With a width of
    // 400, a text of 40 and a window padding of 8, bw is 64 and the offset is 400 - 20 - 64 + 8 =
    // 324. The floor of 0 serves panes narrower than the button.
    ImGui::SameLine(std::max(width - 20 - bw + ImGui::GetStyle().WindowPadding.x, 0.0f));
    ImGui::BeginDisabled(s.busy() || !source.available || s.tables_job.running());
    if (ghost_button(label, 28) && source.available) {
      // This card only opens its window. The source, and with it the password, is made later by
      // that window's own Export button.
      if (preset.format == sp::ExportFormat::CustomDelimiter) {
        s.custom_open = true;
      } else if (auto src = source.make(); !src) {
        say_export(status, src.error());
      } else if (preset.format == sp::ExportFormat::Sqlite) {
        // The job outlives src, so it takes its own copies of the parameters and the database
        // name.
        s.tables_job = args.jobs.start("SqlPier export tables", [p = src->params, db = src->database](
                                                                    jobs::JobContext&) { return sp::list_tables(p, db); });
      } else {
        start_pier_file_export(s, *src, preset.format, args, status);
      }
    }
    ImGui::EndDisabled();
    paint::end_card();
    ImGui::PopID();
  }
  show_custom_window(s, source, args, status);
  show_sqlite_window(s, source, args, status);
}

// Called by poll_pier_export while the panel is drawn and by sql_pier_background while it is not,
// so an export that ends out of sight is still recorded. Clearing the job makes busy() false
// again, also after a failure.
bool take_pier_export(PierExportState& s, std::string& status) {
  auto r = s.job.take();
  if (!r) return false;
  s.job = {};
  if (!*r) {
    say_export(status, std::string(tr(kExportFailed)) + " — " + r->error());
    return true;
  }
  const auto& done = **r;
  // A SQLite copy is counted in tables, not rows, so its history entry gets 0 rows.
  Status recorded = s.history.add(done.path, done.sqlite_copy ? 0 : done.rows);
  if (done.sqlite_copy) {
    say_export(status, sp::sqlite_copy_done_text(current_lang(), done));
  } else {
    say_export(status, done.rows == 1 ? tr_fmt(current_lang(), kExportedOneRow, {done.path})
                                      : tr_fmt(current_lang(), K::exported_rows_to, {std::to_string(done.rows), done.path}));
  }
  // The file is already written at this point, so a history that could not be saved is added to
  // the success text rather than replacing it.
  if (!recorded) status += " (" + recorded.error() + ")";
  return true;
}

// Only this function reads the dialog's answer. The order lets one call go from answer to started
// job to first progress text; an open dialog without a job still reads as idle.
std::string poll_pier_export(PierExportState& s, shell::ModulePanelArgs& args, std::string& status) {
  if (auto message = take_folder_reveal(s.reveal)) say_export(status, *message);
  if (s.dialog) {
    if (auto r = s.dialog->poll()) {
      s.dialog.reset();
      if (!*r) {
        say_export(status, r->error());
      } else if ((*r)->cancelled()) {
        say_export(status, "Export cancelled.");
      } else {
        const std::filesystem::path target = (*r)->paths.front();
        // Both jobs capture copies of the pending fields, since the next export may overwrite
        // those.
        if (s.pending_format == sp::ExportFormat::Sqlite) {
          s.job = args.jobs.start(
              "SqlPier SQLite copy",
              [p = s.pending_source.params, db = s.pending_source.database, tables = s.pending_tables,
               target](jobs::JobContext& ctx) { return sp::run_sqlite_copy(p, db, tables, target, ctx); });
        } else {
          s.job = args.jobs.start(
              "SqlPier export", [src = s.pending_source, format = s.pending_file_format, target](jobs::JobContext& ctx) {
                return sp::run_file_export(src, target, format, ctx);
              });
        }
        say_export(status, std::string(tr(K::exporting_954)));
      }
    }
  }
  if (!s.job.valid()) return std::string(tr(K::pipeline_idle));
  if (take_pier_export(s, status)) return std::string(tr(K::pipeline_idle));
  // Asks for another frame so that the progress moves even without user input.
  request_repaint_after(0.1);
  return sp::export_progress_text(current_lang(), s.job.progress());
}

void show_pier_export_history(PierExportState& s, jobs::JobRunner& runner) {
  show_export_history_cards(s.history, s.reveal, runner);
}

void show_pier_export_footer(PierExportState& s, const std::string& footer_text) {
  // Centred in the bar like its button, and cut before it.
  panels::bar_label_fitted(footer_text, 12.0f, palette::kMutedText,
                           icon_text_button_width(tr(K::clear_history), true) + 8.0f);
  show_clear_export_history_button(!s.history.entries().empty(), s.clear_confirm);
}

void show_pier_rerun_window(PierExportState& s, shell::ModulePanelArgs& args, std::string& status) {
  if (!s.rerun_ask) return;
  const ConfirmAnswer answer = show_confirm_window("sql_pier_rerun", tr(K::send_the_statement_again),
                                                   tr(K::only_the_first_500_000), tr(K::send_again_and_export));
  // None means the question is still open. Any other answer closes it, and only a confirmation
  // goes on.
  if (answer == ConfirmAnswer::None) return;
  s.rerun_ask = false;
  if (answer != ConfirmAnswer::Confirmed) return;
  sp::ExportSource agreed = std::move(s.rerun_source);
  // The consent is set on this one copy, so it covers this export and no later one.
  agreed.rerun_agreed = true;
  start_pier_file_export(s, agreed, s.rerun_format, args, status);
}

void show_pier_clear_history_window(PierExportState& s, std::string& status) {
  if (!s.clear_confirm) return;
  const std::string title = std::string(tr(K::clear_history)) + "###sql_pier_clear_history";
  bool open = true;
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    if (auto message = show_clear_export_history_confirm(s.history, s.clear_confirm)) say_export(status, *message);
  }
  ImGui::End();
  // Closing the window by its title bar counts as a no: the flag drops and the history is kept.
  if (!open) s.clear_confirm = false;
}

}  // namespace wd::panels
