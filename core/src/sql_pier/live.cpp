/*
 * Takes a LiveTable apart into connection, engine and names and hands these to the general
 * helpers. Two functions use the connection and pass on its errors; the others only build SQL
 * text.
 */
#include "sql_pier/live.hpp"

#include "sql_pier/driver.hpp"
#include "sql_pier/sql_text.hpp"

namespace wd::sql_pier {

Result<std::vector<std::string>> require_primary_key(const LiveTable& table) {
  auto keys = primary_key_columns(table.params, table.database, table.table);
  if (!keys) return fail(keys.error());
  // A table without a key is a successful read with an empty list. Turning it into an error here
  // means a returned list has at least one column.
  if (keys->empty())
    return fail("Table `" + table.database + "." + table.table + "` needs a primary key for this transform.");
  return keys;
}

Status add_text_column(const LiveTable& table, std::string_view column) {
  auto done = execute_sql(table.params, table.database, add_text_column_sql(table.engine, table.table, column));
  if (!done) return fail(done.error());
  return {};
}

std::string join_key_conditions(const LiveTable& table, std::string_view left_alias, std::string_view right_alias,
                                const std::vector<std::string>& keys) {
  // The engine as first argument selects the other overload, so this is no recursion.
  return join_key_conditions(table.engine, left_alias, right_alias, keys);
}

std::string cast_to_text_sql(const LiveTable& table, std::string_view column) {
  return cast_to_text_sql(table.engine, column);
}

std::string trimmed_text_sql(const LiveTable& table, std::string_view column) {
  return trimmed_text_sql(table.engine, column);
}

}  // namespace wd::sql_pier
