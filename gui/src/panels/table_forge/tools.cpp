// The Scripts tab: the tool sections with their cards, and the column recipe dialog that runs a
// recipe on the selected replica table in a job.
#include <imgui.h>

#include <algorithm>

#include "common/text.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/table_forge/data_tools.hpp"
#include "panels/table_forge/parts.hpp"
#include "panels/table_forge/sync_section.hpp"
#include "shell/module_registry.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::panels::forge {

using K = TextKey;
namespace tf = table_forge;

namespace {

// One recipe's card and dialog text. The keys are translated on each draw; the salt is fixed text
// that goes into the ImGui IDs of both the card and the dialog window, so it must differ between
// recipes and must not depend on the language.
struct RecipeText {
  TextKey title;
  TextKey subtitle;
  const char* salt;
};
// Indexed by the numeric value of RecipeKind, both for the cards and for the open dialog, so the
// rows must stay in the enum's order. A new row also needs the loop bound in show_recipe_cards
// raised.
constexpr RecipeText kRecipes[] = {
    {K::split_by_delimiter, K::take_first_last_parts_of, "split_delim"},
    {K::extract_from_json, K::extract_a_value_from_a, "extract_json"},
    {K::join_columns, K::concatenate_several_columns_with_one, "join_cols"},
};

// Empty when no table is selected; the dialog then shows its "select a table" line instead of the
// form.
std::vector<std::string> table_columns(const tf::ForgeState& s) {
  std::vector<std::string> out;
  if (const tf::TableItem* t = tf::selected_table(s))
    for (const tf::ColumnItem& c : t->columns) out.push_back(c.name);
  return out;
}

// Passes both ends of the view because a string_view need not end in a zero byte. The text is
// drawn unformatted, so a % in a column name or an error stays literal.
void label(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kMutedText));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

// Edits the string through a fixed buffer of 511 bytes plus the closing zero. The string is
// written back only in a frame where the user changed the field, so merely drawing it never alters
// the value.
bool input_text(const char* id, std::string& text) {
  char buf[512];
  const std::size_t n = std::min(text.size(), sizeof buf - 1);
  std::copy_n(text.data(), n, buf);
  buf[n] = 0;
  ImGui::SetNextItemWidth(-1);
  if (!ImGui::InputText(id, buf, sizeof buf)) return false;
  text = buf;
  return true;
}

void column_combo(const char* id, std::string& column, const std::vector<std::string>& columns) {
  ImGui::SetNextItemWidth(-1);
  // The temporary string behind c_str() lives until the whole condition is evaluated, so it is
  // still valid while BeginCombo reads it.
  if (ImGui::BeginCombo(id, column.empty() ? std::string(tr(K::column)).c_str() : column.c_str())) {
    for (const std::string& c : columns)
      if (ImGui::Selectable(c.c_str(), c == column)) column = c;
    ImGui::EndCombo();
  }
}

}  // namespace

