/*
 * Rewrites one column of a table: fills blanks, copies a neighbouring value, trims spaces or
 * reformats dates, in a local SQLite replica or on a live server. Blank filling and trimming on a
 * replica are single UPDATE statements. Neighbour filling and dates instead read the whole column,
 * compute a list of changed cells with functions that touch no database, and write that list in
 * one transaction. Live dates share the same computation, while the other live modes are handed to
 * sql_pier. Each successful run returns a count of rows.
 */
#include "table_forge/fill.hpp"

#include "sql_pier/live_transforms.hpp"

#include <algorithm>
#include <map>

#include "i18n/texts.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/kept_values.hpp"
#include "sql_pier/live.hpp"

#include "table_forge/parse_date.hpp"
#include "table_forge/sqlite_db.hpp"

namespace wd::table_forge {

namespace {

// The result points into the given text, which has to outlive it.
std::string_view trim_ws(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Names in double quotes must name columns: no fallback to string literals.
void strict_names(SqliteDb& db) { sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr); }

Result<std::uint64_t> single_update(const std::string& path, const std::string& sql, const std::string* value) {
  auto db = SqliteDb::open(path, OpenMode::Write);
  if (!db) return fail("Open database failed: " + db.error());
  // Must come before prepare, because SQLite settles what a quoted name means while parsing.
  // Otherwise a column that is gone would be read as a text constant, and the UPDATE would run on
  // that instead of failing.
  strict_names(*db);
  auto st = db->prepare(sql);
  if (!st) return fail("Update failed: " + st.error());
  if (value)
    if (auto b = st->bind_text(1, *value); !b) return fail("Update failed: " + b.error());
  if (st->step() != SQLITE_DONE) return fail("Update failed: " + st->error());
  // SQLite counts the rows matched by the WHERE clause, including those whose new value equals the
  // old one.
  return static_cast<std::uint64_t>(db->changes());
}

}  // namespace

const char* fill_mode_key(FillMode mode) {
  switch (mode) {
    case FillMode::FillBlanks: return "fill_blanks";
    case FillMode::FormatDates: return "format_dates";
    case FillMode::FillFromPrev: return "fill_from_prev";
    case FillMode::FillFromNext: return "fill_from_next";
    case FillMode::TrimWs: return "trim_ws";
  }
  return "fill_blanks";
}

// An empty result is a valid marker and means that only blank cells are filled. An empty custom
// text is refused, so that choice has to be made explicitly.
Result<std::string> fill_sentinel(const FillRequest& r) {
  switch (r.sentinel) {
    case SentinelChoice::Dash: return std::string("-");
    case SentinelChoice::Empty: return std::string();
    case SentinelChoice::Custom: break;
  }
  if (r.custom_sentinel.empty()) return fail("Enter a custom sentinel string, or choose - / empty.");
  return r.custom_sentinel;
}

// Rowid order matters: neighbour_updates takes the cell before or after in this list as the
// neighbour.
Result<RowUpdates> read_column_text(const std::string& path, const std::string& table, const std::string& column) {
  auto db = SqliteDb::open(path, OpenMode::Read);
  if (!db) return fail("Open database failed: " + db.error());
  strict_names(*db);
  auto st = db->prepare("SELECT rowid, CAST(" + quote_sqlite_ident(column) + " AS TEXT) FROM " +
                        quote_sqlite_ident(table) + " ORDER BY rowid");
  if (!st) return fail("Query failed: " + st.error());
  RowUpdates out;
  for (;;) {
    const int rc = st->step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail("Read row failed: " + st->error());
    // A NULL cell gives a null pointer and is stored as empty text, so later steps treat NULL and
    // '' alike. The byte count is asked for after the text, which may have been converted by the
    // call.
    const unsigned char* t = sqlite3_column_text(st->get(), 1);
    const int n = sqlite3_column_bytes(st->get(), 1);
    out.emplace_back(st->integer(0), t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n)) : std::string());
  }
  return out;
}

