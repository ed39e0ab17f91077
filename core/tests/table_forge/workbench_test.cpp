// The workbench state driven through its jobs as the panel drives it: "As database", the table
// list and the 500-row view, replica files following database edits, saved queries, Sample runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/blocking_read.hpp"

#include "table_forge/files.hpp"
#include "table_forge/workbench.hpp"
#include "workspace/projection.hpp"
#include "forge_fixtures.hpp"
#include "support/read_threads.hpp"

namespace wd::table_forge {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

class Workbench : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir.path() / "xdg").c_str(), 1);
    ensure_stores(s);
    ASSERT_TRUE(s.data_dir);
  }
  // Frames until no job runs and the file checks and rebuilds have been taken.
  void settle() {
    for (int i = 0; i < 50; ++i) {
      advance(s, runner, status);
      if (!s.presence.job.valid() && !s.builder_columns.job.valid() && !s.stamp_job.valid() &&
          !s.rebuild_job.valid() && !s.replica_edits.busy() && !s.table_edit_job.valid() &&
          !s.tables_job.running() && !s.view_job.running() && !s.import_job.running() && !s.sql_job.running() &&
          !s.recipe_job.running() && !s.tables_job.finished() && !s.view_job.finished() &&
          !s.import_job.finished() && !s.sql_job.finished() && !s.recipe_job.finished())
        return;
      runner.wait_idle();
    }
  }
  std::string add_file(const std::string& name, const std::string& bytes) {
    test::write_file(dir / name, bytes);
    auto in = file_items_from_paths({(dir / name).string()});
    EXPECT_EQ(in.items.size(), 1u);
    merge_file_items(s.files.files, s.files.selected_file, in.items);
    return in.items.front().id;
  }
  fs::path replicas() const { return replicas_folder(*s.data_dir); }

  TempDir dir;
  jobs::JobRunner runner;
  ForgeState s;
  std::string status;
};

