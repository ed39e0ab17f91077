// FrameReel's panel in the headless fixture: folders dropped on the folder list, the tree's
// deletion request carried out, carousel picks opening the slicer, the slicer's range stored as
// a clip, the snapshot lists emptied by a new carousel selection once the user agrees, and the
// job poll's history.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "frame_reel/edit_state.hpp"
#include "frame_reel/records.hpp"
#include "frame_reel/voices.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "platform/platform.hpp"
#include "reel_fixture.hpp"
#include "panels/frame_reel/panel.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "support/program_on_path.hpp"
#include "wd/drops.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/paint.hpp"
#include "wd/textures.hpp"
#include "workspace/export_history.hpp"

namespace fs = std::filesystem;
namespace rg = wd::frame_reel_gui;
namespace fr = wd::frame_reel;

namespace {

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Two seconds of 8 kHz mono silence.
void write_wav(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const std::uint32_t rate = 8000, bytes = rate * 2 * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out << "data";
  u32(bytes);
  out << std::string(bytes, '\0');
}

struct Panel : rg::test::ReelPanel {
  Panel() { frame(); }
  template <class F>
  bool until(F done) {
    return ReelPanel::until(done, 120);
  }
  // A point inside the carousel card of a file: its name is the rightmost run of that text left
  // of the secondary pane (the rail's tree shows the same names, the Scripts page the slicer's).
  std::optional<ImVec2> card(std::string_view name) {
    const auto secondary = h.find_text("Scripts");
    const float limit = secondary ? secondary->pos.x - 20 : 1e9f;
    std::optional<ImVec2> at;
    for (const auto& t : h.drawn_texts())
      if (t.text == name && t.pos.x < limit && (!at || t.pos.x > at->x)) at = ImVec2(t.pos.x + 4, t.pos.y - 30);
    return at;
  }
  // Drops paths where the folder list shows its empty text.
  void drop_on_folders(std::vector<std::string> paths) {
    const auto at = h.find_text("No folders yet");
    ASSERT_TRUE(at) << "the folder list is not drawn";
    wd::drops::push(std::move(paths), ImVec2(at->pos.x + 4, at->pos.y + 4));
    frame();
  }
};

TEST(FrameReelPanel, DroppedFoldersAreAddedInOrderOnceAndFilesAreRefused) {
  Panel p;
  fs::create_directories(p.media() / "a");
  fs::create_directories(p.media() / "b");
  touch(p.media() / "c.wav");

  p.drop_on_folders({(p.media() / "a").string(), (p.media() / "c.wav").string(), (p.media() / "b").string()});
  ASSERT_EQ(p.store().folders.size(), 2u);
  EXPECT_EQ(p.store().folders[0].path, (p.media() / "a").string());
  EXPECT_EQ(p.store().folders[1].path, (p.media() / "b").string());
  EXPECT_NE(p.store().folders[0].id, p.store().folders[1].id);
  // Written to the library file within the frame.
  EXPECT_EQ(fr::load_reel_store().folders.size(), 2u);

  // The same folder again (with a trailing slash) adds nothing; only a file sets the status line.
  wd::drops::push({(p.media() / "a").string() + "/"}, ImVec2(0, 0));
  p.h.frame([&] {
    EXPECT_FALSE(rg::add_dropped_folders(p.state, {(p.media() / "a").string() + "/"}));
    EXPECT_FALSE(rg::add_dropped_folders(p.state, {(p.media() / "c.wav").string()}));
  });
  EXPECT_EQ(p.store().folders.size(), 2u);
  EXPECT_EQ(p.state.status, "FrameReel: Drop a folder, not a file");

  // The Add folder window's drop box, with nothing dragged, asks for a folder; "Release to add"
  // is not said while no files hover.
  p.state.folders_list.new_open = true;
  p.frame();
  p.frame();
  EXPECT_TRUE(p.h.find_text("Drag & drop a folder"));
  EXPECT_FALSE(p.h.find_text("Release to add"));
}

TEST(FrameReelPanel, CarouselPickOpensTheSlicerWhoseRangeBecomesAClip) {
  Panel p;
  touch(p.media() / "take_2.wav");
  touch(p.media() / "take_10.wav");
  touch(p.media() / "sub" / "take_1.mp4");
  touch(p.media() / "readme.txt");
  p.drop_on_folders({p.media().string()});
  // The list selects its first folder; the listing comes from a job.
  ASSERT_TRUE(p.until([&] {
    const auto listed = rg::carousel_files(p.state);
    return listed && listed->size() == 3 && p.card("take_10.wav") && p.card("take_10.wav")->x > 400;
  }));
  const auto files = rg::carousel_files(p.state);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 3u);  // the text file is no media
  EXPECT_EQ(fs::path((*files)[0]).filename(), "take_1.mp4");
  EXPECT_EQ(fs::path((*files)[2]).filename(), "take_10.wav");

