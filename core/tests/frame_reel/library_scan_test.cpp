// The library on disk: media kinds, the folder walk (limits, hidden folders, links, special
// files), the filter tree, the prefix sort, path helpers and the listing cache's jobs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "common/jobs.hpp"
#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/scan.hpp"
#include "reel_test_support.hpp"

namespace wd::frame_reel {
namespace {

using lists::FilterCombine;
using lists::FilterCondition;
using lists::FilterGroup;
using lists::FilterNode;
using lists::FilterOp;
using testing::TempDir;

// Tests pass paths in folders that do not exist yet, so they rely on write_file making the
// parents.
void touch(const fs::path& p) { testing::write_file(p, "x"); }

// Drops the temporary folder, which differs between runs, and keeps the order, so results can be
// compared with a literal list to check sorting.
std::vector<std::string> names_of(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
  return out;
}

// FilterNode holds either a condition or a group. The id matters to the insert and remove tests,
// which find nodes by it.
FilterNode cond(std::uint64_t id, std::string field, FilterOp op, std::string value) {
  return FilterNode{FilterCondition{id, std::move(field), op, std::move(value)}};
}

TEST(ReelMediaKind, ByExtensionTable) {
  // The extension is what follows the last dot of the last path component, in either case:
  // a.tar.gz counts as gz. A leading dot alone starts no extension, so .wav is Other while
  // .hidden.flac is Audio. A trailing slash is ignored, and a dot in a folder name has no effect.
  const std::vector<std::pair<std::string, ReelMediaKind>> cases = {
      {"/m/Clip.WAV", ReelMediaKind::Audio},   {"movie.MKV", ReelMediaKind::Video},
      {"a.tar.gz", ReelMediaKind::Other},      {"notes", ReelMediaKind::Other},
      {"/m/.wav", ReelMediaKind::Other},       {"x.opus", ReelMediaKind::Audio},
      {"cue.SsA", ReelMediaKind::Subtitle},    {"p.webp", ReelMediaKind::Image},
      {"dir.mp4/readme", ReelMediaKind::Other}, {"bad.\xff\xfe", ReelMediaKind::Other},
      {"..", ReelMediaKind::Other},            {"/m/.hidden.flac", ReelMediaKind::Audio},
      {"/m/take.mp3/", ReelMediaKind::Audio},  {"/m/trailing.", ReelMediaKind::Other},
      {"/m.wav/notes", ReelMediaKind::Other},  {"x.WAVE", ReelMediaKind::Other},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(reel_media_kind(path), kind) << path;
}

TEST(LibraryWalk, KeepsTwoThousandBeforeFilteringAndSkipsHiddenLinksAndSpecialFiles) {
  TempDir dir;
  const fs::path lib = dir.root() / "lib";
  // 3000 files over seven folders, d0 to d6, exceed the 2000 limit by 1000, so the limit has to
  // hold across folders and not per folder.
  for (int i = 0; i < 3000; ++i) touch(lib / ("d" + std::to_string(i % 7)) / ("s" + std::to_string(i) + ".wav"));
  touch(lib / ".cache" / "hidden_in_folder.wav");
  touch(lib / ".hidden.wav");
  touch(dir.root() / "outside" / "linked.wav");
  fs::create_symlink(dir.root() / "outside", lib / "link_dir");
  fs::create_symlink(dir.root() / "outside" / "linked.wav", lib / "link_file.wav");
  // A pipe with a media name must be told apart by its file type. Opening it for reading would
  // block until something opened it for writing.
  ASSERT_EQ(::mkfifo((lib / "pipe.wav").c_str(), 0600), 0);

  ReelPrefs prefs;
  auto all = collect_library_media(lib.string(), prefs);
  EXPECT_EQ(all.size(), 2000u);
  // The searches cover the whole path, so the temporary folder's own name must not contain any of
  // these three words.
  for (const auto& p : all) {
    EXPECT_EQ(p.find("hidden"), std::string::npos) << p;
    EXPECT_EQ(p.find("link"), std::string::npos) << p;
    EXPECT_EQ(p.find("pipe"), std::string::npos) << p;
  }
  // A filter applies to the 2000 kept: keeping the even numbers leaves about half of them.
  prefs.filter_root.children.push_back(cond(2, "stem", FilterOp::EndsWith, "0"));
  prefs.filter_root.children.push_back(cond(3, "stem", FilterOp::EndsWith, "2"));
  prefs.filter_root.children.push_back(cond(4, "stem", FilterOp::EndsWith, "4"));
  prefs.filter_root.children.push_back(cond(5, "stem", FilterOp::EndsWith, "6"));
  prefs.filter_root.children.push_back(cond(6, "stem", FilterOp::EndsWith, "8"));
  // Or is essential here: no stem can end in five different digits, so And would keep nothing.
  prefs.filter_root.combine = FilterCombine::Or;
  auto some = collect_library_media(lib.string(), prefs);
  // Which 2000 files are kept depends on the order the folders are read in, so the result is a
  // range around 1000. Filtering before the limit would keep all 1500 even numbers of the 3000 and
  // break the upper bound.
  EXPECT_GT(some.size(), 850u);
  EXPECT_LT(some.size(), 1150u);

  // The count stops at the same 2000, although 3000 files are there. A missing folder counts as
  // empty and is not an error.
  EXPECT_EQ(count_files_recursive(lib.string()), 2000u);
  EXPECT_EQ(count_files_recursive((lib / "missing").string()), 0u);
  EXPECT_TRUE(collect_library_media((lib / "missing").string(), ReelPrefs{}).empty());
}

// a.txt and sub/b.wav make 2. The count takes files of any kind, unlike the media listing, but
// leaves out .c.wav and everything under .git.
TEST(LibraryWalk, CountsEveryVisibleFileBelowTheLimit) {
  TempDir dir;
  touch(dir.root() / "a.txt");
  touch(dir.root() / "sub" / "b.wav");
  touch(dir.root() / "sub" / ".c.wav");
  touch(dir.root() / ".git" / "d");
  EXPECT_EQ(count_files_recursive(dir.root().string()), 2u);
}

TEST(LibraryWalk, TypeTogglesAndPrefixSort) {
  TempDir dir;
  for (const char* n : {"take_01_b.wav", "Take_3.wav", "a10.wav", "a9.flac", "pic.png", "sub.srt", "cut.mp4",
                        "readme.txt"})
    touch(dir.root() / n);
  ReelPrefs prefs;
  // Take_3.wav matches neither prefix because of its capital T, so its key stays take_3 and sorts
  // last. readme.txt is no media kind and does not appear.
  prefs.strip_prefixes = {" take_ ", "take_0"};
  // Keys: 1_b, take_3, a10, a9, pic, sub, cut; natural order puts 1_b first and a9 before a10.
  EXPECT_EQ(names_of(collect_library_media(dir.root().string(), prefs)),
            (std::vector<std::string>{"take_01_b.wav", "a9.flac", "a10.wav", "cut.mp4", "pic.png", "sub.srt",
                                      "Take_3.wav"}));
  // With these three kinds off the audio files remain, in the same relative order as before.
  prefs.show_image = false;
  prefs.show_video = false;
  prefs.show_subtitle = false;
  EXPECT_EQ(names_of(collect_library_media(dir.root().string(), prefs)),
            (std::vector<std::string>{"take_01_b.wav", "a9.flac", "a10.wav", "Take_3.wav"}));
}

// The extension is not part of the sort key, so intro.wav and intro.mp4 both get the key intro and
// tie.
TEST(LibraryWalk, EqualKeysKeepWalkOrder) {
  TempDir dir;
  touch(dir.root() / "intro.wav");
  touch(dir.root() / "intro.mp4");
  touch(dir.root() / "zz.wav");
  auto sorted = collect_library_media(dir.root().string(), ReelPrefs{});
  ReelPrefs none;
  none.show_audio = none.show_video = true;
  // The walk order of the two is whatever the folder gives; the sort must not swap them.
  std::vector<std::string> walk;
  // The order of directory_iterator is unspecified, so the expected order is read from the folder
  // itself. Adding or removing files between the listing and this loop could change it.
  for (const auto& e : fs::directory_iterator(dir.root()))
    if (e.path().stem() == "intro") walk.push_back(e.path().string());
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{sorted[0], sorted[1]}), walk);
}

TEST(SortKey, LongestCaseSensitivePrefix) {
  // With both take_ and take_0 matching, the longer one wins and leaves 1_b, not 01_b. A prefix
  // equal to the whole stem leaves an empty key.
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
      {"take_01_b.wav", {"take_", "take_0"}, "1_b"},
      {"Take_3.wav", {"take_"}, "take_3"},
      {"take.wav", {"take_"}, "take"},       // a prefix longer than the stem is ignored
      {"IMG_7.JPG", {"  ", "IMG_"}, "7"},   // blank prefixes ignored, the key lower-cased
      {"take_.wav", {"take_"}, ""},
      {"noext", {}, "noext"},
  };
  for (const auto& [name, prefixes, key] : cases) EXPECT_EQ(sort_key_of_name(name, prefixes), key) << name;
}

