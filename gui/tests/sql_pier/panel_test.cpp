// The SqlPier panel headless against a real PostgreSQL started for this program: a connection is
// tested with a wrong and a right password and opened, a 1,200-row table fills the worksheet with
// its first 500 rows, and a filter and a sort read it again; frames never wait on the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "db_servers.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "panels/sql_pier/panel.hpp"
#include "panels/worksheet_windows.hpp"
#include "sql_pier/password.hpp"
#include "support/gui_harness.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"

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
                            "INSERT INTO items SELECT g, 'item ' || g FROM generate_series(1, 1200) g;");
    ASSERT_TRUE(st) << st.error();
  }
  void TearDown() override { g_pg.reset(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Server);

class NoUploads final : public textures::Uploader {
 public:
  ImTextureID create(const textures::RgbaImage&) override { return reinterpret_cast<ImTextureID>(std::uintptr_t{1}); }
  void destroy(ImTextureID) override {}
};

struct Panel {
  test::GuiHarness h{ImVec2(1600, 1000)};
  NoUploads uploads;
  jobs::JobRunner runner;
  textures::TextureCache cache{uploads, runner};
  dialogs::FakeDialogs dialogs;
  std::string status, agent;
  shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  PierState s;
  test::Body body = [this] { show_sql_pier(s, args); };

  Panel() { set_current_lang(h.context(), AppLocale::En); }
  ~Panel() { runner.shutdown(); }

  // Frames until `done` holds (each frame quick: the server works in jobs).
  template <class Pred>
  bool frames_until(Pred done, int max_ms = 20000) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
      const auto t0 = std::chrono::steady_clock::now();
      h.frame(body);
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500)) << "a frame waited";
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(max_ms)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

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
  auto click = [&](std::string_view text) {
    auto t = p.h.find_text(text);
    ASSERT_TRUE(t) << text;
    p.h.click(ImVec2(t->pos.x + 4, t->pos.y + t->size * 0.5f), p.body);
  };
  click("Test connection");
  ASSERT_TRUE(p.frames_until([&] { return !p.s.form.message.empty(); }));
  EXPECT_TRUE(p.s.form.message_error);
  EXPECT_EQ(p.s.form.message.rfind("PostgreSQL connect: ", 0), 0u) << p.s.form.message;
  p.s.form.password = g_pg->login().password;
  p.h.frame(p.body);
  click("Test connection");
  ASSERT_TRUE(p.frames_until([&] { return !p.s.form.message.empty(); }));
  EXPECT_FALSE(p.s.form.message_error) << p.s.form.message;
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
  EXPECT_EQ(p.status, "SqlPier: Connected — " + std::to_string(p.s.databases.size()) + " catalog(s)");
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
  EXPECT_EQ(p.s.connections.connections[0].last_table, std::optional<std::string>("items"));
}

}  // namespace
}  // namespace wd::panels
