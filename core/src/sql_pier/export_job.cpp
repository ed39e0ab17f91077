#include "sql_pier/export_job.hpp"
#include "common/store.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numeric>
#include <set>
#include <system_error>

#include "common/text.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/sql_text.hpp"
#include "sql_pier/worksheet_refresh.hpp"
#include "workspace/projection.hpp"

namespace wd::sql_pier {

namespace fs = std::filesystem;

namespace {

constexpr ExportPreset kPresets[kExportFormatCount] = {
    {ExportFormat::CsvComma, TextKey::csv_comma, TextKey::comma_separated_values_csv, "csv", ",", false},
    {ExportFormat::CsvSemicolon, TextKey::csv_semicolon, TextKey::semicolon_separated_values_csv, "csv", ";", false},
    {ExportFormat::Tsv, TextKey::tsv_tab, TextKey::tab_separated_values_tsv, "tsv", "\t", false},
    {ExportFormat::Pipe, TextKey::pipe_separated, TextKey::pipe_separated_values_txt, "txt", "|", false},
    {ExportFormat::Json, TextKey::json, TextKey::array_of_row_objects_json, "json", nullptr, false},
    {ExportFormat::Xlsx, TextKey::excel_xlsx_1383, TextKey::excel_workbook_xlsx, "xlsx", nullptr, true},
    {ExportFormat::Xls, TextKey::excel_97_2003_xls, TextKey::spreadsheetml_compatible_with_excel_xls, "xls", nullptr,
     true},
    {ExportFormat::CustomDelimiter, TextKey::custom_delimiter, TextKey::choose_a_separator_then_export, "csv", nullptr,
     true},
    {ExportFormat::Sqlite, TextKey::sqlite_database, TextKey::export_selected_database_tables_into, "sqlite", nullptr,
     true},
};

const char* kCancelled = "Export cancelled.";
const char* kNotRun = "Run the statement first: an export writes the rows its Run read and never sends it again.";
const char* kNoRows =
    "The statement returned no rows, so there is nothing to export. It was not sent again.";
const char* kRerunUnasked =
    "The Run kept only the first 500,000 rows: the rest is read by sending the statement again, which waits for "
    "your word.";
const char* kNoReread =
    "The Run kept only the first 500,000 rows, and the statement cannot be read again without the right to write "
    "(it locks or changes rows), so the rest cannot be exported. Narrow the statement to fewer rows.";
const char* kCutNoReread =
    "The Run kept only the first 500,000 rows, and SQL Server cannot read the statement again without letting it "
    "write. Narrow the statement to fewer rows, or export the table.";

// Progress goes out at most every this many rows.
constexpr std::uint64_t kReportEvery = 4096;

}  // namespace

const ExportPreset& export_preset(ExportFormat format) {
  return kPresets[std::min<std::size_t>(static_cast<std::size_t>(format), kExportFormatCount - 1)];
}

Result<std::string> delimiter_of(DelimiterChoice choice, const std::string& custom_text) {
  switch (choice) {
    case DelimiterChoice::Comma: return std::string(",");
    case DelimiterChoice::Semicolon: return std::string(";");
    case DelimiterChoice::Tab: return std::string("\t");
    case DelimiterChoice::Pipe: return std::string("|");
    case DelimiterChoice::Custom: break;
  }
  if (custom_text.empty()) return fail("Enter a custom delimiter.");
  return custom_text;
}

Result<workspace::ExportFileFormat> file_format_of(ExportFormat format, DelimiterChoice choice,
                                                   const std::string& custom_text) {
  using workspace::ExportFileFormat;
  switch (format) {
    case ExportFormat::CsvComma:
    case ExportFormat::CsvSemicolon:
    case ExportFormat::Tsv:
    case ExportFormat::Pipe: return ExportFileFormat::delimited(export_preset(format).delimiter);
    case ExportFormat::Json: return ExportFileFormat::json();
    case ExportFormat::Xlsx: return ExportFileFormat::xlsx();
    case ExportFormat::Xls: return ExportFileFormat::xls();
    case ExportFormat::CustomDelimiter: {
      auto d = delimiter_of(choice, custom_text);
      if (!d) return fail(d.error());
      return ExportFileFormat::delimited(std::move(*d));
    }
    case ExportFormat::Sqlite: break;
  }
  return fail("Use the SQLite dump dialog.");
}

std::string default_export_file_name(const ExportSource& source, ExportFormat format) {
  return workspace::sanitize_file_stem(source.table) + "." + export_preset(format).extension;
}

std::string export_sql(const ExportSource& source, const std::vector<std::string>& columns) {
  const DbEngine engine = source.params.engine;
  std::string sql = select_all_sql(engine, source.table);
  // The server sorts by the enabled rules' columns, so the rows stream out in the view's order and
  // none is held; NULL, read as the empty text, comes first as it does in the view.
  std::string order;
  std::vector<std::string> used;
  for (const auto& rule : source.view.sort) {
    if (!rule.enabled || std::find(columns.begin(), columns.end(), rule.column) == columns.end()) continue;
    if (std::find(used.begin(), used.end(), rule.column) != used.end()) continue;
    used.push_back(rule.column);
    order += (order.empty() ? " ORDER BY " : ", ") + quote_ident(engine, rule.column) + (rule.descending ? " DESC" : " ASC");
    if (engine == DbEngine::Postgres) order += rule.descending ? " NULLS LAST" : " NULLS FIRST";
  }
  return sql + order;
}

std::optional<std::string> export_refusal(const ExportSource& source) {
  if (!source.sql || trim(*source.sql).empty()) return std::nullopt;
  if (!source.held) return std::string(kNotRun);
  if (source.held->columns.empty()) return std::string(kNoRows);
  if (source.held->cut && source.params.engine == DbEngine::SqlServer) return std::string(kCutNoReread);
  // Only a statement that reads is sent again for the rows the Run did not keep: a procedure or a
  // statement with RETURNING would do its writing a second time, transaction or not.
  if (source.held->cut)
    if (auto kind = statement_writes(source.params.engine, *source.sql))
      return "The Run kept only the first 500,000 rows, and the statement (" + *kind +
             ") does not only read, so it is not sent again for the rest: it could change data a second time. "
             "Narrow it to fewer rows, or write it as a query that only reads (SELECT, WITH … SELECT, VALUES, "
             "TABLE, SHOW, EXPLAIN).";
  if (source.held->cut && !source.rerun_agreed) return std::string(kRerunUnasked);
  return std::nullopt;
}

bool export_needs_rerun_word(const ExportSource& source) {
  if (!source.sql || trim(*source.sql).empty() || !source.held || !source.held->cut || source.rerun_agreed) return false;
  ExportSource agreed = source;
  agreed.rerun_agreed = true;
  return !export_refusal(agreed);
}

namespace {

// One pass over the rows. With a sort and `trust_order`, rows are written as they arrive while
// each is checked to follow the one before in the sort order (a table read in its key order, a
// query that sorts already): nothing is held. The first row out of order ends the pass with
// `out_of_order` set, and the caller runs a pass that holds the passing rows and sorts them.
Result<ExportDone> export_pass(const ExportSource& source, const fs::path& target,
                               const workspace::ExportFileFormat& format, jobs::JobContext& ctx, bool trust_order,
                               bool& out_of_order) {
  std::unique_ptr<workspace::TableFileWriter> writer;
  std::optional<workspace::RowFilter> filter;
  std::vector<std::size_t> shown;  // output columns, as positions in the server's columns
  bool shown_distinct = true;      // no server column is written twice
  // With a sort: the held columns (shown ones first, then sort-only ones) and their order.
  std::vector<std::size_t> held;
  std::optional<workspace::RowOrder> order;
  workspace::Rows kept;
  std::vector<std::vector<char>> kept_null;  // the NULL marks of `kept`'s shown cells
  // While trusting the order: the sort columns' positions, their order and the last row's keys.
  std::vector<std::size_t> key_columns;
  std::optional<workspace::RowOrder> key_order;
  workspace::Row last_keys, keys;
  bool have_last = false;
  std::string error;
  std::uint64_t read = 0;
  workspace::Row out_row;
  std::vector<char> out_null;

  RowSink sink;
  sink.begin = [&](const std::vector<std::string>& columns) {
    shown = workspace::projected_indices(columns, source.view.fields);
    shown_distinct = std::set<std::size_t>(shown.begin(), shown.end()).size() == shown.size();
    if (columns.empty() || shown.empty()) {
      error = "No fields selected to export — use Fields in the primary pane.";
      return false;
    }
    filter.emplace(source.view.filter, columns);
    std::vector<std::string> out_columns;
    for (auto i : shown) out_columns.push_back(columns[i]);
    const workspace::RowOrder probe(source.view.sort, columns);
    if (probe.sorts() && trust_order) {
      std::vector<workspace::SortRule> rules;
      std::vector<std::string> names;
      for (const auto& rule : source.view.sort) {
        if (!rule.enabled) continue;
        auto it = std::find(columns.begin(), columns.end(), rule.column);
        if (it == columns.end()) continue;
        workspace::SortRule r = rule;
        r.column = "\x01" + std::to_string(key_columns.size());
        names.push_back(r.column);
        key_columns.push_back(static_cast<std::size_t>(it - columns.begin()));
        rules.push_back(r);
      }
      key_order.emplace(rules, names);
      keys.resize(key_columns.size());
    } else if (probe.sorts()) {
      held = shown;
      std::vector<std::string> held_names = out_columns;
      for (const auto& rule : source.view.sort) {
        if (!rule.enabled) continue;
        auto it = std::find(columns.begin(), columns.end(), rule.column);
        if (it == columns.end()) continue;
        const auto pos = static_cast<std::size_t>(it - columns.begin());
        if (std::find(held.begin(), held.end(), pos) == held.end()) {
          held.push_back(pos);
          held_names.push_back(columns[pos]);
        }
      }
      // The rules name columns by their first match, so the held names resolve the same way
      // unless a shown column repeats a name; resolving by position avoids that case.
      std::vector<workspace::SortRule> rules;
      for (const auto& rule : source.view.sort) {
        if (!rule.enabled) continue;
        auto it = std::find(columns.begin(), columns.end(), rule.column);
        if (it == columns.end()) continue;
        const auto pos = static_cast<std::size_t>(it - columns.begin());
        const auto h = static_cast<std::size_t>(std::find(held.begin(), held.end(), pos) - held.begin());
        workspace::SortRule r = rule;
        r.column = "\x01" + std::to_string(h);  // a private name per held position
        rules.push_back(r);
      }
      std::vector<std::string> private_names(held.size());
      for (std::size_t h = 0; h < held.size(); ++h) private_names[h] = "\x01" + std::to_string(h);
      order.emplace(rules, private_names);
    }
    auto w = workspace::TableFileWriter::open(target, format, out_columns);
    if (!w) {
      error = w.error();
      return false;
    }
    writer = std::move(*w);
    return true;
  };
  sink.row = [&](StreamRow& row) {
    ++read;
    if (read % kReportEvery == 0) {
      if (ctx.cancelled()) {
        error = kCancelled;
        return false;
      }
      ctx.report(read, 0);
    }
    if (!filter->passes(row.cells)) return true;
    if (key_order) {
      for (std::size_t k = 0; k < key_columns.size(); ++k)
        keys[k].assign(key_columns[k] < row.cells.size() ? row.cells[key_columns[k]] : std::string());
      if (have_last && key_order->compare(last_keys, keys) > 0) {
        out_of_order = true;
        return false;
      }
      last_keys.swap(keys);
      if (keys.size() != key_columns.size()) keys.resize(key_columns.size());
      have_last = true;
    }
    if (order) {
      workspace::Row h;
      h.reserve(held.size());
      for (auto i : held) h.push_back(i < row.cells.size() ? std::move(row.cells[i]) : std::string());
      kept.push_back(std::move(h));
      if (!row.null.empty()) {
        std::vector<char> n(shown.size());
        for (std::size_t k = 0; k < shown.size(); ++k) n[k] = shown[k] < row.null.size() && row.null[shown[k]];
        kept_null.resize(kept.size());
        kept_null.back() = std::move(n);
      }
      return true;
    }
    // Swapped, not moved: the reader's cells keep buffers to fill with the next row.
    out_row.resize(shown.size());
    out_null.assign(shown.size(), 0);
    for (std::size_t k = 0; k < shown.size(); ++k) {
      if (shown[k] < row.null.size()) out_null[k] = row.null[shown[k]];
      if (shown[k] >= row.cells.size()) out_row[k].clear();
      else if (shown_distinct) out_row[k].swap(row.cells[shown[k]]);
      else out_row[k] = row.cells[shown[k]];
    }
    // Rows without NULL marks (held rows whose reader told none) are written as the grid shows them.
    if (auto s = writer->add_row(out_row, row.null.empty() ? nullptr : &out_null); !s) {
      error = s.error();
      return false;
    }
    return true;
  };

  if (source.sql && !trim(*source.sql).empty() && source.held->cut) {
    // The Run kept only the start of the result: a statement that only reads (export_refusal
    // checked) is read again, inside a read-only transaction as well.
    RowSink again = sink;
    again.read_only = true;
    auto streamed = stream_query(source.params, source.database, *source.sql, again);
    if (!streamed && error.empty() && !out_of_order) {
      // What the read-only transaction stopped is told in the export's own words.
      const std::string& why = streamed.error();
      if (why.find("read-only transaction") != std::string::npos || why.find("READ ONLY transaction") != std::string::npos)
        return fail(std::string(kNoReread) + " (" + why + ")");
      return fail(why);
    }
  } else if (source.sql && !trim(*source.sql).empty()) {
    // The Run's rows (export_refusal saw them held), through the same filter, order and writer as rows from the server.
    const QueryRows& held = *source.held;
    if (sink.begin(held.columns)) {
      StreamRow row;
      for (std::size_t i = 0; i < held.rows.size(); ++i) {
        row.cells = held.rows[i];
        // The Run's NULL marks where its reader told them; without them cells go out as shown.
        if (held.null.empty()) row.null.clear();
        else if (i < held.null.size() && !held.null[i].empty()) row.null = held.null[i];
        else row.null.assign(row.cells.size(), 0);
        if (!sink.row(row)) break;
      }
    }
  } else {
    // The table's columns first (no rows), to ask the server for the view's order by them.
    std::vector<std::string> columns;
    if (std::any_of(source.view.sort.begin(), source.view.sort.end(), [](const auto& r) { return r.enabled; })) {
      auto head = query_rows(source.params, source.database,
                             sample_template_sql(source.params.engine, source.table, {}, 0), std::nullopt);
      if (!head) return fail(head.error());
      columns = std::move(head->columns);
    }
    auto streamed = stream_query(source.params, source.database, export_sql(source, columns), sink);
    if (!streamed) return fail(streamed.error());
  }
  if (out_of_order) return fail(std::string("out of order"));
  if (!error.empty()) return fail(error);
  if (ctx.cancelled()) return fail(kCancelled);
  if (!writer) return fail("No fields selected to export — use Fields in the primary pane.");

  if (order) {
    // Stable: rows equal by the rules keep the server's order.
    std::vector<std::size_t> idx(kept.size());
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return order->compare(kept[a], kept[b]) < 0; });
    const std::uint64_t total = idx.size();
    ctx.report(0, total);
    std::uint64_t written = 0;
    for (auto i : idx) {
      auto& r = kept[i];
      r.resize(shown.size());  // sort-only columns are not written
      const std::vector<char>* null = i < kept_null.size() && !kept_null[i].empty() ? &kept_null[i] : nullptr;
      if (auto s = writer->add_row(r, null); !s) return fail(s.error());
      workspace::Row().swap(r);
      if (++written % kReportEvery == 0) {
        if (ctx.cancelled()) return fail(kCancelled);
        ctx.report(written, total);
      }
    }
  }
  const std::uint64_t rows = writer->rows_written();
  if (auto s = writer->commit(); !s) return fail(s.error());
  ctx.report(rows, rows);
  return ExportDone{rows, 0, false, target.string(), {}};
}

}  // namespace

