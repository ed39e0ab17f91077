// The timeline's geometry and its pointer gestures, driven frame by frame as the widget does:
// a timeline 1100 pixels wide with a 100-pixel label column, so 1000 pixels show 60 s at zoom 1
// (60 ms per pixel). Rows: markers y 0..22, captions 22..54, lanes of 28 from 58.
#include <gtest/gtest.h>

#include "frame_reel/editor_model.hpp"

namespace wd::frame_reel {
namespace {

constexpr float kMarkerY = 10, kCaptionY = 40;
float lane_y(int i) { return 58 + 28.0f * static_cast<float>(i) + 14; }
float x_at(std::uint64_t ms) { return 100 + static_cast<float>(ms) / 60.0f; }

struct Timeline {
  EditorState s;
  std::vector<LaneInfo> lanes;
  float width = 1100;
  std::uint64_t total = 60000;
  bool paused = false;
  int preset_reads = 0;

  Timeline() { s.label_w = 100; }
  TimelineGeometry geometry() { return timeline_geometry(s, 0, 0, width, 300, total); }
  void frame(PointerInput in) {
    const auto g = geometry();
    in.hovered = true;
    const auto out = timeline_pointer(s, g, lanes, in, [this] {
      ++preset_reads;
      return std::vector<CueUserPreset>{};
    });
    paused = paused || out.pause;
  }
  void press(float x, float y) { frame(PointerInput{{{x, y}}, true, false, true}); }
  void move(float x, float y) { frame(PointerInput{{{x, y}}, false, false, true}); }
  void release(float x, float y) { frame(PointerInput{{{x, y}}, false, false, false}); }
  void drag(float x0, float y0, float x1, float y1) {
    press(x0, y0);
    move(x1, y1);
    release(x1, y1);
  }
  void wheel(float wx, float wy, bool ctrl) {
    PointerInput in;
    in.pos = {{600, 150}};
    in.wheel_x = wx;
    in.wheel_y = wy;
    in.ctrl = ctrl;
    frame(in);
  }
  void double_click(float x, float y) { frame(PointerInput{{{x, y}}, false, true, false}); }
};

TEST(TimelineGeometry, ClampsTheViewAndLabelColumn) {
  struct Label {
    float stored, width, want;
  } labels[] = {{300, 1000, 280}, {300, 200, 120}, {300, 100, 72}, {50, 1000, 72}};
  for (const auto& c : labels) {
    EditPersist s;
    s.label_w = c.stored;
    const auto g = timeline_geometry(s, 0, 0, c.width, 200, 1000);
    EXPECT_EQ(s.label_w, c.want) << c.width;
    EXPECT_EQ(g.lane_x0, c.want);
  }
  struct View {
    float zoom, height;
    float want_zoom, want_height;
    bool bar;
  } views[] = {{0.5f, 200, 1, 200, false}, {40, 200, 32, 190, true}, {1.001f, 200, 1.001f, 200, false},
               {1.5f, 200, 1.5f, 190, true}, {2, 85, 2, 80, true}};
  for (const auto& c : views) {
    EditPersist s;
    s.zoom = c.zoom;
    const auto g = timeline_geometry(s, 10, 20, 800, c.height, 10000);
    EXPECT_EQ(s.zoom, c.want_zoom);
    EXPECT_EQ(g.bottom - g.top, c.want_height) << c.zoom;
    EXPECT_EQ(g.scroll_bar, c.bar);
  }
  EditPersist s;
  s.zoom = 4;
  s.view_start_ms = 9000;
  const auto g = timeline_geometry(s, 0, 0, 1100, 200, 10000);
  EXPECT_EQ(g.span_ms, 2500u);
  EXPECT_EQ(s.view_start_ms, 7500u);
  EXPECT_EQ(g.t_of(g.x_of(8750)), 8750u);
  EXPECT_EQ(g.t_of(-50), 7500u);   // clamped to the view
  EXPECT_EQ(g.t_of(5000), 10000u);
}

TEST(TimelineGeometry, PlayheadNearTheLabelEdgeHidesTheSplitter) {
  Timeline t;
  const auto g = t.geometry();
  EXPECT_FALSE(g.splitter_clear(600));   // 10 pixels right of the edge
  EXPECT_TRUE(g.splitter_clear(1200));   // 20 pixels
  // With the playhead on the edge, a press there scrubs instead of resizing.
  t.press(100, kCaptionY);
  EXPECT_EQ(t.s.drag.kind, DragKind::Scrub);
}

TEST(TimelinePointer, WheelZoomsAroundThePlayheadAndScrolls) {
  struct Case {
    float zoom;
    std::uint64_t view_start, playhead;
    float wx, wy;
    bool ctrl;
    float want_zoom;
    std::uint64_t want_start;
  } cases[] = {
      {1, 0, 30000, 0, -1000, true, 2, 15000},    // factor limited to 2, centred on the playhead
      {2, 0, 59000, 0, -1000, true, 4, 22500},    // anchored at the view's end (30 000)
      {4, 0, 0, 0, 100, true, 3.4f, 0},           // 100 multiplies by 0.85
      {32, 0, 0, 0, -1000, true, 32, 0},          // never above 32
      {2, 10000, 0, 0, 60, false, 2, 7000},       // a positive delta moves towards the start
      {2, 10000, 0, -90, 60, false, 2, 14500},    // the larger component counts
      {2, 100, 0, 0, 600, false, 2, 0},           // saturates at 0
  };
  for (const auto& c : cases) {
    Timeline t;
    t.width = 700;  // lanes 600 pixels wide
    t.s.zoom = c.zoom;
    t.s.view_start_ms = c.view_start;
    t.s.playhead_ms = c.playhead;
    t.wheel(c.wx, c.wy, c.ctrl);
    EXPECT_FLOAT_EQ(t.s.zoom, c.want_zoom) << c.zoom << " " << c.wy;
    EXPECT_EQ(t.s.view_start_ms, c.want_start) << c.zoom << " " << c.wy;
  }
}

TEST(TimelinePointer, PressesPickMarkersCaptionsLanesAndBlocks) {
  Timeline t;
  t.s.markers = {{1, 30000}};
  t.press(605, kMarkerY);  // 5 pixels away
  EXPECT_EQ(t.s.drag.kind, DragKind::MarkerMove);
  EXPECT_EQ(t.s.selected_marker, 1u);
  EXPECT_TRUE(t.paused);
  EXPECT_EQ(t.s.markers[0].at_ms, 30300u);  // the press already moved it under the pointer
  t.release(605, kMarkerY);
  t.press(612.5f, kMarkerY);  // 7.5 pixels away: a scrub
  EXPECT_EQ(t.s.drag.kind, DragKind::Scrub);
  EXPECT_EQ(t.s.playhead_ms, 30750u);
  t.release(612.5f, kMarkerY);

  Timeline two;
  two.s.markers = {{5, 29820}, {6, 30180}};  // 3 pixels on either side of x 600
  two.press(600, kMarkerY);
  EXPECT_EQ(two.s.selected_marker, 5u);

  // A 40-pixel caption has 10-pixel edges and a body; a narrower one keeps a body, its edges a
  // quarter of its width each.
  struct Zone {
    std::uint64_t end;
    float x;
    DragKind kind;
  } zones[] = {{31200, 604, DragKind::CueStart}, {31200, 610, DragKind::CueMove}, {31200, 616, DragKind::CueEnd},
               {30600, 601, DragKind::CueStart}, {30600, 605, DragKind::CueMove}, {30600, 609, DragKind::CueEnd},
               {32400, 609, DragKind::CueStart}, {32400, 620, DragKind::CueMove},
               {32400, 631, DragKind::CueEnd},   {32400, 645, DragKind::Scrub}};
  for (const auto& z : zones) {
    Timeline c;
    c.s.cues = {{9, 30000, z.end, ""}};
    c.press(z.x, kCaptionY);
    EXPECT_EQ(c.s.drag.kind, z.kind) << z.end << " " << z.x;
    EXPECT_TRUE(c.paused);
  }

  Timeline l;
  l.lanes = {{"A", "/a.wav", 60000, LaneKind::Audio}, {"B", "/b.wav", 60000, LaneKind::Audio}};
  l.s.blocks = {{1, "B", "/b.wav", 6000, 0, 6000}};
  l.s.selected_block = 1;
  l.press(10, lane_y(0));
  EXPECT_EQ(l.s.drag, (TimelineDrag{DragKind::LaneMove, 0, 0, 0}));
  EXPECT_EQ(l.s.selected_track, "A");
  EXPECT_FALSE(l.s.selected_block);
  l.release(10, lane_y(0));
  l.press(50, lane_y(1));
  EXPECT_EQ(l.s.drag.kind, DragKind::LabelPress);
  l.release(50, lane_y(1));
  l.press(x_at(9000), lane_y(1));
  EXPECT_EQ(l.s.drag, (TimelineDrag{DragKind::BlockMove, 1, 3000, 0}));
  EXPECT_EQ(l.s.selected_block, 1u);
  EXPECT_FALSE(l.paused);  // lanes and blocks do not stop playback
  l.release(x_at(9000), lane_y(1));
  l.press(x_at(30000), lane_y(1));  // a lane body away from blocks scrubs
  EXPECT_EQ(l.s.drag.kind, DragKind::Scrub);
  EXPECT_FALSE(l.s.selected_block);
  // "Mark" in the label column scrubs to the view start.
  Timeline m;
  m.s.playhead_ms = 40000;
  m.s.view_start_ms = 0;
  m.press(20, kMarkerY);
  EXPECT_EQ(m.s.playhead_ms, 0u);
  EXPECT_TRUE(m.paused);
}

TEST(TimelinePointer, CaptionDragsStopAtTheirNeighbours) {
  struct Case {
    float from;
    std::uint64_t to_ms;
    std::uint64_t start, end;
  } cases[] = {
      {x_at(6500), 2500, 3000, 6000},   // body 4000 ms to the left stops at A's end
      {x_at(5050), 1000, 3000, 8000},   // start dragged to 1000 stops at 3000
      {x_at(5050), 7000, 6000, 8000},   // and to 7000 keeps 2000 ms
      {x_at(7950), 5500, 5000, 7000},   // end dragged to 5500 keeps 2000 ms
      {x_at(7950), 10000, 5000, 9000},  // and to 10 000 stops at C's start
  };
  for (const auto& c : cases) {
    Timeline t;
    t.s.cues = {{1, 0, 3000, "A"}, {2, 5000, 8000, "B"}, {3, 9000, 12000, "C"}};
    t.drag(c.from, kCaptionY, x_at(c.to_ms), kCaptionY);
    EXPECT_EQ(t.s.cues[1].start_ms, c.start) << c.from << " -> " << c.to_ms;
    EXPECT_EQ(t.s.cues[1].end_ms, c.end) << c.from << " -> " << c.to_ms;
    EXPECT_EQ(t.s.drag.kind, DragKind::None);
  }
  // A short caption becomes 2000 ms long when moved.
  Timeline t;
  t.s.cues = {{1, 30000, 31500, ""}};
  t.drag(x_at(30750), kCaptionY, x_at(40750), kCaptionY);
  EXPECT_EQ(t.s.cues[0].end_ms - t.s.cues[0].start_ms, 2000u);
  // An edge with no room leaves the caption as it is.
  Timeline tight;
  tight.s.cues = {{1, 0, 3000, ""}, {2, 3000, 4000, ""}, {3, 4000, 9000, ""}};
  tight.drag(x_at(3010), kCaptionY, x_at(2000), kCaptionY);
  EXPECT_EQ(tight.s.cues[1].start_ms, 3000u);
  EXPECT_EQ(tight.s.cues[1].end_ms, 4000u);
}

TEST(TimelinePointer, BlocksMoveAlongTheirLaneWithoutOverlap) {
  Timeline t;
  t.lanes = {{"L", "/a.wav", 10000, LaneKind::Audio}};
  t.s.blocks = {{1, "L", "/a.wav", 0, 0, 4000}};
  t.drag(x_at(1200), lane_y(0), x_at(50000), lane_y(2));
  EXPECT_EQ(t.s.blocks[0].start_ms, 6000u);  // 4000 ms on a 10 000 ms lane
  EXPECT_EQ(t.s.blocks[0].lane, "L");
  t.s.blocks = {{1, "L", "/a.wav", 0, 0, 4000}, {2, "L", "/a.wav", 7000, 4000, 2000}};
  t.drag(x_at(1200), lane_y(0), x_at(50000), lane_y(0));
  EXPECT_EQ(t.s.blocks[0].start_ms, 3000u);  // stops at its neighbour
  EXPECT_EQ(t.s.blocks[0].source_ms, 0u);
}

TEST(TimelinePointer, LanesReorderAndTheLabelColumnResizes) {
  Timeline t;
  t.lanes = {{"a", "/a.wav", 1000, LaneKind::Audio}, {"b", "/b.wav", 1000, LaneKind::Audio},
             {"c", "/c.wav", 1000, LaneKind::Audio}};
  t.s.order = {"a", "b", "c"};
  t.press(10, lane_y(0));
  t.move(10, lane_y(2));
  EXPECT_EQ(t.s.order, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(t.s.drag.target, 2u);
  t.move(10, 999);  // below the rows: the last row
  EXPECT_EQ(t.s.order, (std::vector<std::string>{"b", "c", "a"}));
  t.release(10, 999);

  Timeline r;
  r.width = 1000;
  r.s.playhead_ms = 30000;
  r.drag(100, kCaptionY, 50, kCaptionY);
  EXPECT_EQ(r.s.label_w, 72);
  r.drag(72, kCaptionY, 400, kCaptionY);
  EXPECT_EQ(r.s.label_w, 280);
}

TEST(TimelinePointer, DoubleClicksOpenTheCaptionAndRenameWindows) {
  Timeline t;
  t.lanes = {{"a", "/m/a.wav", 1000, LaneKind::Audio}};
  t.s.cues = {{4, 30000, 32400, "hi"}};
  t.double_click(605, kCaptionY);  // an edge zone opens nothing
  EXPECT_FALSE(t.s.caption_open);
  t.double_click(10, lane_y(0));   // the grip zone opens nothing
  EXPECT_FALSE(t.s.rename_open);
  t.double_click(620, kCaptionY);
  EXPECT_TRUE(t.s.caption_open);
  EXPECT_EQ(t.s.editing_cue, 4u);
  EXPECT_EQ(t.s.caption_text, "hi");
  EXPECT_EQ(t.preset_reads, 1);
  t.s.caption_open = false;
  // A caption only ten pixels wide (2 s on a long timeline) opens from its middle too.
  Timeline narrow;
  narrow.s.cues = {{5, 30000, 30600, "short"}};
  narrow.double_click(605, kCaptionY);
  EXPECT_TRUE(narrow.s.caption_open);
  EXPECT_EQ(narrow.s.editing_cue, 5u);
  t.double_click(30, lane_y(0));
  EXPECT_TRUE(t.s.rename_open);
  EXPECT_EQ(t.s.rename_text, "a.wav");

  // While a window is open presses do nothing and a gesture ends; the wheel still scrolls.
  t.s.drag = TimelineDrag{DragKind::Scrub, 0, 0, 0};
  t.s.playhead_ms = 0;
  t.press(x_at(30000), kMarkerY);
  EXPECT_EQ(t.s.drag.kind, DragKind::None);
  EXPECT_EQ(t.s.playhead_ms, 0u);
  t.s.zoom = 2;
  t.s.view_start_ms = 10000;
  t.wheel(0, 60, false);
  EXPECT_EQ(t.s.view_start_ms, 8200u);
}

TEST(TimelinePointer, ScrollBarCentresItsThumbOnThePointer) {
  struct Case {
    float px;
    std::uint64_t start;
  } cases[] = {{600, 15000}, {2000, 30000}, {0, 0}, {475, 7500}};
  for (const auto& c : cases) {
    Timeline t;
    t.s.zoom = 2;
    PointerInput in;
    in.pos = {{c.px, 305}};
    in.strip_active = true;
    t.frame(in);
    EXPECT_EQ(t.s.view_start_ms, c.start) << c.px;
    const auto thumb = scroll_thumb(t.geometry(), t.s.zoom, t.s.view_start_ms);
    EXPECT_FLOAT_EQ(thumb.second, 500);
  }
}

}  // namespace
}  // namespace wd::frame_reel
