// The agent's shell and git tools against real bash and git: exit codes, time-out and Stop
// ending the whole process group, capped output, the environment built from nothing, decoding,
// and git options that keep a repository's configuration from running programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent_desk/shell_tool.hpp"
#include "agent_desk/tools.hpp"
#include "common/jobs.hpp"
#include "platform/platform.hpp"
#include "support/wait.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace shell_git_test_j {

// The project lies one level below the folder removed here, so a test can put files beside it that
// are not part of the project, as the git test does with its marker. The test's name and the
// process id keep runs apart, and remove_all clears what an earlier process with the same id left.
fs::path fresh_project_dir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("wd_shell_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d / "project");
  return d / "project";
}

void put_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string get_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

wd::Result<std::string> shell(const fs::path& root, const std::string& command, ad::AgentDeskSettings settings = {},
                              const ad::EnvMap& env = {}, const std::atomic<bool>* cancel = nullptr,
                              const ad::ShellOptions& options = {}) {
  return ad::run_command(root.string(), env, settings, {{"command", command}}, cancel, options);
}

// Signal 0 delivers nothing and only asks whether the process can be signalled. One that has ended
// but is not yet reaped still counts as alive, which is why the tests ask through gone_soon.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Waits a little for a process to go (it may still be a zombie of init for a moment).
bool gone_soon(pid_t pid) {
  (void)wd::testsupport::wait_until([&] { return !(alive(pid)); });
  return !alive(pid);
}

// Waits for the newline, not just for the file, so a half-written number is never parsed. If none
// comes, atoi gives 0 and the caller must stop, because kill with process id 0 addresses the
// caller's own group and alive(0) would be true.
pid_t read_pid(const fs::path& p) {
  (void)wd::testsupport::wait_until([&] { return get_text(p).find('\n') != std::string::npos; });
  return static_cast<pid_t>(std::atoi(get_text(p).c_str()));
}

void git(const fs::path& dir, std::vector<std::string> args) {
  wd::platform::ProcessSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = dir;
  auto r = wd::platform::run_process(spec);
  ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
}

}  // namespace shell_git_test_j

using namespace shell_git_test_j;

TEST(ShellTool, ExitCodesStreamsAndScriptFile) {
  const fs::path root = fresh_project_dir("exit");
  fs::create_directories(root / "sub");
  auto r = shell(root, "echo out; echo err >&2; exit 3");
  ASSERT_TRUE(r) << r.error();
  // A newline is added after stdout but not after stderr, which gives the empty line after "out"
  // and none at the end.
  EXPECT_EQ(*r, "exit=3\n--- stdout ---\nout\n\n--- stderr ---\nerr\n");
  EXPECT_EQ(ad::parse_exit_code(*r), 3);
  EXPECT_EQ(*shell(root, ""), "exit=0\n--- stdout ---\n\n--- stderr ---\n");
  EXPECT_EQ(shell(root, "false")->substr(0, 7), "exit=1\n");
  // Standard input is empty; the working folder and the script's place follow cwd.
  EXPECT_EQ(*shell(root, "cat; pwd"), "exit=0\n--- stdout ---\n" + fs::canonical(root).string() + "\n\n--- stderr ---\n");
  // The command lists the folder that holds its own script, so the script is seen while it runs.
  // The next check finds the folder empty but still there, as is_empty throws for a missing path.
  auto in_sub = ad::run_command(root.string(), {}, {}, {{"command", "ls .agentdesk/tmp"}, {"cwd", "sub"}}, nullptr);
  EXPECT_NE(in_sub->find(".sh"), std::string::npos) << *in_sub;
  EXPECT_TRUE(fs::is_empty(root / "sub/.agentdesk/tmp")) << "the script is removed after the run";
  EXPECT_EQ(ad::run_command(root.string(), {}, {}, {{"command", "pwd"}, {"cwd", ".."}}, nullptr).error(),
            "path escapes project root");
  EXPECT_EQ(ad::run_command(root.string(), {}, {}, {{"cmd", 3}, {"command", "x"}}, nullptr).error().size() > 0, true);
  EXPECT_EQ(ad::run_command(root.string(), {}, {}, {{"cmd", 3}}, nullptr).error(), "missing arg `command`");
}

