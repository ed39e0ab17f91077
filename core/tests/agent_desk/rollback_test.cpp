// A rollback gives back what the turn did and never takes what anyone did after or beside it,
// entry by entry, for every kind of entry a project holds: each case of the table is recorded by a
// command, rolled back, and the rollback itself taken back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/project_keep.hpp"
#include "agent_desk/tools.hpp"
#include "common/digest.hpp"
#include "common/jobs.hpp"
#include "support/scratch_files.hpp"
#include "support/wait.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using wd::testsupport::file_text;
using wd::testsupport::put_file;

namespace rollback_test {

fs::path scratch(const std::string& name) { return wd::testsupport::scratch_dir("rollback_table", name); }

// Every entry below `root` as a line of what a rollback must give back: kind, permission bits,
// bytes (a digest past 64 KiB, with "sparse" when the file takes fewer blocks than bytes), a
// link's target, and for a file with several names the first name of its group. AgentDesk's own
// top `.agentdesk` is left out; a nested one is the user's.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::map<std::pair<dev_t, ino_t>, std::set<std::string>> names;
  std::map<std::string, std::pair<dev_t, ino_t>> linked;
  const auto opts = fs::directory_options::skip_permission_denied;
  for (auto it = fs::recursive_directory_iterator(root, opts); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (rel == ".agentdesk") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string line = std::to_string(st.st_mode & 07777) + " ";
    if (S_ISLNK(st.st_mode)) {
      line = "-> " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      line += "/";
    } else if (S_ISSOCK(st.st_mode)) {
      line += "socket";
    } else if (S_ISREG(st.st_mode)) {
      if (st.st_size > (64 << 10)) {
        auto d = ad::digest_of_path(it->path());
        line += "sha " + d.value_or("?") + (static_cast<off_t>(st.st_blocks) * 512 < st.st_size ? " sparse" : "");
      } else {
        line += file_text(it->path());
      }
      if (st.st_nlink > 1) {
        names[{st.st_dev, st.st_ino}].insert(rel);
        linked[rel] = {st.st_dev, st.st_ino};
      }
    }
    out[rel] = line;
  }
  for (const auto& [rel, key] : linked) out[rel] += " =" + *names[key].begin();
  return out;
}

std::string diff_of(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  std::set<std::string> keys;
  for (const auto& [k, v] : a) keys.insert(k);
  for (const auto& [k, v] : b) keys.insert(k);
  for (const auto& k : keys) {
    auto x = a.find(k), y = b.find(k);
    const std::string l = x == a.end() ? "(none)" : x->second.substr(0, 60);
    const std::string r = y == b.end() ? "(none)" : y->second.substr(0, 60);
    if (x == a.end() || y == b.end() || x->second != y->second) out += "\n  " + k + ": " + l + " | " + r;
  }
  return out;
}

// A data folder of the test's own (the keeps and checkpoints of one Workdeck).
struct DataFolder {
  std::string saved;
  bool had = false;
  explicit DataFolder(const fs::path& dir) {
    if (const char* v = std::getenv("XDG_DATA_HOME")) {
      saved = v;
      had = true;
    }
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  ~DataFolder() {
    if (had) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
};

// One turn with its checkpoint, calling tools as the agent does.
struct Turn {
  ad::AgentDeskStore store;
  std::vector<ad::TerminalSnippet> terminals;
  std::atomic<bool> cancel{false};
  ad::ToolContext ctx;
  std::optional<ad::TurnCheckpoint> checkpoint;
  fs::path project;
  explicit Turn(const fs::path& folder) : project(folder) {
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
  ad::ToolResult run(const std::string& command) { return ad::execute_tool(ctx, {"run_command", {{"command", command}}}); }
  // Ends the turn as the agent loop does; the checkpoint's id.
  std::string end() {
    ad::drop_unchanged(*checkpoint);
    EXPECT_FALSE(checkpoint->manifest.empty());
    return ad::finish_checkpoint(*checkpoint).value_or("");
  }
};

// A command waits at a named pipe outside the project until the test lets it go.
struct Gate {
  fs::path fifo;
  explicit Gate(const fs::path& at) : fifo(at) {
    fs::remove(fifo);
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  }
  std::string wait_text() const { return "read _ < '" + fifo.string() + "'"; }
  void open_gate() const {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "\n", 1), 1);
    ::close(fd);
  }
};

// The checkpoint a rollback kept of what it replaced.
std::string undo_of(const fs::path& project, const std::string& id) {
  for (const auto& c : ad::list_checkpoints(project, "chat_1"))
    if (c.undoes == id) return c.id;
  return {};
}

void make_socket(const fs::path& at) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(at.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, at.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
}

struct Case {
  const char* name;
  std::function<void(const fs::path&)> setup;
  std::string command;
  // After the turn, before its rollback: a hand edit.
  std::function<void(const fs::path&)> after_turn;
  // The entries the rollback asks about.
  std::vector<std::string> changed;
  // Checks of what the command recorded (its checkpoint) and said.
  std::function<void(const ad::CheckpointManifest&, const std::string& said)> check_record;
  // Names a rollback cannot make again (they stay missing), and what its message must say.
  std::set<std::string> not_made_again = {};
  std::string told = {};
  std::uint64_t bound = 0;  // a keep bound of the case's own (0: the usual one)
};

}  // namespace rollback_test

