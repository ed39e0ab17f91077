#pragma once
// The check after the agent edits files: a command chosen from the project's verify command or
// the edited files (cargo check, the project's own tsc, a Python syntax check), run through the
// shell tool like any other call, judged pass or fail and handed to the model.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/turn_trace.hpp"

namespace wd::agent_desk {

// Paths of this round's successful edits (write_file, apply_patch, the Rust edits), "\" as "/",
// first appearance kept.
std::vector<std::string> collect_edited_paths(const std::vector<ToolCallOutcome>& outcomes);

// The Python check: each file compiled in memory, so nothing (no __pycache__) is written into the
// project; a syntax error ends it with a traceback and a non-zero exit.
inline constexpr std::string_view kPythonSyntaxCheck =
    "python3 -c 'import sys; [compile(open(f, \"rb\").read(), f, \"exec\") for f in sys.argv[1:]]'";

// The check command for the edited paths; empty: no check. Python paths are quoted for the shell;
// the TypeScript check runs only with the project's own node_modules/.bin/tsc (never a download).
std::string run_project_check(std::string_view verify_command, const std::filesystem::path& folder,
                              const std::vector<std::string>& paths);

// A text quoted for bash (single quotes).
std::string shell_quote(std::string_view text);

struct VerifyRequest {
  std::string command;
  std::uint32_t* attempts = nullptr;  // checks run so far this turn
  bool edits_done = false;
  bool already_ran = false;
  bool suppressed = false;
  bool cancelled = false;
  bool rounds_left = false;
};

// The turn's last-call slots that a check run updates.
struct TurnSlots {
  std::string last_output;
  std::string last_name;
  std::optional<std::string> call_signature;
};

enum class VerifyOutcome { skipped, passed, failed };

// Whether a check's result text says it failed (see verify_after_edit).
bool check_result_failed(std::string_view command, const ToolResult& result);

// Runs the check when it is due; a check the shell switch blocks counts as skipped.
VerifyOutcome verify_after_edit(const VerifyRequest& request, const TurnEventSink& sink, ToolContext& context,
                                std::vector<TurnTraceEntry>& trace, std::vector<ChatMessage>& messages,
                                TurnSlots& slots, bool& ok_out);

// The newest "verify:" entry of the trace failed.
bool last_verify_failed(const std::vector<TurnTraceEntry>& trace);

}  // namespace wd::agent_desk
