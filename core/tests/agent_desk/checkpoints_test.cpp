// Checkpoints on a real project folder: snapshot, list, diff (checked by GNU patch), restore.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/line_diff.hpp"
#include "platform/platform.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;

namespace {

fs::path fresh_project(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("wd_ckpt_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

// Runs GNU patch on a copy of `old_text` with `diff`; the patched text.
std::string patched(const std::string& old_text, const std::string& diff) {
  fs::path dir = fresh_project("patch");
  put(dir / "old", old_text);
  wd::platform::ProcessSpec spec;
  spec.argv = {"patch", "--quiet", "--force", "-o", (dir / "out").string(), (dir / "old").string()};
  spec.stdin_data = diff;
  auto r = wd::platform::run_process(spec);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->out + r->err : r.error()) << "\n" << diff;
  std::string out = get(dir / "out");
  fs::remove_all(dir);
  return out;
}

}  // namespace

TEST(LineDiff, PatchTurnsTheOldTextIntoTheNew) {
  std::string big = numbered(1, 400);
  std::string big_edited = big;
  big_edited.replace(big_edited.find("line 200\n"), 9, "changed 200\n");
  big_edited.insert(big_edited.find("line 10\n"), "inserted\n");
  big_edited.erase(big_edited.find("line 390\n"), 9);
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"one line changed", "a\nb\nc\n", "a\nB\nc\n"},
      {"insert at the start", numbered(1, 5), "first\n" + numbered(1, 5)},
      {"delete at the end", numbered(1, 9), numbered(1, 6)},
      {"from empty", "", numbered(1, 3)},
      {"to empty", numbered(1, 3), ""},
      {"last line loses its newline", "a\nb\n", "a\nb"},
      {"last line gains its newline", "a\nb", "a\nb\nc\n"},
      {"CRLF lines", "a\r\nb\r\nc\r\n", "a\r\nx\r\nc\r\n"},
      {"far apart edits make several hunks", big, big_edited},
      {"unrelated texts", numbered(1, 30), "something\nelse\nentirely\n"},
      {"utf-8", "gr\xC3\xBC\xC3\x9F dich\n", "gr\xC3\xBC\xC3\x9F Gott\n"},
  };
  for (const auto& c : cases) {
    std::string diff = ad::unified_diff(c.before, c.after, "a/f", "b/f");
    ASSERT_TRUE(diff.starts_with("--- a/f\n+++ b/f\n@@ ")) << c.name;
    EXPECT_EQ(patched(c.before, diff), c.after) << c.name;
  }
  EXPECT_EQ(ad::unified_diff("same\n", "same\n", "a", "b"), "");
  std::string several = ad::unified_diff(big, big_edited, "a", "b");
  std::size_t hunks = 0;
  for (std::size_t at = 0; (at = several.find("\n@@ ", at)) != std::string::npos; ++at) ++hunks;
  EXPECT_EQ(hunks, 3u);
}