// With cells "A", "-", "", "B" and the marker "-", filling from the previous row writes "A" into
// the second and third; filling from the next walks backwards and writes "B" into both. Blanks
// before the first real value of the walk have nothing to copy and stay.
RowUpdates neighbour_updates(const RowUpdates& cells, std::string_view sentinel, bool from_previous) {
  RowUpdates out;
  std::optional<std::string> last;
  auto visit = [&](const std::pair<std::int64_t, std::string>& cell) {
    const std::string_view trimmed = trim_ws(cell.second);
    // An empty cell is blank whatever the marker, as on a live table: a ditto mark after an empty
    // cell takes the value above both, not the empty text.
    const bool is_sentinel = trimmed.empty() || trimmed == sentinel;
    if (!is_sentinel) {
      // The value is carried untrimmed, so a filled cell gets exactly the text of its neighbour.
      last = cell.second;
    } else if (last && *last != cell.second) {
      out.emplace_back(cell.first, *last);
    }
  };
  if (from_previous) std::for_each(cells.begin(), cells.end(), visit);
  else std::for_each(cells.rbegin(), cells.rend(), visit);
  return out;
}

// Pure computation: on any failure no list comes back, so callers that write only afterwards have
// changed nothing.
Result<RowUpdates> date_updates(const RowUpdates& cells, std::string_view output_format) {
  if (trim_ws(output_format).empty()) return fail("Enter an output date format.");
  // An unknown conversion is refused before anything is computed or written.
  if (auto ok = check_date_format(output_format); !ok) return fail(ok.error());
  RowUpdates out;
  for (const auto& [rowid, text] : cells) {
    const std::string_view trimmed = trim_ws(text);
    if (trimmed.empty()) continue;
    const auto when = parse_date_any(trimmed);
    // A text that does not read as a date is left as it is and does not fail the run.
    if (!when) continue;
    auto formatted = format_date_time(*when, output_format);
    if (!formatted) return fail(formatted.error());
    // Compared with the untrimmed cell, so a date already in the right form but with spaces around
    // it is still rewritten, while an exact match is left out of the count.
    if (*formatted != text) out.emplace_back(rowid, std::move(*formatted));
  }
  return out;
}

// NULL, '' and a cell of spaces are filled; '0' is not.
Result<std::uint64_t> fill_blanks_replica(const std::string& path, const std::string& table, const std::string& column,
                                          const std::string& value) {
  const std::string c = quote_sqlite_ident(column);
  return single_update(path,
                       "UPDATE " + quote_sqlite_ident(table) + " SET " + c + " = ?1 WHERE " + c + " IS NULL OR TRIM(CAST(" +
                           c + " AS TEXT)) = ''",
                       &value);
}

// The WHERE clause keeps the count to cells that really change: ' ab ' becomes 'ab' and counts,
// 'ab' does not. A number such as 5 equals its own trimmed text, so it is not rewritten and keeps
// its type.
Result<std::uint64_t> trim_column_replica(const std::string& path, const std::string& table, const std::string& column) {
  const std::string c = quote_sqlite_ident(column);
  return single_update(path,
                       "UPDATE " + quote_sqlite_ident(table) + " SET " + c + " = TRIM(CAST(" + c + " AS TEXT)) WHERE " + c +
                           " IS NOT NULL AND CAST(" + c + " AS TEXT) != TRIM(CAST(" + c + " AS TEXT))",
                       nullptr);
}

Result<std::uint64_t> fill_from_neighbour_replica(const std::string& path, const std::string& table,
                                                  const std::string& column, const std::string& sentinel,
                                                  bool from_previous) {
  auto cells = read_column_text(path, table, column);
  if (!cells) return fail(cells.error());
  return fill_replica_rows(path, table, column, neighbour_updates(*cells, sentinel, from_previous));
}

Result<std::uint64_t> format_dates_replica(const std::string& path, const std::string& table, const std::string& column,
                                           const std::string& output_format) {
  // Refuses a blank format before the whole column is read; date_updates checks the format in
  // full.
  if (trim_ws(output_format).empty()) return fail("Enter an output date format.");
  auto cells = read_column_text(path, table, column);
  if (!cells) return fail(cells.error());
  auto updates = date_updates(*cells, output_format);
  if (!updates) return fail(updates.error());
  return fill_replica_rows(path, table, column, *updates);
}

