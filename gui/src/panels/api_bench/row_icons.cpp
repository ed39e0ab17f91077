#include "panels/api_bench/row_icons.hpp"

#include <algorithm>

#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::api_bench_ui {

bool icon_tip_button(char32_t glyph, std::string_view tooltip, float width, float height) {
  return icon_button(glyph, tooltip, width, height);
}

float paint_row_icon(const ImRect& row, char32_t glyph, ImU32 colour) {
  const float x0 = row.Min.x + 8.0f;
  if (glyph != 0)
    paint::icon_centred(ImGui::GetWindowDrawList(), ImVec2(x0 + 6.5f, (row.Min.y + row.Max.y) * 0.5f), colour, glyph,
                        13.0f);
  return x0 + 13.0f + 6.0f;
}

float editor_row_height() { return std::max(ImGui::GetFrameHeight(), 20.0f); }

}  // namespace wd::api_bench_ui