// Lays out the card by hand: it measures the wrapped texts first, reserves that area with an
// invisible button, then paints over it. The caller decides what a click or a double click means.
ToolCardResponse tool_card(std::string_view id, std::string_view title, std::string_view subtitle, bool selected) {
  ImGui::PushID(id.data(), id.data() + id.size());
  const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const std::string_view hint = tr(K::double_click);
  const float hint_w = ImGui::CalcTextSize(hint.data(), hint.data() + hint.size()).x;
  // Leaves 30 px on the left and the hint with 16 px of space on the right. With a 400 px card and
  // an 80 px hint the texts wrap at 400 - 30 - 96 = 274; the floor of 32 keeps the width positive
  // in a very narrow pane.
  const float wrap = std::max(w - 30 - (hint_w + 16), 32.0f);
  const ImVec2 ts = ImGui::CalcTextSize(title.data(), title.data() + title.size(), false, wrap);
  const ImVec2 ss = ImGui::CalcTextSize(subtitle.data(), subtitle.data() + subtitle.size(), false, wrap);
  // Top margin 6, title, gap 2, subtitle, bottom margin 6. Two 13 px lines give exactly the
  // minimum of 40; a subtitle wrapped to 26 px gives 53. The drawing offsets below (6, then 8 +
  // title height) must match these numbers.
  const float h = std::max(ts.y + 6 + 2 + ss.y + 6, 40.0f);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ToolCardResponse r;
  r.clicked = ImGui::InvisibleButton("card", ImVec2(w, h));
  const bool hovered = ImGui::IsItemHovered();
  // ImGui reports the double click on the second press but the button's click on release, so the
  // two flags normally arrive in different frames.
  r.double_clicked = hovered && ImGui::IsMouseDoubleClicked(0);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", std::string(tr(K::double_click_to_open_the)).c_str());
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + w, pos.y + h);
  if (selected) draw->AddRectFilled(pos, end, palette::kSelectedRow, 5);
  else if (hovered) draw->AddRectFilled(pos, end, IM_COL32(19, 23, 26, 140), 5);
  draw->AddText(nullptr, 0, ImVec2(pos.x + 30, pos.y + 6), palette::kText, title.data(), title.data() + title.size(), wrap);
  draw->AddText(nullptr, 0, ImVec2(pos.x + 30, pos.y + 8 + ts.y), palette::kMutedText, subtitle.data(),
                subtitle.data() + subtitle.size(), wrap);
  draw->AddText(ImVec2(end.x - 8 - hint_w, pos.y + (h - ImGui::GetTextLineHeight()) / 2),
                hovered ? palette::kMutedText : IM_COL32(91, 98, 109, 179), hint.data(), hint.data() + hint.size());
  ImGui::PopID();
  return r;
}

void show_scripts_tab(ForgePanel& p, shell::ModulePanelArgs& args) {
  // The pane does not scroll by itself: the cards and sections scroll in their own area.
  ImGui::BeginChild("table_forge_scripts", ImVec2(0, 0), false);
  ImGui::TextUnformatted(std::string(tr(K::recipes)).c_str());
  show_recipe_cards(p.recipes, table_columns(p.state));
  ImGui::Spacing();
  ImGui::TextUnformatted(std::string(tr(K::fill_822)).c_str());
  show_fill_section(p);
  ImGui::Spacing();
  ImGui::TextUnformatted(std::string(tr(K::deduplicate)).c_str());
  show_dedupe_section(p);
  ImGui::Spacing();
  ImGui::TextUnformatted(std::string(tr(K::sync_823)).c_str());
  show_forge_sync_section(p, args);  // the Sync cards and their dialog (sync_section.cpp)
  ImGui::Spacing();
  ImGui::EndChild();
}

// A click only highlights a card; a double click also opens its dialog by setting d.open, which
// show_recipe_dialog_window reads.
void show_recipe_cards(RecipeDialog& d, const std::vector<std::string>& columns) {
  for (std::size_t i = 0; i < 3; ++i) {
    const auto kind = static_cast<tf::RecipeKind>(i);
    auto r = tool_card(kRecipes[i].salt, tr(kRecipes[i].title), tr(kRecipes[i].subtitle), d.highlighted == kind);
    if (r.clicked) d.highlighted = kind;
    if (r.double_clicked) {
      d.highlighted = d.open = kind;
      d.recipe.kind = kind;
      // Only empty fields are filled in, so a column picked earlier survives closing and reopening
      // the dialog.
      if (d.recipe.source_column.empty() && !columns.empty()) d.recipe.source_column = columns.front();
      if (kind == tf::RecipeKind::Join && d.recipe.join_columns.empty() && !columns.empty())
        d.recipe.join_columns.push_back(columns.front());
    }
  }
}

// Takes in the ended job's outcome before drawing, and clears it so that it counts once: a success
// left in place would close the next dialog the user opens.
void show_recipe_window(ForgePanel& p, shell::ModulePanelArgs& args) {
  if (p.state.recipe_outcome) {
    recipe_job_ended(p.recipes, *p.state.recipe_outcome);
    p.state.recipe_outcome.reset();
  }
  RecipeHost host;
  host.columns = table_columns(p.state);
  host.running = p.state.recipe_job.running();
  // Captures p and args by reference, which is fine because the host is used only during the call
  // below and is not kept.
  host.apply = [&](const tf::Recipe& r) { tf::start_recipe(p.state, args.jobs, r, args.status); };
  host.status = &args.status;
  host.caption = [](const std::string& message) { return "TableForge: " + message; };
  show_recipe_dialog_window(p.recipes, host);
}

