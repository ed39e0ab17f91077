/*
 * Lays SQL out one clause per line by working on tokens. `tokenize` cuts the text, `format_sql`
 * gives each token a parenthesis depth, and `clause_at` finds the depth-0 words where a new line
 * starts. `join` turns each token range back into text, so line ends outside quotes and comments
 * are not carried over. When tokenizing fails or the parentheses do not balance, the trimmed input
 * is returned before any line is built.
 */
#include "table_forge/format_sql.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace wd::table_forge {

namespace {

enum class Tok { Word, Quoted, Punct, Comment };

struct Token {
  Tok kind;
  std::string text;
  std::string upper;    // words only
  bool spaced = false;  // white space stood before it
};

// Gives nullopt when a quote or block comment is still open at the end of the text. `spaced`
// remembers white space until the next token takes and clears it.
std::optional<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  bool spaced = false;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      spaced = true;
      continue;
    }

    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      std::size_t e = s.find('\n', i);
      if (e == std::string_view::npos) e = s.size();
      out.push_back({Tok::Comment, std::string(s.substr(i, e - i)), {}});
      out.back().spaced = std::exchange(spaced, false);
      i = e;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t e = s.find("*/", i + 2);
      if (e == std::string_view::npos) return std::nullopt;
      out.push_back({Tok::Comment, std::string(s.substr(i, e + 2 - i)), {}});
      out.back().spaced = std::exchange(spaced, false);
      i = e + 2;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      char close = c == '[' ? ']' : c;
      std::size_t j = i + 1;
      while (true) {
        if (j >= s.size()) return std::nullopt;
        if (s[j] == close) {
          // A doubled quote belongs to the text, so 'it''s' is one token. Brackets have no such
          // escape: the first ] closes them.
          if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      out.push_back({Tok::Quoted, std::string(s.substr(i, j + 1 - i)), {}});
      out.back().spaced = std::exchange(spaced, false);
      i = j + 1;
      continue;
    }
    auto word_char = [](char ch) {
      return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
             ch == '$' || ch == '.' || static_cast<unsigned char>(ch) >= 0x80;
    };
    // Digits and dots count as word characters, so t.col and 1.5 are single words; ?1, :name and
    // @p keep their leading mark. A mark that is the text's last character becomes punctuation.
    if (word_char(c) || ((c == '?' || c == ':' || c == '@') && i + 1 < s.size())) {
      std::size_t j = i + 1;
      while (j < s.size() && word_char(s[j])) ++j;
      std::string w(s.substr(i, j - i));
      std::string up = w;
      for (char& ch : up)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      out.push_back({Tok::Word, std::move(w), std::move(up)});
      out.back().spaced = std::exchange(spaced, false);
      i = j;
      continue;
    }
    // Two-character operators stay together.
    static constexpr std::string_view kTwo[] = {"<=", ">=", "<>", "!=", "||", "==", "<<", ">>"};
    std::string p(1, c);
    for (std::string_view two : kTwo)
      if (s.substr(i, 2) == two) p = std::string(two);
    out.push_back({Tok::Punct, p, {}});
      out.back().spaced = std::exchange(spaced, false);
    i += p.size();
  }
  return out;
}

// Clause words that start a new line at the top level, longest first.
const std::vector<std::vector<std::string>>& clause_starts() {
  // `clause_at` takes the first match, so UNION ALL has to stand before UNION.
  static const std::vector<std::vector<std::string>> k = {
      {"GROUP", "BY"}, {"ORDER", "BY"}, {"PARTITION", "BY"}, {"INSERT", "INTO"}, {"DELETE", "FROM"},
      {"UNION", "ALL"}, {"LEFT", "OUTER", "JOIN"}, {"LEFT", "JOIN"}, {"RIGHT", "JOIN"}, {"INNER", "JOIN"},
      {"CROSS", "JOIN"}, {"FULL", "JOIN"}, {"FULL", "OUTER", "JOIN"}, {"JOIN"}, {"SELECT"}, {"FROM"}, {"WHERE"},
      {"HAVING"}, {"LIMIT"}, {"OFFSET"}, {"UNION"}, {"EXCEPT"}, {"INTERSECT"}, {"VALUES"}, {"SET"}, {"UPDATE"},
      {"RETURNING"}, {"WITH"}, {"ON"}};
  return k;
}

// Gives the number of tokens the clause words at `i` take, 0 when none start there. Only unquoted
// words match, in either case, so a column written "from" in quotes is no clause.
std::size_t clause_at(const std::vector<Token>& t, std::size_t i) {
  for (const auto& words : clause_starts()) {
    if (i + words.size() > t.size()) continue;
    bool ok = true;
    for (std::size_t k = 0; k < words.size(); ++k)
      if (t[i + k].kind != Tok::Word || t[i + k].upper != words[k]) ok = false;
    if (ok) return words.size();
  }
  return 0;
}

