#pragma once
// SqlPier's exports: the nine export choices, and the two job bodies run by the shared job runner.
// A file export streams every row of the table from the server (a sample SQL's export writes the
// rows its Run held), filters as rows arrive and writes the passing ones at once through the shared export writers;
// with an enabled sort rule it holds the passing rows (only the columns it needs) and writes them
// sorted at the end. The SQLite copy streams each chosen table into a new SQLite file, NULL kept
// as NULL. Both write beside the target and rename at the end, so a failure leaves the old file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "common/result.hpp"
#include "i18n/texts.hpp"
#include "sql_pier/records.hpp"
#include "workspace/export_writers.hpp"
#include "workspace/worksheet_view.hpp"

namespace wd::sql_pier {

// The value is the card's position in the export pane.
enum class ExportFormat : std::uint8_t {
  CsvComma = 0,
  CsvSemicolon,
  Tsv,
  Pipe,
  Json,
  Xlsx,
  Xls,
  CustomDelimiter,
  Sqlite,
};
inline constexpr std::size_t kExportFormatCount = 9;

struct ExportPreset {
  ExportFormat format;
  TextKey title;
  TextKey description;
  const char* extension;
  const char* delimiter;  // the delimited formats other than the custom one
  bool pill;              // the title sits on a pill (XLSX, XLS, custom, SQLite)
};
const ExportPreset& export_preset(ExportFormat format);

// The custom delimiter window's choice.
enum class DelimiterChoice : std::uint8_t { Comma = 0, Semicolon, Tab, Pipe, Custom };
// The separator of a choice; "Enter a custom delimiter." for an empty custom text.
Result<std::string> delimiter_of(DelimiterChoice choice, const std::string& custom_text);

// The writer format of a file export choice; "Use the SQLite dump dialog." for the SQLite card.
Result<workspace::ExportFileFormat> file_format_of(ExportFormat format, DelimiterChoice choice,
                                                   const std::string& custom_text);

// What an export reads: the selected table of a connection, or the active sample SQL on it.
struct ExportSource {
  ConnectionParams params;
  std::string database;
  std::string table;
  workspace::WorksheetView view;
  std::optional<std::string> sql;  // trimmed and not blank when present
  // The rows the Run of `sql` read. An export of `sql` writes these and never sends the statement
  // again: a statement may change data, and running it twice would change it twice.
  std::shared_ptr<const QueryRows> held;
  // The person agreed that a Run cut at the cap is sent again for the rest of its rows.
  bool rerun_agreed = false;
};

// Why a source cannot be exported, found before anything is sent: a statement without the rows
// of its Run, or one that returned no rows (an INSERT, UPDATE or DDL statement).
// A Run cut at the cap is sent again for the rest of its rows only once the person agreed
// (`rerun_agreed`), whatever the statement looks like: it may write through a function or another
// connection that no read-only transaction stops.
std::optional<std::string> export_refusal(const ExportSource& source);
// Whether the export waits for that word: a cut Run not refused otherwise and not agreed yet.
bool export_needs_rerun_word(const ExportSource& source);

// "<table stem>.<extension>", the save dialog's default name.
std::string default_export_file_name(const ExportSource& source, ExportFormat format);

// The SQL a table export runs: every row of the table, ordered by the view's enabled sort rules
// that name one of `columns` (the table's).
std::string export_sql(const ExportSource& source, const std::vector<std::string>& columns = {});

struct ExportDone {
  std::uint64_t rows = 0;    // data rows written (file export)
  std::uint64_t tables = 0;  // tables copied (SQLite copy)
  bool sqlite_copy = false;
  std::string path;
  // SQLite copy: tables written under another name, (name on the server, name in the file). SQLite
  // takes names that differ only in ASCII letter case ("Users", users) as one name.
  std::vector<std::pair<std::string, std::string>> renamed;
  // File export: the rows came out of the sort order the server was asked for, so they were read
  // again and held to be sorted here.
  bool sorted_here = false;
};

// The file export body. Progress: rows read (total unknown) while streaming; with a sort, rows
// written of the passing total afterwards. Cancelling ends with "Export cancelled." and no file.
Result<ExportDone> run_file_export(const ExportSource& source, const std::filesystem::path& target,
                                   const workspace::ExportFileFormat& format, jobs::JobContext& ctx);

// The SQLite copy body: every chosen table with its columns (all TEXT) and all its rows, NULL as
// NULL; progress in tables. Texts: "Create SQLite failed: {}", "Create table {}: {}",
// "Insert {}: {}", "Commit: {}", the reader's error unchanged. A table whose name is taken in the
// file (letter case aside) is written as "<name>_2" (then _3 …) and listed in `renamed`.
Result<ExportDone> run_sqlite_copy(const ConnectionParams& params, const std::string& database,
                                   const std::vector<std::string>& tables, const std::filesystem::path& target,
                                   jobs::JobContext& ctx);

// The status of a finished SQLite copy: "Exported {} table(s) to {}", then one sentence per table
// written under another name, each begun apart from the one before.
std::string sqlite_copy_done_text(AppLocale lang, const ExportDone& done);

// The footer text of a running export: "Processing {}/{}, {}%" with a known total, else
// "Processing {}…".
std::string export_progress_text(AppLocale lang, const jobs::Progress& progress);

}  // namespace wd::sql_pier
