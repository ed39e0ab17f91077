/*
 * Writes edits of laid-out lines back into Markdown by way of a map from each visible byte to the
 * source bytes that gave it. visible_markdown takes the marks away and builds that map;
 * apply_line_changes looks each line up in the visible text, turns the bytes that differ into
 * deletions and insertions at source offsets, then sorts and applies them in one pass.
 * page_line_changes supplies the lines. The searches share a cursor that moves on through the
 * visible text, so the lines must come in reading order for repeated texts to be told apart.
 */
#include "paper_turn/source_edits.hpp"

#include <algorithm>
#include <cctype>
#include <variant>

#include "common/text.hpp"
#include "paper_turn/markdown_blocks.hpp"
#include "paper_turn/markdown_view.hpp"
#include "paper_turn/pages.hpp"

namespace wd::paper_turn {

namespace {

bool blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// Bytes from 0x80 up count as word bytes, so an underscore between two accented letters is seen as
// inside a word.
bool word_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80; }
bool ascii_punct(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (blank_byte(s.front()) || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (blank_byte(s.back()) || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::size_t leading_blanks(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && blank_byte(line[i])) ++i;
  return i;
}

// A row like "| --- | :-: |" under a table's head.
bool delimiter_row(std::string_view line) {
  const auto t = trim_blanks(line);
  if (t.find('-') == std::string_view::npos) return false;
  // The dash alone is not enough: a pipe or colon must be there too, so a plain "---" is left to
  // rule_line.
  return std::all_of(t.begin(), t.end(), [](char c) { return c == '|' || c == '-' || c == ':' || blank_byte(c); }) &&
         (t.find('|') != std::string_view::npos || t.find(':') != std::string_view::npos);
}

// "---", "***", "___" (blanks allowed between) and the "===" under a heading: marks only.
bool rule_line(std::string_view line) {
  const auto t = trim_blanks(line);
  if (t.size() < 2) return false;
  const char c = t.front();
  if (c != '-' && c != '*' && c != '_' && c != '=') return false;
  std::size_t n = 0;
  for (const char x : t) {
    if (x == c) ++n;
    else if (!blank_byte(x)) return false;
  }
  // Two marks suffice for "=" and "-", which may underline a heading; "**" is no rule, as stars
  // and underscores need three.
  return c == '=' || c == '-' ? n >= 2 : n >= 3;
}

// A "|" that a table reads as a cell border: not escaped, not inside a code span.
bool has_cell_border(std::string_view line) {
  bool code = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The character after a backslash is stepped over, so "a \| b" has no border.
    if (line[i] == '\\') ++i;
    else if (line[i] == '`') code = !code;
    else if (line[i] == '|' && !code) return true;
  }
  return false;
}

// The characters of a character reference at the start of `s`, as the layout shows them, and its
// length.
std::optional<std::pair<std::string, std::size_t>> entity_at(std::string_view s) {
  const auto semi = s.find(';');
  if (semi == std::string_view::npos || semi < 2 || semi > 32) return std::nullopt;
  const auto reference = s.substr(0, semi + 1);
  for (const char c : reference.substr(1, semi - 1))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '#') return std::nullopt;
  std::string shown = decode_markdown_entity(reference);
  // A reference that decodes to itself counts as unknown, and its "&" is then shown as plain text.
  if (shown == reference) return std::nullopt;
  return std::make_pair(std::move(shown), semi + 1);
}

// The count of digits of a "^12^" or "~12~" at `i`, which the layout draws as raised or lowered
// digits.
std::optional<std::size_t> script_digits(std::string_view line, std::size_t i) {
  const char c = line[i];
  if (c != '^' && c != '~') return std::nullopt;
  std::size_t k = i + 1;
  while (k < line.size() && std::isdigit(static_cast<unsigned char>(line[k]))) ++k;
  // For "^12^" at 0, k stops at 3 on the closing mark and the count is 2; "^^", "^12" and "^a^"
  // give nothing.
  if (k == i + 1 || k >= line.size() || line[k] != c) return std::nullopt;
  return k - i - 1;
}

std::string script_digit(char mark, char digit) {
  // Raised 1, 2 and 3 lie apart from the other raised digits in Unicode, hence a table; the
  // lowered ones follow each other from U+2080. The digit must be '0' to '9', which script_digits
  // has checked.
  static const char32_t kRaised[] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076, 0x2077, 0x2078, 0x2079};
  const int d = digit - '0';
  std::string out;
  utf8_append(out, mark == '^' ? kRaised[d] : static_cast<char32_t>(0x2080 + d));
  return out;
}

