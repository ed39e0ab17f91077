// The SQL formatter: clause lines, long lists broken, CREATE TABLE definitions, and text it
// cannot read coming back trimmed.
#include <gtest/gtest.h>

#include "table_forge/format_sql.hpp"

namespace wd::table_forge {
namespace {

TEST(FormatSql, Layouts) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Keyword case and a final semicolon come through unchanged, and the two spaces inside 'x  y'
  // survive. Clause words and commas inside parentheses start no new line, except in the
  // definition list of CREATE TABLE. An unclosed quote or parenthesis leaves the text as written,
  // apart from trimmed ends.
  const Case cases[] = {
      {"select a, b from t where a = 'x  y' order by b desc limit 5;",
       "select a, b\nfrom t\nwhere a = 'x  y'\norder by b desc\nlimit 5;"},
      {"CREATE TABLE \"t\"\"x\" (\"a\" TEXT, \"b\" TEXT, CHECK (length(a) > 0))",
       "CREATE TABLE \"t\"\"x\" (\n  \"a\" TEXT,\n  \"b\" TEXT,\n  CHECK (length(a) > 0)\n)"},
      {"SELECT count(*), max(x) FROM (SELECT x FROM t WHERE y IN (1, 2)) AS s",
       "SELECT count(*), max(x)\nFROM (SELECT x FROM t WHERE y IN (1, 2)) AS s"},
      {"select a from t left join u on t.id = u.id", "select a\nfrom t\nleft join u\non t.id = u.id"},
      {"  select 'open  ", "select 'open"},
      {"select (a from t", "select (a from t"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(format_sql(c.in), c.want) << c.in;
}

TEST(FormatSql, LongSelectListOneColumnPerLine) {
  std::string sql = "SELECT";
  // Twelve quoted names make a list of over 200 characters on one line; the first takes no comma.
  for (int i = 0; i < 12; ++i) sql += std::string(i ? "," : "") + " \"column_number_" + std::to_string(i) + "\"";
  sql += " FROM t";
  std::string out = format_sql(sql);
  // Searching backwards from position 0 can match only there, so this is a prefix test.
  EXPECT_EQ(out.rfind("SELECT\n  \"column_number_0\",\n  \"column_number_1\",", 0), 0u) << out;
  EXPECT_NE(out.find("\n  \"column_number_11\"\nFROM t"), std::string::npos) << out;
  for (std::size_t start = 0, end; start < out.size(); start = end + 1) {
    end = out.find('\n', start);
    // The last line has no line end; using the size puts start past it, which stops the loop.
    if (end == std::string::npos) end = out.size();
    EXPECT_LE(end - start, kSqlWidth);
  }
}

}  // namespace
}  // namespace wd::table_forge
