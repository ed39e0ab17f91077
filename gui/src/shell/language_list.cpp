/*
 * Draws one clickable row per AppLocale value from 0 to kLocaleCount - 1 and stores a clicked
 * row's value in the caller's variable. Each row first places its button, which takes the click
 * and the layout space, then paints over the same rectangle through the window's draw list. Rows
 * scrolled out of view skip the painting but keep their button.
 */
#include "shell/language_list.hpp"

#include <imgui.h>

#include "palette.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::shell {

void show_language_list(AppLocale& lang) {
  using namespace palette;
  constexpr float kWidth = 532.0f;
  constexpr float kHeight = 36.0f;
  ImGui::PushID("language_list");
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (int i = 0; i < kLocaleCount; ++i) {
    auto row_lang = static_cast<AppLocale>(i);
    bool current = row_lang == lang;
    ImGui::PushID(i);
    ImVec2 min = ImGui::GetCursorScreenPos();
    bool clicked = tile_button("row", ImVec2(kWidth, kHeight));  // a stop of Tab with the focus ring
    bool hovered = ImGui::IsItemHovered();
    if (ImGui::IsItemVisible()) {
      ImVec2 max(min.x + kWidth, min.y + kHeight);
      float cy = (min.y + max.y) * 0.5f;
      if (current) draw->AddRectFilled(min, max, kSelectedRow, 8.0f);
      else if (hovered) draw->AddRectFilled(min, max, with_alpha(kSelectedRow, 140), 8.0f);
      ImVec2 dot(min.x + 18.0f, cy);
      draw->AddCircle(dot, 6.0f, current ? kAccent : kStroke, 24, 1.0f);
      if (current) {
        draw->AddCircleFilled(dot, 3.5f, kAccent, 16);
        draw->AddRectFilled(ImVec2(min.x + 2.0f, min.y + 8.0f), ImVec2(min.x + 3.0f, max.y - 8.0f), kAccent);
      }
      // Both texts are placed from the row's middle: for a row from y 100 to 136, cy is 118, the
      // name is centred on 110 and the code on 127.
      paint::text_left_centred(draw, min.x + 36.0f, cy - 8.0f, kText, lang_own_name(row_lang), 13.5f);
      paint::text_left_centred(draw, min.x + 36.0f, cy + 9.0f, kMutedText, lang_code(row_lang), 11.0f);
    }
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // `current` was taken before this write, so the clicked row shows its selection from the next
    // frame on.
    if (clicked) lang = row_lang;
    ImGui::PopID();
  }
  ImGui::PopID();
}

}  // namespace wd::shell
