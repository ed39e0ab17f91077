// Every driver operation against a real PostgreSQL and a real MariaDB server, started once for
// this program on 127.0.0.1 and stopped at its end.
#include <thread>

#include <gtest/gtest.h>

#include "db_servers.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/live.hpp"
#include "sql_pier/password.hpp"

namespace wd::sql_pier {
namespace {

// Run through run_sql on the postgres database; the \c line is a client command that moves the
// session into shop, so the tables after it land there. The tests lean on exact contents: three
// items rows of which one has a NULL price, a key on two_keys declared as (id, region) against the
// column order region, id, 10000 rows in big, and a view and a second schema that table listings
// must leave out. A table added to the public schema here must also be added to the list in
// ListsDatabasesAndBaseTables.
const char* kPgFixture = R"SQL(
CREATE DATABASE shop;
ALTER DATABASE shop SET timezone TO 'UTC';
\c shop
CREATE TABLE items (id serial PRIMARY KEY, name varchar(80) NOT NULL, price numeric);
INSERT INTO items (name, price) VALUES ('apple', 1.50), ('pear', NULL), ('', 2);
CREATE TABLE kinds (id integer PRIMARY KEY, i2 smallint, i4 integer, i8 bigint, num numeric(12,4), f4 real,
  f8 double precision, t text, vc varchar(20), d date, ts timestamp, tstz timestamptz, u uuid, j json, b bytea,
  flag boolean, n text);
INSERT INTO kinds VALUES (1, -7, 42, 9000000000, 12.34, 1.5, 0.1, 'héllo ✓', 'vc', '2024-03-07',
  '2024-03-07 09:05:00', '2024-03-07 09:05:00+00', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{"a": [1, 2]}',
  '\x00ff41', true, NULL);
CREATE TABLE nokey (a int, b text);
CREATE TABLE two_keys (region text, id int, v text, PRIMARY KEY (id, region));
CREATE TABLE "we""ird tbl" (x int);
INSERT INTO "we""ird tbl" VALUES (1);
CREATE TABLE "café" (x int);
INSERT INTO "café" VALUES (2);
CREATE TABLE big (n int);
INSERT INTO big SELECT generate_series(1, 10000);
CREATE TABLE empty_t (x int);
CREATE TABLE "MixedCase" (id int PRIMARY KEY);
CREATE SCHEMA other;
CREATE TABLE other.hidden (x int);
CREATE VIEW v_items AS SELECT * FROM items;
)SQL";

// Mirrors the PostgreSQL tables so the shared tests can run the same checks on both engines. The
// extra database `MySQL` differs from the system schema mysql only in case, which needs a server
// that keeps database names case-sensitive. The rows of big come from MariaDB's built-in sequence
// table seq_1_to_10000, and the user nopw is created without a password and may only read shop.
const char* kMyFixture = R"SQL(
CREATE DATABASE shop;
CREATE DATABASE `MySQL`;
USE shop;
CREATE TABLE items (id int AUTO_INCREMENT PRIMARY KEY, name varchar(80) NOT NULL, price decimal(10,2));
INSERT INTO items (name, price) VALUES ('apple', 1.50), ('pear', NULL), ('', 2);
CREATE TABLE kinds (id int PRIMARY KEY, i2 smallint, i4 int, i8 bigint, num decimal(12,4), f4 float, f8 double,
  t text, vc varchar(20), d date, ts datetime, tstz timestamp NULL, u uuid, j json, b varbinary(8), flag boolean,
  n text);
INSERT INTO kinds VALUES (1, -7, 42, 9000000000, 12.34, 1.5, 0.1, 'héllo ✓', 'vc', '2024-03-07',
  '2024-03-07 09:05:00', '2024-03-07 09:05:00', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{"a": [1, 2]}',
  X'00ff41', true, NULL);
CREATE TABLE nokey (a int, b text);
CREATE TABLE two_keys (region varchar(20), id int, v text, PRIMARY KEY (id, region));
CREATE TABLE `we``ird tbl` (x int);
INSERT INTO `we``ird tbl` VALUES (1);
CREATE TABLE `café` (x int);
INSERT INTO `café` VALUES (2);
CREATE TABLE big (n int);
INSERT INTO big SELECT seq FROM seq_1_to_10000;
CREATE TABLE empty_t (x int);
CREATE VIEW v_items AS SELECT * FROM items;
CREATE USER 'nopw'@'%';
GRANT SELECT ON shop.* TO 'nopw'@'%';
)SQL";