  const auto card = p.card("take_2.wav");
  ASSERT_TRUE(card);
  p.h.click(*card, p.body());
  const std::string take2 = (p.media() / "take_2.wav").string();
  EXPECT_EQ(p.view().carousel, (std::unordered_set<std::string>{take2}));
  EXPECT_EQ(p.state.slicer.path, take2);

  // In after out pulls out along; out before in pulls in along; an empty range makes no clip.
  rg::slicer_set_out(p.state, 3000);
  rg::slicer_set_in(p.state, 4000);
  EXPECT_EQ(p.state.slicer.end_ms, 4000u);
  EXPECT_FALSE(rg::slicer_add_clip(p.state));
  rg::slicer_set_in(p.state, 1200);
  rg::slicer_set_out(p.state, 800);
  EXPECT_EQ(p.state.slicer.start_ms, 800u);
  rg::slicer_set_out(p.state, 2500);
  ASSERT_TRUE(rg::slicer_add_clip(p.state));
  p.frame();
  const fr::ReelStore stored = fr::load_reel_store();
  ASSERT_EQ(stored.clips.size(), 1u);
  EXPECT_EQ(stored.clips[0].path, take2);
  EXPECT_EQ(stored.clips[0].start_ms, 800u);
  EXPECT_EQ(stored.clips[0].end_ms, 2500u);
  EXPECT_EQ(stored.selected_clip, stored.clips[0].id);

  // Another pick would change the selection the clip was made under: the user is asked first,
  // and the clip stays (with the selection and the slicer's file as they were) when the answer is no.
  const std::string take10 = (p.media() / "take_10.wav").string();
  const auto other = p.card("take_10.wav");
  ASSERT_TRUE(other);
  p.h.click(*other, p.body());
  EXPECT_EQ(p.state.slicer.path, take2) << "the slicer waits for the answer";
  p.frame();
  ASSERT_TRUE(p.h.find_text("Discard 1 clips and 0 compositions?")) << "no question asked";
  EXPECT_EQ(p.store().clips.size(), 1u);
  p.frame();  // a new window shows from its second frame
  const auto keep = p.h.find_text("Cancel", false);
  ASSERT_TRUE(keep);
  p.h.click(ImVec2(keep->pos.x + 4, keep->pos.y + 4), p.body());
  p.frame();
  EXPECT_FALSE(p.h.find_text("Discard 1 clips and 0 compositions?"));
  EXPECT_EQ(p.view().carousel, (std::unordered_set<std::string>{take2}));
  EXPECT_EQ(p.store().clips.size(), 1u);
  EXPECT_EQ(fr::load_reel_store().clips.size(), 1u);
  EXPECT_EQ(p.state.slicer.path, take2);

  // Asked again and answered yes: the lists are emptied and saved so, and the slicer opens the
  // file picked.
  p.h.click(*p.card("take_10.wav"), p.body());
  p.frame();
  p.frame();
  const auto discard = p.h.find_text("Discard", false);
  ASSERT_TRUE(p.h.find_text("Discard 1 clips and 0 compositions?"));
  std::optional<ImVec2> yes;
  for (const auto& t : p.h.drawn_texts())
    if (t.text == "Discard" && (!yes || t.pos.y > yes->y)) yes = ImVec2(t.pos.x + 4, t.pos.y + 4);
  ASSERT_TRUE(yes && discard);
  p.h.click(*yes, p.body());
  p.frame();
  EXPECT_TRUE(p.store().clips.empty());
  EXPECT_TRUE(fr::load_reel_store().clips.empty());
  EXPECT_EQ(p.view().carousel, (std::unordered_set<std::string>{take10}));
  EXPECT_EQ(p.state.slicer.path, take10);

  // Audio switched off in the Types window leaves the video alone in the carousel.
  p.view().types_open = true;
  p.frame();
  p.frame();  // a window fitted to its content shows from its second frame
  const auto audio = p.h.find_text("Audio", false);
  ASSERT_TRUE(audio);
  p.h.click(ImVec2(audio->pos.x + 4, audio->pos.y + 4), p.body());
  EXPECT_FALSE(p.view().show_audio);
  ASSERT_TRUE(p.until([&] {
    const auto listed = rg::carousel_files(p.state);
    return listed && listed->size() == 1 && fs::path(listed->front()).filename() == "take_1.mp4";
  }));
}

