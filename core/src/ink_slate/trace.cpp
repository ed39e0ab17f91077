/*
 * Cuts decoded RGBA pixels into one mask per colour layer, turns each mask into SVG path elements,
 * and reads the resulting SVG text back as shapes. Settings are clamped once, then drive both the
 * split and the choice between potrace and the pixel-edge walk. Both routes append to one body
 * string in layer order, so later layers paint over earlier ones. The job wrapper decodes the file
 * first and afterwards fits the SVG to the board box. Progress fractions travel up through a
 * callback whose false return travels back down as cancellation.
 */
#include "ink_slate/trace.hpp"

#include <potracelib.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <memory>

#include "common/image_decode.hpp"
#include "common/store.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/svg.hpp"

namespace wd::ink_slate {

namespace {

constexpr double kBandStart = 0.12, kBandEnd = 0.88;

// The largest difference on one channel, not a sum: (10, 20, 30) against (14, 20, 90) gives 60. A
// limit on this distance therefore holds for each channel separately.
int colour_distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// Pairs with the allocations in make_bitmap: new[] for the words, plain new for the struct. The
// words go first because their pointer lives in the struct.
struct BitmapDeleter {
  void operator()(potrace_bitmap_t* b) const {
    if (b) delete[] b->map;
    delete b;
  }
};
using Bitmap = std::unique_ptr<potrace_bitmap_t, BitmapDeleter>;

// potrace's bitmaps run from the bottom line up; our mask from the top down.
Bitmap make_bitmap(const std::vector<std::uint8_t>& mask, int w, int h) {
  // The size of potrace_word differs between platforms, so the packing is worked out from its
  // width in bits.
  constexpr int kBits = int(sizeof(potrace_word) * 8);
  Bitmap bm(new potrace_bitmap_t{});
  bm->w = w;
  bm->h = h;
  // Words per line, rounded up: 65 pixels need 2 words of 64 bits.
  bm->dy = (w + kBits - 1) / kBits;
  // The trailing parentheses zero the words. The loop below only sets bits, so cleared memory is
  // what makes the other pixels empty.
  bm->map = new potrace_word[std::size_t(bm->dy) * std::size_t(h)]();
  for (int y = 0; y < h; ++y) {
    potrace_word* line = bm->map + std::size_t(h - 1 - y) * std::size_t(bm->dy);
    const std::uint8_t* row = &mask[std::size_t(y) * std::size_t(w)];
    // The leftmost pixel takes the highest bit of its word, the order potrace expects.
    for (int x = 0; x < w; ++x)
      if (row[x]) line[x / kBits] |= potrace_word(1) << (kBits - 1 - x % kBits);
  }
  return bm;
}

// Shortens a coordinate for the path text: at precision 3, 12.5 becomes "12.5" rather than
// "12.500", and 3 becomes "3".
std::string num(double v, unsigned precision) {
  std::string s = fmt::format("{:.{}f}", v, precision);
  // Zeros are stripped only behind a decimal point; at precision 0 the text "120" has to keep its
  // last digit.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A tiny negative such as -0.0004 at precision 3 prints as "-0.000" and is trimmed to "-0".
  if (s == "-0") s = "0";
  return s;
}

void curve_d(std::string& d, const potrace_curve_t& c, int height, unsigned prec) {
  if (c.n <= 0) return;
  // Undoes the line flip of make_bitmap: potrace's y counts from the bottom, SVG's from the top.
  auto pt = [&](const potrace_dpoint_t& p) { return num(p.x, prec) + " " + num(height - p.y, prec); };
  // The curve is closed, so the end point of its last segment is also where the first one starts.
  d += "M" + pt(c.c[c.n - 1][2]);
  for (int i = 0; i < c.n; ++i) {
    // A curve segment has two control points and an end point. A corner segment has its vertex in
    // slot 1 and its end in slot 2, while slot 0 holds nothing usable.
    if (c.tag[i] == POTRACE_CURVETO) d += "C" + pt(c.c[i][0]) + " " + pt(c.c[i][1]) + " " + pt(c.c[i][2]);
    else d += "L" + pt(c.c[i][1]) + "L" + pt(c.c[i][2]);
  }
  d += "Z";
}

// Each outer path with its holes as one even-odd path; islands inside holes on their own.
void write_paths(std::string& out, const potrace_path_t* list, const std::string& colour, int height, unsigned prec) {
  // In potrace's tree the children of an outer curve are its holes, and the children of a hole are
  // islands. The recursion starts again at the islands, which are outer curves themselves.
  for (const potrace_path_t* p = list; p; p = p->sibling) {
    std::string d;
    curve_d(d, p->curve, height, prec);
    for (const potrace_path_t* q = p->childlist; q; q = q->sibling) curve_d(d, q->curve, height, prec);
    out += "<path d=\"" + d + "\" fill=\"" + colour + "\" fill-rule=\"evenodd\"/>\n";
    for (const potrace_path_t* q = p->childlist; q; q = q->sibling) write_paths(out, q->childlist, colour, height, prec);
  }
}

// Pixel outlines ("None" path mode): every 4-connected region of the mask outlined along its
// pixel edges, its holes with it as one even-odd path. Edges run clockwise on screen around the
// region (y down), so an outline has positive area and a hole negative; where two pixels touch
// only at a corner the walk turns right, keeping them apart. Regions and holes of at most
// `speckle` pixels are dropped (a dropped hole is filled).
struct OutlineLoop {
  std::vector<std::array<int, 2>> points;  // corners only
  long long area2 = 0;                     // twice the signed area
  std::size_t region = 0;
};

void pixel_outline_paths(std::string& out, const std::vector<std::uint8_t>& mask, int w, int h, std::uint32_t speckle,
                         const std::string& colour) {
  const std::size_t n = std::size_t(w) * std::size_t(h);
  // Positions beyond the image count as outside, so the fill below needs no bounds checks and
  // pixels on the image border still get boundary edges.
  auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && mask[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };
  // 4-connected regions, numbered from 1, with their pixel counts.
  std::vector<std::uint32_t> region(n, 0);
  // Slot 0 stands for the background, which makes a region's number its index here.
  std::vector<std::size_t> region_pixels{0};
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < n; ++i) {
    if (!mask[i] || region[i]) continue;
    const auto id = std::uint32_t(region_pixels.size());
    std::size_t count = 0;
    // Pixels are numbered when pushed, not when popped, so none is stacked or counted twice.
    region[i] = id;
    stack.push_back(i);
    while (!stack.empty()) {
      const std::size_t k = stack.back();
      stack.pop_back();
      ++count;
      const int x = int(k % std::size_t(w)), y = int(k / std::size_t(w));
      const int nx[4] = {x + 1, x - 1, x, x}, ny[4] = {y, y, y + 1, y - 1};
      for (int d = 0; d < 4; ++d)
        if (inside(nx[d], ny[d])) {
          const std::size_t j = std::size_t(ny[d]) * std::size_t(w) + std::size_t(nx[d]);
          if (!region[j]) region[j] = id, stack.push_back(j);
        }
    }
    region_pixels.push_back(count);
  }
  // Outgoing boundary edges per corner: bit d for direction d (0 right, 1 down, 2 left, 3 up).
  const std::size_t cw = std::size_t(w) + 1;
  // There is one more corner than pixels in each direction: a 3 x 2 mask has 4 x 3 corners.
  std::vector<std::uint8_t> out_edges(cw * (std::size_t(h) + 1), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Only sides facing an outside pixel give an edge; a side shared by two set pixels gives
      // none. A lone pixel at (0, 0) yields right from (0, 0), down from (1, 0), left from (1, 1)
      // and up from (0, 1).
      if (!inside(x, y)) continue;
      auto corner = [&](int cx, int cy) { return std::size_t(cy) * cw + std::size_t(cx); };
      if (!inside(x, y - 1)) out_edges[corner(x, y)] |= 1;          // top edge, rightwards
      if (!inside(x + 1, y)) out_edges[corner(x + 1, y)] |= 2;      // right edge, downwards
      if (!inside(x, y + 1)) out_edges[corner(x + 1, y + 1)] |= 4;  // bottom edge, leftwards
      if (!inside(x - 1, y)) out_edges[corner(x, y + 1)] |= 8;      // left edge, upwards
    }
  static constexpr int kDx[4] = {1, 0, -1, 0}, kDy[4] = {0, 1, 0, -1};
  // The pixel on the right of an edge leaving a corner in direction d.
  auto pixel_right_of = [](int cx, int cy, int d) -> std::array<int, 2> {
    // Leaving corner (3, 2) rightwards, the region's pixel is (3, 2); leaving it downwards, it is
    // (2, 2).
    switch (d) {
      case 0: return {cx, cy};
      case 1: return {cx - 1, cy};
      case 2: return {cx - 1, cy - 1};
      default: return {cx, cy - 1};
    }
  };
  // Each edge is followed by the next one the walk takes, so the edges fall apart into loops.
  auto next_direction = [&](int x, int y, int d) {
    // A corner has two outgoing edges where set pixels meet diagonally, and the order of the tries
    // decides which one belongs to this loop. Turning straight back is not tried.
    const std::uint8_t here = out_edges[std::size_t(y) * cw + std::size_t(x)];
    for (int c : {(d + 1) % 4, d, (d + 3) % 4})  // right turn first, then straight on, then left
      if (here & (1u << c)) return c;
    return -1;
  };
  // Marks edges rather than corners, because a corner with two outgoing edges is passed twice, by
  // one loop or by two.
  std::vector<std::uint8_t> used(out_edges.size(), 0);
  std::vector<OutlineLoop> loops;
  for (std::size_t start = 0; start < out_edges.size(); ++start) {
    // The same corner is looked at again after each loop, until no outgoing edge is left over.
    while (std::uint8_t left = std::uint8_t(out_edges[start] & ~used[start])) {
      const int d0 = std::countr_zero(unsigned(left));
      const int sx = int(start % cw), sy = int(start / cw);
      OutlineLoop loop;
      const auto px = pixel_right_of(sx, sy, d0);
      // The first edge is enough to name the region, since the walk keeps the same region on its
      // right throughout.
      loop.region = region[std::size_t(px[1]) * std::size_t(w) + std::size_t(px[0])];
      int x = sx, y = sy, d = d0, prev = -1;
      // The walk ends on the starting edge, not merely at the starting corner: the outline of a
      // hole whose pixels touch diagonally can pass that corner midway.
      do {
        used[std::size_t(y) * cw + std::size_t(x)] |= std::uint8_t(1u << d);
        // A point is stored only where the direction changes, so a straight run of ten pixel edges
        // adds one point.
        if (d != prev) loop.points.push_back({x, y});
        prev = d;
        x += kDx[d], y += kDy[d];
        d = next_direction(x, y, d);
      } while (d >= 0 && !(x == sx && y == sy && d == d0));
      // The start is no corner when the walk arrives there going the way it leaves.
      if (prev == d0 && loop.points.size() > 2) loop.points.erase(loop.points.begin());
      // Shoelace sum over neighbouring corners, wrapping at the end. A single pixel walked
      // clockwise gives 2, twice its area of 1.
      for (std::size_t k = 0; k < loop.points.size(); ++k) {
        const auto& a = loop.points[k];
        const auto& b = loop.points[(k + 1) % loop.points.size()];
        loop.area2 += (long long)a[0] * b[1] - (long long)b[0] * a[1];
      }
      loops.push_back(std::move(loop));
    }
  }
  // One path per region: its outline, then its holes.
  std::vector<std::vector<std::size_t>> by_region(region_pixels.size());
  for (std::size_t k = 0; k < loops.size(); ++k) by_region[loops[k].region].push_back(k);
  auto ring = [&](std::string& d, const OutlineLoop& l) {
    d += "M" + std::to_string(l.points[0][0]) + " " + std::to_string(l.points[0][1]);
    for (std::size_t k = 1; k < l.points.size(); ++k)
      d += "L" + std::to_string(l.points[k][0]) + " " + std::to_string(l.points[k][1]);
    d += "Z";
  };
  for (std::size_t r = 1; r < by_region.size(); ++r) {
    // The limit is inclusive: with a speckle of 4 a region of 4 pixels goes and one of 5 stays.
    if (region_pixels[r] <= speckle || by_region[r].empty()) continue;
    std::string d;
    for (std::size_t k : by_region[r])
      if (loops[k].area2 > 0) ring(d, loops[k]);
    // Half the negated sum is the hole's pixel count: -6 means 3 pixels, compared directly with
    // the speckle limit.
    for (std::size_t k : by_region[r])
      if (loops[k].area2 < 0 && std::size_t(-loops[k].area2 / 2) > speckle) ring(d, loops[k]);
    out += "<path d=\"" + d + "\" fill=\"" + colour + "\" fill-rule=\"evenodd\"/>\n";
  }
}

// potrace takes a plain function pointer and one void pointer, so the callable and the answer
// travel in this struct. The callback returns nothing to potrace, hence the flag that is read
// after the call.
struct ProgressBridge {
  const TraceProgress* progress;
  bool stop = false;
};

}  // namespace

