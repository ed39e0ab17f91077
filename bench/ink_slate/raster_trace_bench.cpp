// Two timings against the programs that do the same work, in one run:
//  1. binary tracing of a 4,000 x 4,000 scanned-logo bitmap: ours (layer split, libpotrace, SVG
//     text and reading it back as shapes) against `potrace -s` on the same bitmap as PBM; both
//     SVGs are rendered by rsvg-convert and compared with the bitmap (share of pixels missed);
//  2. a 2,000-shape design rasterised at 1024 x 1024: ours against rsvg-convert on our SVG of it.
// Run: raster_trace_bench [scratch folder]. Prints the times and the two ratios.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_timing.hpp"
#include "common/image_decode.hpp"
#include "ink_slate/icon_export.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/raster.hpp"
#include "ink_slate/trace.hpp"

using namespace wd::ink_slate;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using wd::bench::seconds_since;

// Wall-clock seconds of one outside command, so the shell and the program's own start-up, reading
// and writing count too. A non-zero status ends the whole bench, so callers only get the time of a
// run that succeeded.
double run_timed(const std::string& cmd) {
  auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return seconds_since(t0);
}

// The stream is a temporary that closes at the end of the statement, so the bytes have left its
// buffer before a command run next opens the file.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A logo: rings, bars, a rotated square and a star, rendered big, thresholded, with scan dust.
RgbaImage scanned_logo(std::uint32_t edge) {
  // Shapes are placed in a 1000 x 1000 space and scaled to the bitmap: at edge 4000 one unit
  // covers four pixels.
  std::vector<ShapeItem> shapes;
  // Turns a centre and radius into the corner and size new_shape takes: 500, 500, 380 gives a box
  // at 120, 120 that is 760 wide.
  auto ring = [&](float x, float y, float r, float w) {
    ShapeItem s = new_shape("ring", x - r, y - r, 2 * r, 2 * r);
    s.kind = ShapeKind::Ellipse;
    // With a clear fill only the outline leaves ink, which makes the ellipse a ring with a hole to
    // trace.
    s.fill_rgba = {0, 0, 0, 0};
    s.stroke_rgba = {0, 0, 0, 255};
    s.stroke_width = w;
    shapes.push_back(s);
  };
  ring(500, 500, 380, 60);
  ring(500, 500, 220, 40);
  // Bars start at x 120, 250 and so on up to 770 and grow from 80 to 140 high. The last two end at
  // 1008 and 1020, past the 1000 limit of the box.
  for (int i = 0; i < 6; ++i) {
    ShapeItem bar = new_shape("bar", 120 + float(i) * 130, 880, 70, 80 + float(i) * 12);
    bar.fill_rgba = {0, 0, 0, 255};
    bar.stroke_rgba = {0, 0, 0, 0};
    shapes.push_back(bar);
  }
  ShapeItem sq = new_shape("sq", 430, 430, 140, 140);
  sq.rotation = 0.7f;
  sq.fill_rgba = {0, 0, 0, 255};
  sq.stroke_rgba = {0, 0, 0, 0};
  shapes.push_back(sq);
  IconRenderOptions o;
  o.size = {float(edge), float(edge)};
  o.background = {255, 255, 255, 255};
  RgbaImage img = rasterize_shapes(shapes, Box{0, 0, 1000, 1000}, o, true);
  // The fixed seed puts the dust in the same places on every run with the same standard library.
  std::mt19937 rng(7);
  // The upper bound is inclusive: a speck starting at edge - 3 also covers edge - 2, still inside
  // the image. The edge must be at least 3, or the unsigned subtraction wraps.
  std::uniform_int_distribution<std::uint32_t> pos(0, edge - 3);
  for (int i = 0; i < 4000; ++i) {  // dust: 2 x 2 specks
    std::uint32_t x = pos(rng), y = pos(rng);
    for (std::uint32_t dy = 0; dy < 2; ++dy)
      for (std::uint32_t dx = 0; dx < 2; ++dx) {
        auto* p = img.at(x + dx, y + dy);
        // Inverting instead of painting black makes dust show on ink and paper alike; where two
        // specks overlap, the pixel flips back.
        p[0] = p[1] = p[2] = std::uint8_t(255 - p[0]);
      }
  }
  // Thresholding comes last, so the grey edge pixels of the rendering and the dust all end as pure
  // black or white and opaque. Our tracer and the PBM then start from the same ink.
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    const std::uint8_t v = img.pixels[i] < 128 ? 0 : 255;
    img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = v;
    img.pixels[i + 3] = 255;
  }
  return img;
}

// Binary PBM packs eight pixels to a byte, leftmost in the highest bit, with a set bit meaning
// black. Ink is red below 128, the same test missed_share uses.
std::string pbm(const RgbaImage& img) {
  std::string out = "P4\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n";
  // Each row is padded to a whole byte: 4000 pixels take 500 bytes, 10 pixels take 2.
  const std::uint32_t row = (img.width + 7) / 8;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    std::string line(row, '\0');
    // For x = 10 the byte is 1 and the bit is 0x80 >> 2, or 0x20.
    for (std::uint32_t x = 0; x < img.width; ++x)
      if (img.at(x, y)[0] < 128) line[x / 8] = char(line[x / 8] | (0x80 >> (x % 8)));
    out += line;
  }
  return out;
}