bool glue_before(const Token& t) { return t.kind == Tok::Punct && (t.text == "," || t.text == ")" || t.text == ";"); }
bool glue_after(const Token& t) { return t.kind == Tok::Punct && t.text == "("; }

// Joins tokens with single spaces, no space before , ) ; or after (; a word right before "("
// keeps it attached (a function call).
std::string join(const std::vector<Token>& t, std::size_t a, std::size_t b) {
  std::string out;
  for (std::size_t i = a; i < b; ++i) {
    // IN (1, 2) keeps the space it was written with and count(*) stays attached; a quoted name
    // before ( gets a space either way.
    if (i > a && !glue_before(t[i]) && !glue_after(t[i - 1]) &&
        !(t[i].kind == Tok::Punct && t[i].text == "(" && !t[i].spaced && t[i - 1].kind == Tok::Word))
      out += ' ';
    out += t[i].text;
  }
  return out;
}

}  // namespace

std::string format_sql(std::string_view sql) {
  const std::string trimmed(trim(sql));
  auto toks = tokenize(sql);
  if (!toks) return trimmed;
  auto& t = *toks;
  if (t.empty()) return trimmed;
  // Balanced parentheses, and each token's depth.
  std::vector<int> depth(t.size());
  int d = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Closing lowers the depth before it is stored and opening raises it after, so both
    // parentheses carry the outer depth: f(a) gives 0 0 1 0.
    if (t[i].kind == Tok::Punct && t[i].text == ")") --d;
    if (d < 0) return trimmed;
    depth[i] = d;
    if (t[i].kind == Tok::Punct && t[i].text == "(") ++d;
  }
  if (d != 0) return trimmed;

  const std::string indent(kSqlIndent, ' ');
  std::string out;
  auto emit_line = [&](const std::string& line) {
    if (!out.empty()) out += '\n';
    out += line;
  };
  // Split the top level into clauses (and statements at ";").
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t start = i;
    std::size_t head = clause_at(t, i);
    if (t[i].kind == Tok::Comment) {
      emit_line(t[i].text);
      ++i;
      continue;
    }
    // The whole clause head is skipped first, otherwise LEFT JOIN would be cut again at JOIN.
    // Clause words inside parentheses do not stop the scan, so a subquery stays within its outer
    // clause.
    std::size_t j = i + (head ? head : 1);
    while (j < t.size() && !(depth[j] == 0 && (clause_at(t, j) || t[j].kind == Tok::Comment)) &&
           !(t[j - 1].kind == Tok::Punct && t[j - 1].text == ";"))
      ++j;
    // CREATE TABLE name ( defs ): one definition per line.
    if (t[start].kind == Tok::Word && t[start].upper == "CREATE") {
      // With no ( before the next clause word, as in CREATE VIEW v AS SELECT, `open` reaches `j`
      // and the ordinary path below is taken.
      std::size_t open = start;
      while (open < j && !(t[open].kind == Tok::Punct && t[open].text == "(" && depth[open] == 0)) ++open;
      std::size_t close = open;
      while (close < j && !(t[close].kind == Tok::Punct && t[close].text == ")" && depth[close] == 0)) ++close;
      if (open < j && close < j) {
        emit_line(join(t, start, open + 1));
        std::size_t item = open + 1;
        for (std::size_t k = open + 1; k <= close; ++k) {
          // Depth 1 is directly inside the list: in (a INT, b DECIMAL(10,2)) only the first comma
          // splits, the second being at depth 2.
          bool end = k == close || (t[k].kind == Tok::Punct && t[k].text == "," && depth[k] == 1);
          if (!end) continue;
          if (k > item) emit_line(indent + join(t, item, k) + (k == close ? "" : ","));
          item = k + 1;
        }
        emit_line(join(t, close, j));
        i = j;
        continue;
      }
    }
    std::string line = join(t, start, j);
    // The length is in bytes, and a line of exactly 88 stays whole. A long line without a clause
    // word is not broken.
    if (line.size() > kSqlWidth && head && j > start + head) {
      // One item per line under the clause word.
      emit_line(join(t, start, start + head));
      std::size_t item = start + head;
      for (std::size_t k = start + head; k <= j; ++k) {
        // `j` may equal t.size(), so k == j is tested first to keep t[k] from being read past the
        // end.
        bool end = k == j || (t[k].kind == Tok::Punct && t[k].text == "," && depth[k] == 0);
        if (!end) continue;
        if (k > item) emit_line(indent + join(t, item, k) + (k == j ? "" : ","));
        item = k + 1;
      }
    } else {
      emit_line(line);
    }
    i = j;
  }
  // A closing line comment can end in spaces or a carriage return, as its text runs up to the
  // newline.
  std::string_view res = out;
  while (!res.empty() && (res.back() == ' ' || res.back() == '\n' || res.back() == '\t' || res.back() == '\r'))
    res.remove_suffix(1);
  return std::string(res);
}

}  // namespace wd::table_forge