TEST(FilterTree, EvaluationAndSubjects) {
  // A condition with a blank value does not count, and a group left with no condition accepts the
  // file. Taken literally, the first one would refuse x.wav for lacking two spaces.
  FilterGroup blank{1, FilterCombine::And, {cond(2, "file_name", FilterOp::Contains, "  "),
                                            cond(3, "stem", FilterOp::StartsWith, "")}};
  EXPECT_TRUE(filter_accepts(blank, "/lib/x.wav", "/lib"));

  // Filter text ignores case, unlike the sort prefixes, so Take matches take_1.wav. retake.wav
  // contains the word but does not start with it.
  FilterGroup starts{1, FilterCombine::And, {cond(2, "file_name", FilterOp::StartsWith, "Take")}};
  EXPECT_TRUE(filter_accepts(starts, "/lib/take_1.wav", "/lib"));
  EXPECT_FALSE(filter_accepts(starts, "/lib/retake.wav", "/lib"));

  // (ext is wav) AND (rel_path starts with "a/" OR stem is empty… never) with a blank decoy.
  FilterGroup nested{2, FilterCombine::Or, {cond(3, "rel_path", FilterOp::StartsWith, "a/"),
                                            cond(4, "stem", FilterOp::IsEmpty, ""),
                                            cond(5, "stem", FilterOp::Contains, " ")}};
  // b/b.wav passes the extension test but fails the nested group: it is not under a/ and its stem
  // is not empty. The blank condition must be skipped there, because counting it as true would
  // make the Or accept any file.
  FilterGroup root{1, FilterCombine::And, {cond(6, "extension", FilterOp::EndsWith, "WAV"), FilterNode{nested}}};
  EXPECT_TRUE(filter_accepts(root, "/lib/a/b.wav", "/lib"));
  EXPECT_FALSE(filter_accepts(root, "/lib/b/b.wav", "/lib"));
  EXPECT_FALSE(filter_accepts(root, "/lib/a/b.mp3", "/lib"));

  EXPECT_EQ(filter_subject_text("/lib/a/b.wav", "rel_path", "/lib"), "a/b.wav");
  EXPECT_EQ(filter_subject_text("/lib/a/b.wav", "rel_path", "/lib/"), "a/b.wav");
  // The library root is matched at a folder boundary. /library merely begins with the same letters
  // as /lib, so the path comes back whole.
  EXPECT_EQ(filter_subject_text("/library/x.wav", "rel_path", "/lib"), "/library/x.wav");
  EXPECT_EQ(filter_subject_text("/x/a\\b.wav", "rel_path", "/x"), "a/b.wav");
  EXPECT_EQ(filter_subject_text("/x/b.tar.gz", "stem", "/x"), "b.tar");
  EXPECT_EQ(filter_subject_text("/x/b.tar.gz", "extension", "/x"), "gz");
  // The byte 0xff is not valid UTF-8, so the subject is empty text and not a partly decoded name.
  EXPECT_EQ(filter_subject_text("/x/\xff.wav", "file_name", "/x"), "");
}

