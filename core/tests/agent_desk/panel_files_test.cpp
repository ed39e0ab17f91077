// Project folder listing, tree counts, the background scan's generations and the text preview.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "agent_desk/panel_files.hpp"
#include "support/wait.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;

namespace {

// Gives a test its own folder under the system's temporary directory and deletes it again at the
// end of the scope. The process id and the clock ticks in the name keep parallel runs and later
// tests out of each other's files.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("wd_panel_files_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    // A test may leave "locked" without permissions, and then remove_all could not list it to
    // delete what is inside, so the owner's rights come back first. Where no such folder exists
    // the error goes into ec, and nothing is thrown out of the destructor.
    fs::permissions(path / "locked", fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
  void file(const std::string& rel, std::string_view content = "x") const {
    fs::create_directories((path / rel).parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the next line runs. Writing by length keeps NUL bytes, and an existing file is replaced.
    std::ofstream(path / rel, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  void dir(const std::string& rel) const { fs::create_directories(path / rel); }
};

std::vector<std::string> names(const std::vector<ad::FileTreeEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.name);
  return out;
}

// The pointer leads into v, so the list must outlive it. A name that is not there gives nullptr,
// which is why the tests assert on it before using an entry at length.
const ad::FileTreeEntry* by_name(const std::vector<ad::FileTreeEntry>& v, std::string_view name) {
  for (const auto& e : v)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

TEST(ProjectListing, HiddenNamesFoldersFirstAndNaturalOrder) {
  TempDir t;
  t.dir("src");
  t.dir(".git");
  t.file(".env");
  t.file("target");
  t.dir("node_modules");
  t.file("README.md", "hello");
  t.file("file10");
  t.file("File2");
  t.file("a007");
  t.file("a7");
  t.dir("__pycache__");
  // Hiding goes by exact name, not by kind or by a leading dot: the plain file "target" is left
  // out like the folders .git, node_modules and __pycache__, while .env stays. Letter case does
  // not split the order, or File2 and README.md would stand before a7.
  const auto entries = ad::list_folder_entries(t.path, "");
  // File2 comes before file10 by number; a7 before a007 (equal numbers, fewer zeros first).
  EXPECT_EQ(names(entries), (std::vector<std::string>{"src", ".env", "a7", "a007", "File2", "file10", "README.md"}));
  const auto* readme = by_name(entries, "README.md");
  ASSERT_NE(readme, nullptr);
  EXPECT_EQ(readme->size, 5u);
  EXPECT_FALSE(readme->child_count);
  EXPECT_EQ(readme->rel_path, "README.md");
  EXPECT_TRUE(readme->created.has_value());
  // The second argument only goes in front of each rel_path. The folder read is still the first
  // argument, so no src/app has to exist here.
  const auto prefixed = ad::list_folder_entries(t.path, "src/app");
  EXPECT_EQ(by_name(prefixed, "README.md")->rel_path, "src/app/README.md");
}

TEST(ProjectListing, ChildCountsLinksAndUnreadableFolders) {
  TempDir t;
  t.file("box/a");
  t.file("box/b");
  t.file("box/c");
  t.file("box/.keep");
  t.file("box/target");  // hidden: not counted
  t.dir("box/sub1");
  t.dir("box/sub2");
  t.dir("only_dirs/inner");
  fs::create_directory_symlink(t.path / "box", t.path / "link_to_box");
  t.dir("locked");
  t.file("locked/x");
  fs::permissions(t.path / "locked", fs::perms::none);

  const auto entries = ad::list_folder_entries(t.path, "");
  const auto* box = by_name(entries, "box");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->is_dir);
  // Counts files directly inside and nothing else: a, b, c and .keep make 4, while the hidden
  // target and the folders sub1 and sub2 add nothing.
  EXPECT_EQ(box->child_count, 4u);
  EXPECT_FALSE(box->size);
  // A folder that holds only folders has a count of 0, which differs from the missing count of a
  // file or a link.
  EXPECT_EQ(by_name(entries, "only_dirs")->child_count, 0u);
  const auto* link = by_name(entries, "link_to_box");
  ASSERT_NE(link, nullptr);
  // A link to a folder is listed as an entry that is not a folder and has no count, so it can't be
  // opened out into a loop or into a place outside the project.
  EXPECT_FALSE(link->is_dir);
  EXPECT_FALSE(link->child_count);
  // Root reads a folder whatever its mode, so the count for "locked" is checked only for other
  // users. The file total further down is 6 instead of 5 for root for the same reason: x inside it
  // is seen.
  if (::geteuid() != 0) {
    EXPECT_EQ(by_name(entries, "locked")->child_count, 0u);
  }

  std::uint64_t files = 0, folders = 0;
  ad::count_project_tree(t.path, files, folders);
  // box: a b c .keep (target skipped); the link counts as one file and is not followed.
  // folders: box sub1 sub2 only_dirs inner locked.
  EXPECT_EQ(files, ::geteuid() != 0 ? 5u : 6u);
  EXPECT_EQ(folders, 6u);
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(ad::list_folder_entries(t.path / "missing", "").empty());
}

TEST(ProjectScan, ExpandedFoldersAndGenerations) {
  TempDir t;
  t.file("src/main.rs");
  t.file("docs/a.md");
  auto state = std::make_shared<ad::FileTreeScan>();
  ad::scan_files({t.path, {"src", "gone", "docs"}, state, 6});
  {
    std::lock_guard lock(state->mu);
    ASSERT_TRUE(state->tree);
    EXPECT_EQ(state->tree->size(), 3u);  // root, src, docs; the deleted "gone" has no key
    EXPECT_EQ(state->tree->at("src").at(0).rel_path, "src/main.rs");
    EXPECT_EQ(state->generation, 6u);
    // The totals cover the whole tree, whichever folders are expanded: main.rs and a.md are the 2
    // files, src and docs the 2 folders.
    EXPECT_EQ(state->file_count, 2u);
    EXPECT_EQ(state->folder_count, 2u);
  }
  // A late, older result never replaces one still waiting.
  t.file("src/new.rs");
  ad::scan_files({t.path, {}, state, 5});
  {
    std::lock_guard lock(state->mu);
    EXPECT_EQ(state->generation, 6u);
    // Three files are on disk by now, so a total of 2 shows that the scan numbered 5 left the
    // counts alone as well as the tree.
    EXPECT_EQ(state->file_count, 2u);
    // Taking the tree empties the slot. After that even a lower generation is stored, since no
    // newer result is waiting that it could overwrite.
    state->tree.reset();  // the pane took it
  }
  ad::scan_files({t.path, {}, state, 5});
  // This lock is held to the end of the test. The scan below must therefore use a slot of its own,
  // as scan_files would block on this one.
  std::lock_guard lock(state->mu);
  EXPECT_EQ(state->generation, 5u);  // stored; the pane ignores it by its own last generation
  EXPECT_EQ(state->file_count, 3u);

  auto empty = std::make_shared<ad::FileTreeScan>();
  ad::scan_files({t.path / "nope", {}, empty, 1});
  // A missing root still gets its "" key with an empty list, unlike a missing expanded folder,
  // which gets no key.
  EXPECT_TRUE(empty->tree->at("").empty());
  EXPECT_EQ(empty->file_count, 0u);
}

TEST(TextPreview, LimitsOfSizeBinaryAndLength) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> error;
    bool truncated;
    std::size_t text_bytes;
  };
  // The search for a NUL byte covers the first 8192 bytes. Index 8191 is the last one looked at
  // and makes the file binary; index 8192 is the first one past it and stays in the text.
  std::string nul_last_probe(8192, 'a');
  nul_last_probe[8191] = '\0';
  std::string nul_after_probe(8193, 'a');
  nul_after_probe[8192] = '\0';
  const std::string han = "\xE4\xB8\xAD";  // 3 bytes, 1 character
  std::string han_150k;
  for (int i = 0; i < 150000; ++i) han_150k += han;
  // The length limit counts characters, not bytes: 150000 characters of 3 bytes pass whole at
  // 450000 bytes, while 200001 one-byte characters are cut to 200000 plus a 25-byte note (2 line
  // breaks, 3 bytes of ellipsis, 20 of words). The bad byte becomes a 3-byte replacement
  // character, so 3 bytes in give 5 out.
  const std::vector<Case> cases = {
      {"empty", "", std::nullopt, false, 0},
      {"NUL at 8191", nul_last_probe, "Binary file \xE2\x80\x94 cannot preview as text", false, 0},
      {"NUL at 8192", nul_after_probe, std::nullopt, false, 8193},
      {"200000 chars", std::string(200000, 'b'), std::nullopt, false, 200000},
      {"200001 chars", std::string(200001, 'b'), std::nullopt, true, 200000 + 25},
      {"150000 CJK chars", han_150k, std::nullopt, false, 450000},
      {"invalid UTF-8", "a\xFF" "b", std::nullopt, false, 5},
  };
  for (const auto& c : cases) {
    auto r = ad::text_preview_of_bytes(c.bytes);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.what;
      EXPECT_EQ(std::get<std::string>(r), *c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ad::TextPreview>(r)) << c.what;
    const auto& p = std::get<ad::TextPreview>(r);
    EXPECT_EQ(p.truncated, c.truncated) << c.what;
    EXPECT_EQ(p.text->size(), c.text_bytes) << c.what;
    if (c.truncated) {
      EXPECT_TRUE(p.text->ends_with("\n\n\xE2\x80\xA6 (preview truncated)")) << c.what;
    }
  }
  // The literal is split because a hex escape takes every hex digit after it, and "b" is one.
  auto bad = std::get<ad::TextPreview>(ad::text_preview_of_bytes("a\xFF" "b"));
  EXPECT_EQ(*bad.text, "a\xEF\xBF\xBD" "b");
}

TEST(TextPreview, FileSizeLimitAndCacheFollowsTheFile) {
  TempDir t;
  // 8388608 is 8 * 1024 * 1024. A file of exactly that size is still read, and one byte more is
  // refused.
  t.file("exact.txt", std::string(8388608, 'a'));
  t.file("over.txt", std::string(8388609, 'a'));
  ad::TextPreviewCache cache;
  EXPECT_TRUE(std::holds_alternative<ad::TextPreview>(ad::load_text_preview(cache, t.path / "exact.txt")));
  auto over = ad::load_text_preview(cache, t.path / "over.txt");
  ASSERT_TRUE(std::holds_alternative<std::string>(over));
  EXPECT_EQ(std::get<std::string>(over), "File too large for text preview (>8MB)");

  t.file("a.txt", "one");
  const fs::path a = t.path / "a.txt";
  auto first = std::get<ad::TextPreview>(ad::load_text_preview(cache, a));
  EXPECT_EQ(*first.text, "one");
  // Same size and write time: the cached text stays.
  const auto when = fs::last_write_time(a);
  t.file("a.txt", "two");
  // "two" is as long as "one" and the old write time is put back, so nothing the cache compares
  // has changed although the bytes have.
  fs::last_write_time(a, when);
  EXPECT_EQ(*std::get<ad::TextPreview>(ad::load_text_preview(cache, a)).text, "one");
  // A new write time reads again.
  fs::last_write_time(a, when + std::chrono::seconds(5));
  EXPECT_EQ(*std::get<ad::TextPreview>(ad::load_text_preview(cache, a)).text, "two");
  // A missing file keeps its error.
  auto missing = ad::load_text_preview(cache, t.path / "none.txt");
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_FALSE(std::get<std::string>(missing).empty());
}

// A FIFO or a link to a device shown in the files pane is refused at once: the preview is read
// while the window draws, so either would hold it. Run in a child that must end within the bound.
TEST(TextPreview, AFifoOrADeviceLinkIsRefusedWithoutWaiting) {
  TempDir t;
  ASSERT_EQ(::mkfifo((t.path / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", t.path / "zero.txt");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child must leave through _exit. A normal return would run the destructor of t and delete
  // the folder the parent still uses, and would carry on with the test run a second time.
  if (pid == 0) {
    int code = 0;
    ad::TextPreviewCache cache;
    for (const char* name : {"pipe.txt", "zero.txt"}) {
      auto r = ad::load_text_preview(cache, t.path / name);
      const std::string* why = std::get_if<std::string>(&r);
      if (!why || why->find("is not a regular file") == std::string::npos) code |= 1;
    }
    ::_exit(code);
  }
  int status = 0;
  // WNOHANG makes each poll return at once. The poll that sees the child end also reaps it and
  // fills status, so it must not be waited for again after success.
  const bool ended = wd::testsupport::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                                 std::chrono::seconds(30));
  // A held child is killed and reaped before the assertion below can leave the test, so no process
  // stays behind.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the preview was held";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a preview was made, or refused without the reason";
}

TEST(TextPreview, CodeExtensions) {
  for (const char* e : {"c", "rs", "tsx", "json", "swift", "svelte", "txt", "conf"}) EXPECT_TRUE(ad::is_code_extension(e)) << e;
  // The match is case-sensitive: "rs" is code and "RS" is not. Markdown is not counted as code
  // either.
  for (const char* e : {"md", "markdown", "RS", "Json", "", "png"}) EXPECT_FALSE(ad::is_code_extension(e)) << e;
}
