// TableForge's panel driven headless over a private data folder: a CSV dropped on the files pane
// becomes a replica with "As database" and the worksheet shows its first 500 rows of 12,000; a
// filter and a sort change the rows; a Sample SELECT becomes the view; Schema shows the CREATE
// text; a saved query reopens its table.
#include "panels/table_forge/panel.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <mutex>
#include <thread>

#include "common/blocking_read.hpp"
#include "forge_panel_fixture.hpp"
#include "runner.hpp"
#include "support/read_threads.hpp"
#include "support/wait.hpp"
#include "table_forge/files.hpp"
#include "wd/drops.hpp"

namespace wd::panels::forge {
namespace {

using namespace std::chrono_literals;
namespace tf = table_forge;
namespace fs = std::filesystem;
using wd::testsupport::ReadThreads;

struct PanelFixture : ForgePanelFixture {
  PanelFixture() {
    also_busy = [](const tf::ForgeState& s) { return s.recipe_job.valid() || s.rebuild_job.valid(); };
  }
  // A CSV written to the files folder, dropped on the Files list and imported "As database" as the
  // only file there; the panel settled after.
  void import_one_csv(const std::string& name, const std::string& text) {
    tf::test::write_file(files / name, text);
    auto files_label = h.find_text("Files");
    ASSERT_TRUE(files_label);
    drops::push({(files / name).string()}, ImVec2(files_label->pos.x + 20, files_label->pos.y + 60));
    ASSERT_TRUE(h.frames_until(body, [&] { return panel.state.files.files.size() == 1u; }));
    panel.files_list.pending_action_id = panel.state.files.files[0].id;
    settle();
  }
};

std::string big_csv() {
  std::string csv = "\xEF\xBB\xBFid;city;amount\n";
  for (int i = 0; i < 12000; ++i)
    csv += std::to_string(i) + ";\"" + (i % 3 ? "Oslo" : "Rome; Lazio") + "\";" + std::to_string(i % 97) + "\n";
  return csv;
}

TEST(ForgePanel, DroppedCsvAsDatabaseThenFilterSortSampleSchemaAndSavedQuery) {
  PanelFixture f;
  f.settle();
  ReadThreads intakes("table_forge file intake");
  tf::test::write_file(f.files / "Sales.csv", big_csv());
  // The drop lands on the files list in the rail.
  auto files_label = f.h.find_text("Files");
  ASSERT_TRUE(files_label);
  drops::push({(f.files / "Sales.csv").string(), (f.files / "notes.txt").string()},
              ImVec2(files_label->pos.x + 20, files_label->pos.y + 60));
  // The dropped files are looked at by a job: they are listed once it landed.
  ASSERT_TRUE(f.h.frames_until(f.body, [&] { return f.panel.state.files.files.size() == 1u; }));
  EXPECT_EQ(f.panel.state.files.files[0].name, "Sales.csv");
  EXPECT_EQ(f.status, "TableForge: Added Sales.csv. To use it as a table: Edit file → Advanced → As database.")
      << "the status line says what the drop added and where a table is made of it";
  ASSERT_EQ(intakes.taken().size(), 1u);
  EXPECT_NE(intakes.taken()[0], std::this_thread::get_id()) << "the dropped files were read in a frame";
  EXPECT_TRUE(f.home.exists("table_forge_files.json"));

  // "As database" from the edit window's actions card.
  f.panel.files_list.pending_action_id = f.panel.state.files.files[0].id;
  f.settle();
  ASSERT_EQ(f.panel.state.schema.databases.size(), 1u);
  const tf::TableSample& sample = f.panel.state.sample;
  EXPECT_EQ(sample.columns, (std::vector<std::string>{"id", "city", "amount"}));
  EXPECT_EQ(sample.total_rows, 12000u);
  EXPECT_EQ(sample.rows.size(), 500u);
  EXPECT_TRUE(f.h.find_text("12000", false) || f.h.find_text("12,000", false));
  EXPECT_TRUE(f.h.find_text("Rome; Lazio"));  // the grid draws the cells
  const std::string replica = f.panel.state.schema.databases[0].source_path;
  EXPECT_EQ(tf::test::sqlite3(replica, "PRAGMA integrity_check; PRAGMA user_version;").out, "ok\n3\n");

  // A filter and a sort (as the Filter and Sort windows apply them) change the view.
  auto& view = f.panel.state.view;
  view.filter.children = {lists::FilterNode{lists::FilterCondition{7, "city", lists::FilterOp::Contains, "rome"}}};
  view.sort = {{"amount", true, true}, {"id", true, false}};
  f.settle();
  EXPECT_EQ(sample.total_rows, 4000u);
  // Both columns hold only numbers: they sort by value.
  auto peer = tf::test::sqlite3(replica,
                                "SELECT id, city, amount FROM Sales WHERE instr(lower(city), 'rome') > 0 "
                                "ORDER BY CAST(amount AS REAL) DESC, CAST(id AS REAL) ASC LIMIT 1");
  ASSERT_FALSE(sample.rows.empty());
  EXPECT_EQ(sample.rows[0][0] + "|" + sample.rows[0][1] + "|" + sample.rows[0][2] + "\n", peer.out);
  // The sort chip counts the rules the view sorts by: a disabled one and one on a column the
  // table lacks are not counted.
  EXPECT_TRUE(f.h.find_text("Sort · 2"));
  view.sort.push_back({"gone", true, false});
  view.sort[0].enabled = false;
  f.settle();
  EXPECT_TRUE(f.h.find_text("Sort · 1"));
  view.sort = {{"amount", true, true}, {"id", true, false}};
  f.settle();

  // A Sample SELECT becomes the view's source.
  set_forge_primary_tab(2);
  f.h.frame(f.body);
  f.panel.state.editor.sql = "SELECT city, count(*) AS n FROM Sales GROUP BY city;";
  f.h.frame(f.body);
  auto run = f.h.find_text("Run");
  ASSERT_TRUE(run);
  f.h.click(ImVec2(run->pos.x + 4, run->pos.y + 6), f.body);
  f.settle();
  ASSERT_TRUE(f.panel.state.active_query) << f.status;
  EXPECT_NE(f.status.find("query applied"), std::string::npos) << f.status;
  EXPECT_EQ(sample.columns, (std::vector<std::string>{"city", "n"}));
  EXPECT_EQ(sample.total_rows, 2u);  // a new source starts with fresh view settings
  view.filter.children = {lists::FilterNode{lists::FilterCondition{7, "city", lists::FilterOp::StartsWith, "OS"}}};
  f.settle();
  EXPECT_EQ(sample.total_rows, 1u);
  ASSERT_EQ(sample.rows.size(), 1u);
  EXPECT_EQ(sample.rows[0], (std::vector<std::string>{"Oslo", "8000"}));

  // Schema shows the CREATE text of the table.
  set_forge_primary_tab(1);
  f.settle();
  EXPECT_TRUE(f.h.find_text("CREATE TABLE", false));

  // A saved query, another database, and the query reopens its table.
  tf::save_query_from_editor(f.panel.state, "SELECT * FROM Sales", f.status);
  tf::test::write_file(f.files / "other.csv", "k\n1\n");
  drops::push({(f.files / "other.csv").string()}, ImVec2(files_label->pos.x + 20, files_label->pos.y + 60));
  // The dropped files are looked at by a job: they are listed once it landed.
  ASSERT_TRUE(f.h.frames_until(f.body, [&] { return f.panel.state.files.files.size() == 2u; }));
  f.panel.files_list.pending_action_id = f.panel.state.files.files[1].id;
  f.settle();
  ASSERT_EQ(f.panel.state.schema.databases.size(), 2u);
  // The import's end leaves the view on Sales; the user then picks the new one.
  EXPECT_EQ(tf::selected_database(f.panel.state)->name, "Sales");
  f.panel.state.schema.selected_database = f.panel.state.schema.databases[1].id;
  f.settle();
  EXPECT_EQ(tf::selected_database(f.panel.state)->name, "other");
  // The Sessions group of the rail lists the saved query; a click opens it.
  auto sessions = f.h.find_text("Sessions");
  ASSERT_TRUE(sessions);
  f.h.click(ImVec2(sessions->pos.x + 4, sessions->pos.y + 6), f.body);
  f.h.frames(2, f.body);
  auto row = f.h.find_text(f.panel.state.queries.queries[0].name);
  ASSERT_TRUE(row);
  f.h.click(ImVec2(row->pos.x + 4, row->pos.y + 6), f.body);
  f.settle();
  EXPECT_EQ(tf::selected_database(f.panel.state)->name, "Sales");
  EXPECT_EQ(tf::selected_table(f.panel.state)->name, "Sales");
  EXPECT_EQ(forge_primary_tab(), 2u);
  EXPECT_EQ(f.panel.state.editor.sql, "SELECT * FROM Sales");
  EXPECT_EQ(sample.total_rows, 12000u);
}

// The Schema tab reads a table's CREATE text by a job, never in a frame: it says it loads until
// the text lands, a text read for a table no longer selected never reaches the editor, and the
// text being edited stays until the user asks for the CREATE text again.
TEST(ForgePanel, SchemaTextIsReadByAJobForTheSelectedTable) {
  PanelFixture f;
  f.settle();
  tf::test::write_file(f.files / "first.csv", "alpha_col\n1\n");
  tf::test::write_file(f.files / "second.csv", "beta_col\n2\n");
  auto files_label = f.h.find_text("Files");
  ASSERT_TRUE(files_label);
  drops::push({(f.files / "first.csv").string(), (f.files / "second.csv").string()},
              ImVec2(files_label->pos.x + 20, files_label->pos.y + 60));
  // The dropped files are looked at by a job: they are listed once it landed.
  ASSERT_TRUE(f.h.frames_until(f.body, [&] { return f.panel.state.files.files.size() == 2u; }));
  EXPECT_EQ(f.status, "TableForge: Added 2 files. To use one as a table: Edit file → Advanced → As database.");
  for (const auto& file : std::vector(f.panel.state.files.files)) {
    f.panel.files_list.pending_action_id = file.id;
    f.settle();
  }
  auto& dbs = f.panel.state.schema.databases;
  ASSERT_EQ(dbs.size(), 2u);
  const auto db_id = [&](const std::string& name) {
    for (const auto& d : dbs)
      if (d.name == name) return d.id;
    return std::string();
  };

  ReadThreads reads("table_forge table DDL");
  f.panel.state.schema.selected_database = db_id("first");
  set_forge_primary_tab(1);
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("Loading…")) << "the frame that asks for the text does not wait for it";
  EXPECT_FALSE(f.h.find_text("CREATE TABLE", false));
  // Another table picked before the first text landed: only its own text shows.
  f.panel.state.schema.selected_database = db_id("second");
  f.settle();
  const std::string& text = f.panel.state.schema_editor.text;
  EXPECT_NE(text.find("beta_col"), std::string::npos) << text;
  EXPECT_EQ(text.find("alpha_col"), std::string::npos) << text;
  EXPECT_TRUE(f.h.find_text("CREATE TABLE", false));

