/*
 * Runs small jobs on a JobRunner and checks what their handles report while they run, after they
 * end, and after a cancel or shutdown. `start` hands back a handle; the work gets a JobContext
 * through which it reports progress, sleeps and notices a cancel, and its outcome reaches the test
 * through `take`. That outcome has two layers: the outer optional tells whether there is a result
 * to take, the inner Result whether the work succeeded. Tests that need a job held at a known
 * point gate it with an atomic flag or a cancel, so they don't depend on thread timing.
 */
#include "common/jobs.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using wd::jobs::JobContext;
using wd::jobs::JobRunner;
using wd::Result;

namespace {

// Spins (briefly) until `pred` holds or a generous limit passes.
template <class P>
bool eventually(P pred) {
  return wd::testsupport::wait_until(pred, std::chrono::minutes(2), 1ms);
}

}  // namespace

TEST(JobRunner, ResultIsTakenOnceAndWakesTheWindow) {
  // Declared before the runner, so it is destroyed after it: the wake callback increments it by
  // reference from whatever thread the runner calls it on.
  std::atomic<int> wakes{0};
  JobRunner runner([&] { ++wakes; });
  auto job = runner.start("sum", [](JobContext&) { return 40 + 2; });
  runner.wait_idle();
  EXPECT_TRUE(job.finished());
  EXPECT_FALSE(job.running());
  auto r = job.take();
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, 42);
  // The first `take` emptied the slot, so the handle now answers as it does before a job ends,
  // although `finished` was true.
  EXPECT_FALSE(job.take().has_value());
  // A lower bound, since the number of wakes per job is not part of what is promised here.
  EXPECT_GE(wakes.load(), 1);
}

// Work whose success shows nothing ends without asking for a frame; its failure still does, so
// that it can be shown.
TEST(JobRunner, AnUnseenJobWakesTheWindowOnlyWhenItFails) {
  struct Case {
    const char* name;
    std::function<Result<int>(JobContext&)> work;
    // Also stands for failure: the last check of the loop expects a value exactly when no wake is
    // expected.
    bool wakes;
  };
  const Case cases[] = {
      {"succeeds", [](JobContext&) -> Result<int> { return 1; }, false},
      {"fails", [](JobContext&) -> Result<int> { return wd::fail("disk full"); }, true},
      {"throws", [](JobContext&) -> Result<int> { throw std::runtime_error("no"); }, true},
  };
  for (const auto& c : cases) {
    // A new counter and runner for each case, so a wake from the failing job can't be counted for
    // another one.
    std::atomic<int> wakes{0};
    JobRunner runner([&] { ++wakes; });
    auto job = runner.start_unseen("write", c.work);
    runner.wait_idle();
    ASSERT_TRUE(job.finished()) << c.name;
    EXPECT_EQ(wakes.load() > 0, c.wakes) << c.name;
    auto r = job.take();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->has_value(), !c.wakes) << c.name;
  }
}

TEST(JobRunner, NoResultBeforeTheJobEnds) {
  JobRunner runner;
  std::atomic<bool> go{false};
  auto job = runner.start("wait", [&](JobContext&) {
    while (!go) std::this_thread::sleep_for(1ms);
    return std::string("done");
  });
  // These two checks use EXPECT because an ASSERT would return before `go` is set and leave the
  // job spinning.
  EXPECT_TRUE(job.running());
  EXPECT_FALSE(job.take().has_value());
  go = true;
  runner.wait_idle();
  auto r = job.take();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, "done");
}

