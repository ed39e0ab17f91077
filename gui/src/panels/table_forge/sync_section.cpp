// The Sync section: cards, the operation dialog with its import form, and the outcomes applied
// to TableForge's lists.
#include "panels/table_forge/sync_section.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/text.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/table_forge/panel.hpp"
#include "panels/table_forge/parts.hpp"
#include "shell/module_registry.hpp"
#include "table_forge/table_ops.hpp"
#include "wd/buttons.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/list_popup.hpp"

namespace wd::panels::forge {

using K = TextKey;
namespace tf = table_forge;

namespace {

constexpr ImU32 kSuccess = IM_COL32(90, 170, 120, 255);
constexpr ImU32 kFailure = IM_COL32(210, 100, 90, 255);

// The texts of one operation. The salt is both the id of its tool card and the end of its dialog's
// window id, so it has to differ between operations.
struct OpText {
  TextKey title;
  TextKey description;
  TextKey action;
  const char* salt;
};
// The rows stand in the order of the SyncOp values, because op_text indexes by the value and
// show_sync_section turns 0 to 3 back into operations. Reordering one side alone would put the
// wrong title on an action.
constexpr OpText kOps[] = {
    {K::clear_table, K::delete_all_rows_keep_columns, K::clear, "sync_clear"},
    {K::import_data, K::import_csv_tsv_json_excel, K::import_text, "sync_import"},
    {K::clone_structure, K::create_a_new_empty_table, K::create, "sync_clone"},
    {K::rename_table, K::rename_the_selected_table, K::rename, "sync_rename"},
};
// There is no row for SyncOp::None, so callers must have a real operation open.
const OpText& op_text(tf::SyncOp op) { return kOps[static_cast<std::size_t>(op)]; }

// Indexed by the SyncSourceFormat value, for the format combo, its list and the file dialog's
// filter name, so the order has to follow the enum.
constexpr TextKey kFormatLabels[tf::kSyncSourceFormatCount] = {
    K::csv_comma, K::csv_semicolon, K::tsv_tab, K::pipe_delimited, K::json, K::excel_xlsx_1381, K::excel_xls,
    K::custom_delimiter};

void small_text(std::string_view text, ImU32 colour = palette::kMutedText) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
  // Position 0 wraps at the edge of the window or child, whatever wrap position the caller has
  // pushed. The text goes in as a begin and end pair, so it needs no terminating zero and a
  // percent sign in a file name or error is drawn as it is.
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

bool text_field(const char* id, std::string& text, float width, const char* hint = nullptr) {
  char buf[512];
  // ImGui edits a fixed buffer, so at most 511 bytes are copied in and one is left for the
  // terminating zero. The caller's string is written only when ImGui reports an edit.
  const std::size_t n = std::min(text.size(), sizeof buf - 1);
  std::copy_n(text.data(), n, buf);
  buf[n] = 0;
  ImGui::SetNextItemWidth(width);
  const bool changed = hint ? ImGui::InputTextWithHint(id, hint, buf, sizeof buf) : ImGui::InputText(id, buf, sizeof buf);
  if (changed) text = buf;
  return changed;
}

float combo_width(const std::vector<std::string_view>& labels) {
  float w = 0;
  for (std::string_view l : labels) w = std::max(w, ImGui::CalcTextSize(l.data(), l.data() + l.size()).x);
  // Adds 30 to the widest label for the arrow and padding, then keeps the result between 48 and
  // the room left. A label of 100 gives 130, or 90 when only 90 is left. The upper bound is itself
  // raised to 48, since std::clamp needs it not to lie below the lower one.
  return std::clamp(w + 30, 48.0f, std::max(48.0f, ImGui::GetContentRegionAvail().x));
}

// An empty entry stands for a table column that is skipped, so only the others count.
std::size_t mapped_count(const std::vector<std::string>& mapping) {
  return static_cast<std::size_t>(std::count_if(mapping.begin(), mapping.end(), [](const auto& m) { return !m.empty(); }));
}

void set_error(SyncDialogState& st, std::string text) { st.status = {SyncStatus::Kind::Error, std::move(text)}; }

// The chosen file's header and the live table's rollback check, read while the dialog shows.
void poll_dialog_jobs(SyncDialogState& st) {
  const AppLocale lang = current_lang();
  // The outer optional is empty until the job has ended; the inner result then tells a header that
  // was read from an error.
  if (auto r = st.header_job.take()) {
    if (*r) {
      st.headers = (*r)->headers;
      // Maps against the columns noted when the file was picked, since the selected table may have
      // changed while the job ran.
      st.mapping = tf::auto_map_columns(st.header_job_columns, st.headers);
      st.status = {SyncStatus::Kind::Success,
                   st.headers.size() == 1 ? std::string(tr(K::loaded_1_source_column_review))
                                            : tr_fmt(lang, K::loaded_source_columns_review_mapping,
                                                     {std::to_string(st.headers.size())})};
    } else {
      st.headers.clear();
      // With each column back to skipped, the mapped count is 0 and action_enabled keeps Import
      // disabled until something is mapped again.
      st.mapping.assign(st.header_job_columns.size(), std::string());
      set_error(st, r->error());
    }
  }
  // Three states are kept: yes, no and unknown. A check that failed counts as unknown, and the
  // warning in the form appears only for a definite no.
  if (auto r = st.rollback_job.take()) st.can_roll_back = *r ? std::optional<bool>(**r) : std::nullopt;
}

// Live MySQL tables are asked once whether they can roll back, for the Replace warning.
void check_rollback(SyncDialogState& st, const SyncView& view, shell::ModulePanelArgs& args) {
  const auto* live = view.target ? std::get_if<sql_pier::LiveTable>(&*view.target) : nullptr;
  if (!live || live->engine != sql_pier::DbEngine::Mysql) {
    // Forgetting the key here means that coming back to the same MySQL table later asks again.
    st.rollback_key.reset();
    st.can_roll_back.reset();
    return;
  }
  const std::string key = tf::sync_target_key(*view.target);
  // This runs on each drawn frame. The key is stored before the answer arrives, so a check that is
  // running, done or failed is not started again for the same table.
  if (st.rollback_key == key) return;
  st.rollback_key = key;
  st.can_roll_back.reset();
  // The job of the table shown before is dropped first, so its answer cannot be taken for the new
  // one.
  st.rollback_job.reset();
  st.rollback_job = args.jobs.start("table_forge_rollback_check", [t = *live](jobs::JobContext&) {
    return tf::live_table_transactional(t);
  });
}

// Whether a view is SqlPier's (a live table) rather than TableForge's (a replica table, or none).
bool live_view(const SyncView& view) {
  // A view without a target counts as not live, so a dialog opened in TableForge stays visible
  // when its selection goes away.
  return view.target && std::holds_alternative<sql_pier::LiveTable>(*view.target);
}

// Starts a dialog from a clean form and remembers which kind of view opened it. Both modules share
// this state, so whatever is not reset here is still there when the other one opens its dialog.
void open_operation(SyncDialogState& st, tf::SyncOp op, const SyncView& view) {
  st.selected_op = st.open_op = op;
  st.open_for_live = live_view(view);
  st.status = {};
  st.confirm_clear = false;
  // A Replace confirmation from an earlier opening must not carry over, or the first click could
  // already empty the table.
  st.confirm_replace.reset();
  st.jobs.detach();
  // Each opening starts from the form's defaults: nothing the other module (or an earlier
  // opening) chose carries over, above all not "Replace (clear first)".
  const SyncDialogState fresh;
  st.mode = fresh.mode;
  st.format = fresh.format;
  st.delimiter = fresh.delimiter;
  st.source_path.clear();
  st.headers.clear();
  st.mapping.clear();
  st.file_dialog.reset();
  // A header still being read belongs to the earlier opening; if it landed now it would fill the
  // mapping of a form that shows no file.
  st.header_job.reset();
  st.header_job_columns.clear();
  switch (op) {
    // Each column starts as skipped, so Import stays disabled until a header is mapped.
    case tf::SyncOp::Import: st.mapping.assign(view.columns.size(), std::string()); break;
    // For a table named orders the field starts with orders_copy. Rename starts with the present
    // name, ready to be edited.
    case tf::SyncOp::Clone: st.new_name = view.table + "_copy"; break;
    case tf::SyncOp::Rename: st.new_name = view.table; break;
    default: break;
  }
}

void import_form(SyncDialogState& st, const SyncView& view, shell::ModulePanelArgs& args) {
  const AppLocale lang = current_lang();
  // Format.
  small_text(tr(K::format_827));
  ImGui::SameLine();
  std::vector<std::string_view> labels;
  for (TextKey k : kFormatLabels) labels.push_back(tr(k));
  const float w = combo_width(labels);
  ImGui::SetNextItemWidth(w);
  const std::string current(labels[static_cast<std::size_t>(st.format)]);
  if (ImGui::BeginCombo("##sync_import_format", current.c_str())) {
    bool changed = false;
    sync_source_kind_list(w, w, st.format, changed);
    ImGui::EndCombo();
  }
  if (st.format == tf::SyncSourceFormat::Custom) {
    small_text(tr(K::delimiter_826));
    ImGui::SameLine();
    text_field("##sync_delimiter", st.delimiter, 60);
  }
  // Source file.
  sync_source_file_row(st, view.columns, args);
  // Mode.
  small_text(tr(K::mode));
  ImGui::SameLine();
  // ImGui's radio buttons write an int, so the mode makes a round trip through one. The button
  // values 0 and 1 have to match Append and Replace in ImportMode.
  int mode = static_cast<int>(st.mode);
  ImGui::RadioButton(std::string(tr(K::append)).c_str(), &mode, 0);
  ImGui::SameLine();
  ImGui::RadioButton(std::string(tr(K::replace_clear_first)).c_str(), &mode, 1);
  st.mode = static_cast<tf::ImportMode>(mode);
  ImGui::SameLine();
  // The button is drawn before the header test, so it stays visible without a file and a click
  // then does nothing. Mapping again replaces the choices made by hand.
  if (ghost_button(tr(K::auto_map), 28) && !st.headers.empty())
    st.mapping = tf::auto_map_columns(view.columns, st.headers);
  // Comparing the optional with false holds only when it contains false; an unknown answer gives
  // no warning.
  if (st.mode == tf::ImportMode::Replace && st.can_roll_back == false)
    small_text(tr(K::this_tables_storage_engine_cannot), kFailure);
  // Mapping.
  small_text(tr(K::field_mapping_table_column_source));
  // The rows below index the mapping by column, so it needs one entry for each. Entries added by
  // the resize are empty, which means skipped.
  st.mapping.resize(view.columns.size());
  // These texts only measure the width, so that the combos of all rows are equally wide; the rows
  // of the popup are drawn further down.
  std::vector<std::string_view> choices{tr(K::skip)};
  for (const auto& h : st.headers) choices.push_back(h);
  const float cw = combo_width(choices);
  const float row_h = ImGui::GetFrameHeightWithSpacing();
  // The area grows with the table up to 180 and scrolls from there. With rows 27 high, 3 columns
  // take 85, while 10 would need 274 and get 180.
  const float area_h = std::min(180.0f, row_h * static_cast<float>(view.columns.size()) + 4);
  if (ImGui::BeginChild("##sync_mapping", ImVec2(0, area_h), false)) {
    for (std::size_t i = 0; i < view.columns.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      ImGui::TextUnformatted(view.columns[i].c_str());
      ImGui::SameLine();
      small_text("←");
      ImGui::SameLine();
      // A reference into the mapping, so a pick in the popup is stored at once.
      std::string& entry = st.mapping[i];
      const bool skipped = entry.empty();
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(skipped ? palette::kMutedText : palette::kText));
      ImGui::SetNextItemWidth(cw);
      const std::string id = "##sync_map" + std::to_string(i) + view.columns[i];
      const std::string shown = skipped ? std::string(tr(K::skip)) : entry;
      const bool open = ImGui::BeginCombo(id.c_str(), shown.c_str());
      // Popped before the popup's rows are drawn, so the muted colour of a skipped column marks
      // only the closed combo.
      ImGui::PopStyleColor();
      if (open) {
        if (ImGui::Selectable(std::string(tr(K::skip)).c_str(), skipped)) entry.clear();
        bool changed = false;
        column_name_rows(st.headers, entry, changed);
        ImGui::EndCombo();
      }
      ImGui::PopID();
    }
  }
  // ImGui wants EndChild also when BeginChild answered false, unlike EndCombo, which is called
  // only for an open combo.
  ImGui::EndChild();
  small_text(tr_fmt(lang, K::of_columns_mapped,
                    {std::to_string(mapped_count(st.mapping)), std::to_string(view.columns.size())}));
  if (!st.headers.empty()) {
    // Counts the headers that no column takes. With headers id, name and note and a mapping of id,
    // skipped and id, the result is 2: id counts as used although it is taken twice.
    std::size_t unused = 0;
    for (const auto& h : st.headers)
      if (std::find(st.mapping.begin(), st.mapping.end(), h) == st.mapping.end()) ++unused;
    if (unused == 1) small_text(tr(K::n1_source_column_unused));
    else if (unused) small_text(tr_fmt(lang, K::source_columns_unused, {std::to_string(unused)}));
  }
}

// Decides whether the action button can be pressed. A missing table, a table without columns or a
// running job rules out each operation; the rest depends on the open one.
bool action_enabled(const SyncDialogState& st, const SyncView& view) {
  if (view.table.empty() || view.columns.empty() || st.jobs.busy()) return false;
  switch (st.open_op) {
    case tf::SyncOp::Clear: return st.confirm_clear;
    // Import also waits for a header still being read, since its arrival replaces the mapping.
    case tf::SyncOp::Import: return !st.source_path.empty() && mapped_count(st.mapping) > 0 && !st.header_job.running();
    case tf::SyncOp::Clone:
    // A name of blanks alone is refused, in line with dispatch, which hands over the trimmed name.
    case tf::SyncOp::Rename: return !trim(st.new_name).empty();
    case tf::SyncOp::None: break;
  }
  return false;
}

// Turns the form into a request and starts the job. The checks come before anything is built, and
// each refusal is told both in the status line and in the dialog.
void dispatch(SyncDialogState& st, const SyncView& view, shell::ModulePanelArgs& args) {
  const AppLocale lang = current_lang();
  auto refuse = [&](std::string text) {
    // The status line copies the text before the next line moves it away, so these two must stay
    // in this order.
    args.status = "TableForge: " + text;
    set_error(st, std::move(text));
  };
  if (st.jobs.busy()) return refuse(std::string(tr(K::another_sync_is_already_running)));
  if (!view.target) return refuse(view.error);
  // The dialog has shown the view's table name to the user, so a target that names another table
  // is refused rather than changed.
  if (tf::sync_target_table(*view.target) != view.table)
    return refuse(std::string(tr(K::selected_table_changed_reopen_the)));
  tf::SyncRequest q;
  q.op = st.open_op;
  q.target = *view.target;
  q.new_name = std::string(trim(st.new_name));
  q.source_path = st.source_path;
  q.format = st.format;
  q.delimiter = st.delimiter;
  q.mode = st.mode;
  q.columns = view.columns;
  q.mapping = st.mapping;
  // The request carries one mapping entry per column, in the same order; missing ones are added as
  // skipped.
  q.mapping.resize(q.columns.size());
  if (auto ok = st.jobs.dispatch(args.jobs, std::move(q), lang); !ok) return refuse(ok.error());
  args.status = "TableForge: " + std::string(tr(op_text(st.open_op).title)) + "…";
  // Clears the last outcome, so an old error does not stand beside the progress of the new job.
  st.status = {};
}

// Why the dialog cannot act: no table selected, the selected one out of reach, or a selected
// table (a list entry made by New table) without columns to take rows.
std::string refusal_text(const SyncView& view) {
  // Called only when the table name or the columns are missing, so a name that is present means
  // the columns are what is lacking.
  if (!view.table.empty()) return tr_fmt(current_lang(), K::table_has_no_columns_1367, {view.table});
  if (view.selected_unreachable && !view.error.empty()) return view.error;
  return std::string(tr(K::select_a_database_table_first_711));
}

void dialog_window(SyncDialogState& st, const SyncView& view, shell::ModulePanelArgs& args) {
  const AppLocale lang = current_lang();
  const OpText& t = op_text(st.open_op);
  const float width = st.open_op == tf::SyncOp::Import ? 520.0f : 400.0f;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + (vp->WorkSize.x - width) / 2, vp->WorkPos.y + vp->WorkSize.y / 2 - 140),
                          ImGuiCond_Appearing);
  // The width is set on each frame and a height of 0 lets ImGui fit the content, so the dialog
  // grows with its messages. The position is set only on appearing, which leaves the user free to
  // move it.
  ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
  bool open = true;
  // ImGui takes the identity from the part after the three hash signs. The translated title can
  // change without making a new window, while the salt gives each operation a window of its own.
  const std::string title = std::string(tr(t.title)) + "###forge_sync_dialog" + t.salt;
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 20);
    small_text(tr(t.description));
    ImGui::TextUnformatted(tr_fmt(lang, K::table_1372, {view.table}).c_str());
    if (view.table.empty() || view.columns.empty()) {
      small_text(refusal_text(view));
    } else {
      switch (st.open_op) {
        case tf::SyncOp::Clear:
          small_text(tr(K::this_deletes_every_row_in));
          ImGui::Checkbox(std::string(tr(K::i_understand_clear_all_rows)).c_str(), &st.confirm_clear);
          break;
        case tf::SyncOp::Clone:
        case tf::SyncOp::Rename: {
          small_text(tr(st.open_op == tf::SyncOp::Clone ? K::new_table_name : K::new_name));
          const std::string hint(tr(K::table_name_3323));
          text_field("##sync_new_name", st.new_name, 280, hint.c_str());
          if (st.open_op == tf::SyncOp::Clone) small_text(tr(K::creates_an_empty_table_with));
          break;
        }
        case tf::SyncOp::Import: import_form(st, view, args); break;
        case tf::SyncOp::None: break;
      }
    }
    if (auto progress = st.jobs.watched_progress()) {
      // With a known total the bar shows the share done, so 3 of 12 fills a quarter, and it is
      // capped at full. Without a total it stands at 0.15 to show that something is running.
      const float fraction = progress->total > 0
                                 ? std::min(1.0f, static_cast<float>(progress->done) / static_cast<float>(progress->total))
                                 : 0.15f;
      ImGui::ProgressBar(fraction, ImVec2(-1, 0), "");
      small_text(tr_fmt(lang, K::text_3324,
                        {progress->text, std::to_string(progress->done), std::to_string(progress->total)}));
    }
    if (st.header_job.running()) small_text(tr(K::reading_source_file));
    switch (st.status.kind) {
      case SyncStatus::Kind::None: small_text(tr(K::ready)); break;
      case SyncStatus::Kind::Success: small_text(st.status.text, kSuccess); break;
      case SyncStatus::Kind::Error: small_text(st.status.text, kFailure); break;
    }
    // Replace empties the table first: the dialog asks once more, naming it. The table shown may
    // change while the dialog is open, so it may not be the one the mode was chosen for.
    const std::optional<std::string> key = view.target ? std::optional(tf::sync_target_key(*view.target)) : std::nullopt;
    // The confirmation holds the key of the table it was asked for. It is withdrawn when the
    // target, the operation or the mode no longer matches, so a yes meant for one table cannot
    // empty another.
    if (st.confirm_replace && (st.confirm_replace != key || st.open_op != tf::SyncOp::Import ||
                               st.mode != tf::ImportMode::Replace))
      st.confirm_replace.reset();
    if (st.confirm_replace) {
      small_text(tr_fmt(lang, K::replace_deletes_every_row_of, {view.table}), kFailure);
      ImGui::BeginDisabled(!action_enabled(st, view));
      if (accent_button(tr(K::replace), 28)) {
        // Withdrawn before the start, so one answer covers one attempt; after a refusal the user
        // is asked again.
        st.confirm_replace.reset();
        dispatch(st, view, args);
      }
      ImGui::EndDisabled();
      ImGui::SameLine();
      if (cancel_button(tr(K::cancel), 28)) st.confirm_replace.reset();
    } else {
      ImGui::BeginDisabled(!action_enabled(st, view));
      if (accent_button(tr(t.action), 28)) {
        // For Replace the first click only stores the table's key, and the dialog then shows the
        // question with its own button. Without a target there is no key, and dispatch answers
        // with the view's error.
        if (st.open_op == tf::SyncOp::Import && st.mode == tf::ImportMode::Replace && key) st.confirm_replace = key;
        else dispatch(st, view, args);
      }
      ImGui::EndDisabled();
    }
    ImGui::SameLine();
    // While a job is busy the dialog stays open, so its progress and outcome have a place to
    // appear. The window's own close mark is held back by the same test after End.
    ImGui::BeginDisabled(st.jobs.busy());
    if (cancel_button(tr(K::close), 28)) st.open_op = tf::SyncOp::None;
    ImGui::EndDisabled();
    ImGui::PopTextWrapPos();
    ImGui::PopStyleVar();
  }
  // ImGui needs End for each Begin, also when the window is collapsed or hidden and its body was
  // left out.
  ImGui::End();
  if (!open && !st.jobs.busy()) st.open_op = tf::SyncOp::None;
}

}  // namespace

