#include "table_forge/table_ops.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "sql_pier/driver.hpp"
#include "table_forge/replica.hpp"
#include "table_forge/sqlite_db.hpp"

namespace wd::table_forge {

namespace sp = sql_pier;

namespace {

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
  auto st = db.prepare(
      "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND lower(name) = lower(?1) AND name <> ?2");
  if (!st) return false;
  if (!st->bind_text(1, name) || !st->bind_text(2, except)) return false;
  return st->step() == SQLITE_ROW;
}

std::string trimmed(std::string_view s) { return std::string(trim(s)); }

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

Status rename_table_replica(const std::string& db_path, const std::string& table, std::string_view new_name) {
  const std::string name = trimmed(new_name);
  if (name.empty()) return fail("Enter a new table name.");
  if (name == table) return {};
  {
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
  if (auto s = db->exec("CREATE TABLE " + quote_sqlite_ident(name) + " AS SELECT * FROM " + quote_sqlite_ident(table) +
                        " WHERE 0");
      !s)
    return fail("Clone table failed: " + s.error());
  return {};
}

Result<std::uint64_t> import_rows_replica(const std::string& db_path, const std::string& table,
                                          const MappedRows& rows, bool clear_first, const RowProgress& progress) {
  if (rows.columns.empty()) return fail("No target columns selected for import.");
  auto db = open_replica(db_path);
  if (!db) return fail(db.error());
  if (auto s = db->exec("BEGIN"); !s) return fail("Begin import failed: " + s.error());
  auto abort = [&](std::string error) -> Result<std::uint64_t> {
    (void)db->exec("ROLLBACK");
    return fail(std::move(error));
  };
  if (clear_first)
    if (auto s = db->exec("DELETE FROM " + quote_sqlite_ident(table)); !s) return abort("Clear table failed: " + s.error());
  std::string sql = "INSERT INTO " + quote_sqlite_ident(table) + " (";
  for (std::size_t i = 0; i < rows.columns.size(); ++i) sql += (i ? ", " : "") + quote_sqlite_ident(rows.columns[i]);
  sql += ") VALUES (";
  for (std::size_t i = 0; i < rows.columns.size(); ++i) sql += i ? ", ?" : "?";
  sql += ")";
  auto st = db->prepare(sql);
  if (!st) return abort("Prepare insert failed: " + st.error());
  const std::uint64_t total = rows.rows.size();
  std::uint64_t done = 0;
  for (std::size_t r = 0; r < total; ++r) {
    Status bound = st->reset();
    // The rows outlive the step, so their text is bound where it lies.
    for (std::size_t c = 0; bound && c < rows.columns.size(); ++c)
      bound = st->bind_text_in_place(static_cast<int>(c + 1), rows.value(r, c));
    if (!bound) return abort("Insert row " + std::to_string(done + 1) + " failed: " + bound.error());
    if (st->step() != SQLITE_DONE) return abort("Insert row " + std::to_string(done + 1) + " failed: " + st->error());
    ++done;
    if (progress && ((done - 1) % kReplicaProgressEvery == 0 || done == total) && !progress(done, total))
      return abort("cancelled");
  }
  *st = Statement();
  if (auto s = db->exec("COMMIT"); !s) return abort("Commit import failed: " + s.error());
  return done;
}

Result<std::uint64_t> clear_table_live(const sp::LiveTable& live) {
  const std::string q = sp::quote_ident(live.engine, live.table);
  if (sp::execute_sql(live.params, live.database, "TRUNCATE TABLE " + q)) return std::uint64_t{0};
  return sp::execute_sql(live.params, live.database, "DELETE FROM " + q);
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
  std::string out = "E'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += c;
    out += c;
  }
  return out + "'";
}

}  // namespace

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
  std::vector<sp::BoundSql> steps{{clone_table_live_sql(live.engine, live.table, name), {}}};
  const std::string to = sp::quote_ident(live.engine, name);
  for (const auto& row : serials->rows) {
    const std::string c = sp::quote_ident(live.engine, row.at(0));
    steps.push_back({"ALTER TABLE " + to + " ALTER COLUMN " + c + " DROP DEFAULT", {}});
    steps.push_back({"ALTER TABLE " + to + " ALTER COLUMN " + c + " SET NOT NULL", {}});
    steps.push_back({"ALTER TABLE " + to + " ALTER COLUMN " + c + " ADD GENERATED BY DEFAULT AS IDENTITY", {}});
  }
  std::size_t next = 0;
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

std::size_t live_batch_rows(std::size_t columns) {
  if (columns == 0) return kMaxBatchRows;
  return std::min(kMaxBatchRows, kMaxPlaceholders / columns);
}

sp::BoundSql live_insert_sql(sp::DbEngine engine, std::string_view table, const MappedRows& rows, std::size_t begin,
                             std::size_t end) {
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
      sql += F::value(rows.value(r, c));
    }
    sql += F::raw(")");
  }
  return sql.render(engine);
}

Result<std::uint64_t> import_rows_live(const sp::LiveTable& live, const MappedRows& rows, bool clear_first,
                                       const RowProgress& progress) {
  if (rows.columns.empty()) return fail("No target columns selected for import.");
  const std::size_t per = live_batch_rows(rows.columns.size());
  if (per == 0) return fail("Too many columns for one INSERT statement.");
  const std::size_t total = rows.rows.size();
  if (total == 0 && !clear_first) return std::uint64_t{0};
  bool cleared = !clear_first;
  std::size_t next_row = 0;
  std::uint64_t inserted = 0;
  std::size_t last_batch = 0;
  auto next = [&]() -> std::optional<sp::BoundSql> {
    if (!cleared) {
      cleared = true;
      last_batch = 0;
      return sp::SqlFrag::raw("DELETE FROM " + sp::quote_ident(live.engine, live.table)).render(live.engine);
    }
    if (next_row >= total) return std::nullopt;
    const std::size_t end = std::min(total, next_row + per);
    auto sql = live_insert_sql(live.engine, live.table, rows, next_row, end);
    last_batch = end - next_row;
    next_row = end;
    return sql;
  };
  auto after = [&](std::uint64_t) {
    inserted += last_batch;
    return !progress || progress(inserted, total);
  };
  auto r = sp::execute_bound_transaction(live.params, live.database, next, after);
  if (!r) return fail(r.error());
  return inserted;
}

Result<bool> live_table_transactional(const sp::LiveTable& live) {
  if (live.engine != sp::DbEngine::Mysql) return true;
  // Names travel as hex literals: they cannot change the statement whatever the server's SQL mode.
  const std::string sql =
      "SELECT e.TRANSACTIONS FROM information_schema.TABLES t JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
      "WHERE t.TABLE_SCHEMA = CONVERT(X'" + hex(live.database) + "' USING utf8mb4) AND t.TABLE_NAME = CONVERT(X'" +
      hex(live.table) + "' USING utf8mb4)";
  auto rows = sp::query_rows(live.params, live.database, sql, 1);
  if (!rows) return fail(rows.error());
  if (rows->rows.empty() || rows->rows[0].empty()) return true;  // a view or an unknown table: nothing to warn
  return rows->rows[0][0] == "YES";
}

}  // namespace wd::table_forge
