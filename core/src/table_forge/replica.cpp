/*
 * Looks up, renames and drops tables in a SQLite file named by its path, and builds sample
 * queries. The functions that take a path open their own connection, read-only for lookups and
 * read-write for changes. Their failures come back as messages that name the failing stage, except
 * in the version read, which falls back to 0. Statements are declared after their connection and
 * so are finalized before it closes. The SQL builders at the end touch no file.
 */
#include "table_forge/replica.hpp"

#include "common/blocking_read.hpp"
#include "common/text.hpp"
#include "table_forge/format_sql.hpp"
#include "table_forge/sqlite_db.hpp"

namespace wd::table_forge {

Result<std::vector<ReplicaTableInfo>> list_replica_tables(const std::string& path) {
  auto db = SqliteDb::open(path, OpenMode::Read);
  if (!db) return tl::unexpected("Open database failed: " + db.error());
  std::vector<ReplicaTableInfo> out;
  {
    // The names are gathered and this statement finalized before the columns are read table by
    // table. The type test leaves views out.
    auto st = db->prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    if (!st) return tl::unexpected("List tables failed: " + st.error());
    int rc = 0;
    while ((rc = st->step()) == SQLITE_ROW) out.push_back(ReplicaTableInfo{st->text(0), {}, false});
    if (rc != SQLITE_DONE) return tl::unexpected("List tables failed: " + st->error());
  }
  for (ReplicaTableInfo& t : out) {
    auto st = db->prepare("PRAGMA table_info(" + quote_sqlite_ident(t.name) + ")");
    if (!st) return tl::unexpected("Read columns failed: " + st.error());
    int rc = 0;
    while ((rc = st->step()) == SQLITE_ROW) t.columns.push_back(st->text(1));
    if (rc != SQLITE_DONE) return tl::unexpected("Read columns failed: " + st->error());
  }
  return out;
}

Result<std::vector<ReplicaTableInfo>> scan_replica_tables(const std::string& path) {
  auto tables = list_replica_tables(path);
  if (!tables) return tables;
  auto db = SqliteDb::open(path, OpenMode::Read);
  if (!db) return tl::unexpected("Open database failed: " + db.error());
  for (ReplicaTableInfo& t : *tables) {
    auto st = db->prepare("SELECT 1 FROM " + quote_sqlite_ident(t.name) + " LIMIT 1");
    // True when the query ends without a row. A table that cannot be prepared or stepped stays
    // marked as not empty, and the scan still succeeds.
    t.empty = st && st->step() == SQLITE_DONE;
  }
  return tables;
}

Result<std::vector<std::string>> replica_table_columns(SqliteDb& db, const std::string& table) {
  auto st = db.prepare("SELECT * FROM " + quote_sqlite_ident(table) + " LIMIT 0");
  if (!st) return tl::unexpected("Query failed: " + st.error());
  return st->column_names();
}

Result<std::vector<std::string>> replica_table_columns(const std::string& path, const std::string& table) {
  blocking_read::note_blocking_read("table_forge table columns");
  auto db = SqliteDb::open(path, OpenMode::Read);
  if (!db) return tl::unexpected("Open database failed: " + db.error());
  return replica_table_columns(*db, table);
}

Result<std::string> read_table_ddl(const std::string& path, const std::string& table) {
  blocking_read::note_blocking_read("table_forge table DDL");
  auto db = SqliteDb::open(path, OpenMode::Read);
  if (!db) return tl::unexpected("Open database failed: " + db.error());
  // The bound name is compared byte for byte, so another letter case finds nothing here, though
  // SQLite would accept it in a query.
  auto st = db->prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!st) return tl::unexpected("Read schema failed: " + st.error());
  (void)st->bind_text(1, table);
  int rc = st->step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return tl::unexpected("Read schema failed: " + st->error());
  if (rc == SQLITE_DONE || st->is_null(0) || trim(st->text(0)).empty())
    return tl::unexpected("No CREATE statement found for table `" + table + "`.");
  return format_sql(st->text(0));
}

