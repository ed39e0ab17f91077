/*
 * Keeps the agent's store: its JSON form on disk, loading and saving with error reporting, and the
 * edits to projects, chats and selection. The field tables map the records to JSON and serve both
 * directions, so a field missing from a table is neither read nor written. load_agent_state loads,
 * repairs the settings and marks the state dirty if that changed something; save_agent_store
 * writes nothing unless dirty is set. Failures are kept in save_error and save_error_told, which
 * both save paths set and take_save_error reads out.
 */
#include "agent_desk/store.hpp"

#include <system_error>

#include "agent_desk/list_items.hpp"
#include "agent_desk/settings.hpp"
#include "common/json_sealed.hpp"
#include "common/reseal.hpp"
#include "common/seal.hpp"
#include "platform/platform.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;
using json::Json;

namespace {

// These spellings are the stored form as well as what chat_provider_name returns, so changing one
// cuts off existing files that use it.
const json::EnumName<ChatProvider> kProviders[] = {
    {ChatProvider::open_ai, "open_ai"},       {ChatProvider::anthropic, "anthropic"},
    {ChatProvider::google, "google"},         {ChatProvider::deep_seek, "deep_seek"},
    {ChatProvider::groq, "groq"},             {ChatProvider::open_router, "open_router"},
    {ChatProvider::mistral, "mistral"},       {ChatProvider::azure_open_ai, "azure_open_ai"},
    {ChatProvider::ollama, "ollama"},         {ChatProvider::ollama_local, "ollama_local"},
    {ChatProvider::custom, "custom"}};
const json::EnumName<MessageRole> kRoles[] = {
    {MessageRole::system, "system"}, {MessageRole::user, "user"}, {MessageRole::assistant, "assistant"}, {MessageRole::tool, "tool"}};
const json::EnumName<PlanStatus> kPlanStatuses[] = {{PlanStatus::pending, "pending"},
                                                    {PlanStatus::in_progress, "in_progress"},
                                                    {PlanStatus::done, "done"},
                                                    {PlanStatus::cancelled, "cancelled"}};

// Every record is read from an object or from the list of its values in stored order.
const auto kEnvFields = json::record<EnvVar>("EnvVar", json::required("key", &EnvVar::key),
                                             json::required("value", &EnvVar::value))
                            .also_as_list();

// In the list form a value is known by its position alone, so the order of the fields is part of
// the format, here and in the other tables.
const auto kTerminalFields =
    json::record<TerminalSnippet>("TerminalSnippet", json::required("command", &TerminalSnippet::command),
                                  json::required("exit_code", &TerminalSnippet::exit_code),
                                  json::required("output", &TerminalSnippet::output))
        .also_as_list();

const auto kTraceFields =
    json::record<AgentDeskToolTraceEntry>(
        "AgentDeskToolTraceEntry", json::required("summary", &AgentDeskToolTraceEntry::summary),
        json::field("ok", &AgentDeskToolTraceEntry::ok, json::omitted_when_empty),
        json::field("detail", &AgentDeskToolTraceEntry::detail, json::omitted_when_empty),
        json::field("elapsed_ms", &AgentDeskToolTraceEntry::elapsed_ms, json::omitted_when_empty))
        .also_as_list();

// Role and content must be present. An empty tool_name or checkpoint_id is still written, as null,
// while turn_elapsed_ms and images are left out when empty.
const auto kMessageFields =
    json::record<AgentDeskMessage>(
        "AgentDeskMessage", json::required("role", &AgentDeskMessage::role, json::spelt_by(kRoles)),
        json::required("content", &AgentDeskMessage::content),
        json::field("tool_name", &AgentDeskMessage::tool_name, json::null_when_empty),
        json::field("checkpoint_id", &AgentDeskMessage::checkpoint_id, json::null_when_empty),
        json::field("terminal", &AgentDeskMessage::terminal), json::field("tool_trace", &AgentDeskMessage::tool_trace),
        json::field("turn_elapsed_ms", &AgentDeskMessage::turn_elapsed_ms, json::omitted_when_empty),
        json::field("images", &AgentDeskMessage::images, json::omitted_when_empty))
        .also_as_list();

const auto kPlanFields =
    json::record<PlanItem>("PlanItem", json::required("id", &PlanItem::id), json::required("title", &PlanItem::title),
                           json::field("status", &PlanItem::status, json::spelt_by(kPlanStatuses)))
        .also_as_list();

const auto kChatFields =
    json::record<AgentDeskChat>("AgentDeskChat", json::required("id", &AgentDeskChat::id),
                                json::required("title", &AgentDeskChat::title),
                                json::field("messages", &AgentDeskChat::messages),
                                json::field("created", &AgentDeskChat::created), json::field("plan", &AgentDeskChat::plan),
                                json::field("summary", &AgentDeskChat::summary))
        .also_as_list();

const auto kMcpServerFields =
    json::record<McpServer>("McpServer", json::required("id", &McpServer::id), json::required("name", &McpServer::name),
                            json::required("transport", &McpServer::transport),
                            json::required("command", &McpServer::command), json::field("args", &McpServer::args),
                            json::field("token", &McpServer::token, json::sealed(&McpServer::token_unopened)))
        .also_as_list();

// Absent switches read as on.
const auto kAlwaysAllowFields =
    json::record<AlwaysAllowPrefs>("AlwaysAllowPrefs", json::field("filesystem", &AlwaysAllowPrefs::filesystem),
                                   json::field("shell", &AlwaysAllowPrefs::shell),
                                   json::field("mcp", &AlwaysAllowPrefs::mcp),
                                   json::field("network", &AlwaysAllowPrefs::network))
        .also_as_list();

const auto kProjectFields =
    json::record<AgentDeskProject>(
        "AgentDeskProject", json::required("id", &AgentDeskProject::id), json::required("name", &AgentDeskProject::name),
        json::required("folder", &AgentDeskProject::folder), json::field("env", &AgentDeskProject::env),
        json::field("chats", &AgentDeskProject::chats), json::field("mcp_servers", &AgentDeskProject::mcp_servers),
        json::field("memory_notes", &AgentDeskProject::memory_notes),
        json::field("always_allow", &AgentDeskProject::always_allow),
        json::field("verify_command", &AgentDeskProject::verify_command))
        .also_as_list();

// A key sealed under the built-in key is sealed again under the keyring key once that is in force.
const auto kApiKeyFields =
    json::record<ProviderApiKey>(
        "ProviderApiKey", json::required("id", &ProviderApiKey::id),
        json::field("provider", &ProviderApiKey::provider, json::spelt_by(kProviders)),
        json::field("label", &ProviderApiKey::label), json::field("key_enc", &ProviderApiKey::key_enc, json::resealed),
        json::field("env_key", &ProviderApiKey::env_key), json::field("base_url", &ProviderApiKey::base_url),
        json::field("enabled", &ProviderApiKey::enabled))
        .also_as_list();

const auto kSettingsSpelling =
    json::spelling([](const Json& j, AgentDeskSettings& s) { return read_settings(j, s); }, settings_to_json);

// No field is required here, so an empty object is accepted as a store.
const auto kStoreFields =
    json::record<AgentDeskStore>(
        "AgentDeskStore", json::field("projects", &AgentDeskStore::projects),
        json::field("selected_project", &AgentDeskStore::selected_project),
        json::field("selected_chat", &AgentDeskStore::selected_chat),
        json::field("global_env", &AgentDeskStore::global_env),
        json::field("settings", &AgentDeskStore::settings, kSettingsSpelling),
        json::field("api_keys", &AgentDeskStore::api_keys),
        json::field("chat_provider", &AgentDeskStore::chat_provider, json::spelt_by(kProviders)))
        .also_as_list();

}  // namespace

