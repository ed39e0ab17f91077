#pragma once
// Text boxes as glyph outlines: the label laid out in the box (word wrap, 8-pixel margins, first
// baseline from the first face's ascender) and turned into closed polygons in artboard pixels.
// Faces are the window's font set in order (DejaVu Sans and DejaVu Sans Mono, then the first
// readable font of each script list); each character comes from the first face that has it.
// Results are kept per shape id in a 4,096-entry least-recently-used cache; callers on any thread
// share them.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ink_slate/svg.hpp"

namespace wd::ink_slate {

inline constexpr std::size_t kTextOutlineCacheLimit = 4096;

// The layout of `outline_label_text` (declared with the SVG writer), in its parts.

// Splits the text at line feeds and wraps each paragraph greedily at `wrap_width`, breaking after
// the last white space of a line or, in a word longer than the line, between characters.
// Trailing white space is dropped; a paragraph that gives nothing gives one empty line.
std::vector<std::u32string> wrap_label_lines(std::string_view text, float wrap_width,
                                             const std::function<float(char32_t)>& advance);
// The horizontal advance of a character at a font size (half the size when no face has it).
float glyph_advance(char32_t ch, float size);
// Whether some face has the character.
bool has_glyph(char32_t ch);
// How many faces were loaded.
std::size_t outline_face_count();
// Entries in the cache (for tests and diagnostics).
std::size_t text_outline_cache_size();

}  // namespace wd::ink_slate
