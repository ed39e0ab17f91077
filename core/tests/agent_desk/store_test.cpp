// "agent_desk.json": strict reading, the written form, first-use normalisation, selection repair
// and what happens to a file that cannot be read or written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "agent_desk/settings.hpp"
#include "agent_desk/store.hpp"
#include "common/json.hpp"

#include "../stored_fixture.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("wd_agent_store_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fragment without braces, holding the keys that identify a project, so each case can add just
// the key it tests.
const char* kProject = R"("id":"proj_1","name":"Site","folder":"/tmp/site")";

}  // namespace

// A store written before: every record and key, the optional keys both written and left out, a
// token and a provider key sealed elsewhere (kept as read).
TEST(AgentStoreFixture, AFileWrittenBeforeReadsAndWritesBackByteForByte) {
  const std::string text = wd::testing_stores::read_store_fixture("agent_desk_store.json");
  auto store = ad::read_agent_store_json(text);
  ASSERT_TRUE(store) << store.error();
  auto written = ad::write_agent_store_json(*store);
  ASSERT_TRUE(written) << written.error();
  // Comparing bytes also pins the key order, the indentation and which optional keys are left out.
  EXPECT_EQ(*written, text);
  const auto& p = store->projects.at(0);
  // Sealed text that could not be opened is kept apart from token, which stays empty; without it
  // the write above could not give the same bytes.
  EXPECT_EQ(p.mcp_servers.at(0).token, "");
  EXPECT_EQ(p.mcp_servers.at(0).token_unopened, "QWxhZGRpbjpvcGVuIHNlc2FtZUFsYWRkaW46b3BlbiBzZXNhbWU=");
  const auto& m = p.chats.at(0).messages;
  EXPECT_EQ(m.at(0).tool_name, "");
  EXPECT_FALSE(m.at(0).turn_elapsed_ms);
  EXPECT_EQ(m.at(1).terminal.at(0).exit_code, -2);
  // ok is an optional, so this asks whether there is an answer at all, not whether the answer was
  // false. The same goes for turn_elapsed_ms above.
  EXPECT_FALSE(m.at(1).tool_trace.at(1).ok);
  EXPECT_EQ(m.at(1).tool_trace.at(0).elapsed_ms, std::optional<std::uint64_t>(14));
  EXPECT_FALSE(p.always_allow.shell);
  EXPECT_EQ(store->settings.reply_style, ad::ReplyStyle::normal);
  EXPECT_EQ(store->settings.geoip_base_url, "https://geo.example");
  EXPECT_EQ(store->chat_provider, ad::ChatProvider::open_router);
}

TEST(AgentStoreRead, RefusesWholeFileOnAnyBadValue) {
  // One bad value refuses the whole file. Numbers must be integers in range: 48.0 is a float,
  // 4294967296 is one above the largest 32-bit unsigned value and 2147483648 one above the largest
  // 32-bit int. Enum names are matched by exact case, and their object form takes a single key
  // holding null. A repeated key, null for a list and text after the object are refused too. The
  // last case gives the fields by position, eight of them for a store that has seven.
  const std::string bad[] = {
      R"({"settings":{"max_agent_turns":48.0}})",
      R"({"settings":{"max_agent_turns":-1}})",
      R"({"settings":{"max_agent_turns":4294967296}})",
      R"({"settings":{"reply_style":"Concise"}})",
      R"({"settings":{"commit_message_style":{"chinese":1}}})",
      R"({"settings":{"commit_message_style":{"chinese":null,"plain":null}}})",
      R"({"api_keys":[{"provider":"groq"}]})",
      R"({"chat_provider":"openai"})",
      R"({"chat_provider":"ollama","chat_provider":"groq"})",
      R"({"projects":null})",
      R"({"global_env":[{"key":"A"}]})",
      R"({"global_env":[["A","1","extra"]]})",
      std::string(R"({"projects":[{)") + kProject + R"(,"mcp_servers":[{"id":"m","name":"x","command":"c"}]}]})",
      std::string(R"({"projects":[{)") + kProject + R"(,"chats":[{"id":"c","title":"t","messages":[{"role":"user"}]}]}]})",
      std::string(R"({"projects":[{)") + kProject +
          R"(,"chats":[{"id":"c","title":"t","messages":[{"role":"user","content":"x","terminal":[{"command":"ls","exit_code":2147483648,"output":""}]}]}]}]})",
      std::string(R"({"projects":[{)") + kProject + R"(,"chats":[{"id":"c","title":"t","plan":[{"id":"1","title":"a","status":"Done"}]}]}]})",
      std::string(R"({"projects":[{)") + kProject + R"(,"memory_notes":null}]})",
      R"({} trailing)",
      R"([[], null, null, [], {}, [], "ollama", "one too many"])",
  };
  for (const auto& text : bad) EXPECT_FALSE(ad::read_agent_store_json(text).has_value()) << text;
}