// A cut-off MP4 made by ffmpeg: picked in the carousel, its card and the status line say why it
// cannot be read, in the demuxer's words.
TEST(FrameReelPanel, UnreadableMediaSayWhyOnTheCardAndInTheStatusLine) {
  if (!wd::platform::find_program("ffmpeg") || !wd::platform::find_program("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  Panel p;
  fs::create_directories(p.media());
  const fs::path good = p.media() / "good.mp4";
  wd::platform::ProcessSpec spec;
  spec.argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2",
               "-c:v", "libx264", good.string()};
  ASSERT_TRUE(wd::platform::run_process(spec));
  std::ifstream in(good, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(p.media() / "cut.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  fs::remove(good);
  p.drop_on_folders({p.media().string()});
  // The card is clicked once the carousel lists the file and the card stays put from one frame to
  // the next (a busy machine may still be laying the carousel out when the card first shows).
  std::optional<ImVec2> at;
  ASSERT_TRUE(p.until([&] {
    const auto listed = rg::carousel_files(p.state);
    const auto before = p.card("cut.mp4");
    p.frame();
    at = p.card("cut.mp4");
    return listed && listed->size() == 1 && before && at && before->x == at->x && before->y == at->y;
  }));
  p.h.click(*at, p.body());
  ASSERT_TRUE(p.until([&] { return p.state.status.find("Cannot read") != std::string::npos; })) << p.state.status;
  EXPECT_EQ(p.state.status.rfind("FrameReel: Cannot read cut.mp4: moov atom not found", 0), 0u) << p.state.status;
  p.frame();
  EXPECT_TRUE(p.h.find_text("moov atom not found", false)) << "the card says why";
}

TEST(FrameReelPanel, SlicerSpanCoversAFreshFileAndInOutStayWithinIt) {
  Panel p;
  const fs::path wav = p.media() / "tone.wav";
  write_wav(wav);
  p.drop_on_folders({p.media().string()});
  ASSERT_TRUE(p.until([&] {
    const auto listed = rg::carousel_files(p.state);
    return listed && listed->size() == 1;
  }));
  rg::toggle_carousel(p.state, wav.string(), false);
  wd::mem::memory().insert<std::size_t>(wd::panels::content_tabs_id("frame_reel_primary"), 1);
  // The first frames measure the file: the span becomes the whole file.
  ASSERT_TRUE(p.until([&] { return p.state.slicer.end_ms == 2000; }));
  EXPECT_EQ(p.state.slicer.start_ms, 0u);
  EXPECT_EQ(p.state.slicer.duration_ms, 2000u);
  EXPECT_TRUE(p.h.find_text("0:02.0", false));
  rg::slicer_set_in(p.state, 500);
  EXPECT_EQ(p.state.slicer.start_ms, 500u);
  // An out point past the end stops at the file's length.
  rg::slicer_set_out(p.state, 9000);
  EXPECT_EQ(p.state.slicer.end_ms, 2000u);
  p.frame();
  EXPECT_TRUE(p.h.find_text("Mark audio playback ranges here; they appear in the Snapshot clip list.", false));
}

TEST(FrameReelPanel, SubtitleLaneUnderTheMeterListsTheSidecarCuesAndSeeksWithinTheSpan) {
  Panel p;
  const fs::path wav = p.media() / "tone.wav";
  write_wav(wav);
  std::ofstream(p.media() / "tone.srt") << "1\r\n00:00:00,100 --> 00:00:00,900\r\nHello <i>there</i>\r\n\r\n"
                                          "2\r\n00:00:01,200 --> 00:00:01,800\r\nSecond\r\nline\r\n";
  p.drop_on_folders({p.media().string()});
  ASSERT_TRUE(p.until([&] {
    const auto listed = rg::carousel_files(p.state);
    return listed && listed->size() == 2;  // the subtitle file is listed too
  }));
  rg::toggle_carousel(p.state, wav.string(), false);
  wd::mem::memory().insert<std::size_t>(wd::panels::content_tabs_id("frame_reel_primary"), 1);
  ASSERT_TRUE(p.until([&] { return p.state.slicer.end_ms == 2000; }));
  rg::slicer_set_in(p.state, 500);
  p.frame();
  // Each row: the cue's start, then its text on one line without tags.
  const auto first = p.h.find_text("Hello there", false);
  const auto second = p.h.find_text("Second line", false);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->text.rfind("0:00.100 ", 0), 0u) << first->text;
  EXPECT_EQ(second->text.rfind("0:01.200 ", 0), 0u) << second->text;
  EXPECT_GT(second->pos.y, first->pos.y);
  EXPECT_FALSE(p.h.find_text("No subtitles. Generate an SRT for this file in Scripts.", false));

  // A cue before the span's start seeks to the start; one inside it seeks to the cue.
  p.h.click(ImVec2(second->pos.x + 4, second->pos.y + 4), p.body());
  EXPECT_EQ(p.state.slicer.playhead_ms, 1200u);
  p.frame();
  const auto current = p.h.find_text("Second line", false);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->colour, wd::palette::kText) << "the cue under the playhead is drawn in the text colour";
  p.h.click(ImVec2(first->pos.x + 4, first->pos.y + 4), p.body());
  EXPECT_EQ(p.state.slicer.playhead_ms, 500u);

  // Without the subtitle file the lane shows its hint.
  fs::remove(p.media() / "tone.srt");
  p.frame();
  EXPECT_TRUE(p.h.find_text("No subtitles. Generate an SRT for this file in Scripts.", false));
  EXPECT_FALSE(p.h.find_text("Second line", false));
}

TEST(FrameReelPanel, MeterAndSubtitleLaneShareTheRoomAboveTheCardStrip) {
  struct Row {
    float available, meter, lane;
  };
  // Where the pane is short the meter and the lane keep their least heights and the view scrolls.
  for (const Row& r : {Row{1000, 72, 764}, Row{400, 72, 164}, Row{300, 72, 124}, Row{200, 72, 124}, Row{100, 72, 124},
                       Row{0, 72, 124}}) {
    const auto got = rg::meter_and_lane_heights(r.available);
    EXPECT_FLOAT_EQ(got.meter, r.meter) << r.available;
    EXPECT_FLOAT_EQ(got.lane, r.lane) << r.available;
  }
}

// On a small screen the slicer's lane still gets room for a sidecar's three cues (the view
// scrolls down to it, which the window shows by hand).
TEST(FrameReelPanel, SubtitleLaneKeepsRoomForThreeCuesOnASmallScreen) {
  for (const ImVec2 display : {ImVec2(1024, 700), ImVec2(1280, 800)}) {
    SCOPED_TRACE(display.x);
    rg::test::ReelPanel p(display);
    const fs::path wav = p.media() / "tone.wav";
    write_wav(wav);
    std::ofstream(p.media() / "tone.srt") << "1\n00:00:00,100 --> 00:00:00,500\nCue one\n\n"
                                            "2\n00:00:00,600 --> 00:00:01,000\nCue two\n\n"
                                            "3\n00:00:01,100 --> 00:00:01,500\nCue three\n";
    p.add_media_folder();
    ASSERT_TRUE(p.until([&] {
      const auto listed = rg::carousel_files(p.state);
      return listed && listed->size() == 2;
    }));
    rg::toggle_carousel(p.state, wav.string(), false);
    p.primary_tab(1);
    ASSERT_TRUE(p.until([&] { return p.state.slicer.end_ms == 2000; }));
    p.frame();
    ImGui::SetCurrentContext(p.h.context());
    const ImGuiWindow* lane = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::string_view(w->Name).find("/reel_sub_") != std::string_view::npos) lane = w;
    ASSERT_TRUE(lane) << "the lane is drawn";
    EXPECT_GE(lane->Size.y, 3 * 36.f) << "three cue rows";
  }
}