TEST(FilterTree, InsertAndRemoveSearchNestedGroups) {
  // The tree is root 1 holding condition 7 and group 2, group 2 holding group 3, and group 3
  // holding 4, 5 and 6. Edits by id must therefore descend two levels.
  FilterGroup deep{3, FilterCombine::And, {cond(4, "stem", FilterOp::Contains, "a"),
                                           cond(5, "stem", FilterOp::Contains, "b"),
                                           cond(6, "stem", FilterOp::Contains, "c")}};
  FilterGroup mid{2, FilterCombine::Or, {FilterNode{deep}}};
  FilterGroup root{1, FilterCombine::And, {cond(7, "stem", FilterOp::Contains, "x"), FilterNode{mid}}};
  // A full copy, to show that a failed removal leaves the tree untouched.
  const FilterGroup before = root;

  EXPECT_FALSE(remove_filter_node(root, 99));
  EXPECT_FALSE(remove_filter_node(root, 1));  // the group passed in is never its own child
  EXPECT_EQ(root, before);
  ASSERT_TRUE(remove_filter_node(root, 5));
  // std::get throws when a node holds the other alternative, so a changed tree shape also fails
  // the test here.
  const auto& d = std::get<FilterGroup>(std::get<FilterGroup>(root.children[1].node).children[0].node);
  ASSERT_EQ(d.children.size(), 2u);
  EXPECT_EQ(std::get<FilterCondition>(d.children[0].node).id, 4u);
  EXPECT_EQ(std::get<FilterCondition>(d.children[1].node).id, 6u);

  // Inserting after 4 turns the list 4, 6 into 4, 8, 6, which puts the new node at index 1.
  ASSERT_TRUE(insert_filter_node_after(root, 4, cond(8, "stem", FilterOp::IsEmpty, "")));
  const auto& d2 = std::get<FilterGroup>(std::get<FilterGroup>(root.children[1].node).children[0].node);
  EXPECT_EQ(std::get<FilterCondition>(d2.children[1].node).id, 8u);
  EXPECT_FALSE(insert_filter_node_after(root, 42, cond(9, "stem", FilterOp::IsEmpty, "")));
}

