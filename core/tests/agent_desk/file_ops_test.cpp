// The Files pane's operations on temporary trees: free names, sizes, destination folders, copies
// compared with the system's `cp -r` through `diff -r`, the copy depth limit, new folders, deletes
// (a linked folder loses only its link) and moves, with names that are taken never overwritten.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

#include "agent_desk/file_ops.hpp"
#include "common/no_replace.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;
namespace ad = wd::agent_desk;

namespace {

// Owns one folder for the length of a test. The destructor also runs when a failed ASSERT returns
// early, so trees do not pile up in the temporary directory.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two random numbers go into the name so that tests running at the same time do not share a
    // tree.
    path_ = fs::temp_directory_path() / ("agent_files_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code form of remove_all reports failure without throwing; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Missing parent folders are made first, so a test builds a tree just by writing its leaves. The
// stream is a temporary that closes at the end of its statement, so the content is on disk before
// the next call looks at it. An existing file is replaced.
void write_file(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
}

// A missing file reads as an empty string, so comparing with non-empty text also proves that the
// file exists.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a program from an argument list. -2 means it could not be run at all, which keeps that
// apart from the exit codes 0 and 1 that diff uses. The optional output receives standard output
// followed by standard error, and is left alone when the run fails.
int run(std::vector<std::string> argv, std::string* out = nullptr) {
  wd::platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.max_output = 4096;
  auto r = wd::platform::run_process(spec);
  if (!r) return -2;
  if (out) *out = r->out + r->err;
  return r->exit_code;
}

// A chain of `levels` nested folders under `top` (top itself is level 1), a file in the deepest.
void nested_chain(const fs::path& top, int levels) {
  fs::path p = top;
  // Counting starts at 1 because top is already a level: levels = 3 gives top/d1/d2. write_file
  // then creates the whole chain.
  for (int i = 1; i < levels; ++i) p /= "d" + std::to_string(i);
  write_file(p / "leaf.txt", "deep");
}

}  // namespace

TEST(AgentFileOps, FreeNamesSizesAndRelativePaths) {
  TempDir t;
  const fs::path d = t.path();
  write_file(d / "report.pdf", "a");
  write_file(d / ".env", "a");
  write_file(d / "notes", "a");
  write_file(d / "archive.tar.gz", "a");
  fs::create_directory(d / "src");
  struct Case {
    std::string name, expected;
  };
  // The number goes before the last extension, so archive.tar.gz splits into archive.tar and .gz.
  // The leading dot of .env starts no extension, and a folder takes up a name just as a file does.
  // A free name comes back unchanged.
  const Case cases[] = {{"report.pdf", "report_1.pdf"}, {".env", ".env_1"}, {"notes", "notes_1"},
                        {"src", "src_1"},               {"archive.tar.gz", "archive.tar_1.gz"},
                        {"fresh.txt", "fresh.txt"}};
  for (const auto& c : cases) EXPECT_EQ(ad::unique_dest_path(d, c.name), d / c.expected) << c.name;
  // With report.pdf and report_1.pdf both present, the search moves on to 2.
  write_file(d / "report_1.pdf", "b");
  EXPECT_EQ(ad::unique_dest_path(d, "report.pdf"), d / "report_2.pdf");

  // Units change at powers of 1024, not 1000: 1023 is still bytes and 1536 / 1024 gives 1.5 KB.
  // The last size needs the ull suffix, since 5 shifted by 30 does not fit in a 32-bit int.
  const std::pair<std::uint64_t, std::string> sizes[] = {
      {0, "0 B"}, {512, "512 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
      {1048576, "1.0 MB"}, {5ull << 30, "5.0 GB"}};
  for (const auto& [n, text] : sizes) EXPECT_EQ(ad::format_file_size(n), text) << n;

  // A backslash is part of a Linux file name and stays one.
  EXPECT_EQ(ad::rel_path_display(fs::path("a\\b.txt")), "a\\b.txt");
  EXPECT_EQ(ad::parent_rel_dir("a/b/c.txt"), "a/b");
  // An entry at the top has the empty string as its parent, which is also how the root is written
  // in selections and move destinations.
  EXPECT_EQ(ad::parent_rel_dir("c.txt"), "");
  EXPECT_EQ(ad::parent_rel_dir("dir\\x/y"), "dir\\x");

  fs::create_directories(d / "src" / "lib");
  write_file(d / "src" / "main.rs", "");
  // No selection and an empty one both mean the root. A folder stands for itself, a file for the
  // folder holding it, and a selection that is gone falls back to the root.
  EXPECT_EQ(ad::target_folder_for(d, std::nullopt), d);
  EXPECT_EQ(ad::target_folder_for(d, std::string()), d);
  EXPECT_EQ(ad::target_folder_for(d, std::string("src/lib")), d / "src/lib");
  EXPECT_EQ(ad::target_folder_for(d, std::string("src/main.rs")), d / "src");
  EXPECT_EQ(ad::target_folder_for(d, std::string("gone/x.txt")), d);
}

TEST(AgentFileOps, FolderCopyMatchesCpAndSkipsLinks) {
  TempDir t;
  const fs::path src = t.path() / "proj";
  write_file(src / "README.md", "# hi\n");
  write_file(src / ".hidden" / "cfg", "x=1\n");
  write_file(src / "node_modules" / "pkg" / "index.js", "module.exports = 1;\n");
  // The length 4 must be given: the literal begins with a NUL byte, and without a length the
  // string would be empty.
  write_file(src / "a" / "b" / "c" / "deep.bin", std::string("\0\x01\x02\xff", 4) + std::string(300000, 'z'));
  write_file(src / "empty.txt", "");
  fs::create_directories(src / "empty_dir");
  // The added execute bit gives the permission check below something to find, because diff -r
  // compares content only.
  fs::permissions(src / "README.md", fs::perms::owner_exec, fs::perm_options::add);

  const fs::path ours = t.path() / "ours", theirs = t.path() / "theirs";
  fs::create_directories(ours);
  fs::create_directories(theirs);
  // The reference copy is made before the links are added, so it stays link-free and can serve for
  // both diff runs.
  ASSERT_EQ(run({"cp", "-r", src.string(), theirs.string()}), 0);

  ad::CopyWatch watch;
  std::uint64_t last_files = 0;
  // The callback receives a running total, so keeping the latest value leaves the final count.
  watch.copied = [&](std::uint64_t f, std::uint64_t) { last_files = f; };
  auto r = ad::copy_into_folder(src, ours, &watch);
  ASSERT_TRUE(r) << r.error();
  // The result counts what was copied at the top, here one folder. The five files inside it appear
  // only in the callback's total.
  EXPECT_EQ(r->files, 0u);
  EXPECT_EQ(r->folders, 1u);
  EXPECT_EQ(last_files, 5u);  // every file of the tree, counted while it ran
  std::string diff;
  // Exit code 0 means no difference. Since diff -r also reports names found on one side only, a
  // missing empty_dir would show.
  EXPECT_EQ(run({"diff", "-r", (theirs / "proj").string(), (ours / "proj").string()}, &diff), 0) << diff;
  EXPECT_TRUE(fs::status(ours / "proj" / "README.md").permissions() == fs::status(theirs / "proj" / "README.md").permissions());

  // A second copy takes the next free name and leaves the first alone; links are passed over.
  fs::create_directory_symlink(src / "a", src / "link_to_a");
  fs::create_symlink(src / "README.md", src / "link.md");
  // This link points back at the folder being copied; following it would descend into the same
  // tree again and again.
  fs::create_directory_symlink(src, src / "a" / "loop");
  r = ad::copy_into_folder(src, ours);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_directory(ours / "proj_1" / "a" / "b" / "c"));
  // symlink_status looks at the link itself, so a link that was copied but no longer leads
  // anywhere would still be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(ours / "proj_1" / "link_to_a")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(ours / "proj_1" / "link.md")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(ours / "proj_1" / "a" / "loop")));
  EXPECT_EQ(run({"diff", "-r", (theirs / "proj").string(), (ours / "proj").string()}, &diff), 0) << diff;

  // A file lands beside one of its name as stem_1.ext.
  write_file(ours / "README.md", "mine");
  auto f = ad::copy_into_folder(src / "README.md", ours);
  ASSERT_TRUE(f) << f.error();
  // For a single file the count moves to files, the reverse of the folder copy above.
  EXPECT_EQ(f->files, 1u);
  EXPECT_EQ(read_file(ours / "README.md"), "mine");
  EXPECT_EQ(read_file(ours / "README_1.md"), "# hi\n");
}

TEST(AgentFileOps, CopyRefusals) {
  TempDir t;
  const fs::path src = t.path() / "src";
  write_file(src / "sub" / "x.txt", "x");
  struct Case {
    fs::path from, into;
    std::string error;
  };
  // The third row spells the source with a detour through its parent, so comparing the paths as
  // written would miss that the target lies inside. The root directory has no last component to
  // name the copy after, hence "invalid name".
  const Case cases[] = {
      {src, src, "cannot copy a folder into itself"},
      {src, src / "sub", "cannot copy a folder into itself"},
      {src / ".." / "src", src / "sub", "cannot copy a folder into itself"},
      {t.path() / "missing", t.path(), "skip: " + (t.path() / "missing").string()},
      {fs::path("/"), t.path(), "invalid name"},
  };
  for (const auto& c : cases) {
    auto r = ad::copy_into_folder(c.from, c.into);
    ASSERT_FALSE(r) << c.from;
    EXPECT_EQ(r.error(), c.error) << c.from;
  }
  // A refusal has to come before the first folder is made, or the copy would leave traces inside
  // its own source.
  EXPECT_FALSE(fs::exists(src / "src_1"));
  EXPECT_FALSE(fs::exists(src / "sub" / "src"));
  // A sibling whose name merely starts the same is not "inside".
  fs::create_directories(t.path() / "src2");
  // Comparing plain strings would find src at the start of src2 and refuse this copy; whole path
  // components have to be compared.
  EXPECT_TRUE(ad::copy_into_folder(src, t.path() / "src2"));
}

TEST(AgentFileOps, CopyDepthLimit) {
  TempDir t;
  // The two chains sit on either side of the limit: 49 levels copy completely, 50 do not.
  nested_chain(t.path() / "ok", 49);
  nested_chain(t.path() / "deep", 50);
  const fs::path out = t.path() / "out";
  fs::create_directories(out);
  auto ok = ad::copy_into_folder(t.path() / "ok", out);
  ASSERT_TRUE(ok) << ok.error();
  fs::path p = out / "ok";
  // The loop ends at d48, which together with the top folder makes 49 levels.
  for (int i = 1; i < 49; ++i) p /= "d" + std::to_string(i);
  EXPECT_EQ(read_file(p / "leaf.txt"), "deep");

  auto deep = ad::copy_into_folder(t.path() / "deep", out);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "folder too deep to copy");
  // The failure comes while copying, and what is already made is not rolled back: d48 exists in
  // the output, d49 was never created.
  p = out / "deep";
  for (int i = 1; i < 49; ++i) p /= "d" + std::to_string(i);
  EXPECT_TRUE(fs::is_directory(p));  // the first 49 levels stay
  EXPECT_FALSE(fs::exists(p / "d49"));
}

