// The Sync section headless: the Import dialog with a file from the fake file dialog, auto-mapping
// (Email takes EMAIL over an earlier email_address), the running job's progress, a second job on
// the same table refused while the first, detached, still runs and then reports; the worksheet
// grid's copy commands.
#include "panels/table_forge/sync_section.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "forge_panel_fixture.hpp"
#include "panels/table_forge/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/wait.hpp"
#include "panels/workspace/worksheet_table.hpp"
#include "wd/clipboard.hpp"

namespace wd::modules {
shell::ModuleEntry table_forge_entry();
}

namespace wd::panels::forge {
namespace {

using namespace std::chrono_literals;
namespace tf = table_forge;
namespace fs = std::filesystem;

struct SyncFixture {
  tf::test::TempDir dir;
  test::GuiHarness h{ImVec2(1280, 800)};
  jobs::JobRunner runner;
  dialogs::FakeDialogs dialogs;
  NoUploads uploads;
  textures::TextureCache textures{uploads, runner};
  std::string status;
  std::string agent_text;
  shell::ModulePanelArgs args{status, agent_text, runner, dialogs, textures};
  SyncDialogState st;
  SyncView view;
  bool draw_section = true;
  std::vector<tf::FinishedSync> applied;
  test::Body body = [this] {
    ImGui::BeginChild("tools", ImVec2(420, 0));
    poll_sync_jobs(st, args, {}, [this](const tf::FinishedSync& f) { applied.push_back(f); });
    if (draw_section) show_sync_section(st, view, args);
    ImGui::EndChild();
  };
  fs::path db = dir / "people.sqlite";

  SyncFixture() {
    set_current_lang(h.context(), AppLocale::En);
    auto made = tf::test::sqlite3(db, "CREATE TABLE people (Email TEXT, name TEXT, city TEXT, extra TEXT);"
                                      "INSERT INTO people VALUES ('old@x', 'Old', 'Rome', '');");
    EXPECT_EQ(made.status, 0) << made.out;
    view.target = tf::ReplicaTarget{db.string(), "people"};
    view.table = "people";
    view.columns = {"Email", "name", "city", "extra"};
    h.frame(body);
  }
  ~SyncFixture() {
    // A job still waiting on the test's pipe gets its end of file.
    struct stat info {};
    if (::stat((dir / "in.csv").c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
      int fd = ::open((dir / "in.csv").c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    runner.shutdown();
  }

  ImVec2 at(std::string_view text) {
    auto t = h.find_text(text);
    EXPECT_TRUE(t) << text;
    return t ? ImVec2(t->pos.x + 3, t->pos.y + t->size * 0.5f) : ImVec2(0, 0);
  }
  void double_click(std::string_view text) {
    const ImVec2 p = at(text);
    h.click(p, body);
    h.click(p, body);
  }
  template <class Pred>
  bool frames_until(Pred pred) {
    return h.frames_until(body, pred, std::chrono::minutes(2));
  }
};

TEST(SyncSection, ImportMapsDetachesRefusesAndStillReports) {
  SyncFixture f;
  tf::test::write_file(f.dir / "in.csv", "email_address,EMAIL,NAME,city\nz@z,a@x,Ann,Oslo\n");
  f.double_click("Import data");
  ASSERT_EQ(f.st.open_op, tf::SyncOp::Import);
  EXPECT_TRUE(f.h.find_text("Table: people"));
  EXPECT_EQ(f.st.mapping, (std::vector<std::string>{"", "", "", ""}));

  // The file comes from the file dialog; its header is read in a job and auto-mapped.
  f.dialogs.answer({f.dir / "in.csv"});
  f.h.click(f.at("Choose file…"), f.body);
  ASSERT_TRUE(f.frames_until([&] { return !f.st.headers.empty(); }));
  ASSERT_EQ(f.dialogs.requests().size(), 1u);
  const auto& filters = f.dialogs.requests()[0].filters;
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].name, "CSV (comma)");
  EXPECT_EQ(filters[0].extensions, (std::vector<std::string>{"csv", "txt"}));
  EXPECT_EQ(filters[1].name, "All files");
  EXPECT_EQ(f.st.mapping, (std::vector<std::string>{"EMAIL", "NAME", "city", ""}));
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("Loaded 4 source columns — review mapping"));
  EXPECT_TRUE(f.h.find_text("3 of 4 columns mapped"));
  EXPECT_TRUE(f.h.find_text("1 source column unused"));