// Filled by Servers::SetUp and reset by its TearDown. During startup each pointer is written by
// one thread only, and other code reads them after both threads have been joined.
std::unique_ptr<test_db::PostgresServer> g_pg;
std::unique_ptr<test_db::MariaDbServer> g_my;

// Started once for the whole program, so the tests share two servers and see the tables that
// earlier tests leave behind.
class Servers : public ::testing::Environment {
 public:
  // Each thread writes its own error string and its own global, so no lock is needed; the main
  // thread reads them after the joins. Failures are carried out as text and asserted here, once
  // both threads have ended.
  void SetUp() override {
    std::string pg_error, my_error;
    // Both servers start side by side.
    std::thread pg([&] {
      auto s = test_db::PostgresServer::start();
      // The cast to void lets the lambda leave early and record the error in one statement, while
      // its return type stays void.
      if (!s) return void(pg_error = s.error());
      // The server is handed to the global before the fixture runs, so a failing fixture still
      // leaves it owned there for TearDown to destroy.
      g_pg = std::move(*s);
      if (auto st = g_pg->run_sql("postgres", kPgFixture); !st) pg_error = st.error();
    });
    std::thread my([&] {
      auto s = test_db::MariaDbServer::start();
      if (!s) return void(my_error = s.error());
      g_my = std::move(*s);
      if (auto st = g_my->run_sql("mysql", kMyFixture); !st) my_error = st.error();
    });
    // Both joins must come before the first ASSERT: a failed ASSERT returns from SetUp, and
    // destroying a std::thread that is still joinable ends the program. The threads also hold
    // references to the local error strings.
    pg.join();
    my.join();
    ASSERT_EQ(pg_error, "");
    ASSERT_EQ(my_error, "");
  }
  void TearDown() override {
    // Destroys the servers while the test program is still running, rather than leaving it to the
    // destruction of globals at exit.
    g_pg.reset();
    g_my.reset();
  }
};

// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the object, which is why nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Servers);

// Builds login data for the server of the given engine; without a database, none is named in the
// connection. It dereferences the global server pointer, so it may be called only after
// Servers::SetUp has succeeded.
ConnectionParams params(DbEngine engine, std::optional<std::string> database = std::nullopt) {
  const auto& l = engine == DbEngine::Postgres ? g_pg->login() : g_my->login();
  return ConnectionParams{l.host, l.port, l.user, l.password, std::move(database), engine};
}

std::string label(DbEngine e) { return engine_label(e); }

// Searching backwards from position 0 can match at position 0 only, so this tests the prefix
// without scanning the rest of the text.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Each TEST_P below runs once per engine, with e() naming the engine and p() giving fresh login
// data that a test may alter. The databases are shared, so a test that creates a table has to drop
// it again.
class Driver : public ::testing::TestWithParam<DbEngine> {
 protected:
  // Stops a test before its body reaches params(), which would otherwise dereference a null server
  // pointer.
  void SetUp() override { ASSERT_TRUE(g_pg && g_my) << "test servers are not running"; }
  DbEngine e() const { return GetParam(); }
  ConnectionParams p(std::optional<std::string> db = std::nullopt) const { return params(e(), std::move(db)); }
};

