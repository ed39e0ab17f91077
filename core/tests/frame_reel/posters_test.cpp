// Posters: the bright-enough frame of fade-in, black and portrait videos through ffmpeg, the
// H.264 road through OpenH264 (1920 x 1080 gives 168 x 95), and one poster job at a time.
#include <gtest/gtest.h>

#include <thread>

#include "frame_reel/posters.hpp"
#include "library_fixtures.hpp"
#include "reel_test_support.hpp"

namespace wd::frame_reel {
namespace {

using testing::make_lavfi;
using testing::TempDir;

// Copies the red, green and blue bytes of each RGBA pixel and leaves alpha out, because mean_luma
// takes three bytes a pixel. The bound i + 3 < size skips a last pixel that lacks some of its four
// bytes.
float poster_luma(const PosterImage& p) {
  RgbFrame f{p.width, p.height, {}};
  for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4) f.rgb.insert(f.rgb.end(), {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]});
  return mean_luma(f);
}

// Two pixels of three bytes each, hence the six equal bytes.
RgbFrame grey(std::uint8_t v) { return {2, 1, std::vector<std::uint8_t>(6, v)}; }

TEST(PosterFrames, PickTheFirstBrightEnoughElseTheBrightest) {
  auto p = pick_poster_frame({grey(10), grey(30), grey(41), grey(200)});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->rgba[0], 41);  // 41/255 = 0.161
  // No frame reaches 0.16 here, since 20/255 is about 0.078, so the brightest one is taken instead
  // of returning nothing. Only an empty list gives no frame.
  p = pick_poster_frame({grey(5), grey(20), grey(20), grey(3)});
  EXPECT_EQ(p->rgba[0], 20);
  EXPECT_FALSE(pick_poster_frame({}));
  // A 4 x 4 RGB image needs 4 * 4 * 3 = 48 bytes; one byte short is refused rather than padded.
  EXPECT_FALSE(rgba_from_rgb24(4, 4, std::vector<std::uint8_t>(47)));
  // At 168 x 96 x 3 = 48384 bytes a frame, 100000 bytes hold two whole frames, and the 3232 bytes
  // left over are dropped.
  EXPECT_EQ(split_poster_frames(std::string(100000, '\0')).size(), 2u);
  // Ninety-five whole frames go in, but the split stops at 90.
  EXPECT_EQ(split_poster_frames(std::string(kPosterFrameBytes * 95, '\0')).size(), 90u);
}

TEST(PosterFrames, FitKeepsTheAspectByAreaAveraging) {
  PosterImage wide{1920, 1080, std::vector<std::uint8_t>(1920 * 1080 * 4, 100)};
  auto f = fit_poster(wide);
  // The width is the tighter limit: 168/1920 = 0.0875, and 1080 * 0.0875 = 94.5 rounds up to 95.
  EXPECT_EQ(f.width, 168u);
  EXPECT_EQ(f.height, 95u);
  EXPECT_EQ(f.rgba[4 * 50 + 1], 100);
  PosterImage tall{1080, 1920, std::vector<std::uint8_t>(1080 * 1920 * 4, 0)};
  // Here the height limits the size: 96/1920 = 0.05, so the width becomes 1080 * 0.05 = 54.
  EXPECT_EQ(fit_poster(tall).width, 54u);
  // Stripes one pixel wide average to their middle.
  PosterImage stripes{336, 192, std::vector<std::uint8_t>(336 * 192 * 4)};
  // Halving 336 x 192 makes each output pixel cover 2 x 2 input pixels, two of red 0 and two of
  // red 200, which average to 100. Picking the nearest pixel would give 0 or 200.
  for (std::size_t i = 0; i < 336u * 192; ++i) stripes.rgba[i * 4] = (i % 2) ? 200 : 0;
  EXPECT_EQ(fit_poster(stripes).rgba[0], 100);
}

class PosterVideos : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  }
  TempDir dir_;
};

