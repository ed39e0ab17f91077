#include "sql_pier/worksheet_refresh.hpp"

#include <algorithm>
#include <numeric>
#include <optional>

#include "sql_pier/driver.hpp"
#include "sql_pier/sql_text.hpp"

namespace wd::sql_pier {

namespace {

// The rows the view shows: those its filter passes, the first `limit` of them in its sort order
// (ties broken by the server's position keep the sort stable). `total` gets how many passed.
std::vector<std::size_t> shown_rows(const QueryRows& result, const workspace::WorksheetView& view, std::size_t limit,
                                    std::size_t& total) {
  const workspace::RowFilter filter(view.filter, result.columns);
  const workspace::RowOrder order(view.sort, result.columns);
  std::vector<std::size_t> passing;
  passing.reserve(result.rows.size());
  for (std::size_t i = 0; i < result.rows.size(); ++i)
    if (filter.passes(result.rows[i])) passing.push_back(i);
  total = passing.size();
  const std::size_t keep = std::min(limit, passing.size());
  if (order.sorts() && !result.columns.empty()) {
    auto less = [&](std::size_t a, std::size_t b) {
      const int c = order.compare(result.rows[a], result.rows[b]);
      return c != 0 ? c < 0 : a < b;
    };
    std::partial_sort(passing.begin(), passing.begin() + static_cast<std::ptrdiff_t>(keep), passing.end(), less);
  }
  passing.resize(keep);
  return passing;
}

// A row's NULL marks as kept: none held for a row without NULL.
std::vector<char> null_marks(const StreamRow& row) {
  for (char n : row.null)
    if (n) return row.null;
  return {};
}

}  // namespace

WorksheetRows shape_rows(QueryRows result, const workspace::WorksheetView& view, std::size_t limit) {
  WorksheetRows out;
  const auto shown = shown_rows(result, view, limit, out.total);
  out.read = result.rows.size();
  out.rows.reserve(shown.size());
  for (std::size_t i : shown) out.rows.push_back(std::move(result.rows[i]));
  if (!result.null.empty())
    for (std::size_t i : shown) out.null.push_back(i < result.null.size() ? std::move(result.null[i]) : std::vector<char>());
  out.columns = std::move(result.columns);
  return out;
}

WorksheetRows shape_held_rows(const QueryRows& result, const workspace::WorksheetView& view, std::size_t limit) {
  WorksheetRows out;
  const auto shown = shown_rows(result, view, limit, out.total);
  out.read = result.rows.size();
  out.rows.reserve(shown.size());
  for (std::size_t i : shown) out.rows.push_back(result.rows[i]);
  if (!result.null.empty())
    for (std::size_t i : shown) out.null.push_back(i < result.null.size() ? result.null[i] : std::vector<char>());
  out.columns = result.columns;
  return out;
}

Result<QueryRows> read_query_rows(const ConnectionParams& params, const std::string& database, const std::string& sql,
                                  std::size_t cap, QueryStop* stop, const std::atomic<bool>* cancel) {
  QueryRows out;
  RowSink sink;
  sink.stop = stop;
  sink.begin = [&](const std::vector<std::string>& columns) {
    out.columns = columns;
    return cap > 0;
  };
  std::uint64_t seen = 0;
  sink.row = [&](StreamRow& row) {
    if (cancel && (seen++ & 1023) == 0 && cancel->load(std::memory_order_relaxed)) return false;
    // Rows past the cap are read and let go, not held: the statement runs to its end. Stopping the
    // read there would abort it on the server, and an INSERT … RETURNING of more rows than the
    // cap would write nothing while its Run is told as done. A result of exactly `cap` rows is
    // not called cut.
    if (out.rows.size() >= cap) {
      out.cut = true;
      return true;
    }
    out.rows.push_back(std::move(row.cells));
    out.null.push_back(null_marks(row));
    return true;
  };
  sink.changed = [&](std::uint64_t n) { out.changed = n; };
  auto streamed = stream_query(params, database, sql, sink);
  if (stop && stop->requested()) return fail(kStatementStopped);
  if (!streamed) return fail(streamed.error());
  if (cancel && cancel->load(std::memory_order_relaxed)) return fail("cancelled");
  return out;
}

std::string select_all_sql(DbEngine engine, std::string_view table) {
  return "SELECT * FROM " + quote_ident(engine, table);
}

std::string column_list_sql(DbEngine engine, const std::vector<std::string>& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? ",\n  " : "  ") + quote_ident(engine, columns[i]);
  return out;
}