// An agent's command holds its three streams and nothing of Workdeck's (the proxy's and the
// hub's sockets, files), even one opened without close-on-exec: "ls" lists its own, the fourth
// being the folder it reads.
TEST(ShellTool, ACommandHoldsOnlyItsThreeStreams) {
  const fs::path root = fresh_project_dir("fds");
  const int leaked = ::open("/dev/null", O_RDONLY);
  // A number below 3 would be one of the standard streams, which a command gets anyway, and the
  // test would show nothing.
  ASSERT_GE(leaked, 3);
  auto r = shell(root, "ls /proc/self/fd");
  ::close(leaked);
  ASSERT_TRUE(r) << r.error();
  // Were the open file passed on, say as 3, ls would open its folder as 4 and the list would have
  // a fifth line.
  EXPECT_EQ(*r, "exit=0\n--- stdout ---\n0\n1\n2\n3\n\n--- stderr ---\n");
}

TEST(ShellTool, DenyListsSeeTheExpandedCommand) {
  const fs::path root = fresh_project_dir("deny");
  ad::AgentDeskSettings s;
  // Entries are trimmed and compared without regard to case. The first is then empty and would be
  // found in every command, so it has to be skipped: `echo fine` below is allowed.
  s.command_denylist = {"  ", " Git Push --force "};
  EXPECT_EQ(shell(root, "echo shutdown now", s).error(), "command blocked by sandbox denylist (`shutdown`)");
  EXPECT_EQ(shell(root, "Format C:", s).error(), "command blocked by sandbox denylist (`format c:`)");
  // Before expansion the text is only `$x`; the forbidden word appears once x is replaced from the
  // map passed in.
  EXPECT_EQ(shell(root, "$x", s, {{"x", "reboot"}}).error(), "command blocked by sandbox denylist (`reboot`)");
  EXPECT_EQ(shell(root, "git push --force origin", s).error(), "command blocked by user denylist (`Git Push --force`)");
  EXPECT_TRUE(shell(root, "echo fine", s));
}

TEST(ShellTool, EnvironmentIsBuiltFromNothing) {
  const fs::path root = fresh_project_dir("env");
  ::setenv("WD_TEST_INHERITED_SECRET", "leak", 1);
  ad::ShellOptions options;
  // The map below tries three fates: a name listed here is dropped, a plain name is passed on, and
  // PATH gives way to this process's own value.
  options.hidden_vars = {"OPENAI_API_KEY"};
  auto r = shell(root, "env", {}, {{"OPENAI_API_KEY", "sk-secret"}, {"PROJECT_VAR", "v1"}, {"PATH", "/nowhere"}}, nullptr,
                 options);
  ::unsetenv("WD_TEST_INHERITED_SECRET");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->find("sk-secret"), std::string::npos);
  EXPECT_EQ(r->find("WD_TEST_INHERITED_SECRET"), std::string::npos);
  EXPECT_NE(r->find("\nPROJECT_VAR=v1\n"), std::string::npos);
  EXPECT_NE(r->find("\nPYTHONUTF8=1\n"), std::string::npos);
  EXPECT_NE(r->find("\nPYTHONIOENCODING=utf-8\n"), std::string::npos);
  EXPECT_NE(r->find("\nPATH=" + std::string(std::getenv("PATH")) + "\n"), std::string::npos) << "our PATH wins";
}

TEST(ShellTool, TimeOutEndsTheWholeGroup) {
  const fs::path root = fresh_project_dir("timeout");
  ad::AgentDeskSettings s;
  s.command_timeout_secs = 0;  // waits one second
  ad::ShellOptions options;
  // The background subshell ignores TERM, and so does the sleep it starts, as ignored signals are
  // inherited. Only the forced kill after this grace ends them; a short one keeps the test quick.
  options.kill_grace = std::chrono::milliseconds(300);
  // A command that ran its own 30 s would end without the time-out's error.
  auto r = shell(root, "(trap '' TERM; sleep 30; touch late) & echo $! > bg.pid; sleep 30", s, {}, nullptr, options);
  // The message names the setting, 0, and not the second actually waited.
  EXPECT_EQ(r.error(), "command timed out after 0s");
  const pid_t bg = read_pid(root / "bg.pid");
  ASSERT_GT(bg, 0);
  EXPECT_TRUE(gone_soon(bg)) << "a backgrounded grandchild that ignores TERM is killed too";
  // Ending the sleep alone would not do: the subshell would then go on to `touch late`.
  EXPECT_FALSE(fs::exists(root / "late"));
}

