// The editor's preview pictures: the black test of live frames, the live decoder on a video that
// starts black (the first frame shown is the first bright one), and still grabs as PNG.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/jobs.hpp"
#include "frame_reel/editor_preview.hpp"
#include "library_fixtures.hpp"
#include "reel_test_support.hpp"
#include "support/wait.hpp"

namespace wd::frame_reel {
namespace {

using namespace std::chrono_literals;

// A frame with `bright` of the sampled pixels (every 64th) lit and everything else near black.
std::string frame_with(int bright) {
  std::string f(kLiveFrameBytes, '\x0c');  // 12 + 12 + 12 = 36: still dark
  for (int i = 0; i < bright; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * 256 * 97;  // spread over the frame
    f[at] = f[at + 1] = f[at + 2] = '\x0d';                           // 39: bright
  }
  return f;
}

TEST(EditorPreview, BlackFramesAndArguments) {
  EXPECT_TRUE(frame_is_black(frame_with(0)));
  EXPECT_TRUE(frame_is_black(frame_with(11)));
  EXPECT_FALSE(frame_is_black(frame_with(12)));
  std::string off_sample = frame_with(0);
  for (int i = 0; i < 100; ++i) off_sample[static_cast<std::size_t>(i) * 256 + 4] = '\xff';  // not a sampled pixel
  EXPECT_TRUE(frame_is_black(off_sample));
  EXPECT_EQ(still_key(12345), 12200u);
  EXPECT_EQ(still_key(12199), 12000u);
  const auto live = live_decoder_args("/m/-a.mp4", 12200);
  ASSERT_GE(live.size(), 5u);
  EXPECT_EQ(live[0], "-ss");
  EXPECT_EQ(live[1], "12.200");
  EXPECT_EQ(live[2], "-re");
  EXPECT_EQ(live[4], "file:/m/-a.mp4");
  EXPECT_EQ(live.back(), "pipe:1");
  EXPECT_EQ(showinfo_frame_ms("[Parsed_showinfo_6 @ 0x55] n:  12 pts:  36036 pts_time:1.033333 duration: 1"), 1033u);
  EXPECT_EQ(showinfo_frame_ms("[Parsed_showinfo_6 @ 0x55] n:   0 pts:      0 pts_time:0       duration:"), 0u);
  EXPECT_FALSE(showinfo_frame_ms("[Parsed_showinfo_6 @ 0x55] config in time_base: 1/15360, frame_rate: 30/1"));
  EXPECT_FALSE(showinfo_frame_ms("frame=   40 fps= 30 q=-0.0 size= pts_time:1.0"));
  const auto still = still_grab_args("/m/a.mp4", 0);
  EXPECT_EQ(still[1], "0.000");
  EXPECT_EQ(still[7], "scale=960:540:force_original_aspect_ratio=decrease");
}

// The live preview wakes nobody for each frame it decodes: Video edit draws at its own playback
// pace (about 60 frames a second at most) and takes the newest frame then; a wake per decoded frame
// drew as fast as ffmpeg decoded.
TEST(EditorPreview, LiveDecoderDoesNotWakeTheWindowForEveryFrame) {
  if (!testing::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  testing::TempDir dir;
  const auto video = dir.root() / "white.mp4";
  ASSERT_TRUE(testing::make_lavfi("color=c=white:s=320x180:r=24:d=2", video, {"-pix_fmt", "yuv420p"}));
  std::atomic<int> wakes{0};
  jobs::JobRunner runner([&] { wakes.fetch_add(1); });
  {
    LiveDecoder live(runner, video.string(), 7, 0);
    std::optional<std::string> frame;
    ASSERT_TRUE(wd::testsupport::wait_until([&] { return (frame = live.take_frame()).has_value(); }));
    runner.wait_idle();  // the two seconds have streamed: 48 frames decoded
    EXPECT_LE(wakes.load(), 2) << "woken for every decoded frame";
  }
  runner.shutdown();
}

// A clip recorded at a variable rate (a second at 10 frames a second, then one at 30): the live
// decoder gives every frame of it, each due at its own timestamp, none made up or dropped.
TEST(EditorPreview, LiveFramesKeepTheirOwnTimestamps) {
  ASSERT_TRUE(testing::have_tool("ffmpeg") && testing::have_tool("ffprobe"))
      << "ffmpeg comes with scripts/install-deps.sh";
  testing::TempDir dir;
  const auto video = dir.root() / "variable.mp4";
  ASSERT_TRUE(testing::make_lavfi("testsrc2=s=320x180:r=30:d=2", video,
                                  {"-vf", "select='if(lt(t,1),not(mod(n,3)),1)'", "-fps_mode", "vfr", "-pix_fmt", "yuv420p"}));
  const auto probed = testing::run_tool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                         "frame=pts_time", "-of", "csv=p=0", video.string()});
  ASSERT_TRUE(probed);
  std::vector<std::uint64_t> expected;
  for (std::size_t at = 0; at < probed->size();) {
    const auto nl = std::min(probed->find('\n', at), probed->size());
    const std::string line = probed->substr(at, nl - at);
    if (!line.empty() && line[0] >= '0' && line[0] <= '9')
      expected.push_back(static_cast<std::uint64_t>(std::llround(std::stod(line) * 1000)));
    at = nl + 1;
  }
  ASSERT_EQ(expected.size(), 40u);  // 10 + 30

