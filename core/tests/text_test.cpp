/*
 * Pins the text helpers to tables of inputs and expected results: the order of names that hold
 * numbers, the text of a slider's value, and the decoding, cutting and checking of UTF-8. One
 * table of byte strings serves two tests, so a row added there is run through utf8_valid as a
 * whole and through utf8_scan in pieces.
 */
#include "common/text.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace wd {
namespace {

TEST(NaturalCmp, Orders) {
  using O = std::strong_ordering;
  struct Case {
    const char* a;
    const char* b;
    O expected;
  };
  // The two numbers are 10^40 - 1 and 10^40, far past 64 bits, so a comparison that parsed digit
  // runs into an integer would overflow here.
  const std::string forty_a = "x" + std::string(40, '9');
  const std::string forty_b = "x1" + std::string(40, '0');
  // Digit runs compare by value, and on a tie the run with fewer leading zeros comes first: a1,
  // a01, a2. ASCII case is ignored, but É and é stay apart and fall in byte order.
  const Case cases[] = {
      {"a9", "a10", O::less},      {"a1", "a01", O::less},   {"a01", "a2", O::less},
      {"B", "b", O::equal},        {"É", "é", O::less},   {"", "a", O::less},
      {"abc", "abcd", O::less},    {"x0", "x00", O::less},   {"7", "007", O::less},
      {"a", "b1", O::less},        {"1", "a", O::less},      {"file2", "file10", O::less},
      {"a", "a", O::equal},        {"Alpha", "alpha", O::equal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(natural_cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(natural_cmp(forty_a, forty_b), O::less);
  EXPECT_EQ(natural_cmp(forty_b, forty_a), O::greater);
}

TEST(NaturalCmp, SortsAList) {
  std::vector<std::string> names = {"file10", "File2", "file1", "file02", "a"};
  std::stable_sort(names.begin(), names.end(), [](auto& x, auto& y) { return natural_less(x, y); });
  EXPECT_EQ(names, (std::vector<std::string>{"a", "file1", "File2", "file02", "file10"}));
}

TEST(SliderValueText, Cases) {
  struct Case {
    float v, lo, hi;
    SliderFormat f;
    const char* expected;
  };
  // With no fixed decimals the span hi - lo picks them, two for 1.5 and one for 1.6, and the last
  // flag adds one. The value is not held to the range: 1e12 in 0 to 1 gives the int32 maximum.
  // Adding a half and flooring would turn -3.5 into -3, not -4.
  const Case cases[] = {
      {0.25f, 0, 1, {}, "0.25"},
      {12.34f, 0, 100, {}, "12.3"},
      {12.34f, 0, 100, {"", std::nullopt, true}, "12.34"},
      {12.6f, 0, 100, {"px", 0, false}, "13px"},
      {1.0f, 0, 1.5f, {}, "1.00"},
      {1.0f, 0, 1.6f, {}, "1.0"},
      {1.0f, 0, 1.6f, {"", std::nullopt, true}, "1.00"},
      {NAN, 0, 1, {"", 0, false}, "0"},
      {3.5f, 0, 10, {"", 0, false}, "4"},
      {-3.5f, -10, 10, {"", 0, false}, "-4"},
      {1e12f, 0, 1, {"", 0, false}, "2147483647"},
      {2.0f, 0, 10, {"%", 3, false}, "2.000%"},
  };
  for (const auto& c : cases) EXPECT_EQ(slider_value_text(c.v, c.lo, c.hi, c.f), c.expected) << c.expected;
}

TEST(Utf8, DecodesAndCutsOnScalarBoundaries) {
  std::string s = "aé中😀";
  EXPECT_EQ(utf8_length(s), 4u);
  EXPECT_EQ(utf8_prefix(s, 2), "aé");
  std::size_t pos = 0;
  // utf8_next moves pos past the scalar it returns, which is what ends the loop: pos goes 0, 1, 3,
  // 6, 10.
  std::string round;
  while (pos < s.size()) utf8_append(round, utf8_next(s, pos));
  EXPECT_EQ(round, s);
  std::string bad = "\xC0\xAF";  // overlong "/"
  pos = 0;
  EXPECT_EQ(utf8_next(bad, pos), 0xFFFDu);
  EXPECT_EQ(trim("  x y \n"), "x y");
}

struct Utf8Case {
  std::string_view bytes;
  bool valid;
};
// Some literals are split in two because a hex escape swallows every hex digit after it: \xA9
// followed directly by 0 would be read as one oversized escape.
const Utf8Case kUtf8Cases[] = {
      {"", true},
      {"plain ascii", true},
      {"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},  // é 中 😀
      {"\xF4\x8F\xBF\xBF", true},                          // U+10FFFF
      {"\xC0\xAF", false},                                  // overlong "/"
      {"\xE0\x80\xAF", false},                              // overlong, three bytes
      {"\xED\xA0\x80", false},                              // a surrogate
      {"\xF4\x90\x80\x80", false},                          // past U+10FFFF
      {"\x80", false},                                      // a stray continuation byte
      {"ab\xE4\xB8", false},                                // cut short
      {"\xE4\x41\xAD", false},                              // continuation missing
      {"\xFF", false},
      // Around the steps over ASCII (eight and thirty-two bytes): a fault or a sequence at each place.
      {"0123456\xFF", false},
      {"01234567\xC3\xA9", true},
      {"0123456\xC3\xA9" "0123456", true},
      {"0123456789abcdef0123456789abcdef01234567\xFF", false},
      {"0123456789abcdef", true},
      {"0123456789abcdef\xFF", false},
      {"0123456789abcde\xFF", false},
      {"\xFF" "123456789abcdef0123", false},
      {"0123456789abcdef0123456\xC3\xA9" "89abcdef0123456789", true},
      {"0123456789abcdef0123456\xC3" "89abcdef0123456789", false},
      {"0123456789abcdef0123456789abcdef\xED\xA0\x80", false},
      {"0123456789abcdef0123456789abcde\xC3\xA9" "0123456789abcdef0123456789abcdef", true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\xFF", false},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\xE4\xB8", false},
};

TEST(Utf8, ValidOnlyWhenEveryScalarIsWellFormed) {
  for (const auto& c : kUtf8Cases) EXPECT_EQ(utf8_valid(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

// Bytes that arrive in up to three pieces, each scanned on from where the last valid sequence
// ended, come to the same answer as the whole, wherever the pieces are cut.
TEST(Utf8, ScanningInPiecesAgreesWithTheWhole) {
  for (const auto& c : kUtf8Cases) {
    const std::size_t n = c.bytes.size();
    for (std::size_t i = 0; i <= n; ++i)
      for (std::size_t j = i; j <= n; ++j) {
        std::size_t end = 0;
        bool broken = false;
        for (std::size_t arrived : {i, j, n}) {
          if (broken) break;
          // An unfinished sequence must not count as broken, since scanning resumes at its lead
          // byte: 01234567 C3 A9 cut after nine bytes ends the first scan at 8, and the next piece
          // begins with C3 again.
          const Utf8Scan r = utf8_scan(c.bytes.substr(end, arrived - end));
          end += r.valid_end;
          broken = r.broken;
        }
        // Both conditions are needed: a string that merely stops mid-sequence shows up as end
        // falling short of n, as when "ab" E4 B8 gets to 2 of 4.
        EXPECT_EQ(!broken && end == n, c.valid)
            << testing::PrintToString(std::string(c.bytes)) << " cut at " << i << " and " << j;
      }
  }
}

}  // namespace
}  // namespace wd
