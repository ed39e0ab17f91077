// The real program under a virtual X server shows InkSlate, deletes and restores the sample shape,
// copies it to the X clipboard as a picture and pastes it back as an image shape.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/smoke_run.hpp"

namespace {

namespace fs = std::filesystem;

TEST(InkSlateSmoke, CopyAndPasteThroughTheRealClipboard) {
  if (!wd::test::have_virtual_x()) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
  if (!wd::platform::find_program("xclip")) GTEST_SKIP() << "xclip is not installed";
  wd::test::SmokeRun smoke;
  ASSERT_TRUE(smoke.run("ink_slate"));
  // The pasted picture was kept as a PNG file in the data folder.
  std::size_t files = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(smoke.data_dir() / "ink_slate_pasted", ec))
    files += e.path().extension() == ".png";
  EXPECT_EQ(files, 1u);
}

}  // namespace