using namespace rollback_test;

TEST(Rollback, EveryKindOfEntryIsRecordedRolledBackAndTheRollbackTakenBack) {
  const bool root = ::geteuid() == 0;
  std::vector<Case> cases{
      {"hand edit after the turn",
       [](const fs::path& p) { put_file(p / "src/app.py", "print(1)\n"); }, "sed -i 's/1/2/' src/app.py",
       [](const fs::path& p) { put_file(p / "src/app.py", file_text(p / "src/app.py") + "# mine\n"); },
       {"src/app.py"},
       [](const ad::CheckpointManifest& m, const std::string&) {
         ASSERT_EQ(m.files.size(), 1u);
         EXPECT_EQ(m.files[0].rel, "src/app.py");
       }},
      {"non-UTF-8 name",
       [](const fs::path& p) { put_file(p / "tree/bad\xff\xfe.txt", "bytes\n"); }, "rm -rf tree", {}, {},
       [](const ad::CheckpointManifest& m, const std::string&) {
         std::set<std::string> rels;
         for (const auto& f : m.files) rels.insert(f.rel);
         EXPECT_TRUE(rels.count("tree/bad\xff\xfe.txt"));
       }},
      {"nested .agentdesk",
       [](const fs::path& p) {
         put_file(p / "vendor/sub/.agentdesk/tmp/cache.txt", "vendored cache\n");
         put_file(p / "vendor/sub/.agentdesk/checkpoints/c1/manifest.json", "{}\n");
       },
       "rm -rf vendor", {}, {},
       [](const ad::CheckpointManifest& m, const std::string&) {
         std::set<std::string> rels;
         for (const auto& f : m.files) rels.insert(f.rel);
         EXPECT_TRUE(rels.count("vendor/sub/.agentdesk/tmp/cache.txt"));
         EXPECT_TRUE(rels.count("vendor/sub/.agentdesk/checkpoints/c1/manifest.json"));
       }},
      {"hard link",
       [](const fs::path& p) {
         put_file(p / "a.txt", "one file, two names\n");
         fs::create_hard_link(p / "a.txt", p / "b.txt");
       },
       "rm a.txt b.txt", {}, {},
       [](const ad::CheckpointManifest& m, const std::string&) {
         ASSERT_EQ(m.files.size(), 2u);
         EXPECT_EQ(m.files[0].hard_link, "b.txt");
         EXPECT_EQ(m.files[1].hard_link, "a.txt");
       }},
      {"socket", [](const fs::path& p) { make_socket(p / "run.sock"); }, "rm run.sock", {}, {},
       [](const ad::CheckpointManifest& m, const std::string&) {
         ASSERT_EQ(m.files.size(), 1u);
         EXPECT_EQ(m.files[0].special, "socket");
       },
       {"run.sock"}, "1 socket cannot be made again"},
      {"sparse file",
       [](const fs::path& p) {
         const int fd = ::open((p / "disk.img").c_str(), O_WRONLY | O_CREAT, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "data", 4, 1 << 20), 4);
         ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
         ::close(fd);
       },
       "rm disk.img", {}, {},
       [](const ad::CheckpointManifest& m, const std::string& said) {
         EXPECT_EQ(said.find("no rollback point"), std::string::npos) << said;  // counted by its blocks
         ASSERT_EQ(m.files.size(), 1u);
         auto object = ad::stored_contents(m.files[0].digest);
         ASSERT_TRUE(object);
         struct stat st {};
         ASSERT_EQ(::stat(object->c_str(), &st), 0);
         EXPECT_EQ(st.st_size, 64 << 20);
         EXPECT_LT(st.st_blocks * 512, 1 << 20);  // kept sparse
       },
       {}, "", 1 << 20},
      {"large .git",
       [](const fs::path& p) {
         put_file(p / ".git/objects/pack/pack-1.pack", std::string(300 << 10, 'p'));
         put_file(p / ".git/HEAD", "ref: refs/heads/main\n");
       },
       "rm -rf .git", {}, {},
       [](const ad::CheckpointManifest& m, const std::string& said) {
         EXPECT_EQ(said.find("no rollback point"), std::string::npos) << said;
         for (const auto& f : m.files)
           if (f.rel == ".git/objects/pack/pack-1.pack") {
             auto object = ad::stored_contents(f.digest);
             ASSERT_TRUE(object);
             EXPECT_GT(fs::file_size(*object), 0u);
           }
       },
       {}, "", 256 << 10},
      {"name with a line break",
       [](const fs::path& p) { put_file(p / "notes/line\nbreak.txt", "two lines\n"); }, "rm -r notes", {}, {},
       [](const ad::CheckpointManifest& m, const std::string&) {
         ASSERT_EQ(m.files.size(), 1u);
         EXPECT_EQ(m.files[0].rel, "notes/line\nbreak.txt");
       }},
      {"pipe and links to outside and nowhere",
       [](const fs::path& p) {
         fs::create_directories(p / "io");
         ASSERT_EQ(::mkfifo((p / "io/pipe").c_str(), 0640), 0);
         fs::create_symlink("/etc/hostname", p / "io/outside");
         fs::create_symlink("../missing/target", p / "io/dangling");
       },
       "rm -r io", {}, {},
       [](const ad::CheckpointManifest& m, const std::string&) { EXPECT_EQ(m.files.size(), 3u); }},
      {"file the turn made, edited by hand after it",
       [](const fs::path& p) { put_file(p / "keep.txt", "k\n"); }, "mkdir -p gen && echo made > gen/out.txt",
       [](const fs::path& p) { put_file(p / "gen/out.txt", "made\nand mine\n"); },
       {"gen/out.txt"},
       [](const ad::CheckpointManifest& m, const std::string&) {
         ASSERT_EQ(m.files.size(), 1u);
         EXPECT_TRUE(m.files[0].created);
       }},
      {"bits changed by hand after the turn",
       [](const fs::path& p) { put_file(p / "run.sh", "echo 1\n"); }, "echo 'echo 2' >> run.sh",
       [](const fs::path& p) { fs::permissions(p / "run.sh", fs::perms::owner_all); },
       {"run.sh"},
       [](const ad::CheckpointManifest& m, const std::string&) { ASSERT_EQ(m.files.size(), 1u); }},
      {"edited in place through one of two names",
       [](const fs::path& p) {
         put_file(p / "a.txt", "shared\n");
         fs::create_hard_link(p / "a.txt", p / "b.txt");
       },
       "sed -i 's/shared/own/' a.txt", {}, {},
       [](const ad::CheckpointManifest& m, const std::string&) {
         ASSERT_EQ(m.files.size(), 1u);
         EXPECT_EQ(m.files[0].rel, "a.txt");
       }},
  };
  if (!root) {
    // Entries the user cannot read: named once, left out, never taken for the command's change.
    cases.push_back({"unreadable folder",
                     [](const fs::path& p) {
                       put_file(p / "pgdata/base/1", "rows\n");
                       ::chmod((p / "pgdata").c_str(), 0700);
                       ::chmod((p / "pgdata/base").c_str(), 0);
                       put_file(p / "notes.txt", "n\n");
                     },
                     "echo more >> notes.txt", {}, {},
                     [](const ad::CheckpointManifest& m, const std::string& said) {
                       EXPECT_NE(said.find("`pgdata/base/`"), std::string::npos) << said;
                       ASSERT_EQ(m.files.size(), 1u);
                       EXPECT_EQ(m.files[0].rel, "notes.txt");
                     }});
    cases.push_back({"mode 000 file",
                     [](const fs::path& p) {
                       put_file(p / "secret.key", "key\n");
                       ::chmod((p / "secret.key").c_str(), 0);
                       put_file(p / "notes.txt", "n\n");
                     },
                     "echo more >> notes.txt", {}, {},
                     [](const ad::CheckpointManifest& m, const std::string& said) {
                       EXPECT_NE(said.find("`secret.key`"), std::string::npos) << said;
                       ASSERT_EQ(m.files.size(), 1u);
                     }});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = scratch(std::string("case_") + std::to_string(&c - cases.data()));
    const fs::path project = base / "proj";
    fs::create_directories(project);
    DataFolder data(base / "data");
    ad::set_keep_bound(c.bound);
    c.setup(project);
    const auto original = tree_of(project);

    // Record.
    std::string id;
    {
      Turn t(project);
      auto r = t.run(c.command);
      ASSERT_TRUE(r.ok) << r.text;
      EXPECT_NE(tree_of(project), original) << "the command changed nothing";
      c.check_record(t.checkpoint->manifest, r.text);
      id = t.end();
    }
    if (c.after_turn) c.after_turn(project);
    const auto before_rollback = tree_of(project);

    // Rollback: asked about what changed since the turn, nothing written meanwhile.
    auto asked = ad::roll_back_checkpoint(project, "chat_1", id, wd::AppLocale::En, ad::ChangedSince::ask);
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(asked->changed, c.changed);
    std::map<std::string, std::string> expected = original;
    for (const auto& gone : c.not_made_again) expected.erase(gone);
    if (!c.changed.empty()) {
      EXPECT_EQ(tree_of(project), before_rollback);
      auto left = ad::roll_back_checkpoint(project, "chat_1", id, wd::AppLocale::En, ad::ChangedSince::leave);
      ASSERT_TRUE(left) << left.error();
      EXPECT_NE(left->message.find("changed since the turn left as"), std::string::npos) << left->message;
      for (const auto& rel : c.changed) EXPECT_EQ(tree_of(project)[rel], before_rollback.at(rel)) << rel;
      asked = ad::roll_back_checkpoint(project, "chat_1", id, wd::AppLocale::En, ad::ChangedSince::roll_back_too);
      ASSERT_TRUE(asked) << asked.error();
    }
    EXPECT_EQ(tree_of(project), expected) << diff_of(tree_of(project), expected);
    if (!c.told.empty()) {
      EXPECT_NE(asked->message.find(c.told), std::string::npos) << asked->message;
    }

    // Undo of the rollback: what it replaced comes back. A rollback that could write nothing
    // (a socket cannot be made again) keeps nothing to undo.
    const std::string undo = asked->undo_id;
    const auto replaced = c.changed.empty() ? before_rollback : [&] {
      // What the last rollback found: the changed entries as the user left them, the rest as
      // the rollback that left them put them.
      auto t = before_rollback;
      for (const auto& [k, v] : original)
        if (std::find(c.changed.begin(), c.changed.end(), k) == c.changed.end()) t[k] = v;
      return t;
    }();
    if (undo.empty()) {
      EXPECT_EQ(replaced, expected) << "a rollback that changed something keeps no undo";
    } else {
      EXPECT_EQ(undo_of(project, id).empty(), false);
      auto back = ad::roll_back_checkpoint(project, "chat_1", undo, wd::AppLocale::En, ad::ChangedSince::ask);
      ASSERT_TRUE(back) << back.error();
      EXPECT_TRUE(back->changed.empty());
      std::map<std::string, std::string> want = replaced;
      for (const auto& gone : c.not_made_again) want.erase(gone);
      EXPECT_EQ(tree_of(project), want) << diff_of(tree_of(project), want);
    }
    ad::set_keep_bound(0);
    if (!root) {
      std::error_code ec;
      for (const char* locked : {"pgdata/base", "secret.key"}) fs::permissions(project / locked, fs::perms::owner_all, ec);
    }
    fs::remove_all(base);
  }
}

