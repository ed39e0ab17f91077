#pragma once
// Test programs that need a display run their inner tests again under a private X server: the
// outer test starts this program with `flag` set in the environment and the inner tests skip
// without it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "desktop/xvfb.hpp"

namespace wd::test {

// Runs the tests named by `filter` in this program under a new X server with `flag` set (and
// `env` besides) and checks that they all ran and passed: `count` of them.
inline void run_inner_tests_under_x(const std::string& filter, const std::string& flag, int count,
                                    std::map<std::string, std::string> env = {}) {
  if (!platform::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  Xvfb server;
  ASSERT_TRUE(server.running()) << "no virtual X server could be started";
  platform::ProcessSpec spec;
  spec.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter};
  env[flag] = "1";
  env["DISPLAY"] = server.display();
  spec.env = std::move(env);
  spec.timeout = std::chrono::seconds(180);
  auto result = platform::run_process(spec);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 0) << result->out << result->err;
  // The inner tests ran and none was skipped.
  const std::string passed = "[  PASSED  ] " + std::to_string(count) + (count == 1 ? " test." : " tests");
  EXPECT_NE(result->out.find(passed), std::string::npos) << result->out;
}

}  // namespace wd::test