// A file added to the library folder reaches the carousel whenever the tree reads the folder
// again (a folder opened), and when the folder is picked again in the folder list.
TEST(FrameReelPanel, CarouselFollowsTheFolderWhenTheTreeDoes) {
  Panel p;
  write_wav(p.media() / "a.wav");
  write_wav(p.media() / "sub" / "inner.wav");
  fs::create_directories(p.media() / ".." / "other");
  p.drop_on_folders({p.media().string()});
  p.drop_on_folders({(p.media() / ".." / "other").lexically_normal().string()});
  p.store().selected_folder = p.store().folders.front().path == p.media().string() ? p.store().folders.front().id
                                                                                    : p.store().folders.back().id;
  auto listed = [&](const char* name) {
    const auto files = rg::carousel_files(p.state);
    return files && std::find(files->begin(), files->end(), (p.media() / name).string()) != files->end();
  };
  ASSERT_TRUE(p.until([&] { return listed("a.wav") && p.h.find_text("sub").has_value(); }));
  // A file added meanwhile shows by itself: the folder is watched.
  write_wav(p.media() / "b.wav");
  EXPECT_TRUE(p.until([&] { return listed("b.wav"); }));

  // Opening a folder in the tree reads the folder again: the carousel follows.
  const auto chevron = p.h.find_text(wd::paint::utf8(0xE06F));
  ASSERT_TRUE(chevron);
  p.h.click(ImVec2(chevron->pos.x + 2, chevron->pos.y + 6), p.body());
  ASSERT_TRUE(p.until([&] { return p.h.find_text("inner.wav").has_value(); }));
  EXPECT_TRUE(p.ReelPanel::until([&] { return listed("b.wav"); }, 20));

  // Picked again in the folder list after another folder, the folder is read afresh.
  write_wav(p.media() / "c.wav");
  const std::string media_id = *p.store().selected_folder;
  for (const auto& f : p.store().folders)
    if (f.id != media_id) p.store().selected_folder = f.id;
  p.frame();
  p.frame();
  p.h.click(p.h.find_text("media")->pos, p.body());
  ASSERT_EQ(p.store().selected_folder, media_id);
  EXPECT_TRUE(p.ReelPanel::until([&] { return listed("c.wav"); }, 20));
}

