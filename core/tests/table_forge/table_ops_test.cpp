#include "table_forge/table_ops.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/jobs.hpp"
#include "forge_fixtures.hpp"
#include "table_forge/sync_jobs.hpp"

namespace wd::table_forge {
namespace {

namespace fs = std::filesystem;
namespace sp = sql_pier;

// A replica with a table whose name and column names hold a quote, a backtick and blanks.
struct Replica {
  test::TempDir dir;
  fs::path db = dir / "r.sqlite";
  std::string table = "my \"odd` table";
  Replica() {
    auto r = test::sqlite3(db,
                           "CREATE TABLE \"my \"\"odd` table\" (\"e mail\" TEXT, \"n\"\"o\" TEXT UNIQUE, note TEXT);"
                           "INSERT INTO \"my \"\"odd` table\" VALUES ('old@x', 'k1', 'kept'), ('old2@x', 'k2', '');"
                           "CREATE TABLE other (a TEXT);");
    EXPECT_EQ(r.status, 0) << r.out;
  }
  std::string dump(const std::string& t) const {
    return test::sqlite3(db, "SELECT * FROM \"" + t + "\" ORDER BY rowid;").out;
  }
  void expect_intact() const {
    auto r = test::sqlite3(db, "PRAGMA integrity_check;");
    EXPECT_EQ(r.out, "ok\n");
  }
};

MappedRows rows_of(std::vector<std::string> columns, std::size_t n, std::size_t bad_at = 0) {
  MappedRows m;
  m.columns = std::move(columns);
  for (std::size_t i = 1; i <= n; ++i) {
    std::string key = "n" + std::to_string(i);
    if (i == bad_at) key = "n1";  // breaks the UNIQUE constraint
    m.rows.push_back({"a'b\\c 引 " + std::to_string(i), key});
  }
  return m;
}

TEST(ReplicaTableOps, ImportAppendsOrReplacesInOneTransaction) {
  Replica r;
  const std::string before = r.dump("my \"\"odd` table");
  // Append: the unmapped column takes no value at all (its default), values arrive unchanged.
  auto n = import_rows_replica(r.db.string(), r.table, rows_of({"e mail", "n\"o"}, 2), false, {});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(r.dump("my \"\"odd` table"), before + "a'b\\c 引 1|n1|\na'b\\c 引 2|n2|\n");
  r.expect_intact();

  // A Replace failing at row 301 leaves the table exactly as it was: the DELETE is undone too.
  const std::string appended = r.dump("my \"\"odd` table");
  std::vector<std::uint64_t> seen;
  auto bad = import_rows_replica(r.db.string(), r.table, rows_of({"e mail", "n\"o"}, 400, 301), true,
                                 [&](std::uint64_t done, std::uint64_t) {
                                   seen.push_back(done);
                                   return true;
                                 });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Insert row 301 failed: ", 0), 0u) << bad.error();
  EXPECT_EQ(r.dump("my \"\"odd` table"), appended);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 65, 129, 193, 257}));
  r.expect_intact();

  // A Replace that works holds only the new rows.
  auto ok = import_rows_replica(r.db.string(), r.table, rows_of({"n\"o", "e mail"}, 3), true, {});
  ASSERT_TRUE(ok) << ok.error();
  const std::string replaced = r.dump("my \"\"odd` table");
  EXPECT_EQ(replaced, "n1|a'b\\c 引 1|\nn2|a'b\\c 引 2|\nn3|a'b\\c 引 3|\n");
  // Stopping part-way keeps nothing of the import.
  auto stopped = import_rows_replica(r.db.string(), r.table, rows_of({"e mail"}, 100), true,
                                     [](std::uint64_t done, std::uint64_t) { return done < 50; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(r.dump("my \"\"odd` table"), replaced);
  r.expect_intact();
}

// A table that passes over conflicting rows (ON CONFLICT IGNORE) keeps fewer than were sent: the
// count is what it kept.
TEST(ReplicaTableOps, TheCountIsWhatTheTableKept) {
  test::TempDir dir;
  const auto db = dir / "ignore.sqlite";
  ASSERT_EQ(test::sqlite3(db, "CREATE TABLE t (k TEXT UNIQUE ON CONFLICT IGNORE, v TEXT);").status, 0);
  MappedRows m;
  m.columns = {"k", "v"};
  for (int i = 0; i < 1000; ++i) m.rows.push_back({std::to_string(i / 2), "v"});
  auto n = import_rows_replica(db.string(), "t", m, false, {});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 500u);
  EXPECT_EQ(test::sqlite3(db, "SELECT count(*) FROM t").out, "500\n");
}

