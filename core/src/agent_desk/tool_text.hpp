#pragma once
// Small text helpers shared by the agent's tool sources.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.hpp"

namespace wd::agent_desk::tooltext {

// Decodes one UTF-8 character at `i` (advancing it); invalid bytes give U+FFFD and one byte.
inline char32_t next_char(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d >> 6) != 2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += n;
  return cp;
}

inline bool is_unicode_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

inline std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t i = b;
    if (!is_unicode_space(next_char(s, i))) break;
    b = i;
  }
  std::size_t e = s.size();
  while (e > b) {
    // step back to the start of the last character
    std::size_t st = e - 1;
    while (st > b && (static_cast<unsigned char>(s[st]) & 0xC0) == 0x80) --st;
    std::size_t i = st;
    if (!is_unicode_space(next_char(s, i)) || i != e) break;
    e = st;
  }
  return s.substr(b, e - b);
}

inline std::string lower_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// Invalid sequences replaced by U+FFFD.
inline std::string lossy_utf8(std::string_view s) {
  if (utf8_valid(s)) return std::string(s);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t st = i;
    char32_t cp = next_char(s, i);
    if (cp == 0xFFFD || !utf8_valid(s.substr(st, i - st)))
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(st, i - st));
  }
  return out;
}

// The longest prefix of at most `bytes` bytes that ends on a character boundary.
inline std::size_t utf8_floor(std::string_view s, std::size_t bytes) {
  if (bytes >= s.size()) return s.size();
  while (bytes > 0 && (static_cast<unsigned char>(s[bytes]) & 0xC0) == 0x80) --bytes;
  return bytes;
}

inline std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

}  // namespace wd::agent_desk::tooltext
