// The Fill and Deduplicate sections of the Scripts tab: their cards and dialogs. Apply runs the
// tool on the selected replica table as a job; its outcome closes the dialog or leaves it open
// with the failure in the status line.
#include <imgui.h>

#include <algorithm>

#include "common/text.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/table_forge/data_tools.hpp"
#include "panels/table_forge/parts.hpp"
#include "shell/module_registry.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::panels::forge {

using K = TextKey;
namespace tf = table_forge;

namespace {

// Gathers the inputs for filling a column or removing duplicate rows, and hands them to the
// callbacks of a DataToolHost. The cards write the choice of tool into FillDialog and
// DedupeDialog; the dialog windows read and edit the same state on every frame, and Apply calls
// the host. dedupe_rules turns the ticked rule kinds, their choices and columns into KeepRule
// values and refuses a column the table does not have. show_data_tool_windows connects this to
// TableForge and takes in the last job's outcome before it draws, so a dialog closed by success
// does not appear again in that frame.
std::vector<std::string> data_table_columns(const tf::ForgeState& s) {
  std::vector<std::string> out;
  if (const tf::TableItem* t = tf::selected_table(s))
    for (const tf::ColumnItem& c : t->columns) out.push_back(c.name);
  return out;
}

// Changes ASCII letters only, whatever the locale; the bytes of multibyte UTF-8 characters stay as
// they are.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void small_label(std::string_view text) { paint::label(text, 12, palette::kMutedText); }

// Edits the string through a fixed buffer that holds up to 511 bytes and a terminator. Returns
// true only in a frame where the user changed the text; in other frames `text` is left untouched.
bool input_line(const char* id, std::string& text, std::string_view hint, float width) {
  char buf[512];
  const std::size_t n = std::min(text.size(), sizeof buf - 1);
  std::copy_n(text.data(), n, buf);
  buf[n] = 0;
  ImGui::SetNextItemWidth(width);
  const std::string h(hint);
  if (!ImGui::InputTextWithHint(id, h.c_str(), buf, sizeof buf)) return false;
  text = buf;
  return true;
}

// A combo of the table's columns showing `value` or the "Column" placeholder.
void data_column_combo(const std::string& id, std::string& value, const std::vector<std::string>& columns) {
  float w = 0;
  for (const std::string& c : columns) w = std::max(w, paint::text_width(c, 11.5f));
  // The combo is as wide as the longest name plus 30, at least 48, but never wider than the room
  // left. A widest name of 100 gives 130, one of 10 gives 48.
  ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, std::max(w + 30, 48.0f)));
  const bool empty = value.empty();
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(empty ? palette::kMutedText : palette::kText));
  const std::string shown = empty ? std::string(tr(K::column)) : value;
  const bool open = ImGui::BeginCombo(id.c_str(), shown.c_str());
  // Popped before the list is drawn, so the muted placeholder colour applies to the closed combo's
  // text and not to the column names in the list.
  ImGui::PopStyleColor();
  if (open) {
    for (const std::string& c : columns)
      if (ImGui::Selectable(c.c_str(), c == value)) value = c;
    // EndCombo may be called only when BeginCombo returned true.
    ImGui::EndCombo();
  }
}

struct FillModeText {
  TextKey title;
  TextKey description;
};
// Indexed by the numeric value of FillMode, both for the cards and for the dialog, so the order
// here must follow the enum.
constexpr FillModeText kFillModes[] = {
    {K::fill_blanks, K::replace_empty_cells_with_a},
    {K::format_dates, K::normalize_date_time_text_in},
    {K::fill_from_previous_row, K::fill_sentinel_cells_from_the_1522},
    {K::fill_from_next_row, K::fill_sentinel_cells_from_the_1523},
    {K::trim_whitespace, K::strip_leading_and_trailing_spaces},
};

// `format` is the strftime pattern stored in the request. The dialog finds the chip to highlight
// by comparing this text with the current output format.
struct DateChip {
  const char* label;  // nullptr: the "Date time" text
  const char* format;
};
constexpr DateChip kDateChips[] = {
    {"YYYY-MM-DD", "%Y-%m-%d"}, {"YYYY/MM/DD", "%Y/%m/%d"}, {"DD/MM/YYYY", "%d/%m/%Y"}, {nullptr, "%Y-%m-%d %H:%M:%S"}};