  // What the user typed stays over frames; CREATE reads the table's text again.
  f.panel.state.schema_editor.text = "-- mine";
  f.h.frames(3, f.body);
  EXPECT_EQ(f.panel.state.schema_editor.text, "-- mine");
  auto create = f.h.find_text("CREATE");
  ASSERT_TRUE(create);
  f.h.click(ImVec2(create->pos.x + 4, create->pos.y + create->size / 2), f.body);
  f.settle();
  EXPECT_NE(f.panel.state.schema_editor.text.find("beta_col"), std::string::npos);
  // A CREATE read that fails keeps the text and says why.
  f.panel.state.schema_editor.text = "-- mine";
  const std::string replica = tf::selected_database(f.panel.state)->source_path;
  const std::string table = tf::selected_table(f.panel.state)->name;
  ASSERT_EQ(tf::test::sqlite3(replica, "ALTER TABLE \"" + table + "\" RENAME TO gone_away;").status, 0);
  f.h.click(ImVec2(create->pos.x + 4, create->pos.y + create->size / 2), f.body);
  f.settle();
  EXPECT_EQ(f.panel.state.schema_editor.text, "-- mine");
  EXPECT_NE(f.status.find("No CREATE statement found"), std::string::npos) << f.status;

  const auto threads = reads.taken();
  EXPECT_GE(threads.size(), 3u);
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id()) << "a CREATE text was read in a frame";
}

