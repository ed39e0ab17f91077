/*
 * Clears, renames, clones and fills a table in two worlds: a local SQLite replica opened by its
 * path, and a live MySQL, PostgreSQL or SQL Server table reached through sql_pier. The replica
 * functions each open the file and run their statements directly, the import inside one
 * transaction. The live functions build SQL text or bound SQL per engine and hand it to sql_pier.
 * The live import is the long path: it loads the mapped rows into a staging table in batches, has
 * the server compare them with the given text, and only then touches the target. A two-callback
 * state machine drives it, and its captured variables also shape the final error message.
 */
#include "table_forge/table_ops.hpp"

#include <algorithm>
#include <cstdlib>

#include "common/text.hpp"
#include "i18n/texts.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/kept_values.hpp"
#include "sql_pier/live_transforms.hpp"
#include "table_forge/replica.hpp"
#include "table_forge/sqlite_db.hpp"

namespace wd::table_forge {

namespace sp = sql_pier;

namespace {

// Upper limit on the rows of one INSERT; wide tables get fewer through live_batch_rows.
constexpr std::size_t kMaxBatchRows = 200;
constexpr std::size_t kMaxPlaceholders = 65'534;  // fewer than 65,535 in one statement
constexpr std::uint64_t kReplicaProgressEvery = 64;

Result<SqliteDb> open_replica(const std::string& path) {
  auto db = SqliteDb::open(path, OpenMode::Write);
  if (!db) return fail("Open database failed: " + db.error());
  return db;
}

// Another table already takes the name (SQLite compares names without ASCII case); errors of
// the lookup itself are left to the statement that follows.
bool replica_name_taken(SqliteDb& db, const std::string& name, const std::string& except) {
  // The second condition leaves out the table being renamed, so a change of case alone passes:
  // renaming users to Users finds no other holder of the name, while a separate table USERS would
  // still be found.
  auto st = db.prepare(
      "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND lower(name) = lower(?1) AND name <> ?2");
  if (!st) return false;
  if (!st->bind_text(1, name) || !st->bind_text(2, except)) return false;
  return st->step() == SQLITE_ROW;
}

std::string trimmed(std::string_view s) { return std::string(trim(s)); }

// Two uppercase digits per byte, high half first: "Az" gives 417A. The loop variable is unsigned
// so that a byte of 0x80 or more indexes the digits with 8 to 15 and not with a negative number.
std::string hex(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

Result<std::uint64_t> clear_table_replica(const std::string& db_path, const std::string& table) {
  auto db = open_replica(db_path);
  if (!db) return fail(db.error());
  if (auto s = db->exec("DELETE FROM " + quote_sqlite_ident(table)); !s) return fail("Clear table failed: " + s.error());
  return static_cast<std::uint64_t>(db->changes());
}

// Surrounding blanks are cut from the new name first, so a name that differs from the old one by
// blanks alone counts as unchanged and succeeds without opening the database.
Status rename_table_replica(const std::string& db_path, const std::string& table, std::string_view new_name) {
  const std::string name = trimmed(new_name);
  if (name.empty()) return fail("Enter a new table name.");
  if (name == table) return {};
  {
    // The inner block ends this handle's life before rename_replica_table works on the same file
    // by its path.
    auto db = open_replica(db_path);
    if (!db) return fail(db.error());
    if (replica_name_taken(*db, name, table)) return fail("Table `" + name + "` already exists.");
  }
  return rename_replica_table(db_path, table, name);
}

Status clone_table_replica(const std::string& db_path, const std::string& table, std::string_view new_name) {
  const std::string name = trimmed(new_name);
  if (name.empty()) return fail("Enter a new table name.");
  if (name == table) return fail("New table name must differ from the source.");
  auto db = open_replica(db_path);
  if (!db) return fail(db.error());
  if (replica_name_taken(*db, name, "")) return fail("Table `" + name + "` already exists.");
  // The false WHERE copies no rows. CREATE TABLE AS SELECT takes over column names and type
  // affinities but no primary key, constraint, default or index, so the clone is a plain, empty
  // table.
  if (auto s = db->exec("CREATE TABLE " + quote_sqlite_ident(name) + " AS SELECT * FROM " + quote_sqlite_ident(table) +
                        " WHERE 0");
      !s)
    return fail("Clone table failed: " + s.error());
  return {};
}

// All rows go in or none: clearing and inserting share one transaction, and each failure after
// BEGIN leaves through abort. The result counts the rows the table kept, which can be below the
// rows read.
Result<std::uint64_t> import_rows_replica(const std::string& db_path, const std::string& table,
                                          const MappedRows& rows, bool clear_first, const RowProgress& progress) {
  if (rows.columns.empty()) return fail("No target columns selected for import.");
  auto db = open_replica(db_path);
  if (!db) return fail(db.error());
  if (auto s = db->exec("BEGIN"); !s) return fail("Begin import failed: " + s.error());
  // Callers build the message before the call, so it holds the error of the failed statement and
  // not one left by the ROLLBACK.
  auto abort = [&](std::string error) -> Result<std::uint64_t> {
    (void)db->exec("ROLLBACK");
    return fail(std::move(error));
  };
  // Runs inside the transaction, so the old rows come back when a later insert fails or the user
  // cancels.
  if (clear_first)
    if (auto s = db->exec("DELETE FROM " + quote_sqlite_ident(table)); !s) return abort("Clear table failed: " + s.error());
  std::string sql = "INSERT INTO " + quote_sqlite_ident(table) + " (";
  for (std::size_t i = 0; i < rows.columns.size(); ++i) sql += (i ? ", " : "") + quote_sqlite_ident(rows.columns[i]);
  sql += ") VALUES (";
  // One placeholder per column, so a single prepared statement serves all rows: for columns a and
  // b the text ends in (?, ?).
  for (std::size_t i = 0; i < rows.columns.size(); ++i) sql += i ? ", ?" : "?";
  sql += ")";
  auto st = db->prepare(sql);
  if (!st) return abort("Prepare insert failed: " + st.error());
  // A value the source marks NULL goes in as NULL where the column takes NULL.
  std::vector<char> nullable(rows.columns.size(), 0);
  {
    // SQLite reports an INTEGER PRIMARY KEY without NOT NULL as nullable, so a NULL from the
    // source lets it assign the key itself.
    auto info = db->prepare("SELECT name, \"notnull\" FROM pragma_table_info(?1)");
    if (!info) return abort("Prepare insert failed: " + info.error());
    if (auto b = info->bind_all({table}); !b) return abort("Prepare insert failed: " + b.error());
    while (info->step() == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(info->get(), 0));
      const bool not_null = sqlite3_column_int64(info->get(), 1) != 0;
      // Names are compared exactly. A column without a match keeps 0 and gets its value bound as
      // text, empty where the source says NULL.
      for (std::size_t c = 0; c < rows.columns.size(); ++c)
        if (name && rows.columns[c] == name) nullable[c] = !not_null;
    }
  }
  const std::uint64_t total = rows.rows.size();
  std::uint64_t done = 0, kept = 0;
  for (std::size_t r = 0; r < total; ++r) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset. The reset
    // leaves old bindings in place, which does no harm because the loop below binds each column
    // again.
    Status bound = st->reset();
    // The rows outlive the step, so their text is bound where it lies.
    for (std::size_t c = 0; bound && c < rows.columns.size(); ++c) {
      if (nullable[c] && rows.null(r, c)) {
        if (sqlite3_bind_null(st->get(), static_cast<int>(c + 1)) != SQLITE_OK) bound = fail(db->error());
      } else {
        bound = st->bind_text_in_place(static_cast<int>(c + 1), rows.value(r, c));
      }
    }
    // done counts finished rows, so done + 1 is the 1-based number of the row at hand.
    if (!bound) return abort("Insert row " + std::to_string(done + 1) + " failed: " + bound.error());
    if (st->step() != SQLITE_DONE) return abort("Insert row " + std::to_string(done + 1) + " failed: " + st->error());
    ++done;
    // A conflict clause of the table (ON CONFLICT IGNORE) or a trigger may keep no row.
    kept += static_cast<std::uint64_t>(db->changes());
    // Reports after row 1, 65, 129 and so on, and after the last row. A false answer cancels and
    // rolls everything back, even when it comes after the last row, since COMMIT has not run yet.
    if (progress && ((done - 1) % kReplicaProgressEvery == 0 || done == total) && !progress(done, total))
      return abort("cancelled");
  }
  *st = Statement();
  // A COMMIT that fails can leave the transaction open, so this failure goes through abort as
  // well.
  if (auto s = db->exec("COMMIT"); !s) return abort("Commit import failed: " + s.error());
  return kept;
}

// TRUNCATE is tried first, and its error is dropped because DELETE gets a second chance: a table
// referenced by a foreign key, for instance, refuses TRUNCATE but may allow DELETE. Only the error
// of the DELETE reaches the caller.
Result<std::optional<std::uint64_t>> clear_table_live(const sp::LiveTable& live) {
  const std::string q = sp::quote_ident(live.engine, live.table);
  // TRUNCATE tells no count: the rows removed are then not numbered rather than said to be none.
  if (sp::execute_sql(live.params, live.database, "TRUNCATE TABLE " + q)) return std::optional<std::uint64_t>();
  auto n = sp::execute_sql(live.params, live.database, "DELETE FROM " + q);
  if (!n) return fail(n.error());
  return std::optional<std::uint64_t>(*n);
}

sp::BoundSql rename_table_live_sql(sp::DbEngine engine, std::string_view table, std::string_view new_name) {
  using F = sp::SqlFrag;
  switch (engine) {
    case sp::DbEngine::Mysql:
      return F::raw("RENAME TABLE " + sp::quote_ident(engine, table) + " TO " + sp::quote_ident(engine, new_name))
          .render(engine);
    case sp::DbEngine::Postgres:
      return F::raw("ALTER TABLE " + sp::quote_ident(engine, table) + " RENAME TO " + sp::quote_ident(engine, new_name))
          .render(engine);
    case sp::DbEngine::SqlServer:
      // sp_rename takes both names as string values. The new name is used literally, so quoting it
      // as an identifier would make the brackets part of the name.
      return F::format("EXEC sp_rename {}, {}, 'OBJECT'", {F::value(table), F::value(new_name)}).render(engine);
  }
  return {};
}

Status rename_table_live(const sp::LiveTable& live, std::string_view new_name) {
  const std::string name = trimmed(new_name);
  if (name.empty()) return fail("Enter a new table name.");
  if (name == live.table) return {};
  auto r = sp::execute_bound(live.params, live.database, rename_table_live_sql(live.engine, live.table, name));
  if (!r) return fail(r.error());
  return {};
}

// Each form makes an empty table, but they carry over different amounts: MySQL's LIKE and
// PostgreSQL's INCLUDING ALL bring indexes and defaults along, while SQL Server's SELECT INTO
// brings the columns without indexes, keys or defaults.
std::string clone_table_live_sql(sp::DbEngine engine, std::string_view table, std::string_view new_name) {
  const std::string from = sp::quote_ident(engine, table);
  const std::string to = sp::quote_ident(engine, new_name);
  switch (engine) {
    case sp::DbEngine::Mysql: return "CREATE TABLE " + to + " LIKE " + from;
    case sp::DbEngine::Postgres: return "CREATE TABLE " + to + " (LIKE " + from + " INCLUDING ALL)";
    case sp::DbEngine::SqlServer: return "SELECT TOP 0 * INTO " + to + " FROM " + from;
  }
  return {};
}

namespace {

// A PostgreSQL string literal whatever standard_conforming_strings says: E'' with backslashes and
// quotes doubled.
std::string pg_escaped_literal(std::string_view s) {
  // The text a\b'c becomes E'a\\b''c'. The E prefix fixes the meaning of a backslash, so the
  // doubling is right under either server setting.
  std::string out = "E'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += c;
    out += c;
  }
  return out + "'";
}

}  // namespace

