// The Sync section's table operations against a real PostgreSQL and a real MariaDB server started
// for this program on 127.0.0.1, inspected with psql and the mariadb client. Names hold quotes,
// backticks and blanks; values hold quotes, backslashes and CJK, with MariaDB in
// NO_BACKSLASH_ESCAPES and PostgreSQL with standard_conforming_strings off.
#include <cstdlib>

#include <gtest/gtest.h>

#include "db_servers.hpp"
#include "forge_fixtures.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/export_job.hpp"
#include "sql_pier/live_transforms.hpp"
#include "table_forge/fill.hpp"
#include "table_forge/recipes.hpp"
#include "table_forge/sync_jobs.hpp"
#include "table_forge/table_ops.hpp"
#include "workspace/export_writers.hpp"

namespace wd::table_forge {
namespace {

namespace sp = sql_pier;

std::unique_ptr<test_db::PostgresServer> g_pg;
std::unique_ptr<test_db::MariaDbServer> g_my;

class Servers : public ::testing::Environment {
 public:
  void SetUp() override {
    auto both = test_db::start_both(
        "CREATE DATABASE lab; ALTER DATABASE lab SET standard_conforming_strings TO off;",
        "CREATE DATABASE lab; SET GLOBAL sql_mode = 'NO_BACKSLASH_ESCAPES';");
    ASSERT_TRUE(both) << both.error();
    g_pg = std::move(both->pg);
    g_my = std::move(both->my);
  }
  void TearDown() override {
    g_pg.reset();
    g_my.reset();
  }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Servers);

const std::string kOdd = "odd \"t`'";  // a table name with a double quote, a backtick and a quote

class LiveOps : public ::testing::TestWithParam<sp::DbEngine> {
 protected:
  void SetUp() override { ASSERT_TRUE(g_pg && g_my) << "test servers are not running"; }
  sp::DbEngine e() const { return GetParam(); }
  bool pg() const { return e() == sp::DbEngine::Postgres; }
  const test_db::Login& login() const { return pg() ? g_pg->login() : g_my->login(); }
  sp::LiveTable table(const std::string& name) const {
    const auto& l = login();
    return sp::LiveTable{sp::ConnectionParams{l.host, l.port, l.user, l.password, std::nullopt, e()}, "lab", name, e()};
  }
  std::string q(const std::string& name) const { return sp::quote_ident(e(), name); }
  void sql(const std::string& text) const {
    auto st = pg() ? g_pg->run_sql("lab", text) : g_my->run_sql("lab", text);
    ASSERT_TRUE(st) << st.error();
  }
  // The command-line client's answer to a query: rows on lines, values split by "|".
  std::string client(const std::string& query) const {
    const auto& l = login();
    std::string cmd;
    if (pg()) {
      ::setenv("PGPASSWORD", l.password.c_str(), 1);
      cmd = test::sh_quote(g_pg->psql().string()) + " -h 127.0.0.1 -p " + std::to_string(l.port) + " -U " + l.user +
            " -d lab -X -A -t -F '|' -c " + test::sh_quote(query);
    } else {
      cmd = "mariadb -h 127.0.0.1 -P " + std::to_string(l.port) + " -u " + l.user + " -p" +
            test::sh_quote(l.password) + " -N -B -r lab -e " + test::sh_quote(query) + " | tr '\\t' '|'";
    }
    return test::run(cmd).out;
  }
  std::string dump(const std::string& name, const std::string& columns) const {
    return client("SELECT " + columns + " FROM " + q(name) + " ORDER BY 1");
  }
  void make_table(const std::string& name, const std::string& extra = "") const {
    const std::string text = pg() ? "text" : "varchar(200)";
    sql("CREATE TABLE " + q(name) + " (" + q("k ey") + " varchar(20) PRIMARY KEY, " + q("v`al\"") + " " + text +
        ", note " + text + " DEFAULT 'dflt')" + extra);
  }
};

MappedRows numbered(std::size_t n, std::size_t duplicate_at = 0) {
  MappedRows m;
  m.columns = {"k ey", "v`al\""};
  for (std::size_t i = 1; i <= n; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%04zu", i == duplicate_at ? std::size_t{1} : i);
    m.rows.push_back({key, "it's a \\ back 引 " + std::to_string(i)});
  }
  return m;
}

TEST_P(LiveOps, ImportSendsBatchesAndKeepsValuesExact) {
  make_table(kOdd + "imp");
  std::vector<std::uint64_t> seen;
  auto n = import_rows_live(table(kOdd + "imp"), numbered(450), false, [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(total, 450u);
    seen.push_back(done);
    return true;
  });
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 450u);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{200, 400, 450}));
  const std::string cols = q("k ey") + ", " + q("v`al\"") + ", note";
  EXPECT_EQ(client("SELECT count(*) FROM " + q(kOdd + "imp")), "450\n");
  EXPECT_EQ(client("SELECT " + cols + " FROM " + q(kOdd + "imp") + " WHERE " + q("k ey") + " = 'k0007'"),
            "k0007|it's a \\ back 引 7|dflt\n");
}

TEST_P(LiveOps, AFailedReplaceLeavesTheTableAsItWas) {
  const std::string name = kOdd + "rep";
  make_table(name);
  sql("INSERT INTO " + q(name) + " VALUES ('a', 'before', 'n')");
  // Row 301 repeats row 1's key: the second batch fails, and the DELETE and the first batch are undone.
  auto bad = import_rows_live(table(name), numbered(450, 301), true, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind(pg() ? "PostgreSQL execute: " : "MySQL execute: ", 0), 0u) << bad.error();
  EXPECT_EQ(dump(name, "*"), "a|before|n\n");
  // The same import without the fault replaces the rows.
  auto ok = import_rows_live(table(name), numbered(3), true, {});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(dump(name, q("k ey")), "k0001\nk0002\nk0003\n");
}

