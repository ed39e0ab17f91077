#include "table_forge/import.hpp"

#include <freexl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <set>
#include <variant>

#include <pugixml.hpp>

#include "common/text.hpp"
#include "common/text_compare.hpp"
#include "lists/ids.hpp"
#include "paper_turn/xlsx.hpp"
#include "table_forge/files.hpp"
#include "table_forge/sqlite_db.hpp"

namespace wd::table_forge {

namespace fs = std::filesystem;

namespace {

bool is_blank(std::string_view s) { return trim(s).empty(); }


bool valid_utf8_text(std::string_view s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The header cell rule of the importer: trim, drop quotes at both ends, trim.
std::string clean_header_cell(std::string_view cell) {
  std::string_view t = trim(cell);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return std::string(trim(t));
}

// Makes every name unique ignoring ASCII case, keeping the first of each and giving later ones
// the first free "_k" suffix (k from 2).
std::vector<std::string> unique_nocase(std::vector<std::string> names) {
  std::set<std::string> used;
  std::vector<std::string> out;
  out.reserve(names.size());
  for (std::string& n : names) {
    if (used.insert(ascii_lower(n)).second) {
      out.push_back(std::move(n));
      continue;
    }
    for (std::uint64_t k = 2;; ++k) {
      std::string candidate = n + "_" + std::to_string(k);
      if (used.insert(ascii_lower(candidate)).second) {
        out.push_back(std::move(candidate));
        break;
      }
    }
  }
  return out;
}

// How far past the start of a line a quoted field carries it over line ends: a quote still open
// after so many bytes (a stray one) no longer does, and the line ends at its first line end.
constexpr std::size_t kQuotedLineSpan = 64 * 1024;

bool breaks_line(std::string_view text, std::size_t k, bool cr_ends_lines) {
  return text[k] == '\n' || (text[k] == '\r' && (cr_ends_lines || (k + 1 < text.size() && text[k + 1] == '\n')));
}

// Where the line that starts at `pos` ends, a line end inside a quoted field being part of that
// field: a quote opens one only at a field's start (the line's start or just after a delimiter;
// any of , ; tab | where `delimiter` is empty), and "" inside it is a quote. A lone "\r" ends the
// line only where `cr_ends_lines`. The text's size where no line end follows. A quote still open
// where the text ends, or kQuotedLineSpan bytes on, ends nothing: the line ends at its first
// line end then, and `open` tells the first case (more text may close the quote).
std::size_t line_end(std::string_view text, std::size_t pos, std::string_view delimiter, bool cr_ends_lines,
                     bool* open = nullptr) {
  bool quoted = false;
  bool at_start = true;
  const auto first_break = [&] {
    std::size_t k = pos;
    while (k < text.size() && !breaks_line(text, k, cr_ends_lines)) ++k;
    return k;
  };
  for (std::size_t k = pos; k < text.size(); ++k) {
    const char c = text[k];
    if (quoted) {
      if (k - pos > kQuotedLineSpan) return first_break();
      if (c == '"') {
        if (k + 1 < text.size() && text[k + 1] == '"') ++k;
        else quoted = false;
      }
      continue;
    }
    if (breaks_line(text, k, cr_ends_lines)) return k;
    if (c == '"' && at_start) {
      quoted = true;
      at_start = false;
    } else if (delimiter.empty() ? (c == ',' || c == ';' || c == '\t' || c == '|')
                                 : text.compare(k, delimiter.size(), delimiter) == 0) {
      at_start = true;
      if (!delimiter.empty()) k += delimiter.size() - 1;
    } else {
      at_start = false;
    }
  }
  if (!quoted) return text.size();
  if (open) *open = true;
  return first_break();
}

// Finds the line that starts at `pos` (see line_end): its end and the start of the next line.
void line_at(std::string_view text, std::size_t pos, std::string_view delimiter, bool cr_ends_lines,
             std::size_t& end, std::size_t& next, bool* open = nullptr) {
  end = line_end(text, pos, delimiter, cr_ends_lines, open);
  next = end;
  if (next < text.size()) next += text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n' ? 2 : 1;
}

// The first `max` lines of the text that hold something besides white space.
std::vector<std::string_view> filled_lines(std::string_view text, std::string_view delimiter, std::size_t max) {
  std::vector<std::string_view> out;
  // "\n", "\r\n" and a lone "\r" each end a line, as the record parser reads them.
  const bool cr = true;
  std::size_t pos = 0;
  while (pos < text.size() && out.size() < max) {
    std::size_t end = 0, next = 0;
    line_at(text, pos, delimiter, cr, end, next);
    if (!is_blank(text.substr(pos, end - pos))) out.push_back(text.substr(pos, end - pos));
    pos = next;
  }
  return out;
}

}  // namespace

Result<std::string> read_source_text(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return tl::unexpected("Read source failed: " + std::string(std::strerror(errno)));
  std::string data;
  char buf[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool bad = std::ferror(f) != 0;
  int err = errno;
  std::fclose(f);
  if (bad) return tl::unexpected("Read source failed: " + std::string(std::strerror(err)));
  if (!valid_utf8_text(data)) return tl::unexpected(std::string("Read source failed: stream did not contain valid UTF-8"));
  if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xEF && static_cast<unsigned char>(data[1]) == 0xBB &&
      static_cast<unsigned char>(data[2]) == 0xBF)
    data.erase(0, 3);
  return data;
}

namespace {

// How much of `s` ends in whole UTF-8 sequences: a sequence cut by the end of a block waits for
// the next block.
std::size_t whole_utf8_prefix(std::string_view s) {
  const std::size_t n = s.size();
  for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
    const auto c = static_cast<unsigned char>(s[n - k]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return len > k ? n - k : n;
  }
  return n;
}

}  // namespace

Status read_source_blocks(const fs::path& path, const std::function<bool(std::string_view)>& on_block) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return tl::unexpected("Read source failed: " + std::string(std::strerror(errno)));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(f, std::fclose);
  constexpr std::size_t kBlock = 1 << 20;
  std::string block;
  std::string held;  // the start of a UTF-8 sequence the last block cut
  bool first = true;
  for (;;) {
    block.assign(held);
    held.clear();
    const std::size_t before = block.size();
    block.resize(before + kBlock);
    const std::size_t got = std::fread(block.data() + before, 1, kBlock, f);
    block.resize(before + got);
    if (got == 0) {
      if (std::ferror(f)) return tl::unexpected("Read source failed: " + std::string(std::strerror(errno)));
      if (!block.empty()) return tl::unexpected(std::string("Read source failed: stream did not contain valid UTF-8"));
      return {};
    }
    const std::size_t whole = whole_utf8_prefix(block);
    held.assign(block, whole, std::string::npos);
    block.resize(whole);
    if (!valid_utf8_text(block)) return tl::unexpected(std::string("Read source failed: stream did not contain valid UTF-8"));
    std::string_view text = block;
    if (first && text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
      text.remove_prefix(3);
    first = false;
    if (!on_block(text)) return {};
  }
}

// A double quote opens quoting only as the first character of a field; anywhere else it is an
// ordinary character (as RFC 4180 reads it, and sqlite3's .import and Python's csv module do), so
// `{"a":7}` and `plain "mid" quote` arrive as written.
std::vector<std::string> split_delimited_line(std::string_view line, std::string_view delimiter) {
  std::vector<std::string> out;
  std::string field;
  bool quoted = false;
  bool at_start = true;  // nothing of the current field read yet
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 >= line.size()) {
          quoted = false;
        } else if (line[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;  // the next character is read outside quotes
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"' && at_start) {
      quoted = true;
      at_start = false;
    } else if (!delimiter.empty() && line.compare(i, delimiter.size(), delimiter) == 0) {
      out.push_back(std::exchange(field, {}));
      at_start = true;
      i += delimiter.size() - 1;
    } else {
      field += c;
      at_start = false;
    }
  }
  out.push_back(std::move(field));
  return out;
}

std::vector<std::string> split_delimited_line(std::string_view line, char delimiter) {
  return split_delimited_line(line, std::string_view(&delimiter, 1));
}

char detect_delimiter(std::string_view text) {
  const std::vector<std::string_view> sample = filled_lines(text, {}, 12);
  char best = ',';
  std::uint64_t best_score = 0;
  for (char cand : {',', ';', '\t', '|'}) {
    if (sample.empty()) break;
    std::size_t f = split_delimited_line(sample[0], cand).size();
    if (f < 2) continue;
    std::uint64_t same = 0;
    for (std::string_view line : sample)
      if (split_delimited_line(line, cand).size() == f) ++same;
    std::uint64_t score = 1000 * same + f;
    if (score > best_score) {
      best_score = score;
      best = cand;
    }
  }
  return best;
}

Result<char> detect_file_delimiter(const fs::path& path) {
  // The guess looks at the first twelve lines that hold something: only so much of the file is read.
  std::string head;
  auto read = read_source_blocks(path, [&](std::string_view block) {
    head.append(block);
    // Twelve lines and the start of a thirteenth: the twelfth is whole.
    return filled_lines(head, {}, 13).size() < 13;
  });
  if (!read) return tl::unexpected(read.error());
  return detect_delimiter(head);
}

DelimitedParser::DelimitedParser(char delimiter, OnRecord on_record)
    : delimiter_(1, delimiter), on_record_(std::move(on_record)) {}

DelimitedParser::DelimitedParser(std::string_view delimiter, OnRecord on_record)
    : delimiter_(delimiter), on_record_(std::move(on_record)) {
  if (delimiter_.empty()) delimiter_ = ",";
}

// Line ends inside a quoted run: "\r\n" and "\n" each count once, and so does a lone "\r" where
// it ends lines.
static std::uint64_t breaks_in(std::string_view run, bool cr_ends_lines) {
  std::uint64_t n = 0;
  for (std::size_t k = 0; k < run.size(); ++k)
    if (run[k] == '\n' || (cr_ends_lines && run[k] == '\r' && (k + 1 >= run.size() || run[k + 1] != '\n'))) ++n;
  return n;
}

void DelimitedParser::end_record(std::uint64_t offset) {
  const std::size_t count = headers_.size();
  record_.push_back(std::move(field_));
  record_quoted_.push_back(field_quoted_);
  field_quoted_ = false;
  field_.clear();
  const bool short_record = record_.size() < count;
  // Padding fields are not quoted; a joined surplus is never empty.
  record_quoted_.resize(count);
  if (short_record) {
    record_.resize(count);
  } else if (record_.size() > count) {
    std::string joined = std::move(record_[count - 1]);
    for (std::size_t i = count; i < record_.size(); ++i) {
      joined += delimiter_;
      joined += record_[i];
    }
    record_.resize(count);
    record_[count - 1] = std::move(joined);
  }
  // Every record is kept, one of empty fields too (",," or a quoted ""): it is a row of the
  // file, as a row of empty cells is written by an export. Only blank lines are left out
  // (blank_line()).
  if (short_record) ++short_records_;
  if (!on_record_(record_, static_cast<std::size_t>(offset))) stopped_ = true;
  record_.clear();
  record_quoted_.clear();
  had_quote_ = false;
}

bool DelimitedParser::blank_line() const {
  // A line of nothing but white space, without a delimiter or a quote, is no record where the
  // file has several columns. Where it has one, the line is that column's value (an empty
  // cell), as sqlite3 and a spreadsheet read it.
  return record_.empty() && !had_quote_ && is_blank(field_) && headers_.size() != 1;
}

void DelimitedParser::feed(std::string_view piece, bool last) {
  if (stopped_) return;
  // What the last piece left unread (a character whose meaning the next one decides) goes first.
  std::string window;
  std::string_view text = piece;
  if (!carry_.empty()) {
    window = std::move(carry_);
    window.append(piece);
    text = window;
  }
  carry_.clear();
  const std::size_t n = text.size();
  std::size_t i = 0;
  // The header: the first line that holds something besides white space.
  while (!have_headers_ && i < n) {
    std::size_t end = 0, next = 0;
    bool open = false;
    line_at(text, i, delimiter_, true, end, next, &open);
    // The line, and whether a "\r" ending it is followed by "\n", must be whole.
    if (!last && (open || end == n || (text[end] == '\r' && end + 1 == n))) break;
    if (!is_blank(text.substr(i, end - i))) {
      std::vector<std::string> cells = split_delimited_line(text.substr(i, end - i), delimiter_);
      for (std::size_t k = 0; k < cells.size(); ++k) {
        std::string name = clean_header_cell(cells[k]);
        if (name.empty()) name = "column_" + std::to_string(k + 1);
        headers_.push_back(std::move(name));
      }
      headers_ = unique_nocase(std::move(headers_));
      record_.reserve(headers_.size());
      have_headers_ = true;
    }
    line_ += 1 + breaks_in(text.substr(i, end - i), true);
    i = next;
  }
  while (have_headers_ && i < n && !stopped_) {
    if (quoted_) {
      // Copy a run up to the next quote at once.
      const void* q = std::memchr(text.data() + i, '"', n - i);
      const std::size_t at = q ? static_cast<std::size_t>(static_cast<const char*>(q) - text.data()) : n;
      std::size_t run_end = at;
      // A "\r" at the end of the piece is counted once the next piece shows what follows it.
      if (at == n && !last && run_end > i && text[run_end - 1] == '\r') --run_end;
      field_.append(text.data() + i, run_end - i);
      line_ += breaks_in(text.substr(i, run_end - i), true);
      i = run_end;
      if (at == n) break;
      if (i + 1 >= n) {
        if (!last) break;  // a closing quote, or the first of two
        quoted_ = false;
        i += 1;
      } else if (text[i + 1] == '"') {
        field_ += '"';
        i += 2;
      } else {
        quoted_ = false;
        i += 1;
      }
      continue;
    }
    const char c = text[i];
    const char d0 = delimiter_.front();
    // A delimiter of several bytes that the piece cuts is read once the next piece completes it.
    if (c == d0 && delimiter_.size() > 1 && !last && n - i < delimiter_.size() &&
        delimiter_.compare(0, n - i, text.substr(i)) == 0)
      break;
    const bool at_delimiter = c == d0 && text.compare(i, delimiter_.size(), delimiter_) == 0;
    if (c == '"' && at_start_) {
      quoted_ = true;
      had_quote_ = true;
      field_quoted_ = true;
      at_start_ = false;
      quote_line_ = line_;
      ++i;
    } else if (c == '"') {
      field_ += c;  // inside an unquoted field, or after a closing quote: an ordinary character
      ++i;
    } else if (at_delimiter) {
      record_.push_back(std::move(field_));
      record_quoted_.push_back(field_quoted_);
      field_quoted_ = false;
      field_.clear();
      at_start_ = true;
      i += delimiter_.size();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 >= n && !last) break;
      const std::size_t after = (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? i + 2 : i + 1;
      // A record ends at a line end outside quotes; a short one is padded, never joined with
      // the next line.
      if (blank_line()) {
        // A blank line between records is no part of the next record.
        field_.clear();
        field_quoted_ = false;
      } else {
        end_record(consumed_ + after);
      }
      i = after;
      ++line_;
      at_start_ = true;
    } else {
      at_start_ = false;
      // Plain run up to the next special character.
      std::size_t j = i + 1;
      while (j < n) {
        const char d = text[j];
        if (d == '"' || d == d0 || d == '\n' || d == '\r') break;
        ++j;
      }
      field_.append(text.data() + i, j - i);
      i = j;
    }
  }
  if (!stopped_ && i < n) carry_.assign(text.substr(i));
  consumed_ += i;
}

Result<std::vector<std::string>> DelimitedParser::finish(std::uint64_t* padded) {
  feed({}, true);
  if (!have_headers_) return tl::unexpected(std::string("Source file has no header row"));
  if (!stopped_ && quoted_)
    return tl::unexpected("Unterminated quote: the quoted field that starts on line " + std::to_string(quote_line_) +
                          " has no closing quote");
  if (!stopped_ && (!record_.empty() || !field_.empty() || had_quote_) && !blank_line()) end_record(consumed_);
  if (padded) *padded = short_records_;
  return headers_;
}

Result<std::vector<std::string>> parse_delimited(
    std::string_view text, char delimiter,
    const std::function<bool(std::vector<std::string>& record, std::size_t offset)>& on_record,
    std::uint64_t* padded) {
  DelimitedParser parser(delimiter, on_record);
  parser.feed(text, true);
  return parser.finish(padded);
}

Result<DelimitedSource> read_delimited_text(std::string_view text, char delimiter) {
  DelimitedSource out;
  auto headers = parse_delimited(
      text, delimiter,
      [&](std::vector<std::string>& r, std::size_t) {
        out.records.push_back(r);
        return true;
      },
      &out.padded);
  if (!headers) return tl::unexpected(headers.error());
  out.headers = std::move(*headers);
  return out;
}

Result<DelimitedSource> read_delimited_source(const fs::path& path, char delimiter) {
  auto text = read_source_text(path);
  if (!text) return tl::unexpected(text.error());
  return read_delimited_text(*text, delimiter);
}

std::vector<std::string> text_source_headers(const fs::path& path, std::optional<char> delimiter) {
  auto text = read_source_text(path);
  if (!text) return {};
  char d = delimiter ? *delimiter : detect_delimiter(*text);
  const std::vector<std::string_view> first = filled_lines(*text, std::string_view(&d, 1), 1);
  if (first.empty()) return {};
  std::vector<std::string> out;
  for (const std::string& cell : split_delimited_line(first.front(), d)) {
    std::string name = clean_header_cell(cell);
    out.push_back(name.empty() ? std::string("column") : name);
  }
  return out;
}

bool reads_as_float(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  if (s[0] == '+' || s[0] == '-') ++i;
  std::string_view rest = s.substr(i);
  std::string low = ascii_lower(rest);
  if (low == "inf" || low == "infinity" || low == "nan") return true;
  bool digits = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  }
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool exp_digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, exp_digits = true;
    if (!exp_digits) return false;
  }
  return i == s.size();
}