// These overloads choose a field table by pointer type; the argument is unnamed and unread, so
// only its type matters. The store itself has none, as its table is passed by name.
const auto& stored_record(const EnvVar*) { return kEnvFields; }
const auto& stored_record(const TerminalSnippet*) { return kTerminalFields; }
const auto& stored_record(const AgentDeskToolTraceEntry*) { return kTraceFields; }
const auto& stored_record(const AgentDeskMessage*) { return kMessageFields; }
const auto& stored_record(const PlanItem*) { return kPlanFields; }
const auto& stored_record(const AgentDeskChat*) { return kChatFields; }
const auto& stored_record(const McpServer*) { return kMcpServerFields; }
const auto& stored_record(const AlwaysAllowPrefs*) { return kAlwaysAllowFields; }
const auto& stored_record(const AgentDeskProject*) { return kProjectFields; }
const auto& stored_record(const ProviderApiKey*) { return kApiKeyFields; }

const char* chat_provider_name(ChatProvider p) { return json::enum_to_name(p, kProviders); }
std::optional<ChatProvider> chat_provider_from_name(std::string_view name) {
  for (const auto& e : kProviders)
    if (name == e.name) return e.value;
  return std::nullopt;
}
const char* message_role_name(MessageRole r) { return json::enum_to_name(r, kRoles); }
const char* plan_status_name(PlanStatus s) { return json::enum_to_name(s, kPlanStatuses); }