// One recipe gives one result on every road: the replica, and the live table on this server. A
// split trims each part of Unicode white space (a blank delimiter keeps its empty parts), keeps
// nothing with a count of 0 and gives a NULL cell the empty text; a JSON number, array or object
// is copied as it is written without the blanks between tokens, and a JSON null is the empty
// text, and so is a cell of blanks (it holds no JSON); a ditto mark after an empty cell takes the
// value above.
TEST_P(LiveOps, ARecipeGivesOneResultOnEveryRoad) {
  const std::string rows =
      "(1, ' a , b , c ', 'a  b c', '{\"n\": 1e2, \"z\": null, \"s\": \"x y\"}', 'A'), "
      "(2, 'solo', 'one', '{\"n\": 1.50}', ''), (3, 'p ,q', 'one', '{\"n\": -0.0, \"z\": 7}', '-'), "
      "(4, ',', 'one', '[]', 'B'), "
      "(5, '\u3000x\u00a0,\u2003y\u2029', '\u00a0x\u00a0 \u3000y', "
      "'{\"n\": [1e2, \"a b\", {\"k\" : \"v: w, x\"}], \"z\": {\"b\": 2, \"a\": [ ]}}', 'C'), "
      "(6, NULL, NULL, NULL, NULL), (7, 'k', 'k', '', 'D'), (8, 'k', 'k', ' \t\n ', 'E'), "
      // A key held twice: its last value, on every level of the path.
      "(9, 'k', 'k', '{\"n\": 1, \"z\": [1], \"n\": {\"a\": 1, \"a\": [2, 3]}, \"z\": null}', 'F')";
  struct Step {
    const char* column;  // the new column (or the filled one)
    Recipe recipe;
  };
  auto split = [](const char* column, const char* delimiter, bool take_last, std::uint32_t count, const char* suffix) {
    Recipe r;
    r.source_column = column;
    r.delimiter = delimiter;
    r.take_last = take_last;
    r.part_count = count;
    r.trim_parts = true;
    r.suffix = suffix;
    return r;
  };
  auto json = [](const char* path, const char* suffix) {
    Recipe r;
    r.kind = RecipeKind::ExtractJson;
    r.source_column = "doc";
    r.json_path = path;
    r.suffix = suffix;
    return r;
  };
  const Step steps[] = {{"v_p", split("v", ",", false, 2, "_p")}, {"v_l", split("v", ",", true, 2, "_l")},
                        {"v_0", split("v", ",", false, 0, "_0")}, {"w_s", split("w", " ", false, 3, "_s")},
                        {"doc_n", json("n", "_n")},                {"doc_z", json("z", "_z")},
                        {"doc_a", json("n.a", "_a")}};
  std::string select = "SELECT id";
  for (const Step& s : steps) select += std::string(", COALESCE(") + s.column + ", '~')";
  select += ", COALESCE(m, '~') FROM ";

  // The replica.
  test::TempDir dir;
  const auto db = dir / "r.sqlite";
  ASSERT_EQ(test::sqlite3(db, "CREATE TABLE t(id TEXT, v TEXT, w TEXT, doc TEXT, m TEXT); INSERT INTO t VALUES " + rows +
                                  ";")
                .status,
            0);
  for (const Step& s : steps) ASSERT_TRUE(run_recipe_replica(db.string(), "t", s.recipe)) << s.column;
  FillRequest ditto;
  ditto.column = "m";
  ASSERT_TRUE(run_fill_replica(db.string(), "t", {"id", "v", "w", "doc", "m"}, ditto, FillMode::FillFromPrev));
  const std::string replica = test::sqlite3(db, select + "t ORDER BY rowid;").out;

  // The live table.
  const std::string name = "recipe roads";
  sql("CREATE TABLE " + q(name) + " (id int PRIMARY KEY, v text, w text, doc text, m text)");
  sql("INSERT INTO " + q(name) + " VALUES " + rows);
  for (const Step& s : steps) {
    const Recipe& r = s.recipe;
    if (r.kind == RecipeKind::Split)
      ASSERT_TRUE(sp::live_split_column(table(name), r.source_column, s.column, r.delimiter, !r.take_last, r.part_count,
                                        r.trim_parts))
          << s.column;
    else
      ASSERT_TRUE(sp::live_update_column(table(name), r.source_column, s.column, r.json_path)) << s.column;
  }
  ASSERT_TRUE(sp::live_fill_from_neighbour(table(name), "m", "-", true));
  const std::string live = client(select + q(name) + " ORDER BY id");

  EXPECT_EQ(replica,
            "1|a,b|b,c||a  b|1e2|||A\n2|solo|solo||one|1.50|||A\n3|p,q|p,q||one|-0.0|7||A\n4|,|,||one||||B\n"
            "5|x,y|x,y||x y|[1e2,\"a b\",{\"k\":\"v: w, x\"}]|{\"b\":2,\"a\":[]}||C\n6||||||||C\n7|k|k||k||||D\n"
            "8|k|k||k||||E\n9|k|k||k|{\"a\":1,\"a\":[2,3]}||[2,3]|F\n");
  EXPECT_EQ(live, replica);
  sql("DROP TABLE " + q(name));
}