TEST(AgentStoreRead, DefaultsAndAcceptedForms) {
  auto empty = ad::read_agent_store_json("{}");
  ASSERT_TRUE(empty) << empty.error();
  // Each top-level key can be left out: an empty object reads the same as a new store.
  EXPECT_EQ(*empty, ad::default_agent_store());

  // Also accepted: an unknown key, which is passed over, an enum as an object holding null, a
  // variable as a pair, and null for an optional value.
  auto s = ad::read_agent_store_json(std::string(R"({
    "future_field": {"anything": [1, 2]},
    "api_keys": [{"id": "akey_1"}],
    "settings": {"commit_message_style": {"chinese": null}},
    "global_env": [["OLLAMA_MODE", "cloud"]],
    "projects": [{)") + kProject + R"(,
      "mcp_servers": [{"id": "m", "name": "x", "transport": "HTTP", "command": "srv"}],
      "always_allow": {"shell": false},
      "chats": [{"id": "c", "title": "t", "messages": [
        {"role": {"assistant": null}, "content": "hi", "tool_name": null, "checkpoint_id": null,
         "tool_trace": [{"summary": "read_file a", "ok": null}]}]}]},
      {"id": "proj_2", "name": "B", "folder": "/b", "always_allow": {}}],
    "selected_project": null
  })");
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->api_keys.size(), 1u);
  // A stored key without a provider gets a different default from chat_provider, which is ollama
  // at the end of this test.
  EXPECT_EQ(s->api_keys[0].provider, ad::ChatProvider::open_ai);
  EXPECT_TRUE(s->api_keys[0].enabled);
  EXPECT_TRUE(s->api_keys[0].label.empty() && s->api_keys[0].key_enc.empty() && s->api_keys[0].base_url.empty());
  EXPECT_EQ(s->settings.commit_message_style, ad::CommitMessageStyle::chinese);
  EXPECT_EQ(s->global_env, (std::vector<ad::EnvVar>{{"OLLAMA_MODE", "cloud"}}));
  const auto& p = s->projects.at(0);
  EXPECT_EQ(p.mcp_servers.at(0).transport, "HTTP");  // kept as written: not the HTTP transport
  EXPECT_EQ(p.always_allow, (ad::AlwaysAllowPrefs{true, false, true, true}));  // only shell blocked
  EXPECT_EQ(s->projects.at(1).always_allow, (ad::AlwaysAllowPrefs{true, true, true, true}));  // no keys: all on
  const auto& m = p.chats.at(0).messages.at(0);
  EXPECT_EQ(m.role, ad::MessageRole::assistant);
  EXPECT_TRUE(m.tool_name.empty());
  // null leaves ok unset, which must stay distinct from false, a call that failed.
  EXPECT_FALSE(m.tool_trace.at(0).ok.has_value());
  EXPECT_EQ(s->chat_provider, ad::ChatProvider::ollama);
}