Result<AgentDeskStore> read_agent_store_json(std::string_view bytes) {
  auto doc = json::parse_strict(bytes, json::kStoreDepth);
  if (!doc) return fail(doc.error());
  // Fields are read over the defaults, and on an error the half-filled store is dropped, so a
  // caller gets a whole store or none.
  AgentDeskStore s = default_agent_store();
  auto err = json::read_record_fields(kStoreFields, *doc, s);
  if (!err.empty()) return fail(err);
  return s;
}

Result<std::string> write_agent_store_json(const AgentDeskStore& s) {
  auto j = json::try_write_record(kStoreFields, s);
  if (!j) return fail(j.error());
  return json::to_pretty(*j);
}

fs::path agent_store_path_in(const fs::path& folder) {
  fs::path path = folder / kStoreFileName;
  fs::path legacy = folder / kLegacyStoreFileName;
  std::error_code ec;
  // The legacy file is moved only while no file has the new name; if both exist, the new one is
  // used and the legacy one stays where it is.
  if (!fs::exists(path, ec) && fs::exists(legacy, ec)) fs::rename(legacy, path, ec);  // a failed move is ignored
  return path;
}

std::optional<fs::path> agent_store_path() {
  auto dir = platform::data_dir();
  if (!dir) return std::nullopt;
  return agent_store_path_in(*dir);
}

// Returns a usable store in each case. report.loaded turns true only when a file was read and
// parsed; a missing path, unreadable text or a parse error leaves it false, with the defaults
// returned.
AgentDeskStore load_agent_store(const std::optional<fs::path>& path, store::LoadReport& report) {
  report = store::LoadReport{};
  if (!path) return default_agent_store();
  report.path = *path;
  auto text = store::load_text(*path, report);
  if (!text) return default_agent_store();
  auto parsed = read_agent_store_json(*text);
  if (!parsed) {
    store::set_aside_damaged(report, parsed.error());
    return default_agent_store();
  }
  report.loaded = true;
  return std::move(*parsed);
}

AgentDeskState load_agent_state(const std::optional<fs::path>& path) {
  AgentDeskState st;
  st.store = load_agent_store(path, st.load_report);
  bool built_in_sealed = false;
  // The check needs the raw JSON, so the file is read and parsed again. `loaded` implies that
  // `path` has a value, which makes the dereference valid.
  if (st.load_report.loaded && seal::key_source() == seal::KeySource::Keyring)
    if (auto text = store::read_file(*path))
      if (auto doc = json::parse_strict(*text, json::kStoreDepth)) built_in_sealed = seal::holds_built_in_sealed(*doc);
  bool changed = resolve_ollama_settings(st.store.global_env);
  // The call stands left of ||, so it runs even when `changed` is already true; the other way
  // round the settings would stay untidied.
  changed = tidy_settings(st.store.settings) || changed;
  st.dirty = changed || built_in_sealed;
  // Keys and tokens sealed under the built-in key are written again under the keyring key now,
  // not at the next edit (a failed write is kept for the status line and tried again).
  if (built_in_sealed) (void)save_agent_store(st, path);
  return st;
}

