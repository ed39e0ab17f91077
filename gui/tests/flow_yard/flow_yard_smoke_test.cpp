// The real program under a virtual X server shows FlowYard and runs the demo "Nightly ingest"
// through its scripted step; the run ends ok and its run card is in the stored file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

TEST(FlowYardSmoke, RunsTheNightlyIngestDemo) {
  if (!wd::platform::find_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
  char pattern[] = "/tmp/flow-yard-smoke-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  wd::platform::ProcessSpec spec;
  spec.argv = {"xvfb-run", "-a", WORKDECK_BINARY, "--smoke", "flow_yard"};
  spec.env = {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}};
  spec.timeout = std::chrono::seconds(240);
  auto result = wd::platform::run_process(spec);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 0) << result->err;
  EXPECT_NE(result->err.find("smoke flow_yard passed"), std::string::npos) << result->err;
  // The store written at the end of the frame holds the run card.
  std::ifstream in(home / ".local" / "share" / "Workdeck" / "data" / "flow_yard.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Nightly ingest \xc2\xb7 manual"), std::string::npos);
  fs::remove_all(home);
}

}  // namespace
