#include "agent_desk/store.hpp"

#include <system_error>

#include "agent_desk/list_items.hpp"
#include "agent_desk/record_json.hpp"
#include "agent_desk/settings.hpp"
#include "common/json.hpp"
#include "common/reseal.hpp"
#include "common/seal.hpp"
#include "platform/platform.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;
using json::Json;

namespace {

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

// Opens into `clear`, or keeps a sealed-looking text that does not open in `unopened`; a text not
// in the sealed form is a value an older file kept in the clear.
void open_token(const std::string& stored, std::string& clear, std::string& unopened) {
  clear.clear();
  unopened.clear();
  if (stored.empty()) return;
  if (auto opened = seal::open(stored)) {
    clear = std::move(*opened);
  } else if (seal::has_sealed_form(stored)) {
    unopened = stored;
  } else {
    clear = stored;
  }
}

std::string read_env_var(const Json& v, EnvVar& e) {
  auto o = detail::record_object(v, {"key", "value"}, "EnvVar");
  if (!o) return o.error();
  json::Reader r(*o, "EnvVar");
  r.required("key", e.key).required("value", e.value);
  return r.error();
}

std::string read_terminal(const Json& v, TerminalSnippet& t) {
  auto o = detail::record_object(v, {"command", "exit_code", "output"}, "TerminalSnippet");
  if (!o) return o.error();
  json::Reader r(*o, "TerminalSnippet");
  r.required("command", t.command).required("exit_code", t.exit_code).required("output", t.output);
  return r.error();
}

std::string read_trace(const Json& v, AgentDeskToolTraceEntry& t) {
  auto o = detail::record_object(v, {"summary", "ok", "detail", "elapsed_ms"}, "AgentDeskToolTraceEntry");
  if (!o) return o.error();
  json::Reader r(*o, "AgentDeskToolTraceEntry");
  r.required("summary", t.summary).field("ok", t.ok).field("detail", t.detail).field("elapsed_ms", t.elapsed_ms);
  return r.error();
}

// A text that may be null (null and absent both mean empty).
std::string read_nullable_text(const Json& v, std::string& out) {
  std::optional<std::string> o;
  auto err = json::read_value(v, o);
  if (err.empty()) out = o.value_or(std::string());
  return err;
}

std::string read_message(const Json& v, AgentDeskMessage& m) {
  auto o = detail::record_object(
      v, {"role", "content", "tool_name", "checkpoint_id", "terminal", "tool_trace", "turn_elapsed_ms", "images"},
      "AgentDeskMessage");
  if (!o) return o.error();
  json::Reader r(*o, "AgentDeskMessage");
  r.required_with("role", [&](const Json& x) { return json::enum_from_json(x, m.role, kRoles); })
      .required("content", m.content)
      .with("tool_name", [&](const Json& x) { return read_nullable_text(x, m.tool_name); })
      .with("checkpoint_id", [&](const Json& x) { return read_nullable_text(x, m.checkpoint_id); })
      .with("terminal", [&](const Json& x) { return detail::read_list(x, m.terminal, read_terminal); })
      .with("tool_trace", [&](const Json& x) { return detail::read_list(x, m.tool_trace, read_trace); })
      .field("turn_elapsed_ms", m.turn_elapsed_ms)
      .field("images", m.images);
  return r.error();
}

std::string read_plan_item(const Json& v, PlanItem& p) {
  auto o = detail::record_object(v, {"id", "title", "status"}, "PlanItem");
  if (!o) return o.error();
  json::Reader r(*o, "PlanItem");
  r.required("id", p.id).required("title", p.title).with("status", [&](const Json& x) {
    return json::enum_from_json(x, p.status, kPlanStatuses);
  });
  return r.error();
}

std::string read_chat(const Json& v, AgentDeskChat& c) {
  auto o = detail::record_object(v, {"id", "title", "messages", "created", "plan", "summary"}, "AgentDeskChat");
  if (!o) return o.error();
  json::Reader r(*o, "AgentDeskChat");
  r.required("id", c.id)
      .required("title", c.title)
      .with("messages", [&](const Json& x) { return detail::read_list(x, c.messages, read_message); })
      .field("created", c.created)
      .with("plan", [&](const Json& x) { return detail::read_list(x, c.plan, read_plan_item); })
      .field("summary", c.summary);
  return r.error();
}

std::string read_mcp_server(const Json& v, McpServer& s) {
  auto o = detail::record_object(v, {"id", "name", "transport", "command", "args", "token"}, "McpServer");
  if (!o) return o.error();
  json::Reader r(*o, "McpServer");
  std::string stored_token;
  r.required("id", s.id)
      .required("name", s.name)
      .required("transport", s.transport)
      .required("command", s.command)
      .field("args", s.args)
      .field("token", stored_token);
  if (r.ok()) open_token(stored_token, s.token, s.token_unopened);
  return r.error();
}

std::string read_always_allow(const Json& v, AlwaysAllowPrefs& a) {
  auto o = detail::record_object(v, {"filesystem", "shell", "mcp", "network"}, "AlwaysAllowPrefs");
  if (!o) return o.error();
  a = AlwaysAllowPrefs{};  // absent switches read as on
  json::Reader r(*o, "AlwaysAllowPrefs");
  r.field("filesystem", a.filesystem).field("shell", a.shell).field("mcp", a.mcp).field("network", a.network);
  return r.error();
}

std::string read_project(const Json& v, AgentDeskProject& p) {
  auto o = detail::record_object(v,
                                 {"id", "name", "folder", "env", "chats", "mcp_servers", "memory_notes",
                                  "always_allow", "verify_command"},
                                 "AgentDeskProject");
  if (!o) return o.error();
  json::Reader r(*o, "AgentDeskProject");
  r.required("id", p.id)
      .required("name", p.name)
      .required("folder", p.folder)
      .with("env", [&](const Json& x) { return detail::read_list(x, p.env, read_env_var); })
      .with("chats", [&](const Json& x) { return detail::read_list(x, p.chats, read_chat); })
      .with("mcp_servers", [&](const Json& x) { return detail::read_list(x, p.mcp_servers, read_mcp_server); })
      .field("memory_notes", p.memory_notes)
      .with("always_allow", [&](const Json& x) { return read_always_allow(x, p.always_allow); })
      .field("verify_command", p.verify_command);
  return r.error();
}

std::string read_api_key(const Json& v, ProviderApiKey& k) {
  auto o = detail::record_object(v, {"id", "provider", "label", "key_enc", "env_key", "base_url", "enabled"},
                                 "ProviderApiKey");
  if (!o) return o.error();
  json::Reader r(*o, "ProviderApiKey");
  r.required("id", k.id)
      .with("provider", [&](const Json& x) { return json::enum_from_json(x, k.provider, kProviders); })
      .field("label", k.label)
      .field("key_enc", k.key_enc)
      .field("env_key", k.env_key)
      .field("base_url", k.base_url)
      .field("enabled", k.enabled);
  return r.error();
}

Json env_json(const std::vector<EnvVar>& list) {
  Json out = Json::array();
  for (const auto& e : list) out.push_back(Json{{"key", e.key}, {"value", e.value}});
  return out;
}

Json nullable(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

Json message_json(const AgentDeskMessage& m) {
  Json j;
  j["role"] = json::enum_to_name(m.role, kRoles);
  j["content"] = m.content;
  j["tool_name"] = nullable(m.tool_name);
  j["checkpoint_id"] = nullable(m.checkpoint_id);
  Json terminal = Json::array();
  for (const auto& t : m.terminal) terminal.push_back(Json{{"command", t.command}, {"exit_code", t.exit_code}, {"output", t.output}});
  j["terminal"] = std::move(terminal);
  Json trace = Json::array();
  for (const auto& t : m.tool_trace) {
    Json e;
    e["summary"] = t.summary;
    if (t.ok) e["ok"] = *t.ok;
    if (t.detail) e["detail"] = *t.detail;
    if (t.elapsed_ms) e["elapsed_ms"] = *t.elapsed_ms;
    trace.push_back(std::move(e));
  }
  j["tool_trace"] = std::move(trace);
  if (m.turn_elapsed_ms) j["turn_elapsed_ms"] = *m.turn_elapsed_ms;
  if (!m.images.empty()) j["images"] = m.images;
  return j;
}

Result<Json> project_json(const AgentDeskProject& p) {
  Json j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["folder"] = p.folder;
  j["env"] = env_json(p.env);
  Json chats = Json::array();
  for (const auto& c : p.chats) {
    Json cj;
    cj["id"] = c.id;
    cj["title"] = c.title;
    Json msgs = Json::array();
    for (const auto& m : c.messages) msgs.push_back(message_json(m));
    cj["messages"] = std::move(msgs);
    cj["created"] = c.created;
    Json plan = Json::array();
    for (const auto& s : c.plan)
      plan.push_back(Json{{"id", s.id}, {"title", s.title}, {"status", json::enum_to_name(s.status, kPlanStatuses)}});
    cj["plan"] = std::move(plan);
    cj["summary"] = c.summary;
    chats.push_back(std::move(cj));
  }
  j["chats"] = std::move(chats);
  Json servers = Json::array();
  for (const auto& s : p.mcp_servers) {
    std::string token;
    if (!s.token.empty()) {
      auto sealed = seal::seal(s.token);
      if (!sealed) return fail("cannot seal the token of tool server `" + s.name + "`: " + sealed.error().detail);
      token = std::move(*sealed);
    } else {
      token = s.token_unopened;
    }
    Json sj;
    sj["id"] = s.id;
    sj["name"] = s.name;
    sj["transport"] = s.transport;
    sj["command"] = s.command;
    sj["args"] = s.args;
    sj["token"] = token;
    servers.push_back(std::move(sj));
  }
  j["mcp_servers"] = std::move(servers);
  j["memory_notes"] = p.memory_notes;
  j["always_allow"] = Json{{"filesystem", p.always_allow.filesystem},
                           {"shell", p.always_allow.shell},
                           {"mcp", p.always_allow.mcp},
                           {"network", p.always_allow.network}};
  j["verify_command"] = p.verify_command;
  return j;
}

}  // namespace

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
  auto o = detail::record_object(
      *doc, {"projects", "selected_project", "selected_chat", "global_env", "settings", "api_keys", "chat_provider"},
      "AgentDeskStore");
  if (!o) return fail(o.error());
  AgentDeskStore s = default_agent_store();
  json::Reader r(*o, "AgentDeskStore");
  r.with("projects", [&](const Json& x) { return detail::read_list(x, s.projects, read_project); })
      .field("selected_project", s.selected_project)
      .field("selected_chat", s.selected_chat)
      .with("global_env", [&](const Json& x) { return detail::read_list(x, s.global_env, read_env_var); })
      .with("settings", [&](const Json& x) { return read_settings(x, s.settings); })
      .with("api_keys", [&](const Json& x) { return detail::read_list(x, s.api_keys, read_api_key); })
      .with("chat_provider", [&](const Json& x) { return json::enum_from_json(x, s.chat_provider, kProviders); });
  if (!r.ok()) return fail(r.error());
  return s;
}

