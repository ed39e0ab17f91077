// Boolean path operations through Clipper (libpolyclipping), non-zero fill rule for both sides.
#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

#include "i18n/texts.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/path_ops.hpp"

namespace wd::ink_slate {

namespace {

// Contours stay in doubles between operations and become floats only when result rings are built,
// so chained operations add little rounding.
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
  // Without any points the bounds stay infinite, and the default grid of scale 1 is returned.
  if (!(x0 <= x1) || !(y0 <= y1)) return g;
  g.cx = (x0 + x1) / 2;
  g.cy = (y0 + y1) / 2;
  double half = std::max({(x1 - x0) / 2, (y1 - y0) / 2, 1e-9});
  // Puts the farther edge at 1e9 from the centre. Bounds of 200 × 100 from the origin have their
  // centre at (100, 50) and half 100, so the scale is 1e7 and x = 200 maps to 1e9. The floor on
  // `half` avoids dividing by zero when all points coincide.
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
    // Whatever lies inside a hole is a separate polygon: a ring with a dot in its middle gives
    // two, the ring with its hole and the dot.
    for (const ClipperLib::PolyNode* hole : child->Childs) collect(hole, g, out);
  }
}

// Drops the grouping so that a result can be an operand again. Holes survive this because Clipper
// returns them in the opposite direction to their outer contour, so under the non-zero rule they
// still cancel it.
Operand flatten(const std::vector<ResultPolygon>& polys) {
  Operand o;
  for (const auto& p : polys)
    for (const auto& c : p) o.push_back(c);
  return o;
}

// Both sides must share one grid, or equal points would land on different integers. A failure
// inside Clipper gives an empty list, which callers can't tell from a result without area.
std::vector<ResultPolygon> run(const Operand& subject, const Operand& clip, ClipperLib::ClipType type,
                               ClipperLib::PolyFillType fill = ClipperLib::pftNonZero) {
  Grid g = grid_for({&subject, &clip});
  ClipperLib::Clipper c;
  auto add = [&](const Operand& op, ClipperLib::PolyType pt) {
    for (const auto& contour : op) {
      ClipperLib::Path path;
      path.reserve(contour.size());
      for (const auto& p : contour) path.push_back(g.to_int(p));
      // Fewer than three points enclose nothing, so such a contour is left out.
      if (path.size() >= 3) c.AddPath(path, pt, true);
    }
  };
  std::vector<ResultPolygon> out;
  try {
    add(subject, ClipperLib::ptSubject);
    add(clip, ClipperLib::ptClip);
    ClipperLib::PolyTree tree;
    if (!c.Execute(type, tree, fill, fill)) return out;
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
  // A polygon without path nodes can still be used when it has at least three plain points.
  if (source.kind == ShapeKind::Polygon) {
    bool has_nodes = std::any_of(source.path_rings.begin(), source.path_rings.end(),
                                 [](const PathRing& r) { return !r.nodes.empty(); });
    if (!has_nodes && source.points.size() < 3) unusable = true;
  }
  if (unusable) return fail(quoted(name) + " cannot be used in path operations");
  // Works on a copy, because building the path nodes changes the shape and the caller's one is
  // const.
  ShapeItem s = source;
  ensure_path_nodes(s);
  if (s.path_rings.empty()) return fail(quoted(name) + " has no path data");
  // One open or short ring refuses the whole shape; rings that only turn out unusable after
  // sampling are skipped below, as long as one is left.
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
    // The closing edge is implied, so a last point that repeats the first is removed.
    if (std::fabs(c.back().x - c.front().x) <= 1e-4 && std::fabs(c.back().y - c.front().y) <= 1e-4) c.pop_back();
    if (c.size() < 3) continue;
    op.push_back(std::move(c));
  }
  if (op.empty()) return fail(quoted(name) + " produced no usable contours");
  return op;
}

// Signed area by the shoelace formula; the sign gives the direction. The points (0,0), (1,0),
// (1,1), (0,1) give -1 and the reverse order gives 1. An empty contour gives 0, since the loop
// never runs.
double contour_area(const Contour& c) {
  double a = 0;
  for (std::size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) a += (c[j].x + c[i].x) * (c[j].y - c[i].y);
  return a / 2;
}

