// The editor's transport: which sound starts for a position, the playhead waiting for and
// following the sound or running on its own clock, pausing at the end, failures and Back to
// start; first against a recording player with a hand-made clock, then through the module's real
// playback slot with SDL's disk driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/jobs.hpp"
#include "frame_reel/editor_transport.hpp"
#include "frame_reel/playback.hpp"
#include "library_fixtures.hpp"
#include "reel_test_support.hpp"
#include "support/wait.hpp"

namespace wd::frame_reel {
namespace {

using namespace std::chrono_literals;

struct FakePlayer : TransportPlayer {
  struct Range {
    std::string path;
    std::uint64_t src_from, src_to, from, to, end;
  };
  std::vector<Range> ranges;
  std::vector<std::vector<MixPart>> mixes;
  std::uint64_t mix_from = 0, mix_to = 0, mix_end = 0;
  int stops = 0;
  PlayerState state = PlayerState::Idle;
  std::uint64_t position = 0;

  void play_range(const std::string& path, std::uint64_t src_from, std::uint64_t src_to, std::uint64_t from,
                  std::uint64_t to, std::uint64_t end) override {
    ranges.push_back({path, src_from, src_to, from, to, end});
    state = PlayerState::Waiting;
  }
  void play_mix(std::vector<MixPart> parts, std::uint64_t from, std::uint64_t to, std::uint64_t end) override {
    mixes.push_back(std::move(parts));
    mix_from = from;
    mix_to = to;
    mix_end = end;
    state = PlayerState::Waiting;
  }
  void stop() override {
    ++stops;
    state = PlayerState::Idle;
  }
  PlayerState poll(std::uint64_t& playhead) override {
    // A player that failed may still write where its sound would have ended.
    if (state == PlayerState::Following || state == PlayerState::Failed) playhead = position;
    const PlayerState s = state;
    if (s == PlayerState::Failed) state = PlayerState::Idle;
    return s;
  }
};

const std::vector<LaneInfo> kLanes{{"v", "/m/a.mp4", 12000, LaneKind::Video},
                                   {"a", "/m/a.wav", 12000, LaneKind::Audio},
                                   {"b", "/m/b.wav", 12000, LaneKind::Audio}};

EditorState with_blocks(std::vector<Block> blocks) {
  EditorState s;
  s.blocks = std::move(blocks);
  return s;
}

TEST(EditorTransport, AudibleSegmentsAtAPosition) {
  const EditorState s = with_blocks({{1, "v", "/m/a.mp4", 0, 0, 12000},
                                     {2, "a", "/m/a.wav", 1000, 500, 3000},
                                     {3, "a", "/m/a.wav", 5000, 0, 0},
                                     {4, "b", "/m/b.wav", 0, 0, 2000},
                                     {5, "b", "/m/b.wav", 6000, 100, 1000}});
  const auto at = audible_segments_at(s, kLanes, 2000);
  // Video blocks never sound; a block ending at the position and an empty block are left out.
  EXPECT_EQ(at.block_ids, (std::vector<std::uint64_t>{2, 5}));
  EXPECT_EQ(at.segments, (std::vector<AudioSegment>{{"/m/a.wav", 1500, 2000, 0}, {"/m/b.wav", 100, 1000, 4000}}));
}

TEST(EditorTransport, PlayChoosesARangeOrAMix) {
  const auto t0 = std::chrono::steady_clock::now();
  {
    FakePlayer p;
    EditorState s = with_blocks({{2, "a", "/m/a.wav", 2000, 300, 3000}});
    s.playhead_ms = 2000;
    toggle_play(s, p, kLanes, 12000, t0);
    ASSERT_EQ(p.ranges.size(), 1u);
    EXPECT_EQ(p.ranges[0].src_from, 300u);
    EXPECT_EQ(p.ranges[0].src_to, 3300u);
    EXPECT_EQ(p.ranges[0].from, 2000u);
    EXPECT_EQ(p.ranges[0].to, 12000u);
    EXPECT_EQ(p.ranges[0].end, 5000u);
    EXPECT_EQ(s.mix_block_ids, (std::vector<std::uint64_t>{2}));
  }
  {
    // One block later than the playhead: a mix with its delay.
    FakePlayer p;
    EditorState s = with_blocks({{2, "a", "/m/a.wav", 5000, 0, 4000}});
    s.playhead_ms = 2000;
    toggle_play(s, p, kLanes, 12000, t0);
    ASSERT_EQ(p.mixes.size(), 1u);
    EXPECT_EQ(p.mixes[0][0].delay_ms, 3000u);
    EXPECT_EQ(p.mix_from, 2000u);
    EXPECT_EQ(p.mix_end, 9000u);
    // Waiting for the sound: the playhead stays and no clock runs.
    EXPECT_FALSE(advance_transport(s, p, kLanes, 12000, t0 + 500ms).clock_running);
    EXPECT_EQ(s.playhead_ms, 2000u);
    p.state = PlayerState::Following;
    p.position = 4321;
    EXPECT_TRUE(advance_transport(s, p, kLanes, 12000, t0 + 900ms).clock_running);
    EXPECT_EQ(s.playhead_ms, 4321u);
  }
}

TEST(EditorTransport, OwnClockRunsToTheEndWithoutSound) {
  FakePlayer p;
  EditorState s;
  s.playhead_ms = 12000;  // at the end: Play starts from 0
  const auto t0 = std::chrono::steady_clock::now();
  toggle_play(s, p, kLanes, 12000, t0);
  EXPECT_TRUE(s.playing);
  EXPECT_EQ(s.play_origin_ms, 0u);
  EXPECT_TRUE(p.ranges.empty() && p.mixes.empty());
  EXPECT_TRUE(advance_transport(s, p, kLanes, 12000, t0 + 4000ms).clock_running);
  EXPECT_EQ(s.playhead_ms, 4000u);
  EXPECT_FALSE(advance_transport(s, p, kLanes, 12000, t0 + 13000ms).clock_running);
  EXPECT_EQ(s.playhead_ms, 12000u);
  EXPECT_FALSE(s.playing);
  EXPECT_FALSE(s.play_clock);
}

TEST(EditorTransport, TheClockStartsSoundItReachesAndSurvivesTheSoundsEnd) {
  FakePlayer p;
  EditorState s = with_blocks({{7, "a", "/m/a.wav", 3000, 0, 2000}});
  const auto t0 = std::chrono::steady_clock::now();
  // On its own clock at 1000 ms (the earlier sound was stopped): the block ahead is started once,
  // delayed to its place.
  s.playing = true;
  s.play_clock = t0;
  s.clock_origin_ms = 1000;
  EXPECT_TRUE(advance_transport(s, p, kLanes, 12000, t0).clock_running);
  ASSERT_EQ(p.mixes.size(), 1u);
  EXPECT_EQ(p.mixes[0][0].delay_ms, 2000u);
  EXPECT_EQ(s.mix_block_ids, (std::vector<std::uint64_t>{7}));
  advance_transport(s, p, kLanes, 12000, t0 + 500ms);
  EXPECT_EQ(p.mixes.size(), 1u);
  EXPECT_EQ(s.playhead_ms, 1500u);

  // Following a sound that ends by itself: the playhead stays at the sound's end and the clock
  // carries on from there without starting the same sound again.
  EditorState f = with_blocks({{8, "a", "/m/a.wav", 0, 0, 2000}});
  FakePlayer q;
  toggle_play(f, q, kLanes, 12000, t0);
  q.state = PlayerState::Following;
  q.position = 1900;
  advance_transport(f, q, kLanes, 12000, t0 + 1900ms);
  q.state = PlayerState::Idle;
  f.playhead_ms = q.ranges[0].end;  // what the slot leaves at a natural end
  EXPECT_TRUE(advance_transport(f, q, kLanes, 12000, t0 + 2000ms).clock_running);
  EXPECT_TRUE(f.play_clock);
  advance_transport(f, q, kLanes, 12000, t0 + 2500ms);
  EXPECT_EQ(f.playhead_ms, 2500u);
  EXPECT_EQ(q.ranges.size(), 1u);
}

TEST(EditorTransport, FailureToStartPausesAndBackToStartReturns) {
  FakePlayer p;
  EditorState s = with_blocks({{2, "a", "/m/a.wav", 0, 0, 5000}});
  s.playhead_ms = 4000;
  const auto t0 = std::chrono::steady_clock::now();
  toggle_play(s, p, kLanes, 12000, t0);
  p.state = PlayerState::Failed;
  p.position = 12000;
  const auto step = advance_transport(s, p, kLanes, 12000, t0 + 100ms);
  EXPECT_TRUE(step.failed);
  EXPECT_FALSE(s.playing);
  EXPECT_EQ(s.playhead_ms, 4000u);  // the user's place is kept
  EXPECT_FALSE(advance_transport(s, p, kLanes, 12000, t0 + 200ms).failed);

  toggle_play(s, p, kLanes, 12000, t0);
  p.state = PlayerState::Following;
  p.position = 4700;
  advance_transport(s, p, kLanes, 12000, t0 + 700ms);
  return_to_origin(s, p, 12000);
  EXPECT_FALSE(s.playing);
  EXPECT_EQ(s.playhead_ms, 4000u);
  s.play_origin_ms = 20000;  // the timeline became shorter
  return_to_origin(s, p, 12000);
  EXPECT_EQ(s.playhead_ms, 12000u);
}

// The real playback slot through SDL's disk driver: Play at a block follows its sound, Pause
// stops it at once, and a file that cannot be played pauses with the failure reported.
TEST(EditorTransport, PlaysAndStopsThroughThePlaybackSlot) {
  if (!testing::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  testing::TempDir dir;
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  const std::string capture = (dir.root() / "captured.raw").string();
  ::setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  const auto tone = dir.root() / "tone.wav";
  ASSERT_TRUE(testing::make_lavfi("sine=f=440:d=3", tone, {"-ac", "2", "-c:a", "pcm_s16le"}));
  jobs::JobRunner runner;
  SlotPlayer player(runner);
  const std::vector<LaneInfo> lanes{{tone.string(), tone.string(), 3000, LaneKind::Audio}};
  EditorState s = with_blocks({{1, tone.string(), tone.string(), 0, 0, 3000}});
  s.playhead_ms = 500;
  toggle_play(s, player, lanes, 3000, std::chrono::steady_clock::now());
  const bool followed = wd::testsupport::wait_until([&] {
    const auto step = advance_transport(s, player, lanes, 3000, std::chrono::steady_clock::now());
    return step.clock_running && !s.play_clock && s.playhead_ms > 500;
  });
  EXPECT_TRUE(followed);
  EXPECT_TRUE(playback_active());
  pause_transport(s, player);
  EXPECT_FALSE(playback_active());
  EXPECT_FALSE(s.playing);

  // A block of a file that is not audio: the sound never begins; the transport pauses.
  const auto bogus = dir.root() / "bogus.wav";
  testing::write_file(bogus, "not a sound");
  EditorState b = with_blocks({{1, bogus.string(), bogus.string(), 0, 0, 3000}});
  const std::vector<LaneInfo> bogus_lanes{{bogus.string(), bogus.string(), 3000, LaneKind::Audio}};
  b.playhead_ms = 700;
  toggle_play(b, player, bogus_lanes, 3000, std::chrono::steady_clock::now());
  bool failed = false;
  (void)wd::testsupport::wait_until([&] {
    failed = advance_transport(b, player, bogus_lanes, 3000, std::chrono::steady_clock::now()).failed;
    return failed || !b.playing;
  });
  EXPECT_TRUE(failed);
  EXPECT_FALSE(b.playing);
  EXPECT_EQ(b.playhead_ms, 700u);  // a sound that never began moves no playhead
  runner.wait_idle();
}

}  // namespace
}  // namespace wd::frame_reel
