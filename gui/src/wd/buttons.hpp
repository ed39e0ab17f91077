#pragma once
// The shared buttons every module draws with, and the titled card. Each button allocates its own
// rectangle at the layout cursor, paints itself, shows the pointing hand while hovered and
// returns whether it was clicked (primary click or keyboard activation). A button is disabled by
// disabling the area around it (ImGui::BeginDisabled). A label's text after "##" is not shown
// and only makes the id unique, as in the toolkit's own widgets. Afterwards the toolkit's
// last-item queries (ImGui::IsItemHovered, ImGui::GetItemRectMin ...) describe the button.
#include <imgui.h>

#include <string_view>

struct ImRect;

namespace wd {

// Size classes of the ghost and accent buttons, chosen by the requested height.
struct ButtonClass {
  float text_size;
  float padding;  // ghost: each side; accent: in total
  float rounding;
};
ButtonClass ghost_button_class(float height);
ButtonClass accent_button_class(float height);
// The icon size of an icon button w x h: 0.55 x the shorter side, kept within 14 to 18.
float icon_button_icon_size(float width, float height);

// A quiet outlined text button; callers pass height 28 (normal) or 20 (small).
bool ghost_button(std::string_view label, float height);
// The width ghost_button gives the label at that height.
float ghost_button_width(std::string_view label, float height);
// The filled primary button in the accent colour.
bool accent_button(std::string_view label, float height);
// A square icon-only button (a glyph of the icon font) with a tooltip.
bool icon_button(char32_t icon, std::string_view tooltip, float width, float height);
// The red outlined button for destructive actions; it fills the width of its row.
bool danger_button(std::string_view label);
// Fixed-height copies: a ghost button 28 high with centred text and corner radius 6, and an
// accent button 28 high.
bool ghost_button_28(std::string_view label);
bool accent_button_28(std::string_view label);

// A window's buttons that keys press too (wd/window_keys.hpp): Cancel or Close, a ghost button
// that Escape presses, and the window's default button, an accent button that Enter presses
// while it is enabled.
bool cancel_button(std::string_view label, float height = 28);
bool default_button(std::string_view label, float height = 28);

// A hand-drawn control (a rail row, a tab, a tile, a card) that the keyboard reaches as it
// reaches the buttons above: a stop of Tab with the focus ring, pressed by Space (and by Enter,
// wd/window_keys.hpp). Takes the place of ImGui::InvisibleButton: it allocates `size` at the
// cursor, the caller paints over ImGui::GetItemRectMin/Max, and the last-item queries describe it.
bool tile_button(const char* str_id, ImVec2 size, ImGuiButtonFlags flags = 0);
// The same for a rectangle the caller places itself (not laid out at the cursor): the item is
// added under `id` and its click behaviour run; false (and nothing else) when it is clipped away.
bool tile_behavior(const ImRect& rect, ImGuiID id, bool* hovered, bool* held, ImGuiButtonFlags flags = 0);

// A titled card over the available width: title at 15 px, subtitle at 13 px muted, 6 apart.
void card_frame(std::string_view title, std::string_view subtitle);

}  // namespace wd
