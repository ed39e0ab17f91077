// The inspector's rotate-copies section: the copies count with its step angle, the button that
// starts the preview, and Apply and Cancel while it runs (the canvas drags its centre and
// distance).
#include <imgui.h>

#include <algorithm>
#include <string>

#include "i18n.hpp"
#include "i18n/texts.hpp"
#include "ink_slate/inspector.hpp"
#include "palette.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/inspector_rows.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::panels::ink {

namespace {

using ink_slate::key;
std::string rotate_text(int n) { return std::string(lookup_text(current_lang(), key(n))); }

// "Copies", the count and the step angle; true when the count changed.
bool copies_row(std::uint32_t& count) {
  paint::label(rotate_text(849), 12, palette::kMutedText);
  ImGui::SameLine(0, 8);
  ImGui::SetNextItemWidth(64);
  const std::uint32_t lo = 1, hi = 72;
  // The drag edits a clamped copy, so drawing alone never alters the stored count: a stored 100 is
  // shown as 72 and stays 100 until the user drags.
  std::uint32_t value = std::clamp<std::uint32_t>(count, lo, hi);
  // An edit that ends on the stored value does not count as a change, so the caller is told only
  // when there is something to write.
  const bool changed = ImGui::DragScalar("##ink_rotate_copies_count", ImGuiDataType_U32, &value, 1.0f, &lo, &hi, "%u",
                                         ImGuiSliderFlags_AlwaysClamp) &&
                       value != count;
  if (changed) count = value;
  ImGui::SameLine(0, 8);
  // Drawn after the write above, so the angle matches the count dragged in this same frame.
  paint::label(ink_slate::rotate_copies_step_text(count), 12, palette::kMutedText);
  return changed;
}

}  // namespace

// The section has two states, told apart by whether copies_preview holds a value. Without it the
// row edits the inspector's count directly; with it the row edits the preview, and the inspector's
// count follows.
void show_rotate_copies_section(InkSlatePanelState& state, std::string& status) {
  ink_slate::CanvasState& cs = state.canvas;
  std::uint32_t& count = state.inspector.rotate_copies_count;
  paint::label(rotate_text(814), 12, palette::kText);
  ink_slate::EditContext ctx{cs, state.commands.history, state.design, status, current_lang()};
  if (!cs.copies_preview) {
    paint::wrapped_label(rotate_text(1107), 11, palette::kMutedText, ImGui::GetContentRegionAvail().x);
    // The result can be ignored here: the row writes into the inspector's count, and the start
    // button below reads it from there.
    copies_row(count);
    if (ghost_button(rotate_text(814) + "##ink_rotate_copies_start", 20)) ink_slate::start_rotate_copies(ctx, count);
    return;
  }
  paint::wrapped_label(rotate_text(1106), 11, palette::kMutedText, ImGui::GetContentRegionAvail().x);
  std::uint32_t shown = cs.copies_preview->count;
  // The new count goes to the preview and to the inspector setting alike, so the two do not drift
  // apart while the preview runs.
  if (copies_row(shown)) count = cs.copies_preview->count = shown;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  const bool apply = accent_button(rotate_text(692) + "##ink_rotate_copies_apply", 20);
  ImGui::SameLine();
  const bool cancel = ghost_button(rotate_text(73) + "##ink_rotate_copies_cancel", 20);
  ImGui::PopStyleVar();
  // Acts only once both buttons are drawn and the style is popped, so the row is complete and the
  // style stack balanced whatever the call does to the preview. Apply is tested first.
  if (apply) ink_slate::apply_rotate_copies(ctx);
  else if (cancel) ink_slate::cancel_rotate_copies(ctx);
}

}  // namespace wd::panels::ink
