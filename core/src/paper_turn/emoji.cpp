/*
 * Decides by table lookup whether a character is drawn as a colour picture or as text. The text
 * table is asked before the font and the emoji table, so its entries win over a following U+FE0F.
 */
#include "paper_turn/emoji.hpp"

#include <algorithm>
#include <iterator>

namespace wd::paper_turn {

namespace {

// Both ends belong to the range.
struct Range {
  char32_t lo, hi;
};

// The gap from 0x2B4D to 0x2B5F leaves 0x2B50 and 0x2B55 to the emoji table; a character listed in
// both tables would stay text.
constexpr Range kTextSymbols[] = {{0xA2, 0xBF},     {0x2010, 0x2027}, {0x2030, 0x205E}, {0x20A0, 0x20CF},
                                  {0x2100, 0x214F}, {0x2190, 0x21FF}, {0x2200, 0x23FF}, {0x2460, 0x24FF},
                                  {0x2500, 0x25FF}, {0x2605, 0x2606}, {0x2610, 0x2612}, {0x2630, 0x2637},
                                  {0x2713, 0x2718}, {0x27F0, 0x27FF}, {0x2900, 0x297F}, {0x2B00, 0x2B4C},
                                  {0x2B60, 0x2BFF}};

// Shown as emoji without a selector.
constexpr Range kEmojiDefault[] = {{0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693},
                                   {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
                                   {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3},
                                   {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705},
                                   {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
                                   {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0},
                                   {0x27BF, 0x27BF}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}};

template <std::size_t N>
bool in(const Range (&ranges)[N], char32_t c) {
  return std::any_of(std::begin(ranges), std::end(ranges), [c](const Range& r) { return c >= r.lo && c <= r.hi; });
}

}  // namespace

bool is_text_symbol(char32_t c) { return in(kTextSymbols, c); }

bool is_colour_emoji(char32_t c, std::optional<char32_t> next, const std::function<bool(char32_t)>& has_colour_glyph) {
  if (next == kTextSelector) return false;
  if (is_text_symbol(c)) return false;
  // An empty function counts as a font without colour glyphs.
  if (!has_colour_glyph || !has_colour_glyph(c)) return false;
  // U+2764 is in neither table, so it needs U+FE0F behind it to become a picture.
  if ((c >= 0x1F300 && c <= 0x1FAFF) || next == kEmojiSelector) return true;
  return in(kEmojiDefault, c);
}

}  // namespace wd::paper_turn