// Share of pixels (percent) where the rendered SVG's ink differs from the bitmap's.
double missed_share(const RgbaImage& bitmap, const fs::path& svg, const fs::path& png) {
  // Rendering at the bitmap's own size lets the loop below compare pixels by index, and the white
  // background makes uncovered areas count as paper.
  run_timed("rsvg-convert -b white -w " + std::to_string(bitmap.width) + " -h " + std::to_string(bitmap.height) + " -o '" +
            png.string() + "' '" + svg.string() + "'");
  auto r = wd::image::decode_file(png);
  // A rendering that can't be decoded counts as wholly missed.
  if (!r) return 100;
  std::size_t off = 0;
  for (std::size_t i = 0; i < std::size_t(bitmap.width) * bitmap.height; ++i) {
    const bool ink_a = bitmap.pixels[i * 4] < 128;
    const bool ink_b = r->pixels[i * 4] < 128;
    // The comparison adds 0 or 1, so ink lost and ink added weigh the same: 16,000 differing
    // pixels out of 16,000,000 give 0.1 percent.
    off += ink_a != ink_b;
  }
  return 100.0 * double(off) / double(std::size_t(bitmap.width) * bitmap.height);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "ink_slate_raster_trace_bench";
  fs::create_directories(dir);

  // 1. Tracing.
  RgbaImage logo = scanned_logo(4000);
  write(dir / "logo.pbm", pbm(logo));
  TraceSettings s;
  s.color_mode_color = false;
  s.filter_speckle = 2;       // potrace's default turdsize
  s.corner_threshold = 135;   // alphamax 1.0
  s.path_precision = 3;
  // Only the call on the bitmap in memory is timed; potrace's figure also holds its start-up,
  // reading the PBM and writing the SVG.
  auto t0 = Clock::now();
  auto traced = trace_image(logo.pixels, logo.width, logo.height, s);
  const double ours = seconds_since(t0);
  if (!traced) {
    std::fprintf(stderr, "trace failed: %s\n", traced.error().c_str());
    return 1;
  }
  write(dir / "ours.svg", traced->svg);
  const double theirs = run_timed("potrace -s -o '" + (dir / "potrace.svg").string() + "' '" + (dir / "logo.pbm").string() + "'");
  const double miss_ours = missed_share(logo, dir / "ours.svg", dir / "ours.png");
  const double miss_theirs = missed_share(logo, dir / "potrace.svg", dir / "potrace.png");
  std::printf("trace 4000x4000: ours %.3f s (%zu shapes), potrace -s %.3f s, ratio %.2f\n", ours, traced->shapes.size(),
              theirs, ours / theirs);
  // The difference is absolute, so the two shares before it tell which side missed more.
  std::printf("trace quality: pixels missed ours %.3f %%, potrace %.3f %% (difference %.3f points)\n", miss_ours,
              miss_theirs, std::fabs(miss_ours - miss_theirs));

  // 2. Rasterising 2,000 shapes.
  std::vector<ShapeItem> shapes;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0, 1);
  for (int i = 0; i < 2000; ++i) {
    // Fifty columns 20 apart and forty rows 25 apart: shape 1999 lands at 980, 975. Sizes stay
    // within 18 x 18, so the unrotated boxes don't overlap and fit the 1000 x 1000 bounds.
    float x = float(i % 50) * 20, y = float(i / 50) * 25;
    ShapeItem sh = new_shape("s", x, y, 14 + 4 * u(rng), 12 + 6 * u(rng));
    // The three remainders are independent, so the variants also combine: shape 16 is an ellipse,
    // rotated and filled with a gradient.
    if (i % 3 == 1) sh.kind = ShapeKind::Ellipse;
    if (i % 7 == 2) sh.rotation = 0.4f;
    if (i % 11 == 5) {
      sh.fill_paint = FillPaint::Linear;
      sh.fill_stops = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 255}}};
    }
    sh.fill_rgba = {std::uint8_t(u(rng) * 255), std::uint8_t(u(rng) * 255), 120, 220};
    sh.stroke_width = 1.5f;
    sh.id = "b" + std::to_string(i);
    shapes.push_back(sh);
  }
  IconRenderOptions o;
  o.size = {1024, 1024};
  o.padding = {16, 16};
  Box bounds{0, 0, 1000, 1000};
  // The SVG gets its framing from the same options and bounds as our rasteriser, so both sides
  // draw the same picture. It is written before the clock starts.
  write(dir / "design.svg", build_selection_svg(shapes, bounds, to_svg_framing(o)));
  // PNG encoding belongs in the timed part because rsvg-convert's time includes writing a PNG.
  t0 = Clock::now();
  RgbaImage img = rasterize_shapes(shapes, bounds, o, true);
  auto png = encode_png(img);
  const double ours_raster = seconds_since(t0);
  // A failed encoding leaves an empty file and the bench goes on.
  write(dir / "design_ours.png", png ? *png : std::string());
  const double rsvg = run_timed("rsvg-convert -w 1024 -h 1024 -o '" + (dir / "design_rsvg.png").string() + "' '" +
                                (dir / "design.svg").string() + "'");
  std::printf("raster 2000 shapes at 1024x1024 (with PNG encoding): ours %.3f s, rsvg-convert %.3f s, ratio %.2f\n",
              ours_raster, rsvg, ours_raster / rsvg);
  return 0;
}
