// What the agent's tools remove or rewrite on a real project folder comes back whole from a
// rollback, and no write reaches a file outside the project through a hard link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "agent_desk/shell_tool.hpp"
#include "agent_desk/tools.hpp"
#include "support/scratch_files.hpp"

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

// Every file, link and folder below `root` with its bytes (a link as "-> target", a folder as "/").
std::map<std::string, std::string> rb_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (rel.starts_with(".agentdesk")) {
      it.disable_recursion_pending();
      continue;
    }
    const auto st = it->symlink_status();
    if (fs::is_symlink(st))
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st))
      out[rel] = "/";
    else
      out[rel] = file_text(it->path());
  }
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

  // Past the checkpoint's byte limit (a sparse file): refused with the reason, nothing removed,
  // through both tools.
  const fs::path project = rb_dir("large");
  put_file(project / "data/target/big.bin", "");
  fs::resize_file(project / "data/target/big.bin", ad::kCheckpointTreeBytes + 1);
  put_file(project / "data/small.txt", "small\n");
  RollbackTurn t(project);
  for (auto [tool, args] : std::vector<std::pair<const char*, ojson>>{
           {"delete_path", {{"path", "data"}}},
           {"delete_path", {{"path", "data"}, {"contents_only", true}}},
           {"run_command", {{"command", "rm -rf data"}}},
           {"run_command", {{"command", "rm -rf data/*"}}}}) {
    auto r = t.call(tool, args);
    EXPECT_FALSE(r.ok) << tool;
    EXPECT_NE(r.text.find("more than a checkpoint keeps for a rollback"), std::string::npos) << r.text;
    EXPECT_EQ(fs::file_size(project / "data/target/big.bin"), ad::kCheckpointTreeBytes + 1);
    EXPECT_EQ(file_text(project / "data/small.txt"), "small\n");
  }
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
  EXPECT_NE(restored.find("4 created folder(s) removed"), std::string::npos) << restored;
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
  EXPECT_EQ(rb_tree(base / "outside"), (std::map<std::string, std::string>{{"o.txt", "outside\n"}}));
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