// MySQL and SQL Server need one statement. PostgreSQL first reads which source columns default to
// a sequence, then creates the clone and rewires those columns in one transaction, so a failure
// half way leaves no clone behind.
Status clone_table_live(const sp::LiveTable& live, std::string_view new_name) {
  const std::string name = trimmed(new_name);
  if (name.empty()) return fail("Enter a new table name.");
  if (name == live.table) return fail("New table name must differ from the source.");
  if (live.engine != sp::DbEngine::Postgres) {
    auto r = sp::execute_sql(live.params, live.database, clone_table_live_sql(live.engine, live.table, name));
    if (!r) return fail(r.error());
    return {};
  }
  // LIKE copies a serial column's default, nextval of the source's own sequence: the two tables
  // would draw their keys from one sequence, and the source could no longer be dropped. Each such
  // column of the clone gets a sequence of its own (an identity column), in the same transaction.
  auto serials = sp::query_rows(
      live.params, live.database,
      "SELECT a.attname FROM pg_attribute a JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
      "WHERE a.attrelid = to_regclass(" + pg_escaped_literal(sp::quote_ident(live.engine, live.table)) +
          ") AND a.attnum > 0 AND NOT a.attisdropped AND pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%' "
          "ORDER BY a.attnum",
      std::nullopt);
  if (!serials) return fail(serials.error());
  // The CREATE TABLE must be the first step, as the ALTER statements that follow work on the table
  // it makes.
  std::vector<sp::BoundSql> steps{{clone_table_live_sql(live.engine, live.table, name), {}}};
  const std::string to = sp::quote_ident(live.engine, name);
  for (const auto& row : serials->rows) {
    const std::string c = sp::quote_ident(live.engine, row.at(0));
    // The order of the three statements matters: PostgreSQL adds an identity only to a column that
    // has no default and is already NOT NULL. BY DEFAULT still lets an INSERT supply its own key
    // values.
    steps.push_back({"ALTER TABLE " + to + " ALTER COLUMN " + c + " DROP DEFAULT", {}});
    steps.push_back({"ALTER TABLE " + to + " ALTER COLUMN " + c + " SET NOT NULL", {}});
    steps.push_back({"ALTER TABLE " + to + " ALTER COLUMN " + c + " ADD GENERATED BY DEFAULT AS IDENTITY", {}});
  }
  std::size_t next = 0;
  // The callback hands out one step per call and ends the transaction's work with an empty
  // optional.
  auto r = sp::execute_bound_transaction(
      live.params, live.database,
      [&]() -> std::optional<sp::BoundSql> {
        if (next >= steps.size()) return std::nullopt;
        return steps[next++];
      },
      {});
  if (!r) return fail(r.error());
  return {};
}