std::int32_t read_import_version(const std::string& path) {
  blocking_read::note_blocking_read("table_forge replica stamp");
  auto db = SqliteDb::open(path, OpenMode::Read);
  // 0 is also the value of a database whose user_version was not set, so a caller cannot tell that
  // from a failure.
  if (!db) return 0;
  auto st = db->prepare("PRAGMA user_version");
  if (!st || st->step() != SQLITE_ROW) return 0;
  return static_cast<std::int32_t>(st->integer(0));
}

Status rename_replica_table(const std::string& path, const std::string& old_name, const std::string& new_name) {
  // Equal names succeed without the file being opened, even if it does not exist.
  if (old_name == new_name) return {};
  auto db = SqliteDb::open(path, OpenMode::Write);
  if (!db) return tl::unexpected("Open database failed: " + db.error());
  auto rename = [&](const std::string& from, const std::string& to) {
    return db->exec("ALTER TABLE " + quote_sqlite_ident(from) + " RENAME TO " + quote_sqlite_ident(to));
  };
  if (ascii_lower(old_name) != ascii_lower(new_name)) {
    if (auto s = rename(old_name, new_name); !s) return tl::unexpected("Rename table failed: " + s.error());
    return {};
  }
  // SQLite takes names that differ only in ASCII case for one name and refuses the rename: the
  // table goes through a free temporary name, both steps in one transaction.
  std::string step;
  for (int k = 1;; ++k) {
    // From `Sales` to `sales` the first try is Sales_renaming_1. The lookup covers tables, views
    // and indexes alike and folds ASCII case as SQLite does for names.
    step = old_name + "_renaming_" + std::to_string(k);
    auto taken = db->prepare("SELECT 1 FROM sqlite_master WHERE lower(name) = lower(?1)");
    if (!taken) return tl::unexpected("Rename table failed: " + taken.error());
    if (!taken->bind_text(1, step)) return tl::unexpected("Rename table failed: " + db->error());
    if (taken->step() != SQLITE_ROW) break;
  }
  if (auto s = db->exec("BEGIN"); !s) return tl::unexpected("Rename table failed: " + s.error());
  // Each step runs only if the one before it succeeded, so `done` keeps the first error. A failed
  // COMMIT can leave the transaction open, which is why it leads to ROLLBACK too.
  Status done = rename(old_name, step);
  if (done) done = rename(step, new_name);
  if (done) done = db->exec("COMMIT");
  if (!done) {
    (void)db->exec("ROLLBACK");
    return tl::unexpected("Rename table failed: " + done.error());
  }
  return {};
}

Status drop_replica_table(const std::string& path, const std::string& table) {
  auto db = SqliteDb::open(path, OpenMode::Write);
  if (!db) return tl::unexpected("Open database failed: " + db.error());
  // An absent table counts as dropped, while an absent file is an error, because Write mode does
  // not create one.
  if (auto s = db->exec("DROP TABLE IF EXISTS " + quote_sqlite_ident(table)); !s)
    return tl::unexpected("Drop table failed: " + s.error());
  return {};
}

std::string select_list_sql(const std::vector<std::string>& columns) {
  if (columns.empty()) return "SELECT *";
  std::string out = "SELECT\n";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ",\n";
    out += "  " + quote_sqlite_ident(columns[i]);
  }
  return out;
}

std::string sample_table_sql(const std::string& table, const std::vector<std::string>& columns, int mode) {
  std::string out = select_list_sql(columns) + "\nFROM " + quote_sqlite_ident(table);
  // Modes other than 0 and 2 take the first 200 rows. Mode 2 orders the whole table by a random
  // key, so its cost grows with the table in spite of the limit.
  if (mode == 0) return out + "\nLIMIT 0;";
  if (mode == 2) return out + "\nORDER BY RANDOM()\nLIMIT 200;";
  return out + "\nLIMIT 200;";
}

std::string strip_trailing_semicolons(std::string_view sql) {
  std::string_view t = trim(sql);
  // Trimming after each semicolon removes the blanks between them too: "SELECT 1; ;" becomes
  // "SELECT 1".
  while (!t.empty() && t.back() == ';') {
    t.remove_suffix(1);
    t = trim(t);
  }
  return std::string(t);
}

}  // namespace wd::table_forge