Result<std::string> write_agent_store_json(const AgentDeskStore& s) {
  Json j;
  Json projects = Json::array();
  for (const auto& p : s.projects) {
    auto pj = project_json(p);
    if (!pj) return fail(pj.error());
    projects.push_back(std::move(*pj));
  }
  j["projects"] = std::move(projects);
  j["selected_project"] = s.selected_project ? Json(*s.selected_project) : Json(nullptr);
  j["selected_chat"] = s.selected_chat ? Json(*s.selected_chat) : Json(nullptr);
  j["global_env"] = env_json(s.global_env);
  j["settings"] = settings_to_json(s.settings);
  Json keys = Json::array();
  for (const auto& k : s.api_keys) {
    Json kj;
    kj["id"] = k.id;
    kj["provider"] = chat_provider_name(k.provider);
    kj["label"] = k.label;
    // A key sealed under the built-in key is sealed again under the keyring key once that is in force.
    kj["key_enc"] = seal::upgrade_sealed(k.key_enc);
    kj["env_key"] = k.env_key;
    kj["base_url"] = k.base_url;
    kj["enabled"] = k.enabled;
    keys.push_back(std::move(kj));
  }
  j["api_keys"] = std::move(keys);
  j["chat_provider"] = chat_provider_name(s.chat_provider);
  return json::to_pretty(j);
}