TEST_F(Workbench, CsvAsDatabaseShowsFirst500Of12000) {
  std::string csv = "id;name\n";
  for (int i = 0; i < 12000; ++i) csv += std::to_string(i) + ";n" + std::to_string(i) + "\n";
  std::string id = add_file("Big Sales.csv", csv);
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  ASSERT_EQ(s.schema.databases.size(), 1u);
  const DatabaseItem& db = s.schema.databases[0];
  EXPECT_EQ(db.name, "Big Sales");
  EXPECT_EQ(s.schema.selected_database, db.id);
  EXPECT_TRUE(is_replica_path(*s.data_dir, db.source_path));
  EXPECT_EQ(fs::path(db.source_path).filename(), db.id + ".sqlite");
  ASSERT_EQ(db.tables.size(), 1u);
  EXPECT_EQ(db.tables[0].name, "Big Sales");
  EXPECT_EQ(s.sample.total_rows, 12000u);
  EXPECT_EQ(s.sample.rows.size(), 500u);
  EXPECT_EQ(s.sample.columns, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(test::sqlite3(db.source_path, "PRAGMA integrity_check").out, "ok\n");
  // The schema store was written.
  EXPECT_TRUE(fs::exists(dir.path() / "xdg" / "Workdeck" / "data" / "table_forge_schema.json"));

  // A filter changes the view's key and so its rows.
  s.view.filter.children.push_back(lists::FilterNode{lists::FilterCondition{9, "name", lists::FilterOp::EndsWith, "99"}});
  s.view.sort = {{"id", true, true}};
  EXPECT_TRUE(view_loading(s));
  settle();
  EXPECT_EQ(s.sample.total_rows, 120u);
  EXPECT_EQ(s.sample.rows.front(), (std::vector<std::string>{"11999", "n11999"}));  // numbers by value, descending
}

// A recipe's new column reaches the worksheet: the reloaded rows carry it and the view's field
// list (the grid's columns, the Fields window) takes it in beside the user's own choices.
TEST_F(Workbench, RecipeColumnJoinsTheViewFields) {
  std::string id = add_file("people.csv", "first;last;age\nAda;Lovelace;36\nAlan;Turing;41\n");
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  ASSERT_EQ(s.sample.columns, (std::vector<std::string>{"first", "last", "age"}));
  ASSERT_EQ(s.view.fields.size(), 3u);
  s.view.fields[2].enabled = false;  // "age" hidden by the user
  Recipe r;
  r.kind = RecipeKind::Join;
  r.join_columns = {"first", "last"};
  r.delimiter = " ";
  start_recipe(s, runner, r, status);
  settle();
  ASSERT_EQ(s.recipe_outcome, std::optional<bool>(true)) << status;
  EXPECT_EQ(s.sample.columns, (std::vector<std::string>{"first", "last", "age", "first_1"}));
  EXPECT_EQ(s.view.fields, (std::vector<workspace::WorksheetField>{
                               {"first", true}, {"last", true}, {"age", false}, {"first_1", true}}));
  const auto shown = workspace::project_columns(s.sample.columns, s.sample.rows, s.view.fields);
  EXPECT_EQ(shown.columns, (std::vector<std::string>{"first", "last", "first_1"}));
  ASSERT_FALSE(shown.rows.empty());
  EXPECT_EQ(shown.rows.front().back(), "Ada Lovelace");
}

TEST_F(Workbench, FailedImportAddsNothingAndSaysWhy) {
  std::string id = add_file("broken.xlsx", "not a zip");
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  EXPECT_TRUE(s.schema.databases.empty());
  EXPECT_NE(status.find("Open Excel failed: "), std::string::npos) << status;
  EXPECT_TRUE(!fs::exists(replicas()) || fs::is_empty(replicas()));
}

// A sheet whose table ends above filled rows (a mostly empty row, here one of NULLs exported)
// is imported up to there, and the status line counts the rows left out and says why.
TEST_F(Workbench, AsDatabaseTellsTheSheetRowsBelowTheTable) {
  auto made = test::python(
      "import openpyxl\n"
      "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Data'\n"
      "for row in [['id', 'name', 'city', 'n', 'note'], [1, 'a', 'x', 3, 'p'], [2, None, None, None, None],\n"
      "            [3, 'b', 'y', 4, 'q'], [4, 'c', 'z', 5, 'r']]: ws.append(row)\n"
      "wb.save(r'" + (dir / "sheet.xlsx").string() + "')\n");
  ASSERT_EQ(made.status, 0) << made.out;
  auto in = file_items_from_paths({(dir / "sheet.xlsx").string()});
  ASSERT_EQ(in.items.size(), 1u);
  merge_file_items(s.files.files, s.files.selected_file, in.items);
  ASSERT_TRUE(start_as_database(s, runner, in.items.front().id, status));
  settle();
  ASSERT_EQ(s.schema.databases.size(), 1u) << status;
  EXPECT_EQ(test::sqlite3(s.schema.databases[0].source_path, "SELECT count(*) FROM Data").out, "1\n");
  EXPECT_NE(status.find("Data: Sheet rows left out: 3. The table ends after data row 1, at a row with fewer than two "
                        "fifths"),
            std::string::npos)
      << status;
}

TEST_F(Workbench, ReplicaFilesFollowNamesAndSharedOnesStay) {
  std::string id = add_file("q.csv", "a\n1\n");
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  ASSERT_EQ(s.schema.databases.size(), 1u);
  auto before = s.schema.databases;
  s.schema.databases[0].name = "Q1 Sales!";
  apply_database_edits(s, runner, before, status);
  settle();
  EXPECT_EQ(fs::path(s.schema.databases[0].source_path), replicas() / "Q1_Sales_.sqlite");
  EXPECT_TRUE(fs::exists(replicas() / "Q1_Sales_.sqlite"));
  // A second database under that name: its file takes the next free name.
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  ASSERT_EQ(s.schema.databases.size(), 2u);
  EXPECT_EQ(s.schema.databases[1].name, "q");
  before = s.schema.databases;
  s.schema.databases[1].name = "Q1 Sales!";
  apply_database_edits(s, runner, before, status);
  settle();
  EXPECT_EQ(fs::path(s.schema.databases[1].source_path), replicas() / "Q1_Sales__2.sqlite");

  // A duplicate names the same replica: deleting one entry keeps the file, the last one removes it.
  s.schema.databases.push_back(duplicate_forge_database_item(s.schema.databases[0], "dup"));
  const std::string shared = s.schema.databases[0].source_path;
  before = s.schema.databases;
  s.schema.databases[2].name = "Renamed";
  apply_database_edits(s, runner, before, status);
  settle();
  EXPECT_EQ(s.schema.databases[2].source_path, shared);  // shared: not moved under the other entry
  before = s.schema.databases;
  s.schema.databases.erase(s.schema.databases.begin());
  apply_database_edits(s, runner, before, status);
  settle();
  EXPECT_TRUE(fs::exists(shared));
  before = s.schema.databases;
  s.schema.databases.pop_back();
  apply_database_edits(s, runner, before, status);
  settle();
  EXPECT_FALSE(fs::exists(shared));
}

// The status line follows a deleted database: an entry whose file stays (another entry names it,
// or it has none) is told gone by its name instead of the line naming it as if it were there.
TEST_F(Workbench, ADeletedDatabaseIsToldGoneByItsName) {
  std::string id = add_file("q.csv", "a\n1\n");
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  ASSERT_EQ(status, "TableForge: q");
  s.schema.databases.push_back(duplicate_forge_database_item(s.schema.databases[0], "dup"));
  auto before = s.schema.databases;
  s.schema.databases.erase(s.schema.databases.begin());
  apply_database_edits(s, runner, before, status);
  settle();
  EXPECT_EQ(status, "TableForge: Deleted q");
  DatabaseItem plain;
  plain.id = "db_7";
  plain.name = "shopdb";
  s.schema.databases.push_back(plain);
  status = "TableForge: shopdb";
  before = s.schema.databases;
  s.schema.databases.pop_back();
  apply_database_edits(s, runner, before, status);
  settle();
  EXPECT_EQ(status, "TableForge: Deleted shopdb");
}

// Whatever name the user gives, the replica file takes a plain name inside the replica folder
// that the file system accepts: path-like and non-ASCII names are flattened, a long one is kept
// short, and the entry itself keeps the name as typed.
TEST_F(Workbench, ReplicaFileNamesFromAnyName) {
  fs::create_directories(replicas());
  const fs::path old_path = replicas() / "db_1.sqlite";
  const std::string long_name(300, 'L');
  const struct {
    std::string name;
    std::string file;
  } cases[] = {
      {"../x", "___x.sqlite"},
      {"a/b", "a_b.sqlite"},
      {"日本", "__.sqlite"},
      {"", "database.sqlite"},
      {long_name, std::string(100, 'L') + ".sqlite"},
  };
  for (const auto& c : cases) EXPECT_EQ(replica_rename_target(old_path, c.name), replicas() / c.file) << c.name;

  std::string id = add_file("q.csv", "a\n1\n");
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  ASSERT_EQ(s.schema.databases.size(), 1u);
  for (const std::string& name : {long_name, std::string(280, 'M') + "é"}) {
    auto before = s.schema.databases;
    s.schema.databases[0].name = name;
    apply_database_edits(s, runner, before, status);
    settle();
    EXPECT_EQ(s.schema.databases[0].name, name) << status;
    EXPECT_EQ(status.rfind("TableForge: Renamed", 0), 0u) << status;
    const fs::path now(s.schema.databases[0].source_path);
    EXPECT_EQ(now.parent_path(), replicas());
    EXPECT_TRUE(fs::exists(now)) << now;
    EXPECT_LE(now.filename().string().size(), 255u);
  }
  EXPECT_EQ(load_schema_store().databases.at(0).name, std::string(280, 'M') + "é");
}

// Renaming and deleting a database entry moves and removes its replica in a job: the list shows
// the new name at once and the status that the file is being updated; the file, the entry's path
// and the store follow once the job lands, a rename that failed gives the entry its name back and
// says why, and the exit finishes what is still running or waiting.
TEST_F(Workbench, ReplicaFilesFollowTheListInAJob) {
  testsupport::ReadThreads edits("table_forge replica file edit");
  std::string id = add_file("q.csv", "a\n1\n");
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  ASSERT_EQ(s.schema.databases.size(), 1u);
  const std::string first = s.schema.databases[0].source_path;
  auto rename_to = [&](const std::string& name) {
    const auto before = s.schema.databases;
    s.schema.databases[0].name = name;
    apply_database_edits(s, runner, before, status);
  };
  rename_to("Sales");
  EXPECT_EQ(status, "TableForge: Updating the database file…");
  EXPECT_EQ(s.schema.databases[0].name, "Sales");
  EXPECT_EQ(s.schema.databases[0].source_path, first) << "the path changes only with the file";
  settle();
  const fs::path sales = replicas() / "Sales.sqlite";
  EXPECT_EQ(fs::path(s.schema.databases[0].source_path), sales);
  EXPECT_TRUE(fs::exists(sales));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(status, "TableForge: Renamed `" + fs::path(first).filename().string() + "` → `Sales.sqlite`");
  EXPECT_EQ(load_schema_store().databases.at(0).source_path, sales.string()) << "the store names the moved file";

  // The file is gone: the rename fails, is told, and the entry keeps the name its file has.
  fs::remove(sales);
  rename_to("Other");
  settle();
  EXPECT_EQ(s.schema.databases[0].name, "Sales");
  EXPECT_EQ(status.rfind("TableForge: Rename database file failed: ", 0), 0u) << status;
  EXPECT_EQ(load_schema_store().databases.at(0).name, "Sales");

  // Deleting the entry removes its replica.
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  ASSERT_EQ(s.schema.databases.size(), 2u);
  const std::string second = s.schema.databases[1].source_path;
  ASSERT_TRUE(fs::exists(second));
  auto before = s.schema.databases;
  s.schema.databases.pop_back();
  apply_database_edits(s, runner, before, status);
  settle();
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(status, "TableForge: Deleted " + fs::path(second).filename().string());

  const auto threads = edits.taken();
  EXPECT_GE(threads.size(), 3u);
  for (const auto& t : threads) EXPECT_NE(t, std::this_thread::get_id()) << "a replica file was touched in a frame";

  // Two renames in a row, the program left before either landed: the first one's job is waited
  // for, the second one is done by the exit, and the entry names the file where it ends up.
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  auto& third = s.schema.databases.back();
  before = s.schema.databases;
  third.name = "One";
  apply_database_edits(s, runner, before, status);
  before = s.schema.databases;
  third.name = "Two";
  apply_database_edits(s, runner, before, status);
  finish_replica_edits(s);
  EXPECT_FALSE(replica_edits_running(s));
  EXPECT_EQ(fs::path(third.source_path), replicas() / "Two.sqlite");
  EXPECT_TRUE(fs::exists(replicas() / "Two.sqlite"));
  EXPECT_FALSE(fs::exists(replicas() / "One.sqlite"));

}

// A path a job was given before renames moved its file leads to where the file lies now, through
// several renames and back to the first name.
TEST_F(Workbench, MovedReplicasAreFollowedToWhereTheyLie) {
  std::string id = add_file("q.csv", "a\n1\n");
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  const std::string first = s.schema.databases.at(0).source_path;
  const std::string one = (replicas() / "One.sqlite").string();
  const std::string two = (replicas() / "Two.sqlite").string();
  auto rename_to = [&](const std::string& name) {
    const auto before = s.schema.databases;
    s.schema.databases[0].name = name;
    apply_database_edits(s, runner, before, status);
    settle();
  };
  rename_to("One");
  EXPECT_EQ(current_replica_path(s, first), one);
  rename_to("Two");
  for (const std::string& p : {first, one}) EXPECT_EQ(current_replica_path(s, p), two) << p;
  rename_to(fs::path(first).stem().string());
  ASSERT_EQ(s.schema.databases[0].source_path, first) << status;
  for (const std::string& p : {first, one, two}) EXPECT_EQ(current_replica_path(s, p), first) << p;
  const std::string never = (replicas() / "never.sqlite").string();
  EXPECT_EQ(current_replica_path(s, never), never);
}

// A Sample query that ends after its database was renamed still applies to that database's table.
TEST_F(Workbench, SampleQueryFollowsARenameMeanwhile) {
  std::string id = add_file("people.csv", "name,age\nann,31\nbob,42\n");
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  start_sample_sql(s, runner, "SELECT name FROM people WHERE age > 40", "TableForge Sample", status);
  runner.wait_idle();  // the query ran on the file; its outcome is not taken yet
  const auto before = s.schema.databases;
  s.schema.databases[0].name = "Renamed";
  apply_database_edits(s, runner, before, status);
  finish_replica_edits(s);
  ASSERT_EQ(fs::path(s.schema.databases[0].source_path), replicas() / "Renamed.sqlite");
  settle();
  ASSERT_TRUE(s.active_query) << status;
  EXPECT_TRUE(sample_query_applies(s));
  EXPECT_EQ(s.sample.columns, (std::vector<std::string>{"name"}));
  EXPECT_EQ(s.sample.total_rows, 1u);
}

// A rename whose file moved but whose store could not be written (here: a folder lies in the
// store file's place) moves the file back and gives the entry its name back: the list, the disk
// and the store that is on disk agree, and the failure is told.
TEST_F(Workbench, UnsavedRenameGoesBack) {
  std::string id = add_file("q.csv", "a\n1\n");
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  // The stores are written by the runner, as in the program: the failure comes after the move.
  store::set_store_writer(&runner);
  struct Unset {
    ~Unset() { store::set_store_writer(nullptr); }
  } unset;
  const DatabaseItem db = s.schema.databases.at(0);
  const fs::path store_file = dir.path() / "xdg" / "Workdeck" / "data" / "table_forge_schema.json";
  ASSERT_TRUE(fs::exists(store_file));
  fs::remove(store_file);
  fs::create_directory(store_file);
  test::write_file(store_file / "kept", "x");
  auto before = s.schema.databases;
  s.schema.databases[0].name = "Elsewhere";
  apply_database_edits(s, runner, before, status);
  settle();
  tell_queued_save_failures(status);
  EXPECT_NE(status.find("table_forge_schema.json"), std::string::npos) << status;
  EXPECT_EQ(s.schema.databases[0].name, db.name);
  EXPECT_EQ(s.schema.databases[0].source_path, db.source_path);
  EXPECT_TRUE(fs::exists(db.source_path));
  EXPECT_FALSE(fs::exists(replicas() / "Elsewhere.sqlite"));
  EXPECT_FALSE(replica_edits_running(s));

  // Once the store can be written, the rename goes through.
  fs::remove_all(store_file);
  before = s.schema.databases;
  s.schema.databases[0].name = "Elsewhere";
  apply_database_edits(s, runner, before, status);
  settle();
  EXPECT_EQ(fs::path(s.schema.databases[0].source_path), replicas() / "Elsewhere.sqlite") << status;
  EXPECT_EQ(load_schema_store().databases.at(0).source_path, (replicas() / "Elsewhere.sqlite").string());
}

// A deletion whose file cannot be removed (here: something the program cannot remove lies under
// its name) is told and puts the entry back where it stood, in the list and in the store, so the
// list never claims a file gone that is still on disk.
TEST_F(Workbench, FailedDeleteKeepsTheEntry) {
  std::string id = add_file("q.csv", "a\n1\n");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(start_as_database(s, runner, id, status));
    settle();
  }
  ASSERT_EQ(s.schema.databases.size(), 3u);
  const DatabaseItem middle = s.schema.databases[1];
  fs::remove(middle.source_path);
  fs::create_directory(middle.source_path);
  test::write_file(fs::path(middle.source_path) / "kept", "x");
  auto before = s.schema.databases;
  s.schema.databases.erase(s.schema.databases.begin() + 1);
  apply_database_edits(s, runner, before, status);
  settle();
  EXPECT_EQ(status.rfind("TableForge: Delete database file failed: ", 0), 0u) << status;
  ASSERT_EQ(s.schema.databases.size(), 3u);
  EXPECT_EQ(s.schema.databases[1].id, middle.id);
  EXPECT_EQ(s.schema.databases[1].source_path, middle.source_path);
  const auto stored = load_schema_store().databases;
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1].id, middle.id);

  // Once the file can go, the deletion goes through and the entry stays gone.
  fs::remove_all(middle.source_path);
  test::write_file(middle.source_path, "");
  before = s.schema.databases;
  s.schema.databases.erase(s.schema.databases.begin() + 1);
  apply_database_edits(s, runner, before, status);
  settle();
  EXPECT_EQ(s.schema.databases.size(), 2u) << status;
  EXPECT_FALSE(fs::exists(middle.source_path));
  EXPECT_EQ(load_schema_store().databases.size(), 2u);
}

