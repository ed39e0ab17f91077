// Saved queries: the stored file's rules and the names Save query gives.
#include <gtest/gtest.h>

#include "../stored_fixture.hpp"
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

// A file as the store writes it reads and writes back byte for byte; a negative creation time of
// an older file reads as 0.
TEST(SavedQueries, FixtureReadsAndWritesBackByteForByte) {
  const std::string text = testing_stores::read_store_fixture("sql_pier_queries.json");
  auto back = parse_queries(text);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->queries.size(), 2u);
  EXPECT_EQ(queries_json(*back), text);
  auto negative = parse_queries(R"({"queries":[{"id":"q","name":"n","created":-5}]})");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->queries[0].created, 0u);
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

// An opened query's status walks with the lists: switching database, loading its tables,
// switching and loading the table, done; a missing database or table fails.
TEST(SavedQueries, OpenStatusFollowsTheLists) {
  using S = QueryRunStatus;
  const QueryOpenRequest req{"q1", "shop", "items", false};
  QueryOpenFacts listed;  // the database is listed but another one is selected
  listed.bound = true;
  listed.databases_empty = false;
  listed.database_listed = true;
  auto with = [&](auto change) {
    QueryOpenFacts f = listed;
    change(f);
    return f;
  };
  auto tables_in = [](QueryOpenFacts& f) { f.database_selected = f.tables_listed = true; };
  struct Case {
    const char* what;
    QueryOpenRequest request;
    QueryOpenFacts facts;
    QueryOpenStatus want;
  };
  const Case cases[] = {
      {"no database", {"q1", "  ", "items", false}, QueryOpenFacts{}, {S::Done, 0, ""}},
      {"not connected yet", req, QueryOpenFacts{}, {S::Running, 0, "Switching database"}},
      {"connection without databases", req, with([](auto& f) { f.databases_empty = true; }),
       {S::Failed, 0, "Open the connection first"}},
      {"unknown database", req, with([](auto& f) { f.database_listed = false; }),
       {S::Failed, 0, "Database 'shop' not found"}},
      {"other database selected", req, listed, {S::Running, 0, "Switching database"}},
      {"tables being read", req, with([](auto& f) { f.database_selected = f.database_loading = true; }),
       {S::Running, 1, "Loading tables"}},
      {"table waits for the list", req, with([&](auto& f) { tables_in(f); f.table_pending = true; }),
       {S::Running, 1, "Switching table"}},
      {"unknown table", req, with([&](auto& f) { tables_in(f); }), {S::Failed, 0, "Table 'items' not found"}},
      {"table rows being read", req,
       with([&](auto& f) { tables_in(f); f.table_listed = f.table_selected = f.table_loading = true; }),
       {S::Running, 2, "Loading table…"}},
      {"table on view", req,
       with([&](auto& f) { tables_in(f); f.table_listed = f.table_selected = f.table_loaded = true; }),
       {S::Done, 0, ""}},
      {"database only", {"q1", "shop", "", false}, with([&](auto& f) { tables_in(f); }), {S::Done, 0, ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluate_query_open(AppLocale::En, c.request, c.facts), c.want) << c.what;

  // Only the opened query shows a status; the run fields never dirty the file.
  QueriesState state;
  state.queries = {new_pier_query("a"), new_pier_query("b")};
  state.queries[0].id = "q0";
  state.queries[1].id = "q1";
  state.queries[0].run_status = S::Failed;
  set_query_open_status(state, req, {S::Running, 2, "Loading table…"});
  EXPECT_EQ(state.queries[0].run_status, S::Idle);
  EXPECT_EQ(state.queries[1].run_status, S::Running);
  EXPECT_EQ(state.queries[1].run_steps, 2);
  EXPECT_FALSE(state.dirty);
  set_query_open_status(state, std::nullopt, {});
  EXPECT_EQ(state.queries[1].run_status, S::Idle);
}

}  // namespace
}  // namespace wd::sql_pier

namespace wd::sql_pier {
namespace {

// The status after an open counts its catalogs as the language says a count: one in the
// singular, others in the plural, with no "(s)" left in any language.
TEST(SavedQueries, ConnectedStatusSaysOneCatalogInTheSingular) {
  struct Case {
    AppLocale lang;
    std::size_t n;
    const char* want;
  };
  for (const Case& c : {Case{AppLocale::En, 1, "Connected — 1 catalog"}, Case{AppLocale::En, 0, "Connected — 0 catalogs"},
                        Case{AppLocale::En, 12, "Connected — 12 catalogs"}, Case{AppLocale::De, 1, "Verbunden — 1 Katalog"},
                        Case{AppLocale::De, 3, "Verbunden — 3 Kataloge"}, Case{AppLocale::Fr, 2, "Connecté — 2 catalogues"},
                        Case{AppLocale::Ja, 1, "接続しました — カタログ 1 個"}})
    EXPECT_EQ(connected_status(c.lang, c.n), c.want);
  for (int l = 0; l < kLocaleCount; ++l) {
    const auto lang = static_cast<AppLocale>(l);
    SCOPED_TRACE(std::string(lang_code(lang)));
    for (const std::size_t n : {1, 2, 5}) {
      const std::string text = connected_status(lang, n);
      EXPECT_NE(text.find(std::to_string(n)), std::string::npos) << text;
      EXPECT_EQ(text.find('('), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace wd::sql_pier
