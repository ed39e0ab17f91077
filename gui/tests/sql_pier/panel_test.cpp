// The SqlPier panel headless against a real PostgreSQL started for this program: a connection is
// tested with a wrong and a right password and opened, a 1,200-row table fills the worksheet with
// its first 500 rows, and a filter and a sort read it again; frames never wait on the server.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "db_servers.hpp"
#include "id_memory.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "panels/workspace/worksheet_windows.hpp"
#include "pier_panel_fixture.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/password.hpp"
#include "sql_pier/worksheet_refresh.hpp"
#include "wd/clipboard.hpp"

namespace wd::panels {
namespace {

namespace fs = std::filesystem;
namespace sp = sql_pier;

std::unique_ptr<test_db::PostgresServer> g_pg;

class Server : public ::testing::Environment {
 public:
  void SetUp() override {
    // Stores go to a private data folder.
    const fs::path home = fs::temp_directory_path() / ("sql_pier_panel_" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    auto s = test_db::PostgresServer::start();
    ASSERT_TRUE(s) << s.error();
    g_pg = std::move(*s);
    auto st = g_pg->run_sql("postgres",
                            "CREATE DATABASE shop;\n\\c shop\nCREATE TABLE items (id int PRIMARY KEY, name text);\n"
                            "INSERT INTO items SELECT g, 'item ' || g FROM generate_series(1, 1200) g;\n"
                            "CREATE TABLE runs (n serial PRIMARY KEY, at text);\n"
                            "CREATE TABLE samples (n serial PRIMARY KEY, v text);\n"
                            "INSERT INTO samples (v) VALUES ('one');");
    ASSERT_TRUE(st) << st.error();
  }
  void TearDown() override { g_pg.reset(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Server);

using Panel = PierPanelFixture;

// A click on the middle of the left edge of a drawn text.
void click_text(Panel& p, std::string_view text) {
  auto t = p.h.find_text(text);
  ASSERT_TRUE(t) << text;
  p.h.click(ImVec2(t->pos.x + 4, t->pos.y + t->size * 0.5f), p.body);
}

sp::ConnectionItem pg_connection(const std::string& password) {
  const auto& l = g_pg->login();
  sp::ConnectionItem c;
  c.id = "conn_test";
  c.name = "local pg";
  c.engine = sp::DbEngine::Postgres;
  c.host = l.host;
  c.port = l.port;
  c.user = l.user;
  c.password_enc = *sp::encrypt_password(password);
  return c;
}

TEST(PierPanel, TestWithWrongAndRightPassword) {
  ASSERT_TRUE(g_pg);
  Panel p;
  p.s.loaded = true;
  p.s.connections.connections.push_back(pg_connection("wrong"));
  p.h.frame(p.body);
  p.s.form.open = false;
  // The editor filled from the stored connection, tested with the wrong password.
  p.s.connections_list.edit_index = 0;
  p.h.frame(p.body);
  ASSERT_TRUE(p.s.form.open);
  EXPECT_EQ(p.s.form.password, "wrong");
  p.h.frames(2, p.body);
  auto click = [&](std::string_view text) { click_text(p, text); };
  click("Test connection");
  ASSERT_TRUE(p.frames_until([&] { return !p.s.form.message.empty(); }));
  EXPECT_TRUE(p.s.form.message_error);
  EXPECT_EQ(p.s.form.message.rfind("PostgreSQL connect: ", 0), 0u) << p.s.form.message;
  p.s.form.password = g_pg->login().password;
  p.h.frame(p.body);
  click("Test connection");
  ASSERT_TRUE(p.frames_until([&] { return !p.s.form.message.empty(); }));
  EXPECT_FALSE(p.s.form.message_error) << p.s.form.message;
  EXPECT_EQ(p.s.form.message, "Connection OK");
  // The fields are checked before anything is sent or stored: port, then host, then user.
  struct Case {
    int port;
    const char* host;
    const char* user;
    const char* want;
  };
  for (const Case& c : {Case{70000, " ", "", "Port must be a number."}, Case{5432, "  ", "", "Host is required."},
                        Case{5432, "h", " ", "User is required."}}) {
    p.s.form.port = c.port;
    p.s.form.host = c.host;
    p.s.form.user = c.user;
    p.h.frame(p.body);
    click("Test connection");
    EXPECT_EQ(p.s.form.message, c.want);
    EXPECT_TRUE(p.s.form.message_error);
    EXPECT_FALSE(p.s.test_job.valid());
    click("Save");
    EXPECT_EQ(p.s.form.message, c.want);
    EXPECT_EQ(p.s.connections.connections[0].host, g_pg->login().host);  // nothing stored
  }
}

TEST(PierPanel, OpenBrowseFilterAndSortALiveTable) {
  ASSERT_TRUE(g_pg);
  Panel p;
  p.s.loaded = true;
  p.s.connections.connections.push_back(pg_connection(g_pg->login().password));
  p.h.frames(3, p.body);
  auto open = p.h.find_text("Open connection");
  ASSERT_TRUE(open);
  p.h.click(ImVec2(open->pos.x + 4, open->pos.y + 6), p.body);
  ASSERT_TRUE(p.frames_until([&] { return !p.s.databases.empty(); }));
  const std::size_t catalogs = p.s.databases.size();
  EXPECT_EQ(p.status, "SqlPier: Connected — " + std::to_string(catalogs) + (catalogs == 1 ? " catalog" : " catalogs"));
  for (const auto& d : p.s.databases)
    if (d.name == "shop") p.s.selected_database = d.id;
  ASSERT_TRUE(p.s.selected_database);
  ASSERT_TRUE(p.frames_until([&] { return !p.s.tables.empty(); }));
  p.s.selected_table = p.s.tables.front().id;
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.total_row_count == 1200; }));
  EXPECT_EQ(p.s.live.loaded_rows.size(), 500u);
  EXPECT_EQ(p.s.live.column_names, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(p.s.live.loaded_rows.front()[0], "1");
  p.h.frame(p.body);
  EXPECT_TRUE(p.h.find_text("1200 rows · 2 cols (showing first 500)", false));

  // A filter and a descending sort, as the windows would apply them.
  auto& view = mem::memory(p.h.context()).get_or_insert<workspace::WorksheetView>(pier_worksheet_view_id());
  ASSERT_EQ(view.key, "conn_test|shop|items");
  view.filter.children.at(0).node = [] {
    workspace::FilterRule r;
    r.id = 2;
    r.field = "name";
    r.op = lists::FilterOp::Contains;
    r.value = "11";
    return r;
  }();
  view.sort = {{"id", true, true}};
  // ids holding "11": 11, 110-119, 211, 311 ... 1100-1199 and the others up to 1200.
  std::uint64_t expected = 0;
  for (int i = 1; i <= 1200; ++i) expected += std::to_string(i).find("11") != std::string::npos;
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.total_row_count == expected; }));
  EXPECT_EQ(p.s.live.loaded_rows.front()[0], "1199");
  // The toolbar tells what the view applies.
  p.h.frame(p.body);
  EXPECT_TRUE(p.h.find_text("Filter · on"));
  EXPECT_TRUE(p.h.find_text("Sort · 1"));
  EXPECT_TRUE(p.h.find_text("Fields"));
  EXPECT_EQ(p.s.connections.connections[0].last_table, std::optional<std::string>("items"));
}

