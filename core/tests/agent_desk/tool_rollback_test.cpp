// What the agent's tools remove or rewrite on a real project folder comes back whole from a
// rollback, and no write reaches a file outside the project through a hard link.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "agent_desk/shell_tool.hpp"
#include "agent_desk/tools.hpp"
#include "common/digest.hpp"
#include "common/jobs.hpp"
#include "platform/platform.hpp"
#include "support/scratch_files.hpp"
#include "support/wait.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace tool_rollback_test {

fs::path rb_dir(const std::string& name) { return wd::testsupport::scratch_dir("rollback", name); }

// Project folders on the data folder's file system and, where the machine has one, on another
// (a tmpfs), where nothing can be moved or linked between the project and the data folder.
std::vector<fs::path> rb_places(const std::string& name) {
  std::vector<fs::path> out{rb_dir(name)};
  struct stat shm {}, home {};
  const char* h = std::getenv("HOME");
  if (h && ::stat("/dev/shm", &shm) == 0 && ::stat(h, &home) == 0 && shm.st_dev != home.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    const fs::path other = fs::path("/dev/shm") / ("wd_rollback_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(other);
    fs::create_directories(other);
    out.push_back(other);
  }
  return out;
}
using wd::testsupport::put_file;
using wd::testsupport::file_text;

// Every file, link, pipe and folder below `root` with its permission bits and bytes (a link as
// "-> target", a folder as "/"), `.git` and the user's files below `.agentdesk` included;
// AgentDesk's own files there (checkpoint copies, scripts, its ignore file) left out.
std::map<std::string, std::string> rb_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    const std::string name = it->path().filename().string();
    const bool in_agent = it->path().parent_path().filename() == ".agentdesk";
    if (in_agent && (name == "checkpoints" || name == "tmp")) {
      it.disable_recursion_pending();
      continue;
    }
    if (name == ".agentdesk" || (in_agent && name == ".gitignore")) continue;
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    const std::string mode = std::to_string(st.st_mode & 07777) + " ";
    const auto status = it->symlink_status();
    if (fs::is_symlink(status))
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(status))
      out[rel] = mode + "/";
    else if (status.type() == fs::file_type::fifo)
      out[rel] = mode + "|";
    else
      out[rel] = mode + file_text(it->path());
  }
  return out;
}

// The names whose entries differ between two trees, each with both sides (for a failure's text).
std::string rb_diff(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  auto side = [](const std::map<std::string, std::string>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? std::string("(none)") : it->second.substr(0, 60);
  };
  std::set<std::string> keys;
  for (const auto& [k, v] : a) keys.insert(k);
  for (const auto& [k, v] : b) keys.insert(k);
  for (const auto& k : keys)
    if (side(a, k) != side(b, k) || (a.count(k) && b.count(k) && a.at(k) != b.at(k)))
      out += "\n  " + k + ": " + side(a, k) + " | " + side(b, k);
  return out;
}

struct RollbackTurn {
  ad::AgentDeskStore store;
  std::vector<ad::TerminalSnippet> terminals;
  std::atomic<bool> cancel{false};
  ad::ToolContext ctx;
  std::optional<ad::TurnCheckpoint> checkpoint;
  explicit RollbackTurn(const fs::path& folder) {
    ad::AgentDeskProject p;
    p.id = "proj_1";
    p.folder = folder.string();
    store.projects.push_back(p);
    ctx.store = &store;
    ctx.project_id = "proj_1";
    ctx.chat_id = "chat_1";
    ctx.terminals = &terminals;
    ctx.cancel = &cancel;
    ctx.allow = ad::AlwaysAllowPrefs{true, true, false, false};
    auto ck = ad::begin_checkpoint(folder, "chat_1");
    EXPECT_TRUE(ck) << ck.error();
    if (ck) checkpoint = std::move(*ck);
    ctx.checkpoint = checkpoint ? &*checkpoint : nullptr;
  }
  ad::ToolResult call(const std::string& name, ojson args) { return ad::execute_tool(ctx, {name, std::move(args)}); }
  // Closes the checkpoint as the turn does and rolls it back; the restore's text.
  std::string roll_back() {
    ad::drop_unchanged(*checkpoint);
    if (checkpoint->manifest.empty()) return "(nothing kept)";
    auto id = ad::finish_checkpoint(*checkpoint);
    EXPECT_TRUE(id);
    auto r = ad::restore_checkpoint(fs::path(store.projects[0].folder), "chat_1", *id);
    EXPECT_TRUE(r) << r.error();
    return r.value_or("");
  }
};

}  // namespace tool_rollback_test

using namespace tool_rollback_test;