// What another program writes while a command runs cannot be told from the command's own change
// where no other Workdeck's mark says so: it is recorded with the command's, and what the rollback
// takes away comes back from its undo.
TEST(Rollback, AnEditDuringACommandComesBackFromTheUndoOfItsRollback) {
  const fs::path base = scratch("during");
  const fs::path project = base / "proj";
  put_file(project / "README.md", "readme\n");
  DataFolder data(base / "data");
  const auto original = tree_of(project);
  Gate gate(base / "gate");
  const fs::path started = base / "started";
  wd::jobs::JobRunner runner;
  Turn t(project);
  auto job = runner.start("command", [&](wd::jobs::JobContext&) {
    return t.run("touch '" + started.string() + "'; " + gate.wait_text() + "; echo done >> README.md");
  });
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return fs::exists(started); }));
  put_file(project / "editor.txt", "saved from an editor\n");
  gate.open_gate();
  job.wait();
  auto r = job.take();
  ASSERT_TRUE(r && *r && (*r)->ok);
  std::set<std::string> rels;
  for (const auto& f : t.checkpoint->manifest.files) rels.insert(f.rel);
  EXPECT_EQ(rels, (std::set<std::string>{"README.md", "editor.txt"}));
  const auto left = tree_of(project);
  const std::string id = t.end();

  auto back = ad::roll_back_checkpoint(project, "chat_1", id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->changed.empty());
  EXPECT_EQ(tree_of(project), original) << diff_of(tree_of(project), original);
  ASSERT_FALSE(back->undo_id.empty());
  auto undone = ad::roll_back_checkpoint(project, "chat_1", back->undo_id);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(tree_of(project), left) << diff_of(tree_of(project), left);
  EXPECT_EQ(file_text(project / "editor.txt"), "saved from an editor\n");
  fs::remove_all(base);
}