// `choices` is indexed by the value kept in DedupeDialog::choices, and the rule's own index in
// kRuleKinds is the `kind` used throughout: 0 for the date rule, 1 and 2 for the ID rules.
struct RuleKindText {
  const char* title;
  const char* subtitle;
  const char* choices[2];
};
// Fixed English texts of the rule cards.
constexpr RuleKindText kRuleKinds[] = {
    {"By date", "Keep the newest or oldest date among duplicates", {"Latest", "Earliest"}},
    {"ID ascending", "Sort ID ascending, keep max or min", {"Keep max", "Keep min"}},
    {"ID descending", "Sort ID descending, keep max or min", {"Keep max", "Keep min"}},
};

// Closes the dialog and unticks all rule cards. The match columns, the choices and the rule
// columns are kept, so the next opening starts from them.
void reset_dedupe_dialog(DedupeDialog& d) {
  d.dialog_open = false;
  d.highlighted.reset();
  d.rule_kinds.clear();
}

}  // namespace

// open_mode is both the open flag and the index of the mode shown. The early return has to stay
// ahead of the kFillModes lookup, because the closed value names no mode.
void show_fill_dialog_window(FillDialog& d, const DataToolHost& host) {
  if (d.open_mode >= tf::kFillNone) return;
  const auto mode = static_cast<tf::FillMode>(d.open_mode);
  const FillModeText& t = kFillModes[d.open_mode];
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 190, centre.y - 120), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(380, 0), ImGuiCond_FirstUseEver);
  bool open = true;
  // ImGui takes the window's identity from the part after ###, so a translated title can change
  // without losing the window's position. The mode key in it gives each mode a window of its own.
  const std::string title = std::string(tr(t.title)) + "###forge_fill_dialog" + tf::fill_mode_key(mode);
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    paint::drag_only_title_strip();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    // The column choice and the radio buttons are stops of Tab too: the column comes first.
    ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
    ImGui::Dummy(ImVec2(360, 0));
    small_label(tr(t.description));
    const std::vector<std::string>& columns = host.columns;
    tf::FillRequest& r = d.request;
    if (columns.empty()) {
      small_label(tr(K::select_a_table_first));
    } else {
      small_label(tr(K::column));
      data_column_combo(std::string("##fill_col") + tf::fill_mode_key(mode), r.column, columns);
      switch (mode) {
        case tf::FillMode::FillBlanks:
          small_label(tr(K::fill_empty_cells_with));
          input_line("##fill_value", r.fill_value, tr(K::value_1550), 280);
          break;
        case tf::FillMode::FormatDates:
          small_label(tr(K::output_format));
          for (std::size_t i = 0; i < std::size(kDateChips); ++i) {
            if (i) ImGui::SameLine(0, 4);
            const std::string label = kDateChips[i].label ? kDateChips[i].label : std::string(tr(K::date_time));
            // The explicit width keeps a chip from taking the whole line, which lets the next one
            // sit beside it. With a format that matches no chip, none is highlighted.
            if (ImGui::Selectable((label + "##chip").c_str(), r.output_format == kDateChips[i].format, 0,
                                  ImVec2(paint::text_width(label, ImGui::GetFontSize()), 0)))
              r.output_format = kDateChips[i].format;
          }
          // Edits the same string the chips set, so a typed pattern equal to a chip's format
          // highlights that chip.
          input_line("##fill_format", r.output_format, tr(K::strftime_format_e_g_y), 280);
          break;
        case tf::FillMode::TrimWs: small_label(tr(K::trim_leading_and_trailing_whitespace)); break;
        case tf::FillMode::FillFromPrev:
        case tf::FillMode::FillFromNext: {
          small_label(tr(K::only_fill_cells_that_currently));
          // The radio buttons work on the enum's number: 0 for the dash, 1 for empty, 2 for the
          // custom text. SentinelChoice must keep these values.
          int choice = static_cast<int>(r.sentinel);
          ImGui::RadioButton("-", &choice, 0);
          ImGui::SameLine();
          ImGui::RadioButton(std::string(tr(K::empty_3205)).c_str(), &choice, 1);
          ImGui::SameLine();
          ImGui::RadioButton("##custom", &choice, 2);
          ImGui::SameLine();
          // Typing in the custom field, or just having it active, selects the custom radio button.
          // IsItemActive refers to the item drawn last, so nothing may be drawn between the field
          // and this test.
          if (input_line("##custom_sentinel", r.custom_sentinel, tr(K::custom), 100) || ImGui::IsItemActive()) choice = 2;
          r.sentinel = static_cast<tf::SentinelChoice>(choice);
          break;
        }
      }
    }
    // Apply and Cancel from the right edge.
    const bool running = host.running;
    const float apply_w = paint::text_width(tr(K::apply), ImGui::GetFontSize()) + 28;
    const float cancel_w = paint::text_width(tr(K::cancel), ImGui::GetFontSize()) + 28;
    // Moves right by the free width less both buttons and the gap of 8. From x 8 with 360 free and
    // buttons of 70 and 80, the row starts at 210. The max keeps it from moving left of the cursor
    // in a narrow window.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - apply_w - cancel_w - 8));
    // Takes effect on the next frame; the rest of this one goes on with `mode` and `t`, which were
    // read at the top.
    if (cancel_button(tr(K::cancel), 28)) d.open_mode = tf::kFillNone;
    ImGui::SameLine();
    ImGui::BeginDisabled(columns.empty() || r.column.empty() || running);
    // The dialog stays open after Apply. It is closed by close_data_tool_dialog when the job has
    // succeeded, so the inputs are still there after a failure.
    if (accent_button(tr(K::apply), 28) && host.fill) host.fill(r, mode, std::string(tr(t.title)));
    ImGui::EndDisabled();
    ImGui::PopItemFlag();
    ImGui::PopStyleVar();
  }
  // ImGui requires End after every Begin, also when Begin returned false, so it stands outside the
  // block.
  ImGui::End();
  if (!open) d.open_mode = tf::kFillNone;
}

