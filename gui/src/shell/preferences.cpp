/*
 * Draws the preferences window each frame from values kept in the mem store between frames: an
 * open flag, a working copy of the module list, the picker's state and the selected tab.
 * open_preferences fills the first three; show_preferences_window then loads them, lets the
 * current page edit the local copies by reference and stores them again at its end. The module
 * list reaches the caller only as the return value of the frame that accepts Save, while the
 * language is written straight through the caller's reference.
 */
#include "shell/preferences.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>

#include "id_memory.hpp"
#include "palette.hpp"
#include "wd/paint.hpp"
#include "shell/language_list.hpp"
#include "shell/title_bar_drag.hpp"
#include "shell/tab_page.hpp"
#include "wd/buttons.hpp"

namespace wd::shell {

namespace {

using namespace palette;

ImGuiID open_id() { return mem::make_id("workdeck_prefs_open"); }
ImGuiID working_id() { return mem::make_id("workdeck_prefs_working"); }
ImGuiID picker_id() { return mem::make_id("workdeck_prefs_picker"); }
// Doubles as the strip id under which show_fixed_tab_page keeps the selected index in the same
// store, so it must differ from the three keys above.
ImGuiID tabs_id() { return mem::make_id("workdeck_prefs_tabs"); }

// The order matters: show_preferences_window draws the general page for index 0 and the modules
// page for any other index.
constexpr std::array<panels::PaneTab, 2> kTabs = {panels::PaneTab{"general", TextKey::general},
                                                   panels::PaneTab{"modules", TextKey::modules_54}};

const paint::CardStyle kPrefsCard{.margin_left = 8, .margin_right = 8, .margin_top = 6, .margin_bottom = 6, .rounding = 12,
                      .fill = palette::kCard, .stroke = palette::kStroke, .width = 548.0f};

bool contains(const ModuleList& list, ActiveView m) { return std::find(list.begin(), list.end(), m) != list.end(); }

void general_page(AppLocale& lang) {
  paint::label(lookup_text(lang, TextKey::language), 12.5f, kText);
  paint::label(lookup_text(lang, TextKey::interface_language_changes_apply), 12.0f, kMutedText);
  paint::space(6.0f);
  paint::begin_card(kPrefsCard);
  show_language_list(lang);
  paint::end_card();
}

// The nine modules as checkboxes packed greedily into rows of at most 532 px.
void module_checkboxes(ModuleList& working) {
  const ImGuiStyle& style = ImGui::GetStyle();
  constexpr float kRowWidth = 532.0f;
  constexpr float kSpacing = 8.0f;
  // The width a check box takes: the square box (one frame height), the inner spacing and the
  // caption. It has to agree with what ImGui::Checkbox draws, or the rows planned below would not
  // match the real ones.
  auto chip_width = [&](ActiveView m) {
    std::string_view name = module_display_name(m);
    float text = ImGui::CalcTextSize(name.data(), name.data() + name.size()).x;
    return std::max(ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + text, ImGui::GetFrameHeight());
  };
  std::vector<std::vector<ActiveView>> rows;
  float row_width = 0;
  for (int i = 0; i < kModuleCount; ++i) {
    ActiveView m = module_at(i);
    float w = chip_width(m);
    // A row is closed when the next chip and its gap would pass 532 px. With widths 200, 200 and
    // 150 the first row reaches 408; 408 + 8 + 150 = 566 is too wide, so the third chip opens a
    // new row. A chip wider than the limit still gets a row to itself.
    if (rows.empty() || (!rows.back().empty() && row_width + kSpacing + w > kRowWidth)) {
      rows.emplace_back();
      row_width = 0;
    }
    row_width += (rows.back().empty() ? 0 : kSpacing) + w;
    rows.back().push_back(m);
  }
  std::size_t checked_count = visible_rail_modules(working).size();
  // The vertical spacing is zero because the gap between rows comes from paint::space below; the
  // two would otherwise add up.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kSpacing, 0.0f));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      ActiveView m = rows[r][c];
      if (c > 0) ImGui::SameLine(0.0f, kSpacing);
      bool checked = contains(working, m);
      // A checked box stays enabled even at the limit, so that a module can still be taken out to
      // make room.
      bool enabled = checked || checked_count < static_cast<std::size_t>(kModuleCount);
      ImGui::BeginDisabled(!enabled);
      // The part after ## is not shown but counts towards the ImGui id, which keeps these boxes
      // apart from other controls with the same caption.
      std::string label_id = std::string(module_display_name(m)) + "##prefs_module";
      if (ImGui::Checkbox(label_id.c_str(), &checked)) {
        if (checked) {
          // Counts the list again instead of using checked_count, which was taken before any box
          // of this frame could change it.
          if (!contains(working, m) && visible_rail_modules(working).size() < static_cast<std::size_t>(kModuleCount))
            working.push_back(m);
        } else {
          working.erase(std::remove(working.begin(), working.end(), m), working.end());
        }
      }
      ImGui::EndDisabled();
    }
    if (r + 1 < rows.size()) paint::space(8.0f);
  }
  ImGui::PopStyleVar();
}

