#pragma once
// SQL text of the driver layer: identifier quoting, text literals, the fixed statements built per
// engine, CREATE TABLE text from catalog rows, and the value-to-text rules. Pure functions.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_pier/records.hpp"

namespace wd::sql_pier {

// `name` for MySQL, "name" for PostgreSQL, [name] for SQL Server, the closing quote doubled inside.
std::string quote_ident(DbEngine engine, std::string_view ident);

// 'value' with every single quote doubled; on MySQL every backslash doubled as well.
std::string sql_text_literal(DbEngine engine, std::string_view value);

// A statement with values kept apart from its text. Built from pieces (SQL text, identifiers
// already quoted, values) and rendered per engine: "?" placeholders for MySQL, "$1", "$2" ... for
// PostgreSQL, and N'...' literals with quotes doubled for SQL Server, whose client library has no
// parameter binding here. The values of `values` answer the placeholders in order.
struct BoundSql {
  std::string text;
  std::vector<std::string> values;
};

class SqlFrag {
 public:
  SqlFrag() = default;
  // SQL text written as it stands (never a value typed by the user).
  static SqlFrag raw(std::string_view text);
  // A value, always sent apart from the statement text.
  static SqlFrag value(std::string_view v);
  // `pattern` with each "{}" replaced by the next argument, in order.
  static SqlFrag format(std::string_view pattern, std::initializer_list<SqlFrag> args);
  SqlFrag& operator+=(const SqlFrag& other);
  BoundSql render(DbEngine engine) const;

 private:
  struct Part {
    bool is_value = false;
    std::string text;
  };
  std::vector<Part> parts_;
};

// "l.`a` = r.`a` AND l.`b` = r.`b`"; the aliases are written unchanged.
std::string join_key_conditions(DbEngine engine, std::string_view left_alias, std::string_view right_alias,
                                const std::vector<std::string>& keys);
// The column's value as text: CONVERT(c, CHAR) / (c)::text / CONVERT(nvarchar(max), c).
std::string cast_to_text_sql(DbEngine engine, std::string_view column);
// That text trimmed: TRIM(...) / LTRIM(RTRIM(...)).
std::string trimmed_text_sql(DbEngine engine, std::string_view column);

// Statements of the driver operations.
std::string count_rows_for_view_sql(DbEngine engine, std::string_view database, std::string_view table);
std::string run_query_sql(DbEngine engine, std::string_view database, std::string_view table, std::uint64_t limit);
std::string show_create_table_sql_mysql(std::string_view database, std::string_view table);
std::string add_text_column_sql(DbEngine engine, std::string_view table, std::string_view column);

// One catalog row of information_schema.columns, as the CREATE text builders read it.
struct CatalogColumn {
  std::string name;
  std::string data_type;
  std::optional<std::int32_t> max_length;
  std::string is_nullable;
  std::optional<std::string> default_value;
};

// One column of a PostgreSQL table as pg_catalog describes it.
struct PgColumnDef {
  std::string name;
  std::string type;  // format_type(): integer[], numeric(12,4), character varying(20), mood ...
  bool not_null = false;
  std::optional<std::string> default_value;  // pg_get_expr() of the default, or of a generated column
  char identity = 0;                         // 'a' ALWAYS, 'd' BY DEFAULT, 0 none
  char generated = 0;                        // 's' stored generated column, 0 none
  bool owns_sequence = false;                // a serial column: its default is its own sequence
};

// "CREATE TABLE "t" (\n  "c" type ...,\n  PRIMARY KEY ("k")\n);" that the server runs as it stands
// (user types must exist where it runs): types with their modifiers and array brackets, serial
// columns as serial/bigserial/smallserial (their sequence is created with the table), identity and
// generated columns, defaults, NOT NULL, and the primary key in key order.
std::string pg_create_table_text(std::string_view table, const std::vector<PgColumnDef>& columns,
                                 const std::vector<std::string>& primary_key);
// The same in SQL Server's dialect: brackets, (n) on the four character types, (max) for -1.
std::string mssql_create_table_text(std::string_view table, const std::vector<CatalogColumn>& columns);
// MySQL's own statement trimmed and ending in exactly one ";"; none when it is empty.
std::optional<std::string> finish_mysql_create_text(std::string_view statement);
// "No CREATE statement found for table `{}`."
std::string no_create_statement_text(std::string_view table);

// The number of statements in a text: pieces between semicolons that hold more than blanks and
// comments, read with the engine's quoting (strings, quoted names, comments, PostgreSQL dollar
// quotes), so a semicolon inside any of these does not count. Used to explain a refusal: the server
// alone decides what one statement is (a MySQL routine body holds semicolons of its own).
std::size_t count_sql_statements(DbEngine engine, std::string_view sql);
// Whether a statement may do more than read, by its words outside quotes and comments: none for a
// SELECT (without INTO), a WITH … whose parts hold no INSERT, UPDATE, DELETE, MERGE, INTO or CALL,
// VALUES, TABLE, SHOW, and EXPLAIN without ANALYZE; else the kind that may write ("CALL",
// "INSERT", "WITH … DELETE", "EXPLAIN ANALYZE" …). A function called by a query is not looked into.
std::optional<std::string> statement_writes(DbEngine engine, std::string_view sql);
// "the text holds {n} statements; one statement is run at a time, and none of them was run"
std::string several_statements_text(std::size_t count);

// The shortest decimal text that reads back as the same value, positional (no exponent); whole
// values have no fraction; "NaN", "inf", "-inf"; negative zero keeps its sign.
std::string float_text(double value);
std::string float_text(float value);

// The bytes read as UTF-8, every invalid byte replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when an error text names a TLS failure ("tls", "handshake" or "certificate", ASCII case
// folded).
bool is_tls_error(std::string_view text);

}  // namespace wd::sql_pier