TraceSettings clamp_trace_settings(TraceSettings s) {
  s.color_precision = std::clamp(s.color_precision, 1, 8);
  s.layer_difference = std::clamp(s.layer_difference, 0, 128);
  s.corner_threshold = std::clamp(s.corner_threshold, 0, 180);
  // NaN is replaced before clamping, because std::clamp compares and would hand NaN back
  // unchanged.
  s.length_threshold = std::isnan(s.length_threshold) ? 4.0f : std::clamp(s.length_threshold, 0.5f, 20.0f);
  s.max_iterations = std::clamp<std::uint32_t>(s.max_iterations, 1, 50);
  s.splice_threshold = std::clamp(s.splice_threshold, 0, 180);
  s.path_precision = std::min<std::uint32_t>(s.path_precision, 8);
  // Mode 0 traces curves, 1 polygons and 2 pixel outlines; an unknown mode falls back to curves.
  if (s.path_mode > 2) s.path_mode = 0;
  return s;
}

// Expects clamped settings. A corner threshold of 90 gives an alphamax of about 0.67, and a length
// of 8 with 40 iterations gives a tolerance of 0.05 * 8 * 2 = 0.8.
PotraceParams potrace_params(const TraceSettings& s) {
  PotraceParams p;
  // The cap keeps the unsigned setting within the range of int, so it cannot turn negative.
  p.turdsize = int(std::min<std::uint32_t>(s.filter_speckle, 1u << 30));
  if (s.path_mode != 0) {  // Polygon: straight segments only (None does not go through potrace)
    p.alphamax = 0;
    p.opticurve = false;
    p.opttolerance = 0;
    return p;
  }
  // A corner threshold of 180 degrees turns every corner into a curve (potrace's 4/3).
  p.alphamax = s.corner_threshold / 180.0 * (4.0 / 3.0);
  // Splicing joins curve pieces: a splice threshold of 0 keeps every piece apart.
  p.opticurve = s.splice_threshold > 0;
  // Longer segments and more iterations let the optimiser merge more: tolerance 0.2 at the
  // defaults (length 4, 10 iterations), within 0.05 .. 1.
  p.opttolerance = std::clamp(0.05 * s.length_threshold * std::sqrt(s.max_iterations / 10.0), 0.05, 1.0);
  return p;
}

