#pragma once
// Rows of a query handed over one at a time as the server sends them, so that a caller can filter,
// count, sort or write a result of any size without holding it (PostgreSQL through COPY or
// single-row mode, MySQL through an unbuffered result).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace wd::sql_pier {

// One row as it arrives. `null[i]` is non-zero when column i is SQL NULL (its text is then empty).
// The reader reuses the record for the next row; a sink may move the cells out.
struct StreamRow {
  std::vector<std::string> cells;
  std::vector<char> null;
};

// Stops a statement from another thread while a reader waits on the server. The reader arms it
// with the way to stop its statement (PostgreSQL's cancel request, MySQL's KILL QUERY over a
// second connection) once connected and disarms it before closing; request() runs that action.
// A request made before the reader armed it keeps the statement from being sent at all.
class QueryStop {
 public:
  using Action = std::function<Status()>;
  // Answers false when a stop was already requested (the reader then sends nothing).
  bool arm(Action action) {
    std::lock_guard lock(mu_);
    if (requested_) return false;
    action_ = std::move(action);
    return true;
  }
  void disarm() {
    std::lock_guard lock(mu_);
    action_ = nullptr;
  }
  // Asks the server to stop the statement; blocks on the network for as long as that takes.
  Status request() {
    Action action;
    {
      std::lock_guard lock(mu_);
      requested_ = true;
      action = action_;
    }
    return action ? action() : Status{};
  }
  bool requested() const {
    std::lock_guard lock(mu_);
    return requested_;
  }

 private:
  mutable std::mutex mu_;
  Action action_;
  bool requested_ = false;
};

// Disarms a QueryStop when the reader leaves, on every path.
struct QueryStopArm {
  QueryStop* stop = nullptr;
  ~QueryStopArm() {
    if (stop) stop->disarm();
  }
};

// `begin` gets the column names before the first row (also for a result without rows); `row`
// gets each row. Either answers false to stop the reading: the reader then cancels the statement
// on the server and answers success. `stop`, when set, lets another thread stop the statement.
struct RowSink {
  std::function<bool(const std::vector<std::string>& columns)> begin;
  std::function<bool(StreamRow& row)> row;
  QueryStop* stop = nullptr;
  // Told the rows a statement changed when it returns no rows and the server counts them.
  std::function<void(std::uint64_t rows)> changed;
  // Run the statement inside a read-only transaction, which the server refuses to write in
  // (PostgreSQL and MySQL/MariaDB; SQL Server has none and refuses the request).
  bool read_only = false;
};

// The answer of a reader whose statement was stopped through its QueryStop.
inline constexpr const char* kStatementStopped = "statement stopped";

}  // namespace wd::sql_pier