TEST(FrameReelPanel, TreeNameSelectsChevronExpandsAndTrashOnlyAsks) {
  Panel p;
  touch(p.media() / "sub" / "inner.wav");
  touch(p.media() / "top.wav");
  p.drop_on_folders({p.media().string()});
  ASSERT_TRUE(p.until([&] { return p.h.find_text("sub").has_value(); }));
  const std::string sub = (p.media() / "sub").string();

  auto name = p.h.find_text("sub");
  p.h.click(ImVec2(name->pos.x + 4, name->pos.y + 6), p.body());
  EXPECT_EQ(p.view().tree_file, sub);
  EXPECT_FALSE(p.view().expanded.contains(sub));  // selecting a folder does not open it

  const auto chevron = p.h.find_text(wd::paint::utf8(0xE06F));
  ASSERT_TRUE(chevron);
  p.h.click(ImVec2(chevron->pos.x + 2, chevron->pos.y + 6), p.body());
  EXPECT_TRUE(p.view().expanded.contains(sub));
  EXPECT_EQ(p.view().tree_file, sub);
  ASSERT_TRUE(p.until([&] { return p.h.find_text("inner.wav").has_value(); }));

  // The trash at the row's right end leaves a request and deletes nothing. Listing jobs may
  // still move the rows, so the pointer follows the row until its trash shows on that row. The
  // file's name shows on a card too: the tree's row is the one in line with the folder's.
  const auto tree_row = [&]() -> std::optional<wd::test::DrawnText> {
    const auto folder = p.h.find_text("sub");
    if (!folder) return std::nullopt;
    for (const auto& t : p.h.drawn_texts())
      if (t.text == "top.wav" && std::abs(t.pos.x - folder->pos.x) < 2.0f) return t;
    return std::nullopt;
  };
  // A listing that lands between finding the trash and pressing it moves the rows under the
  // pointer; a press that reached another row's trash is put back and tried again.
  const std::string top = (p.media() / "top.wav").string();
  for (int clicks = 0; clicks < 10 && !(p.view().pending_delete && p.view().pending_delete->path == top); ++clicks) {
    p.view().pending_delete.reset();
    std::optional<wd::test::DrawnText> trash;
    for (int tries = 0; tries < 50 && !trash; ++tries) {
      name = tree_row();
      ASSERT_TRUE(name);
      p.h.move_mouse(ImVec2(name->pos.x, name->pos.y + 6));
      p.frame();
      const auto row = tree_row();
      if (!row || std::abs(row->pos.y - name->pos.y) > 0.5f) continue;
      for (const auto& t : p.h.drawn_texts())
        if (t.text == wd::paint::utf8(0xE18E) && std::abs(t.pos.y - row->pos.y) < 6.0f) trash = t;
    }
    ASSERT_TRUE(trash);
    p.h.click(ImVec2(trash->pos.x + 3, trash->pos.y + 6), p.body());
  }
  ASSERT_TRUE(p.view().pending_delete);
  EXPECT_EQ(p.view().pending_delete->path, top);
  EXPECT_FALSE(p.view().pending_delete->is_folder);
  EXPECT_TRUE(fs::exists(p.media() / "top.wav"));
  EXPECT_TRUE(fs::exists(p.media() / "sub" / "inner.wav"));
  EXPECT_EQ(p.view().tree_file, sub);

  // The confirm window holds both its buttons (the Delete button takes the rest of its row);
  // Cancel closes it and keeps the file.
  p.frame();
  p.frame();  // a new window shows from its second frame
  const auto cancel = p.h.find_text("Cancel");
  ASSERT_TRUE(cancel) << "Cancel lies outside the window";
  ASSERT_TRUE(p.h.find_text("Delete"));
  EXPECT_TRUE(p.h.find_text("Delete File `top.wav`?", false)) << "one file is a file, not Files";
  p.h.click(ImVec2(cancel->pos.x + 4, cancel->pos.y + 4), p.body());
  p.frame();
  EXPECT_FALSE(p.view().pending_delete);
  EXPECT_TRUE(fs::exists(p.media() / "top.wav"));
}

