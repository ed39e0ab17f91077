// The agent core's list rules, the store lookups and the turn's project copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent_desk/agent_lists.hpp"
#include "agent_desk/store.hpp"
#include "agent_desk/turn_project.hpp"
#include "mmdb_writer.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;

TEST(AgentLists, Orders) {
  std::vector<ad::CheckpointSummary> cps = {{"ckpt_1_9", 5, 0, 0, ""}, {"ckpt_1_10", 5, 0, 0, ""}, {"ckpt_2_1", 7, 0, 0, ""}};
  ad::sort_checkpoint_summaries(cps);
  EXPECT_EQ(cps[0].id, "ckpt_2_1");
  EXPECT_EQ(cps[1].id, "ckpt_1_9");  // byte order: "9" > "1"
  EXPECT_EQ(cps[2].id, "ckpt_1_10");

  std::vector<ad::CheckpointFileEntry> files(3);
  files[0].rel = "a.txt";
  files[1].rel = "B.txt";
  files[1].created = true;
  files[2].rel = "a";
  ad::sort_file_entries(files);
  EXPECT_EQ(files[0].rel, "B.txt");
  EXPECT_EQ(files[1].rel, "a");
  EXPECT_EQ(files[2].rel, "a.txt");

  std::vector<std::pair<std::string, std::uint64_t>> rows = {{"us", 3}, {"cn", 3}, {"de", 5}};
  ad::sort_ip_rows(rows);
  EXPECT_EQ(rows[0].first, "de");
  EXPECT_EQ(rows[1].first, "cn");
  EXPECT_EQ(rows[2].first, "us");
  EXPECT_EQ(ad::format_top_counts(rows, 2), (std::vector<std::string>{"de 5", "cn 3"}));

  ad::IndexEntry e1, e2, e3;
  std::vector<ad::SearchHit> hits = {{20, &e1, nullptr}, {100, &e2, nullptr}, {20, &e3, nullptr}};
  ad::sort_search_hits(hits);
  EXPECT_EQ(hits[0].entry, &e2);
  EXPECT_EQ(hits[1].entry, &e1);
  EXPECT_EQ(hits[2].entry, &e3);

  fs::path dir = fs::temp_directory_path() / ("wd_turn_lists_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  for (auto n : {"10", "9", "File", "sub"}) fs::create_directories(dir / n);
  std::ofstream(dir / "plain.txt") << "x";
  fs::create_directory_symlink(dir / "sub", dir / "link");
  auto entries = ad::collect_dir_entries(dir);
  EXPECT_EQ(entries.size(), 5u);  // folders and the link to one; the file is dropped
  ad::sort_dir_entries(entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"9", "10", "File", "link", "sub"}));
  fs::remove_all(dir);
}

TEST(AgentLists, PicksAndShapes) {
  auto entries = ad::checkpoint_file_entries({"a", "b"}, {"b", "c"});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].created);
  EXPECT_TRUE(entries[1].created);

  EXPECT_EQ(ad::take_other_paths({"x", "x"}, "x", 6), std::vector<std::string>{});
  EXPECT_EQ(ad::filter_known_refs({"a", "b", "a", "c"}, {"a", "c"}, {"c"}), (std::vector<std::string>{"a", "a"}));

  std::vector<ad::McpServer> servers(3);
  servers[0].id = "s1";
  servers[0].name = " Mail ";
  servers[1].id = "s2";
  servers[1].name = "MAIL";
  servers[2].id = "s3";
  servers[2].name = "ÉCOLE";
  EXPECT_EQ(ad::servers_named(servers, "mail").size(), 2u);
  EXPECT_EQ(ad::servers_named(servers, "école").size(), 1u);  // full Unicode lower-casing
  EXPECT_EQ(ad::map_servers(servers)[1], "MAIL (s2)");

  struct Lines {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {{"a\r\nb\r\n", {"a", "b"}}, {"\n", {""}}, {"", {}}, {"a\rb\nc", {"a\rb", "c"}}};
  for (const auto& c : cases) EXPECT_EQ(ad::split_lines_owned(c.text), c.lines) << c.text;

  EXPECT_EQ(ad::replace_byte("a\\b\\c", '\\', '/'), "a/b/c");
  EXPECT_EQ(ad::collect_chars("abc"), "abc");

  std::map<std::string, ad::IpLookupRow> rows = {{"1.1.1.1", {"1.1.1.1", "AU", "", 0}}, {"8.8.8.8", {"8.8.8.8", "US", "", 0}}};
  auto ordered = ad::take_rows_in_order({"8.8.8.8", "9.9.9.9", "1.1.1.1", "8.8.8.8"}, rows);
  ASSERT_EQ(ordered.size(), 2u);
  EXPECT_EQ(ordered[0].country, "US");
  EXPECT_EQ(ordered[1].country, "AU");

  std::vector<ad::EnvVar> env = {{"OLLAMA_HOST", "x"}, {"ollama_host", "y"}, {"OLLAMA_MODEL", "m"}, {"A", "b"}};
  auto kept = ad::drop_legacy_ollama_vars(env);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].key, "ollama_host");

  struct Queued {
    std::uint64_t key;
  };
  auto left = ad::remove_by_key(std::vector<Queued>{{1}, {2}, {1}, {3}}, 1, [](const Queued& q) { return q.key; });
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].key, 2u);
}

