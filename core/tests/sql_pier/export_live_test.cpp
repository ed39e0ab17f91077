// Exports and the streamed worksheet refresh against a real PostgreSQL and a real MariaDB: files
// read back by Python's csv and json modules, the SQLite copy by the sqlite3 program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "db_servers.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/export_job.hpp"
#include "sql_pier/worksheet_refresh.hpp"

namespace wd::sql_pier {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// The same tables on both servers: names and values with quotes, delimiters, line feeds, CJK and
// NULL; an empty table; 1,200 numbered rows.
const char* kPgFixture = R"SQL(
CREATE DATABASE exp;
\c exp
CREATE TABLE "we""ird, tbl" (id int, "na,me" text, note text, cjk text);
INSERT INTO "we""ird, tbl" VALUES (1, 'plain', 'a"b', '中文テキスト'), (2, 'x,y;z|w', E'line\nfeed', NULL),
  (3, '', E'back\\slash', E'tab\tx'), (4, NULL, 'q''uote', '');
CREATE TABLE empty_t (a int, b text);
CREATE TABLE big (n int, label text);
INSERT INTO big SELECT g, 'row ' || g FROM generate_series(1, 1200) g;
CREATE TABLE "Users" (id int);
INSERT INTO "Users" VALUES (1);
CREATE TABLE users (id int);
INSERT INTO users VALUES (2), (3);
)SQL";

const char* kMyFixture = R"SQL(
CREATE DATABASE exp;
USE exp;
CREATE TABLE `we"ird, tbl` (id int, `na,me` text, note text, cjk text) CHARACTER SET utf8mb4;
INSERT INTO `we"ird, tbl` VALUES (1, 'plain', 'a"b', '中文テキスト'), (2, 'x,y;z|w', 'line\nfeed', NULL),
  (3, '', 'back\\slash', 'tab\tx'), (4, NULL, 'q''uote', '');
CREATE TABLE empty_t (a int, b text);
CREATE TABLE big (n int, label text);
INSERT INTO big SELECT seq, CONCAT('row ', seq) FROM seq_1_to_1200;
CREATE TABLE `Users` (id int);
INSERT INTO `Users` VALUES (1);
CREATE TABLE users (id int);
INSERT INTO users VALUES (2), (3);
)SQL";

const char* kWeird = "we\"ird, tbl";

std::unique_ptr<test_db::PostgresServer> g_pg;
std::unique_ptr<test_db::MariaDbServer> g_my;