// Shows the match columns and one block for each ticked rule. Unlike the fill dialog, it checks
// its inputs again on Apply and can refuse them through `status`.
void show_dedupe_dialog_window(DedupeDialog& d, const DataToolHost& host, std::string& status) {
  if (!d.dialog_open) return;
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 220, centre.y - 180), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(440, 0), ImGuiCond_FirstUseEver);
  bool open = true;
  const std::string title = std::string(tr(K::deduplicate)) + "###forge_dedupe_dialog";
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    ImGui::Dummy(ImVec2(400, 0));
    const std::vector<std::string>& columns = host.columns;
    paint::wrapped_label(tr(K::rows_that_share_the_match), 12, palette::kMutedText, ImGui::GetContentRegionAvail().x);
    if (columns.empty()) {
      small_label(tr(K::select_a_database_table_first_1335));
    } else {
      small_label(tr(K::match_columns_duplicate_keys));
      // The list grows with the columns up to 120 pixels and scrolls beyond that. With rows of 25
      // pixels, three columns give 83 and ten give 120.
      const float list_h = std::min(120.0f, static_cast<float>(columns.size()) * ImGui::GetFrameHeightWithSpacing() + 8);
      if (ImGui::BeginChild("##match_columns", ImVec2(0, list_h), false)) {
        for (const std::string& c : columns) {
          bool ticked = std::find(d.match_columns.begin(), d.match_columns.end(), c) != d.match_columns.end();
          if (ImGui::Checkbox((c + "##match").c_str(), &ticked)) {
            if (ticked) d.match_columns.push_back(c);
            else std::erase(d.match_columns, c);
          }
        }
      }
      ImGui::EndChild();
      small_label(tr(K::keep_rules_priority_top_bottom));
      if (d.rule_kinds.empty()) small_label(tr(K::enable_at_least_one_rule));
      // The rules stand in the order they were ticked, which is also their priority: dedupe_rules
      // passes them on in the same order.
      for (std::uint8_t kind : d.rule_kinds) {
        const RuleKindText& t = kRuleKinds[kind];
        // Both ID rules have radio buttons with the same captions, and every rule has the same
        // combo ID. Without this scope ImGui would treat them as one widget.
        ImGui::PushID(kind);
        paint::label(t.title, 12, palette::kText);
        int choice = d.choices[kind];
        ImGui::RadioButton(t.choices[0], &choice, 0);
        ImGui::SameLine();
        ImGui::RadioButton(t.choices[1], &choice, 1);
        d.choices[kind] = static_cast<std::uint8_t>(choice);
        small_label(tr(K::column));
        ImGui::SameLine();
        auto it = d.rule_columns.find(kind);
        // A stored column is shown as it is, even if the table lacks it; the default is worked out
        // only for a rule that has no entry yet.
        std::string value = it != d.rule_columns.end() ? it->second : default_rule_column(columns, kind, d.rule_columns);
        data_column_combo("##dedupe_rule_col", value, columns);
        // Stores the default as well as a choice made by hand, so the check for Apply below and
        // dedupe_rules work with the column the user sees.
        d.rule_columns[kind] = value;
        ImGui::PopID();
      }
    }
    // Tests only that something is chosen in each place. Whether the chosen columns exist is
    // tested by dedupe_rules when Apply is pressed.
    const bool allowed = !columns.empty() && !d.match_columns.empty() && !d.rule_kinds.empty() &&
                         std::all_of(d.rule_kinds.begin(), d.rule_kinds.end(), [&](std::uint8_t k) {
                           auto it = d.rule_columns.find(k);
                           return it != d.rule_columns.end() && !it->second.empty();
                         });
    ImGui::BeginDisabled(!allowed || host.running);
    if (accent_button(tr(K::apply), 28)) {
      auto rules = dedupe_rules(d, columns);
      if (!rules) status = host.module + ": " + tr_fmt(current_lang(), K::deduplicate_failed, {rules.error()});
      else if (host.dedupe) host.dedupe(d.match_columns, *rules);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (cancel_button(tr(K::cancel), 28)) reset_dedupe_dialog(d);
    ImGui::PopStyleVar();
  }
  ImGui::End();
  if (!open) reset_dedupe_dialog(d);
}