namespace {

// The summary words that end a sheet's data (Chinese, compared on the first six bytes).
constexpr std::string_view kChineseSummary[] = {"合计", "总计", "小计", "汇总", "备注",
                                                "说明", "制表", "审核", "签字", "签名"};
constexpr std::string_view kEnglishSummary[] = {"total", "subtotal", "grand total", "sum",
                                                "note",  "notes",    "remark",      "remarks"};

bool is_summary_row(std::string_view first) {
  if (first.size() >= 6)
    for (std::string_view w : kChineseSummary)
      if (first.substr(0, 6) == w) return true;
  std::string low = ascii_lower(first);
  for (std::string_view label : kEnglishSummary) {
    if (low == label) return true;
    if (low.size() > label.size() && std::string_view(low).substr(0, label.size()) == label) {
      std::string_view after = std::string_view(low).substr(label.size());
      if (after[0] == ' ' || after[0] == ':' || after.substr(0, 3) == "\xEF\xBC\x9A") return true;
    }
  }
  return false;
}

std::size_t non_empty_count(const std::vector<std::string>& row) {
  std::size_t n = 0;
  for (const std::string& c : row)
    if (!is_blank(c)) ++n;
  return n;
}

}  // namespace

std::optional<DetectedTable> detect_table_grid(const Grid& grid) {
  if (grid.empty()) return std::nullopt;
  const std::size_t w = std::min<std::size_t>(grid.size(), 40);
  std::size_t m = 0;
  for (std::size_t r = 0; r < w; ++r) m = std::max(m, non_empty_count(grid[r]));
  if (m == 0) return std::nullopt;
  const std::size_t t = std::max(std::min<std::size_t>(m, 2), (7 * m) / 10);
  std::optional<std::size_t> header;
  float best = 0;
  for (std::size_t r = 0; r < w; ++r) {
    const auto& row = grid[r];
    std::size_t n = non_empty_count(row);
    if (n < t || n == 0) continue;
    std::set<std::string> distinct;
    std::size_t d = 0;
    for (const std::string& cell : row) {
      std::string_view tc = trim(cell);
      if (tc.empty()) continue;
      distinct.insert(ascii_lower(tc));
      std::string stripped;
      for (char c : tc)
        if (c != ',') stripped += c;
      if (!stripped.empty() && stripped.back() == '%') stripped.pop_back();
      if (!stripped.empty() && reads_as_float(stripped)) ++d;
    }
    float nf = static_cast<float>(n);
    float score = ((1.0f - static_cast<float>(d) / nf) * 0.5f + 0.5f) * ((static_cast<float>(distinct.size()) / nf) * nf) +
                  static_cast<float>(r) * (-0.01f);
    if (!header || score > best) {
      header = r;
      best = score;
    }
  }
  if (!header) return std::nullopt;
  const auto& hrow = grid[*header];
  std::size_t k = 0;
  for (std::size_t i = 0; i < hrow.size(); ++i)
    if (!is_blank(hrow[i])) k = i + 1;
  DetectedTable out;
  out.headers.assign(hrow.begin(), hrow.begin() + static_cast<std::ptrdiff_t>(k));
  const std::size_t h = non_empty_count(hrow);
  bool previous_blank = false;
  std::size_t r = *header + 1;
  for (; r < grid.size(); ++r) {
    const auto& row = grid[r];
    std::size_t n = non_empty_count(row);
    if (n == 0) {
      if (previous_blank) {
        out.end = TableEnd::TwoEmpty;
        break;
      }
      previous_blank = true;
      continue;
    }
    previous_blank = false;
    std::string_view first;
    for (const std::string& c : row)
      if (!is_blank(c)) {
        first = trim(c);
        break;
      }
    if (is_summary_row(first)) {
      out.end = TableEnd::Summary;
      break;
    }
    if (5 * n < 2 * h) {
      out.end = TableEnd::Sparse;
      break;
    }
    std::vector<std::string> data(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(std::min(k, row.size())));
    data.resize(k);
    out.rows.push_back(std::move(data));
  }
  for (; r < grid.size(); ++r)
    if (non_empty_count(grid[r]) > 0) ++out.left_out;
  return out;
}

