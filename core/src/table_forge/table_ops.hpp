#pragma once
// Whole-table operations of the Sync section on a replica table (a local SQLite file) or on a live
// table of a SqlPier connection: clear, clone the structure, rename, and insert mapped rows.
// Names are quoted for their engine; values are always bound (SQLite parameters, PostgreSQL and
// MySQL placeholders, SQL Server N'…' literals with quotes doubled), never spliced into SQL.
// An import that replaces the rows runs the DELETE and every insert in one transaction, so a
// failure part-way leaves the table as it was.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "i18n/texts.hpp"
#include "sql_pier/records.hpp"
#include "sql_pier/sql_text.hpp"
#include "table_forge/sync_source.hpp"

namespace wd::table_forge {

// Told the rows done of a total while an insert runs; answering false stops it, and nothing of
// it stays.
using RowProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Replica tables.
Result<std::uint64_t> clear_table_replica(const std::string& db_path, const std::string& table);
Status rename_table_replica(const std::string& db_path, const std::string& table, std::string_view new_name);
// The new table has the source's columns, all untyped, and no rows, keys or indexes.
Status clone_table_replica(const std::string& db_path, const std::string& table, std::string_view new_name);
// One transaction: the DELETE when `clear_first`, then every row bound as text; a failure rolls
// all of it back ("Insert row {n} failed: {}", n from 1). Answers the rows the table kept.
Result<std::uint64_t> import_rows_replica(const std::string& db_path, const std::string& table,
                                          const MappedRows& rows, bool clear_first, const RowProgress& progress);

// Live tables.
// TRUNCATE TABLE, or DELETE FROM when the TRUNCATE is refused; answers the rows deleted, none
// after a TRUNCATE, which tells no count.
Result<std::optional<std::uint64_t>> clear_table_live(const sql_pier::LiveTable& live);
Status rename_table_live(const sql_pier::LiveTable& live, std::string_view new_name);
Status clone_table_live(const sql_pier::LiveTable& live, std::string_view new_name);
// One connection and one transaction: the rows go first, in INSERT statements of
// `live_batch_rows` rows each, into a temporary table of the same column types, where the server
// compares each stored value with the text given; a difference is refused with its row, column,
// the value given and the value stored, and nothing is imported. Then DELETE FROM (never
// TRUNCATE, which commits on its own in MySQL) when `clear_first`, one INSERT … SELECT into the
// table, and COMMIT. Answers the rows the server kept (a rule or a trigger may keep fewer than
// were sent). A value PostgreSQL refuses is named with its row and column, found row by row and
// then column by column inside savepoints. A MySQL table that cannot roll back is written only
// after that check, and a failure after its first write says how many rows went in and stay.
Result<std::uint64_t> import_rows_live(const sql_pier::LiveTable& live, const MappedRows& rows, bool clear_first,
                                       const RowProgress& progress, AppLocale lang = AppLocale::En);
// Whether the table's storage can roll back (MySQL: its engine supports transactions, and a view
// never counts as one that can; other engines always can).
Result<bool> live_table_transactional(const sql_pier::LiveTable& live);
// Whether the MySQL table is a view (never on other engines).
Result<bool> live_table_is_view(const sql_pier::LiveTable& live);

// How a mapped column takes its values: a value the source marks NULL (an unquoted empty CSV
// field, a JSON null) goes in as NULL where the column takes NULL, else as the empty text; on
// MySQL a binary column's "\x" and hex digits (how values of bytes are shown and exported) go in
// as those bytes. PostgreSQL's bytea reads that form itself.
struct LiveColumnForm {
  bool nullable = false;
  bool hex_bytes = false;
};
// One entry per name of `columns`; a column the catalog does not list takes values as text.
Result<std::vector<LiveColumnForm>> live_column_forms(const sql_pier::LiveTable& live,
                                                      const std::vector<std::string>& columns);

// The statements, for the functions above and for tests.
sql_pier::BoundSql rename_table_live_sql(sql_pier::DbEngine engine, std::string_view table, std::string_view new_name);
std::string clone_table_live_sql(sql_pier::DbEngine engine, std::string_view table, std::string_view new_name);
// Rows per INSERT for a column count: at most 200, and fewer than 65,535 placeholders in all
// (0 when a single row would exceed that).
std::size_t live_batch_rows(std::size_t columns);
// INSERT of rows [begin, end) of `rows`; without `forms` every value is bound as text.
sql_pier::BoundSql live_insert_sql(sql_pier::DbEngine engine, std::string_view table, const MappedRows& rows,
                                   std::size_t begin, std::size_t end,
                                   const std::vector<LiveColumnForm>* forms = nullptr);
// The bytes of "\x" and an even count of hex digits; none for any other text.
std::optional<std::string> hex_bytes_text(std::string_view text);

}  // namespace wd::table_forge
