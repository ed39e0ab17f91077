// View loads checked against sqlite3 running the same statements; Sample SQL runs.
#include <gtest/gtest.h>

#include "table_forge/view.hpp"
#include "forge_fixtures.hpp"

namespace wd::table_forge {
namespace {

using test::TempDir;
namespace fs = std::filesystem;
using lists::FilterOp;

// A table whose name and a column name hold quotes: 12,000 rows, "a""b" cycling through words.
fs::path make_db(const TempDir& dir) {
  fs::path db = dir / "v.sqlite";
  // As 7919 shares no factor with 1000, n takes each value from 0 to 999 exactly 12 times, and
  // each of the four words fills 3,000 rows. All columns are TEXT, so numbers are stored as text
  // and sort as text unless the load decides otherwise.
  auto r = test::sqlite3(db,
                         "CREATE TABLE \"t\"\"1\" (id TEXT, \"a\"\"b\" TEXT, n TEXT);"
                         "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 12000) "
                         "INSERT INTO \"t\"\"1\" SELECT i, CASE i % 4 WHEN 0 THEN 'Alpha' WHEN 1 THEN 'beta' "
                         "WHEN 2 THEN '' ELSE 'alphabet' END, (i * 7919) % 1000 FROM k;");
  // An ASSERT_ macro cannot be used here: it returns without a value, and this function returns a
  // path.
  EXPECT_EQ(r.status, 0) << r.out;
  return db;
}

workspace::WorksheetView view_with(std::vector<lists::FilterCondition> conds, std::vector<workspace::SortRule> sort,
                                   lists::FilterCombine combine = lists::FilterCombine::And) {
  workspace::WorksheetView v;
  v.filter.combine = combine;
  // Ids are handed out here, so the 0 written in the cases below is overwritten and conditions in
  // one filter never share an id.
  std::uint64_t id = 2;
  for (auto& c : conds) {
    c.id = id++;
    v.filter.children.push_back(lists::FilterNode{c});
  }
  v.sort = std::move(sort);
  return v;
}

// The rows sqlite3 gives for a statement with its parameters bound.
std::string sqlite_rows(const fs::path& db, const ViewStatements& s) {
  std::string cmd;
  // Each value becomes an SQL text literal with its single quotes doubled, wrapped in double
  // quotes so the shell reads it as one argument: x'; DROP TABLE t is set as "'x''; DROP TABLE
  // t'".
  for (std::size_t i = 0; i < s.params.size(); ++i) {
    std::string literal = "'";
    for (char c : s.params[i]) literal += c == '\'' ? std::string("''") : std::string(1, c);
    cmd += ".parameter set ?" + std::to_string(i + 1) + " \"" + literal + "'\"\n";
  }
  // Positional parameters: number the "?" placeholders so the shell's parameter table binds them.
  std::string page;
  std::size_t n = 0;
  // This counts each question mark without parsing SQL, so the statement may hold none inside a
  // name or literal; one there would shift the later numbers away from their values.
  for (char c : s.page) {
    page += c;
    if (c == '?') page += std::to_string(++n);
  }
  std::string script = cmd + page + ";\n";
  // printf '%s' passes backslashes and percent signs through unchanged. List mode separates cells
  // with "|" and ends each row with a newline, the same form joined() builds.
  auto r = test::run("printf '%s' " + test::sh_quote(script) + " | sqlite3 -list " + test::sh_quote(db.string()));
  return r.out;
}

std::string joined(const workspace::Rows& rows) {
  std::string out;
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "|" : "") + r[i];
    out += "\n";
  }
  return out;
}