// Reads four bytes per pixel without checking the buffer's length; trace_image makes that check
// before calling.
std::vector<TraceLayer> split_trace_layers(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                           const TraceSettings& s) {
  const std::size_t n = std::size_t(w) * h;
  std::vector<TraceLayer> layers;
  if (!s.color_mode_color) {
    TraceLayer l;
    l.mask.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = &rgba[i * 4];
      // Pure red comes to about 76 and counts as dark; pure yellow comes to about 226 and does
      // not.
      const double lum = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      if (p[3] >= 128 && lum < 128) l.mask[i] = 1, ++l.pixels;
    }
    // A picture without dark opaque pixels gives an empty list rather than an empty layer.
    if (l.pixels) layers.push_back(std::move(l));
    return layers;
  }
  // Number of low bits dropped per channel. At precision 6 it is 2, so 201 is cut to 200 and moved
  // to the middle of its step, 202; at precision 8 values stay as they are.
  const int shift = 8 - s.color_precision;
  auto quantise = [&](const std::uint8_t* p) {
    std::array<int, 3> c;
    for (int k = 0; k < 3; ++k) {
      int q = (p[k] >> shift) << shift;
      c[std::size_t(k)] = shift ? std::min(255, q + (1 << (shift - 1))) : q;
    }
    return c;
  };
  // The map is ordered by colour, and the stable sort keeps that order among equal counts, so the
  // same picture gives the same clusters each time.
  std::map<std::array<int, 3>, std::size_t> histogram;
  for (std::size_t i = 0; i < n; ++i)
    if (rgba[i * 4 + 3] >= 128) ++histogram[quantise(&rgba[i * 4])];
  std::vector<std::pair<std::array<int, 3>, std::size_t>> colours(histogram.begin(), histogram.end());
  std::stable_sort(colours.begin(), colours.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // The seed stays the first colour taken in, and later colours are measured against it. The sums
  // only feed the final mean, so a cluster's reach does not drift as it grows.
  struct Cluster {
    std::array<int, 3> seed;
    double sum[3] = {0, 0, 0};
    std::size_t count = 0;
  };
  std::vector<Cluster> clusters;
  std::map<std::array<int, 3>, std::size_t> cluster_of;
  for (const auto& [c, count] : colours) {
    // An index equal to the size means no match yet. Starting one above the limit lets a distance
    // equal to it still join: at 16, a distance of 16 merges and 17 founds a new cluster. Ties go
    // to the earlier cluster.
    std::size_t best = clusters.size();
    int best_d = s.layer_difference + 1;
    for (std::size_t k = 0; k < clusters.size(); ++k)
      if (int d = colour_distance(c, clusters[k].seed); d < best_d) best = k, best_d = d;
    if (best == clusters.size()) clusters.push_back(Cluster{c});
    for (int k = 0; k < 3; ++k) clusters[best].sum[k] += double(c[std::size_t(k)]) * double(count);
    clusters[best].count += count;
    cluster_of[c] = best;
  }
  // Bottom to top: the largest layer first.
  std::vector<std::size_t> order(clusters.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return clusters[a].count > clusters[b].count; });
  // The inverse of order, from cluster to layer: an order of {2, 0, 1} gives ranks {1, 2, 0}.
  std::vector<std::size_t> rank(clusters.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  layers.resize(clusters.size());
  for (std::size_t r = 0; r < order.size(); ++r) {
    // Each cluster holds at least the colour that founded it, so the division by its count is
    // sound.
    const Cluster& c = clusters[order[r]];
    for (int k = 0; k < 3; ++k)
      layers[r].colour[std::size_t(k)] = std::uint8_t(std::clamp(std::lround(c.sum[k] / double(c.count)), 0L, 255L));
    layers[r].colour[3] = 255;
    layers[r].mask.assign(n, 0);
    layers[r].pixels = c.count;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (rgba[i * 4 + 3] < 128) continue;
    // Quantising again gives the key stored while clustering, so the lookup finds an entry for
    // each opaque pixel.
    const std::size_t own = rank[cluster_of[quantise(&rgba[i * 4])]];
    // A pixel of layer 2 is set in masks 0, 1 and 2, so the bottom mask covers the whole opaque
    // area.
    if (s.hierarchical_stacked)
      for (std::size_t r = 0; r <= own; ++r) layers[r].mask[i] = 1;
    else
      layers[own].mask[i] = 1;
  }
  return layers;
}