// One state for the whole program, created at first use. Both modules draw from it, and
// open_for_live tells whose dialog is open.
SyncDialogState& sync_dialog_state() {
  static SyncDialogState state;
  return state;
}

void sync_source_kind_list(float button_min_width, float min_width, tf::SyncSourceFormat& format, bool& changed) {
  // Built anew on each call, because the labels come from tr and follow the current language.
  ListOption<tf::SyncSourceFormat> options[tf::kSyncSourceFormatCount];
  for (std::uint8_t i = 0; i < tf::kSyncSourceFormatCount; ++i)
    options[i] = {static_cast<tf::SyncSourceFormat>(i), tr(kFormatLabels[i])};
  list_popup(button_min_width, min_width, std::span<const ListOption<tf::SyncSourceFormat>>(options), format, changed);
}

void sync_source_file_row(SyncDialogState& st, const std::vector<std::string>& columns, shell::ModulePanelArgs& args) {
  // A click while a file dialog is already open is ignored, so a second one cannot replace it.
  if (ghost_button(tr(K::choose_file), 28) && !st.file_dialog) {
    dialogs::DialogRequest request;
    request.kind = dialogs::DialogKind::OpenFile;
    request.filters = {{std::string(tr(kFormatLabels[static_cast<std::size_t>(st.format)])),
                        tf::sync_source_extensions(st.format)},
                       {std::string(tr(K::all_files)), {}}};
    st.file_dialog = args.dialogs.open(request);
  }
  if (st.file_dialog) {
    // Polled once per frame: no value means the dialog is still open, an error goes to the sync
    // dialog, and a cancelled pick leaves the earlier file and mapping as they were.
    if (auto r = st.file_dialog->poll()) {
      st.file_dialog.reset();
      if (!*r) {
        set_error(st, r->error());
      } else if (!(*r)->cancelled()) {
        // The header is read in a job; the frame never waits on the file.
        st.source_path = (*r)->paths.front().string();
        // The read of a file picked earlier is dropped, so its headers cannot arrive under the new
        // file's name.
        st.header_job.reset();
        // Kept for poll_dialog_jobs, which maps the headers to these columns once they arrive.
        st.header_job_columns = columns;
        st.header_job = args.jobs.start(
            "table_forge_sync_header",
            [path = st.source_path, format = st.format, delimiter = st.delimiter](jobs::JobContext&) {
              return tf::read_sync_source(path, format, delimiter);
            });
      }
    }
  }
  ImGui::SameLine();
  small_text(st.source_path.empty() ? tr(K::no_file_selected) : std::string_view(st.source_path));
}

