#pragma once
// SqlPier's live table context for the data tools: the selected connection unsealed, the selected
// database and table, and the table's columns, read in a background job so the frame never waits.
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "sql_pier/live_table.hpp"

namespace wd::panels {

// Prepares the context for the data tools without waiting on the server: the column read runs
// as a background job and the result shows on a later frame. Returns the context when ready,
// else none with `error` set to the text to show (empty while the read is running).
struct LiveTableInputs {
  const sql_pier::ConnectionsStore* store = nullptr;
  std::optional<sql_pier::SelectedTable> selected;
  std::vector<std::string> browser_columns;
  sql_pier::UnsealFn unseal;
  sql_pier::ListColumnsFn list_columns;
  jobs::JobRunner* runner = nullptr;  // the app's, on which the column read runs
};
const sql_pier::LiveTableContext* ensure_live_table_context(const LiveTableInputs& in,
                                                             std::string& error);
void clear_live_table_context();

}  // namespace wd::panels