TEST(ListItems, DuplicatedCompositionIsIndependent) {
  auto src = new_comp_item("one");
  src.spans.push_back({"/a.wav", 0, 10});
  auto dup = duplicate_comp_item(src, "two");
  EXPECT_NE(dup.id, src.id);
  EXPECT_EQ(dup.name, "two");
  // Changing the copy's span must leave the source at 10, so the spans cannot be shared between
  // the two.
  dup.spans[0].end_ms = 99;
  EXPECT_EQ(src.spans[0].end_ms, 10u);
  auto clip = new_clip_item("c");
  EXPECT_TRUE(clip.id.starts_with("clip_"));
  EXPECT_TRUE(clip.path.empty());
}

TEST(ReelPaths, ExactComparisonAndContainment) {
  EXPECT_TRUE(same_media_path("/m/a/", "/m/a"));
  EXPECT_FALSE(same_media_path("/m/A", "/m/a"));
  EXPECT_FALSE(same_media_path("/m\\a", "/m/a"));
  EXPECT_TRUE(path_within("/m/a/b.wav", "/m/a", true));
  EXPECT_FALSE(path_within("/m/ab.wav", "/m/a", true));
  // The last argument says whether the second path is a folder. When it is false just the path
  // itself matches, and nothing below it does.
  EXPECT_FALSE(path_within("/m/a/b.wav", "/m/a", false));
  EXPECT_TRUE(path_within("/m/a.wav", "/m/a.wav", false));
  EXPECT_FALSE(path_within("/M/a/b.wav", "/m/a", true));
}

TEST(ReelPaths, FreeWavNamesAndToolSearch) {
  TempDir dir;
  EXPECT_EQ(*unique_wav_path(dir.root(), "take"), dir.root() / "take.wav");
  touch(dir.root() / "take.wav");
  touch(dir.root() / "take_1.wav");
  // take and take_1 are both taken, so counting up gives take_2.
  EXPECT_EQ(*unique_wav_path(dir.root(), "take"), dir.root() / "take_2.wav");
  // A dangling link holds its name too: writing there would follow it.
  fs::create_symlink(dir.root() / "nowhere", dir.root() / "x.wav");
  EXPECT_EQ(*unique_wav_path(dir.root(), "x"), dir.root() / "x_1.wav");

  touch(dir.root() / "own" / "ffmpeg");
  touch(dir.root() / "p2" / "ffmpeg");
  fs::create_directories(dir.root() / "p1" / "ffmpeg");  // a folder of that name is no program
  // The program's own folder is searched first, then the PATH entries in order. With no own copy,
  // p1 is passed over and p2 supplies the file.
  const std::string path_env = (dir.root() / "p1").string() + ":" + (dir.root() / "p2").string();
  EXPECT_EQ(find_ffmpeg_in("ffmpeg", dir.root() / "own", path_env), (dir.root() / "own" / "ffmpeg").string());
  EXPECT_EQ(find_ffmpeg_in("ffmpeg", dir.root() / "none", path_env), (dir.root() / "p2" / "ffmpeg").string());
  // When nothing is found the bare name comes back, so the caller still has a command to try.
  EXPECT_EQ(find_ffmpeg_in("no-such-tool", std::nullopt, ""), "no-such-tool");
  // The file: prefix stops ffmpeg from taking a leading dash as an option or a colon as a
  // protocol. Relative names are made absolute first.
  EXPECT_EQ(ffmpeg_file_arg("/a b/-x.wav"), "file:/a b/-x.wav");
  EXPECT_TRUE(ffmpeg_file_arg("rel.wav").starts_with("file:/"));
}

