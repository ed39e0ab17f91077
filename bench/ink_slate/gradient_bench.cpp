// Radial gradients painted against rsvg-convert on our SVG of the same design: translucent
// 760 x 560 ellipses on a 2,000-unit board, each with a three-stop radial gradient, in two layouts:
//  - the stored design: 2,500 of them, every point of the board under about two hundred (the
//    design `--write-design 2500` writes, 1.7 MB), at 16, 64, 256 and 1,024 px and at the board's own
//    2,000 (the canvas at 100 %), and at 64 px also with an off-centre gradient;
//  - the light layout: the first 250 of them, at 64 and 1,024 px, also with each ellipse stroked.
// Sides, run in alternated rounds (the order turns by one every round):
//  - icon: rasterize_icon_size, the icon export's painter (fills alone are painted once at the
//    size written);
//  - canvas: the canvas painter building every shape's meshes afresh (its mesh cache emptied) at
//    the zoom that shows the design at the same edge, headless (the GPU's share is not counted);
//  - rsvg-convert writing the same picture at the same size.
// Printed are each side's median with its quartiles and the ratios of the medians.
// Run: ink_slate_gradient_bench [scratch folder] [rounds]
//      [case: 16 | 64 | 64off | 256 | 1024 | 2000 | light64 | light1024 | light64stroked | light1024stroked]
// (ONLY=icon or ONLY=canvas in the environment: that side alone, for a profiler);
//      ink_slate_gradient_bench --write-design N PATH   (a design of the first N ellipses, to open by hand).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "ink_slate/icon_export.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/raster.hpp"
#include "ink_slate/store.hpp"
#include "ink_slate/svg.hpp"
#ifdef WD_GRADIENT_CANVAS
#include "panels/ink_slate/painter.hpp"
#include "support/gui_harness.hpp"
#endif

using namespace wd::ink_slate;
namespace fs = std::filesystem;

namespace {

double quartile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::size_t(q * double(v.size() - 1) + 0.5)];
}

// `centred`: the default radial fill (from the box's centre to the middle of its right side, so
// the gradient's circle is the ellipse); otherwise an off-centre one.
std::vector<ShapeItem> ellipses(int count, bool centred = true) {
  std::vector<ShapeItem> shapes;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0, 1);
  for (int i = 0; i < count; ++i) {
    ShapeItem s = new_shape("e", u(rng) * 1240, u(rng) * 1440, 760, 560);
    s.kind = ShapeKind::Ellipse;
    s.fill_paint = FillPaint::Radial;
    s.fill_from = centred ? Vec2{0.5f, 0.5f} : Vec2{0.35f, 0.4f};
    s.fill_to = centred ? Vec2{1, 0.5f} : Vec2{0.95f, 0.6f};
    s.fill_stops = {{0, {255, 200, 40, 230}}, {0.5f, {220, 60, 90, 200}}, {1, {30, 60, 200, 160}}};
    s.stroke_rgba = {0, 0, 0, 0};
    s.stroke_width = 0;
    s.id = "g" + std::to_string(i);
    shapes.push_back(s);
  }
  return shapes;
}

struct Side {
  std::string name;
  std::function<void()> run;
  std::vector<double> seconds;
};

void print_ratio(const Side& a, const Side& b) {
  std::printf("  ratio of medians %s / %s: %.2f\n", a.name.c_str(), b.name.c_str(),
              wd::bench::median(a.seconds) / wd::bench::median(b.seconds));
}