// Checks that an error text begins with the engine label and the stage that failed: connect,
// query, execute. Callers see that prefix followed by the server's own words.
TEST_P(Driver, ConnectionTestAndErrorTexts) {
  EXPECT_TRUE(test_connection(p())) << test_connection(p()).error();
  EXPECT_TRUE(test_connection(p("shop")));

  auto wrong = p();
  wrong.password = "not the password";
  auto r = test_connection(wrong);
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error(), label(e()) + " connect: ")) << r.error();
  // The text must be longer than its prefix, so a reason has to follow the label.
  EXPECT_GT(r.error().size(), (label(e()) + " connect: ").size());

  auto unknown = test_connection(p("no_such_db"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(starts_with(unknown.error(), label(e()) + " connect: ")) << unknown.error();
  EXPECT_NE(unknown.error().find("no_such_db"), std::string::npos) << unknown.error();

  // The connection itself succeeds here, so the error must carry the query prefix and not the
  // connect one.
  auto syntax = query_rows(p(), "shop", "SELEC 1", std::nullopt);
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(starts_with(syntax.error(), label(e()) + " query: ")) << syntax.error();
  EXPECT_NE(syntax.error().find("syntax"), std::string::npos) << syntax.error();

  auto bad_exec = execute_sql(p(), "shop", "UPDATE no_such_table SET x = 1");
  ASSERT_FALSE(bad_exec);
  EXPECT_TRUE(starts_with(bad_exec.error(), label(e()) + " execute: ")) << bad_exec.error();

  // Nothing listens on port 1: the answer is a connect error, not a hang.
  auto closed = p();
  closed.port = 1;
  auto refused = test_connection(closed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(starts_with(refused.error(), label(e()) + " connect: ")) << refused.error();
}

TEST_P(Driver, ListsDatabasesAndBaseTables) {
  auto dbs = list_databases(p());
  ASSERT_TRUE(dbs) << dbs.error();
  EXPECT_NE(std::find(dbs->begin(), dbs->end(), "shop"), dbs->end());
  // The four system schemas are filtered out by exact name. A filter that ignored case would also
  // drop the user's database MySQL.
  if (e() == DbEngine::Mysql) {
    for (const char* sys : {"information_schema", "performance_schema", "mysql", "sys"})
      EXPECT_EQ(std::find(dbs->begin(), dbs->end(), sys), dbs->end()) << sys;
    EXPECT_NE(std::find(dbs->begin(), dbs->end(), "MySQL"), dbs->end());  // compared exactly
  } else {
    EXPECT_EQ(*dbs, (std::vector<std::string>{"postgres", "shop"}));  // sorted, no templates
  }

  auto tables = list_tables(p(), "shop");
  ASSERT_TRUE(tables) << tables.error();
  // Starts as the list common to both engines. The quoted name has to stay last, because the next
  // line replaces it through back(); the PostgreSQL entry is therefore added at the front.
  std::vector<std::string> expected = {"big", "café", "empty_t", "items", "kinds", "nokey", "two_keys", "we\"ird tbl"};
  if (e() == DbEngine::Mysql) expected.back() = "we`ird tbl";
  if (e() == DbEngine::Postgres) expected.insert(expected.begin(), "MixedCase");
  // Both lists are sorted the same way before comparing, so the result does not depend on the
  // server's collation.
  auto sorted = *tables;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);  // no view, and no table of another schema

  auto none = list_tables(p(), "");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST_P(Driver, ColumnsAndPrimaryKeys) {
  auto cols = list_columns(p(), "shop", "items");
  ASSERT_TRUE(cols) << cols.error();
  EXPECT_EQ(*cols, (std::vector<std::string>{"id", "name", "price"}));
  // For columns, an unknown table is a success with an empty list, not an error.
  auto missing = list_columns(p(), "shop", "nope");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  auto keys = primary_key_columns(p(), "shop", "two_keys");
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(*keys, (std::vector<std::string>{"id", "region"}));  // key order, not column order
  auto nokey = primary_key_columns(p(), "shop", "nokey");
  ASSERT_TRUE(nokey);
  EXPECT_TRUE(nokey->empty());

  // primary_key_columns reports a table without a key as an empty list; require_primary_key turns
  // that same case into an error that names the table.
  LiveTable lt{p(), "shop", "nokey", e()};
  auto need = require_primary_key(lt);
  ASSERT_FALSE(need);
  EXPECT_EQ(need.error(), "Table `shop.nokey` needs a primary key for this transform.");
  lt.table = "two_keys";
  EXPECT_EQ(require_primary_key(lt).value(), (std::vector<std::string>{"id", "region"}));
}

TEST_P(Driver, Counts) {
  auto n = count_rows_for_view(p(), "shop", "big");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 10000u);
  // The name with a double quote exists only in the PostgreSQL fixture, where the table holds 1
  // row. On MariaDB the table is spelled with a backtick, so the count fails and value_or yields
  // 99.
  EXPECT_EQ(count_rows_for_view(p(), "shop", "we\"ird tbl").value_or(99), e() == DbEngine::Postgres ? 1u : 99u);
  // A plain COUNT answers one row even when nothing matches. With GROUP BY and no matching rows
  // there are no groups, so the result has no row at all, which must be an error and not a count
  // of 0.
  auto no_row = count_rows(p(), "shop", "SELECT COUNT(*) FROM big WHERE 1 = 0 GROUP BY n");
  ASSERT_FALSE(no_row);
  if (e() == DbEngine::Mysql) {
    EXPECT_EQ(no_row.error(), "MySQL COUNT returned no row.");
  } else {
    EXPECT_TRUE(starts_with(no_row.error(), "PostgreSQL COUNT: ")) << no_row.error();
  }
  auto negative = count_rows(p(), "shop", "SELECT -5");
  if (e() == DbEngine::Postgres) {
    // The fallback 99 keeps a failed call from passing as the expected 0.
    EXPECT_EQ(negative.value_or(99), 0u);  // a negative count reads as 0
  } else {
    ASSERT_FALSE(negative);  // not an unsigned value
    EXPECT_TRUE(starts_with(negative.error(), "MySQL COUNT: ")) << negative.error();
  }
  auto bad = count_rows(p(), "shop", "SELECT COUNT(*) FROM nope");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(starts_with(bad.error(), label(e()) + " COUNT: ")) << bad.error();
}

TEST_P(Driver, CreateTableText) {
  auto text = show_create_table(p(), "shop", "items");
  ASSERT_TRUE(text) << text.error();
  if (e() == DbEngine::Postgres) {
    // Compared as a whole, so spacing, line breaks and the missing comma after the last column all
    // count. The serial column shows up as an integer with a nextval default.
    EXPECT_EQ(*text,
              "CREATE TABLE \"items\" (\n"
              "  \"id\" integer DEFAULT nextval('items_id_seq'::regclass) NOT NULL,\n"
              "  \"name\" character varying(80) NOT NULL,\n"
              "  \"price\" numeric\n"
              ");");
    auto hidden = show_create_table(p(), "shop", "hidden");  // exists, but outside public
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error(), "No CREATE statement found for table `hidden`.");
  } else {
    EXPECT_TRUE(starts_with(*text, "CREATE TABLE `items` (\n")) << *text;
    EXPECT_NE(text->find("PRIMARY KEY (`id`)"), std::string::npos);
    // Together with the next check this demands exactly one closing semicolon.
    EXPECT_EQ(text->back(), ';');
    EXPECT_NE(text->at(text->size() - 2), ';');
    auto missing = show_create_table(p(), "shop", "nope");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(starts_with(missing.error(), "MySQL SHOW CREATE TABLE: ")) << missing.error();
  }
  // A quote character inside a name has to be doubled in the statement: we`ird tbl becomes
  // `we``ird tbl` on MariaDB, and PostgreSQL does the same with double quotes.
  auto quoted = show_create_table(p(), "shop", e() == DbEngine::Mysql ? "we`ird tbl" : "we\"ird tbl");
  ASSERT_TRUE(quoted) << quoted.error();
  EXPECT_NE(quoted->find(e() == DbEngine::Mysql ? "`we``ird tbl`" : "\"we\"\"ird tbl\""), std::string::npos) << *quoted;
}

