#include "sql_pier/live_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace wd::sql_pier {
namespace {

constexpr auto kEn = AppLocale::En;

ConnectionsStore store_with(std::optional<std::string> selected) {
  ConnectionsStore s;
  ConnectionItem a;
  a.id = "conn_1";
  a.engine = DbEngine::Postgres;
  s.connections.push_back(a);
  s.selected_connection = std::move(selected);
  return s;
}

Result<ConnectionParams> unseal_ok(const ConnectionItem& item) {
  ConnectionParams p;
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
                                 [](const ConnectionItem&) -> Result<ConnectionParams> {
                                   return fail("Corrupt password blob.");
                                 });
  EXPECT_EQ(std::get<std::string>(r), "Corrupt password blob.");
  // Nothing known: the columns must be read from the server.
  r = prepare_live_table_context(kEn, store, orders, {}, std::nullopt, unseal_ok);
  ASSERT_TRUE(std::holds_alternative<NeedsColumnRead>(r));
  EXPECT_EQ(std::get<NeedsColumnRead>(r).pending.engine, DbEngine::Postgres);
  EXPECT_EQ(std::get<NeedsColumnRead>(r).pending.connection.password, "secret");
  // The browser lists columns: they are taken.
  r = prepare_live_table_context(kEn, store, orders, {"id", "total"}, std::nullopt, unseal_ok);
  EXPECT_EQ(std::get<LiveTableContext>(r).columns, (std::vector<std::string>{"id", "total"}));
  // A stored context for the same table is reused, even over the browser's list.
  LiveTableContext stored;
  stored.connection_id = "conn_1";
  stored.engine = DbEngine::Postgres;
  stored.database = "shop";
  stored.table = "orders";
  stored.columns = {"a"};
  r = prepare_live_table_context(kEn, store, orders, {"id"}, stored, unseal_ok);
  EXPECT_EQ(std::get<LiveTableContext>(r).columns, (std::vector<std::string>{"a"}));
  // ... but not for another table, nor for a table of the same names through another connection,
  // nor with an empty list.
  r = prepare_live_table_context(kEn, store, SelectedTable{"shop", "items"}, {}, stored, unseal_ok);
  EXPECT_TRUE(std::holds_alternative<NeedsColumnRead>(r));
  ConnectionsStore two = store;
  two.connections.push_back(two.connections.front());
  two.connections.back().id = "conn_2";
  two.selected_connection = "conn_2";
  r = prepare_live_table_context(kEn, two, orders, {}, stored, unseal_ok);
  ASSERT_TRUE(std::holds_alternative<NeedsColumnRead>(r));
  EXPECT_EQ(std::get<NeedsColumnRead>(r).pending.connection_id, "conn_2");
  stored.columns.clear();
  r = prepare_live_table_context(kEn, store, orders, {}, stored, unseal_ok);
  EXPECT_TRUE(std::holds_alternative<NeedsColumnRead>(r));
}

TEST(LiveTableContext, ColumnReadRunsAsAJobOfTheRunner) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> wakes{0};
  jobs::JobRunner runner([&] { ++wakes; });
  LiveTableContext pending;
  pending.database = "shop";
  pending.table = "orders";
  pending.engine = DbEngine::Postgres;
  LiveColumnsJob job(runner, pending,
                     [gate](const ConnectionParams&, const std::string& db,
                            const std::string& table) -> Result<std::vector<std::string>> {
                       gate.wait();  // a slow server
                       return std::vector<std::string>{db + "." + table + ".id"};
                     });
  EXPECT_FALSE(job.poll());  // the caller did not wait
  EXPECT_EQ(runner.running(), 1u);
  release.set_value();
  runner.wait_idle();
  EXPECT_GE(wakes.load(), 1);  // the window is asked for the frame that takes the result
  auto result = job.poll();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->columns, (std::vector<std::string>{"shop.orders.id"}));
  EXPECT_EQ((*result)->engine, DbEngine::Postgres);
  EXPECT_EQ((*result)->database, "shop");
}

TEST(LiveTableContext, AFailedReadKeepsItsErrorUntilDropped) {
  jobs::JobRunner runner;
  LiveTableContext pending;
  pending.table = "orders";
  LiveColumnsJob failing(runner, pending, [](const auto&, const auto&, const auto&) -> Result<std::vector<std::string>> {
    return fail("PostgreSQL connect: connection refused");
  });
  runner.wait_idle();
  // Polled on frame after frame: the error stays, though the job's slot is taken only once.
  for (int frame = 0; frame < 3; ++frame) {
    auto r = failing.poll();
    ASSERT_TRUE(r) << frame;
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error(), "PostgreSQL connect: connection refused");
  }
  failing.cancel();
  EXPECT_FALSE(failing.poll());

  // A job cancelled while it runs answers nothing, and the runner still joins it.
  std::atomic<bool> go{false};
  LiveColumnsJob dropped(runner, pending, [&](const auto&, const auto&, const auto&) -> Result<std::vector<std::string>> {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::vector<std::string>{"id"};
  });
  dropped.cancel();
  go = true;
  runner.wait_idle();
  EXPECT_FALSE(dropped.poll());
  EXPECT_EQ(runner.running(), 0u);
}

}  // namespace
}  // namespace wd::sql_pier
