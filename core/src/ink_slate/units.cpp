// Lengths and areas in the display unit, and the grouped number formatter they share.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {

// The magnitude is formatted without its sign, so the grouping loop sees digits only. At two
// decimals, -1234.5 becomes "1234.50" and then "-1,234.50".
std::string format_grouped_number(double value, unsigned decimals) {
  if (decimals > 65535) decimals = 65535;
  std::string fixed = fmt::format("{:.{}f}", std::fabs(value), decimals);
  std::string int_part = fixed, frac_part;
  bool has_point = false;
  if (auto dot = fixed.find('.'); dot != std::string::npos) {
    int_part = fixed.substr(0, dot);
    frac_part = fixed.substr(dot + 1);
    has_point = true;
  }
  bool negative = value < 0;
  std::string out;
  out.reserve((negative ? 1 : 0) + int_part.size() + int_part.size() / 3 + (has_point ? 1 + frac_part.size() : 0));
  if (negative) out.push_back('-');
  for (std::size_t i = 0; i < int_part.size(); ++i) {
    // A comma follows a digit when a nonzero multiple of three digits remains to its right: in
    // 1234567 that is after 1 (six left) and after 4 (three left).
    std::size_t from_right = int_part.size() - 1 - i;
    out.push_back(int_part[i]);
    if (from_right != 0 && from_right % 3 == 0) out.push_back(',');
  }
  if (has_point) {
    out.push_back('.');
    out += frac_part;
  }
  return out;
}

std::string format_number_trimmed(double value, unsigned decimals) {
  std::string out = fmt::format("{:.{}f}", value, std::min(decimals, 20u));
  // Without a point the trailing zeros belong to the integer, so 100 at zero decimals stays "100".
  // With one, "2.50" becomes "2.5" and "3.00" loses its point too.
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  // -0.001 at two decimals prints as "-0.00" and is stripped to "-0", so the sign of a value
  // rounded away is dropped here.
  if (out == "-0") out = "0";
  return out;
}

std::string format_length(float ppi, DisplayUnit unit, float px) {
  // 96 px at 96 ppi is one inch, shown as "25.40 mm" or "72.00 pt". The lower bound of 1 keeps a
  // zero ppi out of the division.
  float inches = px / fmaxf_(ppi, 1.0f);
  switch (unit) {
    case DisplayUnit::Px:
      return format_grouped_number(px, 1) + " px";
    case DisplayUnit::Mm:
      return format_grouped_number(inches * 25.4f, 2) + " mm";
    case DisplayUnit::Cm:
      return format_grouped_number(inches * 2.54f, 3) + " cm";
    case DisplayUnit::In:
      return format_grouped_number(inches, 4) + " in";
    case DisplayUnit::Pt:
      return format_grouped_number(inches * 72.0f, 2) + " pt";
  }
  return {};
}

std::string format_area(float ppi, DisplayUnit unit, float area) {
  // An area takes the length factor twice: at 96 ppi, 9216 square pixels are one square inch.
  float k = 1 / fmaxf_(ppi, 1.0f);
  switch (unit) {
    case DisplayUnit::Px:
      return format_grouped_number(area, 1) + " px\u00b2";
    case DisplayUnit::Mm:
      return format_grouped_number(area * (25.4f * k) * (25.4f * k), 2) + " mm\u00b2";
    case DisplayUnit::Cm:
      return format_grouped_number(area * (2.54f * k) * (2.54f * k), 4) + " cm\u00b2";
    case DisplayUnit::In:
      return format_grouped_number(area * k * k, 4) + " in\u00b2";
    case DisplayUnit::Pt:
      return format_grouped_number(area * (72.0f * k) * (72.0f * k), 2) + " pt\u00b2";
  }
  return {};
}

}  // namespace wd::ink_slate
