// The real program under a virtual X server shows SqlPier and runs its scripted step: a connection
// test against a closed port fails without holding the window, and a saved query reaches the
// queries file.
#include <gtest/gtest.h>

#include "support/smoke_run.hpp"

namespace {

TEST(SqlPierSmoke, TestsAConnectionAndSavesAQuery) {
  if (!wd::test::have_virtual_x()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  wd::test::SmokeRun smoke;
  ASSERT_TRUE(smoke.run("sql_pier"));
  const std::string text = smoke.read(smoke.data_dir() / "sql_pier_queries.json");
  EXPECT_NE(text.find("\"sql\": \"SELECT 1\""), std::string::npos) << text;
}

}  // namespace
