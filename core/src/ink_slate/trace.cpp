#include "ink_slate/trace.hpp"

#include <potracelib.h>
#include <fmt/format.h>

#include <algorithm>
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

int colour_distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

struct BitmapDeleter {
  void operator()(potrace_bitmap_t* b) const {
    if (b) delete[] b->map;
    delete b;
  }
};
using Bitmap = std::unique_ptr<potrace_bitmap_t, BitmapDeleter>;

// potrace's bitmaps run from the bottom line up; our mask from the top down.
Bitmap make_bitmap(const std::vector<std::uint8_t>& mask, int w, int h) {
  constexpr int kBits = int(sizeof(potrace_word) * 8);
  Bitmap bm(new potrace_bitmap_t{});
  bm->w = w;
  bm->h = h;
  bm->dy = (w + kBits - 1) / kBits;
  bm->map = new potrace_word[std::size_t(bm->dy) * std::size_t(h)]();
  for (int y = 0; y < h; ++y) {
    potrace_word* line = bm->map + std::size_t(h - 1 - y) * std::size_t(bm->dy);
    const std::uint8_t* row = &mask[std::size_t(y) * std::size_t(w)];
    for (int x = 0; x < w; ++x)
      if (row[x]) line[x / kBits] |= potrace_word(1) << (kBits - 1 - x % kBits);
  }
  return bm;
}

std::string num(double v, unsigned precision) {
  std::string s = fmt::format("{:.{}f}", v, precision);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

void curve_d(std::string& d, const potrace_curve_t& c, int height, unsigned prec) {
  if (c.n <= 0) return;
  auto pt = [&](const potrace_dpoint_t& p) { return num(p.x, prec) + " " + num(height - p.y, prec); };
  d += "M" + pt(c.c[c.n - 1][2]);
  for (int i = 0; i < c.n; ++i) {
    if (c.tag[i] == POTRACE_CURVETO) d += "C" + pt(c.c[i][0]) + " " + pt(c.c[i][1]) + " " + pt(c.c[i][2]);
    else d += "L" + pt(c.c[i][1]) + "L" + pt(c.c[i][2]);
  }
  d += "Z";
}

// Each outer path with its holes as one even-odd path; islands inside holes on their own.
void write_paths(std::string& out, const potrace_path_t* list, const std::string& colour, int height, unsigned prec) {
  for (const potrace_path_t* p = list; p; p = p->sibling) {
    std::string d;
    curve_d(d, p->curve, height, prec);
    for (const potrace_path_t* q = p->childlist; q; q = q->sibling) curve_d(d, q->curve, height, prec);
    out += "<path d=\"" + d + "\" fill=\"" + colour + "\" fill-rule=\"evenodd\"/>\n";
    for (const potrace_path_t* q = p->childlist; q; q = q->sibling) write_paths(out, q->childlist, colour, height, prec);
  }
}

struct ProgressBridge {
  const TraceProgress* progress;
  bool stop = false;
};

}  // namespace

TraceSettings clamp_trace_settings(TraceSettings s) {
  s.color_precision = std::clamp(s.color_precision, 1, 8);
  s.layer_difference = std::clamp(s.layer_difference, 0, 128);
  s.corner_threshold = std::clamp(s.corner_threshold, 0, 180);
  s.length_threshold = std::isnan(s.length_threshold) ? 4.0f : std::clamp(s.length_threshold, 0.5f, 20.0f);
  s.max_iterations = std::clamp<std::uint32_t>(s.max_iterations, 1, 50);
  s.splice_threshold = std::clamp(s.splice_threshold, 0, 180);
  s.path_precision = std::min<std::uint32_t>(s.path_precision, 8);
  if (s.path_mode > 2) s.path_mode = 0;
  return s;
}