class Servers : public ::testing::Environment {
 public:
  void SetUp() override {
    auto both = test_db::start_both(kPgFixture, kMyFixture);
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

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("wd_sp_export_" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path operator/(const std::string& n) const { return path / n; }
};

platform::ProcessResult run(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(spec);
  return r ? *r : platform::ProcessResult{};
}

Rows python_csv(const fs::path& file, const std::string& delimiter) {
  const auto r = run({"python3", "-c",
                      "import csv, json, sys\n"
                      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                      "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))\n",
                      file.string(), delimiter});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return nlohmann::json::parse(r.out).get<Rows>();
}

std::string sqlite(const fs::path& db, const std::string& sql) {
  const auto r = run({"sqlite3", db.string(), sql});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

class Export : public ::testing::TestWithParam<DbEngine> {
 protected:
  void SetUp() override { ASSERT_TRUE(g_pg && g_my) << "test servers are not running"; }
  ConnectionParams p() const {
    const auto& l = GetParam() == DbEngine::Postgres ? g_pg->login() : g_my->login();
    return ConnectionParams{l.host, l.port, l.user, l.password, std::nullopt, GetParam()};
  }
  ExportSource source(const std::string& table) const {
    ExportSource s{p(), "exp", table, {}, std::nullopt, nullptr};
    return s;
  }
  static workspace::WorksheetView sorted_by(const std::string& column, bool descending = false) {
    workspace::WorksheetView v;
    v.sort = {{column, true, descending}};
    return v;
  }
  jobs::JobState state_{"export", {}};
  jobs::JobContext ctx_{state_};
  TempDir dir_;
};

void add_contains(workspace::WorksheetView& view, const std::string& column, const std::string& value) {
  workspace::append_filter_condition(view.filter, view.next_filter_id, column);
  std::get<lists::FilterCondition>(view.filter.children.back().node).value = value;
}

const Rows kWeirdRows{
    {"id", "na,me", "note", "cjk"},
    {"1", "plain", "a\"b", "中文テキスト"},
    {"2", "x,y;z|w", "line\nfeed", ""},
    {"3", "", "back\\slash", "tab\tx"},
    {"4", "", "q'uote", ""},
};

TEST_P(Export, DelimitedAndJsonFilesReadBackByPython) {
  auto src = source(kWeird);
  src.view = sorted_by("id");
  for (const std::string delim : {",", ";", "\t", "|"}) {
    const auto file = dir_ / "weird.csv";
    auto done = run_file_export(src, file, workspace::ExportFileFormat::delimited(delim), ctx_);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->rows, 4u);
    EXPECT_EQ(python_csv(file, delim), kWeirdRows) << "delimiter " << delim;
  }
  const auto json_file = dir_ / "weird.json";
  ASSERT_TRUE(run_file_export(src, json_file, workspace::ExportFileFormat::json(), ctx_));
  const auto r = run({"python3", "-c",
                      "import json,sys\nd=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                      "print(json.dumps([list(d[0].keys())]+[list(o.values()) for o in d]))",
                      json_file.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // NULL is null, the empty text "".
  nlohmann::json want = kWeirdRows;
  want[2][3] = nullptr;
  want[4][1] = nullptr;
  EXPECT_EQ(nlohmann::json::parse(r.out), want);
}

TEST_P(Export, FilterSortAndFieldsOverEveryRow) {
  // Rows whose label holds "11", biggest number first, only the label column.
  workspace::WorksheetView view = sorted_by("n", true);
  add_contains(view, "label", "11");
  view.fields = {{"n", false}, {"label", true}};
  Rows expected{{"label"}};
  for (int n = 1200; n >= 1; --n)
    if (std::to_string(n).find("11") != std::string::npos) expected.push_back({"row " + std::to_string(n)});

  auto src = source("big");
  src.view = view;
  const auto file = dir_ / "big.csv";
  auto done = run_file_export(src, file, workspace::ExportFileFormat::delimited(","), ctx_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->rows, expected.size() - 1);
  EXPECT_EQ(python_csv(file, ","), expected);

  // Without a sort rule the passing rows go out as they arrive, in the statement's order.
  src.view.sort.clear();
  src.sql = "SELECT * FROM big ORDER BY n";
  auto ran = read_query_rows(p(), "exp", *src.sql, kSampleRowCap);
  ASSERT_TRUE(ran) << ran.error();
  src.held = std::make_shared<const QueryRows>(std::move(*ran));
  ASSERT_TRUE(run_file_export(src, file, workspace::ExportFileFormat::delimited(","), ctx_));
  auto got = python_csv(file, ",");
  std::reverse(expected.begin() + 1, expected.end());
  EXPECT_EQ(got, expected);
}

// A sort is kept however the rows arrive: rows already in order are written as they come, and
// rows that leave the order after many were written are read again and sorted.
TEST_P(Export, SortedExportsMatchASortOfEveryRow) {
  struct Case {
    const char* column;
    bool descending;
  };
  for (const Case c : {Case{"n", false}, Case{"label", false}, Case{"n", true}}) {
    SCOPED_TRACE(std::string(c.column) + (c.descending ? " descending" : ""));
    Rows expected;
    for (int n = 1; n <= 1200; ++n) expected.push_back({std::to_string(n), "row " + std::to_string(n)});
    const std::size_t key = std::string(c.column) == "n" ? 0 : 1;
    std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
      if (key == 0) return c.descending ? std::stoi(a[0]) > std::stoi(b[0]) : std::stoi(a[0]) < std::stoi(b[0]);
      return a[1] < b[1];
    });
    expected.insert(expected.begin(), {"n", "label"});
    auto src = source("big");
    src.view = sorted_by(c.column, c.descending);
    const auto file = dir_ / "sorted.csv";
    auto done = run_file_export(src, file, workspace::ExportFileFormat::delimited(","), ctx_);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->rows, 1200u);
    EXPECT_EQ(python_csv(file, ","), expected);
  }
}

// A table whose rows the server keeps out of key order (rows deleted and written again) is read in
// the view's order by the server itself: the rows stream to the file and none is held to sort.
TEST_P(Export, ASortedTableStreamsInTheServersOrder) {
  ASSERT_TRUE(execute_sql(p(), "exp", "CREATE TABLE moved (n int, label text)"));
  ASSERT_TRUE(execute_sql(p(), "exp", "INSERT INTO moved SELECT n, label FROM big"));
  ASSERT_TRUE(execute_sql(p(), "exp", "DELETE FROM moved WHERE n <= 100"));
  ASSERT_TRUE(execute_sql(p(), "exp", "INSERT INTO moved SELECT n, label FROM big WHERE n <= 100"));
  ASSERT_TRUE(execute_sql(p(), "exp", "INSERT INTO moved VALUES (NULL, 'no number')"));
  auto physical = query_rows(p(), "exp", "SELECT n FROM moved", std::nullopt);
  ASSERT_TRUE(physical);
  ASSERT_EQ(physical->rows.front()[0], "101") << "the fixture's rows are out of order";
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    Rows expected;
    for (int n = 1; n <= 1200; ++n) expected.push_back({std::to_string(n), "row " + std::to_string(n)});
    expected.insert(expected.begin(), {"", "no number"});  // NULL reads as the empty text, below every number
    if (descending) std::reverse(expected.begin(), expected.end());
    expected.insert(expected.begin(), {"n", "label"});
    auto src = source("moved");
    src.view = sorted_by("n", descending);
    auto done = run_file_export(src, dir_ / "moved.csv", workspace::ExportFileFormat::delimited(","), ctx_);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->rows, 1201u);
    EXPECT_FALSE(done->sorted_here) << "the rows were held and sorted instead of streamed";
    EXPECT_EQ(python_csv(dir_ / "moved.csv", ","), expected);
  }
  // A rule naming no column of the table is left to the view, as before.
  auto src = source("moved");
  src.view = sorted_by("gone");
  auto done = run_file_export(src, dir_ / "moved.csv", workspace::ExportFileFormat::delimited(","), ctx_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->rows, 1201u);
  ASSERT_TRUE(execute_sql(p(), "exp", "DROP TABLE moved"));
}

