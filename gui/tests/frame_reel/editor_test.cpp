// The composition editor in the headless fixture: two sound files picked on the carousel become
// lanes with their blocks; the toolbar adds markers and captions and splits at the playhead; the
// timeline drags blocks and lanes; the caption window saves a user preset; Play follows the sound
// through SDL's disk driver; the export starts the render job and reports once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "frame_reel/edit_state.hpp"
#include "frame_reel/playback.hpp"
#include "frame_reel/records.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "panels/frame_reel/editor.hpp"
#include "panels/frame_reel/panel.hpp"
#include "platform/platform.hpp"
#include "repaint.hpp"
#include "reel_fixture.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/paint.hpp"
#include "wd/textures.hpp"

namespace fs = std::filesystem;
namespace rg = wd::frame_reel_gui;
namespace fr = wd::frame_reel;

namespace {

// The data folder and SDL's disk audio driver, whose output file the playback tests read.
struct EditorHome : rg::test::ReelHome {
  EditorHome() {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (path() / "sound.raw").c_str(), 1);
  }
};

// `seconds` of a 440 Hz tone, 8 kHz mono 16-bit (its length is read from the header at once).
void write_wav(const fs::path& path, int seconds) {
  fs::create_directories(path.parent_path());
  const std::uint32_t rate = 8000, bytes = rate * 2 * static_cast<std::uint32_t>(seconds);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out << "data";
  u32(bytes);
  for (std::uint32_t i = 0; i < bytes / 2; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * i / rate));
    out.write(reinterpret_cast<const char*>(&v), 2);
  }
}

bool have(const char* tool) { return wd::platform::find_program(tool).has_value(); }

struct Editor {
  EditorHome home;
  wd::test::GuiHarness h{ImVec2(1400, 900)};
  wd::jobs::JobRunner runner;
  rg::test::RecordingUploader uploads;
  wd::textures::TextureCache cache{uploads, runner};
  wd::dialogs::FakeDialogs dialogs;
  std::string status, agent;
  wd::shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  rg::ReelState state{runner};
  fs::path a, b;

  // Two sounds, 4 s and 2 s, picked on the carousel of the selected folder.
  Editor() {
    wd::set_current_lang(h.context(), wd::AppLocale::En);
    a = home.path() / "media" / "a.wav";
    b = home.path() / "media" / "b.wav";
    write_wav(a, 4);
    write_wav(b, 2);
    h.frame([&] {
      auto& lib = rg::reel_library(state).library();
      fr::FolderItem folder;
      folder.id = "folder_1";
      folder.name = "media";
      folder.path = (home.path() / "media").string();
      lib.store.folders.push_back(folder);
      lib.store.selected_folder = folder.id;
      rg::reel_library(state).view().carousel = {a.string(), b.string()};
    });
    EXPECT_TRUE(until([&] { return ed().state.blocks.size() == 2; }));
  }
  ~Editor() {
    runner.shutdown();
  }
  rg::EditorPanel& ed() {
    ImGui::SetCurrentContext(h.context());
    return rg::editor_panel();
  }
  wd::test::Body body() {
    return [this] {
      // The module's pane lays its content out without item spacing.
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
      rg::poll_edit_export(state);
      rg::show_video_editor(state, args);
      ImGui::PopStyleVar();
    };
  }
  void frame() { h.frame(body()); }
  template <class F>
  bool until(F done, int seconds = 120) {
    return h.frames_until(body(), done, std::chrono::seconds(seconds), std::chrono::milliseconds(5));
  }
  // The timeline's edges from its "Mark" row label.
  ImVec2 timeline_origin() {
    frame();
    const auto mark = h.find_text("Mark");
    EXPECT_TRUE(mark);
    return mark ? ImVec2(mark->pos.x - 8, mark->pos.y + mark->size / 2 - 11) : ImVec2(0, 0);
  }
  // The toolbar's n-th button from the left (0-based).
  ImVec2 tool(int n) {
    const ImVec2 o = timeline_origin();
    return ImVec2(o.x + 24.0f * static_cast<float>(n) + 10, o.y - 4 - 10);
  }
  // The transport group's n-th button from the right edge (0-based: zoom level, in, out, back, play).
  ImVec2 transport(int n) {
    const ImVec2 o = timeline_origin();
    const float right = 1400 - 8;
    return ImVec2(right - 24.0f * static_cast<float>(n) - 10, o.y - 4 - 10);
  }
  float lane_y(int i) { return timeline_origin().y + 58 + 28.0f * static_cast<float>(i) + 14; }
  float x_at(std::uint64_t ms) {
    const ImVec2 o = timeline_origin();
    const auto& st = ed().state;
    const float lane_x0 = o.x + st.label_w, width = (1400 - 8) - o.x - st.label_w;
    return lane_x0 + width * static_cast<float>(ms) / 4000.0f;
  }
};

