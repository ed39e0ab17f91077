#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "font_atlas.hpp"
#include "fonts.hpp"
#include "i18n.hpp"
#include "lists/filter.hpp"
#include "palette.hpp"
#include "panels/list_widget/list_parts.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"
#include "wd/window_keys.hpp"

namespace wd::lists {

namespace {

using namespace palette;

constexpr float kMinWidth = 240.0f;
constexpr float kAdvancedMinWidth = 280.0f;

// Opens the window: title bar without collapse or close button, sized to its content, first
// placed with its top-left corner 140 left of and 40 above the screen's centre.
bool begin_item_window(std::string_view title, std::string_view window_id) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 centre = vp->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 140, centre.y - 40), ImGuiCond_FirstUseEver);
  const std::string label = std::string(title) + "###" + std::string(window_id);
  ImGui::Begin(label.c_str(), nullptr,
               ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollbar);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // In front as it opens; later only when it is clicked: brought there every frame, it would
  // cover a window opened after it and keep Escape from that one.
  if (ImGui::IsWindowAppearing()) ImGui::BringWindowToDisplayFront(window);

  // A drag that starts in the content must not move the window: an invisible item over the whole
  // content takes such presses; the field and buttons added after it lie above it. It is no
  // place for the keyboard, so Tab and the opening focus pass it by.
  const ImVec2 cursor = window->DC.CursorPos;
  ImRect content(window->InnerRect.Min, window->InnerRect.Max);
  content.Max = ImMax(content.Max, ImVec2(content.Min.x + kMinWidth, content.Min.y + 1));
  const ImGuiID drag_only = window->GetID("__workdeck_title_bar_drag_only");
  if (ImGui::ItemAdd(content, drag_only, nullptr, ImGuiItemFlags_NoNav)) {
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(content, drag_only, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
  }
  ImGui::SetCursorScreenPos(cursor);
  return true;
}

// The name field over the full width, 28 high; true when Enter submitted it in this frame. With
// `focus`, the field takes the keyboard again (its name was just refused).
bool name_field(std::string_view hint, std::string& draft, float width, bool focus) {
  ImFont* font = fonts::family_font(fonts::kProportional, 12);
  if (font) ImGui::PushFont(font);
  const float font_size = ImGui::GetFontSize();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, std::max((28 - font_size) * 0.5f, 0.0f)));
  ImGui::PushStyleColor(ImGuiCol_Text, kText);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, kMutedText);
  ImGui::SetNextItemWidth(width);
  const std::string hint_text(hint);
  // Escape only leaves the field: the toolkit would also put back the text it had when the field
  // was entered, so the draft is restored to what it held before this frame.
  const bool was_active = ImGui::GetActiveID() == ImGui::GetID("##item_name");
  const std::string before = was_active ? draft : std::string();
  window_keys::first_field();
  if (focus) ImGui::SetKeyboardFocusHere();
  const bool entered = ImGui::InputTextWithHint("##item_name", hint_text.c_str(), &draft,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
  if (was_active && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) draft = before;
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  if (font) ImGui::PopFont();
  return entered;
}

bool acceptable(const std::string& draft) { return !trim_unicode(draft).empty(); }

// The width of a row of buttons `spacing` apart.
float buttons_width(std::initializer_list<float> widths, float spacing) {
  float w = 0;
  for (float b : widths) w += b;
  return w + spacing * static_cast<float>(widths.size() > 0 ? widths.size() - 1 : 0);
}

float ghost_width(std::string_view label) {
  const ButtonClass c = ghost_button_class(28);
  return paint::text_size(label, c.text_size).x + 2 * c.padding;
}
float accent_width(std::string_view label) {
  const ButtonClass c = accent_button_class(28);
  return paint::text_size(label, c.text_size).x + c.padding;
}

void begin_card() {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kSecondaryCard);
  ImGui::PushStyleColor(ImGuiCol_Border, kStroke);
}

// Why the name was refused, in the window below its buttons: it appears without moving them.
void refusal_line(std::string_view refusal, float width) {
  if (refusal.empty()) return;
  paint::wrapped_label(refusal, 12, kError, width);
}

}  // namespace