TEST(FrameReelPanel, ConfirmedFolderDeletionClearsWhatLayUnderIt) {
  Panel p;
  touch(p.media() / "keep.wav");
  touch(p.media() / "gone" / "x.wav");
  touch(p.media() / "gone_too.wav");  // a name that only starts like the folder
  p.drop_on_folders({p.media().string()});
  const std::string gone = (p.media() / "gone").string(), x = (p.media() / "gone" / "x.wav").string();
  const std::string sibling = (p.media() / "gone_too.wav").string();
  p.view().carousel = {x, sibling};
  p.view().expanded = {gone};
  p.view().tree_file = x;
  p.view().pending_delete = fr::PendingDeletion{gone, true};
  const auto before = p.state.jobs.library_generation();
  rg::confirm_pending_deletion(p.state);
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(sibling));
  EXPECT_EQ(p.view().carousel, (std::unordered_set<std::string>{sibling}));
  EXPECT_TRUE(p.view().expanded.empty());
  EXPECT_FALSE(p.view().tree_file);
  EXPECT_FALSE(p.view().pending_delete);
  EXPECT_EQ(p.state.jobs.library_generation(), before + 1);
  EXPECT_EQ(p.state.status, "FrameReel: Deleted gone");

  // A path that cannot be removed reports the error and keeps the view.
  p.view().pending_delete = fr::PendingDeletion{(p.media() / "gone" / "nothing").string(), false};
  fs::create_directories(p.media() / "gone");
  touch(p.media() / "gone" / "nothing" / "inside");  // a non-empty folder removed as a file fails
  rg::confirm_pending_deletion(p.state);
  EXPECT_TRUE(fs::exists(p.media() / "gone" / "nothing"));
  EXPECT_EQ(p.view().carousel.size(), 1u);
  EXPECT_EQ(p.state.jobs.library_generation(), before + 1);
  EXPECT_NE(p.state.status.find("FrameReel: "), std::string::npos);
}

// After "Move to folder…" the Scripts tools work on the file where it went: the current media and
// the slicer's file follow it, and the selection no longer names the old place.
TEST(FrameReelPanel, MovedFilesAreFollowedByTheCurrentMedia) {
  Panel p;
  touch(p.media() / "voice.wav");
  touch(p.media() / "other.wav");
  fs::create_directories(p.media() / "done");
  p.drop_on_folders({p.media().string()});
  const std::string voice = (p.media() / "voice.wav").string(), moved = (p.media() / "done" / "voice.wav").string();
  p.view().carousel = {voice};
  rg::set_current_media(p.state, voice);
  ASSERT_EQ(p.state.current_media, voice);
  const auto before = p.state.jobs.library_generation();
  ASSERT_TRUE(rg::start_move_selection(p.state, (p.media() / "done").string()));
  ASSERT_TRUE(p.until([&] { return !p.state.jobs.busy() && !p.state.pending_move; }));
  EXPECT_TRUE(fs::exists(moved));
  EXPECT_EQ(p.state.current_media, moved);
  EXPECT_FALSE(p.view().carousel.contains(voice));
  EXPECT_GT(p.state.jobs.library_generation(), before);
}

// A file added to the open folder from outside shows in the carousel without another folder being
// picked: the folder is watched, and a change lists it again.
TEST(FrameReelPanel, AFileAddedToTheOpenFolderShows) {
  Panel p;
  p.add_media_folder();
  touch(p.media() / "first.wav");
  p.view().show_audio = true;
  auto listed = [&](const char* name) {
    const auto files = rg::carousel_files(p.state);
    return files && std::find(files->begin(), files->end(), (p.media() / name).string()) != files->end();
  };
  ASSERT_TRUE(p.until([&] { return listed("first.wav") && !p.state.scan.busy(); }));
  ASSERT_TRUE(p.until([&] { return p.state.folder_watch.running(); }));
  for (int i = 0; i < 5; ++i) p.frame();
  touch(p.media() / "added.wav");
  EXPECT_TRUE(p.until([&] { return listed("added.wav"); })) << "the new file never showed";
}

TEST(FrameReelPanel, FinishedExportJobRecordsItsFilesAndRaisesTheRefreshCounter) {
  Panel p;
  ASSERT_TRUE(p.state.jobs.start(p.runner, true, true, "Exporting",
                                 [](fr::JobStatusText&, wd::jobs::JobContext&) -> fr::JobOutcome {
                                   return std::string("/tmp/a.wav\n\n  /tmp/b.wav  \n");
                                 }));
  const auto before = p.state.jobs.library_generation();
  ASSERT_TRUE(p.until([&] { return !p.state.jobs.busy(); }));
  const fr::ExportHistoryStore history = fr::load_export_history();
  ASSERT_EQ(history.entries.size(), 2u);
  EXPECT_EQ(history.entries[0].path, "/tmp/a.wav");
  EXPECT_EQ(history.entries[1].path, "/tmp/b.wav");
  EXPECT_EQ(p.state.jobs.library_generation(), before + 1);
  EXPECT_EQ(p.status, "FrameReel: /tmp/a.wav");
}

