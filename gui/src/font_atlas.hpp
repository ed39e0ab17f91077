#pragma once
// Turns font definitions into Dear ImGui fonts. A family is an ordered fallback list; the atlas
// expresses it as one ImFont per family and size, its first font added plainly and the others
// merged in order (a glyph already present is kept, so earlier fonts win).
#include <string>
#include <string_view>
#include <vector>

#include "fonts.hpp"

struct ImFont;
struct ImFontAtlas;

namespace wd::fonts {

// The sizes (in pixels) at which each family is baked. Text drawn at another size scales the
// nearest baked font.
struct BakePlan {
  struct Entry {
    std::string family;
    std::vector<float> sizes;
  };
  std::vector<Entry> entries;
};
// Proportional at the body size and the button-text size (small and title texts scale the
// nearest), monospace at its size and the icon font at the two ends of the icon sizes. Every
// baked size of a text family costs some 7,000 glyphs, so the subtitle families are not baked
// here: the subtitle renderer adds them to the plan when it needs them.
BakePlan default_bake_plan();

// Clears the atlas, bakes every planned family that the definitions hold and builds the atlas.
// Fonts the builder cannot draw (bitmap-only colour emoji) are left out of the atlas. The font
// files' bytes are not needed once this returns. False when the atlas could not be built.
bool bake_font_atlas(const FontDefinitions& defs, ImFontAtlas* atlas, const BakePlan& plan);

// The baked font of a family nearest to `size` in the current context's atlas; null when the
// family was not baked.
ImFont* family_font(std::string_view family, float size);
ImFont* family_font(ImFontAtlas* atlas, std::string_view family, float size);

// The sizes at which a family is baked in an atlas, ascending.
std::vector<float> baked_sizes(ImFontAtlas* atlas, std::string_view family);
// The fonts of the definitions that went into a baked family, in order (for checks).
std::vector<std::string> baked_members(ImFontAtlas* atlas, std::string_view family);

// Whether the font has scalable outlines the atlas builder can draw.
bool font_is_scalable(const FontData& data);

}  // namespace wd::fonts
