#pragma once
// Small comparisons of text: parts, ends and ASCII case.
#include <string>
#include <string_view>

namespace wd {

// Whether `s` holds `part`, begins with `prefix`, ends with `suffix` (for a std::string or a
// literal as readily as a view).
inline bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
inline bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
inline bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// A copy with ASCII letters folded to lower case (no other folding).
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace wd
