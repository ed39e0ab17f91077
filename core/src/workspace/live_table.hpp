#pragma once
// The live table context of SqlPier's data tools: the selected connection unsealed, the selected
// database and table, and the table's column names. Preparing it is split in two: the checks and
// reuse that need no server, and the column read, which runs as a background job so that the
// frame never waits on the server.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "i18n/texts.hpp"
#include "sql_pier/records.hpp"

namespace wd::workspace {

struct LiveTableContext {
  sql_pier::ConnectionParams connection;
  std::string database;
  std::string table;
  std::vector<std::string> columns;
  sql_pier::DbEngine engine = sql_pier::DbEngine::Mysql;
};

struct SelectedTable {
  std::string database;
  std::string table;
};

using UnsealFn = std::function<Result<sql_pier::ConnectionParams>(const sql_pier::ConnectionItem&)>;
using ListColumnsFn = std::function<Result<std::vector<std::string>>(
    const sql_pier::ConnectionParams&, const std::string& database, const std::string& table)>;

// What the checks found: a context ready to store, a column read to run first, or an error text.
struct NeedsColumnRead {
  LiveTableContext pending;  // everything but the columns
};
using LivePreparation = std::variant<LiveTableContext, NeedsColumnRead, std::string>;

// The server-free steps: selection checks (1431, 713), unsealing, then the column list from the
// stored context (same database and table, non-empty list) or from the database browser.
LivePreparation prepare_live_table_context(AppLocale lang, const sql_pier::ConnectionsStore& store,
                                           const std::optional<SelectedTable>& selected,
                                           const std::vector<std::string>& browser_columns,
                                           const std::optional<LiveTableContext>& stored,
                                           const UnsealFn& unseal);

// One column read on its own thread. The panel polls it each frame; a cancelled job's result is
// dropped.
class LiveColumnsJob {
 public:
  LiveColumnsJob(LiveTableContext pending, ListColumnsFn list_columns,
                 std::function<void()> on_done = {});
  ~LiveColumnsJob();
  LiveColumnsJob(const LiveColumnsJob&) = delete;
  LiveColumnsJob& operator=(const LiveColumnsJob&) = delete;

  // The finished context or the driver's error text; none while the read runs.
  std::optional<Result<LiveTableContext>> poll();
  void cancel() { shared_->cancelled = true; }
  const LiveTableContext& pending() const { return pending_; }

 private:
  struct Shared {
    std::mutex lock;
    std::optional<Result<std::vector<std::string>>> result;
    std::atomic<bool> cancelled{false};
  };
  LiveTableContext pending_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace wd::workspace
