#pragma once
// Transforms of a table bound live to a stored connection, each one set-based statement that the
// server runs over the whole column in its own transaction: fill blanks, fill from the previous or next row,
// trim, and extract a JSON value into a new column. Values typed by the user are bound, never
// spliced into the statement text. Each operation opens its own connection and answers the rows
// the server reports as changed, or an error text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "sql_pier/records.hpp"
#include "sql_pier/sql_text.hpp"

namespace wd::sql_pier {

// Refuses, before any cell is written, a value the column's type would store otherwise: the server
// stores it in a temporary column of the same type and compares it with the text given.
Result<std::uint64_t> live_fill_blanks(const LiveTable& table, std::string_view column, std::string_view value);
// Ascending fills from the previous row in key order, descending from the next.
Result<std::uint64_t> live_fill_from_neighbour(const LiveTable& table, std::string_view column,
                                               std::string_view blank_marker, bool ascending);
Result<std::uint64_t> live_trim(const LiveTable& table, std::string_view column);
// Adds `new_column` (text, nullable) and fills it with the value at `path` of the JSON in
// `source_column` (the empty text where there is none). On MySQL and SQL Server a cell that holds
// no valid JSON is left alone (its new cell NULL) and counted in `left_alone`.
Result<std::uint64_t> live_update_column(const LiveTable& table, std::string_view source_column,
                                         std::string_view new_column, std::string_view path,
                                         std::uint64_t* left_alone = nullptr);

// Adds `new_column` and fills it with parts of `source_column` split at `delimiter` (a whole
// text): the first `count` parts, or the last ones, joined with the delimiter again (0 counts as
// 1); `trim` trims the result's ends. "Delimiter cannot be empty." for an empty delimiter.
Result<std::uint64_t> live_split_column(const LiveTable& table, std::string_view source_column,
                                        std::string_view new_column, std::string_view delimiter, bool take_first,
                                        std::uint32_t count, bool trim);
// Adds `new_column` and fills it with `columns` joined by `separator` (NULL as empty text).
Result<std::uint64_t> live_concat_columns(const LiveTable& table, std::string_view new_column,
                                          const std::vector<std::string>& columns, std::string_view separator);

// The statements, for the operations above and for tests.
BoundSql fill_blanks_sql(DbEngine engine, std::string_view table, std::string_view column, std::string_view value);
// The date and time a text expression `t` (already trimmed) reads as on MySQL or PostgreSQL, or
// NULL for a text that is no date: the patterns of Format dates, checked before the server
// converts, so no cell makes the statement fail.
std::string date_parse_sql(DbEngine e, const std::string& t);
// `keys`: the primary key in key order; empty on PostgreSQL orders by ctid.
BoundSql fill_from_neighbour_sql(DbEngine engine, std::string_view table, std::string_view column,
                                 std::string_view blank_marker, bool ascending, const std::vector<std::string>& keys);
BoundSql trim_sql(DbEngine engine, std::string_view table, std::string_view column);
BoundSql split_column_sql(DbEngine engine, std::string_view table, std::string_view source_column,
                          std::string_view new_column, std::string_view delimiter, bool take_first, std::uint32_t count,
                          bool trim);
BoundSql concat_columns_sql(DbEngine engine, std::string_view table, std::string_view new_column,
                            const std::vector<std::string>& columns, std::string_view separator);

struct JsonPathSegment {
  bool index = false;  // digits of an array index, else a key
  std::string text;
  bool operator==(const JsonPathSegment&) const = default;
};
// "user.name", "items[0].id", "data['first name']"; "Formula is empty." for a blank path or a
// character outside that syntax.
Result<std::vector<JsonPathSegment>> parse_json_path(std::string_view path);
// "$.user.name" (MySQL and SQL Server); a key with other characters than letters, digits, "_"
// and "$" in double quotes ("$.data.\"first name\"").
std::string json_path_text(const std::vector<JsonPathSegment>& segments);
BoundSql update_json_column_sql(DbEngine engine, std::string_view table, std::string_view source_column,
                                std::string_view new_column, const std::vector<JsonPathSegment>& segments);
// Counts the non-NULL cells of `source_column` that hold no valid JSON (MySQL, SQL Server).
std::optional<std::string> json_invalid_count_sql(DbEngine engine, std::string_view table,
                                                  std::string_view source_column);

// The types of the table's columns as the server names them ("numeric(5,2)", "datetime"), by
// column name; empty when they cannot be read or the engine is neither MySQL nor PostgreSQL.
std::vector<std::pair<std::string, std::string>> live_column_types(const LiveTable& table);
}  // namespace wd::sql_pier