std::optional<std::string> name_of(const std::vector<sp::DbListEntry>& list, const std::optional<std::string>& id) {
  for (const auto& e : list)
    if (id && e.id == *id) return e.name;
  return std::nullopt;
}

// Opening a connection picks its default database (no database was open on it yet) and the first
// table; coming back to it reopens the database and table last open there; a click on the
// database lists its tables anew, with the ones made on the server meanwhile.
TEST(PierPanel, OpeningAConnectionPicksItsDatabaseAndItsLastTable) {
  ASSERT_TRUE(g_pg);
  Panel p;
  p.s.loaded = true;
  auto conn = pg_connection(g_pg->login().password);
  conn.default_database = "shop";
  p.s.connections.connections.push_back(conn);
  auto other = pg_connection(g_pg->login().password);
  other.id = "conn_other";
  other.name = "other";
  other.databases = {"postgres"};
  p.s.connections.connections.push_back(other);
  p.s.connections.selected_connection = "conn_test";
  p.h.frames(3, p.body);
  auto click = [&](std::string_view text) { click_text(p, text); };
  click("Open connection");
  ASSERT_TRUE(p.frames_until([&] { return !p.s.databases.empty() && !p.s.tables.empty(); })) << p.status;
  ASSERT_GE(p.s.databases.size(), 2u);
  EXPECT_EQ(p.s.databases.front().name, "postgres");
  EXPECT_EQ(name_of(p.s.databases, p.s.selected_database), "shop");
  EXPECT_EQ(name_of(p.s.tables, p.s.selected_table), "items");

  for (const auto& t : p.s.tables)
    if (t.name == "runs") p.s.selected_table = t.id;
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.source_key == "conn_test|shop|runs"; }));
  p.s.connections.selected_connection = "conn_other";
  ASSERT_TRUE(p.frames_until([&] { return name_of(p.s.databases, p.s.selected_database) == "postgres"; }));
  p.s.connections.selected_connection = "conn_test";
  ASSERT_TRUE(p.frames_until([&] { return p.s.selected_table.has_value(); }));
  EXPECT_EQ(name_of(p.s.databases, p.s.selected_database), "shop");
  EXPECT_EQ(name_of(p.s.tables, p.s.selected_table), "runs");

  ASSERT_TRUE(g_pg->run_sql("shop", "CREATE TABLE made_later (x int);"));
  p.h.frames(2, p.body);
  auto has_table = [&](const char* name) {
    return std::any_of(p.s.tables.begin(), p.s.tables.end(), [&](const auto& t) { return t.name == name; });
  };
  EXPECT_FALSE(has_table("made_later"));
  click("shop");
  ASSERT_TRUE(p.frames_until([&] { return has_table("made_later") && !p.s.tables_job.running(); }));
  EXPECT_EQ(name_of(p.s.tables, p.s.selected_table), "runs");
  ASSERT_TRUE(g_pg->run_sql("shop", "DROP TABLE made_later;"));
}

// Opens the PostgreSQL connection and the shop.items table, with its first read done.
void open_items(Panel& p) {
  p.s.loaded = true;
  p.s.connections.connections.push_back(pg_connection(g_pg->login().password));
  p.s.connections.connections[0].databases = {"shop"};
  p.s.connections.selected_connection = "conn_test";
  p.h.frame(p.body);
  p.s.selected_database = p.s.databases.at(0).id;
  ASSERT_TRUE(p.frames_until([&] { return !p.s.tables.empty(); }));
  p.s.selected_table = p.s.tables.front().id;
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.total_row_count == 1200; }));
}

