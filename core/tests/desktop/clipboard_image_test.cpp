// Pictures through the real X11 clipboard: xclip on a private Xvfb display.
#include <gtest/gtest.h>

#include <atomic>

#include "common/image_decode.hpp"
#include "common/jobs.hpp"
#include "image_fixtures.hpp"
#include "platform/child_process.hpp"
#include "platform/clipboard_image.hpp"
#include "support/wait.hpp"
#include "xvfb.hpp"

using namespace wd::platform;

TEST(ClipboardImage, PngRoundTripThroughXclip) {
  if (!find_program("xclip")) GTEST_SKIP() << "xclip is not installed";
  wd::test::Xvfb x;
  if (!x.running()) GTEST_SKIP() << "Xvfb is not installed or did not start";
  std::atomic<bool> cancel{false};

  // An empty clipboard holds no picture: that is no error.
  auto empty = read_clipboard_png(cancel);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty->has_value());

  const auto px = wd::test::test_pixels(31, 17, true);
  const std::string png = wd::test::png_bytes(31, 17, px);
  auto put = write_clipboard_png(png, cancel);
  ASSERT_TRUE(put) << put.error();
  auto got = read_clipboard_png(cancel);
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->has_value());
  auto decoded = wd::image::decode(**got);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels, px);

  // Text on the clipboard is no picture.
  ProcessSpec text;
  text.argv = {"xclip", "-selection", "clipboard", "-i"};
  text.stdin_data = "just words";
  ASSERT_TRUE(run_child(text, cancel));
  auto none = read_clipboard_png(cancel);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  EXPECT_FALSE(write_clipboard_png("not a png", cancel));
  // xclip -i leaves a child serving the clipboard with our pipes open; the writes above returned
  // all the same, which is what run_child promises.
}

TEST(ChildProcess, CancelKillsAWaitingProgram) {
  std::atomic<bool> cancel{false};
  ProcessSpec spec;
  spec.argv = {"sleep", "300"};
  cancel = true;
  // The wait's guard ends long before the program's own 300 s.
  wd::jobs::JobRunner runner;
  auto job = runner.start("child", [&](wd::jobs::JobContext&) { return run_child(spec, cancel); });
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return job.finished(); })) << "the program ran on";
  auto r = job.take();
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->cancelled);

}
