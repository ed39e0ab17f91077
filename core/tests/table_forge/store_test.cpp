// The stored forms of TableForge's files: what reads, what makes a file unreadable, and a
// written store read back.
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "../stored_fixture.hpp"
#include "table_forge/store.hpp"

namespace wd::table_forge {
namespace {

// False covers two failures alike: text that the strict JSON parser refuses, and valid JSON that
// the store's own reader refuses.
template <class F>
bool reads(F parse, std::string_view text) {
  auto j = json::parse_strict(text, json::kStoreDepth);
  return j && parse(*j).has_value();
}

TEST(ForgeStores, StrictReading) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The databases key is required, but unknown keys are passed over. The created value must be a
  // whole number of at least 0 written as an integer, so 1e9 fails although its value is whole. A
  // repeated key or text after the end fails in the parser. A fault deep in one table makes the
  // whole store unreadable; the entry is not just dropped.
  const Case schema[] = {
      {R"({"databases": []})", true},
      {R"({})", false},
      {R"({"databases": [{"id": "db_1", "name": "d", "created": 5}]})", true},
      {R"({"databases": [{"id": "db_1", "name": "d", "created": -1}]})", false},
      {R"({"databases": [{"id": "db_1", "name": "d", "created": 1.5}]})", false},
      {R"({"databases": [{"id": "db_1", "name": "d", "created": 1e9}]})", false},
      {R"({"databases": [{"id": "db_1", "name": "d", "created": "5"}]})", false},
      {R"({"databases": [], "databases": []})", false},
      {R"({"databases": []} x)", false},
      {R"({"databases": [{"id": "d", "name": "d", "created": 1, "tables": [{"id": "t", "name": "t", "created": 1,
          "columns": [{"id": "c", "name": "c"}]}]}]})", false},
      {R"({"databases": [], "unknown": {"x": 1}})", true},
  };
  for (const Case& c : schema) EXPECT_EQ(reads(schema_from_json, c.text), c.ok) << c.text;
  EXPECT_TRUE(reads(files_from_json, R"({"files": []})"));
  // Id, name and created are enough for a query; its other fields may be absent.
  EXPECT_TRUE(reads(queries_from_json, R"({"queries": [{"id": "q", "name": "n", "created": 1}]})"));
}

// Items are copied into their parents, so each is filled in before it is added: a change to t
// after d.tables is set would not reach the store.
TEST(ForgeStores, RoundTripKeepsOrderAndNulls) {
  SchemaStore s;
  DatabaseItem d = new_forge_database_item("Sales");
  TableItem t = new_forge_table_item("orders");
  t.columns = {new_forge_column_item("id"), new_forge_column_item("total")};
  t.selected_column = t.columns[1].id;
  d.tables = {t};
  d.selected_table = t.id;
  s.databases = {d, new_forge_database_item("Empty")};
  s.selected_database = d.id;
  std::string text = json::to_pretty(to_json(s));
  // An empty source_path is written as null, and the last check sees it read back as empty.
  EXPECT_NE(text.find("\"source_path\": null"), std::string::npos);
  auto back = schema_from_json(*json::parse_strict(text, json::kStoreDepth));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->databases.size(), 2u);
  // Compares the whole database, nested table, columns and selected ids included.
  EXPECT_EQ(back->databases[0], s.databases[0]);
  EXPECT_EQ(back->selected_database, d.id);
  EXPECT_TRUE(back->databases[1].source_path.empty());
}

// Files as the stores write them read and write back byte for byte.
TEST(ForgeStores, FixturesReadAndWriteBackByteForByte) {
  // The lambda picks one overload of to_json, since the bare name would fit all three stores.
  auto files = testing_stores::expect_store_round_trip("table_forge_files.json", files_from_json,
                                                       [](const FilesStore& s) { return to_json(s); });
  ASSERT_TRUE(files);
  // The fixture's second file has no path, which keeps the empty case covered here as well.
  EXPECT_TRUE(files->files[1].path.empty());
  auto schema = testing_stores::expect_store_round_trip("table_forge_schema.json", schema_from_json,
                                                        [](const SchemaStore& s) { return to_json(s); });
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->databases[0].tables[0].columns.size(), 2u);
  EXPECT_TRUE(schema->databases[1].source_path.empty());
  auto queries = testing_stores::expect_store_round_trip("table_forge_queries.json", queries_from_json,
                                                         [](const QueriesStore& s) { return to_json(s); });
  ASSERT_TRUE(queries);
  EXPECT_EQ(queries->queries[0].table, "users");
}

}  // namespace
}  // namespace wd::table_forge