// After a failure the dialog stays open with its fields, so the user can correct them and apply
// again.
void recipe_job_ended(RecipeDialog& d, bool succeeded) {
  if (succeeded) d.open.reset();
}

namespace {

// The join recipe's columns in tick order, its order line and its delimiter choice.
void join_fields(RecipeDialog& d, const std::vector<std::string>& columns) {
  tf::Recipe& r = d.recipe;
  label(tr(K::columns_to_join_order_check));
  // One row per column up to 140 px, beyond which the list scrolls. With 23 px rows, 3 columns
  // take 73 px, while 10 would need 234 and get 140.
  const float list_h = std::min(140.0f, static_cast<float>(columns.size()) * ImGui::GetFrameHeightWithSpacing() + 4);
  if (ImGui::BeginChild("##join_columns", ImVec2(0, list_h), false)) {
    for (const std::string& c : columns) {
      bool ticked = std::find(r.join_columns.begin(), r.join_columns.end(), c) != r.join_columns.end();
      if (ImGui::Checkbox(c.c_str(), &ticked)) {
        // Appending makes the tick order the join order: ticking b and then a joins b → a.
        // Unticking a column and ticking it again moves it to the end.
        if (ticked) r.join_columns.push_back(c);
        else std::erase(r.join_columns, c);
      }
    }
  }
  // ImGui requires EndChild even when BeginChild returned false.
  ImGui::EndChild();
  if (!r.join_columns.empty()) {
    std::string order;
    for (const std::string& c : r.join_columns) order += (order.empty() ? "" : " \u2192 ") + c;
    paint::label(tr_fmt(current_lang(), K::order_7251, {order}), 11, palette::kMutedText);
  }
}

void join_delimiter_row(RecipeDialog& d) {
  label(tr(K::delimiter_826));
  // Choices 0 to 3 are the listed delimiters and 4 is the custom field; the number is cast to and
  // from JoinDelimiter, so the labels must follow that enum's order.
  int choice = static_cast<int>(d.join_delimiter);
  const std::string tab(tr(K::tab));
  const char* labels[] = {",", ";", tab.c_str(), "|"};
  for (int i = 0; i < 4; ++i) {
    ImGui::RadioButton((std::string(labels[i]) + "##join_delim" + std::to_string(i)).c_str(), &choice, i);
    ImGui::SameLine(0, 8);
  }
  ImGui::RadioButton("##join_delim_custom", &choice, 4);
  ImGui::SameLine(0, 8);
  char buf[256];
  const std::size_t n = std::min(d.custom_delimiter.size(), sizeof buf - 1);
  std::copy_n(d.custom_delimiter.data(), n, buf);
  buf[n] = 0;
  ImGui::SetNextItemWidth(100);
  const std::string hint(tr(K::delimiter_1549));
  if (ImGui::InputTextWithHint("##join_custom", hint.c_str(), buf, sizeof buf)) d.custom_delimiter = buf;
  // Refers to the item drawn last, so it must directly follow the text field.
  if (ImGui::IsItemActive()) choice = 4;  // focusing or typing in the field picks the custom choice
  d.join_delimiter = static_cast<tf::JoinDelimiter>(choice);
}

}  // namespace