TEST(FrameReelEditor, SourcesBecomeLanesWithTheirBlocks) {
  Editor e;
  const auto& st = e.ed().state;
  EXPECT_EQ(st.order, (std::vector<std::string>{e.a.string(), e.b.string()}));
  ASSERT_EQ(st.blocks.size(), 2u);
  EXPECT_EQ(st.blocks[0].len_ms, 4000u);
  EXPECT_EQ(st.blocks[1].len_ms, 2000u);
  EXPECT_TRUE(e.h.find_text("Audio a.wav"));
  EXPECT_TRUE(e.h.find_text("Audio b.wav"));
  // Written once, with the sources.
  const fr::EditPersist stored = fr::load_edit_state();
  EXPECT_EQ(stored.blocks, st.blocks);
  EXPECT_EQ(stored.source_paths, (std::vector<std::string>{e.a.string(), e.b.string()}));

  // Nothing picked: the empty view, and the stored edit stays.
  e.h.frame([&] { rg::reel_library(e.state).view().carousel.clear(); });
  e.frame();
  EXPECT_TRUE(e.h.find_text("Select audio, video, or images on the carousel."));
  EXPECT_EQ(fr::load_edit_state().blocks.size(), 2u);
}

TEST(FrameReelEditor, AFolderTakenOutOfTheLibraryClearsTheOpenEdit) {
  Editor e;
  e.h.click(e.tool(1), e.body());  // Mark
  ASSERT_EQ(fr::load_edit_state().markers.size(), 1u);
  e.h.frame([&] {
    const std::string folder = (e.home.path() / "media").string();
    rg::reel_library(e.state).library().store.folders.clear();
    rg::purge_removed_folders(e.state, {folder});
  });
  e.frame();
  e.frame();
  EXPECT_TRUE(e.ed().state.markers.empty());
  EXPECT_TRUE(e.ed().state.blocks.empty());
  EXPECT_TRUE(fr::load_edit_state().markers.empty());
}

TEST(FrameReelEditor, ToolbarMarksCaptionsAndSplits) {
  Editor e;
  e.ed().state.playhead_ms = 1000;
  e.h.click(e.tool(1), e.body());  // Mark
  ASSERT_EQ(e.ed().state.markers.size(), 1u);
  EXPECT_EQ(e.ed().state.markers[0].at_ms, 1000u);
  e.h.click(e.tool(5), e.body());  // Caption
  ASSERT_EQ(e.ed().state.cues.size(), 1u);
  EXPECT_EQ(e.ed().state.cues[0].start_ms, 1000u);
  EXPECT_EQ(e.ed().state.cues[0].end_ms, 3000u);
  // Split the selected (first) lane at 1000 ms.
  e.h.click(e.tool(10), e.body());
  const auto& blocks = e.ed().state.blocks;
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].len_ms, 1000u);
  EXPECT_EQ(blocks[2].start_ms, 1000u);
  EXPECT_EQ(blocks[2].source_ms, 1000u);
  EXPECT_EQ(blocks[2].len_ms, 3000u);
  EXPECT_EQ(e.ed().state.selected_block, blocks[2].id);
  // Delete clip takes the right part (the left one keeps its cut length); the first part is then
  // dragged right along its lane.
  e.h.click(e.tool(11), e.body());
  ASSERT_EQ(e.ed().state.blocks.size(), 2u);
  EXPECT_EQ(e.ed().state.blocks[0].len_ms, 1000u);
  e.h.drag(ImVec2(e.x_at(500), e.lane_y(0)), ImVec2(e.x_at(2500), e.lane_y(0)), e.body());
  EXPECT_NEAR(static_cast<double>(e.ed().state.blocks[0].start_ms), 2000.0, 40.0);
  // The grip of the first lane dragged to the second row reorders the lanes.
  e.h.drag(ImVec2(e.timeline_origin().x + 10, e.lane_y(0)), ImVec2(e.timeline_origin().x + 10, e.lane_y(1)), e.body());
  EXPECT_EQ(e.ed().state.order, (std::vector<std::string>{e.b.string(), e.a.string()}));
}