TEST(Checkpoints, DeletedTreeIsRestoredAndCreatedFilesRemoved) {
  fs::path project = fresh_project("tree");
  put(project / "src/a.txt", "alpha\n");
  put(project / "src/deep/b.txt", "beta\n");
  put(project / "README.md", "readme\n");
  put(project / "node_modules/x/kept.js", "kept too\n");  // no folder name is skipped
  put(project / ".git/HEAD", "ref\n");

  auto cp = ad::begin_checkpoint(project, "chat_1");
  ASSERT_TRUE(cp) << cp.error();
  ASSERT_TRUE(ad::snapshot_paths(*cp, "."));
  ASSERT_TRUE(ad::snapshot_file(*cp, "new\\made.txt"));  // backslashes read as "/"
  ASSERT_TRUE(ad::snapshot_file(*cp, "src/a.txt"));       // already recorded: nothing changes
  EXPECT_FALSE(ad::snapshot_file(*cp, "../outside.txt"));
  // The turn's own changes, then its end.
  fs::remove_all(project / "src");
  put(project / "new/made.txt", "created by the turn\n");
  put(project / "README.md", "readme\nmore\n");
  auto id = ad::finish_checkpoint(*cp);
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(id->starts_with("ckpt_"));

  auto list = ad::list_checkpoints(project, "chat_1");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, *id);
  EXPECT_EQ(list[0].file_count, 5u);  // README, two sources, the module file, the created file
  EXPECT_EQ(list[0].total_bytes, 6u + 5u + 7u + 9u);

  auto diffs = ad::diff_checkpoint(project, "chat_1", *id);
  ASSERT_TRUE(diffs) << diffs.error();
  ASSERT_EQ(diffs->size(), 5u);
  for (const auto& d : *diffs) {
    if (d.path == "README.md") {
      EXPECT_EQ(patched("readme\n", d.diff), "readme\nmore\n");
    } else if (d.path == "new/made.txt") {
      EXPECT_TRUE(d.created);
      EXPECT_NE(d.diff.find("+created by the turn"), std::string::npos);
    } else if (d.path == "node_modules/x/kept.js") {
      EXPECT_EQ(d.diff, "");  // kept, and still as it was
    } else {
      EXPECT_NE(d.diff.find("+++ /dev/null"), std::string::npos) << d.path;
    }
  }

  auto restored = ad::restore_checkpoint(project, "chat_1", *id);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, "Restored checkpoint `" + *id + "`: 4 files written, 1 created file removed, 2 folders made again, 1 created folder removed.");
  EXPECT_EQ(get(project / "src/deep/b.txt"), "beta\n");
  EXPECT_EQ(get(project / "README.md"), "readme\n");
  EXPECT_FALSE(fs::exists(project / "new/made.txt"));
  EXPECT_TRUE(fs::exists(project / ".agentdesk/checkpoints/chat_1" / *id / "manifest.json"));  // kept on disk

  put(project / "src/a.txt", "edited\n");
  EXPECT_EQ(ad::restore_checkpoint_file(project, "chat_1", *id, "src/a.txt").value_or("?"), "restored `src/a.txt`");
  EXPECT_EQ(get(project / "src/a.txt"), "alpha\n");
  EXPECT_TRUE(ad::restore_checkpoint_file(project, "chat_1", *id, "nope.txt").error().find("has no file") != std::string::npos);
  fs::remove_all(project);
}