// A Run that kept only the start of its result is told as cut; its export writes every row the
// statement returns, read again inside a read-only transaction, where a write the query makes on
// the way is refused by the server and changes nothing.
TEST_P(Export, ACutRunIsExportedWholeOrRefused) {
  auto whole = read_query_rows(p(), "exp", "SELECT n, label FROM big", 1200);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_FALSE(whole->cut) << "exactly the cap is the whole result";
  auto ran = read_query_rows(p(), "exp", "SELECT n, label FROM big", 10);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->cut);
  EXPECT_EQ(ran->rows.size(), 10u);
  auto src = source("big");
  src.sql = "SELECT n, label FROM big";
  src.held = std::make_shared<const QueryRows>(std::move(*ran));
  src.rerun_agreed = true;
  auto done = run_file_export(src, dir_ / "cut.csv", workspace::ExportFileFormat::delimited(","), ctx_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->rows, 1200u);
  EXPECT_EQ(python_csv(dir_ / "cut.csv", ",").size(), 1201u);

  // A query that reads but calls a function that writes is read again inside a read-only
  // transaction, where the server refuses the write and nothing changes. (A statement that may
  // write itself is refused before anything is sent: the next test.)
  ASSERT_TRUE(execute_sql(p(), "exp", "CREATE TABLE wr (n int)"));
  if (GetParam() == DbEngine::Postgres) {
    ASSERT_TRUE(g_pg->run_sql("exp", "CREATE FUNCTION wr_add() RETURNS int LANGUAGE sql AS "
                                     "'INSERT INTO wr VALUES (1) RETURNING n';"));
  } else {
    ASSERT_TRUE(g_my->run_sql("exp", "DELIMITER //\nCREATE FUNCTION wr_add() RETURNS int MODIFIES SQL DATA BEGIN "
                                     "INSERT INTO wr VALUES (1); RETURN 1; END //\nDELIMITER ;\n"));
  }
  auto count = [&] {
    auto r = query_rows(p(), "exp", "SELECT COUNT(*) FROM wr", std::nullopt);
    return r && !r->rows.empty() ? r->rows[0][0] : std::string("?");
  };
  QueryRows held;
  held.columns = {"n"};
  held.rows = {{"1"}};
  held.cut = true;
  auto writer = source("wr");
  writer.sql = "SELECT wr_add() FROM big";
  writer.held = std::make_shared<const QueryRows>(held);
  writer.rerun_agreed = true;  // even then the read-only transaction stops what it sees
  auto refused = run_file_export(writer, dir_ / "wr.csv", workspace::ExportFileFormat::delimited(","), ctx_);
  ASSERT_FALSE(refused);
  // PostgreSQL: "cannot execute INSERT in a read-only transaction"; MariaDB: "Cannot execute
  // statement in a READ ONLY transaction".
  const std::string why = refused.error();
  EXPECT_TRUE(why.find("read-only transaction") != std::string::npos ||
              why.find("READ ONLY transaction") != std::string::npos)
      << why;
  EXPECT_EQ(count(), "0");
  EXPECT_FALSE(fs::exists(dir_ / "wr.csv"));
  ASSERT_TRUE(execute_sql(p(), "exp", "DROP FUNCTION wr_add"));
  ASSERT_TRUE(execute_sql(p(), "exp", "DROP TABLE wr"));

  // SQL Server has no such transaction: the export is refused before anything is sent.
  auto mssql = writer;
  mssql.params.engine = DbEngine::SqlServer;
  EXPECT_EQ(export_refusal(mssql),
            "The Run kept only the first 500,000 rows, and SQL Server cannot read the statement again without "
            "letting it write. Narrow the statement to fewer rows, or export the table.");
}

