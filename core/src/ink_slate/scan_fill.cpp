#include "ink_slate/scan_fill.hpp"

#include <algorithm>
#include <cmath>

namespace wd::ink_slate {

namespace {

bool finite_ring(const Polyline& pts) {
  return std::all_of(pts.begin(), pts.end(), [](Vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// The rings that take part: the outline and holes of at least 3 points; none when a coordinate of
// one of them is not finite.
std::vector<const Polyline*> fill_rings(const Polyline& outline, const std::vector<Polyline>& holes) {
  std::vector<const Polyline*> rings;
  if (outline.size() >= 3) rings.push_back(&outline);
  for (const auto& h : holes)
    if (h.size() >= 3) rings.push_back(&h);
  for (const Polyline* r : rings)
    if (!finite_ring(*r)) return {};
  return rings;
}

struct ScanEdge {
  double top, bottom;  // y, top < bottom
  double x_top, dxdy;  // x at `top`, change per unit of y
  int dir;             // +1 downwards, -1 upwards
};

struct Crossing {
  double x;
  int dir;
};

}  // namespace

void scan_coverage(const Polyline& outline, const std::vector<Polyline>& holes, FillRule rule, std::uint32_t width,
                   std::uint32_t height, const CoverageRow& row, int sub_rows) {
  scan_rings_coverage(fill_rings(outline, holes), rule, width, height, row, 0, std::uint32_t(-1), sub_rows);
}

void scan_rings_coverage(const std::vector<const Polyline*>& rings, FillRule rule, std::uint32_t width,
                         std::uint32_t height, const CoverageRow& row, std::uint32_t y_begin, std::uint32_t y_end,
                         int sub_rows, const std::atomic<bool>* stop) {
  y_end = std::min(y_end, height);
  sub_rows = std::clamp(sub_rows, 1, 64);
  if (width == 0 || height == 0 || y_begin >= y_end) return;
  for (const Polyline* r : rings)
    if (r->size() >= 3 && !finite_ring(*r)) return;
  std::vector<ScanEdge> edges;
  for (const Polyline* r : rings) {
    const std::size_t n = r->size();
    if (n < 3) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const Vec2 a = (*r)[i], b = (*r)[(i + 1) % n];
      if (a.y == b.y) continue;  // a level edge crosses no sample row
      const bool down = b.y > a.y;
      const Vec2 t = down ? a : b, u = down ? b : a;
      if (u.y <= float(y_begin) || t.y >= float(y_end)) continue;
      edges.push_back({t.y, u.y, t.x, (double(u.x) - t.x) / (double(u.y) - t.y), down ? 1 : -1});
    }
  }
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const ScanEdge& a, const ScanEdge& b) { return a.top < b.top; });
  double lowest = edges[0].bottom;
  for (const auto& e : edges) lowest = std::max(lowest, e.bottom);
  const auto y_first = std::uint32_t(std::max(double(y_begin), std::floor(edges[0].top)));
  const auto y_last = std::uint32_t(std::min(double(y_end), std::ceil(lowest)));

