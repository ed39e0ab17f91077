// The one-job frame on the shared runner: dropped starts, texts, history records, failures and a
// window closing while ffmpeg runs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/records.hpp"
#include "frame_reel/reel_jobs.hpp"
#include "library_fixtures.hpp"
#include "reel_test_support.hpp"
#include "support/wait.hpp"

namespace wd::frame_reel {
namespace {

using testing::TempDir;

// Polls until the outcome arrives (the runner's threads end by themselves).
ReelJobPoll poll_until_done(ReelJobFrame& frame, std::uint64_t now) {
  ReelJobPoll p;
  if (wd::testsupport::wait_until([&] {
        p = frame.poll(now);
        return !frame.busy();
      }))
    return p;
  ADD_FAILURE() << "the job did not end";
  return {};
}

TEST(ReelJobFrame, OneJobAtATimeWithItsTextsInItsView) {
  jobs::JobRunner runner;
  ReelJobFrame frame;
  std::atomic<bool> release{false};
  auto status = std::make_shared<JobStatusText>("Denoising…");
  ASSERT_TRUE(frame.start(runner, false, false, status, [&](JobStatusText& st, jobs::JobContext&) -> JobOutcome {
    st.replace("half way");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::string("Denoised /m/a_denoise.wav");
  }));
  EXPECT_EQ(frame.status_message(false), "Denoising…");
  EXPECT_FALSE(frame.status_message(true));
  // A second start while busy is dropped and its work never runs.
  bool second_ran = false;
  EXPECT_FALSE(frame.start(runner, true, true, "Exporting…", [&](JobStatusText&, jobs::JobContext&) -> JobOutcome {
    second_ran = true;
    return std::string();
  }));
  while (status->get() != "half way") std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto p = frame.poll(1);
  EXPECT_EQ(p.status_line, "FrameReel: half way");
  EXPECT_TRUE(p.repaint_soon);
  EXPECT_EQ(frame.status_message(false), "half way");
  EXPECT_FALSE(frame.status_message(true));
  release = true;
  p = poll_until_done(frame, 1);
  EXPECT_EQ(p.status_line, "FrameReel: Denoised /m/a_denoise.wav");
  EXPECT_EQ(frame.library_generation(), 1u);
  runner.wait_idle();
  EXPECT_FALSE(second_ran);
  EXPECT_FALSE(frame.poll(2).status_line);  // a second poll finds nothing new
}

TEST(ReelJobFrame, ExportsGoToTheHistoryNewestFirstWithinTheLimit) {
  TempDir dir(true);
  ExportHistoryStore old;
  for (int i = 0; i < 199; ++i) old.entries.push_back({"/old/" + std::to_string(i) + ".wav", 100});
  ASSERT_TRUE(save_export_history(old));
  jobs::JobRunner runner;
  ReelJobFrame frame;
  frame.start(runner, true, true, "Exporting…", [](JobStatusText&, jobs::JobContext&) -> JobOutcome {
    return std::string("/n/a.wav\r\n  \n/n/b.wav\n/n/c.wav");
  });
  auto p = poll_until_done(frame, 5000);
  EXPECT_EQ(p.status_line, "FrameReel: /n/a.wav");
  EXPECT_EQ(frame.status_message(true), "/n/a.wav");
  auto h = load_export_history();
  ASSERT_EQ(h.entries.size(), 200u);
  EXPECT_EQ(h.entries[0], (ExportHistoryEntry{"/n/a.wav", 5000}));
  EXPECT_EQ(h.entries[1].path, "/n/b.wav");
  EXPECT_EQ(h.entries[2].path, "/n/c.wav");
  EXPECT_EQ(h.entries[3].path, "/old/0.wav");
  EXPECT_EQ(h.entries[199].path, "/old/196.wav");

  // A failure is shown as it is and records nothing.
  frame.start(runner, true, true, "Exporting…", [](JobStatusText&, jobs::JobContext&) -> JobOutcome {
    return tl::unexpected(std::string("ffmpeg failed"));
  });
  p = poll_until_done(frame, 6000);
  EXPECT_EQ(p.status_line, "FrameReel: ffmpeg failed");
  EXPECT_EQ(load_export_history().entries.size(), 200u);
  EXPECT_EQ(frame.library_generation(), 1u);
}

TEST(ReelJobFrame, AStartOnAClosingRunnerEndsWithAnError) {
  jobs::JobRunner runner;
  runner.shutdown();
  ReelJobFrame frame;
  frame.start(runner, false, false, "", [](JobStatusText&, jobs::JobContext&) -> JobOutcome { return std::string("x"); });
  auto p = poll_until_done(frame, 1);
  ASSERT_TRUE(p.status_line);
  EXPECT_NE(*p.status_line, "FrameReel: x");
  EXPECT_FALSE(frame.busy());
}

TEST(ReelJobFrame, ClosingDuringAJobKillsItsFfmpeg) {
  if (!testing::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  auto runner = std::make_unique<jobs::JobRunner>();
  ReelJobFrame frame;
  std::atomic<bool> started{false};
  const auto out = dir.root() / "slow.wav";
  frame.start(*runner, false, false, "Working…", [&](JobStatusText&, jobs::JobContext&) -> JobOutcome {
    auto spec = ffmpeg_command_nostdin();
    // Real-time input: about ten minutes unless killed.
    spec.argv.insert(spec.argv.end(), {"-y", "-re", "-f", "lavfi", "-i", "sine=duration=600", out.string()});
    started = true;
    auto r = run_reel_tool(spec);
    if (!r) return tl::unexpected(r.error());
    return std::string("done");
  });
  // ffmpeg runs once it has begun the output file (a hang guard only).
  std::error_code ec;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !(started && fs::exists(out, ec) && fs::file_size(out, ec) > 0) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(out, ec)) << "ffmpeg never began";
  // The window closes: cancel and join, waited for with the wait's guard, far below the ten
  // minutes ffmpeg would run on its own.
  jobs::JobRunner closer;
  auto closing = closer.start("close", [&](jobs::JobContext&) {
    runner.reset();
    return 0;
  });
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return closing.finished(); })) << "the close waited for ffmpeg";
  auto taken = frame.take_outcome();
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->outcome);
}

