#pragma once
// A strict reader of the date and date-time texts found in user tables, and a formatter of the
// values it reads. The reader accepts a fixed list of forms (no locale, no guessing beyond that
// list); the formatter applies strftime conversions in the C locale and refuses a format that
// holds a conversion it does not know, before anything is written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wd::table_forge {

struct DateTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31, valid for the month
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
  std::uint32_t nanosecond = 0;
  auto operator<=>(const DateTime&) const = default;
};

// Trims the text, then tries in order: "%Y-%m-%d %H:%M:%S", "%Y/%m/%d %H:%M:%S",
// "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%d/%m/%Y %H:%M:%S", "%m/%d/%Y %H:%M:%S", then the dates
// "%Y-%m-%d", "%Y/%m/%d", "%d/%m/%Y", "%m/%d/%Y", "%Y%m%d" at midnight, then a spreadsheet serial
// day number x with 20000 <= x < 60000 (days after 1899-12-30, fraction dropped). The whole text
// must match one form, and the fields must name a real calendar day and time.
std::optional<DateTime> parse_date_any(std::string_view text);

// Checks that every "%" conversion of `format` is one the formatter supports; the error names
// the first one that is not ("Unsupported date format specifier: %Q").
Status check_date_format(std::string_view format);

// `value` through strftime in the C locale; the format is checked first.
Result<std::string> format_date_time(const DateTime& value, std::string_view format);

}  // namespace wd::table_forge