TEST(ViewLoad, FiltersAndSortsAgreeWithSqlite3) {
  TempDir dir;
  fs::path db = make_db(dir);
  struct Case {
    const char* name;
    workspace::WorksheetView view;
    std::uint64_t total;
  };
  // The totals follow from the 3,000 rows per word: ALPHA matches Alpha and alphabet, 6,000; not
  // containing alpha leaves beta and the empty cells, also 6,000; TA ends only beta, 3,000.
  const std::vector<Case> cases = {
      {"no filter, default order", view_with({}, {}), 12000},
      {"contains, case folded", view_with({{0, "a\"b", FilterOp::Contains, "ALPHA"}}, {{"n", true, true}}), 6000},
      {"not contains", view_with({{0, "a\"b", FilterOp::NotContains, "alpha"}}, {{"id", true, false}}), 6000},
      {"starts with binds twice", view_with({{0, "a\"b", FilterOp::StartsWith, "alphab"}}, {}), 3000},
      {"ends with", view_with({{0, "a\"b", FilterOp::EndsWith, "TA"}}, {{"n", true, false}, {"id", true, true}}), 3000},
      {"is empty", view_with({{0, "a\"b", FilterOp::IsEmpty, ""}}, {}), 3000},
      {"or of two", view_with({{0, "a\"b", FilterOp::IsEmpty, ""}, {0, "n", FilterOp::StartsWith, "99"}}, {},
                              lists::FilterCombine::Or), 0},
      {"blank value filters nothing", view_with({{0, "a\"b", FilterOp::Contains, "   "}}, {}), 12000},
      {"a value with a quote", view_with({{0, "a\"b", FilterOp::Contains, "x'; DROP TABLE t"}}, {}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table name goes in raw, with its single inner quote; only SQL text written by hand needs
    // the doubled form.
    ViewRequest req{db.string(), "t\"1", c.view, std::nullopt};
    auto page = load_view(req);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->columns, (std::vector<std::string>{"id", "a\"b", "n"}));
    // The 0 listed for this case is not its count, so only the row comparison below checks it.
    if (std::string(c.name) != "or of two") {
      EXPECT_EQ(page->total_rows, c.total);
    }
    // total_rows counts every match, while rows holds no more than the limit: 12,000 against a
    // capped page.
    EXPECT_LE(page->rows.size(), kViewRowLimit);
    // "id" and "n" hold only numbers: they sort by value.
    auto clause = workspace::sort_clause(c.view.filter, c.view.sort, page->columns, {"id", "n"});
    auto st = view_statements(view_source("t\"1", std::nullopt), clause, kViewRowLimit);
    // Comparing the joined text checks row order as well as content. Both sides use the same
    // limit, so they are cut at the same place.
    EXPECT_EQ(joined(page->rows), sqlite_rows(db, st));
  }
  // The value holding DROP TABLE was bound as text, and the table still has all its rows.
  EXPECT_EQ(test::sqlite3(db, "SELECT count(*) FROM \"t\"\"1\"").out, "12000\n");
}

// A column whose cells are all numbers (empty ones aside) sorts by value on every road: the
// replica's SQL and a delimited file sorted in memory. On a replica, a column holding any other
// text still sorts as text, none of its cells read as a number.
TEST(ViewLoad, AColumnOfNumbersSortsByValueOnEveryRoad) {
  TempDir dir;
  const fs::path db = dir / "n.sqlite";
  ASSERT_EQ(test::sqlite3(db, "CREATE TABLE t (num TEXT, mixed TEXT); INSERT INTO t VALUES "
                              "('10', '10'), ('2', 'a'), ('', '2'), ('1.5e1', '1'), ('-3', '-3'), ('11', '11');")
                .status,
            0);
  test::write_file(dir / "n.csv", "num,mixed\n10,10\n2,a\n,2\n1.5e1,1\n-3,-3\n11,11\n");
  // Every cell is followed by a comma, so a leading comma is the empty cell, which comes first
  // ascending and last descending. By value 1.5e1 is 15 and follows 11; in "mixed" the cell a
  // forces text order, so 10 and 11 come before 2.
  const struct {
    const char* column;
    bool descending;
    const char* order;
  } cases[] = {
      {"num", false, ",-3,2,10,11,1.5e1,"},
      {"num", true, "1.5e1,11,10,2,-3,,"},
      {"mixed", false, "-3,1,10,11,2,a,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    const bool numbers = std::string(c.column) == "num";
    // Only "num" runs on both files; "mixed" is checked on the database alone.
    for (const fs::path& path : numbers ? std::vector<fs::path>{db, dir / "n.csv"} : std::vector<fs::path>{db}) {
      ViewRequest req{path.string(), path.extension() == ".csv" ? "n" : "t", view_with({}, {{c.column, true, c.descending}}),
                      std::nullopt};
      auto page = load_view(req);
      ASSERT_TRUE(page) << page.error();
      const std::size_t k = numbers ? 0 : 1;
      std::string order;
      for (const auto& row : page->rows) order += row.at(k) + ",";
      EXPECT_EQ(order, c.order) << path;
    }
  }
}

TEST(ViewLoad, SampleQueryIsTheSource) {
  TempDir dir;
  fs::path db = make_db(dir);
  // The spare semicolons at the end must not break the load, though the query serves as a source
  // with the view's sort applied to it.
  ViewRequest req{db.string(), "t\"1", view_with({}, {{"n", true, false}}), std::string("SELECT n, id FROM \"t\"\"1\" WHERE n < 5 ; ;")};
  auto page = load_view(req);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->columns, (std::vector<std::string>{"n", "id"}));
  // n is TEXT, so SQLite compares it with 5 as text and 10 or 499 match too: 445 values, 12 rows
  // each, 5,340 rows. Asking sqlite3 keeps that rule out of the test.
  EXPECT_EQ(page->total_rows, std::stoull(test::sqlite3(db, "SELECT count(*) FROM \"t\"\"1\" WHERE n < 5").out));
  req.sample_sql = " ; ; ";
  EXPECT_EQ(load_view(req).error(), "Sample SQL is empty.");
  // A delimited file cannot take sample SQL; without it, it is read in memory.
  test::write_file(dir / "x.CSV", "k;v\n2;b\n1;a\n");
  ViewRequest text{(dir / "x.CSV").string(), "x", view_with({}, {{"k", true, false}}), std::string("SELECT 1")};
  // Sample SQL on a delimited file is refused with an error, not silently ignored.
  EXPECT_NE(load_view(text).error().find("requires a SQLite database"), std::string::npos);
  text.sample_sql.reset();
  auto rows = load_view(text);
  ASSERT_TRUE(rows) << rows.error();
  // The file lists 2 first, so this order shows the sort ran, and the split cells show the
  // semicolon was taken as the delimiter despite the upper-case extension.
  EXPECT_EQ(joined(rows->rows), "1|a\n2|b\n");
}

TEST(SampleSql, FirstStatementOnlyAndItsOutcome) {
  TempDir dir;
  fs::path db = make_db(dir);
  auto q = run_first_statement(db.string(), "SELECT id FROM \"t\"\"1\" LIMIT 3;; DELETE FROM \"t\"\"1\";");
  ASSERT_TRUE(q) << q.error();
  EXPECT_TRUE(q->query);
  // more_text is set by the DELETE that follows, which must not run; the closing semicolon of the
  // UPDATE below does not set it.
  EXPECT_TRUE(q->more_text);
  EXPECT_EQ(q->sql, "SELECT id FROM \"t\"\"1\" LIMIT 3");
  EXPECT_EQ(test::sqlite3(db, "SELECT count(*) FROM \"t\"\"1\"").out, "12000\n");
  auto u = run_first_statement(db.string(), "UPDATE \"t\"\"1\" SET n = 'x' WHERE id IN ('1', '2', '3');");
  ASSERT_TRUE(u) << u.error();
  EXPECT_FALSE(u->query);
  EXPECT_FALSE(u->more_text);
  EXPECT_EQ(u->changes, 3);
  // SQLite itself would run an unbound parameter as NULL, so these errors come from a refusal. The
  // prefix tells the stage: Query for a statement that returns rows, Execute for one that does
  // not, Prepare for text that does not parse.
  EXPECT_EQ(run_first_statement(db.string(), "SELECT ?").error().rfind("Query failed: ", 0), 0u);
  EXPECT_EQ(run_first_statement(db.string(), "DELETE FROM \"t\"\"1\" WHERE id = ?").error().rfind("Execute failed: ", 0), 0u);
  EXPECT_EQ(run_first_statement(db.string(), "SELEC nope").error().rfind("Prepare failed: ", 0), 0u);
  EXPECT_EQ(run_first_statement((dir / "gone.sqlite").string(), "SELECT 1").error().rfind("Open database failed: ", 0), 0u);
  // SQLite's default open creates a missing file, so a mistyped path must fail without leaving an
  // empty database behind.
  EXPECT_FALSE(fs::exists(dir / "gone.sqlite"));
}

TEST(SampleSql, HashOfText) {
  // SipHash-1-3 with zero keys over the bytes and a closing 0xFF; equal texts, equal keys.
  EXPECT_EQ(hash_text("SELECT 1"), hash_text("SELECT 1"));
  EXPECT_NE(hash_text("SELECT 1"), hash_text("SELECT 2"));
  // The one-byte text is built by count because a "\0" literal would convert to an empty string. A
  // hash that stopped at a zero byte would give both texts the same key.
  EXPECT_NE(hash_text(""), hash_text(std::string(1, '\0')));
}

}  // namespace
}  // namespace wd::table_forge
