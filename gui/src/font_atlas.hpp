#pragma once
// Turns font definitions into Dear ImGui fonts. A family is an ordered fallback list; the atlas
// expresses it as one ImFont per family and size, its first font added plainly and the others
// merged in order (a glyph already present is kept, so earlier fonts win).
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "font_definitions.hpp"
#include "glyph_ranges.hpp"

namespace wd {
enum class AppLocale : std::uint8_t;
}
namespace wd::jobs {
class JobRunner;
}

namespace wd::fonts {

// The sizes (in pixels) at which each family is baked. Text drawn at another size scales the
// nearest baked font.
struct BakePlan {
  struct Entry {
    std::string family;
    std::vector<float> sizes;
  };
  std::vector<Entry> entries;
  // The common Chinese ideographs (some 2,500) in the text ranges; wanted when the interface
  // language is Chinese, Japanese or Korean.
  bool ideographs = true;
  // The script, symbol and fullwidth blocks and every language's texts in the text ranges.
  // Without them (and without the ideographs) the text families hold only what an interface in
  // `lang` shows of its own: the small set a start without a cached atlas bakes before its first
  // frame.
  bool scripts = true;
  AppLocale lang{};  // the interface language, for a plan without the scripts
};
// The text ranges the plan bakes.
const GlyphRanges& plan_text_ranges(const BakePlan& plan);
// Proportional at the body size and the button-text size (small and title texts scale the
// nearest), monospace at its size and the icon font at the two ends of the icon sizes. Every
// baked size of a text family costs some 7,000 glyphs, so the subtitle families are not baked
// here: the subtitle renderer adds them to the plan when it needs them.
BakePlan default_bake_plan();
// The default plan, with the common ideographs only for a Chinese, Japanese or Korean interface.
BakePlan bake_plan_for(AppLocale lang);

// A baked atlas as plain data: the texture's alpha channel and every baked font's metrics and
// glyphs. It belongs to no GUI context, so it can be made on another thread and kept in a file.
struct AtlasImage {
  struct Font {
    std::string family;
    float size = 0;                    // the planned size
    std::vector<std::string> members;  // the fonts of the definitions merged into it, in order
    float font_size = 0, ascent = 0, descent = 0;
    int metrics_surface = 0;
    ImWchar fallback_char = 0, ellipsis_char = 0, dot_char = 0;
    std::vector<ImFontGlyph> glyphs;
    bool added = false;  // a size baked on demand (add_sizes_to_image), not planned
  };
  int width = 0;
  int height = 0;
  std::vector<unsigned char> alpha;  // width x height
  ImVec2 uv_white;
  std::vector<ImVec4> uv_lines;
  std::vector<Font> fonts;
};

// Bakes the planned families that the definitions hold. Each family size is baked on a job of
// `runner` when one is given (their textures are stacked into one afterwards), else in turn. The
// font files' bytes are not needed once this returns. None when the builder failed.
std::optional<AtlasImage> bake_atlas_image(const FontDefinitions& defs, const BakePlan& plan,
                                           jobs::JobRunner* runner = nullptr);
// Makes the atlas hold exactly the image: its fonts, glyphs and texture (the backend uploads the
// texture as it does for a built atlas). False for an image that does not fit together.
bool install_atlas_image(const AtlasImage& image, ImFontAtlas* atlas);

// The image as bytes for the cache file, tagged with `key`; and back. Decoding gives none for
// bytes of another key, of another format, or damaged in any way.
std::string encode_atlas_image(const AtlasImage& image, std::string_view key);
std::optional<AtlasImage> decode_atlas_image(std::string_view bytes, std::string_view key);

// The atlas cache: "$XDG_CACHE_HOME/Workdeck" (by default "~/.cache/Workdeck"), one file per
// glyph set. A file is used only when its key equals the key of the current inputs: the font file
// each list picks (path, face, size, modification time), the built-in fonts' bytes, the plan, the
// glyph ranges and the format of this code. A damaged or stale file is baked again and replaced
// (written atomically).
std::filesystem::path atlas_cache_dir();
std::filesystem::path atlas_cache_file(const std::filesystem::path& dir, const BakePlan& plan);
std::string atlas_cache_key(const BakePlan& plan);
// The part of the key for one font list: the file it picks and that file's identity.
std::string font_choice_identity(std::span<const FontEntry> list);

struct LoadedAtlas {
  AtlasImage image;
  bool from_cache = false;
  bool ideographs = false;  // the glyph set of the plan it was made for
  bool scripts = true;
  std::string cache_error;  // why the cache could not be written, when it could not
};
// The image from the cache file in `dir` when it holds the plan's key and is whole (the file is
// mapped, not copied); none otherwise.
std::optional<LoadedAtlas> load_cached_atlas(const BakePlan& plan, const std::filesystem::path& dir);
// Writes the bytes of encode_atlas_image to the plan's cache file in `dir` (atomically); the
// reason when it could not.
std::string write_atlas_cache(const std::filesystem::path& dir, const BakePlan& plan, std::string_view bytes);

// Characters the atlas lacks. Every text font of an installed atlas holds a stand-in for each
// 16-bit character it was not baked with: it draws as the replacement glyph, and the frame's draw
// data tells which characters were drawn so (missing_glyphs_drawn, sorted, each once). The font
// files are asked for those between frames (add_glyphs_to_image), and the atlas installed again.
std::vector<ImWchar> missing_glyphs_drawn(const ImDrawData* data, const ImFontAtlas* atlas);
std::vector<ImWchar> missing_glyphs_drawn(std::span<ImDrawList* const> lists, const ImFontAtlas* atlas);
// Whether a glyph of the atlas is such a stand-in (readers of drawn text skip them).
bool is_stand_in(const ImFontAtlas* atlas, const ImFontGlyph& glyph);
// Counts the installs into the atlas: glyph tables read before a change are stale after it.
int atlas_generation(const ImFontAtlas* atlas);
// The image with the characters baked into every text family at each of its sizes, from the
// families' fonts in order (new rows below its texture); none when no font holds any of them.
std::optional<AtlasImage> add_glyphs_to_image(const AtlasImage& image, const FontDefinitions& defs,
                                              std::span<const ImWchar> code_points);

// Sizes. Text drawn far from every baked size of its family (a page zoomed out or in) is scaled
// from the nearest and loses thin strokes or goes soft: family_font notes the size of a ladder
// nearest to the one asked (at most ten such sizes per family), take_wanted_sizes hands them
// over, and add_sizes_to_image bakes them, each with the characters of its family's other sizes.
std::vector<std::pair<std::string, float>> take_wanted_sizes(const ImFontAtlas* atlas);
std::optional<AtlasImage> add_sizes_to_image(const AtlasImage& image, const FontDefinitions& defs,
                                             std::span<const std::pair<std::string, float>> sizes);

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