TEST(FrameReelPanel, SelectedClipExportsAWavListedInHistoryUntilCleared) {
  Panel p;
  const fs::path wav = p.media() / "voice.wav";
  write_wav(wav);
  rg::slicer_open(p.state, wav.string());
  ASSERT_TRUE(p.until([&] { return rg::slicer_duration(p.state).has_value(); }));
  rg::slicer_set_in(p.state, 250);
  rg::slicer_set_out(p.state, 1250);
  ASSERT_TRUE(rg::slicer_add_clip(p.state));
  ASSERT_TRUE(rg::start_selected_export(p.state));
  EXPECT_FALSE(rg::start_selected_export(p.state));  // one job at a time
  ASSERT_TRUE(p.until([&] { return !p.state.jobs.busy(); }));
  const fr::ExportHistoryStore history = fr::load_export_history();
  ASSERT_EQ(history.entries.size(), 1u) << p.status;
  EXPECT_TRUE(fs::exists(history.entries[0].path)) << history.entries[0].path;
  EXPECT_GT(fs::file_size(history.entries[0].path), 44u);

  wd::mem::memory().insert<std::size_t>(wd::panels::content_tabs_id("frame_reel_secondary"), 2);
  p.frame();
  // The row is the shared export card: the name, then the file's size and age, and Show in folder.
  const std::string name = fs::path(history.entries[0].path).filename().string();
  ASSERT_TRUE(p.h.find_text(name)) << name;
  const auto size = fs::file_size(history.entries[0].path);
  const std::string meta = wd::workspace::format_export_size(size) + " · ";
  const auto meta_line = p.h.find_text(meta, false);
  ASSERT_TRUE(meta_line) << meta;
  EXPECT_EQ(meta_line->text, meta + "just now");
  EXPECT_LT(meta_line->size, 12.f);
  // Somewhere right of the name on the card's first line sits the button; hovering shows its tip.
  const auto row = p.h.find_text(name);
  bool tip = false;
  ImGui::SetCurrentContext(p.h.context());
  const float right = ImGui::GetIO().DisplaySize.x;
  for (float x = row->pos.x + 40; x < right && !tip; x += 12) {
    p.h.move_mouse(ImVec2(x, row->pos.y + 10));
    p.frame();
    tip = p.h.find_text("Show in folder").has_value();
  }
  EXPECT_TRUE(tip) << "the row's Show in folder button";
  // A click waits for the opener's answer: a refusal is told with its reason, never as opened.
  {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved_bus = bus ? bus : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no file manager on a bus: the folder goes to the opener
    const wd::testsupport::ProgramOnPath opener(p.media() / "bin", "xdg-open",
                                                "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3");
    p.state.status.clear();
    p.h.click(p.h.io().MousePos, p.body());
    EXPECT_TRUE(p.until([&] { return !p.state.status.empty(); }));
    EXPECT_EQ(p.state.status, "FrameReel: xdg-open: no method available for opening '" +
                            fs::canonical(history.entries[0].path).parent_path().string() + "'");
    if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
  }
  const auto button = p.h.find_text("Clear history");
  ASSERT_TRUE(button);
  p.h.click(ImVec2(button->pos.x + 4, button->pos.y + 4), p.body());
  ASSERT_TRUE(p.state.clear_history_open);
  p.frame();
  std::optional<wd::test::DrawnText> clear;
  for (const auto& t : p.h.drawn_texts())
    if (t.text == "Clear") clear = t;
  ASSERT_TRUE(clear);
  p.h.click(ImVec2(clear->pos.x + 4, clear->pos.y + 4), p.body());
  EXPECT_TRUE(fr::load_export_history().entries.empty());
  EXPECT_EQ(p.status, "FrameReel: Export history cleared");
}

TEST(FrameReelPanel, FolderTakenOutOfTheLibraryTakesItsFilesOutOfTheEditor) {
  Panel p;
  fs::create_directories(p.media() / "b");
  fs::create_directories(p.media() / "bc");
  p.drop_on_folders({(p.media() / "b").string(), (p.media() / "bc").string()});
  ASSERT_EQ(p.store().folders.size(), 2u);
  const std::string in_b = (p.media() / "b" / "x.wav").string(), in_bc = (p.media() / "bc" / "y.wav").string();
  const auto save = [](const fr::EditPersist& ed) { ASSERT_TRUE(fr::EditStateSaver().save(ed).value_or(wd::store::SaveResult{})); };
  fr::EditPersist ed;
  ed.blocks = {fr::Block{1, in_b, in_b, 0, 0, 1000}, fr::Block{2, in_bc, in_bc, 0, 0, 1000}};
  ed.order = {in_b, in_bc};
  ed.selected_block = 1;
  ed.selected_track = in_b;
  save(ed);
  p.view().carousel = {in_b, in_bc};

  const std::vector<std::string> before{(p.media() / "b").string(), (p.media() / "bc").string()};
  p.store().folders.erase(p.store().folders.begin());
  rg::purge_removed_folders(p.state, before);
  fr::EditPersist after = fr::load_edit_state();
  ASSERT_EQ(after.blocks.size(), 1u);  // bc is no part of b
  EXPECT_EQ(after.blocks[0].path, in_bc);
  EXPECT_EQ(after.order, std::vector<std::string>{in_bc});
  EXPECT_FALSE(after.selected_block);
  EXPECT_FALSE(after.selected_track);
  EXPECT_EQ(p.view().carousel, (std::unordered_set<std::string>{in_bc}));

  // The last folder's removal leaves an empty editor at its defaults, with its label width kept.
  after.label_w = 200;
  after.markers.resize(1);
  save(after);
  const std::vector<std::string> rest{(p.media() / "bc").string()};
  p.store().folders.clear();
  rg::purge_removed_folders(p.state, rest);
  const fr::EditPersist empty = fr::load_edit_state();
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_TRUE(empty.markers.empty());
  EXPECT_EQ(empty.label_w, 200.f);
}