std::string sheet_cut_text(AppLocale lang, TableEnd end, std::uint64_t left_out, std::uint64_t rows) {
  const TextKey why = end == TableEnd::Sparse    ? static_cast<TextKey>(19971)
                      : end == TableEnd::Summary ? static_cast<TextKey>(19973)
                                                 : static_cast<TextKey>(19972);
  return tr_fmt(lang, why, {std::to_string(left_out), std::to_string(rows)});
}

std::vector<std::string> normalize_header_names(const std::vector<std::string>& names) {
  std::vector<std::string> cleaned;
  cleaned.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string t(trim(names[i]));
    if (t.empty()) t = "column_" + std::to_string(i + 1);
    cleaned.push_back(std::move(t));
  }
  return unique_nocase(std::move(cleaned));
}

std::string cell_text(const paper_turn::CellValue& v) {
  using K = paper_turn::CellValue::Kind;
  switch (v.kind) {
    case K::Empty: return {};
    case K::Int: return std::to_string(v.integer);
    case K::Float: {
      double x = v.number;
      if (std::isfinite(x) && std::fabs(x) <= 9223372036854775808.0 && std::trunc(x) == x) {
        if (x >= 9223372036854775807.0) return std::to_string(std::numeric_limits<std::int64_t>::max());
        return std::to_string(static_cast<std::int64_t>(x));
      }
      return paper_turn::shortest_decimal(x);
    }
    case K::String:
    case K::DateTimeIso:
    case K::DurationIso: return v.text;
    case K::Bool: return v.boolean ? "true" : "false";
    case K::DateTime: return paper_turn::shortest_decimal(v.number);
    case K::Error: {
      using E = paper_turn::CellErrorKind;
      const char* code = "#N/A";
      switch (v.error) {
        case E::Div0: code = "#DIV/0!"; break;
        case E::NA: code = "#N/A"; break;
        case E::Name: code = "#NAME?"; break;
        case E::Null: code = "#NULL!"; break;
        case E::Num: code = "#NUM!"; break;
        case E::Ref: code = "#REF!"; break;
        case E::Value: code = "#VALUE!"; break;
        case E::GettingData: code = "#DATA!"; break;
      }
      return std::string("#ERR:") + code;
    }
  }
  return {};
}