// Format dates gives the replica's text on both servers for every conversion the formatter
// takes, alone and mixed with words; a cell that is no date is left alone, and a text the
// column's type would not keep is refused before anything is written.
TEST_P(LiveOps, FormatDatesGivesTheReplicasTextForEveryConversion) {
  const std::string rows =
      "(1, '2024-05-01 13:05:09'), (2, '2023-12-31'), (3, 'no date'), (4, '45000'), (5, NULL), (6, '03/04/2024'), "
      "(7, '2024-02-30'), (8, ' 2024/03/07 '), (9, '2024-03-07 25:05'), (10, '12/31/2024'), (11, '2024-03-07T09:05:00')";
  test::TempDir dir;
  const auto db = dir / "d.sqlite";
  const std::string name = "date roads";
  sql("CREATE TABLE " + q(name) + " (id int PRIMARY KEY, v varchar(200))");
  std::vector<std::string> formats;
  for (char c : std::string_view("aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyY%")) formats.push_back(std::string("%") + c);
  formats.push_back("%d %b %Y %A %j");
  formats.push_back("%d %B %Y at %H:%M, week %V");
  for (const std::string& format : formats) {
    SCOPED_TRACE(format);
    ASSERT_EQ(test::sqlite3(db, "DROP TABLE IF EXISTS t; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t "
                                "VALUES " + rows + ";")
                  .status,
              0);
    FillRequest r;
    r.column = "v";
    r.output_format = format;
    auto on_replica = run_fill_replica(db.string(), "t", {"id", "v"}, r, FillMode::FormatDates);
    ASSERT_TRUE(on_replica) << on_replica.error();
    sql("DELETE FROM " + q(name));
    sql("INSERT INTO " + q(name) + " VALUES " + rows);
    auto live = run_fill_live(table(name), {"id", "v"}, r, FillMode::FormatDates);
    ASSERT_TRUE(live) << live.error();
    EXPECT_EQ(*live, *on_replica);
    auto back = sp::query_rows(table(name).params, "lab", "SELECT COALESCE(v, '~') FROM " + q(name) + " ORDER BY id",
                               std::nullopt);
    ASSERT_TRUE(back) << back.error();
    std::string held;
    for (const auto& row : back->rows) held += row.at(0) + "|";
    EXPECT_EQ(held + "\n", test::sqlite3(db, "SELECT group_concat(COALESCE(v, '~') || '|', '') FROM (SELECT v FROM t "
                                             "ORDER BY id);")
                                   .out);
    if (format == "%d %b %Y %A %j") {
      EXPECT_EQ(back->rows.at(0).at(0), "01 May 2024 Wednesday 122");
    }
  }

  FillRequest bad;
  bad.column = "v";
  bad.output_format = "%d %Q";
  auto refused = run_fill_live(table(name), {"id", "v"}, bad, FillMode::FormatDates);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Unsupported date format specifier: %Q");
  // A time of whole seconds keeps no fraction: refused, and the table is as it was.
  sql("CREATE TABLE " + q("dated") + " (id int PRIMARY KEY, v " + (pg() ? "timestamp(0)" : "datetime") + ")");
  sql("INSERT INTO " + q("dated") + " VALUES (1, '2024-05-01 13:05:09')");
  FillRequest fraction;
  fraction.column = "v";
  fraction.output_format = "%Y-%m-%d %H:%M:%S.7";
  auto cut = run_fill_live(table("dated"), {"id", "v"}, fraction, FillMode::FormatDates);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), std::string("Column 'v', value '2024-05-01 13:05:09.7': the server would store '2024-05-01 ") +
                             (pg() ? "13:05:10" : "13:05:09") + "'. Nothing was changed.");
  EXPECT_EQ(client("SELECT v FROM " + q("dated")), "2024-05-01 13:05:09\n");
  sql("DROP TABLE " + q(name) + "; DROP TABLE " + q("dated"));
}

