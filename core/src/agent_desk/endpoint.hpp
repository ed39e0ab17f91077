#pragma once
// Where a chat goes: the variables a turn resolves its provider, address, model and key from,
// the sealing of stored keys, and the small lookups around providers and models.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/records.hpp"
#include "common/result.hpp"

namespace wd::agent_desk {

using EnvMap = std::map<std::string, std::string>;

// The provider's standard key, base-address and model variables.
std::string_view provider_key_var(ChatProvider p);
std::string_view provider_base_var(ChatProvider p);
// For ollama the model variable depends on the mode: the cloud model when `cloud`.
std::string_view provider_model_var(ChatProvider p, bool cloud);
// The built-in base address of a provider; empty where there is none (Azure, custom).
std::string_view provider_default_base(ChatProvider p);
// The two providers served by the local model server's own protocol (NDJSON on /api/chat).
inline bool is_local_server_family(ChatProvider p) { return p == ChatProvider::ollama || p == ChatProvider::ollama_local; }

// The variable under which a stored key is offered: its trimmed `env_key`, or the provider's
// standard key variable.
std::string provider_key_env_name(const ProviderApiKey& key);

// Seals a key for the file (empty stays empty); errors begin "crypto init failed: " or
// "encrypt failed: ".
Result<std::string> seal_secret(std::string_view plain);
// Opens a stored key: none for the empty text; errors "corrupt secret blob" or
// "decrypt secret failed".
Result<std::optional<std::string>> open_secret(std::string_view sealed);

// The variables of a turn: global variables, then the project's, then each enabled stored key
// that opens (and its base address), then AGENTDESK_CHAT_PROVIDER. Later entries win.
EnvMap resolve_chat_endpoint(const AgentDeskStore& store, const AgentDeskProject* project);

// The names of variables that hold keys: every provider's standard key variable, each stored
// key's variable and the search key. Never handed to a child program.
std::vector<std::string> key_variable_names(const AgentDeskStore& store);

// A name looked up in the map first, then in the process environment.
std::optional<std::string> lookup_env(const EnvMap& env, const std::string& name);

// Local provider: false; otherwise OLLAMA_MODE is exactly "cloud".
bool is_ollama_cloud(const EnvMap& env);
// The model variable of the store's provider.
std::string model_env_var(const AgentDeskStore& store);

struct ChatEndpoint {
  ChatProvider provider = ChatProvider::ollama;
  std::string base_url;  // without a trailing "/"
  std::string model;
  std::string key;       // may be empty
};
// Provider, base address, model and key from the turn's variables (process environment second).
ChatEndpoint endpoint_from_env(const EnvMap& env);

// `${NAME}` and `$NAME` references replaced by the map's values, longer names first; other text
// is left as written. A `$NAME` reference ends where a name cannot go on (letter, digit, "_").
std::string expand_env_refs(std::string_view text, const EnvMap& env);

// A model name that reads images and is a chat model (painted differently in model lists).
bool is_chat_model(std::string_view name);
// The provider's display label without a trailing " Cloud".
std::string provider_chip_label(ChatProvider p);

}  // namespace wd::agent_desk
