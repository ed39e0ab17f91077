// The Export tab (the nine format cards, the save dialog, the custom separator window and the
// running export's progress) and the History tab with its clear confirmation.
#include <imgui.h>

#include <algorithm>

#include "i18n.hpp"
#include "palette.hpp"
#include "panels/workspace/export_history_pane.hpp"
#include "panels/table_forge/parts.hpp"
#include "shell/module_registry.hpp"
#include "wd/buttons.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::panels::forge {

using K = TextKey;
namespace tf = table_forge;

namespace {

// Draws the export cards, the separator window and the history, and carries an export through two
// stages on different frames. ask_destination checks the state, opens the save dialog and leaves
// the format and delimiter in ExportPane; show_export_windows polls that dialog and calls
// start_forge_export once a path arrives. There is one pending slot, so an open save dialog or a
// running export blocks a further request. Refusals, failures and a cancelled dialog end in
// refuse, which writes the status line.
void refuse(shell::ModulePanelArgs& args, const std::string& why) {
  args.status = "TableForge: " + std::string(tr(K::export_failed)) + " — " + why;
}

// Asks for the destination; the export starts when the dialog answers.
void ask_destination(ForgePanel& p, shell::ModulePanelArgs& args, const tf::ForgeExportFormat& f,
                     std::string delimiter) {
  ExportPane& e = p.exports;
  tf::ForgeState& s = p.state;
  // A save dialog still waiting for its answer counts as a running export, because a second one
  // would overwrite the pending format and delimiter.
  if (tf::export_running(s) || e.save) return refuse(args, std::string(tr(K::an_export_is_already_running)));
  auto source = tf::export_source(s);
  if (!source) return refuse(args, source.error());
  const std::string label = tf::export_format_label(f, current_lang());
  dialogs::DialogRequest req;
  req.kind = dialogs::DialogKind::Save;
  // A database copy does not need the view to be ready, so it skips that check. It suggests the
  // source's own file name, "shop.sqlite" for a path ending so, and falls back to the table's stem
  // with ".db" if the path has no file name.
  if (f.kind == tf::ForgeExportKind::SqliteCopy) {
    req.title = tr(K::copy_sqlite_database);
    req.filters = {{std::string(tr(K::sqlite_database)), {"db", "sqlite", "sqlite3"}}, {std::string(tr(K::all_files)), {"*"}}};
    const std::filesystem::path src(source->first);
    req.file_name = src.has_filename() ? src.filename().string() : tf::export_file_stem(source->second) + ".db";
  } else {
    if (auto ready = tf::export_view_ready(s); !ready) return refuse(args, ready.error());
    req.title = tr_fmt(current_lang(), K::export_text_1073, {label});
    req.filters = {{label, {f.extension}}, {std::string(tr(K::all_files)), {"*"}}};
    req.file_name = tf::export_file_stem(source->second) + "." + f.extension;
  }
  // Set only after every check has passed, so a refusal leaves the pane unchanged. The pointer is
  // used on a later frame, so `f` must live until then; both callers pass an element of
  // kForgeExportFormats.
  e.pending = &f;
  e.pending_delimiter = std::move(delimiter);
  e.save = args.dialogs.open(req);
}

void format_card(ForgePanel& p, shell::ModulePanelArgs& args, const tf::ForgeExportFormat& f) {
  // The export buttons of all cards share one caption, so each card needs its own ID scope.
  ImGui::PushID(f.id);
  const std::string label = tf::export_format_label(f, current_lang());
  // Taken before the texts are drawn, while the cursor is still at the card's left edge.
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  const bool tagged = f.kind == tf::ForgeExportKind::Xlsx || f.kind == tf::ForgeExportKind::Xls ||
                      f.kind == tf::ForgeExportKind::CustomDelimiter || f.kind == tf::ForgeExportKind::SqliteCopy;
  if (tagged) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = paint::text_size(label, 13);
    // Drawn before the label so that it lies behind it. It is 12 wider and 4 higher than the text,
    // which then starts 6 and 2 pixels inside.
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + size.x + 12, at.y + size.y + 4), IM_COL32(81, 54, 18, 115), 3);
    ImGui::SetCursorScreenPos(ImVec2(at.x + 6, at.y + 2));
  }
  paint::label(label, 13, palette::kText);
  paint::label(tr(f.description), 11, palette::kMutedText);
  ImGui::EndGroup();
  const std::string_view button = tr(K::export_text_85);
  const float button_w = paint::text_width(button, ImGui::GetFontSize()) + 28;
  // The button sits at the card's right end, or under the texts where a narrow pane has no room
  // beside them.
  const float texts_end = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetScrollX();
  // Both sides are in window coordinates. With texts ending at 200, a spacing of 8, a button of 90
  // and a right edge of 400, 298 fits and the button starts at 310.
  if (texts_end + ImGui::GetStyle().ItemSpacing.x + button_w <= right) {
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - button_w));
  }
  ImGui::BeginDisabled(tf::export_running(p.state) || p.exports.save != nullptr);
  if (ghost_button(button, 28)) {
    // This format has no delimiter yet, so its button opens the separator window, whose own export
    // button goes on to ask_destination.
    if (f.kind == tf::ForgeExportKind::CustomDelimiter) p.exports.separator_open = true;
    else ask_destination(p, args, f, f.delimiter ? f.delimiter : "");
  }
  ImGui::EndDisabled();
  ImGui::Separator();
  ImGui::PopID();
}

}  // namespace

