// The real program under a virtual X server shows InkSlate, deletes and restores the sample shape,
// copies it to the X clipboard as a picture and pastes it back as an image shape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

TEST(InkSlateSmoke, CopyAndPasteThroughTheRealClipboard) {
  if (!wd::platform::find_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
  if (!wd::platform::find_program("xclip")) GTEST_SKIP() << "xclip is not installed";
  char pattern[] = "/tmp/ink-slate-smoke-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  wd::platform::ProcessSpec spec;
  spec.argv = {"xvfb-run", "-a", WORKDECK_BINARY, "--smoke", "ink_slate"};
  spec.env = {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}};
  spec.timeout = std::chrono::seconds(240);
  auto result = wd::platform::run_process(spec);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 0) << result->err;
  EXPECT_NE(result->err.find("smoke ink_slate passed"), std::string::npos) << result->err;
  // The pasted picture was kept as a PNG file in the data folder.
  const fs::path pasted = home / ".local" / "share" / "Workdeck" / "data" / "ink_slate_pasted";
  std::size_t files = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pasted, ec)) files += e.path().extension() == ".png";
  EXPECT_EQ(files, 1u);
  fs::remove_all(home);
}

}  // namespace
