#pragma once
// InkSlate's small windows, hosted by the module frame: Display units (how lengths and areas are
// shown), Artboard background (nine preset colours, applied on "Done" as one undo step) and Export
// background (transparent, black, white or a custom colour behind the icon export, shown live in
// the preview and put back on "Cancel"). Also the canvas header's Fit, Background and Units
// buttons that open them.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/texts.hpp"
#include "ink_slate/records.hpp"
#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

// The windows' state kept in the module state.
struct InkWindowsState {
  bool units_window_open = false;
  bool bg_window_open = false;
  ink_slate::Rgba bg_window_color{18, 22, 28, 255};
  // The export background window; `icon.background` is the background it edits, `icon.picked_*`
  // the custom colour and its hex text, `icon.colour_window_open` the Custom window.
  bool export_bg_window_open = false;
  bool export_svg = false;  // what "Export" writes: the icon files of the target, or SVG
  std::optional<ink_slate::Rgba> export_background_before;
};

struct NamedColour {
  TextKey name;
  ink_slate::Rgba rgba;
};
const std::array<NamedColour, 9>& artboard_background_presets();
const std::array<NamedColour, 3>& export_background_presets();

// The label of a display unit ("Pixels (px)" …) in the interface language.
std::string_view display_unit_label(ink_slate::DisplayUnit unit);

// ---- bodies (drawn into the current window) ----

// Returns true when "Done" was pressed.
bool show_units_window(ink_slate::DisplayUnit& unit, float& ppi);
// Clicks change `colour`; `done` / `cancel` are set by the buttons.
void show_artboard_bg_window(ink_slate::Rgba& colour, bool& done, bool& cancel);
// The icon-font glyphs of the four export background buttons: Transparent, Black, White, Custom.
inline constexpr char32_t kExportBackgroundIcons[4] = {0xE402 /* circle-slash */, 0xE11E /* moon */,
                                                       0xE178 /* sun */, 0xE1DD /* palette */};
// Clicks change `working` and the custom colour; `do_export` / `cancel` are set by the buttons.
void show_export_bg_window(ink_slate::Rgba& working, IconPreviewState& icon, bool custom_mark, bool& do_export,
                           bool& cancel);

// ---- actions ----

// The "Background" button's click: the window opens seeded with the current artboard's colour.
void open_artboard_bg_window(InkSlatePanelState& state);
// "Done": the colour goes to the current artboard as one undo step (nothing when it is the same).
void apply_artboard_bg(InkSlatePanelState& state, ink_slate::Rgba colour, std::string& status);
// An export button of the icon preview: the export background window opens for that export.
void open_export_bg_window(InkSlatePanelState& state, bool svg);
// "Custom": the custom colour made visible becomes the working colour; the Custom window toggles.
void press_custom_export_bg(ink_slate::Rgba& working, IconPreviewState& icon);

// The canvas bar's Fit and Background buttons, and the side bar's Units button.
void show_fit_button(InkSlatePanelState& state, std::string& status);
void show_units_button(InkSlatePanelState& state);
// The open windows of this frame and what their buttons asked for.
void show_ink_windows(InkSlatePanelState& state, InkServices& services, std::string& status);

}  // namespace wd::panels::ink
