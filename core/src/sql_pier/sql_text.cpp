/*
 * Builds SQL text for MySQL, PostgreSQL and SQL Server and reads statement text back far enough to
 * count statements and spot writes. The builders put names through one quoting function and differ
 * by engine only where the syntax does. Values can travel apart from the text as fragments, which
 * become placeholders or literals only when rendered for an engine. The two checks on statement
 * text share one scanner that tells bare characters from quoted runs and comments. Nothing here
 * runs SQL or keeps state between calls.
 */
#include "sql_pier/sql_text.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>

#include "common/text.hpp"
#include "sql_pier/mssql.hpp"
#include "common/text_compare.hpp"

namespace wd::sql_pier {

namespace {

// Sums the lengths first so that the text is allocated once. The parts are views; a temporary such
// as a quoted name written inside the braces lives until the full expression ends, which covers
// the call.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::size_t n = 0;
  for (auto p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (auto p : parts) out.append(p);
  return out;
}

// Only the closing character is doubled, since it alone could end the name early: a]b in brackets
// becomes [a]]b], while an inner [ stays single.
std::string wrap_doubling(std::string_view s, char open, char close) {
  std::string out;
  out.reserve(s.size() + 2);
  out += open;
  for (char c : s) {
    out += c;
    if (c == close) out += c;
  }
  out += close;
  return out;
}


// A template so that a float is printed with its own shortest digits: 0.1f gives 0.1, whereas
// widened to double first it would give 0.10000000149011612.
template <class F>
std::string float_text_impl(F value) {
  // These go first because the parsing below needs an exponent, and the text of a NaN or an
  // infinity has none.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back as the same value come from the scientific form; fixed
  // notation would pick, among texts of equal length, the one nearest the binary value instead
  // (a float 3.25e10 as 32500000768). The digits are then written out positionally.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string out;
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c == '-') out += '-';
    else if (c != '.') digits += c;
  }
  int exp = 0;
  // from_chars takes a minus sign but no plus, so a plus is stepped over: "e+03" is read from the
  // 0, "e-03" from the minus.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // The value is 0.d1d2d3... times 10^(exp + 1): `point` digits stand before the decimal point.
  const long point = static_cast<long>(exp) + 1;
  const long n = static_cast<long>(digits.size());
  if (point <= 0) {
    // 0.00125 arrives as 1.25e-03: digits 125, point -2, so two zeros go between "0." and the
    // digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    // 3.25e10 has digits 325 and point 11, so eight zeros follow. Zero has the single digit 0 and
    // point 1 and gets none.
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    // 1234.5 arrives as 1.2345e+03: point 4 splits 12345 after its fourth digit.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Expects the table name already quoted and each line already indented and without its comma.
std::string create_table_text(std::string_view quoted_table, const std::vector<std::string>& lines) {
  std::string out = "CREATE TABLE ";
  out += quoted_table;
  out += " (\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ",\n";
    out += lines[i];
  }
  out += "\n);";
  return out;
}

}  // namespace

std::string quote_ident(DbEngine engine, std::string_view ident) {
  switch (engine) {
    case DbEngine::Mysql: return wrap_doubling(ident, '`', '`');
    case DbEngine::Postgres: return wrap_doubling(ident, '"', '"');
    case DbEngine::SqlServer: return wrap_doubling(ident, '[', ']');
  }
  // Reached only by a value outside the enum, which gets MySQL's quoting.
  return wrap_doubling(ident, '`', '`');
}

// MySQL by default reads a backslash as an escape, so it is doubled there; otherwise a value
// ending in one would swallow the closing quote. The other engines take it as a plain character in
// such a literal.
std::string sql_text_literal(DbEngine engine, std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += c;
    else if (c == '\\' && engine == DbEngine::Mysql) out += c;
  }
  out += '\'';
  return out;
}

// The text goes into the statement unchanged, so names in it must already be quoted; data belongs
// in value().
SqlFrag SqlFrag::raw(std::string_view text) {
  SqlFrag f;
  f.parts_.push_back({false, std::string(text)});
  return f;
}

SqlFrag SqlFrag::value(std::string_view v) {
  SqlFrag f;
  f.parts_.push_back({true, std::string(v)});
  return f;
}