// Renaming and deleting a listed table runs on its replica in a job: the status line tells that
// the file is being updated, then what came of it, and the list takes what the file allowed.
TEST_F(Workbench, TableRenamesAndDropsRunOnTheFileInAJob) {
  testsupport::ReadThreads edits("table_forge replica file edit");
  std::string id = add_file("sales.csv", "x\n1\n2\n");
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  DatabaseItem& db = s.schema.databases.at(0);
  ASSERT_EQ(db.tables.size(), 1u);
  auto before = db.tables;
  db.tables[0].name = "orders";
  apply_table_edits(s, runner, before, status);
  EXPECT_EQ(status, "TableForge: Updating the database file…");
  EXPECT_TRUE(table_edits_running(s));
  settle();
  EXPECT_EQ(status, "TableForge: Done");
  EXPECT_EQ(test::sqlite3(db.source_path, "SELECT name FROM sqlite_master").out, "orders\n");
  ASSERT_EQ(db.tables.size(), 1u);
  EXPECT_EQ(db.tables[0].name, "orders");

  // A rename the file refuses (the table went meanwhile) gives the entry its name back and says why.
  ASSERT_EQ(test::sqlite3(db.source_path, "ALTER TABLE orders RENAME TO other;").status, 0);
  before = db.tables;
  db.tables[0].name = "late";
  apply_table_edits(s, runner, before, status);
  settle();
  EXPECT_EQ(db.tables.at(0).name, "orders");
  EXPECT_NE(status.find("orders"), std::string::npos) << status;
  EXPECT_NE(status, "TableForge: Done");
  ASSERT_EQ(test::sqlite3(db.source_path, "ALTER TABLE other RENAME TO orders;").status, 0);

  before = db.tables;
  db.tables.clear();
  apply_table_edits(s, runner, before, status);
  settle();
  EXPECT_TRUE(db.tables.empty());
  EXPECT_EQ(test::sqlite3(db.source_path, "SELECT count(*) FROM sqlite_master").out, "0\n");

  const auto threads = edits.taken();
  EXPECT_EQ(threads.size(), 3u);
  for (const auto& t : threads) EXPECT_NE(t, std::this_thread::get_id()) << "a table was changed in a frame";
}