// Commands whose changes cannot be read from their text (finds that delete, git clean, edits in
// place, names made by the shell, moves into folders, names meant for another folder): the whole
// project is kept before they run, so a rollback gives back every file as it was, and what they
// made goes again. A project too large to keep refuses such a command before it runs.
TEST(ToolRollback, CommandsThatDoNotNameTheirFilesComeBackWhole) {
  const fs::path project = rb_dir("unnamed");
  const std::string abs = project.string();
  struct Case {
    const char* name;
    std::string command;
    const char* cwd;
  } cases[] = {
      {"find that deletes", "find . -name '*.tmp' -delete", ""},
      {"find that runs rm", "find docs -type f -exec rm {} +", ""},
      {"git clean", "git clean -fdq", ""},
      {"git clean of ignored names too", "git clean -fdxq", ""},
      {"git checkout of a changed file", "git checkout -- web", ""},
      {"sed in place", "sed -i 's/plan/PLAN/' docs/plan.md web/plan.md", ""},
      {"sed in place with a backup", "sed -i.bak 's/plan/PLAN/' docs/plan.md", ""},
      {"perl in place", "perl -pi -e 's/plan/PLAN/' web/plan.md", ""},
      {"rm of a variable", "F=docs; rm -rf \"$F\"", ""},
      {"rm of a command's output", "rm -rf $(pwd)/docs `echo web`", ""},
      {"rm of an absolute name", "rm -r " + abs + "/docs", ""},
      {"rm of names by xargs", "ls -d docs web | xargs rm -rf", ""},
      {"rm after cd", "cd docs && rm -rf target notes.tmp", ""},
      {"rm in another folder", "rm -rf target", "docs"},
      {"mv into a folder over a file", "mv docs/plan.md web/", ""},
      {"mv by pattern into a folder", "mv \"my notes\"/* docs/", ""},
      {"mv to a free name", "mv docs/plan.md docs/renamed.md", ""},
      {"cp of a folder", "cp -r docs web", ""},
      {"truncate in place", "truncate -s 0 docs/plan.md", ""},
      {"tee over a file", "echo new | tee web/plan.md", ""},
      {"dd over a file", "echo new | dd of=docs/plan.md status=none", ""},
      {"mv into a folder the line makes", "mkdir -p out && mv docs/plan.md out/", ""},
      {"mv into a folder the line makes, named bare", "mkdir out; mv docs/plan.md out", ""},
      {"mv in a loop", "for f in docs/*.md web/*.md; do mv \"$f\" \"${f%.md}.txt\"; done", ""},
      {"patch", "printf -- '--- docs/plan.md\\n+++ docs/plan.md\\n@@ -1 +1 @@\\n-plan\\n+patched\\n' | patch -sp0", ""},
      {"tar unpacked over files", "tar -xf scratch/old.tar", ""},
      {"old-style tar unpacked over files", "tar xf scratch/old.tar", ""},
      {"rm of a name with a new line", "rm \"docs/two\nlines.txt\"", ""},
      {"redirection past noclobber", "cat web/plan.md >| docs/plan.md", ""},
      {"redirection of errors", "ls no_such_name 2> docs/plan.md || true", ""},
      {"hard link over a file", "ln -f web/plan.md docs/plan.md", ""},
      {"rm through a link to a folder", "rm -rf web/docs_link/", ""},
      {"cp into a link to a folder", "cp web/plan.md web/docs_link", ""},
  };
  auto tree = [&] {
    auto t = rb_tree(project);
    std::erase_if(t, [](const auto& e) { return e.first == ".git" || e.first.starts_with(".git/"); });
    return t;
  };
  auto make_project = [&] {
    fs::remove_all(project);
    put_file(project / "docs/plan.md", "plan\n");
    put_file(project / "docs/notes.tmp", "scratch\n");
    put_file(project / "docs/target/keep.txt", "a user's notes\n");
    put_file(project / "web/plan.md", "web plan\n");
    put_file(project / "my notes/keep.txt", "kept\n");
    put_file(project / "docs/two\nlines.txt", "a name with a new line\n");
    fs::create_symlink("../docs", project / "web/docs_link");
    const std::string git = "git -C '" + abs + "' ";
    ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git +
                           "-c user.name=t -c user.email=t@t commit -qm init").c_str()),
              0);
    put_file(project / "web/plan.md", "web plan, changed\n");  // not committed
    put_file(project / "scratch/untracked.txt", "untracked\n");
    fs::create_directories(project / "scratch/empty");
    const fs::path arch = project.string() + "_archive";
    put_file(arch / "docs/plan.md", "an older plan\n");
    ASSERT_EQ(std::system(("tar -cf '" + abs + "/scratch/old.tar' -C '" + arch.string() + "' docs").c_str()), 0);
    fs::remove_all(arch);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_project();
    const auto before = tree();
    RollbackTurn t(project);
    ojson args{{"command", c.command}};
    if (*c.cwd) args["cwd"] = c.cwd;
    auto r = t.call("run_command", args);
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_EQ(ad::parse_exit_code(r.text), 0) << r.text;
    ASSERT_NE(tree(), before);
    const std::string restored = t.roll_back();
    EXPECT_EQ(tree(), before) << restored;
  }

  // Such a command reaches the checkpoints of earlier turns too (git clean -x removes the ignored
  // .agentdesk): they are kept aside and put back, so an earlier turn can still be rolled back.
  make_project();
  std::string earlier;
  {
    RollbackTurn first(project);
    ASSERT_TRUE(first.call("write_file", {{"path", "docs/plan.md"}, {"content", "first turn\n"}}).ok);
    ad::drop_unchanged(*first.checkpoint);
    earlier = ad::finish_checkpoint(*first.checkpoint).value_or("");
  }
  {
    RollbackTurn second(project);
    ASSERT_TRUE(second.call("run_command", {{"command", "git clean -fdxq; find . -name '*.md' -delete"}}).ok);
    ASSERT_FALSE(fs::exists(project / "docs/plan.md"));
    second.roll_back();
  }
  auto back = ad::restore_checkpoint(project, "chat_1", earlier);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(file_text(project / "docs/plan.md"), "plan\n");

  // A command that names what it changes is not a reason to copy the whole project.
  make_project();
  {
    RollbackTurn t(project);
    ASSERT_TRUE(t.call("run_command", {{"command", "ls -R; git status --short; rm docs/notes.tmp"}}).ok);
    ASSERT_EQ(t.checkpoint->manifest.files.size(), 1u);
    EXPECT_EQ(t.checkpoint->manifest.files[0].rel, "docs/notes.tmp");
  }

  // Past the checkpoint's byte limit (a sparse file): refused with the reason, nothing changed.
  make_project();
  put_file(project / "data/big.bin", "");
  fs::resize_file(project / "data/big.bin", ad::kCheckpointTreeBytes + 1);
  RollbackTurn t(project);
  for (const char* command : {"find . -name '*.tmp' -delete", "git clean -fdq", "sed -i 's/plan/PLAN/' docs/plan.md"}) {
    auto r = t.call("run_command", {{"command", command}});
    EXPECT_FALSE(r.ok) << command;
    EXPECT_NE(r.text.find("more than 512 MiB"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("the command was not run"), std::string::npos) << r.text;
  }
  EXPECT_EQ(file_text(project / "docs/notes.tmp"), "scratch\n");
  EXPECT_EQ(file_text(project / "scratch/untracked.txt"), "untracked\n");
  EXPECT_EQ(file_text(project / "docs/plan.md"), "plan\n");
  EXPECT_TRUE(t.checkpoint->manifest.files.empty());
  // A removal by pattern is read match by match, so the project's size does not refuse it.
  ASSERT_TRUE(t.call("run_command", {{"command", "rm -f docs/*.tmp"}}).ok);
  EXPECT_FALSE(fs::exists(project / "docs/notes.tmp"));
  t.roll_back();
  EXPECT_EQ(file_text(project / "docs/notes.tmp"), "scratch\n");
  fs::remove_all(project);
}