Result<TraceResult> trace_image(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                const TraceSettings& settings, const TraceProgress& progress) {
  if (w == 0 || h == 0 || rgba.size() < std::size_t(w) * h * 4) return fail("Empty or truncated image");
  // Keeps both sides far below the limit of int, which the casts and coordinates further on use.
  if (w > 0x7FFFFFFF / 64 || h > 0x7FFFFFFF / 64) return fail("Empty or truncated image");
  const TraceSettings s = clamp_trace_settings(settings);
  const PotraceParams pp = potrace_params(s);
  auto layers = split_trace_layers(rgba, w, h, s);
  TraceResult result;
  result.image_size = {std::max(float(w), 1.0f), std::max(float(h), 1.0f)};
  result.layers = layers.size();
  std::string body;
  std::unique_ptr<potrace_param_t, void (*)(potrace_param_t*)> param(potrace_param_default(), potrace_param_free);
  if (!param) return fail("potrace: out of memory");
  param->turdsize = pp.turdsize;
  param->alphamax = pp.alphamax;
  param->opticurve = pp.opticurve ? 1 : 0;
  param->opttolerance = pp.opttolerance;
  ProgressBridge bridge{&progress};
  for (std::size_t li = 0; li < layers.size(); ++li) {
    // In pixel outline mode this is the one place where cancelling takes effect, so a layer once
    // begun is finished.
    if (progress && !progress(double(li) / double(layers.size()))) return fail("cancelled");
    if (s.path_mode == 2) {
      pixel_outline_paths(body, layers[li].mask, int(w), int(h), s.filter_speckle, svg_colour(layers[li].colour));
      // Each mask takes a byte per pixel, so it is released as soon as its layer has been used.
      layers[li].mask = {};
      continue;
    }
    Bitmap bm = make_bitmap(layers[li].mask, int(w), int(h));
    layers[li].mask = {};
    // Without captures the lambda converts to the function pointer potrace wants. The test for an
    // empty callable matters, as calling an empty std::function throws.
    param->progress.callback = [](double f, void* data) {
      auto* b = static_cast<ProgressBridge*>(data);
      if (*b->progress && !(*b->progress)(f)) b->stop = true;
    };
    param->progress.data = &bridge;
    // Gives each layer its share of the range: with 4 layers, the second reports from 0.25 to 0.5.
    param->progress.min = double(li) / double(layers.size());
    param->progress.max = double(li + 1) / double(layers.size());
    param->progress.epsilon = 0.01 / double(layers.size());
    std::unique_ptr<potrace_state_t, void (*)(potrace_state_t*)> st(potrace_trace(param.get(), bm.get()),
                                                                    potrace_state_free);
    if (!st || st->status != POTRACE_STATUS_OK) return fail("potrace failed to trace the image");
    // potrace runs the layer to its end even after a stop request; the result is discarded here.
    if (bridge.stop) return fail("cancelled");
    write_paths(body, st->plist, svg_colour(layers[li].colour), int(h), s.path_precision);
  }
  result.svg = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" "
      "height=\"{}\" viewBox=\"0 0 {} {}\">\n{}</svg>\n",
      w, h, w, h, body);
  result.shapes = parse_svg_shapes(result.svg).shapes;
  std::size_t k = 0;
  for (auto& sh : result.shapes) sh.name = "Trace " + std::to_string(++k);
  return result;
}

