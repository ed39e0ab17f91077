// Saved queries: the stored file's rules and the names Save query gives.
#include <gtest/gtest.h>

#include "sql_pier/queries.hpp"

namespace wd::sql_pier {
namespace {

TEST(SavedQueries, FileRoundTripAndReadingRules) {
  QueriesState s;
  ASSERT_TRUE(add_saved_query(s, "SELECT 'a\"b'\n", QueryTarget{"conn_1", "shop", "users"}));
  auto back = parse_queries(queries_json(s));
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->queries.size(), 1u);
  EXPECT_EQ(back->queries[0].sql, "SELECT 'a\"b'\n");
  EXPECT_EQ(back->queries[0].table, "users");
  EXPECT_EQ(back->selected, s.selected);

  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"queries":[{"id":"q","name":"n","created":1}]})", true},  // texts default, no selection
      {R"({"queries":[],"selected":null})", true},
      {R"({"queries":[{"id":"q","name":"n"}]})", false},  // created required
      {R"({"queries":[{"id":"q","name":"n","created":1.5}]})", false},
      {R"({"queries":[{"id":"q","id":"r","name":"n","created":1}]})", false},
      {R"({"selected":"q"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(parse_queries(c.text)), c.ok) << c.text;
}

TEST(SavedQueries, SaveQueryNames) {
  QueriesState s;
  const std::optional<QueryTarget> users = QueryTarget{"c", "db", "users"};
  EXPECT_EQ(*add_saved_query(s, "SELECT 1", users), "users copy");
  EXPECT_EQ(*add_saved_query(s, "SELECT 2", users), "users copy 2");
  EXPECT_EQ(*add_saved_query(s, "SELECT 3", std::nullopt), "Query copy");
  EXPECT_EQ(*add_saved_query(s, "SELECT 4", std::nullopt), "Query copy 2");
  EXPECT_EQ(add_saved_query(s, "  \n", users).error(), "Write SQL in Sample first.");
  EXPECT_EQ(s.queries.size(), 4u);
  EXPECT_EQ(s.selected, s.queries.back().id);
  EXPECT_TRUE(s.dirty);
}

}  // namespace
}  // namespace wd::sql_pier