TEST(FrameReelPanel, CarouselSelectionMovesIntoAFolderWithoutReplacingAndTheSlicerFileBecomesAVoice) {
  Panel p;
  touch(p.media() / "one.wav");
  touch(p.media() / "two.wav");
  fs::create_directories(p.home.path() / "target");
  std::ofstream(p.home.path() / "target" / "two.wav") << "kept";  // already there: never overwritten
  const std::string one = (p.media() / "one.wav").string(), two = (p.media() / "two.wav").string();
  p.view().carousel = {one, two};
  ASSERT_TRUE(rg::start_move_selection(p.state, (p.home.path() / "target").string()));
  ASSERT_TRUE(p.until([&] { return !p.state.jobs.busy(); }));
  EXPECT_TRUE(fs::exists(p.home.path() / "target" / "one.wav"));
  EXPECT_FALSE(fs::exists(one));
  EXPECT_FALSE(fs::exists(two));
  std::ifstream kept(p.home.path() / "target" / "two.wav");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "kept");
  std::size_t moved = 0;
  for (const auto& e : fs::directory_iterator(p.home.path() / "target")) moved += e.is_regular_file();
  EXPECT_EQ(moved, 3u);  // the second two.wav under a numbered name
  EXPECT_FALSE(rg::start_move_selection(p.state, (p.home.path() / "missing").string()));

  const std::string voice = (p.media() / "voice.wav").string();
  touch(voice);
  rg::slicer_open(p.state, voice);
  rg::use_as_voice_source(p.state);
  EXPECT_EQ(fr::voice_source_paths(), std::vector<std::string>{voice});
  EXPECT_EQ(fr::selected_voice_source(), voice);
  p.frame();
  const auto* badge = wd::panels::find_rail_panel_note("frame_reel", "sources", "voices");
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->text, "1");
}

// The Scripts tools take the file of the view last shown: the slicer's, or the Compositor's active
// clip once the Compositor shows one.
TEST(FrameReelPanel, ScriptsToolsTakeTheCompositorsActiveClip) {
  Panel p;
  write_wav(p.media() / "tone20.wav");
  write_wav(p.media() / "speech.wav");
  p.add_media_folder();
  const std::string tone = (p.media() / "tone20.wav").string(), speech = (p.media() / "speech.wav").string();
  ASSERT_TRUE(p.until([&] {
    const auto listed = rg::carousel_files(p.state);
    return listed && listed->size() == 2;
  }));
  p.view().carousel = {tone, speech};
  p.primary_tab(1);
  ASSERT_TRUE(p.until([&] { return !p.state.slicer.path.empty(); }));
  const std::string sliced = p.state.slicer.path, other = sliced == tone ? speech : tone;
  EXPECT_EQ(p.state.current_media, sliced);
  p.primary_tab(2);
  p.frame();
  const auto at = std::find_if(p.state.comp.clips.begin(), p.state.comp.clips.end(),
                               [&](const rg::CompStripClip& c) { return c.path == other; });
  ASSERT_NE(at, p.state.comp.clips.end());
  p.state.comp.active = static_cast<std::size_t>(at - p.state.comp.clips.begin());
  p.frame();
  p.frame();
  EXPECT_EQ(p.state.current_media, other);
  EXPECT_EQ(p.state.slicer.path, sliced) << "the slicer keeps its own file";
  // Use as voice source takes it too.
  rg::use_as_voice_source(p.state);
  EXPECT_EQ(fr::selected_voice_source(), other);
}

TEST(FrameReelPanel, MediaTimeLabels) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0:00.0"}, {1599, "0:01.5"}, {61000, "1:01.0"}, {3599999, "59:59.9"}, {3600000, "1:00:00.0"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(rg::media_time_label(ms), text) << ms;
}

}  // namespace
