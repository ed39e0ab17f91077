#pragma once
// AgentDesk's preferences and the defaults of its whole store: the code theme, the language
// aliases of code fences, the agent limits, and the default environment of the model server.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent_desk/records.hpp"

namespace wd::agent_desk {

// A code-fence language tag and the highlighter's syntax token for it.
struct LangAlias {
  std::string tag;
  std::string token;
  friend bool operator==(const LangAlias&, const LangAlias&) = default;
};

enum class CommitMessageStyle : std::uint8_t { conventional = 0, plain = 1, chinese = 2 };
enum class ReplyStyle : std::uint8_t { concise = 0, normal = 1 };
enum class ChatProvider : std::uint8_t {
  open_ai, anthropic, google, deep_seek, groq, open_router, mistral, azure_open_ai, ollama, ollama_local, custom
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
};

// A provider's API key as stored (sealed by the provider settings).
struct ProviderApiKey {
  ChatProvider provider = ChatProvider::open_ai;
  std::string sealed_key;
};

struct AgentDeskStore {
  std::vector<AgentDeskProject> projects;
  std::optional<std::string> selected_project;
  std::optional<std::string> selected_chat;
  std::vector<EnvVar> global_env;
  AgentDeskSettings settings;
  std::vector<ProviderApiKey> api_keys;
  ChatProvider chat_provider = ChatProvider::ollama;
};

// The hosted and the local model service that the default environment points at.
inline constexpr const char* kOllamaCloudUrl = "https://ollama.com";
inline constexpr const char* kOllamaLocalUrl = "http://127.0.0.1:11434";

std::string highlight_theme_name();
LangAlias new_lang_alias(std::string tag, std::string token);
std::vector<LangAlias> default_lang_aliases();
AgentDeskSettings default_agent_settings();
std::vector<EnvVar> default_global_env();
AgentDeskStore default_agent_store();

// An empty alias list becomes the default list (true); otherwise nothing changes (false).
bool ensure_lang_aliases(AgentDeskSettings& settings);
// Adds the default aliases whose tags (ignoring ASCII case) are missing, and replaces a stale
// "js" token of a default tag by the default's token; true when anything changed.
bool merge_default_lang_aliases(AgentDeskSettings& settings);

// The stored form of the preferences; a missing field reads as its default.
nlohmann::ordered_json settings_to_json(const AgentDeskSettings& settings);
std::string read_settings(const nlohmann::ordered_json& j, AgentDeskSettings& out);

}  // namespace wd::agent_desk