// A cut Run is read again for its export only when its statement only reads; any other statement
// (a procedure that writes in a transaction of its own, RETURNING, a data-changing WITH, EXPLAIN
// ANALYZE) is refused with the reason, and is never sent again.
TEST_P(Export, OnlyAStatementThatReadsIsReadAgain) {
  const bool pg = GetParam() == DbEngine::Postgres;
  ASSERT_TRUE(execute_sql(p(), "exp", "CREATE TABLE wr (n int)"));
  if (!pg) {
    ASSERT_TRUE(g_my->run_sql("exp",
                              "DELIMITER //\nCREATE PROCEDURE p_big() BEGIN START TRANSACTION; INSERT INTO wr VALUES (1); "
                              "COMMIT; SELECT n FROM big; END //\nDELIMITER ;\n"));
  }
  struct Kind {
    const char* sql;
    std::uint64_t rows;  // 0: refused
  };
  std::vector<Kind> kinds = {
      {"SELECT n FROM big", 1200},
      {"/* rows */ (SELECT n FROM big WHERE n <= 600) UNION ALL (SELECT n FROM big WHERE n > 600)", 1200},
      {"WITH t AS (SELECT n FROM big) SELECT n FROM t WHERE n > 200", 1000},
      {"VALUES (1), (2), (3)", 3},
      {"INSERT INTO wr VALUES (1), (2) RETURNING n", 0},
  };
  if (pg) {
    kinds.push_back({"TABLE big", 1200});
    kinds.push_back({"SHOW ALL", 0xffff});  // the server's count of settings, read below
    kinds.push_back({"EXPLAIN SELECT * FROM big ORDER BY n", 0xfffe});
    kinds.push_back({"WITH d AS (INSERT INTO wr VALUES (1) RETURNING n) SELECT n FROM d", 0});
    kinds.push_back({"EXPLAIN (ANALYZE) INSERT INTO wr VALUES (1), (2)", 0});
    kinds.push_back({"SELECT 'DELETE' AS \"UPDATE\" FROM big", 1200});  // the words are quoted
  } else {
    kinds.push_back({"SHOW DATABASES", 0xffff});
    kinds.push_back({"EXPLAIN SELECT * FROM big a JOIN big b ON a.n = b.n", 0xfffe});
    kinds.push_back({"CALL p_big()", 0});
    kinds.push_back({"SELECT `DELETE` FROM (SELECT n AS `DELETE` FROM big) t # INSERT", 1200});
  }
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.sql);
    auto src = source("big");
    src.sql = k.sql;
    QueryRows held;
    if (k.rows) {
      auto whole = read_query_rows(p(), "exp", k.sql, 100000);
      ASSERT_TRUE(whole) << whole.error();
      ASSERT_GT(whole->rows.size(), 1u);
      auto ran = read_query_rows(p(), "exp", k.sql, 1);
      ASSERT_TRUE(ran) << ran.error();
      ASSERT_TRUE(ran->cut);
      held = std::move(*ran);
      const std::uint64_t expected = k.rows >= 0xfffe ? whole->rows.size() : k.rows;
      src.held = std::make_shared<const QueryRows>(std::move(held));
      // Sent again only on the person's word.
      EXPECT_TRUE(export_needs_rerun_word(src));
      ASSERT_TRUE(export_refusal(src));
      EXPECT_FALSE(run_file_export(src, dir_ / "unasked.csv", workspace::ExportFileFormat::delimited(","), ctx_));
      EXPECT_FALSE(fs::exists(dir_ / "unasked.csv"));
      src.rerun_agreed = true;
      EXPECT_FALSE(export_needs_rerun_word(src));
      auto done = run_file_export(src, dir_ / "kind.csv", workspace::ExportFileFormat::delimited(","), ctx_);
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(done->rows, expected);
    } else {
      // The Run's rows, as a Run that kept the first one would hold them.
      held.columns = {"n"};
      held.rows = {{"1"}};
      held.cut = true;
      src.held = std::make_shared<const QueryRows>(std::move(held));
      const auto refusal = export_refusal(src);
      ASSERT_TRUE(refusal);
      EXPECT_NE(refusal->find("does not only read, so it is not sent again"), std::string::npos) << *refusal;
      auto done = run_file_export(src, dir_ / "refused.csv", workspace::ExportFileFormat::delimited(","), ctx_);
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), *refusal);
      EXPECT_FALSE(fs::exists(dir_ / "refused.csv"));
      auto written = query_rows(p(), "exp", "SELECT COUNT(*) FROM wr", std::nullopt);
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(written->rows.at(0).at(0), "0");
    }
  }
  ASSERT_TRUE(execute_sql(p(), "exp", "DROP TABLE wr"));
  if (!pg) {
    ASSERT_TRUE(execute_sql(p(), "exp", "DROP PROCEDURE p_big"));
  }
}

