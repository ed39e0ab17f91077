// Duplicate removal on live tables of a real PostgreSQL and a real MariaDB server started for this
// program on 127.0.0.1 (names with quotes, backticks and blanks), checked with psql and the
// mariadb client.
#include <cstdlib>

#include <gtest/gtest.h>

#include "db_servers.hpp"
#include "forge_fixtures.hpp"
#include "sql_pier/sql_text.hpp"
#include "table_forge/dedupe.hpp"

namespace wd::table_forge {
namespace {

namespace sp = sql_pier;

// One PostgreSQL and one MariaDB server serve the whole program: they are started before the first
// test and held in these two globals. A live test makes its table through a server's own SQL
// runner, calls the duplicate removal, then reads the surviving ids back through a separate
// command-line client. The same rows also go through a SQLite replica, where the counts and
// survivors must match. Tables are never dropped, so a new live test needs a table name of its
// own.
std::unique_ptr<test_db::PostgresServer> g_pg;
std::unique_ptr<test_db::MariaDbServer> g_my;

class Servers : public ::testing::Environment {
 public:
  void SetUp() override {
    // Both servers get the database "lab", which every helper below names. When the start fails,
    // both globals stay null.
    auto both = test_db::start_both("CREATE DATABASE lab;", "CREATE DATABASE lab;");
    ASSERT_TRUE(both) << both.error();
    g_pg = std::move(both->pg);
    g_my = std::move(both->my);
  }
  void TearDown() override {
    // Ends the servers while the test program is still running, not during the destruction of
    // globals at exit.
    g_pg.reset();
    g_my.reset();
  }
};

// The initializer registers the environment before main runs. GoogleTest owns and deletes the
// object, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Servers);

class LiveDedupe : public ::testing::TestWithParam<sp::DbEngine> {
 protected:
  // A fatal failure here skips the test body, which would otherwise dereference a null server in
  // login().
  void SetUp() override { ASSERT_TRUE(g_pg && g_my) << "test servers are not running"; }
  sp::DbEngine e() const { return GetParam(); }
  bool pg() const { return e() == sp::DbEngine::Postgres; }
  const test_db::Login& login() const { return pg() ? g_pg->login() : g_my->login(); }
  // The name is passed unquoted, unlike the result of q(), so quoting it is left to the code under
  // test.
  sp::LiveTable table(const std::string& name) const {
    const auto& l = login();
    return sp::LiveTable{sp::ConnectionParams{l.host, l.port, l.user, l.password, std::nullopt, e()}, "lab", name, e()};
  }
  std::string q(const std::string& name) const { return sp::quote_ident(e(), name); }
  // A failed statement ends only this helper; the calling test goes on with its next line.
  void sql(const std::string& text) const {
    auto st = pg() ? g_pg->run_sql("lab", text) : g_my->run_sql("lab", text);
    ASSERT_TRUE(st) << st.error();
  }
  // Rows come back one per line with "|" between columns for both engines, so one expected string
  // fits both. Only the output is returned: a client that fails shows up as a mismatch in the
  // compared text.
  std::string client(const std::string& query) const {
    const auto& l = login();
    std::string cmd;
    if (pg()) {
      ::setenv("PGPASSWORD", l.password.c_str(), 1);
      cmd = test::sh_quote(g_pg->psql().string()) + " -h 127.0.0.1 -p " + std::to_string(l.port) + " -U " + l.user +
            " -d lab -X -A -t -F '|' -c " + test::sh_quote(query);
    } else {
      // This client separates columns with tabs; tr turns them into the "|" that psql is told to
      // use.
      cmd = "mariadb -h 127.0.0.1 -P " + std::to_string(l.port) + " -u " + l.user + " -p" +
            test::sh_quote(l.password) + " -N -B -r lab -e " + test::sh_quote(query) + " | tr '\\t' '|'";
    }
    return test::run(cmd).out;
  }
};

TEST_P(LiveDedupe, KeepsTheRowTheRulesPick) {
  const std::string t = "du \"p`'";
  const std::string mail = "e mail`\"";
  const std::string text = pg() ? "text" : "varchar(200)";
  sql("CREATE TABLE " + q(t) + " (id int PRIMARY KEY, " + q(mail) + " " + text + ", created " + text + ")");
  sql("INSERT INTO " + q(t) + " VALUES (1, 'a@x', '2024-01-02'), (2, 'a@x', '2024-03-01 08:00:00'), "
      "(3, 'b@x', '2023-01-01'), (4, 'b@x', '2023-01-01'), (5, 'c@x', '2020-05-05')");
  // Newest date first, then the smallest id.
  auto n = live_dedupe(table(t), {mail}, {live_keep_rule({0, "created"}), live_keep_rule({3, "id"})});
  ASSERT_TRUE(n) << n.error();
  // Row 2 beats row 1 by date. Rows 3 and 4 tie on the date, so the smaller id 3 stays; 1 and 4
  // go.
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(client("SELECT id FROM " + q(t) + " ORDER BY id"), "2\n3\n5\n");
  // Nothing left to remove.
  auto again = live_dedupe(table(t), {mail}, {live_keep_rule({2, "id"})});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);
}

// Names that a case-, accent- or pad-blind collation takes as equal, NULLs and empty texts: the
// same rows through every road. Only byte-equal names are duplicates; the newest date stays.
constexpr const char* kNameRows =
    "(1, 'Alice', '2024-01-01'), (2, 'alice', '2024-02-01'), (3, 'Alice', '2024-03-01'), "
    "(4, 'Alice ', '2024-01-05'), (5, 'M\xC3\xBCller', '2024-01-01'), (6, 'Muller', '2024-02-01'), "
    "(7, 'm\xC3\xBCller', '2024-03-01'), (8, 'Bob', '2024-01-01'), (9, 'Bob', '2023-01-01'), "
    "(10, '', '2024-01-01'), (11, NULL, '2024-01-01'), (12, NULL, '2025-01-01'), (13, '', NULL)";
// Removed are 1 (older than 3), 9 (older than 8), 11 (older than 12) and 13 (no date, against 10).
// NULL names form one group, apart from the empty texts.
constexpr const char* kNameSurvivors = "2\n3\n4\n5\n6\n7\n8\n10\n12\n";

TEST_P(LiveDedupe, OnlyByteEqualTextsAreDuplicates) {
  // This collation takes 'Alice' and 'alice', or 'Muller' and 'Müller', as equal, so grouping by
  // the plain column would remove too many rows.
  const std::string text = pg() ? "text" : "varchar(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci";
  sql("CREATE TABLE names (id int PRIMARY KEY, name " + text + ", created " + text + ")");
  sql(std::string("INSERT INTO names VALUES ") + kNameRows);
  auto n = live_dedupe(table("names"), {"name"}, {live_keep_rule({0, "created"}), live_keep_rule({3, "id"})});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(client("SELECT id FROM names ORDER BY id"), kNameSurvivors);
}

// "Newest date" reads the date texts of every row alike on every road: a cell that reads as no
// date (empty, "n/a", 2024-02-30) orders below the dates instead of failing the whole statement on
// PostgreSQL, and a day-first date, a month-first one with a time, yyyymmdd, one-digit months and
// days and a day serial count as the replica reads them.
constexpr const char* kDateRows =
    "(1, 'x', '2024-01-01'), (2, 'x', ''), (3, 'x', 'n/a'), (4, 'x', '2024-03-01'), (5, 'y', '2024-02-30'), "
    "(6, 'y', '2024-02-01'), (7, 'z', '05/01/2024'), (8, 'z', '2024-02-01 10:00'), (9, 'w', ' 2024-04-02 '), "
    "(10, 'w', '03/04/2024'), (11, 'v', '20240105'), (12, 'v', '2024-01-04 23:59:59'), (13, 'u', '2024-1-9'), "
    "(14, 'u', '2024-01-08'), (15, 't', '45302'), (16, 't', '2024-01-10'), (17, 's', '12/25/2023 08:00:00'), "
    "(18, 's', '2023-12-24'), (19, 'r', '2024/2/3 4:05:06'), (20, 'r', '2024-02-03 04:05')";
// Groups x to r keep one row each. In z, 05/01/2024 is 5 January and loses to 1 February; in w,
// 03/04/2024 is 3 April and beats 2 April. In t, serial 45302 is 11 January 2024, one day after
// its rival.
constexpr const char* kDateSurvivors = "4\n6\n8\n10\n11\n13\n15\n17\n19\n";

TEST_P(LiveDedupe, ANewestDateRuleReadsEveryCellAsTheReplicaDoes) {
  const std::string text = pg() ? "text" : "varchar(40)";
  sql("CREATE TABLE dates (id int PRIMARY KEY, k " + text + ", created " + text + ")");
  sql(std::string("INSERT INTO dates VALUES ") + kDateRows);
  // With no second rule to break ties, each group in the data needs a single newest date.
  auto n = live_dedupe(table("dates"), {"k"}, {live_keep_rule({0, "created"})});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 11u);
  EXPECT_EQ(client("SELECT id FROM dates ORDER BY id"), kDateSurvivors);
  test::TempDir dir;
  const auto db = dir / "r.sqlite";
  ASSERT_EQ(test::sqlite3(db, std::string("CREATE TABLE dates(id TEXT, k TEXT, created TEXT); INSERT INTO dates VALUES ") +
                                  kDateRows + ";")
                .status,
            0);
  auto on_replica = dedupe_replica(db.string(), "dates", {"k"}, {{0, "created"}});
  ASSERT_TRUE(on_replica) << on_replica.error();
  EXPECT_EQ(*on_replica, 11u);
  // The replica's ids are text, so ordering by id would put "10" before "2"; rowid keeps the order
  // of insertion.
  EXPECT_EQ(test::sqlite3(db, "SELECT id FROM dates ORDER BY rowid;").out, kDateSurvivors);
}

