// SqlPier's Scripts tab headless against a real PostgreSQL and MariaDB started for this program:
// on the selected live table, Fill blanks writes a value holding quotes, a backslash and CJK,
// Deduplicate keeps the highest id of each e-mail, a recipe adds a column, and the Sync dialog
// clones and renames the table; the lists follow, a job's outcome arrives while another tab is shown, and no frame
// waits on the server.
#include "panels/sql_pier/scripts_tab.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "db_servers.hpp"
#include "pier_panel_fixture.hpp"
#include "id_memory.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "panels/table_forge/sync_section.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/password.hpp"
#include "support/layout_check.hpp"

namespace wd::panels {
namespace {

namespace fs = std::filesystem;
namespace sp = sql_pier;
namespace tf = table_forge;

test_db::ServerPair g_servers;

constexpr const char* kRows =
    "INSERT INTO people VALUES (1, 'a@x', ''), (2, 'a@x', 'kept'), (3, 'b@x', NULL), (4, 'c@x', 'c'), "
    "(5, 'c@x', '');";

class Servers : public ::testing::Environment {
 public:
  void SetUp() override {
    const fs::path home = fs::temp_directory_path() / ("sql_pier_scripts_" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    auto pair = test_db::start_both(
        std::string("CREATE DATABASE shop;\n\\c shop\nCREATE TABLE people (id int PRIMARY KEY, email text, note text);\n") +
            kRows,
        std::string("CREATE DATABASE shop; USE shop; CREATE TABLE people (id int PRIMARY KEY, email text, note text) "
                    "CHARACTER SET utf8mb4; ") +
            kRows);
    ASSERT_TRUE(pair) << pair.error();
    g_servers = std::move(*pair);
  }
  void TearDown() override { g_servers = {}; }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Servers);

sp::ConnectionItem connection(sp::DbEngine engine) {
  const test_db::Login& l = engine == sp::DbEngine::Postgres ? g_servers.pg->login() : g_servers.my->login();
  sp::ConnectionItem c;
  c.id = "conn_live";
  c.name = "live";
  c.engine = engine;
  c.host = l.host;
  c.port = l.port;
  c.user = l.user;
  c.password_enc = *sp::encrypt_password(l.password);
  c.databases = {"shop"};
  return c;
}

struct Panel : PierPanelFixture {
  sp::ConnectionParams params;

  explicit Panel(sp::DbEngine engine) {
    forge::sync_dialog_state() = forge::SyncDialogState{};
    mem::memory(h.context()).insert<std::size_t>(content_tabs_id("sql_pier_secondary"), 0);  // Scripts
    s.loaded = true;
    s.connections.connections = {connection(engine)};
    s.connections.selected_connection = "conn_live";
    params = *sp::decrypt_password(s.connections.connections[0]);
  }
  ~Panel() {
    runner.shutdown();
    forge::sync_dialog_state() = forge::SyncDialogState{};
  }

  ImVec2 at(std::string_view text) {
    auto t = h.find_text(text);
    EXPECT_TRUE(t) << text;
    return t ? ImVec2(t->pos.x + 3, t->pos.y + t->size * 0.5f) : ImVec2(0, 0);
  }
  void click(std::string_view text) { h.click(at(text), body); }
  void double_click(std::string_view text) {
    const ImVec2 p = at(text);
    h.click(p, body);
    h.click(p, body);
  }
  void select_table(const std::string& name) {
    for (const auto& t : s.tables)
      if (t.name == name) s.selected_table = t.id;
  }
  // The table's rows as "id|email|note" lines in id order (NULL as "-").
  std::string rows(const std::string& table) {
    auto r = sp::query_rows(params, "shop",
                            "SELECT id, email, COALESCE(note, '-') FROM " + sp::quote_ident(params.engine, table) +
                                " ORDER BY id",
                            std::nullopt);
    if (!r) return "error: " + r.error();
    std::string out;
    for (const auto& row : r->rows) out += row[0] + "|" + row[1] + "|" + row[2] + "\n";
    return out;
  }
};

class ScriptsTab : public ::testing::TestWithParam<sp::DbEngine> {};

TEST_P(ScriptsTab, FillDedupeCloneAndRenameALiveTable) {
  ASSERT_TRUE(g_servers.pg && g_servers.my);
  Panel p(GetParam());
  p.h.frame(p.body);
  for (const auto& d : p.s.databases)
    if (d.name == "shop") p.s.selected_database = d.id;
  ASSERT_TRUE(p.frames_until([&] { return !p.s.tables.empty(); }));
  p.select_table("people");
  // The table's columns arrive in a job; then the tool cards show.
  ASSERT_TRUE(p.frames_until([&] { return p.h.find_text("Fill blanks").has_value(); }));

  // Fill blanks: the empty and NULL notes get a value that must arrive unchanged.
  const std::string value = "it's \\ \"x\" 中";
  p.double_click("Fill blanks");
  PierLiveTools& tools = pier_live_tools(p.s);
  ASSERT_EQ(tools.fill.open_mode, 0);
  tools.fill.request.column = "note";
  tools.fill.request.fill_value = value;
  p.h.frame(p.body);
  p.click("Apply");
  ASSERT_TRUE(p.frames_until([&] { return p.status.find("updated") != std::string::npos; })) << p.status;
  EXPECT_EQ(p.status, "SqlPier: Fill blanks — updated 3 cell(s) — live `shop.people`");
  EXPECT_EQ(tools.fill.open_mode, tf::kFillNone);  // a success closes the dialog
  EXPECT_EQ(p.rows("people"), "1|a@x|" + value + "\n2|a@x|kept\n3|b@x|" + value + "\n4|c@x|c\n5|c@x|" + value + "\n");

  // Deduplicate by e-mail keeping the largest id.
  p.double_click("ID ascending");
  ASSERT_TRUE(tools.dedupe.dialog_open);
  tools.dedupe.match_columns = {"email"};
  tools.dedupe.rule_kinds = {1};
  tools.dedupe.rule_columns[1] = "id";
  tools.dedupe.choices[1] = 0;  // keep max
  p.h.frame(p.body);
  p.click("Apply");
  ASSERT_TRUE(p.frames_until([&] { return p.status.find("Deduplicate") != std::string::npos; })) << p.status;
  EXPECT_EQ(p.status, "SqlPier: Deduplicate — removed 2 duplicate row(s)");
  EXPECT_FALSE(tools.dedupe.dialog_open);
  EXPECT_EQ(p.rows("people"), "2|a@x|kept\n3|b@x|" + value + "\n5|c@x|" + value + "\n");
  // The worksheet reads the changed table again.
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.total_row_count == 3 && !p.s.refresh_job.running(); }));

