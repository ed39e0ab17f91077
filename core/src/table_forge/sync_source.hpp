#pragma once
// Source files of the Sync section's import: delimited text, a JSON array of objects, or the first
// sheet of a workbook (xls, xlsx and its macro forms, ods), read whole into header names and rows
// of text; the automatic first guess of a column mapping; and the mapping applied to the rows.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "table_forge/import.hpp"

namespace wd::table_forge {

enum class SyncSourceFormat : std::uint8_t {
  CsvComma = 0,
  CsvSemicolon = 1,
  Tsv = 2,
  Pipe = 3,
  Json = 4,
  Xlsx = 5,
  Xls = 6,
  Custom = 7,
};
inline constexpr std::uint8_t kSyncSourceFormatCount = 8;

// The extensions the file dialog offers for a format.
std::vector<std::string> sync_source_extensions(SyncSourceFormat format);

// Rows of text cells held in one buffer: a million-row file costs a few allocations, not one per
// row and cell. A row is a run of cells; a cell is a slice of the buffer.
class SyncRows {
 public:
  class Row {
   public:
    class iterator {
     public:
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const SyncRows* rows, std::size_t cell) : rows_(rows), cell_(cell) {}
      std::string_view operator*() const { return rows_->cell(cell_); }
      iterator& operator++() {
        ++cell_;
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++cell_;
        return old;
      }
      bool operator==(const iterator& o) const { return cell_ == o.cell_; }

     private:
      const SyncRows* rows_ = nullptr;
      std::size_t cell_ = 0;
    };
    Row(const SyncRows* rows, std::size_t first, std::size_t end) : rows_(rows), first_(first), end_(end) {}
    std::size_t size() const { return end_ - first_; }
    bool empty() const { return end_ == first_; }
    std::string_view operator[](std::size_t c) const { return rows_->cell(first_ + c); }
    iterator begin() const { return {rows_, first_}; }
    iterator end() const { return {rows_, end_}; }

   private:
    const SyncRows* rows_;
    std::size_t first_, end_;  // cell indices
  };
  class iterator {
   public:
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const SyncRows* rows, std::size_t row) : rows_(rows), row_(row) {}
    Row operator*() const { return (*rows_)[row_]; }
    iterator& operator++() {
      ++row_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++row_;
      return old;
    }
    bool operator==(const iterator& o) const { return row_ == o.row_; }

   private:
    const SyncRows* rows_ = nullptr;
    std::size_t row_ = 0;
  };

  SyncRows() = default;
  // From rows of strings (workbook and JSON readers, tests).
  SyncRows(const std::vector<std::vector<std::string>>& rows);  // NOLINT: converts on purpose

  std::size_t size() const { return row_end_.size(); }
  bool empty() const { return row_end_.empty(); }
  Row operator[](std::size_t r) const { return Row(this, r == 0 ? 0 : row_end_[r - 1], row_end_[r]); }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  // Building: cells are appended to the open row, which end_row closes.
  void push_back(const std::vector<std::string>& row);
  void add_cell(std::string_view text) {
    text_.append(text);
    cell_end_.push_back(text_.size());
  }
  // An empty cell the source marks as NULL (an unquoted empty CSV field, a JSON null).
  void add_null_cell() {
    add_cell({});
    null_.resize(cell_end_.size());
    null_.back() = 1;
  }
  bool cell_is_null(std::size_t index) const { return index < null_.size() && null_[index]; }
  // Appends to the last cell added (a quoted field arrives in pieces).
  void append_to_cell(std::string_view text) {
    text_.append(text);
    cell_end_.back() = text_.size();
  }
  std::size_t open_cells() const { return cell_end_.size() - open_first(); }
  std::string_view open_cell(std::size_t i) const { return cell(open_first() + i); }
  // Drops the open row's cells past `count`, or adds empty ones up to it.
  void fit_open_row(std::size_t count);
  void end_row() { row_end_.push_back(cell_end_.size()); }
  // Forgets the open row's cells.
  void drop_open_row();
  void reserve(std::size_t rows, std::size_t cells, std::size_t bytes) {
    row_end_.reserve(rows);
    cell_end_.reserve(cells);
    text_.reserve(bytes);
  }
  bool is_null(std::size_t r, std::size_t c) const { return cell_is_null((r == 0 ? 0 : row_end_[r - 1]) + c); }
  std::string_view cell(std::size_t index) const {
    const std::size_t from = index == 0 ? 0 : cell_end_[index - 1];
    return std::string_view(text_).substr(from, cell_end_[index] - from);
  }

 private:
  std::size_t open_first() const { return row_end_.empty() ? 0 : row_end_.back(); }

  std::string text_;
  std::vector<std::size_t> cell_end_;  // per cell, its end in `text_` (it starts where the last ended)
  std::vector<std::size_t> row_end_;   // per row, the end of its cells in `cell_end_`
  std::vector<char> null_;             // per cell up to the last NULL one, whether it is NULL
};

struct SyncSource {
  std::vector<std::string> headers;
  SyncRows rows;  // each exactly as long as `headers`
  // A workbook: the filled rows below where the sheet's table ends, and why it ends there.
  std::uint64_t left_out = 0;
  TableEnd end = TableEnd::TwoEmpty;
};

// Reads the whole file. `custom_delimiter` is used with Custom only: its first character (a whole
// UTF-8 scalar) splits the fields. Xlsx and Xls both read a workbook by its file extension.
Result<SyncSource> read_sync_source(const std::filesystem::path& path, SyncSourceFormat format,
                                    std::string_view custom_delimiter);

// The delimited-text scan on a text already in memory (`delimiter` is one UTF-8 scalar).
Result<SyncSource> parse_sync_delimited(std::string_view text, std::string_view delimiter);
// The JSON array reading on a text already in memory.
Result<SyncSource> parse_sync_json(std::string_view text);

// One entry per table column: the first header equal to it ignoring ASCII case, else empty (a
// name inside another is no match: "d" is not "id").
std::vector<std::string> auto_map_columns(const std::vector<std::string>& columns,
                                          const std::vector<std::string>& headers);

struct MappedRows {
  std::vector<std::string> columns;  // target columns fed by a source column
  SyncRows rows;                     // the source rows, unchanged
  // Per entry of `columns`, the position of the source value in a row; empty: the same position.
  std::vector<std::size_t> positions;

  // The value for target column `c` of row `r` (the empty text where the row is shorter).
  std::string_view value(std::size_t r, std::size_t c) const {
    const SyncRows::Row row = rows[r];
    const std::size_t p = positions.empty() ? c : positions[c];
    return p < row.size() ? row[p] : std::string_view();
  }
  // Whether the source marks that value as NULL (never where the row is shorter).
  bool null(std::size_t r, std::size_t c) const {
    const std::size_t p = positions.empty() ? c : positions[c];
    return p < rows[r].size() && rows.is_null(r, p);
  }
};

// `mapping` holds one source header (or empty: not imported) per entry of `columns`. The rows
// are taken by value and kept as they are: a caller done with them moves them in, and nothing
// is copied.
Result<MappedRows> apply_sync_mapping(const std::vector<std::string>& headers, SyncRows rows,
                                      const std::vector<std::string>& columns,
                                      const std::vector<std::string>& mapping);

}  // namespace wd::table_forge
