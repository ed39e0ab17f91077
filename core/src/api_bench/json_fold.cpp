/*
 * Turns a text body into line offsets, character counts and fold ends, and from those into packed
 * rows that a view can scroll through. build_json_lines must run first, since build_json_rows and
 * the text getters work from its table. The table holds offsets and no text, so the same body has
 * to be passed in again with it. A fold or wrap change needs only new rows, and each result
 * carries keys that tell which body, fold set and width it was made for.
 */
#include "api_bench/json_fold.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "api_bench/text_forms.hpp"
#include "common/text.hpp"

namespace wd::api_bench {

namespace {

// FNV-1a, 64 bits.
struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void bytes(std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
  }
  void number(std::uint64_t v) {
    // Feeds the eight bytes in memory order, so the result depends on the byte order of the
    // machine.
    for (int i = 0; i < 8; ++i) bytes(std::string_view(reinterpret_cast<const char*>(&v) + i, 1));
  }
};

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Characters of valid UTF-8: the bytes that start one, that is all bytes but the continuations
// (10xxxxxx), counted eight at a time: a continuation has its top bit set and the next one clear.
std::size_t char_count(std::string_view s) {
  constexpr std::uint64_t kTops = 0x8080808080808080ull;
  const char* p = s.data();
  std::size_t continuations = 0, i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    // Shifting left by one puts bit 6 of each byte under its own bit 7; what crosses into the next
    // byte lands in bit 0, which kTops masks away. The bytes E2 80 A6 hold two continuations, so
    // they count as 3 - 2 = 1 character.
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    // One bit at the top of each byte at most: the multiply adds them up in the top byte.
    continuations += static_cast<std::size_t>((((x & ~(x << 1) & kTops) >> 7) * 0x0101010101010101ull) >> 56);
  }
  for (; i < s.size(); ++i) continuations += is_continuation(static_cast<unsigned char>(p[i]));
  return s.size() - continuations;
}

std::string_view trim_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::uint64_t body_fingerprint(std::string_view body) {
  Fnv f;
  f.number(body.size());
  // std::hash is only promised to be stable within one run of the program, so this key suits
  // comparisons in memory and not storage.
  f.number(std::hash<std::string_view>{}(body));
  return f.h;
}

std::uint64_t fold_set_fingerprint(const std::set<std::uint32_t>& folded) {
  Fnv f;
  f.number(folded.size());
  // A std::set iterates in ascending order, so equal sets give equal keys whatever order the lines
  // were folded in.
  for (auto i : folded) f.number(i);
  return f.h;
}

JsonLines build_json_lines(std::string_view body, bool fold_blocks, std::optional<std::uint64_t> key) {
  JsonLines out;
  out.key = key ? *key : body_fingerprint(body);
  out.line_starts.push_back(0);
  for (std::size_t at = body.find('\n'); at != std::string_view::npos; at = body.find('\n', at + 1))
    out.line_starts.push_back(at + 1);
  // The closing entry is added only when the last line has no line feed: "a\nb" gives 0, 2, 3 (two
  // lines), while "a\n" gives 0, 2 (one line).
  if (out.line_starts.back() != body.size()) out.line_starts.push_back(body.size());
  if (out.line_starts.size() == 1) out.line_starts.push_back(0);  // the empty body: one empty line
  out.line_starts.shrink_to_fit();
  const std::size_t lines = out.line_count();
  out.chars.resize(lines);
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string_view text = json_line_text(out, body, i);
    out.chars[i] = static_cast<std::uint32_t>(std::min<std::size_t>(char_count(text), std::numeric_limits<std::uint32_t>::max()));
    if (text.size() <= kMarkedLineBytes) continue;
    JsonLines::Marks& marks = out.marks.emplace_back();
    marks.line = static_cast<std::uint32_t>(i);
    // The first mark is at offset 0, so a marked line has a non-empty list, which json_char_offset
    // can index from the back.
    for (std::size_t pos = 0, n = 0; pos < text.size(); ++n) {
      if (n % kLineMarkChars == 0) marks.at.push_back(pos);
      utf8_next(text, pos);
    }
  }
  // Filled even with folding off, because build_json_rows indexes fold_end for each line without
  // checking its size.
  out.fold_end.assign(lines, 0);
  if (!fold_blocks) return out;

  bool in_string = false, escape = false;
  std::vector<std::pair<char, std::uint32_t>> stack;
  std::uint32_t j = 0;
  for (char c : body) {
    if (c == '\n') {
      ++j;
      // An escape ends with its line, but in_string carries over, so brackets after a raw line
      // feed inside a string still open nothing.
      escape = false;
      continue;
    }
    if (in_string) {
      if (escape) escape = false;
      else if (c == '"') in_string = false;
      else if (c == '\\') escape = true;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      stack.emplace_back(c, j);
    } else if ((c == '}' || c == ']') && !stack.empty()) {
      auto [open, line] = stack.back();
      // The opener is dropped even when the closer is of the other kind, so "{ ]" uses up the
      // brace and records no fold.
      stack.pop_back();
      bool matches = (open == '{' && c == '}') || (open == '[' && c == ']');
      if (matches && line < j && line < lines) out.fold_end[line] = std::max(out.fold_end[line], j);
    }
  }
  return out;
}

