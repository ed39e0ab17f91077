// Icon files checked by the programs that read them: icotool and ImageMagick for the favicon,
// Pillow for the Apple icon family, xmllint and rsvg-convert for the SVG; names and extensions.
#include "ink_slate/icon_export.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "ink_slate/model.hpp"
#include "ink_slate/raster.hpp"
#include "ink_test_files.hpp"

namespace wd::ink_slate {
namespace {

using namespace testing;

// Builds one input for most of the tests: an orange square with a white ellipse in its middle, so
// the centre pixel of a rendered icon is expected to be white. Padding follows each side of the
// frame and the radius follows the width: a 300 by 150 frame gets padding 24 and 12 and radius 60.
// The content stays square even when the frame is not.
IconExportInput design(const fs::path& path, Vec2 frame) {
  IconExportInput in;
  ShapeItem a = new_shape("a", 0, 0, 100, 100);
  a.fill_rgba = {230, 90, 40, 255};
  ShapeItem b = new_shape("b", 30, 30, 40, 40);
  b.kind = ShapeKind::Ellipse;
  b.fill_rgba = {255, 255, 255, 255};
  in.shapes = {a, b};
  in.bounds = {0, 0, 100, 100};
  in.options.size = frame;
  in.options.padding = {frame.x * 0.08f, frame.y * 0.08f};
  in.options.corner_radius = frame.x * 0.2f;
  in.path = path;
  return in;
}

TEST(InkIconExport, FaviconOfAWideFrameIsReadByIcotoolAndIdentify) {
  ScratchDir dir;
  auto in = design(dir / "favicon.ico", {300, 150});
  std::vector<std::uint32_t> seen;
  ASSERT_TRUE(write_icon_ico(in, [&](std::uint32_t done, std::uint32_t total) {
    // Packs both arguments into one number, so step 1 of 6 becomes 106. One comparison then checks
    // the order, the number of calls and a total that stays the same.
    seen.push_back(done * 100 + total);
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{106, 206, 306, 406, 506, 606}));
  if (have_program("icotool")) {
    int rc = 0;
    std::string list = run_output("icotool -l '" + in.path.string() + "'", &rc);
    ASSERT_EQ(rc, 0) << list;
    for (int edge : {16, 32, 48, 64, 128, 256})
      EXPECT_NE(list.find("--width=" + std::to_string(edge) + " --height=" + std::to_string(edge) + " --bit-depth=32"),
                std::string::npos)
          << list;
    // Each entry is listed on its own line, so six line ends rule out an entry beyond the six
    // sizes looked for above.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 6);
    // icotool takes every entry out again as a picture.
    std::string extract = run_output("icotool -x -o '" + dir.path().string() + "' '" + in.path.string() + "'", &rc);
    EXPECT_EQ(rc, 0) << extract;
    // icotool names what it extracts by position, size and bit depth, so this name also requires
    // the 32 px entry to be the second in the file.
    RgbaImage e32 = read_png(dir / "favicon_2_32x32x32.png");
    ASSERT_EQ(e32.width, 32u);
    // The frame's width sets the factor (32 / 300): padding 2.56 across and 1.28 down, so the
    // square content starts 2.56 px from the top and the top row stays clear.
    EXPECT_EQ(pixel(e32, 16, 16)[3], 255);
    EXPECT_EQ(pixel(e32, 16, 0)[3], 0);
    // The content is 32 - 2 * 2.56 = 26.88 px square and centred, so row 4 is past its top edge.
    // Column 16 is the middle, away from the rounded corners.
    EXPECT_EQ(pixel(e32, 16, 4)[3], 255);
  }
  if (have_program("identify")) {
    int rc = 0;
    std::string out = run_output("identify '" + in.path.string() + "'", &rc);
    ASSERT_EQ(rc, 0) << out;
    for (int edge : {16, 32, 48, 64, 128, 256})
      EXPECT_NE(out.find(std::to_string(edge) + "x" + std::to_string(edge)), std::string::npos) << out;
  }
}

TEST(InkIconExport, AppleIconFamilyOpensInPillow) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
  ScratchDir dir;
  auto in = design(dir / "AppIcon.icns", {1024, 1024});
  ShapeItem pic = new_image_shape("pic", (dir / "p.png").string(), 10, 10, 20, 20);
  // The shape above holds the path of this picture, so the file must be on disk before the export
  // below draws it.
  write_png(dir / "p.png", solid_image(8, 8, {0, 0, 255, 255}));
  in.shapes.push_back(pic);
  std::vector<std::uint32_t> done;
  RasterImages images;
  ASSERT_TRUE(write_icon_icns(in, [&](std::uint32_t d, std::uint32_t total) {
    // The steps count pixel sizes, not entries: seven sizes fill the ten entries checked further
    // down.
    EXPECT_EQ(total, 7u);
    done.push_back(d);
    return true;
  }, &images));
  EXPECT_EQ(done, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(images.decodes(), 1u);  // the picture is read once for all seven sizes
  // The script prints the type codes in sorted order, then for each size the nominal edge times
  // its scale next to the width and height really decoded. A picture stored under the wrong type
  // shows up as numbers that disagree.
  write_bytes(dir / "check.py",
              "import sys\n"
              "from PIL import IcnsImagePlugin\n"
              "f = IcnsImagePlugin.IcnsFile(open(sys.argv[1], 'rb'))\n"
              "print('types', ' '.join(sorted(k.decode() for k in f.dct)))\n"
              "for s in sorted(f.itersizes()):\n"
              "    im = f.getimage(s); im.load(); print('size', s[0] * s[2], im.size[0], im.size[1], im.mode)\n");
  int rc = 0;
  std::string out = run_output("/usr/bin/python3 '" + (dir / "check.py").string() + "' '" + in.path.string() + "'", &rc);
  // This must come before the check of the exit code: without Pillow the script exits with an
  // error, and the test would fail instead of being skipped.
  if (out.find("No module named 'PIL'") != std::string::npos) GTEST_SKIP() << "python3-pil missing";
  ASSERT_EQ(rc, 0) << out;
  // Some pixel sizes appear under two types, one plain and one for double-density screens: 32 px
  // is both icp5 and ic11, 256 px both ic08 and ic13, 512 px both ic09 and ic14.
  EXPECT_NE(out.find("types ic07 ic08 ic09 ic10 ic11 ic12 ic13 ic14 icp4 icp5"), std::string::npos) << out;
  for (int edge : {16, 32, 64, 128, 256, 512, 1024})
    EXPECT_NE(out.find("size " + std::to_string(edge) + " " + std::to_string(edge) + " " + std::to_string(edge) + " RGBA"),
              std::string::npos)
        << out;
}

TEST(InkIconExport, CancelledOrFailedExportsLeaveNoFile) {
  ScratchDir dir;
  auto in = design(dir / "AppIcon.icns", {256, 256});
  // Lets steps 1 and 2 pass and stops at step 3, so the export is cancelled when part of the work
  // is already done.
  auto r = write_icon_icns(in, [](std::uint32_t d, std::uint32_t) { return d < 3; });
  EXPECT_FALSE(r);
  EXPECT_FALSE(fs::exists(in.path));
  write_bytes(dir / "plain", "x");
  in.path = dir / "plain" / "favicon.ico";  // a file where the folder should be
  EXPECT_FALSE(write_icon_ico(in));
  EXPECT_FALSE(write_icon_png(in));
}

TEST(InkIconExport, PngAndSvgAtTheFrameSize) {
  ScratchDir dir;
  auto in = design(dir / "icon.png", {300, 200});
  ASSERT_TRUE(write_icon_png(in));
  RgbaImage png = read_png(in.path);
  EXPECT_EQ(png.width, 300u);
  EXPECT_EQ(png.height, 200u);
  EXPECT_EQ(pixel(png, 150, 100), (Rgba{255, 255, 255, 255}));
  // A frame past the raster's side would come out cut to its top-left corner: it is refused and
  // nothing is written.
  auto big = design(dir / "big.png", {9000, 6000});
  const auto refused = write_icon_png(big);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("9000×6000"), std::string::npos) << refused.error();
  EXPECT_FALSE(fs::exists(big.path));
  // Reuses the same design with a new path, which is what makes the PNG and the rendered SVG
  // comparable below.
  in.path = dir / "icon.svg";
  ASSERT_TRUE(write_icon_svg(in));
  if (have_program("xmllint")) {
    int rc = 0;
    std::string out = run_output("xmllint --noout '" + in.path.string() + "'", &rc);
    EXPECT_EQ(rc, 0) << out;
  }
  if (have_program("rsvg-convert")) {
    int rc = 0;
    std::string out = run_output("rsvg-convert -o '" + (dir / "peer.png").string() + "' '" + in.path.string() + "'", &rc);
    ASSERT_EQ(rc, 0) << out;
    RgbaImage peer = read_png(dir / "peer.png");
    EXPECT_EQ(peer.width, 300u);
    EXPECT_EQ(peer.height, 200u);
    // Two renderers smooth edges differently, so a small share of differing pixels is accepted
    // rather than an exact match.
    EXPECT_LE(compare_images(png, peer).share_off, 0.02);
  }
}

// One semi-transparent fill comes out in one colour whichever raster path makes it: the raster of
// the preview's copy, the PNG export (drawn twice as large and reduced) and rsvg-convert's
// rendering of the exported SVG, each laid over white.
TEST(InkIconExport, ATranslucentFillHasOneColourInEveryRasterPath) {
  ScratchDir dir;
  IconExportInput in;
  ShapeItem a = new_shape("a", 0, 0, 100, 100);
  a.fill_rgba = {127, 30, 229, 128};
  // With a fully transparent stroke, the sampled pixel depends on the fill alone.
  a.stroke_rgba = {0, 0, 0, 0};
  in.shapes = {a};
  in.bounds = {0, 0, 100, 100};
  in.options.size = {1024, 1024};
  in.options.padding = {64, 64};
  in.path = dir / "icon.png";
  // Blends a pixel with straight (not premultiplied) alpha over white. Green 30 at alpha 128 gives
  // 15.06 + 127 = 142. An opaque pixel comes back unchanged, so results with and without a
  // background can go through the same check.
  auto over_white = [](Rgba p) {
    Rgba out{0, 0, 0, 255};
    for (int c = 0; c < 3; ++c) out[c] = std::uint8_t(std::lround(p[c] * p[3] / 255.0 + 255.0 * (1 - p[3] / 255.0)));
    return out;
  };
  const Rgba expected = over_white({127, 30, 229, 128});  // (190, 142, 242)
  // Allows 2 levels per channel for rounding along the different paths; the path text tells which
  // one failed.
  auto near = [&](Rgba got, const char* path) {
    const Rgba w = over_white(got);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(w[c], expected[c], 2) << path << " channel " << c;
  };
  near(pixel(rasterize_shapes(in.shapes, in.bounds, in.options, true), 512, 512), "copy image");
  auto icon = rasterize_icon_size(in.shapes, in.bounds, in.options);
  ASSERT_TRUE(icon);
  near(pixel(*icon, 512, 512), "icon size");
  ASSERT_TRUE(write_icon_png(in));
  near(pixel(read_png(in.path), 512, 512), "PNG export");
  in.options.background = {255, 255, 255, 255};
  near(pixel(rasterize_shapes(in.shapes, in.bounds, in.options, true), 512, 512), "on a white background");
  if (have_program("rsvg-convert")) {
    // Back to a transparent background, so that the SVG's own alpha is tested and the blending is
    // left to over_white.
    in.options.background = {0, 0, 0, 0};
    in.path = dir / "icon.svg";
    ASSERT_TRUE(write_icon_svg(in));
    int rc = 0;
    std::string out = run_output("rsvg-convert -o '" + (dir / "peer.png").string() + "' '" + in.path.string() + "'", &rc);
    ASSERT_EQ(rc, 0) << out;
    near(pixel(read_png(dir / "peer.png"), 512, 512), "rsvg-convert");
  }
}

TEST(InkIconExport, IcoEntriesHoldTheTransparencyMask) {
  RgbaImage img = solid_image(16, 16, {10, 20, 30, 255});
  img.at(0, 0)[3] = 0;  // top-left transparent: the last mask row's first bit
  auto ico = encode_ico(std::span<const RgbaImage>(&img, 1));
  ASSERT_TRUE(ico);
  // File header 6, directory entry 16, bitmap header 40, pixels 1024 and mask 64 bytes, 1150 in
  // all. A mask row needs 16 bits but is padded to 4 bytes.
  ASSERT_EQ(ico->size(), 6u + 16 + 40 + 16 * 16 * 4 + 16 * 4);
  const std::size_t mask = 6 + 16 + 40 + 16 * 16 * 4;
  // Rows are stored bottom up, so the picture's top row is mask row 15, at byte 60 of the mask.
  // The leftmost pixel is the highest bit, and a set bit means transparent.
  EXPECT_EQ(std::uint8_t((*ico)[mask + 15 * 4]), 0x80);
  EXPECT_EQ(std::uint8_t((*ico)[mask]), 0);
  RgbaImage wide(4, 2);
  EXPECT_FALSE(encode_ico(std::span<const RgbaImage>(&wide, 1)));
}

// Every refusal of an export is said in the language the export was started in, with the sizes
// it names; none stays in English.
TEST(InkIconExport, ErrorsAreSaidInTheExportsLanguage) {
  ScratchDir dir;
  // Refuses at the first progress call, so both icon exports end as cancelled.
  const auto stop = [](std::uint32_t, std::uint32_t) { return false; };
  RgbaImage wide(4, 2);
  // The cast relies on the locale values running from 0 without gaps.
  for (int l = 0; l < kLocaleCount; ++l) {
    const auto lang = static_cast<AppLocale>(l);
    SCOPED_TRACE(std::string(lang_code(lang)));
    auto big = design(dir / "big.png", {9000, 6000});
    big.lang = lang;
    auto in = design(dir / "favicon.ico", {64, 64});
    in.lang = lang;
    struct Case {
      // The calls run while the array is being built. Encoders that return data have it dropped
      // with map, which keeps the error and lets all the results share one type.
      Status got;
      std::string want;
      TextKey key;
    };
    const Case cases[] = {
        {write_icon_png(big), tr_fmt(lang, TextKey::a_png_is_made_at, {"4096", "9000", "6000"}),
         TextKey::a_png_is_made_at},
        {write_icon_ico(in, stop), std::string(lookup_text(lang, TextKey::cancelled_466)), TextKey::cancelled_466},
        {write_icon_icns(in, stop), std::string(lookup_text(lang, TextKey::cancelled_466)), TextKey::cancelled_466},
        {encode_ico(std::span<const RgbaImage>(&wide, 1), lang).map([](auto&&) {}),
         std::string(lookup_text(lang, TextKey::entry_must_be_square_1)), TextKey::entry_must_be_square_1},
        {encode_png(RgbaImage{}, lang).map([](auto&&) {}), std::string(lookup_text(lang, TextKey::empty_image)),
         TextKey::empty_image},
    };
    for (const Case& c : cases) {
      ASSERT_FALSE(c.got);
      EXPECT_EQ(c.got.error(), c.want);
      // English would be compared with itself here, so it is left out.
      if (lang != AppLocale::En) {
        EXPECT_NE(c.got.error(), lookup_text(AppLocale::En, c.key));
      }
    }
    // The size has to appear in the same form in every language.
    EXPECT_NE(cases[0].got.error().find("9000×6000"), std::string::npos) << cases[0].got.error();
    EXPECT_FALSE(fs::exists(big.path));
    EXPECT_FALSE(fs::exists(in.path));
  }
}

TEST(InkIconExport, NamesAndExtensions) {
  struct Case {
    const char* path;
    const char* ext;
    // When true, an extension that differs just in case is kept, as with logo.SVG; when false it
    // is rewritten in lower case. A different extension is replaced, a missing one is added, and
    // in a.b.Icns just the last part changes.
    bool ignore_case;
    const char* expected;
  } cases[] = {
      {"/t/logo.ICO", "ico", false, "/t/logo.ico"},   {"/t/logo.ico", "ico", false, "/t/logo.ico"},
      {"/t/logo", "icns", false, "/t/logo.icns"},     {"/t/logo.SVG", "svg", true, "/t/logo.SVG"},
      {"/t/logo.png", "svg", true, "/t/logo.svg"},    {"/t/a.b.Icns", "icns", false, "/t/a.b.icns"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_extension(c.path, c.ext, c.ignore_case).string(), c.expected) << c.path;
  EXPECT_EQ(lower_extension("/t/logo.SvG"), "svg");
  EXPECT_EQ(lower_extension("/t/logo"), "");
  // Sides are rounded to the nearest whole number: 40.4 gives 40 and 10.6 gives 11.
  EXPECT_EQ(icon_file_name({40.4f, 10.6f}, true, "png"), "icon-native-40x11.png");
  EXPECT_EQ(icon_file_name({1024, 1024}, false, "png"), "icon-1024x1024.png");
  // A side that is not a number becomes 1, so the name still holds a usable size.
  EXPECT_EQ(icon_file_name({NAN, 64}, false, "svg"), "icon-1x64.svg");
}

}  // namespace
}  // namespace wd::ink_slate
