// Column recipes: cell splitting and JSON path values by tables of cases, and a recipe written
// to a replica read back by sqlite3.
#include <gtest/gtest.h>

#include "table_forge/recipes.hpp"
#include "forge_fixtures.hpp"

namespace wd::table_forge {
namespace {

// The kept parts are put together again with the delimiter. Taking 2 from the front of "a, b, c"
// with trimming gives "a" and "b", so "a,b". An empty part counts: "a,,c" yields "a" and "", hence
// "a,". A count above the number of parts keeps them all, an empty delimiter leaves the text as
// one part, and a count of 0 gives empty text.
TEST(Recipes, SplitParts) {
  struct Case {
    const char* text;
    const char* delim;
    bool last;
    std::uint32_t count;
    bool trim;
    const char* want;
  };
  const Case cases[] = {
      {"a, b, c", ",", false, 2, true, "a,b"},
      {"a, b, c", ",", true, 1, true, "c"},
      {"a, b, c", ",", true, 5, false, "a, b, c"},
      {"a,,c", ",", false, 2, true, "a,"},
      {"a::b::c", "::", true, 2, true, "b::c"},
      {"  x  ", "", false, 1, true, "x"},
      {"a,b", ",", false, 0, true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(split_cell_parts(c.text, c.delim, c.last, c.count, c.trim), c.want) << c.text;
}

// Strings come out bare, while objects come out as compact JSON with their keys in document order,
// z before a. A null, a missing key, an index past the end and a malformed path all give empty
// text.
TEST(Recipes, JsonPathValues) {
  const std::string doc = R"({"user": {"name": "Ann", "tags": ["a", "b"], "n": 3, "ok": true, "nil": null,
                              "o": {"z": 1, "a": [1, 2]}, "odd key": "v"}})";
  struct Case {
    const char* formula;
    const char* want;
  };
  const Case cases[] = {
      {"user.name", "Ann"},      {".user.tags[1]", "b"},       {"user.n", "3"},
      {"user.ok", "true"},       {"user.nil", ""},             {"user.o", R"({"z":1,"a":[1,2]})"},
      {"user['odd key']", "v"},  {"user.tags[9]", ""},         {"user.missing", ""},
      {"user.tags[x]", ""},      {"user.name-x", ""},          {"user[\"name\"]", "Ann"},
      {"user[\"odd key\"]", "v"}, {"user.\"odd key\"", "v"},    {"user.'odd key'", "v"},
      {"user.'odd key", ""},
  };
  // "ERR" stands for a failed call, and no case wants it, so even "user.tags[x]" must return an
  // empty value and not an error.
  for (const Case& c : cases) EXPECT_EQ(recipe_formula_value(doc, c.formula).value_or("ERR"), c.want) << c.formula;
  EXPECT_EQ(recipe_formula_value("not json", "a").value_or("ERR"), "");
  // A blank formula is the one input here that is an error; text that is not JSON just gives an
  // empty value.
  EXPECT_FALSE(recipe_formula_value(doc, "  "));
}

// Three recipes run in turn on one table, each adding a column. The quote in the table name and
// the blank in the column name make the run depend on correct identifier quoting.
TEST(Recipes, WrittenToTheReplica) {
  test::TempDir dir;
  const auto db = dir / "r.sqlite";
  ASSERT_EQ(test::sqlite3(db, "CREATE TABLE \"o\"\"t\" (\"full name\" TEXT, city TEXT, meta TEXT);"
                              "INSERT INTO \"o\"\"t\" VALUES ('Ann Lee', 'Oslo', '{\"id\": 7}'), ('Bo', 'Rome', 'x');")
                .status,
            0);
  // Kind, count and suffix stay at their defaults, which give one part and the new column "full
  // name_1". "Ann Lee" yields "Lee"; "Bo" has no blank, so its only part is the whole text.
  Recipe split;
  split.source_column = "full name";
  split.delimiter = " ";
  split.take_last = true;
  auto n = run_recipe_replica(db.string(), "o\"t", split);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);
  Recipe join;
  join.kind = RecipeKind::Join;
  // The order listed here decides the joined text, not the order in the table: city comes first,
  // giving "Oslo / Ann Lee".
  join.join_columns = {"city", "full name"};
  join.delimiter = " / ";
  join.suffix = "_joined";
  ASSERT_TRUE(run_recipe_replica(db.string(), "o\"t", join));
  Recipe json;
  json.kind = RecipeKind::ExtractJson;
  // The second row's meta is "x", which is not JSON. That row gets a value that prints as empty,
  // and the run still succeeds.
  json.source_column = "meta";
  json.json_path = "id";
  ASSERT_TRUE(run_recipe_replica(db.string(), "o\"t", json));
  EXPECT_EQ(test::sqlite3(db, "SELECT \"full name_1\", city_joined, meta_1 FROM \"o\"\"t\" ORDER BY rowid").out,
            "Lee|Oslo / Ann Lee|7\nBo|Rome / Bo|\n");
  // A second run of the same recipe would make an existing column: refused, nothing changes.
  auto again = run_recipe_replica(db.string(), "o\"t", split);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Column `full name_1` already exists.");
  EXPECT_EQ(test::sqlite3(db, "PRAGMA integrity_check").out, "ok\n");
}