// The area a result covers: each polygon's outer contour less its holes.
double covered_area(const std::vector<ResultPolygon>& polys) {
  double a = 0;
  // Contour 0 is the outer one and the rest are holes, so a 10 × 10 square with a 4 × 4 hole
  // covers 84. Absolute values are needed because the two run in opposite directions.
  for (const auto& p : polys)
    for (std::size_t k = 0; k < p.size(); ++k) a += (k == 0 ? 1 : -1) * std::fabs(contour_area(p[k]));
  return a;
}

// The sign tells on which side of the line from o to a the point b lies; 0 means on the line.
double cross(DPoint o, DPoint a, DPoint b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Whether the closed segments ab and cd meet (crossing, touching or overlapping).
bool segments_meet(DPoint a, DPoint b, DPoint c, DPoint d) {
  // More than a shortcut: for two separate segments on the same line all four cross products are
  // 0, and the last test alone would say that they meet.
  if (std::max(a.x, b.x) < std::min(c.x, d.x) || std::max(c.x, d.x) < std::min(a.x, b.x) ||
      std::max(a.y, b.y) < std::min(c.y, d.y) || std::max(c.y, d.y) < std::min(a.y, b.y))
    return false;
  const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
  return ((d1 <= 0 && d2 >= 0) || (d1 >= 0 && d2 <= 0)) && ((d3 <= 0 && d4 >= 0) || (d3 >= 0 && d4 <= 0));
}

// The meetings of edges of the contours, other than of an edge with the ones next to it in its
// own contour; counting stops past `cap`, or (returning absent) once `allowance` comparisons
// are spent. Edges are swept along x, so only edges whose spans overlap are compared.
std::optional<std::size_t> count_meetings(const Operand& contours, std::size_t cap, std::size_t& allowance) {
  struct Edge {
    DPoint a, b;
    std::size_t contour, index, count;
    double x0, x1;
  };
  std::vector<Edge> edges;
  for (std::size_t c = 0; c < contours.size(); ++c) {
    const Contour& k = contours[c];
    for (std::size_t i = 0; i < k.size(); ++i) {
      const DPoint a = k[i], b = k[(i + 1) % k.size()];
      edges.push_back({a, b, c, i, k.size(), std::min(a.x, b.x), std::max(a.x, b.x)});
    }
  }
  // Sorted by left end, the inner loop can stop at the first edge that starts beyond the right end
  // of edge i, as all later ones do too.
  std::sort(edges.begin(), edges.end(), [](const Edge& p, const Edge& q) { return p.x0 < q.x0; });
  std::size_t n = 0;
  for (std::size_t i = 0; i < edges.size(); ++i)
    for (std::size_t j = i + 1; j < edges.size() && edges[j].x0 <= edges[i].x1; ++j) {
      if (allowance == 0) return std::nullopt;
      --allowance;
      const Edge &p = edges[i], &q = edges[j];
      if (p.contour == q.contour) {
        const std::size_t gap = p.index > q.index ? p.index - q.index : q.index - p.index;
        // The second test is for the first and last edge: in a contour of 4, edges 0 and 3 have
        // gap 3, and 3 + 1 is the count.
        if (gap == 1 || gap + 1 == p.count) continue;  // neighbours share their end
      }
      // Returns as soon as the count is one over the cap, so a larger result means "too many" and
      // not the exact number.
      if (segments_meet(p.a, p.b, q.a, q.b) && ++n > cap) return n;
    }
  return n;
}

// Whether `p` lies inside the contour (crossing count along a ray).
bool inside(const Contour& c, DPoint p) {
  bool in = false;
  for (std::size_t i = 0, j = c.size() - 1; i < c.size(); j = i++)
    if ((c[i].y > p.y) != (c[j].y > p.y) && p.x < (c[j].x - c[i].x) * (p.y - c[i].y) / (c[j].y - c[i].y) + c[i].x)
      in = !in;
  return in;
}

}  // namespace

