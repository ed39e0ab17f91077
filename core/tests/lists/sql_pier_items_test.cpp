#include "sql_pier/list_items.hpp"

#include <gtest/gtest.h>

#include "sql_pier/password.hpp"

namespace wd::sql_pier {
namespace {

TEST(SqlPierListItems, NewConnectionDefaults) {
  ConnectionItem c = new_pier_connection("Local");
  EXPECT_TRUE(c.id.starts_with("conn_"));
  EXPECT_EQ(c.engine, DbEngine::Mysql);
  EXPECT_EQ(c.host, "localhost");
  EXPECT_EQ(c.port, 3306);
  EXPECT_TRUE(c.user.empty());
  ASSERT_FALSE(c.password_enc.empty());
  auto opened = decrypt_password(c);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->password, "");

  c.databases = {"shop"};
  c.last_table = "orders";
  ConnectionItem copy = duplicate_pier_connection(c, "Local copy");
  EXPECT_NE(copy.id, c.id);
  EXPECT_EQ(copy.password_enc, c.password_enc);  // not sealed again
  EXPECT_EQ(copy.databases, c.databases);
  EXPECT_EQ(copy.last_table, c.last_table);
}

TEST(SqlPierListItems, EntryKindsAndQueryTexts) {
  EXPECT_EQ(new_db_list_entry("db", "a").kind, DbListKind::Database);
  EXPECT_EQ(new_db_list_entry("tbl", "a").kind, DbListKind::Table);
  EXPECT_EQ(new_db_list_entry("col", "a").kind, DbListKind::Column);
  EXPECT_EQ(new_db_list_entry("item", "a").kind, DbListKind::Other);
  EXPECT_TRUE(new_db_list_entry("item", "a").id.starts_with("item_"));
  EXPECT_TRUE(new_table_list_entry("t", true).marked);

  QueryItem q = new_pier_query("Q");
  EXPECT_EQ(pier_query_subtitle(q), "No database / table bound");
  q.database = " ";
  q.table = "t";
  EXPECT_EQ(pier_query_subtitle(q), " .t");
  q.run_status = QueryRunStatus::Running;
  q.run_steps = 2;
  q.job_text = "Sampling";
  EXPECT_EQ(pier_status_line(q), "Sampling \u00b7 2/3 \u00b7  .t");
  q.run_status = QueryRunStatus::Done;
  EXPECT_EQ(pier_status_line(q), "Ready \u00b7  .t");

  q.sql = "select 1";
  QueryItem copy = duplicate_pier_query(q, "Q copy");
  EXPECT_EQ(copy.sql, "select 1");
  EXPECT_EQ(copy.run_status, QueryRunStatus::Idle);  // run state is not copied
}

}  // namespace
}  // namespace wd::sql_pier