SqlFrag& SqlFrag::operator+=(const SqlFrag& other) {
  parts_.insert(parts_.end(), other.parts_.begin(), other.parts_.end());
  return *this;
}

// Fills each "{}" from left to right. With one argument, "a = {} AND b = {}" keeps its second "{}"
// as plain text, and arguments beyond the last hole are dropped. Only the pattern is searched, so
// a "{}" inside an argument stays as it is.
SqlFrag SqlFrag::format(std::string_view pattern, std::initializer_list<SqlFrag> args) {
  SqlFrag out;
  auto arg = args.begin();
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const std::size_t hole = pattern.find("{}", pos);
    if (hole == std::string_view::npos || arg == args.end()) break;
    if (hole > pos) out += raw(pattern.substr(pos, hole - pos));
    out += *arg++;
    pos = hole + 2;
  }
  if (pos < pattern.size()) out += raw(pattern.substr(pos));
  return out;
}

// Values are collected in the order of their placeholders, so the caller must bind them in that
// order. A value used twice is listed twice.
BoundSql SqlFrag::render(DbEngine engine) const {
  BoundSql out;
  for (const auto& p : parts_) {
    if (!p.is_value) {
      out.text += p.text;
      continue;
    }
    switch (engine) {
      case DbEngine::Mysql:
        out.text += '?';
        out.values.push_back(p.text);
        break;
      case DbEngine::Postgres:
        // Pushed before the number is taken, so that the first placeholder is $1.
        out.values.push_back(p.text);
        out.text += '$' + std::to_string(out.values.size());
        break;
      // Written into the text as a literal, so `values` stays empty for SQL Server.
      case DbEngine::SqlServer: out.text += mssql_unicode_literal(p.text); break;
    }
  }
  return out;
}

// The aliases go in unquoted. Keys id and lang with aliases a and b give, on PostgreSQL, a."id" =
// b."id" AND a."lang" = b."lang". No keys give an empty text, which cannot stand after ON. Rows
// with a NULL key do not match, as with any SQL equality.
std::string join_key_conditions(DbEngine engine, std::string_view left_alias, std::string_view right_alias,
                                const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += " AND ";
    auto q = quote_ident(engine, k);
    out.append(left_alias).append(".").append(q).append(" = ").append(right_alias).append(".").append(q);
  }
  return out;
}

std::string cast_to_text_sql(DbEngine engine, std::string_view column) {
  auto q = quote_ident(engine, column);
  switch (engine) {
    case DbEngine::Mysql: return cat({"CONVERT(", q, ", CHAR)"});
    case DbEngine::Postgres: return cat({"(", q, ")::text"});
    case DbEngine::SqlServer: return cat({"CONVERT(nvarchar(max), ", q, ")"});
  }
  return q;
}

std::string trimmed_text_sql(DbEngine engine, std::string_view column) {
  auto inner = cast_to_text_sql(engine, column);
  // The nested pair also works on SQL Server releases that have no TRIM.
  if (engine == DbEngine::SqlServer) return cat({"LTRIM(RTRIM(", inner, "))"});
  return cat({"TRIM(", inner, ")"});
}

// `database` counts only for MySQL; the other engines look the table up in the database the
// connection is on.
std::string count_rows_for_view_sql(DbEngine engine, std::string_view database, std::string_view table) {
  if (engine == DbEngine::Mysql)
    return cat({"SELECT COUNT(*) FROM ", quote_ident(engine, database), ".", quote_ident(engine, table)});
  return cat({"SELECT COUNT(*) FROM ", quote_ident(engine, table)});
}

// Without an ORDER BY the server chooses which rows fill the limit. SQL Server takes the limit
// ahead of the column list, the others at the end.
std::string run_query_sql(DbEngine engine, std::string_view database, std::string_view table, std::uint64_t limit) {
  switch (engine) {
    case DbEngine::Mysql:
      return cat({"SELECT * FROM ", quote_ident(engine, database), ".", quote_ident(engine, table), " LIMIT ",
                  std::to_string(limit)});
    case DbEngine::Postgres:
      return cat({"SELECT * FROM ", quote_ident(engine, table), " LIMIT ", std::to_string(limit)});
    case DbEngine::SqlServer:
      return cat({"SELECT TOP (", std::to_string(limit), ") * FROM ", quote_ident(engine, table)});
  }
  return {};
}