TEST(FrameReelEditor, ArrowKeysNudgeAndShiftKeysReachOutCaptions) {
  Editor e;
  e.ed().state.playhead_ms = 500;
  e.h.press_key(ImGuiKey_RightArrow, e.body());
  EXPECT_EQ(e.ed().state.playhead_ms, 510u);
  e.h.set_mods(false, true);
  e.h.press_key(ImGuiKey_LeftArrow, e.body());
  EXPECT_EQ(e.ed().state.playhead_ms, 0u);  // Shift+Left: 1000 ms back, kept at the start
  // Shift+T reaches the selected caption's end out to the playhead; Shift+R its start back.
  e.ed().state.cues = {{50, 1000, 1500, ""}};
  e.ed().state.selected_cue = 50;
  e.ed().state.playhead_ms = 3000;
  e.h.press_key(static_cast<ImGuiKey>('T'), e.body());
  EXPECT_EQ(e.ed().state.cues[0].end_ms, 3000u);
  e.ed().state.playhead_ms = 200;
  e.h.press_key(static_cast<ImGuiKey>('R'), e.body());
  EXPECT_EQ(e.ed().state.cues[0].start_ms, 200u);
  // With a window open the arrows do nothing.
  e.h.set_mods(false, false);
  e.ed().state.layout_open = true;
  e.h.press_key(ImGuiKey_RightArrow, e.body());
  EXPECT_EQ(e.ed().state.playhead_ms, 200u);
}

TEST(FrameReelEditor, CaptionWindowSavesAUserPreset) {
  Editor e;
  e.h.click(e.tool(8), e.body());  // Caption style
  ASSERT_TRUE(e.ed().state.caption_open);
  e.frame();
  ASSERT_TRUE(e.h.find_text("Classic box"));
  const auto save_as = e.h.find_text("Save as preset");
  ASSERT_TRUE(save_as);
  e.h.click(ImVec2(save_as->pos.x + 4, save_as->pos.y + 4), e.body());
  EXPECT_EQ(e.ed().state.preset_name, "Preset");
  e.ed().state.cue_style.size_px = 30;  // a look of its own
  e.ed().state.preset_name = "Large";
  e.frame();
  // The row's Save is the first "Save" from the top.
  std::optional<wd::test::DrawnText> save;
  for (const auto& t : e.h.drawn_texts())
    if (t.text == "Save" && (!save || t.pos.y < save->pos.y)) save = t;
  ASSERT_TRUE(save);
  e.h.click(ImVec2(save->pos.x + 4, save->pos.y + 4), e.body());
  const auto presets = fr::load_cue_presets().presets;
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0].name, "Large");
  EXPECT_EQ(presets[0].style.size_px, 30);
  EXPECT_EQ(e.ed().state.caption_preset, "user:0");
  e.frame();
  EXPECT_TRUE(e.h.find_text("Large"));
  // Cancel restores the look the window opened with; the preset stays on disk.
  const auto cancel = e.h.find_text("Cancel");
  ASSERT_TRUE(cancel);
  e.h.click(ImVec2(cancel->pos.x + 4, cancel->pos.y + 4), e.body());
  EXPECT_FALSE(e.ed().state.caption_open);
  EXPECT_EQ(e.ed().state.cue_style, fr::CueStyle{});
  EXPECT_EQ(fr::load_cue_presets().presets.size(), 1u);
}

