/*
 * Prepares the context of the selected table in two stages. The first uses only what is at hand
 * and ends in a finished context, an error text or a request to read the columns. For such a
 * request a LiveColumnsJob runs the read in the background and merges the names into the pending
 * context when polled.
 */
#include "sql_pier/live_table.hpp"

#include <utility>

namespace wd::sql_pier {

// The column lists are not compared, so a new context that has none yet can match a stored one and
// take over its columns.
bool same_live_table(const LiveTableContext& a, const LiveTableContext& b) {
  return a.connection_id == b.connection_id && a.engine == b.engine && a.connection.host == b.connection.host &&
         a.connection.port == b.connection.port && a.connection.user == b.connection.user &&
         a.database == b.database && a.table == b.table;
}

LivePreparation prepare_live_table_context(AppLocale lang, const ConnectionsStore& store,
                                           const std::optional<SelectedTable>& selected,
                                           const std::vector<std::string>& browser_columns,
                                           const std::optional<LiveTableContext>& stored,
                                           const UnsealFn& unseal) {
  if (!selected) return std::string(lookup_text(lang, TextKey::select_a_connection_database_and));
  const ConnectionItem* item = nullptr;
  if (store.selected_connection)
    for (const auto& c : store.connections)
      if (c.id == *store.selected_connection) {
        item = &c;
        break;
      }
  // Also reached when the selected id names no connection in the store.
  if (!item) return std::string(lookup_text(lang, TextKey::select_a_connection_first));
  auto params = unseal(*item);
  if (!params) return params.error();
  LiveTableContext ctx;
  ctx.connection_id = item->id;
  ctx.connection = std::move(*params);
  // Read from the context, because `params` has been moved from by now.
  ctx.engine = ctx.connection.engine;
  ctx.database = selected->database;
  ctx.table = selected->table;
  // Stored columns come before the browser's, and an empty stored list does not count as known.
  if (stored && same_live_table(*stored, ctx) && !stored->columns.empty()) {
    ctx.columns = stored->columns;
    return ctx;
  }
  if (!browser_columns.empty()) {
    ctx.columns = browser_columns;
    return ctx;
  }
  return NeedsColumnRead{std::move(ctx)};
}

// The lambda copies its inputs from pending_, which is declared before job_ and already filled. An
// empty reader function becomes an error result instead of an exception from the call.
LiveColumnsJob::LiveColumnsJob(jobs::JobRunner& runner, LiveTableContext pending, ListColumnsFn list_columns)
    : pending_(std::move(pending)) {
  // The job works on its own copies; the handle only carries the result back.
  job_ = runner.start("live table columns",
                      [params = pending_.connection, db = pending_.database, table = pending_.table,
                       list = std::move(list_columns)](jobs::JobContext&) -> Result<std::vector<std::string>> {
                        if (!list) return fail("No column reader.");
                        return list(params, db, table);
                      });
}

LiveColumnsJob::~LiveColumnsJob() { job_.cancel(); }

// The flag makes poll answer nothing from now on, even if a result had already been kept.
void LiveColumnsJob::cancel() {
  cancelled_ = true;
  job_.cancel();
}

std::optional<Result<LiveTableContext>> LiveColumnsJob::poll() {
  if (cancelled_) return std::nullopt;
  // The result is taken from the job once and kept, so later polls answer from result_.
  if (!result_) result_ = job_.take();
  if (!result_) return std::nullopt;
  if (!*result_) return tl::unexpected(result_->error());
  // Works on a copy, so pending_ stays without the read columns and each poll can build the
  // context again.
  LiveTableContext ctx = pending_;
  ctx.columns = **result_;
  return ctx;
}

}  // namespace wd::sql_pier