std::string show_create_table_sql_mysql(std::string_view database, std::string_view table) {
  return cat({"SHOW CREATE TABLE ", quote_ident(DbEngine::Mysql, database), ".", quote_ident(DbEngine::Mysql, table)});
}

// The column allows NULL on each engine, so it can be added to a table that already has rows. SQL
// Server's ADD takes no COLUMN keyword.
std::string add_text_column_sql(DbEngine engine, std::string_view table, std::string_view column) {
  auto t = quote_ident(engine, table);
  auto c = quote_ident(engine, column);
  switch (engine) {
    case DbEngine::Mysql: return cat({"ALTER TABLE ", t, " ADD COLUMN ", c, " TEXT NULL"});
    case DbEngine::Postgres: return cat({"ALTER TABLE ", t, " ADD COLUMN ", c, " TEXT"});
    case DbEngine::SqlServer: return cat({"ALTER TABLE ", t, " ADD ", c, " nvarchar(max) NULL"});
  }
  return {};
}

namespace {

// The serial pseudo-type of an integer column whose default draws from a sequence it owns.
std::optional<std::string_view> serial_type(const PgColumnDef& c) {
  // rfind from position 0 is a prefix test. An integer column drawing from a sequence it does not
  // own keeps its type and its nextval default, because serial would create a new sequence.
  if (!c.owns_sequence || !c.default_value || c.default_value->rfind("nextval(", 0) != 0) return std::nullopt;
  if (c.type == "integer") return "serial";
  if (c.type == "bigint") return "bigserial";
  if (c.type == "smallint") return "smallserial";
  return std::nullopt;
}

}  // namespace

std::string pg_create_table_text(std::string_view table, const std::vector<PgColumnDef>& columns,
                                 const std::vector<std::string>& primary_key) {
  std::vector<std::string> lines;
  for (const auto& c : columns) {
    std::string line = cat({"  ", quote_ident(DbEngine::Postgres, c.name), " "});
    if (auto serial = serial_type(c)) {
      // The serial type stands for both type and default, so neither is written again.
      line += *serial;
    } else {
      line += c.type;
      // Tested ahead of the plain default because a generated column's expression also comes in
      // `default_value` and would otherwise be printed as DEFAULT.
      if (c.generated == 's' && c.default_value) {
        line.append(" GENERATED ALWAYS AS (").append(*c.default_value).append(") STORED");
      } else if (c.identity == 'a') {
        line += " GENERATED ALWAYS AS IDENTITY";
      } else if (c.identity == 'd') {
        line += " GENERATED BY DEFAULT AS IDENTITY";
      } else if (c.default_value) {
        line.append(" DEFAULT ").append(*c.default_value);
      }
    }
    if (c.not_null) line += " NOT NULL";
    lines.push_back(std::move(line));
  }
  // Written as a table constraint, which fits keys of several columns; their order is kept as
  // given.
  if (!primary_key.empty()) {
    std::string key = "  PRIMARY KEY (";
    for (std::size_t i = 0; i < primary_key.size(); ++i) {
      if (i) key += ", ";
      key += quote_ident(DbEngine::Postgres, primary_key[i]);
    }
    key += ")";
    lines.push_back(std::move(key));
  }
  return create_table_text(quote_ident(DbEngine::Postgres, table), lines);
}

std::string mssql_create_table_text(std::string_view table, const std::vector<CatalogColumn>& columns) {
  std::vector<std::string> lines;
  for (const auto& c : columns) {
    std::string type = c.data_type;
    if (c.max_length) {
      if (*c.max_length > 0 && (ascii_iequals(type, "char") || ascii_iequals(type, "nchar") ||
                                ascii_iequals(type, "varchar") || ascii_iequals(type, "nvarchar")))
        type += cat({"(", std::to_string(*c.max_length), ")"});
      else if (*c.max_length < 0)
        type += "(max)";
    }
    std::string line = cat({"  ", quote_ident(DbEngine::SqlServer, c.name), " ", type});
    if (c.default_value) line.append(" DEFAULT ").append(*c.default_value);
    // The flag is text, compared without regard to case; anything but "no" leaves the column
    // nullable.
    if (ascii_iequals(c.is_nullable, "no")) line += " NOT NULL";
    lines.push_back(std::move(line));
  }
  return create_table_text(quote_ident(DbEngine::SqlServer, table), lines);
}

