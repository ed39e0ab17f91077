/*
 * Splits a Markdown text into headings, paragraphs and tables, and converts between plain text,
 * escaped Markdown and XML. markdown_blocks pulls lines one at a time from a Lines cursor, whose
 * peek lets a table or paragraph look at the next line before taking it. Table lines go through
 * is_separator_row and table_row_cells, which leave backslashes in place; markdown_text removes
 * them later. The Markdown escape functions are the counterpart of that last step, so a change to
 * one side's rules has to be matched on the other. No state is kept between calls.
 */
#include "paper_turn/markdown_blocks.hpp"

#include <optional>

#include "common/text.hpp"

namespace wd::paper_turn {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    // next is a trial position: pos moves only past a space, so the scalar that stops the loop
    // stays in the result.
    if (!is_unicode_space(utf8_next(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_unicode_end(std::string_view s) {
  // Walk forward once, remembering where the last non-space scalar ended.
  std::size_t pos = 0, keep = 0;
  while (pos < s.size()) {
    const char32_t c = utf8_next(s, pos);
    if (!is_unicode_space(c)) keep = pos;
  }
  return s.substr(0, keep);
}

std::string_view trim_unicode(std::string_view s) { return trim_unicode_end(trim_unicode_start(s)); }

namespace {

// Steps 1 and 2 of a row: trimmed, and every pipe at the start and at the end removed.
std::string_view strip_row(std::string_view row) {
  row = trim_unicode(row);
  while (!row.empty() && row.front() == '|') row.remove_prefix(1);
  while (!row.empty() && row.back() == '|') row.remove_suffix(1);
  return row;
}

// Lines of a text: cut at each line feed, a carriage return before it removed with it; a last
// line without a line feed counts, a final line feed makes no empty last line.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool peek(std::string_view& line) const { return read(line) != std::string_view::npos; }
  bool next(std::string_view& line) {
    const auto after = read(line);
    if (after == std::string_view::npos) return false;
    pos_ = after;
    return true;
  }

 private:
  // The line at the current position and where the one after it starts; npos at the end.
  std::size_t read(std::string_view& line) const {
    if (pos_ >= text_.size()) return std::string_view::npos;
    const auto nl = text_.find('\n', pos_);
    if (nl == std::string_view::npos) {
      line = text_.substr(pos_);
      return text_.size();
    }
    line = text_.substr(pos_, nl - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return nl + 1;
  }
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

namespace {

// The next "|" at or after `from` that no backslash escapes (an even run of them before it).
std::size_t next_bar(std::string_view row, std::size_t from) {
  for (std::size_t i = from; i < row.size(); ++i) {
    if (row[i] != '|') continue;
    // Backslashes pair up as escaped backslashes, so only an odd one left over escapes the bar: in
    // a\|b the bar is skipped, while in a\\|b the two cancel and index 3 is returned.
    std::size_t slashes = 0;
    while (slashes < i && row[i - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) return i;
  }
  return std::string_view::npos;
}

bool is_alnum_byte(char c) {
  // Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as word characters; the
  // cast matters where char is signed, since such bytes would otherwise compare as negative.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (static_cast<unsigned char>(c) >= 0x80);
}

}  // namespace

std::vector<std::string_view> table_row_cells(std::string_view row) {
  row = trim_unicode(row);
  while (!row.empty() && row.front() == '|') row.remove_prefix(1);
  // The last "|"s close the row, unless a backslash keeps one in the last cell.
  while (!row.empty() && row.back() == '|' && next_bar(row, row.size() - 1) == row.size() - 1) row.remove_suffix(1);
  std::vector<std::string_view> cells;
  std::size_t start = 0;
  // The last cell is pushed before the loop ends, so a row always gives at least one cell, and a
  // row of bare pipes gives one empty cell. For | a | b \| c | the cells are a and b \| c.
  while (true) {
    const auto bar = next_bar(row, start);
    cells.push_back(trim_unicode(row.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

void escape_markdown_inline(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': case '`': case '*': case '[': case ']':
        out += '\\';
        out += c;
        break;
      case '_': {
        // An underscore between two word bytes cannot open or close emphasis, so snake_case stays
        // readable, while both underscores of _x_ are escaped because each lacks a neighbour on
        // one side.
        const bool inner = i > 0 && i + 1 < text.size() && is_alnum_byte(text[i - 1]) && is_alnum_byte(text[i + 1]);
        if (!inner) out += '\\';
        out += c;
        break;
      }
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&':
        // Text that already looks like a reference must survive decoding: &lt; is written with a
        // backslash before the &, which markdown_text reads as a literal & followed by lt;. A lone
        // & needs nothing.
        if (i + 1 < text.size() && (is_alnum_byte(text[i + 1]) || text[i + 1] == '#')) out += '\\';
        out += c;
        break;
      case '\n': case '\r': out += ' '; break;
      default: out += c;
    }
  }
}

void escape_markdown_line_start(std::string& s) {
  if (s.empty()) return;
  const char c = s.front();
  if (c == '#' || c == '-' || c == '+' || c == '=' || c == '~' || c == '|') {
    s.insert(0, 1, '\\');
    return;
  }
  std::size_t d = 0;
  while (d < s.size() && d < 9 && s[d] >= '0' && s[d] <= '9') ++d;
  // For 1. x the count d is 1 and the result is 1\. x; the backslash goes before the mark, because
  // one before a digit would not be an escape. Ten digits or more are left alone, since a Markdown
  // list number has at most nine.
  if (d > 0 && d < s.size() && (s[d] == '.' || s[d] == ')')) s.insert(d, 1, '\\');
}

std::string escape_markdown_line(std::string_view text) {
  std::string s;
  escape_markdown_inline(text, s);
  escape_markdown_line_start(s);
  return s;
}

std::string escape_markdown_cell(std::string_view text) {
  std::string inline_text;
  escape_markdown_inline(text, inline_text);
  std::string out;
  out.reserve(inline_text.size());
  // This runs after the inline escape, which has doubled backslashes already. A source \| becomes
  // \\| and then \\\|: three backslashes before the bar, an odd run, so next_bar does not cut
  // there.
  for (const char c : inline_text) {
    if (c == '|') out += "\\|";
    else out += c;
  }
  return out;
}

bool is_separator_row(std::string_view row) {
  row = strip_row(row);
  if (row.empty()) return false;
  std::size_t pos = 0;
  while (pos < row.size()) {
    const char32_t c = utf8_next(row, pos);
    if (c != '-' && c != ':' && c != '|' && !is_unicode_space(c)) return false;
  }
  return true;
}

std::vector<MarkdownBlock> markdown_blocks(std::string_view text) {
  std::vector<MarkdownBlock> blocks;
  Lines lines(text);
  std::string_view raw;
  while (lines.next(raw)) {
    const std::string_view l = trim_unicode_end(raw);
    if (l.empty()) continue;
    if (l.starts_with("### ")) {
      blocks.emplace_back(HeadingBlock{3, trim_unicode(l.substr(4))});
    } else if (l.starts_with("## ")) {
      blocks.emplace_back(HeadingBlock{2, trim_unicode(l.substr(3))});
    } else if (l.starts_with("# ")) {
      blocks.emplace_back(HeadingBlock{1, trim_unicode(l.substr(2))});
    } else if (l.front() == '|') {
      std::vector<std::string_view> raw_rows{l};
      std::string_view next;
      // Continuation rows may be indented, though the first row has to start at the margin. The
      // peeked line is consumed only once it is known to belong to the table.
      while (lines.peek(next) && trim_unicode_start(next).starts_with("|")) {
        raw_rows.push_back(trim_unicode_end(next));
        lines.next(next);
      }
      TableBlock table;
      for (const auto row : raw_rows) {
        if (!is_separator_row(row)) table.rows.push_back(table_row_cells(row));
      }
      if (!table.rows.empty()) blocks.emplace_back(std::move(table));
    } else {
      ParagraphBlock para{std::string(l)};
      std::string_view next;
      while (lines.peek(next)) {
        const auto t = trim_unicode_end(next);
        // Any # at the margin ends the paragraph, even where the main loop will not accept it as a
        // heading: #tag after a line of text starts a paragraph of its own.
        if (t.empty() || t.front() == '#' || t.front() == '|') break;
        para.text += ' ';
        para.text += trim_unicode_start(t);
        lines.next(next);
      }
      blocks.emplace_back(std::move(para));
    }
  }
  return blocks;
}

std::string markdown_text(std::string_view text) {
  auto is_ascii_punct = [](char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && is_ascii_punct(text[i + 1])) {
      out += text[++i];
      continue;
    }
    if (c == '&') {
      const auto semi = text.find(';', i + 1);
      // The longest accepted references, such as &#x10FFFF;, have their semicolon 9 bytes after
      // the &, so the limit lets them through and keeps a distant semicolon from being taken as
      // the end.
      if (semi != std::string_view::npos && semi - i <= 10) {
        const std::string_view name = text.substr(i + 1, semi - i - 1);
        std::optional<char32_t> ch;
        if (name == "lt") ch = U'<';
        else if (name == "gt") ch = U'>';
        else if (name == "amp") ch = U'&';
        else if (name == "quot") ch = U'"';
        else if (name == "apos") ch = U'\'';
        else if (name.size() >= 2 && name[0] == '#') {
          const bool hex = name[1] == 'x' || name[1] == 'X';
          const std::string_view digits = name.substr(hex ? 2 : 1);
          char32_t v = 0;
          // Limiting the digits keeps v inside 32 bits: six hex digits reach at most 0xFFFFFF,
          // seven decimal ones 9999999. A failed check leaves ch unset and the & is copied as
          // text.
          bool ok = !digits.empty() && digits.size() <= (hex ? 6u : 7u);
          for (const char d : digits) {
            int n = -1;
            if (d >= '0' && d <= '9') n = d - '0';
            else if (hex && d >= 'a' && d <= 'f') n = d - 'a' + 10;
            else if (hex && d >= 'A' && d <= 'F') n = d - 'A' + 10;
            if (n < 0) {
              ok = false;
              break;
            }
            v = v * (hex ? 16 : 10) + static_cast<char32_t>(n);
          }
          // Zero, surrogates and values past Unicode stand for the replacement character.
          if (ok) ch = (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) ? U'\uFFFD' : v;
        }
        if (ch) {
          utf8_append(out, *ch);
          // The loop's own increment then steps past the semicolon. Decoded output is not scanned
          // again, so &amp;lt; gives &lt; and not a bare angle bracket.
          i = semi;
          continue;
        }
      }
    }
    out += c;
  }
  return out;
}

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
          if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
      }
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = utf8_next(text, pos);
    // utf8_next gives U+FFFD for a byte that is not UTF-8; a real U+FFFD is three bytes long.
    const bool invalid = cp == 0xFFFD && pos - start != 3;
    if (invalid || cp == 0xFFFE || cp == 0xFFFF) continue;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace wd::paper_turn