std::size_t primary_tab(Panel& p) { return mem::memory(p.h.context()).get_or<std::size_t>(content_tabs_id("sql_pier_primary"), 0); }
void show_primary_tab(Panel& p, std::size_t tab) {
  mem::memory(p.h.context()).insert<std::size_t>(content_tabs_id("sql_pier_primary"), tab);
  p.h.frame(p.body);
}

// The Sample tab: a template, Run selection makes the selected SQL the worksheet's source and
// shows the Worksheet once its rows are in; a failing run keeps the sample query that was
// there; Clear goes back to the table. The Builder's Run does the same for its SELECT.
TEST(PierPanel, SampleRunsAndTheBuilderFeedTheWorksheet) {
  ASSERT_TRUE(g_pg);
  Panel p;
  open_items(p);
  if (HasFatalFailure()) return;
  auto click = [&](std::string_view text) { click_text(p, text); };
  show_primary_tab(p, 2);
  click("First 200");
  EXPECT_EQ(p.s.sample_sql, "SELECT\n  \"id\",\n  \"name\"\nFROM \"items\"\nLIMIT 200;");

  // Run selection runs only the selected statement.
  p.s.sample_sql = "SELECT id, name FROM items WHERE id <= 3 ORDER BY id;\nSELECT 1;";
  p.s.sample_selection = " SELECT id, name FROM items WHERE id <= 3 ORDER BY id";
  p.h.frame(p.body);
  click("Run selection");
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.total_row_count == 3; })) << p.status;
  p.h.frame(p.body);
  EXPECT_EQ(p.status, "SqlPier Sample: query applied to Worksheet.");
  EXPECT_EQ(p.s.sample_applied, "SELECT id, name FROM items WHERE id <= 3 ORDER BY id");
  EXPECT_EQ(primary_tab(p), 0u);
  EXPECT_EQ(p.s.sample_sql, "SELECT id, name FROM items WHERE id <= 3 ORDER BY id;\nSELECT 1;");  // the editor keeps its text

  // A failing run is told and the working sample query stays.
  show_primary_tab(p, 2);
  p.s.sample_sql = "SELECT nope FROM items";
  p.h.frame(p.body);
  click("Run");
  ASSERT_TRUE(p.frames_until([&] { return p.s.sample_error.has_value() && !p.s.refresh_job.running(); })) << p.status;
  EXPECT_EQ(p.status.rfind("SqlPier Sample: ", 0), 0u) << p.status;
  EXPECT_NE(p.status.find("nope"), std::string::npos) << p.status;
  EXPECT_TRUE(p.s.sample_active);
  EXPECT_EQ(p.s.sample_applied, "SELECT id, name FROM items WHERE id <= 3 ORDER BY id");
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.total_row_count == 3 && !p.s.live.error; }));
  EXPECT_EQ(primary_tab(p), 2u);

  click("Clear");
  EXPECT_EQ(p.status, "SqlPier Sample: restored table view.");
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.total_row_count == 1200; }));

  // The Builder: the tables' columns come from a job; Add and Run feed the worksheet.
  show_primary_tab(p, 3);
  ASSERT_TRUE(p.frames_until([&] { return !p.s.builder_columns.empty(); }));
  p.h.frame(p.body);
  click("Add");
  EXPECT_EQ(p.status, "SqlPier Builder: added `items`.");
  click("Run");
  ASSERT_TRUE(p.frames_until([&] { return p.status == "SqlPier Builder: query applied to Worksheet."; })) << p.status;
  EXPECT_TRUE(p.s.sample_active);
  EXPECT_NE(p.s.sample_applied.find("\"items\""), std::string::npos) << p.s.sample_applied;
  EXPECT_EQ(p.s.sample_sql, p.s.sample_applied);
  EXPECT_EQ(p.s.live.total_row_count, 1200u);
  EXPECT_EQ(p.s.live.column_names, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(primary_tab(p), 0u);
}