// Turns rings meant for the non-zero rule into rings that cover the same area under the even-odd
// rule. Rings that never cross are only kept or dropped; crossing ones are traced anew.
// `allowance` is a work budget that is used up across calls, and once it is 0 further rings are
// marked too complex and handed back unchanged.
NonzeroRings rings_filled_nonzero(const std::vector<PathRing>& rings, std::size_t& allowance) {
  NonzeroRings out;
  out.rings = rings;
  if (allowance == 0) {
    out.fill = NonzeroFill::TooComplex;
    return out;
  }
  Operand contours;
  std::size_t points = 0;
  for (const PathRing& r : rings) {
    if (!r.closed) {
      out.fill = NonzeroFill::TooComplex;
      return out;
    }
    Polyline pl = flatten_ring(r, 0.05f);
    if (pl.size() >= 2 && std::fabs(pl.back().x - pl.front().x) <= 1e-4f && std::fabs(pl.back().y - pl.front().y) <= 1e-4f)
      pl.pop_back();
    Contour c;
    for (Vec2 p : pl) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return out;  // refused by the reader later
      c.push_back({p.x, p.y});
    }
    points += c.size();
    // The limit applies to the points of all rings together.
    if (points > kMaxNonzeroPoints) {
      out.fill = NonzeroFill::TooComplex;
      return out;
    }
    contours.push_back(std::move(c));  // kept even when short, so contour k stays ring k
  }
  // Short contours are left out of the crossing count only; the nesting step below needs the full
  // list, whose indices match `rings`.
  Operand usable;
  for (const Contour& c : contours)
    if (c.size() >= 3) usable.push_back(c);
  const auto counted = count_meetings(usable, kMaxNonzeroCrossings, allowance);
  const std::size_t meetings = counted.value_or(0);
  // An absent count means that the allowance ran out, which is treated like too many crossings.
  if (!counted || meetings > kMaxNonzeroCrossings) {
    out.fill = NonzeroFill::TooComplex;
    return out;
  }
  if (meetings == 0 && usable.size() <= 1) return out;  // one simple ring fills alike under both rules
  if (meetings == 0) {
    // Rings that cross nowhere nest: just inside a ring the winding is its own direction's
    // plus that of every ring around it. A ring stays where the filling changes across it.
    const std::size_t n = contours.size();
    std::vector<double> area(n);
    std::vector<int> dir(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
      area[k] = contours[k].size() >= 3 ? contour_area(contours[k]) : 0;
      // Direction 0 marks a ring without area; it takes no part in the nesting.
      dir[k] = area[k] > 0 ? 1 : area[k] < 0 ? -1 : 0;
    }
    std::vector<int> winding(n, 0);
    std::vector<std::ptrdiff_t> parent(n, -1);
    for (std::size_t k = 0; k < n; ++k) {
      if (!dir[k]) continue;
      winding[k] = dir[k];
      for (std::size_t q = 0; q < n; ++q) {
        // Each ring looked at, and each point tested, is taken from the allowance too.
        const std::size_t cost = q == k || !dir[q] || std::fabs(area[q]) <= std::fabs(area[k]) ? 1 : 1 + contours[q].size();
        if (allowance < cost) {
          out.fill = NonzeroFill::TooComplex;
          return out;
        }
        allowance -= cost;
        // One point is enough to test, because rings that don't meet are either wholly inside or
        // wholly outside each other.
        if (cost == 1 || !inside(contours[q], contours[k][0])) continue;
        winding[k] += dir[q];
        // The smallest ring around k is its direct parent, whose winding is that of the area just
        // outside k.
        if (parent[k] < 0 || std::fabs(area[q]) < std::fabs(area[std::size_t(parent[k])])) parent[k] = std::ptrdiff_t(q);
      }
    }
    std::vector<PathRing> kept;
    for (std::size_t k = 0; k < n; ++k) {
      if (!dir[k]) continue;
      const bool filled = winding[k] != 0, outside_filled = parent[k] >= 0 && winding[std::size_t(parent[k])] != 0;
      // Two nested rings of the same direction have windings 1 and 2: both sides of the inner one
      // are filled, so it is dropped. With opposite directions the inner winding is 0, and it
      // stays as a hole.
      if (filled != outside_filled) kept.push_back(rings[k]);
    }
    std::size_t with_area = 0;
    for (int d : dir) with_area += d != 0;
    // If every ring with area is kept, the input goes back untouched, including rings without
    // area; a converted result leaves those out.
    if (kept.size() == with_area) return out;
    out.fill = NonzeroFill::Converted;
    out.rings = std::move(kept);
    return out;
  }
  // Crossing edges: the outline is traced again under each rule; where the two cover the same
  // area the rings stand.
  const auto nonzero = run(usable, {}, ClipperLib::ctUnion, ClipperLib::pftNonZero);
  const auto even_odd = run(usable, {}, ClipperLib::ctUnion, ClipperLib::pftEvenOdd);
  const double a_nz = covered_area(nonzero), a_eo = covered_area(even_odd);
  // Two 10 × 10 squares of one direction that overlap by 5 × 5 cover 175 under non-zero but 150
  // under even-odd, so they are converted. The tolerance is relative, with a floor for areas below
  // 1.
  if (std::fabs(a_nz - a_eo) <= 1e-6 * std::max(std::fabs(a_nz), 1.0)) return out;
  std::vector<PathRing> traced;
  for (const auto& poly : nonzero)
    for (const auto& contour : poly) {
      if (contour.size() <= 2) continue;
      Polyline pts;
      pts.reserve(contour.size());
      for (const auto& p : contour) pts.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
      // The new rings are built from the flattened outline, so curves of the input are now runs of
      // points.
      traced.push_back(build_ring_from_points(pts, true));
    }
  if (traced.empty()) {
    out.fill = NonzeroFill::TooComplex;  // the tracing failed: the rings stay, and this is told
    return out;
  }
  out.fill = NonzeroFill::Converted;
  out.rings = std::move(traced);
  return out;
}