// Whether the selected database's file is there is learnt by a job, never by a frame: the tabs
// draw with no look at the disk, and a file removed meanwhile is noticed once a check has seen it
// (checks run while frames draw, at most once a second).
TEST(ForgePanel, FramesLookAtNoFileAndARemovedOneIsNoticed) {
  PanelFixture f;
  f.settle();
  f.import_one_csv("first.csv", "alpha_col\n1\n");
  if (HasFatalFailure()) return;
  ASSERT_EQ(f.panel.state.schema.databases.size(), 1u);
  const std::string replica = f.panel.state.schema.databases[0].source_path;

  ReadThreads checks("table_forge file check");
  for (std::size_t tab : {0u, 1u, 2u}) {
    set_forge_primary_tab(tab);
    f.settle();
    f.h.frames(3, f.body);
  }
  auto target = tf::resolve_selected_table(f.panel.state);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->first, replica);

  set_forge_primary_tab(1);
  fs::remove(replica);
  EXPECT_TRUE(f.h.frames_until(f.body, [&] {
    auto now = tf::resolve_selected_table(f.panel.state);
    return !now || now->first != replica;
  })) << "the removed file was never noticed";
  EXPECT_FALSE(checks.taken().empty()) << "no check ran";
  for (const auto& id : checks.taken()) EXPECT_NE(id, std::this_thread::get_id()) << "a frame looked at the disk";
}