TEST(ReplicaTableOps, ClearCloneAndRename) {
  Replica r;
  auto cleared = clear_table_replica(r.db.string(), r.table);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, 2u);
  EXPECT_EQ(r.dump("my \"\"odd` table"), "");

  EXPECT_EQ(clone_table_replica(r.db.string(), r.table, "  ").error(), "Enter a new table name.");
  EXPECT_EQ(clone_table_replica(r.db.string(), r.table, r.table).error(), "New table name must differ from the source.");
  EXPECT_EQ(clone_table_replica(r.db.string(), r.table, "OTHER").error(), "Table `OTHER` already exists.");
  ASSERT_TRUE(clone_table_replica(r.db.string(), r.table, " copy \"1\" "));
  auto cols = test::sqlite3(r.db, "SELECT group_concat(name, ',') FROM pragma_table_info('copy \"1\"');");
  EXPECT_EQ(cols.out, "e mail,n\"o,note\n");
  // No key or index comes along: the same key twice is accepted.
  EXPECT_EQ(test::sqlite3(r.db, "INSERT INTO \"copy \"\"1\"\"\" VALUES (1, 'k', 1), (2, 'k', 2);").status, 0);

  EXPECT_TRUE(rename_table_replica(r.db.string(), r.table, "  " + r.table + " "));  // same name: nothing to do
  EXPECT_EQ(rename_table_replica(r.db.string(), r.table, "other").error(), "Table `other` already exists.");
  ASSERT_TRUE(rename_table_replica(r.db.string(), r.table, "renamed 'one'"));
  auto names = test::sqlite3(r.db, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                                   "WHERE type = 'table' ORDER BY name);");
  EXPECT_EQ(names.out, "copy \"1\",other,renamed 'one'\n");
  r.expect_intact();

  auto missing = clear_table_replica((r.dir / "none.sqlite").string(), "t");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Open database failed: ", 0), 0u);
  EXPECT_FALSE(fs::exists(r.dir / "none.sqlite"));
}

TEST(LiveTableSql, StatementsPerEngine) {
  using E = sp::DbEngine;
  EXPECT_EQ(rename_table_live_sql(E::Mysql, "a`b", "c d").text, "RENAME TABLE `a``b` TO `c d`");
  EXPECT_EQ(rename_table_live_sql(E::Postgres, "a\"b", "c").text, "ALTER TABLE \"a\"\"b\" RENAME TO \"c\"");
  // SQL Server takes the names as values: literals with their quotes doubled, no brackets.
  auto ms = rename_table_live_sql(E::SqlServer, "o'brien", "new ]name");
  EXPECT_EQ(ms.text, "EXEC sp_rename N'o''brien', N'new ]name', 'OBJECT'");
  EXPECT_TRUE(ms.values.empty());

  EXPECT_EQ(clone_table_live_sql(E::Mysql, "t", "t`2"), "CREATE TABLE `t``2` LIKE `t`");
  EXPECT_EQ(clone_table_live_sql(E::Postgres, "t", "t2"), "CREATE TABLE \"t2\" (LIKE \"t\" INCLUDING ALL)");
  EXPECT_EQ(clone_table_live_sql(E::SqlServer, "t]", "t2"), "SELECT TOP 0 * INTO [t2] FROM [t]]]");

  const std::vector<std::vector<std::string>> rows{{"a'b", "x\\y"}, {"引"}, {"z", "w"}};
  auto my = live_insert_sql(E::Mysql, "t", MappedRows{{"c 1", "c`2"}, rows, {}}, 0, 2);
  EXPECT_EQ(my.text, "INSERT INTO `t` (`c 1`, `c``2`) VALUES (?, ?), (?, ?)");
  EXPECT_EQ(my.values, (std::vector<std::string>{"a'b", "x\\y", "引", ""}));
  auto pg = live_insert_sql(E::Postgres, "t", MappedRows{{"c"}, rows, {}}, 1, 3);
  EXPECT_EQ(pg.text, "INSERT INTO \"t\" (\"c\") VALUES ($1), ($2)");
  EXPECT_EQ(pg.values, (std::vector<std::string>{"引", "z"}));
  // Mapped positions: target a takes source value 1, target b source value 0.
  auto mssql = live_insert_sql(E::SqlServer, "t", MappedRows{{"a", "b"}, rows, {1, 0}}, 0, 1);
  EXPECT_EQ(mssql.text, "INSERT INTO [t] ([a], [b]) VALUES (N'x\\y', N'a''b')");

  EXPECT_EQ(live_batch_rows(1), 200u);
  EXPECT_EQ(live_batch_rows(327), 200u);
  EXPECT_EQ(live_batch_rows(328), 199u);  // 199 * 328 = 65,272 placeholders
  EXPECT_EQ(live_batch_rows(65534), 1u);
  EXPECT_EQ(live_batch_rows(65535), 0u);
}

