#pragma once
// Fill operations on one column of a replica table: blanks filled with a value, date texts
// rewritten in one output format, sentinel cells filled from the previous or next row, and
// surrounding spaces trimmed. Values are bound, names quoted; the row-by-row modes compute their
// updates in memory and write only the cells that change, in one transaction.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "sql_pier/records.hpp"

namespace wd::table_forge {

enum class FillMode : std::uint8_t { FillBlanks = 0, FormatDates = 1, FillFromPrev = 2, FillFromNext = 3, TrimWs = 4 };
inline constexpr std::uint8_t kFillNone = 5;

// The mode's key in widget ids ("fill_blanks", "format_dates", ...).
const char* fill_mode_key(FillMode mode);

enum class SentinelChoice : std::uint8_t { Dash = 0, Empty = 1, Custom = 2 };

struct FillRequest {
  std::string column;
  std::string fill_value;
  std::string output_format = "%Y-%m-%d";
  std::string custom_sentinel;
  SentinelChoice sentinel = SentinelChoice::Dash;
};

// "-", "", or the custom text (untrimmed); a custom choice with an empty text is an error.
Result<std::string> fill_sentinel(const FillRequest& request);

using RowUpdates = std::vector<std::pair<std::int64_t, std::string>>;

// (rowid, text) of every row in rowid order, NULL as the empty text.
Result<RowUpdates> read_column_text(const std::string& path, const std::string& table, const std::string& column);

// The updates of the neighbour modes and of the date mode, from the column's cells.
RowUpdates neighbour_updates(const RowUpdates& cells, std::string_view sentinel, bool from_previous);
Result<RowUpdates> date_updates(const RowUpdates& cells, std::string_view output_format);

Result<std::uint64_t> fill_blanks_replica(const std::string& path, const std::string& table, const std::string& column,
                                          const std::string& value);
Result<std::uint64_t> format_dates_replica(const std::string& path, const std::string& table, const std::string& column,
                                           const std::string& output_format);
Result<std::uint64_t> fill_from_neighbour_replica(const std::string& path, const std::string& table,
                                                  const std::string& column, const std::string& sentinel,
                                                  bool from_previous);
Result<std::uint64_t> trim_column_replica(const std::string& path, const std::string& table, const std::string& column);
// Writes the texts by rowid in one transaction; every pair or none.
Result<std::uint64_t> fill_replica_rows(const std::string& path, const std::string& table, const std::string& column,
                                        const RowUpdates& updates);

// Format dates on a table bound live: the cells are read with their keys, rewritten here by the
// formatter the replica uses, checked on the server in the column's type, and written back by key
// in one transaction where a cell still holds the text it was read with.
Result<std::uint64_t> format_dates_live(const sql_pier::LiveTable& table, const std::string& column,
                                        const std::string& output_format);

// The mode on a replica table, with the column checked against `columns` (exact match).
Result<std::uint64_t> run_fill_replica(const std::string& path, const std::string& table,
                                       const std::vector<std::string>& columns, const FillRequest& request,
                                       FillMode mode);
// The mode on a live table: one statement the server runs over the column (values bound).
Result<std::uint64_t> run_fill_live(const sql_pier::LiveTable& table, const std::vector<std::string>& columns,
                                    const FillRequest& request, FillMode mode);

}  // namespace wd::table_forge
