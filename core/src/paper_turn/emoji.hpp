#pragma once
// Which characters of a page text are drawn as colour emoji pictures: decided per character with
// a look at the next one (the presentation selectors U+FE0F and U+FE0E).
#include <functional>
#include <optional>

namespace wd::paper_turn {

inline constexpr char32_t kEmojiSelector = 0xFE0F;
inline constexpr char32_t kTextSelector = 0xFE0E;
// The largest colour glyph picture drawn, in pixels each way.
inline constexpr int kMaxEmojiPixels = 320;

// Symbols that stay text even when followed by U+FE0F (arrows, maths, box drawing, ...).
bool is_text_symbol(char32_t c);
// True when `c` is drawn as a colour picture: the font has a colour form for it
// (`has_colour_glyph`), it is not a text symbol nor followed by U+FE0E, and it lies in U+1F300 to
// U+1FAFF, is followed by U+FE0F, or is one of the symbols shown as emoji by default.
bool is_colour_emoji(char32_t c, std::optional<char32_t> next, const std::function<bool(char32_t)>& has_colour_glyph);

}  // namespace wd::paper_turn