TEST(Checkpoints, IdsPruningBinaryAndHostileManifests) {
  fs::path project = fresh_project("ids");
  put(project / "img.bin", std::string("\x89PNG\0\0data", 10));
  auto first = ad::begin_checkpoint(project, "");
  auto second = ad::begin_checkpoint(project, "");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->manifest.id, second->manifest.id);  // two turns in one second keep both
  ASSERT_TRUE(ad::snapshot_file(*second, "img.bin"));
  ASSERT_TRUE(ad::finish_checkpoint(*first));
  ASSERT_TRUE(ad::finish_checkpoint(*second));
  EXPECT_TRUE(fs::is_directory(project / ".agentdesk/checkpoints/_none" / first->manifest.id));
  put(project / "img.bin", std::string("\x89PNG\0\0other", 11));
  auto diffs = ad::diff_checkpoint(project, "", second->manifest.id);
  ASSERT_TRUE(diffs);
  EXPECT_NE(diffs->at(0).diff.find("(binary)"), std::string::npos);
  auto empty = ad::restore_checkpoint(project, "", first->manifest.id);
  ASSERT_TRUE(empty);
  EXPECT_NE(empty->find("nothing was snapshotted"), std::string::npos);

  // A manifest that names a path outside the project is refused before anything is written.
  fs::path dir = second->store_dir;
  put(dir / "manifest.json", R"({"id":")" + second->manifest.id +
                                 R"(","chat_id":"","created_at":1,"files":[{"rel":"../escaped.txt","created":true,"size":0},)"
                                 R"({"rel":"img.bin","created":false,"size":10}]})");
  put(project.parent_path() / "escaped.txt", "must stay");
  auto refused = ad::restore_checkpoint(project, "", second->manifest.id);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("leaves the project"), std::string::npos);
  EXPECT_EQ(get(project.parent_path() / "escaped.txt"), "must stay");
  EXPECT_EQ(get(project / "img.bin"), std::string("\x89PNG\0\0other", 11));
  fs::remove(project.parent_path() / "escaped.txt");
  EXPECT_FALSE(ad::restore_checkpoint(project, "", "../../x"));
  auto blobless = ad::begin_checkpoint(project, "c");
  ASSERT_TRUE(blobless);
  ASSERT_TRUE(ad::snapshot_file(*blobless, "img.bin"));
  fs::remove(*ad::stored_contents(blobless->manifest.files.at(0).digest));
  auto missing = ad::restore_checkpoint(project, "c", blobless->manifest.id);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("missing blob ")) << missing.error();

  // Only the newest 30 of a chat are kept; the newest of them survives.
  std::string newest;
  for (int i = 0; i < 34; ++i) {
    auto cp = ad::begin_checkpoint(project, "busy");
    ASSERT_TRUE(cp && ad::snapshot_file(*cp, "img.bin") && ad::finish_checkpoint(*cp));
    newest = cp->manifest.id;
  }
  EXPECT_EQ(ad::list_checkpoints(project, "busy").size(), ad::kCheckpointsKept);
  EXPECT_TRUE(fs::is_directory(project / ".agentdesk/checkpoints/busy" / newest));
  auto kept = ad::list_checkpoints(project, "busy");
  EXPECT_TRUE(kept.front().created_at >= kept.back().created_at);
  fs::remove_all(project);
}

// What a turn made is taken away again by a rollback, down to the folders it made, and a turn
// that left every recorded file as it was keeps no checkpoint to offer.
TEST(Checkpoints, RollbackRemovesCreatedFoldersAndUnchangedRecordsAreDropped) {
  fs::path project = fresh_project("made");
  put(project / "a.txt", "same\n");
  put(project / "lib/old.py", "old\n");
  auto cp = ad::begin_checkpoint(project, "chat_m");
  ASSERT_TRUE(cp) << cp.error();
  for (const char* rel : {"pkg/sub/mod.py", "lib/new.py", "a.txt", "never/written.txt"})
    ASSERT_TRUE(ad::snapshot_file(*cp, rel)) << rel;
  EXPECT_EQ(cp->manifest.created_dirs, (std::vector<std::string>{"pkg", "pkg/sub", "never"}));
  put(project / "pkg/sub/mod.py", "print(1)\n");
  put(project / "lib/new.py", "new\n");
  ad::drop_unchanged(*cp);
  std::vector<std::string> kept;
  for (const auto& e : cp->manifest.files) kept.push_back(e.rel);
  EXPECT_EQ(kept, (std::vector<std::string>{"pkg/sub/mod.py", "lib/new.py"}));
  EXPECT_FALSE(fs::exists(cp->dir / "files/a.txt"));
  auto id = ad::finish_checkpoint(*cp);
  ASSERT_TRUE(id);

  auto restored = ad::restore_checkpoint(project, "chat_m", *id);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_FALSE(fs::exists(project / "pkg"));
  EXPECT_FALSE(fs::exists(project / "lib/new.py"));
  EXPECT_EQ(get(project / "lib/old.py"), "old\n");  // a folder that was there stays
  EXPECT_EQ(get(project / "a.txt"), "same\n");

  // A folder the turn made that holds something it did not record is left.
  auto again = ad::begin_checkpoint(project, "chat_m");
  ASSERT_TRUE(again && ad::snapshot_file(*again, "pkg/x.txt"));
  put(project / "pkg/x.txt", "x");
  put(project / "pkg/other.txt", "not recorded");
  auto again_id = ad::finish_checkpoint(*again);
  ASSERT_TRUE(again_id && ad::restore_checkpoint(project, "chat_m", *again_id));
  EXPECT_FALSE(fs::exists(project / "pkg/x.txt"));
  EXPECT_TRUE(fs::exists(project / "pkg/other.txt"));

  // Only checkpoints that recorded something are listed: an open or emptied one is not.
  auto open = ad::begin_checkpoint(project, "chat_m");
  ASSERT_TRUE(open);
  // Each rollback kept what it replaced in a checkpoint of its own.
  auto listed = ad::list_checkpoints(project, "chat_m");
  EXPECT_EQ(listed.size(), 4u);
  std::set<std::string> undone;
  for (const auto& c : listed) {
    EXPECT_NE(c.id, open->manifest.id);
    if (!c.undoes.empty()) undone.insert(c.undoes);
  }
  EXPECT_EQ(undone, (std::set<std::string>{*id, *again_id}));
  fs::remove_all(project);
}

