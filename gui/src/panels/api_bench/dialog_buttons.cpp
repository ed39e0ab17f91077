/*
 * Draws the button rows of ApiBench's dialogs and the list that picks an encryption target.
 * Results go out through references: `action` is written only when a button or Enter fires, so the
 * caller has to give it a neutral value beforehand. The primary button is drawn first and the
 * others after it, so a Clone or Cancel click overrides an Enter press from the same frame.
 */
#include "panels/api_bench/dialog_buttons.hpp"

#include <imgui.h>

#include "api_bench/constructors.hpp"
#include "i18n.hpp"
#include "wd/buttons.hpp"
#include "wd/list_popup.hpp"

namespace wd::api_bench_ui {

namespace {

void row_after_primary(bool show_clone, DialogAction& action) {
  if (show_clone) {
    ImGui::SameLine();
    if (ghost_button_28(tr(TextKey::clone))) action = DialogAction::Clone;
  }
  ImGui::SameLine();
  if (cancel_button(tr(TextKey::cancel))) action = DialogAction::Cancel;
}

}  // namespace

void dialog_primary_button(bool enabled, std::string_view primary_label, bool enter_pressed, DialogAction& action) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = accent_button_28(primary_label);
  ImGui::EndDisabled();
  // BeginDisabled only blocks the widget; Enter arrives as a plain flag, so it needs its own check
  // of `enabled`.
  if ((clicked && enabled) || (enter_pressed && enabled)) action = DialogAction::Primary;
}

void kv_dialog_buttons(std::string_view name, std::string_view primary_label, bool show_clone, bool enter_pressed,
                       DialogAction& action) {
  // Sets the gap SameLine leaves between the buttons, so it stays pushed until the last one is
  // drawn.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  // A name of nothing but spaces trims to empty and disables both the button and Enter.
  dialog_primary_button(!api_bench::trim_unicode(name).empty(), primary_label, enter_pressed, action);
  row_after_primary(show_clone, action);
  ImGui::PopStyleVar();
}

void algorithm_dialog_buttons(std::string_view primary_label, bool allow_empty_name, bool show_clone,
                              std::string_view name, bool enter_pressed, DialogAction& action) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  dialog_primary_button(allow_empty_name || !api_bench::trim_unicode(name).empty(), primary_label, enter_pressed,
                        action);
  row_after_primary(show_clone, action);
  ImGui::PopStyleVar();
}

// Takes no Enter flag: only a click applies the stage.
void apply_stage_button(bool enabled, DialogAction& action) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = accent_button_28(tr(TextKey::apply));
  ImGui::EndDisabled();
  if (clicked && enabled) action = DialogAction::Primary;
}

void encrypt_target_list(float button_min_width, float min_width, api_bench::EncryptTarget& target, bool& changed) {
  using api_bench::EncryptTarget;
  // Built anew on each call, so the labels are looked up through tr every time.
  const ListOption<EncryptTarget> options[] = {{EncryptTarget::Body, tr(TextKey::body)},
                                               {EncryptTarget::Headers, tr(TextKey::headers)},
                                               {EncryptTarget::Query, tr(TextKey::query)}};
  list_popup(button_min_width, min_width, std::span<const ListOption<EncryptTarget>>(options), target, changed);
}

}  // namespace wd::api_bench_ui
