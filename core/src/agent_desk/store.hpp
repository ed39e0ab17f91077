#pragma once
// "agent_desk.json": AgentDesk's one store, read strictly (any error makes the whole file
// unreadable: the default store is used and the file is kept aside), written atomically.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent_desk/records.hpp"
#include "common/result.hpp"
#include "common/store.hpp"

namespace wd::agent_desk {

inline constexpr const char* kStoreFileName = "agent_desk.json";
inline constexpr const char* kLegacyStoreFileName = "agentdesk_net.json";

// The stored names of the enumerations.
const char* chat_provider_name(ChatProvider p);
std::optional<ChatProvider> chat_provider_from_name(std::string_view name);
const char* message_role_name(MessageRole r);
const char* plan_status_name(PlanStatus s);

// The store from the file's bytes, or the reading error.
Result<AgentDeskStore> read_agent_store_json(std::string_view bytes);
// The store as pretty JSON. Tool-server tokens are sealed; fails when sealing fails (nothing is
// then written rather than a token in the clear).
Result<std::string> write_agent_store_json(const AgentDeskStore& store);

// "agent_desk.json" in `folder` (the data folder by default); a legacy "agentdesk_net.json"
// there is moved into place first when the new file does not exist. None without a data folder.
std::optional<std::filesystem::path> agent_store_path();
std::filesystem::path agent_store_path_in(const std::filesystem::path& folder);

// Reads the store; the default store for a missing path or file, and for an unreadable one (which
// is set aside, `report` saying so).
AgentDeskStore load_agent_store(const std::optional<std::filesystem::path>& path, store::LoadReport& report);

// The module's state: the store and whether it holds changes not yet written.
struct AgentDeskState {
  AgentDeskStore store;
  bool dirty = false;
  store::LoadReport load_report;
  // The error of the last failed save, until a save succeeds; `save_error_told` once shown.
  std::string save_error;
  bool save_error_told = false;
};

// First use: load, normalise the model-server variables and tidy the settings; dirty when either
// changed anything.
AgentDeskState load_agent_state(const std::optional<std::filesystem::path>& path);

// Hands the store to the store writer when dirty. A refused save keeps `dirty` (the next save
// tries again) and returns the error; the caller shows it once through take_save_error.
store::SaveResult save_agent_store(AgentDeskState& state, const std::optional<std::filesystem::path>& path);
// A write of the store the writer could not do (it waits for the retry) becomes the save error
// take_save_error tells.
void note_queued_save_failure(AgentDeskState& state, const std::optional<std::filesystem::path>& path);
// The save error to show, once per failure run.
std::optional<std::string> take_save_error(AgentDeskState& state);

// Repairs the selection: a missing or unknown project selects the first project, a missing or
// unknown chat the first chat of the selected project.
void normalize_agent_selection(AgentDeskStore& store);

// The model-server variables of the global environment: legacy OLLAMA_HOST / OLLAMA_MODEL carried
// into OLLAMA_LOCAL_URL / OLLAMA_LOCAL_MODEL, missing defaults appended, legacy entries removed.
// True when it changed anything.
bool resolve_ollama_settings(std::vector<EnvVar>& global_env);

// Adds an existing folder as a project named after its last component ("Project" without one),
// with one chat "Chat 1", and selects it; a folder some project already has (compared component
// by component) is selected instead of added. False when the folder does not exist.
bool add_project_folder(AgentDeskStore& store, const std::filesystem::path& folder);
// A new chat at the front of the selected project's chats, selected; false without a project.
bool add_chat(AgentDeskStore& store, std::string title);

const AgentDeskProject* selected_project(const AgentDeskStore& store);
AgentDeskProject* selected_project_mut(AgentDeskStore& store);
AgentDeskProject* find_project(AgentDeskStore& store, std::string_view id);
AgentDeskChat* selected_chat_mut(AgentDeskStore& store);
const std::vector<AgentDeskMessage>* selected_chat_messages(const AgentDeskStore& store);

}  // namespace wd::agent_desk