  // Coverage of a row: `part` holds the pieces of pixels a span's ends cover, `run` +w where a run
  // of whole pixels starts and -w where it ends.
  std::vector<float> part(std::size_t(width) + 1, 0), run(std::size_t(width) + 1, 0), cover(width);
  std::vector<std::size_t> active;
  std::vector<Crossing> xs;
  std::size_t next = 0;
  const float w = 1.0f / float(sub_rows);
  const double right = double(width);
  for (std::uint32_t y = y_first; y < y_last; ++y) {
    if (stop && stop->load(std::memory_order_relaxed)) return;
    long lo = long(width), hi = -1;
    auto add_span = [&](double a, double b) {
      a = std::max(a, 0.0), b = std::min(b, right);
      if (!(b > a)) return;
      const auto ia = long(a), ib = long(b);
      lo = std::min(lo, ia);
      if (ia == ib) {
        part[std::size_t(ia)] += float(b - a) * w;
        hi = std::max(hi, ia);
        return;
      }
      part[std::size_t(ia)] += float(double(ia + 1) - a) * w;
      run[std::size_t(ia + 1)] += w, run[std::size_t(ib)] -= w;
      if (ib < long(width)) part[std::size_t(ib)] += float(b - double(ib)) * w;
      hi = std::max(hi, std::min(ib, long(width) - 1));
    };
    for (int k = 0; k < sub_rows; ++k) {
      const double sy = double(y) + (k + 0.5) / sub_rows;
      for (; next < edges.size() && edges[next].top <= sy; ++next)
        if (edges[next].bottom > sy) active.push_back(next);
      std::erase_if(active, [&](std::size_t i) { return edges[i].bottom <= sy; });
      if (active.empty()) continue;
      xs.clear();
      for (std::size_t i : active) {
        const ScanEdge& e = edges[i];
        xs.push_back({e.x_top + (sy - e.top) * e.dxdy, e.dir});
      }
      std::sort(xs.begin(), xs.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
      int winding = 0;
      double start = 0;
      for (const Crossing& c : xs) {
        const bool was_in = rule == FillRule::EvenOdd ? (winding & 1) != 0 : winding != 0;
        winding += c.dir;
        const bool in = rule == FillRule::EvenOdd ? (winding & 1) != 0 : winding != 0;
        if (!was_in && in) start = c.x;
        else if (was_in && !in) add_span(start, c.x);
      }
    }
    if (hi < lo) continue;
    float running = 0;
    for (long x = lo; x <= hi; ++x) {
      running += run[std::size_t(x)];
      cover[std::size_t(x - lo)] = std::clamp(part[std::size_t(x)] + running, 0.0f, 1.0f);
      part[std::size_t(x)] = run[std::size_t(x)] = 0;
    }
    for (long x = hi + 1; x <= long(width); ++x) {  // what ends past the last pixel written
      if (run[std::size_t(x)] == 0 && part[std::size_t(x)] == 0) break;
      run[std::size_t(x)] = part[std::size_t(x)] = 0;
    }
    row(y, std::uint32_t(lo), std::uint32_t(hi + 1), cover.data());
  }
}

namespace {

// A row of coverage blended into the image in one colour, its alpha scaled by each pixel's cover.
auto blend_covered(RgbaImage& image, Rgba colour) {
  return [&image, colour](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, const float* cover) {
    std::uint8_t* dst = image.at(x0, y);
    for (std::uint32_t x = x0; x < x1; ++x, ++cover, dst += 4) {
      if (*cover <= 0) continue;
      Rgba c = colour;
      c[3] = round_to_byte(float(colour[3]) * *cover);
      blend_pixel(dst, c);
    }
  };
}

}  // namespace

void fill_coverage(RgbaImage& image, const Polyline& outline, const std::vector<Polyline>& holes, FillRule rule,
                   Rgba colour, int sub_rows) {
  if (colour[3] == 0) return;
  scan_coverage(outline, holes, rule, image.width, image.height, blend_covered(image, colour), sub_rows);
}

namespace {

// The grid of cells a mesh of coverage is laid on: cells of as many pixels as keep the rings'
// bounds within `most` cells on a side, one cell of margin around them.
struct CellGrid {
  Vec2 origin;
  double cell = 1;
  std::uint32_t width = 0, height = 0;
};

// Limited to `within` when given: what lies outside it is left out of the mesh.
std::optional<CellGrid> cell_grid(const std::vector<const Polyline*>& rings, double most,
                                  const std::optional<Box>& within = std::nullopt, double least_cell = 1) {
  bool any = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const Polyline* r : rings)
    for (Vec2 p : *r) {
      if (!any) x0 = x1 = p.x, y0 = y1 = p.y, any = true;
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
  if (!any) return std::nullopt;
  if (within) {
    if (!(within->w > 0 && within->h > 0) || !std::isfinite(within->x) || !std::isfinite(within->y) ||
        !std::isfinite(within->w) || !std::isfinite(within->h))
      return std::nullopt;
    x0 = std::max(x0, within->x), y0 = std::max(y0, within->y);
    x1 = std::min(x1, within->x + within->w), y1 = std::min(y1, within->y + within->h);
    if (!(x1 > x0 && y1 > y0)) return std::nullopt;
  }
  CellGrid g;
  const double side = std::max(double(x1) - x0, double(y1) - y0) + 2;
  g.cell = std::max(std::max(1.0, std::ceil(least_cell)), std::ceil(side / most));
  g.origin = {float(std::floor(x0) - g.cell), float(std::floor(y0) - g.cell)};
  g.width = std::uint32_t(std::ceil((double(x1) - g.origin.x) / g.cell) + 2);
  g.height = std::uint32_t(std::ceil((double(y1) - g.origin.y) / g.cell) + 2);
  return g;
}

// Cells on a side of a fill's mesh and of a stroke's: a stroke's rows cost little but its edges
// (a thin line zoomed in stays sharp), a fill's may be crossed by thousands of edges each.
constexpr double kFillMostCells = kFillMostPixels;
constexpr double kStrokeMostCells = kStrokeMostPixels;

// The runs of the rings (in pixels, under `rule`) that share a coverage (in 32 steps) as quads,
// on a grid of at most `most_side` cells on a side, for the cell rows of band `band` of `bands`, cut every `most_run` pixels along a row when that
// is positive; `colour_of` gives a corner its colour from its position and the run's coverage (0
// leaves the run out).
template <class ColourOf>
std::optional<FillMesh> scanline_quads(const std::vector<const Polyline*>& rings, FillRule rule, double most_side,
                                       int sub_rows, float most_run, std::uint32_t band, std::uint32_t bands,
                                       ColourOf colour_of, const std::atomic<bool>* stop = nullptr,
                                       const std::optional<Box>& within = std::nullopt, double least_cell = 1) {
  for (const Polyline* r : rings)
    if (!finite_ring(*r)) return std::nullopt;
  const auto grid = cell_grid(rings, most_side, within, std::isfinite(least_cell) ? least_cell : 1);
  if (!grid || bands == 0 || band >= bands) return std::nullopt;
  const Vec2 origin = grid->origin;
  const double cell = grid->cell;
  const float k = float(cell);
  auto to_cells = [&](const Polyline& p) {
    Polyline out;
    out.reserve(p.size());
    for (Vec2 v : p) out.push_back({(v.x - origin.x) / k, (v.y - origin.y) / k});
    return out;
  };
  std::vector<Polyline> cells;
  cells.reserve(rings.size());
  for (const Polyline* r : rings) cells.push_back(to_cells(*r));
  std::vector<const Polyline*> cell_rings;
  for (const auto& c : cells) cell_rings.push_back(&c);
  const std::uint32_t w = grid->width, h = grid->height;
  const auto row_begin = std::uint32_t(std::uint64_t(h) * band / bands);
  const auto row_end = std::uint32_t(std::uint64_t(h) * (band + 1) / bands);
  // Cells a quad spans at most along its row (none: a run of one coverage is one quad).
  const auto most_cells =
      most_run > 0 ? std::uint32_t(std::max(1.0, std::floor(double(most_run) / cell))) : std::uint32_t(-1);
  FillMesh mesh;
  auto quad = [&](std::uint32_t y, std::uint32_t a, std::uint32_t b, int level) {
    const float coverage = float(level) / 32;
    const float ya = origin.y + float(y) * k, yb = ya + k;
    for (; a < b; a += std::min(most_cells, b - a)) {
      const std::uint32_t e = a + std::min(most_cells, b - a);
      const float xa = origin.x + float(a) * k, xb = origin.x + float(e) * k;
      const Vec2 corners[4] = {{xa, ya}, {xb, ya}, {xb, yb}, {xa, yb}};
      Rgba c[4];
      bool any = false;
      for (int i = 0; i < 4; ++i) c[i] = colour_of(corners[i], coverage), any = any || c[i][3] != 0;
      if (!any) continue;
      const auto base = std::uint32_t(mesh.vertices.size());
      for (int i = 0; i < 4; ++i) mesh.vertices.push_back({corners[i], {0, 0}, c[i]});
      for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(base + i);
    }
  };
  scan_rings_coverage(cell_rings, rule, w, h,
                      [&](std::uint32_t y, std::uint32_t xa, std::uint32_t xb, const float* cover) {
                        std::uint32_t start = xa;
                        int level = -1;
                        for (std::uint32_t x = xa; x < xb; ++x) {
                          const int l = int(std::lround(cover[x - xa] * 32));
                          if (l == level) continue;
                          if (level > 0) quad(y, start, x, level);
                          start = x, level = l;
                        }
                        if (level > 0) quad(y, start, xb, level);
                      },
                      row_begin, row_end, sub_rows, stop);
  if (mesh.indices.empty() || (stop && stop->load(std::memory_order_relaxed))) return std::nullopt;
  return mesh;
}

// The outline and its holes as the rings `scanline_quads` takes (none for an outline of fewer
// than 3 points).
std::vector<const Polyline*> outline_rings(const Polyline& outline, const std::vector<Polyline>& holes) {
  if (outline.size() < 3) return {};
  std::vector<const Polyline*> rings{&outline};
  for (const auto& h : holes) rings.push_back(&h);
  return rings;
}

std::vector<const Polyline*> piece_rings(const std::vector<Polyline>& pieces) {
  std::vector<const Polyline*> rings;
  rings.reserve(pieces.size());
  for (const auto& p : pieces) rings.push_back(&p);
  return rings;
}

// Cells on a side of a fill's mesh: a part limited to a window takes cells of one pixel as far as
// a stroke's does (the window follows what is shown, so its rows stay few).
double fill_most_cells(const ScanPart& part) { return part.within ? kStrokeMostCells : kFillMostCells; }

}  // namespace

std::optional<FillMesh> scanline_fill_mesh(const Polyline& outline, const std::vector<Polyline>& holes, FillRule rule,
                                           Rgba colour, const std::atomic<bool>* stop, const ScanPart& part) {
  if (colour[3] == 0) return std::nullopt;
  return scanline_quads(outline_rings(outline, holes), rule, fill_most_cells(part), kScanSubRows, 0, part.band,
                        part.bands, [&](Vec2, float coverage) {
    Rgba c = colour;
    c[3] = round_to_byte(float(colour[3]) * coverage);
    return c;
  }, stop, part.within, part.least_cell);
}

std::optional<FillMesh> scanline_fill_mesh(const Polyline& outline, const std::vector<Polyline>& holes, FillRule rule,
                                           const PointColour& colour_at, float most_run,
                                           const std::atomic<bool>* stop, const ScanPart& part) {
  if (!colour_at) return std::nullopt;
  return scanline_quads(outline_rings(outline, holes), rule, fill_most_cells(part), kScanSubRows,
                        std::max(most_run, 1.0f), part.band, part.bands, [&](Vec2 p, float coverage) {
    Rgba c = colour_at(p);
    c[3] = round_to_byte(float(c[3]) * coverage);
    return c;
  }, stop, part.within, part.least_cell);
}

std::size_t fill_coverage_work(const Polyline& outline, const std::vector<Polyline>& holes,
                               const std::optional<Box>& within) {
  // Each sample row meets every edge it crosses once (the sort of its crossings is left out).
  double rows = 0, points = 0;
  for (const Polyline* r : outline_rings(outline, holes)) {
    points += double(r->size());
    for (std::size_t i = 0; i < r->size(); ++i) {
      const Vec2 a = (*r)[i], b = (*r)[(i + 1) % r->size()];
      double top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
      if (within) top = std::max(top, double(within->y)), bottom = std::min(bottom, double(within->y) + within->h);
      if (bottom > top) rows += bottom - top;
    }
  }
  const double work = rows * kScanSubRows + points;
  return std::isfinite(work) ? std::size_t(std::min(work, 1e18)) : std::size_t(-1);
}

namespace {

// Sample rows per pixel row of a stroke's coverage: a thin line, whose edges are most of it,
// keeps fine steps of coverage across its edges that lie along the rows.
int stroke_sub_rows(float width) { return width < 4 ? kScanFineSubRows : kScanSubRows; }

}  // namespace

bool fill_stroke_coverage(RgbaImage& image, const Polyline& points, bool closed, float width, Rgba colour,
                          StrokeJoin join, StrokeCap cap, int sub_rows) {
  const auto pieces = stroke_pieces(points, closed, width, join, cap);
  if (pieces.empty()) return false;
  if (colour[3] == 0) return true;
  scan_rings_coverage(piece_rings(pieces), FillRule::NonZero, image.width, image.height,
                      blend_covered(image, colour),
                      0, std::uint32_t(-1), std::max(sub_rows, stroke_sub_rows(width)));
  return true;
}

std::size_t stroke_coverage_work(const Polyline& points, float width, const std::optional<Box>& within) {
  if (points.size() < 2 || !(width > 0)) return 0;
  // Each segment's quad and the join after it reach across the segment's height and about the
  // width more; a quad and a join meet each sample row they reach across in four edges or so
  // (only the rows within `within` are covered).
  double rows = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec2 a = points[i], b = points[(i + 1) % points.size()];
    double top = std::min(a.y, b.y) - double(width), bottom = std::max(a.y, b.y) + double(width);
    if (within) top = std::max(top, double(within->y)), bottom = std::min(bottom, double(within->y) + within->h);
    if (bottom > top) rows += bottom - top;
  }
  const double work = 4 * rows * stroke_sub_rows(width) + double(points.size());
  return std::isfinite(work) ? std::size_t(std::min(work, 1e18)) : std::size_t(-1);
}

std::optional<FillMesh> stroke_coverage_mesh(const Polyline& points, bool closed, float width, Rgba colour,
                                             StrokeJoin join, StrokeCap cap, std::uint32_t band,
                                             std::uint32_t bands, const std::optional<Box>& within) {
  if (colour[3] == 0) return std::nullopt;
  const auto pieces = stroke_pieces(points, closed, width, join, cap);
  if (pieces.empty()) return std::nullopt;
  return scanline_quads(piece_rings(pieces), FillRule::NonZero, kStrokeMostCells, stroke_sub_rows(width), 0, band,
                        bands, [&](Vec2, float coverage) {
    Rgba c = colour;
    c[3] = round_to_byte(float(colour[3]) * coverage);
    return c;
  }, nullptr, within);
}

namespace {

// Sorts `v` and returns how many pairs it found out of order, stopping once past `limit`.
std::size_t count_inversions(std::vector<double>& v, std::vector<double>& scratch, std::size_t limit) {
  std::size_t found = 0;
  scratch.resize(v.size());
  for (std::size_t width = 1; width < v.size() && found <= limit; width *= 2) {
    for (std::size_t lo = 0; lo < v.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (v[j] < v[i]) found += mid - i, scratch[k++] = v[j++];
        else scratch[k++] = v[i++];
      }
      while (i < mid) scratch[k++] = v[i++];
      while (j < hi) scratch[k++] = v[j++];
    }
    v.swap(scratch);
  }
  return found;
}

}  // namespace

