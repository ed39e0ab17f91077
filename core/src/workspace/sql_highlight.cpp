/*
 * Cuts SQL text into runs and gives them colours. highlight_sql picks a run's kind from its first
 * characters, then moves to its end, where the next run begins, so runs neither overlap nor leave
 * gaps. Words are looked up in the keyword list, and SqlHighlighter appends a colour section for
 * each run that is not plain.
 */
#include "workspace/sql_highlight.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace wd::workspace {

namespace {

// Entries must be upper case, since words are raised to it before the lookup. The array size must
// follow the list: a spare slot would be an empty entry that matches the empty word.
constexpr std::array<std::string_view, 100> kKeywords = {
    "OR", "IN", "IS", "AS", "ON", "BY", "IF", "AND", "NOT", "ASC", "ALL", "SET", "ADD", "KEY", "END", "SUM", "AVG",
    "MIN", "MAX", "FROM", "NULL", "JOIN", "LEFT", "FULL", "DESC", "INTO", "VIEW", "DROP", "CASE", "WHEN", "THEN",
    "ELSE", "LIKE", "GLOB", "CAST", "WITH", "TEMP", "TRUE", "TEXT", "REAL", "BLOB", "WHERE", "RIGHT", "INNER",
    "OUTER", "CROSS", "GROUP", "ORDER", "LIMIT", "UNION", "TABLE", "INDEX", "ALTER", "CHECK", "BEGIN", "COUNT",
    "FALSE", "ROWID", "SELECT", "OFFSET", "HAVING", "INSERT", "VALUES", "UPDATE", "DELETE", "CREATE", "UNIQUE",
    "EXISTS", "PRAGMA", "ATTACH", "DETACH", "COMMIT", "IGNORE", "RANDOM", "IFNULL", "STRICT", "PRIMARY", "FOREIGN",
    "DEFAULT", "BETWEEN", "EXPLAIN", "ANALYZE", "REPLACE", "INTEGER", "NUMERIC", "BOOLEAN", "NOTNULL", "WITHOUT",
    "VIRTUAL", "DISTINCT", "ROLLBACK", "CONFLICT", "COALESCE", "RECURSIVE", "RETURNING", "TEMPORARY", "REFERENCES",
    "CONSTRAINT", "TRANSACTION", "AUTOINCREMENT"};

bool digit(char c) { return c >= '0' && c <= '9'; }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Characters that may start a run of their own; a plain run stops before them.
bool run_start(char c) { return c == '.' || c == '-' || c == '/' || c == '\'' || c == '"' || c == '_' || digit(c) || alpha(c); }

}  // namespace

bool is_sql_keyword(std::string_view word) {
  // 13 is the length of AUTOINCREMENT, the longest entry; adding a longer keyword means raising
  // this limit.
  if (word.size() > 13) return false;
  std::string up(word);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::find(kKeywords.begin(), kKeywords.end(), up) != kKeywords.end();
}

std::vector<SqlRun> highlight_sql(std::string_view t) {
  std::vector<SqlRun> runs;
  const std::size_t n = t.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    const char c = t[i];
    SqlRunKind kind = SqlRunKind::Plain;
    if (c == '\'' || c == '"') {
      kind = SqlRunKind::String;
      ++i;
      while (i < n) {
        if (t[i] == c) {
          // A doubled single quote stays inside the string, so 'it''s' is one run; a doubled
          // double quote ends one run and starts another. Without a closing quote the run reaches
          // the end of the text.
          if (c == '\'' && i + 1 < n && t[i + 1] == '\'') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
    } else if (c == '-' && i + 1 < n && t[i + 1] == '-') {
      kind = SqlRunKind::Comment;
      const std::size_t lf = t.find('\n', i);
      i = lf == std::string_view::npos ? n : lf;
    } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      kind = SqlRunKind::Comment;
      // The search starts past the opening pair, so its star cannot also serve as the closing one.
      const std::size_t close = t.find("*/", i + 2);
      i = close == std::string_view::npos ? n : close + 2;
    } else if (digit(c) || (c == '.' && i + 1 < n && digit(t[i + 1]))) {
      // Letters, dots and underscores are taken in too, so 0x1F and 1.2.3 are single runs, but
      // 1e-5 splits into 1e, a plain minus and 5.
      kind = SqlRunKind::Number;
      ++i;
      while (i < n && (digit(t[i]) || alpha(t[i]) || t[i] == '.' || t[i] == '_')) ++i;
    } else if (alpha(c) || c == '_') {
      ++i;
      while (i < n && (digit(t[i]) || alpha(t[i]) || t[i] == '_')) ++i;
      kind = is_sql_keyword(t.substr(start, i - start)) ? SqlRunKind::Keyword : SqlRunKind::Plain;
    } else {
      // One byte is taken without a test, so a lone minus or slash cannot stall the loop. Bytes of
      // multi-byte UTF-8 characters start no run of their own and stay together here.
      ++i;
      while (i < n && !run_start(t[i])) ++i;
    }
    runs.push_back(SqlRun{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i), kind});
  }
  return runs;
}

std::uint32_t sql_run_colour(SqlRunKind kind) {
  // Red sits in the lowest byte: 80, 170, 210 packs to 0xFFD2AA50.
  auto rgb = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) { return 0xFF000000u | (b << 16) | (g << 8) | r; };
  switch (kind) {
    case SqlRunKind::Keyword: return rgb(80, 170, 210);
    case SqlRunKind::String: return rgb(152, 195, 121);
    case SqlRunKind::Number: return rgb(209, 154, 102);
    case SqlRunKind::Comment: return rgb(130, 140, 155);
    case SqlRunKind::Plain: break;
  }
  return rgb(224, 228, 234);
}

void SqlHighlighter::highlight(std::string_view text, std::vector<richtext::ColourSection>& out) const {
  for (const SqlRun& r : highlight_sql(text))
    if (r.kind != SqlRunKind::Plain) out.push_back(richtext::ColourSection{r.begin, r.end, sql_run_colour(r.kind)});
}

}  // namespace wd::workspace