// "As database" finds a SQLite file by its first bytes whatever its name, in the import's job:
// one named like delimited text is bound where it lies, not imported, and the frame that asks
// reads nothing.
TEST_F(Workbench, AsDatabaseSniffsSqliteInItsJob) {
  const fs::path named_csv = dir / "export.csv";
  ASSERT_EQ(test::sqlite3(named_csv, "CREATE TABLE t(x); INSERT INTO t VALUES (1);").status, 0);
  merge_file_items(s.files.files, s.files.selected_file, {new_forge_file_item("export.csv")});
  s.files.files.back().path = named_csv.string();
  testsupport::ReadThreads sniffs("table_forge sqlite sniff");
  ASSERT_TRUE(start_as_database(s, runner, s.files.files.back().id, status));
  settle();
  ASSERT_EQ(s.schema.databases.size(), 1u) << status;
  EXPECT_EQ(s.schema.databases[0].source_path, named_csv.string());
  ASSERT_EQ(s.schema.databases[0].tables.size(), 1u);
  EXPECT_EQ(s.schema.databases[0].tables[0].name, "t");
  const auto threads = sniffs.taken();
  ASSERT_FALSE(threads.empty());
  for (const auto& t : threads) EXPECT_NE(t, std::this_thread::get_id()) << "the file was sniffed in a frame";
}

