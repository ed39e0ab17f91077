// The panel's library state: load and dirty saves, the view state pruned against the disk and put
// back only when it changed, clips and compositions added and updated, and the voice sources.
#include <gtest/gtest.h>

#include "frame_reel/library.hpp"
#include "frame_reel/voices.hpp"
#include "reel_test_support.hpp"

namespace wd::frame_reel {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A save answers in two layers: an empty optional means nothing was written because nothing
// changed, while a held bool tells whether the write worked. Hence the checks for false before the
// first clip and for both layers after it.
TEST(LibraryState, MissingFileThenFirstChangeSaves) {
  TempDir dir(true);
  ReelLibrary lib;
  EXPECT_TRUE(lib.library().store.folders.empty());
  EXPECT_FALSE(lib.put_back_library());  // nothing changed: no file
  EXPECT_FALSE(fs::exists(dir.data_file(kReelStoreFile)));
  add_clip(lib.library(), "Intro", {"/m/a.wav", 100, 900});
  auto saved = lib.put_back_library();
  ASSERT_TRUE(saved && *saved);
  EXPECT_FALSE(lib.library().dirty);
  auto back = load_library_state();
  ASSERT_EQ(back.store.clips.size(), 1u);
  // Adding a clip also selects it, and the selection is stored by id, so it still points at the
  // same clip after a reload.
  EXPECT_EQ(back.store.selected_clip, back.store.clips[0].id);
  EXPECT_EQ(back.store.clips[0].end_ms, 900u);
}

// The old layout holds one strip_prefix, a filter_and flag and a flat filter list. Loading trims "
// take_ " into a one-entry prefix list, turns filter_and false into an Or root, and hangs both
// filters under that root.
TEST(LibraryState, OlderPrefsMigrateAndLeaveTheFileWithTheNextChange) {
  TempDir dir(true);
  testing::write_file(dir.data_file(kReelStoreFile),
                      R"({"prefs":{"strip_prefix":"  take_ ","filter_and":false,
                          "filters":[{"id":4,"op":"Contains","value":"a"},{"id":7,"op":"IsEmpty","value":""}]}})");
  auto st = load_library_state();
  // Migrating does not mark the state dirty, so merely loading an old file leaves it untouched on
  // disk. The test sets the flag by hand to stand for the next real change.
  EXPECT_FALSE(st.dirty);
  EXPECT_EQ(st.store.prefs.strip_prefixes, std::vector<std::string>{"take_"});
  EXPECT_EQ(st.store.prefs.filter_root.combine, lists::FilterCombine::Or);
  EXPECT_EQ(st.store.prefs.filter_root.children.size(), 2u);
  // The largest stored id is 7, so a new node needs at least 8 to stay unique in the tree.
  EXPECT_GE(st.store.prefs.next_filter_id, 8u);
  st.dirty = true;
  ASSERT_TRUE(*save_library_state(st));
  const auto text = testing::read_file(dir.data_file(kReelStoreFile));
  // The closing quote is part of the search text, so the longer name strip_prefixes does not match
  // by mistake.
  EXPECT_EQ(text.find("strip_prefix\""), std::string::npos);
  EXPECT_EQ(text.find("\"filters\""), std::string::npos);
}

TEST(LibraryState, AFailedSaveKeepsTheLibraryDirty) {
  TempDir dir(true);
  fs::create_directories(dir.data());
  fs::create_directories(dir.data_file(kReelStoreFile));  // a folder where the file goes
  ReelLibraryState st;
  add_composition(st, "Mix", {{"/m/a.wav", 0, 10}});
  auto r = save_library_state(st);
  // The save was attempted, so the optional is filled, and the held false reports the failure. The
  // dirty flag has to survive, or the unsaved composition would no longer count as a pending
  // change.
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(st.dirty);
}

TEST(LibraryState, UpdatesActOnTheSelection) {
  ReelLibraryState st;
  update_clip(st, {"/m/a.wav", 1, 2});  // nothing selected: added
  ASSERT_EQ(st.store.clips.size(), 1u);
  // The clip added above became the selection, so this call replaces it in place and the count
  // stays at one.
  update_clip(st, {"/m/b.wav", 3, 4});
  ASSERT_EQ(st.store.clips.size(), 1u);
  EXPECT_EQ(st.store.clips[0].path, "/m/b.wav");
  add_composition(st, "C", {});
  // A composition may start without spans. The update fills the selected one and adds no second.
  update_composition(st, {{"/m/x.wav", 0, 5}});
  ASSERT_EQ(st.store.compositions.size(), 1u);
  EXPECT_EQ(st.store.compositions[0].spans.size(), 1u);
}

