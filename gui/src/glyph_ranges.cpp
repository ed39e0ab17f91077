/*
 * Collects characters in a 65,536-bit set, one bit per code point, and turns the set into the
 * toolkit's range list: first and last of each run in pairs, then a single 0. Going through the
 * set merges overlapping blocks and repeated characters, so fixed blocks and the interface's own
 * texts can be added in any order. The public functions build their lists on first use and return
 * references to statics, which stay valid until the program's statics are destroyed.
 */
#include "glyph_ranges.hpp"

#include <array>
#include <bitset>
#include <memory>

#include "common/text.hpp"
#include "i18n/texts.hpp"

namespace wd::fonts {

namespace {

using CharSet = std::bitset<0x10000>;

// `last` is included and must stay below 0x10000, since `bitset::set` throws past its size.
void add_range(CharSet& set, unsigned first, unsigned last) {
  for (unsigned c = first; c <= last; ++c) set.set(c);
}

void add_imgui_ranges(CharSet& set, const ImWchar* ranges) {
  for (; ranges[0] != 0; ranges += 2) add_range(set, ranges[0], ranges[1]);
}

// Runs come out ascending and disjoint: with 0x41, 0x42, 0x43 and 0x61 set, the list is 0x41,
// 0x43, 0x61, 0x61, 0. The scan starts at 1 because a 0 inside the list would end it early.
GlyphRanges to_ranges(const CharSet& set) {
  GlyphRanges out;
  unsigned c = 1;
  while (c < 0x10000) {
    if (!set.test(c)) {
      ++c;
      continue;
    }
    unsigned last = c;
    while (last + 1 < 0x10000 && set.test(last + 1)) ++last;
    out.push_back(static_cast<ImWchar>(c));
    out.push_back(static_cast<ImWchar>(last));
    c = last + 1;
  }
  out.push_back(0);
  return out;
}

// Control characters and code points above 0xFFFF are skipped; the latter have no bit in the set.
// The loop ends only because `utf8_next` moves `pos` forward.
void add_text(CharSet& set, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = utf8_next(text, pos);
    if (c >= 0x20 && c < 0x10000) set.set(c);
  }
}

void add_texts(CharSet& set, AppLocale lang) {
  for (TextKey key : kAllTextKeys) add_text(set, lookup_text(lang, key));
}

GlyphRanges make_interface_ranges(AppLocale lang) {
  // The set takes 8 KB, kept on the heap rather than the stack.
  auto set = std::make_unique<CharSet>();
  add_range(*set, 0x0020, 0x007E);
  add_range(*set, 0x00A0, 0x00FF);
  add_range(*set, 0x2000, 0x206F);
  // Arrows, mathematical operators and geometric shapes: drawn by panels from their own strings.
  add_range(*set, 0x2190, 0x22FF);
  add_range(*set, 0x25A0, 0x25FF);
  set->set(0xFFFD);
  add_texts(*set, lang);
  add_texts(*set, AppLocale::En);
  for (int other = 0; other < kLocaleCount; ++other) add_text(*set, lang_own_name(static_cast<AppLocale>(other)));
  return to_ranges(*set);
}

GlyphRanges make_text_ranges(bool ideographs) {
  auto set = std::make_unique<CharSet>();
  constexpr unsigned kCommon[][2] = {
      {0x0020, 0x024F},  // Basic Latin to Latin Extended-B
      {0x02B0, 0x02FF},  // spacing modifier letters
      {0x0370, 0x03FF},  // Greek
      {0x0400, 0x052F},  // Cyrillic
      {0x0900, 0x097F},  // Devanagari
      {0x0E00, 0x0E7F},  // Thai
      {0x1E00, 0x1EFF},  // Latin Extended Additional
      {0x2000, 0x23FF},  // punctuation, super/subscripts, currency, letterlike, arrows, maths,
                         // technical
      {0x2460, 0x27BF},  // enclosed alphanumerics, box drawing, shapes, symbols, dingbats
      {0x2B00, 0x2BFF},  // symbols and arrows
      {0x3000, 0x30FF},  // CJK punctuation, kana
      {0xFF00, 0xFFEF},  // halfwidth and fullwidth forms
      {0xFFFD, 0xFFFD},  // replacement character
  };
  for (const auto& r : kCommon) add_range(*set, r[0], r[1]);

  if (ideographs) {
    ImFontAtlas scratch;  // only for the toolkit's static range tables
    add_imgui_ranges(*set, scratch.GetGlyphRangesChineseSimplifiedCommon());
  }

  // Added even without `ideographs`, so the characters the translations themselves use are covered
  // either way.
  for (int lang = 0; lang < kLocaleCount; ++lang) add_texts(*set, static_cast<AppLocale>(lang));
  for (int lang = 0; lang < kLocaleCount; ++lang) add_text(*set, lang_own_name(static_cast<AppLocale>(lang)));
  return to_ranges(*set);
}

}  // namespace

const GlyphRanges& text_glyph_ranges(bool ideographs) {
  // Two separate statics: the larger list is not built until a caller asks for it.
  if (ideographs) {
    static const GlyphRanges with = make_text_ranges(true);
    return with;
  }
  static const GlyphRanges without = make_text_ranges(false);
  return without;
}

const GlyphRanges& interface_glyph_ranges(AppLocale lang) {
  // The first call builds the lists of all locales; later calls only index the array.
  static const std::array<GlyphRanges, kLocaleCount> ranges = [] {
    std::array<GlyphRanges, kLocaleCount> all;
    for (int i = 0; i < kLocaleCount; ++i) all[static_cast<std::size_t>(i)] = make_interface_ranges(static_cast<AppLocale>(i));
    return all;
  }();
  const int i = static_cast<int>(lang);
  // A value outside the enumeration's range gets the English list instead of reading past the
  // array.
  return ranges[static_cast<std::size_t>(i >= 0 && i < kLocaleCount ? i : static_cast<int>(AppLocale::En))];
}

const GlyphRanges& icon_glyph_ranges() {
  static const GlyphRanges ranges{0xE000, 0xF8FF, 0};
  return ranges;
}

bool ranges_contain(const GlyphRanges& ranges, unsigned int c) {
  // The bound leaves out the closing 0: for a list of three entries only i = 0 is tried. An empty
  // list contains nothing.
  for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) {
    if (c >= ranges[i] && c <= ranges[i + 1]) return true;
  }
  return false;
}

}  // namespace wd::fonts
