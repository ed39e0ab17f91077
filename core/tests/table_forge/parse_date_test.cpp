/*
 * Pins which texts parse_date_any takes as a date and what format_date_time prints. The parsing
 * cases compare through iso, which prints the parsed value with format_date_time, so a break in
 * the printer also fails the parsing table. The last test checks the order of parsed values
 * directly, without printing them.
 */
#include "table_forge/parse_date.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wd::table_forge {
namespace {

// Folds three outcomes into one string: the printed date, "none" for no date, and "error: " plus
// the text when printing fails, so a printing failure cannot pass for a refused date.
std::string iso(const std::optional<DateTime>& d) {
  if (!d) return "none";
  auto s = format_date_time(*d, "%Y-%m-%d %H:%M:%S");
  return s ? *s : "error: " + s.error();
}

// Plain numbers are day counts, read from 20000 up to but not including 60000, and the fraction is
// dropped: 45366.75 gives midnight of 2024-03-15, not 18:00. 20240315 lies far above that range
// and still reads, as year, month and day run together.
TEST(ParseDateAny, ReadsEveryListedFormAndNothingElse) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"2024-03-15 08:05:09", "2024-03-15 08:05:09"},
      {" 2024/3/5 8:05:09\t", "2024-03-05 08:05:09"},
      {"2024-03-15T23:59:59", "2024-03-15 23:59:59"},
      {"2024-03-15 07:30", "2024-03-15 07:30:00"},
      {"03/04/2024 10:00:00", "2024-04-03 10:00:00"},  // day first wins
      {"12/25/2024 10:00:00", "2024-12-25 10:00:00"},  // day 25 is no month: month first
      {"2024-02-29", "2024-02-29 00:00:00"},
      {"2024/12/01", "2024-12-01 00:00:00"},
      {"03/04/2024", "2024-04-03 00:00:00"},
      {"12/25/2024", "2024-12-25 00:00:00"},
      {"20240315", "2024-03-15 00:00:00"},
      {"20000", "1954-10-03 00:00:00"},
      {"45366.75", "2024-03-15 00:00:00"},
      {"59999.9", "2064-04-07 00:00:00"},
      // Not dates.
      {"", "none"},
      {"   ", "none"},
      {"2023-02-29", "none"},            // no such day
      {"2024-13-01", "none"},
      {"2024-03-15 24:00:00", "none"},
      {"2024-03-15 10:00:00 extra", "none"},
      {"2024-03-15 10:00:00.5", "none"},
      {"15.03.2024", "none"},
      {"19999", "none"},
      {"60000", "none"},
      {"inf", "none"},
      {"24-03-15", "none"},               // a two-digit year is not %Y
      {"March 5, 2024", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso(parse_date_any(c.text)), c.want) << '"' << c.text << '"';
}

TEST(FormatDateTime, UsesTheCLocaleAndRefusesUnknownConversions) {
  auto d = parse_date_any("2024-03-05 14:07:09");
  ASSERT_TRUE(d);
  struct Case {
    const char* format;
    const char* want;
  } ok[] = {
      {"%d/%m/%Y", "05/03/2024"},
      {"%A %d %B %Y", "Tuesday 05 March 2024"},
      {"%a %b %e %I:%M %p", "Tue Mar  5 02:07 PM"},
      {"%F %T", "2024-03-05 14:07:09"},
      {"%j %y 100%%", "065 24 100%"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : ok) {
    auto out = format_date_time(*d, c.format);
    ASSERT_TRUE(out) << c.format << ": " << out.error();
    EXPECT_EQ(*out, c.want) << c.format;
  }
  // One bad conversion fails the whole format, so "%Y-%Q" does not come back as "2024-". A lone %
  // at the end counts as a bad conversion too.
  for (const char* bad : {"%Y-%Q", "%Y-%m-%", "%z", "%Ey", "%s"}) {
    auto out = format_date_time(*d, bad);
    ASSERT_FALSE(out) << bad;
    EXPECT_NE(out.error().find("Unsupported date format specifier"), std::string::npos) << out.error();
  }
}

// A date without a time reads as midnight, which puts c one second before b.
TEST(ParseDateAny, OrdersChronologically) {
  auto a = parse_date_any("31/12/2023");
  auto b = parse_date_any("2024-01-01 00:00:01");
  auto c = parse_date_any("2024-01-01");
  ASSERT_TRUE(a && b && c);
  EXPECT_LT(*a, *c);
  EXPECT_LT(*c, *b);
}

}  // namespace
}  // namespace wd::table_forge