// A cut Run of a SELECT that writes through another connection (dblink), which no read-only
// transaction stops: the export does not send it again until the person agrees, and the server's
// log shows one execution until then. A SELECT … FOR UPDATE, which a read-only transaction
// refuses, is told in the export's own words.
TEST(ExportPostgres, ACutRunIsSentAgainOnlyOnThePersonsWord) {
  ASSERT_TRUE(g_pg);
  const auto& l = g_pg->login();
  const ConnectionParams pp{l.host, l.port, l.user, l.password, std::nullopt, DbEngine::Postgres};
  ASSERT_TRUE(execute_sql(pp, "exp", "CREATE EXTENSION IF NOT EXISTS dblink"));
  ASSERT_TRUE(execute_sql(pp, "exp", "CREATE TABLE hits (n int)"));
  const std::string conn = "host=127.0.0.1 port=" + std::to_string(l.port) + " user=" + l.user + " password=" +
                           l.password + " dbname=exp";
  const std::string writes = "SELECT n, (SELECT x FROM dblink('" + conn +
                             "', 'INSERT INTO hits VALUES (1) RETURNING 1') AS d(x int)) AS w FROM big WHERE n = 1 "
                             "UNION ALL SELECT n, 0 FROM big WHERE n > 1";
  auto ran = read_query_rows(pp, "exp", writes, 1);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->cut);
  auto hits = [&] {
    auto r = query_rows(pp, "exp", "SELECT COUNT(*) FROM hits", 1);
    return r ? r->rows.at(0).at(0) : r.error();
  };
  ASSERT_EQ(hits(), "1");
  TempDir dir;
  jobs::JobState state{"export", {}};
  jobs::JobContext ctx{state};
  ExportSource src;
  src.params = pp;
  src.database = "exp";
  src.table = "big";
  src.sql = writes;
  src.held = std::make_shared<const QueryRows>(std::move(*ran));
  ASSERT_TRUE(export_needs_rerun_word(src));
  auto unasked = run_file_export(src, dir / "w.csv", workspace::ExportFileFormat::delimited(","), ctx);
  ASSERT_FALSE(unasked);
  EXPECT_FALSE(fs::exists(dir / "w.csv"));
  EXPECT_EQ(hits(), "1");
  src.rerun_agreed = true;
  auto agreed = run_file_export(src, dir / "w.csv", workspace::ExportFileFormat::delimited(","), ctx);
  ASSERT_TRUE(agreed) << agreed.error();
  EXPECT_EQ(agreed->rows, 1200u);
  EXPECT_EQ(hits(), "2");  // once more, as agreed

  auto locks = read_query_rows(pp, "exp", "SELECT n FROM big FOR UPDATE", 1);
  ASSERT_TRUE(locks) << locks.error();
  src.sql = "SELECT n FROM big FOR UPDATE";
  src.held = std::make_shared<const QueryRows>(std::move(*locks));
  auto refused = run_file_export(src, dir / "l.csv", workspace::ExportFileFormat::delimited(","), ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("The Run kept only the first 500,000 rows, and the statement cannot be read again "
                                  "without the right to write",
                                  0),
            0u)
      << refused.error();
  EXPECT_FALSE(fs::exists(dir / "l.csv"));
  ASSERT_TRUE(execute_sql(pp, "exp", "DROP TABLE hits"));
}

