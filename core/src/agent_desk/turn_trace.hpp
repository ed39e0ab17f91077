#pragma once
// Trace lines of a turn's tool calls (label, detail, folded result, time), the tool exchanges
// written back into the model's message list, the yes/no tests over what a turn has done so far,
// and the small support operations of the turn.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_desk/chat.hpp"
#include "agent_desk/tools.hpp"
#include "agent_desk/turn_types.hpp"

namespace wd::agent_desk {

// One executed call of a round, in execution order.
struct ToolCallOutcome {
  std::string name;
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  std::string output;
  bool ok = false;
};

// ---- trace lines ----
TurnTraceEntry new_trace_entry(std::string summary);
TurnTraceEntry trace_entry_for_call(std::string_view name, const nlohmann::ordered_json& args);
void fold_tool_result(TurnTraceEntry& entry, const ToolResult& result);
void set_trace_elapsed(TurnTraceEntry& entry, std::uint64_t ms);
struct PatchStats {
  std::size_t old_chars = 0;
  std::size_t new_chars = 0;
  std::size_t hunks = 1;
};
PatchStats patch_stats(const nlohmann::ordered_json& args);
std::vector<std::string> summarize_args(const nlohmann::ordered_json& args);
// "{name}:{compact args}", the signature the repeat guard compares.
std::string call_signature_of(std::string_view name, const nlohmann::ordered_json& args);
// The code of the first parsable "exit=" line of a text, when there is one.
std::optional<std::int32_t> first_exit_code(std::string_view text);

// ---- tool exchanges in the message list ----
// The "[tool result]" text of one outcome, cut to 6000 characters.
std::string tool_result_message(std::string_view name, std::string_view output, bool ok);
void append_tool_round(std::vector<ChatMessage>& messages, const std::vector<ToolCallOutcome>& outcomes,
                       std::string_view reply_text);
void push_tool_exchange(std::vector<ChatMessage>& messages, const ToolCall& call, const ToolResult& result);

// ---- tests over a turn's tool use ----
bool trace_has_read_file(const std::vector<TurnTraceEntry>& trace);
bool trace_has_search(const std::vector<TurnTraceEntry>& trace);
bool trace_has_lookup(const std::vector<TurnTraceEntry>& trace);
bool trace_has_real_delete(const std::vector<TurnTraceEntry>& trace);
bool trace_has_file_change(const std::vector<TurnTraceEntry>& trace);
bool trace_has_patch_edit(const std::vector<TurnTraceEntry>& trace);
bool trace_has_user_command(const std::vector<TurnTraceEntry>& trace);
bool mentions_write(std::string_view summary);
bool round_edited_files(const std::vector<ToolCallOutcome>& outcomes);

// ---- support operations ----
// Lines "S: …", "U: …", "A: …", "T: …" (first 120 characters) for the first min(n, 12) messages.
std::vector<std::string> summarize_dropped_messages(const std::vector<HistoryMessage>& messages, std::size_t n);
// An existing folder (links followed); false when missing or unreadable.
bool path_is_dir(std::filesystem::path path);
std::vector<ToolCallOutcome> pair_calls_with_results(const std::vector<ToolCall>& calls,
                                                     const std::vector<ToolResult>& results);

// ---- calls the turn makes itself ----
struct TracedCall {
  TurnTraceEntry entry;
  ToolResult result;
  bool ok = false;  // the entry's ok, else the tool's
};
// The call's entry with its summary as "{prefix}{summary}", ToolStarted sent, the call run through
// `execute_tool`, its result folded and its time set. ToolFinished is left to the caller.
TracedCall start_traced_call(const ToolCall& call, std::string_view prefix, ToolContext& context,
                             const TurnEventSink& sink);
// The same, then ToolFinished sent.
TracedCall run_traced_call(const ToolCall& call, std::string_view prefix, ToolContext& context,
                           const TurnEventSink& sink);
// delete_path {"path": path, "contents_only": false} as an "auto: " call.
TracedCall run_auto_delete_call(std::string_view path, ToolContext& context, const TurnEventSink& sink);
// Milliseconds since `start` (whole seconds × 1000 + nanoseconds / 1,000,000).
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

}  // namespace wd::agent_desk