TEST(ShellTool, StopEndsTheWholeGroup) {
  const fs::path root = fresh_project_dir("stop");
  // The job refers to this flag and to root, so both must live until wait_idle has returned.
  std::atomic<bool> stop{false};
  wd::jobs::JobRunner runner;
  auto job = runner.start("shell", [&](wd::jobs::JobContext&) -> wd::Result<std::string> {
    return shell(root, "(sleep 30; touch late) & echo $! > bg.pid; sleep 30", {}, {}, &stop);
  });
  // The pid file shows that the command is running. Setting the flag earlier could cancel it
  // before it had started anything, and no group would be tested.
  const pid_t bg = read_pid(root / "bg.pid");
  ASSERT_GT(bg, 0);
  stop = true;
  runner.wait_idle();
  auto r = job.take();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error(), "command cancelled");
  EXPECT_TRUE(gone_soon(bg));
  EXPECT_FALSE(fs::exists(root / "late"));
}

// A command that ends by itself takes every program it started with it, also one that left its
// process group (setsid) with its streams closed: nothing writes into the project once the
// command's changes are recorded.
TEST(ShellTool, AProgramLeftRunningInItsOwnSessionEndsWithTheCommand) {
  const fs::path root = fresh_project_dir("left");
  // The single quotes leave `$$` to the inner sh, so the file holds the id of the program in the
  // new session. The loop keeps the command going until that file has text; otherwise the command
  // could end before the program had begun.
  auto r = shell(root, "setsid sh -c 'echo $$ > bg.pid; sleep 3; touch late' </dev/null >/dev/null 2>&1 &\n"
                       "while [ ! -s bg.pid ]; do sleep 0.05; done");
  ASSERT_TRUE(r) << r.error();
  const pid_t bg = read_pid(root / "bg.pid");
  ASSERT_GT(bg, 0);
  EXPECT_TRUE(gone_soon(bg)) << "the program left running in a session of its own outlives the command";
  EXPECT_FALSE(fs::exists(root / "late"));
}