TEST_P(Driver, ExecuteAnswersAffectedRows) {
  // Of the three items, pear has a NULL price, so the condition matches two rows. Setting name to
  // itself leaves the data as other tests expect it.
  auto updated = execute_sql(p(), "shop", "UPDATE items SET name = name WHERE price IS NOT NULL");
  ASSERT_TRUE(updated) << updated.error();
  // MySQL counts rows changed, and SET name = name changes none.
  EXPECT_EQ(*updated, e() == DbEngine::Mysql ? 0u : 2u);
  auto created = execute_sql(p(), "shop", "CREATE TABLE scratch (x int)");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*created, 0u);
  EXPECT_EQ(execute_sql(p(), "shop", "INSERT INTO scratch VALUES (1), (2), (3)").value_or(0), 3u);
  // Of 1, 2 and 3 the condition picks 1 and 2, which become 11 and 12, so two rows are changed on
  // either engine.
  EXPECT_EQ(execute_sql(p(), "shop", "UPDATE scratch SET x = x + 10 WHERE x < 3").value_or(0), 2u);

  LiveTable lt{p(), "shop", "scratch", e()};
  // The space and the non-ASCII character make this a name that works only when quoted.
  ASSERT_TRUE(add_text_column(lt, "note ✓"));
  EXPECT_EQ(list_columns(p(), "shop", "scratch").value(), (std::vector<std::string>{"x", "note ✓"}));
  // Adding the same column twice is refused by the server, and the error comes back with the
  // execute prefix.
  auto again = add_text_column(lt, "note ✓");
  ASSERT_FALSE(again);
  EXPECT_TRUE(starts_with(again.error(), label(e()) + " execute: ")) << again.error();
  // The table has to go: ListsDatabasesAndBaseTables compares the full table list, and a repeated
  // run would fail on CREATE TABLE.
  ASSERT_TRUE(execute_sql(p(), "shop", "DROP TABLE scratch"));
}

