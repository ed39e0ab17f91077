/*
 * Turns text into a tool call, maps the tool's name to its canonical form and runs it on a
 * project. execute_tool is the full way in: it checks for cancellation, finds the project, checks
 * the permission the tool needs, tries the shared read-only tools, then takes the branch of the
 * named tool. The write, patch, delete and move branches check the target first, then record it in
 * the checkpoint if there is one, and act last; recording after the change would leave a rollback
 * without the earlier state. execute_parallel_tool is a narrower way in that needs only a folder
 * and takes only the read-only tools.
 */
#include "agent_desk/tools.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "agent_desk/ip_lookup.hpp"
#include "agent_desk/mcp.hpp"
#include "agent_desk/project_context.hpp"
#include "agent_desk/rag_search.hpp"
#include "agent_desk/sandbox.hpp"
#include "agent_desk/shell_tool.hpp"
#include "agent_desk/skills.hpp"
#include "agent_desk/tool_text.hpp"
#include "agent_desk/translate.hpp"
#include "agent_desk/web_search.hpp"
#include "common/json.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;

using json = nlohmann::ordered_json;
namespace tt = tooltext;

// ---------- parsing ----------

std::optional<ToolCall> parse_tool_call(std::string_view text) {
  auto parsed = wd::json::parse_lenient(text, wd::json::kPeerDepth);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& v = *parsed;
  auto it = v.find("tool");
  if (it == v.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  ToolCall call;
  call.name = it->get<std::string>();
  auto a = v.find("args");
  // Missing args become an empty object, but args of another type, such as null or an array, pass
  // through unchanged. That is why the argument readers test is_object themselves.
  call.args = a == v.end() ? json::object() : *a;
  return call;
}

// Tries the whole trimmed text as a call first, then as one fenced block. On the fenced path
// anything but white space before or after the block gives nullopt, so a block quoted in the
// middle of prose is not run as a call.
std::optional<ToolCall> parse_tool_blocks(std::string_view text) {
  std::string_view t = tt::trim(text);
  if (t.empty()) return std::nullopt;
  if (auto whole = parse_tool_call(t)) return whole;
  std::string_view content;
  std::size_t open = t.find("```json");
  if (open != std::string_view::npos) {
    if (!tt::trim(t.substr(0, open)).empty()) return std::nullopt;
    // 7 is the length of the opening fence with its json label; the plain fence below takes 3.
    content = t.substr(open + 7);
  } else {
    // Without the json label the fence must open the trimmed text.
    if (t.rfind("```", 0) != 0) return std::nullopt;
    content = t.substr(3);
  }
  std::size_t close = content.find("```");
  if (close == std::string_view::npos) return std::nullopt;
  if (!tt::trim(content.substr(close + 3)).empty()) return std::nullopt;
  return parse_tool_call(tt::trim(content.substr(0, close)));
}

// ---------- names ----------

namespace {

// One canonical tool name and the other spellings accepted for it. Rows are searched in order and
// the first match wins, so a spelling belongs in one row only.
struct Alias {
  std::string_view canonical;
  std::vector<std::string_view> aliases;
};

// Built once, on the first call, and shared afterwards. The views point at string literals, which
// live as long as the program.
const std::vector<Alias>& alias_table() {
  static const std::vector<Alias> table = {
      {"list_files", {"ls", "dir", "glob", "list", "listdir", "list_dir", "list_directory"}},
      {"read_file", {"cat", "read", "open", "get_file", "open_file", "file_read"}},
      {"write_file", {"save", "write", "edit_file", "file_write", "create_file"}},
      {"apply_patch", {"patch", "str_replace", "search_replace"}},
      {"move_path", {"mv", "move", "rename", "move_dir", "relocate", "move_file", "rename_path"}},
      {"delete_path", {"delete", "unlink", "remove_dir", "remove_file", "remove_path"}},
      {"create_dir", {"mkdir", "mkdir_p", "make_dir", "ensure_dir"}},
      {"path_info", {"stat", "file_stat", "file_info", "file_times", "stat_files"}},
      {"grep", {"rg", "ripgrep"}},
      {"run_command", {"run", "bash", "exec", "shell", "execute", "terminal", "run_terminal_cmd"}},
      {"git_status", {"status"}},
      {"git_diff", {"diff"}},
      {"git_commit", {"commit"}},
      {"rag_search", {"find", "search", "doc_search"}},
      {"codebase_search", {"find_symbol", "symbol_search"}},
      {"web_search", {"search_web", "internet_search"}},
      {"lookup_ip", {"geoip", "geo_ip", "ip_geo", "ip_lookup", "geolocate_ip"}},
      {"translate_file", {"translate_doc", "translate_pdf", "translate_office", "office_translate"}},
      {"plan_create", {"create_plan"}},
      {"plan_update", {"update_plan"}},
      {"plan_get", {"get_plan", "show_plan"}},
      {"memory_write", {"remember", "write_memory"}},
      {"memory_read", {"recall", "read_memory"}},
      {"list_skills", {"skills", "skill_list"}},
      {"read_skill", {"get_skill", "skill_read", "load_skill"}},
      {"scaffold_project", {"scaffold", "create_project"}},
      {"mcp_call", {"call_mcp_tool"}},
      {"mcp_list_tools", {"list_mcp_tools"}},
      {"ast_rename_fn", {"rename_fn", "rename_function"}},
      {"ast_replace_fn_body", {"replace_fn_body", "replace_function_body"}},
  };
  return table;
}

}  // namespace

// Keeps what follows the last dot or slash, lowers ASCII letters and turns hyphens into
// underscores before the lookup. For example "fs.Open-File" is cut to "Open-File", becomes the key
// "open_file" and returns "read_file". An unknown name comes back as the trimmed last part with
// its own case and hyphens, so "x/My-Tool" gives "My-Tool", not the key.
std::string normalize_tool_name(std::string_view name) {
  std::string_view t = tt::trim(name);
  std::size_t cut = t.find_last_of("./");
  std::string_view last = tt::trim(cut == std::string_view::npos ? t : t.substr(cut + 1));
  std::string key = tt::lower_ascii(last);
  std::replace(key.begin(), key.end(), '-', '_');
  for (const auto& row : alias_table()) {
    if (key == row.canonical) return std::string(row.canonical);
    for (auto a : row.aliases)
      if (key == a) return std::string(row.canonical);
  }
  return std::string(last);
}

bool is_parallel_tool(std::string_view name) {
  static constexpr std::string_view kParallel[] = {"grep",      "path_info",   "read_file",   "list_files",
                                                    "rag_search", "read_skill", "list_skills", "codebase_search"};
  // Normalizes by itself, so aliases count as well: "rg" becomes "grep" and is accepted.
  const std::string n = normalize_tool_name(name);
  return std::find(std::begin(kParallel), std::end(kParallel), n) != std::end(kParallel);
}

// ---------- argument readers ----------

Result<std::string> arg_str(const json& args, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    // An empty string counts as present here, unlike in arg_path, which skips it and tries the
    // next key.
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return fail("missing arg `" + std::string(key) + "`");
}

Result<std::string> arg_path(const json& args) {
  if (args.is_object()) {
    // The order of the keys is their precedence. Empty and non-string values are passed over, so
    // {"path": "", "file": "a.txt"} gives "a.txt".
    for (const char* k : {"path", "file", "filepath", "file_path", "dir", "directory", "target"}) {
      auto it = args.find(k);
      if (it != args.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    }
  }
  return fail("missing arg `path`");
}

Result<std::string> arg_content(const json& args) {
  if (args.is_object()) {
    for (const char* k : {"content", "text", "body", "code", "data", "source"}) {
      auto it = args.find(k);
      // Null counts as missing and the search goes on; the first key with any other value decides,
      // even when that value is an empty string.
      if (it == args.end() || it->is_null()) continue;
      if (it->is_string()) return it->get<std::string>();
      if (it->is_array()) {
        std::string out;
        bool first = true;
        // Elements become lines, and those that are not strings are written as JSON: ["a", 1]
        // gives "a", a line feed and "1". An empty array gives empty content, not an error.
        for (const auto& e : *it) {
          if (!first) out += '\n';
          first = false;
          out += e.is_string() ? e.get<std::string>() : e.dump();
        }
        return out;
      }
      // A number, boolean or object is written as its JSON text, so {"content": {"a": 1}} yields
      // {"a":1}.
      return it->dump();
    }
  }
  return fail("missing arg `content`");
}

std::uint64_t arg_count(const json& args, std::string_view key, std::uint64_t fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(std::string(key));
  if (it == args.end()) return fallback;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A signed integer is accepted when it is not negative; the test comes before the cast, which
  // would turn -1 into a huge count. Negative numbers, fractions and strings such as "5" get the
  // fallback.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return fallback;
}

bool arg_flag(const json& args, std::string_view key) {
  if (!args.is_object()) return false;
  auto it = args.find(std::string(key));
  // Only a JSON true counts; 1 and "true" read as false.
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// ---------- plan and memory ----------

namespace {

// The result points into the store's own list, so edits through it change the store, and it stays
// valid only while that list is not resized. Null means there is no store or no such id.
AgentDeskProject* find_project(AgentDeskStore* store, std::string_view id) {
  if (!store) return nullptr;
  for (auto& p : store->projects)
    if (p.id == id) return &p;
  return nullptr;
}

std::string_view status_name(PlanStatus s) {
  switch (s) {
    case PlanStatus::pending: return "pending";
    case PlanStatus::in_progress: return "in_progress";
    case PlanStatus::done: return "done";
    case PlanStatus::cancelled: return "cancelled";
  }
  // Reached only by a value outside the enumerators; it reads as pending.
  return "pending";
}

// Finds the active chat inside the context's project and returns a pointer into the store, so the
// plan tools edit the chat in place. Each missing piece has its own error text.
Result<AgentDeskChat*> plan_chat(ToolContext& ctx) {
  if (!ctx.chat_id) return fail("no active chat for plan");
  AgentDeskProject* p = find_project(ctx.store, ctx.project_id);
  if (!p) return fail("project not found");
  for (auto& c : p->chats)
    if (c.id == *ctx.chat_id) return &c;
  return fail("chat not found");
}

}  // namespace

// Each item becomes a line such as "- [2] Write tests (in_progress)". The id in brackets is what
// plan_update_tool expects back.
std::string format_plan(const std::vector<PlanItem>& items) {
  std::string out = "plan:\n";
  for (const auto& it : items)
    out += "- [" + it.id + "] " + it.title + " (" + std::string(status_name(it.status)) + ")\n";
  return out;
}

ToolResult plan_create_tool(ToolContext& ctx, const json& args) {
  // plan_chat makes this check too; doing it first reports a missing chat ahead of missing items.
  if (!ctx.chat_id) return ToolResult::failure("no active chat for plan");
  const json* items = nullptr;
  if (args.is_object()) {
    auto it = args.find("items");
    if (it != args.end() && it->is_array()) items = &*it;
  }
  if (!items) return ToolResult::failure("missing arg `items` (array of strings)");
  auto chat = plan_chat(ctx);
  if (!chat) return ToolResult::failure(chat.error());
  std::vector<PlanItem> plan;
  std::size_t n = 0;
  for (const auto& e : *items) {
    PlanItem item;
    // Ids are positions counted from 1, kept as strings. The new plan replaces the old one whole,
    // so numbering restarts and an id from an earlier plan may now name a different item.
    item.id = std::to_string(++n);
    item.title = e.is_string() ? e.get<std::string>() : e.dump();
    plan.push_back(std::move(item));
  }
  (*chat)->plan = std::move(plan);
  return ToolResult::success(format_plan((*chat)->plan));
}

ToolResult plan_update_tool(ToolContext& ctx, const json& args) {
  if (!ctx.chat_id) return ToolResult::failure("no active chat for plan");
  // The id must be a JSON string: "2" matches the second item, while the number 2 is reported as a
  // missing argument.
  auto id = arg_str(args, "id");
  if (!id) return ToolResult::failure(id.error());
  auto chat = plan_chat(ctx);
  if (!chat) return ToolResult::failure(chat.error());
  auto& plan = (*chat)->plan;
  auto item = std::find_if(plan.begin(), plan.end(), [&](const PlanItem& p) { return p.id == *id; });
  if (item == plan.end()) return ToolResult::failure("plan item `" + *id + "` not found");
  // Title and status are both optional, and a value that is not a string is ignored. With neither,
  // the plan is returned unchanged and the call still succeeds.
  if (auto t = args.find("title"); t != args.end() && t->is_string()) item->title = t->get<std::string>();
  if (auto s = args.find("status"); s != args.end() && s->is_string()) {
    // Compared without regard to ASCII case. Any word not listed below sets pending, so an unknown
    // status such as "blocked" moves even a finished item back to pending.
    const std::string v = tt::lower_ascii(s->get<std::string>());
    if (v == "done" || v == "complete" || v == "completed")
      item->status = PlanStatus::done;
    else if (v == "doing" || v == "active" || v == "in_progress")
      item->status = PlanStatus::in_progress;
    else if (v == "canceled" || v == "cancelled")
      item->status = PlanStatus::cancelled;
    else
      item->status = PlanStatus::pending;
  }
  return ToolResult::success(format_plan(plan));
}

ToolResult plan_get_tool(ToolContext& ctx) {
  auto chat = plan_chat(ctx);
  if (!chat) return ToolResult::failure(chat.error());
  // format_plan would give only its heading for an empty plan, so that case has its own text.
  if ((*chat)->plan.empty()) return ToolResult::success("(no plan)");
  return ToolResult::success(format_plan((*chat)->plan));
}

ToolResult memory_write_tool(ToolContext& ctx, const json& args) {
  auto text = arg_str(args, "text");
  // arg_content takes more keys and types: {"text": ["a", "b"]} fails the string test above but is
  // joined here into two lines. When both fail, the error names `content`.
  if (!text) text = arg_content(args);
  if (!text) return ToolResult::failure(text.error());
  // Appending is the default; only a boolean false replaces the notes, and a value of another type
  // is ignored.
  bool append = true;
  if (args.is_object())
    if (auto a = args.find("append"); a != args.end() && a->is_boolean()) append = a->get<bool>();
  AgentDeskProject* p = find_project(ctx.store, ctx.project_id);
  if (!p) return ToolResult::failure("project not found");
  // The line feed goes only between notes, so the first note does not start with an empty line.
  if (append && !p->memory_notes.empty())
    p->memory_notes += "\n" + *text;
  else
    p->memory_notes = *text;
  return ToolResult::success("memory updated (" + std::to_string(p->memory_notes.size()) + " chars)");
}

ToolResult memory_read_tool(ToolContext& ctx) {
  AgentDeskProject* p = find_project(ctx.store, ctx.project_id);
  if (!p) return ToolResult::failure("project not found");
  // Trimming serves only this test; notes with any visible text are returned with their white
  // space intact.
  if (tt::trim(p->memory_notes).empty()) return ToolResult::success("(empty memory)");
  return ToolResult::success(p->memory_notes);
}

// ---------- tool servers and web search ----------

namespace {

// With no server id, or a blank one, the answer comes from the configured list. With an id the
// server must be found and its tools listed, and a failure of either step is returned as its error
// text.
ToolResult mcp_list_tools_tool(const std::vector<McpServer>& servers, const EnvMap& env, const json& args,
                               const McpOptions& options) {
  std::string id;
  if (args.is_object())
    if (auto it = args.find("server_id"); it != args.end() && it->is_string()) id = it->get<std::string>();
  id = std::string(tt::trim(id));
  if (id.empty()) {
    if (servers.empty()) return ToolResult::success("no MCP servers configured");
    return ToolResult::success(mcp_servers_prompt(servers));
  }
  auto server = find_mcp_server(servers, id);
  if (!server) return ToolResult::failure(server.error());
  auto tools = mcp_list_tools(**server, env, options);
  if (!tools) return ToolResult::failure(tools.error());
  const McpServer& s = **server;
  // A server that lists no tools is still a success, worded so that it is not mistaken for a
  // failed connection.
  if (tools->empty()) return ToolResult::success("connected to " + s.name + " (" + s.id + "), but it published no tools");
  std::string out = "connected to " + s.name + " (" + s.id + ")";
  for (const auto& line : *tools) out += "\n" + line;
  return ToolResult::success(out);
}

// server_id and tool must both be strings and are checked before the server is looked up. The
// tool's own arguments travel as JSON text, "{}" when args is missing.
ToolResult mcp_call_tool_tool(const std::vector<McpServer>& servers, const EnvMap& env, const json& args,
                              const McpOptions& options) {
  auto id = arg_str(args, "server_id");
  if (!id) return ToolResult::failure(id.error());
  auto tool = arg_str(args, "tool");
  if (!tool) return ToolResult::failure(tool.error());
  json call_args = json::object();
  if (auto it = args.find("args"); it != args.end()) call_args = *it;
  auto server = find_mcp_server(servers, *id);
  if (!server) return ToolResult::failure(server.error());
  auto reply = mcp_call_tool(**server, env, *tool, call_args.dump(), options);
  if (!reply) return ToolResult::failure(reply.error());
  return ToolResult::success(*reply);
}

ToolResult web_search_tool(bool enabled, const json& args, const EnvMap& env, const std::atomic<bool>* cancel) {
  // This setting is separate from the network permission that execute_tool checks earlier; a
  // search needs both.
  if (!enabled) return ToolResult::failure("web_search is disabled in Preferences");
  const json* q = nullptr;
  if (args.is_object()) {
    // `query` wins whenever it is present, even with a wrong type: {"query": 1, "q": "x"} is
    // refused, since `q` is looked at only when `query` is absent.
    if (auto it = args.find("query"); it != args.end())
      q = &*it;
    else if (auto it2 = args.find("q"); it2 != args.end())
      q = &*it2;
  }
  if (!q || !q->is_string()) return ToolResult::failure("missing arg `query`");
  auto r = web_search(q->get<std::string>(), arg_count(args, "max_results", 5), env, cancel);
  if (!r) return ToolResult::failure(r.error());
  return ToolResult::success(*r);
}

ToolResult not_built(const std::string& name) {
  return ToolResult::failure("tool `" + name + "` is not available in this build");
}

// The eight read-only tools, shared by both entry points.
std::optional<ToolResult> run_read_only(const std::string& name, const std::string& folder, const json& args,
                                        std::uint64_t rag_top_k, const std::atomic<bool>* cancel) {
  // An empty optional at the end means the name is not one of these tools; a tool that fails
  // returns a filled result with ok unset. Callers must tell the two apart, because execute_tool
  // goes on to its other branches only on the empty one.
  if (name == "list_files") return list_files_tool(folder, args);
  if (name == "path_info") return path_info_tool(folder, args);
  if (name == "read_file") return read_file_tool(folder, args);
  if (name == "grep") return grep_tool(folder, args);
  if (name == "codebase_search") {
    const json* q = nullptr;
    if (args.is_object())
      if (auto it = args.find("query"); it != args.end() && it->is_string()) q = &*it;
    if (!q) return ToolResult::failure("missing arg `query`");
    // Of the tools here, only this search is handed the cancel flag.
    auto r = codebase_search(folder, q->get<std::string>(), arg_count(args, "max_hits", 12), cancel);
    if (!r) return ToolResult::failure(r.error());
    return ToolResult::success(*r);
  }
  if (name == "rag_search") {
    auto r = rag_search(folder, args, rag_top_k);
    if (!r) return ToolResult::failure(r.error());
    return ToolResult::success(*r);
  }
  if (name == "list_skills") return ToolResult::success(list_skills(folder));
  if (name == "read_skill") {
    auto skill = arg_str(args, "name");
    // `name` is preferred and `skill` is tried only when it is missing or not a string, so the
    // error for a call with neither names `skill`.
    if (!skill) skill = arg_str(args, "skill");
    if (!skill) return ToolResult::failure(skill.error());
    auto r = read_skill(folder, *skill);
    if (!r) return ToolResult::failure(r.error());
    return ToolResult::success(*r);
  }
  return std::nullopt;
}

}  // namespace

std::string blocked_text(std::string_view kind) {
  return "blocked: Always allow `" + std::string(kind) + "` is off for this project. Enable it in Options → Always allow.";
}

// Recognizes the output of blocked_text by its opening words, so the two literals must change
// together.
bool is_blocked_result(std::string_view text) { return text.starts_with("blocked: Always allow `"); }

// Runs a read-only tool without a store, checkpoint, permissions or cancel flag. Other tools are
// refused here, known or not, since they need a ToolContext.
ToolResult execute_parallel_tool(const std::string& project_folder, const ToolCall& call, std::uint64_t rag_top_k) {
  const std::string name = normalize_tool_name(call.name);
  if (!is_parallel_tool(name)) return ToolResult::failure("tool `" + name + "` cannot run without full tool context");
  // The dereference relies on each name in kParallel having a branch in run_read_only. A name
  // added to that list alone would dereference an empty optional.
  return *run_read_only(name, project_folder, call.args, rag_top_k, nullptr);
}

namespace {

// The checks a tool makes of its target, made before a checkpoint copies anything: a refused
// path is never snapshotted. Nothing is created.
Status check_write_target(const std::string& folder, const std::string& path) {
  auto r = resolve_project_path(folder, path, true, false);
  if (!r) return fail(r.error());
  return {};
}

// Records what a write of `path` changes: the name, and when the name is a link inside the
// project, the file it leads to, which the write replaces.
Status snapshot_write(TurnCheckpoint& checkpoint, const std::string& folder, const std::string& path) {
  if (auto s = snapshot_file(checkpoint, path); !s) return s;
  auto at = resolve_project_path(folder, path, true, false);
  std::error_code ec;
  // symlink_status looks at the link itself, where status would follow it and report the target's
  // type. A path that is not a link is already covered by the snapshot above.
  if (!at || !fs::is_symlink(fs::symlink_status(*at, ec))) return {};
  auto root = canonical_root(folder);
  if (!root) return {};
  // weakly_canonical follows links but also accepts a target that does not exist yet, so a link to
  // a file still to be created is handled too.
  const fs::path target = fs::weakly_canonical(*at, ec);
  // When the target cannot be worked out or lies outside the project, only the link's own name
  // stays recorded, and the result is still a success.
  if (ec || !path_within(*root, target)) return {};
  // The target is recorded relative to the root with forward slashes: with root /p, a link to
  // /p/b/c.txt is recorded as "b/c.txt".
  return snapshot_file(checkpoint, target.lexically_relative(*root).generic_string());
}

// An existing entry acted on itself (deleted, moved); a missing one is left to the tool, which
// says so, unless `missing_ok` is false.
Status check_existing_target(const std::string& folder, const std::string& path, bool missing_ok = false) {
  auto r = resolve_existing_entry(folder, path);
  if (!r) {
    // An escaping path is refused even when missing entries are allowed. The case is told apart by
    // the error text, so this literal must match the one resolve_existing_entry returns.
    if (missing_ok && r.error() != "path escapes project root") return {};
    return fail(r.error());
  }
  return refuse_protected(folder, *r);
}

// The environment of a tool with a module setting standing in for a variable the environment
// does not set.
EnvMap with_setting(EnvMap env, const std::string& name, const std::string& setting) {
  // The environment wins over the setting, but a variable holding only white space counts as
  // unset. env is taken by value, so the caller's map is not changed.
  if (!setting.empty() && std::string(tt::trim(lookup_env(env, name).value_or(""))).empty()) env[name] = setting;
  return env;
}

// The entries a command's keep could not read, named the first time a turn meets them: they are
// left out of its rollback point, and nothing at or below them is taken for the command's change.
std::string unread_note(TurnCheckpoint& checkpoint, const ProjectState& before) {
  std::vector<std::string> fresh;
  for (auto& name : before.unread_names())
    if (checkpoint.told_unread.insert(name).second) fresh.push_back(std::move(name));
  if (fresh.empty()) return {};
  std::string names;
  // At most eight names are spelled out: ten unread entries give eight names followed by " and 2
  // more".
  for (std::size_t i = 0; i < fresh.size() && i < 8; ++i) names += (i ? ", `" : "`") + fresh[i] + "`";
  if (fresh.size() > 8) names += " and " + std::to_string(fresh.size() - 8) + " more";
  return "\n(" + std::to_string(fresh.size()) + (fresh.size() == 1 ? " entry" : " entries") +
         " cannot be read and " + (fresh.size() == 1 ? "is" : "are") +
         " left out of this command's rollback point: " + names + ")";
}

}  // namespace

ToolResult execute_tool(ToolContext& ctx, const ToolCall& call) {
  // Checked before anything else, so a call that arrives after a stop changes nothing.
  if (ctx.cancel && ctx.cancel->load()) return ToolResult::failure("cancelled");
  const std::string name = normalize_tool_name(call.name);
  AgentDeskProject* project = find_project(ctx.store, ctx.project_id);
  if (!project) return ToolResult::failure("project `" + ctx.project_id + "` not found");
  // folder and servers are copies, while settings and args refer to the store and the call, so
  // both of those must stay alive until the tool returns.
  const std::string folder = project->folder;
  const std::vector<McpServer> servers = project->mcp_servers;
  const AgentDeskSettings& settings = ctx.store->settings;
  const json& args = call.args;

  // Permission of each known tool: "" none.
  static const std::vector<std::pair<std::string_view, std::string_view>> kKinds = {
      {"list_files", ""},        {"path_info", ""},       {"read_file", ""},        {"grep", ""},
      {"write_file", "filesystem"}, {"create_dir", "filesystem"}, {"delete_path", "filesystem"},
      {"move_path", "filesystem"},  {"apply_patch", "filesystem"}, {"ast_rename_fn", "filesystem"},
      {"ast_replace_fn_body", "filesystem"}, {"run_command", "shell"}, {"git_status", ""}, {"git_diff", ""},
      {"git_commit", "shell"},   {"rag_search", ""},      {"lookup_ip", ""},        {"translate_file", "filesystem"},
      {"plan_create", ""},       {"plan_update", ""},     {"plan_get", ""},         {"memory_write", ""},
      {"memory_read", ""},       {"web_search", "network"}, {"mcp_call", "mcp"},    {"mcp_list_tools", "mcp"},
      {"codebase_search", ""},   {"list_skills", ""},     {"read_skill", ""},       {"scaffold_project", "filesystem"},
  };
  // The lookup uses the normalized name, so aliases need no rows here. A new tool needs a row in
  // this table and a branch below.
  auto row = std::find_if(kKinds.begin(), kKinds.end(), [&](const auto& r) { return r.first == name; });
  if (row == kKinds.end())
    return ToolResult::failure("unknown tool `" + call.name + "` (normalized: `" + name + "`). See tool catalog.");
  const std::string_view kind = row->second;
  // Access is granted only for an empty kind or one of these four with its switch on, so a
  // misspelled kind in the table would be refused, not let through.
  const bool allowed = kind.empty() || (kind == "filesystem" && ctx.allow.filesystem) ||
                       (kind == "shell" && ctx.allow.shell) || (kind == "mcp" && ctx.allow.mcp) ||
                       (kind == "network" && ctx.allow.network);
  if (!allowed) return ToolResult::failure(blocked_text(kind));

  // Comes after the permission check, but the tools it answers all have an empty kind, so no
  // switch holds them back.
  if (auto r = run_read_only(name, folder, args, settings.rag_top_k, ctx.cancel)) return *r;

  if (name == "write_file" || name == "apply_patch") {
    auto path = arg_path(args);
    if (!path) return ToolResult::failure(path.error());
    if (auto s = check_write_target(folder, *path); !s) return ToolResult::failure(s.error());
    if (ctx.checkpoint)
      if (auto s = snapshot_write(*ctx.checkpoint, folder, *path); !s) return ToolResult::failure(s.error());
    if (name == "write_file") return write_file_tool(folder, args);
    ToolResult r = apply_patch_tool(folder, args);
    // A failed patch stays a failure; the extra text from current_text_for_retry is only added
    // below the tool's own message.
    if (!r.ok) r.text += "\n" + current_text_for_retry(folder, *path);
    return r;
  }
  if (name == "ast_rename_fn" || name == "ast_replace_fn_body") {
    // Only `path` is read here, without the other keys that arg_path accepts, so {"file": "a.rs"}
    // is an error for these two tools.
    auto path = arg_str(args, "path");
    if (!path) return ToolResult::failure(path.error());
    if (auto s = check_write_target(folder, *path); !s) return ToolResult::failure(s.error());
    if (ctx.checkpoint)
      if (auto s = snapshot_write(*ctx.checkpoint, folder, *path); !s) return ToolResult::failure(s.error());
    return name == "ast_rename_fn" ? ast_rename_fn_tool(folder, args) : ast_replace_fn_body_tool(folder, args);
  }
  if (name == "create_dir") {
    // Recorded before the folder is made, so a rollback removes it again as it does a written file.
    if (ctx.checkpoint)
      if (auto path = arg_path(args))
        if (auto s = check_write_target(folder, *path + "/.agentdesk_dir"); s) (void)snapshot_new_dir(*ctx.checkpoint, *path);
    // Nothing above stops the call: without a usable path, or with a refused one, the recording is
    // skipped and the tool itself gives the answer.
    return create_dir_tool(folder, args);
  }
  if (name == "delete_path") {
    auto path = arg_path(args);
    if (!path) return ToolResult::failure(path.error());
    // The first of the three keys that is present decides, even when it is false or not a boolean:
    // {"contents_only": false, "files_only": true} gives false.
    bool contents = false;
    if (args.is_object())
      for (const char* k : {"contents_only", "keep_dir", "files_only"})
        if (auto it = args.find(k); it != args.end()) {
          contents = it->is_boolean() && it->get<bool>();
          break;
        }
    // Missing entries are refused at this point, before anything is recorded.
    if (auto s = check_existing_target(folder, *path); !s) return ToolResult::failure(s.error());
    if (ctx.checkpoint)
      if (auto s = snapshot_paths(*ctx.checkpoint, *path); !s) return ToolResult::failure(s.error());
    return delete_path_tool(folder, *path, contents);
  }
  if (name == "move_path") {
    auto req = read_move_args(args);
    if (!req) return ToolResult::failure(req.error());
    // A missing source passes this check and is left to the later steps; one that escapes the
    // project is refused here.
    if (auto s = check_existing_target(folder, req->from, true); !s) return ToolResult::failure(s.error());
    if (auto s = check_write_target(folder, req->to); !s) return ToolResult::failure(s.error());
    if (ctx.checkpoint) {
      // The source must be recorded or the move does not happen. Recording the destination, just
      // below, is best effort and its result is dropped.
      if (auto s = snapshot_paths(*ctx.checkpoint, req->from); !s) return ToolResult::failure(s.error());
      (void)snapshot_move_destination(*ctx.checkpoint, folder, req->from, req->to);
    }
    return move_project_path(folder, req->from, req->to);
  }
  if (name == "run_command") {
    // Read only for the terminal entry added at the end; run_command is given args itself. The
    // first key present wins, and a value that is not a string leaves the text empty.
    std::string command;
    if (args.is_object()) {
      auto it = args.find("command");
      if (it == args.end()) it = args.find("cmd");
      if (it == args.end()) it = args.find("shell");
      if (it != args.end() && it->is_string()) command = it->get<std::string>();
    }
    // No reading of the command's text can tell what the programs it starts will write: the
    // whole project is kept before every command, and what differs after it is recorded, so a
    // rollback gives back every file it changed, made, replaced or removed.
    std::optional<ProjectState> before;
    // Held from before the command is marked as running until its changes have been recorded. It
    // is set only together with `before`.
    std::optional<CommandInProject> running;
    // Said with the result: what the command's rollback point lacks, or that it has none.
    std::string unkept;
    if (ctx.checkpoint) {
      auto kept = keep_project(folder);
      if (kept) {
        before = std::move(*kept);
        running.emplace(folder);
        if (auto s = mark_command_running(*ctx.checkpoint, *before); !s) {
          unkept = "\n(no rollback point for this command: " + s.error() +
                   "; rolling this turn back does not undo what the command did)";
          // Without the mark there is no rollback point, so both values are dropped. An empty
          // `before` then skips all the recording after the command, while the command still runs.
          before.reset();
          running.reset();
        } else {
          unkept = unread_note(*ctx.checkpoint, *before);
        }
      } else {
        // The command runs all the same; only its rollback point is missing, and that is said.
        std::string why = kept.error();
        // 9 is the length of "refused: ". The reason is placed inside a longer sentence, where
        // that prefix would read wrongly.
        if (why.starts_with("refused: ")) why.erase(0, 9);
        unkept = "\n(no rollback point for this command: " + why +
                 "; rolling this turn back does not undo what the command did)";
      }
    }
    ShellOptions options;
    options.hidden_vars = key_variable_names(*ctx.store);
    // Another Workdeck's command in the project at the start or the end of this one: what is
    // recorded may be that one's change, and is marked so a rollback asks about it.
    const bool beside_at_start = before && other_command_runs_in(folder);
    auto r = run_command(folder, ctx.env, settings, args, ctx.cancel, options);
    // Also after a failure or a Stop: the command may have changed files before it ended.
    if (before) {
      // The second look is made only when nothing was seen at the start; one sighting is enough to
      // mark the changes.
      const bool beside = beside_at_start || other_command_runs_in(folder);
      if (beside)
        unkept += "\n(another Workdeck ran a command in this project at the same time: what changed meanwhile is "
                  "recorded as this command's change and marked, so a rollback asks before it touches it)";
      auto after = look_at_project(folder, *before);
      // A failed look at the project and a failed recording end in the same Status, so a single
      // warning below covers both.
      Status recorded = after ? record_command_changes(*ctx.checkpoint, *before, *after, beside) : fail(after.error());
      if (!recorded)
        unkept += "\n(warning: what this command changed could not be recorded for a rollback: " + recorded.error() + ")";
      // Done whether or not the recording worked, and told which it was, so the running mark set
      // before the command does not outlast it.
      unmark_command_running(*ctx.checkpoint, static_cast<bool>(recorded));
    }
    // Released only after the changes are recorded; when no rollback point was made, this does
    // nothing.
    running.reset();
    // The notes go with a failure as well, since a command that failed may still have changed
    // files.
    if (!r) return ToolResult::failure(r.error() + unkept);
    // Only a command that gave a result gets a terminal entry. The entry and the exit code use the
    // plain output, without the rollback notes that are added to the reply.
    if (ctx.terminals) ctx.terminals->push_back(TerminalSnippet{command, parse_exit_code(*r), *r});
    return ToolResult::success(*r + unkept);
  }
  if (name == "scaffold_project") {
    auto recipe = arg_str(args, "recipe");
    if (!recipe) return ToolResult::failure(recipe.error());
    auto dir = arg_str(args, "name");
    if (!dir) dir = arg_str(args, "dir");
    if (!dir) return ToolResult::failure(dir.error());
    // Recorded before the scaffold makes anything. A failure here is dropped and does not stop the
    // call; the checkpoint is also passed on to scaffold_project.
    if (ctx.checkpoint) (void)snapshot_file(*ctx.checkpoint, *dir + "/.agentdesk_scaffold_marker");
    auto r = scaffold_project(folder, *recipe, *dir, ctx.checkpoint);
    if (!r) return ToolResult::failure(r.error());
    return ToolResult::success(*r);
  }
  if (name == "translate_file") {
    // The single path comes first, then the entries of `paths` that are non-empty strings not yet
    // listed: path "a.docx" with paths ["a.docx", "b.docx"] gives two files. Spellings are
    // compared as text, so "./a.docx" would count as another file.
    std::vector<std::string> paths;
    if (auto first = arg_path(args)) paths.push_back(*first);
    if (args.is_object())
      if (auto it = args.find("paths"); it != args.end() && it->is_array())
        for (const auto& e : *it)
          if (e.is_string() && !e.get_ref<const std::string&>().empty() &&
              std::find(paths.begin(), paths.end(), e.get<std::string>()) == paths.end())
            paths.push_back(e.get<std::string>());
    if (paths.empty()) return ToolResult::failure("missing arg `path` (or `paths`)");
    // Only paths that resolve to something existing and are not protected get recorded. The others
    // stay in the list, and translate_files still receives them.
    if (ctx.checkpoint)
      for (const auto& p : paths)
        if (auto at = resolve_existing_path(folder, p); at && refuse_protected(folder, *at))
          (void)snapshot_file(*ctx.checkpoint, p);
    std::optional<std::string> language;
    if (args.is_object())
      for (const char* k : {"to", "lang", "target", "language"})
        if (auto it = args.find(k); it != args.end()) {
          // The first key present ends the search, so a value that is not a string leaves the
          // language unset even if a later key holds one.
          if (it->is_string()) language = it->get<std::string>();
          break;
        }
    // The chat's own provider, address and key, called in this process: the key reaches no
    // child's environment.
    const ChatEndpoint endpoint = ctx.endpoint ? *ctx.endpoint : endpoint_from_env(ctx.env);
    auto r = translate_files(folder, paths, language, endpoint, ctx.cancel);
    if (!r) return ToolResult::failure(r.error());
    return ToolResult::success(*r);
  }
  if (name == "lookup_ip") {
    IpLookupContext ip;
    ip.project = folder;
    ip.env = with_setting(ctx.env, "AGENTDESK_GEOIP_BASE_URL", settings.geoip_base_url);
    // This tool's row asks for no permission, so the switches are handed on for the tool to apply
    // to the parts that need files or the network.
    ip.allow_filesystem = ctx.allow.filesystem;
    ip.allow_network = ctx.allow.network;
    ip.checkpoint = ctx.checkpoint;
    ip.cancel = ctx.cancel;
    auto r = lookup_ip_tool(ip, args);
    if (!r) return ToolResult::failure(r.error());
    return ToolResult::success(*r);
  }
  if (name == "git_status") return git_tool(folder, {"status", "--short"}, ctx.cancel);
  if (name == "git_diff") {
    // The two --no options keep git from starting external diff or text conversion programs set up
    // in its configuration or attributes. That matters because git_diff runs without the shell
    // permission.
    if (arg_flag(args, "staged")) return git_tool(folder, {"diff", "--no-ext-diff", "--no-textconv", "--staged"}, ctx.cancel);
    return git_tool(folder, {"diff", "--no-ext-diff", "--no-textconv"}, ctx.cancel);
  }
  if (name == "git_commit") return git_commit_tool(folder, settings.commit_message_style, args, ctx.cancel);
  if (name == "plan_create") return plan_create_tool(ctx, args);
  if (name == "plan_update") return plan_update_tool(ctx, args);
  if (name == "plan_get") return plan_get_tool(ctx);
  if (name == "memory_write") return memory_write_tool(ctx, args);
  if (name == "memory_read") return memory_read_tool(ctx);
  if (name == "web_search")
    return web_search_tool(settings.web_search_enabled, args,
                           with_setting(ctx.env, "AGENTDESK_SEARCH_URL", settings.web_search_url), ctx.cancel);
  if (name == "mcp_call" || name == "mcp_list_tools") {
    McpOptions options;
    options.cancel = ctx.cancel;
    options.hidden_vars = key_variable_names(*ctx.store);
    options.sessions = ctx.mcp_sessions;
    return name == "mcp_call" ? mcp_call_tool_tool(servers, ctx.env, args, options)
                              : mcp_list_tools_tool(servers, ctx.env, args, options);
  }
  // Reached only by a name that has a row in kKinds but no branch above, since unknown names were
  // turned away at the lookup.
  return not_built(name);
}

}  // namespace wd::agent_desk