// One prepared statement is reused for all rows inside a transaction, so a failing row undoes
// those before it.
Result<std::uint64_t> fill_replica_rows(const std::string& path, const std::string& table, const std::string& column,
                                        const RowUpdates& updates) {
  // Nothing to change means the file is not even opened for writing.
  if (updates.empty()) return 0;
  auto db = SqliteDb::open(path, OpenMode::Write);
  if (!db) return fail("Open database failed: " + db.error());
  strict_names(*db);
  if (auto s = db->exec("BEGIN"); !s) return fail("Begin update failed: " + s.error());
  auto rollback = [&](std::string message) {
    (void)db->exec("ROLLBACK");
    return fail(std::move(message));
  };
  auto st = db->prepare("UPDATE " + quote_sqlite_ident(table) + " SET " + quote_sqlite_ident(column) +
                        " = ?1 WHERE rowid = ?2");
  if (!st) return rollback("Prepare update failed: " + st.error());
  for (const auto& [rowid, text] : updates) {
    (void)st->bind_text(1, text);
    sqlite3_bind_int64(st->get(), 2, rowid);
    if (st->step() != SQLITE_DONE) {
      std::string e = st->error();
      // The statement is released before the rollback, and its error text is copied out before
      // that.
      st = Statement();
      return rollback("Update failed: " + e);
    }
    (void)st->reset();
  }
  st = Statement();
  if (auto s = db->exec("COMMIT"); !s) return rollback("Commit update failed: " + s.error());
  // The count is that of the listed updates, not of rows SQLite reports as matched.
  return static_cast<std::uint64_t>(updates.size());
}

Result<std::uint64_t> run_fill_replica(const std::string& path, const std::string& table,
                                       const std::vector<std::string>& columns, const FillRequest& r, FillMode mode) {
  // The column is looked up by exact name, case included, before any SQL is built from it.
  if (std::find(columns.begin(), columns.end(), r.column) == columns.end()) return fail("Selected column was not found.");
  switch (mode) {
    case FillMode::FillBlanks: return fill_blanks_replica(path, table, r.column, r.fill_value);
    case FillMode::FormatDates: return format_dates_replica(path, table, r.column, r.output_format);
    case FillMode::FillFromPrev:
    case FillMode::FillFromNext: {
      auto sentinel = fill_sentinel(r);
      if (!sentinel) return fail(sentinel.error());
      return fill_from_neighbour_replica(path, table, r.column, *sentinel, mode == FillMode::FillFromPrev);
    }
    case FillMode::TrimWs: return trim_column_replica(path, table, r.column);
  }
  return fail("Selected column was not found.");
}

