// Radial gradients painted as an icon against rsvg-convert on our SVG of the same design:
// overlapping 760 x 560 ellipses, each with a three-stop radial gradient, at 64 px (2,500 of them)
// and at 1,024 px (250 of them; rsvg-convert alone takes minutes for 2,500 there), rsvg-convert
// painting the twice as large picture we paint before reducing it. Each side runs
// the same work in alternated rounds, the side that goes first swapping every round; printed are
// each side's median with its quartiles and the ratio of the medians.
// Run: ink_slate_gradient_bench [scratch folder] [rounds].
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "ink_slate/icon_export.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/raster.hpp"
#include "ink_slate/svg.hpp"

using namespace wd::ink_slate;
namespace fs = std::filesystem;

namespace {

double quartile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::size_t(q * double(v.size() - 1) + 0.5)];
}

std::vector<ShapeItem> ellipses(int count) {
  std::vector<ShapeItem> shapes;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0, 1);
  for (int i = 0; i < count; ++i) {
    ShapeItem s = new_shape("e", u(rng) * 1240, u(rng) * 1440, 760, 560);
    s.kind = ShapeKind::Ellipse;
    s.fill_paint = FillPaint::Radial;
    s.fill_from = {0.5f, 0.5f};
    s.fill_to = {1, 0.5f};
    s.fill_stops = {{0, {255, 200, 40, 230}}, {0.5f, {220, 60, 90, 200}}, {1, {30, 60, 200, 160}}};
    s.stroke_rgba = {0, 0, 0, 0};
    s.stroke_width = 0;
    s.id = "g" + std::to_string(i);
    shapes.push_back(s);
  }
  return shapes;
}

void compare(const fs::path& dir, int count, std::uint32_t edge, int rounds) {
  const std::vector<ShapeItem> shapes = ellipses(count);
  const Box bounds{0, 0, 2000, 2000};
  IconRenderOptions o;
  o.size = {float(edge), float(edge)};
  const fs::path svg = dir / ("gradients_" + std::to_string(count) + ".svg");
  std::ofstream(svg, std::ios::binary) << build_selection_svg(shapes, bounds, to_svg_framing(o));
  // Icon sizes up to 1,024 are painted at twice the size and reduced: rsvg-convert is given the
  // same pixels to paint.
  const std::uint32_t painted = edge <= 1024 ? 2 * edge : edge;
  const std::string cmd = "rsvg-convert -w " + std::to_string(painted) + " -h " + std::to_string(painted) + " -o '" +
                          (dir / "rsvg.png").string() + "' '" + svg.string() + "'";
  std::vector<double> ours, theirs;
  auto run_ours = [&] {
    ours.push_back(wd::bench::seconds_of([&] {
      auto img = rasterize_icon_size(shapes, bounds, o);
      if (!img) std::exit(1);
    }));
  };
  auto run_theirs = [&] {
    theirs.push_back(wd::bench::seconds_of([&] {
      if (std::system(cmd.c_str()) != 0) std::exit(1);
    }));
  };
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) run_ours(), run_theirs();
    else run_theirs(), run_ours();
  }
  const double mo = wd::bench::median(ours), mt = wd::bench::median(theirs);
  std::printf("%d radial ellipses at %u px (rsvg-convert at %u), %d rounds: ours median %.3f s (quartiles %.3f-%.3f), rsvg-convert median "
              "%.3f s (quartiles %.3f-%.3f), ratio of medians %.2f\n",
              count, edge, painted, rounds, mo, quartile(ours, 0.25), quartile(ours, 0.75), mt, quartile(theirs, 0.25),
              quartile(theirs, 0.75), mo / mt);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "wd_gradient_bench";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  fs::create_directories(dir);
  compare(dir, 2500, 64, rounds);
  compare(dir, 250, 1024, rounds);
  return 0;
}