// A Run runs the user's statement once: not again when the worksheet view takes the result's
// columns, not for a sort set on the result (the rows held are re-ordered), not after a failing
// Run (its error is told, the result on view stays). A statement that does not end is stopped on
// the server from the Sample footer.
TEST(PierPanel, ASampleStatementRunsOncePerRunAndCanBeStopped) {
  ASSERT_TRUE(g_pg);
  Panel p;
  open_items(p);
  if (HasFatalFailure()) return;
  const sp::ConnectionParams params{g_pg->login().host, g_pg->login().port, g_pg->login().user,
                                    g_pg->login().password, std::nullopt, sp::DbEngine::Postgres};
  auto server_text = [&](const std::string& sql) {
    auto r = sp::query_rows(params, "shop", sql, std::nullopt);
    return r && !r->rows.empty() ? r->rows[0][0] : std::string("?");
  };
  auto click = [&](std::string_view text) { click_text(p, text); };
  auto settle = [&] {
    // Frames until no job of the panel runs, twice over: the view syncs after the rows arrive.
    for (int i = 0; i < 2; ++i) {
      p.h.frame(p.body);
      ASSERT_TRUE(p.frames_until([&] { return !p.s.sample_job.running() && !p.s.refresh_job.running(); }));
    }
    p.h.frames(3, p.body);
  };
  show_primary_tab(p, 2);
  p.s.sample_sql = "INSERT INTO runs (at) SELECT 'run' FROM generate_series(1, 3) RETURNING n";
  p.h.frame(p.body);
  click("Run");
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.column_names == std::vector<std::string>{"n"}; })) << p.status;
  settle();
  EXPECT_EQ(p.status, "SqlPier Sample: query applied to Worksheet.");
  EXPECT_EQ(server_text("SELECT count(*) FROM runs"), "3");
  EXPECT_EQ(p.s.live.total_row_count, 3u);

  // A descending sort on the result re-orders the rows held.
  auto& view = mem::memory(p.h.context()).get_or_insert<workspace::WorksheetView>(pier_worksheet_view_id());
  view.sort = {{"n", true, true}};
  ASSERT_TRUE(p.frames_until([&] { return !p.s.live.loaded_rows.empty() && p.s.live.loaded_rows.front()[0] == "3"; }));
  settle();
  EXPECT_EQ(server_text("SELECT count(*) FROM runs"), "3");

  // A failing Run: its error is told, nothing runs again, the result stays on view.
  show_primary_tab(p, 2);
  p.s.sample_sql = "SELEC 1";
  p.h.frame(p.body);
  click("Run");
  ASSERT_TRUE(p.frames_until([&] { return p.s.sample_error.has_value(); })) << p.status;
  settle();
  EXPECT_NE(p.status.find("SELEC"), std::string::npos) << p.status;
  EXPECT_EQ(server_text("SELECT count(*) FROM runs"), "3");
  EXPECT_EQ(p.s.live.total_row_count, 3u);
  EXPECT_FALSE(p.s.live.error);
  EXPECT_EQ(p.s.live.loaded_rows.size(), 3u);

  // Stop: the statement ends on the server long before it would on its own.
  p.s.sample_sql = "SELECT pg_sleep(300)";
  p.h.frame(p.body);
  click("Run");
  const std::string sleeping =
      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%pg_sleep(300)%' AND pid <> "
      "pg_backend_pid()";
  ASSERT_TRUE(p.frames_until([&] { return server_text(sleeping) == "1"; }, 60000));
  EXPECT_TRUE(p.h.find_text("Running the statement…"));
  click("Stop");
  ASSERT_TRUE(p.frames_until([&] { return !p.s.sample_job.running(); }, 60000));
  p.h.frame(p.body);
  EXPECT_EQ(p.status, "SqlPier Sample: Statement stopped on the server.");
  // The server may name the stopped statement for a moment after answering it; it must go within
  // the bound, not run on for its 300 s.
  EXPECT_TRUE(p.frames_until([&] { return server_text(sleeping) == "0"; }, 60000)) << server_text(sleeping);
  EXPECT_EQ(p.s.live.total_row_count, 3u);  // the earlier result stays on view
}

// The Export tab of a sample statement writes the rows its Run held and never sends it again,
// counted on the server. A statement that returned no rows: the Worksheet says it ran and how
// many rows it changed, and its export is refused before the save dialog.
TEST(PierPanel, AnExportNeverSendsTheSampleStatementAgain) {
  ASSERT_TRUE(g_pg);
  Panel p;
  open_items(p);
  if (HasFatalFailure()) return;
  const sp::ConnectionParams params{g_pg->login().host, g_pg->login().port, g_pg->login().user,
                                    g_pg->login().password, std::nullopt, sp::DbEngine::Postgres};
  auto count = [&] {
    auto r = sp::query_rows(params, "shop", "SELECT count(*) FROM samples", std::nullopt);
    return r && !r->rows.empty() ? r->rows[0][0] : std::string("?");
  };
  auto click = [&](std::string_view text) { click_text(p, text); };
  auto run = [&](const std::string& sql) {
    show_primary_tab(p, 2);
    p.s.sample_sql = sql;
    p.h.frame(p.body);
    click("Run");
    ASSERT_TRUE(p.frames_until([&] { return p.s.sample_applied == sql && !p.s.sample_job.running() &&
                                            !p.s.refresh_job.running(); }))
        << p.status;
    p.h.frames(2, p.body);
  };
  // The first card's Export button: the "Export" drawn below the "CSV (comma)" title.
  auto export_csv = [&] {
    mem::memory(p.h.context()).insert<std::size_t>(content_tabs_id("sql_pier_secondary"), 1);
    p.h.frames(2, p.body);
    auto title = p.h.find_text("CSV (comma)");
    ASSERT_TRUE(title);
    std::optional<test::DrawnText> button;
    for (const auto& t : p.h.drawn_texts())
      if (t.text == "Export" && t.pos.y > title->pos.y - 8 && !button) button = t;
    ASSERT_TRUE(button);
    p.h.click(ImVec2(button->pos.x + 4, button->pos.y + 6), p.body);
  };
  const fs::path target = fs::temp_directory_path() / ("pier_sample_" + std::to_string(::getpid()) + ".csv");

  run("INSERT INTO samples (v) VALUES ('two')");
  if (HasFatalFailure()) return;
  EXPECT_EQ(count(), "2");
  EXPECT_EQ(p.status, "SqlPier Sample: The statement ran and changed 1 row(s).");
  EXPECT_TRUE(p.h.find_text("The statement ran and changed 1 row(s)."));
  p.dialogs.answer({target});
  export_csv();
  if (HasFatalFailure()) return;
  p.h.frames(3, p.body);
  EXPECT_EQ(p.status,
            "SqlPier: Export failed — The statement returned no rows, so there is nothing to export. It was not sent "
            "again.");
  EXPECT_TRUE(p.dialogs.requests().empty()) << "refused before the save dialog";
  EXPECT_EQ(count(), "2");

  run("INSERT INTO samples (v) VALUES ('three') RETURNING v");
  if (HasFatalFailure()) return;
  EXPECT_EQ(count(), "3");
  export_csv();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(p.frames_until([&] { return p.status.find("Exported") != std::string::npos; })) << p.status;
  EXPECT_EQ(p.status, "SqlPier: Exported 1 row to " + target.string());
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "v\nthree\n");
  EXPECT_EQ(count(), "3") << "the export sent the statement again";
  fs::remove(target);

  // A failing Run leaves the earlier result on view, but its rows are not the statement's: the
  // export is refused before the save dialog, and nothing is written.
  show_primary_tab(p, 2);
  p.s.sample_sql = "SELEC 1 AS first_run";
  p.h.frame(p.body);
  click("Run");
  ASSERT_TRUE(p.frames_until([&] { return p.s.sample_error.has_value() && !p.s.sample_job.running(); })) << p.status;
  p.h.frames(2, p.body);
  EXPECT_EQ(p.s.live.loaded_rows.size(), 1u) << "the earlier result stays on view";
  const std::size_t dialogs_before = p.dialogs.requests().size();
  export_csv();
  if (HasFatalFailure()) return;
  p.h.frames(3, p.body);
  EXPECT_EQ(p.status,
            "SqlPier: Export failed — Run the statement first: an export writes the rows its Run read and never sends "
            "it again.");
  EXPECT_EQ(p.dialogs.requests().size(), dialogs_before) << "refused before the save dialog";
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(count(), "3");
}

