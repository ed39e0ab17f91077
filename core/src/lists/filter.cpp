/*
 * Prepares text for the list filter and maps item indices to shown rows. The needle is trimmed and
 * then lower-cased, and visible_rows puts each name through the same lower-casing, so both sides
 * of the substring search are folded alike. Text beyond ASCII is read scalar by scalar with
 * utf8_next, which moves its position argument past what it read. The case and letter tests share
 * one locale handle, made on first use and kept for the rest of the process.
 */
#include "lists/filter.hpp"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <locale.h>

#include "common/text.hpp"

namespace wd::lists {

namespace {

// The C.UTF-8 locale carries the case tables of all of Unicode, whatever the process locale is.
locale_t utf8_locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // newlocale gives null when the system lacks C.UTF-8; plain "C" still yields a handle for the
    // _l calls but promises no case pairs beyond ASCII.
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return loc;
}

char32_t lower_simple(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_locale()));
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return iswalpha_l(static_cast<wint_t>(c), utf8_locale()) != 0;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(utf8_next(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The scalar must end exactly at `end`, so a malformed tail stops the trimming instead of
    // being cut in part. For a trailing U+3000 (E3 80 80), `start` steps back two bytes to E3 and
    // all three bytes go.
    std::size_t pos = start;
    if (!is_unicode_space(utf8_next(s, pos)) || pos != end) break;
    end = start;
  }
  // The result is a view into the caller's bytes and is valid only as long as they are.
  return s.substr(begin, end - begin);
}

std::string to_lower_full(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return out;
  }
  bool prev_letter = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = utf8_next(s, pos);
    if (c == 0x130) {  // capital I with dot above: i and a combining dot above
      utf8_append(out, U'i');
      utf8_append(out, 0x307);
    } else if (c == 0x3A3) {  // capital sigma: final form at the end of a word
      // Peeks with a copy of the position, so the following scalar is still converted in its own
      // turn. In "ΟΣ" the sigma has a letter before it and none after, which gives 0x3C2; a lone
      // "Σ" gives 0x3C3.
      std::size_t look = pos;
      bool next_letter = look < s.size() && is_letter(utf8_next(s, look));
      utf8_append(out, prev_letter && !next_letter ? 0x3C2 : 0x3C3);
    } else {
      utf8_append(out, lower_simple(c));
    }
    prev_letter = is_letter(c);
  }
  return out;
}

std::optional<std::size_t> VisibleRows::position_of(std::size_t index) const {
  if (all_) return index < size_ ? std::optional<std::size_t>(index) : std::nullopt;
  // The binary search needs ascending indices, which visible_rows produces by pushing them in item
  // order. With [1, 4, 7], index 4 is at row 1 and index 5 is not shown.
  auto it = std::lower_bound(indices_.begin(), indices_.end(), index);
  if (it == indices_.end() || *it != index) return std::nullopt;
  return static_cast<std::size_t>(it - indices_.begin());
}

std::vector<std::size_t> VisibleRows::indices() const {
  if (!all_) return indices_;
  std::vector<std::size_t> out(size_);
  for (std::size_t i = 0; i < size_; ++i) out[i] = i;
  return out;
}

// A filter of white space alone becomes an empty needle, which visible_rows treats as no filter.
std::string filter_needle(std::string_view filter) { return to_lower_full(trim_unicode(filter)); }

}  // namespace wd::lists
