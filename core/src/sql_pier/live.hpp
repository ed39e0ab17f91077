#pragma once
// Helpers on a table bound live to a stored connection (TableForge's live tables, SqlPier's live
// transforms). The SQL-text helpers they share are in sql_text.hpp.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "sql_pier/records.hpp"

namespace wd::sql_pier {

// The table's primary-key columns in key order; "Table `db.table` needs a primary key for this
// transform." when it has none.
Result<std::vector<std::string>> require_primary_key(const LiveTable& table);

// Adds a nullable text column to the table.
Status add_text_column(const LiveTable& table, std::string_view column);

// The SQL-text helpers in the table's dialect.
std::string join_key_conditions(const LiveTable& table, std::string_view left_alias, std::string_view right_alias,
                                const std::vector<std::string>& keys);
std::string cast_to_text_sql(const LiveTable& table, std::string_view column);
std::string trimmed_text_sql(const LiveTable& table, std::string_view column);

}  // namespace wd::sql_pier