// A Run whose result goes past what a sample holds says so beside the Worksheet's count.
TEST(PierPanel, ARunCutAtTheSampleCapSaysSo) {
  ASSERT_TRUE(g_pg);
  Panel p;
  open_items(p);
  if (HasFatalFailure()) return;
  auto cut_note = [&] {
    for (const auto& t : p.h.drawn_texts())
      if (t.text.find("first 500,000 rows kept") != std::string::npos) return true;
    return false;
  };
  EXPECT_FALSE(cut_note());
  for (const std::size_t n : {sp::kSampleRowCap, sp::kSampleRowCap + 1}) {
    SCOPED_TRACE(n);
    show_primary_tab(p, 2);
    p.s.sample_sql = "SELECT g FROM generate_series(1, " + std::to_string(n) + ") g";
    p.h.frame(p.body);
    click_text(p, "Run");
    ASSERT_TRUE(p.frames_until([&] {
      return p.s.sample_applied == p.s.sample_sql && !p.s.sample_job.running() && !p.s.refresh_job.running() &&
             p.s.live.total_row_count == sp::kSampleRowCap;
    }, 120000))
        << p.status;
    show_primary_tab(p, 0);
    p.h.frames(2, p.body);
    EXPECT_EQ(cut_note(), n > sp::kSampleRowCap);
  }
}

// A sort set on a sample result belongs to that view: the table's own view does not take it, and
// a result keeps its statement's order until the user sorts it.
TEST(PierPanel, ASortStaysWithTheViewItWasSetOn) {
  ASSERT_TRUE(g_pg);
  Panel p;
  open_items(p);
  if (HasFatalFailure()) return;
  auto click = [&](std::string_view text) { click_text(p, text); };
  show_primary_tab(p, 2);
  p.s.sample_sql = "SELECT id, name FROM items WHERE id <= 5 ORDER BY id DESC";
  p.h.frame(p.body);
  click("Run");
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.total_row_count == 5 && !p.s.refresh_job.running(); })) << p.status;
  p.h.frames(3, p.body);
  ASSERT_TRUE(p.frames_until([&] { return !p.s.refresh_job.running(); }));
  EXPECT_EQ(p.s.live.loaded_rows.front()[0], "5") << "the statement's own order";
  EXPECT_TRUE(p.h.find_text("Sort"));
  EXPECT_FALSE(p.h.find_text("Sort · 1"));
  auto& view = mem::memory(p.h.context()).get_or_insert<workspace::WorksheetView>(pier_worksheet_view_id());
  view.sort = {{"name", true, false}};
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.loaded_rows.front()[0] == "1"; }));
  show_primary_tab(p, 2);
  click("Clear");
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.total_row_count == 1200 && !p.s.refresh_job.running(); }));
  p.h.frames(3, p.body);
  ASSERT_TRUE(p.frames_until([&] { return !p.s.refresh_job.running(); }));
  auto& table_view = mem::memory(p.h.context()).get_or_insert<workspace::WorksheetView>(pier_worksheet_view_id());
  EXPECT_EQ(table_view.sort, (std::vector<workspace::SortRule>{{"id", true, false}})) << "the table's default";
  EXPECT_EQ(p.s.live.loaded_rows.at(9)[0], "10");
}

