// The SqlPier panel headless against a real MariaDB started for this program: a table is opened
// and exported through the Export tab's cards with the fake save dialog (a cancelled dialog keeps
// the old file), the export lands in the History tab, and a saved query brings its connection,
// database, table and SQL back from another connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "db_servers.hpp"
#include "support/wait.hpp"
#include "id_memory.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "pier_panel_fixture.hpp"
#include "sql_pier/password.hpp"

namespace wd::panels {
namespace {

namespace fs = std::filesystem;
namespace sp = sql_pier;

std::unique_ptr<test_db::MariaDbServer> g_my;
fs::path g_home;

class Server : public ::testing::Environment {
 public:
  void SetUp() override {
    g_home = fs::temp_directory_path() / ("sql_pier_export_panel_" + std::to_string(::getpid()));
    fs::create_directories(g_home);
    ::setenv("XDG_DATA_HOME", (g_home / "data").c_str(), 1);
    auto s = test_db::MariaDbServer::start();
    ASSERT_TRUE(s) << s.error();
    g_my = std::move(*s);
    auto st = g_my->run_sql("mysql",
                            "CREATE DATABASE shop; USE shop;"
                            "CREATE TABLE items (id int PRIMARY KEY, name text, note text) CHARACTER SET utf8mb4;"
                            "INSERT INTO items VALUES (1, 'a,b', 'say \"hi\"'), (2, '中文', NULL), (3, 'x', 'l1\\nl2');"
                            "CREATE TABLE other (v int); INSERT INTO other VALUES (7);");
    ASSERT_TRUE(st) << st.error();
  }
  void TearDown() override {
    g_my.reset();
    std::error_code ec;
    fs::remove_all(g_home, ec);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Server);

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

sp::ConnectionItem my_connection(std::string id, std::string name) {
  const auto& l = g_my->login();
  sp::ConnectionItem c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.engine = sp::DbEngine::Mysql;
  c.host = l.host;
  c.port = l.port;
  c.user = l.user;
  c.password_enc = *sp::encrypt_password(l.password);
  c.databases = {"shop"};
  return c;
}

struct Panel : PierPanelFixture {
  Panel() {
    s.loaded = true;
    s.connections.connections = {my_connection("conn_a", "first"), my_connection("conn_b", "second")};
    s.connections.selected_connection = "conn_a";
  }