// Two windows (two data folders) on one project: what window A's command writes while window B's
// command runs is marked in B's record; B's rollback says "busy" while A's command runs, then asks
// before it touches those entries.
TEST(Rollback, ASecondWindowsCommandIsMarkedAndItsRollbackWaitsAndAsks) {
  const fs::path base = scratch("windows");
  const fs::path project = base / "proj";
  put_file(project / "README.md", "readme\n");
  const auto original = tree_of(project);
  Gate gate_a(base / "gate_a"), gate_b(base / "gate_b");
  const fs::path started_b = base / "started_b", done_a = base / "done_a";
  DataFolder in_b(base / "data_b");
  wd::jobs::JobRunner runner;
  Turn b(project);
  auto job = runner.start("window B", [&](wd::jobs::JobContext&) {
    return b.run("touch '" + started_b.string() + "'; " + gate_b.wait_text() + "; true");
  });
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return fs::exists(started_b); }));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("XDG_DATA_HOME", (base / "data_a").c_str(), 1);
    bool ok = false;
    {
      Turn a(project);
      ok = a.run("echo A-LINE >> README.md; touch A_MADE.txt; touch '" + done_a.string() + "'; " + gate_a.wait_text()).ok;
      a.end();
    }
    ::_exit(ok ? 0 : 1);
  }
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return fs::exists(done_a); }));
  gate_b.open_gate();
  job.wait();
  auto r = job.take();
  ASSERT_TRUE(r && *r && (*r)->ok);
  EXPECT_NE((*r)->text.find("another Workdeck ran a command in this project at the same time"), std::string::npos)
      << (*r)->text;
  for (const auto& f : b.checkpoint->manifest.files) EXPECT_TRUE(f.beside) << f.rel;
  EXPECT_EQ(b.checkpoint->manifest.files.size(), 2u);
  const std::string id = b.end();

  // Busy while window A's command runs, across data folders.
  auto busy = ad::roll_back_checkpoint(project, "chat_1", id);
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().find("busy"), std::string::npos) << busy.error();
  gate_a.open_gate();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto with_a = tree_of(project);

  auto asked = ad::roll_back_checkpoint(project, "chat_1", id);
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(asked->changed, (std::vector<std::string>{"A_MADE.txt", "README.md"}));
  EXPECT_EQ(tree_of(project), with_a);
  auto left = ad::roll_back_checkpoint(project, "chat_1", id, wd::AppLocale::En, ad::ChangedSince::leave);
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(tree_of(project), with_a);  // window A's work stays
  auto all = ad::roll_back_checkpoint(project, "chat_1", id, wd::AppLocale::En, ad::ChangedSince::roll_back_too);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(tree_of(project), original) << diff_of(tree_of(project), original);
  auto undone = ad::roll_back_checkpoint(project, "chat_1", all->undo_id);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(tree_of(project), with_a) << diff_of(tree_of(project), with_a);
  fs::remove_all(base);
}