  // The import job reads a pipe that stays empty until the test writes it: the job is running.
  fs::rename(f.dir / "in.csv", f.dir / "in.old");
  ASSERT_EQ(::mkfifo((f.dir / "in.csv").c_str(), 0600), 0);
  f.h.click(f.at("Import"), f.body);
  ASSERT_TRUE(f.st.jobs.busy());
  EXPECT_EQ(f.status, "TableForge: Import data…");
  f.h.frames(2, f.body);
  auto stage = f.h.find_text("Reading file…", false);
  if (!stage)
    for (const auto& t : f.h.drawn_texts()) ADD_FAILURE() << t.text;
  ASSERT_TRUE(stage);
  EXPECT_NE(stage->text.find("(0/0)"), std::string::npos) << stage->text;

  // A double-click on a card lets go of the job; a second job on the same table is refused.
  f.double_click("Clear table");
  ASSERT_EQ(f.st.open_op, tf::SyncOp::Clear);
  EXPECT_FALSE(f.st.jobs.busy());
  f.h.click(f.at("I understand — clear all rows"), f.body);
  ASSERT_TRUE(f.st.confirm_clear);
  f.h.click(f.at("Clear"), f.body);
  EXPECT_EQ(f.st.status.kind, SyncStatus::Kind::Error);
  EXPECT_EQ(f.st.status.text, "Another sync is already running.");
  EXPECT_EQ(f.status, "TableForge: Another sync is already running.");
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("Another sync is already running."));

  // The detached import ends and still reports on the status line; the Clear dialog keeps its own.
  {
    std::ofstream pipe(f.dir / "in.csv");
    pipe << "email_address,EMAIL,NAME,city\nz@z,a@x,Ann,Oslo\ny@y,b'x,\"Bo, Jr\",引\n";
  }
  ASSERT_TRUE(f.frames_until([&] { return !f.applied.empty(); }));
  EXPECT_EQ(f.status, "TableForge: Imported 2 rows into `people`");
  EXPECT_EQ(f.st.status.text, "Another sync is already running.");
  EXPECT_EQ(f.applied[0].outcome.rows, 2u);
  EXPECT_EQ(tf::test::sqlite3(f.db, "SELECT * FROM people ORDER BY rowid; PRAGMA integrity_check;").out,
            "old@x|Old|Rome|\na@x|Ann|Oslo|\nb'x|Bo, Jr|引|\nok\n");

