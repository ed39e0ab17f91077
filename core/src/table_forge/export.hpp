#pragma once
// Exports of TableForge's view: the formats offered, the default file name, the rows of the
// current view (fields, filter and sort, or the applied sample query) written through the shared
// table file writers, and the copy of a replica file. Both run in jobs; the files are written
// beside the target and renamed over it at the end, so a failed export keeps the old file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/jobs.hpp"
#include "common/result.hpp"
#include "i18n/texts.hpp"
#include "workspace/export_writers.hpp"
#include "workspace/worksheet_view.hpp"

namespace wd::table_forge {

enum class ForgeExportKind : std::uint8_t { Delimited, Json, Xlsx, Xls, CustomDelimiter, SqliteCopy };

struct ForgeExportFormat {
  const char* id;
  ForgeExportKind kind;
  std::optional<TextKey> label;  // none: "JSON"
  TextKey description;
  const char* delimiter;  // delimited rows
  const char* extension;
};
extern const ForgeExportFormat kForgeExportFormats[9];
std::string export_format_label(const ForgeExportFormat& f, AppLocale lang);

enum class ExportSeparator : std::uint8_t { Comma = 0, Semicolon, Tab, Pipe, Other };
// The separator's text; "Enter a custom delimiter in the Other field." for an empty Other.
Result<std::string> export_delimiter(ExportSeparator separator, const std::string& other, AppLocale lang);

// The table name trimmed, with characters file systems refuse (" * / : < > ? \ | and control
// characters) as "_"; "forge_export" for an empty name or "No table".
std::string export_file_stem(std::string_view table);

struct ForgeExportRequest {
  std::string path;   // the replica
  std::string table;
  workspace::WorksheetView view;
  std::optional<std::string> sample_sql;
  workspace::ExportFileFormat format;
  std::filesystem::path destination;
};
struct ForgeExportOutcome {
  std::uint64_t rows = 0;
  std::string destination;
  bool copied_database = false;
  std::uint64_t bytes = 0;  // the written file's size, once whole (0 when it could not be read)
};

// Writes every matching row (no row limit) with the shown fields. A SQLite source's rows go from
// the query to the file one at a time, progress telling rows written of an unknown total; a
// delimited-text source is read whole, then written. Cancelling fails with "Export cancelled".
Result<ForgeExportOutcome> run_forge_export(const ForgeExportRequest& request, jobs::JobContext* ctx = nullptr);
// Copies the replica file to `destination` through a temporary file beside it.
Result<ForgeExportOutcome> copy_forge_database(const std::string& source, const std::filesystem::path& destination);

// Whether two paths name the same file (canonical forms when both exist, else the paths).
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace wd::table_forge