// Stop ends a job whose ffmpeg would run for minutes: the frame takes the next job at once, the
// tool is killed, and the stopped job's outcome never shows.
TEST(ReelJobFrame, StopKillsTheToolAndFreesTheFrameAtOnce) {
  if (!testing::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  jobs::JobRunner runner;
  ReelJobFrame frame;
  std::atomic<bool> started{false}, tool_ended{false};
  const auto out = dir.root() / "slow.wav";
  ASSERT_TRUE(frame.start(runner, false, true, "Rendering…", [&](JobStatusText&, jobs::JobContext&) -> JobOutcome {
    auto spec = ffmpeg_command_nostdin();
    spec.argv.insert(spec.argv.end(), {"-y", "-re", "-f", "lavfi", "-i", "sine=duration=600", out.string()});
    started = true;
    auto r = run_reel_tool(spec);
    tool_ended = true;
    return std::string("finished");
  }));
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(frame.stop("Stopped") && frame.busy());
  EXPECT_FALSE(frame.busy());
  EXPECT_EQ(frame.status_message(true), "Stopped");
  EXPECT_FALSE(frame.stop("again"));
  // The next job starts while the stopped one may still be winding down.
  ASSERT_TRUE(frame.start(runner, false, false, "Next…", [](JobStatusText&, jobs::JobContext&) -> JobOutcome {
    return std::string("next done");
  }));
  const auto p = poll_until_done(frame, 1);
  ASSERT_TRUE(p.status_line);
  EXPECT_EQ(*p.status_line, "FrameReel: next done");
  runner.wait_idle();  // ends only because the ten-minute ffmpeg was killed
  EXPECT_TRUE(tool_ended);
  EXPECT_EQ(frame.status_message(true), "Stopped");
}

}  // namespace
}  // namespace wd::frame_reel

namespace wd::frame_reel {
namespace {

TEST(ReelJobStarters, MoveShowsNothingWhileRunningAndDenoiseIsDroppedMeanwhile) {
  testing::TempDir dir;
  testing::write_file(dir.root() / "in" / "a.wav", "a");
  jobs::JobRunner runner;
  ReelJobFrame frame;
  frame.set_status_message(false, "earlier");
  ASSERT_TRUE(start_move_job(frame, runner, {(dir.root() / "in" / "a.wav").string()}, (dir.root() / "out").string()));
  EXPECT_EQ(frame.status_message(false), "earlier");  // an empty label leaves the message
  EXPECT_FALSE(start_denoise_job(frame, runner, (dir.root() / "in" / "a.wav").string(), AppLocale::En));
  auto p = poll_until_done(frame, 1);
  EXPECT_EQ(p.status_line, "FrameReel: " + (dir.root() / "out").string() + " (1)");
  EXPECT_TRUE(fs::exists(dir.root() / "out" / "a.wav"));
  ASSERT_TRUE(start_denoise_job(frame, runner, (dir.root() / "none.txt").string(), AppLocale::En));
  EXPECT_EQ(frame.status_message(false), "Denoising…");
  p = poll_until_done(frame, 1);
  EXPECT_EQ(p.status_line, "FrameReel: Select an audio or video file on the slicer or compositor thumbnail strip.");
}

}  // namespace
}  // namespace wd::frame_reel