// The agent's folder carries an ignore file, so the user's `git add -A` never takes checkpoints
// (copies of files) into the repository, while rules and skills written there still can be.
TEST(Checkpoints, AgentFolderStaysOutOfTheUsersRepository) {
  fs::path project = fresh_project("ignore");
  put(project / "a.txt", "a\n");
  put(project / ".agentdesk/rules/style.md", "tabs\n");
  auto git = [&](std::vector<std::string> args) {
    wd::platform::ProcessSpec spec;
    spec.argv = {"git", "-c", "core.hooksPath=/dev/null"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = project;
    auto r = wd::platform::run_process(spec);
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
    return r ? r->out : std::string();
  };
  git({"init", "-q"});
  auto cp = ad::begin_checkpoint(project, "c");
  ASSERT_TRUE(cp && ad::snapshot_file(*cp, "a.txt") && ad::finish_checkpoint(*cp));
  git({"add", "-A"});
  const std::string staged = git({"diff", "--cached", "--name-only"});
  EXPECT_NE(staged.find("a.txt"), std::string::npos) << staged;
  EXPECT_NE(staged.find(".agentdesk/rules/style.md"), std::string::npos) << staged;
  EXPECT_EQ(staged.find("checkpoints"), std::string::npos) << staged;
  EXPECT_EQ(staged.find(".gitignore"), std::string::npos) << staged;
  fs::remove_all(project);
}

// The listing of every kind of checkpoint, read again as each manifest changes (the tabs list
// every second, and a listing read before is not read again while its manifest stays as it is).
TEST(Checkpoints, ListingFollowsEveryManifest) {
  const fs::path project = fresh_project("listing");
  put(project / "a.txt", "12345");
  put(project / "b.txt", "1234567");
  fs::create_directories(project / "empty");
  fs::create_symlink("a.txt", project / "link");
  auto cp = ad::begin_checkpoint(project, "chat_l");
  ASSERT_TRUE(cp) << cp.error();
  ASSERT_TRUE(ad::snapshot_file(*cp, "a.txt"));
  ASSERT_TRUE(ad::snapshot_file(*cp, "link"));
  ASSERT_TRUE(ad::snapshot_file(*cp, "made.txt"));
  auto count = [&](std::size_t files, std::uint64_t bytes) {
    auto list = ad::list_checkpoints(project, "chat_l");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, cp->manifest.id);
    EXPECT_EQ(list[0].file_count, files);
    EXPECT_EQ(list[0].total_bytes, bytes);
  };
  count(3, 5);
  ASSERT_TRUE(ad::snapshot_file(*cp, "b.txt"));
  count(4, 12);
  ASSERT_TRUE(ad::snapshot_paths(*cp, "empty"));  // a kept folder with no file in it
  count(5, 12);
  // A checkpoint that kept nothing, or whose manifest cannot be read, is not listed.
  auto none = ad::begin_checkpoint(project, "chat_l");
  ASSERT_TRUE(none);
  count(5, 12);
  put(cp->store_dir / "manifest.json", "{");
  EXPECT_TRUE(ad::list_checkpoints(project, "chat_l").empty());
  fs::remove_all(project);
}
