#pragma once
// The folding line view of a JSON body, without drawing: one scan of the text into a line table
// with the block each line opens, then the visible rows for a set of folded lines and a wrap
// width. Works on text, so malformed JSON still shows (it only folds less).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wd::api_bench {

struct JsonLines {
  std::vector<std::size_t> line_starts;  // 0, after every line feed, the length (line i: [i, i+1))
  std::vector<std::uint32_t> fold_end;   // per line: 0, or the last line of the block it opens
  // Per line: the characters of its text as json_line_text gives it (the counts rows are made of,
  // so that a new wrap width or fold set does not read the whole body again).
  std::vector<std::uint32_t> chars;
  // Lines of more than kMarkedLineBytes bytes (a minified body is one line): the byte offset in
  // its text of every kLineMarkChars-th character, so that a place far into the line is found
  // without reading the line from its start. Ascending by line.
  struct Marks {
    std::uint32_t line = 0;
    std::vector<std::size_t> at;  // at[k]: where character k * kLineMarkChars starts
  };
  std::vector<Marks> marks;
  std::uint64_t key = 0;                 // body_fingerprint of the text it was built from
  std::size_t line_count() const { return line_starts.empty() ? 0 : line_starts.size() - 1; }
};

inline constexpr std::size_t kMarkedLineBytes = 64 * 1024;
inline constexpr std::size_t kLineMarkChars = 1024;

// A hash of the whole body and its length. Two bodies of one length that differ only in the
// middle get different keys, so a view never keeps the line table of another body.
std::uint64_t body_fingerprint(std::string_view body);

// The line table; with `fold_blocks` off no line opens a block (plain text). Its key is `key`, the
// one the caller tells the body apart by, or else the body's fingerprint (a pass over all of it).
JsonLines build_json_lines(std::string_view body, bool fold_blocks = true, std::optional<std::uint64_t> key = std::nullopt);

struct JsonFoldState {
  std::set<std::uint32_t> folded;
  std::uint64_t key = 0;
};
std::uint64_t fold_set_fingerprint(const std::set<std::uint32_t>& folded);

struct JsonRow {
  std::uint32_t line = 0;
  std::uint32_t visual_lines = 1;  // at most 2^31 - 1
  bool folded = false;
};

struct JsonRows {
  std::vector<std::uint64_t> rows;      // packed: line (32 bits), visual lines (31), folded (1)
  std::vector<std::uint32_t> prefix;    // running visual line totals, rows + 1 entries
  std::uint64_t lines_key = 0;
  std::size_t wrap_width = 0;           // characters per visual line
  std::uint64_t fold_key = 0;
  std::size_t size() const { return rows.size(); }
  JsonRow row(std::size_t i) const;
  std::uint32_t total_visual_lines() const { return prefix.empty() ? 0 : prefix.back(); }
  // The row holding visual line v, and v's place in it.
  std::size_t row_of_visual_line(std::uint32_t v) const;
};

JsonRows build_json_rows(const JsonLines& lines, std::string_view body, const JsonFoldState& fold,
                         std::size_t wrap_width);

// The bytes of line i without its line end; empty when its stored offsets do not fit this body
// (a body that only shares the fingerprint).
std::string_view json_line_text(const JsonLines& lines, std::string_view body, std::size_t i);
// The byte offset in line i's text (as json_line_text gives it) where its character n starts, its
// size when it has no character n; characters are stepped as utf8_next steps them.
std::size_t json_char_offset(const JsonLines& lines, std::string_view body, std::size_t i, std::size_t n);
// "<opening line> … <closing line, trimmed>".
std::string folded_line_summary(const JsonLines& lines, std::string_view body, std::size_t line);
// The text a row shows: the summary when folded, else the line.
std::string json_row_text(const JsonLines& lines, std::string_view body, const JsonRow& row);

}  // namespace wd::api_bench