// SELECT writes the table's stored columns at once; a table whose columns are not stored has them
// read from the file by a job, never by the frame of the click.
TEST(ForgePanel, SelectChipReadsMissingColumnsByAJob) {
  PanelFixture f;
  f.settle();
  f.import_one_csv("first.csv", "alpha_col,beta_col\n1,2\n");
  if (HasFatalFailure()) return;
  ASSERT_EQ(f.panel.state.schema.databases.size(), 1u);
  set_forge_primary_tab(1);
  f.settle();
  auto& table = f.panel.state.schema.databases[0].tables.at(0);
  const auto click_select = [&] {
    auto select = f.h.find_text("SELECT");
    ASSERT_TRUE(select);
    f.h.click(ImVec2(select->pos.x + 4, select->pos.y + select->size / 2), f.body);
  };
  ASSERT_FALSE(table.columns.empty());
  table.columns.resize(1);  // stored columns are used as they are
  click_select();
  EXPECT_EQ(f.panel.state.schema_editor.text, "SELECT\n  \"alpha_col\"\nFROM \"first\";");

  ReadThreads reads("table_forge table columns");
  table.columns.clear();
  click_select();
  f.settle();
  EXPECT_EQ(f.panel.state.schema_editor.text, "SELECT\n  \"alpha_col\",\n  \"beta_col\"\nFROM \"first\";");
  const auto threads = reads.taken();
  ASSERT_FALSE(threads.empty());
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id()) << "the columns were read in a frame";
}

// The grid marks a NULL cell, muted, apart from the empty text, which draws nothing; the marks
// come with the page the view's job reads.
TEST(ForgePanel, TheGridMarksNullApartFromTheEmptyText) {
  PanelFixture f;
  f.settle();
  f.import_one_csv("marks.csv", "id,note\nk1,a\nk2,b\n");
  if (HasFatalFailure()) return;
  ASSERT_EQ(f.panel.state.schema.databases.size(), 1u);
  // A Sample query with a NULL and an empty text becomes the view's source.
  set_forge_primary_tab(2);
  f.h.frame(f.body);
  f.panel.state.editor.sql =
      "SELECT id, CASE id WHEN 'k1' THEN NULL ELSE '' END AS note, '' AS other FROM marks ORDER BY id;";
  f.h.frame(f.body);
  auto run = f.h.find_text("Run");
  ASSERT_TRUE(run);
  f.h.click(ImVec2(run->pos.x + 4, run->pos.y + 6), f.body);
  f.settle();
  ASSERT_TRUE(f.panel.state.active_query) << f.status;
  set_forge_primary_tab(0);
  f.settle();
  ASSERT_EQ(f.panel.state.sample.rows.size(), 2u);
  std::vector<test::DrawnText> marks;
  for (const auto& t : f.h.drawn_texts())
    if (t.text == "NULL") marks.push_back(t);
  ASSERT_EQ(marks.size(), 1u) << "one NULL cell among three empty ones";
  auto header = f.h.find_text("note");
  auto one = f.h.find_text("k1");
  ASSERT_TRUE(header && one);
  EXPECT_NEAR(marks[0].pos.x, header->pos.x, 1.0f);
  EXPECT_NEAR(marks[0].pos.y, one->pos.y, 1.0f);
  EXPECT_NE(marks[0].colour, one->colour) << "the mark reads as a value";
}

