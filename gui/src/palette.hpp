#pragma once
// The dark palette. Colours are straight (not premultiplied) RGBA, as Dear ImGui blends them.
#include <imgui.h>

namespace wd::palette {

constexpr ImU32 rgba(int r, int g, int b, int a = 255) {
  return IM_COL32(r, g, b, a);
}

inline constexpr ImU32 kPanelFill = rgba(18, 20, 24);         // panels, primary pane body
inline constexpr ImU32 kPanelFillDark = rgba(16, 18, 22);
inline constexpr ImU32 kPanelFillAlt = rgba(22, 25, 30);
inline constexpr ImU32 kCard = rgba(28, 32, 38);               // cards, windows, idle widgets
inline constexpr ImU32 kSecondaryCard = rgba(24, 27, 33);      // secondary pane body
inline constexpr ImU32 kStroke = rgba(78, 88, 104);
inline constexpr ImU32 kAccent = rgba(72, 186, 154);
inline constexpr ImU32 kAccentHovered = rgba(90, 204, 172);
inline constexpr ImU32 kAccentPressed = rgba(48, 150, 122);
inline constexpr ImU32 kTextOnAccent = rgba(10, 28, 24);
inline constexpr ImU32 kSelectedRow = rgba(34, 42, 48);        // selected rows, hovered fill
inline constexpr ImU32 kText = rgba(224, 228, 234);
inline constexpr ImU32 kMutedText = rgba(130, 140, 155);       // also the hovered border
inline constexpr ImU32 kDanger = rgba(200, 84, 84);
inline constexpr ImU32 kDangerHovered = rgba(220, 110, 110);
inline constexpr ImU32 kDangerPressed = rgba(160, 60, 60);
inline constexpr ImU32 kDangerPressedText = rgba(255, 210, 210);
inline constexpr ImU32 kPaneTitleBar = rgba(28, 52, 46);
inline constexpr ImU32 kPaneStatusBar = rgba(30, 38, 58);
inline constexpr ImU32 kWarning = rgba(224, 175, 104);
inline constexpr ImU32 kError = rgba(220, 110, 100);
inline constexpr ImU32 kCodeBackground = rgba(48, 40, 32);

// A palette colour at a lower opacity (alpha 0-255).
constexpr ImU32 with_alpha(ImU32 colour, int alpha) {
  return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

}  // namespace wd::palette
