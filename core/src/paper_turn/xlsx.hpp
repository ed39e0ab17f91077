#pragma once
// The Excel side of the conversion road, and the workbook reader it (and the grid view) uses.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "paper_turn/formats.hpp"

namespace wd::paper_turn {

enum class CellErrorKind : std::uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

// One cell as the workbook holds it. Formula cells carry their stored result.
struct CellValue {
  enum class Kind : std::uint8_t { Empty, String, Int, Float, Bool, DateTime, DurationIso, DateTimeIso, Error };
  Kind kind = Kind::Empty;
  std::string text;        // String, DateTimeIso, DurationIso
  double number = 0;       // Float, DateTime (the serial day number)
  std::int64_t integer = 0;
  bool boolean = false;
  CellErrorKind error = CellErrorKind::NA;
};

// One used cell of a sheet, placed relative to the used rectangle's first row and column.
struct SheetCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  CellValue value;
};

// The used rectangle of a sheet (from the first to the last used row and column) and only the
// cells it really holds: a sheet using A1 and XFD1048576 costs two cells, not the whole grid.
struct CellRange {
  std::uint32_t first_row = 0;  // 0-based position of the rectangle's first row in the sheet
  std::uint32_t first_col = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<SheetCell> cells;  // sorted by row, then column; one per position

  // The cell at a position relative to the rectangle; an empty cell where none is stored.
  const CellValue& at(std::uint32_t row, std::uint32_t col) const;
  // Cells of the whole rectangle, empty ones included.
  std::uint64_t area() const { return static_cast<std::uint64_t>(width) * height; }
};

// The largest rectangle a conversion writes out cell by cell.
inline constexpr std::uint64_t kMaxSheetCells = 50'000'000;
// The most used cells a sheet is read with; a sheet holding more is refused as too large.
inline constexpr std::uint64_t kMaxSheetStoredCells = 20'000'000;

// A read-only .xlsx/.xlsm workbook. Sheets are parsed on demand.
class XlsxWorkbook {
 public:
  // Fails with the text "Cannot detect file format" when the file is no readable workbook.
  static tl::expected<XlsxWorkbook, std::string> open(const fs::path& path);
  XlsxWorkbook(XlsxWorkbook&&) noexcept;
  XlsxWorkbook& operator=(XlsxWorkbook&&) noexcept;
  ~XlsxWorkbook();

  const std::vector<std::string>& sheet_names() const;
  // The sheet's cells, read from its part as it is inflated; an error text when the part is
  // missing, unreadable or holds more than kMaxSheetStoredCells cells ("... too large: ...").
  tl::expected<CellRange, std::string> sheet_range(std::size_t index) const;

 private:
  struct Impl;
  explicit XlsxWorkbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

ConvResult<std::string> read_xlsx_as_markdown(const fs::path& path);
ConvStatus write_xlsx_from_markdown(std::string_view markdown, const fs::path& path);

std::string cell_text(const CellValue& value);
std::string escape_table_pipes(std::string_view text);
std::vector<std::string> placeholder_header(std::size_t n);
// The texts of the rectangle's first `max_rows` rows and `max_cols` columns, every row equally
// long (empty texts for unused cells).
std::vector<std::vector<std::string>> sheet_rows(const CellRange& range, std::size_t max_rows = SIZE_MAX,
                                                 std::size_t max_cols = SIZE_MAX);
// A number in its shortest round-trip decimal form, plain notation (no exponent).
std::string shortest_decimal(double value);

}  // namespace wd::paper_turn