void scale_traced_shapes(std::vector<ShapeItem>& shapes, Vec2 image, const std::optional<Box>& box) {
  // std::max would return a NaN first argument as it is, so NaN is caught separately.
  Vec2 s{std::isnan(image.x) ? 1 : std::max(image.x, 1.0f), std::isnan(image.y) ? 1 : std::max(image.y, 1.0f)};
  Vec2 target = s, move{0, 0};
  if (box) {
    // A board box may have negative sizes, hence the absolute values. An image of 400 x 400 on a
    // box of 200 x 100 at (50, 40) gets factors 0.5 and 0.25 and a move to (274, 40).
    target = {std::max(std::fabs(box->w), 1.0f), std::max(std::fabs(box->h), 1.0f)};
    move = {box->x + std::fabs(box->w) + 24, box->y};
  }
  const Vec2 f{target.x / s.x, target.y / s.y};
  for (auto& sh : shapes) {
    // Scaling about the origin comes first; after the move it would stretch the offset too.
    scale_shape(sh, {0, 0}, f.x, f.y);
    translate_shape(sh, move.x, move.y);
  }
}

Result<TracePlacement> run_trace(const std::string& path, const std::optional<Box>& box, const TraceSettings& settings,
                                 jobs::JobContext* ctx) {
  // Without a context nothing is reported. The stage goes out as its number in text form, so
  // Tracing is "1", and 0.05 becomes 50 of 1000.
  auto report = [&](double f, TraceStage stage) {
    if (ctx) ctx->report(std::uint64_t(std::lround(f * double(kTraceProgressTotal))), kTraceProgressTotal,
                         std::to_string(int(stage)));
  };
  report(0.05, TraceStage::Reading);
  auto bytes = store::read_file(path);
  if (!bytes) return fail("Could not read image");
  auto img = image::decode(*bytes);
  if (!img) return fail("Invalid image");
  report(kBandStart, TraceStage::Tracing);
  auto traced = trace_image(img->pixels, std::uint32_t(img->width), std::uint32_t(img->height), settings,
                            [&](double f) {
                              if (ctx && ctx->cancelled()) return false;
                              report(kBandStart + (kBandEnd - kBandStart) * std::clamp(f, 0.0, 1.0), TraceStage::Tracing);
                              return true;
                            });
  if (!traced) return fail(traced.error());
  if (traced->shapes.empty()) return fail("No paths produced — try different settings");
  // The code below uses the box without further tests, so it must not run past this point without
  // one.
  if (!box) return fail("No on-board image size — select the Image shape first");
  TracePlacement out;
  const float W = std::max(std::fabs(box->w), 1.0f), H = std::max(std::fabs(box->h), 1.0f);
  out.box = Box{box->x, box->y, W, H};
  report(kBandEnd, TraceStage::Scaling);
  auto root = read_svg_root(traced->svg, W, H);
  if (!root) return fail(root.error());
  out.svg_w = root->vb_w, out.svg_h = root->vb_h, out.scale_x = root->scale_x, out.scale_y = root->scale_y;
  report(0.96, TraceStage::Loading);
  out.shapes = parse_svg_shapes(root->document).shapes;
  if (!out.shapes.empty()) {
    std::size_t k = 0;
    for (auto& sh : out.shapes) {
      sh.name = "Trace " + std::to_string(++k);
      translate_shape(sh, box->x + W + 24, box->y);
    }
  } else {
    // When the fitted document yields no shapes, those from the first reading are scaled directly;
    // they already carry their names.
    out.shapes = std::move(traced->shapes);
    scale_traced_shapes(out.shapes, traced->image_size, box);
  }
  report(1.0, TraceStage::Done);
  return out;
}

jobs::Job<TracePlacement> start_trace_job(jobs::JobRunner& runner, std::string path, std::optional<Box> box,
                                          TraceSettings settings) {
  // The job may outlive this call, so path, box and settings are captured by value.
  return runner.start("InkSlate trace", [path = std::move(path), box, settings](jobs::JobContext& ctx) {
    return run_trace(path, box, settings, &ctx);
  });
}

}  // namespace wd::ink_slate