// A trimmed split gives the replica's parts on the servers for every kind of delimiter (a blank,
// a tab, a no-break space, several characters, regular-expression punctuation) over cells with
// runs of white space, white space on both sides of a delimiter, empty parts and nothing but blanks.
TEST_P(LiveOps, ATrimmedSplitGivesTheReplicasPartsForEveryDelimiter) {
  const std::string rows =
      "(1, ' a , , b '), (2, ',, ,'), (3, '  ,  '), (4, 'a\u00a0 ,\u2003b'), (5, '  a  b  '), "
      "(6, ' \t a \t b \t '), (7, ''), (8, '   '), (9, 'a , b  ,  c , d'), (10, 'x..y . . z|w')";
  const char* delimiters[] = {",", " ", "\t", " , ", "\u00a0", "..", "|", "  "};
  test::TempDir dir;
  const auto db = dir / "r.sqlite";
  ASSERT_EQ(test::sqlite3(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES " + rows + ";").status, 0);
  const std::string name = "trimmed split";
  sql("CREATE TABLE " + q(name) + " (id int PRIMARY KEY, v text)");
  sql("INSERT INTO " + q(name) + " VALUES " + rows);
  int k = 0;
  for (const char* d : delimiters) {
    for (std::uint32_t count : {1u, 2u}) {
      for (bool last : {false, true}) {
        SCOPED_TRACE(std::string("delimiter [") + d + "] count " + std::to_string(count) + (last ? " last" : " first"));
        const std::string column = "p" + std::to_string(++k);
        Recipe r;
        r.source_column = "v";
        r.delimiter = d;
        r.take_last = last;
        r.part_count = count;
        r.suffix = column.substr(1);
        ASSERT_TRUE(run_recipe_replica(db.string(), "t", r));
        auto live = sp::live_split_column(table(name), "v", "v" + r.suffix, d, !last, count, true);
        ASSERT_TRUE(live) << live.error();
        // A tab is shown as TAB (the MariaDB client's output separates with tabs).
        const std::string c = "v" + r.suffix;
        EXPECT_EQ(client("SELECT id, replace(" + c + (pg() ? ", chr(9)" : ", CHAR(9)") + ", 'TAB') FROM " + q(name) +
                         " ORDER BY id"),
                  test::sqlite3(db, "SELECT id, replace(" + c + ", char(9), 'TAB') FROM t ORDER BY id;").out);
      }
    }
  }
  sql("DROP TABLE " + q(name));
}

// Fill from the previous or the next row takes a cell for a blank when its text, trimmed of the
// blanks, tabs and line ends around it, is empty or the marker exactly, on every road alike: a
// MariaDB collation does not make "X" the marker "x" or "é" the marker "e".
TEST_P(LiveOps, AFillMarkerIsMatchedExactlyOnEveryRoad) {
  const std::string rows =
      "(1, 'A'), (2, 'X'), (3, 'x'), (4, '\u00e9'), (5, 'e'), (6, '\tx\t'), (7, 'E'), (8, NULL), (9, '\t'), "
      "(10, 'N/A'), (11, 'n/a '), (12, 'Z')";
  struct Case {
    const char* marker;
    bool previous;
    const char* want;  // the cells after the fill, NULL as ~
  } cases[] = {{"x", true, "A|X|X|\u00e9|e|e|E|E|E|N/A|n/a |Z"},
               {"e", false, "A|X|x|\u00e9|TABxTAB|TABxTAB|E|N/A|N/A|N/A|n/a |Z"},
               {"n/a", true, "A|X|x|\u00e9|e|TABxTAB|E|E|E|N/A|N/A|Z"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    test::TempDir dir;
    const auto db = dir / "r.sqlite";
    ASSERT_EQ(test::sqlite3(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, m TEXT); INSERT INTO t VALUES " + rows + ";").status, 0);
    const std::string name = std::string("marker ") + c.marker;
    sql("CREATE TABLE " + q(name) + " (id int PRIMARY KEY, m text)");
    sql("INSERT INTO " + q(name) + " VALUES " + rows);
    FillRequest r;
    r.column = "m";
    r.sentinel = SentinelChoice::Custom;
    r.custom_sentinel = c.marker;
    const FillMode mode = c.previous ? FillMode::FillFromPrev : FillMode::FillFromNext;
    auto on_replica = run_fill_replica(db.string(), "t", {"id", "m"}, r, mode);
    ASSERT_TRUE(on_replica) << on_replica.error();
    auto on_server = run_fill_live(table(name), {"id", "m"}, r, mode);
    ASSERT_TRUE(on_server) << on_server.error();
    EXPECT_EQ(*on_server, *on_replica);
    // A tab is shown as TAB (the MariaDB client's output separates with tabs).
    const std::string replica =
        test::sqlite3(db, "SELECT group_concat(COALESCE(replace(m, char(9), 'TAB'), '~'), '|') FROM (SELECT m FROM t ORDER BY id);")
            .out;
    const std::string live =
        client(pg() ? "SELECT string_agg(COALESCE(replace(m, chr(9), 'TAB'), '~'), '|' ORDER BY id) FROM " + q(name)
                    : "SELECT GROUP_CONCAT(COALESCE(REPLACE(m, CHAR(9), 'TAB'), '~') ORDER BY id SEPARATOR '|') FROM " + q(name));
    EXPECT_EQ(replica, std::string(c.want) + "\n");
    EXPECT_EQ(live, replica);
    sql("DROP TABLE " + q(name));
  }
}

// A clone of a table with a serial key draws its keys from a sequence of its own: both start where
// they stand, and the source can still be dropped.
TEST_P(LiveOps, CloneOfASerialKeyHasItsOwnSequence) {
  const std::string name = "ser \"x";
  sql(std::string("CREATE TABLE ") + q(name) + (pg() ? " (id serial PRIMARY KEY, v text)" : " (id int AUTO_INCREMENT PRIMARY KEY, v text)"));
  sql("INSERT INTO " + q(name) + " (v) VALUES ('a'), ('b'), ('c')");
  ASSERT_TRUE(clone_table_live(table(name), name + " copy"));
  sql("INSERT INTO " + q(name + " copy") + " (v) VALUES ('x'), ('y')");
  sql("INSERT INTO " + q(name) + " (v) VALUES ('d')");
  EXPECT_EQ(client("SELECT id FROM " + q(name + " copy") + " ORDER BY id"), "1\n2\n");
  EXPECT_EQ(client("SELECT id FROM " + q(name) + " ORDER BY id"), "1\n2\n3\n4\n");
  sql("DROP TABLE " + q(name));
  sql("INSERT INTO " + q(name + " copy") + " (v) VALUES ('z')");
  EXPECT_EQ(client("SELECT max(id) FROM " + q(name + " copy")), "3\n");
  sql("DROP TABLE " + q(name + " copy"));
}

TEST_P(LiveOps, ClearCloneAndRename) {
  const std::string name = kOdd + "ops";
  make_table(name);
  sql("INSERT INTO " + q(name) + " VALUES ('a', 'x', 'y'), ('b', 'x', 'y')");

  ASSERT_TRUE(clone_table_live(table(name), " " + name + " copy "));
  EXPECT_EQ(client("SELECT count(*) FROM " + q(name + " copy")), "0\n");
  // The clone has the source's key: a repeated key is refused.
  sql("INSERT INTO " + q(name + " copy") + " VALUES ('a', '1', '2')");
  EXPECT_FALSE(sp::execute_sql(table(name).params, "lab", "INSERT INTO " + q(name + " copy") + " VALUES ('a', '1', '2')"));
  EXPECT_EQ(clone_table_live(table(name), name).error(), "New table name must differ from the source.");

  auto cleared = clear_table_live(table(name));
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(*cleared);  // TRUNCATE tells no count, and none is made up
  EXPECT_EQ(client("SELECT count(*) FROM " + q(name)), "0\n");

  EXPECT_TRUE(rename_table_live(table(name), "  " + name + "  "));  // same name: no statement
  ASSERT_TRUE(rename_table_live(table(name), name + " new"));
  EXPECT_EQ(client("SELECT count(*) FROM " + q(name + " new")), "0\n");
  auto gone = clear_table_live(table(name));
  ASSERT_FALSE(gone);
}

TEST_P(LiveOps, JobsReportThroughTheRunner) {
  const std::string name = kOdd + "job";
  make_table(name);
  test::TempDir dir;
  test::write_file(dir / "in.csv", "KEY,Value\nx1,\"quote ' and \\\\\"\n");
  jobs::JobRunner runner;
  SyncJobs sync;
  SyncRequest r;
  r.op = SyncOp::Import;
  r.target = table(name);
  r.source_path = (dir / "in.csv").string();
  r.columns = {"k ey", "v`al\"", "note"};
  r.mapping = {"KEY", "Value", ""};
  ASSERT_TRUE(sync.dispatch(runner, r, AppLocale::En));
  runner.wait_idle();
  auto done = sync.poll();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].outcome.message, "Imported 1 row into `lab." + name + "`");
  EXPECT_EQ(dump(name, "*"), "x1|quote ' and \\\\|dflt\n");

  r.op = SyncOp::Rename;
  r.new_name = "renamed";
  ASSERT_TRUE(sync.dispatch(runner, r, AppLocale::En));
  runner.wait_idle();
  done = sync.poll();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].outcome.message, "Renamed `lab." + name + "` → `lab.renamed`");
  // A failing job's text is the driver's; no password appears in it.
  r.op = SyncOp::Clear;
  auto wrong = table(name);
  wrong.params.password = "hunter2-secret";
  r.target = wrong;
  ASSERT_TRUE(sync.dispatch(runner, r, AppLocale::En));
  runner.wait_idle();
  done = sync.poll();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].outcome.kind, SyncOutcome::Kind::Failed);
  EXPECT_EQ(done[0].outcome.message.find("hunter2"), std::string::npos) << done[0].outcome.message;
}

