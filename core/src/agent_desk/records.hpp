#pragma once
// AgentDesk's stored records: projects, chats, messages, plans, tool traces, terminal snippets,
// tool servers, provider keys, the always-allow switches and the module settings. They are
// written to "agent_desk.json" by agent_desk/store.* and read back strictly.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wd::agent_desk {

enum class MessageRole : std::uint8_t { system, user, assistant, tool };
enum class PlanStatus : std::uint8_t { pending, in_progress, done, cancelled };
enum class CommitMessageStyle : std::uint8_t { conventional = 0, plain = 1, chinese = 2 };
enum class ReplyStyle : std::uint8_t { concise = 0, normal = 1 };
enum class ChatProvider : std::uint8_t {
  open_ai, anthropic, google, deep_seek, groq, open_router, mistral, azure_open_ai, ollama, ollama_local, custom
};

struct EnvVar {
  std::string key;
  std::string value;
  friend bool operator==(const EnvVar&, const EnvVar&) = default;
};

struct TerminalSnippet {
  std::string command;
  std::int32_t exit_code = 0;
  std::string output;
  bool operator==(const TerminalSnippet&) const = default;
};

struct AgentDeskToolTraceEntry {
  std::string summary;
  std::optional<bool> ok;
  std::optional<std::string> detail;
  std::optional<std::uint64_t> elapsed_ms;
  bool operator==(const AgentDeskToolTraceEntry&) const = default;
};

struct AgentDeskMessage {
  MessageRole role = MessageRole::user;
  std::string content;
  std::string tool_name;      // written as null when empty
  std::string checkpoint_id;  // written as null when empty
  std::vector<TerminalSnippet> terminal;
  std::vector<AgentDeskToolTraceEntry> tool_trace;
  std::optional<std::uint64_t> turn_elapsed_ms;
  std::vector<std::string> images;  // paths of attached JPEG files
  bool operator==(const AgentDeskMessage&) const = default;
};

struct PlanItem {
  std::string id;  // decimal number as text
  std::string title;
  PlanStatus status = PlanStatus::pending;
  bool operator==(const PlanItem&) const = default;
};

// A tool server of a project. Exactly "http" as transport means HTTP (`command` is then the
// address); anything else starts `command` with `args` and speaks over its standard streams.
struct McpServer {
  std::string id;
  std::string name;
  std::string transport;
  std::string command;
  std::vector<std::string> args;
  std::string token;  // clear in memory, sealed in the file
  // A stored token of the sealed form that did not open here: kept byte for byte and written
  // back while no new token is entered, never sent.
  std::string token_unopened;
  bool operator==(const McpServer&) const = default;
};

// Which kinds of tool the agent runs in a project; each kind runs unless the user turned it off.
struct AlwaysAllowPrefs {
  bool filesystem = true;
  bool shell = true;
  bool mcp = true;
  bool network = true;
  bool operator==(const AlwaysAllowPrefs&) const = default;
};
using AlwaysAllow = AlwaysAllowPrefs;

struct AgentDeskChat {
  std::string id;  // "chat_<nanoseconds>"
  std::string title;
  std::vector<AgentDeskMessage> messages;
  std::uint64_t created = 0;
  std::vector<PlanItem> plan;
  std::string summary;
  bool operator==(const AgentDeskChat&) const = default;
};

struct AgentDeskProject {
  std::string id;  // "proj_<nanoseconds>"; a project has no creation time
  std::string name;
  std::string folder;
  std::vector<EnvVar> env;
  std::vector<AgentDeskChat> chats;
  std::vector<McpServer> mcp_servers;
  std::string memory_notes;
  AlwaysAllowPrefs always_allow;
  std::string verify_command;
  bool operator==(const AgentDeskProject&) const = default;
};

// A code-fence language tag and the highlighter's syntax token for it.
struct LangAlias {
  std::string tag;
  std::string token;
  friend bool operator==(const LangAlias&, const LangAlias&) = default;
};

struct AgentDeskSettings {
  std::uint32_t max_agent_turns = 48;
  std::uint64_t rag_top_k = 6;
  std::string code_theme;
  std::vector<LangAlias> lang_aliases;
  CommitMessageStyle commit_message_style = CommitMessageStyle::conventional;
  std::string code_style_notes;
  std::uint64_t max_context_messages = 24;
  bool auto_summarize = true;
  std::uint64_t command_timeout_secs = 300;
  std::vector<std::string> command_denylist;
  bool web_search_enabled = true;
  ReplyStyle reply_style = ReplyStyle::concise;
  // The search address of web_search and the host the city database is downloaded from; empty:
  // the built-in ones. A variable of the environment (AGENTDESK_SEARCH_URL,
  // AGENTDESK_GEOIP_BASE_URL) still comes first.
  std::string web_search_url;
  std::string geoip_base_url;
  bool operator==(const AgentDeskSettings&) const = default;
};

// A provider's API key as stored: `key_enc` is the sealed key (empty: none).
struct ProviderApiKey {
  std::string id;  // "akey_<nanoseconds>"
  ChatProvider provider = ChatProvider::open_ai;
  std::string label;
  std::string key_enc;
  std::string env_key;
  std::string base_url;
  bool enabled = true;
  bool operator==(const ProviderApiKey&) const = default;
};

struct AgentDeskStore {
  std::vector<AgentDeskProject> projects;
  std::optional<std::string> selected_project;
  std::optional<std::string> selected_chat;
  std::vector<EnvVar> global_env;
  AgentDeskSettings settings;
  std::vector<ProviderApiKey> api_keys;
  ChatProvider chat_provider = ChatProvider::ollama;
  bool operator==(const AgentDeskStore&) const = default;
};

}  // namespace wd::agent_desk