// The jobs on a replica: one job per table, a detached job still reports, outcomes and stages.
TEST(SyncJobsTest, OneJobPerTableAndDetachedJobsStillReport) {
  Replica r;
  test::write_file(r.dir / "in.csv", "E-Mail,key\nx@y,k9\n");
  jobs::JobRunner runner;
  SyncJobs sync;
  SyncRequest import;
  import.op = SyncOp::Import;
  import.target = ReplicaTarget{r.db.string(), r.table};
  import.source_path = (r.dir / "in.csv").string();
  import.columns = {"e mail", "n\"o", "note"};
  import.mapping = {"E-Mail", "key", ""};
  import.mode = ImportMode::Replace;
  ASSERT_TRUE(sync.dispatch(runner, import, AppLocale::En));
  EXPECT_TRUE(sync.busy());
  // The dialog still watches a job: nothing else starts.
  SyncRequest clear;
  clear.op = SyncOp::Clear;
  clear.target = ReplicaTarget{r.db.string(), "other"};
  auto refused = sync.dispatch(runner, clear, AppLocale::En);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Another sync is already running.");
  // Detached, it runs on; another table may start, the same table may not while it runs.
  sync.detach();
  EXPECT_FALSE(sync.busy());
  ASSERT_TRUE(sync.dispatch(runner, clear, AppLocale::En));
  runner.wait_idle();
  auto done = sync.poll();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_FALSE(done[0].watched);
  EXPECT_EQ(done[0].outcome.kind, SyncOutcome::Kind::Imported);
  EXPECT_EQ(done[0].outcome.message, "Imported 1 row into `my \"odd` table`");
  EXPECT_TRUE(done[1].watched);
  EXPECT_EQ(done[1].outcome.kind, SyncOutcome::Kind::Cleared);
  EXPECT_EQ(done[1].outcome.message, "Cleared 0 row(s) from `other`");
  EXPECT_EQ(r.dump("my \"\"odd` table"), "x@y|k9|\n");
  EXPECT_TRUE(sync.poll().empty());

  SyncRequest clone;
  clone.op = SyncOp::Clone;
  clone.target = ReplicaTarget{r.db.string(), r.table};
  clone.new_name = " t2 ";
  clone.columns = import.columns;
  ASSERT_TRUE(sync.dispatch(runner, clone, AppLocale::En));
  runner.wait_idle();
  done = sync.poll();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].outcome.message, "Created empty table `t2`");
  EXPECT_EQ(done[0].outcome.new_name, "t2");
  EXPECT_EQ(done[0].outcome.columns, import.columns);
  EXPECT_EQ(sync_status_text(AppLocale::En, done[0].target, done[0].outcome.message),
            "TableForge: Created empty table `t2`");

  // A failing job is a Failed outcome with the reader's text, and the table is untouched.
  import.source_path = (r.dir / "missing.csv").string();
  ASSERT_TRUE(sync.dispatch(runner, import, AppLocale::En));
  runner.wait_idle();
  done = sync.poll();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].outcome.kind, SyncOutcome::Kind::Failed);
  EXPECT_EQ(done[0].outcome.message.rfind("Read file failed: ", 0), 0u);
  EXPECT_EQ(r.dump("my \"\"odd` table"), "x@y|k9|\n");
  r.expect_intact();

  sp::LiveTable live;
  live.database = "shop";
  live.table = "orders";
  live.params.password = "secret";
  EXPECT_EQ(sync_status_text(AppLocale::En, live, "Done"), "SqlPier: Done — live `shop.orders`");
  EXPECT_EQ(sync_target_key(live).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace wd::table_forge