  void select_items() {
    h.frame(body);
    for (const auto& d : s.databases)
      if (d.name == "shop") s.selected_database = d.id;
    ASSERT_TRUE(frames_until([&] { return !s.tables.empty(); }));
    for (const auto& t : s.tables)
      if (t.name == "items") s.selected_table = t.id;
    ASSERT_TRUE(frames_until([&] { return s.live.total_row_count == 3; }));
  }
  void show_secondary_tab(std::size_t tab) {
    mem::memory(h.context()).insert<std::size_t>(content_tabs_id("sql_pier_secondary"), tab);
    h.frames(2, body);
  }
};

TEST(PierExportPanel, ExportThroughTheCardsAndTheHistory) {
  ASSERT_TRUE(g_my);
  Panel p;
  p.select_items();
  p.show_secondary_tab(1);
  const fs::path target = g_home / "items.csv";
  { std::ofstream(target) << "old"; }

  // The save dialog dismissed: nothing is written. The first card's Export button is the
  // "Export" drawn below the "CSV (comma)" title.
  auto title = p.h.find_text("CSV (comma)");
  ASSERT_TRUE(title);
  std::optional<test::DrawnText> card_export;
  for (const auto& t : p.h.drawn_texts())
    if (t.text == "Export" && t.pos.y > title->pos.y - 8 && !card_export) card_export = t;
  ASSERT_TRUE(card_export) << "the first card's Export button";
  p.dialogs.answer_cancel();
  p.h.click(ImVec2(card_export->pos.x + 4, card_export->pos.y + 6), p.body);
  ASSERT_TRUE(p.frames_until([&] { return p.status == "SqlPier: Export cancelled."; }));
  EXPECT_EQ(slurp(target), "old");

  // Agreed: the CSV replaces it.
  p.dialogs.answer({target});
  p.h.click(ImVec2(card_export->pos.x + 4, card_export->pos.y + 6), p.body);
  ASSERT_TRUE(p.frames_until([&] { return p.status.find("Exported") != std::string::npos; })) << p.status;
  EXPECT_EQ(p.status, "SqlPier: Exported 3 rows to " + target.string());
  EXPECT_EQ(slurp(target), "id,name,note\n1,\"a,b\",\"say \"\"hi\"\"\"\n2,中文,\n3,x,\"l1\nl2\"\n");

  p.show_secondary_tab(2);
  EXPECT_TRUE(p.h.find_text("items.csv"));
  EXPECT_TRUE(p.h.find_text("3 rows", false));
  ASSERT_EQ(p.s.exports.history.entries().size(), 1u);
  EXPECT_EQ(p.s.exports.history.entries()[0].bytes, fs::file_size(target));
}

// An export that ends while another module is shown is taken between frames: its file is in the
// history without a frame of SqlPier (leaving the program from the other module keeps it), and its
// outcome is told once SqlPier is shown again.
TEST(PierExportPanel, AnExportEndingWhileHiddenReachesTheHistory) {
  ASSERT_TRUE(g_my);
  Panel p;
  p.select_items();
  p.show_secondary_tab(1);
  const fs::path target = g_home / "hidden.csv";
  auto title = p.h.find_text("CSV (comma)");
  ASSERT_TRUE(title);
  std::optional<test::DrawnText> card_export;
  for (const auto& t : p.h.drawn_texts())
    if (t.text == "Export" && t.pos.y > title->pos.y - 8 && !card_export) card_export = t;
  ASSERT_TRUE(card_export);
  p.dialogs.answer({target});
  p.h.click(ImVec2(card_export->pos.x + 4, card_export->pos.y + 6), p.body);
  ASSERT_TRUE(p.frames_until([&] { return p.s.exports.job.valid(); })) << p.status;
  const std::size_t before = p.s.exports.history.entries().size();
  // Another module is shown from here on: only the steps between frames run.
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    panels::sql_pier_background(p.s, false);
    return !p.s.exports.job.valid();
  }));
  const auto& entries = p.s.exports.history.entries();
  ASSERT_EQ(entries.size(), before + 1);
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.path == target.string(); });
  ASSERT_NE(entry, entries.end());
  EXPECT_EQ(entry->rows, 3u);
  EXPECT_EQ(entry->bytes, fs::file_size(target));
  p.h.frame(p.body);
  EXPECT_EQ(p.status, "SqlPier: Exported 3 rows to " + target.string());
}

TEST(PierExportPanel, SavedQueryRestoredFromAnotherConnection) {
  ASSERT_TRUE(g_my);
  Panel p;
  p.select_items();
  p.s.sample_sql = "SELECT name FROM items WHERE id > 1";
  save_sample_as_query(p.s);
  EXPECT_EQ(p.s.status, "SqlPier: Saved 'items copy' to Queries.");
  ASSERT_EQ(p.s.queries.queries.size(), 1u);
  const sp::QueryItem saved = p.s.queries.queries[0];
  EXPECT_EQ(saved.connection_id, "conn_a");

  // Elsewhere: the second connection, nothing selected, other SQL.
  p.s.connections.selected_connection = "conn_b";
  p.s.sample_sql = "SELECT 1";
  p.h.frames(2, p.body);
  ASSERT_FALSE(p.s.selected_table);

  open_saved_query(p.s, saved);
  EXPECT_EQ(p.s.status, "SqlPier: Restored query 'items copy'.");
  EXPECT_EQ(p.s.connections.selected_connection, std::optional<std::string>("conn_a"));
  EXPECT_EQ(p.s.sample_sql, saved.sql);
  ASSERT_TRUE(p.frames_until([&] { return pier_selection(p.s).has_value(); }));
  EXPECT_EQ(pier_selection(p.s)->table, "items");
  EXPECT_EQ(stored_tab_selection("sql_pier_primary"), 2u);

  // The file keeps it for the next run.
  const auto reloaded = sp::load_queries();
  ASSERT_EQ(reloaded.queries.size(), 1u);
  EXPECT_EQ(reloaded.queries[0].sql, saved.sql);
}

}  // namespace
}  // namespace wd::panels