// `outline`: each ellipse also stroked with an opaque 12-unit line.
void compare(const fs::path& dir, const char* layout, int count, std::uint32_t edge, int rounds, bool centred = true,
             bool outline = false) {
  std::vector<ShapeItem> shapes = ellipses(count, centred);
  if (outline)
    for (ShapeItem& s : shapes) s.stroke_rgba = {20, 20, 30, 255}, s.stroke_width = 12;
  const Box bounds{0, 0, 2000, 2000};
  IconRenderOptions o;
  o.size = {float(edge), float(edge)};
  const fs::path svg = dir / ("gradients_" + std::to_string(count) + ".svg");
  std::ofstream(svg, std::ios::binary) << build_selection_svg(shapes, bounds, to_svg_framing(o));
  auto rsvg = [&](std::uint32_t px) {
    const std::string cmd = "rsvg-convert -w " + std::to_string(px) + " -h " + std::to_string(px) + " -o '" +
                            (dir / "rsvg.png").string() + "' '" + svg.string() + "'";
    return [cmd] {
      if (std::system(cmd.c_str()) != 0) std::exit(1);
    };
  };
  std::vector<Side> sides;
  sides.push_back({"icon", [&] {
                     if (!rasterize_icon_size(shapes, bounds, o)) std::exit(1);
                   }, {}});
#ifdef WD_GRADIENT_CANVAS
  wd::test::GuiHarness harness(ImVec2(float(edge) + 64, float(edge) + 64));
  const float zoom = float(edge) / bounds.w;
  sides.push_back({"canvas", [&] {
                     wd::panels::ink::clear_mesh_cache();
                     harness.frame([&] {
                       ImDrawList* draw = ImGui::GetWindowDrawList();
                       for (const ShapeItem& s : shapes)
                         wd::panels::ink::paint_shape(draw, s, {zoom, ImVec2(8, 8)}, {});
                     });
                   }, {}});
#endif
  sides.push_back({"rsvg-convert at " + std::to_string(edge) + " px", rsvg(edge), {}});
  // ONLY=<side> in the environment runs that side alone (for a profiler).
  if (const char* only = std::getenv("ONLY"))
    sides.erase(std::remove_if(sides.begin(), sides.end(), [&](const Side& x) { return x.name != only; }), sides.end());
  for (int r = 0; r < rounds; ++r)
    for (std::size_t k = 0; k < sides.size(); ++k) {
      Side& side = sides[(k + std::size_t(r)) % sides.size()];
      side.seconds.push_back(wd::bench::seconds_of(side.run));
    }
  std::printf("%s: %d %sradial ellipses%s at %u px, %d alternated rounds:\n", layout, count,
              centred ? "" : "off-centre ", outline ? ", stroked" : "", edge, rounds);
  for (const Side& s : sides)
    std::printf("  %-24s median %.3f s (quartiles %.3f-%.3f)\n", s.name.c_str(), wd::bench::median(s.seconds),
                quartile(s.seconds, 0.25), quartile(s.seconds, 0.75));
  const Side& peer = sides.back();
  if (peer.name.rfind("rsvg", 0) != 0) return;
  for (std::size_t k = 0; k + 1 < sides.size(); ++k) print_ratio(sides[k], peer);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--write-design") {
    DesignStore d;
    build_sample_design(d);
    ArtboardItem* board = find_current_artboard(d);
    board->unit_w = board->width = 2000;
    board->unit_h = board->height = 2000;
    board->shapes = ellipses(std::atoi(argv[2]));
    const auto saved = save_design_file(argv[3], d);
    if (!saved) std::fprintf(stderr, "could not write %s: %s\n", argv[3], saved.error().c_str());
    return saved ? 0 : 1;
  }
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "wd_gradient_bench";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  fs::create_directories(dir);
  const std::string only = argc > 3 ? argv[3] : "";
  const char* stored = "stored design";
  const char* light = "light layout";
  if (only.empty() || only == "16") compare(dir, stored, 2500, 16, rounds);
  if (only.empty() || only == "64") compare(dir, stored, 2500, 64, rounds);
  if (only.empty() || only == "64off") compare(dir, stored, 2500, 64, rounds, false);
  if (only.empty() || only == "256") compare(dir, stored, 2500, 256, rounds);
  if (only.empty() || only == "1024") compare(dir, stored, 2500, 1024, rounds);
  if (only.empty() || only == "2000") compare(dir, stored, 2500, 2000, rounds);
  if (only.empty() || only == "light64") compare(dir, light, 250, 64, rounds);
  if (only.empty() || only == "light1024") compare(dir, light, 250, 1024, rounds);
  if (only.empty() || only == "light64stroked") compare(dir, light, 250, 64, rounds, true, true);
  if (only.empty() || only == "light1024stroked") compare(dir, light, 250, 1024, rounds, true, true);
  return 0;
}