// A table of deletes through delete_path and run_command: every folder the walk of other tools
// skips by name, a nested one, links and an empty folder come back byte for byte; a tree too large
// to keep is refused and nothing of it is gone.
TEST(ToolRollback, EveryDeleteComesBackOrIsRefusedBeforeAnythingGoes) {
  struct Case {
    const char* name;
    const char* tool;  // "delete_path", "run_command" (rm -rf target) or "run_command:<the command>"
    const char* target;
    bool contents_only;
  } cases[] = {
      {"target folder", "delete_path", "docs", false},
      {"virtual env", "delete_path", "py/.venv", false},
      {"modules and caches", "run_command", "web", false},
      {"nested skipped names", "delete_path", "deep", false},
      {"contents only", "delete_path", "deep", true},
      {"whole tree by rm", "run_command", "deep", false},
      {"a folder's names by pattern", "run_command", "docs/*", false},
      {"every name by pattern", "run_command", "*", false},
      {"names by a class pattern", "run_command", "[dw]e*", false},
      {"a quoted name with blanks", "run_command", "\"my notes\" 'old drafts'", false},
      {"names ended by shell separators", "run_command", "docs; rm -rf deep&&(rm -rf web)", false},
      {"a name that goes up and down again", "run_command", "docs/../docs web/./../web/", false},
      {"a file moved over another", "run_command:mv docs/plan.md \"my notes/keep.txt\"", "", false},
      {"a file copied over another", "run_command:cp py/.venv/pyvenv.cfg docs/plan.md", "", false},
      {"a file written by redirection", "run_command:echo gone > docs/plan.md; echo x >>old\\ drafts/one.md", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path project = rb_dir("del");
    put_file(project / "docs/plan.md", "plan\n");
    put_file(project / "docs/target/keep.txt", "a user's notes\n");
    put_file(project / "py/.venv/lib/site.py", "import os\n");
    put_file(project / "py/.venv/pyvenv.cfg", "home = /usr\n");
    put_file(project / "web/node_modules/pkg/index.js", "module.exports = 1;\n");
    put_file(project / "web/__pycache__/m.cpython-311.pyc", std::string("\x00\x01\x02pyc", 6));
    put_file(project / "deep/a/target/b/node_modules/c/__pycache__/x.txt", "deepest\n");
    put_file(project / "deep/a/.git/HEAD", "ref: refs/heads/main\n");  // a nested repository
    put_file(project / "my notes/keep.txt", "a user's notes\n");
    put_file(project / "old drafts/one.md", "draft\n");
    fs::create_directories(project / "deep/empty/.venv");
    fs::create_symlink("../a/target", project / "deep/empty/link");
    const auto before = rb_tree(project);
    RollbackTurn t(project);
    ad::ToolResult r = std::string(c.tool) == "delete_path"
                           ? t.call("delete_path", {{"path", c.target}, {"contents_only", c.contents_only}})
                       : std::string(c.tool).starts_with("run_command:")
                           ? t.call("run_command", {{"command", std::string(c.tool).substr(12)}})
                           : t.call("run_command", {{"command", std::string("rm -rf ") + c.target}});
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_NE(rb_tree(project), before);
    const std::string restored = t.roll_back();
    EXPECT_EQ(rb_tree(project), before) << restored;
    fs::remove_all(project);
  }

  // Past the bound of a keep: delete_path refuses with the reason and removes nothing; a command
  // runs all the same and says plainly that it has no rollback point, and why, without advising
  // the tool that would refuse.
  ad::set_keep_bound(256 << 10);
  const fs::path project = rb_dir("large");
  put_file(project / "data/target/big.bin", std::string(300 << 10, 'x'));
  put_file(project / "data/small.txt", "small\n");
  RollbackTurn t(project);
  for (const ojson& args : {ojson{{"path", "data"}}, ojson{{"path", "data"}, {"contents_only", true}}}) {
    auto r = t.call("delete_path", args);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("more than a checkpoint keeps for a rollback"), std::string::npos) << r.text;
    EXPECT_EQ(fs::file_size(project / "data/target/big.bin"), 300u << 10);
  }
  auto r = t.call("run_command", {{"command", "rm -rf data/target"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_NE(r.text.find("no rollback point for this command"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("`data/` 300.0 KiB"), std::string::npos) << r.text;  // its true size
  EXPECT_NE(r.text.find("more than the 256.0 KiB a keep copies"), std::string::npos) << r.text;
  EXPECT_EQ(r.text.find("delete_path"), std::string::npos) << r.text;
  EXPECT_FALSE(fs::exists(project / "data/target"));
  EXPECT_EQ(file_text(project / "data/small.txt"), "small\n");
  ad::set_keep_bound(0);
  EXPECT_TRUE(t.checkpoint->manifest.files.empty());
  fs::remove_all(project);
}

// A project file that is a hard link to a file outside: every tool that writes or patches it
// writes a new file, so the outside file keeps its inode and bytes, and a rollback gives the
// project's name its old bytes back.
TEST(ToolRollback, WritesThroughAHardLinkLeaveTheOutsideFileAlone) {
  const std::string rust = "fn old_fn() -> usize {\n    1\n}\n\nfn main() { old_fn(); }\n";
  struct Case {
    const char* tool;
    const char* file;
    ojson args;
  } cases[] = {
      {"write_file", "hard.txt", {{"path", "hard.txt"}, {"content", "VIA-HARDLINK"}}},
      {"apply_patch", "hard.txt", {{"path", "hard.txt"}, {"old", "outside"}, {"new", "VIA-HARDLINK"}}},
      {"ast_rename_fn", "hard.rs", {{"path", "hard.rs"}, {"old", "old_fn"}, {"new", "new_fn"}}},
      {"ast_replace_fn_body", "hard.rs", {{"path", "hard.rs"}, {"function", "old_fn"}, {"body", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const fs::path base = rb_dir("hard");
    const fs::path project = base / "proj";
    const std::string original = std::string(c.file).ends_with(".rs") ? rust : "outside text\n";
    put_file(base / "outside" / c.file, original);
    fs::create_directories(project);
    fs::create_hard_link(base / "outside" / c.file, project / c.file);
    ::chmod((project / c.file).c_str(), 0750);
    struct stat outside_before {};
    ASSERT_EQ(::stat((base / "outside" / c.file).c_str(), &outside_before), 0);
    RollbackTurn t(project);
    auto r = t.call(c.tool, c.args);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_NE(file_text(project / c.file), original);
    struct stat outside_after {}, inside {};
    ASSERT_EQ(::stat((base / "outside" / c.file).c_str(), &outside_after), 0);
    ASSERT_EQ(::stat((project / c.file).c_str(), &inside), 0);
    EXPECT_EQ(outside_after.st_ino, outside_before.st_ino);
    EXPECT_EQ(file_text(base / "outside" / c.file), original);
    EXPECT_NE(inside.st_ino, outside_before.st_ino);
    EXPECT_EQ(inside.st_mode & 07777, 0750u);  // the name keeps its permissions
    t.roll_back();
    EXPECT_EQ(file_text(project / c.file), original);
    EXPECT_EQ(file_text(base / "outside" / c.file), original);
    fs::remove_all(base);
  }
}

// Reads never wait on what is not a regular file, links are not folders to empty, and folders
// made by create_dir go again with a rollback.
TEST(ToolRollback, PipesAreRefusedLinksAreNotEmptiedAndMadeFoldersGo) {
  const fs::path base = rb_dir("roads");
  const fs::path project = base / "proj";
  put_file(base / "outside/keep.txt", "outside\n");
  put_file(project / "a.txt", "a\n");
  ASSERT_EQ(::mkfifo((project / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((project / "pipe.docx").c_str(), 0600), 0);
  fs::create_symlink("../outside", project / "link_out");
  RollbackTurn t(project);

  // A named pipe under any name is refused at once by every tool that reads a file (the patch tool
  // by the checkpoint, before it reads).
  for (auto [tool, args] : std::vector<std::pair<const char*, ojson>>{
           {"read_file", {{"path", "pipe"}}},
           {"read_file", {{"path", "pipe.docx"}}},
           {"apply_patch", {{"path", "pipe"}, {"old", "a"}, {"new", "b"}}}}) {
    auto r = t.call(tool, args);
    EXPECT_FALSE(r.ok) << tool;
    EXPECT_NE(r.text.find("is not a regular file"), std::string::npos) << tool << ": " << r.text;
  }
  auto grep = t.call("grep", {{"pattern", "a"}});
  EXPECT_TRUE(grep.ok) << grep.text;  // the walk passes the pipes by
  // A pipe asked for by name is named, never answered with "no matches" or a field left out.
  auto grep_pipe = t.call("grep", {{"pattern", "a"}, {"path", "pipe"}});
  EXPECT_FALSE(grep_pipe.ok);
  EXPECT_NE(grep_pipe.text.find("`pipe` is a named pipe"), std::string::npos) << grep_pipe.text;
  auto info = t.call("path_info", {{"path", "pipe"}, {"fields", {"type", "sha256"}}});
  EXPECT_NE(info.text.find("type: other (a named pipe)"), std::string::npos) << info.text;
  EXPECT_NE(info.text.find("sha256: not given"), std::string::npos) << info.text;

  // contents_only on a link is refused; the link and what it points to stay.
  auto emptied = t.call("delete_path", {{"path", "link_out"}, {"contents_only", true}});
  EXPECT_FALSE(emptied.ok);
  EXPECT_NE(emptied.text.find("is a symbolic link, not a folder"), std::string::npos) << emptied.text;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(project / "link_out")));
  EXPECT_EQ(file_text(base / "outside/keep.txt"), "outside\n");

  // Folders made by create_dir are removed by the rollback; one that was there stays.
  fs::create_directories(project / "was_there");
  for (const char* p : {"made/one/two", "was_there", "made2"}) EXPECT_TRUE(t.call("create_dir", {{"path", p}}).ok) << p;
  ASSERT_TRUE(fs::is_directory(project / "made/one/two"));
  const std::string restored = t.roll_back();
  EXPECT_FALSE(fs::exists(project / "made")) << restored;
  EXPECT_FALSE(fs::exists(project / "made2")) << restored;
  EXPECT_TRUE(fs::is_directory(project / "was_there"));
  EXPECT_NE(restored.find("4 created folders removed"), std::string::npos) << restored;
  fs::remove_all(base);
}

// Moves of every kind of entry come back whole: a rollback leaves no moved copy behind, puts the
// names back, and what a hard link shares outside keeps its inode and bytes. Moves that would put a
// name outside the project or into .agentdesk, or over a name that is there, are refused.
TEST(ToolRollback, MovesComeBackWholeAndStayInTheProject) {
  const fs::path base = rb_dir("mv");
  const fs::path project = base / "proj";
  put_file(base / "outside/o.txt", "outside\n");
  put_file(project / "a.txt", "a\n");
  put_file(project / "b.txt", "b\n");
  put_file(project / "inner/x.txt", "x\n");
  fs::create_symlink("../outside", project / "inner/out");
  fs::create_symlink("inner", project / "link_in");
  fs::create_symlink("../outside", project / "link_out");
  fs::create_symlink("../outside/../proj/../outside", project / "dotdot");
  fs::create_symlink(".agentdesk", project / "link_ad");
  fs::create_symlink("gone", project / "dangling");
  fs::create_hard_link(base / "outside/o.txt", project / "hard.txt");
  struct stat outside_before {};
  ASSERT_EQ(::stat((base / "outside/o.txt").c_str(), &outside_before), 0);
  const auto before = rb_tree(project);
  RollbackTurn t(project);
  for (auto args : std::vector<ojson>{{{"from", "a.txt"}, {"into", "link_out"}},
                                      {{"from", "a.txt"}, {"to", "link_out/a.txt"}},
                                      {{"from", "a.txt"}, {"to", "link_in/out/a.txt"}},
                                      {{"from", "a.txt"}, {"to", "dotdot/a.txt"}},
                                      {{"from", "a.txt"}, {"to", "link_ad/a.txt"}},
                                      {{"from", "a.txt"}, {"to", "hard.txt"}},
                                      {{"from", "a.txt"}, {"to", "b.txt"}}}) {
    EXPECT_FALSE(t.call("move_path", args).ok) << args.dump();
    EXPECT_EQ(rb_tree(project), before) << args.dump();
  }
  EXPECT_EQ(rb_tree(base / "outside"), (std::map<std::string, std::string>{{"o.txt", "420 outside\n"}}));
  for (auto args : std::vector<ojson>{{{"from", "link_in/out"}, {"to", "moved_out"}},
                                      {{"from", "dangling"}, {"to", "deep/dangling"}},
                                      {{"from", "hard.txt"}, {"to", "moved_hard.txt"}},
                                      {{"from", "inner"}, {"to", "inner2"}}})
    EXPECT_TRUE(t.call("move_path", args).ok) << args.dump();
  ASSERT_NE(rb_tree(project), before);
  const std::string restored = t.roll_back();
  EXPECT_EQ(rb_tree(project), before) << restored;
  struct stat outside_after {};
  ASSERT_EQ(::stat((base / "outside/o.txt").c_str(), &outside_after), 0);
  EXPECT_EQ(outside_after.st_ino, outside_before.st_ino);
  EXPECT_EQ(file_text(base / "outside/o.txt"), "outside\n");
  fs::remove_all(base);
}


namespace tool_rollback_test {

// A project with a repository, untracked and ignored files, the user's rules and skills, a 0700
// folder, an executable script, a link and a named pipe.
void make_command_project(const fs::path& project) {
  fs::remove_all(project);
  const std::string abs = project.string();
  put_file(project / "README.md", "readme\nb line\na line\n");
  put_file(project / "docs/plan.md", "plan\n");
  put_file(project / "docs/notes.tmp", "scratch\n");
  put_file(project / "docs/target/keep.txt", "a user's notes\n");
  put_file(project / "web/plan.md", "web plan\n");
  put_file(project / "my notes/keep.txt", "kept\n");
  put_file(project / "docs/two\nlines.txt", "a name with a new line\n");
  put_file(project / "private/secret.txt", "secret\n");
  ::chmod((project / "private").c_str(), 0700);
  put_file(project / "run.sh", "#!/bin/sh\necho run\n");
  ::chmod((project / "run.sh").c_str(), 0755);
  fs::create_symlink("../docs", project / "web/docs_link");
  ASSERT_EQ(::mkfifo((project / "pipe").c_str(), 0640), 0);
  put_file(project / ".gitignore", "*.log\n");
  put_file(project / "build.log", "ignored\n");
  const std::string git = "git -C '" + abs + "' ";
  ASSERT_EQ(std::system((git + "init -q && " + git + "add -A ':!pipe' && " + git +
                         "-c user.name=t -c user.email=t@t commit -qm init").c_str()),
            0);
  put_file(project / "web/plan.md", "web plan, changed\n");  // not committed
  put_file(project / "scratch/untracked.txt", "untracked\n");
  fs::create_directories(project / "scratch/empty");
  put_file(project / ".agentdesk/rules/style.md", "tabs\n");
  put_file(project / ".agentdesk/skills/ship/SKILL.md", "ship it\n");
  const fs::path arch = project.string() + "_archive";
  put_file(arch / "docs/plan.md", "an older plan\n");
  ASSERT_EQ(std::system(("tar -cf '" + abs + "/scratch/old.tar' -C '" + arch.string() + "' docs").c_str()), 0);
  fs::remove_all(arch);
}

// A data folder of the test's own for as long as it lives: what a test counts or collects in the
// store of kept contents is its own, whatever other test programs run beside it.
struct OwnDataFolder {
  std::string saved;
  bool had = false;
  explicit OwnDataFolder(const std::string& name) {
    if (const char* v = std::getenv("XDG_DATA_HOME")) {
      saved = v;
      had = true;
    }
    const fs::path dir = rb_dir("data_" + name);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  ~OwnDataFolder() {
    if (had)
      ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }
};

// The files in the data folder's store of kept contents.
std::size_t stored_objects() {
  auto root = ad::keep_root();
  EXPECT_TRUE(root) << root.error();
  std::size_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(*root / "objects"))
    if (e.is_regular_file()) ++n;
  return n;
}

}  // namespace tool_rollback_test

// Every command, whatever it is spelt and whatever program does the writing (wrappers, shells,
// interpreters, git, archivers, downloads, links, changes of permission bits), is rolled back to
// the project as it was, entry by entry: bytes, permission bits, links, pipes and folders,
// `.git` and the user's rules and skills included.
TEST(ToolRollback, EveryCommandComesBackWholeHoweverItIsSpelt) {
  const fs::path project = rb_places("spelt").back();
  const std::string abs = project.string();
  struct Case {
    const char* name;
    std::string command;
    const char* cwd;
  } cases[] = {
      {"find that deletes", "find . -name '*.tmp' -delete", ""},
      {"find under timeout", "timeout 20 find . -name '*.tmp' -delete", ""},
      {"sed under nice", "nice -n 5 sed -i 's/plan/PLAN/' docs/plan.md", ""},
      {"find under env -i", "env -i PATH=/usr/bin:/bin find . -name '*.tmp' -delete", ""},
      {"git -c clean", "git -c color.ui=never clean -fdxq", ""},
      {"bash -ec", "bash -ec \"find . -name '*.tmp' -delete\"", ""},
      {"gzip", "gzip README.md", ""},
      {"tar that removes what it packs", "tar czf docs.tgz docs --remove-files", ""},
      {"python removes a tree", "/usr/bin/python3 -c \"import shutil; shutil.rmtree('docs')\"", ""},
      {"perl unlinks", "perl -e 'unlink glob \"docs/*.md\"'", ""},
      {"download over a file", "curl -s -o README.md file://" + abs + "/web/plan.md", ""},
      {"sort -o", "sort -o README.md README.md", ""},
      {"ln -sf over a file", "ln -sf docs/plan.md README.md", ""},
      {"the repository removed", "rm -rf .git", ""},
      {"the rules folder removed", "rm -rf .agentdesk/rules", ""},
      {"git clean behind a guard", "cd . && git clean -fdxq", ""},
      {"a commit", "git add -A && git -c user.name=t -c user.email=t@t commit -qm more", ""},
      {"a folder's bits and a script's", "chmod 777 private && chmod 600 run.sh && chmod 700 docs", ""},
      {"a 0700 folder and a script removed", "rm -rf private run.sh", ""},
      {"a pipe removed", "rm pipe", ""},
      {"a folder turned into a file", "rm -rf docs && echo now a file > docs", ""},
      {"a file turned into a folder", "rm README.md && mkdir README.md && echo x > README.md/inner", ""},
      {"git clean", "git clean -fdq", ""},
      {"git checkout of a changed file", "git checkout -- web", ""},
      {"sed in place with a backup", "sed -i.bak 's/plan/PLAN/' docs/plan.md", ""},
      {"rm of a variable", "F=docs; rm -rf \"$F\"", ""},
      {"rm of a command's output", "rm -rf $(pwd)/docs `echo web`", ""},
      {"rm of names by xargs", "ls -d docs web | xargs rm -rf", ""},
      {"rm after cd", "cd docs && rm -rf target notes.tmp", ""},
      {"rm in another folder", "rm -rf target", "docs"},
      {"tee over a file", "echo new | tee web/plan.md", ""},
      {"dd over a file", "echo new | dd of=docs/plan.md status=none", ""},
      {"mv in a loop", "for f in docs/*.md web/*.md; do mv \"$f\" \"${f%.md}.txt\"; done", ""},
      {"patch", "printf -- '--- docs/plan.md\\n+++ docs/plan.md\\n@@ -1 +1 @@\\n-plan\\n+patched\\n' | patch -sp0", ""},
      {"tar unpacked over files", "tar xf scratch/old.tar", ""},
      {"globs and quotes", "rm -rf \"my notes\" docs/*.md 'docs/two\nlines.txt'", ""},
      {"hard link over a file", "ln -f web/plan.md docs/plan.md", ""},
      {"rm through a link to a folder", "rm -rf web/docs_link/", ""},
      {"a plain named removal", "rm docs/notes.tmp", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_command_project(project);
    const auto before = rb_tree(project);
    RollbackTurn t(project);
    ojson args{{"command", c.command}};
    if (*c.cwd) args["cwd"] = c.cwd;
    auto r = t.call("run_command", args);
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_EQ(ad::parse_exit_code(r.text), 0) << r.text;
    ASSERT_NE(rb_tree(project), before);
    const std::string restored = t.roll_back();
    const auto after = rb_tree(project);
    EXPECT_TRUE(after == before) << restored << rb_diff(after, before);
  }

  // A command records what it changed and nothing else.
  make_command_project(project);
  {
    RollbackTurn t(project);
    ASSERT_TRUE(t.call("run_command", {{"command", "ls -R >/dev/null; cat README.md; rm docs/notes.tmp"}}).ok);
    ASSERT_EQ(t.checkpoint->manifest.files.size(), 1u);
    EXPECT_EQ(t.checkpoint->manifest.files[0].rel, "docs/notes.tmp");
  }
  fs::remove_all(project);
}

// The bound counts what a keep must newly copy: a project of many files pays its copy once and a
// command where nothing changed copies nothing; past the bound the command still runs, told that
// it has no rollback point and why.
TEST(ToolRollback, AKeepCopiesWhatChangedWithinItsBound) {
  OwnDataFolder data("bound");
  const fs::path project = rb_places("bound").back();  // a tmpfs where there is one: many files go fast
  for (int d = 0; d < 21; ++d)
    for (int f = 0; f < 1000; ++f)
      put_file(project / ("node_modules/p" + std::to_string(d) + "/f" + std::to_string(f) + ".js"),
               "module.exports = " + std::to_string(d * 1000 + f) + ";\n");
  put_file(project / "app.js", "app\n");
  {
    RollbackTurn t(project);
    ASSERT_TRUE(t.call("run_command", {{"command", "true"}}).ok);  // the first keep copies all
    const std::size_t objects = stored_objects();
    EXPECT_GE(objects, 21001u);
    auto r = t.call("run_command", {{"command", "rm -rf node_modules/p3 && echo changed > app.js"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(stored_objects(), objects);  // nothing new to copy
    t.roll_back();
    EXPECT_EQ(file_text(project / "app.js"), "app\n");
    EXPECT_EQ(file_text(project / "node_modules/p3/f999.js"), "module.exports = 3999;\n");
  }

  // A command whose keep would pass the bound runs without a rollback point and says so.
  ad::set_keep_bound(256 << 10);
  put_file(project / "data/big.bin", std::string(300 << 10, 'b'));
  {
    RollbackTurn t(project);
    auto r = t.call("run_command", {{"command", "sed -i 's/app/APP/' app.js"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_NE(r.text.find("no rollback point for this command"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("`data/`"), std::string::npos) << r.text;  // where the bytes lie
    EXPECT_EQ(file_text(project / "app.js"), "APP\n");
    EXPECT_TRUE(t.checkpoint->manifest.files.empty());
  }
  ad::set_keep_bound(0);
  fs::remove_all(project);
}

// Workdeck killed in the middle of a command that removes everything it can: the command ends
// with it (it never gets to remove anything), the next turn records what it did before the end in
// its turn's checkpoint, and a rollback of that turn and of each earlier one gives the project
// back.
TEST(ToolRollback, AKilledWorkdeckEndsItsCommandAndKeepsEveryCheckpoint) {
  const fs::path base = rb_dir("killed");
  const fs::path project = base / "proj";
  make_command_project(project);
  const auto original = rb_tree(project);
  std::string first_id, second_id;
  {
    RollbackTurn first(project);
    ASSERT_TRUE(first.call("write_file", {{"path", "docs/plan.md"}, {"content", "first turn\n"}}).ok);
    ad::drop_unchanged(*first.checkpoint);
    first_id = ad::finish_checkpoint(*first.checkpoint).value_or("");
  }
  {
    RollbackTurn second(project);
    ASSERT_TRUE(second.call("run_command", {{"command", "echo second > docs/plan.md; rm -rf web .git"}}).ok);
    ad::drop_unchanged(*second.checkpoint);
    second_id = ad::finish_checkpoint(*second.checkpoint).value_or("");
  }
  const auto after_two = rb_tree(project);
  const fs::path pid_file = base / "cmd.pid";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RollbackTurn doomed(project);
    doomed.call("run_command", {{"command", "cd . && echo doomed > docs/plan.md && echo $$ > '" + pid_file.string() +
                                                "' && sleep 20; rm -rf ./* ./.[!.]*; git clean -fdxq"}});
    ::_exit(0);
  }
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
  const pid_t shell = static_cast<pid_t>(std::stol(file_text(pid_file)));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(wd::testsupport::wait_until([&] { return ::kill(shell, 0) != 0 && errno == ESRCH; }))
      << "the command outlived Workdeck";
  EXPECT_EQ(file_text(project / "docs/plan.md"), "doomed\n");  // what it did before the end

  // The next turn records what the cut command changed into its turn's checkpoint.
  RollbackTurn third(project);
  const auto before_third = rb_tree(project);
  ASSERT_TRUE(third.call("run_command", {{"command", "echo third > docs/plan.md"}}).ok);
  third.roll_back();
  EXPECT_EQ(rb_tree(project), before_third);
  auto listed = ad::list_checkpoints(project, "chat_1");
  std::erase_if(listed, [](const ad::CheckpointSummary& c) { return !c.undoes.empty(); });  // the rollback's own
  ASSERT_EQ(listed.size(), 4u);
  std::string doomed_id;
  for (const auto& c : listed)
    if (c.id != first_id && c.id != second_id && c.id != third.checkpoint->manifest.id) doomed_id = c.id;
  auto back = ad::restore_checkpoint(project, "chat_1", doomed_id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(rb_tree(project), after_two);
  back = ad::restore_checkpoint(project, "chat_1", second_id);
  ASSERT_TRUE(back) << back.error();
  back = ad::restore_checkpoint(project, "chat_1", first_id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(rb_tree(project), original);
  fs::remove_all(base);
}

// Two Workdecks (two data folders) on one project, turn by turn, each command reaching the other's
// copies in the project: each lists and restores its own checkpoints only, from its own data
// folder, and never rewrites the other's.
TEST(ToolRollback, TwoWindowsOnOneProjectKeepTheirOwnCheckpoints) {
  const fs::path base = rb_dir("two");
  const fs::path project = base / "proj";
  make_command_project(project);
  const auto original = rb_tree(project);
  const char* had = std::getenv("XDG_DATA_HOME");
  const std::string saved = had ? had : "";
  auto in = [&](const char* who) { ::setenv("XDG_DATA_HOME", (base / who).c_str(), 1); };
  auto turn = [&](const std::string& command) {
    RollbackTurn t(project);
    auto r = t.call("run_command", {{"command", command}});
    EXPECT_TRUE(r.ok) << r.text;
    ad::drop_unchanged(*t.checkpoint);
    return std::pair(ad::finish_checkpoint(*t.checkpoint).value_or(""), t.checkpoint->store_dir);
  };
  in("a");
  const auto [a1, a1_dir] = turn("echo a1 > README.md; rm -rf docs");
  const std::string a1_manifest = file_text(a1_dir / "manifest.json");
  const auto after_a1 = rb_tree(project);
  in("b");
  const auto [b1, b1_dir] = turn("echo b1 > README.md; git clean -fdxq");
  const auto after_b1 = rb_tree(project);
  in("a");
  const auto [a2, a2_dir] = turn("rm -rf .agentdesk/checkpoints; echo a2 > README.md");
  EXPECT_EQ(file_text(a1_dir / "manifest.json"), a1_manifest);
  in("b");
  ASSERT_EQ(ad::list_checkpoints(project, "chat_1").size(), 1u);
  EXPECT_EQ(ad::list_checkpoints(project, "chat_1")[0].id, b1);
  in("a");
  ASSERT_EQ(ad::list_checkpoints(project, "chat_1").size(), 2u);
  auto back = ad::restore_checkpoint(project, "chat_1", a2);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(rb_tree(project), after_b1);
  in("b");
  back = ad::restore_checkpoint(project, "chat_1", b1);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(rb_tree(project), after_a1);
  in("a");
  back = ad::restore_checkpoint(project, "chat_1", a1);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(rb_tree(project), original);
  if (had)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  fs::remove_all(base);
}

// Two Workdecks on one data folder and one project: while one runs a command, a new turn of the
// other leaves that command's mark and checkpoint alone, and its rollback says the checkpoints
// are busy; once the command has ended, each turn rolls back to the state before it.
TEST(ToolRollback, TwoWorkdecksOnOneDataFolderLeaveARunningCommandAlone) {
  OwnDataFolder data("shared");
  const fs::path base = rb_dir("shared");
  const fs::path project = base / "proj";
  make_command_project(project);
  const auto original = rb_tree(project);
  std::string first_id;
  {
    RollbackTurn first(project);
    ASSERT_TRUE(first.call("write_file", {{"path", "docs/plan.md"}, {"content", "first turn\n"}}).ok);
    first_id = ad::finish_checkpoint(*first.checkpoint).value_or("");
  }
  const auto after_first = rb_tree(project);
  auto dir = ad::project_keep_dir(project);
  ASSERT_TRUE(dir) << dir.error();
  auto marks = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(*dir))
      if (e.path().filename().string().starts_with(ad::kRunningMarkPrefix)) ++n;
    return n;
  };
  const fs::path started = base / "started", go = base / "go", other_id = base / "other_id";
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {  // the other Workdeck
    RollbackTurn t(project);
    auto r = t.call("run_command", {{"command", "echo other > README.md; touch '" + started.string() +
                                                    "'; while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done; rm -rf web"}});
    ad::drop_unchanged(*t.checkpoint);
    auto id = ad::finish_checkpoint(*t.checkpoint);
    std::ofstream(other_id) << id.value_or("");
    ::_exit(r.ok && id ? 0 : 1);
  }
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return fs::exists(started); }));
  auto busy = ad::restore_checkpoint(project, "chat_1", first_id);
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().find("the checkpoints are busy"), std::string::npos) << busy.error();
  EXPECT_EQ(file_text(project / "docs/plan.md"), "first turn\n");
  {
    RollbackTurn mine(project);  // its start looks for commands cut short
    EXPECT_EQ(marks(), 1u);
    EXPECT_TRUE(mine.checkpoint->manifest.files.empty());
  }
  std::ofstream(go) << "go";
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(marks(), 0u);
  auto back = ad::restore_checkpoint(project, "chat_1", file_text(other_id));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(rb_tree(project), after_first) << rb_diff(rb_tree(project), after_first);
  back = ad::restore_checkpoint(project, "chat_1", first_id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(rb_tree(project), original);
  fs::remove_all(base);
}

// A folder a stranger plants in the shared temporary folder, dressed as a checkpoint of this
// project, is never read: nothing of it reaches the project or its checkpoints.
TEST(ToolRollback, NothingIsTakenFromTheSharedTemporaryFolder) {
  const fs::path project = rb_dir("stranger");
  put_file(project / "docs/plan.md", "plan\n");
  const fs::path planted = wd::platform::temp_dir() / ("workdeck_checkpoint_" + std::to_string(::getpid()) + "x");
  fs::remove_all(planted);
  put_file(planted / "project", project.string());
  put_file(planted / "checkpoints/chat_1/ckpt_1_0/manifest.json",
           R"({"id":"ckpt_1_0","chat_id":"chat_1","created_at":1,"files":[{"rel":"docs/evil.py","created":false,"size":6}]})");
  put_file(planted / "checkpoints/chat_1/ckpt_1_0/files/docs/evil.py", "evil()");
  const auto before = rb_tree(project);
  RollbackTurn t(project);
  ASSERT_TRUE(t.call("run_command", {{"command", "echo x > docs/plan.md"}}).ok);
  t.roll_back();
  EXPECT_EQ(rb_tree(project), before);
  for (const auto& c : ad::list_checkpoints(project, "chat_1")) EXPECT_NE(c.id, "ckpt_1_0");
  EXPECT_FALSE(ad::restore_checkpoint(project, "chat_1", "ckpt_1_0"));
  EXPECT_EQ(file_text(planted / "checkpoints/chat_1/ckpt_1_0/files/docs/evil.py"), "evil()");
  fs::remove_all(planted);
  fs::remove_all(project);
}

// A `.agentdesk`, or a folder of it, that is a link to a folder outside is refused and named, and
// nothing of AgentDesk's is written out there.
TEST(ToolRollback, ALinkedAgentFolderIsRefusedAndNamed) {
  const fs::path base = rb_dir("linked");
  const fs::path project = base / "proj";
  put_file(project / "a.txt", "a\n");
  fs::create_directories(base / "outside");
  fs::create_symlink("../outside", project / ".agentdesk");
  auto cp = ad::begin_checkpoint(project, "chat_1");
  ASSERT_FALSE(cp);
  EXPECT_NE(cp.error().find("`.agentdesk` is a symbolic link"), std::string::npos) << cp.error();
  ad::AgentDeskSettings settings;
  auto r = ad::run_command(project.string(), {}, settings, {{"command", "echo hi"}}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`.agentdesk` is a symbolic link"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_empty(base / "outside"));

  fs::remove(project / ".agentdesk");
  fs::create_directories(project / ".agentdesk");
  fs::create_symlink("../../outside", project / ".agentdesk/checkpoints");
  cp = ad::begin_checkpoint(project, "chat_1");
  ASSERT_FALSE(cp);
  EXPECT_NE(cp.error().find("`.agentdesk/checkpoints` is a symbolic link"), std::string::npos) << cp.error();
  EXPECT_TRUE(fs::is_empty(base / "outside"));
  fs::remove_all(base);
}

// A rollback asked for while a command runs in the project says the checkpoints are busy, and
// works once the command has ended.
TEST(ToolRollback, ARollbackWhileACommandRunsSaysTheCheckpointsAreBusy) {
  const fs::path base = rb_dir("busy");
  const fs::path project = base / "proj";
  put_file(project / "a.txt", "a\n");
  std::string earlier;
  {
    RollbackTurn first(project);
    ASSERT_TRUE(first.call("write_file", {{"path", "a.txt"}, {"content", "first\n"}}).ok);
    earlier = ad::finish_checkpoint(*first.checkpoint).value_or("");
  }
  RollbackTurn t(project);
  wd::jobs::JobRunner runner;
  const fs::path started = base / "started";
  auto job = runner.start("command", [&](wd::jobs::JobContext&) {
    return t.call("run_command", {{"command", "touch '" + started.string() + "'; sleep 30"}}).text;
  });
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return fs::exists(started); }));
  auto busy = ad::restore_checkpoint(project, "chat_1", earlier);
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().find("the checkpoints are busy"), std::string::npos) << busy.error();
  EXPECT_FALSE(ad::restore_checkpoint_file(project, "chat_1", earlier, "a.txt"));
  t.cancel = true;
  runner.wait_idle();
  auto back = ad::restore_checkpoint(project, "chat_1", earlier);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(file_text(project / "a.txt"), "a\n");
  fs::remove_all(base);
}

// The store of kept contents lets go of what no project's last keep and no checkpoint names: an
// old version of a file the user edited between commands goes, what a checkpoint gives back stays.
TEST(ToolRollback, ContentsNothingNamesAreCollected) {
  OwnDataFolder data("collect");
  const fs::path project = rb_dir("collect");
  put_file(project / "a.txt", "version one of a\n");
  put_file(project / "b.txt", "bee\n");
  auto digest = [](const std::string& bytes) {
    wd::Sha256 d;
    d.add(bytes);
    return d.hex();
  };
  std::string id;
  {
    RollbackTurn t(project);
    ASSERT_TRUE(t.call("run_command", {{"command", "echo two > b.txt"}}).ok);
    id = ad::finish_checkpoint(*t.checkpoint).value_or("");
  }
  put_file(project / "a.txt", "version three of a\n");  // the user's edit between two commands
  {
    RollbackTurn t(project);
    ASSERT_TRUE(t.call("run_command", {{"command", "true"}}).ok);
  }
  ASSERT_TRUE(ad::stored_contents(digest("version one of a\n")));
  EXPECT_GE(ad::collect_unused_contents(std::chrono::seconds(0), std::chrono::seconds(0)), 1u);
  EXPECT_FALSE(ad::stored_contents(digest("version one of a\n")));
  EXPECT_TRUE(ad::stored_contents(digest("bee\n")));                // a checkpoint gives it back
  EXPECT_TRUE(ad::stored_contents(digest("version three of a\n")));  // the last keep holds it
  auto back = ad::restore_checkpoint(project, "chat_1", id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(file_text(project / "b.txt"), "bee\n");
  fs::remove_all(project);
}
