// The written form of "agent_desk.json" byte for byte: key order, omitted keys, escapes, layout.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent_desk/store.hpp"

namespace ad = wd::agent_desk;

namespace {

// Opening in binary keeps the bytes as they are on disk, so no line-end translation can hide or
// cause a mismatch. A file that cannot be opened gives an empty string rather than an error, so
// the caller has to check for that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each value here also stands in the golden file, so a change in one needs the matching change in
// the other.
ad::AgentDeskStore golden_store() {
  ad::AgentDeskStore s;
  ad::AgentDeskProject p;
  p.id = "proj_1";
  p.name = "Site";
  p.folder = "/tmp/site";
  p.env = {{"A", "1"}};
  p.mcp_servers.push_back({"mcp_1", "files", "stdio", "srv", {"--x"}, "", ""});
  p.memory_notes = "notes";
  p.always_allow = {false, true, false, true};
  ad::AgentDeskChat c;
  c.id = "chat_1";
  c.title = "Fix \"it\" \\ now";
  c.created = 1700000000;
  c.plan = {{"1", "look", ad::PlanStatus::in_progress}, {"2", "fix", ad::PlanStatus::cancelled}};
  ad::AgentDeskMessage text;
  // The space after \x01 ends that escape, and the one after \x87 is needed too: without it the
  // "a" would be read as one more hex digit.
  text.content = "line\nnext\ttab\x01 \xE4\xB8\xAD\xE6\x96\x87 a/b";
  ad::AgentDeskMessage image;
  image.images = {"/data/agent_desk_images/1.jpg"};
  ad::AgentDeskMessage reply;
  reply.role = ad::MessageRole::assistant;
  reply.content = "done";
  reply.checkpoint_id = "ckpt_1";
  reply.terminal = {{"ls", -1, "x"}};
  // The grep entry shows that the second and fourth members can be absent; the run entry leaves
  // the last three at their defaults.
  reply.tool_trace = {{"read_file a", true, "ok", 12}, {"grep", std::nullopt, "no match", std::nullopt}, {"run", {}, {}, {}}};
  reply.turn_elapsed_ms = 1500;
  ad::AgentDeskMessage tool;
  tool.role = ad::MessageRole::tool;
  tool.content = "out";
  tool.tool_name = "grep";
  c.messages = {text, image, reply, tool};
  p.chats.push_back(c);
  s.projects.push_back(p);
  s.selected_project = "proj_1";
  s.settings.code_theme = "base16-mocha.dark";
  s.settings.lang_aliases = {{"js", "js"}};
  s.settings.commit_message_style = ad::CommitMessageStyle::chinese;
  s.settings.command_denylist = {"rm -rf /"};
  s.settings.web_search_enabled = false;
  s.settings.reply_style = ad::ReplyStyle::normal;
  s.api_keys.push_back({"akey_1", ad::ChatProvider::azure_open_ai, "work", "", "AZ_KEY", "https://example.invalid", false});
  s.chat_provider = ad::ChatProvider::ollama_local;
  return s;
}

}  // namespace

TEST(AgentStoreWrittenForm, MatchesTheGoldenFileAndReadsBack) {
  const std::string golden = read_file(std::string(WD_AGENT_TEST_DIR) + "/panel_store_golden.json");
  // Stops here when the file is missing, instead of printing a whole-text mismatch against
  // nothing.
  ASSERT_FALSE(golden.empty());
  const ad::AgentDeskStore s = golden_store();
  auto text = ad::write_agent_store_json(s);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, golden);
  // Reads the golden text, not the text just written, so the reader is still checked on its own
  // when the writer's output differs.
  auto back = ad::read_agent_store_json(golden);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(AgentStoreWrittenForm, EmptyStoreHasEmptyArraysAndNullSelections) {
  ad::AgentDeskStore s;
  auto text = ad::write_agent_store_json(s);
  ASSERT_TRUE(text) << text.error();
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // prefix check.
  EXPECT_EQ(text->rfind("{\n  \"projects\": [],\n  \"selected_project\": null,\n  \"selected_chat\": null,\n  \"global_env\": [],\n", 0),
            0u)
      << *text;
  EXPECT_NE(text->find("\n  \"api_keys\": [],\n  \"chat_provider\": \"ollama\"\n}"), std::string::npos) << *text;
  // The search above would also accept text after the closing brace; this rules out a final
  // newline.
  EXPECT_NE(text->back(), '\n');
}
