/*
 * Draws four independent ImGui pieces that take their data from the caller and report edits
 * through reference parameters. Each one pushes the IDs, style values or wrap position it needs
 * and puts them back before returning, so a new early exit has to undo the same pushes. What must
 * last between frames is kept by ImGui or by the caller. Widths are held to at least 1 pixel in
 * several places, because ImGui gives a size of zero a special meaning or rejects it.
 */
#include "panels/page_lens/kept_widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "i18n.hpp"
#include "palette.hpp"
#include "wd/code_editor.hpp"
#include "wd/paint.hpp"

namespace wd::page_lens_gui {

void show_body_text_area(std::string& body, std::string_view id_text, const richtext::Highlighter* highlighter,
                         std::string_view hint, bool& changed) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // PushOverrideID replaces the current ID stack value instead of hashing on top of it, which is
  // what makes the field's identity independent of the window or parent it is drawn in. The hash
  // takes an explicit length, since a string_view need not end in a zero byte.
  ImGui::PushOverrideID(ImHashStr(id_text.data(), id_text.size()));
  CodeEditorOptions options;
  // Fills the space left, but never gets shorter than eight text lines; in a lower parent the
  // field reaches past the visible area.
  options.size = ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, ImGui::GetTextLineHeightWithSpacing() * 8));
  options.font_size = 13.0f;
  options.wrap = true;
  options.highlighter = highlighter;
  options.hint = hint;
  options.text_colour = palette::kText;
  changed = code_editor("##body_text_area", body, options).changed;
  ImGui::PopID();
}

// Looks the text up by position, so the entries must stay in the order of the language bytes. The
// views point at static literals and stay valid after the call.
std::string_view select_project_hint_text(std::uint8_t lang) {
  static constexpr std::string_view kTexts[] = {
      "\xe8\xaf\xb7\xe9\x80\x89\xe6\x8b\xa9\xe9\xa1\xb9\xe7\x9b\xae",              // zh-Hans
      "\xe8\xab\x8b\xe9\x81\xb8\xe5\x8f\x96\xe5\xb0\x88\xe6\xa1\x88",              // zh-Hant
      "Select a project",                                                          // en
      "\xe3\x83\x97\xe3\x83\xad\xe3\x82\xb8\xe3\x82\xa7\xe3\x82\xaf\xe3\x83\x88\xe3\x82\x92\xe9\x81\xb8\xe6\x8a\x9e",  // ja
      "\xed\x94\x84\xeb\xa1\x9c\xec\xa0\x9d\xed\x8a\xb8\xeb\xa5\xbc \xec\x84\xa0\xed\x83\x9d\xed\x95\x98\xec\x84\xb8\xec\x9a\x94",  // ko
      "Projekt w\xc3\xa4hlen",                                                     // de
      "S\xc3\xa9lectionner un projet",                                             // fr
      "Seleccionar un proyecto",                                                   // es
      "Selecionar um projeto",                                                     // pt
      "\xe0\xa4\xaa\xe0\xa5\x8d\xe0\xa4\xb0\xe0\xa5\x8b\xe0\xa4\x9c\xe0\xa5\x87\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\x9f "
      "\xe0\xa4\x9a\xe0\xa5\x81\xe0\xa4\xa8\xe0\xa5\x87\xe0\xa4\x82",             // hi
  };
  // A byte past the table falls back to the last entry: 2 gives the English text, while 10 or 200
  // both give entry 9. If a language is added, this bound has to grow with the table.
  return kTexts[std::min<std::uint8_t>(lang, 9)];
}

void show_select_project_hint() {
  ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 6.0f));
  paint::wrapped_label(select_project_hint_text(static_cast<std::uint8_t>(current_lang())), 12.0f, palette::kMutedText,
                       std::max(ImGui::GetContentRegionAvail().x, 1.0f));
}