// What Apply refuses, in the order it is checked, with the text the user reads.
TEST(Recipes, Checks) {
  // META_1 is there to collide with the name that a split of meta makes by default, and the mixed
  // case shows how names are compared. A new name clashes whatever its case, but a source column
  // must match exactly, so "Name" is not found.
  const std::vector<std::string> cols{"name", "City", "meta", "META_1"};
  auto split = [](std::string col, std::string delim, std::string suffix = "") {
    Recipe r;
    r.source_column = std::move(col);
    r.delimiter = std::move(delim);
    r.suffix = std::move(suffix);
    return r;
  };
  auto json = [](std::string path) {
    Recipe r;
    r.kind = RecipeKind::ExtractJson;
    r.source_column = "meta";
    // With the default suffix the new column would be meta_1, which is taken, and the path checks
    // could not be seen on their own; meta_x is free.
    r.suffix = "_x";
    r.json_path = std::move(path);
    return r;
  };
  auto join = [](std::vector<std::string> columns) {
    Recipe r;
    r.kind = RecipeKind::Join;
    r.join_columns = std::move(columns);
    return r;
  };
  const std::pair<Recipe, std::string> cases[] = {
      {split("name", ","), ""},
      {split("name", " "), ""},  // a blank is a delimiter
      {split("Name", ","), "Selected column was not found."},
      {split("name", ""), "Delimiter cannot be empty."},
      {split("meta", ","), "Column `meta_1` already exists."},  // letter case aside
      {split("name", ",", "   "), ""},                             // a blank suffix is "_1"
      {json("  "), "JSON path formula is empty."},
      {json("a.b"), ""},
      {join({}), "Select at least two columns."},
      {join({"name"}), "Select at least two columns to join."},
      {join({"name", "town"}), "Column `town` was not found."},
      {join({"City", "name"}), ""},
  };
  for (const auto& [recipe, error] : cases) {
    // An accepted recipe becomes the empty string, so an empty text in the table means that no
    // error is wanted.
    auto ok = check_recipe(recipe, cols);
    EXPECT_EQ(ok ? std::string() : ok.error(), error) << recipe_column_name(recipe);
  }
  // The fixed choices ignore the custom text "x". Custom returns its text as given, even when it
  // is empty.
  EXPECT_EQ(join_delimiter_text(JoinDelimiter::Tab, "x"), "\t");
  EXPECT_EQ(join_delimiter_text(JoinDelimiter::Pipe, "x"), "|");
  EXPECT_EQ(join_delimiter_text(JoinDelimiter::Custom, ""), "");
}

// A join of one column would only copy it: refused before the table changes.
TEST(Recipes, ReplicaRefusesAOneColumnJoin) {
  test::TempDir dir;
  const auto db = dir / "j.sqlite";
  ASSERT_EQ(test::sqlite3(db, "CREATE TABLE t (a TEXT, b TEXT); INSERT INTO t VALUES ('x', 'y');").status, 0);
  Recipe join;
  join.kind = RecipeKind::Join;
  join.join_columns = {"a"};
  auto n = run_recipe_replica(db.string(), "t", join);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "Select at least two columns to join.");
  // The path is left unset, so running the recipe must refuse a blank formula itself, without a
  // call to check_recipe first.
  Recipe json;
  json.kind = RecipeKind::ExtractJson;
  json.source_column = "a";
  n = run_recipe_replica(db.string(), "t", json);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "JSON path formula is empty.");
  // Still only a and b: neither refused run left a new column behind.
  EXPECT_EQ(test::sqlite3(db, "SELECT group_concat(name) FROM pragma_table_info('t')").out, "a,b\n");
}

}  // namespace
}  // namespace wd::table_forge
