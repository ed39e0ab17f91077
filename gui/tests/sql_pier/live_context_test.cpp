// The live table context: the column read runs as a job and shows on a later frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "i18n.hpp"
#include "panels/sql_pier/live_context.hpp"
#include "support/gui_harness.hpp"

namespace wd::panels {
namespace {

using test::GuiHarness;

TEST(LiveTable, ColumnReadRunsInTheBackgroundAndShowsWhenItArrives) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  sql_pier::ConnectionsStore store;
  sql_pier::ConnectionItem conn;
  conn.id = "conn_1";
  store.connections.push_back(conn);
  store.selected_connection = "conn_1";
  std::atomic<int> reads{0};
  std::atomic<bool> release{false};
  jobs::JobRunner runner;
  LiveTableInputs in;
  in.runner = &runner;
  in.store = &store;
  in.selected = sql_pier::SelectedTable{"shop", "orders"};
  sql_pier::ConnectionItem other;
  other.id = "conn_2";
  store.connections.push_back(other);
  in.unseal = [](const sql_pier::ConnectionItem& c) -> Result<sql_pier::ConnectionParams> {
    sql_pier::ConnectionParams p;
    p.host = c.id;  // each connection its own server
    return p;
  };
  // The second server's shop.orders has no `total`.
  in.list_columns = [&](const sql_pier::ConnectionParams& p, const std::string&,
                        const std::string&) -> Result<std::vector<std::string>> {
    ++reads;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (p.host == "conn_2") return std::vector<std::string>{"id"};
    return std::vector<std::string>{"id", "total"};
  };
  const sql_pier::LiveTableContext* ctx = nullptr;
  std::string error = "unset";
  auto body = [&] { ctx = ensure_live_table_context(in, error); };
  h.frame(body);
  EXPECT_EQ(ctx, nullptr);  // the frame did not wait for the server
  EXPECT_EQ(error, "");
  h.frame(body);
  EXPECT_EQ(ctx, nullptr);
  release = true;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2); !ctx && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    h.frame(body);
  }
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->columns, (std::vector<std::string>{"id", "total"}));
  h.frame(body);  // reused from the stored context: no second read
  EXPECT_EQ(reads, 1);
  // The same database and table names through another connection are read from that server.
  store.selected_connection = "conn_2";
  h.frame(body);
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       (!ctx || ctx->connection_id != "conn_2") && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    h.frame(body);
  }
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->columns, (std::vector<std::string>{"id"}));
  EXPECT_EQ(reads, 2);
  in.selected.reset();
  h.frame(body);
  EXPECT_EQ(error, "Select a connection, database, and table first.");
}

}  // namespace
}  // namespace wd::panels