fs::path agent_store_path_in(const fs::path& folder) {
  fs::path path = folder / kStoreFileName;
  fs::path legacy = folder / kLegacyStoreFileName;
  std::error_code ec;
  if (!fs::exists(path, ec) && fs::exists(legacy, ec)) fs::rename(legacy, path, ec);  // a failed move is ignored
  return path;
}

std::optional<fs::path> agent_store_path() {
  auto dir = platform::data_dir();
  if (!dir) return std::nullopt;
  return agent_store_path_in(*dir);
}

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
  if (st.load_report.loaded && seal::key_source() == seal::KeySource::Keyring)
    if (auto text = store::read_file(*path))
      if (auto doc = json::parse_strict(*text, json::kStoreDepth)) built_in_sealed = seal::holds_built_in_sealed(*doc);
  bool changed = resolve_ollama_settings(st.store.global_env);
  changed = tidy_settings(st.store.settings) || changed;
  st.dirty = changed || built_in_sealed;
  // Keys and tokens sealed under the built-in key are written again under the keyring key now,
  // not at the next edit (a failed write is kept for the status line and tried again).
  if (built_in_sealed) (void)save_agent_store(st, path);
  return st;
}

store::SaveResult save_agent_store(AgentDeskState& state, const std::optional<fs::path>& path) {
  if (!state.dirty || !path) {
    state.dirty = false;
    return {};
  }
  auto text = write_agent_store_json(state.store);
  store::SaveResult result = text ? store::write_atomic(*path, *text) : store::SaveResult(fail(text.error()));
  if (result) {
    state.dirty = false;
    state.save_error.clear();
    state.save_error_told = false;
  } else if (result.error() != state.save_error) {
    state.save_error = result.error();
    state.save_error_told = false;
  }
  return result;
}