// Workbooks --------------------------------------------------------------------------------

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t civil_day_number(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// FreeXL's "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" and "HH:MM:SS" back to the serial number of the
// workbook's date system (1900 with its phantom 29 February, or 1904).
std::optional<double> freexl_serial(std::string_view text, unsigned type, bool mode_1904) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::string t(text);
  double days = 0;
  if (type == FREEXL_CELL_TIME) {
    if (std::sscanf(t.c_str(), "%d:%d:%d", &h, &mi, &s) != 3) return std::nullopt;
  } else {
    int got = std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    if (got != 3 && got != 6) return std::nullopt;
    std::int64_t civil = civil_day_number(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    if (mode_1904) {
      days = static_cast<double>(civil - civil_day_number(1904, 1, 1));
    } else {
      days = static_cast<double>(civil - civil_day_number(1899, 12, 30));
      if (civil < civil_day_number(1900, 3, 1)) days -= 1;  // before the phantom leap day
    }
  }
  return days + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
}

std::string too_large_text(std::uint64_t cells) {
  return "the sheet is too large to import: its rows span " + std::to_string(cells) + " cells, more than " +
         std::to_string(kMaxGridCells);
}

struct XlsBook {
  const void* handle = nullptr;
  bool mode_1904 = false;
  ~XlsBook() {
    if (handle) freexl_close(handle);
  }
};

// An Excel 2003 XML Spreadsheet (what the .xls export writes, and Excel's "XML Spreadsheet
// 2003"): its sheets read whole at open as grids of text. Cells may skip columns and rows by
// ss:Index; a cell without data is empty.
struct XmlBook {
  std::vector<Grid> sheets;
};

std::string_view local_name(const char* name) {
  std::string_view n(name);
  const std::size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node c : parent.children())
    if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
  return {};
}

