#pragma once
// The shape mix of the InkSlate design benches on one 4000 × 4000 artboard: rects (some turned),
// ellipses with gradients, hatched polygons, paths with handles and rounded corners, and curve
// arrows, 200 to a row.
#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/store.hpp"

namespace wd::ink_slate::bench {

inline DesignStore mixed_design(int count) {
  DesignStore d;
  build_sample_design(d);
  ArtboardItem* ab = find_current_artboard(d);
  ab->shapes.clear();
  ab->unit_w = ab->width = 4000;
  ab->unit_h = ab->height = 4000;
  for (int i = 0; i < count; ++i) {
    float x = static_cast<float>(i % 200) * 20, y = static_cast<float>(i / 200) * 40;
    ShapeItem s;
    switch (i % 5) {
      case 0:
        s = new_shape("Rect", x, y, 15, 12);
        s.rotation = (i % 3 == 0) ? 0.3f : 0;
        break;
      case 1:
        s = new_shape("Ellipse", x, y, 14, 10);
        s.kind = ShapeKind::Ellipse;
        s.fill_paint = FillPaint::Linear;
        break;
      case 2:
        s = new_polygon_shape("Star", {{x, y}, {x + 8, y + 3}, {x + 16, y}, {x + 12, y + 8}, {x + 14, y + 16},
                                       {x + 8, y + 11}, {x + 2, y + 16}, {x + 4, y + 8}});
        s.fill_pattern = FillPattern::Hatch;
        break;
      case 3: {
        PathRing r = build_ring_from_points({{x, y}, {x + 16, y}, {x + 16, y + 16}, {x, y + 16}}, true);
        r.nodes[0].hout = {4, -4};
        r.nodes[2].hin = {3, 3};
        r.nodes[1].corner_radius = 3;
        s = new_path_shape("Path", {r});
        break;
      }
      default:
        s = new_curve_arrow_shape("Arrow", ArrowKind::Cubic, {x, y}, {x + 18, y + 30});
        break;
    }
    ab->shapes.push_back(std::move(s));
  }
  return d;
}

}  // namespace wd::ink_slate::bench
