// Replica helpers against files made by the sqlite3 program.
#include <gtest/gtest.h>

#include "table_forge/files.hpp"
#include "table_forge/replica.hpp"
#include "forge_fixtures.hpp"

namespace wd::table_forge {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

TEST(Replica, TablesColumnsDdlAndStamp) {
  TempDir dir;
  fs::path db = dir / "user.sqlite";
  ASSERT_EQ(test::sqlite3(db,
                          "CREATE TABLE \"b\"\"q\" (x TEXT, \"y z\" INTEGER); INSERT INTO \"b\"\"q\" VALUES ('1', 2);"
                          "CREATE TABLE a (id INTEGER PRIMARY KEY, name TEXT NOT NULL); PRAGMA user_version = 3;")
                .status,
            0);
  auto tables = scan_replica_tables(db.string());
  ASSERT_TRUE(tables) << tables.error();
  ASSERT_EQ(tables->size(), 2u);
  EXPECT_EQ((*tables)[0].name, "a");  // byte order of the names
  EXPECT_TRUE((*tables)[0].empty);
  EXPECT_EQ((*tables)[1].name, "b\"q");
  EXPECT_EQ((*tables)[1].columns, (std::vector<std::string>{"x", "y z"}));
  EXPECT_FALSE((*tables)[1].empty);
  EXPECT_EQ(read_import_version(db.string()), 3);
  EXPECT_EQ(read_import_version((dir / "missing.sqlite").string()), 0);
  EXPECT_FALSE(fs::exists(dir / "missing.sqlite"));  // reads never create a file

  auto ddl = read_table_ddl(db.string(), "a");
  ASSERT_TRUE(ddl) << ddl.error();
  EXPECT_EQ(*ddl, "CREATE TABLE a (\n  id INTEGER PRIMARY KEY,\n  name TEXT NOT NULL\n)");
  auto none = read_table_ddl(db.string(), "nope");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No CREATE statement found for table `nope`.");

  EXPECT_TRUE(rename_replica_table(db.string(), "b\"q", "b\"q"));
  EXPECT_TRUE(rename_replica_table(db.string(), "b\"q", "c'd\""));
  auto clash = rename_replica_table(db.string(), "a", "c'd\"");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().rfind("Rename table failed: ", 0), 0u);
  EXPECT_TRUE(drop_replica_table(db.string(), "a"));
  EXPECT_EQ(test::sqlite3(db, "SELECT name FROM sqlite_master WHERE type='table'").out, "c'd\"\n");
  EXPECT_EQ(test::sqlite3(db, "PRAGMA integrity_check").out, "ok\n");
}

// A rename by letter case only goes through a free temporary name; a rename onto another table's
// name, letter case aside, is refused and changes nothing.
TEST(Replica, RenameByLetterCaseOnly) {
  TempDir dir;
  fs::path db = dir / "user.sqlite";
  ASSERT_EQ(test::sqlite3(db, "CREATE TABLE customers (n); INSERT INTO customers VALUES (1), (2);"
                              "CREATE TABLE customers_renaming_1 (x); CREATE TABLE orders (y);").status,
            0);
  ASSERT_TRUE(rename_replica_table(db.string(), "customers", "Customers"));
  EXPECT_EQ(test::sqlite3(db, "SELECT name FROM sqlite_master ORDER BY name; SELECT count(*) FROM \"Customers\";").out,
            "Customers\ncustomers_renaming_1\norders\n2\n");
  auto refused = rename_replica_table(db.string(), "Customers", "ORDERS");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Rename table failed: ", 0), 0u) << refused.error();
  EXPECT_EQ(test::sqlite3(db, "SELECT name FROM sqlite_master ORDER BY name;").out,
            "Customers\ncustomers_renaming_1\norders\n");
}

TEST(Replica, SampleTexts) {
  EXPECT_EQ(select_list_sql({}), "SELECT *");
  EXPECT_EQ(sample_table_sql("t\"x", {"a", "b"}, 1), "SELECT\n  \"a\",\n  \"b\"\nFROM \"t\"\"x\"\nLIMIT 200;");
  EXPECT_EQ(sample_table_sql("t", {}, 0), "SELECT *\nFROM \"t\"\nLIMIT 0;");
  EXPECT_EQ(sample_table_sql("t", {}, 2), "SELECT *\nFROM \"t\"\nORDER BY RANDOM()\nLIMIT 200;");
  EXPECT_EQ(strip_trailing_semicolons("  SELECT 1 ; ; ;  "), "SELECT 1");
  EXPECT_EQ(strip_trailing_semicolons(" ; "), "");
}

// Only a file of the data folder's own replica folder is a replica, reached by its own name and
// lying there once links are followed; the user's files elsewhere are not, whatever their folder
// is called.
TEST(Replica, ReplicaFolderTest) {
  test::TempDir t;
  const fs::path data = t / "data";
  const fs::path real = replicas_folder(data);
  fs::create_directories(real);
  fs::create_directories(t / "mine" / kReplicaFolder);
  test::write_file(real / "db_1.sqlite", "x");
  test::write_file(t / "mine" / kReplicaFolder / "own.db", "x");
  fs::create_directory_symlink(real, t / "through");
  fs::create_directory_symlink(data, t / "data_link");
  fs::create_symlink(t / "mine" / kReplicaFolder / "own.db", real / "linked.db");
  const struct {
    fs::path data_dir;
    fs::path path;
    bool replica;
  } cases[] = {
      {data, real / "db_1.sqlite", true},
      {data, real / "new_one.sqlite", true},  // not made yet
      {data, data / "x" / ".." / kReplicaFolder / "db_1.sqlite", true},
      {t / "data_link", t / "data_link" / kReplicaFolder / "db_1.sqlite", true},
      {data, t / "mine" / kReplicaFolder / "own.db", false},  // a folder of that name elsewhere
      {data, t / "through" / "db_1.sqlite", false},           // a link elsewhere into the folder
      {data, real / "linked.db", false},                      // a link in the folder pointing out
      {data, real, false},
      {data, real / "sub" / "db.sqlite", false},
      {data, t / "data.sqlite", false},
      {fs::path(), real / "db_1.sqlite", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_replica_path(c.data_dir, c.path.string()), c.replica) << c.path;
}

}  // namespace
}  // namespace wd::table_forge