  jobs::JobRunner runner;
  std::vector<std::uint64_t> drawn;
  {
    LiveDecoder live(runner, video.string(), 7, 0);
    // Draws as the editor does: each frame once its time has come, never one before it.
    (void)wd::testsupport::wait_until([&] {
      while (const auto due = live.next_due_ms()) {
        if (*due > 0) {
          EXPECT_FALSE(live.take_frame_due(*due - 1)) << "taken before its time";
        }
        const auto f = live.take_frame_due(*due);
        if (!f) break;
        EXPECT_EQ(f->rgba.size(), kLiveFrameBytes);
        drawn.push_back(f->at_ms);
      }
      return !live.running() && !live.next_due_ms();
    });
  }
  runner.shutdown();
  EXPECT_EQ(drawn, expected);
}

TEST(EditorPreview, LiveDecoderSkipsTheBlackStartAndStillsArePng) {
  if (!testing::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  testing::TempDir dir;
  const auto video = dir.root() / "fade.mp4";
  // Half a second of black, then white, 320x180 at 12 frames per second, for 200 seconds.
  ASSERT_TRUE(testing::make_lavfi("color=c=white:s=320x180:r=12:d=200", video,
                                  {"-vf", "drawbox=c=black:t=fill:enable='lt(t,0.5)'", "-pix_fmt", "yuv420p"}));
  jobs::JobRunner runner;
  {
    LiveDecoder live(runner, video.string(), 7, 0);
    std::optional<std::string> frame;
    (void)wd::testsupport::wait_until([&] { return (frame = live.take_frame()).has_value(); });
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), kLiveFrameBytes);
    EXPECT_FALSE(frame_is_black(*frame));
    // Letterboxed to 640x360: the centre is white.
    const std::size_t centre = (180 * 640 + 320) * 4;
    EXPECT_GT(static_cast<unsigned char>((*frame)[centre]), 200);
    live.stop();
    // Stopping ends ffmpeg at once: the wait's guard ends long before the 200 seconds of the
    // video would have streamed.
    EXPECT_TRUE(wd::testsupport::wait_until([&] { return runner.running() == 0; })) << "ffmpeg streamed on";
  }
  StillGrab grab(runner, video.string(), still_key(1234));
  runner.wait_idle();
  auto png = grab.take();
  ASSERT_TRUE(png);
  ASSERT_TRUE(*png);
  EXPECT_EQ((*png)->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  StillGrab missing(runner, (dir.root() / "none.mp4").string(), 0);
  runner.wait_idle();
  auto none = missing.take();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace wd::frame_reel