TEST(StoreAccess, LookupsAndTheTurnCopy) {
  ad::AgentDeskStore store;
  ad::AgentDeskProject a, b, dup;
  a.id = "p1";
  a.chats.resize(1);
  a.chats[0].id = "c1";
  a.chats[0].messages.push_back({});
  a.chats[0].messages[0].content = "hello";
  a.env = {{"K", "V"}};
  a.mcp_servers.resize(1);
  a.mcp_servers[0].args = {"--x"};
  b.id = "p2";
  b.chats.resize(1);
  b.chats[0].id = "c2";
  dup.id = "p1";
  dup.name = "second";
  store.projects = {a, b, dup};

  EXPECT_EQ(ad::find_project(static_cast<const ad::AgentDeskStore&>(store), "p1"), &store.projects[0]);
  EXPECT_EQ(ad::find_project(static_cast<const ad::AgentDeskStore&>(store), "P1"), nullptr);
  EXPECT_EQ(ad::find_project(static_cast<const ad::AgentDeskStore&>(store), "p1 "), nullptr);

  store.selected_project = "p1";
  store.selected_chat = "c2";  // a chat of another project
  EXPECT_EQ(ad::selected_project(store), &store.projects[0]);
  EXPECT_EQ(ad::selected_chat_mut(store), nullptr);
  EXPECT_EQ(ad::selected_chat_messages(store), nullptr);
  store.selected_chat = "c1";
  ASSERT_NE(ad::selected_chat_messages(store), nullptr);
  store.selected_project = "gone";
  EXPECT_EQ(ad::selected_project(store), nullptr);
  EXPECT_EQ(ad::selected_project_mut(store), nullptr);
  EXPECT_EQ(ad::selected_chat_mut(store), nullptr);

  ad::AgentDeskProject copy = ad::turn_project_copy(store.projects[0]);
  store.projects[0].chats.clear();
  store.projects[0].env.clear();
  ASSERT_EQ(copy.chats.size(), 1u);
  EXPECT_EQ(copy.chats[0].messages[0].content, "hello");
  EXPECT_EQ(copy.env[0].value, "V");
  EXPECT_EQ(copy.mcp_servers[0].args[0], "--x");

  fs::path dir = fs::temp_directory_path() / ("wd_turn_access_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "f") << "x";
  ad::AgentDeskProject p;
  struct Case {
    std::string folder;
    bool exists;
  } cases[] = {{"", false}, {(dir / "f").string(), false}, {(dir / "gone").string(), false}, {dir.string(), true}};
  for (const auto& c : cases) {
    p.folder = c.folder;
    EXPECT_EQ(ad::project_folder_exists(p), c.exists) << c.folder;
  }
  fs::remove_all(dir);
}

TEST(AgentLists, AddressRowsAgainstARealDatabase) {
  using wd::testing::MmdbValue;
  wd::testing::MmdbWriter w;
  w.add(10u << 24, 8, MmdbValue::map({{"country", MmdbValue::map({{"iso_code", MmdbValue::text("DE")}})}}));
  std::string path = "/tmp/wd-turn-ip-" + std::to_string(::getpid()) + ".mmdb";
  w.write(path);
  auto db = ad::open_city_database(path);
  ASSERT_TRUE(db) << db.error();
  auto rows = ad::lookup_ip_rows(**db, {"10.1.2.3", " 1.2.3.4", "1.2.3", "::1"});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].country, "DE");
  EXPECT_EQ(rows[1].country, "无效");  // a leading blank: the caller trims
  EXPECT_EQ(rows[1].status, ad::kIpRowInvalid);
  EXPECT_EQ(rows[2].status, ad::kIpRowInvalid);
  EXPECT_NE(rows[3].status, ad::kIpRowInvalid);
  ::unlink(path.c_str());
}