TEST_P(Driver, EveryColumnTypeComesBackAsText) {
  auto rows = query_rows(p(), "shop", "SELECT * FROM kinds", std::nullopt);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->rows.size(), 1u);
  const auto& cols = rows->columns;
  const auto& row = rows->rows[0];
  ASSERT_EQ(cols.size(), row.size());
  // Looks a cell up by column name, using the column's position as the index into the row. An
  // ASSERT cannot be used in a lambda that returns a value, so an unknown name is reported by
  // EXPECT and a marker text is returned instead of indexing past the row.
  auto cell = [&](const std::string& name) {
    auto it = std::find(cols.begin(), cols.end(), name);
    EXPECT_NE(it, cols.end()) << name;
    return it == cols.end() ? std::string("<missing>") : row[static_cast<std::size_t>(it - cols.begin())];
  };
  const bool pg = e() == DbEngine::Postgres;
  // The scale of 4 pads 12.34 to 12.3400. For the bytes 00 FF 41, PostgreSQL answers its hex text;
  // on MariaDB the zero byte stays, FF is not valid UTF-8 and becomes the three-byte replacement
  // character, and 41 is A, five bytes in all. The length is given because the text starts with a
  // zero byte, and the literal is split because A would otherwise be read as part of the hex
  // escape. MariaDB stores a boolean as a small integer, hence 1.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"id", "1"},
      {"i2", "-7"},
      {"i4", "42"},
      {"i8", "9000000000"},
      {"num", "12.3400"},
      {"f4", "1.5"},
      {"f8", "0.1"},
      {"t", "héllo ✓"},
      {"vc", "vc"},
      {"d", "2024-03-07"},
      {"ts", "2024-03-07 09:05:00"},
      {"tstz", pg ? "2024-03-07 09:05:00+00" : "2024-03-07 09:05:00"},
      {"u", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"j", "{\"a\": [1, 2]}"},
      {"b", pg ? std::string("\\x00ff41") : std::string("\0\xEF\xBF\xBD" "A", 5)},
      {"flag", pg ? "true" : "1"},
      {"n", ""},
  };
  for (const auto& [name, text] : expected) EXPECT_EQ(cell(name), text) << name;
}