TEST_F(PosterVideos, FadeInBlackAndPortraitThroughFfmpeg) {
  const auto fade = dir_.root() / "fade.mp4";
  ASSERT_TRUE(make_lavfi("color=c=white:size=320x180:rate=10:duration=3", fade,
                         {"-vf", "fade=t=in:st=0.5:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
  auto p = decode_poster_frames(fade);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 168u);
  EXPECT_EQ(p->height, 96u);
  // The first frame of the fade that reaches 0.16, not a later, brighter one.
  EXPECT_GE(poster_luma(*p), 0.16f);
  // The fade gains about 0.5 of full brightness a second, so a frame from its later part would
  // exceed this bound.
  EXPECT_LT(poster_luma(*p), 0.35f);

  const auto black = dir_.root() / "black.mkv";
  ASSERT_TRUE(make_lavfi("color=c=black:size=320x180:rate=10:duration=1", black, {"-c:v", "libx264"}));
  p = decode_poster_frames(black);
  ASSERT_TRUE(p);
  // A wholly dark video still yields a poster, through the fall back to the brightest frame.
  EXPECT_LT(poster_luma(*p), 0.1f);

  const auto portrait = dir_.root() / "portrait.mp4";
  ASSERT_TRUE(make_lavfi("testsrc=size=180x320:rate=10:duration=1", portrait, {"-c:v", "libx264"}));
  p = decode_poster_frames(portrait);
  ASSERT_TRUE(p);
  // The ffmpeg road fills the whole 168 x 96 even for a portrait video, where fit_poster would
  // return a narrower image.
  EXPECT_EQ(p->width, 168u);
  EXPECT_EQ(p->height, 96u);

  testing::write_file(dir_.root() / "junk.mp4", "not a video");
  EXPECT_FALSE(decode_poster_frames(dir_.root() / "junk.mp4"));
}

TEST_F(PosterVideos, H264FallbackGivesTheFittedSize) {
  const auto wide = dir_.root() / "wide.mp4";
  ASSERT_TRUE(make_lavfi("testsrc=size=1920x1080:rate=5:duration=1", wide,
                         {"-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p"}));
  auto p = decode_mp4_poster(wide);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 168u);
  EXPECT_EQ(p->height, 95u);
  EXPECT_GT(poster_luma(*p), 0.16f);
  // Not MP4, or MP4 without H.264: no poster.
  const auto mkv = dir_.root() / "wide.mkv";
  ASSERT_TRUE(make_lavfi("testsrc=size=320x240:rate=5:duration=1", mkv, {"-c:v", "libx264"}));
  EXPECT_FALSE(decode_mp4_poster(mkv));
  const auto mpeg4 = dir_.root() / "mpeg4.mp4";
  ASSERT_TRUE(make_lavfi("testsrc=size=320x240:rate=5:duration=1", mpeg4, {"-c:v", "mpeg4"}));
  EXPECT_FALSE(decode_mp4_poster(mpeg4));
}

TEST_F(PosterVideos, OneJobAtATimeAndResultsKept) {
  const auto a = dir_.root() / "a.mp4", b = dir_.root() / "b.mp4";
  ASSERT_TRUE(make_lavfi("testsrc=size=320x240:rate=10:duration=1", a, {"-c:v", "libx264"}));
  ASSERT_TRUE(make_lavfi("testsrc=size=320x240:rate=10:duration=1", b, {"-c:v", "libx264"}));
  jobs::JobRunner runner;
  PosterQueue q;
  EXPECT_EQ(q.request(runner, a.string()).state, PosterQueue::State::Waiting);
  EXPECT_TRUE(q.job_running());
  // The second request for b is what starts its job; this one only finds the queue busy, so a
  // caller has to keep asking.
  EXPECT_EQ(q.request(runner, b.string()).state, PosterQueue::State::Waiting);  // waits for its turn
  runner.wait_idle();
  EXPECT_EQ(q.request(runner, a.string()).state, PosterQueue::State::Ready);
  EXPECT_EQ(q.request(runner, b.string()).state, PosterQueue::State::Waiting);  // now its job starts
  runner.wait_idle();
  auto ready = q.request(runner, b.string());
  ASSERT_EQ(ready.state, PosterQueue::State::Ready);
  EXPECT_EQ(ready.image->width, 168u);
  testing::write_file(dir_.root() / "bad.mp4", "x");
  q.request(runner, (dir_.root() / "bad.mp4").string());
  runner.wait_idle();
  // A failed decode is kept as a result too, so asking again does not run ffmpeg on the same bad
  // file forever.
  EXPECT_EQ(q.request(runner, (dir_.root() / "bad.mp4").string()).state, PosterQueue::State::None);
  EXPECT_FALSE(q.job_running());  // asked again: no new job
}

}  // namespace
}  // namespace wd::frame_reel
