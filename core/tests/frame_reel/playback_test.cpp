// Playback through SDL2's disk driver (it writes what plays to a file at the real pace): a fixture
// with a new tone each second shows the start offset and the length; stops are timed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/jobs.hpp"
#include "frame_reel/playback.hpp"
#include "library_fixtures.hpp"
#include "reel_test_support.hpp"
#include "support/wait.hpp"

namespace wd::frame_reel {
namespace {

using Clock = std::chrono::steady_clock;
using testing::TempDir;

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    capture_ = dir_.root() / "captured.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", capture_.c_str(), 1);
    tones_ = dir_.root() / "tones.wav";
    // 200 Hz in the first second, 300 Hz in the second, … 600 Hz in the fifth.
    ASSERT_TRUE(testing::make_lavfi("aevalsrc=0.5*sin(2*PI*(200+100*floor(t))*t):s=44100:d=5", tones_,
                                    {"-ac", "2", "-c:a", "pcm_s16le"}));
  }

  // The captured stereo 16-bit samples of the left channel, leading and trailing silence removed.
  std::vector<std::int16_t> captured() const {
    const std::string raw = testing::read_file(capture_);
    std::vector<std::int16_t> left;
    for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
      std::int16_t s;
      std::memcpy(&s, raw.data() + i, 2);
      left.push_back(s);
    }
    auto loud = [](std::int16_t s) { return std::abs(s) > 200; };
    auto first = std::find_if(left.begin(), left.end(), loud);
    auto last = std::find_if(left.rbegin(), left.rend(), loud).base();
    return first < last ? std::vector<std::int16_t>(first, last) : std::vector<std::int16_t>{};
  }

  // The frequency of a stretch by its rising zero crossings.
  static double frequency(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    int rising = 0;
    for (std::size_t i = from + 1; i < to && i < s.size(); ++i)
      if (s[i - 1] < 0 && s[i] >= 0) ++rising;
    return rising * 44100.0 / static_cast<double>(to - from);
  }

  TempDir dir_;
  fs::path capture_, tones_;
};

TEST_F(Playback, PlaysTheRangeFromItsOffsetForItsLength) {
  std::atomic<bool> stop{false};
  StartedAtSlot started;
  const auto t0 = Clock::now();
  ASSERT_TRUE(play_audio_file(tones_, 2000, 1500, stop, started));
  EXPECT_GT(Clock::now() - t0, std::chrono::milliseconds(1400));
  ASSERT_TRUE(started.at);
  const auto s = captured();
  EXPECT_NEAR(static_cast<double>(s.size()) / 44100.0, 1.5, 0.03);
  EXPECT_NEAR(frequency(s, 2205, 41895), 400.0, 5.0);  // the third second
  EXPECT_NEAR(frequency(s, 46305, 64000), 500.0, 5.0);  // half of the fourth
}

// The flag is read every 10 ms and the output falls silent at once; closing the device (one buffer
// of 512 frames) follows before the call returns. The bounds are far below the five seconds the
// sound would play on, so a machine whose cores are all busy passes; how fast a stop is heard is
// measured by the playback benchmark.
TEST_F(Playback, StopsPromptly) {
  std::atomic<bool> stop{false};
  StartedAtSlot started;
  Clock::time_point returned;
  jobs::JobRunner runner;
  auto player = runner.start("player", [&](jobs::JobContext&) {
    const bool played = play_audio_file(tones_, 0, 5000, stop, started);
    returned = Clock::now();
    return played;
  });
  // The sound has begun (a hang guard only).
  for (const auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
    {
      std::lock_guard lock(started.mu);
      if (started.at) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto raised = Clock::now();
  stop = true;
  runner.wait_idle();
  auto played = player.take();
  ASSERT_TRUE(played && *played);
  EXPECT_FALSE(**played);
  ASSERT_TRUE(started.silenced);
  EXPECT_LT(*started.silenced - raised, std::chrono::milliseconds(2500));
  EXPECT_LT(returned - raised, std::chrono::milliseconds(3500));
}

TEST_F(Playback, EdgeCasesOfLengthOffsetAndInput) {
  std::atomic<bool> stop{false};
  StartedAtSlot started;
  EXPECT_TRUE(play_audio_file(tones_, 1000, 0, stop, started));  // 1 ms
  EXPECT_TRUE(started.at);

  StartedAtSlot late;
  EXPECT_TRUE(play_audio_file(tones_, 60000, 1000, stop, late));  // everything skipped
  EXPECT_TRUE(late.at);

  testing::write_file(dir_.root() / "pic.png", "\x89PNG\r\n\x1a\nnot really");
  StartedAtSlot none;
  EXPECT_FALSE(play_audio_file(dir_.root() / "pic.png", 0, 1000, stop, none));
  EXPECT_FALSE(play_audio_file(dir_.root() / "missing.wav", 0, 1000, stop, none));
  EXPECT_FALSE(none.at);

  std::atomic<bool> already{true};
  StartedAtSlot queued;
  EXPECT_FALSE(play_audio_file(tones_, 0, 1000, already, queued));
  EXPECT_TRUE(queued.at);  // queued, then stopped at the first check
}

TEST_F(Playback, TheSlotFollowsARangeAndReturnsThePlayhead) {
  jobs::JobRunner runner;
  std::uint64_t playhead = 0;
  play_range(runner, tones_.string(), 3000, 3600, 3000, 3600, 1234);
  EXPECT_TRUE(playback_active());
  bool moved = false;
  (void)wd::testsupport::wait_until([&] {
    if (!poll_playback(playhead)) return true;
    if (playhead > 3000 && playhead < 3600) moved = true;
    return false;
  });
  EXPECT_TRUE(moved);
  (void)wd::testsupport::wait_until([&] {
    poll_playback(playhead);
    return playhead == 1234;
  });
  EXPECT_EQ(playhead, 1234u);
  runner.wait_idle();
  const auto s = captured();
  EXPECT_NEAR(frequency(s, 0, s.size()), 500.0, 8.0);

  // An empty range starts nothing; a stop ends a running one at once.
  play_range(runner, tones_.string(), 2000, 2000, 0, 1, 0);
  EXPECT_FALSE(playback_active());
  play_range(runner, tones_.string(), 0, 5000, 0, 5000, 0);
  // The playhead moves once the sound has begun (a hang guard only).
  std::uint64_t at = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(60); poll_playback(at) && at == 0 && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GT(at, 0u);
  stop_playback();
  EXPECT_FALSE(playback_active());
  const auto t0 = Clock::now();
  runner.wait_idle();
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3500)) << "the range played on to its end";
}

TEST_F(Playback, AMixPlaysFromItsStartForTheLatestPartEnd) {
  jobs::JobRunner runner;
  // The fifth second (600 Hz) for 0.4 s from 0, and the first (200 Hz) for 0.3 s from 0.5 s.
  play_mix(runner, {{tones_.string(), 4000, 400, 0}, {tones_.string(), 0, 300, 500}}, 7);
  EXPECT_TRUE(playback_active());
  runner.wait_idle();
  EXPECT_FALSE(playback_active());
  std::uint64_t playhead = 0;
  poll_playback(playhead);
  EXPECT_EQ(playhead, 7u);
  const auto s = captured();
  EXPECT_NEAR(static_cast<double>(s.size()) / 44100.0, 0.8, 0.03);
  EXPECT_NEAR(frequency(s, 0, 17640), 600.0, 8.0);
  EXPECT_NEAR(frequency(s, 22050, 35280), 200.0, 8.0);
}

}  // namespace
}  // namespace wd::frame_reel