// Tables of hard types on each server, exported by every format a user can reach and imported
// back by Import data into an empty table of the same types, read identical through psql and the
// mariadb client: NULL apart from the empty text, bytes with NULs, CR and CR LF inside values.
TEST_P(LiveOps, EveryExportFormatImportsBackTheSameValues) {
  // The last row is half NULL: a workbook's table ends at a sparser row.
  if (pg()) {
    sql("CREATE TYPE rt_mood AS ENUM ('sad', 'ok', 'happy'); CREATE DOMAIN rt_pos AS integer CHECK (VALUE > 0);"
        "CREATE TABLE rt_src (id int PRIMARY KEY, n numeric, f float8, b bytea, j json, a text[], r int4range, "
        "iv interval, tz timestamptz, e rt_mood, d rt_pos, bt bit(8), t text, rtl text, tnn text NOT NULL DEFAULT '');"
        "INSERT INTO rt_src VALUES "
        "(1, 123456789012345678901234567890.123456789, 1e308, decode('00410042ff00', 'hex'), '{\"a\": [1, \"x\"]}', "
        "  ARRAY['q\"uote', NULL, 'c,d'], '[1,5)', '-1 day +02:03:04.5', '2024-03-10 02:30:00+05:45', 'happy', 7, "
        "  B'10100101', E'a\\r\\nb\\rc,\"q\"\\tz', 'שלום עולם', ''),"
        "(2, -0.000000000000000000000000000001, '-0', decode('', 'hex'), '[]', '{}', 'empty', '0', '1999-12-31 23:59:59.999999+14', "
        "  'sad', 1, B'00000000', '', '', 'x'),"
        "(3, 5e-324, 'NaN', decode('00', 'hex'), 'null', '{\"\"}', '(,)', '1 year 2 mons', '0001-01-01 00:00:00+00', 'ok', 2, "
        "  B'11111111', ' lead and trail ', E'\\u200fمرحبا', 'y'),"
        "(4, 1, '-Infinity', NULL, NULL, NULL, NULL, '00:00:00.000001', NULL, 'ok', 3, NULL, NULL, "
        "  'אחרון', 'z')");
  } else {
    sql("CREATE TABLE rt_src (id int PRIMARY KEY, n DECIMAL(65,30), f DOUBLE, b BLOB, vb VARBINARY(16), bt BIT(64), "
        "dt DATETIME(6), tm TIME(6), j JSON, e ENUM('sad','ok','happy'), y YEAR, t TEXT, u VARCHAR(40), "
        "tnn VARCHAR(10) NOT NULL DEFAULT '') CHARACTER SET utf8mb4;"
        "INSERT INTO rt_src VALUES "
        "(1, 12345678901234567890123456789012345.123456789012345678901234567890, 1e308, X'00410042FF00', X'00', "
        "  b'1010000000000000000000000000000000000000000000000000000000000101', '2024-02-29 23:59:59.999999', "
        "  '-838:59:59.000000', '{\"a\": [1, \"x\"]}', 'happy', 2024, "
        "  CONCAT('a', CHAR(13), CHAR(10), 'b', CHAR(13), 'c,\"q\"', CHAR(9), 'z'), 'emoji 😀 עולם', ''),"
        "(2, -0.000000000000000000000000000001, -0.0, X'', X'', 0, '1000-01-01 00:00:00.000000', '-00:00:00.000001', "
        "  '[]', 'sad', 1901, '', '', 'x'),"
        "(3, 0, 2.2250738585072014e-308, X'00', X'FF00', b'1', '9999-12-31 23:59:59.000000', '838:59:59.000000', "
        "  'null', 'ok', 2155, ' lead and trail ', 'back\\\\slash', 'y'),"
        "(4, 1, -1.5, NULL, NULL, NULL, NULL, NULL, NULL, 'ok', NULL, NULL, 'u', 'z')");
  }
  // Every value, NULL told apart, between unambiguous separators.
  auto exact = [&](const std::string& name) {
    const auto& l = login();
    const std::string query = "SELECT * FROM " + q(name) + " ORDER BY id";
    std::string cmd;
    if (pg()) {
      ::setenv("PGPASSWORD", l.password.c_str(), 1);
      cmd = test::sh_quote(g_pg->psql().string()) + " -h 127.0.0.1 -p " + std::to_string(l.port) + " -U " + l.user +
            " -d lab -X -A -t -P null='<NULL>' -F $'\\x1f' -R $'\\x1e' -c " + test::sh_quote(query);
    } else {
      cmd = "mariadb -h 127.0.0.1 -P " + std::to_string(l.port) + " -u " + l.user + " -p" + test::sh_quote(l.password) +
            " -N -B -r lab -e " + test::sh_quote(query);
    }
    const auto r = test::run("bash -c " + test::sh_quote(cmd));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  };
  const std::string want = exact("rt_src");
  ASSERT_NE(want.find(pg() ? "<NULL>" : "NULL"), std::string::npos) << want;
  struct Format {
    const char* name;
    workspace::ExportFileFormat out;
    SyncSourceFormat in;
    const char* custom;
  };
  const Format formats[] = {
      {"t.csv", workspace::ExportFileFormat::delimited(","), SyncSourceFormat::CsvComma, ""},
      {"s.csv", workspace::ExportFileFormat::delimited(";"), SyncSourceFormat::CsvSemicolon, ""},
      {"t.tsv", workspace::ExportFileFormat::delimited("\t"), SyncSourceFormat::Tsv, ""},
      {"p.txt", workspace::ExportFileFormat::delimited("|"), SyncSourceFormat::Pipe, ""},
      {"c.csv", workspace::ExportFileFormat::delimited("¦"), SyncSourceFormat::Custom, "¦"},
      {"t.json", workspace::ExportFileFormat::json(), SyncSourceFormat::Json, ""},
      {"t.xlsx", workspace::ExportFileFormat::xlsx(), SyncSourceFormat::Xlsx, ""},
      {"t.xls", workspace::ExportFileFormat::xls(), SyncSourceFormat::Xls, ""},
  };
  test::TempDir dir;
  jobs::JobState state{"export", {}};
  jobs::JobContext ctx{state};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    sql(pg() ? "CREATE TABLE rt_dst (LIKE rt_src INCLUDING ALL)" : "CREATE TABLE rt_dst LIKE rt_src");
    sp::ExportSource source{table("rt_src").params, "lab", "rt_src", {}, std::nullopt, nullptr};
    source.view.sort = {{"id", true, false}};
    auto done = sp::run_file_export(source, dir / f.name, f.out, ctx);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->rows, 4u);
    auto read = read_sync_source(dir / f.name, f.in, f.custom);
    ASSERT_TRUE(read) << read.error();
    const sp::LiveTable dst = table("rt_dst");
    auto columns = sp::list_columns(dst.params, "lab", "rt_dst");
    ASSERT_TRUE(columns) << columns.error();
    auto mapped = apply_sync_mapping(read->headers, std::move(read->rows), *columns, *columns);
    ASSERT_TRUE(mapped) << mapped.error();
    auto n = import_rows_live(dst, *mapped, false, {});
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 4u);
    // A workbook keeps no empty text: there the empty text of a column that takes NULL is NULL.
    if (f.in == SyncSourceFormat::Xlsx || f.in == SyncSourceFormat::Xls)
      sql(pg() ? "UPDATE rt_dst SET t = '', rtl = '' WHERE id = 2" : "UPDATE rt_dst SET t = '', u = '' WHERE id = 2");
    EXPECT_EQ(exact("rt_dst"), want);
    sql("DROP TABLE rt_dst");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LiveOps, ::testing::Values(sp::DbEngine::Postgres, sp::DbEngine::Mysql),
                         [](const auto& info) { return info.param == sp::DbEngine::Postgres ? "Postgres" : "Mariadb"; });

