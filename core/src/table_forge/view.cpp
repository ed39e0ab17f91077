/*
 * Loads one page of rows, with the count of matches, from a SQLite file or a delimited text file.
 * The loader is picked by file extension, and a failed SQLite load may be retried as text when the
 * request allows it. On the SQLite path the request first becomes a count and a page statement
 * over one row source, and both then run on the same connection. Text files are read whole, then
 * filtered and sorted in memory. Typed SQL is run separately, one statement at a time, and its
 * cleaned query text can serve as a later request's sample.
 */
#include "table_forge/view.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/text.hpp"
#include "common/text_compare.hpp"
#include "table_forge/import.hpp"
#include "table_forge/replica.hpp"
#include "table_forge/sqlite_db.hpp"

namespace wd::table_forge {

namespace {


// A dot before the last separator belongs to a folder, so "data.v2/rows" has no extension, while
// "data.v2/rows.CSV" gives "csv".
std::string extension_lower(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return ascii_lower(path.substr(dot + 1));
}

// An empty callback counts as consent, so callers may omit progress altogether.
bool keep_going(const ViewProgress& p, std::uint64_t done, std::uint64_t expected) {
  return !p || p(done, expected);
}

// Both loaders must return exactly this text when stopped, because load_view tells a cancelled
// load from a failed one by comparing it.
const std::string kStopped = "Load cancelled";

Result<ViewPage> load_delimited(const ViewRequest& r, const ViewProgress& progress) {
  if (r.sample_sql)
    return tl::unexpected(
        std::string("Sample SQL requires a SQLite database — import the source as a database first."));
  char delimiter = '\t';
  // A tsv file is tab-separated by definition; for any other extension the delimiter is detected
  // from the content, and a failed detection ends the load.
  if (extension_lower(r.path) != "tsv") {
    auto d = detect_file_delimiter(r.path);
    if (!d) return tl::unexpected(d.error());
    delimiter = *d;
  }
  if (!keep_going(progress, 0, 0)) return tl::unexpected(kStopped);
  auto src = read_delimited_source(r.path, delimiter);
  if (!src) return tl::unexpected(src.error());
  ViewPage page;
  page.columns = src->headers;
  page.rows = workspace::filter_sort_rows(page.columns, src->records, r.view);
  // Taken after filtering but before the cut below: 1200 matching rows under a limit of 500 give a
  // total of 1200 and a page of 500.
  page.total_rows = page.rows.size();
  if (r.limit_on && page.rows.size() > r.limit) page.rows.resize(r.limit);
  if (!keep_going(progress, page.rows.size(), page.total_rows)) return tl::unexpected(kStopped);
  return page;
}

Result<ViewPage> load_sqlite(const ViewRequest& r, const ViewProgress& progress, bool& open_failed) {
  auto db = SqliteDb::open(r.path, OpenMode::Read);
  if (!db) {
    open_failed = true;
    return tl::unexpected("Open database failed: " + db.error());
  }
  auto q = view_query(*db, r);
  if (!q) return tl::unexpected(q.error());
  const ViewStatements& s = q->statements;
  std::uint64_t total = 0;
  {
    auto st = db->prepare(s.count);
    if (!st) return tl::unexpected("Count rows failed: " + st.error());
    if (auto b = st->bind_all(s.params); !b) return tl::unexpected("Count rows failed: " + b.error());
    if (st->step() != SQLITE_ROW) return tl::unexpected("Count rows failed: " + st->error());
    std::int64_t n = st->integer(0);
    total = n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }
  // Progress is measured against the rows that will be read, not those that match: 1200 matches
  // under a limit of 500 report out of 500.
  const std::uint64_t expected = r.limit_on ? std::min(total, r.limit) : total;
  if (!keep_going(progress, 0, expected)) return tl::unexpected(kStopped);
  auto st = db->prepare(s.page);
  if (!st) return tl::unexpected("Query failed: " + st.error());
  if (auto b = st->bind_all(s.params); !b) return tl::unexpected("Query failed: " + b.error());
  ViewPage page;
  page.columns = st->column_names();
  page.total_rows = total;
  const int n = st->column_count();
  int rc = 0;
  while ((rc = st->step()) == SQLITE_ROW) {
    workspace::Row row;
    row.reserve(static_cast<std::size_t>(n));
    // A column's type is read before its text, which may convert the value.
    std::vector<char>& marks = page.null.emplace_back();
    for (int c = 0; c < n; ++c) {
      if (st->is_null(c)) {
        // Allocated at the row's first NULL only, so a row without one keeps an empty list. Later
        // NULLs resize to the same length, which preserves the marks already set.
        marks.resize(static_cast<std::size_t>(n));
        marks[static_cast<std::size_t>(c)] = 1;
      }
      row.push_back(sqlite_value_text(st->get(), c));
    }
    page.rows.push_back(std::move(row));
    // The low eight bits are zero at 256, 512 and so on, so the callback is asked once per 256
    // rows rather than for each.
    if ((page.rows.size() & 0xFF) == 0 && !keep_going(progress, page.rows.size(), expected))
      return tl::unexpected(kStopped);
  }
  if (rc != SQLITE_DONE) return tl::unexpected("Read row failed: " + st->error());
  // Reports completion with the actual row count. The answer is ignored, since nothing is left to
  // stop.
  keep_going(progress, page.rows.size(), page.rows.size());
  return page;
}

}  // namespace

namespace {

// Whether every cell of a column that is not empty reads as a finite number (which SQLite's
// CAST AS REAL then reads alike); a column of empty cells only is not one of numbers.
Result<bool> all_numbers(SqliteDb& db, const std::string& source, const std::string& column) {
  const std::string c = quote_sqlite_ident(column);
  auto st = db.prepare("SELECT " + c + " FROM " + source + " WHERE " + c + " IS NOT NULL AND " + c + " <> ''");
  if (!st) return tl::unexpected("Query failed: " + st.error());
  bool any = false;
  while (true) {
    const int rc = st->step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return tl::unexpected("Query failed: " + st->error());
    double v = 0;
    // The first cell that is not a finite number settles the answer, so only a numeric column is
    // scanned to its end. Cells "1", "" and "10" give true; "1" and "x" give false.
    if (!workspace::read_number(st->text(0), v) || !std::isfinite(v)) return false;
    any = true;
  }
  return any;
}

}  // namespace

Result<ViewQuery> view_query(SqliteDb& db, const ViewRequest& r) {
  std::optional<std::string> sample;
  std::vector<std::string> columns;
  if (r.sample_sql) {
    sample = strip_trailing_semicolons(*r.sample_sql);
    if (sample->empty()) return tl::unexpected(std::string("Sample SQL is empty."));
    // Preparing is enough to learn the column names, so this statement is never stepped. The
    // semicolons had to go first, as one inside the parentheses would be a syntax error.
    auto st = db.prepare("SELECT * FROM (" + *sample + ") AS " + quote_sqlite_ident(kSampleAlias) + " LIMIT 0");
    if (!st) return tl::unexpected("Sample SQL failed: " + st.error());
    columns = st->column_names();
  } else {
    auto cols = replica_table_columns(db, r.table);
    if (!cols) return tl::unexpected(cols.error());
    columns = std::move(*cols);
  }
  const std::string source = view_source(r.table, sample);
  // A column whose every cell is a number (or empty) sorts by value, as a delimited file's rows
  // sorted in memory do: 1, 2, 10 rather than 1, 10, 2.
  std::vector<std::string> numeric;
  for (const workspace::SortRule& rule : r.view.sort) {
    // Skips disabled rules, columns the source lacks and columns already found numeric, since each
    // check may read the whole source.
    if (!rule.enabled || std::find(columns.begin(), columns.end(), rule.column) == columns.end() ||
        std::find(numeric.begin(), numeric.end(), rule.column) != numeric.end())
      continue;
    auto all = all_numbers(db, source, rule.column);
    if (!all) return tl::unexpected(all.error());
    if (*all) numeric.push_back(rule.column);
  }
  const workspace::FilterSortSql clause = workspace::sort_clause(r.view.filter, r.view.sort, columns, numeric);
  ViewStatements s = view_statements(source, clause,
                                     r.limit_on ? std::optional<std::uint64_t>(r.limit) : std::nullopt);
  return ViewQuery{std::move(columns), std::move(s)};
}

std::string view_source(const std::string& table, const std::optional<std::string>& sample_sql) {
  if (sample_sql) return "(" + *sample_sql + ") AS " + quote_sqlite_ident(kSampleAlias);
  return quote_sqlite_ident(table);
}

// Both statements share one parameter list, so every placeholder must sit in the WHERE text they
// have in common. The count omits order and limit to cover all matches.
ViewStatements view_statements(const std::string& source, const workspace::FilterSortSql& clause,
                               std::optional<std::uint64_t> limit) {
  const std::string where = clause.where.empty() ? "" : " WHERE " + clause.where;
  const std::string order = clause.order_by.empty() ? "" : " ORDER BY " + clause.order_by;
  const std::string lim = limit ? " LIMIT " + std::to_string(*limit) : "";
  return ViewStatements{"SELECT COUNT(*) FROM " + source + where, "SELECT * FROM " + source + where + order + lim,
                        clause.params};
}

Result<ViewPage> load_view(const ViewRequest& r, const ViewProgress& progress) {
  const std::string ext = extension_lower(r.path);
  if (ext == "csv" || ext == "tsv") return load_delimited(r, progress);
  // A JSON file is listed as a source only: its one column "value", no rows read from it (it is
  // no delimited text, and reading it as such would cut it at its commas).
  if (ext == "json") {
    ViewPage page;
    page.columns = {"value"};
    return page;
  }
  bool open_failed = false;
  auto page = load_sqlite(r, progress, open_failed);
  // A stopped load returns here as well; otherwise the fallback would start reading again after
  // the user cancelled.
  if (page || r.sample_sql || !r.text_fallback || page.error() == kStopped) return page;
  // A bound file that SQLite cannot read may be delimited text under another extension.
  auto text = load_delimited(r, progress);
  // When the text attempt fails or finds no columns, the SQLite error is the one reported.
  if (text && !text->columns.empty()) return text;
  return page;
}

// SipHash-1-3 ----------------------------------------------------------------------------------

namespace {
// The shift must lie between 1 and 63, as shifting a 64-bit value by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
struct Sip {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  // The order of these steps defines the hash; changing any of them changes every key.
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};
}  // namespace

std::uint64_t hash_text(std::string_view text) {
  std::string bytes(text);
  bytes += '\xFF';
  Sip s;  // keys are zero, so the initial state is the constants themselves
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    std::memcpy(&m, bytes.data() + i, 8);  // little-endian hosts
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The final word holds the length modulo 256 in its top byte and the leftover bytes below. "abc"
  // plus the terminator has length 4 and no whole word, giving 0x04000000FF636261.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t i = 0; i < n % 8; ++i)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[whole + i])) << (8 * i);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  // Separates finalization from message input; three rounds follow, against one per message word.
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

Result<SqlRun> run_first_statement(const std::string& path, std::string_view sql) {
  auto db = SqliteDb::open(path, OpenMode::Write);
  if (!db) return tl::unexpected("Open database failed: " + db.error());
  std::string_view text = trim(sql);
  std::string_view tail;
  auto st = db->prepare(text, &tail);
  if (!st) return tl::unexpected("Prepare failed: " + st.error());
  if (st->empty()) return tl::unexpected(std::string("Prepare failed: no statement"));
  SqlRun out;
  // Only semicolons and white space may follow without being told.
  for (char c : tail)
    if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r') out.more_text = true;
  if (st->column_count() > 0) {
    out.query = true;
    out.columns = st->column_names();
    // Unbound SQLite parameters read as NULL, so running the query would quietly give misleading
    // results.
    if (st->parameter_count() > 0) return tl::unexpected(std::string("Query failed: the query has parameters"));
    // One step brings out errors that appear only at run time; a query without rows ends at once
    // and is still a success.
    int rc = st->step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return tl::unexpected("Query failed: " + st->error());
    // The tail is the end of the same text, so the size difference is the first statement's
    // length: "SELECT 1; SELECT 2" leaves "SELECT 1;", stored as "SELECT 1".
    std::string_view first = text.substr(0, text.size() - tail.size());
    out.sql = strip_trailing_semicolons(first);
    return out;
  }
  if (st->parameter_count() > 0) return tl::unexpected(std::string("Execute failed: the statement has parameters"));
  int rc = 0;
  while ((rc = st->step()) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return tl::unexpected("Execute failed: " + st->error());
  out.changes = db->changes();
  return out;
}

}  // namespace wd::table_forge