// Each row is an invisible button with its look painted over it, and `chosen` is the only record
// of what is ticked. Ticks go by name, so two offered rows with the same name would tick and
// untick together.
void show_stage_globals_list(const std::vector<std::pair<std::string, std::string>>& offered,
                             std::string_view stage_name, std::set<std::string>& chosen) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
  if (offered.empty()) {
    ImGui::Dummy(ImVec2(1, 8));
    // The same line in every language.
    const std::string line = "All globals are already in " + std::string(stage_name);
    paint::label(line, 12.0f, palette::kMutedText);
    ImGui::PopStyleVar();
    return;
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const auto& [name, value] = offered[i];
    const bool is_chosen = chosen.count(name) > 0;
    // The row index serves as the ID, which keeps the buttons apart even if two globals share a
    // name.
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = ImGui::InvisibleButton("##global", ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), 52));
    // Hover state and the item rectangle belong to the last submitted item, so they are read
    // before anything else is submitted.
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // Rows scrolled out of view skip only the painting. Their buttons are still submitted, so the
    // list keeps its full height and its scroll range.
    if (ImGui::IsRectVisible(r.Min, r.Max)) {
      if (is_chosen) draw->AddRectFilled(r.Min, r.Max, palette::rgba(31, 38, 43, 230), 8.0f);
      else if (hovered) draw->AddRectFilled(r.Min, r.Max, palette::rgba(15, 19, 22, 115), 8.0f);
      const float cy = (r.Min.y + r.Max.y) * 0.5f;
      if (is_chosen) paint::text_left_centred(draw, r.Min.x + 10, cy, palette::kAccent, "\xe2\x9c\x93", 13.0f);
      paint::text(draw, ImVec2(r.Min.x + 28, r.Min.y + 8), is_chosen ? palette::kAccent : palette::kText, name, 12.5f);
      // The first 48 characters, no ellipsis.
      std::size_t end = 0, chars = 0;
      // Counts characters, not bytes: each round takes a lead byte and then its UTF-8 continuation
      // bytes (10xxxxxx), so the cut never splits a character. Sixty two-byte letters stop at
      // chars = 48 with end = 96.
      while (end < value.size() && chars < 48) {
        ++end;
        while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) ++end;
        ++chars;
      }
      paint::text(draw, ImVec2(r.Min.x + 28, r.Min.y + 28), palette::kMutedText, std::string_view(value).substr(0, end), 11.0f);
    }
    if (clicked) {
      if (is_chosen) chosen.erase(name);
      else chosen.insert(name);
    }
  }
  ImGui::PopStyleVar();
}

void show_dropdown_list_body(float popup_width, float chip_width, const std::function<void(bool&)>& list, bool& chosen) {
  ImGui::Dummy(ImVec2(std::max(popup_width, chip_width), 0));
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float wrap_before = w->DC.TextWrapPos;
  w->DC.TextWrapPos = -1.0f;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
  // The caller's text colour override is put aside while the list draws and comes back after.
  const ImVec4 kept = ImGui::GetStyle().Colors[ImGuiCol_Text];
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kText));
  // The list writes to a local flag, so even if it sets the flag to false, a `chosen` that the
  // caller already holds as true survives.
  bool picked = false;
  // The area is as high as the list was last frame, at most 260.
  const ImGuiID height_id = ImGui::GetID("dropdown_list_body_height");
  // Read here and written after EndChild, so both calls use the outer window's storage; inside the
  // child, GetStateStorage would return the child's own. The first frame has no measured height
  // and starts at 260.
  const float last = ImGui::GetStateStorage()->GetFloat(height_id, 260.0f);
  float content = last;
  if (ImGui::BeginChild("dropdown_list_body", ImVec2(std::max(popup_width, chip_width), std::min(last, 260.0f)), false)) {
    list(picked);
    // The cursor position includes the scroll offset, so this is the full height of the list. A
    // list ending at 140 gives a 140-pixel area next frame; one ending at 900 is stored as 900 but
    // shown in 260 and scrolls. If the child is clipped, the last height is kept.
    content = ImGui::GetCursorPosY();
  }
  ImGui::EndChild();
  // The floor of 1 matters because BeginChild reads a height of 0 as "use all the remaining
  // space".
  ImGui::GetStateStorage()->SetFloat(height_id, std::max(content, 1.0f));
  ImGui::PopStyleColor();
  ImGui::GetStyle().Colors[ImGuiCol_Text] = kept;
  ImGui::PopStyleVar();
  w->DC.TextWrapPos = wrap_before;
  if (picked) chosen = true;
}

}  // namespace wd::page_lens_gui
