/*
 * Cuts text into views at line feeds; the trimming variant works on the plain one's lines, so both
 * share one notion of a line.
 */
#include "common/text_lines.hpp"

#include "common/text.hpp"

namespace wd {

std::vector<std::string_view> split_lines_owned(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // A carriage return goes just when a line feed follows: "a\r\nb\r" gives "a" and "b\r".
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

std::vector<std::string_view> nonblank_trimmed_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (const auto line : split_lines_owned(text)) {
    const auto t = wd::trim(line);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

}  // namespace wd