std::optional<std::uint64_t> index_attribute(const pugi::xml_node& node) {
  for (pugi::xml_attribute a : node.attributes())
    if (local_name(a.name()) == "Index") {
      const std::uint64_t v = a.as_ullong();
      if (v >= 1) return v;
    }
  return std::nullopt;
}

void all_text(const pugi::xml_node& node, std::string& out) {
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    else if (c.type() == pugi::node_element) all_text(c, out);
  }
}

// Whether the file's first bytes are an XML document rather than a binary workbook.
bool starts_as_xml(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[64] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  std::string_view h(head, n);
  if (h.substr(0, 3) == "\xEF\xBB\xBF") h.remove_prefix(3);
  while (!h.empty() && (h.front() == ' ' || h.front() == '\t' || h.front() == '\r' || h.front() == '\n'))
    h.remove_prefix(1);
  return !h.empty() && h.front() == '<';
}

Result<XmlBook> read_xml_spreadsheet(const fs::path& path, std::vector<std::string>& names) {
  auto text = read_source_text(path);
  if (!text) return tl::unexpected(text.error());
  pugi::xml_document doc;
  // Whitespace-only values are kept; a CR written as &#13; stays a CR.
  const auto parsed = doc.load_buffer(text->data(), text->size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!parsed) return tl::unexpected(std::string("cannot read the XML spreadsheet: ") + parsed.description());
  pugi::xml_node book = doc.document_element();
  if (!book || local_name(book.name()) != "Workbook")
    return tl::unexpected(std::string("cannot read the .xls file: it is neither an Excel 97-2003 workbook nor an "
                                      "XML spreadsheet"));
  XmlBook out;
  std::uint64_t cells = 0;
  for (pugi::xml_node sheet : book.children()) {
    if (sheet.type() != pugi::node_element || local_name(sheet.name()) != "Worksheet") continue;
    std::string name;
    for (pugi::xml_attribute a : sheet.attributes())
      if (local_name(a.name()) == "Name") name = a.value();
    Grid grid;
    std::uint64_t r = 0;
    for (pugi::xml_node row : child_named(sheet, "Table").children()) {
      if (row.type() != pugi::node_element || local_name(row.name()) != "Row") continue;
      if (auto at = index_attribute(row); at && *at > r + 1) r = *at - 1;
      std::vector<std::string> cellsof;
      std::uint64_t c = 0;
      for (pugi::xml_node cell : row.children()) {
        if (cell.type() != pugi::node_element || local_name(cell.name()) != "Cell") continue;
        if (auto at = index_attribute(cell); at && *at > c + 1) c = *at - 1;
        if (c >= kMaxGridCells) return tl::unexpected(too_large_text(c));
        std::string value;
        if (pugi::xml_node data = child_named(cell, "Data")) all_text(data, value);
        if (cellsof.size() <= c) cellsof.resize(c + 1);
        cellsof[c] = std::move(value);
        ++c;
      }
      cells += cellsof.size();
      if (cells > kMaxGridCells || r >= kMaxGridCells) return tl::unexpected(too_large_text(cells));
      if (grid.size() <= r) grid.resize(r + 1);
      grid[r] = std::move(cellsof);
      ++r;
    }
    names.push_back(std::move(name));
    out.sheets.push_back(std::move(grid));
  }
  return out;
}

}  // namespace