void modules_page(ModuleList& working, ModulePickerState& picker, AppLocale lang) {
  std::size_t count = std::min<std::size_t>(visible_rail_modules(working).size(), kModuleCount);
  paint::label(lookup_text(lang, TextKey::choose_up_to_6_modules), 12.0f, kMutedText);
  paint::label(tr_fmt(lang, TextKey::selected, {std::to_string(count), std::to_string(kModuleCount)}), 11.5f, kMutedText);
  paint::space(4.0f);
  paint::label(lookup_text(lang, TextKey::all_modules), 12.5f, kText);
  paint::label(lookup_text(lang, TextKey::at_the_limit_uncheck_one), 11.0f, kMutedText);
  paint::space(4.0f);
  paint::CardStyle chips = kPrefsCard;
  chips.margin_top = chips.margin_bottom = 4;
  paint::begin_card(chips);
  module_checkboxes(working);
  paint::end_card();
  paint::space(8.0f);
  paint::label(lookup_text(lang, TextKey::modules_sidebar_module_tabs_drag), 12.5f, kText);
  paint::space(4.0f);
  paint::begin_card(kPrefsCard);
  show_module_picker(working, lang, picker);
  paint::end_card();
  paint::space(10.0f);
  if (ghost_button(lookup_text(lang, TextKey::reset_defaults), 28.0f)) {
    // The list is replaced as a whole, so the picker's state, which belongs to the previous list,
    // is cleared with it; Uncheck all does the same.
    working = default_nav_modules();
    picker = {};
  }
  ImGui::SameLine(0.0f, 8.0f);
  if (ghost_button(lookup_text(lang, TextKey::uncheck_all), 28.0f)) {
    working.clear();
    picker = {};
  }
}

}  // namespace

void open_preferences(const ModuleList& nav_modules) {
  auto& memory = mem::memory();
  memory.insert<bool>(open_id(), true);
  memory.insert<ModuleList>(working_id(), nav_modules);
  memory.insert<ModulePickerState>(picker_id(), ModulePickerState{});
}

bool preferences_open() { return mem::memory().get_or<bool>(open_id(), false); }

// Falls back to the default modules when nothing has been stored, that is before the first
// open_preferences.
ModuleList preferences_working_list() { return mem::memory().get_or<ModuleList>(working_id(), default_nav_modules()); }

ModulePickerState preferences_picker_state() {
  return mem::memory().get_or<ModulePickerState>(picker_id(), ModulePickerState{});
}