TEST(AgentFileOps, CreateFolder) {
  TempDir t;
  const fs::path root = t.path();
  write_file(root / "docs" / "a.md", "");
  struct Case {
    // A path relative to the root, or nothing when no entry is selected.
    std::optional<std::string> selection;
    std::string typed;
    std::string result;  // the relative path, or the message
    bool ok;
  };
  // The rows run in order on one tree: "  fresh  " is trimmed and created, which is why the next
  // row finds fresh taken. Two dots are refused anywhere in a name, even in x..y, where they do
  // not climb.
  const Case cases[] = {
      {std::nullopt, "   ", "folder name is empty", false},
      {std::nullopt, "a/b", "invalid folder name", false},
      {std::nullopt, "a\\b", "invalid folder name", false},
      {std::nullopt, "x..y", "invalid folder name", false},
      {std::nullopt, "  fresh  ", "fresh", true},
      {std::nullopt, "fresh", "already exists: fresh", false},
      {std::string("docs/a.md"), "inner", "docs/inner", true},  // a file selected: its folder
      {std::string("docs"), "inner2", "docs/inner2", true},
  };
  for (const auto& c : cases) {
    auto r = ad::create_tree_folder(root, c.selection, c.typed);
    EXPECT_EQ(r.has_value(), c.ok) << c.typed;
    // One column serves both outcomes: the new relative path on success, the message on failure.
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.typed;
  }
  EXPECT_TRUE(fs::is_directory(root / "docs" / "inner"));
  EXPECT_TRUE(fs::is_directory(root / "docs" / "inner2"));
}

