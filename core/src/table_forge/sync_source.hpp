#pragma once
// Source files of the Sync section's import: delimited text, a JSON array of objects, or the first
// sheet of a workbook (xls, xlsx and its macro forms, ods), read whole into header names and rows
// of text; the automatic first guess of a column mapping; and the mapping applied to the rows.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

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

struct SyncSource {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;  // each exactly as long as `headers`
};

// Reads the whole file. `custom_delimiter` is used with Custom only: its first character (a whole
// UTF-8 scalar) splits the fields. Xlsx and Xls both read a workbook by its file extension.
Result<SyncSource> read_sync_source(const std::filesystem::path& path, SyncSourceFormat format,
                                    std::string_view custom_delimiter);

// The delimited-text scan on a text already in memory (`delimiter` is one UTF-8 scalar).
Result<SyncSource> parse_sync_delimited(std::string_view text, std::string_view delimiter);
// The JSON array reading on a text already in memory.
Result<SyncSource> parse_sync_json(std::string_view text);

// One entry per table column: the first header equal to it ignoring ASCII case, else the first
// header that contains it or is contained in it (ASCII lower case), else empty.
std::vector<std::string> auto_map_columns(const std::vector<std::string>& columns,
                                          const std::vector<std::string>& headers);

struct MappedRows {
  std::vector<std::string> columns;            // target columns fed by a source column
  std::vector<std::vector<std::string>> rows;  // the source rows, unchanged
  // Per entry of `columns`, the position of the source value in a row; empty: the same position.
  std::vector<std::size_t> positions;

  // The value for target column `c` of row `r` (the empty text where the row is shorter).
  std::string_view value(std::size_t r, std::size_t c) const {
    const auto& row = rows[r];
    const std::size_t p = positions.empty() ? c : positions[c];
    return p < row.size() ? std::string_view(row[p]) : std::string_view();
  }
};

// `mapping` holds one source header (or empty: not imported) per entry of `columns`. The rows
// are taken by value and kept as they are: a caller done with them moves them in, and nothing
// is copied.
Result<MappedRows> apply_sync_mapping(const std::vector<std::string>& headers,
                                      std::vector<std::vector<std::string>> rows,
                                      const std::vector<std::string>& columns,
                                      const std::vector<std::string>& mapping);

}  // namespace wd::table_forge
