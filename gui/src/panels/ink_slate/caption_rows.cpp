// The inspector's caption editor (the text of a text box, number badge or curve arrow and its
// size) and the style pickers (fill pattern, join, cap).
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "i18n.hpp"
#include "i18n/texts.hpp"
#include "id_memory.hpp"
#include "ink_slate/inspector.hpp"
#include "palette.hpp"
#include "panels/ink_slate/canvas_frame.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/inspector_rows.hpp"
#include "wd/dropdown_button.hpp"
#include "wd/list_popup.hpp"
#include "wd/paint.hpp"
#include "wd/slider.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::panels::ink {

namespace {

using ink_slate::StylePicker;

using ink_slate::key;

// The canvas's one-shot request (a double click on a text box) that the field takes the keyboard.
bool take_focus_request() {
  mem::IdMemory& m = mem::memory();
  const bool requested = m.get_or(caption_focus_request_id(), false);
  if (m.find<bool>(caption_focus_request_id())) m.remove(caption_focus_request_id());
  return requested;
}

// The text field on the working text; true when it changed this frame.
bool caption_field(std::string& working, const std::optional<TextKey>& hint, bool multi_line, bool focus) {
  ImGui::PushFont(paint::text_font(13));
  if (focus) ImGui::SetKeyboardFocusHere();
  const std::string hint_text = hint ? std::string(tr(*hint)) : std::string();
  bool changed = false;
  if (multi_line) {
    const float lines = 4;
    changed = ImGui::InputTextMultiline("##ink_caption", &working,
                                        ImVec2(-FLT_MIN, ImGui::GetTextLineHeight() * lines + 8));
    if (working.empty() && !hint_text.empty()) {
      const ImVec2 at = ImGui::GetItemRectMin();
      const ImGuiStyle& style = ImGui::GetStyle();
      paint::text(ImGui::GetWindowDrawList(), ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y),
                  palette::kMutedText, hint_text, 13);
    }
  } else {
    ImGui::SetNextItemWidth(-FLT_MIN);
    changed = ImGui::InputTextWithHint("##ink_caption", hint_text.c_str(), &working);
  }
  ImGui::PopFont();
  return changed;
}

}  // namespace

void show_caption_editor(InkSlatePanelState& state, std::string& status, bool multi_line) {
  ink_slate::CaptionView view = ink_slate::caption_view(state.design.store);
  ink_slate::EditContext ctx{state.canvas, state.commands.history, state.design, status, current_lang()};
  // Scoped by the shape: a field still active from another shape never writes into this one.
  ImGui::PushID(view.shape_id.c_str());
  if (caption_field(view.text, view.hint, multi_line, take_focus_request()))
    ink_slate::set_caption_text(ctx, view.text);
  ImGui::PopID();
  if (!view.size_row) return;
  paint::label(tr(key(847)), 12, palette::kMutedText);
  ImGui::SameLine(0, 8);
  // A working copy: a stored size outside 8 .. 144 is shown clamped but kept until the user acts.
  float size = view.size;
  if (slider_row("##ink_caption_size", size, 8, 144, {" px", 0, false}).changed) ink_slate::set_caption_size(ctx, size);
}

void show_style_picker(InkSlatePanelState& state, std::string& status, StylePicker picker, std::uint8_t current) {
  static constexpr int kLabels[] = {841, 840, 848};
  static constexpr const char* kIds[] = {"ink_stroke_cap", "ink_stroke_join", "ink_fill_pattern"};
  const int which = static_cast<int>(picker);
  const AppLocale lang = current_lang();
  paint::label(tr(key(kLabels[which])), 12, palette::kMutedText);
  ImGui::SameLine(0, 8);

  const auto choices = ink_slate::style_choices(picker);
  std::vector<ListOption<std::uint8_t>> options;
  float widest = 0;
  for (const ink_slate::StyleChoice& c : choices) {
    options.push_back({c.value, lookup_text(lang, c.text)});
    widest = std::max(widest, paint::text_width(options.back().label, 11.5f));
  }
  const float width = std::min(ImGui::GetContentRegionAvail().x, std::max(widest + 30, 48.0f));
  std::uint8_t value = current;
  const bool picked = dropdown_button(kIds[which], lookup_text(lang, ink_slate::style_choice_text(picker, current)),
                                      palette::kText, width, 20, [&] {
                                        bool changed = false;
                                        list_popup(width, 0, std::span<const ListOption<std::uint8_t>>(options), value,
                                                   changed);
                                        return changed;
                                      });
  if (!picked) return;
  ink_slate::EditContext ctx{state.canvas, state.commands.history, state.design, status, lang};
  ink_slate::apply_style_pick(ctx, picker, value);
}

}  // namespace wd::panels::ink
