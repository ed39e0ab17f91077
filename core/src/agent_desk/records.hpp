#pragma once
// AgentDesk's projects and chats: the records its lists, its settings defaults and its store
// share. The stored model fills in the message, plan and tool-server records.
#include <cstdint>
#include <string>
#include <vector>

namespace wd::agent_desk {

struct ChatMessage {
  std::string role;
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};
struct PlanItem {
  std::string text;
  bool done = false;
  bool operator==(const PlanItem&) const = default;
};
struct McpServer {
  std::string name;
  std::string command;
  bool operator==(const McpServer&) const = default;
};

// What the agent may do without asking first.
struct AlwaysAllow {
  bool filesystem = false;
  bool shell = false;
  bool mcp = false;
  bool network = false;
  bool operator==(const AlwaysAllow&) const = default;
};

struct AgentDeskChat {
  std::string id;  // "chat_<nanoseconds>"
  std::string title;
  std::vector<ChatMessage> messages;
  std::vector<PlanItem> plan;
  std::string summary;
  std::uint64_t created = 0;
  bool operator==(const AgentDeskChat&) const = default;
};

struct EnvVar {
  std::string key;
  std::string value;
  friend bool operator==(const EnvVar&, const EnvVar&) = default;
};

struct AgentDeskProject {
  std::string id;  // "proj_<nanoseconds>"; a project has no creation time
  std::string name;
  std::string folder;
  std::vector<EnvVar> env;
  std::vector<AgentDeskChat> chats;
  std::vector<McpServer> mcp_servers;
  std::string memory_notes;
  AlwaysAllow always_allow;
  std::string verify_command;
  bool operator==(const AgentDeskProject&) const = default;
};

}  // namespace wd::agent_desk