// Takes the ended jobs that the filter accepts. The two modules share one job list, so each passes
// a filter for its own kind of target and a callback that updates its own lists.
void poll_sync_jobs(SyncDialogState& st, shell::ModulePanelArgs& args, const SyncWanted& wanted,
                    const SyncApply& apply) {
  const AppLocale lang = current_lang();
  // Every ended job, watched or not, is applied and told on the status line; the watched one also
  // shows its outcome in the dialog.
  for (tf::FinishedSync& f : st.jobs.poll(wanted)) {
    const bool failed = f.outcome.kind == tf::SyncOutcome::Kind::Failed;
    // A renamed live table is named by its new name.
    tf::SyncTarget shown = f.target;
    if (auto* live = std::get_if<sql_pier::LiveTable>(&shown); live && f.outcome.kind == tf::SyncOutcome::Kind::NameChanged)
      live->table = f.outcome.new_name;
    args.status = tf::sync_status_text(lang, shown, f.outcome.message);
    // The outcome is written to the status line before this call, so that a save error from the
    // callback is what remains visible. A failed job changes no lists.
    if (!failed && apply) apply(f);  // a failed save of the lists replaces the status line
    if (f.watched)
      st.status = {failed ? SyncStatus::Kind::Error : SyncStatus::Kind::Success, f.outcome.message};
  }
}

