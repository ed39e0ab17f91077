#pragma once
// Source files into replicas: the delimited-text reader (quote rules, record repair, delimiter
// detection), the table found inside a sheet's grid, header cleaning, the text of a workbook
// cell, and the two importers. An import builds the replica in a temporary file beside its
// final path and moves it into place only once every table has committed; a failure leaves no
// file behind.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "i18n/texts.hpp"
#include "table_forge/list_items.hpp"

namespace wd::paper_turn {
struct CellValue;
}

namespace wd::table_forge {

using Grid = std::vector<std::vector<std::string>>;

struct DelimitedSource {
  std::vector<std::string> headers;
  Grid records;             // each exactly as long as `headers`
  std::uint64_t padded = 0;  // records that had fewer fields and were padded with empty ones
};

// Progress of a long step: work done of a total (0: unknown). Returning false asks it to stop.
using ImportProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// The whole file as UTF-8 with a leading byte-order mark removed; "Read source failed: {}".
Result<std::string> read_source_text(const std::filesystem::path& path);

std::vector<std::string> split_delimited_line(std::string_view line, char delimiter);
// The same with a delimiter of one or more bytes (one UTF-8 scalar).
std::vector<std::string> split_delimited_line(std::string_view line, std::string_view delimiter);
char detect_delimiter(std::string_view text);
Result<char> detect_file_delimiter(const std::filesystem::path& path);

// Parses a whole text: the header line, then the records. `on_record` gets each kept record
// (exactly as many fields as headers); returning false stops the parse early. A record ends at a
// line end outside quotes, and is kept even when all its fields are empty; a line of only white
// space is left out, except in a file of one column, where it is that column's value: a shorter one is padded with empty fields (counted in `padded`), a
// longer one has its surplus joined into its last field. "\n", "\r\n" and a lone "\r" each end
// a line wherever they stand, as Python's csv module reads them; inside quotes they are the
// value's own. A quote left open at the end of the
// text is an error naming the line it opened on.
// The same file a block at a time, each block whole UTF-8 sequences (the byte-order mark left out
// of the first); `on_block` returning false stops the reading early. The errors of
// read_source_text.
Status read_source_blocks(const std::filesystem::path& path, const std::function<bool(std::string_view)>& on_block);

// The parse below, fed piece by piece: a text of any size is parsed in the memory of one record.
// Every road that reads delimited text (an import as a database, Sync's Import data, a view of a
// text file) goes through it. The delimiter is one byte or one UTF-8 scalar.
class DelimitedParser {
 public:
  using OnRecord = std::function<bool(std::vector<std::string>& record, std::size_t offset)>;
  DelimitedParser(char delimiter, OnRecord on_record);
  DelimitedParser(std::string_view delimiter, OnRecord on_record);
  // The next piece of the text; `last` when no more follows. Ignored once stopped.
  void feed(std::string_view piece, bool last = false);
  // Ends the text: the header, or the errors of parse_delimited.
  Result<std::vector<std::string>> finish(std::uint64_t* padded = nullptr);
  bool has_headers() const { return have_headers_; }
  const std::vector<std::string>& headers() const { return headers_; }
  // `on_record` returned false.
  bool stopped() const { return stopped_; }
  // While `on_record` runs: per field of the record, whether it was written in quotes (an
  // unquoted empty field is how psql's CSV writes NULL; "" is the empty text).
  const std::vector<char>& record_quoted() const { return record_quoted_; }

 private:
  void end_record(std::uint64_t offset);
  bool blank_line() const;

