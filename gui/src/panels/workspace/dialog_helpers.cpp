/*
 * Draws ImGui pieces for dialogs and keeps nothing between frames: results leave through return
 * values or, for the chooser, through the pointer in its input. The chooser row is split into a
 * body and a wrapper that adds the disabling, while the check box is painted straight into a draw
 * list and takes no input itself. The confirmation window is rebuilt on every call, so its answer
 * holds for that frame only.
 */
#include "panels/workspace/dialog_helpers.hpp"

#include <algorithm>

#include "i18n.hpp"
#include "palette.hpp"
#include "wd/buttons.hpp"
#include "wd/filter_rows.hpp"
#include "wd/paint.hpp"
#include "wd/window_keys.hpp"

namespace wd::panels {

namespace {
constexpr char32_t kCheckGlyph = 0xE06C;
}

void show_model_chooser_row_body(const ModelChooserInput& in) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, ImGui::GetStyle().ItemSpacing.y));
  ImGui::AlignTextToFramePadding();
  paint::label(tr(TextKey::choose_model), 12.0f, palette::kMutedText);
  ImGui::SameLine();
  // The lambda draws the list of the select box. Its string views point into in.choices, which
  // outlives the call, and a pick is written out only when the caller supplied a `picked` pointer.
  choice_combo(in.id, in.current_label, palette::kText, in.width, [&] {
    std::vector<std::string_view> labels(in.choices.begin(), in.choices.end());
    if (auto i = choice_rows(labels, in.current, in.width); i && in.picked) *in.picked = *i;
  });
  ImGui::PopStyleVar();
}

void show_model_chooser_row(bool enabled, const ModelChooserInput& in) {
  ImGui::BeginDisabled(!enabled);
  ImGui::BeginGroup();
  show_model_chooser_row_body(in);
  ImGui::EndGroup();
  ImGui::EndDisabled();
}

ImVec2 paint_check_box(ImDrawList* draw, const ImRect& row, bool checked) {
  const float cy = (row.Min.y + row.Max.y) * 0.5f;
  const ImRect box(ImVec2(row.Min.x + 10, cy - 7), ImVec2(row.Min.x + 24, cy + 7));
  paint::stroke_inside(draw, box, palette::kStroke, 3.0f, 1.0f);
  if (checked) paint::icon_centred(draw, ImVec2(row.Min.x + 17, cy), palette::kText, kCheckGlyph, 12.0f);
  return ImVec2(row.Min.x + 30, row.Min.y);
}

bool with_open_dialog_tooltip(bool clicked) {
  const std::string_view text = tr(TextKey::double_click_to_open_the);
  // The text is a string_view, which need not end in a zero byte, so its length goes along with
  // the format.
  if (paint::area_enabled() && ImGui::IsItemHovered())
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
  return clicked;
}

ConfirmAnswer show_confirm_window(std::string_view id, std::string_view title, std::string_view question,
                                  std::string_view confirm_label) {
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(340, 0), ImGuiCond_Appearing);
  bool open = true;
  ConfirmAnswer answer = ConfirmAnswer::None;
  // ImGui takes the window's identity from the part starting at ###, so a changed or translated
  // title still addresses the same window.
  const std::string name = std::string(title) + "###" + std::string(id);
  if (ImGui::Begin(name.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    if (ImGui::IsWindowAppearing()) ImGui::SetWindowFocus();
    paint::drag_only_title_strip();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 10));
    const float width = std::max(ImGui::GetContentRegionAvail().x, 280.0f);
    paint::wrapped_label(question, 13, palette::kText, width);
    paint::label(tr(TextKey::this_cannot_be_undone), 12, palette::kMutedText);
    if (cancel_button(tr(TextKey::cancel), 28)) answer = ConfirmAnswer::Cancelled;
    ImGui::SameLine();
    // The red button takes the room it is given: a child as wide as its label keeps it small.
    const float button_w = std::max(paint::text_width(confirm_label, 12.5f) + 32, 88.0f);
    ImGui::BeginChild("confirm_button", ImVec2(button_w, 28), false, ImGuiWindowFlags_NoScrollbar);
    if (danger_button(confirm_label)) answer = ConfirmAnswer::Confirmed;
    ImGui::EndChild();
    if (window_keys::enter_pressed()) answer = ConfirmAnswer::Confirmed;
    ImGui::PopStyleVar();
  }
  ImGui::End();
  // Tested last, so closing the window overrides a Confirmed set earlier in the same frame.
  if (!open) answer = ConfirmAnswer::Cancelled;
  return answer;
}

}  // namespace wd::panels