TEST_P(Export, EmptyTableHasItsHeaderAndFailuresKeepTheOldFile) {
  const auto file = dir_ / "empty.csv";
  auto done = run_file_export(source("empty_t"), file, workspace::ExportFileFormat::delimited(","), ctx_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->rows, 0u);
  EXPECT_EQ(python_csv(file, ","), (Rows{{"a", "b"}}));

  auto bad = source("no_such_table");
  auto failed = run_file_export(bad, file, workspace::ExportFileFormat::json(), ctx_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(python_csv(file, ","), (Rows{{"a", "b"}})) << "the earlier export is untouched";

  state_.cancel();
  auto cancelled = run_file_export(source("big"), dir_ / "never.csv", workspace::ExportFileFormat::delimited(","), ctx_);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Export cancelled.");
  EXPECT_FALSE(fs::exists(dir_ / "never.csv"));
}

TEST_P(Export, SqliteCopyKeepsNullsNamesAndEveryRow) {
  const auto file = dir_ / "copy.sqlite";
  { std::ofstream(file) << "an older file"; }
  auto done = run_sqlite_copy(p(), "exp", {kWeird, "empty_t", "big"}, file, ctx_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->tables, 3u);
  EXPECT_EQ(state_.progress().done, 3u);
  EXPECT_EQ(sqlite(file, "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(sqlite(file, "SELECT count(*) FROM big; SELECT count(*) FROM empty_t;"), "1200\n0\n");
  EXPECT_EQ(sqlite(file, "SELECT id FROM \"we\"\"ird, tbl\" WHERE cjk IS NULL ORDER BY id;"
                         "SELECT id FROM \"we\"\"ird, tbl\" WHERE cjk = '' ORDER BY id;"
                         "SELECT typeof(\"na,me\") FROM \"we\"\"ird, tbl\" WHERE id = 4;"),
            "2\n4\nnull\n");
  EXPECT_EQ(sqlite(file, "SELECT note FROM \"we\"\"ird, tbl\" WHERE id = 2"), "line\nfeed\n");

  auto failed = run_sqlite_copy(p(), "exp", {"big", "no_such_table"}, file, ctx_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(sqlite(file, "SELECT count(*) FROM big"), "1200\n") << "the earlier copy is untouched";
}

// Names the server tells apart by letter case only are one name to SQLite: the second table gets
// a free name and the copy says so, with every row of both.
TEST_P(Export, SqliteCopyRenamesTablesThatDifferOnlyInCase) {
  const auto file = dir_ / "case.sqlite";
  auto done = run_sqlite_copy(p(), "exp", {"Users", "users", "big"}, file, ctx_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->tables, 3u);
  EXPECT_EQ(done->renamed, (std::vector<std::pair<std::string, std::string>>{{"users", "users_2"}}));
  // The status tells it in sentences of their own.
  EXPECT_EQ(sqlite_copy_done_text(AppLocale::En, *done),
            "Exported 3 table(s) to " + file.string() +
                ". Table users written as users_2: its name differs from another only in letter case.");
  EXPECT_EQ(sqlite(file, "SELECT group_concat(id) FROM \"Users\"; SELECT group_concat(id) FROM users_2;"
                         "SELECT count(*) FROM big;"),
            "1\n2,3\n1200\n");
}

TEST_P(Export, StreamedRefreshMatchesTheWholeResult) {
  workspace::WorksheetView view = sorted_by("label");
  add_contains(view, "label", "1");
  const std::string sql = select_all_sql(GetParam(), "big");
  auto streamed = read_worksheet_rows(p(), "exp", sql, view, 100);
  ASSERT_TRUE(streamed) << streamed.error();
  auto whole = query_rows(p(), "exp", sql, std::nullopt);
  ASSERT_TRUE(whole);
  const auto expected = shape_rows(std::move(*whole), view, 100);
  EXPECT_EQ(streamed->read, 1200u);
  EXPECT_EQ(streamed->total, expected.total);
  EXPECT_GT(streamed->total, 100u);
  EXPECT_EQ(streamed->rows.size(), 100u);
  EXPECT_EQ(streamed->rows, expected.rows);

  std::atomic<bool> cancel{true};
  EXPECT_FALSE(read_worksheet_rows(p(), "exp", sql, view, 500, &cancel));
}

// The worksheet's rows and a Run's rows carry their NULL marks, told apart from the empty text,
// sorted or not; the Run's rows export with them.
TEST_P(Export, RowsCarryTheirNullMarks) {
  // Rows 2 and 4 hold a NULL (cjk, na,me); rows 3 and 4 the empty text (na,me, cjk).
  const std::vector<std::vector<char>> by_id{{}, {0, 0, 0, 1}, {}, {0, 1, 0, 0}};
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "sorted down" : "sorted up");
    auto shown = read_worksheet_rows(p(), "exp", select_all_sql(GetParam(), kWeird), sorted_by("id", descending));
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_EQ(shown->null.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(shown->null[k], by_id[descending ? 3 - k : k]) << "row " << k;
  }
  const std::string run = "SELECT * FROM " + quote_ident(GetParam(), kWeird) + " ORDER BY id";
  auto ran = read_query_rows(p(), "exp", run, kSampleRowCap);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->null, by_id);
  auto src = source(kWeird);
  src.sql = run;
  src.held = std::make_shared<const QueryRows>(std::move(*ran));
  const auto file = dir_ / "run.csv";
  ASSERT_TRUE(run_file_export(src, file, workspace::ExportFileFormat::delimited(","), ctx_));
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\n2,\"x,y;z|w\",\"line\nfeed\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n4,,q'uote,\"\"\n"), std::string::npos) << text;
}