// A person typing while an "As database" import ends keeps typing for the table they picked: a
// Sample query stays with its table (and is saved under it), and a table's Edit window stays open
// with the rename being typed. The new database is named in the status line.
TEST(ForgePanel, TypingAcrossAnImportEndingStaysWithThePickedTable) {
  PanelFixture f;
  f.settle();
  for (const char* name : {"Sales.csv", "b.csv", "c.csv"}) tf::test::write_file(f.files / name, big_csv());
  auto files_label = f.h.find_text("Files");
  ASSERT_TRUE(files_label);
  drops::push({(f.files / "Sales.csv").string(), (f.files / "b.csv").string(), (f.files / "c.csv").string()},
              ImVec2(files_label->pos.x + 20, files_label->pos.y + 60));
  // The dropped files are looked at by a job: they are listed once it landed.
  ASSERT_TRUE(f.h.frames_until(f.body, [&] { return f.panel.state.files.files.size() == 3u; }));
  const auto file_id = [&](const std::string& name) {
    for (const auto& file : f.panel.state.files.files)
      if (file.name == name) return file.id;
    return std::string();
  };
  f.panel.files_list.pending_action_id = file_id("Sales.csv");
  f.settle();
  ASSERT_EQ(tf::selected_database(f.panel.state)->name, "Sales");
  const std::string sales = f.panel.state.schema.selected_database.value();

  // Keys before, while and after the import of another file runs and ends.
  const auto type_across_import = [&](const std::string& file) {
    f.h.type_text("Q");
    f.h.frame(f.body);
    f.panel.files_list.pending_action_id = file_id(file);
    f.h.frame(f.body);
    bool typed = false;
    ASSERT_TRUE(f.h.frames_until(f.body, [&] {
      if (!typed && tf::import_running(f.panel.state)) {
        f.h.type_text("R");
        typed = true;
      }
      return typed && !f.panel.state.import_job.valid();
    }, std::chrono::minutes(2)));
    f.h.type_text("S");
    f.h.frames(2, f.body);
    EXPECT_EQ(f.panel.state.schema.selected_database, sales);
    EXPECT_NE(f.status.find(std::string("TableForge: ") + fs::path(file).stem().string()), std::string::npos) << f.status;
  };

  // The Sample editor: the keys go to the end of its first line.
  set_forge_primary_tab(2);
  f.settle();
  auto line = f.h.find_text("SELECT");  // the editor's first line
  ASSERT_TRUE(line);
  f.h.click(ImVec2(line->pos.x + 4, line->pos.y + line->size / 2), f.body);
  f.h.press_key(ImGuiKey_End, f.body);
  type_across_import("b.csv");
  ASSERT_EQ(f.panel.state.schema.databases.size(), 2u);
  ASSERT_NE(f.panel.state.editor.sql.find("QRS"), std::string::npos) << f.panel.state.editor.sql;
  tf::save_query_from_editor(f.panel.state, f.panel.state.editor.sql, f.status);
  ASSERT_FALSE(f.panel.state.queries.queries.empty());
  EXPECT_EQ(f.panel.state.queries.queries.back().database, "Sales");
  EXPECT_NE(f.panel.state.queries.queries.back().sql.find("QRS"), std::string::npos);

  // The table's Edit window: its row in the Tables list, between its heading and the Databases'.
  const auto tables_head = f.h.find_text("Tables"), databases_head = f.h.find_text("Databases");
  ASSERT_TRUE(tables_head && databases_head);
  std::optional<test::DrawnText> row;
  for (const auto& t : f.h.drawn_texts())
    if (t.text == "Sales" && t.pos.y > tables_head->pos.y && t.pos.y < databases_head->pos.y) row = t;
  ASSERT_TRUE(row);
  const ImVec2 at(row->pos.x + 4, row->pos.y + row->size / 2);
  f.h.click(at, f.body);
  f.h.click(at, f.body);
  ASSERT_TRUE(f.panel.tables_list.edit_index);
  // Into its name field (the window's text "Sales" right of the rail, under the title bar).
  std::optional<test::DrawnText> field;
  for (const auto& t : f.h.drawn_texts())
    if (t.text == "Sales" && t.pos.x > 300 && t.pos.y > 60) field = t;
  ASSERT_TRUE(field);
  f.h.click(ImVec2(field->pos.x + 4, field->pos.y + field->size / 2), f.body);
  f.h.press_key(ImGuiKey_End, f.body);
  type_across_import("c.csv");
  EXPECT_TRUE(f.panel.tables_list.edit_index) << "the Edit window closed";
  EXPECT_EQ(f.panel.tables_list.draft, "SalesQRS");
}

