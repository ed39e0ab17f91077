// Pasting pictures: the forms read from a real X11 clipboard (xclip on a private Xvfb), bitmaps
// with and without their file header, picture paths as clipboard text, and the saved PNG files.
#include "ink_slate/clipboard_pictures.hpp"

#include <gtest/gtest.h>

#include "../desktop/xvfb.hpp"
#include "ink_test_files.hpp"
#include "platform/child_process.hpp"

namespace wd::ink_slate {
namespace {

using namespace testing;

// A 32-bit top-down bitmap info header and pixels (BGRA), as a Windows clipboard DIB holds it.
std::string dib_of(const RgbaImage& img) {
  std::string out;
  auto put32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(char((v >> (8 * k)) & 0xFF));
  };
  put32(40), put32(img.width), put32(std::uint32_t(-std::int32_t(img.height)));
  out.push_back(1), out.push_back(0), out.push_back(32), out.push_back(0);
  put32(0), put32(0), put32(0), put32(0), put32(0), put32(0);
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const auto* p = img.at(x, y);
      out.push_back(char(p[2])), out.push_back(char(p[1])), out.push_back(char(p[0])), out.push_back(char(p[3]));
    }
  return out;
}

RgbaImage two_tone() {
  RgbaImage img = solid_image(5, 3, {200, 30, 10, 255});
  img.at(4, 2)[0] = 0, img.at(4, 2)[2] = 250;
  return img;
}

TEST(InkPastePictures, BitmapsWithAndWithoutFileHeader) {
  RgbaImage img = two_tone();
  auto dib = decode_dib(dib_of(img));
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->width, 5u);
  EXPECT_EQ(pixel(*dib, 0, 0), (Rgba{200, 30, 10, 255}));
  EXPECT_EQ(pixel(*dib, 4, 2), (Rgba{0, 30, 250, 255}));
  auto via_target = decode_clipboard_bytes(dib_of(img), "image/bmp");
  ASSERT_TRUE(via_target);
  EXPECT_EQ(via_target->pixels, dib->pixels);
  EXPECT_FALSE(decode_dib("short"));
  EXPECT_FALSE(decode_image_bytes("not a picture"));
}

TEST(InkPastePictures, PathTextMustNameAPictureFile) {
  ScratchDir dir;
  write_png(dir / "Shot One.JPG", two_tone());  // PNG bytes: the format is found from the content
  write_png(dir / "scan.tif", two_tone());
  std::filesystem::create_directories(dir / "folder.png");
  const std::string shot = (dir / "Shot One.JPG").string();
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {"  \"" + shot + "\"  \n", true},
      {"file://" + (dir / "Shot%20One.JPG").string(), true},
      {shot, true},
      {(dir / "scan.tif").string(), false},
      {(dir / "folder.png").string(), false},
      {(dir / "missing.png").string(), false},
      {"file://otherhost" + shot, false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_clipboard_file_image(c.text).has_value(), c.accepted) << c.text;
}

TEST(InkPastePictures, SavedAsDistinctPngFiles) {
  ScratchDir dir;
  RgbaImage img = two_tone();
  auto a = save_pasted_image(img, dir / "ink_slate_pasted");
  auto b = save_pasted_image(img, dir / "ink_slate_pasted");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path, b->path);
  EXPECT_EQ(read_png(a->path).pixels, img.pixels);
  RgbaImage broken(4, 4);
  broken.pixels.resize(10);
  EXPECT_FALSE(save_pasted_image(broken, dir.path()));
}

void put_on_clipboard(const std::string& target, const std::string& bytes) {
  platform::ProcessSpec spec;
  spec.argv = {"xclip", "-selection", "clipboard", "-t", target, "-i"};
  spec.stdin_data = bytes;
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(platform::run_child(spec, cancel));
}

TEST(InkPastePictures, FromTheX11Clipboard) {
  if (!have_program("xclip")) GTEST_SKIP() << "xclip is not installed";
  test::Xvfb x;
  if (!x.running()) GTEST_SKIP() << "Xvfb did not start";
  ScratchDir dir;
  std::atomic<bool> cancel{false};
  RgbaImage img = two_tone();
  // Empty clipboard and no path text: no picture, no error.
  auto none = paste_clipboard_picture(cancel, "", dir / "p");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // A PNG.
  put_on_clipboard("image/png", *encode_png(img));
  auto png = paste_clipboard_picture(cancel, "", dir / "p");
  ASSERT_TRUE(png && *png);
  EXPECT_EQ((*png)->width, 5u);
  EXPECT_EQ(read_png((*png)->path).pixels, img.pixels);
  // A bare bitmap.
  put_on_clipboard("image/bmp", dib_of(img));
  auto bmp = paste_clipboard_picture(cancel, "", dir / "p");
  ASSERT_TRUE(bmp && *bmp);
  EXPECT_EQ(read_png((*bmp)->path).pixels, img.pixels);
  // A 0 x 0 bitmap is no picture: the path text is tried next.
  RgbaImage empty;
  put_on_clipboard("image/bmp", dib_of(empty));
  write_png(dir / "file.png", solid_image(2, 2, {1, 2, 3, 255}));
  auto path = paste_clipboard_picture(cancel, "\"" + (dir / "file.png").string() + "\"", dir / "p");
  ASSERT_TRUE(path && *path);
  EXPECT_EQ((*path)->width, 2u);
  // Our own copy, read back by xclip itself.
  put_on_clipboard("image/png", *encode_png(img));
  int rc = 0;
  std::string back = run_output("xclip -selection clipboard -t image/png -o > '" + (dir / "back.png").string() + "'", &rc);
  ASSERT_EQ(rc, 0) << back;
  EXPECT_EQ(read_png(dir / "back.png").pixels, img.pixels);
}

}  // namespace
}  // namespace wd::ink_slate