TEST_F(Workbench, OwnSqliteFileIsBoundAndItsTablesDropOnlyAfterConsent) {
  fs::path own = dir / "mine.db";
  ASSERT_EQ(test::sqlite3(own, "CREATE TABLE a(x); CREATE TABLE b(y); INSERT INTO b VALUES (1);").status, 0);
  merge_file_items(s.files.files, s.files.selected_file, file_items_from_paths({own.string()}).items);
  ASSERT_TRUE(start_as_database(s, runner, s.files.files[0].id, status));
  settle();
  ASSERT_EQ(s.schema.databases.size(), 1u);
  EXPECT_EQ(s.schema.databases[0].source_path, own.string());
  auto before = s.schema.databases[0].tables;
  ASSERT_EQ(before.size(), 2u);
  s.schema.databases[0].tables.erase(s.schema.databases[0].tables.begin());
  apply_table_edits(s, runner, before, status);
  settle();
  ASSERT_TRUE(s.consent_wanted);
  EXPECT_EQ(s.consent_wanted->table, "a");
  EXPECT_EQ(s.consent_wanted->path, own.string());
  EXPECT_EQ(s.schema.databases[0].tables.size(), 2u);  // back until the user agrees
  EXPECT_EQ(test::sqlite3(own, "SELECT count(*) FROM sqlite_master").out, "2\n");
  drop_confirmed_table(s, runner, s.schema.databases[0].id, "a", status);
  EXPECT_EQ(status, "TableForge: Updating the database file…");
  settle();
  EXPECT_EQ(test::sqlite3(own, "SELECT name FROM sqlite_master").out, "b\n");
  EXPECT_EQ(s.schema.databases[0].tables.size(), 1u);
}

