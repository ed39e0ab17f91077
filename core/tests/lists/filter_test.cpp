#include "lists/filter.hpp"

#include <gtest/gtest.h>

namespace wd::lists {
namespace {

std::vector<std::size_t> matches(std::string_view filter, const std::vector<std::string>& names) {
  std::string needle = filter_needle(filter);
  return visible_rows(names.size(), needle, [&](std::size_t i) -> const std::string& { return names[i]; }).indices();
}

TEST(ListFilter, TrimmedCaseInsensitiveSubstring) {
  const std::vector<std::string> names{"xabcx", " Abc report", "other", "ABC"};
  struct Case {
    const char* filter;
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      {"", {0, 1, 2, 3}},
      {"   \t", {0, 1, 2, 3}},   // blanks only: every item
      {"  ABC  ", {0, 1, 3}},   // trimmed, any letter case
      {" ab", {0, 1, 3}},       // the needle is trimmed, names are not
      {"c r", {1}},             // inner blanks count
      {"zzz", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.filter, names), c.expected) << c.filter;
}

TEST(ListFilter, LowerCasesAllOfUnicode) {
  const std::vector<std::string> names{"\u00e9t\u00e9 \u0161koda", "\u043c\u043e\u0441\u043a\u0432\u0430",
                                       "stra\u00dfe", "\u0131stanbul", "i\u0307zmir"};
  EXPECT_EQ(matches("\u00c9T\u00c9", names), (std::vector<std::size_t>{0}));
  EXPECT_EQ(matches("\u0160KODA", names), (std::vector<std::size_t>{0}));
  EXPECT_EQ(matches("\u041c\u041e\u0421\u041a\u0412\u0410", names), (std::vector<std::size_t>{1}));
  EXPECT_EQ(matches("STRA\u00dfE", names), (std::vector<std::size_t>{2}));
  // Capital I with dot above lower-cases to i and a combining dot.
  EXPECT_EQ(matches("\u0130ZMIR", names), (std::vector<std::size_t>{4}));
  EXPECT_EQ(to_lower_full("\u039f\u0394\u039f\u03a3 \u03a3\u039f"), "\u03bf\u03b4\u03bf\u03c2 \u03c3\u03bf");
}

TEST(ListFilter, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("\u3000\u00a0 name\u2003\n"), "name");
  EXPECT_EQ(trim_unicode("\u3000"), "");
  EXPECT_EQ(trim_unicode("a\u00e9"), "a\u00e9");  // a multi-byte last letter is kept whole
}

}  // namespace
}  // namespace wd::lists