TEST(FrameReelEditor, ZoomWindowAppliesTheChosenLevel) {
  Editor e;
  e.ed().state.playhead_ms = 3000;
  e.h.click(e.transport(0), e.body());  // Zoom level
  ASSERT_TRUE(e.ed().state.zoom_open);
  e.frame();
  e.frame();
  // The six levels come back as one run of text; the third entry follows two of the same width.
  const auto levels = e.h.find_text("1\u00d7", false);
  ASSERT_TRUE(levels);
  const float entry = wd::paint::text_width("1\u00d7", 13) + 4 + 8;
  e.h.click(ImVec2(levels->pos.x + 2 * entry + 5, levels->pos.y + 5), e.body());
  EXPECT_EQ(e.ed().state.zoom_choice, 4.0f);
  const auto apply = e.h.find_text("Apply");
  ASSERT_TRUE(apply);
  e.h.click(ImVec2(apply->pos.x + 4, apply->pos.y + 4), e.body());
  EXPECT_FALSE(e.ed().state.zoom_open);
  EXPECT_EQ(e.ed().state.zoom, 4.0f);
  EXPECT_EQ(e.ed().state.view_start_ms, 2500u);  // 1000 ms centred on the playhead, kept before the end
  // The zoomed timeline has its scroll strip; "Zoom out timeline" goes back one level.
  e.h.click(e.transport(2), e.body());
  EXPECT_EQ(e.ed().state.zoom, 2.0f);
}

TEST(FrameReelEditor, PlayFollowsTheSoundAndPauseStopsIt) {
  if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  Editor e;
  e.h.click(e.transport(4), e.body());  // Play
  ASSERT_TRUE(e.ed().state.playing);
  EXPECT_TRUE(e.until([&] { return e.ed().state.playhead_ms > 300 && !e.ed().state.play_clock; }));
  // While it plays, the editor asks for its frames at the playing pace, not at a display's 60.
  for (int i = 0; i < 5; ++i) {
    wd::clear_repaint_request();
    e.frame();
    const auto asked = wd::asked_repaint_delay();
    ASSERT_TRUE(asked) << "a playing editor asks for its next frame";
    EXPECT_GE(*asked, 1.0 / 30.0 - 1e-9);
  }
  e.h.click(e.transport(4), e.body());  // Pause
  EXPECT_FALSE(e.ed().state.playing);
  EXPECT_FALSE(fr::playback_active());
  const std::uint64_t at = e.ed().state.playhead_ms;
  e.frame();
  EXPECT_EQ(e.ed().state.playhead_ms, at);
  // Back to start returns to where Play was pressed.
  e.h.click(e.transport(3), e.body());
  EXPECT_EQ(e.ed().state.playhead_ms, 0u);
}

TEST(FrameReelEditor, ExportRendersTheEditAndReportsOnce) {
  if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  Editor e;
  const fs::path out = e.home.path() / "out" / "edit";
  fs::create_directories(out.parent_path());
  e.dialogs.answer({out});
  bool started = false;
  e.h.frame([&] { started = rg::start_edit_export(e.state, e.dialogs); });
  ASSERT_TRUE(started);
  ASSERT_EQ(e.dialogs.requests().size(), 1u);
  EXPECT_EQ(e.dialogs.requests()[0].file_name, "edit.mp4");
  ASSERT_TRUE(e.until([&] { return e.state.jobs.busy(); }));
  std::vector<std::string> lines;
  ASSERT_TRUE(e.until(
      [&] {
        e.h.frame([&] {
          rg::poll_reel_job(e.state);
          if (e.state.status_changed) lines.push_back(e.state.status);
          e.state.status_changed = false;
        });
        return !e.state.jobs.busy();
      },
      120));
  e.h.frame([&] { rg::poll_reel_job(e.state); });
  const std::string mp4 = out.string() + ".mp4";
  ASSERT_TRUE(fs::exists(mp4)) << (lines.empty() ? "" : lines.back());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "FrameReel: " + mp4), 1);
  const auto history = fr::load_export_history();
  ASSERT_FALSE(history.entries.empty());
  EXPECT_EQ(history.entries.front().path, mp4);
  wd::platform::ProcessSpec probe;
  probe.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", mp4};
  const auto r = wd::platform::run_process(probe);
  ASSERT_TRUE(r);
  EXPECT_NEAR(std::stod(r->out), 4.0, 0.3);
}

}  // namespace
