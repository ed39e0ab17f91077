/*
 * Checks what a new project starts with and what copies keep. A copied project or chat takes the
 * name it is given and carries over the content compared here, while the project copy also gets an
 * id of its own.
 */
#include "agent_desk/list_items.hpp"

#include <gtest/gtest.h>

namespace wd::agent_desk {
namespace {

TEST(AgentDeskListItems, NewProjectAllowsEveryToolKind) {
  AgentDeskProject p = new_agentdesk_project("Site");
  EXPECT_TRUE(p.always_allow.filesystem && p.always_allow.shell && p.always_allow.mcp && p.always_allow.network);
  EXPECT_TRUE(p.id.starts_with("proj_"));
  EXPECT_EQ(p.name, "Site");
  EXPECT_TRUE(p.folder.empty() && p.chats.empty() && p.env.empty());
}

TEST(AgentDeskListItems, DuplicatesKeepContent) {
  AgentDeskProject src = new_agentdesk_project("A");
  // A new project has an empty folder and no chats, so equal values further down can come only
  // from copying.
  src.folder = "/work/a";
  src.always_allow.shell = true;
  src.verify_command = "make test";
  src.chats.push_back(new_agentdesk_chat("first"));
  AgentDeskProject copy = duplicate_agentdesk_project(src, "A copy");
  EXPECT_NE(copy.id, src.id);
  EXPECT_EQ(copy.name, "A copy");
  EXPECT_EQ(copy.folder, src.folder);
  EXPECT_EQ(copy.always_allow, src.always_allow);
  EXPECT_EQ(copy.verify_command, src.verify_command);
  EXPECT_EQ(copy.chats, src.chats);  // the chats keep their ids

  AgentDeskChat chat = new_agentdesk_chat("Hello");
  // A copy that took over nothing but the title would fail on this message and the summary.
  AgentDeskMessage hi;
  hi.content = "hi";
  chat.messages.push_back(hi);
  chat.summary = "greeting";
  AgentDeskChat chat_copy = duplicate_agentdesk_chat(chat, "Hello copy");
  EXPECT_TRUE(chat_copy.id.starts_with("chat_"));
  EXPECT_EQ(chat_copy.title, "Hello copy");
  EXPECT_EQ(chat_copy.messages, chat.messages);
  EXPECT_EQ(chat_copy.summary, "greeting");
}

}  // namespace
}  // namespace wd::agent_desk
