// The agent's git tools: git run directly with options that keep the repository's own
// configuration from starting programs (fsmonitor, hooks, external diff and text conversion).
#include <algorithm>
#include <thread>

#include "agent_desk/tool_text.hpp"
#include "agent_desk/tools.hpp"
#include "platform/platform.hpp"

namespace wd::agent_desk {

using json = nlohmann::ordered_json;
namespace tt = tooltext;

namespace {

constexpr std::size_t kGitOutputKeep = 80000;
constexpr auto kGitTimeout = std::chrono::seconds(60);

struct GitRun {
  int code = -1;
  std::string text;  // stdout then stderr, capped
};

Result<GitRun> run_git(const std::string& root, const std::vector<std::string>& args, const std::atomic<bool>* cancel) {
  platform::ProcessSpec spec;
  spec.argv = {"git", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "--no-pager"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = root;
  spec.env["GIT_TERMINAL_PROMPT"] = "0";
  spec.own_process_group = true;
  auto started = platform::Process::start(spec);
  if (!started) return fail(started.error());
  platform::Process& p = *started;
  p.close_stdin();
  std::string out, err;
  std::size_t dropped = 0;
  const auto t0 = std::chrono::steady_clock::now();
  bool stopped = false, timed_out = false;
  while (true) {
    std::string o, e;
    const bool open = p.read_some(o, e, std::chrono::milliseconds(50));
    for (auto* pair : {&o, &e}) {
      std::string& dst = pair == &o ? out : err;
      const std::size_t have = out.size() + err.size();
      const std::size_t room = have < kGitOutputKeep ? kGitOutputKeep - have : 0;
      dst.append(*pair, 0, std::min(room, pair->size()));
      if (pair->size() > room) dropped += pair->size() - room;
    }
    if (!open) break;
    if (cancel && cancel->load()) {
      stopped = true;
      break;
    }
    if (std::chrono::steady_clock::now() - t0 > kGitTimeout) {
      timed_out = true;
      break;
    }
  }
  if (stopped || timed_out) {
    p.kill();
    p.wait();
    return fail(stopped ? "git stopped" : "git timed out after 60s");
  }
  GitRun r;
  r.code = p.wait();
  r.text = tt::lossy_utf8(out) + tt::lossy_utf8(err);
  if (dropped) r.text += "\n…[truncated " + std::to_string(dropped) + " bytes]";
  return r;
}

// Filter drivers configured for the repository, each switched off for one run: status and diff
// need no permission, so nothing the repository's configuration names may run for them.
std::vector<std::string> filter_overrides(const std::string& root, const std::atomic<bool>* cancel) {
  std::vector<std::string> out;
  auto r = run_git(root, {"config", "--name-only", "--get-regexp", "^filter\\."}, cancel);
  if (!r || r->code != 0) return out;
  std::size_t start = 0;
  while (start < r->text.size()) {
    std::size_t nl = r->text.find('\n', start);
    std::string key = r->text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? r->text.size() : nl + 1;
    std::size_t dot = key.rfind('.');
    if (key.rfind("filter.", 0) != 0 || dot == std::string::npos || dot <= 7) continue;
    const std::string name = key.substr(7, dot - 7);
    for (const char* part : {"clean", "smudge", "process"}) {
      out.push_back("-c");
      out.push_back("filter." + name + "." + part + "=");
    }
    out.push_back("-c");
    out.push_back("filter." + name + ".required=false");
  }
  return out;
}

ToolResult as_result(Result<GitRun> r) {
  if (!r) return ToolResult::failure(r.error());
  if (r->code != 0) return ToolResult::failure(r->text.empty() ? "git exited with " + std::to_string(r->code) : r->text);
  return ToolResult::success(r->text);
}

}  // namespace

ToolResult git_tool(const std::string& root, const std::vector<std::string>& args, const std::atomic<bool>* cancel) {
  std::vector<std::string> all = filter_overrides(root, cancel);
  all.insert(all.end(), args.begin(), args.end());
  return as_result(run_git(root, all, cancel));
}

std::string style_commit_message(CommitMessageStyle style, std::string_view message) {
  const std::string t(tt::trim(message));
  if (t.empty() || style != CommitMessageStyle::conventional) return t;
  static constexpr std::string_view kPrefixes[] = {"feat:", "fix:",  "docs:",  "style:", "refactor:",
                                                   "perf:", "test:", "chore:", "build:", "ci:"};
  const std::string lower = tt::lower_ascii(t);
  for (auto p : kPrefixes)
    if (lower.rfind(p, 0) == 0) return t;
  return "chore: " + t;
}

ToolResult git_commit_tool(const std::string& root, CommitMessageStyle style, const json& args,
                           const std::atomic<bool>* cancel) {
  auto message = arg_str(args, "message");
  if (!message) return ToolResult::failure(message.error());
  const std::string styled = style_commit_message(style, *message);
  auto paths = args.find("paths");
  if (paths != args.end() && paths->is_array()) {
    std::vector<std::string> list;
    for (const auto& e : *paths)
      if (e.is_string()) list.push_back(e.get<std::string>());
    if (list.empty()) return ToolResult::failure("git_commit: paths array was empty");
    for (const auto& p : list) {
      auto r = run_git(root, {"add", "--", p}, cancel);
      if (!r) return ToolResult::failure(r.error());
      if (r->code != 0) return ToolResult::failure(r->text);
    }
  } else {
    // Everything but the agent's own folder, so checkpoints stay out of the repository.
    auto r = run_git(root, {"add", "-A", "--", ".", ":!.agentdesk"}, cancel);
    if (!r) return ToolResult::failure(r.error());
    if (r->code != 0) return ToolResult::failure(r->text);
  }
  auto r = run_git(root, {"commit", "-m", styled}, cancel);
  if (!r) return ToolResult::failure(r.error());
  if (r->code != 0) return ToolResult::failure("message: " + styled + "\n" + r->text);
  return ToolResult::success("message: " + styled + "\n" + r->text);
}

}  // namespace wd::agent_desk
