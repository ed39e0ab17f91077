/*
 * Checks the two steps that give a table's live view its columns. Preparation returns a variant
 * with one of three outcomes: an error text, a ready context, or a request to read the columns
 * from the server. A LiveColumnsJob does that read in the background and hands its result over
 * through poll. The preparation cases assign to one variable in turn, so a std::get on the wrong
 * alternative throws and fails the test at that point. The job cases use small reader functions in
 * place of a server.
 */
#include "workspace/live_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace wd::workspace {
namespace {

constexpr auto kEn = AppLocale::En;

// The store holds the one connection conn_1 whatever is selected, so another id gives a selection
// that matches nothing.
sql_pier::ConnectionsStore store_with(std::optional<std::string> selected) {
  sql_pier::ConnectionsStore s;
  sql_pier::ConnectionItem a;
  a.id = "conn_1";
  a.engine = sql_pier::DbEngine::Postgres;
  s.connections.push_back(a);
  s.selected_connection = std::move(selected);
  return s;
}

// Succeeds for any item and copies its engine, so a test can follow both the engine and the
// password into the pending context.
Result<sql_pier::ConnectionParams> unseal_ok(const sql_pier::ConnectionItem& item) {
  sql_pier::ConnectionParams p;
  p.engine = item.engine;
  p.password = "secret";
  return p;
}

TEST(LiveTableContext, Preparation) {
  const auto store = store_with("conn_1");
  const SelectedTable orders{"shop", "orders"};
  // No database and table selected.
  auto r = prepare_live_table_context(kEn, store, std::nullopt, {}, std::nullopt, unseal_ok);
  EXPECT_EQ(std::get<std::string>(r), "Select a connection, database, and table first.");
  // The selected connection was deleted.
  r = prepare_live_table_context(kEn, store_with("conn_gone"), orders, {}, std::nullopt, unseal_ok);
  EXPECT_EQ(std::get<std::string>(r), "Select a connection first.");
  r = prepare_live_table_context(kEn, store_with(std::nullopt), orders, {}, std::nullopt, unseal_ok);
  EXPECT_EQ(std::get<std::string>(r), "Select a connection first.");
  // Unsealing fails: its text.
  r = prepare_live_table_context(kEn, store, orders, {}, std::nullopt,
                                 [](const sql_pier::ConnectionItem&) -> Result<sql_pier::ConnectionParams> {
                                   return fail("Corrupt password blob.");
                                 });
  EXPECT_EQ(std::get<std::string>(r), "Corrupt password blob.");
  // Nothing known: the columns must be read from the server.
  r = prepare_live_table_context(kEn, store, orders, {}, std::nullopt, unseal_ok);
  ASSERT_TRUE(std::holds_alternative<NeedsColumnRead>(r));
  EXPECT_EQ(std::get<NeedsColumnRead>(r).pending.engine, sql_pier::DbEngine::Postgres);
  EXPECT_EQ(std::get<NeedsColumnRead>(r).pending.connection.password, "secret");
  // The browser lists columns: they are taken.
  r = prepare_live_table_context(kEn, store, orders, {"id", "total"}, std::nullopt, unseal_ok);
  EXPECT_EQ(std::get<LiveTableContext>(r).columns, (std::vector<std::string>{"id", "total"}));
  // A stored context for the same table is reused, even over the browser's list.
  LiveTableContext stored;
  stored.database = "shop";
  stored.table = "orders";
  stored.columns = {"a"};
  r = prepare_live_table_context(kEn, store, orders, {"id"}, stored, unseal_ok);
  EXPECT_EQ(std::get<LiveTableContext>(r).columns, (std::vector<std::string>{"a"}));
  // ... but not for another table, nor with an empty list.
  r = prepare_live_table_context(kEn, store, SelectedTable{"shop", "items"}, {}, stored, unseal_ok);
  // The browser's list is empty, so the stored columns of orders are the only ones on offer, and
  // they must not be taken for items.
  EXPECT_TRUE(std::holds_alternative<NeedsColumnRead>(r));
  stored.columns.clear();
  r = prepare_live_table_context(kEn, store, orders, {}, stored, unseal_ok);
  EXPECT_TRUE(std::holds_alternative<NeedsColumnRead>(r));
}

TEST(LiveTableContext, ColumnReadRunsOffTheCallingThread) {
  std::promise<void> release;
  // share() gives a copyable future, which the lambda needs to capture it by value.
  auto gate = release.get_future().share();
  std::atomic<bool> done{false};
  LiveTableContext pending;
  pending.database = "shop";
  pending.table = "orders";
  LiveColumnsJob job(
      pending,
      [gate](const sql_pier::ConnectionParams&, const std::string& db, const std::string& table)
          -> Result<std::vector<std::string>> {
        gate.wait();  // a slow server
        return std::vector<std::string>{db + "." + table + ".id"};
      },
      [&] { done = true; });
  // The gate is still closed here. If the constructor or poll ran the reader on this thread, the
  // test would hang instead of failing.
  EXPECT_FALSE(job.poll());  // the caller did not wait
  release.set_value();
  // Sleeps for at least 5 seconds in total (2500 times 2 ms) before giving up. The single poll
  // below relies on the result being ready once the callback has set done.
  for (int i = 0; i < 2500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto result = job.poll();
  // The outer optional tells that the job has finished, the inner Result that it succeeded.
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->columns, (std::vector<std::string>{"shop.orders.id"}));

  LiveColumnsJob failing(pending, [](const auto&, const auto&, const auto&) -> Result<std::vector<std::string>> {
    return fail("PostgreSQL: connection refused");
  });
  std::optional<Result<LiveTableContext>> r;
  // This job has no completion callback, so the loop polls and keeps the first result in r.
  for (int i = 0; i < 2500 && !(r = failing.poll()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error(), "PostgreSQL: connection refused");
  failing.cancel();
  // A cancelled job reports nothing, even after it has finished.
  EXPECT_FALSE(failing.poll());
}

}  // namespace
}  // namespace wd::workspace