// A table opens in the order its sort chip says ("Sort · 1", its first column ascending), also
// right after another table whose first column has the same name, with rows the server keeps
// out of that order (updated rows move to the end of the heap).
TEST(PierPanel, ATableOpensInTheOrderItsSortChipSays) {
  ASSERT_TRUE(g_pg);
  ASSERT_TRUE(g_pg->run_sql("shop",
                            "CREATE TABLE ord_a (k int, a text); CREATE TABLE ord_b (k int, b text);"
                            "INSERT INTO ord_a SELECT g, 'a' FROM generate_series(1, 5) g;"
                            "INSERT INTO ord_b SELECT g, 'b' FROM generate_series(1, 5) g;"
                            "UPDATE ord_a SET a = 'moved' WHERE k <= 2; UPDATE ord_b SET b = 'moved' WHERE k <= 2;"));
  Panel p;
  open_items(p);
  if (HasFatalFailure()) return;
  auto open_table = [&](const std::string& name) {
    for (const auto& t : p.s.tables)
      if (t.name == name) p.s.selected_table = t.id;
    ASSERT_EQ(name_of(p.s.tables, p.s.selected_table), name);
    // Frames until no read runs, twice over: the table's own view may ask for a second read.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(p.frames_until([&] {
        return p.s.live.title == "shop." + name && !p.s.refresh_job.running() && p.s.live.loaded_rows.size() == 5;
      })) << p.status;
      p.h.frames(3, p.body);
    }
  };
  auto keys = [&] {
    std::string out;
    for (const auto& r : p.s.live.loaded_rows) out += r.at(0) + " ";
    return out;
  };
  for (const char* name : {"ord_a", "ord_b"}) {
    SCOPED_TRACE(name);
    open_table(name);
    if (HasFatalFailure()) return;
    auto& view = mem::memory(p.h.context()).get_or_insert<workspace::WorksheetView>(pier_worksheet_view_id());
    EXPECT_EQ(view.sort, (std::vector<workspace::SortRule>{{"k", true, false}}));
    EXPECT_TRUE(p.h.find_text("Sort · 1"));
    EXPECT_EQ(keys(), "1 2 3 4 5 ");
  }
}

// The last table is kept per connection: picking another connection in the list does not write
// the first one's table into it, and each connection reopens its own.
TEST(PierPanel, EachConnectionKeepsItsOwnLastTable) {
  ASSERT_TRUE(g_pg);
  Panel p;
  p.s.loaded = true;
  auto first = pg_connection(g_pg->login().password);
  first.name = "pg first";
  first.databases = {"shop"};
  first.last_database = "shop";
  first.last_table = "items";
  auto second = pg_connection(g_pg->login().password);
  second.id = "conn_second";
  second.name = "pg second";
  second.databases = {"shop"};
  second.last_database = "shop";
  second.last_table = "samples";
  p.s.connections.connections = {first, second};
  p.s.connections.selected_connection = "conn_test";
  ASSERT_TRUE(p.frames_until([&] { return p.s.selected_table.has_value(); }));
  for (const auto& t : p.s.tables)
    if (t.name == "runs") p.s.selected_table = t.id;
  p.h.frames(2, p.body);
  ASSERT_EQ(p.s.connections.connections[0].last_table, std::optional<std::string>("runs"));
  auto click = [&](std::string_view text) { click_text(p, text); };
  click("pg second");
  // Listed anew for the connection picked: its tables, read in a job.
  auto listed_for = [&](const std::string& id) {
    return p.s.bound_connection == id && p.s.tables_key == id + "|shop" && !p.s.tables_job.running() &&
           p.s.selected_table.has_value();
  };
  ASSERT_TRUE(p.frames_until([&] { return listed_for("conn_second"); }));
  p.h.frames(2, p.body);
  EXPECT_EQ(name_of(p.s.tables, p.s.selected_table), "samples");
  EXPECT_EQ(p.s.connections.connections[1].last_table, std::optional<std::string>("samples"));
  EXPECT_EQ(p.s.connections.connections[0].last_table, std::optional<std::string>("runs"));
  click("pg first");
  ASSERT_TRUE(p.frames_until([&] { return listed_for("conn_test"); }));
  EXPECT_EQ(name_of(p.s.tables, p.s.selected_table), "runs");
  EXPECT_EQ(p.s.connections.connections[1].last_table, std::optional<std::string>("samples"));
}

