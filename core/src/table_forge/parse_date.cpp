/*
 * Reads a date from text and writes one out through a strftime format. Reading tries a fixed list
 * of written forms in order, then takes a plain number in a limited range as a spreadsheet day
 * count. Writing checks the format and the date first, then works out the weekday and day of the
 * year that strftime needs. Both directions share the range check and the conversion between
 * calendar dates and days since 1970-01-01.
 */
#include "table_forge/parse_date.hpp"

#include <clocale>
#include <cmath>
#include <ctime>
#include <locale.h>

#include <array>
#include <charconv>
#include <string>
#include <vector>

namespace wd::table_forge {

namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

// The month is tested before days_in_month, which uses it as an array index; the order of the
// conditions matters. A second of 60 is refused.
bool valid(const DateTime& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.year, d.month) && d.hour >= 0 &&
         d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls at the end and month lengths follow one
  // formula. 1970-01-01 becomes year 1969, era 4, year of era 369, day 306 of that year, day
  // 135080 of the era; 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; this keeps
  // `yoe` within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

DateTime civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count before dividing by 365. Day 0 gives `doe` 135080 and
  // (135080 - 92 + 3 - 0) / 365 = 369, the inverse of the step above.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  DateTime out;
  out.year = static_cast<int>(y + (m <= 2));
  out.month = static_cast<int>(m);
  out.day = static_cast<int>(d);
  return out;
}

// Matches `text` against one pattern of %Y (four digits), %m %d %H %M %S (one or two digits)
// and literal characters; the whole text must be used.
std::optional<DateTime> match(std::string_view text, std::string_view pattern) {
  DateTime d;
  std::size_t i = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    if (pattern[p] != '%') {
      if (i >= text.size() || text[i] != pattern[p]) return std::nullopt;
      ++i;
      continue;
    }
    // Reads the character after '%' unchecked, so a pattern must never end in a lone '%'.
    const char spec = pattern[++p];
    const std::size_t most = spec == 'Y' ? 4 : 2;
    const std::size_t least = spec == 'Y' ? 4 : 1;
    std::size_t n = 0;
    int value = 0;
    // Digits are taken greedily up to the limit: under "%Y%m%d", "2024115" reads as month 11, day
    // 5.
    while (n < most && i + n < text.size() && text[i + n] >= '0' && text[i + n] <= '9') {
      value = value * 10 + (text[i + n] - '0');
      ++n;
    }
    if (n < least) return std::nullopt;
    i += n;
    switch (spec) {
      case 'Y': d.year = value; break;
      case 'm': d.month = value; break;
      case 'd': d.day = value; break;
      case 'H': d.hour = value; break;
      case 'M': d.minute = value; break;
      case 'S': d.second = value; break;
      default: return std::nullopt;
    }
  }
  if (i != text.size() || !valid(d)) return std::nullopt;
  return d;
}

// Order decides ambiguous dates, since the first match wins. "03/04/2024" is 3 April because
// day-first stands before month-first, while "12/25/2024" fails there on month 25 and is then read
// as 25 December.
constexpr std::array<std::string_view, 11> kForms{
    "%Y-%m-%d %H:%M:%S", "%Y/%m/%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%d/%m/%Y %H:%M:%S",
    "%m/%d/%Y %H:%M:%S", "%Y-%m-%d",          "%Y/%m/%d",          "%d/%m/%Y",       "%m/%d/%Y",
    "%Y%m%d"};

// Conversions the formatter passes to strftime: the ones whose output depends only on the date
// and time fields and, in the C locale, on nothing else. Time zones are not known here.
constexpr std::string_view kSupported = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyY%";

// Created once and kept for the life of the process, so month and day names don't change with the
// process locale.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::optional<DateTime> parse_date_any(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  for (std::string_view form : kForms)
    if (auto d = match(text, form)) return d;
  double x = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  // The whole text must be a number from 20000 up to, but not including, 60000, that is 1954-10-03
  // to 2064-04-07. Writing the range test as a negation also rejects NaN, which from_chars can
  // produce.
  if (ec != std::errc() || end != text.data() + text.size() || !(x >= 20000 && x < 60000)) return std::nullopt;
  // Day 0 of the count is 1899-12-30, so 45000 gives 2023-03-15. A fraction is dropped: 45000.75
  // gives the same day.
  const std::int64_t base = days_from_civil(1899, 12, 30);
  return civil_from_days(base + static_cast<std::int64_t>(std::floor(x)));
}

Status check_date_format(std::string_view format) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 >= format.size()) return fail("Unsupported date format specifier: %");
    // Steps past the specifier, so "%%d" is a percent sign followed by a plain d. Modifiers such
    // as "%-d" or "%Ey" are refused, because '-' and 'E' aren't in the list.
    const char c = format[++i];
    if (kSupported.find(c) == std::string_view::npos)
      return fail(std::string("Unsupported date format specifier: %") + c);
  }
  return {};
}

Result<std::string> format_date_time(const DateTime& value, std::string_view format) {
  if (auto ok = check_date_format(format); !ok) return fail(ok.error());
  if (!valid(value)) return fail("Invalid date value.");
  // Must come before the loop below, where strftime's 0 is taken to mean a buffer that is too
  // small.
  if (format.empty()) return std::string();
  std::tm tm{};
  tm.tm_year = value.year - 1900;
  tm.tm_mon = value.month - 1;
  tm.tm_mday = value.day;
  tm.tm_hour = value.hour;
  tm.tm_min = value.minute;
  tm.tm_sec = value.second;
  const std::int64_t days = days_from_civil(value.year, static_cast<unsigned>(value.month),
                                            static_cast<unsigned>(value.day));
  // The remainder is -6 to 6 for dates on either side of 1970; adding 11 (Thursday's 4 plus 7)
  // keeps it positive. Day -1 gives 10 % 7 = 3, Wednesday.
  tm.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  tm.tm_yday = static_cast<int>(days - days_from_civil(value.year, 1, 1));
  tm.tm_isdst = 0;
  const std::string fmt(format);
  std::vector<char> buffer(64 + fmt.size() * 8);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::size_t n = strftime_l(buffer.data(), buffer.size(), fmt.c_str(), &tm, c_locale());
    if (n > 0) return std::string(buffer.data(), n);
    // Long specifiers can outgrow the first estimate, so the buffer is made four times larger for
    // each of up to eight tries.
    buffer.resize(buffer.size() * 4);
  }
  return fail("Date format produced no text.");
}

}  // namespace wd::table_forge
