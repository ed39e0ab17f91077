// Fill operations on replicas made by sqlite3, checked by the column's values afterwards and by
// sqlite3's integrity check.
#include "table_forge/fill.hpp"

#include <gtest/gtest.h>

#include "forge_fixtures.hpp"

namespace wd::table_forge {
namespace {

using test::sqlite3;

// Drives run_fill_replica and fill_from_neighbour_replica on small tables made by sqlite3 and
// reads the column back through sqlite3 afterwards. The table of cases pairs each mode with its
// input, the expected number of changed rows and the resulting values, with req supplying the
// request. The other tests cover calls that must be refused before anything is written, and a
// write that fails midway and must leave the column as it was.
struct Case {
  const char* what;
  const char* values;  // VALUES for column v
  FillMode mode;
  FillRequest request;
  std::uint64_t changed;
  const char* after;  // quote(v) per row, as sqlite3 prints them
};

// The column is fixed to "v", the one the case tables have; a test on another table has to
// overwrite it.
FillRequest req(std::string fill = {}, SentinelChoice s = SentinelChoice::Dash, std::string custom = {},
                std::string format = "%Y-%m-%d") {
  FillRequest r;
  r.column = "v";
  r.fill_value = std::move(fill);
  r.sentinel = s;
  r.custom_sentinel = std::move(custom);
  r.output_format = std::move(format);
  return r;
}

TEST(FillReplica, Modes) {
  // The counts are of values that really change. In "dates", '03/04/2024' is read day first and
  // 45000 as a serial day, which makes two; '2024-04-03' is already in the output format, and
  // 'soon' is left alone. A tab is not a blank here, so the first case changes 2 of its 4 rows.
  // Cells are trimmed before they are compared with the marker but a custom marker is not, hence "
  // n/a" never matches 'n/a'. A marker with no neighbour on the side it fills from stays.
  const Case cases[] = {
      {"blanks with empty value", "('a'),(NULL),('  '),(char(9))", FillMode::FillBlanks, req(""), 2,
       "'a'\n''\n''\n'\t'"},
      {"blanks with a quoted value", "(''),('b')", FillMode::FillBlanks, req("it's \"x\" \\ 表"), 1,
       "'it''s \"x\" \\ 表'\n'b'"},
      {"trim", "(' a '),('b'),(NULL)", FillMode::TrimWs, req(), 1, "'a'\n'b'\nNULL"},
      {"trim nothing to do", "('a'),('b')", FillMode::TrimWs, req(), 0, "'a'\n'b'"},
      {"from previous", "('A'),('-'),(' - '),('B'),('-')", FillMode::FillFromPrev, req(), 3,
       "'A'\n'A'\n'A'\n'B'\n'B'"},
      {"from next", "('A'),('-'),('-'),('B'),('-')", FillMode::FillFromNext, req(), 2, "'A'\n'B'\n'B'\n'B'\n'-'"},
      {"first sentinel stays", "('-'),('A ')", FillMode::FillFromPrev, req(), 0, "'-'\n'A '"},
      // Empty cells are blanks beside the marker, as on PostgreSQL and MariaDB.
      {"ditto mark after an empty cell", "('A'),(''),('-'),(NULL),('B')", FillMode::FillFromPrev, req(), 3,
       "'A'\n'A'\n'A'\n'A'\n'B'"},
      {"empty sentinel", "('x'),(NULL),('  '),('')", FillMode::FillFromPrev, req("", SentinelChoice::Empty), 3,
       "'x'\n'x'\n'x'\n'x'"},
      {"custom sentinel untrimmed", "('x'),('n/a')", FillMode::FillFromPrev, req("", SentinelChoice::Custom, " n/a"), 0,
       "'x'\n'n/a'"},
      {"custom sentinel", "('x'),('n/a')", FillMode::FillFromPrev, req("", SentinelChoice::Custom, "n/a"), 1,
       "'x'\n'x'"},
      {"dates", "('03/04/2024'),('2024-04-03'),('45000'),('soon'),('')", FillMode::FormatDates, req(), 2,
       "'2024-04-03'\n'2024-04-03'\n'2023-03-15'\n'soon'\n''"},
      {"date time", "('2024/03/01 08:05:09')", FillMode::FormatDates, req("", SentinelChoice::Dash, "", "%d.%m.%Y %H:%M"),
       1, "'01.03.2024 08:05'"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const auto db = dir / "t.sqlite";
    ASSERT_EQ(sqlite3(db, std::string("CREATE TABLE t(v TEXT); INSERT INTO t VALUES ") + c.values + ";").status, 0);
    auto n = run_fill_replica(db.string(), "t", {"v"}, c.request, c.mode);
    ASSERT_TRUE(n) << c.what << ": " << n.error();
    EXPECT_EQ(*n, c.changed) << c.what;
    // quote() keeps NULL and the empty text apart, which plain output would show alike.
    EXPECT_EQ(sqlite3(db, "SELECT quote(v) FROM t ORDER BY rowid;").out, std::string(c.after) + "\n") << c.what;
    EXPECT_EQ(sqlite3(db, "PRAGMA integrity_check;").out, "ok\n");
  }
}

TEST(FillReplica, RefusalsWriteNothing) {
  test::TempDir dir;
  const auto db = dir / "t.sqlite";
  ASSERT_EQ(sqlite3(db, "CREATE TABLE \"o\"\"dd\"(\"V x\" TEXT); INSERT INTO \"o\"\"dd\" VALUES ('2024-01-02'),('-');").status, 0);
  const std::vector<std::string> cols = {"V x"};
  FillRequest r = req();
  // SQLite itself ignores case in column names, so this refusal comes from the exact comparison
  // with the list passed in.
  r.column = "v x";  // differs in case only
  EXPECT_EQ(run_fill_replica(db.string(), "o\"dd", cols, r, FillMode::TrimWs).error(), "Selected column was not found.");
  r.column = "V x";
  // The custom text is still empty, which is what gets refused. The setting stays for the calls
  // below, so FormatDates must complain about its format and not about the marker.
  r.sentinel = SentinelChoice::Custom;
  EXPECT_EQ(run_fill_replica(db.string(), "o\"dd", cols, r, FillMode::FillFromNext).error(),
            "Enter a custom sentinel string, or choose - / empty.");
  r.output_format = "  ";
  EXPECT_EQ(run_fill_replica(db.string(), "o\"dd", cols, r, FillMode::FormatDates).error(), "Enter an output date format.");
  r.output_format = "%Y %Q";
  auto bad = run_fill_replica(db.string(), "o\"dd", cols, r, FillMode::FormatDates);
  ASSERT_FALSE(bad);
  // Just the offending specifier is required in the message, so its wording may change.
  EXPECT_NE(bad.error().find("%Q"), std::string::npos) << bad.error();
  // A name that is no column fails instead of reading as a string literal.
  EXPECT_FALSE(fill_from_neighbour_replica(db.string(), "o\"dd", "nope", "-", true));
  // Row 2 holds a marker right below a value, so a neighbour fill that had gone through would show
  // here.
  EXPECT_EQ(sqlite3(db, "SELECT \"V x\" FROM \"o\"\"dd\" ORDER BY rowid;").out, "2024-01-02\n-\n");
}

TEST(FillReplica, AFailedWriteRollsBackEveryRow) {
  test::TempDir dir;
  const auto db = dir / "t.sqlite";
  // Row 2 can be filled before the trigger stops row 3. RAISE(ABORT) undoes the failing statement
  // alone, so getting row 2 back to '-' takes a rollback of the whole transaction.
  ASSERT_EQ(sqlite3(db, "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('A'),('-'),('-'),('-');"
                        "CREATE TRIGGER stop BEFORE UPDATE ON t WHEN old.rowid = 3 BEGIN SELECT RAISE(ABORT, 'no'); END;").status, 0);
  // true fills from the row above; from below, no marker here would have a value to take and the
  // trigger would never fire.
  auto r = fill_from_neighbour_replica(db.string(), "t", "v", "-", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Update failed: no");
  EXPECT_EQ(sqlite3(db, "SELECT v FROM t ORDER BY rowid;").out, "A\n-\n-\n-\n");
}

}  // namespace
}  // namespace wd::table_forge
