// The agent's git tools: git run directly with options that keep the repository's own
// configuration from starting programs (fsmonitor, hooks, external diff and text conversion).
#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "agent_desk/tool_text.hpp"
#include "agent_desk/tools.hpp"
#include "platform/platform.hpp"

namespace wd::agent_desk {

using json = nlohmann::ordered_json;
namespace tt = tooltext;

namespace {

// The cap is in bytes and is shared by stdout and stderr.
constexpr std::size_t kGitOutputKeep = 80000;
constexpr auto kGitTimeout = std::chrono::seconds(60);

struct GitRun {
  int code = -1;
  std::string text;  // stdout then stderr, capped
};

// A failure means that git did not start, was stopped or ran out of time. A nonzero exit still
// returns a GitRun, so callers have to test `code` as well. A nonempty index_file makes git use
// that file as its index.
Result<GitRun> run_git(const std::string& root, const std::vector<std::string>& args, const std::atomic<bool>* cancel,
                       const std::string& index_file = {}) {
  platform::ProcessSpec spec;
  // These global options come before the caller's arguments, so those may begin with further -c
  // pairs, as git_tool's do, before the subcommand.
  spec.argv = {"git", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "--no-pager"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = root;
  // Makes git fail when it needs credentials, instead of waiting at a terminal prompt.
  spec.env["GIT_TERMINAL_PROMPT"] = "0";
  if (!index_file.empty()) spec.env["GIT_INDEX_FILE"] = index_file;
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
      // Room is worked out afresh for each stream. With 79990 bytes held, a chunk of 100 keeps 10
      // and adds 90 to `dropped`. Reading goes on past the cap, since git would block on a full
      // pipe.
      const std::size_t have = out.size() + err.size();
      const std::size_t room = have < kGitOutputKeep ? kGitOutputKeep - have : 0;
      dst.append(*pair, 0, std::min(room, pair->size()));
      if (pair->size() > room) dropped += pair->size() - room;
    }
    // Tested after the last chunk is stored and before the cancel flag, so a run whose output has
    // ended is not reported as stopped.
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
  // Converted only once all output is in, so a character split between two reads stays whole.
  r.text = tt::lossy_utf8(out) + tt::lossy_utf8(err);
  if (dropped) r.text += "\n…[truncated " + std::to_string(dropped) + " bytes]";
  return r;
}

// Filter drivers configured for the repository, each switched off for one run: status and diff
// need no permission, so nothing the repository's configuration names may run for them.
std::vector<std::string> filter_overrides(const std::string& root, const std::atomic<bool>* cancel) {
  std::vector<std::string> out;
  // git config exits with 1 when no key matches, so an empty list is the normal answer for a
  // repository without filter drivers.
  auto r = run_git(root, {"config", "--name-only", "--get-regexp", "^filter\\."}, cancel);
  if (!r || r->code != 0) return out;
  std::size_t start = 0;
  while (start < r->text.size()) {
    std::size_t nl = r->text.find('\n', start);
    std::string key = r->text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? r->text.size() : nl + 1;
    // A driver name may itself contain dots, so the last dot ends it: "filter.my.tool.clean" gives
    // "my.tool". The prefix "filter." is 7 characters long, and a key with no name after it is
    // skipped.
    std::size_t dot = key.rfind('.');
    if (key.rfind("filter.", 0) != 0 || dot == std::string::npos || dot <= 7) continue;
    const std::string name = key.substr(7, dot - 7);
    for (const char* part : {"clean", "smudge", "process"}) {
      out.push_back("-c");
      out.push_back("filter." + name + "." + part + "=");
    }
    // A required filter without a command is an error to git, so the flag has to go off together
    // with the commands.
    out.push_back("-c");
    out.push_back("filter." + name + ".required=false");
  }
  return out;
}

// Turns a nonzero exit into a failure that carries git's own output, or the exit code when git
// printed nothing.
ToolResult as_result(Result<GitRun> r) {
  if (!r) return ToolResult::failure(r.error());
  if (r->code != 0) return ToolResult::failure(r->text.empty() ? "git exited with " + std::to_string(r->code) : r->text);
  return ToolResult::success(r->text);
}

}  // namespace

// The overrides go in front because git reads -c only before the subcommand. Finding them costs
// one more git run per call.
ToolResult git_tool(const std::string& root, const std::vector<std::string>& args, const std::atomic<bool>* cancel) {
  std::vector<std::string> all = filter_overrides(root, cancel);
  all.insert(all.end(), args.begin(), args.end());
  return as_result(run_git(root, all, cancel));
}

// Prefixes are matched without regard to case, but the text keeps its own: "Fix: typo" stays as it
// is, and "update readme" becomes "chore: update readme". An empty message stays empty.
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

// The repository's index file, as an absolute path; none outside a repository.
static std::optional<std::filesystem::path> index_path(const std::string& root, const std::atomic<bool>* cancel) {
  auto r = run_git(root, {"rev-parse", "--path-format=absolute", "--git-path", "index"}, cancel);
  if (!r || r->code != 0) return std::nullopt;
  std::string text(tt::trim(r->text));
  // The text includes stderr, so an answer of several lines is not a plain path and is refused.
  if (text.empty() || text.find('\n') != std::string::npos) return std::nullopt;
  return std::filesystem::path(text);
}

ToolResult git_commit_tool(const std::string& root, CommitMessageStyle style, const json& args,
                           const std::atomic<bool>* cancel) {
  auto message = arg_str(args, "message");
  if (!message) return ToolResult::failure(message.error());
  const std::string styled = style_commit_message(style, *message);
  std::vector<std::string> list;
  auto paths = args.find("paths");
  const bool named = paths != args.end() && paths->is_array();
  if (named) {
    for (const auto& e : *paths)
      if (e.is_string()) list.push_back(e.get<std::string>());
    // A list with no usable string is an error here; it must not fall through to staging
    // everything.
    if (list.empty()) return ToolResult::failure("git_commit: paths array was empty");
  }
  // The files are staged in a copy of the index, which replaces the index only once the commit
  // is made: a commit that fails (no identity, a hook, nothing to commit) leaves the index as it was.
  namespace fs = std::filesystem;
  std::string work_index;
  const auto index = index_path(root, cancel);
  if (index) {
    fs::path copy = *index;
    copy += ".agentdesk-commit";
    std::error_code ec;
    // A copy left from an earlier run would make copy_file fail, so it goes first. A new
    // repository has no index yet, and git then creates the file under the copy's name.
    fs::remove(copy, ec);
    if (fs::exists(*index, ec)) fs::copy_file(*index, copy, ec);
    if (ec) return ToolResult::failure("git_commit: cannot copy the index: " + ec.message());
    work_index = copy.string();
  }
  auto discard = [&] {
    std::error_code ec;
    if (!work_index.empty()) fs::remove(work_index, ec);
  };
  auto staged = [&]() -> Result<GitRun> {
    if (!named) {
      // Everything but the agent's own folder, so checkpoints stay out of the repository.
      return run_git(root, {"add", "-A", "--", ".", ":!.agentdesk"}, cancel, work_index);
    }
    Result<GitRun> last = GitRun{0, {}};
    for (const auto& p : list) {
      // The "--" keeps a file name that starts with a dash from being read as an option. The first
      // path that fails ends the loop, and its output becomes the error.
      last = run_git(root, {"add", "--", p}, cancel, work_index);
      if (!last || last->code != 0) break;
    }
    return last;
  }();
  if (!staged || staged->code != 0) {
    discard();
    return ToolResult::failure(staged ? staged->text : staged.error());
  }
  // The copy began as the real index, so changes staged before this call are committed along with
  // the new ones.
  auto r = run_git(root, {"commit", "-m", styled}, cancel, work_index);
  if (!r || r->code != 0) {
    discard();
    if (!r) return ToolResult::failure(r.error());
    return ToolResult::failure("message: " + styled + "\n" + r->text);
  }
  if (index) {
    std::error_code ec;
    // The copy lies beside the index, so this is a rename within one folder that replaces the old
    // file in one step. The commit already exists by now, which is why the failure text says so.
    fs::rename(work_index, *index, ec);
    if (ec) {
      discard();
      return ToolResult::failure("message: " + styled + "\n" + r->text + "\ncommitted, but the index was not updated: " +
                                 ec.message());
    }
  }
  return ToolResult::success("message: " + styled + "\n" + r->text);
}

}  // namespace wd::agent_desk