struct VisibleBuilder {
  VisibleMarkdown v;
  // Each byte put gets the same source range, so deleting what "&amp;" shows removes the whole
  // reference. The three members of v grow together and must stay equally long, as they share one
  // index.
  void put(std::string_view bytes, std::size_t begin, std::size_t end, bool code) {
    for (const char c : bytes) {
      v.text += c;
      v.source.emplace_back(static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end));
      v.code.push_back(code);
    }
  }
  void put_each(std::string_view bytes, std::size_t at, bool code) {
    for (std::size_t k = 0; k < bytes.size(); ++k) put(bytes.substr(k, 1), at + k, at + k + 1, code);
  }

  // Inline marks: emphasis, code spans, links, escapes, references, tags and cell borders.
  void inline_text(std::string_view line, std::size_t i, std::size_t off, bool table) {
    int open_brackets = 0;
    std::size_t open_tilde = 0;  // the length of an open strikethrough's tilde run
    while (i < line.size()) {
      const char c = line[i];
      const char next = i + 1 < line.size() ? line[i + 1] : '\0';
      if (c == '\\' && next != '\0' && ascii_punct(next)) {
        // The range covers the backslash as well: deleting the star of "\*" leaves no stray
        // backslash behind.
        put(line.substr(i + 1, 1), off + i, off + i + 2, false);
        i += 2;
      } else if (c == '`') {
        std::size_t n = 0;
        while (i + n < line.size() && line[i + n] == '`') ++n;
        const std::string ticks(n, '`');
        std::size_t close = line.find(ticks, i + n);
        // A match that runs on into further ticks is not the end: after one opening tick, the
        // double tick in "a``b" is passed over and the search goes on behind it.
        while (close != std::string_view::npos && close + n < line.size() && line[close + n] == '`')
          close = line.find(ticks, close + n + 1);
        if (close == std::string_view::npos) {
          put_each(line.substr(i, n), off + i, false);
          i += n;
        } else {
          put_each(line.substr(i + n, close - i - n), off + i + n, true);
          i = close + n;
        }
      } else if (c == '&') {
        if (const auto e = entity_at(line.substr(i))) {
          put(e->first, off + i, off + i + e->second, false);
          i += e->second;
        } else {
          put_each(line.substr(i, 1), off + i, false);
          ++i;
        }
      } else if (c == '*' || c == '_') {
        std::size_t j = i;
        while (j < line.size() && line[j] == c) ++j;
        const char before = i > 0 ? line[i - 1] : ' ';
        const char after = j < line.size() ? line[j] : ' ';
        // Stars are text when blanks stand on both sides, as in "2 * 3"; underscores when word
        // bytes do, as in "snake_case". The line's two ends count as blanks.
        const bool literal = c == '*' ? (blank_byte(before) && blank_byte(after)) : (word_byte(before) && word_byte(after));
        if (literal) put_each(line.substr(i, j - i), off + i, false);
        // This test must come before the one for "~" below, or "~2~" would be read as a struck-out
        // 2.
        i = j;
      } else if (const auto digits = script_digits(line, i)) {
        // "^2^" and "~2~" show as raised or lowered digits.
        for (std::size_t k = i + 1; k < i + 1 + *digits; ++k)
          put(script_digit(c, line[k]), off + i, off + i + *digits + 2, false);
        i += *digits + 2;
      } else if (c == '~') {
        // Strikethrough takes one or two tildes, closed by as many; a run without its pair is text.
        std::size_t j = i;
        while (j < line.size() && line[j] == '~') ++j;
        const std::size_t n = j - i;
        // Looks ahead for a later run of the same length, stepping over others: in "~~a~b~~" the
        // single tilde is skipped and the last two make the pair. Without this, a lone "~5" would
        // lose its tilde.
        const auto paired = [&] {
          for (std::size_t k = line.find('~', j); k != std::string_view::npos; k = line.find('~', k)) {
            std::size_t e = k;
            while (e < line.size() && line[e] == '~') ++e;
            if (e - k == n) return true;
            k = e;
          }
          return false;
        };
        if (n <= 2 && open_tilde == n) open_tilde = 0;
        else if (n <= 2 && open_tilde == 0 && paired()) open_tilde = n;
        else put_each(line.substr(i, n), off + i, false);
        i = j;
      } else if (c == '=' && next == '=') {
        i += 2;
      } else if (c == '[' && next == '^' && line.find(']', i + 2) != std::string_view::npos &&
                 line.find(']', i + 2) > i + 2) {
        // A footnote reference shows as its label in brackets.
        const auto close = line.find(']', i + 2);
        // Each byte shown maps to the whole "[^1]". The branch stands before the one for links,
        // which would drop the brackets and show "^1".
        const std::string shown = "[" + std::string(line.substr(i + 2, close - i - 2)) + "]";
        for (const char x : shown) put(std::string_view(&x, 1), off + i, off + close + 1, false);
        i = close + 1;
      } else if (c == '!' && next == '[') {
        // The "[" is left for the next turn, so an image's alternative text shows the way a link's
        // text does.
        ++i;
      } else if (c == '[' && line.find(']', i + 1) != std::string_view::npos) {
        ++open_brackets;
        ++i;
      } else if (c == ']' && open_brackets > 0) {
        --open_brackets;
        ++i;
        if (next == '(') {
          // Depth is counted so that a target with parentheses of its own, such as "(a(b)c)", is
          // skipped up to its last one.
          int depth = 0;
          for (; i < line.size(); ++i) {
            if (line[i] == '(') ++depth;
            else if (line[i] == ')' && --depth == 0) break;
          }
          if (i < line.size()) ++i;
        } else if (next == '[') {
          const auto close = line.find(']', i);
          i = close == std::string_view::npos ? line.size() : close + 1;
        }
      } else if (c == '<') {
        const auto close = line.find('>', i);
        const auto inner = close == std::string_view::npos ? std::string_view() : line.substr(i + 1, close - i - 1);
        const bool spaced = inner.find_first_of(" \t") != std::string_view::npos;
        if (!inner.empty() && !spaced && (inner.find("://") != std::string_view::npos || inner.find('@') != std::string_view::npos)) {
          put_each(inner, off + i + 1, false);
          i = close + 1;
        } else if (!inner.empty() && (std::isalpha(static_cast<unsigned char>(inner[0])) ||
                                      (inner[0] == '/' && inner.size() > 1) || inner[0] == '!')) {
          i = close + 1;
        } else {
          put_each(line.substr(i, 1), off + i, false);
          ++i;
        }
      } else if (c == '|' && table) {
        // An escaped pipe or one in a closed code span does not get here: the branches above have
        // already put it as text.
        ++i;
      } else {
        put_each(line.substr(i, 1), off + i, false);
        ++i;
      }
    }
  }
};

}  // namespace