TEST(LiveOpsMariaDb, TellsWhetherATableCanRollBack) {
  ASSERT_TRUE(g_my);
  const auto& l = g_my->login();
  ASSERT_TRUE(g_my->run_sql("lab", "CREATE TABLE `my isam'` (a int) ENGINE=MyISAM; CREATE TABLE inno (a int) ENGINE=InnoDB;"));
  auto live = [&](const std::string& name) {
    return sp::LiveTable{sp::ConnectionParams{l.host, l.port, l.user, l.password, std::nullopt, sp::DbEngine::Mysql},
                         "lab", name, sp::DbEngine::Mysql};
  };
  auto myisam = live_table_transactional(live("my isam'"));
  ASSERT_TRUE(myisam) << myisam.error();
  EXPECT_FALSE(*myisam);
  auto inno = live_table_transactional(live("inno"));
  ASSERT_TRUE(inno) << inno.error();
  EXPECT_TRUE(*inno);
}

sp::LiveTable mariadb_table(const std::string& name) {
  const auto& l = g_my->login();
  return sp::LiveTable{sp::ConnectionParams{l.host, l.port, l.user, l.password, std::nullopt, sp::DbEngine::Mysql},
                       "lab", name, sp::DbEngine::Mysql};
}

std::string mariadb_client(const std::string& query) {
  const auto& l = g_my->login();
  return test::run("mariadb -h 127.0.0.1 -P " + std::to_string(l.port) + " -u " + l.user + " -p" +
                   test::sh_quote(l.password) + " -N -B -r lab -e " + test::sh_quote(query))
      .out;
}

MappedRows id_and_value(const std::vector<std::string>& values) {
  MappedRows m;
  m.columns = {"id", "c"};
  for (std::size_t i = 0; i < values.size(); ++i) m.rows.push_back({std::to_string(i + 1), values[i]});
  return m;
}

// A value the server would change is refused, with its row, column and value, and the table keeps
// what it held; every other value is stored as written. Alike for tables with and without
// transactions and whatever the server's own sql_mode.
TEST(LiveImportMariaDb, AValueIsStoredAsWrittenOrRefused) {
  ASSERT_TRUE(g_my);
  struct Value {
    const char* type;
    const char* fine;  // a value stored as written, sent in the row before
    const char* value;
    bool stored;
  };
  const Value values[] = {
      {"INT", "7", "42", true},
      {"INT", "7", "12abc", false},
      {"INT", "7", "99999999999", false},
      {"DATE", "2024-01-02", "2024-03-04", true},
      {"DATE", "2024-01-02", "03/04/2024", false},
      {"DATE", "2024-01-02", "garbage", false},
      {"VARCHAR(5)", "abc", "toolo", true},
      {"VARCHAR(5)", "abc", "toolongvalue", false},
      {"DECIMAL(5,2)", "1.50", "2.25", true},
      {"DECIMAL(5,2)", "1.50", "1.005", false},  // rounded to the scale
      {"DECIMAL(20,0)", "1", "123456789012345678901234567890", false},
  };
  int n = 0;
  for (const char* mode : {"DEFAULT", "''"}) {
    ASSERT_TRUE(g_my->run_sql("mysql", std::string("SET GLOBAL sql_mode = ") + mode));
    for (const char* engine : {"InnoDB", "MyISAM", "Aria"})
      for (const Value& v : values) {
        SCOPED_TRACE(testing::Message() << mode << " " << engine << " " << v.type << " " << v.value);
        const std::string name = "val" + std::to_string(++n);
        ASSERT_TRUE(g_my->run_sql("lab", "CREATE TABLE " + name + " (id INT, c " + v.type + ") ENGINE=" + engine +
                                             "; INSERT INTO " + name + " VALUES (0, NULL);"));
        auto r = import_rows_live(mariadb_table(name), id_and_value({v.fine, v.value}), false, {});
        if (v.stored) {
          ASSERT_TRUE(r) << r.error();
          EXPECT_EQ(*r, 2u);
          EXPECT_EQ(mariadb_client("SELECT c FROM " + name + " WHERE id > 0 ORDER BY id"),
                    std::string(v.fine) + "\n" + v.value + "\n");
        } else {
          ASSERT_FALSE(r);
          EXPECT_NE(r.error().find(std::string("Row 2 of the file, column 'c', value '") + v.value + "'"),
                    std::string::npos)
              << r.error();
          EXPECT_NE(r.error().find("Nothing was imported."), std::string::npos) << r.error();
          EXPECT_EQ(mariadb_client("SELECT count(*) FROM " + name), "1\n");
        }
      }
  }
  ASSERT_TRUE(g_my->run_sql("mysql", "SET GLOBAL sql_mode = 'NO_BACKSLASH_ESCAPES'"));
}

