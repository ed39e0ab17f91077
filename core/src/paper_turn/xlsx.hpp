#pragma once
// The Excel side of the conversion road, and the workbook reader it (and the grid view) uses.
#include <cstdint>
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

// The used rectangle of a sheet: from the first to the last used row and column.
struct CellRange {
  std::uint32_t first_row = 0;  // 0-based position of rows[0] in the sheet
  std::uint32_t first_col = 0;
  std::uint32_t width = 0;
  std::vector<std::vector<CellValue>> rows;  // every row `width` cells long
};

// A read-only .xlsx/.xlsm workbook. Sheets are parsed on demand.
class XlsxWorkbook {
 public:
  // Fails with the text "Cannot detect file format" when the file is no readable workbook.
  static tl::expected<XlsxWorkbook, std::string> open(const fs::path& path);
  XlsxWorkbook(XlsxWorkbook&&) noexcept;
  XlsxWorkbook& operator=(XlsxWorkbook&&) noexcept;
  ~XlsxWorkbook();

  const std::vector<std::string>& sheet_names() const;
  // The sheet's cells; an error text when its part is missing or unreadable.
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
std::vector<std::vector<std::string>> sheet_rows(const CellRange& range);
// A number in its shortest round-trip decimal form, plain notation (no exponent).
std::string shortest_decimal(double value);

}  // namespace wd::paper_turn