TEST(AgentFileOps, DeleteRemovesEntriesAndOnlyTheLinkOfALinkedFolder) {
  TempDir t;
  // The target of the link lies beside the root, so a delete that followed the link would reach
  // keep.txt.
  const fs::path root = t.path() / "root", outside = t.path() / "outside";
  write_file(root / "dir" / "inner" / "x.txt", "x");
  write_file(root / "f.txt", "f");
  write_file(outside / "keep.txt", "keep");
  fs::create_directory_symlink(outside, root / "linked");

  struct Case {
    std::string rel, message;
    bool ok;
  };
  // Order matters again: f.txt is deleted by one row and reported missing by the next. A path of
  // blanks counts as the root and is refused. The link's message does not say folder, although it
  // leads to one.
  const Case cases[] = {
      {"  ", "cannot delete project root", false},
      {"linked", "deleted `linked`", true},
      {"dir", "deleted folder `dir`", true},
      {"f.txt", "deleted `f.txt`", true},
      {"f.txt", "missing: f.txt", false},
  };
  for (const auto& c : cases) {
    const auto r = ad::delete_tree_entry(root, c.rel);
    EXPECT_EQ(r.message, c.message) << c.rel;
    EXPECT_EQ(r.ok, c.ok) << c.rel;
  }
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "linked")));
  EXPECT_FALSE(fs::exists(root / "dir"));
  EXPECT_TRUE(fs::is_directory(root));
}

