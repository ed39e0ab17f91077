#pragma once
// Table export files shared by SqlPier and TableForge: delimited text, a JSON array of row objects,
// an XLSX workbook (libxlsxwriter) and the Excel 2003 XML spreadsheet (".xls").
//
// Every file is written to a temporary file beside the target and renamed over it only when the
// last row is in, so a failed or abandoned export leaves the old file as it was. Rows stream in
// one at a time (the writer keeps at most a buffer and, for XLSX, libxlsxwriter's row spool);
// a row shorter than the column list gets empty cells at its end, cells beyond it are ignored.
// Cell texts are written unchanged (no formula prefix, no trimming). A row may come with its NULL
// marks (one per cell, non-zero for SQL NULL): then NULL and the empty text are written apart, as
// psql's CSV does (an unquoted empty field against ""), JSON as null against "", and the .xls as a
// cell without data against an empty text. Without marks an empty cell is written as before (an
// unquoted empty field, "" in JSON). XLSX keeps no empty text cell: both are an empty cell.
//
//   auto w = TableFileWriter::open(path, ExportFileFormat::delimited(","), columns);
//   if (!w) ...w.error()
//   for (...) if (auto s = (*w)->add_row(row); !s) ...s.error()
//   if (auto s = (*w)->commit(); !s) ...
//
// Error texts: "Write failed: {}" (opening, writing or renaming the file, with the system's
// reason), "JSON: {}" (a cell that is not valid UTF-8), "xlsx: {}" and "xlsx save: {}" (the XLSX
// writer's own message), "Too many rows for .xls (...)" past 65,535 data rows.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::workspace {

enum class ExportFileKind : std::uint8_t { Delimited, Json, Xlsx, Xls };

struct ExportFileFormat {
  ExportFileKind kind = ExportFileKind::Delimited;
  std::string delimiter;  // Delimited only; one or more characters

  static ExportFileFormat delimited(std::string delimiter) {
    return {ExportFileKind::Delimited, std::move(delimiter)};
  }
  static ExportFileFormat json() { return {ExportFileKind::Json, {}}; }
  static ExportFileFormat xlsx() { return {ExportFileKind::Xlsx, {}}; }
  static ExportFileFormat xls() { return {ExportFileKind::Xls, {}}; }
};

// Most data rows an Excel 2003 XML file takes (the header is the 65,536th row).
inline constexpr std::uint64_t kXlsMaxDataRows = 65535;

// One export file being written. Destroying it before commit() removes the temporary file.
class TableFileWriter {
 public:
  virtual ~TableFileWriter() = default;
  // Creates the temporary file beside `target` and writes the header. Fails with "Write failed:
  // {}" when the folder cannot take the file, "Delimiter cannot be empty." for an empty
  // delimiter, and "Nothing to export: no columns." without columns.
  static Result<std::unique_ptr<TableFileWriter>> open(const std::filesystem::path& target,
                                                       const ExportFileFormat& format,
                                                       const std::vector<std::string>& columns);
  Status add_row(const std::vector<std::string>& row) { return add_row(row, nullptr); }
  // `null`, when given, marks the cells that are SQL NULL (a shorter list marks none past its end).
  virtual Status add_row(const std::vector<std::string>& row, const std::vector<char>* null) = 0;
  // Finishes the file and renames it over the target. The writer takes no rows afterwards.
  virtual Status commit() = 0;
  std::uint64_t rows_written() const { return rows_; }

 protected:
  std::uint64_t rows_ = 0;
};

// Whole-table forms of the writers above (the same files).
Status write_table_file(const std::filesystem::path& target, const ExportFileFormat& format,
                        const std::vector<std::string>& columns,
                        const std::vector<std::vector<std::string>>& rows);
Status write_delimited(const std::filesystem::path& target, const std::vector<std::string>& columns,
                       const std::vector<std::vector<std::string>>& rows, std::string_view delimiter);
Status write_json_rows(const std::filesystem::path& target, const std::vector<std::string>& columns,
                       const std::vector<std::vector<std::string>>& rows);
Status write_xlsx_rows(const std::filesystem::path& target, const std::vector<std::string>& columns,
                       const std::vector<std::vector<std::string>>& rows);
Status write_xls_xml(const std::filesystem::path& target, const std::vector<std::string>& columns,
                     const std::vector<std::vector<std::string>>& rows);

// One delimited line (fields joined by the delimiter, then "\n") appended to `out`, `columns`
// fields long. A field holding the delimiter, a double quote, a line feed or a carriage return is
// quoted with its double quotes doubled. With NULL marks an empty field that is not NULL is
// written as "", and a NULL one as nothing.
void append_delimited_line(std::string& out, const std::vector<std::string>& fields, std::size_t columns,
                           std::string_view delimiter, const std::vector<char>* null = nullptr);

// Text for an XML text node of the .xls file: the five XML specials as entities; tab and line
// feed kept, a carriage return as "&#13;" (an XML reader turns a raw one, or CR LF, into a line
// feed); other characters below U+0020, U+007F to U+009F and invalid UTF-8 bytes dropped.
std::string escape_xls_text(std::string_view text);

// A JSON string literal (quotes included) of UTF-8 text; none when the text is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

// The default file name stem of a table or database: every character other than an ASCII letter,
// digit, "-" or "_" becomes one "_" (a multi-byte UTF-8 character counts as one character).
std::string sanitize_file_stem(std::string_view name);

}  // namespace wd::workspace
