#pragma once
// The interface style: one dark look, whatever the system's setting.
struct ImGuiStyle;

namespace wd {

// Text sizes in pixels. The small and heading sizes are the toolkit's own.
struct TextStyles {
  float body = 14.0f;       // proportional
  float button = 13.0f;     // proportional
  float monospace = 13.0f;  // monospace
};
const TextStyles& text_styles();

// Writes the dark style (spacing, roundings, colours) into `style`, starting from the toolkit's
// dark colours. Part of installing the fonts.
void install_style(ImGuiStyle& style);

}  // namespace wd
