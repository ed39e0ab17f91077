// The real program in a virtual X server: it opens its window, draws, and ends cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "desktop/xvfb.hpp"
#include "platform/platform.hpp"
#include "support/program_script.hpp"

namespace {

namespace fs = std::filesystem;
using wd::platform::ProcessSpec;

class WorkdeckSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wd::platform::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    server_ = std::make_unique<wd::test::Xvfb>();
    ASSERT_TRUE(server_->running()) << "no virtual X server could be started";
    char pattern[] = "/tmp/workdeck-smoke-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override {
    if (!home_.empty()) fs::remove_all(home_);
  }

  ProcessSpec spec(std::vector<std::string> argv) const {
    ProcessSpec s;
    s.argv = std::move(argv);
    s.env = {{"HOME", home_.string()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}};
    s.env["DISPLAY"] = server_->display();
    s.timeout = std::chrono::seconds(120);
    return s;
  }

  std::unique_ptr<wd::test::Xvfb> server_;  // a display of this test's own
  fs::path home_;
};

TEST_F(WorkdeckSmoke, RunsSomeFramesAndExitsCleanly) {
  auto result = wd::platform::run_process(spec({WORKDECK_BINARY, "--frames", "5"}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 0) << result->out << result->err;
  // The font atlas of the default language (Chinese, with the common ideographs) went to the cache.
  EXPECT_TRUE(fs::is_regular_file(home_ / ".cache" / "Workdeck" / "font-atlas-ideographs.bin"));
}

// The drawing program is linked once and kept in the cache folder; later starts draw with the kept
// one, and a damaged file is linked again from source and written anew.
TEST_F(WorkdeckSmoke, DrawsWithTheProgramAnEarlierStartKept) {
  ProcessSpec s = spec({WORKDECK_BINARY, "--frames", "1"});
  s.env["WORKDECK_TRACE_FRAMES"] = "1";
  const fs::path kept = home_ / ".cache" / "Workdeck" / "gl-program.bin";
  const fs::path atlas = home_ / ".cache" / "Workdeck" / "font-atlas-ideographs.bin";
  // Starts 4 and 5 find a FIFO (whose open once held the start for ever) and a link to /dev/zero
  // (once read without end) in place of both caches: each is passed over and made anew.
  const char* expected[] = {"linked", "from the cache", "linked", "from the cache", "linked", "linked"};
  for (int start = 0; start < 6; ++start) {
    if (start == 2) {
      std::ofstream damaged(kept, std::ios::binary | std::ios::trunc);
      damaged << "WDGLPROG\n not a program";
    }
    if (start >= 4) {
      for (const fs::path& cache : {kept, atlas}) {
        fs::remove(cache);
        if (start == 4) ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
        else fs::create_symlink("/dev/zero", cache);
      }
    }
    auto result = wd::platform::run_process(s);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->timed_out) << "start " << start << " was held";
    EXPECT_EQ(result->exit_code, 0) << result->err;
    EXPECT_NE(result->err.find(std::string("workdeck: drawing program ") + expected[start]), std::string::npos)
        << "start " << start << ": " << result->err;
    EXPECT_NE(result->err.find("workdeck: first frame at "), std::string::npos) << result->err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kept))) << "start " << start;
    if (start >= 4) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(atlas))) << "start " << start;
  }
}

// The window system reads its input method's tables while the process still has one thread (a
// second one makes every byte read take a lock); the jobs that run while the window opens start
// after it.
TEST_F(WorkdeckSmoke, StartsTheWindowSystemBeforeAnyThread) {
  ProcessSpec s = spec({WORKDECK_BINARY, "--frames", "1"});
  s.env["WORKDECK_TRACE_FRAMES"] = "1";
  auto result = wd::platform::run_process(s);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->exit_code, 0) << result->err;
  EXPECT_NE(result->err.find("workdeck: window system started with 1 threads"), std::string::npos) << result->err;
  EXPECT_NE(result->err.find("workdeck: first frame at "), std::string::npos) << result->err;
}

TEST_F(WorkdeckSmoke, AWindowLeftAloneRests) {
  // Two starts: the first fills the font atlas cache, the second starts from it. Each is left
  // alone for two seconds after its first frame (a loaded machine may take longer than that to
  // open the window) and then asked to stop; the runner counts the frames it drew.
  const std::string script = R"(
log=$(mktemp)
"$0" 2>"$log" & pid=$!
)" + wd::test::shell_wait_until(R"(grep -q "first frame at" "$log")") + R"(
sleep 2
kill -TERM $pid
wait $pid
status=$?
cat "$log" >&2
rm -f "$log"
exit $status
)";
  for (int run = 0; run < 2; ++run) {
    ProcessSpec s = spec({"sh", "-c", script, WORKDECK_BINARY});
    s.env["WORKDECK_TRACE_FRAMES"] = "1";
    auto result = wd::platform::run_process(s);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0) << result->err;
    const std::size_t end = result->err.rfind(" frames drawn");
    ASSERT_NE(end, std::string::npos) << result->err;
    const std::size_t start = result->err.rfind("workdeck: ", end);
    ASSERT_NE(start, std::string::npos) << result->err;
    const int frames = std::atoi(result->err.c_str() + start + 10);
    // The start settles in a few frames (a busy window draws some 100 in two seconds).
    EXPECT_GE(frames, 1) << result->err;
    EXPECT_LE(frames, 12) << result->err;
    EXPECT_NE(result->err.find("workdeck: first frame at "), std::string::npos) << result->err;
  }
}

TEST_F(WorkdeckSmoke, OpensItsWindowAndEndsCleanlyOnSigterm) {
  // The shell starts the program, waits for its window to be shown, prints the window's geometry and size
  // hints, asks the program to stop and reports its exit status.
  const std::string script = R"(
"$0" & pid=$!
)" + wd::test::shell_wait_until(R"(xwininfo -name "Workdeck 4.0.2" 2>/dev/null | grep -q IsViewable)") + R"(
xwininfo -name "Workdeck 4.0.2"
xprop -name "Workdeck 4.0.2" WM_NORMAL_HINTS
sleep 0.5
kill -TERM $pid
wait $pid
)";
  auto result = wd::platform::run_process(spec({"sh", "-c", script, WORKDECK_BINARY}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 0) << result->out << result->err;
  EXPECT_NE(result->out.find("Width: 1280"), std::string::npos) << result->out << result->err;
  EXPECT_NE(result->out.find("Height: 800"), std::string::npos) << result->out;
  EXPECT_NE(result->out.find("minimum size: 900 by 560"), std::string::npos) << result->out;
}

TEST_F(WorkdeckSmoke, RefusesUnknownArguments) {
  auto result = wd::platform::run_process(spec({WORKDECK_BINARY, "--frames", "lots"}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 2);
}

}  // namespace
