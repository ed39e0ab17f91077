/*
 * Checks the hover texts built for clips and compositions, and that copied folders and clips still
 * point at the same media.
 */
#include "frame_reel/list_items.hpp"

#include <gtest/gtest.h>

namespace wd::frame_reel {
namespace {

TEST(FrameReelListItems, HoverTexts) {
  ClipItem clip = make_clip_item_from_span("c");
  clip.start_ms = 1500;
  clip.end_ms = 4000;
  // Milliseconds become seconds with one decimal, so 1500 reads 1.5s; a path, once set, follows on
  // a second line.
  EXPECT_EQ(clip_span_text(clip), "1.5s\u20134.0s");
  clip.path = "/m/a.wav";
  EXPECT_EQ(clip_span_text(clip), "1.5s\u20134.0s\n/m/a.wav");

  CompositionItem comp = make_comp_item_from_spans("x");
  // Without spans there is no text at all, not an empty one.
  EXPECT_EQ(composition_hover_text(comp), std::nullopt);
  comp.spans = {{"/m/a.wav", 0, 2500}, {"/m/b.mp4", 1000, 1049}};
  // Spans are numbered from 1 and show the file name without its directory; 1049 ms shortens to
  // 1.0s.
  EXPECT_EQ(composition_hover_text(comp), "1. a.wav  0.0s\u20132.5s\n2. b.mp4  1.0s\u20131.0s");
}

TEST(FrameReelListItems, DuplicatesKeepWhatTheyPointAt) {
  FolderItem f = new_reel_folder("Shoots");
  EXPECT_TRUE(f.id.starts_with("folder_"));
  EXPECT_TRUE(f.path.empty());
  f.path = "/media/shoots";
  FolderItem d = duplicate_reel_folder(f, "Shoots copy");
  EXPECT_NE(d.id, f.id);
  EXPECT_EQ(d.path, f.path);

  ClipItem c = make_clip_item_from_span("c");
  c.path = "/m/a.wav";
  c.end_ms = 900;
  ClipItem cc = make_clip_list_item(c, "c copy");
  EXPECT_TRUE(cc.id.starts_with("clip_"));
  EXPECT_EQ(cc.path, c.path);
  EXPECT_EQ(cc.end_ms, 900u);
}

}  // namespace
}  // namespace wd::frame_reel