Result<ExportDone> run_file_export(const ExportSource& source, const fs::path& target,
                                   const workspace::ExportFileFormat& format, jobs::JobContext& ctx) {
  if (auto refused = export_refusal(source)) return fail(*refused);
  bool out_of_order = false;
  auto done = export_pass(source, target, format, ctx, true, out_of_order);
  if (!out_of_order) return done;
  // The rows came out of the sort order: read again, holding them (a table's SELECT reads only;
  // a sample's rows are the ones its Run held).
  out_of_order = false;
  auto held = export_pass(source, target, format, ctx, false, out_of_order);
  if (held) held->sorted_here = true;
  return held;
}

namespace {

std::string quote_sqlite_name(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

fs::path copy_temp_path(const fs::path& target) { return store::temp_path_for(target); }

}  // namespace

Result<ExportDone> run_sqlite_copy(const ConnectionParams& params, const std::string& database,
                                   const std::vector<std::string>& tables, const fs::path& target,
                                   jobs::JobContext& ctx) {
  const fs::path temp = copy_temp_path(target);
  struct Cleanup {
    fs::path path;
    bool keep = false;
    ~Cleanup() {
      if (keep) return;
      std::error_code ec;
      fs::remove(path, ec);
      fs::remove(path.string() + "-journal", ec);
    }
  } cleanup{temp};

  sqlite3* raw = nullptr;
  const int open_rc = sqlite3_open_v2(temp.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                      nullptr);
  std::unique_ptr<sqlite3, SqliteClose> db(raw);
  if (open_rc != SQLITE_OK)
    return fail(std::string("Create SQLite failed: ") + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(open_rc)));
  auto exec = [&](const std::string& sql) -> std::string {
    char* msg = nullptr;
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return {};
    std::string e = msg ? msg : sqlite3_errmsg(db.get());
    sqlite3_free(msg);
    return e;
  };
  // The file is new and private to this job until it is renamed: no journal is needed.
  (void)exec("PRAGMA journal_mode=OFF");
  (void)exec("PRAGMA synchronous=OFF");