TEST_P(Driver, CapsLimitsAndEmptyResults) {
  // The statement has no LIMIT of its own, so the last argument does the capping: of 10000 ordered
  // rows the first 500 come back, ending with 500.
  auto capped = query_rows(p(), "shop", "SELECT n FROM big ORDER BY n", 500);
  ASSERT_TRUE(capped) << capped.error();
  ASSERT_EQ(capped->rows.size(), 500u);
  EXPECT_EQ(capped->rows.back()[0], "500");
  // No order is requested here, so only the number of rows is checked, not which ones they are.
  auto limited = run_query(p(), "shop", "big", 7);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->rows.size(), 7u);
  EXPECT_EQ(limited->columns, (std::vector<std::string>{"n"}));

  auto empty = query_rows(p(), "shop", "SELECT x FROM empty_t", std::nullopt);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->columns, (std::vector<std::string>{"x"}));  // the result still names its column
  EXPECT_TRUE(empty->rows.empty());

  auto nulls = query_rows(p(), "shop", "SELECT name, price FROM items ORDER BY id", std::nullopt);
  ASSERT_TRUE(nulls);
  ASSERT_EQ(nulls->rows.size(), 3u);
  EXPECT_EQ(nulls->rows[1], (std::vector<std::string>{"pear", ""}));
  EXPECT_EQ(nulls->rows[2][0], "");
}

TEST_P(Driver, QuotedAndNonAsciiTableNames) {
  const std::string weird = e() == DbEngine::Mysql ? "we`ird tbl" : "we\"ird tbl";
  auto a = run_query(p(), "shop", weird, 10);
  ASSERT_TRUE(a) << a.error();
  // The odd table names hold different values, 1 here and 2 in café, so the value shows which
  // table was read.
  EXPECT_EQ(a->rows, (std::vector<std::vector<std::string>>{{"1"}}));
  auto b = run_query(p(), "shop", "café", 10);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->rows, (std::vector<std::vector<std::string>>{{"2"}}));
  // A name built to break out of the quotes stays one (missing) table name.
  auto c = run_query(p(), "shop", e() == DbEngine::Mysql ? "items` WHERE 1=0; --" : "items\" WHERE 1=0; --", 10);
  ASSERT_FALSE(c);
  EXPECT_TRUE(starts_with(c.error(), label(e()) + " query: ")) << c.error();
}

TEST_P(Driver, ProbeTellsEmptyTables) {
  // True means the table has no rows. A missing table must be an error, so that it is not mistaken
  // for an empty one.
  EXPECT_EQ(probe_query(p(), "shop", "empty_t").value(), true);
  EXPECT_EQ(probe_query(p(), "shop", "items").value(), false);
  auto missing = probe_query(p(), "shop", "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(starts_with(missing.error(), label(e()) + " query: ")) << missing.error();
}

// Follows a stored connection from end to end: the password is sealed into the item,
// decrypt_password turns the item into login data, and a real server accepts it.
TEST_P(Driver, StoredConnectionOpensWithItsSealedPassword) {
  const auto& l = e() == DbEngine::Postgres ? g_pg->login() : g_my->login();
  ConnectionItem item;
  item.id = "conn_1";
  item.name = "test";
  item.engine = e();
  item.host = l.host;
  item.port = l.port;
  item.user = l.user;
  item.password_enc = encrypt_password(l.password).value();
  item.default_database = "shop";
  auto opened = decrypt_password(item);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(test_connection(*opened));
  EXPECT_EQ(list_columns(*opened, "shop", "items").value().size(), 3u);
}

// The second argument names each instance in the test output. The Mysql engine is labelled MariaDB
// because that is the server it runs against.
INSTANTIATE_TEST_SUITE_P(BothServers, Driver, ::testing::Values(DbEngine::Mysql, DbEngine::Postgres),
                         [](const auto& info) { return info.param == DbEngine::Mysql ? "MariaDB" : "PostgreSQL"; });

TEST(PostgresOnly, SchemaRulesOfTheCatalog) {
  auto p = params(DbEngine::Postgres);
  auto mixed = primary_key_columns(p, "shop", "MixedCase");  // folded to mixedcase by the server
  ASSERT_FALSE(mixed);
  EXPECT_TRUE(starts_with(mixed.error(), "PostgreSQL primary key: ")) << mixed.error();
  // The table exists in the schema other, and columns are looked up in public only, so the list is
  // empty.
  EXPECT_TRUE(list_columns(p, "shop", "hidden").value().empty());
  // Checks how values are spelled: booleans as whole words, 1e20 as a 1 with twenty zeros instead
  // of an exponent, and negative zero with its sign.
  auto b = query_rows(p, "shop", "SELECT true AS t, false AS f, 1e20::float8 AS big, '-0'::float8 AS nz", std::nullopt);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->rows[0], (std::vector<std::string>{"true", "false", "100000000000000000000", "-0"}));
}

