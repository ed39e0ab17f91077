/*
 * Turns pins and chip rectangles into one path per wire. route_wires drives it: when the signature
 * differs from the cached one, it collects the chip rectangles and the bounds, has
 * route_candidates build a list per wire, and has choose_routes settle on one index per list.
 * Candidates are tested against chips while they are built, and against other wires only during
 * the choice. RouteCache, passed in by the caller, is the only state that outlives a call.
 * Coordinates are floats, so the geometric tests use small tolerances instead of equality.
 */
#include "agent_desk/circuit_route.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wd::agent_desk {

namespace {

// Two coordinates closer than this count as equal, so a segment from (0, 0) to (30, 0.5) is still
// horizontal.
constexpr float kAxis = 0.8f;

float dist(Vec2 a, Vec2 b) { return std::hypot(b.x - a.x, b.y - a.y); }

float path_length(std::span<const Vec2> p) {
  float l = 0;
  for (std::size_t i = 1; i < p.size(); ++i) l += dist(p[i - 1], p[i]);
  return l;
}

// Lane values: the given ones inside [lo, hi], sorted, thinned to 0.5 apart, at most ten spread.
std::vector<float> lanes(std::vector<float> v, float lo, float hi) {
  // Negated range test, so NaN is dropped as well; left in, it would break the ordering std::sort
  // needs.
  std::erase_if(v, [&](float x) { return !(x >= lo && x <= hi); });
  auto thin = [](std::vector<float>& xs) {
    std::sort(xs.begin(), xs.end());
    std::vector<float> kept;
    for (float x : xs)
      if (kept.empty() || x - kept.back() >= 0.5f) kept.push_back(x);
    xs = std::move(kept);
  };
  thin(v);
  if (v.size() > 10) {
    std::vector<float> picked;
    const std::size_t n = v.size();
    for (std::size_t i = 0; i <= 9; ++i) picked.push_back(v[(n - 1) * i / 9]);
    v = std::move(picked);
    thin(v);
  }
  return v;
}

bool is_own(const Rect& obstacle, std::span<const Rect> own) {
  for (const Rect& o : own)
    if (std::fabs(obstacle.min.x - o.min.x) <= 0.4f && std::fabs(obstacle.min.y - o.min.y) <= 0.4f) return true;
  return false;
}

// Expects an axis-aligned segment, which shape_clear checks first. Limits are strict along the
// segment and inclusive across it: with g.min.x at 9, a horizontal run from x 0 to 9 stops short
// of the obstacle, while one lying exactly on g.min.y can hit.
bool segment_hits(Vec2 a, Vec2 b, const Rect& obstacle) {
  const Rect g = obstacle.grown(1);
  if (g.width() < 1 || g.height() < 1) return false;
  if (std::fabs(b.y - a.y) < kAxis) {
    const float x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
    return x0 < g.max.x && x1 > g.min.x && a.y >= g.min.y && a.y <= g.max.y;
  }
  const float y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
  return y0 < g.max.y && y1 > g.min.y && a.x >= g.min.x && a.x <= g.max.x;
}

// Needs at least two points, since size() - 1 is unsigned. The first and last segments may cross
// the wire's own chips, so a path can leave and reach its pins; the segments between must clear
// them, even when they are not among the obstacles.
bool shape_clear(const Path& p, std::span<const Rect> obstacles, std::span<const Rect> own) {
  const std::size_t segs = p.size() - 1;
  for (std::size_t s = 0; s < segs; ++s) {
    const Vec2 a = p[s], b = p[s + 1];
    if (!(std::fabs(b.x - a.x) < kAxis || std::fabs(b.y - a.y) < kAxis)) return false;
    const bool end_segment = s == 0 || s + 1 == segs;
    for (const Rect& o : obstacles) {
      if (end_segment && is_own(o, own)) continue;
      if (segment_hits(a, b, o)) return false;
    }
    if (!end_segment)
      for (const Rect& o : own)
        if (segment_hits(a, b, o)) return false;
  }
  return true;
}

struct Seg {
  Vec2 a, b;
  bool h, v;
};

std::vector<Seg> segments(std::span<const Vec2> p) {
  std::vector<Seg> out;
  for (std::size_t i = 1; i < p.size(); ++i)
    out.push_back({p[i - 1], p[i], std::fabs(p[i].y - p[i - 1].y) < kAxis, std::fabs(p[i].x - p[i - 1].x) < kAxis});
  return out;
}

// Leaves out 0.6 at both ends, so 0 to 10 accepts 0.6 to 9.4 exclusive, and a span of 1.2 or less
// accepts nothing.
bool strictly_inside(float v, float e0, float e1) {
  const float lo = std::min(e0, e1) + 0.6f, hi = std::max(e0, e1) - 0.6f;
  return v > lo && v < hi;
}

// Whether point p lies on segment s's line and strictly inside its shrunk range.
bool touches(Vec2 p, const Seg& s) {
  if (s.h && std::fabs(p.y - s.a.y) < kAxis && strictly_inside(p.x, s.a.x, s.b.x)) return true;
  if (s.v && std::fabs(p.x - s.a.x) < kAxis && strictly_inside(p.y, s.a.y, s.b.y)) return true;
  return false;
}

// Overlap needs more than 1 unit in common: horizontals at y 10 and 10.5 with x 0 to 20 and 15 to
// 40 share 5 and conflict. Two ends that only meet at a corner do not, since crossing and touching
// look strictly inside the other segment.
bool segments_conflict(const Seg& s, const Seg& t) {
  // Crossing.
  auto cross = [](const Seg& hs, const Seg& vs) {
    const float x = (vs.a.x + vs.b.x) / 2, y = (hs.a.y + hs.b.y) / 2;
    return strictly_inside(x, hs.a.x, hs.b.x) && strictly_inside(y, vs.a.y, vs.b.y);
  };
  if (s.h && t.v && cross(s, t)) return true;
  if (s.v && t.h && cross(t, s)) return true;
  // Overlap.
  if (s.h && t.h && std::fabs(s.a.y - t.a.y) < kAxis &&
      std::min(std::max(s.a.x, s.b.x), std::max(t.a.x, t.b.x)) - std::max(std::min(s.a.x, s.b.x), std::min(t.a.x, t.b.x)) > 1)
    return true;
  if (s.v && t.v && std::fabs(s.a.x - t.a.x) < kAxis &&
      std::min(std::max(s.a.y, s.b.y), std::max(t.a.y, t.b.y)) - std::max(std::min(s.a.y, s.b.y), std::min(t.a.y, t.b.y)) > 1)
    return true;
  // Touch.
  return touches(s.a, t) || touches(s.b, t) || touches(t.a, s) || touches(t.b, s);
}

std::int64_t rounded(float v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(static_cast<double>(v));
  return static_cast<std::int64_t>(std::clamp(r, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

struct Fnv {
  std::uint64_t h = 14695981039346656037ull;
  void bytes(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  void i32(std::int64_t v) { bytes(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), 4); }
  void u64(std::uint64_t v) { bytes(v, 8); }
};

}  // namespace

Rect routing_bounds(const BoardLayout& board, std::span<const CircuitWire> wires) {
  Rect r = board.inner;
  for (const auto& c : board.chips) r = rect_union(r, c.rect);
  for (const Rect& z : board.zones) r = rect_union(r, z);
  for (const auto& w : wires) {
    const Rect pins{{std::min(w.start.x, w.end.x), std::min(w.start.y, w.end.y)},
                    {std::max(w.start.x, w.end.x), std::max(w.start.y, w.end.y)}};
    r = rect_union(r, pins.grown(18));
  }
  return r.grown(18);
}

Path simplify_path(std::span<const Vec2> in) {
  Path kept;
  if (in.empty()) return kept;
  std::vector<Vec2> protected_points;
  if (in.size() >= 2) protected_points.push_back(in[1]);
  if (in.size() >= 4) protected_points.push_back(in[in.size() - 2]);
  for (const Vec2& p : in) {
    if (!kept.empty() && dist(p, kept.back()) < 0.6f) continue;
    kept.push_back(p);
    while (kept.size() >= 3) {
      const Vec2 a = kept[kept.size() - 3], b = kept[kept.size() - 2], c = kept.back();
      bool near_protected = false;
      for (const Vec2& q : protected_points)
        if (dist(b, q) < 0.6f) near_protected = true;
      if (near_protected) break;
      bool remove = false;
      if (std::fabs(a.y - b.y) < kAxis && std::fabs(b.y - c.y) < kAxis) {
        // On one line but outside a to c means the path doubles back, as in x 0, 10, 5; dropping
        // the turning point would hide a stretch of the route.
        if (!(b.x >= std::min(a.x, c.x) - 0.6f && b.x <= std::max(a.x, c.x) + 0.6f)) break;
        remove = true;
      } else if (std::fabs(a.x - b.x) < kAxis && std::fabs(b.x - c.x) < kAxis) {
        if (!(b.y >= std::min(a.y, c.y) - 0.6f && b.y <= std::max(a.y, c.y) + 0.6f)) break;
        remove = true;
      }
      if (!remove) break;
      kept.erase(kept.end() - 2);
    }
  }
  return kept;
}

// Offers bends between the two pin stubs along shared lanes, keeps the shapes that clear the
// obstacles, and sorts them by length. The lanes come from the stubs, the bounds and a margin of 8
// around the obstacles.
std::vector<Path> route_candidates(const CircuitWire& wire, std::span<const Rect> obstacles, const Rect& bounds) {
  const Vec2 P = wire.start, Q = wire.end;
  const Vec2 S = pin_stub(P, wire.start_side), E = pin_stub(Q, wire.end_side);
  std::span<const Rect> own(wire.own_chips);

  std::vector<float> ys{S.y, E.y, (S.y + E.y) / 2, bounds.min.y + 4, bounds.max.y - 4};
  std::vector<float> xs{S.x, E.x, (S.x + E.x) / 2, bounds.min.x + 4, bounds.max.x - 4};
  for (const Rect& o : obstacles) {
    ys.push_back(o.min.y - 8);
    ys.push_back(o.max.y + 8);
    xs.push_back(o.min.x - 8);
    xs.push_back(o.max.x + 8);
  }
  // Lanes 4 and 8 to either side of the stubs give neighbouring wires room to run in parallel; the
  // repeats at k = 0 are thinned out by lanes.
  for (int k = -2; k <= 2; ++k) {
    ys.push_back(S.y + 4.0f * static_cast<float>(k));
    ys.push_back(E.y + 4.0f * static_cast<float>(k));
    xs.push_back(S.x + 4.0f * static_cast<float>(k));
    xs.push_back(E.x + 4.0f * static_cast<float>(k));
  }
  ys = lanes(std::move(ys), bounds.min.y, bounds.max.y);
  xs = lanes(std::move(xs), bounds.min.x, bounds.max.x);

  struct Accepted {
    Path path;
    float length;
  };
  std::vector<Accepted> accepted;
  auto offer = [&](std::initializer_list<Vec2> pts) {
    // Once 32 shapes are in, later offers are dropped unseen, so the order of the calls below
    // decides what gets a chance; the y lanes alone can offer 50.
    if (accepted.size() >= 32) return;
    Path p = simplify_path(std::span<const Vec2>(pts.begin(), pts.size()));
    if (p.size() < 2 || !shape_clear(p, obstacles, own)) return;
    const float l = path_length(p);
    accepted.push_back({std::move(p), l});
  };

  offer({P, Q});
  offer({P, S, E, Q});
  offer({P, S, {E.x, S.y}, E, Q});
  offer({P, S, {S.x, E.y}, E, Q});
  for (float y : ys) {
    offer({P, S, {S.x, y}, {E.x, y}, E, Q});
    for (int k : {-2, -1, 1, 2}) {
      const float x = S.x + 4.0f * static_cast<float>(k);
      offer({P, S, {x, S.y}, {x, y}, {E.x, y}, E, Q});
    }
  }
  for (float x : xs) offer({P, S, {x, S.y}, {x, E.y}, E, Q});

  // Detours around the corners of up to four foreign chips nearest the middle of the wire; near
  // keeps pointers into obstacles, used only within this call.
  const Vec2 mid{(P.x + Q.x) / 2, (P.y + Q.y) / 2};
  std::vector<std::pair<float, const Rect*>> near;
  for (const Rect& o : obstacles)
    if (!is_own(o, own)) near.emplace_back(dist(o.centre(), mid), &o);
  const std::size_t take = std::min<std::size_t>(4, near.size());
  std::partial_sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(take), near.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < take; ++i) {
    const Rect& o = *near[i].second;
    for (float y : {o.min.y - 8, o.max.y + 8})
      for (float x : {o.min.x - 8, o.max.x + 8}) {
        offer({P, S, {S.x, y}, {x, y}, {x, E.y}, E, Q});
        offer({P, S, {x, S.y}, {x, y}, {E.x, y}, E, Q});
      }
  }

  // Stable, so equal lengths keep offer order. The shortest must come first: choose_routes ranks
  // wires by candidate 0 and tries candidates in this order.
  std::stable_sort(accepted.begin(), accepted.end(), [](const Accepted& a, const Accepted& b) { return a.length < b.length; });
  if (accepted.size() > 16) accepted.resize(16);
  std::vector<Path> out;
  for (auto& a : accepted) out.push_back(std::move(a.path));
  if (out.empty()) {
    // Not tested against the chips, so it may run through them; it ensures that a wire has a
    // candidate to index.
    const Vec2 fallback[] = {P, S, {E.x, S.y}, E, Q};
    out.push_back(simplify_path(fallback));
  }
  return out;
}

bool paths_conflict(std::span<const Vec2> a, std::span<const Vec2> b) {
  if (a.size() < 2 || b.size() < 2) return false;
  // Paths whose boxes (grown by the tolerances) do not meet cannot conflict.
  auto box = [](std::span<const Vec2> p) {
    Rect r{p[0], p[0]};
    for (const Vec2& q : p) r = rect_union(r, Rect{q, q});
    return r.grown(1);
  };
  const Rect ba = box(a), bb = box(b);
  // Growing by 1 exceeds the 0.8 and 0.6 tolerances of the segment tests, so this shortcut loses
  // no conflict.
  if (ba.max.x < bb.min.x || bb.max.x < ba.min.x || ba.max.y < bb.min.y || bb.max.y < ba.min.y) return false;
  const auto sa = segments(a), sb = segments(b);
  for (std::size_t i = 0; i < sa.size(); ++i) {
    const bool end_a = i == 0 || i + 1 == sa.size();
    for (std::size_t j = 0; j < sb.size(); ++j) {
      const bool end_b = j == 0 || j + 1 == sb.size();
      // Paths with one or two segments consist of end segments only, so two such paths never
      // conflict.
      if (end_a && end_b) continue;
      if (segments_conflict(sa[i], sb[j])) return true;
    }
  }
  return false;
}

// Works in three passes: greedy picks without conflicts, then the least bad candidate for wires
// left open, then moves that clear remaining clashes. kOpen marks a wire without a choice, and the
// tests skip it.
std::vector<std::size_t> choose_routes(const std::vector<std::vector<Path>>& cands) {
  const std::size_t n = cands.size();
  constexpr std::size_t kOpen = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> taken(n, kOpen);
  auto conflict = [&](std::size_t w1, std::size_t c1, std::size_t w2, std::size_t c2) {
    return paths_conflict(cands[w1][c1], cands[w2][c2]);
  };
  auto clear_of_others = [&](std::size_t w, std::size_t c) {
    for (std::size_t o = 0; o < n; ++o)
      if (o != w && taken[o] != kOpen && conflict(w, c, o, taken[o])) return false;
    return true;
  };
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const float lx = cands[x].empty() ? 0 : path_length(cands[x][0]);
    const float ly = cands[y].empty() ? 0 : path_length(cands[y][0]);
    return lx < ly;
  });
  for (std::size_t w : order)
    for (std::size_t c = 0; c < cands[w].size(); ++c)
      if (clear_of_others(w, c)) {
        taken[w] = c;
        break;
      }
  // Choices made here count for the wires after them. Ties keep the lower index, so the shorter
  // path in lists from route_candidates.
  for (std::size_t w = 0; w < n; ++w) {
    if (taken[w] != kOpen || cands[w].empty()) continue;
    std::size_t best = 0, best_count = kOpen;
    for (std::size_t c = 0; c < cands[w].size(); ++c) {
      std::size_t count = 0;
      for (std::size_t o = 0; o < n; ++o)
        if (o != w && taken[o] != kOpen && conflict(w, c, o, taken[o])) ++count;
      if (count < best_count) {
        best_count = count;
        best = c;
      }
    }
    taken[w] = best;
  }
  // Conflicts between the taken candidates, kept up to date as wires move.
  std::vector<std::vector<char>> clash(n, std::vector<char>(n, 0));
  // Must run after each change of taken[w]; only row and column w can have changed.
  auto refresh = [&](std::size_t w) {
    for (std::size_t o = 0; o < n; ++o) {
      if (o == w) continue;
      const char c = taken[w] != kOpen && taken[o] != kOpen && conflict(w, taken[w], o, taken[o]);
      clash[w][o] = clash[o][w] = c;
    }
  };
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      clash[i][j] = clash[j][i] = taken[i] != kOpen && taken[j] != kOpen && conflict(i, taken[i], j, taken[j]);
  // A move is made only to a candidate clear of every other wire, so it removes at least one clash
  // and adds none. The loop ends when no clash is left, when neither wire of the first clashing
  // pair can move, or after 4 * n rounds.
  for (std::size_t round = 0; round < 4 * n; ++round) {
    std::size_t wi = kOpen, wj = kOpen;
    for (std::size_t i = 0; i < n && wi == kOpen; ++i)
      for (std::size_t j = i + 1; j < n; ++j)
        if (clash[i][j]) {
          wi = i;
          wj = j;
          break;
        }
    if (wi == kOpen) break;
    bool moved = false;
    for (std::size_t w : {wi, wj}) {
      for (std::size_t c = 0; c < cands[w].size() && !moved; ++c) {
        if (c == taken[w]) continue;
        if (clear_of_others(w, c)) {
          taken[w] = c;
          refresh(w);
          moved = true;
        }
      }
      if (moved) break;
    }
    if (!moved) break;
  }
  // A wire with no candidates gets 0 too, so the index may be used only where the list is not
  // empty; route_candidates guarantees that for route_wires.
  for (auto& t : taken)
    if (t == kOpen) t = 0;
  return taken;
}