// Picking another connection shows nothing of the previous one's: neither its table nor the rows
// a Run read there are on view, counted or exported under the connection picked, also while that
// one is not open yet and when it has a table of the same name.
TEST(PierPanel, PickingAnotherConnectionLeavesThePreviousOnesRowsBehind) {
  ASSERT_TRUE(g_pg);
  Panel p;
  open_items(p);
  if (HasFatalFailure()) return;
  auto unopened = pg_connection(g_pg->login().password);
  unopened.id = "conn_unopened";
  unopened.name = "pg unopened";
  auto second = pg_connection(g_pg->login().password);
  second.id = "conn_second";
  second.name = "pg second";
  second.databases = {"shop"};
  second.last_database = "shop";
  second.last_table = "samples";
  p.s.connections.connections.push_back(unopened);
  p.s.connections.connections.push_back(second);
  auto click = [&](std::string_view text) { click_text(p, text); };
  // A Run on the first connection's samples table.
  for (const auto& t : p.s.tables)
    if (t.name == "samples") p.s.selected_table = t.id;
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.source_key == "conn_test|shop|samples"; }));
  show_primary_tab(p, 2);
  p.s.sample_sql = "SELECT 'run on the first' AS origin";
  p.h.frame(p.body);
  click("Run");
  ASSERT_TRUE(p.frames_until([&] { return p.s.live_sample && !p.s.sample_job.running() && !p.s.refresh_job.running(); }))
      << p.status;
  show_primary_tab(p, 0);
  ASSERT_TRUE(p.h.find_text("run on the first"));

  // A connection not opened yet: an empty Worksheet, no title, no count, nothing to export.
  click("pg unopened");
  p.h.frames(3, p.body);
  EXPECT_EQ(p.s.bound_connection, std::optional<std::string>("conn_unopened"));
  EXPECT_FALSE(p.h.find_text("run on the first"));
  EXPECT_FALSE(p.h.find_text("origin"));
  EXPECT_TRUE(p.h.find_text("Select a connection, establish it, then pick a database and table."));
  EXPECT_TRUE(p.s.live.title.empty()) << p.s.live.title;
  EXPECT_TRUE(p.s.live.loaded_rows.empty());
  EXPECT_FALSE(p.s.sample_active);
  EXPECT_FALSE(p.s.sample_rows);

  // A connection with a table of the same name: its own rows come, never the Run's of the first.
  click("pg second");
  bool other_rows = false;
  ASSERT_TRUE(p.frames_until([&] {
    other_rows = other_rows || p.s.live.source_key.rfind("conn_test|", 0) == 0 || p.s.live_sample;
    return p.s.live.source_key == "conn_second|shop|samples" && !p.s.refresh_job.running();
  })) << p.status;
  EXPECT_FALSE(other_rows) << "the first connection's rows were on view under the second";
  EXPECT_FALSE(p.s.sample_rows);
  p.h.frames(2, p.body);
  EXPECT_FALSE(p.h.find_text("run on the first"));
  EXPECT_TRUE(p.h.find_text("one"));  // the samples table's row
}

// A connection picked while another one opens stays picked: the open's answer stores the other's
// catalogs and tells them, but neither moves the selection back nor rebuilds the lists on view.
TEST(PierPanel, AConnectionPickedWhileAnotherOpensStaysPicked) {
  ASSERT_TRUE(g_pg);
  Panel p;
  open_items(p);
  if (HasFatalFailure()) return;
  auto second = pg_connection(g_pg->login().password);
  second.id = "conn_second";
  second.name = "pg second";
  second.databases = {"shop"};
  second.last_database = "shop";
  second.last_table = "samples";
  p.s.connections.connections.push_back(second);
  p.h.frame(p.body);
  // A session that holds the catalog of databases keeps the open waiting until it lets go.
  const auto& l = g_pg->login();
  PGconn* hold = PQconnectdb(("host=" + l.host + " port=" + std::to_string(l.port) + " user=" + l.user +
                              " password=" + l.password + " dbname=postgres").c_str());
  ASSERT_EQ(PQstatus(hold), CONNECTION_OK) << PQerrorMessage(hold);
  PGresult* locked = PQexec(hold, "BEGIN; LOCK TABLE pg_database IN ACCESS EXCLUSIVE MODE");
  const bool held = PQresultStatus(locked) == PGRES_COMMAND_OK;
  PQclear(locked);
  ASSERT_TRUE(held) << PQerrorMessage(hold);
  click_text(p, "Open connection");
  p.h.frames(3, p.body);
  const bool waiting = p.s.open_job.running();
  click_text(p, "pg second");
  p.h.frame(p.body);
  PQfinish(hold);
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(p.frames_until([&] { return !p.s.open_job.valid(); })) << p.status;
  p.h.frames(3, p.body);
  EXPECT_EQ(p.s.connections.selected_connection, std::optional<std::string>("conn_second"));
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.source_key == "conn_second|shop|samples"; })) << p.status;
  EXPECT_EQ(p.s.bound_connection, std::optional<std::string>("conn_second"));
  EXPECT_EQ(p.s.live.source_key, "conn_second|shop|samples");
  EXPECT_NE(p.status.find("Connected"), std::string::npos) << p.status;
  const auto& first = p.s.connections.connections.front();
  EXPECT_NE(std::find(first.databases.begin(), first.databases.end(), "postgres"), first.databases.end());
}

