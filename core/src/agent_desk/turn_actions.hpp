#pragma once
// What the agent turn does by itself and how it corrects the model: the "Level N" sorting of
// course files, the listing prompts and the answers built straight from a listing, the deletion of
// items an earlier reply listed, the scripts saved from a reply's code blocks, and the checks that
// decide, after a reply without tool calls, whether the turn nudges the model, acts itself or ends.
//
// Every tool call made here goes through the caller's runner, which runs it with `execute_tool`
// (project switches, path sandbox, checkpoint copies) and records it in the trace; this file never
// touches project files except to list them.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/reply_checks.hpp"
#include "agent_desk/tools.hpp"
#include "agent_desk/turn_text.hpp"

namespace wd::agent_desk {

// ---- "Level N" reorganisation ----

// Plain files (no folders, no links) of one folder whose names hold "Level" and "Unit", in read order.
std::vector<std::string> level_unit_file_names(const std::filesystem::path& dir);
// The candidates of the scope folder ("." for the root), natural order.
std::vector<std::string> list_level_unit_files(const std::filesystem::path& project_folder, std::string_view scope);
// create_dir per "Level N" folder (natural order), then move_path per file in the given order.
std::vector<ToolCall> plan_level_moves(std::string_view scope, std::span<const std::string> names);
std::string level_leftover_nudge(std::string_view scope, std::span<const std::string> names);

// ---- listing prompts and answers ----

std::string listing_followup_prompt(std::string_view message, std::string_view scope, bool root_only);
std::string format_folder_listing(std::string_view listing);
std::string selection_answer_hint(const std::optional<SelectionView>& selection);
// Files whose name holds a document word of the question, or empty when it names none.
std::string answer_name_matches(std::string_view listing, std::string_view words, bool root_only);
std::vector<std::string_view> folder_lines(std::string_view listing);
std::string answer_folder_list(std::string_view listing);
// The answer built from a listing when no model round is left.
std::string local_listing_answer(std::string_view message, std::string_view listing, bool root_only);

// ---- deletions ----

// delete_path {"path": p} per path.
std::vector<ToolCall> delete_calls_for(std::span<const std::string> paths);
// delete_path {"path": p, "contents_only": false}.
ToolCall delete_call(std::string_view path);
std::string format_delete_report(std::span<const std::string> names, std::size_t deleted, std::size_t failed,
                                 bool folders);
std::string pending_delete_report(std::string_view path, bool ok, std::string_view output);
// Whether `rel` joined below the project folder names an existing folder (false when it cannot be joined).
bool path_is_dir_below(const std::filesystem::path& project_folder, std::string_view rel);

// ---- scripts from code blocks ----

std::optional<std::string> data_format_word(std::string_view text);
// `words` are the user's words of the message.
std::vector<FencedBlock> select_script_blocks(std::string_view words, std::span<const FencedBlock> blocks);
// `message` is the whole message as sent; `used` collects the paths handed out.
std::string script_path_for(std::string_view message, const std::optional<std::string>& language,
                            std::string_view code, std::string_view text_before, std::size_t index,
                            std::span<const std::string> formats, std::set<std::string>& used);
// write_file calls for the code blocks of a reply to a script request; empty when none fit.
std::vector<ToolCall> script_write_calls(std::string_view message, std::string_view reply_text);

// ---- running the turn's own calls ----

struct AutoCallResult {
  std::string output;
  bool ok = false;
};
// Runs one call of the turn's own ("auto: " trace entry, events, tool message) and gives its result.
using AutoCallRunner = std::function<AutoCallResult(const ToolCall&)>;
// True once the turn is cancelled.
using CancelCheck = std::function<bool()>;

struct LevelSortOutcome {
  std::size_t waiting_before = 0;
  std::size_t moved = 0;
  std::size_t failed = 0;
  std::vector<std::string> after;  // files still waiting in the scope folder
  bool all_ok = true;
  bool cancelled = false;
};
// Lists, plans and runs the moves of the scope folder, then lists again.
LevelSortOutcome run_level_sort(const std::filesystem::path& project_folder, std::string_view scope,
                                const AutoCallRunner& run, const CancelCheck& cancelled);
// The user message reporting an automatic sort to the model.
std::string level_sort_report_message(std::string_view scope, const LevelSortOutcome& outcome);

struct ListedDeleteOutcome {
  ReplyPaths listed;
  std::size_t deleted = 0;
  std::size_t failed = 0;
  std::string report;
  bool all_ok = true;
  bool cancelled = false;
};
// Deletes the paths the newest assistant message listed.
ListedDeleteOutcome delete_listed_items(std::span<const MessageView> history, const AutoCallRunner& run,
                                        const CancelCheck& cancelled);

// A path the turn deletes by itself (the selection of a bare delete request, or the path of a
// request whose reply only claimed the deletion). `is_dir` none: looked up below the project.
// The project folder itself is never handed to the tool.
struct SelfDeleteOutcome {
  AutoCallResult call;
  bool ran = false;
  bool is_dir = false;
  bool still_exists = false;
  bool all_ok = false;
  std::string report;  // delete_result_text
};
SelfDeleteOutcome delete_named_path(const std::filesystem::path& project_folder, std::string_view path,
                                    std::optional<bool> is_dir, const AutoCallRunner& run);

// ---- course corrections ----

// Trace labels of the corrections.
std::string repeated_call_label(std::string_view signature);
inline constexpr std::string_view kNudgeWrongTopic = "nudge: wrong inventory topic";
inline constexpr std::string_view kNudgeReorgFinished = "nudge: auto-finished remaining reorg";
inline constexpr std::string_view kNudgeDocContent = "nudge: require read_file for doc content";
inline constexpr std::string_view kNudgeEndpoints = "nudge: endpoints not file count";
inline constexpr std::string_view kNudgeClassify = "nudge: require read_file for classify";
inline constexpr std::string_view kNudgeMailbox = "nudge: mailbox via mcp";
inline constexpr std::string_view kNudgeWriteFile = "nudge: require write_file";
inline constexpr std::string_view kNudgeDeleteClaimed = "nudge: delete claimed without delete_path";
inline constexpr std::string_view kNudgeViewHidden = "nudge: view hidden overridden";

// The tool message answering a repeated call.
std::string repeated_call_text(std::string_view last_tool, std::string_view last_output);
// The hint after a round whose check was skipped: failed command, missed patch or failed file tool.
std::optional<std::string> round_failure_hint(bool command_failed, bool patch_missed, bool file_tool_failed,
                                              bool rounds_left, std::string_view message);

struct CorrectionCounters {
  int verify_nudges = 0;
  int script_nudges = 0;
  int log_nudges = 0;
  int view_nudges = 0;
  bool mailbox_nudged = false;
  bool write_nudged = false;
  bool delete_nudged = false;
  // Files still waiting after the last finishing sort of a Level-N reorganisation: once a sort
  // leaves no fewer waiting, the model is not sent back for them again.
  std::optional<std::size_t> reorg_waiting;
};

// The hidden-view correction after a round that edited files (at most two a turn).
std::optional<std::string> hidden_view_nudge(const std::filesystem::path& project_folder,
                                             std::span<const std::string> edited_paths, bool rounds_left,
                                             CorrectionCounters& counters);

// The reply answers another question than the inventory one asked.
bool reply_on_wrong_topic(std::string_view message, std::string_view reply_text);

// What the turn knows after a reply without tool calls.
struct ReplyCheckInput {
  std::string_view message;      // the raw message of the turn
  std::string_view reply_content;  // as received
  std::string_view reply_text;   // `reply_text` of the reply
  std::string_view last_output;  // of the last executed tool call
  std::string_view scope = ".";
  bool root_only = false;
  std::optional<SelectionView> selection;
  bool rounds_left = false;
  std::filesystem::path project_folder;
  std::span<const TraceLineView> trace;
  // The trace tests of the turn.
  bool trace_has_file_change = false;
  bool trace_has_read_file = false;
  bool trace_has_lookup = false;
  bool trace_has_patch_edit = false;
  bool trace_has_user_command = false;
  bool trace_has_search = false;
  bool trace_has_real_delete = false;
  bool last_verify_failed = false;
  bool trace_mentions_write = false;  // some summary passes the written-file test
};

enum class ReplyStep {
  run_listing,     // run list_files of the scope itself (listing_call)
  nudge,           // reply as assistant message, trace entry `label`, `text` as user message, next round
  hint,            // reply as assistant message when `append_reply`, `text` as user message, next round
  save_scripts,    // write `calls` as the turn's own (the saving of code blocks)
  delete_target,   // delete `target` itself and end with its report
  end,             // the turn ends with `text`
  end_summary,     // the turn ends with turn_end_text(trace, last output, `limit_reached`)
  cancelled,       // the cancel flag was seen while the turn acted
};
struct ReplyDecision {
  ReplyStep step = ReplyStep::end;
  std::string label;
  std::string text;
  bool append_reply = true;
  bool limit_reached = false;
  std::string target;
  std::vector<ToolCall> calls;
};

// Runs the checks in order; the first that applies decides. The unfinished "Level N" sort is
// carried out here through `run`; every other action is handed back to the caller.
ReplyDecision check_reply(const ReplyCheckInput& in, CorrectionCounters& counters, const AutoCallRunner& run,
                          const CancelCheck& cancelled);
// list_files {"path": scope, "recursive": true}.
ToolCall listing_call(std::string_view scope);

}  // namespace wd::agent_desk