std::optional<ModuleList> show_preferences_window(AppLocale& lang) {
  auto& memory = mem::memory();
  if (!memory.get_or<bool>(open_id(), false)) return std::nullopt;
  // Repeats are dropped before drawing, so the pages and the picker work on a list that holds each
  // module once.
  ModuleList working = dedup_module_ids(preferences_working_list());
  ModulePickerState picker = preferences_picker_state();

  std::optional<ModuleList> result;
  bool close = false;
  bool open = true;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImVec2 centre = vp->GetCenter();
  // Half of the 620 px width puts the window in the middle horizontally. The condition applies the
  // position only the first time, so a window the user has dragged stays where it is when opened
  // again.
  ImGui::SetNextWindowPos(ImVec2(centre.x - 310.0f, centre.y - 280.0f), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(620.0f, 0.0f), ImVec2(620.0f, FLT_MAX));
  // ImGui takes the window's id from the ### part alone, so choosing another language changes the
  // title but not the window, which keeps its position and focus.
  std::string title = std::string(lookup_text(lang, TextKey::preferences_0)) + "###workdeck_preferences";
  // The side padding leaves 620 - 2 * 36 = 548 px, the content width used throughout below;
  // changing one of these numbers means changing the others.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(36.0f, 16.0f));
  bool visible = ImGui::Begin(title.c_str(), &open,
                              ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                  ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  if (visible) {
    title_bar_drag_guard();
    // Every control of the window is a stop of Tab (its check boxes and the page tabs too), and the
    // page's scroll area is one with the window for the keyboard: Tab goes on to Cancel and Save.
    ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 10.0f));
    ImGui::Dummy(ImVec2(548.0f, 0.0f));  // the content width
    // The child's id contains the tab index, so each page keeps a scroll position of its own.
    show_fixed_tab_page(tabs_id(), kTabs, [&](std::size_t tab) {
      // The scroll bar sits right of the 548 px content, in the window's margin.
      ImGui::BeginChild(mem::make_id("prefs_page_scroll", std::to_string(tab)),
                        ImVec2(548.0f + ImGui::GetStyle().ScrollbarSize, 392.0f), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NavFlattened);
      if (tab == 0) general_page(lang);
      else modules_page(working, picker, lang);
      ImGui::EndChild();
    });
    // Save at the right edge, Cancel to its left, both centred in a 32 px row.
    std::string_view save_text = lookup_text(lang, TextKey::save);
    std::string_view cancel_text = lookup_text(lang, TextKey::cancel);
    float save_w = paint::text_size(save_text, 12.5f).x + 28.0f;
    float cancel_w = paint::text_size(cancel_text, 12.5f).x + 24.0f;
    ImVec2 row = ImGui::GetCursorScreenPos();
    float right = row.x + 548.0f;
    // The 2 px offset centres a 28 px button in the 32 px row. Positions are worked out from the
    // right edge: with a 58 px Save button, Cancel ends 8 px left of it, at right - 66.
    ImGui::SetCursorScreenPos(ImVec2(right - save_w, row.y + 2.0f));
    // With an empty working list the press is ignored and the window stays open, so the caller
    // never receives an empty list.
    if (default_button(save_text, 28.0f) && !working.empty()) {
      result = dedup_module_ids(working);
      close = true;
    }
    ImGui::SetCursorScreenPos(ImVec2(right - save_w - 8.0f - cancel_w, row.y + 2.0f));
    if (cancel_button(cancel_text, 28.0f)) close = true;
    // The buttons were placed by hand, so the cursor goes back to the row's start and one dummy
    // item claims the full 548 x 32 px for the window's automatic height.
    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy(ImVec2(548.0f, 32.0f));
    ImGui::PopStyleVar();
    ImGui::PopItemFlag();
  }
  // ImGui requires End after every Begin, also when Begin returned false, so it stands outside the
  // branch.
  ImGui::End();
  if (!open) close = true;
  // Stored on closing too, even after Cancel; the edits do no harm there, since open_preferences
  // overwrites them with the caller's list.
  memory.insert<ModuleList>(working_id(), working);
  memory.insert<ModulePickerState>(picker_id(), picker);
  memory.insert<bool>(open_id(), !close);
  return result;
}

}  // namespace wd::shell