// Tries in turn the column already chosen for this kind if the table still has it, a column whose
// name suggests the kind, and the first column. The result is empty only when there are no columns
// or the first one has an empty name.
std::string default_rule_column(const std::vector<std::string>& columns, std::uint8_t kind,
                                const std::map<std::uint8_t, std::string>& chosen) {
  if (auto it = chosen.find(kind); it != chosen.end())
    if (std::find(columns.begin(), columns.end(), it->second) != columns.end()) return it->second;
  static const char* const date_words[] = {"date", "time", "created", "updated", "datetime", "ts"};
  static const char* const id_words[] = {"uuid", "guid", "uid", "id"};
  // The word order decides before the column order: each word is tried on all columns before the
  // next word. For the date rule, the columns "created" and "birth_date" give "birth_date",
  // because "date" is tried first.
  auto search = [&](auto& words) -> std::optional<std::string> {
    for (const char* w : words)
      for (const std::string& c : columns)
        if (lower(c).find(w) != std::string::npos) return c;
    return std::nullopt;
  };
  if (auto hit = kind == 0 ? search(date_words) : search(id_words)) return *hit;
  return columns.empty() ? std::string() : columns.front();
}

// Stops at the first problem and returns its message in the current language; no partial list is
// returned. An empty match list is not refused here, the disabled Apply button covers that case.
Result<std::vector<tf::KeepRule>> dedupe_rules(const DedupeDialog& d, const std::vector<std::string>& columns) {
  auto has = [&](const std::string& c) { return std::find(columns.begin(), columns.end(), c) != columns.end(); };
  for (const std::string& m : d.match_columns)
    if (!has(m)) return fail(tr_fmt(current_lang(), K::match_column_was_not_found, {m}));
  std::vector<tf::KeepRule> rules;
  for (std::uint8_t kind : d.rule_kinds) {
    auto it = d.rule_columns.find(kind);
    if (it == d.rule_columns.end() || it->second.empty())
      return fail(tr_fmt(current_lang(), K::pick_a_column_for, {kRuleKinds[kind].title}));
    if (!has(it->second)) return fail(tr_fmt(current_lang(), K::order_column_was_not_found, {it->second}));
    // Packs kind and choice into one number, two per kind. "ID ascending" is kind 1 and "Keep min"
    // is choice 1, so that rule becomes 2 * 1 + 1 = 3.
    rules.push_back(tf::KeepRule{static_cast<std::uint8_t>(2 * kind + d.choices[kind]), it->second});
  }
  if (rules.empty()) return fail(std::string(tr(K::enable_at_least_one_keep)));
  return rules;
}

void show_fill_cards(FillDialog& d, const std::vector<std::string>& columns) {
  for (std::uint8_t m = 0; m < 5; ++m) {
    const std::string id = std::string("fill_") + tf::fill_mode_key(static_cast<tf::FillMode>(m));
    auto r = tool_card(id, tr(kFillModes[m].title), tr(kFillModes[m].description), d.selected_mode == m);
    if (r.clicked) d.selected_mode = m;
    // Opening fills in the first column only when none is set, so a column picked earlier is kept.
    if (r.double_clicked) {
      d.selected_mode = d.open_mode = m;
      if (d.request.column.empty() && !columns.empty()) d.request.column = columns.front();
    }
  }
}

