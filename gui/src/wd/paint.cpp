#include "wd/paint.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "common/text.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"

namespace wd::paint {

ImFont* text_font(float size) {
  ImFont* font = fonts::family_font(fonts::kProportional, size);
  return font ? font : ImGui::GetFont();
}

ImFont* icon_font(float size) { return fonts::family_font(fonts::kLucide, size); }

ImVec2 text_size(std::string_view s, float size) {
  return text_font(size)->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
}

float text_width(std::string_view s, float size) { return text_size(s, size).x; }

void text(ImDrawList* draw, ImVec2 pos, ImU32 colour, std::string_view s, float size,
          const ImRect* clip) {
  if (s.empty()) return;
  if (clip) {
    const ImVec4 c(clip->Min.x, clip->Min.y, clip->Max.x, clip->Max.y);
    draw->AddText(text_font(size), size, pos, colour, s.data(), s.data() + s.size(), 0.0f, &c);
  } else {
    draw->AddText(text_font(size), size, pos, colour, s.data(), s.data() + s.size());
  }
}

void text_centred(ImDrawList* draw, ImVec2 centre, ImU32 colour, std::string_view s, float size,
                  const ImRect* clip) {
  const ImVec2 ts = text_size(s, size);
  text(draw, ImVec2(centre.x - ts.x / 2, centre.y - ts.y / 2), colour, s, size, clip);
}

void icon_centred(ImDrawList* draw, ImVec2 centre, ImU32 colour, char32_t codepoint, float size) {
  ImFont* font = icon_font(size);
  if (!font) return;
  std::string utf8;
  utf8_append(utf8, codepoint);
  const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, utf8.c_str());
  draw->AddText(font, size, ImVec2(centre.x - ts.x / 2, centre.y - ts.y / 2), colour,
                utf8.c_str());
}

ImU32 at_factor(ImU32 colour, float f) {
  const float a = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF);
  const int alpha = static_cast<int>(std::clamp(a * f + 0.5f, 0.0f, 255.0f));
  return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

bool area_enabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0; }

float pixels_per_point() {
  const float p = ImGui::GetIO().DisplayFramebufferScale.x;
  return p > 0 ? p : 1.0f;
}

void stroke_inside(ImDrawList* draw, const ImRect& r, ImU32 colour, float rounding,
                   float thickness) {
  const float h = thickness / 2;
  draw->AddRect(ImVec2(r.Min.x + h, r.Min.y + h), ImVec2(r.Max.x - h, r.Max.y - h), colour,
                rounding, 0, thickness);
}

}  // namespace wd::paint