// An export of a sample statement writes the rows its Run held and never sends the statement
// again: counted on the server, a data-changing statement ran exactly once. One that returned no
// rows is refused with its reason, and so is a statement that was never run.
TEST_P(Export, ASampleStatementIsNeverSentAgain) {
  ASSERT_TRUE(execute_sql(p(), "exp", "CREATE TABLE ins (n int, v text)"));
  ASSERT_TRUE(execute_sql(p(), "exp", "INSERT INTO ins VALUES (1, 'one')"));
  auto count = [&] {
    auto r = query_rows(p(), "exp", "SELECT COUNT(*) FROM ins", std::nullopt);
    return r && !r->rows.empty() ? r->rows[0][0] : std::string("?");
  };
  struct Case {
    std::string sql;
    std::optional<std::string> refusal;  // none: the held rows are written
  };
  const std::string returning = "INSERT INTO ins VALUES (2, 'two') RETURNING n, v";
  const std::vector<Case> cases{
      {"INSERT INTO ins VALUES (2, 'two')",
       "The statement returned no rows, so there is nothing to export. It was not sent again."},
      {"UPDATE ins SET v = 'changed'",
       "The statement returned no rows, so there is nothing to export. It was not sent again."},
      {returning, std::nullopt},
  };
  std::uint64_t expected = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto ran = read_query_rows(p(), "exp", c.sql, kSampleRowCap);
    ASSERT_TRUE(ran) << ran.error();
    if (c.sql.rfind("INSERT", 0) == 0) ++expected;
    ASSERT_EQ(count(), std::to_string(expected));
    auto src = source("ins");
    src.sql = c.sql;
    src.held = std::make_shared<const QueryRows>(std::move(*ran));
    const auto file = dir_ / "sample.csv";
    std::error_code ec;
    fs::remove(file, ec);
    auto done = run_file_export(src, file, workspace::ExportFileFormat::delimited(","), ctx_);
    EXPECT_EQ(count(), std::to_string(expected)) << "the export sent the statement again";
    if (c.refusal) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), *c.refusal);
      EXPECT_EQ(export_refusal(src), c.refusal);
      EXPECT_FALSE(fs::exists(file));
    } else {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(python_csv(file, ","), (Rows{{"n", "v"}, {"2", "two"}}));
    }
  }
  // A statement whose Run is not held is not run by the export either.
  auto unrun = source("ins");
  unrun.sql = returning;
  auto refused = run_file_export(unrun, dir_ / "never.csv", workspace::ExportFileFormat::delimited(","), ctx_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Run the statement first: an export writes the rows its Run read and never sends it again.");
  EXPECT_EQ(count(), std::to_string(expected));
  ASSERT_TRUE(execute_sql(p(), "exp", "DROP TABLE ins"));
}

