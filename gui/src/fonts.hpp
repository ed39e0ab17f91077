#pragma once
// Font definitions: font data by name and ordered font families (a glyph is taken from the first
// font of a family that has it), the system font lists, and their installation on the GUI context.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/font_files.hpp"
#include "font_definitions.hpp"

struct ImGuiContext;
struct ImDrawData;
struct ImDrawList;
struct ImFontAtlas;

namespace wd {
enum class AppLocale : std::uint8_t;
}

namespace wd::fonts {

struct BakePlan;
struct AtlasImage;
struct LoadedAtlas;

// The starting point: the built-in faces. The proportional family is the built-in text font;
// the monospace family is the built-in monospace font followed by the built-in text font.
FontDefinitions default_font_definitions();

// The first entry whose file can be read whole, as font data with that entry's face index and
// the default tweak; none when no entry can be read.
std::optional<FontData> load_first_font(std::span<const FontEntry> list,
                                        const FileReader& read = read_whole_file);

// Font files for text drawn outside the GUI toolkit (subtitles burnt into video, text turned into
// outlines): the bytes of one face and its index in the file.
using RasterFont = font_files::RasterFont;
// The first readable file of a subtitle family's list: "cue_sans" (Latin), "cue_cjk", "cue_jp",
// "cue_kr"; none for any other name (nothing is read) or when no file can be read.
std::optional<RasterFont> load_cue_font(std::string_view family, const FileReader& read = read_whole_file);
// The fallback chain, in lookup order: the toolkit's built-in proportional fonts (and the built-in
// "Ubuntu-Light" and "Hack" faces when there are such), then the first readable file of the
// Latin, Simplified and Traditional Chinese, Japanese, Korean, Devanagari and symbol lists.
std::vector<RasterFont> build_raster_fonts(const FileReader& read = read_whole_file);

// Puts the font into the proportional and the monospace family at `position` (appended when the
// position lies beyond the end); a family that already holds it is left alone.
void insert_fallback_at(FontDefinitions& defs, std::string_view name, std::size_t position);
// Appends the font to the proportional and the monospace family unless already there.
void add_fallback_family(FontDefinitions& defs, std::string_view name);
// Registers the font under the family name and makes a family of that name: the font first,
// then the system fallbacks that exist (never the emoji font).
void add_named_family(FontDefinitions& defs, std::string_view family, FontData data);

// Tells whether a font file has no outlines at all (a bitmap-only colour emoji font), without
// reading it whole; false when it has outlines or cannot be opened as a font.
using BitmapOnlyProbe = std::function<bool(const std::string& path, std::uint32_t index)>;
bool bitmap_only_font_file(const std::string& path, std::uint32_t index);

// The definitions made from the built-in fonts and the font lists. Each path is read at most once.
// An emoji font that `bitmap_only` reports is entered without its bytes: the atlas cannot draw
// it, so reading its megabytes would be wasted.
FontDefinitions build_font_definitions(const FileReader& read = read_whole_file,
                                       const BitmapOnlyProbe& bitmap_only = {});
// The same definitions with every font file mapped instead of read: the atlas builder touches
// only the parts of the large collections it needs, and nothing is copied.
FontDefinitions map_font_definitions(const BitmapOnlyProbe& bitmap_only = {});

// The image from the cache in `dir`, or baked from the system's fonts (and written there). None
// when nothing could be baked.
std::optional<LoadedAtlas> load_or_bake_atlas(const BakePlan& plan, const std::filesystem::path& dir);
// The image baked from the system's fonts, each family size on a job; none when nothing could be
// baked.
std::optional<AtlasImage> bake_system_atlas(const BakePlan& plan);

// Builds the definitions from the system's fonts, bakes them into the context's font atlas and
// installs the style. Called once, before the first frame. The atlas comes from the cache when
// the cache holds it for the same font files and plan (see load_or_bake_atlas), and from the bake
// started by prebake_fonts when one was started.
void install_fonts(ImGuiContext* ctx);

// Starts getting the atlas for an interface in `lang` on a job, so that it is ready by the time
// the window and its GL context are: called before the window is opened. install_fonts waits for
// it and uses it. Without a cached atlas for the language, the first atlas holds the interface's
// own characters only (every text of the table); follow_interface_language brings the full set
// after the first frame. A cache file is written after the atlas is handed over.
//
// With IntoAtlas, the job also installs the atlas into a toolkit atlas of its own, which
// take_prebaked_atlas hands to the runner to make the context with: only while no other thread
// uses the toolkit (the program starts it before it makes its context).
enum class PrebakeInstall { ImageOnly, IntoAtlas };
void prebake_fonts(AppLocale lang, PrebakeInstall install = PrebakeInstall::ImageOnly);
// Waits for the early start's installed atlas and hands it on: the caller makes its context with
// it (ImGui::CreateContext(atlas)) and deletes it (IM_DELETE) after destroying the context;
// install_fonts then finds it filled. None without an early start IntoAtlas, or when it made no
// atlas (install_fonts fills the context's own atlas then).
ImFontAtlas* take_prebaked_atlas();

// Between frames: keeps the context's glyph set in line with the interface language. When the
// language moves to or from Chinese, Japanese or Korean, the atlas for the new language is made
// on a job; once it is ready it replaces the glyphs (the fonts stay the same objects) and this
// returns true: the caller uploads the texture again. `wake` is called when the job is done.
//
// It also brings the characters that frames drew without a glyph (note_missing_glyphs): they are
// baked on a job from the fonts that hold them and added to the atlas the same way; data in any
// script shows a frame or two after it first appears.
bool follow_interface_language(ImGuiContext* ctx, AppLocale lang, const std::function<void()>& wake);
// After a frame is rendered: notes the characters its draw data shows without a glyph.
void note_missing_glyphs(const ImDrawData* draw_data);
// The same for a draw list painted aside and kept (a mesh drawn again in later frames).
void note_missing_glyphs(const ImDrawList* list);
// How many draw lists painted aside were read through by note_missing_glyphs so far.
std::size_t aside_lists_read_for_glyphs();
// Ends the jobs of prebake_fonts and follow_interface_language, if any runs (at exit).
void stop_font_jobs();

// The text with keycap emoji sequences ("1", optional U+FE0F, U+20E3) replaced by single
// characters: circled digits, fullwidth "#" and "*".
std::string normalize_keycap_emoji(std::string_view text);

}  // namespace wd::fonts
