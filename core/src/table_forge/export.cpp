/*
 * Writes the rows of a table view to a file, or copies a whole SQLite database. The source's file
 * name picks one of two roads for rows: delimited text is loaded and projected in memory, anything
 * else is stepped row by row from a prepared SELECT into the writer. Both roads open the writer
 * once the shown columns are known and commit it after the last row, so an error or a cancel
 * returns before the commit. The database copy goes through a temporary file that is renamed at
 * the end.
 */
#include "table_forge/export.hpp"
#include "common/store.hpp"

#include <charconv>
#include <system_error>

#include "common/text.hpp"
#include "table_forge/sqlite_db.hpp"
#include "table_forge/view.hpp"
#include "workspace/projection.hpp"

namespace wd::table_forge {

namespace fs = std::filesystem;
using K = TextKey;

// The delimiter is set for the Delimited kind alone. The custom entry leaves it null because its
// separator is chosen at export time, through export_delimiter.
const ForgeExportFormat kForgeExportFormats[9] = {
    {"csv_comma", ForgeExportKind::Delimited, K::csv_comma, K::comma_separated_values_csv, ",", "csv"},
    {"csv_semicolon", ForgeExportKind::Delimited, K::csv_semicolon, K::semicolon_separated_values_csv, ";", "csv"},
    {"tsv", ForgeExportKind::Delimited, K::tsv_tab, K::tab_separated_values_tsv, "\t", "tsv"},
    {"psv", ForgeExportKind::Delimited, K::pipe_separated, K::pipe_separated_values_txt, "|", "txt"},
    {"json", ForgeExportKind::Json, std::nullopt, K::array_of_row_objects_json, nullptr, "json"},
    {"xlsx", ForgeExportKind::Xlsx, K::excel_xlsx_1383, K::excel_workbook_xlsx, nullptr, "xlsx"},
    {"xls", ForgeExportKind::Xls, K::excel_97_2003_xls, K::spreadsheetml_compatible_with_excel_xls, nullptr, "xls"},
    {"custom", ForgeExportKind::CustomDelimiter, K::custom_delimiter, K::choose_a_separator_then_export, nullptr, "csv"},
    {"sqlite_copy", ForgeExportKind::SqliteCopy, K::sqlite_database, K::copy_the_source_database_file, nullptr, "db"},
};

std::string export_format_label(const ForgeExportFormat& f, AppLocale lang) {
  return f.label ? std::string(lookup_text(lang, *f.label)) : std::string("JSON");
}

Result<std::string> export_delimiter(ExportSeparator separator, const std::string& other, AppLocale lang) {
  switch (separator) {
    case ExportSeparator::Comma: return std::string(",");
    case ExportSeparator::Semicolon: return std::string(";");
    case ExportSeparator::Tab: return std::string("\t");
    case ExportSeparator::Pipe: return std::string("|");
    case ExportSeparator::Other: break;
  }
  // Only a truly empty text is refused. The separator is used as typed, so a single space or
  // several characters such as "||" pass through unchanged.
  if (other.empty()) return fail(std::string(lookup_text(lang, K::enter_a_custom_delimiter_in)));
  return other;
}

// Works on bytes: those of multi-byte UTF-8 characters pass through, apart from the C1 controls. "
// a/b:c " is trimmed first and gives "a_b_c".
std::string export_file_stem(std::string_view name) {
  auto space = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  while (!name.empty() && space(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
  while (!name.empty() && space(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  if (name.empty() || name == "No table") return "forge_export";
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // C1 controls arrive as C2 80..9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      out += '_';
      // The second byte of the pair is skipped too, so one control character gives one "_" and no
      // stray continuation byte stays in the name.
      ++i;
      continue;
    }
    const bool bad = c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
                     c == '?' || c == '\\' || c == '|';
    out += bad ? '_' : static_cast<char>(c);
  }
  return out.empty() ? "forge_export" : out;
}

namespace {

// Rows between two progress reports, which are also the points where a cancel is noticed while
// writing: 10000 rows report after 4096 and 8192.
constexpr std::uint64_t kReportEvery = 4096;

// Judges by the name alone and does not open the file. A dot inside a folder name is no extension:
// in "/data.v2/replica" the last dot comes before the last slash, so the answer is false.
bool delimited_text_source(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "csv" || ext == "tsv";
}

// The cell as the view shows it (what sqlite_value_text gives), written into a reused string.
void cell_text(std::string& out, sqlite3_stmt* st, int column) {
  switch (sqlite3_column_type(st, column)) {
    case SQLITE_NULL: out.clear(); return;
    case SQLITE_INTEGER: {
      // The longest 64-bit value, -9223372036854775808, takes 20 characters. to_chars writes no
      // terminator, so the end comes from r.ptr.
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(sqlite3_column_int64(st, column)));
      out.assign(buf, r.ptr);
      return;
    }
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, the order SQLite asks for, because fetching may
      // convert the value and change its length.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
      const std::string_view v(p ? p : "", p ? static_cast<std::size_t>(sqlite3_column_bytes(st, column)) : 0);
      // Valid UTF-8 is copied straight into the reused string. Invalid text leaves the switch and
      // takes the general conversion below, as reals and blobs do.
      if (utf8_valid(v)) {
        out.assign(v);
        return;
      }
      break;
    }
    default: break;
  }
  out = sqlite_value_text(st, column);
}

// A delimited-text source: read, filtered and sorted in memory by the view, then written.
Result<ForgeExportOutcome> export_loaded_view(const ForgeExportRequest& r, jobs::JobContext* ctx) {
  ViewRequest vr;
  vr.path = r.path;
  vr.table = r.table;
  vr.view = r.view;
  vr.sample_sql = r.sample_sql;
  // An export covers every matching row, so the view's row limit is switched off.
  vr.limit_on = false;
  // The callback's false asks the load to stop. Without a job there is nobody to report to or to
  // cancel, so it lets the load go on.
  auto page = load_view(vr, [ctx](std::uint64_t done, std::uint64_t expected) {
    if (!ctx) return true;
    ctx->report(done, expected, "Loading");
    return !ctx->cancelled();
  });
  if (!page) return fail(page.error());
  const workspace::ProjectedTable shown = workspace::build_worksheet_view(page->columns, page->rows, r.view);
  if (ctx) ctx->report(0, shown.rows.size(), "Writing");
  auto writer = workspace::TableFileWriter::open(r.destination, r.format, shown.columns);
  if (!writer) return fail(writer.error());
  std::uint64_t n = 0;
  for (const workspace::Row& row : shown.rows) {
    if (auto s = (*writer)->add_row(row); !s) return fail(s.error());
    // n advances only when there is a job, since && stops at a null ctx. The outcome therefore
    // takes its row count from the writer.
    if (ctx && (++n % kReportEvery) == 0) {
      ctx->report(n, shown.rows.size(), "Writing");
      if (ctx->cancelled()) return fail("Export cancelled");
    }
  }
  if (auto s = (*writer)->commit(); !s) return fail(s.error());
  return ForgeExportOutcome{(*writer)->rows_written(), r.destination.string(), false};
}

// A SQLite source: the view's SELECT stepped straight into the writer, one reused row of the
// shown fields, no count beforehand (progress tells rows done with an unknown total).
Result<ForgeExportOutcome> export_streamed_view(const ForgeExportRequest& r, jobs::JobContext* ctx) {
  auto db = SqliteDb::open(r.path, OpenMode::Read);
  if (!db) return fail("Open database failed: " + db.error());
  ViewRequest vr;
  vr.table = r.table;
  vr.view = r.view;
  vr.sample_sql = r.sample_sql;
  vr.limit_on = false;
  // The same view query as on screen, built against the open database. Its parameters are bound
  // apart from the SQL text and must be in place before the first step.
  auto q = view_query(*db, vr);
  if (!q) return fail(q.error());
  auto st = db->prepare(q->statements.page);
  if (!st) return fail("Query failed: " + st.error());
  if (auto b = st->bind_all(q->statements.params); !b) return fail("Query failed: " + b.error());
  const std::vector<std::string> columns = st->column_names();
  // positions[i] is the SELECT column behind written column i. With positions {2, 0}, row[0] is
  // filled from column 2 and row[1] from column 0.
  const std::vector<std::size_t> positions = workspace::projected_indices(columns, r.view.fields);
  std::vector<std::string> shown_columns;
  shown_columns.reserve(positions.size());
  for (std::size_t p : positions) shown_columns.push_back(columns[p]);
  if (ctx) ctx->report(0, 0, "Writing");
  auto writer = workspace::TableFileWriter::open(r.destination, r.format, shown_columns);
  if (!writer) return fail(writer.error());
  std::vector<std::string> row(positions.size());
  // NULL and empty text both become "" in the row, so this flag beside each value is what lets the
  // writer tell them apart.
  std::vector<char> null(positions.size());
  sqlite3_stmt* raw = st->get();
  std::uint64_t n = 0;
  int rc = 0;
  while ((rc = st->step()) == SQLITE_ROW) {
    for (std::size_t i = 0; i < positions.size(); ++i) {
      cell_text(row[i], raw, static_cast<int>(positions[i]));
      null[i] = sqlite3_column_type(raw, static_cast<int>(positions[i])) == SQLITE_NULL;
    }
    if (auto s = (*writer)->add_row(row, &null); !s) return fail(s.error());
    if (ctx && (++n % kReportEvery) == 0) {
      ctx->report(n, 0, "Writing");
      if (ctx->cancelled()) return fail("Export cancelled");
    }
  }
  // The loop ends on an error as well as on the last row. Without this test a read that broke off
  // halfway would be committed as a complete file.
  if (rc != SQLITE_DONE) return fail("Read row failed: " + st->error());
  if (auto s = (*writer)->commit(); !s) return fail(s.error());
  return ForgeExportOutcome{(*writer)->rows_written(), r.destination.string(), false};
}

}  // namespace

Result<ForgeExportOutcome> run_forge_export(const ForgeExportRequest& r, jobs::JobContext* ctx) {
  return delimited_text_source(r.path) ? export_loaded_view(r, ctx) : export_streamed_view(r, ctx);
}

Result<ForgeExportOutcome> copy_forge_database(const std::string& source, const fs::path& destination) {
  // SQLite writes the copy itself: a database in WAL mode that another program keeps open holds
  // committed rows in its -wal file that a copy of the main file would lose.
  std::error_code ec;
  // Beside the file the destination really names, and given its mode, owner and group.
  const fs::path tmp = store::temp_path_for(destination);
  // VACUUM INTO refuses a target that already holds data, so a leftover temporary file is removed
  // first. A missing one is fine, hence the ignored error code.
  fs::remove(tmp, ec);
  auto db = SqliteDb::open(source, OpenMode::Read);
  if (!db) return fail("Copy failed: " + db.error());
  auto st = db->prepare("VACUUM INTO ?1");
  if (!st) return fail("Copy failed: " + st.error());
  const std::string target = tmp.string();
  // The path is bound as a parameter, so quotes in it need no escaping.
  sqlite3_bind_text(st->get(), 1, target.data(), static_cast<int>(target.size()), SQLITE_TRANSIENT);
  if (st->step() != SQLITE_DONE) {
    // The message is copied out before the statement that it is read from is replaced.
    std::string e = st->error();
    st = Statement();
    fs::remove(tmp, ec);
    return fail("Copy failed: " + e);
  }
  // The statement is released before its connection, and both before the finished copy is moved
  // into place.
  st = Statement();
  *db = SqliteDb();
  if (auto moved = store::rename_synced(tmp, destination); !moved) {
    std::error_code ignore;
    fs::remove(tmp, ignore);
    return fail("Copy failed: " + moved.error());
  }
  // The copy works on the whole database, so no row count is known and 0 is reported with the
  // copied flag set.
  return ForgeExportOutcome{0, destination.string(), true};
}

// A destination that does not exist yet has no canonical form, so the comparison falls back to
// spelling: "/d/x/../a.db" equals "/d/a.db", but links are not followed then. Two hard links to
// one file count as different, since their canonical paths differ.
bool same_file_path(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace wd::table_forge