TEST(ReplicaDedupe, OnlyByteEqualTextsAreDuplicates) {
  test::TempDir dir;
  const auto db = dir / "r.sqlite";
  ASSERT_EQ(test::sqlite3(db, std::string("CREATE TABLE names(id TEXT, name TEXT, created TEXT); INSERT INTO names "
                                          "VALUES ") + kNameRows + ";").status, 0);
  auto n = dedupe_replica(db.string(), "names", {"name"}, {{0, "created"}, {3, "id"}});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(test::sqlite3(db, "SELECT id FROM names ORDER BY rowid;").out, kNameSurvivors);
}

TEST_P(LiveDedupe, MariaDbNeedsAPrimaryKey) {
  if (pg()) GTEST_SKIP() << "PostgreSQL deletes by ctid";
  sql("CREATE TABLE nokey (k varchar(10), v varchar(10))");
  sql("INSERT INTO nokey VALUES ('a','1'),('a','2')");
  auto n = live_dedupe(table("nokey"), {"k"}, {live_keep_rule({2, "v"})});
  ASSERT_FALSE(n);
  // The message names database and table, and the count after it shows that the refusal left both
  // rows in place.
  EXPECT_EQ(n.error(), "Table `lab.nokey` needs a primary key for this transform.");
  EXPECT_EQ(client("SELECT count(*) FROM nokey"), "2\n");
}

// The Mysql engine value runs against the MariaDB server, hence the test suffix.
INSTANTIATE_TEST_SUITE_P(Engines, LiveDedupe, ::testing::Values(sp::DbEngine::Postgres, sp::DbEngine::Mysql),
                         [](const auto& info) { return info.param == sp::DbEngine::Postgres ? "Postgres" : "MariaDb"; });

}  // namespace
}  // namespace wd::table_forge