// Rows that fit one INSERT when each needs `columns` placeholders. With 21 per row the quotient is
// 3120 and the cap of 200 wins; with 801 it is 81. Above 65,534 the result is 0, which the caller
// has to check. Zero columns are answered first to avoid dividing by zero.
std::size_t live_batch_rows(std::size_t columns) {
  if (columns == 0) return kMaxBatchRows;
  return std::min(kMaxBatchRows, kMaxPlaceholders / columns);
}

// Turns the text form \x4A6F into the two bytes Jo. A missing prefix, an odd number of digits or a
// character that is no hex digit gives nullopt, and the callers then send the text as it stands.
// The bare prefix \x is valid and gives an empty byte string.
std::optional<std::string> hex_bytes_text(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2 - 1);
  for (std::size_t i = 2; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// Returns one form per entry of `columns`, in that order, whatever order the server lists them in.
// A column the server does not name keeps the default form.
Result<std::vector<LiveColumnForm>> live_column_forms(const sp::LiveTable& live, const std::vector<std::string>& columns) {
  std::string sql;
  // Names travel as hex: they cannot change the statement.
  if (live.engine == sp::DbEngine::Mysql)
    sql = "SELECT COLUMN_NAME, IS_NULLABLE, DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = CONVERT(X'" +
          hex(live.database) + "' USING utf8mb4) AND TABLE_NAME = CONVERT(X'" + hex(live.table) + "' USING utf8mb4)";
  else if (live.engine == sp::DbEngine::Postgres)
    sql = "SELECT a.attname, CASE WHEN a.attnotnull THEN 'NO' ELSE 'YES' END, format_type(a.atttypid, NULL) "
          "FROM pg_attribute a WHERE a.attrelid = to_regclass(quote_ident(convert_from(decode('" + hex(live.table) +
          "', 'hex'), 'UTF8'))) AND a.attnum > 0 AND NOT a.attisdropped";
  else
    return std::vector<LiveColumnForm>(columns.size());
  auto r = sp::query_rows(live.params, live.database, sql, std::nullopt);
  if (!r) return fail(r.error());
  std::vector<LiveColumnForm> out(columns.size());
  for (const auto& row : r->rows) {
    if (row.size() < 3) continue;
    const std::string type = ascii_lower(row[2]);
    LiveColumnForm form;
    form.nullable = row[1] == "YES";
    // Only MySQL needs the bytes spelled out as a hex literal; PostgreSQL's bytea reads the \x
    // text form itself.
    form.hex_bytes = live.engine == sp::DbEngine::Mysql &&
                     (type == "binary" || type == "varbinary" || type == "tinyblob" || type == "blob" ||
                      type == "mediumblob" || type == "longblob" || type == "bit");
    for (std::size_t c = 0; c < columns.size(); ++c)
      if (columns[c] == row[0]) out[c] = form;
  }
  return out;
}

// Builds one INSERT for rows begin up to but not including end. The range must hold at least one
// row, or VALUES would be followed by nothing. NULL and hex bytes are written into the text and
// use no placeholder, so the count stays at or below rows times columns. `forms` may be null,
// which gives each column the default form.
sp::BoundSql live_insert_sql(sp::DbEngine engine, std::string_view table, const MappedRows& rows, std::size_t begin,
                             std::size_t end, const std::vector<LiveColumnForm>* forms) {
  const std::vector<std::string>& columns = rows.columns;
  using F = sp::SqlFrag;
  std::string head = "INSERT INTO " + sp::quote_ident(engine, table) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) head += (i ? ", " : "") + sp::quote_ident(engine, columns[i]);
  head += ") VALUES ";
  F sql = F::raw(head);
  for (std::size_t r = begin; r < end; ++r) {
    sql += F::raw(r == begin ? "(" : ", (");
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c) sql += F::raw(", ");
      const LiveColumnForm form = forms && c < forms->size() ? (*forms)[c] : LiveColumnForm{};
      if (form.nullable && rows.null(r, c)) {
        sql += F::raw("NULL");
        continue;
      }
      if (form.hex_bytes) {
        // Only hex digits reach the statement text.
        if (auto bytes = hex_bytes_text(rows.value(r, c))) {
          sql += F::raw("X'" + hex(*bytes) + "'");
          continue;
        }
      }
      sql += F::value(rows.value(r, c));
    }
    sql += F::raw(")");
  }
  return sql.render(engine);
}