  // A recipe adds a column: the part of the e-mail before "@", split at a bound delimiter.
  p.double_click("Split by delimiter");
  ASSERT_TRUE(tools.recipes.open);
  tools.recipes.recipe.source_column = "email";
  tools.recipes.recipe.delimiter = "@";
  tools.recipes.recipe.suffix = "_user";
  p.h.frame(p.body);
  p.click("Apply");
  ASSERT_TRUE(p.frames_until([&] { return p.status.find("email_user") != std::string::npos; })) << p.status;
  EXPECT_EQ(p.status, "SqlPier: Added the column email_user to 3 row(s).");
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.column_names.size() == 4 && !p.s.refresh_job.running(); }));
  EXPECT_EQ(p.s.live.column_names.back(), "email_user");

  // Clone through the Sync dialog; its outcome arrives while the Export tab is shown.
  p.double_click("Clone structure");
  auto& sync = forge::sync_dialog_state();
  EXPECT_EQ(sync.new_name, "people_copy");
  p.click("Create");
  mem::memory(p.h.context()).insert<std::size_t>(content_tabs_id("sql_pier_secondary"), 1);
  ASSERT_TRUE(p.frames_until([&] {
    return std::any_of(p.s.tables.begin(), p.s.tables.end(), [](const auto& t) { return t.name == "people_copy"; });
  })) << p.status;
  EXPECT_EQ(p.status, "SqlPier: Created empty table `people_copy` from `shop.people` — live `shop.people`");
  EXPECT_EQ(p.rows("people_copy"), "");

  // Rename: the list entry and the selection follow, and the worksheet reads the table by its new name.
  mem::memory(p.h.context()).insert<std::size_t>(content_tabs_id("sql_pier_secondary"), 0);
  p.h.frame(p.body);
  p.double_click("Rename table");
  sync.new_name = "per sons";
  p.h.frame(p.body);
  p.click("Rename");
  ASSERT_TRUE(p.frames_until([&] { return pier_selection(p.s) && pier_selection(p.s)->table == "per sons"; }))
      << p.status;
  EXPECT_EQ(p.status, "SqlPier: Renamed `shop.people` → `shop.per sons` — live `shop.per sons`");
  EXPECT_EQ(p.rows("per sons"), "2|a@x|kept\n3|b@x|" + value + "\n5|c@x|" + value + "\n");
  ASSERT_TRUE(p.frames_until([&] { return p.s.live.title == "shop.per sons" && p.s.live.total_row_count == 3; }));
}

// Every card of the Scripts tab can be reached at the layout sizes: the list scrolls in its own
// area, down to the last Sync card.
TEST(ScriptsTabLayout, EveryCardCanBeReached) {
  ASSERT_TRUE(g_servers.pg);
  Panel p(sp::DbEngine::Postgres);
  p.h.frame(p.body);
  for (const auto& d : p.s.databases)
    if (d.name == "shop") p.s.selected_database = d.id;
  ASSERT_TRUE(p.frames_until([&] { return !p.s.tables.empty(); }));
  p.select_table("people");
  ASSERT_TRUE(p.frames_until([&] { return p.h.find_text("Fill blanks").has_value() && !p.s.refresh_job.running(); }));
  for (const test::LayoutCase& c : test::layout_cases()) {
    if (c.size.x > 1300) continue;
    // The Scripts tab's own items (the secondary pane); the worksheet grid is checked elsewhere.
    std::string lines;
    for (const std::string& line : test::layout_problems_at(p.h, c, p.body))
      if (line.find("sql_pier_secondary") != std::string::npos) lines += line + "\n";
    EXPECT_TRUE(lines.empty()) << lines;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ScriptsTab, ::testing::Values(sp::DbEngine::Postgres, sp::DbEngine::Mysql),
                         [](const auto& info) { return info.param == sp::DbEngine::Postgres ? "Postgres" : "MariaDb"; });

}  // namespace
}  // namespace wd::panels