  const std::uint64_t total = tables.size();
  ctx.report(0, total);
  std::uint64_t handled = 0;
  std::set<std::string> used;  // names in the file, ASCII-lowered as SQLite compares them
  auto lowered = [](std::string n) {
    for (char& c : n)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return n;
  };
  std::vector<std::pair<std::string, std::string>> renamed;
  for (const auto& source_table : tables) {
    if (ctx.cancelled()) return fail(kCancelled);
    ++handled;
    std::string table = source_table;
    for (std::uint64_t k = 2; used.count(lowered(table)); ++k) table = source_table + "_" + std::to_string(k);
    std::unique_ptr<sqlite3_stmt, StmtFinalize> insert;
    std::string error;
    std::size_t ncols = 0;
    RowSink sink;
    sink.begin = [&](const std::vector<std::string>& columns) {
      ncols = columns.size();
      if (ncols == 0) return false;  // nothing to create for a result without columns
      std::string cols, marks;
      for (std::size_t i = 0; i < ncols; ++i) {
        if (i > 0) {
          cols += ", ";
          marks += ", ";
        }
        cols += quote_sqlite_name(columns[i]) + " TEXT";
        marks += "?" + std::to_string(i + 1);
      }
      if (auto e = exec("CREATE TABLE " + quote_sqlite_name(table) + " (" + cols + ")"); !e.empty()) {
        error = "Create table " + table + ": " + e;
        return false;
      }
      if (auto e = exec("BEGIN"); !e.empty()) {
        error = "Begin: " + e;
        return false;
      }
      const std::string sql = "INSERT INTO " + quote_sqlite_name(table) + " VALUES (" + marks + ")";
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        error = std::string("Prepare insert: ") + sqlite3_errmsg(db.get());
        return false;
      }
      insert.reset(st);
      return true;
    };
    std::uint64_t rows = 0;
    sink.row = [&](StreamRow& row) {
      sqlite3_stmt* st = insert.get();
      for (std::size_t i = 0; i < ncols; ++i) {
        const int pos = static_cast<int>(i + 1);
        int rc;
        if (i < row.cells.size() && i < row.null.size() && row.null[i])
          rc = sqlite3_bind_null(st, pos);
        else if (i < row.cells.size())
          rc = sqlite3_bind_text(st, pos, row.cells[i].data(), static_cast<int>(row.cells[i].size()), SQLITE_STATIC);
        else
          rc = sqlite3_bind_text(st, pos, "", 0, SQLITE_STATIC);
        if (rc != SQLITE_OK) {
          error = "Insert " + table + ": " + sqlite3_errmsg(db.get());
          return false;
        }
      }
      if (sqlite3_step(st) != SQLITE_DONE) {
        error = "Insert " + table + ": " + sqlite3_errmsg(db.get());
        return false;
      }
      sqlite3_reset(st);
      if (++rows % kReportEvery == 0 && ctx.cancelled()) {
        error = kCancelled;
        return false;
      }
      return true;
    };
    auto streamed = stream_query(params, database, select_all_sql(params.engine, source_table), sink);
    insert.reset();
    if (!streamed) return fail(streamed.error());
    if (!error.empty()) return fail(error);
    if (ncols > 0) {
      if (auto e = exec("COMMIT"); !e.empty()) return fail("Commit: " + e);
      used.insert(lowered(table));
      if (table != source_table) renamed.emplace_back(source_table, table);
    }
    ctx.report(handled, total);
  }
  db.reset();
  if (auto moved = store::rename_synced(temp, target); !moved) return fail("Write failed: " + moved.error());
  cleanup.keep = true;
  return ExportDone{0, total, true, target.string(), std::move(renamed)};
}

std::string sqlite_copy_done_text(AppLocale lang, const ExportDone& done) {
  std::string out = tr_fmt(lang, TextKey::exported_table_s_to, {std::to_string(done.tables), done.path});
  // A table whose name SQLite takes as another's (letter case aside) went in under a free name.
  // The first sentence ends in the path, without a stop of its own.
  for (const auto& [from, to] : done.renamed) {
    if (!out.empty() && out.back() != '.') out += '.';
    out += " " + tr_fmt(lang, TextKey::table_written_as_its_name, {from, to});
  }
  return out;
}

std::string export_progress_text(AppLocale lang, const jobs::Progress& progress) {
  if (progress.total > 0) {
    double p = std::floor(static_cast<double>(progress.done) / static_cast<double>(progress.total) * 100.0);
    p = std::clamp(p, 0.0, 100.0);
    return tr_fmt(lang, TextKey::processing_1402,
                  {std::to_string(progress.done), std::to_string(progress.total),
                   std::to_string(static_cast<int>(p))});
  }
  return tr_fmt(lang, TextKey::processing_1401, {std::to_string(progress.done)});
}

}  // namespace wd::sql_pier