TEST(JobRunner, ProgressIsVisibleWhileRunning) {
  std::atomic<int> wakes{0};
  JobRunner runner([&] { ++wakes; });
  std::atomic<bool> reported{false}, go{false};
  auto job = runner.start("steps", [&](JobContext& ctx) {
    ctx.report(3, 10, "three of ten");
    // Set only after `report` has returned, so a test that sees it true can expect the progress to
    // be stored already.
    reported = true;
    while (!go) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(eventually([&] { return reported.load(); }));
  auto p = job.progress();
  EXPECT_EQ(p.done, 3u);
  EXPECT_EQ(p.total, 10u);
  EXPECT_EQ(p.text, "three of ten");
  // The job is still held at `go`, so this wake can't be the one for its end.
  EXPECT_GE(wakes.load(), 1);
  go = true;
  runner.wait_idle();
  auto r = job.take();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->has_value());  // void job
}

TEST(JobRunner, CancelStopsWorkMidway) {
  JobRunner runner;
  std::atomic<int> steps{0};
  auto job = runner.start("long", [&](JobContext& ctx) -> wd::Result<int> {
    // The loop would need at least 100 seconds to run out, so a count below 100000 at the end
    // shows that the cancel cut it short.
    for (int i = 0; i < 100000; ++i) {
      if (ctx.cancelled()) return wd::fail("stopped");
      ++steps;
      ctx.sleep_for(1ms);
    }
    return 0;
  });
  // Waits for three steps so that the cancel arrives in the middle of the work and not before it
  // began.
  ASSERT_TRUE(eventually([&] { return steps.load() >= 3; }));
  job.cancel();
  runner.wait_idle();
  auto r = job.take();
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error(), "stopped");
  EXPECT_LT(steps.load(), 100000);
}

TEST(JobRunner, SleepEndsAtOnceOnCancel) {
  JobRunner runner;
  // Returns what `sleep_for` returns: true when a cancel ended the sleep. The cancel may come
  // before the sleep begins or during it, and both must give true.
  auto job = runner.start("sleeper", [](JobContext& ctx) { return ctx.sleep_for(60s); });
  auto t0 = std::chrono::steady_clock::now();
  job.cancel();
  runner.wait_idle();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  auto r = job.take();
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(**r);
}

TEST(JobRunner, ThrowingJobFillsItsSlotWithTheError) {
  JobRunner runner;
  // The text of the exception becomes the error of the Result, so a throw and a returned failure
  // look the same to whoever takes it.
  auto job = runner.start("throws", [](JobContext&) -> int { throw std::runtime_error("disk on fire"); });
  runner.wait_idle();
  auto r = job.take();
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error(), "disk on fire");
}

TEST(JobRunner, ResultOfAResultIsFlattened) {
  JobRunner runner;
  // Work that returns Result<int> gives the same kind of handle as work that returns int: `**a` is
  // already the 7, with no second Result to unwrap.
  auto ok = runner.start("ok", [](JobContext&) -> wd::Result<int> { return 7; });
  auto bad = runner.start("bad", [](JobContext&) -> wd::Result<int> { return wd::fail("no"); });
  runner.wait_idle();
  auto a = ok.take();
  auto b = bad.take();
  ASSERT_TRUE(a && *a);
  EXPECT_EQ(**a, 7);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->error(), "no");
}

TEST(JobRunner, ShutdownCancelsAndJoinsRunningJobs) {
  std::atomic<bool> saw_cancel{false}, ended{false};
  // Lives outside the block so that the handle can still be asked after its runner is gone.
  wd::jobs::Job<int> job;
  {
    JobRunner runner;
    job = runner.start("until cancelled", [&](JobContext& ctx) {
      while (!ctx.cancelled()) ctx.sleep_for(50ms);
      saw_cancel = true;
      // Widens the gap between noticing the cancel and ending. A shutdown that only signalled the
      // job, without joining it, would find `ended` still false.
      std::this_thread::sleep_for(20ms);
      ended = true;
      return 1;
    });
    // Makes sure that the job counts as running before the shutdown, which is the case under test.
    ASSERT_TRUE(eventually([&] { return runner.running() == 1; }));
    runner.shutdown();
    // Joined: the job's last statement ran before shutdown returned.
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(runner.running(), 0u);
  }
  EXPECT_TRUE(saw_cancel.load());
  EXPECT_TRUE(job.finished());
}

TEST(JobRunner, NoJobStartsOnceClosing) {
  JobRunner runner;
  runner.shutdown();
  std::atomic<bool> ran{false};
  // A closed runner still gives a usable handle: it is finished from the start and its slot holds
  // kClosingError, so callers need no separate check for a refused start.
  auto job = runner.start("late", [&](JobContext&) {
    ran = true;
    return 1;
  });
  EXPECT_TRUE(job.finished());
  auto r = job.take();
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error(), wd::jobs::kClosingError);
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(runner.running(), 0u);
}

