#include "common/image_decode.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "image_fixtures.hpp"
#include "support/thread_time.hpp"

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
    const double t0 = wd::testsupport::thread_seconds();
    auto r = img::decode(claim(c.w, c.h));
    ASSERT_FALSE(r);
    if (c.refused) {
      EXPECT_NE(r.error().find("too large"), std::string::npos) << r.error();
      EXPECT_NE(r.error().find(std::to_string(c.w) + " × " + std::to_string(c.h)), std::string::npos) << r.error();
      EXPECT_LT(wd::testsupport::thread_seconds() - t0, 0.2) << "processor seconds: the pixels were decoded";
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

namespace {

// A JPEG with an Exif block giving `orientation` ("MM" or "II" byte order) right after its start.
std::string with_exif_orientation(const std::string& jpeg, int orientation, bool little = false) {
  auto u16 = [&](unsigned v) {
    return little ? std::string{char(v & 0xFF), char(v >> 8)} : std::string{char(v >> 8), char(v & 0xFF)};
  };
  auto u32 = [&](unsigned v) { return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF); };
  std::string tiff = std::string(little ? "II" : "MM") + u16(42) + u32(8) + u16(1);
  tiff += u16(0x0112) + u16(3) + u32(1) + u16(unsigned(orientation)) + u16(0) + u32(0);
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const std::string segment = std::string("\xFF\xE1") + char((payload.size() + 2) >> 8) + char((payload.size() + 2) & 0xFF) + payload;
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

}  // namespace

// A phone photo stored sideways with its Exif orientation comes upright (and as tall as it is
// shown, in the header too): every orientation turns and mirrors the four quadrants of a 64 × 48
// picture (red, green / blue, white) as a viewer shows them; a broken Exif block leaves it as stored.
TEST(ImageDecode, JpegExifOrientationIsApplied) {
  const int w = 64, h = 48;
  using Q = std::array<char, 4>;  // the shown top-left, top-right, bottom-left, bottom-right
  const std::map<char, std::array<int, 3>> colours{
      {'R', {255, 0, 0}}, {'G', {0, 255, 0}}, {'B', {0, 0, 255}}, {'W', {255, 255, 255}}};
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const char q = y < h / 2 ? (x < w / 2 ? 'R' : 'G') : (x < w / 2 ? 'B' : 'W');
      const auto& c = colours.at(q);
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(c[0]), p[1] = std::uint8_t(c[1]), p[2] = std::uint8_t(c[2]), p[3] = 255;
    }
  const std::string plain = wd::test::jpeg_bytes(w, h, px);
  struct Case {
    int orientation;
    bool little;
    Q shown;
  };
  const Case cases[] = {
      {1, false, {'R', 'G', 'B', 'W'}}, {2, false, {'G', 'R', 'W', 'B'}}, {3, true, {'W', 'B', 'G', 'R'}},
      {4, false, {'B', 'W', 'R', 'G'}}, {5, false, {'R', 'B', 'G', 'W'}}, {6, false, {'B', 'R', 'W', 'G'}},
      {6, true, {'B', 'R', 'W', 'G'}},  {7, false, {'W', 'G', 'B', 'R'}}, {8, false, {'G', 'W', 'R', 'B'}},
      {9, false, {'R', 'G', 'B', 'W'}},  // not an orientation: as stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.orientation) + (c.little ? " II" : " MM"));
    const std::string file = with_exif_orientation(plain, c.orientation, c.little);
    const bool turned = c.orientation >= 5 && c.orientation <= 8;
    const int sw = turned ? h : w, sh = turned ? w : h;
    auto header = img::read_header(file);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, sw);
    EXPECT_EQ(header->height, sh);
    auto d = img::decode(file);
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->width, sw);
    ASSERT_EQ(d->height, sh);
    const int at[4][2] = {{sw / 4, sh / 4}, {3 * sw / 4, sh / 4}, {sw / 4, 3 * sh / 4}, {3 * sw / 4, 3 * sh / 4}};
    for (int k = 0; k < 4; ++k) {
      const std::uint8_t* p = &d->pixels[(std::size_t(at[k][1]) * sw + at[k][0]) * 4];
      const auto& want = colours.at(c.shown[k]);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(p[ch], want[ch], 40) << "quadrant " << k << " channel " << ch;
    }
  }
  // An Exif block whose directory lies past its end is passed over.
  std::string broken = with_exif_orientation(plain, 6);
  broken[2 + 4 + 6 + 4 + 3] = char(0x7F);  // the directory's offset, far beyond the block
  auto d = img::decode(broken);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->width, w);
  EXPECT_EQ(d->height, h);
}
