// The colour window of the icon export's background: the hue ring and saturation/value triangle,
// then the hex, RGB and alpha rows, and the alpha bar. The edited colour is the background; the
// window keeps the custom colour and the hex text equal to it after each edit.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "font_atlas.hpp"
#include "fonts.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "ink_slate/icon_colour.hpp"
#include "palette.hpp"
#include "panels/ink_slate/colour_picker.hpp"
#include "panels/ink_slate/icon_preview.hpp"
#include "panels/ink_slate/paint_primitives.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {

using ink_slate::Hsv;
using ink_slate::Rgba;

namespace {

ImGuiID picker_id() { return mem::make_id("ink_slate", "icon_colour_hsv"); }

// Swatch and hex field.
void show_icon_hex_row(Rgba& colour, Rgba& kept, std::string& hex, const char* hex_id, Hsv& hsv) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  ImGui::ColorButton("##ink_icon_swatch",
                     ImVec4(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, colour[3] / 255.0f),
                     ImGuiColorEditFlags_AlphaPreview, ImVec2(28, 22));
  ImGui::SameLine();
  ImFont* mono = fonts::family_font(fonts::kMonospace, 13);
  if (mono) ImGui::PushFont(mono);
  ImGui::SetNextItemWidth(88);
  char buf[10] = {};  // at most 9 characters: "#" and eight digits
  hex.copy(buf, sizeof buf - 1);
  if (ImGui::InputTextWithHint(hex_id, "#RRGGBB", buf, sizeof buf)) {
    hex = buf;
    ink_slate::icon_hex_typed(hex, colour, kept, hsv);
  }
  if (mono) ImGui::PopFont();
  ImGui::PopStyleVar();
}

void show_icon_rgb_row(Rgba& colour, Rgba& kept, std::string& hex, Hsv& hsv, bool hex_focused) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  const float width = (ImGui::GetContentRegionAvail().x - 16) / 3;
  const char* ids[3] = {"##ink_icon_r", "##ink_icon_g", "##ink_icon_b"};
  const char* formats[3] = {"R %d", "G %d", "B %d"};
  bool changed = false;
  for (int k = 0; k < 3; ++k) {
    if (k) ImGui::SameLine();
    int v = colour[std::size_t(k)];
    ImGui::SetNextItemWidth(width);
    if (ImGui::DragInt(ids[k], &v, 0.25f, 0, 255, formats[k], ImGuiSliderFlags_AlwaysClamp)) {
      colour[std::size_t(k)] = std::uint8_t(std::clamp(v, 0, 255));
      changed = true;
    }
  }
  if (changed) ink_slate::icon_rgb_changed(colour, kept, hex, hsv, hex_focused);
  ImGui::PopStyleVar();
}

void show_icon_alpha_row(const Rgba& colour) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  paint::label(tr(TextKey::alpha), 12, palette::kMutedText);
  ImGui::SameLine();
  paint::label(std::to_string(ink_slate::alpha_percent(colour[3])) + "%", 12, palette::kText);
  ImGui::PopStyleVar();
}

// The colour from transparent to opaque over a checker, with its knob; dragging sets the alpha.
void show_alpha_bar(Rgba& colour, Rgba& kept, float width) {
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + width, a.y + 18);
  ImGui::InvisibleButton("##ink_icon_alpha", ImVec2(width, 18));
  if (ImGui::IsItemActive()) {
    const float t = std::clamp((ImGui::GetIO().MousePos.x - a.x) / std::max(width, 1.0f), 0.0f, 1.0f);
    colour[3] = std::uint8_t(std::lround(255 * t));
    kept = colour;
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  paint_preview_backdrop(draw, a, b, 0);
  for (int i = 0; i < 32; ++i) {
    const float x0 = a.x + width * float(i) / 32, x1 = a.x + width * float(i + 1) / 32;
    const int alpha = int(std::lround(255 * (i + 0.5) / 32));
    draw->AddRectFilled(ImVec2(x0, a.y), ImVec2(x1, b.y), IM_COL32(colour[0], colour[1], colour[2], alpha));
  }
  draw->AddRect(a, b, IM_COL32(78, 88, 104, 255));
  const float kx = a.x + width * colour[3] / 255.0f;
  draw->AddRectFilled(ImVec2(kx - 3.5f, a.y + 1), ImVec2(kx + 3.5f, a.y + 17), IM_COL32(240, 240, 240, 255), 2);
  draw->AddRect(ImVec2(kx - 3.5f, a.y + 1), ImVec2(kx + 3.5f, a.y + 17), IM_COL32(20, 20, 20, 255), 2);
}

}  // namespace

const Hsv* icon_colour_picker_hsv() { return mem::memory().find<Hsv>(picker_id()); }

void show_icon_colour_window(IconPreviewState& icon) {
  // As wide as the window's content, so the alpha bar and the rows are never cut at its edge.
  const float width = std::clamp(ImGui::GetContentRegionAvail().x, 120.0f, 220.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  ImGui::PushItemWidth(width);
  Rgba& colour = icon.background;
  Rgba& kept = icon.picked_colour;
  const char* hex_id = "##ink_icon_export_hex";
  const bool hex_focused = ImGui::GetActiveID() == ImGui::GetID(hex_id);
  // The wheel's triple: made from the colour the first time, and again whenever the window opens.
  mem::IdMemory& memory = mem::memory();
  if (ImGui::IsWindowAppearing() || !memory.find<Hsv>(picker_id())) memory.insert(picker_id(), ink_slate::rgb_to_hsv(colour));
  Hsv hsv = *memory.find<Hsv>(picker_id());

  const Hsv before = hsv;
  show_hsv_picker("ink_icon_hsv", hsv);
  if (!(hsv == before)) ink_slate::icon_hsv_changed(hsv, colour, kept, icon.picked_hex, hex_focused);

  show_icon_hex_row(colour, kept, icon.picked_hex, hex_id, hsv);
  show_icon_rgb_row(colour, kept, icon.picked_hex, hsv, hex_focused);
  show_icon_alpha_row(colour);
  show_alpha_bar(colour, kept, width);
  memory.insert(picker_id(), hsv);
  ImGui::PopItemWidth();
  ImGui::PopStyleVar();
}

}  // namespace wd::panels::ink