// What could not be read before or after a command is neither given back nor taken away: a name
// below an unread folder that shows up after the command is never removed by a rollback.
TEST(Rollback, WhatCouldNotBeReadIsNeverTakenForACommandsChange) {
  const fs::path base = scratch("unread");
  const fs::path project = base / "proj";
  put_file(project / "a.txt", "a\n");
  DataFolder data(base / "data");
  auto cp = ad::begin_checkpoint(project, "chat_1");
  ASSERT_TRUE(cp) << cp.error();
  auto entry = [](std::string rel, ad::KeptKind kind, bool unread) {
    ad::KeptEntry e;
    e.rel = std::move(rel);
    e.kind = kind;
    e.unread = unread;
    return e;
  };
  ad::ProjectState before, after;
  before.entries = {entry("pgdata", ad::KeptKind::dir, true), entry("secret.key", ad::KeptKind::file, true)};
  after.entries = {entry("pgdata", ad::KeptKind::dir, false), entry("pgdata/base", ad::KeptKind::dir, false),
                   entry("pgdata/base/1", ad::KeptKind::file, false)};
  // Kept through a running mark's text and back.
  auto decoded = ad::decode_kept_state(ad::encode_kept_state(before));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->hidden("pgdata/base/1"));
  EXPECT_FALSE(decoded->hidden("pgdata2"));
  ASSERT_TRUE(ad::record_command_changes(*cp, *decoded, after));
  EXPECT_TRUE(cp->manifest.files.empty());
  EXPECT_TRUE(cp->manifest.created_dirs.empty());
  EXPECT_EQ(decoded->unread_names(), (std::vector<std::string>{"pgdata/", "secret.key"}));
  ad::discard_checkpoint(*cp);
  fs::remove_all(base);
}