// A command that writes in place into whatever it finds (find … -exec truncate / cp /dev/null)
// reaches the checkpoints below .agentdesk too: the bytes kept for this turn and for an earlier
// turn still come back whole.
TEST(ToolRollback, WritesInPlaceDoNotReachTheKeptBytes) {
  for (const fs::path& project : rb_places("in_place")) {
    SCOPED_TRACE(project.string());
    struct Case {
      const char* name;
      const char* command;
    } cases[] = {
        {"find that truncates", "find . -name '*.log' -exec truncate -s 0 {} +"},
        {"find that copies over", "find . -name '*.log' -exec cp /dev/null {} \\;"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      fs::remove_all(project);
      put_file(project / "app.log", "first lines\n");
      put_file(project / "logs/run.log", "run lines\n");
      std::string earlier;
      {
        RollbackTurn first(project);
        ASSERT_TRUE(first.call("write_file", {{"path", "logs/run.log"}, {"content", "first turn\n"}}).ok);
        ad::drop_unchanged(*first.checkpoint);
        earlier = ad::finish_checkpoint(*first.checkpoint).value_or("");
      }
      {
        RollbackTurn second(project);
        auto r = second.call("run_command", {{"command", c.command}});
        ASSERT_TRUE(r.ok) << r.text;
        ASSERT_EQ(file_text(project / "app.log"), "");
        second.roll_back();
        EXPECT_EQ(file_text(project / "app.log"), "first lines\n");
        EXPECT_EQ(file_text(project / "logs/run.log"), "first turn\n");
      }
      auto back = ad::restore_checkpoint(project, "chat_1", earlier);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(file_text(project / "logs/run.log"), "run lines\n");
    }
    fs::remove_all(project);
  }
}

// The checkpoints kept aside while a command runs stay aside while its lock is held, and come back
// at the next checkpoint when Workdeck ended in the middle of the command (its lock went with it),
// after the command had removed them from the project.
TEST(ToolRollback, CheckpointsKeptAsideComeBackAfterAnEndMidCommand) {
  for (const fs::path& project : rb_places("guard_left")) {
    SCOPED_TRACE(project.string());
    put_file(project / "docs/plan.md", "plan\n");
    std::string earlier;
    {
      RollbackTurn first(project);
      ASSERT_TRUE(first.call("write_file", {{"path", "docs/plan.md"}, {"content", "first turn\n"}}).ok);
      ad::drop_unchanged(*first.checkpoint);
      earlier = ad::finish_checkpoint(*first.checkpoint).value_or("");
    }
    RollbackTurn second(project);
    ASSERT_TRUE(ad::snapshot_project(*second.checkpoint));
    auto guard = ad::guard_checkpoint(*second.checkpoint);
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_TRUE(ad::put_back_kept_checkpoints());
    EXPECT_TRUE(fs::exists(guard->copy / "checkpoints"));  // its command still runs
    EXPECT_EQ(ad::list_checkpoints(project, "chat_1").size(), 2u);
    fs::remove_all(project / ".agentdesk");  // git clean -fdx
    ::close(guard->lock);                     // Workdeck ends
    RollbackTurn third(project);
    EXPECT_FALSE(fs::exists(guard->copy));
    auto back = ad::restore_checkpoint(project, "chat_1", second.checkpoint->manifest.id);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(file_text(project / "docs/plan.md"), "first turn\n");
    back = ad::restore_checkpoint(project, "chat_1", earlier);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(file_text(project / "docs/plan.md"), "plan\n");
    fs::remove_all(project);
  }
}