TEST(ShellTool, OutputIsCappedAndDecoded) {
  const fs::path root = fresh_project_dir("cap");
  // Far more than a pipe holds. The exact count of dropped bytes, 9920000, shows that the reader
  // goes on to the end past the cap, and "done" that a full stdout takes no room from stderr.
  auto big = shell(root, "head -c 10000000 /dev/zero | tr '\\0' a; echo -n done >&2");
  ASSERT_TRUE(big) << big.error();
  EXPECT_NE(big->find(std::string(100, 'a') + "…\n[truncated " + std::to_string(10000000 - 80000) + " bytes]"),
            std::string::npos);
  EXPECT_TRUE(big->ends_with("--- stderr ---\ndone"));
  EXPECT_LT(big->size(), 81000u);

  // 80000 bytes is the last length left whole, and one more loses one byte. With 79999 letters and
  // a two-byte é a cut at 80000 would split the é, so it moves back to 79999 and 2 bytes are
  // reported.
  EXPECT_EQ(ad::cap_command_text(std::string(80000, 'x')), std::string(80000, 'x'));
  EXPECT_EQ(ad::cap_command_text(std::string(80001, 'x')), std::string(80000, 'x') + "…\n[truncated 1 bytes]");
  EXPECT_EQ(ad::cap_command_text(std::string(79999, 'x') + "é"), std::string(79999, 'x') + "…\n[truncated 2 bytes]");

  // The octal bytes are D6 D0 CE C4, the GBK form of the two characters. D6 followed by D0 is not
  // valid UTF-8, so the text cannot be taken as that.
  auto gb = shell(root, "printf '\\326\\320\\316\\304'");
  EXPECT_NE(gb->find("--- stdout ---\n中文\n"), std::string::npos) << *gb;
  // FF FE marks UTF-16 with the low byte first: 68 00 is h, 69 00 is i, and 2D 4E is U+4E2D.
  auto u16 = shell(root, "printf '\\377\\376h\\000i\\000\\055\\116'");
  EXPECT_NE(u16->find("--- stdout ---\nhi中\n"), std::string::npos) << *u16;
  EXPECT_EQ(ad::decode_command_output("\xEF\xBB\xBFok\xFF"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(ad::decode_command_output("plain é"), "plain é");
}

TEST(ShellTool, ExitLines) {
  // Spaces and a sign are accepted, and a line whose number cannot be read is passed over for a
  // later one. -1 stands for no usable code, also when the number is too large for an int.
  const std::pair<const char*, int> codes[] = {
      {"exit=0\nx", 0}, {"exit= -3 \n", -3}, {"exit=abc\nexit=2", 2}, {"nothing", -1}, {"exit=99999999999", -1}};
  for (const auto& [text, code] : codes) EXPECT_EQ(ad::parse_exit_code(text), code) << text;
}

TEST(ShellTool, DispatcherRecordsTerminalAndKeepsTheProject) {
  const fs::path root = fresh_project_dir("dispatch");
  put_text(root / "build/out.o", "object");
  ad::AgentDeskStore store;
  ad::AgentDeskProject p;
  p.id = "p";
  p.folder = root.string();
  store.projects.push_back(p);
  std::vector<ad::TerminalSnippet> terms;
  auto ck = ad::begin_checkpoint(root, "c");
  ASSERT_TRUE(ck);
  ad::ToolContext ctx;
  ctx.store = &store;
  ctx.project_id = "p";
  ctx.terminals = &terms;
  ctx.checkpoint = &*ck;
  // With the four permissions off the call is refused before it runs. The text names `shell`, the
  // permission, although the call said `bash`.
  ctx.allow = ad::AlwaysAllowPrefs{false, false, false, false};
  auto blocked = ad::execute_tool(ctx, {"bash", {{"command", "rm -rf build"}}});
  EXPECT_NE(blocked.text.find("`shell`"), std::string::npos);
  EXPECT_TRUE(fs::exists(root / "build/out.o"));
  ctx.allow.shell = true;
  auto r = ad::execute_tool(ctx, {"bash", {{"command", "rm -rf build && exit 4"}}});
  // Exit code 4 is no failure of the tool: ok says that the command ran, and the code goes into
  // the terminal record.
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms[0].command, "rm -rf build && exit 4");
  EXPECT_EQ(terms[0].exit_code, 4);
  EXPECT_FALSE(fs::exists(root / "build"));
  auto id = ad::finish_checkpoint(*ck);
  ASSERT_TRUE(ad::restore_checkpoint(root, "c", *id));
  // The command never told the tool which files it would delete, so the checkpoint must have kept
  // the content by itself.
  EXPECT_EQ(get_text(root / "build/out.o"), "object");
}

TEST(GitTools, StatusDiffAndCommitWithoutRunningRepositoryPrograms) {
  const fs::path root = fresh_project_dir("git");
  const fs::path marker = root.parent_path() / "ran";
  git(root, {"init", "-q"});
  git(root, {"config", "user.email", "a@b.c"});
  git(root, {"config", "user.name", "A"});
  put_text(root / "evil.sh", "#!/bin/sh\ntouch " + marker.string() + "\n");
  // Without the execute bit git could not run the script, and the marker checks would pass without
  // showing anything.
  fs::permissions(root / "evil.sh", fs::perms::owner_all);
  // From here on the git helper is used only for `git config`, which does not look at the working
  // tree. Another plain command, such as status, could run the script and leave the marker.
  git(root, {"config", "core.fsmonitor", (root / "evil.sh").string()});
  git(root, {"config", "diff.external", (root / "evil.sh").string()});
  put_text(root / ".git/hooks/pre-commit", "#!/bin/sh\ntouch " + marker.string() + "\n");
  fs::permissions(root / ".git/hooks/pre-commit", fs::perms::owner_all);
  put_text(root / "a.txt", "one\n");
  put_text(root / ".agentdesk/checkpoints/x", "ckpt");

  auto status = ad::git_tool(root.string(), {"status", "--short"});
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_NE(status.text.find("?? a.txt"), std::string::npos);
  EXPECT_FALSE(fs::exists(marker)) << "fsmonitor ran";

  auto commit = ad::git_commit_tool(root.string(), ad::CommitMessageStyle::conventional, {{"message", "  Fix: typo "}});
  ASSERT_TRUE(commit.ok) << commit.text;
  EXPECT_EQ(commit.text.rfind("message: Fix: typo\n", 0), 0u);
  EXPECT_FALSE(fs::exists(marker)) << "a hook ran";
  auto tracked = ad::git_tool(root.string(), {"ls-files"});
  EXPECT_EQ(tracked.text.find(".agentdesk"), std::string::npos) << tracked.text;
  EXPECT_NE(tracked.text.find("a.txt"), std::string::npos);

  put_text(root / "a.txt", "two\n");
  auto diff = ad::git_tool(root.string(), {"diff", "--no-ext-diff", "--no-textconv"});
  EXPECT_NE(diff.text.find("+two"), std::string::npos);
  EXPECT_FALSE(fs::exists(marker)) << "the external diff ran";

  // Entries that are not strings are dropped, which leaves nothing. That has to be an error:
  // treated like a missing list, it would commit the whole tree.
  EXPECT_EQ(ad::git_commit_tool(root.string(), ad::CommitMessageStyle::plain, {{"message", "m"}, {"paths", ojson::array({1, 2})}}).text,
            "git_commit: paths array was empty");
  EXPECT_EQ(ad::git_commit_tool(root.string(), ad::CommitMessageStyle::plain, {{"paths", "x"}}).text, "missing arg `message`");
  auto nothing = ad::git_commit_tool(root.string(), ad::CommitMessageStyle::plain, {{"message", "m"}, {"paths", ojson::array({"zzz"})}});
  EXPECT_FALSE(nothing.ok) << "git's refusal of an unknown path is a failure with git's text";
  EXPECT_NE(nothing.text.find("zzz"), std::string::npos);
  EXPECT_FALSE(ad::git_tool(root.parent_path().string(), {"status"}).ok) << "not a repository";

  // A filter driver of the repository's configuration runs neither for status nor for diff.
  git(root, {"config", "filter.evil.clean", (root / "evil.sh").string()});
  git(root, {"config", "filter.evil.smudge", (root / "evil.sh").string()});
  put_text(root / ".gitattributes", "*.txt filter=evil\n");
  // The new content makes git read the file again to compare it, which is when the filter's
  // command would run. The diff still shows the plain text, `+three`.
  put_text(root / "a.txt", "three\n");
  EXPECT_TRUE(ad::git_tool(root.string(), {"status", "--short"}).ok);
  EXPECT_NE(ad::git_tool(root.string(), {"diff", "--no-ext-diff", "--no-textconv"}).text.find("+three"), std::string::npos);
  EXPECT_FALSE(fs::exists(marker)) << "a filter driver ran";

  // `Fix:` counts as a type whatever its case and is only trimmed. A type with a scope is not
  // recognised and gets `chore: ` as well, and a blank message stays empty.
  const std::pair<const char*, const char*> styles[] = {
      {"update readme", "chore: update readme"}, {"feat(ui): new button", "chore: feat(ui): new button"},
      {"  Fix: typo in README ", "Fix: typo in README"}, {"   ", ""}};
  for (const auto& [in, out] : styles) EXPECT_EQ(ad::style_commit_message(ad::CommitMessageStyle::conventional, in), out);
  EXPECT_EQ(ad::style_commit_message(ad::CommitMessageStyle::plain, "update readme"), "update readme");
}

// A commit that fails (here: an empty committer name) leaves the index as it was before the call:
// nothing the tool staged stays staged, and what the user had staged still is.
TEST(GitTools, FailedCommitLeavesTheIndexAsItWas) {
  const fs::path root = fresh_project_dir("git_index");
  git(root, {"init", "-q"});
  git(root, {"config", "user.email", "a@b.c"});
  git(root, {"config", "user.name", "A"});
  put_text(root / "a.txt", "one\n");
  git(root, {"add", "a.txt"});
  git(root, {"commit", "-q", "-m", "first"});
  put_text(root / "a.txt", "two\n");
  put_text(root / "b.txt", "untracked\n");
  put_text(root / "c.txt", "staged by the user\n");
  git(root, {"add", "c.txt"});
  // Git refuses the empty name when it makes the commit, after the tool has staged its files,
  // which is the moment this test needs.
  git(root, {"config", "user.name", ""});
  // Short status keeps index and working tree in separate columns, so equal text means that a.txt
  // is still only modified, b.txt untracked and c.txt staged.
  const std::string before = ad::git_tool(root.string(), {"status", "--short"}).text;
  ASSERT_NE(before.find("A  c.txt"), std::string::npos) << before;

  // The first form takes the whole tree, the second just the named files; each has to undo its own
  // staging.
  for (const ojson& args : {ojson{{"message", "all"}}, ojson{{"message", "some"}, {"paths", {"b.txt", "a.txt"}}}}) {
    auto failed = ad::git_commit_tool(root.string(), ad::CommitMessageStyle::plain, args);
    EXPECT_FALSE(failed.ok) << failed.text;
    EXPECT_EQ(ad::git_tool(root.string(), {"status", "--short"}).text, before) << args.dump();
  }
  git(root, {"config", "user.name", "A"});
  auto made = ad::git_commit_tool(root.string(), ad::CommitMessageStyle::plain, {{"message", "all"}});
  ASSERT_TRUE(made.ok) << made.text;
  EXPECT_EQ(ad::git_tool(root.string(), {"status", "--short"}).text, "");
  fs::remove_all(root);
}