VisibleMarkdown visible_markdown(std::string_view md) {
  // Lines without their ends (a CR before the LF is part of the end).
  std::vector<std::pair<std::size_t, std::string_view>> lines;
  std::vector<std::size_t> next_line;
  for (std::size_t start = 0; start < md.size();) {
    // A line ends at a LF, a CR LF or a CR alone (as older editors wrote them).
    auto nl = md.find_first_of("\r\n", start);
    while (nl != std::string_view::npos && md[nl] == '\r' && nl + 1 < md.size() && md[nl + 1] == '\n') ++nl;
    const std::size_t end = nl == std::string_view::npos ? md.size() : nl;
    std::size_t len = end - start;
    // For "a\r\nb", nl has moved on to the LF at 2, so len is 2 and the CR is cut off here; the
    // next line starts at 3.
    if (nl != std::string_view::npos && md[nl] == '\n' && len > 0 && md[start + len - 1] == '\r') --len;
    lines.emplace_back(start, md.substr(start, len));
    next_line.push_back(std::min(end + 1, md.size()));
    start = end + 1;
  }
  VisibleBuilder b;
  std::string fence;  // the open fence's marks
  bool prev_table = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto [off, line] = lines[k];
    const std::size_t lead = leading_blanks(line);
    const auto body = line.substr(lead);
    // The blank spans the whole line end, so a CR LF is removed as one. A last line without an end
    // gets none. Whether it counts as code depends on the fence at the time of the call, so fence
    // must be set or cleared first.
    const auto line_end = [&, off = off, line = line, k = k] {
      if (off + line.size() < md.size()) b.put(" ", off + line.size(), next_line[k], !fence.empty());
    };
    if (fence.empty() && (body.starts_with("```") || body.starts_with("~~~"))) {
      std::size_t n = 0;
      while (n < body.size() && body[n] == body[0]) ++n;
      fence.assign(n, body[0]);
      prev_table = false;
      line_end();
      continue;
    }
    if (!fence.empty()) {
      if (body.starts_with(fence) && trim_blanks(body.substr(fence.size())).find(fence[0]) == std::string_view::npos &&
          trim_blanks(body.substr(fence.size())).empty()) {
        fence.clear();
      } else {
        // Fenced lines show byte for byte, leading blanks included, and are flagged as code, so
        // that text inserted there is not escaped.
        b.put_each(line, off, true);
      }
      line_end();
      continue;
    }
    const bool border = has_cell_border(line);
    const bool next_delimiter = k + 1 < lines.size() && delimiter_row(lines[k + 1].second);
    if (delimiter_row(line) && (prev_table || border)) {
      prev_table = true;
      line_end();
      continue;
    }
    // Must come before the list markers are read, or "* * *" would be taken for an item holding "*
    // *".
    if (rule_line(line)) {
      prev_table = false;
      line_end();
      continue;
    }
    // A head row is known by the delimiter row after it, later rows by the row before them. In "a
    // | b", "--- | ---", "1 | 2" all three keep prev_table true, until a line without a border
    // ends the table.
    const bool table = border && (prev_table || next_delimiter);
    prev_table = table;
    std::size_t i = lead;
    // Block markers: quotes, a heading's hashes, a list item's marker and its task box.
    while (i < line.size() && line[i] == '>') {
      ++i;
      while (i < line.size() && blank_byte(line[i])) ++i;
    }
    std::size_t h = i;
    while (h < line.size() && line[h] == '#' && h - i < 6) ++h;
    // Without a blank or the line's end after the hashes they are text, as in "#tag"; so are seven
    // in a row, since h stops at six.
    if (h > i && (h == line.size() || blank_byte(line[h]))) {
      i = h;
      while (i < line.size() && blank_byte(line[i])) ++i;
    } else {
      std::size_t m = i;
      if (m < line.size() && (line[m] == '-' || line[m] == '*' || line[m] == '+')) ++m;
      else
        while (m < line.size() && m - i < 9 && std::isdigit(static_cast<unsigned char>(line[m]))) ++m;
      const bool numbered = m > i && std::isdigit(static_cast<unsigned char>(line[i]));
      // Digits without "." or ")" are no marker: m goes back to i, so "2024 was" keeps its number.
      if (numbered && m < line.size() && (line[m] == '.' || line[m] == ')')) ++m;
      else if (numbered) m = i;
      if (m > i && m < line.size() && blank_byte(line[m])) {
        i = m;
        while (i < line.size() && blank_byte(line[i])) ++i;
        const auto rest = line.substr(i);
        if (rest.size() >= 3 && rest[0] == '[' && (rest[1] == ' ' || rest[1] == 'x' || rest[1] == 'X') && rest[2] == ']') {
          i += 3;
          while (i < line.size() && blank_byte(line[i])) ++i;
        }
      } else if (line.substr(i).starts_with(": ")) {
        i += 2;  // a definition
      }
    }
    b.inline_text(line, i, off, table);
    line_end();
  }
  // A member is not moved implicitly on return; without std::move the three containers would be
  // copied.
  return std::move(b.v);
}