// A statement that returns no rows tells how many rows it changed.
TEST_P(Export, AStatementWithoutRowsTellsTheRowsItChanged) {
  ASSERT_TRUE(execute_sql(p(), "exp", "CREATE TABLE chg (n int)"));
  auto ins = read_query_rows(p(), "exp", "INSERT INTO chg VALUES (1), (2), (3)", kSampleRowCap);
  ASSERT_TRUE(ins) << ins.error();
  EXPECT_TRUE(ins->columns.empty());
  EXPECT_EQ(ins->changed, std::optional<std::uint64_t>(3));
  auto del = read_query_rows(p(), "exp", "DELETE FROM chg WHERE n > 1", kSampleRowCap);
  ASSERT_TRUE(del) << del.error();
  EXPECT_EQ(del->changed, std::optional<std::uint64_t>(2));
  auto sel = read_query_rows(p(), "exp", "SELECT n FROM chg", kSampleRowCap);
  ASSERT_TRUE(sel);
  EXPECT_FALSE(sel->changed);
  ASSERT_TRUE(execute_sql(p(), "exp", "DROP TABLE chg"));
}

// A Run cut at the cap still runs its statement to the end: an INSERT … RETURNING of many more rows
// than the Worksheet keeps writes every row (stopping the read at the cap aborted the statement,
// so nothing was written while the Run was told as done).
TEST_P(Export, ACutRunOfAWritingStatementStillWritesEveryRow) {
  ASSERT_TRUE(execute_sql(p(), "exp", "CREATE TABLE cutw (n int)"));
  const std::string sql = GetParam() == DbEngine::Postgres
                              ? "INSERT INTO cutw SELECT g FROM generate_series(1, 1000000) g RETURNING n"
                              : "INSERT INTO cutw SELECT seq FROM seq_1_to_1000000 RETURNING n";
  auto ran = read_query_rows(p(), "exp", sql, 10);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->cut);
  EXPECT_EQ(ran->rows.size(), 10u);
  auto count = read_query_rows(p(), "exp", "SELECT COUNT(*) FROM cutw", kSampleRowCap);
  ASSERT_TRUE(count) << count.error();
  ASSERT_EQ(count->rows.size(), 1u);
  EXPECT_EQ(count->rows[0][0], "1000000");
  ASSERT_TRUE(execute_sql(p(), "exp", "DROP TABLE cutw"));
}

INSTANTIATE_TEST_SUITE_P(Engines, Export, ::testing::Values(DbEngine::Postgres, DbEngine::Mysql),
                         [](const auto& info) { return std::string(engine_label(info.param)); });

}  // namespace
}  // namespace wd::sql_pier
