// Duplicate removal on replicas made by sqlite3, checked by the rows that survive and by
// sqlite3's integrity check; the live statements per engine are checked as text.
#include "table_forge/dedupe.hpp"

#include <gtest/gtest.h>

#include "forge_fixtures.hpp"
#include "sql_pier/live_transforms.hpp"

namespace wd::table_forge {
namespace {

using test::sqlite3;

struct Case {
  const char* what;
  const char* rows;  // VALUES of (k, d, n)
  std::vector<KeepRule> rules;
  const char* survivors;  // "rowid" list in order, as sqlite3 prints it
};

TEST(DedupeReplica, KeepRulesDecideTheSurvivor) {
  const Case cases[] = {
      {"latest date", "('a','2024-01-02',''),('a','2024/03/01 08:00:00','')", {{0, "d"}}, "2"},
      {"earliest date", "('a','2024-01-02',''),('a','2024/03/01 08:00:00','')", {{1, "d"}}, "1"},
      // A blank or unreadable date orders below every date.
      {"earliest with blank", "('a','2024-01-02',''),('a','',''),('a','2023-05-05','')", {{1, "d"}}, "2"},
      {"latest with blank", "('a','2024-01-02',''),('a','',''),('a','junk','')", {{0, "d"}}, "1"},
      {"serial day", "('a','2023-03-14',''),('a','45000','')", {{0, "d"}}, "2"},
      {"numbers compare as numbers", "('a','','9'),('a','','10')", {{2, "n"}}, "2"},
      {"text against number is bytewise", "('a','','10'),('a','','abc')", {{4, "n"}}, "2"},
      {"keep min takes the empty text", "('a','','5'),('a','','')", {{3, "n"}}, "2"},
      {"ties go to the smaller rowid", "('a','x','1'),('a','x','1')", {{2, "n"}}, "1"},
      {"second rule breaks ties", "('a','2024-01-01','1'),('a','2024-01-01','7'),('a','2023-01-01','9')",
       {{0, "d"}, {5, "n"}}, "1"},
      // Case and blanks make different keys, and NULL is a key apart from the empty text.
      {"keys are exact", "('a','',''),('A','',''),(' a','',''),(NULL,'',''),('','',''),(NULL,'',''),('','','')",
       {{2, "n"}}, "1\n2\n3\n4\n5"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const auto db = dir / "t.sqlite";
    ASSERT_EQ(sqlite3(db, std::string("CREATE TABLE t(k TEXT, d TEXT, n TEXT); INSERT INTO t VALUES ") + c.rows + ";").status, 0);
    auto removed = dedupe_replica(db.string(), "t", {"k"}, c.rules);
    ASSERT_TRUE(removed) << c.what << ": " << removed.error();
    auto left = sqlite3(db, "SELECT rowid FROM t ORDER BY rowid;");
    EXPECT_EQ(left.out, std::string(c.survivors) + "\n") << c.what;
    EXPECT_EQ(sqlite3(db, "PRAGMA integrity_check;").out, "ok\n");
  }
}

TEST(DedupeReplica, OddNamesNumbersAndNoDuplicates) {
  test::TempDir dir;
  const auto db = dir / "t.sqlite";
  // Names with quotes and blanks; INTEGER values are read as their text.
  ASSERT_EQ(sqlite3(db, "CREATE TABLE \"we\"\"ird t\"(\"k \"\"1\" TEXT, \"id\" INTEGER);"
                        "INSERT INTO \"we\"\"ird t\" VALUES ('x',1),('x',3),('y',2),('x',2);").status, 0);
  auto removed = dedupe_replica(db.string(), "we\"ird t", {"k \"1"}, {{2, "id"}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(sqlite3(db, "SELECT \"k \"\"1\", id FROM \"we\"\"ird t\" ORDER BY rowid;").out, "x|3\ny|2\n");
  // Nothing left to remove: 0 and the file stays as it is.
  const auto before = std::filesystem::last_write_time(db);
  auto again = dedupe_replica(db.string(), "we\"ird t", {"k \"1"}, {{2, "id"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(std::filesystem::last_write_time(db), before);
  // A missing column or table fails with the query text.
  auto bad = dedupe_replica(db.string(), "we\"ird t", {"nope"}, {{2, "id"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Query failed: ", 0), 0u) << bad.error();
}

TEST(DedupeReplica, AFailedDeleteLeavesEveryRow) {
  test::TempDir dir;
  const auto db = dir / "t.sqlite";
  // A trigger refuses the second deletion: the first must be rolled back with it.
  ASSERT_EQ(sqlite3(db, "CREATE TABLE t(k TEXT, n TEXT); INSERT INTO t VALUES ('a','1'),('a','2'),('a','3');"
                        "CREATE TABLE log(x); CREATE TRIGGER stop BEFORE DELETE ON t "
                        "WHEN (SELECT count(*) FROM log) > 0 BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                        "CREATE TRIGGER note AFTER DELETE ON t BEGIN INSERT INTO log VALUES (1); END;").status, 0);
  auto r = dedupe_replica(db.string(), "t", {"k"}, {{2, "n"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Delete failed: refused");
  EXPECT_EQ(sqlite3(db, "SELECT count(*) FROM t; SELECT count(*) FROM log;").out, "3\n0\n");
}

// The count is of the rows removed, not of those meant to be: a trigger that keeps a row keeps
// it out of the count.
TEST(DedupeReplica, TheCountIsOfTheRowsRemoved) {
  test::TempDir dir;
  const auto db = dir / "t.sqlite";
  ASSERT_EQ(sqlite3(db, "CREATE TABLE t(k TEXT, n TEXT); INSERT INTO t VALUES ('a','1'),('a','2'),('a','3'),('b','1'),('b','2');"
                        "CREATE TRIGGER keep_b BEFORE DELETE ON t WHEN old.k = 'b' BEGIN SELECT RAISE(IGNORE); END;").status, 0);
  auto r = dedupe_replica(db.string(), "t", {"k"}, {{2, "n"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 2u);
  EXPECT_EQ(sqlite3(db, "SELECT count(*) FROM t;").out, "3\n");
}

TEST(DedupeCompare, TextOrNumber) {
  EXPECT_EQ(compare_text_or_number(" 9 ", "10"), std::strong_ordering::less);
  EXPECT_EQ(compare_text_or_number("1e3", "999.5"), std::strong_ordering::greater);
  EXPECT_EQ(compare_text_or_number("-inf", "-1"), std::strong_ordering::less);
  EXPECT_EQ(compare_text_or_number("NaN", "4"), std::strong_ordering::equal);
  EXPECT_EQ(compare_text_or_number("10", "9a"), std::strong_ordering::less);  // bytewise
  EXPECT_EQ(compare_text_or_number("\xE3\x80\x80" "2", "10"), std::strong_ordering::less);  // ideographic space trimmed
}

TEST(DedupeLive, StatementsPerEngine) {
  using sql_pier::DbEngine;
  const std::vector<LiveKeepRule> rules = {live_keep_rule({0, "created"}), live_keep_rule({3, "id"})};
  EXPECT_EQ(*live_dedupe_sql(DbEngine::SqlServer, "t]x", {"email", "name"}, rules, {}),
            "WITH d AS ( SELECT ROW_NUMBER() OVER (PARTITION BY CAST([email] AS varbinary(max)), DATALENGTH([email]), "
            "CAST([name] AS varbinary(max)), DATALENGTH([name]) ORDER BY TRY_CONVERT(datetime2, "
            "[created]) DESC, [id] ASC) AS rn FROM [t]]x] ) DELETE FROM d WHERE rn > 1");
  // A date rule orders by the date the trimmed text reads as (NULL for no date), never a bare cast.
  EXPECT_EQ(*live_dedupe_sql(DbEngine::Postgres, "t", {"email"}, rules, {}),
            "DELETE FROM \"t\" WHERE ctid IN ( SELECT ctid FROM ( SELECT ctid, ROW_NUMBER() OVER (PARTITION BY "
            "(\"email\")::text COLLATE \"C\" ORDER BY " +
                sql_pier::date_parse_sql(DbEngine::Postgres, "TRIM((\"created\")::text)") +
                " DESC NULLS LAST, \"id\" ASC NULLS FIRST) AS rn FROM \"t\" ) x WHERE rn > 1 )");
  EXPECT_EQ(*live_dedupe_sql(DbEngine::Mysql, "t`1", {"email"}, {live_keep_rule({2, "id"})}, {"id"}),
            "DELETE t FROM `t``1` AS t INNER JOIN ( SELECT `id` FROM ( SELECT `id`, ROW_NUMBER() OVER (PARTITION BY "
            "CAST(`email` AS BINARY) ORDER BY `id` DESC) AS rn FROM `t``1` ) x WHERE rn > 1 ) d ON t.`id` = d.`id`");
  EXPECT_EQ(live_dedupe_sql(DbEngine::Mysql, "t", {}, rules, {}).error(), "Select at least one match column.");
  EXPECT_EQ(live_dedupe_sql(DbEngine::Mysql, "t", {"a"}, {}, {}).error(), "Enable at least one keep rule.");
}

}  // namespace
}  // namespace wd::table_forge
