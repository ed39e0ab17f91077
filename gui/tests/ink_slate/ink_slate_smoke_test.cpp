// The real program under a virtual X server shows InkSlate, pastes a PNG that xclip put on the
// clipboard (fitted to the artboard), deletes and restores the sample shape, copies it to the X
// clipboard as a picture and pastes it back as an image shape, pastes a JPEG
// named by quoted clipboard text, and copies a crop of an injected screenshot that xclip reads back.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/smoke_run.hpp"

namespace {

namespace fs = std::filesystem;

TEST(InkSlateSmoke, CopyAndPasteThroughTheRealClipboard) {
  if (!wd::test::have_virtual_x()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  if (!wd::platform::find_program("xclip")) GTEST_SKIP() << "xclip is not installed";
  if (!wd::platform::find_program("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  wd::test::SmokeRun smoke;
  // A 1600 × 300 JPEG, wider than the artboard, in a folder whose name has a blank.
  const fs::path folder = smoke.home() / "Pictures here";
  fs::create_directories(folder);
  const fs::path jpg = folder / "wide.jpg";
  wd::platform::ProcessSpec make;
  make.argv = {"convert", "-size", "1600x300", "gradient:red-blue", jpg.string()};
  auto made = wd::platform::run_process(make);
  ASSERT_TRUE(made && made->exit_code == 0 && fs::exists(jpg));
  // A 1000 × 2000 PNG, taller than the artboard, put on the clipboard by xclip itself before the
  // program starts: the run pastes it first.
  const fs::path png = smoke.home() / "tall.png";
  make.argv = {"convert", "-size", "1000x2000", "gradient:green-yellow", png.string()};
  made = wd::platform::run_process(make);
  ASSERT_TRUE(made && made->exit_code == 0 && fs::exists(png));
  smoke.run_first("xclip -selection clipboard -t image/png -i '" + png.string() + "'");
  ASSERT_TRUE(smoke.run("ink_slate", {{"WORKDECK_INK_SMOKE_JPG", jpg.string()}})) << smoke.output();
  // The pasted picture was kept as a PNG file in the data folder.
  std::size_t files = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(smoke.data_dir() / "ink_slate_pasted", ec))
    files += e.path().extension() == ".png";
  EXPECT_EQ(files, 3u);  // xclip's PNG, the copy pasted back and the JPEG, all kept as PNG files
}

}  // namespace