// A table entry made in the list ("New table", Clone) is an entry only: deleting it, whatever its
// name, leaves the file's tables and rows alone, in a replica as in the user's own file; only an
// entry listed from the file drops its table (in the user's file once the user agreed).
TEST_F(Workbench, DeletingAnEntryDropsATableOnlyWhenTheEntryCameFromTheFile) {
  enum class Made { Plus, Clone, Listing };
  const std::string four_rows = "INSERT INTO sales VALUES (1),(2),(3),(4);";
  int n = 0;
  for (const bool own : {false, true})
    for (const Made made : {Made::Plus, Made::Clone, Made::Listing})
      for (const bool shared : {true, false}) {
        if (made == Made::Listing && !shared) continue;  // a listed entry bears its table's name
        SCOPED_TRACE(testing::Message() << (own ? "own file " : "replica ") << static_cast<int>(made) << " shared "
                                        << shared);
        const fs::path folder = dir / ("case" + std::to_string(++n));
        fs::create_directories(folder);
        std::vector<FileItem> items;
        if (own) {
          ASSERT_EQ(test::sqlite3(folder / "mine.db", "CREATE TABLE sales(x); " + four_rows).status, 0);
          items = file_items_from_paths({(folder / "mine.db").string()}).items;
        } else {
          test::write_file(folder / "sales.csv", "x\n1\n2\n3\n4\n");
          items = file_items_from_paths({(folder / "sales.csv").string()}).items;
        }
        merge_file_items(s.files.files, s.files.selected_file, items);
        ASSERT_TRUE(start_as_database(s, runner, items[0].id, status));
        settle();
        s.schema.selected_database = s.schema.databases.back().id;
        settle();
        DatabaseItem* db = find_database(s, s.schema.selected_database);
        ASSERT_TRUE(db && !db->tables.empty());
        ASSERT_EQ(db->tables[0].name, "sales");
        const std::string file = db->source_path;
        ASSERT_EQ(is_replica_path(*s.data_dir, file), !own);
        // The entry as it stands in the list (one made before names were checked, when shared).
        std::string entry_id = db->tables[0].id;
        if (made != Made::Listing) {
          TableItem entry = made == Made::Plus ? new_forge_table_item("") : duplicate_forge_table_item(db->tables[0], "");
          entry.name = shared ? "sales" : "fresh";
          entry.cloned_from.reset();
          entry_id = entry.id;
          db->tables.push_back(entry);
        }
        const auto before = db->tables;
        std::erase_if(db->tables, [&](const TableItem& t) { return t.id == entry_id; });
        status.clear();
        s.consent_wanted.reset();
        apply_table_edits(s, runner, before, status);
        settle();
        std::vector<std::string> consent;
        if (s.consent_wanted) consent.push_back(std::exchange(s.consent_wanted, std::nullopt)->table);
        const std::string left = test::sqlite3(file, "SELECT count(*) FROM sales").out;
        if (made != Made::Listing) {
          EXPECT_TRUE(consent.empty());
          EXPECT_EQ(left, "4\n");
          EXPECT_EQ(db->tables.size(), 1u);
          if (shared) {
            EXPECT_NE(status.find("the table of that name in the file is kept"), std::string::npos) << status;
          }
        } else if (own) {
          EXPECT_EQ(consent, (std::vector<std::string>{"sales"}));
          EXPECT_EQ(left, "4\n");
          drop_confirmed_table(s, runner, db->id, "sales", status);
          settle();
          EXPECT_EQ(test::sqlite3(file, "SELECT count(*) FROM sqlite_master").out, "0\n");
        } else {
          EXPECT_TRUE(consent.empty());
          EXPECT_EQ(test::sqlite3(file, "SELECT count(*) FROM sqlite_master").out, "0\n");
          EXPECT_TRUE(db->tables.empty());
        }
      }
}

// "New table" and renames of list entries refuse a name the database already has (letter case
// aside, as SQLite takes it); a Clone keeps its entry and says it is one; renaming a listed entry
// renames its table.
TEST_F(Workbench, NewEntriesTakeNoNameTheDatabaseHas) {
  fs::path own = dir / "mine.db";
  ASSERT_EQ(test::sqlite3(own, "CREATE TABLE sales(x); CREATE TABLE \"order items\"(y); INSERT INTO sales VALUES (1);").status, 0);
  merge_file_items(s.files.files, s.files.selected_file, file_items_from_paths({own.string()}).items);
  ASSERT_TRUE(start_as_database(s, runner, s.files.files[0].id, status));
  settle();
  DatabaseItem& db = s.schema.databases.at(0);
  ASSERT_EQ(db.tables.size(), 2u);
  // Only "sales" is listed: "order items" was made in the file after the list was read.
  std::erase_if(db.tables, [](const TableItem& t) { return t.name == "order items"; });
  for (const char* taken : {"sales", "order items", "SALES", "Order Items"}) {  // letter case aside, one table
    auto before = db.tables;
    db.tables.push_back(new_forge_table_item(taken));
    status.clear();
    apply_table_edits(s, runner, before, status);
    settle();
    EXPECT_EQ(db.tables.size(), 1u) << taken;
    EXPECT_NE(status.find(std::string("A table named '") + taken + "' is already"), std::string::npos) << status;
  }
  auto before = db.tables;
  db.tables.push_back(duplicate_forge_table_item(db.tables[0], "sales copy"));
  status.clear();
  apply_table_edits(s, runner, before, status);
  settle();
  ASSERT_EQ(db.tables.size(), 2u);
  EXPECT_FALSE(db.tables[1].cloned_from);
  EXPECT_NE(status.find("Cloned 'sales' as the list entry 'sales copy' only"), std::string::npos) << status;
  // The clone's entry is renamed as an entry: not onto a table's name, and never in the file.
  for (const char* name : {"order items", "sales", "Sales", "report"}) {
    before = db.tables;
    db.tables[1].name = name;
    apply_table_edits(s, runner, before, status);
    settle();
    EXPECT_EQ(db.tables[1].name, std::string(name) == "report" ? "report" : "sales copy");
  }
  before = db.tables;
  db.tables[0].name = "orders";
  apply_table_edits(s, runner, before, status);
  settle();
  EXPECT_EQ(test::sqlite3(own, "SELECT name FROM sqlite_master ORDER BY name").out, "order items\norders\n");
}