PotraceParams potrace_params(const TraceSettings& s) {
  PotraceParams p;
  p.turdsize = int(std::min<std::uint32_t>(s.filter_speckle, 1u << 30));
  if (s.path_mode != 0) {  // Polygon and None: straight segments only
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

std::vector<TraceLayer> split_trace_layers(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                           const TraceSettings& s) {
  const std::size_t n = std::size_t(w) * h;
  std::vector<TraceLayer> layers;
  if (!s.color_mode_color) {
    TraceLayer l;
    l.mask.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = &rgba[i * 4];
      const double lum = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      if (p[3] >= 128 && lum < 128) l.mask[i] = 1, ++l.pixels;
    }
    if (l.pixels) layers.push_back(std::move(l));
    return layers;
  }
  const int shift = 8 - s.color_precision;
  auto quantise = [&](const std::uint8_t* p) {
    std::array<int, 3> c;
    for (int k = 0; k < 3; ++k) {
      int q = (p[k] >> shift) << shift;
      c[std::size_t(k)] = shift ? std::min(255, q + (1 << (shift - 1))) : q;
    }
    return c;
  };
  std::map<std::array<int, 3>, std::size_t> histogram;
  for (std::size_t i = 0; i < n; ++i)
    if (rgba[i * 4 + 3] >= 128) ++histogram[quantise(&rgba[i * 4])];
  std::vector<std::pair<std::array<int, 3>, std::size_t>> colours(histogram.begin(), histogram.end());
  std::stable_sort(colours.begin(), colours.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  struct Cluster {
    std::array<int, 3> seed;
    double sum[3] = {0, 0, 0};
    std::size_t count = 0;
  };
  std::vector<Cluster> clusters;
  std::map<std::array<int, 3>, std::size_t> cluster_of;
  for (const auto& [c, count] : colours) {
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
  std::vector<std::size_t> rank(clusters.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  layers.resize(clusters.size());
  for (std::size_t r = 0; r < order.size(); ++r) {
    const Cluster& c = clusters[order[r]];
    for (int k = 0; k < 3; ++k)
      layers[r].colour[std::size_t(k)] = std::uint8_t(std::clamp(std::lround(c.sum[k] / double(c.count)), 0L, 255L));
    layers[r].colour[3] = 255;
    layers[r].mask.assign(n, 0);
    layers[r].pixels = c.count;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (rgba[i * 4 + 3] < 128) continue;
    const std::size_t own = rank[cluster_of[quantise(&rgba[i * 4])]];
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
    if (progress && !progress(double(li) / double(layers.size()))) return fail("cancelled");
    Bitmap bm = make_bitmap(layers[li].mask, int(w), int(h));
    layers[li].mask = {};
    param->progress.callback = [](double f, void* data) {
      auto* b = static_cast<ProgressBridge*>(data);
      if (*b->progress && !(*b->progress)(f)) b->stop = true;
    };
    param->progress.data = &bridge;
    param->progress.min = double(li) / double(layers.size());
    param->progress.max = double(li + 1) / double(layers.size());
    param->progress.epsilon = 0.01 / double(layers.size());
    std::unique_ptr<potrace_state_t, void (*)(potrace_state_t*)> st(potrace_trace(param.get(), bm.get()),
                                                                    potrace_state_free);
    if (!st || st->status != POTRACE_STATUS_OK) return fail("potrace failed to trace the image");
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
  Vec2 s{std::isnan(image.x) ? 1 : std::max(image.x, 1.0f), std::isnan(image.y) ? 1 : std::max(image.y, 1.0f)};
  Vec2 target = s, move{0, 0};
  if (box) {
    target = {std::max(std::fabs(box->w), 1.0f), std::max(std::fabs(box->h), 1.0f)};
    move = {box->x + std::fabs(box->w) + 24, box->y};
  }
  const Vec2 f{target.x / s.x, target.y / s.y};
  for (auto& sh : shapes) {
    scale_shape(sh, {0, 0}, f.x, f.y);
    translate_shape(sh, move.x, move.y);
  }
}

Result<TracePlacement> run_trace(const std::string& path, const std::optional<Box>& box, const TraceSettings& settings,
                                 jobs::JobContext* ctx) {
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
    out.shapes = std::move(traced->shapes);
    scale_traced_shapes(out.shapes, traced->image_size, box);
  }
  report(1.0, TraceStage::Done);
  return out;
}

jobs::Job<TracePlacement> start_trace_job(jobs::JobRunner& runner, std::string path, std::optional<Box> box,
                                          TraceSettings settings) {
  return runner.start("InkSlate trace", [path = std::move(path), box, settings](jobs::JobContext& ctx) {
    return run_trace(path, box, settings, &ctx);
  });
}

}  // namespace wd::ink_slate
