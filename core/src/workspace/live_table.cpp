#include "workspace/live_table.hpp"

#include <thread>

namespace wd::workspace {

LivePreparation prepare_live_table_context(AppLocale lang, const sql_pier::ConnectionsStore& store,
                                           const std::optional<SelectedTable>& selected,
                                           const std::vector<std::string>& browser_columns,
                                           const std::optional<LiveTableContext>& stored,
                                           const UnsealFn& unseal) {
  if (!selected) return std::string(lookup_text(lang, TextKey::k1431));
  const sql_pier::ConnectionItem* item = nullptr;
  if (store.selected_connection)
    for (const auto& c : store.connections)
      if (c.id == *store.selected_connection) {
        item = &c;
        break;
      }
  if (!item) return std::string(lookup_text(lang, TextKey::k713));
  auto params = unseal(*item);
  if (!params) return params.error();
  LiveTableContext ctx;
  ctx.connection = std::move(*params);
  ctx.engine = ctx.connection.engine;
  ctx.database = selected->database;
  ctx.table = selected->table;
  if (stored && stored->database == ctx.database && stored->table == ctx.table &&
      !stored->columns.empty()) {
    ctx.columns = stored->columns;
    return ctx;
  }
  if (!browser_columns.empty()) {
    ctx.columns = browser_columns;
    return ctx;
  }
  return NeedsColumnRead{std::move(ctx)};
}

LiveColumnsJob::LiveColumnsJob(LiveTableContext pending, ListColumnsFn list_columns,
                               std::function<void()> on_done)
    : pending_(std::move(pending)), shared_(std::make_shared<Shared>()) {
  std::thread([shared = shared_, params = pending_.connection, db = pending_.database,
               table = pending_.table, list = std::move(list_columns),
               done = std::move(on_done)] {
    auto result = list(params, db, table);
    {
      std::lock_guard lock(shared->lock);
      shared->result = std::move(result);
    }
    if (done && !shared->cancelled) done();
  }).detach();
}

LiveColumnsJob::~LiveColumnsJob() { shared_->cancelled = true; }

std::optional<Result<LiveTableContext>> LiveColumnsJob::poll() {
  std::lock_guard lock(shared_->lock);
  if (!shared_->result || shared_->cancelled) return std::nullopt;
  if (!*shared_->result) return tl::unexpected(shared_->result->error());
  LiveTableContext ctx = pending_;
  ctx.columns = **shared_->result;
  return ctx;
}

}  // namespace wd::workspace