JsonRow JsonRows::row(std::size_t i) const {
  std::uint64_t p = rows[i];
  return {static_cast<std::uint32_t>(p & 0xFFFFFFFFu), static_cast<std::uint32_t>((p >> 32) & 0x7FFFFFFFu),
          ((p >> 63) & 1) != 0};
}

std::size_t JsonRows::row_of_visual_line(std::uint32_t v) const {
  // The last row whose first visual line is at or before v.
  auto it = std::upper_bound(prefix.begin(), prefix.end() - 1, v);
  return static_cast<std::size_t>(it - prefix.begin()) - 1;
}

std::string_view json_line_text(const JsonLines& lines, std::string_view body, std::size_t i) {
  if (i >= lines.line_count()) return {};
  std::size_t b = lines.line_starts[i], e = lines.line_starts[i + 1];
  if (b > e || e > body.size()) return {};
  // A boundary inside a character shows that the table belongs to another body; cutting there
  // would return broken UTF-8.
  if (b < body.size() && is_continuation(static_cast<unsigned char>(body[b]))) return {};
  if (e < body.size() && is_continuation(static_cast<unsigned char>(body[e]))) return {};
  return trim_line_end(body.substr(b, e - b));
}

std::size_t json_char_offset(const JsonLines& lines, std::string_view body, std::size_t i, std::size_t n) {
  const std::string_view text = json_line_text(lines, body, i);
  std::size_t pos = 0, at = 0;
  auto found = std::lower_bound(lines.marks.begin(), lines.marks.end(), i,
                                [](const JsonLines::Marks& m, std::size_t line) { return m.line < line; });
  if (found != lines.marks.end() && found->line == i && !found->at.empty()) {
    // For n = 3000, k is 2 and stepping starts at character 2048, leaving 952 steps. An n past the
    // end starts from the last mark and stops at the text's size.
    const std::size_t k = std::min(n / kLineMarkChars, found->at.size() - 1);
    pos = std::min(found->at[k], text.size());
    at = k * kLineMarkChars;
  }
  for (; at < n && pos < text.size(); ++at) utf8_next(text, pos);
  return pos;
}

std::string folded_line_summary(const JsonLines& lines, std::string_view body, std::size_t line) {
  std::size_t last = lines.line_count() == 0 ? 0 : lines.line_count() - 1;
  std::size_t close = std::min<std::size_t>(line < lines.fold_end.size() ? lines.fold_end[line] : 0, last);
  std::string out(json_line_text(lines, body, line));
  out += " \xE2\x80\xA6 ";
  out += trim_ws(json_line_text(lines, body, close));
  return out;
}

std::string json_row_text(const JsonLines& lines, std::string_view body, const JsonRow& row) {
  if (row.folded) return folded_line_summary(lines, body, row.line);
  return std::string(json_line_text(lines, body, row.line));
}

JsonRows build_json_rows(const JsonLines& lines, std::string_view body, const JsonFoldState& fold,
                         std::size_t wrap_width) {
  JsonRows out;
  out.lines_key = lines.key;
  out.wrap_width = std::max<std::size_t>(wrap_width, 1);
  out.fold_key = fold_set_fingerprint(fold.folded);
  out.prefix.push_back(0);
  const std::size_t n = lines.line_count();
  out.rows.reserve(n);
  out.prefix.reserve(n + 1);
  std::size_t i = 0;
  while (i < n) {
    JsonRow row{static_cast<std::uint32_t>(i), 1, false};
    std::size_t next = i + 1;
    if (lines.fold_end[i] != 0 && fold.folded.count(static_cast<std::uint32_t>(i))) {
      row.folded = true;
      // Rows resume after the closing line, so folds nested inside the block are not looked at.
      // fold_end is greater than i here, so the loop moves forward.
      next = lines.fold_end[i] + std::size_t{1};
    }
    std::size_t chars = row.folded                    ? char_count(folded_line_summary(lines, body, i))
                        : lines.chars.size() == n ? lines.chars[i]
                                                  : char_count(json_line_text(lines, body, i));
    // Rounds up: 81 characters at width 80 take (81 + 79) / 80 = 2 visual lines. An empty line
    // still takes one.
    std::size_t visual = chars == 0 ? 1 : (chars + out.wrap_width - 1) / out.wrap_width;
    // Capped to 31 bits, or the count would spill into the folded flag at bit 63.
    row.visual_lines = static_cast<std::uint32_t>(std::min<std::size_t>(visual, 0x7FFFFFFFu));
    out.rows.push_back(std::uint64_t{row.line} | std::uint64_t{row.visual_lines} << 32 |
                       std::uint64_t{row.folded} << 63);
    std::uint64_t total = std::uint64_t{out.prefix.back()} + row.visual_lines;
    // The sum is made in 64 bits and held at the maximum. Wrapping round would leave prefix
    // unsorted and break the binary search in row_of_visual_line.
    out.prefix.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max())));
    i = next;
  }
  return out;
}

}  // namespace wd::api_bench
