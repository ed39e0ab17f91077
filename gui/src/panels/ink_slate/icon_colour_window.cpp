// The colour window of the icon export's background.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/text.hpp"
#include "i18n.hpp"
#include "panels/ink_slate/icon_preview.hpp"

namespace wd::panels::ink {

using ink_slate::Rgba;
using K = TextKey;

namespace {

void set_colour(IconPreviewState& icon, const Rgba& c, bool hex_focused) {
  icon.picked_colour = c;
  icon.background = c;
  if (!hex_focused) icon.picked_hex = icon_colour_hex(c);
}

void checker(ImDrawList* draw, ImVec2 a, ImVec2 b) {
  draw->AddRectFilled(a, b, IM_COL32(36, 40, 48, 255));
  int i = 0;
  for (float y = a.y; y < b.y - 0.5f; y += 6, ++i) {
    int j = 0;
    for (float x = a.x; x < b.x - 0.5f; x += 6, ++j)
      if ((i + j) % 2 == 1)
        draw->AddRectFilled(ImVec2(x, y), ImVec2(std::min(x + 6, b.x), std::min(y + 6, b.y)), IM_COL32(58, 64, 74, 255));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string icon_colour_hex(const Rgba& c) {
  char out[8];
  std::snprintf(out, sizeof out, "#%02X%02X%02X", c[0], c[1], c[2]);
  return out;
}

std::optional<Rgba> parse_icon_colour_hex(std::string_view text) {
  std::string_view t = trim(text);
  if (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 3 && t.size() != 6 && t.size() != 8) return std::nullopt;
  for (char c : t)
    if (hex_digit(c) < 0) return std::nullopt;
  Rgba c{0, 0, 0, 255};
  if (t.size() == 3) {
    for (int k = 0; k < 3; ++k) c[std::size_t(k)] = std::uint8_t(hex_digit(t[std::size_t(k)]) * 17);
    return c;
  }
  for (std::size_t k = 0; k < t.size() / 2; ++k) c[k] = std::uint8_t(hex_digit(t[2 * k]) * 16 + hex_digit(t[2 * k + 1]));
  return c;
}

void show_icon_colour_window(IconPreviewState& icon) {
  const float width = std::clamp(ImGui::GetContentRegionAvail().x, 200.0f, 220.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  ImGui::PushItemWidth(width);
  const bool hex_focused = ImGui::GetActiveID() == ImGui::GetID("##ink_icon_export_hex");
  Rgba c = icon.picked_colour;

  // Hue strip and saturation-value square; the toolkit keeps the hue while the colour is grey.
  float rgb[3] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
  if (ImGui::ColorPicker3("##ink_icon_hsv", rgb,
                          ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoSidePreview | ImGuiColorEditFlags_NoLabel |
                              ImGuiColorEditFlags_PickerHueBar | ImGuiColorEditFlags_NoAlpha)) {
    for (int k = 0; k < 3; ++k) c[std::size_t(k)] = std::uint8_t(std::clamp(std::lround(rgb[k] * 255), 0L, 255L));
    set_colour(icon, c, hex_focused);
  }

  // Swatch and hex text.
  ImGui::ColorButton("##ink_icon_swatch", ImVec4(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f),
                     ImGuiColorEditFlags_AlphaPreviewHalf, ImVec2(28, 0));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(std::max(width - 36, 40.0f));
  if (ImGui::InputText("##ink_icon_export_hex", &icon.picked_hex))
    if (auto parsed = parse_icon_colour_hex(icon.picked_hex)) {
      std::string_view digits = trim(icon.picked_hex);
      if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
      if (digits.size() != 8) (*parsed)[3] = c[3];  // alpha only when the text gives it
      c = *parsed;
      set_colour(icon, c, true);
    }
  if (ImGui::IsItemDeactivated()) icon.picked_hex = icon_colour_hex(icon.picked_colour);

  // Channel sliders.
  const char* ids[3] = {"R##ink_icon_r", "G##ink_icon_g", "B##ink_icon_b"};
  for (int k = 0; k < 3; ++k) {
    int v = c[std::size_t(k)];
    ImGui::SetNextItemWidth(width - 20);
    if (ImGui::SliderInt(ids[k], &v, 0, 255)) {
      c[std::size_t(k)] = std::uint8_t(v);
      set_colour(icon, c, hex_focused);
    }
  }
  ImGui::TextUnformatted((std::string(tr(K::alpha)) + " " + std::to_string(c[3])).c_str());

  // The alpha bar: the colour from transparent to opaque over a checker, with its knob.
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + width, a.y + 18);
  ImGui::InvisibleButton("##ink_icon_alpha", ImVec2(width, 18));
  if (ImGui::IsItemActive()) {
    const float t = std::clamp((ImGui::GetIO().MousePos.x - a.x) / std::max(width, 1.0f), 0.0f, 1.0f);
    const auto alpha = std::uint8_t(std::lround(255 * t));
    if (alpha != c[3]) {
      c[3] = alpha;
      set_colour(icon, c, hex_focused);
    }
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  checker(draw, a, b);
  for (int i = 0; i < 32; ++i) {
    const float x0 = a.x + width * float(i) / 32, x1 = a.x + width * float(i + 1) / 32;
    const int alpha = int(std::lround(255 * (i + 0.5) / 32));
    draw->AddRectFilled(ImVec2(x0, a.y), ImVec2(x1, b.y), IM_COL32(c[0], c[1], c[2], alpha));
  }
  draw->AddRect(a, b, IM_COL32(78, 88, 104, 255));
  const float kx = a.x + width * c[3] / 255.0f;
  draw->AddRectFilled(ImVec2(kx - 3.5f, a.y + 1), ImVec2(kx + 3.5f, a.y + 17), IM_COL32(240, 240, 240, 255), 2);
  draw->AddRect(ImVec2(kx - 3.5f, a.y + 1), ImVec2(kx + 3.5f, a.y + 17), IM_COL32(20, 20, 20, 255), 2);
  ImGui::PopItemWidth();
  ImGui::PopStyleVar();
}

}  // namespace wd::panels::ink
