/*
 * Removes duplicate rows, keeping one per group of equal match columns, either in a SQLite replica
 * or on a live server. On a replica the rows are read into memory, grouped by key, sorted by the
 * keep rules, and all but the first of each group are deleted by rowid in one transaction. On a
 * live server the same choice is written as a single DELETE that ranks rows with ROW_NUMBER and
 * drops those ranked above 1. The rule codes are read in both keep_rule_less and live_keep_rule,
 * so the two must change together.
 */
#include "table_forge/dedupe.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "common/text.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/live.hpp"
#include "sql_pier/live_transforms.hpp"
#include "sql_pier/sql_text.hpp"
#include "table_forge/parse_date.hpp"
#include "table_forge/sqlite_db.hpp"

namespace wd::table_forge {

namespace {

// Unicode white space at either end (ASCII and the common multi-byte spaces).
std::string_view trim_unicode(std::string_view s) {
  // Gives the byte width of the white space character that starts the text, or 0 when there is
  // none. The size checks come first, so a sequence cut short at the end is not read past.
  auto lead = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    const unsigned char c = static_cast<unsigned char>(t[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (t.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(t[1]) == 0x85 || static_cast<unsigned char>(t[1]) == 0xA0)) return 2;
    if (t.size() >= 3 && c == 0xE1 && static_cast<unsigned char>(t[1]) == 0x9A && static_cast<unsigned char>(t[2]) == 0x80) return 3;
    if (t.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(t[1]) == 0x80) {
      const unsigned char d = static_cast<unsigned char>(t[2]);
      // The third byte covers U+2000 to U+200A, then U+2028, U+2029 and U+202F. The zero width
      // space U+200B ends in 0x8B and is not trimmed.
      if (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (t.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(t[1]) == 0x81 && static_cast<unsigned char>(t[2]) == 0x9F) return 3;
    if (t.size() >= 3 && c == 0xE3 && static_cast<unsigned char>(t[1]) == 0x80 && static_cast<unsigned char>(t[2]) == 0x80) return 3;
    return 0;
  };
  for (std::size_t n; (n = lead(s)) > 0;) s.remove_prefix(n);
  // From the end: try each known width.
  for (bool cut = true; cut && !s.empty();) {
    cut = false;
    for (std::size_t w : {1u, 2u, 3u}) {
      if (s.size() < w) continue;
      // The width must equal the whole suffix tried. For a no-break space (C2 A0) the one-byte
      // suffix A0 gives 0, then the two-byte suffix gives 2 and is cut. A suffix such as " ab"
      // gives 1, not 3, so letters after a space stay.
      if (lead(s.substr(s.size() - w)) == w) {
        s.remove_suffix(w);
        cut = true;
        break;
      }
    }
  }
  return s;
}

// The usual decimal forms with sign, fraction and exponent, and inf, infinity, nan in any case.
bool read_number(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string_view body = s;
  bool neg = false;
  // The sign is taken off by hand because std::from_chars does not accept a leading plus.
  if (body.front() == '+' || body.front() == '-') {
    neg = body.front() == '-';
    body.remove_prefix(1);
  }
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
    out = neg ? -INFINITY : INFINITY;
    return true;
  }
  if (ascii_iequals(body, "nan")) {
    out = NAN;
    return true;
  }
  // A second sign is refused here; otherwise "+-5" would reach std::from_chars as "-5" and pass as
  // a number.
  if (body.empty() || body.front() == '+' || body.front() == '-') return false;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), out, std::chars_format::general);
  if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return false;
  // The whole text must be used up, so "12abc" is no number and is compared as text.
  if (r.ptr != body.data() + body.size()) return false;
  if (neg) out = -out;
  return true;
}

// A cell that reads as no date orders below any that does: an ascending rule prefers it, a
// descending one puts it last. When neither side reads as a date, the pair falls back to number or
// text order.
std::strong_ordering compare_dates(std::string_view a, std::string_view b) {
  const auto da = parse_date_any(a), db = parse_date_any(b);
  if (!da && !db) return compare_text_or_number(a, b);
  if (!da) return std::strong_ordering::less;
  if (!db) return std::strong_ordering::greater;
  return *da <=> *db;
}

// Folds the hashes of the key's parts in order, so ("a", "b") and ("b", "a") normally land apart.
// A collision does no harm to the grouping, since the map still compares the full keys.
struct KeyHash {
  std::size_t operator()(const std::vector<std::string>& k) const {
    std::size_t h = 1469598103934665603ull;
    for (const std::string& s : k) h = (h ^ std::hash<std::string>{}(s)) * 1099511628211ull;
    return h;
  }
};

}  // namespace

