#pragma once
// AgentDesk's preferences and the defaults of its whole store: the code theme, the language
// aliases of code fences, the agent limits, and the default environment of the model server.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent_desk/records.hpp"

namespace wd::agent_desk {

// The hosted and the local model service that the default environment points at.
inline constexpr const char* kOllamaCloudUrl = "https://ollama.com";
inline constexpr const char* kOllamaLocalUrl = "http://127.0.0.1:11434";

std::string highlight_theme_name();
LangAlias new_lang_alias(std::string tag, std::string token);
std::vector<LangAlias> default_lang_aliases();
AgentDeskSettings default_agent_settings();
std::vector<EnvVar> default_global_env();
// The six model-server variables with their defaults (the default global environment).
inline std::vector<EnvVar> ollama_endpoint() { return default_global_env(); }
AgentDeskStore default_agent_store();

// An empty alias list becomes the default list (true); otherwise nothing changes (false).
bool ensure_lang_aliases(AgentDeskSettings& settings);
// Adds the default aliases whose tags (ignoring ASCII case) are missing, and replaces a stale
// "js" token of a default tag by the default's token; true when anything changed.
bool merge_default_lang_aliases(AgentDeskSettings& settings);

// The tidying at first use: an empty alias list refilled, the defaults merged in, the agent's
// turn and command limits raised to their floors (48 turns, 300 seconds). True when it changed
// anything.
bool tidy_settings(AgentDeskSettings& settings);

// The stored form of the preferences; a missing field reads as its default. The reader also takes
// the array form (values in stored order).
nlohmann::ordered_json settings_to_json(const AgentDeskSettings& settings);
std::string read_settings(const nlohmann::ordered_json& j, AgentDeskSettings& out);

}  // namespace wd::agent_desk