// Databases › rename and delete move or remove only the data folder's own replicas; a SQLite file
// the user bound where it lies stays where it is, also in a folder named like the replica folder
// or reached through a link into it.
TEST_F(Workbench, BoundFilesAreNeverMovedOrDeleted) {
  fs::create_directories(dir / "elsewhere" / kReplicaFolder);
  fs::create_directories(replicas());
  fs::create_directory_symlink(replicas(), dir / "through");
  const fs::path foreign = dir / "elsewhere" / kReplicaFolder / "own.db";
  const fs::path linked = dir / "through" / "linked.db";
  for (const fs::path& p : {foreign, linked}) {
    ASSERT_EQ(test::sqlite3(p, "CREATE TABLE t(x); INSERT INTO t VALUES (1);").status, 0);
    merge_file_items(s.files.files, s.files.selected_file, file_items_from_paths({p.string()}).items);
    ASSERT_TRUE(start_as_database(s, runner, s.files.selected_file.value(), status));
    settle();
  }
  std::string csv = add_file("q.csv", "a\n1\n");
  ASSERT_TRUE(start_as_database(s, runner, csv, status));
  settle();
  ASSERT_EQ(s.schema.databases.size(), 3u);
  const std::string replica = s.schema.databases[2].source_path;
  EXPECT_EQ(s.schema.databases[0].source_path, foreign.string());
  EXPECT_EQ(s.schema.databases[1].source_path, linked.string());
  auto before = s.schema.databases;
  for (DatabaseItem& d : s.schema.databases) d.name = "Renamed";
  apply_database_edits(s, runner, before, status);
  settle();
  EXPECT_EQ(s.schema.databases[0].source_path, foreign.string());
  EXPECT_EQ(s.schema.databases[1].source_path, linked.string());
  EXPECT_EQ(fs::path(s.schema.databases[2].source_path), replicas() / "Renamed.sqlite");
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(replicas() / "linked.db"));
  before = s.schema.databases;
  const std::string moved = s.schema.databases[2].source_path;
  s.schema.databases.clear();
  apply_database_edits(s, runner, before, status);
  settle();
  EXPECT_EQ(test::sqlite3(foreign, "SELECT count(*) FROM t").out, "1\n");
  EXPECT_EQ(test::sqlite3(linked, "SELECT count(*) FROM t").out, "1\n");
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(replica));
}

TEST_F(Workbench, SampleQueryBecomesTheViewAndSavedQueryReopensItsTable) {
  std::string id = add_file("people.csv", "name,age\nann,31\nbob,42\ncy,27\n");
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  start_sample_sql(s, runner, "SELECT name FROM people WHERE age > 30; DELETE FROM people;", "TableForge Sample", status);
  settle();
  ASSERT_TRUE(s.active_query);
  EXPECT_NE(status.find("Only the first statement ran"), std::string::npos) << status;
  EXPECT_EQ(s.sample.columns, (std::vector<std::string>{"name"}));
  EXPECT_EQ(s.sample.total_rows, 2u);
  save_query_from_editor(s, "SELECT age FROM people", status);
  ASSERT_EQ(s.queries.queries.size(), 1u);
  EXPECT_EQ(s.queries.queries[0].name, "people copy");
  EXPECT_EQ(s.queries.queries[0].database, "people");

  // Another database is made and selected (its import ending leaves the selection alone); opening
  // the query brings its database and table back.
  std::string other = add_file("other.csv", "k\n1\n");
  ASSERT_TRUE(start_as_database(s, runner, other, status));
  settle();
  ASSERT_EQ(s.schema.selected_database, s.schema.databases[0].id);
  s.schema.selected_database = s.schema.databases[1].id;
  settle();
  open_saved_query(s, s.queries.queries[0].id, status);
  EXPECT_EQ(s.editor.sql, "SELECT age FROM people");
  EXPECT_FALSE(s.active_query);
  settle();
  EXPECT_EQ(s.schema.selected_database, s.schema.databases[0].id);
  EXPECT_EQ(selected_table(s)->name, "people");
  EXPECT_EQ(s.queries.queries[0].run_status, QueryRunStatus::Done);
  EXPECT_EQ(s.sample.total_rows, 3u);
}

// A query's own ORDER BY holds until the user sorts: no default sort on its first column.
TEST_F(Workbench, AQueryKeepsItsOwnOrderUntilTheUserSorts) {
  std::string id = add_file("towns.csv", "city,n\nAda,1\nBree,3\nCove,2\n");
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  start_sample_sql(s, runner, "SELECT city, n FROM towns ORDER BY CAST(n AS INTEGER) DESC", "TableForge Sample", status);
  settle();
  ASSERT_TRUE(s.active_query) << status;
  auto cities = [&] {
    std::string out;
    for (const auto& r : s.sample.rows) out += r.at(0) + " ";
    return out;
  };
  EXPECT_EQ(cities(), "Bree Cove Ada ");
  EXPECT_EQ(std::count_if(s.view.sort.begin(), s.view.sort.end(), [](const auto& r) { return r.enabled; }), 0);
  // The user's sort applies.
  ASSERT_FALSE(s.view.sort.empty());
  s.view.sort.front() = {"city", true, false};
  settle();
  EXPECT_EQ(cities(), "Ada Bree Cove ");
}

