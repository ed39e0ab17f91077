// Delimited text as TableForge imports it: the delimiter guessed, the records read with their
// quote rules and repairs, the table found in the grid and its header names cleaned. Every record
// read has exactly as many fields as the header, and the text fed in three pieces reads exactly
// as it does whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table_forge/import.hpp"

namespace tf = wd::table_forge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const char delimiter = tf::detect_delimiter(text);
  for (char d : {delimiter, ',', '\t'}) {
    auto source = tf::read_delimited_text(text, d);
    if (!source) continue;
    for (const auto& record : source->records)
      if (record.size() != source->headers.size()) __builtin_trap();
    (void)tf::normalize_header_names(source->headers);
    tf::Grid grid = source->records;
    grid.insert(grid.begin(), source->headers);
    if (auto table = tf::detect_table_grid(grid))
      for (const auto& row : table->rows)
        if (row.size() != table->headers.size()) __builtin_trap();
  }
  // Pieces cut where the input says, as a file read a block at a time cuts it.
  const std::size_t a = size ? data[0] % (size + 1) : 0, b = a + (size - a) / 2;
  std::vector<std::vector<std::string>> whole_records, piece_records;
  auto whole = tf::parse_delimited(text, delimiter, [&](std::vector<std::string>& r, std::size_t) {
    whole_records.push_back(r);
    return true;
  });
  tf::DelimitedParser parser(delimiter, [&](std::vector<std::string>& r, std::size_t) {
    piece_records.push_back(r);
    return true;
  });
  parser.feed(text.substr(0, a));
  parser.feed(text.substr(a, b - a));
  parser.feed(text.substr(b));
  auto pieces = parser.finish();
  if (whole.has_value() != pieces.has_value() || whole_records != piece_records) __builtin_trap();
  if (whole ? *whole != *pieces : whole.error() != pieces.error()) __builtin_trap();
  const std::size_t nl = text.find('\n');
  (void)tf::split_delimited_line(text.substr(0, nl), delimiter);
  (void)tf::reads_as_float(text.substr(0, nl));
  return 0;
}