// A template or Format put in place of a typed Sample query leaves the typed text one Ctrl+Z away.
TEST(ForgePanel, ASampleQueryReplacedByAChipComesBackWithOneUndo) {
  for (const char* chip : {"Headers only", "Format SQL"}) {
    SCOPED_TRACE(chip);
    PanelFixture f;
    f.settle();
    f.import_one_csv("Small.csv", "id,city\n1,Oslo\n2,Rome\n");
    if (HasFatalFailure()) return;
    set_forge_primary_tab(2);
    f.settle();
    auto line = f.h.find_text("SELECT");  // the editor's first line
    ASSERT_TRUE(line);
    f.h.click(ImVec2(line->pos.x + 4, line->pos.y + line->size / 2), f.body);
    f.h.press_key(ImGuiKey_End, f.body);
    for (const char* key : {" ", "-", "-", " ", "m", "i", "n", "e"}) {
      f.h.type_text(key);
      f.h.frame(f.body);
    }
    const std::string typed = f.panel.state.editor.sql;
    ASSERT_NE(typed.find(" -- mine"), std::string::npos) << typed;
    const auto chip_text = f.h.find_text(chip);
    ASSERT_TRUE(chip_text);
    f.h.click(ImVec2(chip_text->pos.x + 4, chip_text->pos.y + chip_text->size / 2), f.body);
    f.h.frames(2, f.body);
    ASSERT_NE(f.panel.state.editor.sql, typed);
    line = f.h.find_text("SELECT");  // back into the editor
    ASSERT_TRUE(line);
    f.h.click(ImVec2(line->pos.x + 4, line->pos.y + line->size / 2), f.body);
    f.h.set_mods(true);
    f.h.press_key(ImGuiKey_Z, f.body);
    f.h.set_mods(false);
    f.h.frames(2, f.body);
    EXPECT_EQ(f.panel.state.editor.sql, typed);
  }
}


// The stores are read by a job, not by the first frame: that frame says it loads and offers
// nothing to edit, and the stored files are listed once the read lands.
TEST(ForgePanel, TheStoresAreReadOffTheFirstFrame) {
  PanelFixture f;
  tf::FilesStore stored;
  stored.files.push_back(tf::new_forge_file_item("kept.csv"));
  ASSERT_TRUE(tf::save_files_store(stored));
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return f.home.read("table_forge_files.json").find("kept.csv") != std::string::npos; }));
  {
    workspace::ExportHistory history(workspace::kTableForgeExportHistory);
    ASSERT_TRUE(history.add(workspace::make_export_history_entry((f.files / "out.csv").string(), 3, 12)));
  }
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return f.home.read("table_forge_export_history.json").find("out.csv") != std::string::npos; }));
  ReadThreads reads{"table_forge stores", "export history"};
  ForgePanel fresh;
  const test::Body body = [&] { show_table_forge(fresh, f.args); };
  f.h.frame(body);
  EXPECT_FALSE(fresh.state.stores_loaded);
  EXPECT_TRUE(f.h.find_text("Loading…")) << "the first frame does not wait for the stores";
  EXPECT_FALSE(f.h.find_text("kept.csv", false));
  ASSERT_TRUE(f.h.frames_until(body, [&] { return f.h.find_text("kept.csv", false).has_value(); }));
  ASSERT_EQ(fresh.state.files.files.size(), 1u);
  // The export history came with them: the History tab reads nothing.
  ASSERT_EQ(fresh.state.history.entries().size(), 1u);
  EXPECT_EQ(fresh.state.history.entries()[0].file_name, "out.csv");
  for (const char* what : {"table_forge stores", "export history"}) {
    const auto threads = reads.taken(what);
    ASSERT_EQ(threads.size(), 1u) << what;
    EXPECT_NE(threads[0], std::this_thread::get_id()) << what << " was read in a frame";
  }
}