TEST(PostgresOnly, StreamedAndPlainQueriesAgree) {
  auto p = params(DbEngine::Postgres);
  // Values that need escaping on the wire, a NULL beside the text "\N", and a trailing comment.
  auto q = query_rows(p, "shop",
                      "SELECT 'tab\there' AS a, 'line\nbreak\\' AS b, NULL AS c, '\\N' AS d -- note", std::nullopt);
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(q->columns, (std::vector<std::string>{"a", "b", "c", "d"}));
  // Column d holds a backslash followed by N as real text, and it must not be confused with the
  // NULL in column c.
  EXPECT_EQ(q->rows, (std::vector<std::vector<std::string>>{{"tab\there", "line\nbreak\\", "", "\\N"}}));
  // Statements that cannot be streamed run as plain queries.
  for (const char* sql : {"SELECT 7 AS n;", "SHOW server_encoding", "VALUES (7)"}) {
    auto r = query_rows(p, "shop", sql, std::nullopt);
    ASSERT_TRUE(r) << sql << ": " << r.error();
    ASSERT_EQ(r->rows.size(), 1u) << sql;
  }
  // A statement with side effects runs exactly once.
  ASSERT_TRUE(execute_sql(p, "shop", "CREATE TABLE once (x int)"));
  auto ins = query_rows(p, "shop", "INSERT INTO once VALUES (1), (2) RETURNING x", std::nullopt);
  ASSERT_TRUE(ins) << ins.error();
  EXPECT_EQ(ins->rows.size(), 2u);
  // Two rows were inserted; if the statement were tried once as a stream and then run again as a
  // plain query, the count would be 4.
  EXPECT_EQ(count_rows_for_view(p, "shop", "once").value_or(0), 2u);
  ASSERT_TRUE(execute_sql(p, "shop", "DROP TABLE once"));
  // An error met while rows stream is the query's error, with no partial result.
  auto div = query_rows(p, "shop", "SELECT 1 / (n - 5000) FROM big ORDER BY n", std::nullopt);
  // The values of n run from 1 to 10000, so the divisor is zero for the row 5000 alone. One
  // failing row has to fail the whole call.
  ASSERT_FALSE(div);
  EXPECT_TRUE(starts_with(div.error(), "PostgreSQL query: ")) << div.error();
  EXPECT_NE(div.error().find("division by zero"), std::string::npos) << div.error();
  // Text that tries to close the wrapper is refused by the server, not run.
  auto broken = query_rows(p, "shop", "SELECT 1) TO STDOUT; SELECT (1", std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(starts_with(broken.error(), "PostgreSQL query: ")) << broken.error();
}

TEST(MariaDbOnly, EmptyPasswordAndMultipleResults) {
  auto p = params(DbEngine::Mysql);
  p.user = "nopw";
  p.password = "";
  EXPECT_TRUE(test_connection(p)) << test_connection(p).error();
  auto q = query_rows(params(DbEngine::Mysql), "shop", "SELECT 1 AS a; SELECT 2 AS b", std::nullopt);
  ASSERT_TRUE(q) << q.error();
  // The text holds two statements, and only the first result is returned; the second neither
  // replaces it nor adds rows to it.
  EXPECT_EQ(q->columns, (std::vector<std::string>{"a"}));
  EXPECT_EQ(q->rows, (std::vector<std::vector<std::string>>{{"1"}}));
  auto ex = execute_sql(params(DbEngine::Mysql), "shop", "SELECT * FROM big");
  ASSERT_TRUE(ex);
  EXPECT_EQ(*ex, 0u);  // a result set is read to its end; its closing reply has no row count
}

}  // namespace
}  // namespace wd::sql_pier