// Codes 0, 2 and 4 put the highest value first, and codes 0 and 1 compare as dates. Code 0 thus
// becomes a descending date rule, code 3 an ascending rule on the plain column.
LiveKeepRule live_keep_rule(const KeepRule& r) {
  return LiveKeepRule{r.column, r.code == 0 || r.code == 2 || r.code == 4, r.code <= 1};
}

// Numbers are used only when both trimmed sides read as one: "10" is greater than "9", but against
// "9a" it is compared as bytes and comes out less.
std::strong_ordering compare_text_or_number(std::string_view a, std::string_view b) {
  a = trim_unicode(a);
  b = trim_unicode(b);
  double x = 0, y = 0;
  if (read_number(a, x) && read_number(b, y)) {
    if (std::isnan(x) || std::isnan(y)) return std::strong_ordering::equal;
    return x < y ? std::strong_ordering::less : x > y ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// True when a is to be kept rather than b. Rules are tried in order and the first that tells the
// rows apart decides; a full tie goes to the lower rowid. rule_columns[i] is the position in
// values of the column that rule i names.
bool keep_rule_less(const DedupeRow& a, const DedupeRow& b, const std::vector<KeepRule>& rules,
                    const std::vector<std::size_t>& rule_columns) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const std::string& va = a.values[rule_columns[i]];
    const std::string& vb = b.values[rule_columns[i]];
    const std::strong_ordering c = rules[i].code <= 1 ? compare_dates(va, vb) : compare_text_or_number(va, vb);
    if (c == std::strong_ordering::equal) continue;
    const bool highest_first = rules[i].code == 0 || rules[i].code == 2 || rules[i].code == 4;
    return highest_first ? c == std::strong_ordering::greater : c == std::strong_ordering::less;
  }
  return a.rowid < b.rowid;
}