TEST(ForgePanel, UploadWindowBrowsesThroughTheDialogService) {
  PanelFixture f;
  ReadThreads intakes("table_forge file intake");
  tf::test::write_file(f.files / "book.tsv", "a\tb\n1\t2\n");
  f.panel.files_list.new_open = true;
  f.h.frames(2, f.body);
  f.dialogs.answer({f.files / "readme.md"});
  auto browse = f.h.find_text("Browse…");
  ASSERT_TRUE(browse);
  f.h.click(ImVec2(browse->pos.x + 4, browse->pos.y + 6), f.body);
  // The picked file is looked at by a job; its answer is drawn in the frame that takes it.
  EXPECT_TRUE(f.h.frames_until(f.body, [&] { return f.panel.upload_message.has_value(); }));
  EXPECT_TRUE(f.panel.files_list.new_open);  // nothing acceptable: the window stays with its message
  EXPECT_TRUE(f.h.find_text("Drop an Excel, CSV, SQLite, or JSON file"));
  // A spreadsheet of a kind that is not read is told so by its kind.
  const std::pair<const char*, const char*> refused[] = {
      {"sheet.ods", "OpenDocument spreadsheets are not read; save as .xlsx"},
      {"sheet.XLSB", "Binary Excel workbooks (.xlsb) are not read; save as .xlsx"}};
  for (const auto& [name, text] : refused) {
    tf::test::write_file(f.files / name, "PK not read");
    f.dialogs.answer({f.files / name});
    f.panel.upload_message.reset();
    f.h.frames(3, f.body);  // the window back to its size without a message
    browse = f.h.find_text("Browse…");
    ASSERT_TRUE(browse);
    f.h.click(ImVec2(browse->pos.x + 4, browse->pos.y + 6), f.body);
    // Frames until the job's answer is taken: the message is drawn in that frame.
    const std::string_view head = std::string_view(text).substr(0, 20);
    EXPECT_TRUE(f.h.frames_until(f.body, [&] { return f.panel.upload_message.has_value(); }));
    EXPECT_TRUE(f.panel.files_list.new_open);
    EXPECT_EQ(f.panel.upload_message, std::optional<std::string>(text)) << name;
    EXPECT_TRUE(f.h.find_text(head, false)) << name;  // the line may wrap
    // The window grows for the message without waiting for input: while Browse… or Cancel lies
    // below its edge another frame is asked for, and they are inside soon after.
    bool inside = false;
    for (int frame = 0; frame < 4 && !inside; ++frame) {
      ImGuiWindow* window = nullptr;
      for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("###forge_upload_window") != std::string_view::npos) window = w;
      ASSERT_TRUE(window);
      inside = true;
      for (const char* button : {"Browse…", "Cancel"}) {
        auto t = f.h.find_text(button);  // none: wholly clipped away
        inside = inside && t && t->pos.y + t->size + 6 <= window->Pos.y + window->Size.y;
      }
      if (!inside) {
        EXPECT_TRUE(pending_repaint()) << name << ": the buttons are cut and no frame is asked for";
        clear_repaint_request();
        f.h.frame(f.body);
      }
    }
    EXPECT_TRUE(inside) << name;
  }
  f.dialogs.answer({f.files / "book.tsv"});
  browse = f.h.find_text("Browse…");
  ASSERT_TRUE(browse);
  f.h.click(ImVec2(browse->pos.x + 4, browse->pos.y + 6), f.body);
  EXPECT_TRUE(f.h.frames_until(f.body, [&] { return !f.panel.files_list.new_open; }));
  ASSERT_EQ(f.panel.state.files.files.size(), 1u);
  EXPECT_EQ(f.panel.state.files.selected_file, f.panel.state.files.files[0].id);
  // Each picked file was looked at off the window's thread.
  const auto threads = intakes.taken();
  EXPECT_EQ(threads.size(), 4u);
  for (const auto& t : threads) EXPECT_NE(t, std::this_thread::get_id()) << "a picked file was read in a frame";
}

TEST(ForgePanel, WorksheetChipsOpenTheViewWindows) {
  PanelFixture f;
  tf::test::write_file(f.files / "t.csv", "a,b\n1,2\n");
  f.panel.state.files.files = tf::file_items_from_paths({(f.files / "t.csv").string()}).items;
  f.panel.files_list.pending_action_id = f.panel.state.files.files[0].id;
  f.settle();
  ASSERT_EQ(f.panel.state.sample.total_rows, 1u);
  auto chip = f.h.find_text("Filter");
  ASSERT_TRUE(chip);
  f.h.click(ImVec2(chip->pos.x + 4, chip->pos.y + 6), f.body);
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.panel.state.view.filter_open);
  EXPECT_EQ(f.panel.state.view.filter_edit, f.panel.state.view.filter);
  EXPECT_FALSE(f.panel.state.view.sort_open);
}