TEST(JobRunner, FinishedThreadsAreReapedAsNewJobsStart) {
  JobRunner runner;
  for (int i = 0; i < 50; ++i) {
    auto j = runner.start("tiny", [i](JobContext&) { return i; });
    runner.wait_idle();
    auto r = j.take();
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, i);
  }
  EXPECT_EQ(runner.running(), 0u);
}

// A blocking wait on a handle: it returns when the job ends, with the result already in the
// slot, and a bounded wait gives up at its bound while the job goes on.
// A job that lowers its priority runs below normal priority itself; the thread that started it,
// and a job after it, keep theirs.
TEST(JobRunner, AJobLowersOnlyItsOwnThreadsPriority) {
  JobRunner runner;
  // getpriority may return -1 as a real nice value, so errno, cleared first, is what tells a
  // failure apart. On Linux, PRIO_PROCESS with a thread id asks about that one thread.
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  ASSERT_EQ(errno, 0);
  auto lowered = runner.start("low", [](JobContext& ctx) {
    ctx.lower_priority();
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  });
  lowered.wait();
  auto after = runner.start("after", [](JobContext&) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); });
  after.wait();
  auto low = lowered.take(), next = after.take();
  ASSERT_TRUE(low && low->has_value() && next && next->has_value());
  // A larger nice value means a lower priority. Started at 0 the job ends at 10; started at 15 it
  // stays at 15, because lowering must not raise it.
  EXPECT_EQ(**low, std::max(own, 10));
  EXPECT_EQ(**next, own);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), own);
}

TEST(JobRunner, WaitReturnsWhenTheJobEndsOrAtItsBound) {
  using Clock = std::chrono::steady_clock;
  JobRunner runner;
  // Holds the raw tick count of the clock; it is turned back into a time point below to measure
  // the delay between the job's end and the waiter's return.
  std::atomic<Clock::rep> ended_at{0};
  // Runs until cancelled, then notes when it ended.
  auto job = runner.start("gate", [&](JobContext& ctx) {
    // `sleep_for` gives true only on a cancel, so a sleep that ran its full hour just begins
    // again.
    while (!ctx.sleep_for(std::chrono::hours(1))) {
    }
    ended_at = Clock::now().time_since_epoch().count();
    return 7;
  });

  auto t0 = Clock::now();
  EXPECT_FALSE(job.wait_for(150ms));
  auto waited = Clock::now() - t0;
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 60s);  // guards only against a wait that never ends
  EXPECT_TRUE(job.running());

  // Another job ends it a while later; the wait (far longer bound) returns at that end.
  auto ender = runner.start("ender", [&](JobContext& ctx) {
    ctx.sleep_for(100ms);
    job.cancel();
  });
  t0 = Clock::now();
  ASSERT_TRUE(job.wait_for(std::chrono::minutes(10)));
  const auto back = Clock::now();
  // The bound is under the 100 ms sleep because `t0` is taken after `ender` was started, when part
  // of that sleep may have passed.
  EXPECT_GE(back - t0, 90ms);
  EXPECT_LT(back - Clock::time_point(Clock::duration(ended_at.load())), 5s);
  auto r = job.take();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, 7);

  // Ended already, or an empty handle: at once.
  t0 = Clock::now();
  // The result has been taken by now; waiting depends on the job having ended, not on a value
  // still being in the slot.
  EXPECT_TRUE(job.wait_for(std::chrono::minutes(10)));
  job.wait();
  EXPECT_TRUE(wd::jobs::Job<int>().wait_for(std::chrono::minutes(10)));
  wd::jobs::Job<int>().wait();
  EXPECT_LT(Clock::now() - t0, 5s);

  // The unbounded wait likewise returns at the end.
  auto later = runner.start("later", [](JobContext& ctx) {
    ctx.sleep_for(50ms);
    return 1;
  });
  later.wait();
  EXPECT_TRUE(later.finished());
  EXPECT_TRUE(later.take().has_value());
  // `ender` uses `job` by reference, and `job` is destroyed before the runner, so everything must
  // have ended before this scope closes.
  runner.wait_idle();
}