void show_export_tab(ForgePanel& p, shell::ModulePanelArgs& args) {
  if (!tf::selected_table(p.state)) return card_frame(tr(K::export_text_85), tr(K::select_a_table_before_exporting));
  // The pane does not scroll by itself: the cards scroll in their own area, so every format can
  // be reached however short the window.
  ImGui::BeginChild("table_forge_export", ImVec2(0, 0), false);
  paint::label(primary_tab_title(p), 13, palette::kText);
  if (p.state.export_job.valid()) {
    const jobs::Progress pr = p.state.export_job.progress();
    std::string line = tr_fmt(current_lang(), K::processing_1401, {std::to_string(pr.done)});
    // The percentage appears only when a total is known, which also rules out a division by zero.
    // It is rounded down: 1 of 3 gives 33%.
    if (pr.total > 0) line += " " + std::to_string(pr.done * 100 / pr.total) + "%";
    paint::label(line, 12, palette::kAccent);
  }
  ImGui::Spacing();
  for (const tf::ForgeExportFormat& f : tf::kForgeExportFormats) format_card(p, args, f);
  ImGui::EndChild();
}

void show_history_tab(ForgePanel& p, shell::ModulePanelArgs& args) {
  // The button receives clear_confirm by name; while that flag is set, show_export_windows draws
  // the confirmation window.
  show_clear_export_history_button(!p.state.history.entries().empty(), p.exports.clear_confirm);
  ImGui::Spacing();
  show_export_history_cards(p.state.history, p.exports.reveal, args.jobs);
}

void show_export_windows(ForgePanel& p, shell::ModulePanelArgs& args) {
  ExportPane& e = p.exports;
  // The save dialog's answer starts the export.
  if (e.save) {
    if (auto r = e.save->poll()) {
      // The dialog is released whatever the answer, so the export buttons become usable again
      // after a failure or a cancel too.
      e.save.reset();
      const tf::ForgeExportFormat* f = e.pending;
      e.pending = nullptr;
      // The order matters: the answer is read only after the error test, and the first path only
      // after the test for a cancelled dialog.
      if (!*r) refuse(args, r->error());
      else if ((*r)->cancelled() || !f) refuse(args, std::string(tr(K::export_cancelled)));
      else if (auto s = tf::start_forge_export(p.state, args.jobs, *f, e.pending_delimiter, (*r)->paths.front()); !s)
        refuse(args, s.error());
      else {
        args.status = "TableForge: " + std::string(tr(K::exporting_954));
        // Closes the separator window only once the export has started; after a cancel or a
        // failure it stays open with its choice.
        if (f->kind == tf::ForgeExportKind::CustomDelimiter) e.separator_open = false;
      }
    }
  }
  if (e.separator_open) {
    const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    ImGui::SetNextWindowPos(ImVec2(centre.x - 170, centre.y - 90), ImGuiCond_FirstUseEver);
    bool open = true;
    const std::string title = std::string(tr(K::custom_delimiter)) + "###forge_export_separator";
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
      paint::drag_only_title_strip();
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
      ImGui::Dummy(ImVec2(340, 0));
      paint::label(tr(K::choose_the_field_separator_for), 12, palette::kMutedText);
      // The choice is locked while a save dialog is open or an export runs. Cancel lies outside
      // both disabled blocks and keeps working.
      const bool busy = tf::export_running(p.state) || e.save != nullptr;
      ImGui::BeginDisabled(busy);
      // Values 0 to 3 follow the order of `captions` and 4 stands for the typed delimiter;
      // ExportSeparator must keep these numbers.
      int choice = static_cast<int>(e.separator);
      const std::string tab(tr(K::tab));
      const char* captions[] = {",", ";", tab.c_str(), "|"};
      for (int i = 0; i < 4; ++i) {
        ImGui::RadioButton(captions[i], &choice, i);
        ImGui::SameLine();
      }
      ImGui::RadioButton("##other", &choice, 4);
      ImGui::SameLine();
      char buf[64];
      const std::size_t n = std::min(e.other_delimiter.size(), sizeof buf - 1);
      std::copy_n(e.other_delimiter.data(), n, buf);
      buf[n] = 0;
      ImGui::SetNextItemWidth(100);
      if (ImGui::InputTextWithHint("##other_delimiter", std::string(tr(K::delimiter_1549)).c_str(), buf, sizeof buf)) {
        e.other_delimiter = buf;
        choice = 4;
      }
      // Placing the cursor in the field is enough to select the typed delimiter. This must
      // directly follow the field, since it asks about the item drawn last.
      if (ImGui::IsItemActive()) choice = 4;
      e.separator = static_cast<tf::ExportSeparator>(choice);
      ImGui::EndDisabled();
      if (cancel_button(tr(K::cancel), 28)) e.separator_open = false;
      ImGui::SameLine();
      ImGui::BeginDisabled(busy);
      if (accent_button(tr(K::export_text_85), 28)) {
        // The separator is checked before a destination is asked for. The format is then taken
        // from kForgeExportFormats by position, so reordering that table changes which format
        // receives the delimiter.
        auto delimiter = tf::export_delimiter(e.separator, e.other_delimiter, current_lang());
        if (!delimiter) refuse(args, delimiter.error());
        else ask_destination(p, args, tf::kForgeExportFormats[7], *delimiter);
      }
      ImGui::EndDisabled();
      ImGui::PopStyleVar();
    }
    ImGui::End();
    if (!open) e.separator_open = false;
  }
  if (e.clear_confirm) {
    bool open = true;
    const std::string title = std::string(tr(K::clear_history)) + "###forge_clear_history";
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
      // A message comes back only on some frames; without one the status line keeps its text.
      if (auto message = show_clear_export_history_confirm(p.state.history, e.clear_confirm))
        args.status = "TableForge: " + *message;
    }
    ImGui::End();
    // The window's close box has the effect of declining: it drops the flag and does not itself
    // touch the history.
    if (!open) e.clear_confirm = false;
  }
}

}  // namespace wd::panels::forge
