#pragma once
// Pieces every ApiBench list and toolbar shares: the square icon button with a tooltip, the
// glyph at the start of a list row, the icon code points the module draws and the row height.
#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

namespace wd::api_bench_ui {

namespace icon {
inline constexpr char32_t kPlus = 0xE13D;
inline constexpr char32_t kX = 0xE1B2;
inline constexpr char32_t kCheck = 0xE06C;
inline constexpr char32_t kGripVertical = 0xE0EB;
inline constexpr char32_t kHammer = 0xE0EC;
inline constexpr char32_t kSquirrel = 0xE49F;
inline constexpr char32_t kFolder = 0xE0D7;
inline constexpr char32_t kVariable = 0xE473;
inline constexpr char32_t kKeyRound = 0xE4A3;
inline constexpr char32_t kSend = 0xE152;
inline constexpr char32_t kPlugZap = 0xE45C;
inline constexpr char32_t kLayers = 0xE529;
inline constexpr char32_t kHistory = 0xE1F5;
}  // namespace icon

// A width x height icon button (corner radius 8, glyph 0.55 x the shorter side within 14..18)
// showing `tooltip` while hovered; true on a click. Disabled with the area.
bool icon_tip_button(char32_t glyph, std::string_view tooltip, float width, float height);

// Paints `glyph` at 13 px centred at (row left + 14.5, row centre) and returns where the row's
// text starts: row left + 27.
float paint_row_icon(const ImRect& row, char32_t glyph, ImU32 colour);

// The height of a row of the request editor's tables: the interactive height, at least 20.
float editor_row_height();

}  // namespace wd::api_bench_ui
