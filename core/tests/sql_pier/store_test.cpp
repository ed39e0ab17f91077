/*
 * Saves, loads and edits the list of database connections in a JSON file. The fixture points the
 * data folder at a temporary one, so the store's normal load and save calls run on real files
 * there. In memory, a dirty flag decides whether a save writes anything, and a successful write
 * clears it. A file that breaks the format reads as an empty store, not as a partial one.
 */
#include "sql_pier/store.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/store.hpp"
#include "sql_pier/password.hpp"
#include "../stored_fixture.hpp"

namespace wd::sql_pier {
namespace {

namespace fs = std::filesystem;

class ConnectionsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("wd-sql-store-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an aborted run with the same process id may have left, so each test starts from
    // an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    // The path is asked for only after XDG_DATA_HOME is set; before that it would lead to the
    // user's own data folder.
    file_ = *store::store_path(kConnectionsFile);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& text) {
    fs::create_directories(file_.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the next load. Opening it also cuts off any earlier content.
    std::ofstream(file_) << text;
  }

  static ConnectionItem sample(std::string id) {
    ConnectionItem c;
    c.id = std::move(id);
    // Quotes and a non-ASCII character make the round trip go through JSON escaping.
    c.name = "Shop \"main\" ✓";
    c.created = 1700000000;
    c.engine = DbEngine::Postgres;
    c.host = "127.0.0.1";
    c.port = 5432;
    c.user = "pier";
    c.password_enc = *encrypt_password("s3cret");
    c.default_database = "shop";
    c.databases = {"shop", "postgres"};
    // last_database and last_column stay unset, so they are written as null.
    c.last_table = "items";
    return c;
  }

  fs::path dir_, file_;
};

TEST_F(ConnectionsStoreTest, MissingFileGivesEmptyStoreAndNothingIsWrittenUntilAChange) {
  auto state = load_connections_state();
  EXPECT_TRUE(state.connections.empty());
  EXPECT_FALSE(state.selected_connection);
  // The state is not dirty, so saving reports success without creating the file.
  ASSERT_TRUE(save_connections(state));
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(ConnectionsStoreTest, RoundTripWritesAllThirteenKeysInOrderWithSealedPassword) {
  ConnectionsState state;
  state.connections = {sample("conn_1"), sample("conn_2")};
  state.connections[1].engine = DbEngine::SqlServer;
  state.connections[1].default_database.reset();
  state.selected_connection = "conn_2";
  // The fields above were assigned directly, which does not mark the state, and without the mark
  // nothing would be written.
  state.dirty = true;
  ASSERT_TRUE(save_connections(state));
  EXPECT_FALSE(state.dirty);

  std::ifstream in(file_);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("s3cret"), std::string::npos);  // never in the clear
  // Finds the first place a key appears, so the order checked below is that of the first
  // connection.
  auto pos = [&](const char* key) { return text.find(std::string("\"") + key + "\""); };
  const char* order[] = {"id", "name", "created", "engine", "host", "port", "user", "password_enc",
                         "default_database", "databases", "last_database", "last_table", "last_column"};
  // A missing key gives npos, the largest position, and fails as the left side of the next pair.
  // The last key has no next pair; the check after the loop covers it.
  for (std::size_t i = 1; i < std::size(order); ++i) EXPECT_LT(pos(order[i - 1]), pos(order[i])) << order[i];
  EXPECT_NE(text.find("\"last_column\": null"), std::string::npos);
  EXPECT_NE(text.find("\"engine\": \"SqlServer\""), std::string::npos);
  EXPECT_LT(text.find("\"connections\""), text.find("\"selected_connection\""));
  EXPECT_NE(text.back(), '\n');

  auto loaded = load_connections();
  ConnectionsStore expected{state.connections, state.selected_connection};
  // The comparison includes password_enc, so loading must keep the sealed text as it is and not
  // open it or seal it anew.
  EXPECT_EQ(loaded, expected);
  auto params = decrypt_password(loaded.connections[0]);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->password, "s3cret");
}

TEST_F(ConnectionsStoreTest, OptionalKeysMayBeMissingAndUnknownKeysAreDropped) {
  write(R"({"connections":[{"id":"c","name":"n","created":5,"engine":"Mysql","host":"h","port":3306,
            "user":"u","password_enc":"","extra":1}]})");
  auto s = load_connections();
  ASSERT_EQ(s.connections.size(), 1u);
  EXPECT_TRUE(s.connections[0].databases.empty());
  EXPECT_FALSE(s.connections[0].default_database);
  EXPECT_FALSE(s.selected_connection);
  // The last value sets dirty, so this save really rewrites the file and the unknown key
  // disappears from it.
  ConnectionsState state{s.connections, s.selected_connection, true};
  ASSERT_TRUE(save_connections(state));
  std::ifstream in(file_);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("\"last_database\": null"), std::string::npos);
}

