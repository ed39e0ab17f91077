#pragma once
// Small text helpers shared by every module.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wd {

// The order of sorted name lists: ASCII letters compared without case, runs of digits by their
// numeric value (file2 < file10, 7 < 007, a digit before any letter).
std::strong_ordering natural_cmp(std::string_view a, std::string_view b);
inline bool natural_less(std::string_view a, std::string_view b) { return natural_cmp(a, b) < 0; }

// How a slider value is written.
struct SliderFormat {
  std::string suffix;                    // unit written right after the number
  std::optional<std::uint8_t> decimals;  // fixed digits after the point; none: chosen from the range
  bool logarithmic = false;
};

std::string slider_value_text(float value, float minimum, float maximum, const SliderFormat& format);

// Equal when compared with ASCII letters folded to lower case (no other folding).
bool ascii_iequals(std::string_view a, std::string_view b);

// Text without white space at either end.
std::string_view trim(std::string_view s);

// Decodes one UTF-8 scalar at `pos`, advancing it; invalid bytes decode as U+FFFD one byte each.
char32_t utf8_next(std::string_view s, std::size_t& pos);
// Appends one scalar as UTF-8.
void utf8_append(std::string& out, char32_t c);
// The bytes as upper-case hex digits, two a byte ("A\n" gives "410A"), as SQL's X'…' takes them.
std::string hex_upper(std::string_view bytes);
// Whether the bytes are UTF-8 throughout: no stray or missing continuation bytes, overlong
// forms, surrogates or values past U+10FFFF.
bool utf8_valid(std::string_view s);
// How far the bytes are UTF-8: `valid_end` is where the complete, valid sequences from the start
// end; `broken` says a fault is there, rather than a sequence cut short by the end of the bytes.
// Bytes that arrive in pieces are checked as they come by scanning on from `valid_end`.
struct Utf8Scan {
  std::size_t valid_end = 0;
  bool broken = false;
};
Utf8Scan utf8_scan(std::string_view s);
// The number of scalars.
std::size_t utf8_length(std::string_view s);
// The first n scalars.
std::string_view utf8_prefix(std::string_view s, std::size_t n);

}  // namespace wd