TEST(ForgePanel, RecipeCardOpensItsDialogAndApplyAddsTheColumn) {
  PanelFixture f;
  tf::test::write_file(f.files / "people.csv", "full name,city\nAnn Lee,Oslo\nBo Ek,Rome\n");
  f.panel.state.files.files = tf::file_items_from_paths({(f.files / "people.csv").string()}).items;
  f.panel.files_list.pending_action_id = f.panel.state.files.files[0].id;
  f.settle();
  auto card = f.h.find_text("Split by delimiter");
  ASSERT_TRUE(card);
  const ImVec2 at(card->pos.x + 4, card->pos.y + 4);
  f.h.click(at, f.body);
  f.h.click(at, f.body);
  f.h.frames(2, f.body);
  ASSERT_TRUE(f.panel.recipes.open);
  EXPECT_EQ(f.panel.recipes.recipe.source_column, "full name");
  EXPECT_TRUE(f.h.find_text("New column: full name_1"));
  f.panel.recipes.recipe.delimiter = " ";
  f.panel.recipes.recipe.take_last = true;
  f.h.frames(2, f.body);
  auto apply = f.h.find_text("Apply");
  ASSERT_TRUE(apply);
  f.h.click(ImVec2(apply->pos.x + 4, apply->pos.y + 4), f.body);
  f.settle();
  EXPECT_FALSE(f.panel.recipes.open);
  EXPECT_NE(f.status.find("Added the column full name_1 to 2 row(s)."), std::string::npos) << f.status;
  EXPECT_EQ(f.panel.state.sample.columns, (std::vector<std::string>{"full name", "city", "full name_1"}));
  EXPECT_EQ(f.panel.state.sample.rows[1][2], "Ek");
}

// Join: one column is refused with the dialog left open; the order line follows the ticks and a
// delimiter choice joins the cells. Extract from JSON without a path is refused the same way.
TEST(ForgePanel, RecipeRefusalsKeepTheDialogAndJoinTakesItsDelimiterChoice) {
  PanelFixture f;
  tf::test::write_file(f.files / "people.csv", "full name,city\nAnn Lee,Oslo\nBo Ek,Rome\n");
  f.panel.state.files.files = tf::file_items_from_paths({(f.files / "people.csv").string()}).items;
  f.panel.files_list.pending_action_id = f.panel.state.files.files[0].id;
  f.settle();
  // The dialog draws after the grid, which shows the same column names: the last run is its.
  auto click = [&](std::string_view text, test::Timing timing = test::Timing::Quick) {
    std::optional<test::DrawnText> t;
    for (const auto& d : f.h.drawn_texts())
      if (d.text == text) t = d;
    ASSERT_TRUE(t) << text;
    f.h.click(ImVec2(t->pos.x + 1, t->pos.y + 4), f.body, timing);
    f.h.frames(2, f.body);
  };
  auto open_card = [&](std::string_view title) {
    auto card = f.h.find_text(title);
    ASSERT_TRUE(card) << title;
    const ImVec2 at(card->pos.x + 4, card->pos.y + 4);
    f.h.click(at, f.body);
    f.h.click(at, f.body);
    f.h.frames(2, f.body);
  };
  open_card("Extract from JSON");
  ASSERT_EQ(f.panel.recipes.open, tf::RecipeKind::ExtractJson);
  click("Apply");
  EXPECT_FALSE(f.panel.state.recipe_job.valid());
  EXPECT_EQ(f.status, "TableForge: Extract from JSON failed — JSON path formula is empty.");
  EXPECT_TRUE(f.panel.recipes.open);
  click("Cancel");
  EXPECT_FALSE(f.panel.recipes.open);

  open_card("Join columns");
  ASSERT_EQ(f.panel.recipes.open, tf::RecipeKind::Join);
  EXPECT_EQ(f.panel.recipes.recipe.join_columns, (std::vector<std::string>{"full name"}));
  EXPECT_TRUE(f.h.find_text("Order: full name"));
  click("Apply");
  EXPECT_FALSE(f.panel.state.recipe_job.valid());
  EXPECT_EQ(f.status, "TableForge: Join columns failed — Select at least two columns to join.");
  EXPECT_TRUE(f.panel.recipes.open);

  click("city", test::Timing::Held);
  EXPECT_TRUE(f.h.find_text("Order: full name \u2192 city"));
  click("|", test::Timing::Held);
  EXPECT_EQ(f.panel.recipes.join_delimiter, tf::JoinDelimiter::Pipe);
  for (const char* choice : {",", ";", "Tab"}) EXPECT_TRUE(f.h.find_text(choice)) << choice;
  click("Apply");  // the job may already be done within the click's frames
  f.settle();
  EXPECT_FALSE(f.panel.recipes.open);  // closed by the job's success
  ASSERT_EQ(f.panel.state.sample.columns.size(), 3u);
  EXPECT_EQ(f.panel.state.sample.rows[0][2], "Ann Lee|Oslo");
}

}  // namespace
}  // namespace wd::panels::forge