// What a column's type would change without a warning (a decimal past its scale, a fraction of a
// second past the time's precision, trailing blanks past a length, a date's time of day) is
// refused on both servers before anything is written; the same values within the type's limits
// are stored.
TEST(LiveImport, AValueTheServerWouldChangeSilentlyIsRefused) {
  ASSERT_TRUE(g_pg);
  ASSERT_TRUE(g_my);
  struct Value {
    sp::DbEngine engine;
    const char* type;
    const char* value;
    const char* stored;  // read back as text; none: refused
    const char* kept = nullptr;  // what the refusal says the server would store; none: the server refused
  };
  const auto pg = sp::DbEngine::Postgres, my = sp::DbEngine::Mysql;
  const Value values[] = {
      {pg, "numeric(5,2)", "1.005", nullptr, "1.01"},
      {pg, "numeric(5,2)", "1.005e0", nullptr, "1.01"},
      {pg, "numeric(5,2)", "1.500", "1.50"},
      {pg, "numeric(5,2)", "15e-1", "1.50"},
      {pg, "money_dom", "1.005e0", nullptr, "1.01"},
      {pg, "money", "1.005", nullptr, "$1.01"},
      {pg, "numeric(5,2)[]", "{1.005e0,2}", nullptr, "{1.01,2.00}"},
      {pg, "numeric(5,2)[]", "{1.5,2}", "{1.50,2.00}"},
      {pg, "timestamp(0)", "2024-01-05 10:00:00.7", nullptr, "2024-01-05 10:00:01"},
      {pg, "timestamp(0)", "2024-01-05 10:00:00.0", "2024-01-05 10:00:00"},
      {pg, "timestamptz(0)", "2024-05-01 10:00:00.5+00", nullptr, "2024-05-01 10:00:01+00"},
      {pg, "interval second(0)", "1.5 seconds", nullptr, "00:00:02"},
      {pg, "interval second(0)", "2 seconds", "00:00:02"},
      {pg, "varchar(5)", "abcde   ", nullptr, "abcde"},
      {pg, "date", "2024-01-05 10:00:00", nullptr, "2024-01-05"},
      {pg, "date", "2024-01-05", "2024-01-05"},
      {pg, "real", "0.1", "0.1"},
      {pg, "mood", "sad", "sad"},
      {pg, "json", "{\"a b\": 1}", "{\"a b\": 1}"},
      {my, "DATETIME", "2024-01-05 10:00:00.7", nullptr, "2024-01-05 10:00:00"},
      {my, "DATETIME(1)", "2024-01-05 10:00:00.7", "2024-01-05 10:00:00.7"},
      {my, "TIME", "10:00:00.5", nullptr, "10:00:00"},
      {my, "INT", "1.5", nullptr, "2"},
      {my, "INT", "15e-1", nullptr, "2"},
      {my, "INT", "2e0", "2"},
      {my, "DOUBLE(5,2)", "1.005", nullptr, "1.00"},
      {my, "DECIMAL(5,2)", "1.005e0", nullptr, nullptr},  // the server's own note refuses it
      {my, "DECIMAL(5,2)", "15e-1", "1.50"},
      {my, "FLOAT", "0.1", "0.1"},
      {my, "ENUM('a','b')", "b", "b"},
      {my, "CHAR(3)", "ab", "ab"},
  };
  const auto& pl = g_pg->login();
  const auto& ml = g_my->login();
  int n = 0;
  for (const Value& v : values) {
    SCOPED_TRACE(testing::Message() << (v.engine == pg ? "PostgreSQL " : "MariaDB ") << v.type << " " << v.value);
    const std::string name = "quiet" + std::to_string(++n);
    const auto& l = v.engine == pg ? pl : ml;
    const sp::LiveTable live{sp::ConnectionParams{l.host, l.port, l.user, l.password, std::nullopt, v.engine}, "lab",
                             name, v.engine};
    std::string create = "CREATE TABLE " + name + " (id INT, c " + v.type + ")";
    if (n == 1 && v.engine == pg)
      create = "CREATE TYPE mood AS ENUM ('happy', 'sad'); CREATE DOMAIN money_dom AS numeric(5,2); " + create;
    ASSERT_TRUE(v.engine == pg ? g_pg->run_sql("lab", create) : g_my->run_sql("lab", create));
    auto r = import_rows_live(live, id_and_value({v.value}), false, {});
    auto back = sp::query_rows(live.params, "lab", "SELECT c FROM " + name, 5);
    ASSERT_TRUE(back) << back.error();
    if (v.stored) {
      ASSERT_TRUE(r) << r.error();
      ASSERT_EQ(back->rows.size(), 1u);
      EXPECT_EQ(back->rows[0][0], v.stored);
    } else {
      ASSERT_FALSE(r);
      const std::string said = v.kept ? std::string("Value '") + v.value +
                                            "' in row 1 of the file, column 'c': the server would store '" + v.kept + "'."
                                      : std::string("Row 1 of the file, column 'c', value '") + v.value + "'";
      EXPECT_NE(r.error().find(said), std::string::npos) << r.error();
      EXPECT_TRUE(r.error().ends_with("Nothing was imported.")) << r.error();
      EXPECT_TRUE(back->rows.empty());
    }
  }
}

