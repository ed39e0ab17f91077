#pragma once
// The characters baked into the font atlas. Dear ImGui bakes glyphs ahead of time and this build
// holds 16-bit characters, so the set is chosen up front: the common ranges every script of the
// interface needs, every character of the text table, and the 2,500 common Chinese ideographs
// (plus kana), which covers the usual content of files and messages without baking whole CJK fonts.
#include <imgui.h>

#include <cstdint>
#include <vector>

namespace wd {
enum class AppLocale : std::uint8_t;
}

namespace wd::fonts {

// A zero-terminated list of inclusive (first, last) pairs, as the atlas takes it.
using GlyphRanges = std::vector<ImWchar>;

// The text ranges: Latin, Greek, Cyrillic, Devanagari, Thai, punctuation, symbols, arrows, box
// drawing, enclosed and fullwidth forms, kana, the characters of the text table (in every language) and,
// unless `ideographs` is false, the common CJK set.
const GlyphRanges& text_glyph_ranges(bool ideographs = true);
// The characters an interface in `lang` shows of its own: printable ASCII and Latin-1, general
// punctuation, arrows, mathematical operators, geometric shapes, the replacement character, the
// texts of the table in `lang` and in English, and every language's own name. A subset of both
// text sets.
const GlyphRanges& interface_glyph_ranges(AppLocale lang);
// The icon font's private-use area.
const GlyphRanges& icon_glyph_ranges();

// Whether a character lies in the ranges.
bool ranges_contain(const GlyphRanges& ranges, unsigned int c);

}  // namespace wd::fonts