// Rounding lets pins jitter without a rebuild: x moving from 10.2 to 10.4 still hashes as 10,
// while 10.6 hashes as 11. The order of the wires counts.
std::uint64_t route_signature(const Rect& inner, std::size_t chip_count, std::span<const CircuitWire> wires) {
  Fnv f;
  for (float v : {inner.min.x, inner.min.y, inner.max.x, inner.max.y}) f.i32(rounded(v));
  f.u64(chip_count);
  for (const auto& w : wires) {
    for (float v : {w.start.x, w.start.y, w.end.x, w.end.y}) f.i32(rounded(v));
    f.bytes(static_cast<std::uint8_t>(w.start_side), 1);
    f.bytes(static_cast<std::uint8_t>(w.end_side), 1);
  }
  return f.h;
}

// The returned reference points into cache.paths, so the next rebuild overwrites what it shows.
const std::vector<Path>& route_wires(RouteCache& cache, const BoardLayout& board, std::span<const CircuitWire> wires) {
  const std::uint64_t sig = route_signature(board.inner, board.chips.size(), wires);
  if (cache.valid && cache.signature == sig && cache.wire_count == wires.size()) return cache.paths;
  std::vector<Rect> obstacles;
  obstacles.reserve(board.chips.size());
  for (const auto& c : board.chips) obstacles.push_back(c.rect);
  const Rect bounds = routing_bounds(board, wires);
  std::vector<std::vector<Path>> cands;
  cands.reserve(wires.size());
  for (const auto& w : wires) cands.push_back(route_candidates(w, obstacles, bounds));
  const auto chosen = choose_routes(cands);
  cache.paths.clear();
  for (std::size_t i = 0; i < wires.size(); ++i) cache.paths.push_back(std::move(cands[i][chosen[i]]));
  cache.valid = true;
  cache.signature = sig;
  cache.wire_count = wires.size();
  ++cache.builds;
  return cache.paths;
}

}  // namespace wd::agent_desk