std::optional<std::string> finish_mysql_create_text(std::string_view statement) {
  std::string_view t = trim(statement);
  while (!t.empty() && t.back() == ';') t.remove_suffix(1);
  // Blank text has no statement to show. Otherwise the semicolons directly at the end were dropped
  // above, so "x" and "x;;" both come out as "x;".
  if (trim(statement).empty()) return std::nullopt;
  return std::string(t) + ";";
}

std::string no_create_statement_text(std::string_view table) {
  return cat({"No CREATE statement found for table `", table, "`."});
}

namespace {

// Bytes from 0x80 up count as name characters, which keeps a UTF-8 name in one piece. The dollar
// sign does not, and the tag search below relies on that.
bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The end (one past the closing quote) of a quoted run that starts at `i`; `close` doubled inside
// stands for itself, and with `backslash` a backslash escapes the next character.
std::size_t quoted_end(std::string_view s, std::size_t i, char close, bool backslash) {
  // In 'it''s' the quote at 3 is followed by another, so both are skipped; the one at 6 closes and
  // the answer is 7.
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (backslash && s[j] == '\\') {
      ++j;
      continue;
    }
    if (s[j] == close) {
      if (j + 1 < s.size() && s[j + 1] == close) {
        ++j;
        continue;
      }
      return j + 1;
    }
  }
  // An unclosed run reaches to the end of the text.
  return s.size();
}

// A PostgreSQL dollar quote's tag ("$$" or "$name$") starting at `i`, or none.
std::optional<std::string_view> dollar_tag(std::string_view s, std::size_t i) {
  if (i > 0 && ident_char(s[i - 1])) return std::nullopt;  // part of a name such as a$b
  std::size_t j = i + 1;
  if (j < s.size() && s[j] >= '0' && s[j] <= '9') return std::nullopt;  // a parameter: $1
  while (j < s.size() && ident_char(s[j]) && s[j] != '$') ++j;
  if (j >= s.size() || s[j] != '$') return std::nullopt;
  // Both dollar signs are included, so the caller can search for the closing tag as is: "$fn$" for
  // a body opened with $fn$.
  return s.substr(i, j - i + 1);
}

}  // namespace

namespace {

// Walks a statement text with the engine's quoting: `bare(i)` is called for each character outside
// strings, quoted names, dollar quotes and comments, `quoted()` once for each quoted run.
template <class Bare, class Quoted>
void scan_sql(DbEngine engine, std::string_view s, Bare&& bare, Quoted&& quoted) {
  // Each turn of the loop moves `i` forward, by one character or past a whole run or comment.
  const bool my = engine == DbEngine::Mysql;
  const bool pg = engine == DbEngine::Postgres;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    // Comments: "--" (MySQL wants a blank or the end after it), "#" on MySQL, "/* */" (nested on
    // PostgreSQL and SQL Server).
    if ((c == '-' && next == '-' && (!my || i + 2 >= s.size() || blank(s[i + 2]))) || (my && c == '#')) {
      while (i < s.size() && s[i] != '\n') ++i;
      // npos marks a gap rather than a position, so a callback must test for it before indexing
      // the text.
      bare(std::string_view::npos);  // a comment parts words as a blank does
      continue;
    }
    if (c == '/' && next == '*') {
      int depth = 1;
      i += 2;
      while (i < s.size() && depth > 0) {
        if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/') {
          --depth;
          i += 2;
        } else if (!my && s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          ++depth;
          i += 2;
        } else {
          ++i;
        }
      }
      bare(std::string_view::npos);
      continue;
    }
    if (c == '\'') {
      // PostgreSQL reads backslash escapes only in E'...' strings.
      const bool escape_string = pg && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') && (i < 2 || !ident_char(s[i - 2]));
      // The E itself was already reported as a bare character. The look at the character before it
      // keeps a name that merely ends in e from turning escapes on.
      i = quoted_end(s, i, '\'', my || escape_string);
      quoted();
    } else if (c == '"') {
      // A string on MySQL by default, a name elsewhere; for the callbacks both are one quoted run.
      i = quoted_end(s, i, '"', my);
      quoted();
    } else if (c == '`' && my) {
      i = quoted_end(s, i, '`', false);
      quoted();
    } else if (c == '[' && engine == DbEngine::SqlServer) {
      i = quoted_end(s, i, ']', false);
      quoted();
    } else if (c == '$' && pg && dollar_tag(s, i)) {
      const auto tag = *dollar_tag(s, i);
      // The body is not scanned, so quotes, semicolons and comment marks in it have no effect.
      std::size_t end = s.find(tag, i + tag.size());
      i = end == std::string_view::npos ? s.size() : end + tag.size();
      quoted();
    } else {
      bare(i);
      ++i;
    }
  }
}

}  // namespace