const char* path_op_word(PathOp op) {
  // Indexed by the enum value, so the words must stay in the order of `PathOp`.
  static const char* kWords[] = {"Union", "Intersect", "Subtract", "Exclude", "Divide"};
  return kWords[static_cast<int>(op)];
}

// The order of `shapes` matters: the first gives the style of all results and is what Subtract
// cuts from, and the last is the cutter of Divide. A single refused shape ends the operation with
// its message.
Result<std::vector<ShapeItem>> boolean_path_op(const std::vector<ShapeItem>& shapes, PathOp op) {
  if (shapes.size() < 2) return fail("Select at least two closed paths");
  std::vector<Operand> operands;
  for (const auto& s : shapes) {
    auto o = operand_of(s);
    if (!o) return fail(o.error());
    operands.push_back(std::move(*o));
  }
  std::vector<ResultPolygon> result;
  // Applies the operation pairwise from the left, feeding each result back as the subject;
  // `result` ends up holding the last run.
  auto fold = [&](ClipperLib::ClipType type, bool stop_when_empty) {
    Operand acc = operands[0];
    for (std::size_t i = 1; i < operands.size(); ++i) {
      result = run(acc, operands[i], type);
      acc = flatten(result);
      // Once an intersection is empty, no further operand can add to it.
      if (stop_when_empty && result.empty()) break;
    }
  };
  switch (op) {
    case PathOp::Union: fold(ClipperLib::ctUnion, false); break;
    case PathOp::Intersect: fold(ClipperLib::ctIntersection, true); break;
    case PathOp::Exclude: fold(ClipperLib::ctXor, false); break;
    // All other operands are gathered into one clip side, so a single run cuts them out.
    case PathOp::Subtract: {
      Operand clip;
      for (std::size_t i = 1; i < operands.size(); ++i)
        clip.insert(clip.end(), operands[i].begin(), operands[i].end());
      result = run(operands[0], clip, ClipperLib::ctDifference);
      break;
    }
    // For A, B and cutter C the pieces come in the order A outside C, A inside C, B outside C, B
    // inside C. C only cuts and adds no piece of its own.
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
    // A single result is named "Divide", three are "Divide 1" to "Divide 3". The number is the
    // position in `result`, so a skipped polygon leaves a gap.
    std::string name = result.size() == 1 ? word : word + " " + std::to_string(k + 1);
    // The result is a new shape, so only the style fields copied below carry over from the first
    // operand.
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
    // The operation names are looked up from 1036 upwards by enum value, so those text keys must
    // follow the order of `PathOp` too.
    auto key = static_cast<TextKey>(1036 + static_cast<int>(op));
    return fail(std::string(lookup_text(AppLocale::En, key)) + " produced no geometry");
  }
  return out;
}

}  // namespace wd::ink_slate