std::optional<std::string> take_save_error(AgentDeskState& state) {
  if (state.save_error.empty() || state.save_error_told) return std::nullopt;
  state.save_error_told = true;
  return state.save_error;
}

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

bool resolve_ollama_settings(std::vector<EnvVar>& env) {
  bool changed = false;
  std::optional<std::string> host, model;
  for (const auto& e : env) {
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
  auto before = env.size();
  std::erase_if(env, [](const EnvVar& e) { return e.key == "OLLAMA_HOST" || e.key == "OLLAMA_MODEL"; });
  return changed || env.size() != before;
}

bool add_project_folder(AgentDeskStore& s, const fs::path& folder) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return false;
  // Component by component: "." parts and a trailing separator do not count.
  auto components = [](const fs::path& p) {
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
  if (name.empty() || !seal::utf8_error(name).empty()) name = "Project";
  AgentDeskProject p = new_agentdesk_project(name);
  p.folder = folder.string();
  p.chats.push_back(new_agentdesk_chat("Chat 1"));
  s.selected_project = p.id;
  s.selected_chat.reset();
  s.projects.push_back(std::move(p));
  normalize_agent_selection(s);
  return true;
}

bool add_chat(AgentDeskStore& s, std::string title) {
  AgentDeskProject* p = selected_project_mut(s);
  if (!p) return false;
  p->chats.insert(p->chats.begin(), new_agentdesk_chat(std::move(title)));
  s.selected_chat = p->chats.front().id;
  return true;
}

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

AgentDeskChat* selected_chat_mut(AgentDeskStore& s) {
  AgentDeskProject* p = selected_project_mut(s);
  if (!p || !s.selected_chat || s.selected_chat->empty()) return nullptr;
  for (auto& c : p->chats)
    if (c.id == *s.selected_chat) return &c;
  return nullptr;
}

const std::vector<AgentDeskMessage>* selected_chat_messages(const AgentDeskStore& s) {
  auto* c = selected_chat_mut(const_cast<AgentDeskStore&>(s));
  return c ? &c->messages : nullptr;
}

}  // namespace wd::agent_desk
