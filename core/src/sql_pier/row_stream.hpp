#pragma once
// Rows of a query handed over one at a time as the server sends them, so that a caller can filter,
// count, sort or write a result of any size without holding it (PostgreSQL through COPY or
// single-row mode, MySQL through an unbuffered result).
#include <functional>
#include <string>
#include <vector>

namespace wd::sql_pier {

// One row as it arrives. `null[i]` is non-zero when column i is SQL NULL (its text is then empty).
// The reader reuses the record for the next row; a sink may move the cells out.
struct StreamRow {
  std::vector<std::string> cells;
  std::vector<char> null;
};

// `begin` gets the column names before the first row (also for a result without rows); `row`
// gets each row. Either answers false to stop the reading: the reader then cancels the statement
// on the server and answers success.
struct RowSink {
  std::function<bool(const std::vector<std::string>& columns)> begin;
  std::function<bool(StreamRow& row)> row;
};

}  // namespace wd::sql_pier