struct Workbook::Impl {
  std::variant<std::monostate, paper_turn::XlsxWorkbook, std::unique_ptr<XlsBook>, XmlBook> book;
  std::vector<std::string> names;
};

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

const std::vector<std::string>& Workbook::sheet_names() const { return impl_->names; }

Result<Workbook> Workbook::open(const fs::path& path) {
  std::string ext = ascii_lower(path.extension().string());
  auto impl = std::make_unique<Impl>();
  if (ext == ".xls" && starts_as_xml(path)) {
    auto book = read_xml_spreadsheet(path, impl->names);
    if (!book) return tl::unexpected(book.error());
    impl->book = std::move(*book);
  } else if (ext == ".xls") {
    auto book = std::make_unique<XlsBook>();
    int rc = freexl_open(path.c_str(), &book->handle);
    if (rc != FREEXL_OK) return tl::unexpected("cannot read the .xls file (FreeXL error " + std::to_string(rc) + ")");
    unsigned int count = 0, mode = 0;
    if (freexl_get_info(book->handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK)
      return tl::unexpected(std::string("cannot read the sheet list"));
    if (freexl_get_info(book->handle, FREEXL_BIFF_DATEMODE, &mode) == FREEXL_OK)
      book->mode_1904 = mode == FREEXL_BIFF_DATEMODE_1904;
    for (unsigned int i = 0; i < count; ++i) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(book->handle, static_cast<unsigned short>(i), &name) != FREEXL_OK || !name)
        return tl::unexpected(std::string("cannot read the sheet list"));
      impl->names.emplace_back(name);
    }
    impl->book = std::move(book);
  } else {
    auto book = paper_turn::XlsxWorkbook::open(path);
    if (!book) return tl::unexpected(book.error());
    impl->names = book->sheet_names();
    impl->book = std::move(*book);
  }
  return Workbook(std::move(impl));
}

Result<Grid> Workbook::sheet_grid(std::size_t index) const {
  Grid grid;
  if (auto* x = std::get_if<paper_turn::XlsxWorkbook>(&impl_->book)) {
    auto range = x->sheet_range(index);
    if (!range) return tl::unexpected(range.error());
    // Each row runs up to its last stored cell, no further: a used range of A1:XFD1048576 with a
    // cell in two corners costs those two rows, not the whole rectangle.
    std::uint64_t spanned = 0;
    for (std::size_t i = 0; i < range->cells.size(); ++i)
      if (i + 1 == range->cells.size() || range->cells[i + 1].row != range->cells[i].row)
        spanned += range->cells[i].col + 1;
    if (spanned > kMaxGridCells) return tl::unexpected(too_large_text(spanned));
    std::uint32_t height = 0;
    for (const paper_turn::SheetCell& c : range->cells) height = std::max(height, c.row + 1);
    grid.assign(height, {});
    for (const paper_turn::SheetCell& c : range->cells) {
      auto& row = grid[c.row];
      if (row.size() <= c.col) row.resize(c.col + 1);
      row[c.col] = table_forge::cell_text(c.value);
    }
    return grid;
  }
  if (auto* x = std::get_if<XmlBook>(&impl_->book)) {
    if (index >= x->sheets.size()) return tl::unexpected(std::string("cannot select the sheet"));
    return x->sheets[index];
  }
  auto& book = *std::get<std::unique_ptr<XlsBook>>(impl_->book);
  if (freexl_select_active_worksheet(book.handle, static_cast<unsigned short>(index)) != FREEXL_OK)
    return tl::unexpected(std::string("cannot select the sheet"));
  unsigned int rows = 0;
  unsigned short cols = 0;
  if (freexl_worksheet_dimensions(book.handle, &rows, &cols) != FREEXL_OK)
    return tl::unexpected(std::string("cannot read the sheet's size"));
  if (const std::uint64_t area = std::uint64_t{rows} * cols; area > kMaxGridCells)
    return tl::unexpected(too_large_text(area));
  grid.assign(rows, std::vector<std::string>(cols));
  for (unsigned int r = 0; r < rows; ++r)
    for (unsigned short c = 0; c < cols; ++c) {
      FreeXL_CellValue v;
      if (freexl_get_cell_value(book.handle, r, c, &v) != FREEXL_OK)
        return tl::unexpected("cannot read cell " + std::to_string(r + 1) + ":" + std::to_string(c + 1));
      paper_turn::CellValue cell;
      switch (v.type) {
        case FREEXL_CELL_INT:
          cell.kind = paper_turn::CellValue::Kind::Int;
          cell.integer = v.value.int_value;
          break;
        case FREEXL_CELL_DOUBLE:
          cell.kind = paper_turn::CellValue::Kind::Float;
          cell.number = v.value.double_value;
          break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
          cell.kind = paper_turn::CellValue::Kind::String;
          cell.text = v.value.text_value ? v.value.text_value : "";
          break;
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME: {
          std::string_view t = v.value.text_value ? v.value.text_value : "";
          if (auto serial = freexl_serial(t, v.type, book.mode_1904)) {
            cell.kind = paper_turn::CellValue::Kind::DateTime;
            cell.number = *serial;
          } else {
            cell.kind = paper_turn::CellValue::Kind::String;
            cell.text = std::string(t);
          }
          break;
        }
        default: break;
      }
      grid[r][c] = table_forge::cell_text(cell);
    }
  // The used rectangle: FreeXL counts from A1, the xlsx reader from the first used cell.
  std::size_t top = 0;
  while (top < grid.size() && non_empty_count(grid[top]) == 0 &&
         std::all_of(grid[top].begin(), grid[top].end(), [](const std::string& s) { return s.empty(); }))
    ++top;
  grid.erase(grid.begin(), grid.begin() + static_cast<std::ptrdiff_t>(top));
  while (!grid.empty() && std::all_of(grid.back().begin(), grid.back().end(), [](const std::string& s) { return s.empty(); }))
    grid.pop_back();
  std::size_t left = cols;
  for (const auto& row : grid)
    for (std::size_t c = 0; c < row.size() && c < left; ++c)
      if (!row[c].empty()) left = c;
  if (left > 0 && left < static_cast<std::size_t>(cols))
    for (auto& row : grid) row.erase(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(left));
  return grid;
}