store::SaveResult save_agent_store(AgentDeskState& state, const std::optional<fs::path>& path) {
  // Nothing to save, or nowhere to save it: dirty is cleared in both cases and no error is noted.
  if (!state.dirty || !path) {
    state.dirty = false;
    return {};
  }
  auto text = write_agent_store_json(state.store);
  // The write is queued, so success here does not yet mean that the file is on disk; a later
  // failure comes back through note_queued_save_failure.
  store::SaveResult result = text ? store::write_queued(*path, std::move(*text)) : store::SaveResult(fail(text.error()));
  if (result) {
    state.dirty = false;
    state.save_error.clear();
    state.save_error_told = false;
  } else if (result.error() != state.save_error) {
    // Dirty stays set, so the next call tries again. The message is marked untold only if its text
    // is new, so the same failure on repeated tries is told once.
    state.save_error = result.error();
    state.save_error_told = false;
  }
  return result;
}

void note_queued_save_failure(AgentDeskState& state, const std::optional<fs::path>& path) {
  if (!path) return;
  auto error = store::take_queued_failure(*path);
  if (!error) return;
  // The case left out is the same text still waiting to be told. One already told is raised again,
  // since it stands for another failed write.
  if (*error != state.save_error || state.save_error_told) {
    state.save_error = std::move(*error);
    state.save_error_told = false;
  }
}

// Hands out a noted error once; the text stays in save_error, where save_agent_store compares the
// next failure with it.
std::optional<std::string> take_save_error(AgentDeskState& state) {
  if (state.save_error.empty() || state.save_error_told) return std::nullopt;
  state.save_error_told = true;
  return state.save_error;
}

// Makes the selection point at things that exist: a valid project is kept, otherwise the first is
// taken, and then the same is done for its chats. Without projects or chats the ids are cleared,
// not left dangling. The chat id is looked up in the selected project alone.
void normalize_agent_selection(AgentDeskStore& s) {
  auto find = [&](const std::optional<std::string>& id) -> AgentDeskProject* {
    if (!id) return nullptr;
    for (auto& p : s.projects)
      if (p.id == *id) return &p;
    return nullptr;
  };
  AgentDeskProject* p = find(s.selected_project);
  if (!p) {
    if (s.projects.empty()) {
      s.selected_project.reset();
      s.selected_chat.reset();
      return;
    }
    p = &s.projects.front();
    s.selected_project = p->id;
    // A chat id chosen under another project would not fit this one; once cleared, it falls to the
    // first chat below.
    s.selected_chat.reset();
  }
  if (s.selected_chat) {
    for (const auto& c : p->chats)
      if (c.id == *s.selected_chat) return;
  }
  if (p->chats.empty()) {
    s.selected_chat.reset();
  } else {
    s.selected_chat = p->chats.front().id;
  }
}

// Folds OLLAMA_HOST and OLLAMA_MODEL into OLLAMA_LOCAL_URL and OLLAMA_LOCAL_MODEL and adds missing
// defaults. With OLLAMA_MODEL=abc and no local model entry, OLLAMA_LOCAL_MODEL is added as "abc"
// and OLLAMA_MODEL is erased. A local value that is already filled wins, and the folded one is
// dropped.
bool resolve_ollama_settings(std::vector<EnvVar>& env) {
  bool changed = false;
  std::optional<std::string> host, model;
  for (const auto& e : env) {
    // The first entry of a name counts, even when empty; a later duplicate is not looked at.
    if (e.key == "OLLAMA_HOST" && !host) host = e.value;
    if (e.key == "OLLAMA_MODEL" && !model) model = e.value;
  }
  if (host && host->empty()) host.reset();
  if (model && model->empty()) model.reset();
  for (auto d : default_global_env()) {
    bool present = false;
    for (const auto& e : env) present = present || e.key == d.key;
    if (present) continue;
    if (d.key == "OLLAMA_LOCAL_URL" && host) d.value = *host;
    if (d.key == "OLLAMA_LOCAL_MODEL" && model) d.value = *model;
    env.push_back(std::move(d));
    changed = true;
  }
  for (auto& e : env) {
    if (e.key == "OLLAMA_LOCAL_URL" && e.value.empty() && host) {
      e.value = *host;
      changed = true;
    }
    if (e.key == "OLLAMA_LOCAL_MODEL" && e.value.empty() && model) {
      e.value = *model;
      changed = true;
    }
  }
  // The two names go last, after their values have been taken over; a smaller size counts as a
  // change even if nothing else did.
  auto before = env.size();
  std::erase_if(env, [](const EnvVar& e) { return e.key == "OLLAMA_HOST" || e.key == "OLLAMA_MODEL"; });
  return changed || env.size() != before;
}