Result<std::uint64_t> format_dates_live(const sql_pier::LiveTable& table, const std::string& column,
                                        const std::string& output_format) {
  namespace sp = sql_pier;
  if (trim_ws(output_format).empty()) return fail("Enter an output date format.");
  if (auto ok = check_date_format(output_format); !ok) return fail(ok.error());
  const sp::DbEngine e = table.engine;
  // Rows are found again by their key; a PostgreSQL table without one by its row's place, which
  // the cell's unchanged text guards.
  std::vector<std::string> keys;
  // Only this branch lets an empty key list through, which selects the ctid road below.
  if (e == sp::DbEngine::Postgres) {
    auto pk = sp::primary_key_columns(table.params, table.database, table.table);
    if (!pk) return fail(pk.error());
    keys = std::move(*pk);
  } else {
    auto pk = sp::require_primary_key(table);
    if (!pk) return fail(pk.error());
    keys = std::move(*pk);
  }
  const bool by_ctid = keys.empty();
  const std::string text = sp::cast_to_text_sql(table, column);
  // Each row read holds the key parts first and the cell's text last. A key of two columns gives
  // {k1, k2, text} with nkeys 2; the ctid road gives {ctid, text} with nkeys 1. So index nkeys is
  // the cell on both roads.
  std::string select = "SELECT ";
  if (by_ctid) select += "ctid::text, ";
  for (const auto& k : keys) select += sp::cast_to_text_sql(table, k) + ", ";
  select += text + " FROM " + sp::quote_ident(e, table.table) + " WHERE " + sp::quote_ident(e, column) + " IS NOT NULL";
  auto read = sp::query_rows(table.params, table.database, select, std::nullopt);
  if (!read) return fail(read.error());
  const std::size_t nkeys = by_ctid ? 1 : keys.size();
  // The rowid slot carries the index into read->rows here, so that the key and old text of an
  // updated cell can be found again.
  RowUpdates cells;
  cells.reserve(read->rows.size());
  for (std::size_t i = 0; i < read->rows.size(); ++i)
    if (read->rows[i].size() > nkeys) cells.emplace_back(static_cast<std::int64_t>(i), read->rows[i][nkeys]);
  // The one formatter every road uses.
  auto updates = date_updates(cells, output_format);
  if (!updates) return fail(updates.error());
  if (updates->empty()) return std::uint64_t{0};
  std::vector<sp::TxStep> steps;
  if (e != sp::DbEngine::SqlServer) {
    std::vector<std::string> values;
    // Many rows may share one formatted date, so each distinct value is checked once, in order of
    // first appearance.
    std::map<std::string, bool> seen;
    for (const auto& [_, v] : *updates)
      if (seen.emplace(v, true).second) values.push_back(v);
    auto checks = sp::column_check_steps(table, column, values, [&](const std::string& given, const std::string& stored) {
      return tr_fmt(AppLocale::En, TextKey::column_value_the_server_would, {column, given, stored});
    });
    if (!checks) return fail(checks.error());
    // The checks go in front of the updates in the same list; the counting below relies on that
    // order.
    steps = std::move(*checks);
  }
  using F = sp::SqlFrag;
  for (const auto& [row, value] : *updates) {
    const auto& cellsrow = read->rows[static_cast<std::size_t>(row)];
    F where = F::raw("");
    for (std::size_t k = 0; k < nkeys; ++k) {
      where += F::raw(k ? " AND " : "");
      // A ctid names a row's place and changes when PostgreSQL updates the row, so it holds only
      // for a row untouched since the read.
      if (by_ctid) {
        where += F::format("ctid = CAST({} AS tid)", {F::value(cellsrow[0])});
      } else {
        where += F::format("{} = {}", {F::raw(sp::quote_ident(e, keys[k])), F::value(cellsrow[k])});
      }
    }
    // Besides the key, the old text must still match. A cell edited since the read is matched by
    // no row and keeps its newer value.
    steps.push_back(sp::TxStep{F::format("UPDATE {} SET {} = {} WHERE {} AND {} = {}",
                                         {F::raw(sp::quote_ident(e, table.table)), F::raw(sp::quote_ident(e, column)),
                                          F::value(value), where, F::raw(text), F::value(cellsrow[nkeys])})
                                   .render(e),
                               {}, nullptr});
  }
  std::size_t next = 0;
  // Index of the first UPDATE. With 2 checks and 3 updates, 5 - 3 gives 2. Moving steps out later
  // does not shrink the vector, so its size also still serves as the end test.
  const std::size_t first_update = steps.size() - updates->size();
  std::uint64_t changed = 0;
  auto r = sp::execute_checked_transaction(
      table.params, table.database,
      [&]() -> std::optional<sp::TxStep> {
        if (next >= steps.size()) return std::nullopt;
        return std::move(steps[next++]);
      },
      [&](std::uint64_t n) {
        // next has already passed the running step. In the example above, the second check reports
        // with next at 2 and is skipped, while the first UPDATE reports with next at 3 and is
        // added. This needs each count to arrive before the next step is fetched.
        if (next > first_update) changed += n;
        return true;
      });
  if (!r) return fail(r.error());
  return changed;
}

Result<std::uint64_t> run_fill_live(const sql_pier::LiveTable& table, const std::vector<std::string>& columns,
                                    const FillRequest& r, FillMode mode) {
  // The same lookup as for a replica, made before the server is contacted.
  if (std::find(columns.begin(), columns.end(), r.column) == columns.end()) return fail("Selected column was not found.");
  switch (mode) {
    case FillMode::FillBlanks: return sql_pier::live_fill_blanks(table, r.column, r.fill_value);
    case FillMode::FormatDates: return format_dates_live(table, r.column, r.output_format);
    case FillMode::FillFromPrev:
    case FillMode::FillFromNext: {
      auto sentinel = fill_sentinel(r);
      if (!sentinel) return fail(sentinel.error());
      // From the previous row walks the key order upwards, from the next row downwards.
      return sql_pier::live_fill_from_neighbour(table, r.column, *sentinel, mode == FillMode::FillFromPrev);
    }
    case FillMode::TrimWs: return sql_pier::live_trim(table, r.column);
  }
  return fail("Selected column was not found.");
}

}  // namespace wd::table_forge