// Importers ----------------------------------------------------------------------------------

namespace {

// The replica under construction: a temporary file beside the final path, removed unless it
// was moved into place.
class TempReplica {
 public:
  explicit TempReplica(const fs::path& final_path) : final_(final_path) {
    temp_ = final_path;
    temp_ += ".importing-" + std::to_string(::getpid()) + "-" + std::to_string(lists::unique_unix_nanos());
  }
  ~TempReplica() {
    if (!placed_) {
      std::error_code ec;
      fs::remove(temp_, ec);
      fs::remove(fs::path(temp_.string() + "-journal"), ec);
    }
  }
  const fs::path& path() const { return temp_; }
  // Flushes the finished file to disk and renames it over the final path.
  Status place() {
    int fd = ::open(temp_.c_str(), O_RDONLY);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    std::error_code ec;
    fs::rename(temp_, final_, ec);
    if (ec) return tl::unexpected("Move replica into place failed: " + ec.message());
    placed_ = true;
    return {};
  }

 private:
  fs::path final_;
  fs::path temp_;
  bool placed_ = false;
};

Status make_replica_dir(const fs::path& replica) {
  std::error_code ec;
  fs::path dir = replica.parent_path();
  if (!dir.empty()) fs::create_directories(dir, ec);
  if (ec) return tl::unexpected("Create replica dir failed: " + ec.message());
  return {};
}

Result<SqliteDb> open_new_replica(const fs::path& temp, int version) {
  auto db = SqliteDb::open(temp.string(), OpenMode::Create);
  if (!db) return tl::unexpected("Create replica database failed: " + db.error());
  // The file is private until it is moved into place, so its writes need no journal; it is
  // flushed to disk once before the move.
  (void)db->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
  if (auto s = db->exec("PRAGMA user_version = " + std::to_string(version)); !s)
    return tl::unexpected("Set import version failed: " + s.error());
  return std::move(*db);
}

std::string create_table_sql(const std::string& table, const std::vector<std::string>& columns) {
  std::string sql = "CREATE TABLE " + quote_sqlite_ident(table) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ", ";
    sql += quote_sqlite_ident(columns[i]) + " TEXT";
  }
  return sql + ")";
}

std::string insert_sql(const std::string& table, std::size_t count) {
  std::string sql = "INSERT INTO " + quote_sqlite_ident(table) + " VALUES (";
  for (std::size_t i = 0; i < count; ++i) sql += i ? ", ?" : "?";
  return sql + ")";
}

// Inserts rows from a producer in one transaction. `produce` calls `add` once per row and
// returns an error text or nothing.
Status insert_rows(SqliteDb& db, const std::string& table, std::size_t count,
                   const std::function<Status(const std::function<Status(const std::vector<std::string>&)>&)>& produce) {
  if (auto s = db.exec("BEGIN DEFERRED"); !s) return tl::unexpected("Begin import failed: " + s.error());
  auto st = db.prepare(insert_sql(table, count));
  if (!st) {
    (void)db.exec("ROLLBACK");
    return tl::unexpected("Prepare insert failed: " + st.error());
  }
  sqlite3_stmt* raw = st->get();
  auto add = [&](const std::vector<std::string>& row) -> Status {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& v = row[i];
      sqlite3_bind_text64(raw, static_cast<int>(i) + 1, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    int rc = sqlite3_step(raw);
    sqlite3_reset(raw);
    if (rc != SQLITE_DONE) return tl::unexpected("Insert row failed: " + std::string(sqlite3_errmsg(db.get())));
    return {};
  };
  if (auto s = produce(add); !s) {
    *st = Statement();
    (void)db.exec("ROLLBACK");
    return s;
  }
  *st = Statement();
  if (auto s = db.exec("COMMIT"); !s) {
    (void)db.exec("ROLLBACK");
    return tl::unexpected("Commit import failed: " + s.error());
  }
  return {};
}

const std::string kCancelled = "Import cancelled";

}  // namespace