TEST(AgentStoreWrite, RoundTripAndWrittenForm) {
  ad::AgentDeskStore s = ad::default_agent_store();
  ad::AgentDeskProject p;
  p.id = "proj_1";
  p.name = "Site";
  p.folder = "/tmp/site";
  p.env = {{"A", "1"}};
  p.mcp_servers.push_back({"mcp_1", "files", "http", "http://127.0.0.1:9/mcp", {"--x"}, "tok-secret-123", ""});
  p.always_allow.network = true;
  ad::AgentDeskChat c;
  c.id = "chat_1";
  c.title = "Chat 1";
  c.created = 1700000000;
  c.plan = {{"1", "look", ad::PlanStatus::in_progress}};
  ad::AgentDeskMessage user;
  user.content = "hello";
  user.images = {"/data/agent_desk_images/1.jpg"};
  ad::AgentDeskMessage reply;
  reply.role = ad::MessageRole::assistant;
  reply.content = "done";
  reply.checkpoint_id = "ckpt_1700000000_0";
  reply.terminal = {{"ls", -1, "x"}};
  // The second entry sets none of its optional fields, so the checks below can see that ok is left
  // out and not written as null.
  reply.tool_trace = {{"read_file a", true, "ok", 12}, {"run", std::nullopt, std::nullopt, std::nullopt}};
  reply.turn_elapsed_ms = 1500;
  c.messages = {user, reply};
  p.chats.push_back(c);
  s.projects.push_back(p);
  s.selected_project = "proj_1";
  s.api_keys.push_back({"akey_1", ad::ChatProvider::groq, "", "sealed", "GROQ_API_KEY", "", false});
  s.chat_provider = ad::ChatProvider::open_router;

  auto text = ad::write_agent_store_json(s);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->find("tok-secret-123"), std::string::npos);  // the token is sealed in the file
  auto j = wd::json::Json::parse(*text);
  EXPECT_TRUE(j["selected_chat"].is_null());
  // "Nothing" has two written forms: the selection, tool_name and checkpoint_id stay as keys
  // holding null, while turn_elapsed_ms, images and ok are left out. A change from one form to the
  // other would break the byte-for-byte test above.
  const auto& msgs = j["projects"][0]["chats"][0]["messages"];
  EXPECT_TRUE(msgs[0]["tool_name"].is_null());
  EXPECT_TRUE(msgs[0]["checkpoint_id"].is_null());
  EXPECT_FALSE(msgs[0].contains("turn_elapsed_ms"));
  EXPECT_TRUE(msgs[0].contains("images"));
  EXPECT_FALSE(msgs[1].contains("images"));
  EXPECT_FALSE(msgs[1]["tool_trace"][1].contains("ok"));
  std::vector<std::string> keys;
  // Iteration gives the keys in file order, so this pins the order in which the store is written.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"projects", "selected_project", "selected_chat", "global_env", "settings",
                                            "api_keys", "chat_provider"}));
  // Position 2 comes right after the brace and a newline, so the top-level keys are indented by
  // two spaces.
  EXPECT_EQ(text->find("  \"projects\""), 2u);

  auto back = ad::read_agent_store_json(*text);
  ASSERT_TRUE(back) << back.error();
  // `s` holds the token in clear, so equality also shows that the sealed token was opened again on
  // reading.
  EXPECT_EQ(*back, s);
}

TEST(AgentStoreToken, UnopenedTokenIsKeptNotSent) {
  // Sealed under another key: it keeps its sealed text through a save and is never the token.
  std::string foreign = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5eg==";
  auto s = ad::read_agent_store_json(std::string(R"({"projects":[{)") + kProject +
                                     R"(,"mcp_servers":[{"id":"m","name":"x","transport":"http","command":"u","token":")" +
                                     foreign + R"("},{"id":"n","name":"y","transport":"http","command":"u","token":"plain-old"}]}]})");
  ASSERT_TRUE(s) << s.error();
  const auto& servers = s->projects[0].mcp_servers;
  EXPECT_TRUE(servers[0].token.empty());
  EXPECT_EQ(servers[0].token_unopened, foreign);
  EXPECT_EQ(servers[1].token, "plain-old");  // an older file's clear token is taken and sealed next time
  auto text = ad::write_agent_store_json(*s);
  ASSERT_TRUE(text);
  // The sealed text comes back unchanged, so whoever has the right key can still open it.
  EXPECT_NE(text->find(foreign), std::string::npos);
  EXPECT_EQ(text->find("plain-old"), std::string::npos);
}

