#pragma once
// Duplicate row removal. Rows are duplicates when their match columns hold equal texts (byte for
// byte, whatever a server's collation says; NULL matches only NULL); within
// each group the keep rules (in priority order) pick the one row that stays and the others are
// deleted. On a replica the rows are read, grouped and ordered here and the losers deleted by
// rowid in one transaction; on a live table one DELETE per engine does the same in the server.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "sql_pier/records.hpp"

namespace wd::table_forge {

// 0 newest date, 1 oldest date, 2 and 4 largest value, 3 and 5 smallest value.
struct KeepRule {
  std::uint8_t code = 0;
  std::string column;
  bool operator==(const KeepRule&) const = default;
};

struct LiveKeepRule {
  std::string column;
  bool descending = false;
  bool as_date = false;
};
LiveKeepRule live_keep_rule(const KeepRule& rule);

// Trimmed texts compared as numbers when both read as numbers (NaN equal to anything), else
// byte by byte.
std::strong_ordering compare_text_or_number(std::string_view a, std::string_view b);

// One row read for deduplication: the rowid and the selected columns as text.
struct DedupeRow {
  std::int64_t rowid = 0;
  std::vector<std::string> values;
  std::vector<bool> nulls;  // per value: the cell is NULL (its value is then empty)
};
// Whether `a` sorts before `b` (and so is kept over it) under the rules; `rule_columns` gives,
// per rule, the index of its column in the rows' values. Ties go to the smaller rowid.
bool keep_rule_less(const DedupeRow& a, const DedupeRow& b, const std::vector<KeepRule>& rules,
                    const std::vector<std::size_t>& rule_columns);

// Deletes the duplicates of a replica table; the number of rows deleted. Every deletion or none.
Result<std::uint64_t> dedupe_replica(const std::string& path, const std::string& table,
                                     const std::vector<std::string>& match_columns, const std::vector<KeepRule>& rules);

// The statement of a live table (`primary_key` is read only for MySQL).
Result<std::string> live_dedupe_sql(sql_pier::DbEngine engine, std::string_view table,
                                    const std::vector<std::string>& match_columns,
                                    const std::vector<LiveKeepRule>& rules,
                                    const std::vector<std::string>& primary_key);
// Runs it on the live table (a MySQL table needs a primary key); the count the server reports.
Result<std::uint64_t> live_dedupe(const sql_pier::LiveTable& table, const std::vector<std::string>& match_columns,
                                  const std::vector<LiveKeepRule>& rules);

}  // namespace wd::table_forge
