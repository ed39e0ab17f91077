#pragma once
// What a live write checks before it commits: that each value the server stored is the value the
// user gave, compared by the server itself in the column's own type. A value the type would round,
// cut or read otherwise (a decimal past its scale, a fraction of a second past a time's precision,
// a text past its length) compares unequal, whatever the server's mode or engine, so the write is
// rolled back and the difference named instead of guessed at from the type's text.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/records.hpp"

namespace wd::sql_pier {

// How one column's stored values are compared with given texts.
struct ColumnCompare {
  std::string name;
  // MySQL: the column's DATA_TYPE ("int", "decimal", "datetime" …). PostgreSQL: the type a given
  // text is read as, the column's own without its length, precision or domain ("numeric",
  // "timestamp with time zone", "bpchar"), with "[]" for an array.
  std::string kind;
  bool by_text = false;  // PostgreSQL: the type has no equality, so the text forms are compared
  bool money = false;    // PostgreSQL money (or an array of it): compared as numbers where it can be
};

// Every column of the table, in the table's order.
Result<std::vector<ColumnCompare>> live_column_compares(const LiveTable& table);
// The one named `name`, or a comparison by text where the table has none of that name.
ColumnCompare compare_of(const std::vector<ColumnCompare>& columns, std::string_view name);

// A condition true when the expression `stored` holds what the text expression `given` says
// (false when either is NULL).
std::string kept_value_sql(DbEngine engine, const ColumnCompare& column, const std::string& stored,
                           const std::string& given);
// The stored value as the text a message shows.
std::string stored_text_sql(DbEngine engine, const ColumnCompare& column, const std::string& stored);

// The temporary table `stage` that holds `columns` in the types they have in `table`, then the
// row number `kStageRow` and each column's given text as `kStageGiven` + its index. `like_table`
// (MySQL, a base table) copies the whole table with its keys, so a key the rows repeat is found
// there too.
inline constexpr const char* kStageRow = "workdeck_row";
inline constexpr const char* kStageGiven = "workdeck_given_";
std::vector<std::string> create_stage_sql(DbEngine engine, std::string_view table, std::string_view stage,
                                          const std::vector<std::string>& columns, bool like_table);
// The first (row, column index, given text, stored text) of `stage` whose stored value is not the
// given one, in row and column order; no row when every value is kept.
std::string first_difference_sql(DbEngine engine, std::string_view stage, const std::vector<std::string>& columns,
                                 const std::vector<ColumnCompare>& compares);

// The steps of a checked transaction (driver.hpp) that put each of `values` into a temporary
// table in `column`'s own type and have the server compare what it stored with the text given:
// the first difference refuses the transaction with `describe(given, stored)`. Run them before
// the statements that write the values into the table.
using DescribeDifference = std::function<std::string(const std::string& given, const std::string& stored)>;
Result<std::vector<TxStep>> column_check_steps(const LiveTable& table, std::string_view column,
                                               const std::vector<std::string>& values,
                                               const DescribeDifference& describe);

}  // namespace wd::sql_pier