NewItemOutcome show_new_item_window(std::string_view title, std::string_view name_label,
                                    std::string_view window_id, std::string& draft, const NameRefusal& refusal) {
  NewItemOutcome result = NewItemOutcome::None;
  begin_item_window(title, window_id);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 10));
  const float width = std::max(ImGui::GetContentRegionAvail().x, kMinWidth);
  const bool entered = name_field(name_label, draft, width, refusal.focus);
  const bool ok = acceptable(draft);

  // Buttons from the right: Create, then Cancel to its left.
  const std::string create = std::string(tr(TextKey::create));
  const std::string cancel = std::string(tr(TextKey::cancel));
  const float row_y = ImGui::GetCursorScreenPos().y + 2;
  const float left = ImGui::GetCursorScreenPos().x;
  const float start = left + width - buttons_width({ghost_width(cancel), accent_width(create)}, 8);
  ImGui::SetCursorScreenPos(ImVec2(start, row_y));
  if (cancel_button(cancel, 28)) result = NewItemOutcome::Cancel;
  ImGui::SameLine(0, 8);
  ImGui::BeginDisabled(!ok);
  if (accent_button(create, 28)) result = NewItemOutcome::Create;
  ImGui::EndDisabled();
  if (result == NewItemOutcome::None && entered && ok) result = NewItemOutcome::Create;
  // Create is the default button (Escape presses Cancel).
  if (result == NewItemOutcome::None && ok && window_keys::enter_pressed()) result = NewItemOutcome::Create;
  ImGui::SetCursorScreenPos(ImVec2(left, row_y + 30));
  ImGui::Dummy(ImVec2(width, 0));
  if (draft == refusal.name) refusal_line(refusal.reason, width);
  ImGui::PopStyleVar();
  settle_window_size();
  ImGui::End();
  return result;
}

EditItemOutcome show_edit_item_window(std::string_view title, std::string_view name_label,
                                      std::string_view window_id, std::string& draft, bool& advanced,
                                      std::string_view delete_label,
                                      const std::optional<std::string>& extra_action_label,
                                      const NameRefusal& refusal) {
  EditItemOutcome result = EditItemOutcome::None;
  begin_item_window(title, window_id);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 10));
  float width = std::max(ImGui::GetContentRegionAvail().x, advanced ? kAdvancedMinWidth : kMinWidth);
  const bool entered = name_field(name_label, draft, width, refusal.focus);
  const bool ok = acceptable(draft);
  bool submitted = entered && ok;

  // Button row: the mode button on the left; Cancel, Clone and Save on the right.
  const std::string mode = std::string(tr(advanced ? TextKey::normal : TextKey::advanced));
  const std::string save = std::string(tr(TextKey::save));
  const std::string clone = std::string(tr(TextKey::clone));
  const std::string cancel = std::string(tr(TextKey::cancel));
  const float left = ImGui::GetCursorScreenPos().x;
  const float row_y = ImGui::GetCursorScreenPos().y + 2;
  ImGui::SetCursorScreenPos(ImVec2(left, row_y));
  if (ghost_button(mode, 28)) advanced = !advanced;
  const float start =
      left + width - buttons_width({ghost_width(cancel), ghost_width(clone), accent_width(save)}, 8);
  ImGui::SameLine(0, 0);
  ImGui::SetCursorScreenPos(ImVec2(std::max(start, ImGui::GetCursorScreenPos().x + 8), row_y));
  if (cancel_button(cancel, 28)) result = EditItemOutcome::Cancel;
  ImGui::SameLine(0, 8);
  if (ghost_button(clone, 28)) result = EditItemOutcome::Clone;
  ImGui::SameLine(0, 8);
  ImGui::BeginDisabled(!ok);
  const bool save_clicked = accent_button(save, 28);
  ImGui::EndDisabled();
  if (save_clicked || (result == EditItemOutcome::None && submitted)) result = EditItemOutcome::Save;
  // Save is the default button (Escape presses Cancel).
  if (result == EditItemOutcome::None && ok && window_keys::enter_pressed()) result = EditItemOutcome::Save;
  ImGui::SetCursorScreenPos(ImVec2(left, row_y + 30));
  ImGui::Dummy(ImVec2(width, 0));
  if (draft == refusal.name) refusal_line(refusal.reason, width);

  if (advanced) {
    width = std::max(width, kAdvancedMinWidth);
    const float caption_h = paint::text_size("Ag", 11).y;
    auto caption = [&](std::string_view text) {
      ImGuiWindow* w = ImGui::GetCurrentWindow();
      const ImVec2 pos = w->DC.CursorPos;
      ImGui::Dummy(ImVec2(1, caption_h));
      paint::text(w->DrawList, pos, kMutedText, text, 11);
    };
    begin_card();
    ImGui::BeginChild("danger_card", ImVec2(width, caption_h + 6 + 28 + 16), true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
    caption(tr(TextKey::danger_zone));
    if (danger_button(delete_label)) result = EditItemOutcome::Delete;
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    if (extra_action_label) {
      begin_card();
      ImGui::BeginChild("actions_card", ImVec2(width, caption_h + 6 + 28 + 16), true,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
      caption(tr(TextKey::actions));
      if (accent_button(*extra_action_label, 28)) result = EditItemOutcome::Extra;
      ImGui::PopStyleVar();
      ImGui::EndChild();
      ImGui::PopStyleColor(2);
      ImGui::PopStyleVar(3);
    }
  }
  ImGui::PopStyleVar();
  settle_window_size();
  ImGui::End();
  return result;
}

}  // namespace wd::lists