// A JSON file "As database" is a source only: its table lists the one column "value" and the
// worksheet shows just that, never the file cut at its commas.
TEST_F(Workbench, JsonAsDatabaseShowsItsSingleValueColumn) {
  std::string json = "[";
  for (int i = 1; i <= 6; ++i)
    json += std::string(i > 1 ? ", " : "") + "{\"id\": " + std::to_string(i) + ", \"name\": \"n" + std::to_string(i) +
            "\", \"tags\": [\"a\", \"b\"]}";
  json += "]";
  std::string id = add_file("rows.json", json);
  ASSERT_TRUE(start_as_database(s, runner, id, status));
  settle();
  ASSERT_EQ(s.schema.databases.size(), 1u) << status;
  const DatabaseItem& db = s.schema.databases[0];
  ASSERT_EQ(db.tables.size(), 1u);
  EXPECT_EQ(db.tables[0].name, "document");
  EXPECT_EQ(s.sample.columns, (std::vector<std::string>{"value"}));
  EXPECT_TRUE(s.sample.rows.empty());
  EXPECT_EQ(s.sample.total_rows, 0u);
}

TEST_F(Workbench, BuilderCatalogueReadsMissingColumnsFromTheFile) {
  EXPECT_EQ(builder_table_picker(s).error(), "Select a database");
  fs::path own = dir / "cat.db";
  ASSERT_EQ(test::sqlite3(own, "CREATE TABLE a(x, y); CREATE TABLE b(z);").status, 0);
  DatabaseItem db = new_forge_database_item("cat");
  db.source_path = own.string();
  db.tables = {new_forge_table_item("a"), new_forge_table_item("b"), new_forge_table_item("gone")};
  db.tables[1].columns = {new_forge_column_item("stored")};
  db.selected_table = db.tables[1].id;
  s.schema.databases = {db};
  s.schema.selected_database = db.id;
  s.loaded_database = db.id;  // the list as given: no scan of the file replaces it
  // The file's columns are read by a job, never by the call that builds the catalogue (a frame's).
  testsupport::ReadThreads columns_read("table_forge table columns");
  auto first = builder_table_picker(s);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->table_list[0].second.empty()) << "not read yet";
  settle();
  auto c = builder_table_picker(s);
  const auto readers = columns_read.taken();
  ASSERT_FALSE(readers.empty());
  for (const auto& id : readers) EXPECT_NE(id, std::this_thread::get_id()) << "columns were read by the caller";
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->catalogue_key, db.id + "|" + own.string());
  ASSERT_EQ(c->table_list.size(), 3u);
  EXPECT_EQ(c->table_list[0].second, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(c->table_list[1].second, (std::vector<std::string>{"stored"}));
  EXPECT_TRUE(c->table_list[2].second.empty());
  EXPECT_EQ(c->selected_name, "b");
}

TEST_F(Workbench, OlderReplicasAreRebuiltFromTheirSourceOnce) {
  // A replica's stamp is read by a job, not by the frame that finds the file changed.
  testsupport::ReadThreads stamps_read("table_forge replica stamp");
  add_file("sales.csv", "region,total\nnorth,5\nsouth,7\n");
  fs::create_directories(replicas());
  struct Case {
    const char* name;
    int stamp;
    bool rebuilt;
  };
  const Case cases[] = {{"Sales copy", 2, true}, {"sales", 1, false}, {"SALES", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path replica = replicas() / (std::string("r") + std::to_string(c.stamp) + ".sqlite");
    ASSERT_EQ(test::sqlite3(replica, "CREATE TABLE sales(old TEXT); INSERT INTO sales VALUES ('x'); PRAGMA user_version = " +
                                         std::to_string(c.stamp) + ";").status,
              0);
    DatabaseItem db = new_forge_database_item(c.name);
    db.source_path = replica.string();
    db.tables = {table_item_from_scan("sales", {"old"})};
    db.selected_table = db.tables[0].id;
    s.schema.databases.push_back(db);
    s.schema.selected_database = db.id;
    status.clear();
    settle();
    settle();
    if (c.rebuilt) {
      EXPECT_EQ(test::sqlite3(replica, "PRAGMA user_version; SELECT * FROM sales;").out, "3\nnorth|5\nsouth|7\n");
      EXPECT_NE(status.find("Rebuilt Sales copy from sales.csv."), std::string::npos) << status;
      EXPECT_EQ(selected_table(s)->columns.front().name, "region");
      EXPECT_EQ(s.sample.columns, (std::vector<std::string>{"region", "total"}));
    } else {
      EXPECT_EQ(test::sqlite3(replica, "SELECT * FROM sales;").out, "x\n");
    }
  }
  const auto readers = stamps_read.taken();
  EXPECT_GE(readers.size(), 3u);
  for (const auto& id : readers) EXPECT_NE(id, std::this_thread::get_id()) << "a stamp was read in a frame";
}

}  // namespace
}  // namespace wd::table_forge
