// Boolean path operations through Clipper (libpolyclipping), non-zero fill rule for both sides.
#include <clipper.hpp>

#include <algorithm>
#include <cmath>

#include "i18n/texts.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/path_ops.hpp"

namespace wd::ink_slate {

namespace {

struct DPoint {
  double x, y;
};
using Contour = std::vector<DPoint>;
using Operand = std::vector<Contour>;
// One polygon of a result: the outer contour, then its holes.
using ResultPolygon = std::vector<Contour>;

std::string quoted(const std::string& name) { return "\u201c" + name + "\u201d"; }

// Clipper works on integers: every call maps the doubles of both sides onto one grid spanning
// their common bounds (about 2^30 steps across the larger side, inside Clipper's fast range).
struct Grid {
  double cx = 0, cy = 0, scale = 1;
  ClipperLib::IntPoint to_int(const DPoint& p) const {
    return {static_cast<ClipperLib::cInt>(std::llround((p.x - cx) * scale)),
            static_cast<ClipperLib::cInt>(std::llround((p.y - cy) * scale))};
  }
  DPoint to_double(const ClipperLib::IntPoint& p) const {
    return {static_cast<double>(p.X) / scale + cx, static_cast<double>(p.Y) / scale + cy};
  }
};

Grid grid_for(const std::vector<const Operand*>& sides) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const Operand* op : sides)
    for (const auto& c : *op)
      for (const auto& p : c) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
      }
  Grid g;
  if (!(x0 <= x1) || !(y0 <= y1)) return g;
  g.cx = (x0 + x1) / 2;
  g.cy = (y0 + y1) / 2;
  double half = std::max({(x1 - x0) / 2, (y1 - y0) / 2, 1e-9});
  g.scale = 1.0e9 / half;
  return g;
}

void collect(const ClipperLib::PolyNode* node, const Grid& g, std::vector<ResultPolygon>& out) {
  for (const ClipperLib::PolyNode* child : node->Childs) {
    // child is an outer contour; its children are holes, whose children are outer contours again.
    ResultPolygon poly;
    Contour outer;
    for (const auto& p : child->Contour) outer.push_back(g.to_double(p));
    poly.push_back(std::move(outer));
    for (const ClipperLib::PolyNode* hole : child->Childs) {
      Contour h;
      for (const auto& p : hole->Contour) h.push_back(g.to_double(p));
      poly.push_back(std::move(h));
    }
    out.push_back(std::move(poly));
    for (const ClipperLib::PolyNode* hole : child->Childs) collect(hole, g, out);
  }
}

Operand flatten(const std::vector<ResultPolygon>& polys) {
  Operand o;
  for (const auto& p : polys)
    for (const auto& c : p) o.push_back(c);
  return o;
}

std::vector<ResultPolygon> run(const Operand& subject, const Operand& clip, ClipperLib::ClipType type) {
  Grid g = grid_for({&subject, &clip});
  ClipperLib::Clipper c;
  auto add = [&](const Operand& op, ClipperLib::PolyType pt) {
    for (const auto& contour : op) {
      ClipperLib::Path path;
      path.reserve(contour.size());
      for (const auto& p : contour) path.push_back(g.to_int(p));
      if (path.size() >= 3) c.AddPath(path, pt, true);
    }
  };
  std::vector<ResultPolygon> out;
  try {
    add(subject, ClipperLib::ptSubject);
    add(clip, ClipperLib::ptClip);
    ClipperLib::PolyTree tree;
    if (!c.Execute(type, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero)) return out;
    collect(&tree, g, out);
  } catch (const ClipperLib::clipperException&) {
    out.clear();
  }
  return out;
}