// Deleting a chat takes its checkpoints from the data folder and the project, and the contents no
// other checkpoint names leave the store at once.
TEST(Rollback, DeletingAChatFreesItsCheckpoints) {
  const fs::path base = scratch("delete_chat");
  const fs::path project = base / "proj";
  put_file(project / "secret.env", "TOKEN=one-of-a-kind-secret\n");
  DataFolder data(base / "data");
  std::string id;
  {
    Turn t(project);
    ASSERT_TRUE(t.run("rm secret.env").ok);
    id = t.end();
  }
  wd::Sha256 d;
  d.add(std::string("TOKEN=one-of-a-kind-secret\n"));
  const std::string digest = d.hex();
  ASSERT_TRUE(ad::stored_contents(digest));
  ASSERT_EQ(ad::list_checkpoints(project, "chat_1").size(), 1u);
  ASSERT_TRUE(fs::exists(ad::checkpoints_dir(project, "chat_1") / id));
  ASSERT_TRUE(ad::delete_chat_checkpoints(project, "chat_1"));
  EXPECT_TRUE(ad::list_checkpoints(project, "chat_1").empty());
  EXPECT_FALSE(fs::exists(ad::checkpoints_dir(project, "chat_1")));
  EXPECT_FALSE(ad::stored_contents(digest));
  EXPECT_FALSE(ad::delete_chat_checkpoints(project, "../x"));
  fs::remove_all(base);
}

// A restore of one file from the turn's review puts back that file only, and what it replaces (a
// hand edit made since the turn) is kept first: its undo gives the edit back.
TEST(Rollback, ARestoreOfOneFileKeepsWhatItReplaces) {
  const fs::path base = scratch("one_file");
  const fs::path project = base / "proj";
  put_file(project / "src/app.py", "print(1)\n");
  put_file(project / "other.txt", "o\n");
  DataFolder data(base / "data");
  std::string id;
  {
    Turn t(project);
    ASSERT_TRUE(t.run("sed -i 's/1/2/' src/app.py; echo x >> other.txt; mkdir new; echo n > new/made.txt").ok);
    id = t.end();
  }
  put_file(project / "src/app.py", "print(2)\n# mine\n");
  const auto edited = tree_of(project);

  auto r = ad::restore_checkpoint_file(project, "chat_1", id, "src/app.py");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(file_text(project / "src/app.py"), "print(1)\n");
  auto want = edited;
  want["src/app.py"] = "420 print(1)\n";
  EXPECT_EQ(tree_of(project), want) << diff_of(tree_of(project), want);  // the rest of the turn stays
  const std::string undo = undo_of(project, id);
  ASSERT_FALSE(undo.empty());
  auto back = ad::roll_back_checkpoint(project, "chat_1", undo);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(tree_of(project), edited) << diff_of(tree_of(project), edited);

  // A file the turn made goes with its folder, and comes back from the undo.
  ASSERT_TRUE(ad::restore_checkpoint_file(project, "chat_1", id, "new/made.txt"));
  EXPECT_FALSE(fs::exists(project / "new"));
  std::string undo2;
  for (const auto& c : ad::list_checkpoints(project, "chat_1"))
    if (c.undoes == id && c.id != undo) undo2 = c.id;
  ASSERT_FALSE(undo2.empty());
  ASSERT_TRUE(ad::roll_back_checkpoint(project, "chat_1", undo2));
  EXPECT_EQ(tree_of(project), edited) << diff_of(tree_of(project), edited);

  EXPECT_FALSE(ad::restore_checkpoint_file(project, "chat_1", id, "nothing/here.txt"));
  fs::remove_all(base);
}