  // Now the same table is free: Clear runs and its outcome shows in the dialog.
  f.h.click(f.at("Clear"), f.body);
  ASSERT_TRUE(f.frames_until([&] { return f.applied.size() == 2; }));
  EXPECT_EQ(f.st.status.kind, SyncStatus::Kind::Success);
  EXPECT_EQ(f.st.status.text, "Cleared 3 row(s) from `people`");
  EXPECT_EQ(tf::test::sqlite3(f.db, "SELECT count(*) FROM people;").out, "0\n");
}

// The dialog serves both modules and keeps "Replace (clear first)": Import in that mode asks once
// more, naming the table, and the question lapses when the table changes under it.
TEST(SyncSection, ReplaceAsksBeforeItEmptiesTheTable) {
  SyncFixture f;
  tf::test::write_file(f.dir / "in.csv", "Email,name\nn@x,New\n");
  f.double_click("Import data");
  f.dialogs.answer({f.dir / "in.csv"});
  f.h.click(f.at("Choose file…"), f.body);
  ASSERT_TRUE(f.frames_until([&] { return !f.st.headers.empty(); }));
  f.h.click(f.at("Replace (clear first)"), f.body);
  ASSERT_EQ(f.st.mode, tf::ImportMode::Replace);
  const std::string question =
      "Replace deletes every row of `people` before importing. This cannot be undone.";

  f.h.click(f.at("Import"), f.body);
  f.h.frame(f.body);
  EXPECT_FALSE(f.st.jobs.busy());
  EXPECT_TRUE(f.h.find_text(question));
  f.h.click(f.at("Cancel"), f.body);
  f.h.frame(f.body);
  EXPECT_FALSE(f.h.find_text(question));
  EXPECT_FALSE(f.st.jobs.busy());

  // Asked for one table, then another is shown (the other module's): no question, no job.
  f.h.click(f.at("Import"), f.body);
  ASSERT_TRUE(f.st.confirm_replace);
  const SyncView people = f.view;
  f.view.target = tf::ReplicaTarget{f.db.string(), "orders"};
  f.view.table = "orders";
  f.h.frames(2, f.body);
  EXPECT_FALSE(f.st.confirm_replace);
  EXPECT_FALSE(f.h.find_text("Replace"));
  f.view = people;
  f.h.frames(2, f.body);
  EXPECT_FALSE(f.h.find_text("Replace"));
  EXPECT_EQ(tf::test::sqlite3(f.db, "SELECT count(*) FROM people;").out, "1\n");

  // Confirmed: the table is emptied and filled from the file.
  f.h.click(f.at("Import"), f.body);
  f.h.frame(f.body);
  f.h.click(f.at("Replace"), f.body);
  ASSERT_TRUE(f.frames_until([&] { return !f.applied.empty(); }));
  EXPECT_EQ(tf::test::sqlite3(f.db, "SELECT Email, name FROM people;").out, "n@x|New\n");
}

// The one dialog serves both modules, but an opening in one is not shown in the other, and each
// opening starts from the form's defaults: no other module's mode, file or error.
TEST(SyncSection, EachOpeningStartsFromItsOwnDefaults) {
  SyncFixture f;
  tf::test::write_file(f.dir / "in.csv", "Email,name\nn@x,New\n");
  f.double_click("Import data");
  f.dialogs.answer({f.dir / "in.csv"});
  f.h.click(f.at("Choose file…"), f.body);
  ASSERT_TRUE(f.frames_until([&] { return !f.st.headers.empty(); }));
  f.h.click(f.at("Replace (clear first)"), f.body);
  ASSERT_EQ(f.st.mode, tf::ImportMode::Replace);
  f.st.status = {SyncStatus::Kind::Error, "the last error"};
  f.h.frame(f.body);
  ASSERT_TRUE(f.h.find_text("the last error"));

  // SqlPier's section on a live table: the dialog opened for TableForge is not there.
  const SyncView forge = f.view;
  f.view.target = sql_pier::LiveTable{sql_pier::ConnectionParams{}, "lab", "orders", sql_pier::DbEngine::Mysql};
  f.view.table = "orders";
  f.view.columns = {"id", "total"};
  f.h.frames(2, f.body);
  EXPECT_FALSE(f.h.find_text("the last error"));
  EXPECT_FALSE(f.h.find_text("Table: orders"));
  f.double_click("Import data");
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("Table: orders"));
  EXPECT_EQ(f.st.mode, tf::ImportMode::Append);
  EXPECT_TRUE(f.st.source_path.empty());
  EXPECT_TRUE(f.st.headers.empty());
  EXPECT_EQ(f.st.mapping, (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(f.h.find_text("the last error"));

  // Back in TableForge: SqlPier's open dialog is not shown either.
  f.view = forge;
  f.h.frames(2, f.body);
  EXPECT_FALSE(f.h.find_text("Table: people"));
}

TEST(SyncSection, FormsEnableTheirActionOnlyWhenComplete) {
  SyncFixture f;
  f.double_click("Clone structure");
  EXPECT_EQ(f.st.new_name, "people_copy");
  f.st.new_name = "   ";
  f.h.frame(f.body);
  f.h.click(f.at("Create"), f.body);  // disabled: nothing starts
  EXPECT_FALSE(f.st.jobs.any_running());
  f.double_click("Rename table");
  EXPECT_EQ(f.st.new_name, "people");
  // A table that changed under the dialog is refused.
  f.st.new_name = "persons";
  f.view.table = "people2";
  f.view.columns = {"a"};
  f.h.frame(f.body);
  f.h.click(f.at("Rename"), f.body);
  EXPECT_EQ(f.st.status.text, "Selected table changed — reopen the dialog.");
  // No table: the form gives way to a notice.
  f.view = SyncView{};
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("Select a database table first."));
}

// TableForge's own section on the selected replica table: a clone is listed right after its
// source with the source's columns, a rename renames the entry, and the schema file follows.
TEST(ForgeSyncSection, OutcomesUpdateTheTableList) {
  test::TempDataHome home;
  SyncFixture f;
  sync_dialog_state() = SyncDialogState{};
  ForgePanel panel;
  tf::ForgeState& s = panel.state;
  s.stores_loaded = true;
  tf::DatabaseItem db = tf::new_forge_database_item("people");
  db.source_path = f.db.string();
  tf::TableItem people = tf::new_forge_table_item("people");
  for (const char* c : {"Email", "name", "city", "extra"}) people.columns.push_back(tf::new_forge_column_item(c));
  db.tables = {people, tf::new_forge_table_item("zeta")};
  db.selected_table = people.id;
  s.schema.databases = {db};
  s.schema.selected_database = db.id;
  bool draw = true;
  f.body = [&] {
    poll_forge_sync_jobs(panel, f.args);
    if (draw) show_forge_sync_section(panel, f.args);
  };
  f.h.frame(f.body);

  f.double_click("Clone structure");
  f.h.click(f.at("Create"), f.body);
  // The outcome is collected while another tab is shown.
  draw = false;
  ASSERT_TRUE(f.frames_until([&] { return !sync_dialog_state().jobs.any_running() && s.schema.databases[0].tables.size() == 3; }));
  const auto& tables = s.schema.databases[0].tables;
  EXPECT_EQ(tables[1].name, "people_copy");
  EXPECT_TRUE(tables[1].empty);
  ASSERT_EQ(tables[1].columns.size(), 4u);
  EXPECT_EQ(tables[1].columns[3].name, "extra");
  EXPECT_EQ(f.status, "TableForge: Created empty table `people_copy`");
  EXPECT_EQ(tf::test::sqlite3(f.db, "SELECT name FROM sqlite_master WHERE name = 'people_copy';").out, "people_copy\n");

  draw = true;
  f.h.frame(f.body);
  f.double_click("Rename table");
  sync_dialog_state().new_name = "persons";
  f.h.frame(f.body);
  f.h.click(f.at("Rename"), f.body);
  ASSERT_TRUE(f.frames_until([&] { return s.schema.databases[0].tables[0].name == "persons"; }));
  EXPECT_EQ(f.status, "TableForge: Renamed `people` → `persons`");
  EXPECT_TRUE(home.exists("table_forge_schema.json"));
  EXPECT_EQ(tf::load_schema_store().databases.at(0).tables.at(0).name, "persons");
  sync_dialog_state() = SyncDialogState{};
}

// Import data says why it cannot run: only with no table selected does it ask for one; a selected
// entry made by New table (no columns yet) and a table whose database has no file are named.
TEST(ForgeSyncSection, ImportTellsWhyItCannotRunOnTheSelection) {
  test::TempDataHome home;
  struct Case {
    const char* name;
    bool with_file;
    bool select_entry;  // the entry made by New table; else no table at all
    std::string notice;
  };
  const Case cases[] = {
      {"a New table entry", true, true, "Table `zeta` has no columns."},
      {"a database without its file", false, true, std::string(lookup_text(AppLocale::En, TextKey::no_source_file_linked_upload))},
      {"no table", true, false, "Select a database table first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncFixture f;
    sync_dialog_state() = SyncDialogState{};
    ForgePanel panel;
    tf::ForgeState& s = panel.state;
    s.stores_loaded = true;
    tf::DatabaseItem db = tf::new_forge_database_item("people");
    if (c.with_file) db.source_path = f.db.string();
    tf::TableItem people = tf::new_forge_table_item("people");
    for (const char* col : {"Email", "name"}) people.columns.push_back(tf::new_forge_column_item(col));
    tf::TableItem entry = tf::new_forge_table_item("zeta");
    if (c.select_entry) {
      db.tables = {people, entry};
      db.selected_table = entry.id;
    }
    s.schema.databases = {db};
    s.schema.selected_database = db.id;
    f.body = [&] { show_forge_sync_section(panel, f.args); };
    f.h.frame(f.body);
    f.double_click("Import data");
    f.h.frame(f.body);
    EXPECT_TRUE(f.h.find_text(c.notice)) << c.notice;
    if (c.select_entry) {
      EXPECT_FALSE(f.h.find_text("Select a database table first."));
    }
  }
  sync_dialog_state() = SyncDialogState{};
}

// A sync that ends after its database was renamed (its replica file moved by the rename's job)
// still lands in that database's table list: the outcome names the file where it lay.
TEST(ForgeSyncSection, OutcomeFollowsAReplicaMovedMeanwhile) {
  test::TempDataHome home;
  SyncFixture f;
  sync_dialog_state() = SyncDialogState{};
  ForgePanel panel;
  tf::ForgeState& s = panel.state;
  s.stores_loaded = true;
  s.data_dir = home.data();
  fs::create_directories(tf::replicas_folder(home.data()));
  tf::DatabaseItem db = tf::new_forge_database_item("people");
  const fs::path replica = tf::replica_path(home.data(), db.id);
  fs::copy_file(f.db, replica);
  db.source_path = replica.string();
  tf::TableItem people = tf::new_forge_table_item("people");
  for (const char* c : {"Email", "name", "city", "extra"}) people.columns.push_back(tf::new_forge_column_item(c));
  db.tables = {people};
  db.selected_table = people.id;
  s.schema.databases = {db};
  s.schema.selected_database = db.id;
  bool poll = false;
  f.body = [&] {
    if (poll) poll_forge_sync_jobs(panel, f.args);
    show_forge_sync_section(panel, f.args);
  };
  f.h.frame(f.body);
  f.double_click("Clone structure");
  f.h.click(f.at("Create"), f.body);
  // The clone ends on the file; before its outcome is taken, the database is renamed.
  f.runner.wait_idle();
  const auto before = s.schema.databases;
  s.schema.databases[0].name = "Renamed";
  tf::apply_database_edits(s, f.runner, before, f.status);
  tf::finish_replica_edits(s);
  const fs::path moved = tf::replicas_folder(home.data()) / "Renamed.sqlite";
  ASSERT_EQ(fs::path(s.schema.databases[0].source_path), moved);
  poll = true;
  ASSERT_TRUE(f.frames_until([&] { return s.schema.databases[0].tables.size() == 2; })) << f.status;
  EXPECT_EQ(s.schema.databases[0].tables[1].name, "people_copy");
  EXPECT_EQ(tf::test::sqlite3(moved, "SELECT name FROM sqlite_master WHERE name = 'people_copy';").out, "people_copy\n");
  sync_dialog_state() = SyncDialogState{};
}

// TableForge's state as the shell's module registry makes it, stepped the way the shell steps a
// module that is not shown: its background step, with the app's runner, and no frame of its own.
struct HiddenForge {
  shell::ModuleEntry entry = modules::table_forge_entry();
  jobs::JobRunner& runner;
  std::unique_ptr<shell::ModuleState> held;
  ForgePanel& panel;
  tf::ForgeState& s;

  HiddenForge(jobs::JobRunner& r, const fs::path& data)
      : runner(r), held(entry.create(r)), panel(static_cast<shell::detail::HeldState<ForgePanel>&>(*held).value),
        s(panel.state) {
    s.stores_loaded = true;
    s.data_dir = data;
    fs::create_directories(tf::replicas_folder(data));
  }
  tf::DatabaseItem& add(const std::string& name, const fs::path& from) {
    tf::DatabaseItem db = tf::new_forge_database_item(name);
    const fs::path replica = tf::replica_path(*s.data_dir, db.id);
    fs::copy_file(from, replica);
    db.source_path = replica.string();
    db.tables = {tf::new_forge_table_item("people")};
    s.schema.databases.push_back(db);
    return s.schema.databases.back();
  }
  void step() { entry.background(*held, false, runner); }
  bool settled() {
    return wd::testsupport::wait_until([&] {
      step();
      return !s.replica_edits.busy() && !s.table_edit_job.valid();
    }, std::chrono::minutes(2));
  }
};

// Renames and deletions queued behind a running file job go on while another module is shown:
// the files move and go, and the store names what is on disk.
TEST(ForgeHiddenFileEdits, QueuedRenameAndDeleteCompleteWhileHidden) {
  test::TempDataHome home;
  SyncFixture f;
  HiddenForge forge(f.runner, home.data());
  tf::ForgeState& s = forge.s;
  const std::string kept_id = forge.add("people", f.db).id;
  const std::string gone_path = forge.add("others", f.db).source_path;

  auto before = s.schema.databases;
  s.schema.databases[0].name = "Renamed";
  tf::apply_database_edits(s, f.runner, before, f.status);
  ASSERT_TRUE(s.replica_edits.job.valid());
  // While the rename's job is in, the deletion waits behind it.
  before = s.schema.databases;
  s.schema.databases.pop_back();
  tf::apply_database_edits(s, f.runner, before, f.status);
  ASSERT_FALSE(s.replica_edits.waiting.empty());

  ASSERT_TRUE(forge.settled());
  const fs::path moved = tf::replicas_folder(home.data()) / "Renamed.sqlite";
  EXPECT_TRUE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(gone_path));
  ASSERT_EQ(s.schema.databases.size(), 1u);
  EXPECT_EQ(fs::path(s.schema.databases[0].source_path), moved);
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    const auto stored = tf::load_schema_store().databases;
    return stored.size() == 1 && stored[0].id == kept_id && fs::path(stored[0].source_path) == moved;
  }, std::chrono::minutes(1)));
  EXPECT_FALSE(forge.panel.hidden_status.empty());
  sync_dialog_state() = SyncDialogState{};
}