TEST(AgentFileOps, MoveChecksAndFreeNames) {
  TempDir t;
  const fs::path root = t.path();
  write_file(root / "a" / "b" / "x.txt", "x");
  write_file(root / "c" / "x.txt", "other");
  write_file(root / "top.txt", "t");
  struct Case {
    std::string src, dst, message;
  };
  // An empty destination means the root, so top.txt is already there. A folder may go neither into
  // itself nor below itself. These rows must leave the tree as it was, because the moves further
  // down start from the same entries.
  const Case cases[] = {
      {"", "a", "cannot move project root"},
      {"a", "a", "cannot move a folder into itself"},
      {"a", "a/b", "cannot move a folder into itself"},
      {"gone", "", "missing: gone"},
      {"top.txt", "a/b/x.txt", "destination is not a folder"},
      {"top.txt", "", "already there"},
      {"a/b/x.txt", "a/b", "already there"},
  };
  for (const auto& c : cases) {
    const auto r = ad::move_tree_entry(root, c.src, c.dst);
    EXPECT_FALSE(r.ok) << c.src;
    EXPECT_EQ(r.message, c.message) << c.src;
  }
  // "ab" is not inside "a".
  fs::create_directories(root / "ab");
  // Component-wise comparison matters here too: the string "ab" starts with "a", but the two
  // folders are siblings.
  auto r = ad::move_tree_entry(root, "ab", "a");
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "moved \xE2\x86\x92 a/ab");

  // a/b already has an x.txt, so the incoming one becomes x_1.txt. The message gives the name
  // actually used, which the caller could not otherwise know.
  r = ad::move_tree_entry(root, "c/x.txt", "a/b");
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "moved \xE2\x86\x92 a/b/x_1.txt");
  EXPECT_EQ(read_file(root / "a" / "b" / "x.txt"), "x");
  EXPECT_EQ(read_file(root / "a" / "b" / "x_1.txt"), "other");

  // A folder moves with its content, including the x_1.txt that arrived just before.
  r = ad::move_tree_entry(root, "a/b", "");
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "moved \xE2\x86\x92 b");
  EXPECT_EQ(read_file(root / "b" / "x_1.txt"), "other");
}

// The name a move or copy claims is taken by the system call itself: an entry that appeared
// after the free name was chosen is kept, and so is the one being moved or copied.
TEST(AgentFileOps, ClaimsNeverReplaceAnEntryThatAppeared) {
  TempDir t;
  const fs::path d = t.path();
  write_file(d / "moving.txt", "moving");
  write_file(d / "copying.txt", "copying");
  // The folder dest does not exist yet, so the plain name is free. The next write takes it,
  // playing the part of another program acting between the choice and the move.
  const fs::path chosen = ad::unique_dest_path(d / "dest", "moving.txt");
  write_file(d / "dest" / "moving.txt", "appeared");  // meanwhile
  // The result is the errno value itself, and EEXIST tells the caller that the name was taken, so
  // another can be tried.
  EXPECT_EQ(wd::files::rename_no_replace(d / "moving.txt", chosen), EEXIST);
  EXPECT_EQ(wd::files::copy_file_exclusive(d / "copying.txt", chosen).code, EEXIST);
  EXPECT_EQ(read_file(chosen), "appeared");
  EXPECT_EQ(read_file(d / "moving.txt"), "moving");

  // The move itself then takes the next free name; a folder moves the same way.
  auto r = ad::move_tree_entry(d, "moving.txt", "dest");
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(read_file(d / "dest" / "moving_1.txt"), "moving");
  EXPECT_EQ(read_file(d / "dest" / "moving.txt"), "appeared");

  // Every numbered name and the "_dup" one taken: an error, nothing overwritten.
  const fs::path full = d / "full";
  fs::create_directories(full);
  write_file(full / "r.txt", "0");
  // The files are opened directly because the folder is already there. With r.txt and r_dup.txt
  // the folder ends up holding 10,001 entries, the whole set of names a move or copy of r.txt
  // would try.
  for (int i = 1; i <= 9999; ++i) std::ofstream(full / ("r_" + std::to_string(i) + ".txt")) << i;
  write_file(full / "r_dup.txt", "dup");
  write_file(d / "r.txt", "incoming");
  r = ad::move_tree_entry(d, "r.txt", "full");
  EXPECT_FALSE(r.ok);
  // The move puts "move failed: " in front of its reason; the copy below returns the same reason
  // bare.
  EXPECT_EQ(r.message, "move failed: no free name for r.txt");
  EXPECT_EQ(read_file(full / "r_dup.txt"), "dup");
  EXPECT_EQ(read_file(d / "r.txt"), "incoming");
  auto c = ad::copy_into_folder(d / "r.txt", full);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "no free name for r.txt");
  EXPECT_EQ(read_file(full / "r_dup.txt"), "dup");
}