TEST(AgentStoreNormalise, TidyingAndModelServerVariables) {
  // Low values are raised to the defaults: 10 turns become 48 and 120 seconds become 300, while 60
  // and 301 stay. An empty alias list is filled with 42 entries. Each such change marks the state
  // dirty; filling in a missing key does not, as the first case shows.
  struct Case {
    const char* settings;
    bool dirty;
    std::uint32_t turns;
    std::uint64_t timeout;
  } cases[] = {
      {"{}", false, 48, 300},
      {R"({"max_agent_turns": 10})", true, 48, 300},
      {R"({"command_timeout_secs": 120})", true, 48, 300},
      {R"({"command_timeout_secs": 301, "max_agent_turns": 60})", false, 60, 301},
      {R"({"lang_aliases": []})", true, 48, 300},
  };
  fs::path dir = fresh_dir("tidy");
  for (const auto& c : cases) {
    write_file(dir / "agent_desk.json", std::string(R"({"settings":)") + c.settings + "}");
    auto st = ad::load_agent_state(dir / "agent_desk.json");
    EXPECT_EQ(st.dirty, c.dirty) << c.settings;
    EXPECT_EQ(st.store.settings.max_agent_turns, c.turns);
    EXPECT_EQ(st.store.settings.command_timeout_secs, c.timeout);
    EXPECT_EQ(st.store.settings.lang_aliases.size(), 42u);
  }

  std::vector<ad::EnvVar> env = {{"OLLAMA_HOST", "http://gpu:11434"}, {"OLLAMA_LOCAL_MODEL", ""}, {"OLLAMA_MODEL", "llama3"}};
  // True means that the list changed. The empty OLLAMA_LOCAL_MODEL takes its value from
  // OLLAMA_MODEL, and OLLAMA_LOCAL_URL, which was not there, is added with the value of
  // OLLAMA_HOST.
  EXPECT_TRUE(ad::resolve_ollama_settings(env));
  ASSERT_EQ(env.size(), 6u);
  EXPECT_EQ(env[0], (ad::EnvVar{"OLLAMA_LOCAL_MODEL", "llama3"}));
  auto url = std::find_if(env.begin(), env.end(), [](auto& e) { return e.key == "OLLAMA_LOCAL_URL"; });
  EXPECT_EQ(url->value, "http://gpu:11434");
  auto defaults = ad::default_global_env();
  // The default variables are already in their final form, so a new store is not reported as
  // changed.
  EXPECT_FALSE(ad::resolve_ollama_settings(defaults));
}

TEST(AgentStoreSelection, Repair) {
  ad::AgentDeskStore s;
  ad::AgentDeskProject a{"pa", "A", "/a", {}, {}, {}, "", {}, ""};
  ad::AgentDeskProject b{"pb", "B", "/b", {}, {}, {}, "", {}, ""};
  a.chats.push_back(ad::AgentDeskChat{"ca1", "1", {}, 0, {}, ""});
  a.chats.push_back(ad::AgentDeskChat{"ca2", "2", {}, 0, {}, ""});
  s.projects = {a, b};
  // A chat is looked for only in the selected project. `nope` falls back to the first chat, and
  // under pb, which has no chats, nothing is selected. When the project is gone the choice of chat
  // goes with it: `gone` with ca2 gives pa and ca1, although pa has a ca2.
  struct Case {
    std::optional<std::string> project, chat, want_project, want_chat;
  } cases[] = {
      {"pa", "ca2", "pa", "ca2"},
      {"pa", "nope", "pa", "ca1"},
      {"pa", std::nullopt, "pa", "ca1"},
      {"pb", "ca1", "pb", std::nullopt},
      {"gone", "ca2", "pa", "ca1"},
      {std::nullopt, std::nullopt, "pa", "ca1"},
  };
  for (const auto& c : cases) {
    s.selected_project = c.project;
    s.selected_chat = c.chat;
    ad::normalize_agent_selection(s);
    EXPECT_EQ(s.selected_project, c.want_project);
    EXPECT_EQ(s.selected_chat, c.want_chat);
  }
  // The last case left pa and ca1 selected; with no projects both must be cleared, or they would
  // point at nothing.
  s.projects.clear();
  ad::normalize_agent_selection(s);
  EXPECT_FALSE(s.selected_project || s.selected_chat);
}