// A table without transactions that refuses a row only once it is written to (a trigger the check
// on a copy does not have) keeps what went in: the failure says how many rows that is, and that the
// rows it held before are gone.
TEST(LiveImportMariaDb, AFailureAfterTheFirstWriteSaysWhatWentIn) {
  ASSERT_TRUE(g_my);
  ASSERT_TRUE(g_my->run_sql("lab",
                            "CREATE TABLE half (id INT PRIMARY KEY, c VARCHAR(10)) ENGINE=MyISAM;"
                            "INSERT INTO half VALUES (-1, 'old'), (-2, 'old');"
                            "\nDELIMITER //\nCREATE TRIGGER half_stop BEFORE INSERT ON half FOR EACH ROW "
                            "IF NEW.id = 900 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no 900'; END IF //\n"
                            "DELIMITER ;\n"));
  std::vector<std::string> values(1000, "v");
  auto r = import_rows_live(mariadb_table("half"), id_and_value(values), true, {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("no 900"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("899 rows of this import went in and stay (rows 1 to 899 of the file)"), std::string::npos)
      << r.error();
  EXPECT_NE(r.error().find("The rows it held before were deleted."), std::string::npos) << r.error();
  EXPECT_EQ(mariadb_client("SELECT count(*), min(id), max(id) FROM half"), "899\t1\t899\n");
}

// A view over a table that cannot roll back counts as one: a failure while its rows go in says
// how many stay, never "Nothing was imported."
TEST(LiveImportMariaDb, AViewOverATableWithoutTransactionsSaysWhatWentIn) {
  ASSERT_TRUE(g_my);
  ASSERT_TRUE(g_my->run_sql("lab",
                            "CREATE TABLE under (id INT PRIMARY KEY, c VARCHAR(10)) ENGINE=MyISAM;"
                            "CREATE VIEW over_under AS SELECT id, c FROM under;"
                            "\nDELIMITER //\nCREATE TRIGGER under_stop BEFORE INSERT ON under FOR EACH ROW "
                            "IF NEW.id = 900 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no 900'; END IF //\n"
                            "DELIMITER ;\n"));
  auto tx = live_table_transactional(mariadb_table("over_under"));
  ASSERT_TRUE(tx) << tx.error();
  EXPECT_FALSE(*tx);
  auto r = import_rows_live(mariadb_table("over_under"), id_and_value(std::vector<std::string>(1000, "v")), false, {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("899 rows of this import went in and stay"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("Nothing was imported."), std::string::npos) << r.error();
  EXPECT_EQ(mariadb_client("SELECT count(*) FROM under"), "899\n");
}

// PostgreSQL names neither row nor column of a value it refuses: the import finds them.
TEST(LiveImportPostgres, ARefusedValueIsNamedWithItsRowAndColumn) {
  ASSERT_TRUE(g_pg);
  ASSERT_TRUE(g_pg->run_sql("lab", "CREATE TABLE typed (id int, c int, d date)"));
  const auto& l = g_pg->login();
  const sp::LiveTable live{sp::ConnectionParams{l.host, l.port, l.user, l.password, std::nullopt, sp::DbEngine::Postgres},
                           "lab", "typed", sp::DbEngine::Postgres};
  MappedRows m;
  m.columns = {"id", "c", "d"};
  for (int i = 1; i <= 300; ++i) m.rows.push_back({std::to_string(i), "7", i == 250 ? "2024-02-30" : "2024-01-02"});
  auto r = import_rows_live(live, m, false, {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Row 250 of the file, column 'd', value '2024-02-30'"), std::string::npos) << r.error();
  EXPECT_TRUE(r.error().ends_with("Nothing was imported.")) << r.error();
  auto back = sp::query_rows(live.params, "lab", "SELECT count(*) FROM typed", 1);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->rows.at(0).at(0), "0");
}

// The count of an import is the rows the server kept: a rule that does nothing instead keeps none,
// a trigger that drops even ids keeps half, and the shortfall is said.
TEST(LiveImportPostgres, TheCountIsWhatTheServerKept) {
  ASSERT_TRUE(g_pg);
  ASSERT_TRUE(g_pg->run_sql("lab",
                            "CREATE TABLE ruled (id int, c text); CREATE RULE nothing AS ON INSERT TO ruled DO INSTEAD NOTHING;"
                            "CREATE TABLE odd_only (id int, c text);"
                            "CREATE FUNCTION drop_even() RETURNS trigger LANGUAGE plpgsql AS "
                            "$$ BEGIN IF NEW.id % 2 = 0 THEN RETURN NULL; END IF; RETURN NEW; END $$;"
                            "CREATE TRIGGER odd_only_t BEFORE INSERT ON odd_only FOR EACH ROW EXECUTE FUNCTION drop_even();"));
  const auto& l = g_pg->login();
  auto live = [&](const std::string& name) {
    return sp::LiveTable{sp::ConnectionParams{l.host, l.port, l.user, l.password, std::nullopt, sp::DbEngine::Postgres},
                         "lab", name, sp::DbEngine::Postgres};
  };
  auto ruled = import_rows_live(live("ruled"), id_and_value(std::vector<std::string>(1000, "v")), false, {});
  ASSERT_TRUE(ruled) << ruled.error();
  EXPECT_EQ(*ruled, 0u);

  test::TempDir dir;
  std::string csv = "id,c\n";
  for (int i = 1; i <= 1000; ++i) csv += std::to_string(i) + ",v\n";
  test::write_file(dir / "in.csv", csv);
  jobs::JobRunner runner;
  SyncJobs sync;
  SyncRequest r;
  r.op = SyncOp::Import;
  r.target = live("odd_only");
  r.source_path = (dir / "in.csv").string();
  r.columns = {"id", "c"};
  r.mapping = {"id", "c"};
  ASSERT_TRUE(sync.dispatch(runner, r, AppLocale::En));
  runner.wait_idle();
  auto done = sync.poll();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].outcome.rows, 500u);
  EXPECT_EQ(done[0].outcome.message, "Imported only 500 of 1000 rows into `lab.odd_only`: the server kept 500.");
}

}  // namespace
}  // namespace wd::table_forge