Result<std::uint64_t> dedupe_replica(const std::string& path, const std::string& table,
                                     const std::vector<std::string>& match_columns, const std::vector<KeepRule>& rules) {
  // Without match columns every row would get the same empty key, and all but one row would be
  // deleted.
  if (match_columns.empty()) return fail("Select at least one match column.");
  // The selected columns: match columns, then rule columns, each once.
  std::vector<std::string> selected;
  // Returns the column's position and adds it on first sight. Match columns a, b with rules on b,
  // c select a, b, c, giving match_index 0, 1 and rule_index 1, 2.
  auto index_of = [&](const std::string& name) {
    auto it = std::find(selected.begin(), selected.end(), name);
    if (it != selected.end()) return static_cast<std::size_t>(it - selected.begin());
    selected.push_back(name);
    return selected.size() - 1;
  };
  std::vector<std::size_t> match_index, rule_index;
  for (const std::string& m : match_columns) match_index.push_back(index_of(m));
  for (const KeepRule& r : rules) rule_index.push_back(index_of(r.column));

  auto db = SqliteDb::open(path, OpenMode::Write);
  if (!db) return fail("Open database failed: " + db.error());
  // A double-quoted name that is no column must fail, not read as a string literal that makes
  // every row one duplicate group.
  sqlite3_db_config(db->get(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  std::string sql = "SELECT rowid";
  // The cast makes matching work on text, so an integer 1 and the text '1' count as equal. The
  // rowid takes result column 0, which is why the selected columns are read at i + 1 below.
  for (const std::string& c : selected) sql += ", CAST(" + quote_sqlite_ident(c) + " AS TEXT)";
  sql += " FROM " + quote_sqlite_ident(table) + " ORDER BY rowid";
  auto st = db->prepare(sql);
  if (!st) return fail("Query failed: " + st.error());
  std::vector<DedupeRow> rows;
  for (;;) {
    const int rc = st->step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail("Read row failed: " + st->error());
    DedupeRow row;
    row.rowid = st->integer(0);
    row.values.reserve(selected.size());
    for (std::size_t i = 0; i < selected.size(); ++i) {
      const unsigned char* t = sqlite3_column_text(st->get(), static_cast<int>(i + 1));
      // The length is asked for after the text, so it counts the bytes of that text, and a zero
      // byte inside the value does not cut it short.
      const int n = sqlite3_column_bytes(st->get(), static_cast<int>(i + 1));
      row.values.emplace_back(t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n)) : std::string());
      // The value itself is stored as an empty string for NULL, so this mark is what still tells
      // the two apart when keys are built.
      row.nulls.push_back(t == nullptr);
    }
    rows.push_back(std::move(row));
  }
  st = Statement();

  // Groups hold positions in rows, not copies, so rows must stay unchanged until the rowids to
  // delete have been collected.
  std::unordered_map<std::vector<std::string>, std::vector<std::size_t>, KeyHash> groups;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The "=" prefix does the separating: NULL gives "", the empty text gives "=", and x gives
    // "=x". Rows with NULL in the same match column can therefore still match each other.
    std::vector<std::string> key;
    key.reserve(match_index.size());
    // A NULL is its own key, apart from the empty text, as the servers' partitions keep it.
    for (std::size_t m : match_index) key.push_back(rows[i].nulls[m] ? std::string() : "=" + rows[i].values[m]);
    groups[std::move(key)].push_back(i);
  }
  std::vector<std::int64_t> doomed;
  for (auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    // The best row sorts to the front and survives; a group of three adds the rowids at positions
    // 1 and 2 to the list.
    std::stable_sort(members.begin(), members.end(), [&](std::size_t x, std::size_t y) {
      return keep_rule_less(rows[x], rows[y], rules, rule_index);
    });
    for (std::size_t k = 1; k < members.size(); ++k) doomed.push_back(rows[members[k]].rowid);
  }
  // With nothing to delete, no transaction is opened.
  if (doomed.empty()) return 0;

  if (auto s = db->exec("BEGIN"); !s) return fail("Begin delete failed: " + s.error());
  // Undoes the transaction and hands back the message of the step that failed; the result of the
  // rollback itself is ignored so that it cannot hide that message.
  auto rollback = [&](std::string message) {
    (void)db->exec("ROLLBACK");
    return fail(std::move(message));
  };
  // Compiled once, then bound to a new rowid and reset for each row.
  auto del = db->prepare("DELETE FROM " + quote_sqlite_ident(table) + " WHERE rowid = ?1");
  if (!del) return rollback("Prepare delete failed: " + del.error());
  // The count is of the rows removed: a trigger may keep one (RAISE(IGNORE)).
  std::uint64_t removed = 0;
  for (std::int64_t id : doomed) {
    sqlite3_bind_int64(del->get(), 1, id);
    if (del->step() != SQLITE_DONE) {
      // The error text is copied before the statement is replaced, and the statement is let go
      // before the rollback runs.
      std::string e = del->error();
      del = Statement();
      return rollback("Delete failed: " + e);
    }
    removed += static_cast<std::uint64_t>(db->changes());
    (void)del->reset();
  }
  del = Statement();
  // A failed commit is rolled back as well, so the count is returned only for deletions that were
  // committed.
  if (auto s = db->exec("COMMIT"); !s) return rollback("Commit delete failed: " + s.error());
  return removed;
}