// A rename of a database whose file a sync job writes waits for that job (the row shows busy and
// the status line says so), and moves the file once the job has ended, with what it wrote.
TEST(ForgeHiddenFileEdits, RenameWaitsBehindASyncWritingTheFile) {
  test::TempDataHome home;
  SyncFixture f;
  sync_dialog_state() = SyncDialogState{};
  HiddenForge forge(f.runner, home.data());
  tf::ForgeState& s = forge.s;
  const std::string replica = forge.add("people", f.db).source_path;

  // The import reads a pipe that stays empty until the test writes it: the job is running.
  const fs::path pipe_path = f.dir / "in.csv";
  ASSERT_EQ(::mkfifo(pipe_path.c_str(), 0600), 0);
  tf::SyncRequest request;
  request.op = tf::SyncOp::Import;
  request.target = tf::ReplicaTarget{replica, "people"};
  request.source_path = pipe_path.string();
  request.delimiter = ",";
  request.columns = {"Email", "name", "city", "extra"};
  request.mapping = {"EMAIL", "NAME", "city", ""};
  ASSERT_TRUE(sync_dialog_state().jobs.dispatch(f.runner, request, AppLocale::En));

  const auto before = s.schema.databases;
  s.schema.databases[0].name = "Renamed";
  tf::apply_database_edits(s, f.runner, before, f.status);
  forge.step();
  EXPECT_FALSE(s.replica_edits.job.valid()) << "the rename started under the running sync";
  EXPECT_EQ(s.replica_edits.waiting.size(), 1u);
  EXPECT_TRUE(s.schema.databases[0].busy);
  EXPECT_EQ(f.status, "TableForge: The rename waits for the job writing " + fs::path(replica).filename().string() +
                          " to end.");
  EXPECT_TRUE(fs::exists(replica));

  {
    std::ofstream pipe(pipe_path);
    pipe << "EMAIL,NAME,city\na@x,Ann,Oslo\n";
  }
  ASSERT_TRUE(forge.settled());
  const fs::path moved = tf::replicas_folder(home.data()) / "Renamed.sqlite";
  EXPECT_FALSE(fs::exists(replica));
  ASSERT_EQ(fs::path(s.schema.databases[0].source_path), moved);
  EXPECT_FALSE(s.schema.databases[0].busy);
  EXPECT_EQ(tf::test::sqlite3(moved, "SELECT * FROM people ORDER BY rowid; PRAGMA integrity_check;").out,
            "old@x|Old|Rome|\na@x|Ann|Oslo|\nok\n");
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    const auto stored = tf::load_schema_store().databases;
    return stored.size() == 1 && fs::path(stored[0].source_path) == moved;
  }, std::chrono::minutes(1)));
  (void)sync_dialog_state().jobs.poll();
  sync_dialog_state() = SyncDialogState{};
}

