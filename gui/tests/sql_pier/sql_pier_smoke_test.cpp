// The real program under a virtual X server shows SqlPier and runs its scripted step: a connection
// test against a closed port fails without holding the window, and a saved query reaches the
// queries file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SqlPierSmoke, TestsAConnectionAndSavesAQuery) {
  if (!wd::platform::find_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
  char pattern[] = "/tmp/sql-pier-smoke-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  wd::platform::ProcessSpec spec;
  spec.argv = {"xvfb-run", "-a", WORKDECK_BINARY, "--smoke", "sql_pier"};
  spec.env = {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}};
  spec.timeout = std::chrono::seconds(240);
  auto result = wd::platform::run_process(spec);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 0) << result->err;
  EXPECT_NE(result->err.find("smoke sql_pier passed"), std::string::npos) << result->err;
  std::ifstream in(home / ".local" / "share" / "Workdeck" / "data" / "sql_pier_queries.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"sql\": \"SELECT 1\""), std::string::npos) << text.str();
  fs::remove_all(home);
}

}  // namespace