// Takes finished reads before drawing, so the cards and the dialog show their results in the same
// frame.
void show_sync_section(SyncDialogState& st, const SyncView& view, shell::ModulePanelArgs& args) {
  poll_dialog_jobs(st);
  check_rollback(st, view, args);
  // One card for each row of kOps. A click only highlights a card; a double click opens its dialog
  // with a fresh form.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto op = static_cast<tf::SyncOp>(i);
    auto r = tool_card(kOps[i].salt, tr(kOps[i].title), tr(kOps[i].description), st.selected_op == op);
    if (r.clicked) st.selected_op = op;
    if (r.double_clicked) open_operation(st, op, view);
  }
  // The dialog opened in one module is not shown in the other.
  if (st.open_op != tf::SyncOp::None && st.open_for_live == live_view(view)) dialog_window(st, view, args);
}

void show_forge_sync_section(ForgePanel& p, shell::ModulePanelArgs& args) {
  tf::ForgeState& s = p.state;
  // Built again on each frame from the present selection, so an open dialog follows the table
  // selected in the rail.
  SyncView view;
  if (auto target = tf::resolve_selected_table(s)) {
    view.target = tf::ReplicaTarget{target->first, target->second};
    view.table = target->second;
    if (const tf::TableItem* t = tf::selected_table(s))
      for (const tf::ColumnItem& c : t->columns) view.columns.push_back(c.name);
  } else {
    view.error = target.error();
    // A table is selected but cannot be resolved. The flag lets refusal_text give the actual error
    // instead of asking the user to select a table.
    view.selected_unreachable = tf::selected_table(s) != nullptr;
  }
  show_sync_section(sync_dialog_state(), view, args);
}