// Builds the text only and runs nothing. primary_key is used for MySQL alone and must name at
// least one column there, or the inner SELECT lists would be empty.
Result<std::string> live_dedupe_sql(sql_pier::DbEngine engine, std::string_view table,
                                    const std::vector<std::string>& match_columns,
                                    const std::vector<LiveKeepRule>& rules,
                                    const std::vector<std::string>& primary_key) {
  using sql_pier::DbEngine;
  using sql_pier::quote_ident;
  if (match_columns.empty()) return fail("Select at least one match column.");
  if (rules.empty()) return fail("Enable at least one keep rule.");
  const std::string qt = quote_ident(engine, table);
  std::string partition;
  // Rows match when their texts are equal byte for byte: partitioning by the bare column would let
  // the server's collation decide, and a case-, accent- or pad-blind one groups rows that differ.
  // NULL stays apart from the empty text, as on a replica.
  for (std::size_t i = 0; i < match_columns.size(); ++i) {
    const std::string c = quote_ident(engine, match_columns[i]);
    std::string item;
    // On SQL Server the byte length joins the partition, so values of different lengths stay apart
    // even where binary comparison disregards trailing zero bytes.
    if (engine == DbEngine::Mysql) item = "CAST(" + c + " AS BINARY)";
    else if (engine == DbEngine::Postgres) item = "(" + c + ")::text COLLATE \"C\"";
    else item = "CAST(" + c + " AS varbinary(max)), DATALENGTH(" + c + ")";
    partition += (i ? ", " : "") + item;
  }
  // Rules become ORDER BY terms in their given order, so the first weighs most. No rowid ends the
  // list as on a replica: rows that tie on every rule are ranked in whatever order the server
  // picks.
  std::string order;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    std::string item = quote_ident(engine, rules[i].column);
    if (rules[i].as_date) {
      // A cell that reads as no date (an empty one, "n/a", 2024-02-30) orders as a missing one;
      // a bare cast fails the whole statement on PostgreSQL at the first such cell.
      if (engine == DbEngine::SqlServer) item = "TRY_CONVERT(datetime2, " + item + ")";
      else item = sql_pier::date_parse_sql(engine, sql_pier::trimmed_text_sql(engine, rules[i].column));
    }
    // A descending date rule followed by an ascending plain one gives "<date> DESC, <column> ASC";
    // PostgreSQL adds its NULLS clause to each term.
    order += (i ? ", " : "") + item + (rules[i].descending ? " DESC" : " ASC");
    // A missing value orders below every value, as on a replica and on the other servers.
    if (engine == DbEngine::Postgres) order += rules[i].descending ? " NULLS LAST" : " NULLS FIRST";
  }
  // Deleting through the common table expression removes the table's own rows, so no key is needed
  // to find them again.
  if (engine == DbEngine::SqlServer)
    return "WITH d AS ( SELECT ROW_NUMBER() OVER (PARTITION BY " + partition + " ORDER BY " + order +
           ") AS rn FROM " + qt + " ) DELETE FROM d WHERE rn > 1";
  // The ctid is a row's physical place in the table. It can change when a row is updated, so it is
  // ranked and used within this one statement.
  if (engine == DbEngine::Postgres)
    return "DELETE FROM " + qt + " WHERE ctid IN ( SELECT ctid FROM ( SELECT ctid, ROW_NUMBER() OVER (PARTITION BY " +
           partition + " ORDER BY " + order + ") AS rn FROM " + qt + " ) x WHERE rn > 1 )";
  // MySQL does not let a DELETE read its own target in a plain subquery, so the ranks come from a
  // derived table joined back on the primary key. Keys id and part give "`id`, `part`" in both
  // SELECT lists.
  std::string keys;
  for (std::size_t i = 0; i < primary_key.size(); ++i) keys += (i ? ", " : "") + quote_ident(engine, primary_key[i]);
  return "DELETE t FROM " + qt + " AS t INNER JOIN ( SELECT " + keys + " FROM ( SELECT " + keys +
         ", ROW_NUMBER() OVER (PARTITION BY " + partition + " ORDER BY " + order + ") AS rn FROM " + qt +
         " ) x WHERE rn > 1 ) d ON " + sql_pier::join_key_conditions(engine, "t", "d", primary_key);
}

// Both lists are checked before the primary key is looked up, so an empty selection is reported
// first. Only MySQL needs the key; the other engines pass an empty list on to live_dedupe_sql.
Result<std::uint64_t> live_dedupe(const sql_pier::LiveTable& table, const std::vector<std::string>& match_columns,
                                  const std::vector<LiveKeepRule>& rules) {
  if (match_columns.empty()) return fail("Select at least one match column.");
  if (rules.empty()) return fail("Enable at least one keep rule.");
  std::vector<std::string> keys;
  if (table.engine == sql_pier::DbEngine::Mysql) {
    auto pk = sql_pier::require_primary_key(table);
    if (!pk) return fail(pk.error());
    keys = std::move(*pk);
  }
  auto sql = live_dedupe_sql(table.engine, table.table, match_columns, rules, keys);
  if (!sql) return fail(sql.error());
  return sql_pier::execute_sql(table.params, table.database, *sql);
}

}  // namespace wd::table_forge