void show_dedupe_cards(DedupeDialog& d, const std::vector<std::string>& columns) {
  for (std::uint8_t kind = 0; kind < 3; ++kind) {
    const RuleKindText& t = kRuleKinds[kind];
    const bool ticked = std::find(d.rule_kinds.begin(), d.rule_kinds.end(), kind) != d.rule_kinds.end();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    auto r = tool_card(std::string("dedupe_") + std::to_string(kind), t.title, t.subtitle, ticked || d.highlighted == kind);
    // Reads the rectangle of the item drawn last, so this must directly follow tool_card.
    const ImVec2 bottom = ImGui::GetItemRectMax();
    // The check box in the card's left 28 pixels ticks and unticks the rule.
    const ImVec2 box(top.x + 17, (top.y + bottom.y) / 2);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The box reaches from 10 to 24 pixels from the card's left edge, inside the area of 28 pixels
    // that takes the click.
    draw->AddRect(ImVec2(box.x - 7, box.y - 7), ImVec2(box.x + 7, box.y + 7), IM_COL32(78, 88, 104, 255), 3);
    if (ticked) paint::icon_centred(draw, box, palette::kText, 0xE06C, 12);
    const bool on_box = ImGui::IsMouseHoveringRect(top, ImVec2(top.x + 28, bottom.y));
    if (r.clicked) {
      d.highlighted = kind;
      // A click elsewhere on the card only highlights it. A newly ticked rule goes to the end of
      // the list and so gets the lowest priority.
      if (on_box) {
        if (ticked) std::erase(d.rule_kinds, kind);
        else d.rule_kinds.push_back(kind);
      }
    }
    if (r.double_clicked) {
      d.highlighted = kind;
      // The double-clicked rule is ticked only if no other is; otherwise the dialog opens with the
      // rules already ticked.
      if (d.rule_kinds.empty()) d.rule_kinds = {kind};
      // Drops match columns the current table does not have, such as those left from another
      // table. If none remain, the first column is taken.
      std::erase_if(d.match_columns, [&](const std::string& m) {
        return std::find(columns.begin(), columns.end(), m) == columns.end();
      });
      if (d.match_columns.empty() && !columns.empty()) d.match_columns = {columns.front()};
      // Keeps each rule's column if the table has it and replaces it with a default if not, so the
      // dialog opens with columns that exist.
      for (std::uint8_t k : d.rule_kinds) d.rule_columns[k] = default_rule_column(columns, k, d.rule_columns);
      d.dialog_open = true;
    }
  }
}

void close_data_tool_dialog(FillDialog& fill, DedupeDialog& dedupe, bool was_dedupe, bool succeeded) {
  if (!succeeded) return;
  if (was_dedupe) reset_dedupe_dialog(dedupe);
  else fill.open_mode = tf::kFillNone;
}

void show_fill_section(ForgePanel& p) { show_fill_cards(p.fill, data_table_columns(p.state)); }
void show_dedupe_section(ForgePanel& p) { show_dedupe_cards(p.dedupe, data_table_columns(p.state)); }

void show_data_tool_windows(ForgePanel& p, shell::ModulePanelArgs& args) {
  // A finished tool job closes its dialog on success; a failure leaves it open.
  if (p.state.tool_outcome) {
    close_data_tool_dialog(p.fill, p.dedupe, p.state.tool_is_dedupe, *p.state.tool_outcome);
    // Clears the outcome so that it counts once; otherwise it would close the next dialog opened
    // as well.
    p.state.tool_outcome.reset();
  }
  // Built anew on each frame. The callbacks capture `p` and `args` by reference, so the host must
  // not outlive this call.
  DataToolHost host;
  host.columns = data_table_columns(p.state);
  host.running = tf::tool_running(p.state);
  host.fill = [&](const tf::FillRequest& r, tf::FillMode mode, const std::string& label) {
    tf::start_fill(p.state, args.jobs, r, mode, label, args.status);
  };
  host.dedupe = [&](const std::vector<std::string>& match, const std::vector<tf::KeepRule>& rules) {
    tf::start_dedupe(p.state, args.jobs, match, rules, args.status);
  };
  show_fill_dialog_window(p.fill, host);
  show_dedupe_dialog_window(p.dedupe, host, args.status);
}

}  // namespace wd::panels::forge