namespace {

// The refused row of a failed INSERT of rows [begin, …): the server names the row of the
// statement ("… at row 3") and the column ("for column 'n'", "for column `db`.`t`.`n`"); the
// value is the one sent. Empty when the error names no row.
std::string refused_row_text(AppLocale lang, const std::string& error, const MappedRows& rows, std::size_t begin) {
  // The last occurrence is taken because a refused value quoted earlier in the message could
  // contain the same words.
  const std::size_t at = error.rfind(" at row ");
  if (at == std::string::npos) return {};
  std::size_t n = 0;
  std::size_t i = at + 8;
  for (; i < error.size() && error[i] >= '0' && error[i] <= '9'; ++i) n = n * 10 + static_cast<std::size_t>(error[i] - '0');
  // Guards the index below: a number that is missing, zero or beyond the file's rows yields no
  // text.
  if (i == at + 8 || n == 0 || begin + n > rows.rows.size()) return {};
  // The server counts from 1 within its own statement. For a batch that begins at index 200, "at
  // row 3" is index 202, shown to the user as row 203 of the file.
  const std::size_t row = begin + n - 1;
  std::string column;
  if (std::size_t c = error.rfind("column ", at); c != std::string::npos) {
    std::size_t k = c + 7;
    // Reads one quoted part per turn and starts afresh each time, so of `db`.`t`.`n` only n
    // remains. A doubled quote inside a part stands for one quote character, and nothing at or
    // past " at row " is read.
    while (k < at && (error[k] == '\'' || error[k] == '`')) {
      const char quote = error[k];
      column.clear();
      for (++k; k < at; ++k) {
        if (error[k] == quote && k + 1 < at && error[k + 1] == quote) {
          column += quote;
          ++k;
        } else if (error[k] == quote) {
          ++k;
          break;
        } else {
          column += error[k];
        }
      }
      if (k < at && error[k] == '.') ++k;
    }
  }
  const auto col = std::find(rows.columns.begin(), rows.columns.end(), column);
  // A column that was not named, or is not among the imported ones, still leaves the row number
  // worth telling.
  if (col == rows.columns.end())
    return tr_fmt(lang, TextKey::row_of_the_file_was, {std::to_string(row + 1)});
  const std::string value(rows.value(row, static_cast<std::size_t>(col - rows.columns.begin())));
  return tr_fmt(lang, TextKey::row_of_the_file_column, {std::to_string(row + 1), column, value});
}

Result<std::uint64_t> count_live_rows(const sp::LiveTable& live) {
  auto r = sp::query_rows(live.params, live.database, "SELECT COUNT(*) FROM " + sp::quote_ident(live.engine, live.table), 1);
  if (!r) return fail(r.error());
  if (r->rows.empty() || r->rows[0].empty()) return fail("no count");
  return static_cast<std::uint64_t>(std::strtoull(r->rows[0][0].c_str(), nullptr, 10));
}

// The rows [begin, end) with each value twice: in the column, and as the given text beside the
// row's number (the staging table's layout).
// A value as the column takes it (live_insert_sql's forms: NULL, bytes from their hex form).
sp::SqlFrag cell_sql(const MappedRows& rows, std::size_t r, std::size_t c, const std::vector<LiveColumnForm>& forms) {
  using F = sp::SqlFrag;
  const LiveColumnForm form = c < forms.size() ? forms[c] : LiveColumnForm{};
  // NULL is decided before the byte form, so a value marked NULL in a nullable binary column does
  // not become an empty byte string.
  if (form.nullable && rows.null(r, c)) return F::raw("NULL");
  if (form.hex_bytes)
    if (auto bytes = hex_bytes_text(rows.value(r, c))) return F::raw("X'" + hex(*bytes) + "'");  // hex digits only
  return F::value(rows.value(r, c));
}

// Builds one batch for the staging table. For columns a and b, row index 6 becomes (a, b, 7, a,
// b): the values, the row's number, then the values again as the given text to compare with.
// `begin` must be below `end`.
sp::BoundSql stage_insert_sql(sp::DbEngine engine, std::string_view stage, const MappedRows& rows, std::size_t begin,
                              std::size_t end, const std::vector<LiveColumnForm>& forms) {
  using F = sp::SqlFrag;
  const std::size_t n = rows.columns.size();
  std::string head = "INSERT INTO " + sp::quote_ident(engine, stage) + " (";
  for (std::size_t i = 0; i < n; ++i) head += sp::quote_ident(engine, rows.columns[i]) + ", ";
  head += sp::quote_ident(engine, sp::kStageRow);
  for (std::size_t i = 0; i < n; ++i) head += ", " + sp::quote_ident(engine, sp::kStageGiven + std::to_string(i));
  head += ") VALUES ";
  F sql = F::raw(head);
  for (std::size_t r = begin; r < end; ++r) {
    sql += F::raw(r == begin ? "(" : ", (");
    for (std::size_t c = 0; c < n; ++c) {
      sql += cell_sql(rows, r, c, forms);
      sql += F::raw(", ");
    }
    // Numbered from 1 over the whole file, not per batch. It is a plain integer in the text and so
    // uses no placeholder; the final copy sorts by it.
    sql += F::raw(std::to_string(r + 1));
    for (std::size_t c = 0; c < n; ++c) {
      sql += F::raw(", ");
      sql += cell_sql(rows, r, c, forms);
    }
    sql += F::raw(")");
  }
  return sql.render(engine);
}

}  // namespace