std::string select_list_sql(DbEngine engine, const std::vector<std::string>& columns, std::optional<int> top) {
  const std::string head = top ? "SELECT TOP (" + std::to_string(*top) + ")" : std::string("SELECT");
  if (columns.empty()) return head + " *";
  return head + "\n" + column_list_sql(engine, columns);
}

std::string sample_template_sql(DbEngine engine, std::string_view table, const std::vector<std::string>& columns,
                                int mode) {
  const std::string t = quote_ident(engine, table);
  if (engine == DbEngine::SqlServer) {
    const std::string head = select_list_sql(engine, columns, mode == 0 ? 0 : 200);
    return head + "\nFROM " + t + (mode == 2 ? "\nORDER BY NEWID();" : ";");
  }
  const std::string head = select_list_sql(engine, columns, std::nullopt);
  if (mode == 0) return head + "\nFROM " + t + "\nLIMIT 0;";
  if (mode == 1) return head + "\nFROM " + t + "\nLIMIT 200;";
  return head + "\nFROM " + t + (engine == DbEngine::Mysql ? "\nORDER BY RAND()" : "\nORDER BY RANDOM()") + "\nLIMIT 200;";
}

Result<WorksheetRows> read_worksheet_rows(const ConnectionParams& params, const std::string& database,
                                          const std::string& sql, const workspace::WorksheetView& view,
                                          std::size_t limit, const std::atomic<bool>* cancel) {
  // Rows stream in; the filter runs as they arrive and only the best `limit` passing rows are
  // held: the first ones without a sort, else a heap of the smallest by (sort order, arrival).
  WorksheetRows out;
  std::optional<workspace::RowFilter> filter;
  std::optional<workspace::RowOrder> order;
  struct Held {
    workspace::Row row;
    std::uint64_t seq;
    std::vector<char> null;
  };
  std::vector<Held> heap;
  auto worse = [&](const Held& a, const Held& b) {  // max-heap: the worst row on top
    const int c = order->compare(a.row, b.row);
    return c != 0 ? c < 0 : a.seq < b.seq;
  };
  RowSink sink;
  sink.begin = [&](const std::vector<std::string>& columns) {
    out.columns = columns;
    filter.emplace(view.filter, out.columns);
    workspace::RowOrder o(view.sort, out.columns);
    if (o.sorts()) order.emplace(std::move(o));
    return true;
  };
  sink.row = [&](StreamRow& row) {
    const std::uint64_t seq = out.read++;
    if (cancel && (seq & 1023) == 0 && cancel->load(std::memory_order_relaxed)) return false;
    if (!filter->passes(row.cells)) return true;
    ++out.total;
    if (limit == 0) return true;
    if (!order) {
      if (out.rows.size() < limit) {
        out.rows.push_back(std::move(row.cells));
        out.null.push_back(null_marks(row));
      }
      return true;
    }
    if (heap.size() < limit) {
      heap.push_back({std::move(row.cells), seq, null_marks(row)});
      std::push_heap(heap.begin(), heap.end(), worse);
    } else if (order->compare(row.cells, heap.front().row) < 0) {
      std::pop_heap(heap.begin(), heap.end(), worse);
      heap.back() = {std::move(row.cells), seq, null_marks(row)};
      std::push_heap(heap.begin(), heap.end(), worse);
    }
    return true;
  };
  auto streamed = stream_query(params, database, sql, sink);
  if (!streamed) return fail(streamed.error());
  if (cancel && cancel->load(std::memory_order_relaxed)) return fail("cancelled");
  if (order) {
    std::sort_heap(heap.begin(), heap.end(), worse);
    out.rows.reserve(heap.size());
    for (auto& h : heap) {
      out.rows.push_back(std::move(h.row));
      out.null.push_back(std::move(h.null));
    }
  }
  return out;
}

}  // namespace wd::sql_pier