// What is typed in the Sample editor while a connection's table list is read stays when the list
// lands and the program picks a table; a click on another table empties the editor, and one
// Ctrl+Z brings the text back.
TEST(PierPanel, TypedSampleSqlOutlivesATableListLandingAndAClickIsOneUndoAway) {
  ASSERT_TRUE(g_pg);
  Panel p;
  open_items(p);
  if (HasFatalFailure()) return;
  auto second = pg_connection(g_pg->login().password);
  second.id = "conn_second";
  second.name = "pg second";
  second.databases = {"shop"};
  second.last_database = "shop";
  second.last_table = "samples";
  p.s.connections.connections.push_back(second);
  show_primary_tab(p, 2);
  p.h.frames(2, p.body);  // the rail's lists take their rows' height from the frame after
  // A session holding the catalog of databases keeps the second connection's table list waiting.
  const auto& l = g_pg->login();
  PGconn* hold = PQconnectdb(("host=" + l.host + " port=" + std::to_string(l.port) + " user=" + l.user +
                              " password=" + l.password + " dbname=postgres").c_str());
  ASSERT_EQ(PQstatus(hold), CONNECTION_OK) << PQerrorMessage(hold);
  PGresult* locked = PQexec(hold, "BEGIN; LOCK TABLE pg_database IN ACCESS EXCLUSIVE MODE");
  const bool held = PQresultStatus(locked) == PGRES_COMMAND_OK;
  PQclear(locked);
  ASSERT_TRUE(held) << PQerrorMessage(hold);
  click_text(p, "pg second");
  p.h.frames(2, p.body);
  const bool waiting = p.s.tables_job.running();
  // Into the editor (its hint while empty), keys while the list is read.
  auto hint = p.h.find_text("Write SQL", false);
  ASSERT_TRUE(hint);
  p.h.click(ImVec2(hint->pos.x + 4, hint->pos.y + hint->size * 0.5f), p.body);
  p.h.type_text("SELECT v");
  p.h.frame(p.body);
  PQfinish(hold);
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.source_key == "conn_second|shop|samples"; })) << p.status;
  p.h.type_text(" FROM samples");
  p.h.frames(2, p.body);
  EXPECT_EQ(p.s.sample_sql, "SELECT v FROM samples");

  // A click on another table: the editor is emptied for it, one Ctrl+Z away from the text.
  show_primary_tab(p, 0);
  const auto table_row = [&](const std::string& name) {
    std::optional<test::DrawnText> row;
    for (const auto& t : p.h.drawn_texts())
      if (t.text == name && t.pos.x < 250) row = t;
    return row;
  };
  if (!table_row("items")) {
    click_text(p, "Tables");  // the folded Tables list opens
    p.h.frames(2, p.body);
  }
  const auto row = table_row("items");
  ASSERT_TRUE(row);
  p.h.click(ImVec2(row->pos.x + 4, row->pos.y + row->size * 0.5f), p.body);
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.source_key == "conn_second|shop|items"; })) << p.status;
  EXPECT_EQ(p.s.sample_sql, "");
  show_primary_tab(p, 2);
  hint = p.h.find_text("Write SQL", false);
  ASSERT_TRUE(hint);
  p.h.click(ImVec2(hint->pos.x + 4, hint->pos.y + hint->size * 0.5f), p.body);
  p.h.set_mods(true);
  p.h.press_key(ImGuiKey_Z, p.body);
  p.h.set_mods(false);
  p.h.frame(p.body);
  EXPECT_EQ(p.s.sample_sql, "SELECT v FROM samples");
}

// A saved query's row follows its opening: done once its table is on view; a table that is gone
// fails and is told once.
TEST(PierPanel, OpenedQueryShowsWhereItStands) {
  ASSERT_TRUE(g_pg);
  Panel p;
  open_items(p);
  if (HasFatalFailure()) return;
  p.s.queries_loaded = true;
  auto query = [](std::string id, std::string table) {
    sp::QueryItem q = sp::new_pier_query(id);
    q.id = std::move(id);
    q.connection_id = "conn_test";
    q.database = "shop";
    q.table = std::move(table);
    q.sql = "SELECT 1";
    return q;
  };
  p.s.queries.queries = {query("q_items", "items"), query("q_gone", "gone")};
  open_saved_query(p.s, p.s.queries.queries[0]);
  ASSERT_TRUE(p.frames_until([&] { return p.s.queries.queries[0].run_status == sp::QueryRunStatus::Done; }))
      << p.s.queries.queries[0].job_text;
  EXPECT_EQ(p.s.queries.queries[1].run_status, sp::QueryRunStatus::Idle);
  EXPECT_EQ(primary_tab(p), 2u);
  EXPECT_EQ(p.s.sample_sql, "SELECT 1");

  open_saved_query(p.s, p.s.queries.queries[1]);
  p.status.clear();
  ASSERT_TRUE(p.frames_until([&] { return p.s.queries.queries[1].run_status == sp::QueryRunStatus::Failed; }))
      << p.s.queries.queries[1].job_text;
  EXPECT_EQ(p.s.queries.queries[0].run_status, sp::QueryRunStatus::Idle);
  EXPECT_EQ(p.s.queries.queries[1].run_status, sp::QueryRunStatus::Failed);
  EXPECT_EQ(p.s.queries.queries[1].job_text, "Table 'gone' not found");
  EXPECT_EQ(p.status, "SqlPier: Table 'gone' not found.");
  p.status.clear();
  p.h.frames(2, p.body);
  EXPECT_EQ(p.status, "");  // told once
}

// The Schema tab: the CREATE text read in a job, SELECT of the table's columns, Copy.
TEST(PierPanel, SchemaShowsCreateAndSelectText) {
  ASSERT_TRUE(g_pg);
  Panel p;
  open_items(p);
  if (HasFatalFailure()) return;
  show_primary_tab(p, 1);
  ASSERT_TRUE(p.frames_until([&] { return !p.s.create_text.empty(); }));
  EXPECT_NE(p.s.create_text.find("CREATE TABLE"), std::string::npos) << p.s.create_text;
  EXPECT_NE(p.s.create_text.find("items"), std::string::npos) << p.s.create_text;
  auto click = [&](std::string_view text) { click_text(p, text); };
  click("SELECT");
  EXPECT_EQ(p.s.create_text, "SELECT\n  \"id\",\n  \"name\"\nFROM \"items\";");
  clipboard::set_text("untouched");
  click("Copy");
  EXPECT_EQ(clipboard::text(), p.s.create_text);
  EXPECT_EQ(p.status, "SqlPier Schema: copied SQL to clipboard.");
  click("CREATE");
  ASSERT_TRUE(p.frames_until([&] { return p.s.create_text.rfind("CREATE TABLE", 0) == 0; })) << p.s.create_text;
}

}  // namespace
}  // namespace wd::panels
