#include "common/image_decode.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "image_fixtures.hpp"

namespace img = wd::image;
using wd::test::test_pixels;

namespace {

int max_channel_error(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

struct FormatCase {
  const char* name;
  img::Format format;
  std::string (*encode)(int, int, const std::vector<std::uint8_t>&);
  int tolerance;     // lossy formats come back close, not equal
  bool keeps_alpha;
};

std::string jpeg_fixture(int w, int h, const std::vector<std::uint8_t>& px) { return wd::test::jpeg_bytes(w, h, px); }

const FormatCase kFormats[] = {
    {"png", img::Format::Png, &wd::test::png_bytes, 0, true},
    {"bmp", img::Format::Bmp, &wd::test::bmp_bytes, 0, true},
    {"jpeg", img::Format::Jpeg, &jpeg_fixture, 40, false},
    {"webp", img::Format::Webp, &wd::test::webp_lossless_bytes, 0, true},
};

}  // namespace

TEST(ImageDecode, EachFormatComesBackAsItsPixels) {
  const int w = 37, h = 21;  // odd sizes catch row padding and stride mistakes
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.name);
    auto px = test_pixels(w, h, c.keeps_alpha);
    const std::string file = c.encode(w, h, px);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(img::sniff_format(file), c.format);
    auto header = img::read_header(file);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, w);
    EXPECT_EQ(header->height, h);
    auto decoded = img::decode(file);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, w);
    EXPECT_EQ(decoded->height, h);
    ASSERT_EQ(decoded->pixels.size(), px.size());
    EXPECT_LE(max_channel_error(decoded->pixels, px), c.tolerance);
    if (!c.keeps_alpha) {
      EXPECT_EQ(decoded->pixels[3], 255);
    }
  }
}

// A BMP with a negative height stores its rows from the top; it is as valid as the usual
// bottom-up one (Windows' clipboard and many writers make such files).
TEST(ImageDecode, TopDownBmp) {
  const int w = 5, h = 3;
  auto px = test_pixels(w, h, true);
  std::string file = wd::test::bmp_bytes(w, h, px);
  auto le32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(file[at])) | std::uint32_t(std::uint8_t(file[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(file[at + 2])) << 16 | std::uint32_t(std::uint8_t(file[at + 3])) << 24;
  };
  const std::size_t offset = le32(10);
  const int bits = std::uint8_t(file[28]) | std::uint8_t(file[29]) << 8;
  ASSERT_EQ(bits, 32) << "the fixture writes 32-bit rows";
  ASSERT_EQ(static_cast<int>(le32(22)), h);
  // Rows reversed, height negated.
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  std::string flipped = file;
  for (int y = 0; y < h; ++y)
    flipped.replace(offset + y * row, row, file, offset + (h - 1 - y) * row, row);
  const std::uint32_t neg = static_cast<std::uint32_t>(-h);
  for (int i = 0; i < 4; ++i) flipped[22 + i] = static_cast<char>((neg >> (8 * i)) & 0xff);
  auto header = img::read_header(flipped);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->height, h);
  auto decoded = img::decode(flipped);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels, px);
}

TEST(ImageDecode, GifFirstFrame) {
  const std::string gif = wd::test::tiny_gif();
  EXPECT_EQ(img::sniff_format(gif), img::Format::Gif);
  auto decoded = img::decode(gif);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->width, 8);
  ASSERT_EQ(decoded->height, 1);
  const std::uint8_t red[] = {255, 0, 0, 255}, blue[] = {0, 0, 255, 255};
  const int order[] = {0, 0, 1, 1, 1, 1, 0, 0};
  for (int x = 0; x < 8; ++x) {
    const std::uint8_t* want = order[x] ? blue : red;
    EXPECT_TRUE(std::equal(want, want + 4, &decoded->pixels[x * 4])) << "pixel " << x;
  }
}

TEST(ImageDecode, CutShortFilesAreErrors) {
  const int w = 64, h = 48;
  const auto px = test_pixels(w, h);
  struct Cut {
    const char* name;
    std::string file;
  };
  std::string gif = wd::test::tiny_gif();
  const Cut cuts[] = {
      {"png", wd::test::png_bytes(w, h, px)},
      {"bmp", wd::test::bmp_bytes(w, h, px)},
      {"jpeg", wd::test::jpeg_bytes(w, h, px)},
      {"webp", wd::test::webp_lossless_bytes(w, h, px)},
      {"gif", gif.substr(0, gif.size() - 2) + std::string("\x3b")},  // data sub-block cut before its end
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.name);
    // Cut in the middle of the pixel data (the headers stay whole, so the size still reads).
    const std::string cut = c.name == std::string("gif") ? c.file : c.file.substr(0, c.file.size() * 2 / 3);
    auto r = img::decode(cut);
    ASSERT_FALSE(r) << "a cut file decoded";
    EXPECT_NE(r.error().find("damaged"), std::string::npos) << r.error();
  }
  EXPECT_FALSE(img::decode(""));
  auto junk = img::decode("hello, not a picture");
  ASSERT_FALSE(junk);
  EXPECT_NE(junk.error().find("Not a picture"), std::string::npos);
}

TEST(ImageDecode, OversizedHeadersAreRefusedBeforeDecoding) {
  // A real 2 x 2 PNG whose header is rewritten to claim a larger size: decoding it would need
  // gigabytes, so a refusal that names the size proves the header check came first.
  const auto px = test_pixels(2, 2);
  const std::string png = wd::test::png_bytes(2, 2, px);
  auto claim = [&](std::uint32_t w, std::uint32_t h) {
    std::string f = png;
    for (int i = 0; i < 4; ++i) {
      f[16 + i] = static_cast<char>((w >> (24 - 8 * i)) & 0xFF);
      f[20 + i] = static_cast<char>((h >> (24 - 8 * i)) & 0xFF);
    }
    return f;
  };
  struct Case {
    std::uint32_t w, h;
    bool refused;
  };
  const Case cases[] = {
      {16385, 1, true},       // one past the side limit
      {1, 16385, true},
      {16384, 16384, true},   // both sides allowed, 268 megapixels are not
      {20000, 20000, true},   // beyond stb's own header limit too: still named by its size
      {300, 200, false},      // allowed, then found damaged (the data holds 2 x 2 pixels)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const auto t0 = std::chrono::steady_clock::now();
    auto r = img::decode(claim(c.w, c.h));
    ASSERT_FALSE(r);
    if (c.refused) {
      EXPECT_NE(r.error().find("too large"), std::string::npos) << r.error();
      EXPECT_NE(r.error().find(std::to_string(c.w) + " × " + std::to_string(c.h)), std::string::npos) << r.error();
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    } else {
      EXPECT_EQ(r.error().find("too large"), std::string::npos) << r.error();
    }
  }
  EXPECT_TRUE(img::check_limits(16384, 15625));  // exactly 256,000,000
  EXPECT_FALSE(img::check_limits(16384, 15626));
  EXPECT_FALSE(img::check_limits(0, 10));
}

TEST(ImageDecode, FromFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("wd_image_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto px = test_pixels(5, 3);
  {
    std::ofstream(dir / "a.png", std::ios::binary) << wd::test::png_bytes(5, 3, px);
  }
  auto ok = img::decode_file(dir / "a.png");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->pixels, px);
  auto missing = img::decode_file(dir / "missing.png");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing.png"), std::string::npos);
  std::filesystem::remove_all(dir);
}
