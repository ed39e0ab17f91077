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
  const std::string forty_a = "x" + std::string(40, '9');
  const std::string forty_b = "x1" + std::string(40, '0');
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
  std::string round;
  while (pos < s.size()) utf8_append(round, utf8_next(s, pos));
  EXPECT_EQ(round, s);
  std::string bad = "\xC0\xAF";  // overlong "/"
  pos = 0;
  EXPECT_EQ(utf8_next(bad, pos), 0xFFFDu);
  EXPECT_EQ(trim("  x y \n"), "x y");
}

TEST(Utf8, ValidOnlyWhenEveryScalarIsWellFormed) {
  const struct {
    std::string_view bytes;
    bool valid;
  } cases[] = {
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
      // Around the sixteen-byte steps over ASCII: a fault or a sequence at each place.
      {"0123456789abcdef", true},
      {"0123456789abcdef\xFF", false},
      {"0123456789abcde\xFF", false},
      {"\xFF" "123456789abcdef0123", false},
      {"0123456789abcdef0123456\xC3\xA9" "89abcdef0123456789", true},
      {"0123456789abcdef0123456\xC3" "89abcdef0123456789", false},
      {"0123456789abcdef0123456789abcdef\xED\xA0\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_valid(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

}  // namespace
}  // namespace wd