// A semicolon closes a statement only if something other than blanks and comments came before it,
// and a last statement needs none. "SELECT 1;; SELECT ';'" counts as 2: the second semicolon
// closes nothing and the quoted one is never seen bare.
std::size_t count_sql_statements(DbEngine engine, std::string_view s) {
  std::size_t count = 0;
  bool content = false;
  scan_sql(
      engine, s,
      [&](std::size_t i) {
        if (i == std::string_view::npos || blank(s[i])) return;
        if (s[i] == ';') {
          if (content) ++count;
          content = false;
        } else {
          content = true;
        }
      },
      [&] { content = true; });
  if (content) ++count;
  return count;
}

// Answers what makes the statement count as a write, or nothing when these rules find none. The
// first word picks the rule, and further words are searched wherever they stand.
std::optional<std::string> statement_writes(DbEngine engine, std::string_view sql) {
  // The words outside quotes and comments, ASCII upper-cased.
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    // A moved-from string has no guaranteed content, so it is emptied before the next word.
    word.clear();
  };
  scan_sql(
      engine, sql,
      [&](std::size_t i) {
        // A digit cannot start a word but may continue one: t1 stays whole, while 1INTO yields
        // INTO.
        if (i != std::string_view::npos && ident_char(sql[i]) && !(word.empty() && sql[i] >= '0' && sql[i] <= '9')) {
          const char c = sql[i];
          word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        } else {
          flush();
        }
      },
      flush);
  // The last word may run to the end of the text with nothing after it to close it.
  flush();
  if (words.empty()) return std::string("an empty statement");
  auto has = [&](std::initializer_list<const char*> any) -> std::optional<std::string> {
    for (const std::string& w : words)
      for (const char* a : any)
        if (w == a) return w;
    return std::nullopt;
  };
  const std::string& first = words.front();
  if (first == "SELECT") {
    if (has({"INTO"})) return std::string("SELECT … INTO");
    return std::nullopt;
  }
  if (first == "WITH") {
    // PostgreSQL allows writing statements inside the WITH list, so looking only at the main
    // statement would miss them.
    if (auto w = has({"INSERT", "UPDATE", "DELETE", "MERGE", "INTO", "CALL"})) return "WITH … " + *w;
    return std::nullopt;
  }
  if (first == "VALUES" || first == "TABLE" || first == "SHOW") return std::nullopt;
  if (first == "EXPLAIN") {
    // With ANALYZE the statement is really executed, not just planned.
    if (has({"ANALYZE", "ANALYSE"})) return std::string("EXPLAIN ANALYZE");
    return std::nullopt;
  }
  // Any other first word is reported, so DELETE answers "DELETE" and a word unknown here is not
  // taken for a read.
  return first;
}

std::string several_statements_text(std::size_t count) {
  return "the text holds " + std::to_string(count) +
         " statements; one statement is run at a time, and none of them was run";
}

std::string float_text(double value) { return float_text_impl(value); }
std::string float_text(float value) { return float_text_impl(value); }

std::string utf8_lossy(std::string_view bytes) {
  // Plain ASCII and valid text are copied as they are; only invalid bytes are rewritten.
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[pos]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++pos;
      continue;
    }
    // The loop relies on utf8_next moving `pos` past what it read.
    utf8_append(out, utf8_next(bytes, pos));
  }
  return out;
}

// Goes by wording alone, ignoring ASCII case: "TLS Handshake failed" matches through either of its
// first two words.
bool is_tls_error(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("tls") != std::string::npos || lower.find("handshake") != std::string::npos ||
         lower.find("certificate") != std::string::npos;
}

}  // namespace wd::sql_pier
