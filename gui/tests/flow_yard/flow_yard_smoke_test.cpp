// The real program under a virtual X server shows FlowYard and runs the demo "Nightly ingest"
// through its scripted step; the run ends ok and its run card is in the stored file.
#include <gtest/gtest.h>

#include "support/smoke_run.hpp"

namespace {

TEST(FlowYardSmoke, RunsTheNightlyIngestDemo) {
  if (!wd::test::have_virtual_x()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  wd::test::SmokeRun smoke;
  ASSERT_TRUE(smoke.run("flow_yard"));
  // The store written at the end of the frame holds the run card.
  EXPECT_NE(smoke.read(smoke.data_dir() / "flow_yard.json").find("Nightly ingest \xc2\xb7 manual"), std::string::npos);
}

}  // namespace
