#pragma once
// The live table context of SqlPier's data tools: the selected connection unsealed, the selected
// database and table, and the table's column names. Preparing it is split in two: the checks and
// reuse that need no server, and the column read, which runs as a job of the shared runner so that
// the frame never waits on the server.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/jobs.hpp"
#include "common/result.hpp"
#include "i18n/texts.hpp"
#include "sql_pier/records.hpp"

namespace wd::sql_pier {

struct LiveTableContext {
  std::string connection_id;  // the stored connection it was read through
  ConnectionParams connection;
  std::string database;
  std::string table;
  std::vector<std::string> columns;
  DbEngine engine = DbEngine::Mysql;
};

struct SelectedTable {
  std::string database;
  std::string table;
};

using UnsealFn = std::function<Result<ConnectionParams>(const ConnectionItem&)>;
using ListColumnsFn = std::function<Result<std::vector<std::string>>(
    const ConnectionParams&, const std::string& database, const std::string& table)>;

// What the checks found: a context ready to store, a column read to run first, or an error text.
struct NeedsColumnRead {
  LiveTableContext pending;  // everything but the columns
};
using LivePreparation = std::variant<LiveTableContext, NeedsColumnRead, std::string>;

// Whether two contexts name the same table on the same server: two connections may each hold a
// database and table of the same names, with other columns.
bool same_live_table(const LiveTableContext& a, const LiveTableContext& b);

// The server-free steps: selection checks (1431, 713), unsealing, then the column list from the
// stored context (same connection, server, database and table, non-empty list) or from the
// database browser.
LivePreparation prepare_live_table_context(AppLocale lang, const ConnectionsStore& store,
                                           const std::optional<SelectedTable>& selected,
                                           const std::vector<std::string>& browser_columns,
                                           const std::optional<LiveTableContext>& stored,
                                           const UnsealFn& unseal);

// One column read, run as a job of `runner`. The panel polls it each frame: the result, once the
// job has ended, is kept, so a failed read keeps answering its error until the panel drops the job
// (when the selection changes). A cancelled job answers nothing.
class LiveColumnsJob {
 public:
  LiveColumnsJob(jobs::JobRunner& runner, LiveTableContext pending, ListColumnsFn list_columns);
  ~LiveColumnsJob();
  LiveColumnsJob(const LiveColumnsJob&) = delete;
  LiveColumnsJob& operator=(const LiveColumnsJob&) = delete;

  // The finished context or the driver's error text; none while the read runs.
  std::optional<Result<LiveTableContext>> poll();
  void cancel();
  const LiveTableContext& pending() const { return pending_; }

 private:
  LiveTableContext pending_;
  jobs::Job<std::vector<std::string>> job_;
  std::optional<Result<std::vector<std::string>>> result_;
  bool cancelled_ = false;
};

}  // namespace wd::sql_pier
