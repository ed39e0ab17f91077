// SqlPier's connection editor headless against a real PostgreSQL started for this program: Add and
// Save stay held back until a test passed with the values on screen, Cancel leaves the store alone,
// Advanced shows the Danger zone and Actions cards, and Delete connection removes the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "db_servers.hpp"
#include "pier_panel_fixture.hpp"
#include "sql_pier/password.hpp"
#include "sql_pier/store.hpp"

namespace wd::panels {
namespace {

namespace fs = std::filesystem;
namespace sp = sql_pier;

std::unique_ptr<test_db::PostgresServer> g_pg;

class Server : public ::testing::Environment {
 public:
  void SetUp() override {
    const fs::path home = fs::temp_directory_path() / ("sql_pier_editor_" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    auto s = test_db::PostgresServer::start();
    ASSERT_TRUE(s) << s.error();
    g_pg = std::move(*s);
  }
  void TearDown() override { g_pg.reset(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Server);

struct Panel : PierPanelFixture {
  Panel() { s.loaded = true; }

  void click(std::string_view text) {
    auto t = h.find_text(text);
    ASSERT_TRUE(t) << text;
    h.click(ImVec2(t->pos.x + 4, t->pos.y + t->size * 0.5f), body);
  }
  bool shows(std::string_view text) {
    h.frame(body);
    return h.find_text(text).has_value();
  }
  // Frames until the running connection test answered.
  bool test_answered() {
    const auto start = std::chrono::steady_clock::now();
    while (s.test_job.valid()) {
      h.frame(body);
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    h.frame(body);
    return true;
  }
  void fill(const std::string& password) {
    const auto& l = g_pg->login();
    s.form.engine = sp::DbEngine::Postgres;
    s.form.host = " " + l.host + " ";
    s.form.port = l.port;
    s.form.user = l.user;
    s.form.password = password;
  }
  void edit(std::size_t index) {
    s.connections_list.edit_index = index;
    h.frames(2, body);
    ASSERT_TRUE(s.form.open);
  }
};

sp::ConnectionItem pg_connection(const std::string& id, const std::string& name) {
  const auto& l = g_pg->login();
  sp::ConnectionItem c;
  c.id = id;
  c.name = name;
  c.engine = sp::DbEngine::Postgres;
  c.host = l.host;
  c.port = l.port;
  c.user = l.user;
  c.password_enc = *sp::encrypt_password(l.password);
  c.created = 1234;
  c.databases = {"postgres"};
  c.last_table = "items";
  return c;
}

// The form by keyboard alone as it opens: typing goes into Name; Tab then stops at Engine before
// Host, and at the host choice (Local) before Port.
TEST(PierConnectionEditor, TheKeyboardWalksTheFormFromItsNameAsItOpens) {
  Panel p;
  p.h.frame(p.body);
  p.s.connections_list.new_open = true;
  p.h.frames(4, p.body);
  ASSERT_TRUE(p.s.form.open);
  p.h.type_text("kb");
  p.h.frame(p.body);
  EXPECT_EQ(p.s.form.name, "kb");
  p.h.press_key(ImGuiKey_Tab, p.body);  // Engine
  p.h.press_key(ImGuiKey_Tab, p.body);  // Host
  p.h.type_text("h1");
  p.h.frame(p.body);
  EXPECT_EQ(p.s.form.host, "h1") << "Engine is no stop of Tab";
  p.h.press_key(ImGuiKey_Tab, p.body);  // the host choice
  p.h.press_key(ImGuiKey_Tab, p.body);  // Port
  p.h.type_text("7");
  p.h.frames(2, p.body);
  p.h.press_key(ImGuiKey_Tab, p.body);  // leaves Port: its number is taken
  EXPECT_EQ(p.s.form.port, 7) << "the host choice is no stop of Tab";
  EXPECT_EQ(p.s.form.name, "kb");
}

TEST(PierConnectionEditor, AddWaitsForATestWithTheValuesOnScreen) {
  ASSERT_TRUE(g_pg);
  Panel p;
  p.h.frame(p.body);
  p.s.connections_list.new_open = true;
  p.h.frames(2, p.body);
  ASSERT_TRUE(p.s.form.open);
  EXPECT_FALSE(p.h.find_text("Advanced"));  // a new connection has no Danger zone to show
  EXPECT_FALSE(p.h.find_text("Save"));
  // The Name field has the keyboard as the window opens, its default text chosen: typing replaces it.
  p.h.frames(2, p.body);
  p.h.type_text("  warehouse ");
  p.h.frame(p.body);
  EXPECT_EQ(p.s.form.name, "  warehouse ");
  p.fill("wrong");
  p.h.frame(p.body);

  auto add_does_nothing = [&](const char* when) {
    p.click("Add");
    EXPECT_TRUE(p.s.form.open) << when;
    EXPECT_TRUE(p.s.connections.connections.empty()) << when;
  };
  add_does_nothing("untested");
  p.click("Test connection");
  ASSERT_TRUE(p.test_answered());
  EXPECT_TRUE(p.s.form.message_error);
  EXPECT_FALSE(p.s.form.tested_ok);
  add_does_nothing("after a failed test");

  // A right password tested, then a field changed: the success no longer counts.
  p.s.form.password = g_pg->login().password;
  p.h.frame(p.body);
  p.click("Test connection");
  ASSERT_TRUE(p.test_answered());
  EXPECT_EQ(p.s.form.message, "Connection OK");
  EXPECT_TRUE(p.s.form.tested_ok);
  p.s.form.user = "someone_else";
  p.h.frame(p.body);
  EXPECT_FALSE(p.s.form.tested_ok);
  add_does_nothing("after the user changed");
  p.s.form.user = g_pg->login().user;

  // Typing into the Name row clears the success as well.
  p.click("Test connection");
  ASSERT_TRUE(p.test_answered());
  ASSERT_TRUE(p.s.form.tested_ok);
  auto name_label = p.h.find_text("Name");
  ASSERT_TRUE(name_label);
  p.h.click(ImVec2(name_label->pos.x + 200, name_label->pos.y + name_label->size + 12), p.body);
  p.h.type_text("s");
  p.h.frame(p.body);
  EXPECT_EQ(p.s.form.name, "  warehouse s");
  EXPECT_FALSE(p.s.form.tested_ok);
  add_does_nothing("after the name was typed");  // the click on Add has left the Name field

  // An answer for values changed while the test ran is dropped.
  p.click("Test connection");
  p.s.form.password = "changed while testing";
  ASSERT_TRUE(p.test_answered());
  EXPECT_FALSE(p.s.form.tested_ok);
  add_does_nothing("after an answer for other values");
  p.s.form.password = g_pg->login().password;
  p.s.form.name = "  warehouse ";
  p.h.frame(p.body);

  // A blank name holds Add back even after a good test.
  p.s.form.name = "  ";
  p.click("Test connection");
  ASSERT_TRUE(p.test_answered());
  ASSERT_TRUE(p.s.form.tested_ok);
  add_does_nothing("with a blank name");
  p.s.form.name = "  warehouse ";
  p.h.frame(p.body);

  ASSERT_TRUE(p.s.form.tested_ok);
  p.click("Add");
  EXPECT_FALSE(p.s.form.open);
  ASSERT_EQ(p.s.connections.connections.size(), 1u);
  const sp::ConnectionItem& c = p.s.connections.connections[0];
  EXPECT_EQ(c.name, "warehouse");
  EXPECT_EQ(c.host, g_pg->login().host);  // trimmed
  EXPECT_EQ(c.engine, sp::DbEngine::Postgres);
  EXPECT_EQ(c.id.rfind("conn_", 0), 0u);
  EXPECT_EQ(p.s.connections.selected_connection, c.id);
  EXPECT_EQ(p.status, "SqlPier: Connection added.");
  // In the file, with the password sealed.
  const sp::ConnectionsStore stored = sp::load_connections();
  ASSERT_EQ(stored.connections.size(), 1u);
  EXPECT_EQ(stored.connections[0].id, c.id);
  EXPECT_EQ(stored.connections[0].password_enc.find(g_pg->login().password), std::string::npos);
  auto params = sp::decrypt_password(stored.connections[0]);
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(params->password, g_pg->login().password);
}

TEST(PierConnectionEditor, CancelSaveAdvancedAndDelete) {
  ASSERT_TRUE(g_pg);
  Panel p;
  p.s.connections.connections = {pg_connection("conn_a", "alpha"), pg_connection("conn_b", "beta")};
  p.s.connections.selected_connection = "conn_a";
  p.h.frame(p.body);

  // Advanced and Normal flip the two cards.
  p.edit(0);
  EXPECT_FALSE(p.h.find_text("Danger zone"));
  p.click("Advanced");
  EXPECT_TRUE(p.shows("Danger zone"));
  EXPECT_TRUE(p.h.find_text("Actions"));
  EXPECT_TRUE(p.h.find_text("Delete connection"));
  p.click("Normal");
  EXPECT_FALSE(p.shows("Danger zone"));
  EXPECT_TRUE(p.h.find_text("Advanced"));

  // Cancel closes the window and stores nothing; Save was held back until a test.
  p.s.form.name = "changed";
  p.h.frame(p.body);
  p.click("Save");
  EXPECT_TRUE(p.s.form.open);
  p.click("Cancel");
  EXPECT_FALSE(p.s.form.open);
  EXPECT_EQ(p.s.connections.connections[0].name, "alpha");
  EXPECT_FALSE(p.shows("Test connection"));

  // A tested edit is saved into the same record; what the editor does not own stays.
  p.edit(0);
  EXPECT_FALSE(p.s.form.advanced);  // the editor opens in its normal view again
  p.h.frames(2, p.body);
  p.h.type_text(" gamma ");  // into the Name field, which has the keyboard
  p.s.form.database = " postgres ";
  p.h.frame(p.body);
  p.click("Test connection");
  ASSERT_TRUE(p.test_answered());
  ASSERT_TRUE(p.s.form.tested_ok) << p.s.form.message;
  p.click("Save");
  EXPECT_FALSE(p.s.form.open);
  ASSERT_EQ(p.s.connections.connections.size(), 2u);
  const sp::ConnectionItem& a = p.s.connections.connections[0];
  EXPECT_EQ(a.id, "conn_a");
  EXPECT_EQ(a.name, "gamma");
  EXPECT_EQ(a.default_database, std::optional<std::string>("postgres"));
  EXPECT_EQ(a.created, 1234);
  EXPECT_EQ(a.databases, std::vector<std::string>{"postgres"});
  EXPECT_EQ(a.last_table, std::optional<std::string>("items"));
  EXPECT_EQ(p.status, "SqlPier: Connection saved.");
  EXPECT_EQ(sp::load_connections().connections.at(0).name, "gamma");

  // A connection deleted while its editor was open is not brought back by Save.
  p.edit(1);
  p.click("Test connection");
  ASSERT_TRUE(p.test_answered());
  ASSERT_TRUE(p.s.form.tested_ok);
  p.s.connections.connections.pop_back();
  p.h.frame(p.body);
  p.click("Save");
  EXPECT_TRUE(p.s.form.open);
  EXPECT_EQ(p.s.connections.connections.size(), 1u);
  p.click("Cancel");
  p.s.connections.connections.push_back(pg_connection("conn_b", "beta"));
  p.s.connections.dirty = true;
  p.h.frame(p.body);

  // Delete connection, at once: the first remaining connection becomes the selected one.
  p.s.connections.selected_connection = "conn_a";
  p.edit(0);
  p.click("Advanced");
  p.h.frame(p.body);
  p.click("Delete connection");
  EXPECT_FALSE(p.s.form.open);
  ASSERT_EQ(p.s.connections.connections.size(), 1u);
  EXPECT_EQ(p.s.connections.connections[0].id, "conn_b");
  EXPECT_EQ(p.s.connections.selected_connection, std::optional<std::string>("conn_b"));
  EXPECT_EQ(p.status, "SqlPier: Connection deleted.");
  const sp::ConnectionsStore stored = sp::load_connections();
  ASSERT_EQ(stored.connections.size(), 1u);
  EXPECT_EQ(stored.connections[0].id, "conn_b");
}

TEST(PierConnectionEditor, EngineAndHostPresetRowsClearAPassedTest) {
  ASSERT_TRUE(g_pg);
  Panel p;
  p.h.frame(p.body);
  p.s.connections_list.new_open = true;
  p.h.frames(2, p.body);
  ASSERT_TRUE(p.s.form.open);
  auto pick = [&](const char* shown, const char* choice) {
    p.click(shown);
    p.h.frame(p.body);
    p.click(choice);
    p.h.frame(p.body);
  };
  // A port at the engine's default follows the engine; a typed port stays.
  ASSERT_EQ(p.s.form.port, 3306);
  pick("MySQL", "PostgreSQL");
  EXPECT_EQ(p.s.form.engine, sp::DbEngine::Postgres);
  EXPECT_EQ(p.s.form.port, 5432);
  p.s.form.port = 6000;
  p.h.frame(p.body);
  pick("PostgreSQL", "SQL Server");
  EXPECT_EQ(p.s.form.engine, sp::DbEngine::SqlServer);
  EXPECT_EQ(p.s.form.port, 6000);

  // A passed test is cleared by a changed engine and by a host preset, which also replaces a
  // typed name.
  p.s.form.name = "typed name";
  p.fill(g_pg->login().password);
  p.h.frame(p.body);
  p.click("Test connection");
  ASSERT_TRUE(p.test_answered());
  ASSERT_TRUE(p.s.form.tested_ok) << p.s.form.message;
  pick("PostgreSQL", "MySQL");
  EXPECT_FALSE(p.s.form.tested_ok);
  pick("MySQL", "PostgreSQL");
  p.click("Test connection");
  ASSERT_TRUE(p.test_answered());
  ASSERT_TRUE(p.s.form.tested_ok) << p.s.form.message;
  pick("Local", "localhost");
  EXPECT_EQ(p.s.form.host, "localhost");
  EXPECT_EQ(p.s.form.name, "localhost");
  EXPECT_FALSE(p.s.form.tested_ok);
}

}  // namespace
}  // namespace wd::panels