// Draws the form for the recipe in d.open and hands a checked recipe to host.apply. Applying does
// not close the window; that happens through recipe_job_ended, Cancel or the window's close
// button.
void show_recipe_dialog_window(RecipeDialog& d, const RecipeHost& host) {
  if (!d.open) return;
  const RecipeText& t = kRecipes[static_cast<std::size_t>(*d.open)];
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 220, centre.y - 180), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(440, 0), ImGuiCond_FirstUseEver);
  bool open = true;
  // Only the part from ### on makes the window's ID, so the title can change with the language
  // while each recipe keeps its own window position.
  const std::string title = std::string(tr(t.title)) + "###forge_recipe_dialog" + t.salt;
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    tf::Recipe& r = d.recipe;
    r.kind = *d.open;
    label(tr(t.subtitle));
    const std::vector<std::string>& columns = host.columns;
    if (columns.empty()) {
      label(tr(K::select_a_database_table_first_1335));
    } else {
      if (r.kind == tf::RecipeKind::Join) {
        join_fields(d, columns);
      } else {
        label(tr(K::column));
        column_combo("##recipe_source", r.source_column, columns);
      }
      if (r.kind == tf::RecipeKind::Split) {
        label(tr(K::delimiter_826));
        input_text("##split_delim", r.delimiter);
        int count = static_cast<int>(r.part_count);
        label(tr(K::parts_to_keep));
        ImGui::SetNextItemWidth(-1);
        // Clamped while still signed: -5 becomes 1 instead of wrapping to a huge unsigned count,
        // and 1500 becomes 999.
        if (ImGui::InputInt("##parts", &count)) r.part_count = static_cast<std::uint32_t>(std::clamp(count, 1, 999));
        ImGui::Checkbox(std::string(tr(K::take_the_last_parts)).c_str(), &r.take_last);
        ImGui::Checkbox(std::string(tr(K::trim_each_part)).c_str(), &r.trim_parts);
      }
      if (r.kind == tf::RecipeKind::ExtractJson) {
        label(tr(K::path_formula_e_g_user));
        input_text("##json_path", r.json_path);
        label(tr(K::sample_cell_paste_to_test));
        input_text("##sample_cell", d.sample_cell);
        if (ghost_button(tr(K::test_formula), 28)) {
          auto v = tf::recipe_formula_value(d.sample_cell, r.json_path);
          // Holds either the extracted value or the error text, and stays on show until the next
          // test.
          d.test_result = v ? *v : v.error();
        }
        if (!d.test_result.empty()) label(tr_fmt(current_lang(), K::result, {d.test_result}));
      }
      if (r.kind == tf::RecipeKind::Join) join_delimiter_row(d);
      label(tr(K::new_column_suffix));
      input_text("##suffix", r.suffix);
      const std::string name = tf::recipe_column_name(r);
      // Compared without regard to ASCII case, as SQLite does for column names: with a column
      // "Total" present, "total" counts as taken and Apply is disabled.
      const bool exists = !name.empty() && std::any_of(columns.begin(), columns.end(),
                                                       [&](const std::string& c) { return ascii_iequals(c, name); });
      label(tr_fmt(current_lang(), K::new_column, {name}));
      if (exists) label(tr(K::new_column_name_already_exists));
      ImGui::BeginDisabled(exists || host.running);
      if (accent_button(tr(K::apply), 28)) {
        // The join delimiter goes into a copy, so the delimiter typed for the Split recipe, which
        // shares this field, is not overwritten.
        tf::Recipe run = r;
        if (run.kind == tf::RecipeKind::Join) run.delimiter = tf::join_delimiter_text(d.join_delimiter, d.custom_delimiter);
        // A refusal leaves the dialog open with the fields as they are.
        if (auto ok = tf::check_recipe(run, columns); !ok) {
          if (host.status) {
            const std::string message = tr_fmt(current_lang(), K::failed_3204, {std::string(tr(t.title)), ok.error()});
            *host.status = host.caption ? host.caption(message) : message;
          }
        } else if (host.apply) {
          host.apply(run);
        }
      }
      ImGui::EndDisabled();
      ImGui::SameLine();
    }
    // Outside the column check, so the dialog can be cancelled without a table too. Cancelling
    // only closes the window: the fields keep their values and a running job goes on.
    if (cancel_button(tr(K::cancel), 28)) open = false;
  }
  // End is needed even when Begin returned false, and d.open is reset only after it, once nothing
  // in the window reads it any more.
  ImGui::End();
  if (!open) d.open.reset();
}

}  // namespace wd::panels::forge