  std::string delimiter_;
  OnRecord on_record_;
  std::string carry_;           // the end of the last piece, read once the next one shows what follows
  std::uint64_t consumed_ = 0;  // text offset of carry_'s first byte
  bool have_headers_ = false;
  std::vector<std::string> headers_;
  std::vector<std::string> record_;
  std::vector<char> record_quoted_;
  std::string field_;
  bool field_quoted_ = false;
  bool quoted_ = false;
  bool at_start_ = true;          // nothing of the current field read yet: only there does a quote open
  bool had_quote_ = false;        // the current record holds a quoted field (a quoted "" is not blank)
  std::uint64_t line_ = 1;        // the line being read, counted from 1
  std::uint64_t quote_line_ = 0;  // where the open quote started
  bool stopped_ = false;
  std::uint64_t short_records_ = 0;
};

Result<std::vector<std::string>> parse_delimited(
    std::string_view text, char delimiter,
    const std::function<bool(std::vector<std::string>& record, std::size_t offset)>& on_record,
    std::uint64_t* padded = nullptr);
Result<DelimitedSource> read_delimited_text(std::string_view text, char delimiter);
Result<DelimitedSource> read_delimited_source(const std::filesystem::path& path, char delimiter);

// The first non-blank line's fields, cleaned ("column" for a blank one); none when unreadable.
std::vector<std::string> text_source_headers(const std::filesystem::path& path, std::optional<char> delimiter);

// Why a sheet's table ends before its last filled row.
enum class TableEnd : std::uint8_t { Summary, Sparse, TwoEmpty };
struct DetectedTable {
  std::vector<std::string> headers;
  Grid rows;  // each exactly as long as `headers`
  // The filled rows of the grid from where the table ends on (a total line, notes, a table
  // below); none when nothing filled follows the data. A caller tells them, never drops them
  // unsaid.
  std::uint64_t left_out = 0;
  TableEnd end = TableEnd::TwoEmpty;
};
std::optional<DetectedTable> detect_table_grid(const Grid& grid);
// What an import tells of the filled rows left below a sheet's table of `rows` data rows: how
// many, and why the table ends there.
std::string sheet_cut_text(AppLocale lang, TableEnd end, std::uint64_t left_out, std::uint64_t rows);

// Trimmed, blank ones "column_{position}", and made unique ignoring ASCII letter case (SQLite
// treats such column names as equal): a repeat gets "_2", "_3", … — the first free suffix.
std::vector<std::string> normalize_header_names(const std::vector<std::string>& names);

// Whether a trimmed text reads as a decimal floating-point number (sign, digits, fraction,
// exponent; inf, infinity and nan in any case).
bool reads_as_float(std::string_view s);

std::string cell_text(const paper_turn::CellValue& value);

// The most cells a sheet's grid holds, counting each row up to its last used cell; a larger
// sheet is refused ("the sheet is too large to import: …").
inline constexpr std::uint64_t kMaxGridCells = 20'000'000;

// A workbook as the importer reads it: xlsx and xlsm through the document reader, xls through
// FreeXL. Sheet grids hold `cell_text` of each cell of the used rectangle, each row up to its
// last used cell (rows differ in length; an empty row is empty).
class Workbook {
 public:
  static Result<Workbook> open(const std::filesystem::path& path);
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();
  const std::vector<std::string>& sheet_names() const;
  Result<Grid> sheet_grid(std::size_t index) const;

 private:
  struct Impl;
  explicit Workbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct ImportedTable {
  std::string name;
  std::vector<std::string> columns;
  // A sheet's table: its data rows, and the filled rows below where it ends (see DetectedTable).
  std::uint64_t rows = 0;
  std::uint64_t left_out = 0;
  TableEnd end = TableEnd::TwoEmpty;
};

// One TEXT table named `table` from a delimited file; `user_version` 3. Returns the column names;
// `padded`, when given, gets the number of short records padded with empty fields.
Result<std::vector<std::string>> import_text_into_replica(const std::filesystem::path& source,
                                                          const std::filesystem::path& replica,
                                                          const std::string& table, char delimiter,
                                                          const ImportProgress& progress = {},
                                                          std::uint64_t* padded = nullptr);
// One TEXT table per usable sheet; `user_version` 1.
Result<std::vector<ImportedTable>> import_workbook_into_replica(const std::filesystem::path& source,
                                                                const std::filesystem::path& replica,
                                                                const ImportProgress& progress = {});

// Column names of a files-list entry for its preview (never empty).
std::vector<std::string> source_column_names(const FileItem& item);

}  // namespace wd::table_forge
