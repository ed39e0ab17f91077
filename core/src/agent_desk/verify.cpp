/*
 * Picks a check that fits a round's edits, runs it and records the verdict. Paths taken from the
 * successful edits let run_project_check choose a command. verify_after_edit takes a command in
 * its request, runs it as a traced shell call, has check_result_failed judge the result, and
 * passes the verdict to the sink, the trace and the caller. last_verify_failed later reads that
 * verdict back from the trace.
 */
#include "agent_desk/verify.hpp"
#include "common/text_compare.hpp"

#include <algorithm>
#include <system_error>

#include "agent_desk/tool_text.hpp"

namespace wd::agent_desk {

namespace {
namespace tt = tooltext;
namespace fs = std::filesystem;


bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Accepts a signed decimal in the 32-bit range: "-1" and "+2" give true, while "0", "1 x" and
// empty text give false. The bound inside the loop also keeps v from overflowing on long digit
// runs.
bool parse_nonzero_exit(std::string_view rest) {
  std::string_view t = tt::trim(rest);
  if (t.empty()) return false;
  std::size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return false;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (!neg && v > 2147483647LL) return false;
  return v != 0;
}

}  // namespace

std::vector<std::string> collect_edited_paths(const std::vector<ToolCallOutcome>& outcomes) {
  std::vector<std::string> out;
  for (const auto& o : outcomes) {
    if (!o.ok) continue;
    std::string n = normalize_tool_name(o.name);
    if (n != "write_file" && n != "apply_patch" && n != "ast_rename_fn" && n != "ast_replace_fn_body") continue;
    if (!o.args.is_object()) continue;
    auto it = o.args.find("path");
    if (it == o.args.end()) it = o.args.find("file");
    if (it == o.args.end() || !it->is_string()) continue;
    std::string p = it->get<std::string>();
    if (p.empty()) continue;
    // Slashes are unified before the duplicate test, so "a\b.py" and "a/b.py" count as one path.
    for (char& c : p)
      if (c == '\\') c = '/';
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds \'
// and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Returns the command text without running it. The project's own command wins; otherwise the first
// match among Rust, TypeScript/JavaScript and Python is used alone, so main.rs and a.py beside a
// Cargo.toml give just the cargo check.
std::string run_project_check(std::string_view verify_command, const fs::path& folder,
                              const std::vector<std::string>& paths) {
  std::string_view own = tt::trim(verify_command);
  if (!own.empty()) return std::string(own);
  for (const auto& p : paths) {
    if (!ends_with(p, ".rs")) continue;
    if (is_regular(folder / "Cargo.toml")) return "cargo check --message-format=short";
    break;
  }
  for (const auto& p : paths) {
    if (!(ends_with(p, ".ts") || ends_with(p, ".tsx") || ends_with(p, ".js") || ends_with(p, ".jsx"))) continue;
    // Only the project's own compiler: npx must never download one.
    if (is_regular(folder / "tsconfig.json") && exists_any(folder / "node_modules" / ".bin" / "tsc"))
      return "npx --no-install tsc --noEmit --pretty false";
    break;
  }
  std::string py;
  for (const auto& p : paths)
    if (ends_with(p, ".py")) py += " " + shell_quote(p);
  if (py.empty()) return {};
  return std::string(kPythonSyntaxCheck) + py;
}

// Unlike first_exit_code, this looks past a zero, so "exit=0" followed by "exit=1" fails.
bool check_result_failed(std::string_view command, const ToolResult& result) {
  if (!result.ok) return true;
  const std::string& t = result.text;
  std::size_t pos = 0;
  while (pos <= t.size()) {
    std::size_t nl = t.find('\n', pos);
    std::string_view line(t.data() + pos, (nl == std::string::npos ? t.size() : nl) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 5 && line.substr(0, 5) == "exit=" && parse_nonzero_exit(line.substr(5))) return true;
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  // Compiler messages fail the check even without a non-zero exit line. The built-in Python check
  // has no "py_compile" in its text, hence the prefix test.
  std::string lc = tt::lower_ascii(command);
  if ((lc.find("py_compile") != std::string::npos || command.starts_with(kPythonSyntaxCheck)) &&
      t.find("SyntaxError") != std::string::npos)
    return true;
  if (lc.find("tsc") != std::string::npos && t.find("error TS") != std::string::npos) return true;
  return false;
}

VerifyOutcome verify_after_edit(const VerifyRequest& request, const TurnEventSink& sink, ToolContext& context,
                                std::vector<TurnTraceEntry>& trace, std::vector<ChatMessage>& messages,
                                TurnSlots& slots, bool& ok_out) {
  // Counts 0, 1 and 2 let a check run, so one counter that starts at 0 allows three; a null
  // counter sets no limit.
  std::uint32_t attempts = request.attempts ? *request.attempts : 0;
  if (attempts > 2 || request.already_ran || request.suppressed || request.cancelled || !request.edits_done ||
      tt::trim(request.command).empty())
    return VerifyOutcome::skipped;
  // A check the project does not allow to run was never made: nothing to tell the model to fix.
  if (!context.allow.shell) return VerifyOutcome::skipped;
  // Counted after the shell test above, so a blocked check uses up no attempt.
  if (request.attempts) ++*request.attempts;

  ToolCall call{"run_command", nlohmann::ordered_json::object()};
  call.args["command"] = request.command;
  call.args["cwd"] = ".";
  std::size_t before = context.terminals ? context.terminals->size() : 0;
  TracedCall run = start_traced_call(call, "verify: ", context, sink);
  bool failed = check_result_failed(request.command, run.result);
  if (failed) {
    // The text can show a failure that the folded entry does not, so the entry is corrected before
    // the sink and the trace receive it.
    run.entry.ok = false;
    if (run.entry.summary.find("✗") == std::string::npos) run.entry.summary += "  ✗";
  }
  if (sink) {
    TurnEvent ev = turn_event::ToolFinished{run.entry, "run_command", !failed};
    sink(ev);
    if (context.terminals)
      for (std::size_t i = before; i < context.terminals->size(); ++i) {
        TurnEvent t = turn_event::Terminal{(*context.terminals)[i]};
        sink(t);
      }
  }
  trace.push_back(run.entry);
  ok_out = !failed;
  slots.last_output = run.result.text;
  slots.last_name = "run_command";
  slots.call_signature = "verify:" + request.command;
  push_tool_exchange(messages, call, run.result);
  // Without rounds left the model could not act on an instruction, so just the tool exchange is
  // added.
  if (request.rounds_left) {
    ChatMessage m;
    m.role = MessageRole::user;
    m.content = failed ? "项目验证命令未通过。根据上面的 stdout/stderr 自行 apply_patch 后重试，不要向用户确认。"
                       : "项目验证命令已通过。不要再改已通过验证的文件。若用户还要运行脚本、统计或查看结果，现在用 "
                         "run_command 执行并把 stdout 里的数字/结论写进最终回复，禁止占位符。";
    messages.push_back(std::move(m));
  }
  return failed ? VerifyOutcome::failed : VerifyOutcome::passed;
}

// Only the newest check counts, so a pass after a failure gives false, as does a trace without a
// check.
bool last_verify_failed(const std::vector<TurnTraceEntry>& trace) {
  for (auto it = trace.rbegin(); it != trace.rend(); ++it) {
    if (tt::lower_ascii(it->summary).find("verify:") == std::string::npos) continue;
    return it->ok == false;
  }
  return false;
}

}  // namespace wd::agent_desk