// Runs in one session through `next`, which supplies the steps, and `after`, which judges each
// result. Returns the rows the target kept. On failure the message says what is known about the
// refused row, column and value, and whether anything stayed in the table.
Result<std::uint64_t> import_rows_live(const sp::LiveTable& live, const MappedRows& rows, bool clear_first,
                                       const RowProgress& progress, AppLocale lang) {
  if (rows.columns.empty()) return fail("No target columns selected for import.");
  const std::size_t ncols = rows.columns.size();
  // A staged row holds each value twice plus its number. Ten columns count as 21 and allow 200
  // rows; 400 columns count as 801 and allow 81. From 32,767 columns on not even one row fits and
  // the result is 0.
  const std::size_t per = live_batch_rows(2 * ncols + 1);
  if (per == 0) return fail("Too many columns for one INSERT statement.");
  const std::size_t total = rows.rows.size();
  // An empty source still goes on when the table is to be cleared, since the clearing is then the
  // whole job.
  if (total == 0 && !clear_first) return std::uint64_t{0};
  const sp::DbEngine e = live.engine;
  if (e == sp::DbEngine::SqlServer) return fail("Import into a live SQL Server table is not supported.");
  auto compares = sp::live_column_compares(live);
  if (!compares) return fail(compares.error());
  // Every row goes first into a temporary table of the same column types on the same session,
  // where the server compares each stored value with the text given for it; only then are the
  // rows copied into the table. A MySQL table that cannot roll back (MyISAM, Aria, or a view,
  // whose base tables are not looked into) is touched only after that check; what fails while
  // the rows are copied (a key the table already holds, a trigger) is told with the rows that
  // went in.
  bool staged = false;
  bool base_table = true;
  std::uint64_t held_before = 0;
  if (e == sp::DbEngine::Mysql) {
    auto view = live_table_is_view(live);
    if (!view) return fail(view.error());
    base_table = !*view;
    auto tx = live_table_transactional(live);
    if (!tx) return fail(tx.error());
    staged = !*tx;
    // The count is the baseline for telling later how many rows stayed. When the table is cleared
    // first, the baseline is 0 and no count is needed.
    if (staged && !clear_first) {
      auto n = count_live_rows(live);
      if (!n) return fail(n.error());
      held_before = *n;
    }
  }
  auto forms = live_column_forms(live, rows.columns);
  if (!forms) return fail(forms.error());
  const std::string stage_name = "workdeck_import_check";
  const std::string target = sp::quote_ident(e, live.table);
  const std::string stage = sp::quote_ident(e, stage_name);
  std::string column_list;
  for (const auto& c : rows.columns) column_list += (column_list.empty() ? "" : ", ") + sp::quote_ident(e, c);
  std::vector<std::string> creates = sp::create_stage_sql(e, live.table, stage_name, rows.columns, base_table);

  // The normal path is Create, Stage, Check, Clear, Copy, Done. FindRow and FindColumn are entered
  // only when a PostgreSQL batch is refused.
  enum class Phase { Create, Stage, FindRow, FindColumn, Check, Clear, Copy, Done };
  const bool pg = e == sp::DbEngine::Postgres;
  Phase phase = Phase::Create;
  // The phase of the step last handed out. `phase` may already point to the following one by the
  // time the result arrives, so `after` and the error handling look at this variable.
  Phase sent_phase = phase;
  std::size_t create_next = 0, next_row = 0, sent_begin = 0, sent_end = 0;
  std::size_t find_row = 0, find_end = 0, find_column = 0;
  std::optional<std::size_t> refused_row, refused_column;
  // `tried` receives the error of a step that may fail; it is emptied before each such step, so
  // text in it belongs to the latest one. `batch_error` keeps the error of the whole batch while
  // its rows are retried. `difference` holds the comparison's refusal.
  std::string tried, batch_error, difference;
  std::uint64_t kept = 0;
  auto raw = [&](std::string sql) { return sp::TxStep{sp::SqlFrag::raw(std::move(sql)).render(e), {}, nullptr}; };
  auto refuse = [&](const std::vector<std::string>& cells) -> std::string {
    if (cells.size() < 4) return {};
    // The second cell is a 0-based index into the imported columns; should it lie outside them,
    // the raw cell is shown in place of a name.
    const std::size_t c = std::strtoull(cells[1].c_str(), nullptr, 10);
    difference = tr_fmt(lang, TextKey::value_in_row_of_the,
                        {cells[2], cells[0], c < ncols ? rows.columns[c] : cells[1], cells[3]}) +
                 " " + std::string(lookup_text(lang, TextKey::nothing_was_imported));
    return difference;
  };
  // A phase with nothing to send moves on and loops, so an empty optional is returned only once
  // Done is reached.
  auto next = [&]() -> std::optional<sp::TxStep> {
    while (true) {
      sent_phase = phase;
      switch (phase) {
        case Phase::Create:
          if (create_next < creates.size()) return raw(creates[create_next++]);
          phase = Phase::Stage;
          continue;
        case Phase::Stage: {
          if (next_row >= total) {
            phase = Phase::Check;
            continue;
          }
          // Remembers the batch for `after`. With 450 rows and 200 per batch the ranges are 0 to
          // 200, 200 to 400 and 400 to 450, each without its end.
          sent_begin = next_row;
          sent_end = std::min(total, next_row + per);
          next_row = sent_end;
          sp::TxStep step{stage_insert_sql(e, stage_name, rows, sent_begin, sent_end, *forms), {}, nullptr};
          // PostgreSQL names neither row nor column of a value it refuses: the batch is tried, and
          // once it fails its rows one by one, then the refused row's columns one by one.
          if (pg) step.tried_error = &(tried = std::string());
          return step;
        }
        case Phase::FindRow: {
          sp::TxStep step{stage_insert_sql(e, stage_name, rows, find_row, find_row + 1, *forms), {}, &(tried = std::string())};
          return step;
        }
        case Phase::FindColumn: {
          using F = sp::SqlFrag;
          // Sends a single cell of the refused row, so a failure here points at exactly one
          // column.
          sp::TxStep step{F::format("INSERT INTO {} ({}) VALUES ({})",
                                    {F::raw(stage), F::raw(sp::quote_ident(e, rows.columns[find_column])),
                                     cell_sql(rows, find_row, find_column, *forms)})
                              .render(e),
                          {}, &(tried = std::string())};
          return step;
        }
        case Phase::Check: {
          phase = Phase::Clear;
          sp::TxStep step = raw(sp::first_difference_sql(e, stage_name, rows.columns, *compares));
          step.refuse = refuse;
          return step;
        }
        case Phase::Clear:
          phase = Phase::Copy;
          // The target is changed for the first time here, after the comparison has run on the
          // staged rows.
          if (!clear_first) continue;
          return raw("DELETE FROM " + target);
        case Phase::Copy:
          phase = Phase::Done;
          if (total == 0) continue;
          // Copies in file order, so keys the table generates follow the order of the source rows.
          return raw("INSERT INTO " + target + " (" + column_list + ") SELECT " + column_list + " FROM " + stage +
                     " ORDER BY " + sp::quote_ident(e, sp::kStageRow));
        case Phase::Done: return std::nullopt;
      }
    }
  };
  // Receives the outcome of the step just sent; false stops the transaction. Progress counts
  // staged rows, so it reaches the total before the check and the copy have run.
  auto after = [&](std::uint64_t n) {
    switch (sent_phase) {
      case Phase::Stage:
        if (!tried.empty()) {
          batch_error = tried;
          phase = Phase::FindRow;
          find_row = sent_begin;
          find_end = sent_end;
          return true;
        }
        return !progress || progress(sent_end, total);
      case Phase::FindRow:
        if (!tried.empty()) {
          refused_row = find_row;
          phase = Phase::FindColumn;
          find_column = 0;
          return true;
        }
        // next_row already points past this batch. Once its rows have gone in one by one, staging
        // resumes with the next batch and no row is staged twice.
        if (++find_row >= find_end) {
          // No row fails alone: they all went in one by one.
          batch_error.clear();
          phase = Phase::Stage;
        }
        return true;
      case Phase::FindColumn:
        if (!tried.empty()) {
          refused_column = find_column;
          return false;
        }
        // If no column fails alone, the run still stops, as the row as a whole was refused; the
        // message then names the row without a column.
        if (++find_column >= ncols) return false;
        return true;
      case Phase::Copy:
        // The rows the server kept: a rule or a trigger may keep fewer than were sent.
        kept = n;
        return true;
      default: return true;
    }
  };
  auto r = sp::execute_checked_transaction(live.params, live.database, next, after);
  if (r) return kept;
  const std::string nothing(lookup_text(lang, TextKey::nothing_was_imported));
  // Compared with the returned error so that a refusal text is shown only when it is what ended
  // the run. It already says that nothing was imported.
  if (!difference.empty() && r.error() == difference) return fail(difference);
  if (refused_row) {
    // Starts from the server's words about the batch, because the run was ended by `after` and not
    // by that error.
    std::string error = batch_error;
    if (refused_column)
      error += " " + tr_fmt(lang, TextKey::row_of_the_file_column,
                            {std::to_string(*refused_row + 1), rows.columns[*refused_column],
                             std::string(rows.value(*refused_row, *refused_column))});
    else
      error += " " + tr_fmt(lang, TextKey::row_of_the_file_was, {std::to_string(*refused_row + 1)});
    return fail(error + " " + nothing);
  }
  std::string error = r.error();
  if (sent_phase == Phase::Stage)
    if (std::string row = refused_row_text(lang, error, rows, sent_begin); !row.empty()) error += " " + row;
  // Rows can remain only if the table cannot roll back and the copy had begun. Otherwise the
  // target was either untouched or restored.
  if (!staged || sent_phase != Phase::Copy) return fail(error + " " + nothing);
  // The table could not roll back what went in before the failure.
  auto now = count_live_rows(live);
  if (!now) return fail(error + " " + tr_fmt(lang, TextKey::how_many_rows_went_in, {now.error()}));
  // With 100 rows before and 130 now, 30 went in. Other sessions may delete rows meanwhile, so a
  // count below the baseline gives 0 and does not wrap round to a huge number.
  const std::uint64_t went_in = *now >= held_before ? *now - held_before : 0;
  // After a clearing the message goes on even with 0 rows, since the earlier rows are gone for
  // good and the user has to be told.
  if (went_in == 0 && !clear_first) return fail(error + " " + nothing);
  error += " " + tr_fmt(lang, TextKey::the_table_cannot_roll_back, {std::to_string(went_in), std::to_string(went_in)});
  if (clear_first) error += " " + std::string(lookup_text(lang, TextKey::the_rows_it_held_before));
  return fail(std::move(error));
}

