// The composition editor's model: lanes and blocks following the carousel's sources, zoom and the
// visible window, the toolbar's edits, caption presets and the small windows' results.
#include <gtest/gtest.h>

#include <map>

#include "frame_reel/editor_model.hpp"

namespace wd::frame_reel {
namespace {

// Checks the editor's model as plain function calls: a test fills a state struct, calls the
// function on it and compares the fields it changed. Sources become lane keys, keys and durations
// become lanes, and lanes become blocks, so later steps depend on what earlier ones left in the
// state. Blocks, captions and markers take their ids from the shared counter next_id, and
// selections refer to those ids rather than to list positions. Times are unsigned milliseconds,
// which makes clamping at zero and at the timeline's end a recurring theme.
const std::string kVid = "/m/clip.mp4", kSnd = "/m/voice.wav", kPic = "/m/still.png";

// Stands in for the real duration lookup. A path missing from the map answers nullopt, which is
// how the tests express a length that is not known yet. The map is captured by value, so the
// callback stays valid after the call that made it.
DurationOf durations(std::map<std::string, std::uint64_t> known) {
  return [known](const std::string& p) -> std::optional<std::uint64_t> {
    const auto it = known.find(p);
    if (it == known.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EditorLanes, KeysFollowTheSourcesAndDropVanishedOnes) {
  EditPersist s;
  s.order = {"/gone.wav", kSnd};
  s.track_names = {{"/gone.wav", "Old"}, {kSnd, "Voice"}};
  const std::vector<EditorSource> sources{{kVid, LaneKind::Video}, {kSnd, LaneKind::Audio}, {kPic, LaneKind::Image}};
  const auto keys = source_lane_keys(sources, [](const std::string& p) { return p == kVid; });
  // The predicate is true for the video alone, and it gets two keys, one marked v and one marked
  // a; other sources use their bare path. The literal is split before "a" because a is a hex
  // digit: "\x01a" would be the single character 0x1A.
  ASSERT_EQ(keys, (std::vector<std::string>{"\x01v" + kVid, "\x01" "a" + kVid, kSnd, kPic}));
  sync_lane_keys(s, keys);
  // The surviving key keeps its place; new ones are appended in source order.
  EXPECT_EQ(s.order, (std::vector<std::string>{kSnd, "\x01v" + kVid, "\x01" "a" + kVid, kPic}));
  EXPECT_EQ(s.track_names, (std::map<std::string, std::string>{{kSnd, "Voice"}}));
}

TEST(EditorLanes, DurationsImagesAndTheTimelineLength) {
  EditPersist s;
  s.order = {kSnd, kPic, "/not/a/source.wav"};
  const std::vector<EditorSource> sources{{kSnd, LaneKind::Audio}, {kPic, LaneKind::Image}};
  // An image beside a 3000 ms sound lasts 5000 ms; beside a 7000 ms one, 7000 ms.
  auto lanes = editor_lanes(s, sources, durations({{kSnd, 3000}}));
  // The third key in the order has no source, so it yields no lane.
  ASSERT_EQ(lanes.size(), 2u);
  EXPECT_EQ(lanes[0].duration_ms, 3000u);
  EXPECT_EQ(lanes[1].kind, LaneKind::Image);
  EXPECT_EQ(lanes[1].duration_ms, 5000u);
  EXPECT_EQ(timeline_length(lanes), 5000u);
  lanes = editor_lanes(s, sources, durations({{kSnd, 7000}}));
  EXPECT_EQ(lanes[1].duration_ms, 7000u);
  // Unknown durations: no length, a one-second timeline.
  lanes = editor_lanes(s, {{kSnd, LaneKind::Audio}}, durations({}));
  EXPECT_EQ(lanes[0].duration_ms, 0u);
  EXPECT_EQ(timeline_length(lanes), 1000u);
}

TEST(EditorLanes, BlocksArePrimedOnceAndFollowTheLanes) {
  EditPersist s;
  std::vector<LaneInfo> lanes{{kSnd, kSnd, 0, LaneKind::Audio}, {kPic, kPic, 5000, LaneKind::Image}};
  sync_editor_blocks(s, lanes);
  // The lane of unknown length waits; the image gets its whole block and becomes selected lane.
  ASSERT_EQ(s.blocks.size(), 1u);
  EXPECT_EQ(s.blocks[0], (Block{1, kPic, kPic, 0, 0, 5000}));
  // Selection goes to the first lane even though it has no block yet.
  EXPECT_EQ(s.selected_track, kSnd);
  EXPECT_EQ(s.next_id, 2u);
  // The sound's length arrives later; the image's automatic 5000 ms block stretches to a longer lane.
  lanes[0].duration_ms = 12000;
  lanes[1].duration_ms = 12000;
  sync_editor_blocks(s, lanes);
  ASSERT_EQ(s.blocks.size(), 2u);
  EXPECT_EQ(s.blocks[0].len_ms, 12000u);
  // The late block takes the next free id and is appended, so list order is order of creation, not
  // lane order.
  EXPECT_EQ(s.blocks[1], (Block{2, kSnd, kSnd, 0, 0, 12000}));
  // A sound lane's lone block cut short stays short (its lane's length is known from the start).
  {
    EditPersist cut;
    cut.blocks = {{1, kSnd, kSnd, 0, 0, 1000}};
    // The primed list records lanes that have already had their automatic block.
    cut.primed = {kSnd};
    sync_editor_blocks(cut, {{kSnd, kSnd, 4000, LaneKind::Audio}});
    EXPECT_EQ(cut.blocks[0].len_ms, 1000u);
  }
  // A deleted block is not brought back; a cut block is not stretched.
  s.blocks.erase(s.blocks.begin());
  // With the image's block erased, the sound's block (id 2) is now at index 0. The image lane is
  // still primed, which is why the next sync leaves it empty.
  s.blocks[0].len_ms = 7000;
  sync_editor_blocks(s, lanes);
  ASSERT_EQ(s.blocks.size(), 1u);
  EXPECT_EQ(s.blocks[0].len_ms, 7000u);
  // A vanished lane takes its blocks, its primed mark and the selections with it.
  s.selected_block = 2;
  // Only the image lane is passed, so the sound counts as vanished. Its block was the last one
  // left, hence the empty list below.
  sync_editor_blocks(s, {lanes[1]});
  EXPECT_TRUE(s.blocks.empty());
  EXPECT_EQ(s.primed, (std::vector<std::string>{kPic}));
  EXPECT_EQ(s.selected_track, kPic);
  EXPECT_FALSE(s.selected_block);
}

TEST(EditorView, ZoomLevelsAndSpans) {
  // Stepping treats a zoom very close to a level as that level: 1.97 goes in to 4, not 2, and 2.03
  // goes out to 1, not 2. A value well between levels, such as 3, steps to its neighbours 4 and 2.
  // Nearest resolves the tie at 3 downwards, and stepping stops at 1 and 32.
  struct Case {
    float zoom, in, out, nearest;
  } cases[] = {
      {1.97f, 4, 1, 2}, {2.03f, 4, 1, 2}, {32, 32, 16, 32}, {1, 2, 1, 1}, {3, 4, 2, 2}, {3.1f, 4, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zoom);
    EXPECT_EQ(zoom_in_level(c.zoom), c.in);
    EXPECT_EQ(zoom_out_level(c.zoom), c.out);
    EXPECT_EQ(nearest_zoom_level(c.zoom), c.nearest);
  }
  // The span is the length divided by the zoom, rounded up: 10000 / 3 gives 3334, and 1 / 32 gives
  // 1, so a short timeline never has an empty view. A zoom below 1 shows the whole length, not
  // more.
  EXPECT_EQ(visible_span(10000, 4), 2500u);
  EXPECT_EQ(visible_span(10000, 3), 3334u);
  EXPECT_EQ(visible_span(1, 32), 1u);
  EXPECT_EQ(visible_span(10000, 0.5f), 10000u);
}

TEST(EditorView, RezoomKeepsThePlayheadInView) {
  // The new start is an anchor minus half the new span, on a 60000 ms timeline. In the second row
  // the old view is 0 to 30000, so the anchor is 30000; zoom 4 spans 15000, and 30000 - 7500 =
  // 22500. In the last row 59000 - 7500 = 51500 is cut to 45000, the last start that still fills
  // the view.
  struct Case {
    std::uint64_t playhead, view_start;
    float from, to;
    std::uint64_t want_start;
  } cases[] = {
      {30000, 0, 1, 2, 15000},      // centred on the playhead
      {59000, 0, 2, 4, 22500},      // playhead right of the view: centred on the view's end (30 000)
      {1000, 40000, 4, 8, 36250},   // left of it: on the view's start
      {59000, 30000, 2, 4, 45000},  // never past the end
  };
  for (const auto& c : cases) {
    EditPersist s;
    s.playhead_ms = c.playhead;
    s.view_start_ms = c.view_start;
    s.zoom = c.from;
    rezoom_centred(s, 60000, c.to);
    EXPECT_EQ(s.view_start_ms, c.want_start) << c.playhead << " " << c.view_start;
    EXPECT_EQ(s.zoom, c.to);
  }
  EditPersist s;
  s.playhead_ms = 99999;
  s.zoom = 40;
  s.view_start_ms = 9000;
  clamp_view(s, 10000);
  EXPECT_EQ(s.playhead_ms, 10000u);
  EXPECT_EQ(s.zoom, 32);
  EXPECT_EQ(s.view_start_ms, 9000u);  // span 313: 9 000 stays reachable
  s.zoom = 4;
  clamp_view(s, 10000);
  // At zoom 4 the span is 2500, so the latest start is 10000 - 2500.
  EXPECT_EQ(s.view_start_ms, 7500u);
}

TEST(EditorToolbar, CaptionsAreAddedAndMovedToThePlayhead) {
  // A new caption is 2000 ms long. At 9500 of 10000 it is shifted back to 8000 to keep that
  // length; a 1500 ms timeline is shorter than a caption, so it is filled from 0.
  struct Case {
    std::uint64_t total, playhead, start, end;
  } cases[] = {{1500, 1000, 0, 1500}, {10000, 9500, 8000, 10000}, {10000, 3000, 3000, 5000}};
  for (const auto& c : cases) {
    EditPersist s;
    s.playhead_ms = c.playhead;
    add_caption(s, c.total);
    ASSERT_EQ(s.cues.size(), 1u);
    EXPECT_EQ(s.cues[0].start_ms, c.start) << c.total << "/" << c.playhead;
    EXPECT_EQ(s.cues[0].end_ms, c.end) << c.total << "/" << c.playhead;
    EXPECT_EQ(s.selected_cue, 1u);
    EXPECT_EQ(s.next_id, 2u);
  }
  EditPersist s;
  s.cues = {{4, 1000, 1500, "x"}};
  s.selected_cue = 4;
  s.playhead_ms = 1200;
  caption_start_to_playhead(s, 60000);
  // A start at 1200 would leave less than 2000 ms before 3000, so the start stays at 1000 while
  // the 500 ms caption grows to the minimum length.
  EXPECT_EQ(s.cues[0].start_ms, 1000u);
  EXPECT_EQ(s.cues[0].end_ms, 3000u);
  s.playhead_ms = 5000;
  caption_end_to_playhead(s, 60000);
  EXPECT_EQ(s.cues[0].end_ms, 5000u);
  // Shift+R and Shift+T reach out only towards a playhead outside the caption.
  EXPECT_FALSE(extend_caption_start(s));
  // The playhead is exactly on the end, 5000, which does not count as outside.
  EXPECT_FALSE(extend_caption_end(s));
  s.playhead_ms = 400;
  EXPECT_TRUE(extend_caption_start(s));
  EXPECT_EQ(s.cues[0].start_ms, 400u);
  s.playhead_ms = 8000;
  EXPECT_TRUE(extend_caption_end(s));
  EXPECT_EQ(s.cues[0].end_ms, 8000u);
}

TEST(EditorToolbar, SplitAtPlayheadNeedsRoomOnBothSides) {
  // Each half must be longer than 80 ms. The block covers 1000 to 5000, so 1080 leaves 80 on the
  // left and is refused, while 1081 leaves 81; 4919 and 4920 mirror this on the right.
  struct Case {
    std::uint64_t playhead;
    bool splits;
  } cases[] = {{1080, false}, {1081, true}, {4919, true}, {4920, false}, {3000, true}};
  for (const auto& c : cases) {
    EditPersist s;
    // Block fields are id, lane, source path, start on the timeline, offset into the source, and
    // length. The block on lane M also lies under the playhead, but only the selected lane's block
    // may be split.
    s.blocks = {{1, "L", "/a.wav", 1000, 200, 4000}, {2, "M", "/b.wav", 0, 0, 9000}};
    s.next_id = 7;
    s.selected_track = "L";
    s.playhead_ms = c.playhead;
    EXPECT_EQ(can_split_at_playhead(s), c.splits) << c.playhead;
    EXPECT_EQ(split_block_at_playhead(s), c.splits);
    if (!c.splits) {
      EXPECT_EQ(s.blocks.size(), 2u);
      continue;
    }
    const std::uint64_t kept = c.playhead - 1000;
    EXPECT_EQ(s.blocks[0], (Block{1, "L", "/a.wav", 1000, 200, kept}));
    // The right half must continue the source where the left one stops. At 3000, kept is 2000, so
    // it starts at 3000 with source offset 2200 and length 2000.
    EXPECT_EQ(s.blocks[2], (Block{7, "L", "/a.wav", c.playhead, 200 + kept, 4000 - kept}));
    EXPECT_EQ(s.selected_block, 7u);
    EXPECT_EQ(s.next_id, 8u);
  }
  EditPersist none;
  none.blocks = {{1, "L", "/a.wav", 0, 0, 4000}};
  none.playhead_ms = 2000;
  EXPECT_FALSE(can_split_at_playhead(none));  // no lane selected
}

TEST(EditorToolbar, MarkersJumpAndDelete) {
  EditPersist s;
  s.markers = {{1, 5000}, {2, 1000}, {3, 5000}};
  s.playhead_ms = 1000;
  // A marker at the playhead is skipped; equal times go by list order.
  EXPECT_TRUE(jump_to_marker(s, true));
  EXPECT_EQ(s.playhead_ms, 5000u);
  EXPECT_EQ(s.selected_marker, 1u);
  // Marker 3 shares the time 5000 with the playhead, so it is not ahead; a failed jump keeps the
  // selection.
  EXPECT_FALSE(jump_to_marker(s, true));
  EXPECT_EQ(s.selected_marker, 1u);
  s.playhead_ms = 9000;
  EXPECT_TRUE(jump_to_marker(s, false));
  // Going backwards, the later of two equal markers in the list comes first.
  EXPECT_EQ(s.selected_marker, 3u);
  delete_selected_marker(s);
  EXPECT_EQ(s.markers.size(), 2u);
  EXPECT_FALSE(s.selected_marker);
  s.next_id = 9;
  add_marker(s);
  // The new marker lands at 5000, where the backward jump left the playhead.
  EXPECT_EQ(s.markers.back(), (Marker{9, 5000}));
  // Arrow steps stay inside the timeline.
  s.playhead_ms = 500;
  nudge_playhead(s, -1000, 8000);
  EXPECT_EQ(s.playhead_ms, 0u);
  s.playhead_ms = 7995;
  nudge_playhead(s, 10, 8000);
  EXPECT_EQ(s.playhead_ms, 8000u);
}

TEST(EditorPresets, PresetIdsFollowTheValues) {
  const CueStyle classic;
  std::vector<CueUserPreset> user{{"Mine", classic}, {"Big", classic}, {"Big again", classic}};
  user[1].style.size_px = 40;
  user[2].style.size_px = 40;
  EXPECT_EQ(preset_id_for_style(classic, user), "builtin:classic");  // a built-in wins
  CueStyle outline;
  outline.size_px = 22;
  outline.bg = {0, 0, 0, 0};
  outline.outline_px = 2;
  EXPECT_EQ(preset_id_for_style(outline, {}), "builtin:outline");
  EXPECT_EQ(preset_id_for_style(user[2].style, user), "user:1");  // the first equal one
  // Matching covers the whole style: changing the font alone leaves no preset equal, and the id is
  // empty.
  outline.font = CueFont::Sans;
  EXPECT_EQ(preset_id_for_style(outline, user), "");

  struct Id {
    // The digits must run to the end of the id. A leading plus is accepted, but a minus, a space
    // or a trailing letter is not, and 18446744073709551616 is one more than 64 bits hold.
    const char* id;
    std::optional<std::size_t> index;
  } ids[] = {{"user:0", 0},       {"user:+12", 12}, {"user:", std::nullopt}, {"user:-1", std::nullopt},
             {"user: 1", std::nullopt}, {"user:1x", std::nullopt}, {"builtin:classic", std::nullopt},
             {"user:18446744073709551616", std::nullopt}};
  for (const auto& c : ids) EXPECT_EQ(user_preset_index(c.id), c.index) << c.id;
  EXPECT_EQ(preset_style("user:1", user)->size_px, 40);
  // Parsing does not check the index against the list; this lookup does, and 3 is past the last of
  // three presets.
  EXPECT_FALSE(preset_style("user:3", user));
  EXPECT_EQ(preset_style("builtin:bold_outline", {})->outline_px, 3.5f);
}

TEST(EditorPresets, SaveAndDeleteUserPresets) {
  EditorState s;
  std::vector<CueUserPreset> presets;
  s.cue_style.size_px = 30;
  s.preset_name = " \u3000 ";  // blank in Unicode terms
  EXPECT_FALSE(save_user_preset(s, presets));
  s.preset_row_open = true;
  s.preset_name = "  Large  ";
  ASSERT_TRUE(save_user_preset(s, presets));
  EXPECT_EQ(presets.back().name, "Large");
  EXPECT_EQ(presets.back().style.size_px, 30);
  // User ids are list positions, so index 0 also shows that the blank name stored nothing.
  EXPECT_EQ(s.caption_preset, "user:0");
  EXPECT_FALSE(s.preset_row_open);
  presets.push_back({"Second", s.cue_style});
  presets.push_back({"Third", s.cue_style});
  s.caption_preset = "user:1";
  ASSERT_TRUE(delete_user_preset(s, presets));
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[1].name, "Third");
  // After the deletion "Third" has moved to index 1, so keeping "user:1" would silently select
  // another preset. The choice falls back to the built-in and its style instead.
  EXPECT_EQ(s.caption_preset, "builtin:classic");
  EXPECT_EQ(s.cue_style, CueStyle{});
  s.caption_preset = "user:5";
  EXPECT_FALSE(delete_user_preset(s, presets));
  EXPECT_EQ(presets.size(), 2u);
}

TEST(EditorWindows, CaptionWindowSavesOrRestores) {
  EditorState s;
  s.cues = {{3, 0, 2000, "old"}};
  open_caption_window(s, 3, {});
  EXPECT_TRUE(s.caption_open);
  EXPECT_EQ(s.caption_text, "old");
  EXPECT_EQ(s.caption_preset, "builtin:classic");
  s.caption_text = "  Hello\n";
  s.cue_style.size_px = 100;
  s.cue_style.outline_px = -1;
  // The first flag saves, the second cancels; with neither set the call leaves the window alone,
  // so it can run while the window is still open.
  finish_caption_window(s, false, false);  // still open
  EXPECT_TRUE(s.caption_open);
  finish_caption_window(s, true, false);
  EXPECT_EQ(s.cues[0].text, "Hello");
  // Saving clamps the style: size 100 becomes 64 and outline -1 becomes 0.
  EXPECT_EQ(s.cue_style.size_px, 64);
  EXPECT_EQ(s.cue_style.outline_px, 0);
  EXPECT_FALSE(s.caption_open);
  EXPECT_FALSE(s.editing_cue);

  const CueStyle before = s.cue_style;
  // Without a caption id the window edits only the style, and cancelling puts back the style held
  // when it opened.
  open_caption_window(s, std::nullopt, {});
  s.cue_style.size_px = 33;
  finish_caption_window(s, false, true);
  EXPECT_EQ(s.cue_style, before);

  // Deleting the caption being edited closes the window and keeps the edited style.
  open_caption_window(s, 3, {});
  s.cue_style.size_px = 41;
  // The test never selects caption 3 itself; opening its window is enough for this call to find
  // it.
  delete_selected_caption(s);
  EXPECT_TRUE(s.cues.empty());
  EXPECT_FALSE(s.caption_open);
  EXPECT_FALSE(s.style_backup);
  EXPECT_EQ(s.cue_style.size_px, 41);
}

TEST(EditorWindows, RenameStoresTrimmedNamesOrRemovesThem) {
  EditorState s;
  const LaneInfo lane{kSnd, kSnd, 1000, LaneKind::Audio};
  begin_track_rename(s, lane);
  EXPECT_EQ(s.rename_text, "voice.wav");
  EXPECT_TRUE(s.rename_open);
  s.rename_text = "  Intro ";
  finish_track_rename(s, true);
  EXPECT_EQ(track_display_name(s, lane), "Intro");
  begin_track_rename(s, lane);
  s.rename_text = "   ";
  finish_track_rename(s, true);
  EXPECT_FALSE(s.track_names.contains(kSnd));
  EXPECT_FALSE(s.rename_open);
  // A blank name put straight into the map, bypassing the rename window, still displays as the
  // file name.
  s.track_names[kSnd] = " \t ";
  EXPECT_EQ(track_display_name(s, lane), "voice.wav");
}

TEST(EditorText, MediaTimeLabels) {
  // The value is rounded to whole milliseconds and then cut to hundredths: 61239 shows .23, while
  // 9.5 becomes 10 and shows .01. Minutes grow past two digits, negative values and NaN count as
  // 0, and 1e300 saturates at the largest 64-bit count.
  struct Case {
    double ms;
    const char* text;
  } cases[] = {{0, "00:00.00"},          {61234.4, "01:01.23"},      {61239, "01:01.23"},
               {9.4, "00:00.00"},        {9.5, "00:00.01"},          {59999.5, "01:00.00"},
               {5999999, "99:59.99"},    {6000000, "100:00.00"},     {-5, "00:00.00"},
               {std::nan(""), "00:00.00"}, {1e300, "307445734561825:51.61"}};
  for (const auto& c : cases) EXPECT_EQ(format_media_time(c.ms), c.text) << c.ms;
  // No-break space and em space are trimmed like ASCII blanks; the space between the letters
  // stays.
  EXPECT_EQ(trim_text("\u00a0 a b\u2003\n"), "a b");
  EXPECT_EQ(trim_text("\xff x"), "\xff x");  // invalid bytes are not white space
}

}  // namespace
}  // namespace wd::frame_reel
