#pragma once
// The agent's tools: calls parsed out of model replies, tool names mapped onto the canonical ones,
// the dispatcher that runs one call behind the project's permission switches (with checkpoint
// copies before changes), the argument readers and the catalogue sent to the model.
// Tools never throw: every outcome is a ToolResult whose text is meant for the model.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/endpoint.hpp"
#include "agent_desk/records.hpp"
#include "common/result.hpp"

namespace wd::agent_desk {

class McpSessions;

struct ToolCall {
  std::string name;  // as the model wrote it
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
};

struct ToolResult {
  std::string text;
  bool ok = false;
  static ToolResult success(std::string t) { return {std::move(t), true}; }
  static ToolResult failure(std::string t) { return {std::move(t), false}; }
};

// What a turn lends to one call.
struct ToolContext {
  AgentDeskStore* store = nullptr;
  std::string project_id;
  EnvMap env;
  std::vector<TerminalSnippet>* terminals = nullptr;
  std::optional<std::string> chat_id;
  TurnCheckpoint* checkpoint = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  AlwaysAllowPrefs allow;
  // The turn's open tool-server sessions; none: each tool-server call starts its server anew.
  McpSessions* mcp_sessions = nullptr;
  // The chat's own model endpoint (provider, address, model, key), for tools that ask the model
  // themselves; none: the one the variables name.
  std::optional<ChatEndpoint> endpoint;
};

// One JSON object {"tool": "...", "args": ...} making up the whole text.
std::optional<ToolCall> parse_tool_call(std::string_view text);
// The one call a reply consists of: bare, or alone in one fenced block.
std::optional<ToolCall> parse_tool_blocks(std::string_view text);
// The canonical name of a tool, or for an unknown name its last dotted/slashed piece, trimmed.
std::string normalize_tool_name(std::string_view name);
// Read-only tools that may run side by side.
bool is_parallel_tool(std::string_view name);

ToolResult execute_tool(ToolContext& context, const ToolCall& call);
// Whether a tool's result is the refusal of a kind the project's "Always allow" switches keep off,
// and that refusal's text for a kind.
bool is_blocked_result(std::string_view text);
std::string blocked_text(std::string_view kind);
ToolResult execute_parallel_tool(const std::string& project_folder, const ToolCall& call, std::uint64_t rag_top_k);

// Argument readers shared by all tools.
Result<std::string> arg_str(const nlohmann::ordered_json& args, std::string_view key);
Result<std::string> arg_path(const nlohmann::ordered_json& args);
Result<std::string> arg_content(const nlohmann::ordered_json& args);
// A non-negative JSON integer, else the default.
std::uint64_t arg_count(const nlohmann::ordered_json& args, std::string_view key, std::uint64_t fallback);
// True only for the JSON value true.
bool arg_flag(const nlohmann::ordered_json& args, std::string_view key);

// The scaffold recipes (name, description) in catalogue order, and their "- name: description" lines.
const std::vector<std::pair<std::string_view, std::string_view>>& scaffold_recipes();
std::vector<std::string> scaffold_recipe_lines(const std::vector<std::pair<std::string_view, std::string_view>>& recipes);

// The 37 function declarations offered to the model, in their fixed order.
std::vector<nlohmann::ordered_json> tool_catalog_json();
nlohmann::ordered_json tool_entry(std::string_view name, std::string_view description,
                                  nlohmann::ordered_json parameters);

// A project file as UTF-8 text (refused over 64 MiB).
Result<std::string> read_text_file(const std::filesystem::path& path);

// ---- executors (each takes the project folder as stored) ----
ToolResult read_file_tool(const std::string& root, const nlohmann::ordered_json& args);
ToolResult list_files_tool(const std::string& root, const nlohmann::ordered_json& args);
ToolResult path_info_tool(const std::string& root, const nlohmann::ordered_json& args);
ToolResult grep_tool(const std::string& root, const nlohmann::ordered_json& args);
ToolResult write_file_tool(const std::string& root, const nlohmann::ordered_json& args);
ToolResult create_dir_tool(const std::string& root, const nlohmann::ordered_json& args);
ToolResult apply_patch_tool(const std::string& root, const nlohmann::ordered_json& args);
std::string current_text_for_retry(const std::string& root, std::string_view path);
ToolResult delete_path_tool(const std::string& root, std::string_view path, bool contents_only);

struct MoveRequest {
  std::string from;
  std::string to;
};
Result<MoveRequest> read_move_args(const nlohmann::ordered_json& args);
ToolResult move_project_path(const std::string& root, std::string from, std::string to);
Status snapshot_move_destination(TurnCheckpoint& checkpoint, const std::string& root, std::string_view from,
                                 std::string_view to);

// Text matching tolerant of line-end and indentation drift.
Result<std::string> apply_search_replace(std::string_view text, std::string_view old_text, std::string_view new_text,
                                         bool replace_all);
struct Hunk {
  std::string old_text;
  std::string new_text;
};
Result<std::string> apply_patch_hunks(std::string_view text, const std::vector<Hunk>& hunks, bool replace_all);

// Rust function edits on our own tokenizer.
Result<std::string> ast_rename_fn(std::string_view source, std::string_view old_name, std::string_view new_name);
Result<std::string> ast_replace_fn_body(std::string_view source, std::string_view name, std::string_view body);
ToolResult ast_rename_fn_tool(const std::string& root, const nlohmann::ordered_json& args);
ToolResult ast_replace_fn_body_tool(const std::string& root, const nlohmann::ordered_json& args);

// The grep search itself; `use_rg` false forces the built-in search.
std::string grep_text_extensions_joined();
Result<std::string> grep_project(const std::filesystem::path& root, const std::string& pattern,
                                 const std::optional<std::string>& filter, bool case_insensitive, std::size_t limit,
                                 bool use_rg = true);

// Plan and memory.
ToolResult plan_create_tool(ToolContext& context, const nlohmann::ordered_json& args);
ToolResult plan_update_tool(ToolContext& context, const nlohmann::ordered_json& args);
ToolResult plan_get_tool(ToolContext& context);
ToolResult memory_write_tool(ToolContext& context, const nlohmann::ordered_json& args);
ToolResult memory_read_tool(ToolContext& context);
std::string format_plan(const std::vector<PlanItem>& items);

// Git.
std::string style_commit_message(CommitMessageStyle style, std::string_view message);
ToolResult git_tool(const std::string& root, const std::vector<std::string>& args,
                    const std::atomic<bool>* cancel = nullptr);
ToolResult git_commit_tool(const std::string& root, CommitMessageStyle style, const nlohmann::ordered_json& args,
                           const std::atomic<bool>* cancel = nullptr);

}  // namespace wd::agent_desk