// The grid's copy commands: disabled without a selection, each copies its form and reports.
TEST(WorksheetCopyMenu, CopiesTheSelectionInThreeForms) {
  test::GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  const std::vector<std::string> columns{"id", "name"};
  workspace::Rows rows{{"1", "Ann"}, {"2", "Bo"}};
  workspace::RowsSource cells(rows);
  std::optional<workspace::CellRange> selection;
  std::string status;
  auto body = [&] {
    ImGui::OpenPopup("menu");
    if (ImGui::BeginPopup("menu")) {
      worksheet_copy_menu(selection.has_value(), selection, columns, cells, status, "TableForge");
      ImGui::EndPopup();
    }
  };
  h.frames(2, body);
  clipboard::set_text("untouched");
  h.click(ImVec2(h.find_text("Copy for Excel")->pos.x + 3, h.find_text("Copy for Excel")->pos.y + 5), body);
  EXPECT_EQ(clipboard::text(), "untouched");
  EXPECT_EQ(status, "");
  selection = workspace::CellRange{1, 1, 1, 1};
  h.frames(2, body);
  struct Case {
    const char* button;
    const char* status;
  } cases[] = {
      {"Copy for Excel", "TableForge: Copied selection for Excel."},
      {"Copy selected columns", "TableForge: Copied selected columns as JSON."},
      {"Copy full rows", "TableForge: Copied full rows as JSON."},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    h.frames(2, body);
    auto t = h.find_text(c.button);
    ASSERT_TRUE(t) << c.button;
    h.click(ImVec2(t->pos.x + 3, t->pos.y + 5), body);
    EXPECT_EQ(status, c.status);
    texts.push_back(clipboard::text());
  }
  EXPECT_EQ(texts[0], "name\r\nBo");
  EXPECT_NE(texts[1].find("\"name\""), std::string::npos);
  EXPECT_EQ(texts[1].find("\"id\""), std::string::npos);
  EXPECT_NE(texts[2].find("\"id\""), std::string::npos);
  EXPECT_NE(texts[2].find("Bo"), std::string::npos);
}

}  // namespace
}  // namespace wd::panels::forge