// Engines other than MySQL answer false without a query, and so does a name the server does not
// list.
Result<bool> live_table_is_view(const sp::LiveTable& live) {
  if (live.engine != sp::DbEngine::Mysql) return false;
  const std::string sql = "SELECT TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = CONVERT(X'" +
                          hex(live.database) + "' USING utf8mb4) AND TABLE_NAME = CONVERT(X'" + hex(live.table) +
                          "' USING utf8mb4)";
  auto rows = sp::query_rows(live.params, live.database, sql, 1);
  if (!rows) return fail(rows.error());
  return !rows->rows.empty() && !rows->rows[0].empty() && rows->rows[0][0] == "VIEW";
}

// Engines other than MySQL count as able to roll back. For MySQL the answer comes from the table's
// storage engine; a view has none, so the join yields no row for it and the branch below decides.
Result<bool> live_table_transactional(const sp::LiveTable& live) {
  if (live.engine != sp::DbEngine::Mysql) return true;
  // Names travel as hex literals: they cannot change the statement whatever the server's SQL mode.
  const std::string sql =
      "SELECT e.TRANSACTIONS FROM information_schema.TABLES t JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
      "WHERE t.TABLE_SCHEMA = CONVERT(X'" + hex(live.database) + "' USING utf8mb4) AND t.TABLE_NAME = CONVERT(X'" +
      hex(live.table) + "' USING utf8mb4)";
  auto rows = sp::query_rows(live.params, live.database, sql, 1);
  if (!rows) return fail(rows.error());
  if (rows->rows.empty()) {
    // A view has no engine of its own: it counts as one that cannot roll back, since its base
    // tables are not looked into. An unknown table is left to the statements that follow.
    auto view = live_table_is_view(live);
    if (!view) return fail(view.error());
    return !*view;
  }
  // Anything but YES, a NULL included, counts as unable to roll back, which selects the more
  // careful error report in import_rows_live.
  return !rows->rows[0].empty() && rows->rows[0][0] == "YES";
}

}  // namespace wd::table_forge