TEST_F(ConnectionsStoreTest, InvalidFilesReadAsEmptyStore) {
  // An item without engine and port, ending in a comma, so that a case can add those two and close
  // the object.
  const std::string item_head = R"({"id":"c","name":"n","created":5,"host":"h","user":"u","password_enc":"",)";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"unknown engine", R"({"connections":[)" + item_head + R"("engine":"Oracle","port":1}]})"},
      {"port out of range", R"({"connections":[)" + item_head + R"("engine":"Mysql","port":70000}]})"},
      {"negative created", R"({"connections":[{"id":"c","name":"n","created":-1,"engine":"Mysql","host":"h","port":1,"user":"u","password_enc":""}]})"},
      {"missing password_enc", R"({"connections":[{"id":"c","name":"n","created":1,"engine":"Mysql","host":"h","port":1,"user":"u"}]})"},
      {"duplicate key", R"({"connections":[)" + item_head + R"("engine":"Mysql","port":1,"port":2}]})"},
      {"wrong type", R"({"connections":[)" + item_head + R"("engine":"Mysql","port":"1"}]})"},
      {"missing connections", R"({"selected_connection":"c"})"},
      {"not json", "{"},
  };
  for (const auto& [what, text] : cases) {
    write(text);
    auto s = load_connections();
    // One bad item empties the whole store: no item is skipped, repaired or cut to fit, such as
    // port 70000, which is above 65535.
    EXPECT_TRUE(s.connections.empty()) << what;
    EXPECT_FALSE(s.selected_connection) << what;
  }
}

TEST_F(ConnectionsStoreTest, DeletingSelectsTheFirstRemainingConnection) {
  ConnectionsState state;
  state.connections = {sample("a"), sample("b"), sample("c")};
  state.selected_connection = "c";
  delete_connection(state, "a");
  // The selection moves to the first remaining connection even though the deleted one was not
  // selected: "c" was selected and still exists, yet "b" is chosen.
  EXPECT_EQ(state.selected_connection, "b");
  EXPECT_TRUE(state.dirty);
  delete_connection(state, "b");
  delete_connection(state, "c");
  EXPECT_TRUE(state.connections.empty());
  // With no connection left the selection is cleared, so it does not keep the id of a deleted one.
  EXPECT_FALSE(state.selected_connection);
}

TEST_F(ConnectionsStoreTest, FailedWriteKeepsTheChangeDirty) {
  // The data folder's place is taken by a plain file, so the folder cannot be created.
  fs::remove_all(dir_);
  // A plain file in the way also stops a user with full rights, whom a read-only folder would not.
  std::ofstream(dir_) << "x";
  ConnectionsState state;
  state.connections = {sample("a")};
  state.dirty = true;
  EXPECT_FALSE(save_connections(state));
  // The flag must survive the failure, or a later save would take the change as already stored.
  EXPECT_TRUE(state.dirty);
  EXPECT_EQ(state.connections.size(), 1u);
  fs::remove(dir_);
}

// A file as the store writes it reads and writes back byte for byte.
TEST(ConnectionsStoredForm, FixtureReadsAndWritesBackByteForByte) {
  // The parser and the writer run directly on the fixture's text, so this test needs no data
  // folder and does not use the class above.
  auto store = testing_stores::expect_store_round_trip(
      "sql_pier_connections.json", parse_connections_store, [](const ConnectionsStore& s) { return to_json(s); });
  ASSERT_TRUE(store);
  ASSERT_EQ(store->connections.size(), 2u);
  EXPECT_EQ(store->connections[0].last_table, "users");
}

}  // namespace
}  // namespace wd::sql_pier
