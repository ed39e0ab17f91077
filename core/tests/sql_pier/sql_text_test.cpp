/*
 * Compares generated SQL and driver settings with exact expected text for MySQL, PostgreSQL and
 * SQL Server, without connecting to a server. Quoting of names and text literals comes first,
 * since the later statements build on it: row counts, limited selects, casts and CREATE TABLE
 * texts. The remaining tests cover how numbers and broken UTF-8 are shown, which errors count as
 * TLS errors, the options handed to the drivers and the default rail modules.
 */
#include "sql_pier/sql_text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sql_pier/driver.hpp"
#include "sql_pier/live.hpp"
#include "sql_pier/rail.hpp"

namespace wd::sql_pier {
namespace {

constexpr auto My = DbEngine::Mysql;
constexpr auto Pg = DbEngine::Postgres;
constexpr auto Ms = DbEngine::SqlServer;

TEST(SqlText, QuoteIdent) {
  struct Case {
    DbEngine engine;
    std::string in, out;
  };
  // Only the character that closes a quoted name is doubled. On SQL Server that is "]", so "a]b"
  // becomes "[a]]b]" while the "[" in "a[b" stays single.
  const std::vector<Case> cases = {
      {My, "items", "`items`"},          {My, "we`ird", "`we``ird`"},     {My, "a \"b\" c", "`a \"b\" c`"},
      {Pg, "Items", "\"Items\""},        {Pg, "say \"hi\"", "\"say \"\"hi\"\"\""},
      {Ms, "a]b", "[a]]b]"},             {Ms, "a[b", "[a[b]"},            {Ms, "café tables", "[café tables]"},
      {Pg, "", "\"\""},                  {My, "表", "`表`"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_ident(c.engine, c.in), c.out) << c.in;
}

TEST(SqlText, TextLiteral) {
  EXPECT_EQ(sql_text_literal(Pg, "O'Brien"), "'O''Brien'");
  EXPECT_EQ(sql_text_literal(Ms, "O'Brien"), "'O''Brien'");
  // MySQL reads a backslash as an escape by default, so a single one at the end would swallow the
  // closing quote.
  EXPECT_EQ(sql_text_literal(My, "ends\\"), "'ends\\\\'");  // still a closed literal on MySQL
  // PostgreSQL takes a backslash in a plain literal as itself by default; doubling it here would
  // change the value.
  EXPECT_EQ(sql_text_literal(Pg, "a\\b"), "'a\\b'");
  EXPECT_EQ(sql_text_literal(My, "x' OR '1'='1"), "'x'' OR ''1''=''1'");
}

TEST(SqlText, LiveTableHelpers) {
  EXPECT_EQ(join_key_conditions(My, "u", "x", {"id", "region"}), "u.`id` = x.`id` AND u.`region` = x.`region`");
  // Without key columns there is no condition at all, so a caller must deal with that case before
  // writing an ON clause.
  EXPECT_EQ(join_key_conditions(Pg, "u", "x", {}), "");
  EXPECT_EQ(cast_to_text_sql(My, "c"), "CONVERT(`c`, CHAR)");
  EXPECT_EQ(cast_to_text_sql(Pg, "c"), "(\"c\")::text");
  // The explicit max matters: CONVERT to nvarchar without a length cuts the text at 30 characters.
  EXPECT_EQ(cast_to_text_sql(Ms, "c"), "CONVERT(nvarchar(max), [c])");
  EXPECT_EQ(trimmed_text_sql(My, "c"), "TRIM(CONVERT(`c`, CHAR))");
  EXPECT_EQ(trimmed_text_sql(Ms, "c"), "LTRIM(RTRIM(CONVERT(nvarchar(max), [c])))");
  EXPECT_EQ(add_text_column_sql(My, "t", "n"), "ALTER TABLE `t` ADD COLUMN `n` TEXT NULL");
  EXPECT_EQ(add_text_column_sql(Pg, "t", "n"), "ALTER TABLE \"t\" ADD COLUMN \"n\" TEXT");
  // SQL Server's ALTER TABLE takes ADD without the word COLUMN.
  EXPECT_EQ(add_text_column_sql(Ms, "t", "n"), "ALTER TABLE [t] ADD [n] nvarchar(max) NULL");
  LiveTable lt;
  lt.engine = Ms;
  // This overload takes the engine from the live table instead of a separate argument.
  EXPECT_EQ(cast_to_text_sql(lt, "c"), "CONVERT(nvarchar(max), [c])");
}

TEST(SqlText, OperationStatements) {
  EXPECT_EQ(count_rows_for_view_sql(My, "shop", "it`ems"), "SELECT COUNT(*) FROM `shop`.`it``ems`");
  // Only the MySQL text names the database. On PostgreSQL and SQL Server the table is looked up in
  // the database the connection is already in, so "shop" does not appear.
  EXPECT_EQ(count_rows_for_view_sql(Pg, "shop", "items"), "SELECT COUNT(*) FROM \"items\"");
  EXPECT_EQ(count_rows_for_view_sql(Ms, "shop", "a]b"), "SELECT COUNT(*) FROM [a]]b]");
  EXPECT_EQ(run_query_sql(My, "shop", "items", 500), "SELECT * FROM `shop`.`items` LIMIT 500");
  EXPECT_EQ(run_query_sql(Pg, "shop", "items", 1), "SELECT * FROM \"items\" LIMIT 1");
  // SQL Server has no LIMIT; the row cap goes right after SELECT as TOP.
  EXPECT_EQ(run_query_sql(Ms, "shop", "items", 500000), "SELECT TOP (500000) * FROM [items]");
  EXPECT_EQ(show_create_table_sql_mysql("db", "t"), "SHOW CREATE TABLE `db`.`t`");
}

TEST(SqlText, PostgresCreateText) {
  // The fields are name, type, length, nullable and default. A length is written only where one is
  // given, so "name" becomes character varying(80) and "price" stays plain numeric.
  std::vector<CatalogColumn> cols = {
      {"id", "integer", std::nullopt, "NO", "nextval('items_id_seq'::regclass)"},
      {"name", "character varying", 80, "NO", std::nullopt},
      {"price", "numeric", std::nullopt, "YES", std::nullopt},
      {"code", "character", 1, "YES", std::nullopt},
      {"say \"x\"", "text", std::nullopt, "YES", std::nullopt},
  };
  // DEFAULT comes before NOT NULL, a nullable column gets no mark, and the last column has no
  // comma after it.
  EXPECT_EQ(pg_create_table_text("items", cols),
            "CREATE TABLE \"items\" (\n"
            "  \"id\" integer DEFAULT nextval('items_id_seq'::regclass) NOT NULL,\n"
            "  \"name\" character varying(80) NOT NULL,\n"
            "  \"price\" numeric,\n"
            "  \"code\" character(1),\n"
            "  \"say \"\"x\"\"\" text\n"
            ");");
  EXPECT_EQ(pg_create_table_text("one", {{"a", "text", std::nullopt, "YES", std::nullopt}}),
            "CREATE TABLE \"one\" (\n  \"a\" text\n);");
}

TEST(SqlText, SqlServerCreateText) {
  std::vector<CatalogColumn> cols = {
      {"id", "int", std::nullopt, "NO", std::nullopt},
      {"name", "nvarchar", 50, "YES", "('x')"},
  };
  EXPECT_EQ(mssql_create_table_text("t", cols),
            "CREATE TABLE [t] (\n  [id] int NOT NULL,\n  [name] nvarchar(50) DEFAULT ('x')\n);");
  struct Case {
    std::string type;
    std::optional<std::int32_t> len;
    std::string nullable, line;
  };
  // A length of -1 becomes (max), while 0 is left out, and binary shows no length even with 16
  // given. Type and nullable are compared without regard to case, but the type is written as it
  // came. Only "no" means NOT NULL: "NOT" leaves the column nullable.
  const std::vector<Case> cases = {
      {"varbinary", -1, "YES", "  [c] varbinary(max)"}, {"binary", 16, "YES", "  [c] binary"},
      {"VarChar", 10, "no", "  [c] VarChar(10) NOT NULL"}, {"char", 0, "NOT", "  [c] char"},
      {"nvarchar", -1, "No", "  [c] nvarchar(max) NOT NULL"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mssql_create_table_text("a]b", {{"c", c.type, c.len, c.nullable, std::nullopt}}),
              "CREATE TABLE [a]]b] (\n" + c.line + "\n);")
        << c.type;
}

TEST(SqlText, MysqlCreateTextEndsInOneSemicolon) {
  EXPECT_EQ(finish_mysql_create_text("CREATE TABLE `t` (\n  `a` int\n)"), "CREATE TABLE `t` (\n  `a` int\n);");
  // White space and semicolons are stripped from the end before one semicolon is added, so text
  // that already has some does not gain another.
  EXPECT_EQ(finish_mysql_create_text("  CREATE TABLE t (a int);;; \n"), "CREATE TABLE t (a int);");
  EXPECT_FALSE(finish_mysql_create_text("  \n"));
  // The name goes into the message as it is, with its backtick not doubled, because this is text
  // to read and not SQL.
  EXPECT_EQ(no_create_statement_text("we`ird"), "No CREATE statement found for table `we`ird`.");
}

TEST(SqlText, FloatText) {
  struct Case {
    double v;
    const char* text;
  };
  // Numbers are written without an exponent, however large or small: 1e20 gets all its 21 digits.
  // Whole values lose the fraction, and negative zero keeps its sign.
  const std::vector<Case> cases = {
      {1.5, "1.5"}, {1.0, "1"}, {0.0000001, "0.0000001"}, {1e20, "100000000000000000000"}, {0.25, "0.25"},
      {-0.0, "-0"}, {0.1, "0.1"}, {-2.75, "-2.75"}, {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.v), c.text);
  // Widened to a double, 0.1f would print as 0.10000000149011612.
  EXPECT_EQ(float_text(0.1f), "0.1");  // shortest for a float, not the double's digits
}

TEST(SqlText, Utf8LossyKeepsValidParts) {
  EXPECT_EQ(utf8_lossy("ok ✓"), "ok ✓");
  // The literal is split because "\xffb" would be read as one long hex escape. Both the stray byte
  // and the cut-off sequence at the end turn into U+FFFD, and the letters around them stay.
  EXPECT_EQ(utf8_lossy(std::string("a\xff" "b\xc3", 4)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(SqlText, TlsErrorTest) {
  // The words are found anywhere in the message and in any case. A failed login must not match, or
  // it would be taken for a TLS problem.
  EXPECT_TRUE(is_tls_error("SQL Server connect: TLS handshake"));
  EXPECT_TRUE(is_tls_error("SQL Server connect: bad Certificate"));
  EXPECT_TRUE(is_tls_error("SQL Server TCP: certificate text from the OS"));
  EXPECT_TRUE(is_tls_error("HandShake"));
  EXPECT_FALSE(is_tls_error("SQL Server connect: Login failed for user 'sa'."));
  EXPECT_FALSE(is_tls_error("T L S"));
}

TEST(DriverConfig, MysqlOptions) {
  ConnectionParams p{"[::1]", 3307, "u", "", std::string(""), My};
  auto o = mysql_opts(p);
  // The brackets belong to the written form of an IPv6 address, not to the address, so they are
  // removed.
  EXPECT_EQ(o.host, "::1");
  EXPECT_EQ(o.port, 3307);
  EXPECT_EQ(o.password, "");
  EXPECT_FALSE(o.database);  // empty: no default database
  p.database = "shop";
  p.host = "db.example";
  EXPECT_EQ(mysql_opts(p).database, "shop");
  EXPECT_EQ(mysql_opts(p).host, "db.example");
}

TEST(DriverConfig, PostgresConfig) {
  // Gives nothing for a key that is not there, which keeps a missing setting apart from one set to
  // the empty text.
  auto value = [](const std::vector<std::pair<std::string, std::string>>& cfg, const std::string& key) {
    for (const auto& [k, v] : cfg)
      if (k == key) return std::optional<std::string>(v);
    return std::optional<std::string>();
  };
  ConnectionParams p{"10.0.0.5", 5433, "me", "", std::nullopt, Pg};
  auto cfg = pg_config(p);
  EXPECT_EQ(value(cfg, "dbname"), "postgres");
  EXPECT_EQ(value(cfg, "password"), "");  // always set, also when empty
  EXPECT_EQ(value(cfg, "sslmode"), "disable");
  EXPECT_EQ(value(cfg, "port"), "5433");
  EXPECT_TRUE(value(cfg, "connect_timeout"));
  p.database = "";
  // An empty database name counts the same as none: both fall back to "postgres".
  EXPECT_EQ(value(pg_config(p), "dbname"), "postgres");
  p.database = "host=evil dbname=x";  // a name, never a connection string
  EXPECT_EQ(value(pg_config(p), "dbname"), "host=evil dbname=x");
}

TEST(Rail, DefaultModuleList) {
  auto a = default_rail_module_list();
  EXPECT_EQ(a, (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
  // Changing the returned list must not reach the next caller, so each call has to give a list of
  // its own.
  a.push_back(8);
  EXPECT_EQ(default_rail_module_list().size(), 5u);
}

}  // namespace
}  // namespace wd::sql_pier
