#pragma once
// The SQL formatter of the SQL editors and CREATE views: a clause per line, lists broken one item
// per line (indent 2) when a clause would pass 88 columns, the column list of CREATE TABLE one
// definition per line. Words keep their case; strings, quoted names and comments are kept as
// written. Text it cannot read (an open quote, unbalanced parentheses) comes back trimmed.
#include <string>
#include <string_view>

namespace wd::table_forge {

inline constexpr std::size_t kSqlWidth = 88;
inline constexpr std::size_t kSqlIndent = 2;

std::string format_sql(std::string_view sql);

}  // namespace wd::table_forge