TEST(ReelPaths, PrivateTempFolder) {
  auto dir = reel_private_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  struct stat st {};
  // lstat looks at the entry itself, so a link in the folder's place would not pass on its
  // target's mode.
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto a = reel_temp_path("framereel-preview-", ".wav");
  auto b = reel_temp_path("framereel-preview-", ".wav");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), *dir);
  EXPECT_TRUE(a->filename().string().starts_with("framereel-preview-"));
}

TEST(LibraryScanCache, ListsOnAJobAndRelistsOnANewGeneration) {
  TempDir dir;
  touch(dir.root() / "a.wav");
  jobs::JobRunner runner;
  LibraryScanCache cache;
  ReelPrefs prefs;
  EXPECT_FALSE(cache.media(runner, dir.root().string(), prefs, 0));  // first ask: the job starts
  // The cache answers without waiting for its job, so the test must let the runner finish before
  // asking again.
  runner.wait_idle();
  auto first = cache.media(runner, dir.root().string(), prefs, 0);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->current);
  EXPECT_EQ(first->files.size(), 1u);

  touch(dir.root() / "b.wav");
  EXPECT_EQ(cache.media(runner, dir.root().string(), prefs, 0)->files.size(), 1u);  // cached: no walk
  // A new generation starts another walk and meanwhile returns the old list, marked as not
  // current, so a caller has something to show.
  auto stale = cache.media(runner, dir.root().string(), prefs, 1);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(stale->current);
  runner.wait_idle();
  auto fresh = cache.media(runner, dir.root().string(), prefs, 1);
  EXPECT_TRUE(fresh->current);
  EXPECT_EQ(fresh->files.size(), 2u);

  // The file count is cached apart from the media list: generation 1 is already listed, yet the
  // first request for a count has no answer.
  EXPECT_FALSE(cache.file_count(runner, dir.root().string(), 1));
  runner.wait_idle();
  EXPECT_EQ(cache.file_count(runner, dir.root().string(), 1), 2u);
}

}  // namespace
}  // namespace wd::frame_reel

namespace wd::frame_reel {
namespace {

TEST(MediaTree, FoldersFirstNaturalOrderAndTheLimit) {
  testing::TempDir dir;
  const auto root = dir.root();
  for (const char* n : {"take10.wav", "take9.wav", "B.wav", ".hidden.wav"}) testing::write_file(root / n, "abc");
  testing::write_file(root / "zeta" / "one.wav", "1");
  testing::write_file(root / "zeta" / "two.txt", "2");
  testing::write_file(root / "zeta" / ".three", "3");
  fs::create_directories(root / "Alpha");
  fs::create_symlink(root / "zeta", root / "link");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  auto entries = list_tree_folder(root.string());
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Folders come before files, and each group is in natural order without regard to case, so take9
  // precedes take10. The link, the pipe and the hidden file are missing.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta", "B.wav", "take9.wav", "take10.wav"}));
  // two.txt counts although it is not media, and .three does not, which gives 2.
  EXPECT_EQ(entries[1].folder_files, 2u);
  EXPECT_EQ(entries[2].size, 3u);
  EXPECT_FALSE(entries[0].size);

  // 350 files separate the two results: the listing is cut at 300, while the folder count goes on
  // to the full 350.
  for (int i = 0; i < 350; ++i) testing::write_file(root / "many" / (std::to_string(i) + ".wav"), "");
  EXPECT_EQ(list_tree_folder((root / "many").string()).size(), 300u);
  EXPECT_EQ(count_folder_files((root / "many").string()), 350u);
  EXPECT_TRUE(list_tree_folder((root / "missing").string()).empty());

  jobs::JobRunner runner;
  LibraryScanCache cache;
  EXPECT_FALSE(cache.tree(runner, {root.string(), (root / "zeta").string()}, 0));
  runner.wait_idle();
  auto t = cache.tree(runner, {(root / "zeta").string(), root.string()}, 0);  // same set, any order
  ASSERT_TRUE(t);
  // The result is keyed by the folder paths as they were passed in, one listing for each.
  EXPECT_EQ(t->at((root / "zeta").string()).size(), 2u);
  EXPECT_FALSE(cache.busy());
}

}  // namespace
}  // namespace wd::frame_reel