TEST(ViewState, PrunedAgainstTheDiskAndWrittenOnlyWhenChanged) {
  TempDir dir(true);
  const auto media = dir.root() / "media";
  testing::write_file(media / "keep.wav", "x");
  testing::write_file(media / "gone.wav", "x");
  fs::create_directories(media / "open");
  fs::create_directories(media / "removed");
  ReelUiPersist ui;
  ui.carousel_selected = {(media / "gone.wav").string(), (media / "keep.wav").string()};
  ui.tree_expanded = {(media / "open").string(), (media / "removed").string()};
  ui.tree_file = (media / "open").string();  // a folder survives: only existence counts
  ui.slicer.path = "/somewhere.wav";
  fs::create_directories(dir.data());
  // The view file is written while all four paths exist and two are deleted afterwards, so the
  // library meets stale entries when it loads.
  testing::write_file(dir.data_file(kReelUiFile), write_reel_ui(ui));
  fs::remove(media / "gone.wav");
  fs::remove(media / "removed");

  ReelLibrary lib;
  EXPECT_EQ(lib.view().carousel.size(), 1u);
  EXPECT_EQ(lib.view().expanded.size(), 1u);
  EXPECT_EQ(lib.view().tree_file, (media / "open").string());
  EXPECT_TRUE(lib.view().show_audio);
  EXPECT_FALSE(lib.view().types_open);

  auto first = lib.put_back_view();
  ASSERT_TRUE(first && *first);  // the vanished paths are written out
  auto stored = load_reel_ui();
  EXPECT_EQ(stored.carousel_selected, std::vector<std::string>{(media / "keep.wav").string()});
  EXPECT_EQ(stored.tree_expanded, std::vector<std::string>{(media / "open").string()});
  EXPECT_EQ(stored.slicer.path, "/somewhere.wav");  // passed through
  EXPECT_FALSE(lib.put_back_view());                // unchanged: nothing written

  testing::write_file(media / "b.wav", "x");
  testing::write_file(media / "a.wav", "x");
  // Inserted as b, then a. The stored list comes back in path order, so equal selections give the
  // same file whatever the order of clicks.
  lib.view().carousel.insert((media / "b.wav").string());
  lib.view().carousel.insert((media / "a.wav").string());
  ASSERT_TRUE(lib.put_back_view());
  EXPECT_EQ(load_reel_ui().carousel_selected,
            (std::vector<std::string>{(media / "a.wav").string(), (media / "b.wav").string(),
                                      (media / "keep.wav").string()}));
}

TEST(VoiceSources, AddSelectCleanAndRemove) {
  TempDir dir(true);
  const auto a = dir.root() / "a.wav", b = dir.root() / "b.wav";
  testing::write_file(a, "x");
  testing::write_file(b, "x");
  // The answer tells whether the path was already listed: false for the first pick, true for the
  // repeat. Each pick also makes its path the selected one.
  EXPECT_FALSE(pick_voice_source(a.string()));
  EXPECT_TRUE(pick_voice_source(a.string()));
  EXPECT_FALSE(pick_voice_source(b.string()));
  EXPECT_EQ(voice_source_paths(), (std::vector<std::string>{a.string(), b.string()}));
  EXPECT_EQ(selected_voice_source(), b.string());
  select_voice_source(a.string());
  EXPECT_EQ(selected_voice_source(), a.string());
  // Selecting a path that is not in the list changes nothing, so the earlier selection stands.
  select_voice_source((dir.root() / "unlisted.wav").string());
  EXPECT_EQ(selected_voice_source(), a.string());

  // A missing file added twice is new both times: the second add drops the first entry.
  const auto missing = (dir.root() / "missing.wav").string();
  EXPECT_FALSE(pick_voice_source(missing));
  EXPECT_FALSE(pick_voice_source(missing));

  fs::remove(a);
  // Selecting a source whose file has vanished drops it from the list. The selection becomes empty
  // and does not jump to the remaining b.wav.
  select_voice_source(a.string());
  EXPECT_EQ(voice_source_paths(), std::vector<std::string>{b.string()});
  EXPECT_FALSE(selected_voice_source());
  EXPECT_EQ(load_voice_sources().selected, std::nullopt);  // the cleaning saved

  remove_voice_source(b.string());
  EXPECT_TRUE(voice_source_paths().empty());
  // Removing an unlisted path is no error, and an emptied list still keeps its file on disk.
  remove_voice_source("/not/listed.wav");
  EXPECT_TRUE(fs::exists(dir.data_file(kVoiceSourcesFile)));
}

}  // namespace
}  // namespace wd::frame_reel
