/*
 * Cuts a chat message into text, code and table blocks in their original order, and reads pipe
 * tables into rows of cells. Lines are gathered into a text or a code buffer; a fence line
 * switches between them and turns the finished buffer into blocks. Tables are looked for only in
 * text outside fences. The row and cell helpers work on a table's text separately, without any
 * shared state.
 */
#include "richtext/message_blocks.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace wd::richtext {

namespace {

// The views point into `text`, which must outlive them. There is always at least one line, and a
// final line feed adds an empty one: "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// An empty line adds nothing to an empty buffer, so a buffer fed only blank lines stays empty.
void append_line(std::string& buffer, std::string_view line) {
  if (!buffer.empty()) buffer += '\n';
  buffer.append(line);
}

std::string_view trim_start(std::string_view s) {
  const std::size_t i = s.find_first_not_of(" \t\r\n\f\v");
  return i == std::string_view::npos ? std::string_view{} : s.substr(i);
}

}  // namespace

// "| a | b" counts, while "a | b" does not, as it lacks the leading bar.
bool is_pipe_line(std::string_view line) {
  const std::string_view t = trim(line);
  return t.starts_with('|') && std::count(t.begin(), t.end(), '|') >= 2;
}

// Takes over the buffer and leaves it empty for the next stretch of text; new blocks go after
// those already there.
void split_pipe_tables(std::string& buffer, std::vector<MdBlock>& blocks) {
  if (buffer.empty()) return;
  const std::string text = std::move(buffer);
  buffer.clear();
  const auto lines = split_lines(text);
  std::string pending;
  for (std::size_t i = 0; i < lines.size();) {
    if (is_pipe_line(lines[i])) {
      std::size_t end = i + 1;
      while (end < lines.size() && is_pipe_line(lines[end])) ++end;
      // A table needs at least two pipe lines in a row. A lone one falls through and stays in the
      // surrounding text.
      if (end - i >= 2) {
        if (!pending.empty()) blocks.push_back(MdBlock{MdBlock::Kind::Text, {}, std::move(pending)});
        pending.clear();
        std::string table;
        for (std::size_t k = i; k < end; ++k) {
          if (k > i) table += '\n';
          table.append(lines[k]);
        }
        blocks.push_back(MdBlock{MdBlock::Kind::Table, {}, std::move(table)});
        i = end;
        continue;
      }
    }
    append_line(pending, lines[i]);
    ++i;
  }
  if (!pending.empty()) blocks.push_back(MdBlock{MdBlock::Kind::Text, {}, std::move(pending)});
}

std::vector<MdBlock> split_message_blocks(std::string_view text) {
  std::vector<MdBlock> blocks;
  std::string text_buf, code_buf, lang;
  bool in_fence = false;
  for (std::string_view line : split_lines(text)) {
    const std::string_view t = trim_start(line);
    const bool fence = t.size() >= 3 && t.substr(0, 3) == "```";
    if (fence && !in_fence) {
      // The text before the fence must become blocks first, or it would land after the code.
      split_pipe_tables(text_buf, blocks);
      // "```cpp" gives "cpp". A line of nothing but backticks makes the search return npos, which
      // std::min turns into the line's length, so the language is empty.
      lang = std::string(trim(t.substr(std::min(t.find_first_not_of('`'), t.size()))));
      in_fence = true;
    } else if (fence) {
      blocks.push_back(MdBlock{MdBlock::Kind::Code, lang, std::move(code_buf)});
      code_buf.clear();
      in_fence = false;
    } else {
      append_line(in_fence ? code_buf : text_buf, line);
    }
  }
  // A fence still open at the end, as in a half-received message, counts as code up to the last
  // line.
  if (in_fence) blocks.push_back(MdBlock{MdBlock::Kind::Code, lang, std::move(code_buf)});
  else split_pipe_tables(text_buf, blocks);
  // Text made only of blank lines yields no block above, so it is kept whole here; an empty text
  // gives no blocks.
  if (blocks.empty() && !text.empty()) blocks.push_back(MdBlock{MdBlock::Kind::Text, {}, std::string(text)});
  return blocks;
}

bool is_separator_row(const PipeRow& row) {
  // std::all_of is true for an empty range, so a row without cells has to be ruled out first.
  if (row.empty()) return false;
  return std::all_of(row.begin(), row.end(), [](const std::string& cell) {
    return !cell.empty() && cell.find_first_not_of("-: \t") == std::string::npos;
  });
}

std::vector<PipeRow> parse_pipe_rows(std::string_view text) {
  std::vector<PipeRow> rows;
  for (std::string_view line : split_lines(text)) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() != '|') continue;
    while (!t.empty() && t.front() == '|') t.remove_prefix(1);
    while (!t.empty() && t.back() == '|') t.remove_suffix(1);
    PipeRow row;
    std::size_t start = 0;
    while (true) {
      const std::size_t bar = t.find('|', start);
      // "| a || b |" gives "a", "" and "b": an empty cell between bars keeps its place, so later
      // cells stay in their columns.
      row.emplace_back(trim(t.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    if (!is_separator_row(row)) rows.push_back(std::move(row));
  }
  return rows;
}

// Rows may differ in length; the longest one sets the count, and no rows give 0.
std::size_t pipe_column_count(const std::vector<PipeRow>& rows) {
  std::size_t n = 0;
  for (const PipeRow& row : rows) n = std::max(n, row.size());
  return n;
}

std::string plain_cell_text(std::string_view cell) {
  std::string plain;
  for (std::size_t i = 0; i < cell.size();) {
    const char c = cell[i];
    if (c == '_' || c == '`' || c == '*') {
      ++i;
      continue;
    }
    // "[docs](x)" becomes "docs". When the closing bracket, the parenthesis right after it or the
    // final one is missing, the bracket is kept as an ordinary character.
    if (c == '[') {
      const std::size_t close = cell.find(']', i + 1);
      if (close != std::string_view::npos && close + 1 < cell.size() && cell[close + 1] == '(') {
        const std::size_t paren = cell.find(')', close + 2);
        if (paren != std::string_view::npos) {
          plain.append(cell.substr(i + 1, close - i - 1));
          i = paren + 1;
          continue;
        }
      }
    }
    plain += c;
    ++i;
  }
  return std::string(utf8_prefix(plain, 2000));
}

}  // namespace wd::richtext