namespace {

// The crossings seen between rows (or between columns, `across`), up to just past `limit`.
std::size_t crossings_seen(const std::vector<const Polyline*>& rings, bool across, std::size_t limit) {
  auto turn = [across](Vec2 p) { return across ? Vec2{p.y, p.x} : p; };
  std::vector<ScanEdge> edges;
  for (const Polyline* r : rings)
    for (std::size_t i = 0; i < r->size(); ++i) {
      const Vec2 a = turn((*r)[i]), b = turn((*r)[(i + 1) % r->size()]);
      const bool down = b.y >= a.y;
      const Vec2 t = down ? a : b, u = down ? b : a;
      edges.push_back({t.y, u.y, t.x, u.y > t.y ? (double(u.x) - t.x) / (double(u.y) - t.y) : 0, 1});
    }
  if (edges.size() < 4) return 0;
  std::sort(edges.begin(), edges.end(), [](const ScanEdge& a, const ScanEdge& b) { return a.top < b.top; });
  double top = edges[0].top, bottom = top;
  for (const auto& e : edges) bottom = std::max(bottom, e.bottom);
  // Two edges that both reach across a band between two sample rows cross inside it exactly when
  // their order along the rows differs at its two sides: the crossings are the pairs out of order,
  // counted by a merge sort. Crossings near an edge's end, inside a band it does not reach across,
  // are not seen, so the count is a lower bound that is close for the long edges that make
  // crossings by the thousand. Work: the bands times the edges each meets, times their logarithm.
  const auto bands = std::size_t(std::clamp(std::sqrt(double(edges.size())), 8.0, 512.0));
  const double step = (bottom - top) / double(bands);
  if (!(step > 0)) return 0;
  std::vector<std::size_t> active;
  std::vector<std::pair<double, double>> order;
  std::vector<double> along, scratch;
  std::size_t next = 0, crossings = 0;
  for (std::size_t b = 0; b < bands; ++b) {
    const double ya = top + step * double(b), yb = ya + step;
    for (; next < edges.size() && edges[next].top <= ya; ++next) active.push_back(next);
    std::erase_if(active, [&](std::size_t i) { return edges[i].bottom < yb; });
    if (active.size() < 2) continue;
    order.clear();
    for (std::size_t i : active) {
      const ScanEdge& e = edges[i];
      order.push_back({e.x_top + (ya - e.top) * e.dxdy, e.x_top + (yb - e.top) * e.dxdy});
    }
    std::sort(order.begin(), order.end());
    along.clear();
    for (const auto& [xa, xb] : order) along.push_back(xb);
    crossings += count_inversions(along, scratch, limit - std::min(limit, crossings));
    if (crossings > limit) break;
  }
  return crossings;
}

}  // namespace

bool fill_crossings_within(const Polyline& outline, const std::vector<Polyline>& holes, std::size_t limit) {
  // Edges that lie flat along the rows reach across few bands; across the columns they reach
  // across many: the larger count of the two is kept.
  const auto rings = fill_rings(outline, holes);
  return crossings_seen(rings, false, limit) <= limit && crossings_seen(rings, true, limit) <= limit;
}

}  // namespace wd::ink_slate