TEST(AgentStoreFile, UnreadableFileIsKeptAsideAndLegacyMoved) {
  fs::path dir = fresh_dir("file");
  // Valid JSON with an unknown provider, which the strict reader refuses, so loading falls back to
  // the defaults and reports where it kept the file.
  write_file(dir / "agent_desk.json", R"({"chat_provider": "nobody"})");
  auto st = ad::load_agent_state(dir / "agent_desk.json");
  EXPECT_EQ(st.store.chat_provider, ad::ChatProvider::ollama);
  ASSERT_TRUE(st.load_report.set_aside.has_value());
  // With the refused text kept byte for byte, the save below can write to the usual path without
  // losing it.
  EXPECT_EQ(read_file(*st.load_report.set_aside), R"({"chat_provider": "nobody"})");

  st.dirty = true;
  ASSERT_TRUE(ad::save_agent_store(st, dir / "agent_desk.json"));
  EXPECT_FALSE(st.dirty);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "agent_desk.json").c_str(), &info), 0);
  // Readable and writable by the owner alone, since the file holds tokens and provider keys.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ad::load_agent_state(dir / "agent_desk.json").store, st.store);

  fs::path legacy_dir = fresh_dir("legacy");
  write_file(legacy_dir / "agentdesk_net.json", R"({"chat_provider": "groq"})");
  // Asking for the path also moves a file found under the old name, so this call changes the
  // folder and has to come before loading.
  auto path = ad::agent_store_path_in(legacy_dir);
  EXPECT_FALSE(fs::exists(legacy_dir / "agentdesk_net.json"));
  EXPECT_EQ(ad::load_agent_state(path).store.chat_provider, ad::ChatProvider::groq);
}

TEST(AgentStoreFile, FailedSaveKeepsDirtyAndIsToldOnce) {
  fs::path dir = fresh_dir("nosave");
  // A plain file in place of the folder makes the save fail for any user, even root, whom
  // permission bits would not stop.
  write_file(dir / "blocker", "a file where the folder should be");
  ad::AgentDeskState st;
  st.store = ad::default_agent_store();
  st.dirty = true;
  auto path = dir / "blocker" / "agent_desk.json";
  EXPECT_FALSE(ad::save_agent_store(st, path));
  // dirty must stay set, or the unsaved changes would look as if they had been written.
  EXPECT_TRUE(st.dirty);
  // The error is taken before the second save, so the later check shows that the same failure does
  // not set it anew.
  EXPECT_TRUE(ad::take_save_error(st).has_value());
  EXPECT_FALSE(ad::save_agent_store(st, path));
  EXPECT_FALSE(ad::take_save_error(st).has_value());  // the same failure is told once
  EXPECT_TRUE(st.dirty);
}

TEST(AgentStoreProjects, AddFolderOnceAndNewChatsFirst) {
  fs::path dir = fresh_dir("projects");
  fs::create_directories(dir / "site");
  ad::AgentDeskStore s = ad::default_agent_store();
  EXPECT_FALSE(ad::add_project_folder(s, dir / "missing"));
  ASSERT_TRUE(ad::add_project_folder(s, dir / "site"));
  ASSERT_EQ(s.projects.size(), 1u);
  // A reference into s.projects holds only until the vector grows; it is last used before the next
  // call that could add a project.
  const auto& p = s.projects[0];
  EXPECT_EQ(p.name, "site");
  EXPECT_TRUE(p.id.starts_with("proj_"));
  ASSERT_EQ(p.chats.size(), 1u);
  EXPECT_EQ(p.chats[0].title, "Chat 1");
  EXPECT_EQ(s.selected_project, p.id);
  EXPECT_EQ(s.selected_chat, p.chats[0].id);
  EXPECT_TRUE(ad::add_project_folder(s, dir / "." / "site" / ""));  // the same folder: selected, not added
  EXPECT_EQ(s.projects.size(), 1u);
  ASSERT_TRUE(ad::add_chat(s, "New chat"));
  // New chats go to the front, so the first chat, which the selection repair falls back to, is the
  // newest.
  EXPECT_EQ(s.projects[0].chats.front().title, "New chat");
  EXPECT_EQ(s.selected_chat, s.projects[0].chats.front().id);
}
