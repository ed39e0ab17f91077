// The live transforms against a real PostgreSQL and a real MariaDB server, started once for this
// program on 127.0.0.1: values holding quotes and backslashes are bound, with MariaDB in
// NO_BACKSLASH_ESCAPES and PostgreSQL with standard_conforming_strings off. MariaDB also runs in
// its default strict mode, where a function's warning aborts an UPDATE.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "db_servers.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/live_transforms.hpp"

namespace wd::sql_pier {
namespace {

std::unique_ptr<test_db::PostgresServer> g_pg;
std::unique_ptr<test_db::MariaDbServer> g_my;

class Servers : public ::testing::Environment {
 public:
  void SetUp() override {
    auto both = test_db::start_both(
        "CREATE DATABASE lab; ALTER DATABASE lab SET standard_conforming_strings TO off;",
        "CREATE DATABASE lab; SET GLOBAL sql_mode = 'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_BACKSLASH_ESCAPES';");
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

class Transforms : public ::testing::TestWithParam<DbEngine> {
 protected:
  void SetUp() override { ASSERT_TRUE(g_pg && g_my) << "test servers are not running"; }
  DbEngine e() const { return GetParam(); }
  bool pg() const { return e() == DbEngine::Postgres; }
  LiveTable table(const std::string& name) const {
    const auto& l = pg() ? g_pg->login() : g_my->login();
    return LiveTable{ConnectionParams{l.host, l.port, l.user, l.password, std::nullopt, e()}, "lab", name, e()};
  }
  void sql(const std::string& text) const {
    auto st = pg() ? g_pg->run_sql("lab", text) : g_my->run_sql("lab", text);
    ASSERT_TRUE(st) << st.error();
  }
  // "id:value" of every row in key order, NULL as "~".
  std::string rows(const std::string& name, const std::string& column = "v") const {
    const LiveTable t = table(name);
    const std::string q = "SELECT id, CASE WHEN " + quote_ident(e(), column) + " IS NULL THEN '~' ELSE " +
                          cast_to_text_sql(e(), column) + " END FROM " + quote_ident(e(), name) + " ORDER BY id";
    auto r = query_rows(t.params, "lab", q, std::nullopt);
    if (!r) return "error: " + r.error();
    std::string out;
    for (const auto& row : r->rows) out += (out.empty() ? "" : " ") + row[0] + ":" + row[1];
    return out;
  }
};

TEST_P(Transforms, FillBlanksBindsQuotesAndBackslashes) {
  sql("CREATE TABLE fb (id int PRIMARY KEY, v text); INSERT INTO fb VALUES (1, NULL), (2, ''), (3, '   '), (4, 'x');");
  auto n = live_fill_blanks(table("fb"), "v", "N/A");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(rows("fb"), "1:N/A 2:N/A 3:N/A 4:x");
  sql("UPDATE fb SET v = NULL WHERE id = 1;");
  const std::string tricky = "it's a \\ path\\";
  ASSERT_TRUE(live_fill_blanks(table("fb"), "v", tricky));
  EXPECT_EQ(rows("fb"), "1:" + tricky + " 2:N/A 3:N/A 4:x");
  // A name with a quote of the engine's own kind.
  sql(pg() ? "CREATE TABLE \"we\"\"ird\" (id int PRIMARY KEY, \"a b\" text); INSERT INTO \"we\"\"ird\" VALUES (1, NULL);"
           : "CREATE TABLE `we``ird` (id int PRIMARY KEY, `a b` text); INSERT INTO `we``ird` VALUES (1, NULL);");
  auto w = live_fill_blanks(table(pg() ? "we\"ird" : "we`ird"), "a b", "ok");
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(*w, 1u);
}

// A fill value the column's type would store otherwise (a decimal rounded to its scale, a time
// cut to its precision) is refused and nothing changes; one within the type is written as given.
TEST_P(Transforms, FillBlanksRefusesAValueTheColumnWouldChange) {
  sql("CREATE TABLE fq (id int PRIMARY KEY, v numeric(5,2), t time(0)); INSERT INTO fq VALUES (1, NULL, NULL), (2, 3.25, NULL);");
  struct Case {
    const char* column;
    const char* value;
    const char* stored;  // what the server would have stored
  };
  for (const Case& c : {Case{"v", "1.005", "1.01"}, Case{"v", "1.005e0", "1.01"}, Case{"v", "15e-1x", nullptr},
                        Case{"t", "10:00:00.5", pg() ? "10:00:01" : "10:00:00"}}) {
    SCOPED_TRACE(std::string(c.column) + " " + c.value);
    auto refused = live_fill_blanks(table("fq"), c.column, c.value);
    ASSERT_FALSE(refused);
    // MariaDB's own note on a decimal it rounds refuses it before the comparison does.
    const bool noted = !pg() && std::string_view(c.column) == "v";
    if (c.stored && noted) {
      EXPECT_NE(refused.error().find("Note 1265: Data truncated for column 'v'"), std::string::npos) << refused.error();
    } else if (c.stored) {
      EXPECT_EQ(refused.error(), "Column '" + std::string(c.column) + "', value '" + c.value +
                                     "': the server would store '" + c.stored + "'. Nothing was changed.");
    }
  }
  EXPECT_EQ(rows("fq"), "1:~ 2:3.25");
  auto n = live_fill_blanks(table("fq"), "v", "1.50");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(rows("fq"), "1:1.50 2:3.25");
}

TEST_P(Transforms, FillFromNeighbours) {
  sql("CREATE TABLE nb (id int PRIMARY KEY, v text); INSERT INTO nb VALUES (1,'a'),(2,''),(3,NULL),(4,'b'),(5,' ');");
  auto prev = live_fill_from_neighbour(table("nb"), "v", "", true);
  ASSERT_TRUE(prev) << prev.error();
  EXPECT_EQ(*prev, 3u);
  EXPECT_EQ(rows("nb"), "1:a 2:a 3:a 4:b 5:b");
  sql("UPDATE nb SET v = CASE id WHEN 2 THEN '' WHEN 3 THEN NULL WHEN 5 THEN ' ' ELSE v END;");
  auto next = live_fill_from_neighbour(table("nb"), "v", "", false);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, 2u);
  EXPECT_EQ(rows("nb"), "1:a 2:b 3:b 4:b 5: ");

  // The marker counts as blank, with or without blanks around it; it is bound.
  sql("CREATE TABLE mk (id int PRIMARY KEY, v text); INSERT INTO mk VALUES (1,'x'),(2,' - '),(3,'-'),(4,'it''s');");
  auto m = live_fill_from_neighbour(table("mk"), "v", "-", true);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(rows("mk"), "1:x 2:x 3:x 4:it's");
  sql("UPDATE mk SET v = '-' WHERE id = 3;");
  ASSERT_TRUE(live_fill_from_neighbour(table("mk"), "v", "it's", false));
  EXPECT_EQ(rows("mk"), "1:x 2:x 3:- 4:it's");

  sql("CREATE TABLE nokey (id int, v text); INSERT INTO nokey VALUES (1,'a'),(2,NULL);");
  auto nk = live_fill_from_neighbour(table("nokey"), "v", "", true);
  if (pg()) {
    ASSERT_TRUE(nk) << nk.error();  // ordered by ctid
    EXPECT_EQ(rows("nokey"), "1:a 2:a");
  } else {
    ASSERT_FALSE(nk);
    EXPECT_EQ(nk.error(), "Table `lab.nokey` needs a primary key for this transform.");
  }
}

// Split and join recipes: the delimiter is bound, so a quote and a backslash in it are plain text;
// NULL joins and splits as empty text; a column that exists already is refused by the server.
TEST_P(Transforms, SplitAndJoinIntoNewColumns) {
  // The backslashes are written where neither server reads them as escapes.
  sql(std::string("CREATE TABLE rc (id int PRIMARY KEY, v text, w text); INSERT INTO rc VALUES (1, ") +
      (pg() ? "$$a' \\b' \\c$$" : "'a'' \\b'' \\c'") + ", 'x'), (2, 'solo', NULL), (3, NULL, 'y');");
  const std::string dl = "' \\";  // quote, blank, backslash
  auto first = live_split_column(table("rc"), "v", "first", dl, true, 2, false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(rows("rc", "first"), "1:a' \\b 2:solo 3:");
  auto last = live_split_column(table("rc"), "v", "last", dl, false, 1, true);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(rows("rc", "last"), "1:c 2:solo 3:");
  auto joined = live_concat_columns(table("rc"), "j", {"w", "v"}, dl);
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(rows("rc", "j"), "1:x' \\a' \\b' \\c 2:' \\solo 3:y' \\");
  EXPECT_FALSE(live_concat_columns(table("rc"), "j", {"w"}, ","));
  EXPECT_EQ(live_split_column(table("rc"), "v", "k", "", true, 1, false).error(), "Delimiter cannot be empty.");
}

// A split trims parts of white space also where the text is not stored as UTF-8: a PostgreSQL
// database in LATIN1, a MariaDB column in latin1 (a "?" is a character, never white space).
TEST_P(Transforms, ASplitTrimsTextThatIsNotStoredAsUtf8) {
  std::string db = "lab";
  if (pg()) {
    auto made = g_pg->run_sql("postgres", "CREATE DATABASE latin ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' "
                                          "TEMPLATE template0;");
    ASSERT_TRUE(made) << made.error();
    db = "latin";
  }
  auto run = [&](const std::string& text) {
    auto st = pg() ? g_pg->run_sql(db, text) : g_my->run_sql(db, text);
    ASSERT_TRUE(st) << st.error();
  };
  // psql reads the script as the database's encoding unless told it is UTF-8.
  run(std::string(pg() ? "SET client_encoding TO 'UTF8'; CREATE TABLE l1 (id int PRIMARY KEY, v text)"
                       : "CREATE TABLE l1 (id int PRIMARY KEY, v varchar(40) CHARACTER SET latin1)") +
      "; INSERT INTO l1 VALUES (1, ' a? ,\u00a0?b\u00a0, c');");
  LiveTable t = table("l1");
  t.database = db;
  auto n = live_split_column(t, "v", "p", ",", true, 2, true);
  ASSERT_TRUE(n) << n.error();
  auto r = query_rows(t.params, db, "SELECT p FROM l1", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(r->rows[0][0], "a?,?b");
}

// A long run of blanks inside a part is no part's end: it stays, the blanks around the delimiter
// and at the ends go, and the split costs about the run's length (on MariaDB a run of 20,000
// blanks took half a minute: the trimming pattern was tried from each of its blanks).
TEST_P(Transforms, ASplitOverALongRunOfBlanksTakesItsLength) {
  const std::string run(30000, ' ');
  sql("CREATE TABLE wide (id int PRIMARY KEY, v text); INSERT INTO wide VALUES (1, ' a" + run + "b , c , d ');");
  const auto start = std::chrono::steady_clock::now();
  auto n = live_split_column(table("wide"), "v", "p", ",", true, 2, true);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(n) << n.error();
  EXPECT_LT(took, std::chrono::seconds(15));
  auto r = query_rows(table("wide").params, "lab", "SELECT p FROM wide", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(r->rows[0][0], "a" + run + "b,c");
  // The blank test of Fill from the previous row reads such a cell as quickly: it is no blank.
  sql("INSERT INTO wide (id, v) VALUES (2, ' \t ');");
  const auto fill_start = std::chrono::steady_clock::now();
  auto filled = live_fill_from_neighbour(table("wide"), "v", "-", true);
  EXPECT_LT(std::chrono::steady_clock::now() - fill_start, std::chrono::seconds(15));
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(*filled, 1u);
}

TEST_P(Transforms, TrimCountsOnlyChangedCells) {
  sql("CREATE TABLE tr (id int PRIMARY KEY, v text); INSERT INTO tr VALUES (1,' a '),(2,'b'),(3,NULL);");
  auto n = live_trim(table("tr"), "v");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(rows("tr"), "1:a 2:b 3:~");
  auto again = live_trim(table("tr"), "v");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

// Trailing blanks and all-blank cells are trimmed under MariaDB's PAD SPACE collations too, and
// on PostgreSQL a number or date column is trimmed and filled as its own type.
TEST_P(Transforms, TrimAndFillKeepEveryColumnType) {
  const std::string text = pg() ? "text" : "varchar(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci";
  sql("CREATE TABLE pad (id int PRIMARY KEY, v " + text + ", n int, d date); INSERT INTO pad VALUES "
      "(1, 'a  ', 5, '2024-01-02'), (2, '   ', NULL, NULL), (3, ' b', 7, '2024-03-04'), (4, 'c', NULL, NULL);");
  auto n = live_trim(table("pad"), "v");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(rows("pad"), "1:a 2: 3:b 4:c");
  for (const char* column : {"n", "d"}) {
    SCOPED_TRACE(column);
    auto t = live_trim(table("pad"), column);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, 0u);
    auto f = live_fill_from_neighbour(table("pad"), column, "", true);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(*f, 2u);
  }
  EXPECT_EQ(rows("pad", "n"), "1:5 2:5 3:7 4:7");
  // Empty cells are blanks beside the ditto mark, as on a replica.
  sql("CREATE TABLE ditto (id int PRIMARY KEY, v text); INSERT INTO ditto VALUES (1, 'A'), (2, ''), (3, '-'), "
      "(4, NULL), (5, 'B');");
  auto filled = live_fill_from_neighbour(table("ditto"), "v", "-", true);
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(*filled, 3u);
  EXPECT_EQ(rows("ditto"), "1:A 2:A 3:A 4:A 5:B");
  EXPECT_EQ(rows("pad", "d"), "1:2024-01-02 2:2024-01-02 3:2024-03-04 4:2024-03-04");
}

TEST_P(Transforms, JsonExtraction) {
  sql("CREATE TABLE js (id int PRIMARY KEY, doc text); INSERT INTO js VALUES "
      "(1, '{\"a\": {\"b\": 5}, \"s\": \"it''s\", \"first name\": \"Ann\"}'), (2, NULL), (3, '{\"z\": 1}'), "
      "(4, '{\"a\": {\"b\": [1, 2]}}');");
  auto n = live_update_column(table("js"), "doc", "ab", "a.b");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(rows("js", "ab"), "1:5 2: 3: 4:[1,2]");  // an array comes back as its compact JSON text
  ASSERT_TRUE(live_update_column(table("js"), "doc", "s", "s"));
  EXPECT_EQ(rows("js", "s"), "1:it's 2: 3: 4:");
  // The exact key reaches both servers, blanks and quotes in it too.
  for (const char* path : {"['first name']", "[\"first name\"]", "\"first name\"", "'first name'"}) {
    SCOPED_TRACE(path);
    sql("ALTER TABLE js DROP COLUMN IF EXISTS fn");
    auto quoted = live_update_column(table("js"), "doc", "fn", path);
    ASSERT_TRUE(quoted) << quoted.error();
    EXPECT_EQ(rows("js", "fn"), "1:Ann 2: 3: 4:");
  }
  auto bad = live_update_column(table("js"), "doc", "never", "user name");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Formula is empty.");
  EXPECT_EQ(rows("js", "never").rfind("error", 0), 0u);  // no column was added
  auto taken = live_update_column(table("js"), "doc", "ab", "a");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().rfind(std::string(engine_label(e())) + " execute: ", 0), 0u) << taken.error();
}

// A cell that holds no JSON does not stop the extraction on MariaDB: it is left alone (NULL in the
// new column) and counted, every other row is filled. PostgreSQL refuses the whole statement. A
// cell of blanks is no such cell: it gives the empty text, as a NULL cell does.
TEST_P(Transforms, JsonExtractionLeavesCellsWithoutJsonAlone) {
  sql("CREATE TABLE jbad (id int PRIMARY KEY, doc text); INSERT INTO jbad VALUES "
      "(1, '{\"a\": 1}'), (2, 'not json'), (3, NULL), (4, '{\"a\": \"x\"}'), (5, '{broken'), (6, ''), "
      "(7, ' \t ');");
  std::uint64_t left = 99;
  auto n = live_update_column(table("jbad"), "doc", "a", "a", &left);
  if (pg()) {
    // Refused whole, and the table is as it was: no empty column left to fail the next Apply.
    ASSERT_FALSE(n);
    EXPECT_NE(n.error().find("invalid input syntax for type json"), std::string::npos) << n.error();
    EXPECT_EQ(rows("jbad", "a").rfind("error", 0), 0u) << "the failed step left its column";
    auto again = live_update_column(table("jbad"), "doc", "a", "a", &left);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), n.error());
    return;
  }
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(left, 2u);
  EXPECT_EQ(rows("jbad", "a"), "1:1 2:~ 3: 4:x 5:~ 6: 7:");
}

// A transform whose fill fails after its column was added leaves the table as it was, on every
// engine (one transaction on PostgreSQL; on MariaDB, whose DDL commits at once, the column is
// dropped again), and the same name is free for the next try.
TEST_P(Transforms, AFailedTransformLeavesTheTableAsItWas) {
  sql("CREATE TABLE ft (id int PRIMARY KEY, v text); INSERT INTO ft VALUES (1, 'a,b'), (2, 'c');");
  auto columns = [&] {
    auto r = query_rows(table("ft").params, "lab", "SELECT * FROM " + quote_ident(e(), "ft"), std::nullopt);
    if (!r) return "error: " + r.error();
    std::string out;
    for (const auto& c : r->columns) out += (out.empty() ? "" : ",") + c;
    return out;
  };
  auto joined = live_concat_columns(table("ft"), "j", {"v", "nope"}, ",");
  ASSERT_FALSE(joined);
  EXPECT_NE(joined.error().find("nope"), std::string::npos) << joined.error();
  EXPECT_FALSE(live_split_column(table("ft"), "nope", "s", ",", true, 1, false));
  EXPECT_FALSE(live_update_column(table("ft"), "nope", "x", "a"));
  EXPECT_EQ(columns(), "id,v");
  ASSERT_TRUE(live_concat_columns(table("ft"), "j", {"v"}, ","));
  ASSERT_TRUE(live_split_column(table("ft"), "v", "s", ",", true, 1, false));
  EXPECT_EQ(columns(), "id,v,j,s");
  EXPECT_EQ(rows("ft", "s"), "1:a 2:c");
}

// Every live transform stores what it computed or nothing: a trigger that rewrites the cells it
// writes makes the transform fail with the value meant and the value stored, and the table stays
// as it was. The trigger upper-cases every column but the key (on MariaDB, the column "v").
TEST_P(Transforms, ATransformWhoseCellsAreStoredOtherwiseChangesNothing) {
  sql("CREATE TABLE tg (id int PRIMARY KEY, v text, w text, doc text); INSERT INTO tg VALUES "
      "(1, ' a,b ', 'x', '{\"k\": \"m\"}'), (2, NULL, 'y', NULL), (3, 'c', 'z', NULL);");
  if (pg()) {
    sql("CREATE FUNCTION shout() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW := json_populate_record(NEW, "
        "(SELECT json_object_agg(key, upper(value)) FROM json_each_text(row_to_json(NEW)) WHERE key <> 'id')); "
        "RETURN NEW; END $$; CREATE TRIGGER tg_shout BEFORE UPDATE ON tg FOR EACH ROW EXECUTE FUNCTION shout();");
  } else {
    sql("CREATE TRIGGER tg_shout BEFORE UPDATE ON tg FOR EACH ROW SET NEW.v = UPPER(NEW.v);");
  }
  const std::string before = rows("tg");
  struct Case {
    const char* name;
    std::function<Result<std::uint64_t>()> run;
    const char* column;
    const char* meant;
    const char* stored;
  };
  const LiveTable t = table("tg");
  std::vector<Case> cases{
      {"trim", [&] { return live_trim(t, "v"); }, "v", "a,b", "A,B"},
      {"fill from the previous row", [&] { return live_fill_from_neighbour(t, "v", "", true); }, "v", " a,b ", " A,B "},
  };
  if (pg()) {
    cases.push_back({"split", [&] { return live_split_column(t, "v", "s", ",", true, 1, true); }, "s", "a", "A"});
    cases.push_back({"join", [&] { return live_concat_columns(t, "j", {"w", "id"}, "-"); }, "j", "x-1", "X-1"});
    cases.push_back({"json", [&] { return live_update_column(t, "doc", "k", "k"); }, "k", "m", "M"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.run();
    ASSERT_FALSE(r) << "told done with " << *r << " rows: " << rows("tg", c.column);
    EXPECT_EQ(r.error(), std::string("Column '") + c.column + "', value '" + c.meant + "': the server would store '" +
                             c.stored + "'. Nothing was changed.");
    EXPECT_EQ(rows("tg"), before);
    EXPECT_EQ(rows("tg", c.column).rfind(c.column[0] == 'v' ? "1:" : "error", 0), 0u) << "a column was left";
  }
  if (!pg()) {
    // A table that cannot roll back keeps what the trigger stored, and the failure says so.
    sql("CREATE TABLE tgm (id int PRIMARY KEY, v text) ENGINE=MyISAM; INSERT INTO tgm VALUES (1, ' a'), (2, 'b');");
    sql("CREATE TRIGGER tgm_shout BEFORE UPDATE ON tgm FOR EACH ROW SET NEW.v = UPPER(NEW.v);");
    auto kept = live_trim(table("tgm"), "v");
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), "Column 'v', value 'a': the server stored 'A'. The changes of the transform may stay "
                            "where the table cannot roll back.");
    EXPECT_EQ(rows("tgm"), "1:A 2:b");
  }
  {
    // Without a key the rows are found again by their other columns; rows alike in those columns
    // each hold a value meant for one of them, or the value one of them held.
    sql("CREATE TABLE tgn (v text, w text); INSERT INTO tgn VALUES (' a', 'n'), ('b ', 'n'), ('c', 'n'), (' a', 'n');");
    sql(pg() ? "CREATE TRIGGER tgn_shout BEFORE UPDATE ON tgn FOR EACH ROW EXECUTE FUNCTION shout();"
             : "CREATE TRIGGER tgn_shout BEFORE UPDATE ON tgn FOR EACH ROW SET NEW.v = UPPER(NEW.v);");
    auto values = [&] {
      auto r = query_rows(table("tgn").params, "lab",
                          pg() ? "SELECT string_agg(v, '|' ORDER BY v) FROM tgn"
                               : "SELECT GROUP_CONCAT(v ORDER BY v SEPARATOR '|') FROM tgn",
                          std::nullopt);
      return r ? r->rows.at(0).at(0) : "error: " + r.error();
    };
    auto refused = live_trim(table("tgn"), "v");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("the server would store 'A'"), std::string::npos) << refused.error();
    EXPECT_EQ(values(), " a| a|b |c");
    sql(pg() ? "DROP TRIGGER tgn_shout ON tgn" : "DROP TRIGGER tgn_shout");
    auto n = live_trim(table("tgn"), "v");
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(values(), "a|a|b|c");
    auto joined = live_concat_columns(table("tgn"), "j", {"v", "w"}, "-");
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(*joined, 4u);
  }
  // Through a view of the table the trigger's change is found the same way.
  sql("CREATE VIEW tgv AS SELECT id, v FROM tg;");
  auto viewed = live_trim(table("tgv"), "v");
  ASSERT_FALSE(viewed);
  // (MariaDB does not say which engines a view's tables have: a view counts as one that cannot
  // roll back, whose failure says that the changes may stay.)
  EXPECT_NE(viewed.error().find("Column 'v', value 'a,b': the server "), std::string::npos) << viewed.error();
  EXPECT_NE(viewed.error().find(" 'A,B'. "), std::string::npos) << viewed.error();
  EXPECT_EQ(rows("tg"), before);
  // Names with the engine's quote, a blank and a key of two columns, one of them text.
  const std::string q = pg() ? "\"" : "`";
  const std::string odd = q + "o" + q + q + "dd" + q;
  sql("CREATE TABLE " + odd + " (" + q + "k" + q + q + "1" + q + " int, " + q + "k 2" + q + " varchar(9), " + q +
      "a b" + q + " text, PRIMARY KEY (" + q + "k" + q + q + "1" + q + ", " + q + "k 2" + q + ")); INSERT INTO " +
      odd + " VALUES (1, 'x', ' p '), (1, 'y', NULL), (2, 'x', 'q,r');");
  const LiveTable o = table(pg() ? "o\"dd" : "o`dd");
  for (auto& step : std::vector<std::function<Result<std::uint64_t>()>>{
           [&] { return live_trim(o, "a b"); }, [&] { return live_fill_from_neighbour(o, "a b", "", true); },
           [&] { return live_split_column(o, "a b", "s t", ",", true, 1, false); },
           [&] { return live_trim(o, "k 2"); }}) {
    auto r = step();
    ASSERT_TRUE(r) << r.error();
  }
  auto held = query_rows(o.params, "lab",
                         "SELECT " + q + "a b" + q + ", " + q + "s t" + q + " FROM " + odd + " ORDER BY 1, 2",
                         std::nullopt);
  ASSERT_TRUE(held) << held.error();
  std::string cells;
  for (const auto& row : held->rows) cells += row.at(0) + "/" + row.at(1) + " ";
  EXPECT_EQ(cells, "p/p p/p q,r/q ");
  // Without the trigger the same transforms go through.
  sql(pg() ? "DROP TRIGGER tg_shout ON tg" : "DROP TRIGGER tg_shout");
  auto trimmed = live_trim(t, "v");
  ASSERT_TRUE(trimmed) << trimmed.error();
  EXPECT_EQ(rows("tg"), "1:a,b 2:~ 3:c");
}

// A cell filled from its neighbour holds the neighbour's value exactly, a floating-point one too
// (not the few digits its text shows).
TEST_P(Transforms, FillFromNeighbourCopiesFloatingPointValuesExactly) {
  sql(std::string("CREATE TABLE fp (id int PRIMARY KEY, f ") + (pg() ? "real" : "float") +
      ", d double precision); INSERT INTO fp VALUES (1, 1.2345678, 0.1 + 0.2), (2, NULL, NULL);");
  for (const char* column : {"f", "d"}) {
    SCOPED_TRACE(column);
    auto n = live_fill_from_neighbour(table("fp"), column, "", true);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 1u);
    const std::string q = "SELECT COUNT(*) FROM " + quote_ident(e(), "fp") + " a JOIN " + quote_ident(e(), "fp") +
                          " b ON a.id = 1 AND b.id = 2 WHERE a." + quote_ident(e(), column) + " = b." +
                          quote_ident(e(), column);
    auto same = query_rows(table("fp").params, "lab", q, std::nullopt);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->rows.at(0).at(0), "1") << rows("fp", column);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Transforms, ::testing::Values(DbEngine::Mysql, DbEngine::Postgres),
                         [](const auto& info) { return std::string(info.param == DbEngine::Mysql ? "MariaDB" : "PostgreSQL"); });

}  // namespace
}  // namespace wd::sql_pier