Result<std::vector<std::string>> import_text_into_replica(const fs::path& source, const fs::path& replica,
                                                          const std::string& table, char delimiter,
                                                          const ImportProgress& progress, std::uint64_t* padded) {
  if (auto s = make_replica_dir(replica); !s) return tl::unexpected(s.error());
  // The file is read a block at a time, so the memory used stays the same whatever its size. The
  // header first, so that the table exists before the rows stream in.
  std::vector<std::string> headers;
  {
    DelimitedParser head(delimiter, [](std::vector<std::string>&, std::size_t) { return false; });
    auto read = read_source_blocks(source, [&](std::string_view block) {
      head.feed(block);
      return !head.has_headers();
    });
    if (!read) return tl::unexpected(read.error());
    if (!head.has_headers()) {
      // The file ended first: its last line may still be the header, or there is none.
      auto h = head.finish();
      if (!h) return tl::unexpected(h.error());
    }
    headers = head.headers();
  }
  std::error_code size_ec;
  const std::uint64_t total = fs::file_size(source, size_ec);
  TempReplica temp(replica);
  auto db = open_new_replica(temp.path(), 3);
  if (!db) return tl::unexpected(db.error());
  if (auto s = db->exec(create_table_sql(table, headers)); !s) return tl::unexpected("Create table failed: " + s.error());
  Status rows = insert_rows(*db, table, headers.size(), [&](const auto& add) -> Status {
    Status failure;
    std::uint64_t n = 0;
    DelimitedParser parser(delimiter, [&](std::vector<std::string>& record, std::size_t offset) {
      if (auto s = add(record); !s) {
        failure = s;
        return false;
      }
      if ((++n & 0xFFF) == 0 && progress && !progress(offset, total)) {
        failure = tl::unexpected(kCancelled);
        return false;
      }
      return true;
    });
    auto read = read_source_blocks(source, [&](std::string_view block) {
      parser.feed(block);
      return !parser.stopped();
    });
    if (!read) return read;
    if (!failure) return failure;
    auto parsed = parser.finish(padded);
    if (!parsed) return tl::unexpected(parsed.error());
    return failure;
  });
  if (!rows) return tl::unexpected(rows.error());
  *db = SqliteDb();
  if (auto s = temp.place(); !s) return tl::unexpected(s.error());
  if (progress) progress(total, total);
  return headers;
}

Result<std::vector<ImportedTable>> import_workbook_into_replica(const fs::path& source, const fs::path& replica,
                                                                const ImportProgress& progress) {
  if (auto s = make_replica_dir(replica); !s) return tl::unexpected(s.error());
  auto book = Workbook::open(source);
  if (!book) return tl::unexpected("Open Excel failed: " + book.error());
  const auto& names = book->sheet_names();
  if (names.empty()) return tl::unexpected(std::string("Excel workbook has no sheets"));
  TempReplica temp(replica);
  auto db = open_new_replica(temp.path(), 1);
  if (!db) return tl::unexpected(db.error());
  std::vector<ImportedTable> out;
  std::set<std::string> used;  // table names so far, ASCII-lowered
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (progress && !progress(i, names.size())) return tl::unexpected(kCancelled);
    auto grid = book->sheet_grid(i);
    if (!grid) return tl::unexpected("Read sheet '" + names[i] + "' failed: " + grid.error());
    auto detected = detect_table_grid(*grid);
    if (!detected) continue;
    std::vector<std::string> columns = normalize_header_names(detected->headers);
    std::string base(trim(names[i]));
    if (base.empty()) base = "Sheet" + std::to_string(out.size() + 1);
    std::string name = base;
    for (std::uint64_t k = 2; used.count(ascii_lower(name)); ++k) name = base + "_" + std::to_string(k);
    used.insert(ascii_lower(name));
    if (auto s = db->exec(create_table_sql(name, columns)); !s)
      return tl::unexpected("Create table '" + name + "' failed: " + s.error());
    Status rows = insert_rows(*db, name, columns.size(), [&](const auto& add) -> Status {
      for (const auto& row : detected->rows)
        if (auto s = add(row); !s) return s;
      return {};
    });
    if (!rows) return tl::unexpected(rows.error());
    out.push_back(ImportedTable{std::move(name), std::move(columns), detected->rows.size(), detected->left_out,
                                detected->end});
  }
  if (out.empty()) return tl::unexpected(std::string("Excel workbook has no usable sheets"));
  *db = SqliteDb();
  if (auto s = temp.place(); !s) return tl::unexpected(s.error());
  if (progress) progress(names.size(), names.size());
  return out;
}

std::vector<std::string> source_column_names(const FileItem& item) {
  std::vector<std::string> out;
  if (is_sqlite_item(item)) return {"id"};
  std::string ext = file_extension_lower(item).value_or("");
  if (!item.path.empty()) {
    if (ext == "csv") out = text_source_headers(item.path, std::nullopt);
    else if (ext == "tsv") out = text_source_headers(item.path, '\t');
    else if (ext == "json") out = {"value"};
    else if (ext == "xls" || ext == "xlsx" || ext == "xlsm") {
      if (auto book = Workbook::open(item.path); book && !book->sheet_names().empty())
        if (auto grid = book->sheet_grid(0))
          if (auto t = detect_table_grid(*grid)) out = normalize_header_names(t->headers);
    }
  } else if (ext == "json") {
    out = {"value"};
  }
  if (out.empty()) out = {"column_1"};
  return out;
}

}  // namespace wd::table_forge