// The contours of one shape, or the message that refuses it.
Result<Operand> operand_of(const ShapeItem& source) {
  const std::string& name = source.name;
  bool unusable = source.kind == ShapeKind::Image || source.kind == ShapeKind::CurveArrow ||
                  source.kind == ShapeKind::Number || source.kind == ShapeKind::TextBox;
  if (source.kind == ShapeKind::Polygon) {
    bool has_nodes = std::any_of(source.path_rings.begin(), source.path_rings.end(),
                                 [](const PathRing& r) { return !r.nodes.empty(); });
    if (!has_nodes && source.points.size() < 3) unusable = true;
  }
  if (unusable) return fail(quoted(name) + " cannot be used in path operations");
  ShapeItem s = source;
  ensure_path_nodes(s);
  if (s.path_rings.empty()) return fail(quoted(name) + " has no path data");
  for (const auto& r : s.path_rings) {
    if (!r.closed) return fail(quoted(name) + " is an open path \u2014 close it before boolean ops");
    if (r.nodes.size() <= 2) return fail(quoted(name) + " needs at least 3 nodes");
  }
  Operand op;
  for (const auto& r : s.path_rings) {
    Polyline pl = sample_ring_polyline(r, 24);
    if (pl.size() <= 2) continue;
    Contour c;
    c.reserve(pl.size());
    bool finite = true;
    for (Vec2 p : pl) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) finite = false;
      c.push_back({p.x, p.y});
    }
    if (!finite) continue;
    if (std::fabs(c.back().x - c.front().x) <= 1e-4 && std::fabs(c.back().y - c.front().y) <= 1e-4) c.pop_back();
    if (c.size() < 3) continue;
    op.push_back(std::move(c));
  }
  if (op.empty()) return fail(quoted(name) + " produced no usable contours");
  return op;
}

}  // namespace

const char* path_op_word(PathOp op) {
  static const char* kWords[] = {"Union", "Intersect", "Subtract", "Exclude", "Divide"};
  return kWords[static_cast<int>(op)];
}

Result<std::vector<ShapeItem>> boolean_path_op(const std::vector<ShapeItem>& shapes, PathOp op) {
  if (shapes.size() < 2) return fail("Select at least two closed paths");
  std::vector<Operand> operands;
  for (const auto& s : shapes) {
    auto o = operand_of(s);
    if (!o) return fail(o.error());
    operands.push_back(std::move(*o));
  }
  std::vector<ResultPolygon> result;
  auto fold = [&](ClipperLib::ClipType type, bool stop_when_empty) {
    Operand acc = operands[0];
    for (std::size_t i = 1; i < operands.size(); ++i) {
      result = run(acc, operands[i], type);
      acc = flatten(result);
      if (stop_when_empty && result.empty()) break;
    }
  };
  switch (op) {
    case PathOp::Union: fold(ClipperLib::ctUnion, false); break;
    case PathOp::Intersect: fold(ClipperLib::ctIntersection, true); break;
    case PathOp::Exclude: fold(ClipperLib::ctXor, false); break;
    case PathOp::Subtract: {
      Operand clip;
      for (std::size_t i = 1; i < operands.size(); ++i)
        clip.insert(clip.end(), operands[i].begin(), operands[i].end());
      result = run(operands[0], clip, ClipperLib::ctDifference);
      break;
    }
    case PathOp::Divide: {
      const Operand& cutter = operands.back();
      for (std::size_t i = 0; i + 1 < operands.size(); ++i) {
        auto outside = run(operands[i], cutter, ClipperLib::ctDifference);
        auto inside = run(operands[i], cutter, ClipperLib::ctIntersection);
        result.insert(result.end(), outside.begin(), outside.end());
        result.insert(result.end(), inside.begin(), inside.end());
      }
      break;
    }
  }
  const ShapeItem& style = shapes.front();
  std::string word = path_op_word(op);
  std::vector<ShapeItem> out;
  for (std::size_t k = 0; k < result.size(); ++k) {
    std::vector<PathRing> rings;
    for (const auto& contour : result[k]) {
      if (contour.size() <= 2) continue;
      Polyline pts;
      pts.reserve(contour.size());
      for (const auto& p : contour) pts.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
      rings.push_back(build_ring_from_points(pts, true));
    }
    if (rings.empty()) continue;
    std::string name = result.size() == 1 ? word : word + " " + std::to_string(k + 1);
    ShapeItem s = new_path_shape(std::move(name), std::move(rings));
    s.fill_rgba = style.fill_rgba;
    s.stroke_rgba = style.stroke_rgba;
    s.stroke_width = style.stroke_width;
    s.stroke_join = style.stroke_join;
    s.stroke_cap = style.stroke_cap;
    s.fill_pattern = style.fill_pattern;
    s.fill_paint = style.fill_paint;
    s.fill_stops = style.fill_stops;
    s.fill_from = style.fill_from;
    s.fill_to = style.fill_to;
    s.fill_rotation = style.fill_rotation;
    s.fill_map = style.fill_map;
    s.fill_image_path = style.fill_image_path;
    s.show_dims = style.show_dims;
    s.show_geometry = style.show_geometry;
    out.push_back(std::move(s));
  }
  if (out.empty()) {
    auto key = static_cast<TextKey>(1036 + static_cast<int>(op));
    return fail(std::string(lookup_text(AppLocale::En, key)) + " produced no geometry");
  }
  return out;
}

}  // namespace wd::ink_slate