// Brings TableForge's lists in line with what ended jobs did to the files. The panel calls it on
// each shown frame, whichever tab is open, so a result does not wait for the Sync section to be
// drawn.
void poll_forge_sync_jobs(ForgePanel& p, shell::ModulePanelArgs& args) {
  tf::ForgeState& s = p.state;
  // Jobs on live tables are left in the shared list for the module that owns them.
  const SyncWanted replicas = [](const tf::SyncTarget& t) { return std::holds_alternative<tf::ReplicaTarget>(t); };
  poll_sync_jobs(sync_dialog_state(), args, replicas, [&](const tf::FinishedSync& f) {
    const auto* target = std::get_if<tf::ReplicaTarget>(&f.target);
    if (!target) return;
    // The database whose file the job changed, also when a rename moved the file since.
    const std::string changed = tf::current_replica_path(s, target->db_path);
    // Stays null when no listed database uses that file any more; the list updates are then
    // skipped.
    tf::DatabaseItem* db = nullptr;
    for (tf::DatabaseItem& d : s.schema.databases)
      if (tf::database_file_path(s, d) == changed) db = &d;
    const tf::SyncOutcome& o = f.outcome;
    if (db) {
      // Answers the end iterator when no table has the name, so each use tests for it first.
      auto named = [&](const std::string& name) {
        return std::find_if(db->tables.begin(), db->tables.end(), [&](const tf::TableItem& t) { return t.name == name; });
      };
      using Kind = tf::SyncOutcome::Kind;
      if (o.kind == Kind::Cleared || o.kind == Kind::Imported) {
        if (auto it = named(target->table); it != db->tables.end())
          it->empty = o.kind == Kind::Cleared || o.rows == 0;
      } else if (o.kind == Kind::Cloned && named(o.new_name) == db->tables.end()) {
        tf::TableItem item = tf::new_forge_table_item(o.new_name);
        item.in_file = true;  // the clone made the table in the file
        for (const std::string& c : o.columns) item.columns.push_back(tf::new_forge_column_item(c));
        if (!item.columns.empty()) item.selected_column = item.columns.front().id;
        item.empty = true;
        auto at = named(o.old_name);
        // The clone goes right below its source: with a, b and c, a copy of b becomes the third
        // entry. If the source is no longer listed it goes to the end, as stepping past the end
        // iterator is not allowed.
        db->tables.insert(at == db->tables.end() ? db->tables.end() : at + 1, std::move(item));
        tf::save_schema(s, args.status);
      } else if (o.kind == Kind::NameChanged) {
        // Only the name changes; the entry keeps its id, columns and place in the list.
        if (auto it = named(o.old_name); it != db->tables.end()) {
          it->name = o.new_name;
          tf::save_schema(s, args.status);
        }
      }
    }
    // Runs after each successful replica job, also when no listed database matched, because rows
    // loaded earlier may no longer be what the file holds.
    tf::forget_sample(s);
  });
}

}  // namespace wd::panels::forge