// Adding a folder that is already a project selects it and still returns true; false means an
// empty path or one that is not a folder.
bool add_project_folder(AgentDeskStore& s, const fs::path& folder) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return false;
  // Component by component: "." parts and a trailing separator do not count.
  auto components = [](const fs::path& p) {
    // Works on the text of the path: "/a/./b/" becomes "/a/b/" and then "/a/b". Links are not
    // followed, so two links to one folder count as two projects.
    fs::path n = p.lexically_normal();
    if (n.has_parent_path() && n.filename().empty()) n = n.parent_path();
    return n;
  };
  auto same = [&](const std::string& other) { return components(other) == components(folder); };
  for (const auto& p : s.projects) {
    if (same(p.folder)) {
      s.selected_project = p.id;
      normalize_agent_selection(s);
      return true;
    }
  }
  std::string name = components(folder).filename().string();
  // The root folder has no file name, and a name that is not valid UTF-8 does not fit into JSON
  // text; both are called "Project".
  if (name.empty() || !seal::utf8_error(name).empty()) name = "Project";
  AgentDeskProject p = new_agentdesk_project(name);
  p.folder = folder.string();
  p.chats.push_back(new_agentdesk_chat("Chat 1"));
  // The id is copied before `p` is moved from. Clearing the chat lets normalize_agent_selection
  // pick "Chat 1".
  s.selected_project = p.id;
  s.selected_chat.reset();
  s.projects.push_back(std::move(p));
  normalize_agent_selection(s);
  return true;
}

bool add_chat(AgentDeskStore& s, std::string title) {
  AgentDeskProject* p = selected_project_mut(s);
  if (!p) return false;
  // New chats go to the front, which shifts the others and makes earlier pointers into the list
  // invalid.
  p->chats.insert(p->chats.begin(), new_agentdesk_chat(std::move(title)));
  s.selected_chat = p->chats.front().id;
  return true;
}

// The pointer leads into s.projects and is valid only until that vector changes. An empty id
// counts as no selection.
const AgentDeskProject* selected_project(const AgentDeskStore& s) {
  if (!s.selected_project || s.selected_project->empty()) return nullptr;
  for (const auto& p : s.projects)
    if (p.id == *s.selected_project) return &p;
  return nullptr;
}

AgentDeskProject* selected_project_mut(AgentDeskStore& s) {
  return const_cast<AgentDeskProject*>(selected_project(static_cast<const AgentDeskStore&>(s)));
}

AgentDeskProject* find_project(AgentDeskStore& s, std::string_view id) {
  for (auto& p : s.projects)
    if (p.id == id) return &p;
  return nullptr;
}

// Null unless both ids resolve; a chat of another project is not found even if its id matches.
AgentDeskChat* selected_chat_mut(AgentDeskStore& s) {
  AgentDeskProject* p = selected_project_mut(s);
  if (!p || !s.selected_chat || s.selected_chat->empty()) return nullptr;
  for (auto& c : p->chats)
    if (c.id == *s.selected_chat) return &c;
  return nullptr;
}

const std::vector<AgentDeskMessage>* selected_chat_messages(const AgentDeskStore& s) {
  // The cast only serves to reuse the search, which changes nothing; the result is const again.
  auto* c = selected_chat_mut(const_cast<AgentDeskStore&>(s));
  return c ? &c->messages : nullptr;
}

}  // namespace wd::agent_desk