namespace {

// A list item's marker, a task box or a number the layout puts before a line's words.
std::optional<std::string_view> without_marker(std::string_view s) {
  const auto sp = s.find(' ');
  if (sp == std::string_view::npos || sp == 0 || sp > 12) return std::nullopt;
  const auto token = s.substr(0, sp);
  if (std::any_of(token.begin(), token.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  // Digits alone are words; a marker has a sign after them ("1.") or is a symbol ("•").
  if (std::all_of(token.begin(), token.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  // The result is shorter than s by at least the token and its blank, so the loop that strips
  // markers one by one comes to an end.
  return trim_blanks(s.substr(sp));
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Replaces the source bytes from pos up to end by text: a deletion has empty text, an insertion
// has pos equal to end.
struct Op {
  std::uint32_t pos = 0, end = 0;
  std::string text;
};

// `op` deletes the whole text between an opening run of emphasis marks and its closing run:
// the deletion takes both runs.
void drop_emptied_marks(std::string_view md, Op& op) {
  if (op.pos == 0 || op.end >= md.size() || op.end <= op.pos) return;
  const char c = md[op.pos - 1];
  if (c != '*' && c != '_' && c != '~' && c != '=') return;
  std::size_t left = 0, right = 0;
  while (left < op.pos && md[op.pos - 1 - left] == c) ++left;
  while (op.end + right < md.size() && md[op.end + right] == c) ++right;
  if (left != right) return;
  // Outside the marks there must be no word byte. Emptying "a **b** c" widens the deletion from
  // 4..5 to 2..7, while "snake_x_case" keeps its underscores when the x goes.
  const bool opens = op.pos - left == 0 || !word_byte(md[op.pos - left - 1]);
  const bool closes = op.end + right == md.size() || !word_byte(md[op.end + right]);
  if (!opens || !closes) return;
  op.pos -= static_cast<std::uint32_t>(left);
  op.end += static_cast<std::uint32_t>(right);
}

}  // namespace

std::optional<std::string> apply_line_changes(std::string_view md, const std::vector<LineChange>& lines) {
  const bool any = std::any_of(lines.begin(), lines.end(), [](const LineChange& l) { return l.before && *l.before != l.now; });
  if (!any) return std::string(md);
  const VisibleMarkdown v = visible_markdown(md);
  std::vector<Op> ops;
  std::size_t cursor = 0;
  for (const auto& line : lines) {
    const bool edited = line.before && *line.before != line.now;
    std::string_view old = trim_blanks(line.before ? *line.before : line.now);
    std::string_view now = trim_blanks(line.now);
    if (old.empty()) {
      // A line that was blank before the edit has no words to search for, so its place in the
      // source is unknown.
      if (edited) return std::nullopt;
      continue;
    }
    std::size_t pos = v.text.find(old, cursor);
    // A marker the layout drew before the words is not in the text; an edit keeps it.
    while (pos == std::string_view::npos) {
      const auto o = without_marker(old);
      if (!o) break;
      if (edited) {
        // The edit must have left the marker as it was: "1. Buy" turned into "2. Buy" stops here,
        // because the number has no visible byte to change. The equality also ensures that now is
        // long enough for the cut below.
        if (now.substr(0, old.size() - o->size()) != old.substr(0, old.size() - o->size())) break;
        now = trim_blanks(now.substr(old.size() - o->size()));
      }
      old = *o;
      pos = v.text.find(old, cursor);
    }
    // An unedited line makes no op but moves the cursor: if "Total" stands twice and the second is
    // edited, the first one carries the search past itself.
    if (!edited) {
      // Short unedited lines are anchors only near where reading stands.
      if (pos != std::string_view::npos && (old.size() >= 12 || pos <= cursor + 512)) cursor = pos + old.size();
      continue;
    }
    // A text standing before the cursor gets a second search from the top. If that fails too, the
    // whole result is dropped rather than returned without this edit.
    if (pos == std::string_view::npos) pos = v.text.find(old);
    if (pos == std::string_view::npos) return std::nullopt;
    cursor = pos + old.size();

    std::size_t p = 0;
    while (p < old.size() && p < now.size() && old[p] == now[p]) ++p;
    // The suffix may not reach into the prefix: "aa" to "aaa" gives p 2 and s 0, so one "a" is
    // inserted.
    std::size_t s = 0;
    while (s < old.size() - p && s < now.size() - p && old[old.size() - 1 - s] == now[now.size() - 1 - s]) ++s;
    while (p > 0 && p < old.size() && continuation(old[p])) --p;
    while (s > 0 && continuation(old[old.size() - s])) --s;
    // Both ends now lie on character starts: "é" and "è" share their first byte, but p went back
    // to 0 and the whole character is replaced. These are offsets in the visible text, not in md.
    const std::size_t del_begin = pos + p, del_end = pos + old.size() - s;
    const std::string_view inserted = now.substr(p, now.size() - s - p);
    const std::size_t ops_before = ops.size();

    for (std::size_t k = del_begin; k < del_end; ++k) {
      const auto [b, e] = v.source[k];
      // Touching ranges join into one deletion; hidden marks in between keep them apart. Deleting
      // "ab" from "a**b**" gives 0..1 and 3..4, so the stars are not cut by this loop.
      if (!ops.empty() && ops.back().text.empty() && ops.back().end >= b && ops.back().pos <= b) ops.back().end = std::max(ops.back().end, e);
      else ops.push_back(Op{b, e, {}});
    }
    if (!inserted.empty()) {
      // What replaces characters goes where they stood, inside their marks; an insertion alone
      // follows the character before it.
      const bool replacing = del_end > del_begin;
      // Adding "er" to "**bold**" takes the end of the "d", offset 6, and gives "**bolder**". With
      // p at 0 the text goes before the line's first character.
      const std::size_t from = replacing ? del_begin : p > 0 ? pos + p - 1 : pos;
      const std::uint32_t at = replacing || p == 0 ? v.source[from].first : v.source[from].second;
      const bool code = v.code[from];
      std::string text;
      if (code) {
        text = std::string(inserted);
      } else {
        std::string escaped;
        escape_markdown_inline(inserted, escaped);
        for (const char c : escaped) {
          if (c == '|') text += "\\|";  // a table cell would end at it
          else text += c;
        }
        // At the start of a source line, typed text such as "# " could otherwise turn into a block
        // marker.
        if (at == 0 || md[at - 1] == '\n') escape_markdown_line_start(text);
      }
      ops.push_back(Op{at, at, std::move(text)});
    } else {
      // A deletion that empties an emphasis takes its marks too, so no "****" is left to show.
      for (std::size_t k = ops_before; k < ops.size(); ++k) drop_emptied_marks(md, ops[k]);
    }
  }
  // At equal positions the shorter range comes first, so an insertion precedes the deletion it
  // replaces; the stable sort keeps equal insertions in the order they were made.
  std::stable_sort(ops.begin(), ops.end(), [](const Op& a, const Op& b) {
    return a.pos != b.pos ? a.pos < b.pos : a.end < b.end;
  });
  std::string out;
  out.reserve(md.size() + 64);
  std::size_t at = 0;
  for (const auto& op : ops) {
    if (op.pos > at) out.append(md.substr(at, op.pos - at));
    out += op.text;
    // The furthest source byte used up so far. With max, a range inside an earlier deletion cannot
    // move it back and bring deleted bytes out again.
    at = std::max<std::size_t>(at, op.end);
  }
  if (at < md.size()) out.append(md.substr(at));
  return out;
}

std::vector<LineChange> page_line_changes(const PagedDoc& doc) {
  std::vector<LineChange> out;
  for (const auto& page : doc.pages) {
    for (const auto& el : page.elements) {
      const auto* t = std::get_if<PageText>(&el);
      if (!t) continue;
      // An edited line is kept even when it is now blank, since that is a deletion. Without a
      // stored earlier text, before is empty, and apply_line_changes gives up on it unless the
      // text is empty too.
      if (t->edited) out.push_back(LineChange{t->text, t->before_edit ? *t->before_edit : std::string()});
      else if (!trim_blanks(t->text).empty()) out.push_back(LineChange{t->text, std::nullopt});
    }
  }
  return out;
}

}  // namespace wd::paper_turn
