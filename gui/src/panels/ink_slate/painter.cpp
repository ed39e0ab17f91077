#include "panels/ink_slate/painter.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/jobs.hpp"
#include "fonts.hpp"
#include "i18n.hpp"
#include "ink_slate/paint_mesh.hpp"
#include "ink_slate/scan_fill.hpp"
#include "ink_slate/svg.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr Rgba kTextFallback{224, 228, 234, 255};
constexpr Rgba kMuted{130, 140, 155, 255};

// ---- mesh cache ----

struct Hasher {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void f(float v) { bytes(&v, sizeof v); }
  void u(std::uint64_t v) { bytes(&v, sizeof v); }
  void v2(Vec2 p) { f(p.x), f(p.y); }
  void rgba(Rgba c) { bytes(c.data(), 4); }
  void str(const std::string& s) { u(s.size()), bytes(s.data(), s.size()); }
  void poly(const Polyline& p) {
    u(p.size());
    if (!p.empty()) bytes(p.data(), p.size() * sizeof(Vec2));
  }
};

void hash_fill_fields(Hasher& h, const ShapeItem& s) {
  h.u(std::uint64_t(s.kind));
  h.f(s.x), h.f(s.y), h.f(s.w), h.f(s.h), h.f(s.rotation), h.f(s.fill_rotation);
  h.rgba(s.fill_rgba);
  h.u(std::uint64_t(s.fill_paint)), h.u(std::uint64_t(s.fill_pattern));
  h.u(s.fill_stops.size());
  for (const auto& st : s.fill_stops) h.f(st.t), h.rgba(st.rgba);
  h.v2(s.fill_from), h.v2(s.fill_to);
  h.u(s.fill_map.has_value());
  if (s.fill_map) h.f(s.fill_map->x), h.f(s.fill_map->y), h.f(s.fill_map->w), h.f(s.fill_map->h);
}

// Meshes of shapes that are not kept whole (pictures, text), per shape id and slot.
enum Slot : std::size_t {
  kFillSlot, kFillPictureSlot, kFillMissingSlot, kStrokeSlot, kShaftSlot, kPatternSlot, kRingSlots
};

struct CacheEntry {
  std::uint64_t key = 0;
  std::optional<FillMesh> mesh;  // positions relative to the screen offset
  std::shared_ptr<wd::mesh::CachedMesh> large;  // a large piece, kept on the GPU instead
  // The shape as it was when `large` or `mesh` was built (what `key` holds but the zoom) and the
  // zoom it was built at, so a view change can go on drawing it scaled meanwhile.
  std::uint64_t shape_key = 0;
  float zoom = 0;
  int last_frame = 0;
};

std::unordered_map<std::string, std::vector<CacheEntry>>& mesh_cache() {
  static std::unordered_map<std::string, std::vector<CacheEntry>> cache;
  return cache;
}

// What a kept shape painted, at a zero screen offset. A painting whose every uv is the white
// pixel keeps only positions and colours (less to hold and to read each frame) and takes the
// white pixel of the atlas it is drawn with, so a rebuilt atlas leaves it valid. Never changed
// once made: the canvas runs that hold it write it out when they are uploaded, so a painting
// again makes a new one.
struct KeptMesh {
  using PlainVertex = wd::mesh::PlainVertex;
  std::vector<PlainVertex> plain;
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;
  bool is_plain() const { return vertices.empty(); }
  std::size_t vertex_count() const { return plain.size() + vertices.size(); }
};

// Two independent 64-bit hashes of every field of a shape: what a kept painting is checked
// against instead of a copy of the shape (20,000 copies would double a design's memory).
struct ShapeDigest {
  std::uint64_t a = 0, b = 0;
  friend bool operator==(const ShapeDigest&, const ShapeDigest&) = default;
};

class DigestWriter {
 public:
  void bytes(const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      a_ = (a_ ^ c[i]) * 1099511628211ull;
      b_ = mix(b_ + c[i] + 0x9e3779b97f4a7c15ull);
    }
  }
  template <class T>
  void pod(const T& v) {
    bytes(&v, sizeof v);
  }
  void str(const std::string& v) { pod(v.size()), bytes(v.data(), v.size()); }
  template <class Opt>  // std::optional<std::string> or OptionalText
  void opt(const Opt& v) {
    pod(v.has_value());
    if (v) str(*v);
  }
  void points(const std::vector<Vec2>& v) {
    pod(v.size());
    for (Vec2 p : v) pod(p.x), pod(p.y);
  }
  ShapeDigest digest() const { return {a_, mix(b_)}; }

 private:
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::uint64_t a_ = 1469598103934665603ull, b_ = 0x243f6a8885a308d3ull;
};

ShapeDigest digest_of(const ShapeItem& s) {
  DigestWriter w;
  w.str(s.id), w.str(s.name), w.pod(s.kind);
  w.pod(s.x), w.pod(s.y), w.pod(s.w), w.pod(s.h);
  w.points(s.points);
  w.pod(s.holes.size());
  for (const auto& h : s.holes) w.points(h);
  w.pod(s.path_rings.size());
  for (const auto& r : s.path_rings) {
    w.pod(r.closed), w.pod(r.nodes.size());
    for (const auto& n : r.nodes)
      w.pod(n.pos.x), w.pod(n.pos.y), w.pod(n.kind), w.pod(n.hin.x), w.pod(n.hin.y), w.pod(n.hout.x),
          w.pod(n.hout.y), w.pod(n.corner_radius);
  }
  w.pod(s.fill_rgba), w.pod(s.stroke_rgba), w.pod(s.stroke_width), w.pod(s.stroke_join), w.pod(s.stroke_cap);
  w.pod(s.fill_pattern), w.pod(s.fill_paint);
  w.pod(s.fill_stops.size());
  for (const auto& st : s.fill_stops) w.pod(st.t), w.pod(st.rgba);
  w.pod(s.fill_from.x), w.pod(s.fill_from.y), w.pod(s.fill_to.x), w.pod(s.fill_to.y);
  w.opt(s.fill_image_path);
  w.pod(s.show_dims), w.pod(s.show_geometry), w.pod(s.visible), w.pod(s.locked);
  w.opt(s.image_path);
  w.pod(s.arrow_kind), w.str(s.label_text), w.pod(s.label_size), w.pod(s.rotation), w.pod(s.fill_rotation);
  w.pod(s.fill_map.has_value());
  if (s.fill_map) w.pod(s.fill_map->x), w.pod(s.fill_map->y), w.pod(s.fill_map->w), w.pod(s.fill_map->h);
  return w.digest();
}

// The start of a large piece's shape key: every field of the shape, and the edge fringe.
Hasher shape_hasher(const ShapeItem& s, float fringe) {
  Hasher h;
  const ShapeDigest d = digest_of(s);
  h.u(d.a), h.u(d.b), h.f(fringe);
  return h;
}

// A whole shape as painted at a zero screen offset, written again moved by the pan while the
// shape, the zoom and the draw list's settings stay the same.
struct ShapeEntry {
  ShapeDigest digest;  // of the shape as painted (the entry keeps no copy of it)
  ImTextureID texture = nullptr;
  ImVec2 white{0, 0};
  // When kept: held here while the shape is painted directly; once a canvas run took it, only
  // the run holds it, and it is gone when the run went to the GPU (painted again if needed).
  std::shared_ptr<const KeptMesh> mesh;
  std::weak_ptr<const KeptMesh> given;
  std::shared_ptr<const KeptMesh> held() const { return mesh ? mesh : given.lock(); }
  std::uint64_t canvas_build = 0;  // the last canvas mesh that took this shape
  std::uint64_t painting = 0;      // which painting this is, from one counter
  float zoom = 0;
  float fringe = 0;
  float fringe_scale = 1;
  ImDrawListFlags flags = 0;
  int last_frame = 0;
  bool selected = false;
  bool kept = false;  // false: the shape needs more than one draw command and is painted directly
  bool plain = false;  // kept with no uv but the white pixel: the texture and white pixel do not matter
  bool waiting = false;  // painted without a piece still being built: painted again once it is
};
// One a shape of every canvas shown: its fields are laid out without gaps.
static_assert(sizeof(ShapeEntry) <= 104);

std::unordered_map<std::string, ShapeEntry>& shape_cache() {
  static std::unordered_map<std::string, ShapeEntry> cache;
  return cache;
}

// What a shape's fill builds learnt of it: whether the tessellator takes its outline or it is
// covered by scanlines, which the canvas limits to what it shows once the fill spans more than
// kFillMostPixels on the screen (the answer is written by the build, in a job or the frame).
enum FillScan : int { kFillScanUnknown = 0, kFillTessellated = 1, kFillScanned = 2 };
struct FillScanEntry {
  ShapeDigest digest;  // of the shape it was learnt of
  std::shared_ptr<std::atomic<int>> state;
  int last_frame = 0;
};

std::unordered_map<std::string, FillScanEntry>& fill_scans() {
  static std::unordered_map<std::string, FillScanEntry> scans;
  return scans;
}

// What is known of the shape's fill as it is now (a changed shape is learnt again).
std::shared_ptr<std::atomic<int>> fill_scan(const ShapeItem& s, const ShapeDigest& digest);

// Set while a whole shape is painted for keeping: the per-slot meshes are then built, not kept.
bool g_keeping_shape = false;
std::size_t g_builds = 0;
// The canvas mesh drawn last and when: the kept shapes it was made from stay while it is drawn,
// since its frames paint none of them.
std::uint64_t g_canvas_build_ids = 0;
std::uint64_t g_paintings = 0;
std::uint64_t g_live_canvas_build = 0;
int g_live_canvas_frame = 0;

int frame_number() { return ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0; }

bool stale(int now, int last) { return now - last > 300 || now < last; }

void forget_piece_builds(bool all);
void forget_deferred_pieces(bool all);

bool held_by_canvas(const ShapeEntry& e, int now) {
  return e.canvas_build != 0 && e.canvas_build == g_live_canvas_build && !stale(now, g_live_canvas_frame);
}

void evict_old_entries() {
  static int last_sweep = 0;
  const int now = frame_number();
  if (now - last_sweep < 300 && now >= last_sweep) return;
  last_sweep = now;
  auto& cache = mesh_cache();
  for (auto it = cache.begin(); it != cache.end();) {
    bool used = false;
    for (const auto& e : it->second) used = used || (e.last_frame != 0 && !stale(now, e.last_frame));
    it = used ? std::next(it) : cache.erase(it);
  }
  auto& shapes = shape_cache();
  for (auto it = shapes.begin(); it != shapes.end();)
    it = stale(now, it->second.last_frame) && !held_by_canvas(it->second, now) ? shapes.erase(it) : std::next(it);
  auto& scans = fill_scans();
  for (auto it = scans.begin(); it != scans.end();) it = stale(now, it->second.last_frame) ? scans.erase(it) : std::next(it);
  forget_piece_builds(false);
  forget_deferred_pieces(false);
}

std::shared_ptr<std::atomic<int>> fill_scan(const ShapeItem& s, const ShapeDigest& digest) {
  FillScanEntry& e = fill_scans()[s.id];
  if (!e.state || !(e.digest == digest)) e = FillScanEntry{digest, std::make_shared<std::atomic<int>>(kFillScanUnknown)};
  e.last_frame = std::max(frame_number(), 1);
  return e.state;
}

// ---- pieces built by jobs ----

// A piece whose build costs more than this (points of its outline, a translucent stroke's counted
// several times over: merging its overlaps is what costs) is large: built by a job while a runner
// is given, so that no frame waits for it (the shape shows without the piece until the job brought
// it), and kept on the GPU, drawn by one callback a frame instead of written into every frame.
constexpr std::size_t kLargePieceCost = 1024;
constexpr std::size_t kTranslucentStrokeWeight = 4;

jobs::JobRunner* g_mesh_runner = nullptr;
// Set while a shape is painted when a piece of it was left out, its build still running.
bool g_piece_waits = false;

// A large piece's triangles in flat colours (complete triples only; none when an index is out
// of range, as the direct writer does), as the GPU takes them.
class PieceSource final : public wd::mesh::MeshSource {
 public:
  PieceSource(const FillMesh& mesh, bool premultiplied) {
    vertices_.reserve(mesh.vertices.size());
    for (const auto& v : mesh.vertices)
      vertices_.push_back({ImVec2(v.pos.x, v.pos.y), premultiplied ? imgui_colour_from_mesh(v.color) : imgui_colour(v.color)});
    const std::size_t n = mesh.indices.size() / 3 * 3;
    indices_.assign(mesh.indices.begin(), mesh.indices.begin() + static_cast<std::ptrdiff_t>(n));
    if (std::any_of(indices_.begin(), indices_.end(), [&](std::uint32_t i) { return i >= vertices_.size(); }))
      indices_.clear();
  }
  // The parts (the bands of one piece, built apart) laid together as one piece.
  explicit PieceSource(const std::vector<std::shared_ptr<const PieceSource>>& parts) {
    std::size_t nv = 0, ni = 0;
    for (const auto& p : parts) nv += p->vertices_.size(), ni += p->indices_.size();
    vertices_.reserve(nv);
    indices_.reserve(ni);
    for (const auto& p : parts) {
      const auto base = std::uint32_t(vertices_.size());
      vertices_.insert(vertices_.end(), p->vertices_.begin(), p->vertices_.end());
      for (std::uint32_t i : p->indices_) indices_.push_back(base + i);
    }
  }
  std::size_t vertex_count() const override { return vertices_.size(); }
  std::size_t index_count() const override { return indices_.size(); }
  void write(ImDrawVert* vw, std::uint32_t* iw) const override {
    for (const auto& v : vertices_) *vw++ = ImDrawVert{v.pos, ImVec2(0, 0), v.col};
    std::copy(indices_.begin(), indices_.end(), iw);
  }
  bool plain() const override { return true; }
  void write_plain(wd::mesh::PlainVertex* vw, std::uint32_t* iw) const override {
    std::copy(vertices_.begin(), vertices_.end(), vw);
    std::copy(indices_.begin(), indices_.end(), iw);
  }

 private:
  std::vector<wd::mesh::PlainVertex> vertices_;
  std::vector<std::uint32_t> indices_;
};

using PieceWork = std::function<std::optional<FillMesh>()>;

// The cancel flag of the job building pieces on this thread (none outside such a job): a build
// of many steps asks piece_build_cancelled() between them.
thread_local const std::atomic<bool>* t_piece_cancel = nullptr;
bool piece_build_cancelled() { return t_piece_cancel && t_piece_cancel->load(std::memory_order_relaxed); }
const std::atomic<bool>* piece_cancel_flag() { return t_piece_cancel; }
struct PieceCancelScope {
  explicit PieceCancelScope(const jobs::JobContext& ctx) { t_piece_cancel = &ctx.cancel_flag(); }
  ~PieceCancelScope() { t_piece_cancel = nullptr; }
  PieceCancelScope(const PieceCancelScope&) = delete;
  PieceCancelScope& operator=(const PieceCancelScope&) = delete;
};
using BuiltPiece = std::shared_ptr<const PieceSource>;  // none: the build gave no mesh

// A piece's build: one job, or one per band for a piece split into bands, each of bounded work;
// the piece is there once every band's job has ended.
struct PieceBuild {
  std::uint64_t key = 0;  // what the running or finished jobs build
  std::vector<jobs::Job<BuiltPiece>> jobs;
  int last_asked = 0;  // frame
  bool finished() const {
    return !jobs.empty() && std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j.finished(); });
  }
  bool running() const {
    return std::any_of(jobs.begin(), jobs.end(), [](const auto& j) { return j.running(); });
  }
  std::size_t jobs_running() const {
    return std::size_t(std::count_if(jobs.begin(), jobs.end(), [](const auto& j) { return j.running(); }));
  }
  void reset() {
    for (auto& j : jobs) j.reset();
    jobs.clear();
  }
};

// Per shape id, one build per slot at most: a piece asked for again with another key while its
// job runs waits for that job to end (its result is then dropped), so edits start no pile of jobs.
std::unordered_map<std::string, std::vector<PieceBuild>>& piece_builds() {
  static std::unordered_map<std::string, std::vector<PieceBuild>> builds;
  return builds;
}

bool deferred_ended(const std::string& id);

bool piece_build_ended(const std::string& id) {
  if (deferred_ended(id)) return true;
  const auto& builds = piece_builds();
  const auto it = builds.find(id);
  if (it == builds.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [](const PieceBuild& b) { return b.finished(); });
}

// The piece for `key` when its jobs have brought it (starting them when none runs: one job per
// band of `bands`, the piece being all of them laid together); nothing while it is built.
std::optional<BuiltPiece> piece_from_job(const std::string& id, std::size_t slot, std::uint64_t key,
                                         std::vector<PieceWork> bands, bool premultiplied) {
  auto& slots = piece_builds()[id];
  if (slots.size() <= slot) slots.resize(slot + 1);
  PieceBuild& b = slots[slot];
  b.last_asked = std::max(frame_number(), 1);
  if (b.finished()) {
    std::vector<BuiltPiece> parts;
    bool whole = b.key == key;
    for (auto& job : b.jobs) {
      auto result = job.take();
      // A result for another key (the shape changed meanwhile) or of a cancelled job is dropped.
      if (!result || !result->has_value() || job.cancelled()) whole = false;
      else if (**result) parts.push_back(std::move(**result));
    }
    b.jobs.clear();
    if (whole) {
      if (parts.empty()) return BuiltPiece{};
      if (parts.size() == 1) return std::move(parts.front());
      return std::make_shared<const PieceSource>(parts);
    }
  }
  if (b.running()) return std::nullopt;
  b.reset();
  b.key = key;
  for (auto& work : bands)
    b.jobs.push_back(g_mesh_runner->start("InkSlate shape mesh", [work = std::move(work), premultiplied](
                                                                     jobs::JobContext& ctx) -> Result<BuiltPiece> {
      if (ctx.cancelled()) return tl::unexpected(std::string("cancelled"));
      ctx.lower_priority();  // many run at once beside the window, whose frames come first
      const PieceCancelScope scope(ctx);
      auto mesh = work();
      if (!mesh) return BuiltPiece{};
      return std::make_shared<const PieceSource>(*mesh, premultiplied);
    }));
  return std::nullopt;
}

// Drops the builds (cancelling those that run) with `all`, else those that ended and were not
// asked for in a while.
void forget_piece_builds(bool all) {
  const int now = frame_number();
  auto& builds = piece_builds();
  for (auto it = builds.begin(); it != builds.end();) {
    const bool keep = std::any_of(it->second.begin(), it->second.end(),
                                  [&](const PieceBuild& b) { return b.running() || !stale(now, b.last_asked); });
    if (all || !keep) {
      for (auto& b : it->second) b.reset();
      it = builds.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- pieces past a frame's budget ----

// A frame builds pieces itself (each below kLargePieceCost) until it has spent this long on them;
// the pieces asked for after that are built by jobs, a few batches a frame, and the shapes show
// without them until they are there. So a design of thousands of small pieces (overlapping
// gradient ellipses) draws its first frame at once instead of building every piece in it.
constexpr auto kFrameBuildBudget = std::chrono::milliseconds(20);
// Batches the pieces of one frame are split into at most (each is one job's thread).
constexpr std::size_t kDeferredBatches = 4;

using BatchResults = std::shared_ptr<std::vector<std::optional<FillMesh>>>;

struct DeferredBatch {
  jobs::Job<BatchResults> job;
  BatchResults results;  // once the job ended and its result was taken
  const std::vector<std::optional<FillMesh>>* ended() {
    if (!results && job.finished()) {
      auto r = job.take();
      results = r && r->has_value() ? **r : std::make_shared<std::vector<std::optional<FillMesh>>>();
    }
    return results.get();
  }
};

// A piece handed to a batch: `batch` is none until the frame's batches are started.
struct DeferredPiece {
  std::uint64_t key = 0;
  std::shared_ptr<DeferredBatch> batch;
  std::size_t index = 0;
  int last_asked = 0;
};

struct PendingPiece {
  std::string id;
  std::size_t slot = 0;
  PieceWork work;
};

std::unordered_map<std::string, std::vector<std::optional<DeferredPiece>>>& deferred_pieces() {
  static std::unordered_map<std::string, std::vector<std::optional<DeferredPiece>>> pieces;
  return pieces;
}
std::vector<PendingPiece> g_pending_pieces;
int g_budget_frame = -1;
std::chrono::steady_clock::duration g_budget_spent{};

bool frame_budget_left() {
  const int now = frame_number();
  if (now != g_budget_frame) g_budget_frame = now, g_budget_spent = {};
  return g_budget_spent < kFrameBuildBudget;
}

DeferredPiece* deferred_piece(const std::string& id, std::size_t slot) {
  auto& all = deferred_pieces();
  const auto it = all.find(id);
  if (it == all.end() || it->second.size() <= slot || !it->second[slot]) return nullptr;
  return &*it->second[slot];
}

void forget_deferred(const std::string& id, std::size_t slot) {
  auto& all = deferred_pieces();
  const auto it = all.find(id);
  if (it == all.end() || it->second.size() <= slot) return;
  it->second[slot].reset();
  if (std::none_of(it->second.begin(), it->second.end(), [](const auto& d) { return d.has_value(); })) all.erase(it);
}

bool deferred_ended(const std::string& id) {
  auto& all = deferred_pieces();
  const auto it = all.find(id);
  if (it == all.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [](const auto& d) { return d && d->batch && d->batch->job.finished(); });
}

// Starts the jobs of the pieces the frame handed over (the panel's job scope does, as it ends).
void start_deferred_batches() {
  if (g_pending_pieces.empty()) return;
  std::vector<PendingPiece> pending = std::move(g_pending_pieces);
  g_pending_pieces.clear();
  if (!g_mesh_runner || g_mesh_runner->closing()) {
    for (const auto& p : pending) forget_deferred(p.id, p.slot);
    return;
  }
  const std::size_t batches = std::min(kDeferredBatches, pending.size());
  const std::size_t per = (pending.size() + batches - 1) / batches;
  for (std::size_t first = 0; first < pending.size(); first += per) {
    const std::size_t last = std::min(pending.size(), first + per);
    auto batch = std::make_shared<DeferredBatch>();
    std::vector<PieceWork> work;
    for (std::size_t i = first; i < last; ++i) {
      if (DeferredPiece* d = deferred_piece(pending[i].id, pending[i].slot); d && !d->batch) {
        d->batch = batch;
        d->index = work.size();
        work.push_back(std::move(pending[i].work));
      }
    }
    if (work.empty()) continue;
    batch->job = g_mesh_runner->start("InkSlate shape meshes", [work = std::move(work)](
                                                                  jobs::JobContext& ctx) -> Result<BatchResults> {
      ctx.lower_priority();
      auto out = std::make_shared<std::vector<std::optional<FillMesh>>>();
      out->reserve(work.size());
      const PieceCancelScope scope(ctx);
      for (const auto& w : work) {
        if (ctx.cancelled()) return tl::unexpected(std::string("cancelled"));
        out->push_back(w());
      }
      // A build cut short by the cancel is no piece.
      if (ctx.cancelled()) return tl::unexpected(std::string("cancelled"));
      return out;
    });
  }
}

// Drops the handed-over pieces (cancelling their jobs) with `all`, else those not asked for in a
// while.
void forget_deferred_pieces(bool all) {
  const int now = frame_number();
  auto& pieces = deferred_pieces();
  for (auto it = pieces.begin(); it != pieces.end();) {
    for (auto& d : it->second)
      if (d && (all || stale(now, d->last_asked))) {
        if (all && d->batch) d->batch->job.cancel();
        d.reset();
      }
    const bool any = std::any_of(it->second.begin(), it->second.end(), [](const auto& d) { return d.has_value(); });
    it = any ? std::next(it) : pieces.erase(it);
  }
  if (all) g_pending_pieces.clear();
}

CacheEntry& cache_entry(const std::string& id, std::size_t slot) {
  evict_old_entries();
  auto& cache = mesh_cache();
  auto it = cache.find(id);
  if (it == cache.end()) it = cache.emplace(id, std::vector<CacheEntry>{}).first;
  if (it->second.size() <= slot) it->second.resize(slot + 1);
  return it->second[slot];
}

// What a piece is built from besides the zoom: `key` is the whole of it, `shape_key` the same
// without the zoom (the shape, its paint and the settings that change the mesh's look).
struct PieceKeys {
  std::uint64_t key = 0;
  std::uint64_t shape_key = 0;
  float zoom = 1;
};

// The mesh of `slot` for `key`, built by `build` (in coordinates relative to the screen offset)
// when the key changed. Shapes without an id use `scratch`, as do shapes being kept whole but for
// their pieces: a piece's mesh stays in the entry, what is drawn scaled while the piece is built
// at another zoom.
template <class Build>
const std::optional<FillMesh>& cached(const std::string& id, std::size_t slot, std::uint64_t key,
                                      std::optional<FillMesh>& scratch, Build build,
                                      const PieceKeys* piece_keys = nullptr) {
  if (id.empty() || (g_keeping_shape && !piece_keys)) {
    scratch = build();
    return scratch;
  }
  auto& e = cache_entry(id, slot);
  if (e.key != key || e.last_frame == 0) {
    e.key = key;
    e.mesh = build();
    e.large.reset();
    if (!g_keeping_shape) ++g_builds;
  }
  if (piece_keys) e.shape_key = piece_keys->shape_key, e.zoom = piece_keys->zoom;
  e.last_frame = std::max(frame_number(), 1);
  return e.mesh;
}

// A piece as `piece` finds it: a mesh written into the frame, or a large one kept on the GPU, or
// none yet while its job builds it.
struct PieceRef {
  const std::optional<FillMesh>* mesh = nullptr;
  const wd::mesh::CachedMesh* large = nullptr;
  bool waiting = false;
  float scale = 1;  // what `large` or `mesh` is scaled by (built at another zoom)
};

// While a piece is built: what the entry holds of the same shape at another zoom, drawn scaled to
// this one (only its curves' fineness differs), never a mesh of an earlier form of the shape.
PieceRef stand_in(CacheEntry& e, const PieceKeys& keys) {
  g_piece_waits = true;
  if (e.last_frame == 0 || e.shape_key != keys.shape_key || !(e.zoom > 0) || !(keys.zoom > 0))
    return {nullptr, nullptr, true};
  if (!e.large && !e.mesh) return {nullptr, nullptr, true};
  e.last_frame = std::max(frame_number(), 1);
  return {e.large ? nullptr : &e.mesh, e.large.get(), true, keys.zoom / e.zoom};
}

// A piece below kLargePieceCost: built in the frame while the frame's budget lasts, else handed to
// a batch job (when a runner is given) and absent until that job brought it.
template <class Build>
PieceRef small_piece(const std::string& id, std::size_t slot, const PieceKeys& keys,
                     std::optional<FillMesh>& scratch, Build build) {
  const std::uint64_t key = keys.key;
  {
    // Kept per slot: a mesh of this key is there already.
    auto& e = cache_entry(id, slot);
    if (e.key == key && e.last_frame != 0) return {&cached(id, slot, key, scratch, std::move(build), &keys)};
  }
  if (DeferredPiece* d = deferred_piece(id, slot); d && d->key == key) {
    d->last_asked = std::max(frame_number(), 1);
    const auto* results = d->batch ? d->batch->ended() : nullptr;
    if (!results) return stand_in(cache_entry(id, slot), keys);
    std::optional<FillMesh> built = d->index < results->size() ? (*results)[d->index] : std::nullopt;
    forget_deferred(id, slot);
    return {&cached(id, slot, key, scratch, [&] { return std::move(built); }, &keys)};
  }
  if (g_mesh_runner && !g_mesh_runner->closing() && !frame_budget_left()) {
    auto& slots = deferred_pieces()[id];
    if (slots.size() <= slot) slots.resize(slot + 1);
    slots[slot] = DeferredPiece{key, nullptr, 0, std::max(frame_number(), 1)};
    g_pending_pieces.push_back({id, slot, PieceWork(std::move(build))});
    return stand_in(cache_entry(id, slot), keys);
  }
  const auto t0 = std::chrono::steady_clock::now();
  const auto& m = cached(id, slot, key, scratch, std::move(build), &keys);
  if (g_mesh_runner) {
    frame_budget_left();  // starts the frame's count
    g_budget_spent += std::chrono::steady_clock::now() - t0;
  }
  return {&m};
}

// As `cached`, for a piece whose build costs `cost`: past kLargePieceCost it is large (see
// above), and absent until its job is done. Meanwhile a mesh of the same shape built at another
// zoom is drawn scaled to this one (only its curves' fineness differs), but never the mesh of an
// earlier form of the shape. `premultiplied` tells how the mesh's colours are held.
// A large piece may come with `bands`: works that each build a part of it with bounded work, run
// as jobs of their own, the piece being their meshes laid together (`build` builds it whole).
template <class Build>
PieceRef piece(const std::string& id, std::size_t slot, const PieceKeys& keys, std::optional<FillMesh>& scratch,
               Build build, std::size_t cost, bool premultiplied, std::vector<PieceWork> bands = {}) {
  const std::uint64_t key = keys.key;
  if (id.empty()) return {&cached(id, slot, key, scratch, std::move(build))};
  if (cost <= kLargePieceCost) return small_piece(id, slot, keys, scratch, std::move(build));
  auto& e = cache_entry(id, slot);
  if (e.key != key || e.last_frame == 0) {
    BuiltPiece source;
    if (g_mesh_runner && !g_mesh_runner->closing()) {
      if (bands.empty()) bands.push_back(PieceWork(std::move(build)));
      auto built = piece_from_job(id, slot, key, std::move(bands), premultiplied);
      if (!built) return stand_in(e, keys);
      source = std::move(*built);
    } else if (auto m = build()) {
      source = std::make_shared<const PieceSource>(*m, premultiplied);
    }
    e.key = key;
    e.shape_key = keys.shape_key;
    e.zoom = keys.zoom;
    e.mesh.reset();
    e.large.reset();
    if (source) {
      e.large = std::make_shared<wd::mesh::CachedMesh>();
      e.large->assign(std::move(source), nullptr);
    }
    ++g_builds;
  }
  e.last_frame = std::max(frame_number(), 1);
  return {&e.mesh, e.large.get(), false};
}

// Draws a piece moved by `offset`; false when there is none (none being built either).
bool draw_piece(ImDrawList* draw, const PieceRef& p, ImVec2 offset, bool premultiplied) {
  if (p.large) {
    p.large->draw(draw, offset, p.scale);
    return true;
  }
  if (p.mesh && *p.mesh) {
    if (p.scale == 1) add_mesh_at(draw, **p.mesh, offset, premultiplied);
    else add_mesh_at(draw, map_mesh(**p.mesh, ScreenMap{p.scale, ImVec2(0, 0)}), offset, premultiplied);
    return true;
  }
  return p.waiting;
}

ScreenMap relative(const ScreenMap& m) { return ScreenMap{m.zoom, ImVec2(0, 0)}; }

Polyline screen_polyline(const Polyline& design, const ScreenMap& to_screen);

// A translucent stroke is covered by scanlines as one area (blended once where it overlaps
// itself), as is a fill the tessellator refuses. Covering costs the sample rows times the edges
// each meets: up to this much work it is a small piece (built in a frame while the frame's budget
// lasts), past it a large one built by jobs, one per band of rows of at most kCoverageBandWork
// each (at most kMostCoverageBands), so no job holds a core for long and the bands are built side
// by side.
constexpr std::size_t kCoverageFrameWork = 400'000;
constexpr std::size_t kCoverageBandWork = 6'000'000;
constexpr std::size_t kMostCoverageBands = 24;
// About the most triangles a fill's window (view_window) is covered in. A frame hands the
// rasterizer every triangle of the window's mesh (a software one spends the frame's time on
// them), and where thousands of edges crowd nearly every cell is a run of its own: past this many
// the window takes cells of a few pixels, so a pan about a large screen waits no longer between
// frames than when the whole fill was covered coarsely and kept.
constexpr float kFillWindowMostTriangles = 1'200'000;

// Where a coverage mesh whose screen bounds are `bounds` (relative to the screen offset, as the
// mesh) is built: everywhere while they span at most `most` pixels on a side, so a pan finds it
// whole; past that (a large shape zoomed in) the part about what the canvas shows, which keeps
// cells of one pixel (a fill's of a few past kFillWindowMostTriangles): laid on a grid of `step`
// times the shown area's size, the shown area and a grid step more on a side (half a step on
// each), so a pan within it keeps the mesh, and one further along is built anew (the part
// built before is shown until then). A stroke, a line, takes steps of the whole shown area; a
// fill, whose mesh grows with the area it covers, half of it. A shape so painted follows the
// view and is never kept whole (follows_view); one kept whole anyway (the bounds it was judged
// by missed a curve) is covered whole, in coarser cells, as a kept painting is drawn wherever
// the view goes.
std::optional<Box> view_window(ImDrawList* draw, const Box& bounds, float most, float step, ImVec2 offset) {
  if (g_keeping_shape || std::max(bounds.w, bounds.h) <= most) return std::nullopt;
  const ImVec2 a = draw->GetClipRectMin(), b = draw->GetClipRectMax();
  const float vw = std::max(b.x - a.x, 64.0f), vh = std::max(b.y - a.y, 64.0f);
  const float sw = vw * step, sh = vh * step;
  auto start = [](float at, float side) { return std::floor(at / side) * side - side / 2; };
  return Box{start(a.x - offset.x, sw), start(a.y - offset.y, sh), vw + 2 * sw, vh + 2 * sh};
}

// The bounds of the points (none without any), each scaled by `scale`.
std::optional<Box> points_bounds(const Polyline& points, float scale = 1) {
  if (points.empty()) return std::nullopt;
  float x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
  for (Vec2 p : points) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  return Box{x0 * scale, y0 * scale, (x1 - x0) * scale, (y1 - y0) * scale};
}

float stroke_reach(float width) { return 8 * width + 2; }  // a miter reaches out 8 half widths at most, a cap one

// A translucent stroke's window (view_window): past kStrokeMostPixels with its reach.
std::optional<Box> stroke_window(ImDrawList* draw, const Polyline& points, float width, ImVec2 offset) {
  const std::optional<Box> b = points_bounds(points);
  if (!b) return std::nullopt;
  const float reach = stroke_reach(width);
  return view_window(draw, Box{b->x - reach, b->y - reach, b->w + 2 * reach, b->h + 2 * reach},
                     ink_slate::kStrokeMostPixels, 1, offset);
}

// A stroke through design points, its mesh kept per shape and slot in coordinates relative to the
// screen offset, so a pan finds it again.
void stroke_cached(ImDrawList* draw, const ShapeItem& s, std::size_t slot, const Polyline& design,
                   const ScreenMap& to_screen, bool closed, float width, Rgba colour, StrokeJoin join, StrokeCap cap) {
  if (design.size() < 2 || !(width > 0) || colour[3] == 0) return;
  const bool opaque = colour[3] == 255;
  if (opaque && design.size() > ink_slate::kOpaqueStrokeMeshMostPoints) {
    // So long an opaque line looks the same drawn as plain segments, and costs no mesh.
    paint_polyline(draw, to_screen_points(design, to_screen), closed, width, imgui_colour(colour));
    return;
  }
  Hasher h;
  const float fringe = fringe_width();
  h.poly(design), h.f(to_screen.zoom), h.u(closed), h.f(width), h.rgba(colour), h.u(std::uint64_t(join)),
      h.u(std::uint64_t(cap)), h.f(fringe);
  // The same line at another zoom: the line and its width follow from the shape (a width held at
  // the thinnest a line is drawn only looks a little wider or thinner while it is scaled).
  Hasher same = shape_hasher(s, fringe);
  same.u(slot), same.u(closed), same.rgba(colour), same.u(std::uint64_t(join)), same.u(std::uint64_t(cap));
  std::optional<FillMesh> scratch;
  Polyline points = screen_polyline(design, relative(to_screen));
  PieceRef p;
  if (opaque) {
    p = piece(
        s.id, slot, {h.h, same.h, to_screen.zoom}, scratch,
        [points = std::move(points), closed, width, colour, join, cap, fringe]() -> std::optional<FillMesh> {
          auto m = tessellate_stroke(points, closed, width, colour, join, cap);
          if (m) feather_mesh_edges(*m, fringe);
          return m;
        },
        design.size(), false);
  } else {
    const std::optional<Box> within = stroke_window(draw, points, width, to_screen.offset);
    if (within) h.f(within->x), h.f(within->y), h.f(within->w), h.f(within->h);
    const std::size_t work = stroke_coverage_work(points, width, within);
    const auto bands = std::uint32_t(std::clamp<std::size_t>(work / kCoverageBandWork + 1, 1, kMostCoverageBands));
    auto shared = std::make_shared<const Polyline>(std::move(points));
    std::vector<PieceWork> band_work;
    if (work > kCoverageFrameWork)
      for (std::uint32_t b = 0; b < bands; ++b)
        band_work.push_back([shared, closed, width, colour, join, cap, b, bands, within] {
          return stroke_coverage_mesh(*shared, closed, width, colour, join, cap, b, bands, within);
        });
    p = piece(
        s.id, slot, {h.h, same.h, to_screen.zoom}, scratch,
        [shared, closed, width, colour, join, cap, within]() {
          return stroke_coverage_mesh(*shared, closed, width, colour, join, cap, 0, 1, within);
        },
        work > kCoverageFrameWork ? kLargePieceCost + 1 : 1, false, std::move(band_work));
  }
  if (!draw_piece(draw, p, to_screen.offset, false))
    paint_polyline(draw, to_screen_points(design, to_screen), closed, width, imgui_colour(colour));
}

// ---- small shapes ----

std::vector<ImVec2> ellipse_points(ImVec2 c, ImVec2 r) {
  // Below a radius of 16 pixels the count follows the radius (a third of a pixel off at most),
  // so small ellipses do not cost what large ones do.
  const float radius = std::max(r.x, r.y);
  int n = radius < 16 ? std::clamp(int(std::ceil(1.5f * radius)), 8, 24)
                      : std::clamp(int(std::sqrt(radius) * 6), 24, 256);
  std::vector<ImVec2> pts;
  for (int i = 0; i < n; ++i) {
    float a = 2 * kPi * i / n;
    pts.push_back(ImVec2(c.x + r.x * std::cos(a), c.y + r.y * std::sin(a)));
  }
  return pts;
}

void fill_screen_polygon(ImDrawList* draw, std::vector<ImVec2> pts, Rgba colour) {
  if (pts.size() < 3 || colour[3] == 0) return;
  draw->AddConvexPolyFilled(pts.data(), int(pts.size()), imgui_colour(colour));
}

// A concave or convex closed path filled through the fill tessellator, with the fringe.
// An outline the tessellator refuses is covered by scanlines.
void fill_path(ImDrawList* draw, const Polyline& screen_outline, const std::vector<Polyline>& holes, Rgba colour) {
  if (colour[3] == 0) return;
  if (auto m = tessellate_fill(screen_outline, holes, colour)) add_feathered_mesh(draw, std::move(*m));
  else if (auto c = ink_slate::scanline_fill_mesh(screen_outline, holes, ink_slate::FillRule::EvenOdd, colour))
    add_mesh_at(draw, *c, ImVec2(0, 0), false);
}

Polyline screen_polyline(const Polyline& design, const ScreenMap& to_screen) {
  Polyline out;
  out.reserve(design.size());
  for (Vec2 p : design) {
    ImVec2 s = to_screen(p);
    out.push_back({s.x, s.y});
  }
  return out;
}

std::vector<ImVec2> as_im(const Polyline& pts) {
  std::vector<ImVec2> out;
  out.reserve(pts.size());
  for (Vec2 p : pts) out.push_back(ImVec2(p.x, p.y));
  return out;
}

// Unicode scalar values of UTF-8 text (bad bytes become U+FFFD).
std::u32string to_u32(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned c = 0;
    const char* b = s.data() + i;
    int n = ImTextCharFromUtf8(&c, b, s.data() + s.size());
    out.push_back(n > 0 ? char32_t(c) : U'\uFFFD');
    i += n > 0 ? std::size_t(n) : 1;
  }
  return out;
}
std::string to_utf8(char32_t c) { return wd::paint::utf8(c); }

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// ---- overlays ----

void paint_dimension_labels(ImDrawList* draw, const ShapeItem& s, ImVec2 min, ImVec2 max, const PaintOptions& o) {
  const auto& pl = o.placement;
  const ImU32 ink = imgui_colour({255, 210, 64, 255});
  float cx = (min.x + max.x) / 2;
  std::string wtext = format_length(o.ppi, o.unit, std::max(std::fabs(s.w), 1.0f));
  if (pl.width_bottom) {
    if (pl.inside) paint_overlay_label(draw, {cx, max.y - 4}, Align::Centre, Align::End, wtext);
    else paint_overlay_label(draw, {cx, max.y + 4}, Align::Centre, Align::Start, wtext);
  } else {
    if (pl.inside) paint_overlay_label(draw, {cx, min.y + 4}, Align::Centre, Align::Start, wtext);
    else paint_overlay_label(draw, {cx, min.y - 4}, Align::Centre, Align::End, wtext);
  }
  std::string htext = format_length(o.ppi, o.unit, std::max(std::fabs(s.h), 1.0f));
  const float size = 11;
  ImFont* font = wd::paint::text_font(size);
  ImVec2 g = wd::paint::text_size(htext, size);
  float angle = pl.height_clockwise ? kPi / 2 : -kPi / 2;
  float half = (g.y + 3) / 2;
  float cy = (min.y + max.y) / 2;
  float lx = pl.height_right ? (pl.inside ? max.x - 4 - half : max.x + 4 + half)
                             : (pl.inside ? min.x + 4 + half : min.x - 4 - half);
  ImVec2 c(lx, cy);
  float pw = (g.x + 8) / 2, ph = (g.y + 3) / 2;
  float cs = std::cos(angle), sn = std::sin(angle);
  Polyline plate;
  for (ImVec2 d : {ImVec2(-pw, -ph), ImVec2(pw, -ph), ImVec2(pw, ph), ImVec2(-pw, ph)})
    plate.push_back({c.x + cs * d.x - sn * d.y, c.y + sn * d.x + cs * d.y});
  fill_screen_polygon(draw, as_im(plate), {12, 14, 18, 210});
  add_turned_text(draw, font, size, ImVec2(c.x - g.x / 2, c.y - g.y / 2), ink, htext, angle, c);
}

void paint_overlays(ImDrawList* draw, const ShapeItem& s, ImVec2 min, ImVec2 max, const PaintOptions& o) {
  if (s.show_dims) paint_dimension_labels(draw, s, min, max, o);
  if (s.show_geometry) {
    std::string text = "A=" + format_area(o.ppi, o.unit, compute_shape_area(s)) + "  P=" +
                       format_length(o.ppi, o.unit, compute_shape_perimeter(s));
    paint_overlay_label(draw, ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), Align::Centre, Align::Centre, text);
  }
}

// ---- pattern helpers ----

float line_width(float z) { return std::clamp(z, 0.8f, 2.5f); }

// A pattern's lines, dots and squares as one mesh (positions relative to the screen offset),
// edged like the toolkit's own anti-aliased drawing: the mesh is kept and, for a long outline,
// built by a job, since deciding which marks fall inside such an outline is costly.
class PatternMarks {
 public:
  explicit PatternMarks(float fringe) : fringe_(fringe) {}

  void line(ImVec2 a, ImVec2 b, float width, Rgba c) {
    const float dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0)) return;
    const float nx = -dy / len, ny = dx / len;
    // As the toolkit's lines: a line thinner than the fringe is its middle and the fringe.
    const float inner = std::max(width - fringe_, 0.0f) / 2, outer = inner + fringe_;
    const auto base = std::uint32_t(mesh_.vertices.size());
    for (ImVec2 p : {a, b})
      for (float o : {-outer, -inner, inner, outer}) vertex({p.x + nx * o, p.y + ny * o}, o == outer || o == -outer ? 0 : c[3], c);
    for (std::uint32_t k = 0; k < 3; ++k) quad(base + k, base + k + 1, base + 5 + k, base + 4 + k);
  }

  void dot(ImVec2 centre, float radius, Rgba c) {
    constexpr int kSegments = 12;
    const auto base = std::uint32_t(mesh_.vertices.size());
    vertex({centre.x, centre.y}, c[3], c);
    const float in = std::max(radius - fringe_ / 2, 0.0f), out = radius + fringe_ / 2;
    for (int i = 0; i < kSegments; ++i) {
      const float a = 2 * std::numbers::pi_v<float> * float(i) / kSegments, ca = std::cos(a), sa = std::sin(a);
      vertex({centre.x + ca * in, centre.y + sa * in}, c[3], c);
      vertex({centre.x + ca * out, centre.y + sa * out}, 0, c);
    }
    for (std::uint32_t i = 0; i < kSegments; ++i) {
      const std::uint32_t j = (i + 1) % kSegments, ii = base + 1 + 2 * i, jj = base + 1 + 2 * j;
      mesh_.indices.insert(mesh_.indices.end(), {base, ii, jj});
      quad(ii, ii + 1, jj + 1, jj);
    }
  }

  void square(const ImVec2 (&q)[4], Rgba c) {
    const auto base = std::uint32_t(mesh_.vertices.size());
    for (const ImVec2& p : q) vertex({p.x, p.y}, c[3], c);
    quad(base, base + 1, base + 2, base + 3);
  }

  std::optional<FillMesh> take() {
    if (mesh_.indices.empty()) return std::nullopt;
    return std::move(mesh_);
  }

 private:
  void vertex(Vec2 p, std::uint8_t alpha, Rgba c) {
    c[3] = alpha;
    mesh_.vertices.push_back({p, {0, 0}, c});
  }
  void quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    mesh_.indices.insert(mesh_.indices.end(), {a, b, c, a, c, d});
  }
  float fringe_;
  FillMesh mesh_;
};

// The runs of the segment a..b (in the fill's own turn) that lie inside the shape, as lines:
// the samples along it asked of the shape as one row.
void pattern_segment(PatternMarks& out, const ShapeItem& s, const ScreenMap& to_screen, Vec2 a, Vec2 b, float step,
                     Rgba ink, float width) {
  int n = std::max(1, int(std::ceil(distance(a, b) / step)));
  std::vector<Vec2> samples;
  samples.reserve(std::size_t(n) + 1);
  for (int m = 0; m <= n; ++m) samples.push_back(fill_rotate_point(s, lerp(a, b, float(m) / n)));
  const std::vector<char> inside = shape_hit_test_along(s, samples);
  std::optional<ImVec2> first, last;
  auto flush = [&] {
    if (first && last) out.line(*first, *last, width, ink);
    first.reset(), last.reset();
  };
  for (std::size_t m = 0; m < samples.size(); ++m) {
    if (inside[m]) (first ? last : first) = to_screen(samples[m]);
    else flush();
  }
  flush();
}

// The marks of `pattern` inside the shape at `to_screen` (pattern spacing of at least 2 pixels).
std::optional<FillMesh> pattern_marks(const ShapeItem& s, const ScreenMap& to_screen, FillPattern pattern, Rgba ink,
                                      float fringe) {
  const Box b = fill_box(s);
  const float z = std::max(to_screen.zoom, 0.0001f);
  PatternMarks out(fringe);
  const float lw = line_width(z);
  const float step = std::clamp(1 / z, 0.2f, 3.0f);
  // A job building the marks stops between lines once it is cancelled (its result is dropped).
  bool stopped = false;
  auto going = [&] { return !(stopped = stopped || piece_build_cancelled()); };
  auto seg = [&](Vec2 a, Vec2 c) { pattern_segment(out, s, to_screen, a, c, step, ink, lw); };
  const float x = b.x, y = b.y, w = b.w, h = b.h;
  auto hatch = [&] {
    for (float k = (x + y) - (w + h); k <= (x + w) + (y + h) + 8 && going(); k += 8)
      if (auto sg = clip_rising_diagonal(k, b)) seg(sg->a, sg->b);
  };
  auto hatch_back = [&] {
    for (float k = x - (y + h) - (w + h); k <= (x + w) - y + 8 && going(); k += 8)
      if (auto sg = clip_falling_diagonal(k, b)) seg(sg->a, sg->b);
  };
  auto horizontal = [&] {
    for (float v = y; v <= y + h + 0.1f && going(); v += 8) seg({x, v}, {x + w, v});
  };
  auto vertical = [&] {
    for (float u = x; u <= x + w + 0.1f && going(); u += 8) seg({u, y}, {u, y + h});
  };
  std::vector<Vec2> row;
  auto dots = [&](float st, float radius) {
    for (float v = y; v <= y + h + 0.1f && going(); v += st) {
      row.clear();
      for (float u = x; u <= x + w + 0.1f; u += st) row.push_back(fill_rotate_point(s, {u, v}));
      const std::vector<char> inside = shape_hit_test_along(s, row);
      for (std::size_t i = 0; i < row.size(); ++i)
        if (inside[i]) out.dot(to_screen(row[i]), radius, ink);
    }
  };
  const float dot_r = std::clamp(1.2f * z, 0.8f, 2.5f);
  switch (pattern) {
    case FillPattern::Hatch: hatch(); break;
    case FillPattern::HatchBack: hatch_back(); break;
    case FillPattern::CrossHatch: hatch(), hatch_back(); break;
    case FillPattern::Horizontal: horizontal(); break;
    case FillPattern::Vertical: vertical(); break;
    case FillPattern::Grid: horizontal(), vertical(); break;
    case FillPattern::Dots: dots(8, dot_r); break;
    case FillPattern::DenseDots: dots(5, 0.85f * dot_r); break;
    case FillPattern::Checker: {
      int line = 0;
      std::vector<Vec2> corners;  // each cell's left and width
      for (float v = y; v < y + h - 0.1f && going(); v += 8, ++line) {
        float ch = std::min(8.0f, y + h - v);
        int col = 0;
        row.clear(), corners.clear();
        for (float u = x; u < x + w - 0.1f; u += 8, ++col) {
          if ((line + col) % 2 != 0) continue;
          float cw = std::min(8.0f, x + w - u);
          row.push_back(fill_rotate_point(s, {u + cw / 2, v + ch / 2}));
          corners.push_back({u, cw});
        }
        // A narrower last cell has its centre off the row's step: asked of the shape alone.
        const bool narrow_end = !corners.empty() && corners.back().y != 8.0f;
        std::optional<bool> end_inside;
        if (narrow_end) end_inside = shape_hit_test(s, row.back()), row.pop_back();
        std::vector<char> inside = shape_hit_test_along(s, row);
        if (end_inside) row.push_back(fill_rotate_point(s, {corners.back().x + corners.back().y / 2, v + ch / 2})),
            inside.push_back(*end_inside);
        for (std::size_t i = 0; i < row.size(); ++i) {
          if (!inside[i]) continue;
          const float u = corners[i].x, cw = corners[i].y;
          const ImVec2 q[4] = {to_screen(fill_rotate_point(s, {u, v})), to_screen(fill_rotate_point(s, {u + cw, v})),
                               to_screen(fill_rotate_point(s, {u + cw, v + ch})),
                               to_screen(fill_rotate_point(s, {u, v + ch}))};
          out.square(q, ink);
        }
      }
      break;
    }
    case FillPattern::Diamonds:
      for (float v = y + 5; v <= y + h + 0.1f && going(); v += 10) {
        row.clear();
        std::vector<float> across;
        for (float u = x + 5; u <= x + w + 0.1f; u += 10) row.push_back(fill_rotate_point(s, {u, v})), across.push_back(u);
        const std::vector<char> inside = shape_hit_test_along(s, row);
        for (std::size_t c = 0; c < row.size(); ++c) {
          if (!inside[c]) continue;
          const float u = across[c];
          const Vec2 d[5] = {{u, v - 3.5f}, {u + 3.5f, v}, {u, v + 3.5f}, {u - 3.5f, v}, {u, v - 3.5f}};
          for (int i = 0; i < 4; ++i) seg(d[i], d[i + 1]);
        }
      }
      break;
    case FillPattern::Solid: break;
  }
  if (stopped) return std::nullopt;
  return out.take();
}

}  // namespace

DimLabelPlacement DimLabelPlacement::unpack(std::uint32_t packed) {
  return {(packed & 0xFF) != 0, ((packed >> 8) & 0xFF) != 0, ((packed >> 16) & 0xFF) != 0, ((packed >> 24) & 0xFF) != 0};
}

std::size_t cached_mesh_count() { return mesh_cache().size() + shape_cache().size(); }
std::size_t mesh_builds() { return g_builds; }
void clear_mesh_cache() {
  mesh_cache().clear();
  shape_cache().clear();
  fill_scans().clear();
  forget_piece_builds(true);
  forget_deferred_pieces(true);
}

// ---- patterns ----

void paint_pattern(ImDrawList* draw, const ShapeItem& s, const ScreenMap& to_screen, FillPattern pattern, Rgba ink) {
  if (pattern == FillPattern::Solid) return;
  Box b = fill_box(s);
  if (b.w < 0.5f || b.h < 0.5f) return;
  const float z = std::max(to_screen.zoom, 0.0001f);
  const float spacing = pattern == FillPattern::DenseDots ? 5 : pattern == FillPattern::Diamonds ? 10 : 8;
  if (spacing * z < 2.0f) {
    int cap = 42;
    if (pattern == FillPattern::CrossHatch || pattern == FillPattern::Grid || pattern == FillPattern::DenseDots) cap = 58;
    if (pattern == FillPattern::Checker) cap = 72;
    Rgba tint = with_alpha(s.fill_rgba, std::uint8_t(std::min<int>(std::max<int>(s.fill_rgba[3], 1), cap)));
    Box nb = normalized_box(s);
    ImVec2 mn = to_screen({nb.x, nb.y});
    ImVec2 mx(mn.x + nb.w * to_screen.zoom, mn.y + nb.h * to_screen.zoom);
    switch (s.kind) {
      case ShapeKind::Rect: draw->AddRectFilled(mn, mx, imgui_colour(tint)); break;
      case ShapeKind::Ellipse:
      case ShapeKind::Number:
        fill_screen_polygon(draw, ellipse_points(ImVec2((mn.x + mx.x) / 2, (mn.y + mx.y) / 2),
                                                 ImVec2((mx.x - mn.x) / 2, (mx.y - mn.y) / 2)),
                            tint);
        break;
      case ShapeKind::Polygon: {
        // Covering an outline of many points (by scanlines, past the tessellator's bound) is a
        // piece of its own, kept and built by a job past the bound, as the fill under it is.
        auto oh = polygon_outline_and_holes(s, canvas_tolerance(to_screen.zoom));
        std::size_t points = oh.outline.size();
        for (const auto& hole : oh.holes) points += hole.size();
        Hasher same = shape_hasher(s, fringe_width());
        same.u(kPatternSlot), same.u(std::uint64_t(pattern)), same.u(1), same.rgba(tint);
        Hasher h = same;
        h.f(to_screen.zoom);
        std::optional<FillMesh> scratch;
        const PieceRef m = piece(
            s.id, kPatternSlot, {h.h, same.h, to_screen.zoom}, scratch,
            [oh = std::move(oh), rel = relative(to_screen), tint, fringe = fringe_width()]() -> std::optional<FillMesh> {
              std::vector<Polyline> holes;
              for (const auto& hole : oh.holes) holes.push_back(screen_polyline(hole, rel));
              const Polyline outline = screen_polyline(oh.outline, rel);
              if (auto t = tessellate_fill(outline, holes, tint)) {
                feather_mesh_edges(*t, fringe);
                return t;
              }
              return ink_slate::scanline_fill_mesh(outline, holes, ink_slate::FillRule::EvenOdd, tint,
                                                   piece_cancel_flag());
            },
            points, false);
        draw_piece(draw, m, to_screen.offset, false);
        break;
      }
      case ShapeKind::TextBox: {
        Polyline o = compute_shape_outline(s);
        if (o.size() >= 3) fill_path(draw, screen_polyline(o, to_screen), {}, tint);
        else draw->AddRectFilled(mn, mx, imgui_colour(tint));
        break;
      }
      default: break;
    }
    return;
  }
  // Which marks fall inside is asked of the shape at every mark's samples: for an outline of many
  // points that is the costly part, so the marks are a piece of their own (kept, and built by a
  // job past the bound).
  const float fringe = fringe_width();
  Hasher same = shape_hasher(s, fringe);
  same.u(kPatternSlot), same.u(std::uint64_t(pattern)), same.u(0), same.rgba(ink);
  Hasher h = same;
  h.f(to_screen.zoom);
  std::size_t tests_cost = 1;
  if (s.kind == ShapeKind::Polygon) {
    tests_cost = s.points.size();
    for (const auto& hole : s.holes) tests_cost += hole.size();
    for (const auto& r : s.path_rings) tests_cost += r.nodes.size();
  }
  const std::size_t cost = tests_cost * std::size_t(1 + (b.w + b.h) / spacing);
  std::optional<FillMesh> scratch;
  const PieceRef m = piece(
      s.id, kPatternSlot, {h.h, same.h, to_screen.zoom}, scratch,
      [s, rel = relative(to_screen), pattern, ink, fringe] { return pattern_marks(s, rel, pattern, ink, fringe); },
      cost, false);
  draw_piece(draw, m, to_screen.offset, false);
}

// ---- fills ----

// Pixels along a row between the corners of a scanline-covered gradient fill.
constexpr float kScanGradientRun = 6;

// A fill's outline and holes in pixels relative to the screen offset.
struct ScreenRings {
  Polyline outline;
  std::vector<Polyline> holes;
};

ScreenRings screen_rings(const Polyline& outline, const std::vector<Polyline>& holes, const ScreenMap& rel) {
  ScreenRings r{screen_polyline(outline, rel), {}};
  for (const auto& hole : holes) r.holes.push_back(screen_polyline(hole, rel));
  return r;
}

// The pixels the edges of `rings` reach across and along inside `window` (each edge clipped to
// it, its spans on both axes added): about the cells of one pixel they pass through.
double cells_crossed(const std::vector<const Polyline*>& rings, const Box& window) {
  double span = 0;
  for (const Polyline* ring : rings)
    for (std::size_t i = 0, n = ring->size(); i < n; ++i) {
      const Vec2 p = (*ring)[i], q = (*ring)[(i + 1) % n];
      double t0 = 0, t1 = 1;
      const double d[2] = {double(q.x) - p.x, double(q.y) - p.y};
      const double lo[2] = {double(window.x) - p.x, double(window.y) - p.y};
      const double hi[2] = {double(window.x + window.w) - p.x, double(window.y + window.h) - p.y};
      bool inside = true;
      for (int k = 0; k < 2 && inside; ++k) {
        if (d[k] == 0) {
          inside = lo[k] <= 0 && 0 <= hi[k];
          continue;
        }
        double a = lo[k] / d[k], b = hi[k] / d[k];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a), t1 = std::min(t1, b);
        inside = t0 <= t1;
      }
      if (inside) span += (std::fabs(d[0]) + std::fabs(d[1])) * (t1 - t0) + 1;
    }
  return span;
}

// The pixels a side of a fill window's cells spans: the fewest whose mesh stays within
// kFillWindowMostTriangles, judged by the cells its edges pass through (each a run of its own
// beside a run of whole cover: about four triangles) and at most two triangles a cell.
float fill_window_cell(const ScreenRings& r, const Box& within) {
  std::vector<const Polyline*> rings{&r.outline};
  for (const auto& hole : r.holes) rings.push_back(&hole);
  const double crossed = cells_crossed(rings, within), cells = double(within.w) * double(within.h);
  float c = 1;
  while (c < 64 && std::min(4 * crossed / c, 2 * cells / (double(c) * c)) > kFillWindowMostTriangles) ++c;
  return c;
}

// The fill piece of a shape: `tessellate()` its mesh (relative to the screen offset) where the
// tessellator takes the outline, else `scan(rings, part)` covers it by scanlines (ScreenRings, a
// part of the coverage). Once the shape is known to be covered so and spans more than
// kFillMostPixels on the screen, only the part about what the canvas shows is covered
// (view_window), in cells of one pixel (of a few where a large screen would take too many
// triangles, fill_window_cell), by band jobs when costly; the part built before is shown
// meanwhile. `key` and `same` are the fill's keys (at this zoom, at any zoom), `cost` what
// tessellating costs. `scratch` holds the mesh of a shape without an id.
template <class Tessellate, class Scan>
PieceRef fill_piece(ImDrawList* draw, const ShapeItem& s, const Polyline& outline, const std::vector<Polyline>& holes,
                    const ScreenMap& to_screen, Hasher key, const Hasher& same, std::optional<FillMesh>& scratch,
                    Tessellate tessellate, Scan scan, std::size_t cost, bool premultiplied) {
  const float zoom = to_screen.zoom;
  const ScreenMap rel = relative(to_screen);
  const std::uint64_t whole_key = key.h;
  const auto state = s.id.empty() ? nullptr : fill_scan(s, digest_of(s));
  std::optional<Box> within;
  if (state && state->load(std::memory_order_relaxed) != kFillTessellated)
    if (std::optional<Box> b = points_bounds(outline, zoom)) {
      for (const auto& hole : holes)
        if (const auto hb = points_bounds(hole, zoom)) {
          const float x1 = std::max(b->x + b->w, hb->x + hb->w), y1 = std::max(b->y + b->h, hb->y + hb->h);
          b->x = std::min(b->x, hb->x), b->y = std::min(b->y, hb->y), b->w = x1 - b->x, b->h = y1 - b->y;
        }
      within = view_window(draw, *b, ink_slate::kFillMostPixels, 0.5f, to_screen.offset);
    }
  if (within) key.f(within->x), key.f(within->y), key.f(within->w), key.f(within->h);
  const PieceKeys keys{key.h, same.h, zoom};
  if (within && state->load(std::memory_order_relaxed) == kFillScanned) {
    auto rings = std::make_shared<const ScreenRings>(screen_rings(outline, holes, rel));
    const std::size_t work = ink_slate::fill_coverage_work(rings->outline, rings->holes, within);
    const float least_cell = fill_window_cell(*rings, *within);
    const auto bands = std::uint32_t(std::clamp<std::size_t>(work / kCoverageBandWork + 1, 1, kMostCoverageBands));
    std::vector<PieceWork> band_work;
    if (work > kCoverageFrameWork)
      for (std::uint32_t band = 0; band < bands; ++band)
        band_work.push_back([rings, scan, band, bands, within, least_cell] {
          return scan(*rings, {band, bands, within, least_cell});
        });
    return piece(
        s.id, kFillSlot, keys, scratch, [rings, scan, within, least_cell] { return scan(*rings, {0, 1, within, least_cell}); },
        work > kCoverageFrameWork ? kLargePieceCost + 1 : 1, premultiplied, std::move(band_work));
  }
  const PieceRef p = piece(
      s.id, kFillSlot, keys, scratch,
      [outline, holes, rel, tessellate, scan, state, within]() -> std::optional<FillMesh> {
        if (auto t = tessellate()) {
          if (state) state->store(kFillTessellated, std::memory_order_relaxed);
          return t;
        }
        // An outline that crosses itself past the tessellator's bound is covered by scanlines
        // at this zoom instead.
        if (state) state->store(kFillScanned, std::memory_order_relaxed);
        ScreenRings rings = screen_rings(outline, holes, rel);
        const float least_cell = within ? fill_window_cell(rings, *within) : 1.0f;
        return scan(rings, {0, 1, within, least_cell});
      },
      cost, premultiplied);
  // Tessellated where it was limited to a window: the same mesh as its whole, kept as such so
  // the next frame (which asks for the whole) finds it.
  if (within && !p.waiting && state->load(std::memory_order_relaxed) == kFillTessellated)
    cache_entry(s.id, kFillSlot).key = whole_key;
  return p;
}

void paint_shape_fill(ImDrawList* draw, const ShapeItem& s, const Polyline& outline, const std::vector<Polyline>& holes,
                      const ScreenMap& to_screen, ImTextureID picture) {
  if (outline.size() < 3) return;
  const float zoom = to_screen.zoom;
  Hasher h;
  hash_fill_fields(h, s);
  h.poly(outline);
  for (const auto& hole : holes) h.poly(hole);
  const float fringe = fringe_width();
  h.f(zoom), h.f(fringe);
  Hasher same = shape_hasher(s, fringe);  // the same fill at another zoom
  const ImVec2 off = to_screen.offset;
  const ScreenMap rel = relative(to_screen);
  // What tessellating the outline costs: its points (gradient fills cut their bands or cells too).
  std::size_t points = outline.size();
  for (const auto& hole : holes) points += hole.size();
  switch (s.fill_paint) {
    case FillPaint::Solid: {
      const bool patterned = s.fill_pattern != FillPattern::Solid;
      Rgba colour = s.fill_rgba;
      if (patterned)
        colour = s.fill_rgba[3] < 5 ? Rgba{0, 0, 0, 0}
                                    : with_alpha(s.fill_rgba, std::uint8_t(std::min(s.fill_rgba[3] / 5, 40)));
      if (colour[3] != 0) {
        std::optional<FillMesh> scratch;
        const PieceRef m = fill_piece(
            draw, s, outline, holes, to_screen, h, same, scratch,
            [outline, holes, colour, rel, fringe]() -> std::optional<FillMesh> {
              auto t = tessellate_fill(outline, holes, colour);
              if (!t) return t;
              FillMesh mm = map_mesh(std::move(*t), rel);
              feather_mesh_edges(mm, fringe);
              return mm;
            },
            [colour](const ScreenRings& r, const ink_slate::ScanPart& part) {
              return ink_slate::scanline_fill_mesh(r.outline, r.holes, ink_slate::FillRule::EvenOdd, colour,
                                                   piece_cancel_flag(), part);
            },
            points, false);
        draw_piece(draw, m, off, false);
      }
      if (patterned) paint_pattern(draw, s, to_screen, s.fill_pattern, with_alpha(s.fill_rgba, 110));
      break;
    }
    case FillPaint::Linear:
    case FillPaint::Radial:
    case FillPaint::Angular: {
      const bool feather = s.fill_paint != FillPaint::Angular;
      std::optional<FillMesh> scratch;
      const PieceRef m = fill_piece(
          draw, s, outline, holes, to_screen, h, same, scratch,
          [outline, holes, s, zoom, rel, feather, fringe]() -> std::optional<FillMesh> {
            auto g = render_shape_fill(outline, holes, s, gradient_tolerance(s.fill_paint, zoom), zoom > 0 ? 1 / zoom : 0);
            if (!g) return g;
            FillMesh mm = map_mesh(std::move(*g), rel);
            if (feather) feather_mesh_edges(mm, fringe);
            return mm;
          },
          // Each corner takes the gradient's colour where it lies.
          [sampler = std::make_shared<const ink_slate::GradientSampler>(s), zoom](
              const ScreenRings& r, const ink_slate::ScanPart& part) -> std::optional<FillMesh> {
            if (!(zoom > 0)) return std::nullopt;
            auto c = ink_slate::scanline_fill_mesh(
                r.outline, r.holes, ink_slate::FillRule::EvenOdd,
                [&](Vec2 p) { return sampler->at({p.x / zoom, p.y / zoom}); }, kScanGradientRun, piece_cancel_flag(),
                part);
            if (c)
              for (auto& v : c->vertices) v.color = ink_slate::premultiply_linear(v.color);
            return c;
          },
          4 * points, true);
      draw_piece(draw, m, off, true);
      break;
    }
    case FillPaint::Image: {
      if (picture) {
        h.u(reinterpret_cast<std::uintptr_t>(picture));
        std::optional<FillMesh> scratch;
        const auto& m = cached(s.id, kFillPictureSlot, h.h, scratch, [&]() -> std::optional<FillMesh> {
          auto t = tessellate_fill(outline, holes, {255, 255, 255, 255});
          if (!t) return t;
          for (auto& v : t->vertices) {
            Vec2 uv = world_to_fill_point(s, v.pos);
            v.uv = {std::clamp(uv.x, 0.0f, 1.0f), std::clamp(uv.y, 0.0f, 1.0f)};
          }
          return map_mesh(std::move(*t), rel);
        });
        if (m) add_textured_mesh_at(draw, *m, off, picture);
      } else {
        std::optional<FillMesh> scratch;
        const auto& m = cached(s.id, kFillMissingSlot, h.h, scratch, [&]() -> std::optional<FillMesh> {
          auto t = tessellate_fill(outline, holes, {36, 40, 48, 255});
          if (!t) return t;
          FillMesh mm = map_mesh(std::move(*t), rel);
          feather_mesh_edges(mm, fringe_width());
          return mm;
        });
        if (m) add_mesh_at(draw, *m, off, false);
        paint_pattern(draw, s, to_screen, FillPattern::Checker, {58, 64, 74, 255});
      }
      break;
    }
  }
}

// ---- curve arrows ----

void paint_curve_arrow(ImDrawList* draw, const ShapeItem& s, const ScreenMap& to_screen, bool selected, bool with_text) {
  const float zoom = to_screen.zoom;
  const bool cubic = s.arrow_kind == ArrowKind::Cubic;
  const unsigned steps = unsigned(std::max(0L, std::lround(16 * zoom + 24)));
  Polyline curve = sample_arrow_curve(cubic, s.points, steps);
  // The shaft takes a sample every four pixels of its control polygon at most: a short arrow
  // needs a few, a long one keeps the count above.
  float reach = 0;
  for (std::size_t i = 1; i < s.points.size(); ++i) reach += distance(s.points[i - 1], s.points[i]) * zoom;
  const unsigned shaft_steps = std::clamp(unsigned(std::ceil((reach < 1e6f ? reach : 1e6f) / 4)), 2u, std::max(steps, 2u));
  const Polyline shaft_curve = shaft_steps < steps ? sample_arrow_curve(cubic, s.points, shaft_steps) : curve;
  if (s.stroke_width > 0 && s.stroke_rgba[3] != 0) {
    float w = std::max(s.stroke_width * zoom, selected ? 1.5f : 1.0f);
    auto tip = arrow_curve_point_at(cubic, s.points, 1.0f);
    Polyline shaft = shaft_curve;
    if (tip) shaft = trim_polyline_at_circle(shaft_curve, tip->point - tip->direction * 6.5f, 0.5f);
    if (shaft.size() > 1)
      stroke_cached(draw, s, kShaftSlot, shaft, to_screen, false, w, s.stroke_rgba, s.stroke_join, s.stroke_cap);
    if (tip) {
      Vec2 t = tip->point, d = tip->direction, p{d.y, -d.x};
      Polyline head{t, t - d * 15 - p * 10.5f, t - d * 6.5f, t - d * 15 + p * 10.5f};
      Polyline screen = screen_polyline(head, to_screen);
      Rgba pm = premultiply_plain(s.stroke_rgba);
      fill_path(draw, screen, {}, with_alpha(pm, 255));
      paint_polyline(draw, as_im(screen), true, w, imgui_colour(s.stroke_rgba));
    }
  }
  if (with_text) paint_text_on_curve(draw, s, curve, to_screen);
}

void paint_text_on_curve(ImDrawList* draw, const ShapeItem& s, const Polyline& curve, const ScreenMap& to_screen) {
  const std::string text = trim(s.label_text);
  if (text.empty() || curve.size() < 2) return;
  const float zoom = to_screen.zoom;
  const float F = curve_text_font_size(s.label_size, zoom);
  ImFont* font = wd::paint::text_font(F);
  const ImU32 colour = imgui_colour(s.stroke_rgba);
  const float g = 0.11f * F, X = std::max(0.55f * g, 1.0f);
  const float K = 0.5f * s.stroke_width * zoom + 0.65f * F, L = 1.05f * F;
  const std::u32string chars = to_u32(text);
  std::vector<float> adv;
  std::vector<ImVec2> sizes;
  for (char32_t c : chars) {
    if (c == U'\n') {
      adv.push_back(0);
      sizes.push_back({0, 0});
      continue;
    }
    std::string u = to_utf8(c);
    ImVec2 sz = font->CalcTextSizeA(F, FLT_MAX, 0, u.c_str());
    sizes.push_back(sz);
    adv.push_back(std::max(sz.x, 0.35f * F));
  }
  Polyline screen = screen_polyline(curve, to_screen);
  auto lens = polyline_cumulative_lengths(screen);
  const float I = lens.total;
  if (I < 2) return;
  auto mid = point_at_distance(screen, lens.lengths, I / 2);
  const bool flipped = mid && std::fabs(mid->angle) > kPi / 2;
  float J = std::max(I, 8.0f) * 0.92f;
  auto lines = wrap_chars_to_width(chars, adv, g, J);
  for (int round = 0; round < 6 && lines.size() >= 2; ++round) {
    Polyline outer = offset_polyline(screen, float(lines.size() - 1) * L + K);
    float J2 = std::max(polyline_cumulative_lengths(outer).total, 8.0f) * 0.92f;
    auto again = wrap_chars_to_width(chars, adv, g, J2);
    if (again == lines && std::fabs(J2 - J) < 0.5f) break;
    lines = std::move(again);
    J = J2;
  }
  for (std::size_t li = 0; li < lines.size(); ++li) {
    auto [start_i, end_i] = lines[li];
    if (start_i >= end_i) continue;
    Polyline path = offset_polyline(screen, float(li) * L + K);
    auto pl = polyline_cumulative_lengths(path);
    const float Q = pl.total;
    if (Q < 2) continue;
    std::vector<std::size_t> order;
    for (std::size_t i = start_i; i < end_i; ++i) order.push_back(i);
    if (flipped) std::reverse(order.begin(), order.end());
    const float W = 0.92f * Q;
    std::size_t n = 1;
    float sum = adv[order[0]];
    for (std::size_t k = 1; k < order.size(); ++k) {
      if (sum + adv[order[k]] + X > W) break;
      sum += adv[order[k]] + X;
      ++n;
    }
    float S = 0;
    for (std::size_t k = 0; k < n; ++k) S += adv[order[k]];
    float t = n == 1 ? 0 : (W >= g * (n - 1) + S ? g : std::max(X, std::max(W - S, 0.0f) / float(n - 1)));
    float at = std::max((Q - (S + (n - 1) * t)) / 2, 0.0f);
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t ci = order[k];
      float centre = at + adv[ci] / 2;
      if (centre <= Q + 0.5f && chars[ci] != U'\n') {
        if (auto pa = point_at_distance(path, pl.lengths, centre)) {
          float a = pa->angle + (flipped ? kPi : 0);
          float cs = std::cos(a), sn = std::sin(a);
          Vec2 d{-sizes[ci].x / 2, -0.55f * sizes[ci].y};
          ImVec2 corner(std::round(pa->point.x + cs * d.x - sn * d.y), std::round(pa->point.y + sn * d.x + cs * d.y));
          add_turned_text(draw, font, F, corner, colour, to_utf8(chars[ci]), a, corner);
        }
      }
      at += adv[ci] + t;
    }
  }
}

// ---- shapes ----

namespace {

// A shape whose painting covers no more than this many pixels each way is painted as one quad
// over that area, in the colour its fill and stroke give it on average: at that size its outline,
// stroke joins and edge fringe cost hundreds of vertices and show nothing a dot does not.
constexpr float kDotPixels = 4;

Rgba average_fill(const ShapeItem& s) {
  if (has_open_ring(s)) return {0, 0, 0, 0};  // a line: only its stroke shows
  if (s.fill_paint == FillPaint::Solid) {
    if (s.fill_pattern == FillPattern::Solid) return s.fill_rgba;
    return with_alpha(s.fill_rgba, std::uint8_t(std::min<int>(std::max<int>(s.fill_rgba[3], 1), 58)));
  }
  if (s.fill_stops.empty()) return s.fill_rgba;
  float r = 0, g = 0, b = 0, a = 0;
  for (const auto& st : s.fill_stops) {
    const float w = st.rgba[3];
    r += st.rgba[0] * w, g += st.rgba[1] * w, b += st.rgba[2] * w, a += w;
  }
  if (a <= 0) return {0, 0, 0, 0};
  auto ch = [&](float v) { return std::uint8_t(std::clamp(std::lround(v / a), 0L, 255L)); };
  return {ch(r), ch(g), ch(b), std::uint8_t(std::clamp(std::lround(a / float(s.fill_stops.size())), 0L, 255L))};
}

void paint_dot(ImDrawList* draw, ImVec2 centre, float w, float h, Rgba colour) {
  // At least a pixel each way, so the dot always covers a pixel's centre wherever the pan puts it.
  const float hx = std::max(w, 1.0f) / 2, hy = std::max(h, 1.0f) / 2;
  draw->AddRectFilled(ImVec2(centre.x - hx, centre.y - hy), ImVec2(centre.x + hx, centre.y + hy), imgui_colour(colour));
}

// A curve arrow as a dot of its stroke colour over its points and its head, as much of the dot
// covered as the shaft and the head cover.
bool paint_arrow_as_dot(ImDrawList* draw, const ShapeItem& s, const ScreenMap& to_screen, float sw) {
  if (s.points.size() < 2) return false;
  const float zoom = to_screen.zoom;
  Vec2 lo = s.points[0], hi = s.points[0];
  auto take = [&](Vec2 p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  };
  float length = 0;
  for (std::size_t i = 0; i < s.points.size(); ++i) {
    take(s.points[i]);
    if (i > 0) length += distance(s.points[i - 1], s.points[i]);
  }
  // The head: 15 units back from the tip and 10.5 to each side, as paint_curve_arrow draws it.
  constexpr float kHeadLength = 15, kHeadHalf = 10.5f;
  if (auto tip = arrow_curve_point_at(s.arrow_kind == ArrowKind::Cubic, s.points, 1.0f)) {
    const Vec2 d = tip->direction, p{d.y, -d.x};
    take(tip->point - d * kHeadLength - p * kHeadHalf);
    take(tip->point - d * kHeadLength + p * kHeadHalf);
  }
  const float fw = (hi.x - lo.x) * zoom + sw, fh = (hi.y - lo.y) * zoom + sw;
  if (!(fw <= kDotPixels && fh <= kDotPixels)) return false;
  if (sw <= 0) return true;
  // Spread over the edge fringe the full painting would have, with the ink it would put down.
  const float dw = fw + fringe_width(), dh = fh + fringe_width();
  const float covered = length * zoom * sw + kHeadLength * kHeadHalf * zoom * zoom;
  const float share = std::clamp(covered / std::max(dw * dh, 1e-6f), 0.0f, 1.0f);
  const auto alpha = std::uint8_t(std::clamp(std::lround(share * s.stroke_rgba[3]), 1L, 255L));
  paint_dot(draw, to_screen({(lo.x + hi.x) / 2, (lo.y + hi.y) / 2}), dw, dh, with_alpha(s.stroke_rgba, alpha));
  return true;
}

// Paints `s` as a dot when its painting is that small; false (nothing painted) otherwise. `sw` is
// the stroke's width on screen, 0 when no stroke shows.
bool paint_as_dot(ImDrawList* draw, const ShapeItem& s, const ScreenMap& to_screen, float sw) {
  if (s.kind == ShapeKind::Image || s.fill_paint == FillPaint::Image) return false;
  if ((s.kind == ShapeKind::TextBox || s.kind == ShapeKind::CurveArrow) && !trim(s.label_text).empty()) return false;
  if (s.kind == ShapeKind::CurveArrow) return paint_arrow_as_dot(draw, s, to_screen, sw);
  const Box b = compute_shape_bounds(s);
  const float zoom = to_screen.zoom;
  const float w = b.w * zoom, h = b.h * zoom;
  const float fw = w + sw, fh = h + sw;  // what the painting covers, the stroke's outer half included
  if (!(fw <= kDotPixels && fh <= kDotPixels)) return false;
  // The share of the box the shape fills (an ellipse leaves the corners out).
  float coverage = 1;
  if (s.kind == ShapeKind::Ellipse || s.kind == ShapeKind::Number) {
    coverage = kPi / 4;
  } else if (s.kind == ShapeKind::Polygon || std::fabs(s.rotation) > 1e-6f) {
    const auto oh = polygon_outline_and_holes(s, canvas_tolerance(zoom));
    float area = s.kind == ShapeKind::Polygon ? std::fabs(shoelace_area(oh.outline)) : compute_shape_area(s);
    if (s.kind == ShapeKind::Polygon)
      for (const auto& hole : oh.holes) area -= std::fabs(shoelace_area(hole));
    if (area > 0 && b.w * b.h > 0) coverage = std::clamp(area / (b.w * b.h), 0.25f, 1.0f);
  }
  // The stroke covers a ring of its width about the edge; the fill the rest inside.
  const Rgba fill = average_fill(s);
  const float inner = std::max(w - sw, 0.0f) * std::max(h - sw, 0.0f);
  const float ring = sw > 0 ? fw * fh - inner : 0;
  const float fill_weight = (sw > 0 ? inner : w * h) * fill[3];
  const float stroke_weight = ring * s.stroke_rgba[3];
  const float weight = fill_weight + stroke_weight;
  if (weight <= 0) return true;
  Rgba dot;
  for (int c = 0; c < 3; ++c)
    dot[c] = std::uint8_t(std::clamp(std::lround((fill[c] * fill_weight + s.stroke_rgba[c] * stroke_weight) / weight), 0L, 255L));
  // Spread over the edge fringe the full painting would have, with the ink it would put down.
  const float dw = fw + fringe_width(), dh = fh + fringe_width();
  dot[3] = std::uint8_t(std::clamp(std::lround(coverage * weight / std::max(dw * dh, 1e-6f)), 1L, 255L));
  paint_dot(draw, to_screen({b.x + b.w / 2, b.y + b.h / 2}), dw, dh, dot);
  return true;
}

// A shape whose painting covers no more than this many pixels each way (and more than a dot's)
// is painted as a simple polygon in the colour its fill gives it on average, with its outline
// as one thin line: at that size gradients, patterns, stroke joins and edge fringes show nothing
// the simple painting does not, and cost several times its triangles (which a software
// rasterizer holds memory for, every frame). A curve arrow, a thin line, is painted so up to
// kSimpleArrowPixels.
constexpr float kSimplePixels = 12;
constexpr float kSimpleArrowPixels = 48;

// `n` points on the ellipse in the box, turned with the shape.
Polyline ellipse_ring_points(const ShapeItem& s, int n) {
  const Box b = normalized_box(s);
  const Vec2 c = box_center(b);
  const bool turn = std::fabs(s.rotation) >= 1e-8f;
  Polyline out;
  out.reserve(std::size_t(n));
  for (int k = 0; k < n; ++k) {
    const float a = 2 * kPi * float(k) / float(n);
    const Vec2 p{c.x + b.w / 2 * std::cos(a), c.y + b.h / 2 * std::sin(a)};
    out.push_back(turn ? rotate_about(p, c, s.rotation) : p);
  }
  return out;
}

// At most `limit` points of a closed outline, taken evenly.
Polyline thinned(const Polyline& pts, std::size_t limit) {
  if (pts.size() <= limit) return pts;
  Polyline out;
  out.reserve(limit);
  for (std::size_t i = 0; i < limit; ++i) out.push_back(pts[i * pts.size() / limit]);
  return out;
}

double cross(ImVec2 o, ImVec2 a, ImVec2 b) {
  return double(a.x - o.x) * double(b.y - o.y) - double(a.y - o.y) * double(b.x - o.x);
}

// Whether the closed outline turns one way only.
bool is_convex(const std::vector<ImVec2>& pts) {
  const std::size_t n = pts.size();
  if (n < 3) return false;
  int sign = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = cross(pts[i], pts[(i + 1) % n], pts[(i + 2) % n]);
    if (std::fabs(c) < 1e-9) continue;
    const int s = c > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return false;
    sign = s;
  }
  return sign != 0;
}

// The convex outline moved outwards by `d` screen points (inwards when negative), corners
// mitred up to twice the distance.
std::vector<ImVec2> offset_convex(const std::vector<ImVec2>& pts, float d) {
  const std::size_t n = pts.size();
  double area = 0;
  for (std::size_t i = 0; i < n; ++i) area += cross(ImVec2(0, 0), pts[i], pts[(i + 1) % n]);
  const float side = area > 0 ? 1.0f : -1.0f;
  auto normal = [&](ImVec2 a, ImVec2 b) {
    const float ex = b.x - a.x, ey = b.y - a.y, len = std::sqrt(ex * ex + ey * ey);
    return len < 1e-6f ? ImVec2(0, 0) : ImVec2(side * ey / len, -side * ex / len);
  };
  std::vector<ImVec2> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ImVec2 cur = pts[i];
    const ImVec2 n1 = normal(pts[(i + n - 1) % n], cur), n2 = normal(cur, pts[(i + 1) % n]);
    ImVec2 m(n1.x + n2.x, n1.y + n2.y);
    const float len = std::sqrt(m.x * m.x + m.y * m.y);
    if (len < 1e-6f) m = n1.x != 0 || n1.y != 0 ? n1 : n2;
    else m = ImVec2(m.x / len, m.y / len);
    const float c = std::max(m.x * n1.x + m.y * n1.y, 0.5f);
    out[i] = ImVec2(cur.x + m.x * d / c, cur.y + m.y * d / c);
  }
  return out;
}

// A thin outline as separate straight pieces: joined, the toolkit's line would mitre a sharp
// corner into a spike several pixels long, larger than the shape itself at this size.
void paint_pieces(ImDrawList* draw, const std::vector<ImVec2>& pts, bool closed, float width, ImU32 colour) {
  const std::size_t n = pts.size();
  if (n < 2) return;
  for (std::size_t i = 0; i + 1 < n; ++i) draw->AddLine(pts[i], pts[i + 1], colour, width);
  if (closed && n > 2) draw->AddLine(pts[n - 1], pts[0], colour, width);
}

// A curve arrow the simple way: its shaft as a few straight pieces, its head one triangle.
bool paint_arrow_simply(ImDrawList* draw, const ShapeItem& s, const ScreenMap& to_screen, float line_w) {
  if (s.points.size() < 2 || line_w <= 0) return false;
  const float zoom = to_screen.zoom;
  Vec2 lo = s.points[0], hi = s.points[0];
  float reach = 0;
  for (std::size_t i = 0; i < s.points.size(); ++i) {
    const Vec2 p = s.points[i];
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)}, hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    if (i > 0) reach += distance(s.points[i - 1], p) * zoom;
  }
  const float head = 2 * 10.5f * zoom;  // the head reaches this far beyond the points
  if (!((hi.x - lo.x) * zoom + head <= kSimpleArrowPixels && (hi.y - lo.y) * zoom + head <= kSimpleArrowPixels)) return false;
  const bool cubic = s.arrow_kind == ArrowKind::Cubic;
  // The curve in a piece every ten pixels of its control polygon, two to five pieces.
  const Polyline fine = sample_arrow_curve(cubic, s.points, 8);
  const std::size_t pieces = std::clamp<std::size_t>(std::size_t(std::ceil(reach / 10)), 2, 5);
  Polyline curve;
  for (std::size_t i = 0; i <= pieces && fine.size() >= 2; ++i) curve.push_back(fine[i * (fine.size() - 1) / pieces]);
  const ImU32 line = imgui_colour(s.stroke_rgba);
  if (auto tip = arrow_curve_point_at(cubic, s.points, 1.0f)) {
    const Vec2 t = tip->point, d = tip->direction, p{d.y, -d.x};
    Polyline shaft = trim_polyline_at_circle(curve, t - d * 6.5f, 0.5f);
    if (shaft.size() >= 2) paint_pieces(draw, to_screen_points(shaft, to_screen), false, line_w, line);
    const ImDrawListFlags flags = draw->Flags;
    draw->Flags &= ~ImDrawListFlags_AntiAliasedFill;
    draw->AddTriangleFilled(to_screen(t), to_screen(t - d * 15 - p * 10.5f), to_screen(t - d * 15 + p * 10.5f), line);
    draw->Flags = flags;
  } else {
    paint_pieces(draw, to_screen_points(curve, to_screen), false, line_w, line);
  }
  return true;
}

// Paints `s` the simple way when its painting is that small; false (nothing painted) otherwise.
// `sw` is the stroke's width on screen, 0 when no stroke shows; a thinner stroke than a pixel is
// drawn a pixel wide, so thin outlines stay visible.
bool paint_simply(ImDrawList* draw, const ShapeItem& s, const ScreenMap& to_screen, float sw) {
  if (s.kind == ShapeKind::Image || s.fill_paint == FillPaint::Image) return false;
  if ((s.kind == ShapeKind::TextBox || s.kind == ShapeKind::CurveArrow) && !trim(s.label_text).empty()) return false;
  const float zoom = to_screen.zoom;
  const float line_w = sw > 0 ? std::max(sw, 1.0f) : 0.0f;
  if (s.kind == ShapeKind::CurveArrow) return paint_arrow_simply(draw, s, to_screen, line_w);
  const Box b = compute_shape_bounds(s);
  if (!(b.w * zoom + sw <= kSimplePixels && b.h * zoom + sw <= kSimplePixels)) return false;
  const Rgba fill = average_fill(s);
  // The outline, closed; open rings of a path are only stroked.
  Polyline outline;
  std::vector<Polyline> holes, open_rings;
  switch (s.kind) {
    case ShapeKind::Ellipse:
    case ShapeKind::Number: {
      const float r = std::max(b.w, b.h) * zoom / 2;
      outline = ellipse_ring_points(s, std::clamp(int(std::ceil(1.2f * r)), 6, 12));
      break;
    }
    case ShapeKind::Polygon: {
      const float tol = 0.75f / std::max(zoom, 1e-4f);
      if (has_open_ring(s)) {
        for (const auto& ring : s.path_rings)
          if (Polyline pl = flatten_ring(ring, tol); pl.size() >= 2) open_rings.push_back(thinned(pl, 12));
        break;
      }
      auto oh = polygon_outline_and_holes(s, tol);
      outline = thinned(oh.outline, 16);
      for (auto& h : oh.holes)
        if (h.size() >= 3) holes.push_back(thinned(h, 8));
      break;
    }
    case ShapeKind::TextBox: outline = thinned(compute_shape_outline(s), 16); break;
    default: {
      const auto c = compute_shape_corners(s);
      outline.assign(c.begin(), c.end());
    }
  }
  const std::vector<ImVec2> pts = to_screen_points(outline, to_screen);
  const bool lined = line_w > 0 && s.stroke_rgba[3] != 0;
  const bool convex = holes.empty() && is_convex(pts);
  const ImU32 line = imgui_colour(s.stroke_rgba);
  // No edge fringes: at this size they would double the triangles.
  const ImDrawListFlags flags = draw->Flags;
  draw->Flags &= ~ImDrawListFlags_AntiAliasedFill;
  if (convex && lined && fill[3] == 255) {
    // An opaque fill inside its outline: the outline's colour a half line out, the fill a half
    // line in, two polygons.
    const auto outer = offset_convex(pts, line_w / 2), inner = offset_convex(pts, -line_w / 2);
    draw->AddConvexPolyFilled(outer.data(), int(outer.size()), line);
    draw->AddConvexPolyFilled(inner.data(), int(inner.size()), imgui_colour(fill));
    draw->Flags = flags;
    return true;
  }
  if (fill[3] != 0 && pts.size() >= 3) {
    if (convex) {
      draw->AddConvexPolyFilled(pts.data(), int(pts.size()), imgui_colour(fill));
    } else {
      std::vector<Polyline> screen_holes;
      for (const auto& h : holes) screen_holes.push_back(screen_polyline(h, to_screen));
      const Polyline screen = screen_polyline(outline, to_screen);
      if (auto m = tessellate_fill(screen, screen_holes, fill)) add_mesh(draw, std::move(*m), false, false);
      else if (auto c = ink_slate::scanline_fill_mesh(screen, screen_holes, ink_slate::FillRule::EvenOdd, fill))
        add_mesh(draw, std::move(*c), false, false);
    }
  }
  draw->Flags = flags;
  if (lined) {
    // A convex outline's corners are all wider than its mitre can spike.
    if (convex) paint_polyline(draw, pts, true, line_w, line);
    else paint_pieces(draw, pts, true, line_w, line);
    for (const auto& h : holes) paint_pieces(draw, to_screen_points(h, to_screen), true, line_w, line);
    for (const auto& r : open_rings) paint_pieces(draw, to_screen_points(r, to_screen), false, line_w, line);
  }
  return true;
}

// Everything of a shape but its overlays.
void paint_shape_body(ImDrawList* draw, const ShapeItem& s, const ScreenMap& to_screen, const PaintOptions& o) {
  const float zoom = to_screen.zoom;
  const ImVec2 min = to_screen({s.x + std::min(s.w, 0.0f), s.y + std::min(s.h, 0.0f)});
  const ImVec2 size(zoom * norm_side(s.w), zoom * norm_side(s.h));
  const ImVec2 max(min.x + size.x, min.y + size.y);
  const float sw = s.stroke_width <= 0 ? 0 : std::max(s.stroke_width * zoom, o.selected ? 1.5f : 1.0f);
  const bool stroke_visible = sw > 0 && s.stroke_rgba[3] != 0;
  if (paint_as_dot(draw, s, to_screen, stroke_visible ? sw : 0)) return;
  if (paint_simply(draw, s, to_screen, stroke_visible ? sw : 0)) return;
  const float tol = canvas_tolerance(zoom);
  const bool unrotated = std::fabs(s.rotation) < 0.000001f;
  const bool solid_flat = s.fill_paint == FillPaint::Solid && unrotated;
  const Rgba base = s.fill_rgba[3] < 5 ? Rgba{0, 0, 0, 0}
                                       : with_alpha(s.fill_rgba, std::uint8_t(std::min(s.fill_rgba[3] / 5, 40)));
  const Rgba ink = with_alpha(s.fill_rgba, 110);
  auto fill_outline = [&] {
    if (auto fp = shape_fill_polygons_at(s, tol, zoom)) paint_shape_fill(draw, s, fp->outline, fp->holes, to_screen, o.picture);
  };
  auto corners_design = [&] {
    auto c = compute_shape_corners(s);
    return Polyline(c.begin(), c.end());
  };
  auto corners_screen = [&] { return to_screen_points(corners_design(), to_screen); };
  auto stroke = [&](std::size_t slot, const Polyline& design, bool closed) {
    stroke_cached(draw, s, slot, design, to_screen, closed, sw, s.stroke_rgba, s.stroke_join, s.stroke_cap);
  };
  const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
  const ImVec2 radii(size.x / 2, size.y / 2);
  switch (s.kind) {
    case ShapeKind::Rect: {
      if (solid_flat) {
        if (s.fill_pattern != FillPattern::Solid) {
          if (base[3] != 0) draw->AddRectFilled(min, max, imgui_colour(base));
          paint_pattern(draw, s, to_screen, s.fill_pattern, ink);
        } else if (s.fill_rgba[3] != 0) {
          draw->AddRectFilled(min, max, imgui_colour(s.fill_rgba));
        }
      } else {
        fill_outline();
      }
      if (stroke_visible) {
        if (unrotated) {
          const float x0 = s.x + std::min(s.w, 0.0f), y0 = s.y + std::min(s.h, 0.0f);
          const float x1 = x0 + norm_side(s.w), y1 = y0 + norm_side(s.h);
          stroke(kStrokeSlot, Polyline{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, true);
        } else {
          stroke(kStrokeSlot, corners_design(), true);
        }
      }
      break;
    }
    case ShapeKind::Ellipse: {
      if (solid_flat) {
        if (s.fill_pattern != FillPattern::Solid) {
          fill_screen_polygon(draw, ellipse_points(centre, radii), base);
          paint_pattern(draw, s, to_screen, s.fill_pattern, ink);
        } else {
          fill_screen_polygon(draw, ellipse_points(centre, radii), s.fill_rgba);
        }
      } else {
        fill_outline();
      }
      if (stroke_visible) {
        if (unrotated) {
          paint_polyline(draw, ellipse_points(centre, radii), true, sw, imgui_colour(s.stroke_rgba));
        } else if (auto fp = shape_fill_polygons(s, tol)) {
          stroke(kStrokeSlot, fp->outline, true);
        }
      }
      break;
    }
    case ShapeKind::Polygon: {
      if (has_open_ring(s)) {
        if (stroke_visible) {
          int i = 0;
          for (const auto& ring : s.path_rings) {
            Polyline pl = flatten_ring(ring, tol);
            if (pl.size() >= 2) stroke(kRingSlots + 2 * std::size_t(i), pl, ring.closed);
            ++i;
          }
        }
        break;
      }
      const bool big_ring = std::any_of(s.path_rings.begin(), s.path_rings.end(), [](const PathRing& r) { return r.nodes.size() > 1; });
      if (s.points.size() < 2 && !big_ring) break;
      auto oh = polygon_outline_and_holes(s, tol);
      if (oh.outline.size() > 2) paint_shape_fill(draw, s, oh.outline, oh.holes, to_screen, o.picture);
      if (stroke_visible && oh.outline.size() >= 2) {
        stroke(kStrokeSlot, oh.outline, true);
        std::size_t i = 0;
        for (const auto& h : oh.holes) stroke(kRingSlots + 2 * i++ + 1, h, true);
      }
      break;
    }
    case ShapeKind::Image: {
      auto corners = compute_shape_corners(s);
      if (o.picture) {
        FillMesh m;
        const Vec2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
          ImVec2 p = to_screen(corners[i]);
          m.vertices.push_back({{p.x, p.y}, uvs[i], {255, 255, 255, 255}});
        }
        m.indices = {0, 1, 2, 0, 2, 3};
        add_textured_mesh(draw, m, o.picture);
      } else {
        Polyline quad(corners.begin(), corners.end());
        if (auto m = tessellate_fill(quad, {}, {60, 70, 90, 120})) add_feathered_mesh(draw, map_mesh(std::move(*m), to_screen));
        wd::paint::text_centred(draw, centre, imgui_colour(kMuted), tr(TextKey::missing_image), 12);
      }
      if (stroke_visible) stroke(kStrokeSlot, corners_design(), true);
      break;
    }
    case ShapeKind::CurveArrow: paint_curve_arrow(draw, s, to_screen, o.selected, true); break;
    case ShapeKind::Number: {
      if (solid_flat) fill_screen_polygon(draw, ellipse_points(centre, radii), s.fill_rgba);
      else fill_outline();
      if (stroke_visible) paint_polyline(draw, ellipse_points(centre, radii), true, sw, imgui_colour(s.stroke_rgba));
      if (s.stroke_rgba[3] != 0)
        for (const auto& digit : badge_digit_polygons(s)) {
          Polyline pl(digit.begin(), digit.end());
          fill_path(draw, screen_polyline(pl, to_screen), {}, s.stroke_rgba);
        }
      break;
    }
    case ShapeKind::TextBox: {
      Polyline outline = compute_shape_outline(s);
      if (outline.size() < 3) {
        if (s.fill_rgba[3] != 0) draw->AddRectFilled(min, max, imgui_colour(s.fill_rgba));
        if (stroke_visible) draw->AddRect(min, max, imgui_colour(s.stroke_rgba), 0, 0, sw);
      } else {
        paint_shape_fill(draw, s, outline, {}, to_screen, o.picture);
        if (stroke_visible) stroke(kStrokeSlot, outline, true);
      }
      if (!trim(s.label_text).empty()) {
        const Rgba colour = s.stroke_rgba[3] != 0 ? s.stroke_rgba : kTextFallback;
        ImVec2 cmin(FLT_MAX, FLT_MAX), cmax(-FLT_MAX, -FLT_MAX);
        for (ImVec2 p : corners_screen()) {
          cmin = ImVec2(std::min(cmin.x, p.x), std::min(cmin.y, p.y));
          cmax = ImVec2(std::max(cmax.x, p.x), std::max(cmax.y, p.y));
        }
        draw->PushClipRect(ImVec2(cmin.x - 2, cmin.y - 2), ImVec2(cmax.x + 2, cmax.y + 2), true);
        if (auto glyphs = text_to_paths(s)) {
          for (const auto& glyph : *glyphs) {
            if (glyph.empty() || glyph[0].size() <= 2) continue;
            std::vector<Polyline> holes(glyph.begin() + 1, glyph.end());
            if (auto m = tessellate_fill(glyph[0], holes, colour)) add_feathered_mesh(draw, map_mesh(std::move(*m), to_screen));
          }
        }
        draw->PopClipRect();
      }
      break;
    }
  }
}

// Whether the shape's painting at `zoom` may follow the view: a translucent stroke that may span
// more than kStrokeMostPixels on the screen is covered about what the canvas shows
// (stroke_window), so such a shape is painted every frame, not kept whole at one place. Judged
// with a margin, as the bounds of a path are those of its nodes.
// So is a path's fill that may span more than kFillMostPixels unless its fill build found that
// the tessellator takes its outline (one covered by scanlines is limited to what is shown).
bool follows_view(const ShapeItem& s, float zoom) {
  const Box b = compute_shape_bounds(s);
  const bool filled = s.fill_paint == FillPaint::Solid ? s.fill_rgba[3] != 0 : s.fill_paint != FillPaint::Image;
  if (s.kind == ShapeKind::Polygon && filled && !has_open_ring(s) &&
      !(std::max(b.w, b.h) * zoom * 1.25f <= ink_slate::kFillMostPixels)) {
    const auto it = fill_scans().find(s.id);
    if (it == fill_scans().end() || !(it->second.digest == digest_of(s)) ||
        it->second.state->load(std::memory_order_relaxed) != kFillTessellated)
      return true;
  }
  if (s.stroke_rgba[3] == 0 || s.stroke_rgba[3] == 255 || !(s.stroke_width > 0)) return false;
  const float width = std::max(s.stroke_width * zoom, 1.5f);
  return !((std::max(b.w, b.h) * zoom + 2 * stroke_reach(width)) * 1.25f <= ink_slate::kStrokeMostPixels);
}

// Shapes painted in one draw command without text or pictures are kept whole.
bool keepable(const ShapeItem& s, const PaintOptions& o, float zoom) {
  if (s.id.empty() || s.kind == ShapeKind::Image || follows_view(s, zoom)) return false;
  if (s.fill_paint == FillPaint::Image && o.picture) return false;
  if (s.kind == ShapeKind::TextBox || s.kind == ShapeKind::CurveArrow) return trim(s.label_text).empty();
  return true;
}

ImDrawList& keeping_list() {
  static ImDrawList list(nullptr);
  return list;
}

bool same_settings(const ShapeEntry& e, const ImDrawList* draw, float zoom, bool selected, float fringe) {
  const ImVec2 white = draw->_Data->TexUvWhitePixel;
  const bool same_texture =
      (e.kept && e.plain) || (e.texture == draw->_CmdHeader.TextureId && e.white.x == white.x && e.white.y == white.y);
  return e.zoom == zoom && e.selected == selected && e.fringe == fringe && same_texture && e.flags == draw->Flags &&
         e.fringe_scale == draw->_FringeScale;
}

// Paints the shape at a zero offset into a draw list of its own and keeps what it wrote.
void keep_shape(ShapeEntry& e, const ImDrawList* draw, const ShapeItem& s, float zoom, const PaintOptions& o,
                float fringe) {
  ++g_builds;
  e.painting = ++g_paintings;
  ImDrawList& list = keeping_list();
  list._Data = draw->_Data;
  list._ResetForNewFrame();
  list.Flags = draw->Flags;
  list._FringeScale = draw->_FringeScale;
  list.PushClipRect(ImVec2(-1e7f, -1e7f), ImVec2(1e7f, 1e7f));
  list.PushTextureID(draw->_CmdHeader.TextureId);
  g_keeping_shape = true;
  g_piece_waits = false;
  paint_shape_body(&list, s, ScreenMap{zoom, ImVec2(0, 0)}, o);
  g_keeping_shape = false;
  e.waiting = g_piece_waits;
  // The text of a kept shape never reaches a frame's draw data, so its glyphs are looked for here.
  // A shape without text draws none: its mesh (a gradient's holds tens of thousands of indices,
  // and a new zoom paints every shape again) is not read through for them.
  if (!trim(s.label_text).empty()) fonts::note_missing_glyphs(&list);
  e.digest = digest_of(s);
  e.zoom = zoom;
  e.selected = o.selected;
  e.fringe = fringe;
  e.texture = draw->_CmdHeader.TextureId;
  e.white = draw->_Data->TexUvWhitePixel;
  e.flags = draw->Flags;
  e.fringe_scale = draw->_FringeScale;
  e.kept = list.CmdBuffer.Size == 1 && list._CmdHeader.VtxOffset == 0 && list.VtxBuffer.Size < 60000;
  e.mesh.reset();
  e.given.reset();
  e.plain = false;
  if (!e.kept) return;
  // Made apart from its count, so the entry's weak reference keeps none of the mesh once a run
  // handed it to the GPU.
  std::shared_ptr<KeptMesh> m(new KeptMesh);
  const bool plain = std::all_of(list.VtxBuffer.begin(), list.VtxBuffer.end(), [&](const ImDrawVert& v) {
    return v.uv.x == e.white.x && v.uv.y == e.white.y;
  });
  if (plain) {
    m->plain.reserve(static_cast<std::size_t>(list.VtxBuffer.Size));
    for (const ImDrawVert& v : list.VtxBuffer) m->plain.push_back({v.pos, v.col});
  } else {
    m->vertices.assign(list.VtxBuffer.begin(), list.VtxBuffer.end());
  }
  m->indices.assign(list.IdxBuffer.begin(), list.IdxBuffer.end());
  e.plain = plain;
  e.mesh = std::move(m);
}

// Writes a kept shape moved by `offset`, straight into the draw list's buffers.
void write_kept(ImDrawList* draw, const KeptMesh& m, ImVec2 offset) {
  const int nv = int(m.vertex_count()), ni = int(m.indices.size());
  if (ni == 0 || nv == 0) return;
  draw->PrimReserve(ni, nv);
  ImDrawVert* vw = draw->_VtxWritePtr;
  const ImVec2 white = draw->_Data->TexUvWhitePixel;
  for (const auto& v : m.plain) {
    *vw++ = ImDrawVert{ImVec2(v.pos.x + offset.x, v.pos.y + offset.y), white, v.col};
  }
  for (const ImDrawVert& v : m.vertices) {
    *vw = v;
    vw->pos.x += offset.x;
    vw->pos.y += offset.y;
    ++vw;
  }
  const unsigned base = draw->_VtxCurrentIdx;
  ImDrawIdx* iw = draw->_IdxWritePtr;
  for (ImDrawIdx i : m.indices) *iw++ = ImDrawIdx(base + i);
  draw->_VtxWritePtr = vw;
  draw->_IdxWritePtr = iw;
  draw->_VtxCurrentIdx += unsigned(nv);
}

// The kept entry of a keepable shape, painted again when the shape or the settings changed (and,
// with `with_mesh`, when its mesh went to the GPU with a canvas run and is needed again).
ShapeEntry& shape_entry(const ImDrawList* draw, const ShapeItem& s, float zoom, const PaintOptions& o,
                        bool with_mesh) {
  evict_old_entries();
  const float fringe = fringe_width();
  auto& cache = shape_cache();
  auto it = cache.find(s.id);
  if (it == cache.end()) it = cache.emplace(s.id, ShapeEntry{}).first;
  ShapeEntry& e = it->second;
  if (e.last_frame == 0 || !same_settings(e, draw, zoom, o.selected, fringe) || !(e.digest == digest_of(s)) ||
      (with_mesh && e.kept && !e.held()) || (e.waiting && piece_build_ended(s.id)))
    keep_shape(e, draw, s, zoom, o, fringe);
  e.last_frame = std::max(frame_number(), 1);
  return e;
}

// Shapes a canvas mesh keeps: kept whole, without labels painted over them, and not waiting for a
// fill picture (it may arrive after the mesh was made).
bool canvas_keepable(const ShapeItem& s, const PaintOptions& o, float zoom) {
  return keepable(s, o, zoom) && !s.show_dims && !s.show_geometry && s.fill_paint != FillPaint::Image;
}

// Runs end after a shape whose id hashes to a multiple of this (or at eight times as many shapes),
// so an inserted or removed shape moves the ends of its own run only.
constexpr std::size_t kRunSpread = 256;

bool ends_run(const std::string& id) { return std::hash<std::string>{}(id) % kRunSpread == 0; }

// A run of kept shapes as one mesh, made of the shapes' own kept meshes (shared, not copied): it
// is written out whole only for its upload to the GPU.
class RunSource : public wd::mesh::MeshSource {
 public:
  RunSource(std::vector<std::shared_ptr<const KeptMesh>> parts, ImVec2 white) : parts_(std::move(parts)), white_(white) {
    for (const auto& p : parts_) {
      vertices_ += p->vertex_count(), indices_ += p->indices.size();
      plain_ = plain_ && p->is_plain();
    }
  }
  std::size_t vertex_count() const override { return vertices_; }
  std::size_t index_count() const override { return indices_; }
  void write(ImDrawVert* vw, std::uint32_t* iw) const override {
    std::uint32_t base = 0;
    for (const auto& p : parts_) {
      for (const auto& v : p->plain) *vw++ = ImDrawVert{v.pos, white_, v.col};
      vw = std::copy(p->vertices.begin(), p->vertices.end(), vw);
      base = write_indices(*p, base, iw);
    }
  }
  bool plain() const override { return plain_; }
  void write_plain(wd::mesh::PlainVertex* vw, std::uint32_t* iw) const override {
    std::uint32_t base = 0;
    for (const auto& p : parts_) {
      vw = std::copy(p->plain.begin(), p->plain.end(), vw);
      base = write_indices(*p, base, iw);
    }
  }

 private:
  static std::uint32_t write_indices(const KeptMesh& p, std::uint32_t base, std::uint32_t*& iw) {
    for (ImDrawIdx i : p.indices) *iw++ = base + i;
    return base + static_cast<std::uint32_t>(p.vertex_count());
  }
  std::vector<std::shared_ptr<const KeptMesh>> parts_;
  ImVec2 white_;  // the white pixel of plain parts written out whole (a read, not the GPU's copy)
  std::size_t vertices_ = 0, indices_ = 0;
  bool plain_ = true;
};

bool overlaps(const Box& a, const Box& b) {
  return a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;
}
bool contains(const Box& outer, const Box& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

}  // namespace

void paint_shape(ImDrawList* draw, const ShapeItem& s, const ScreenMap& to_screen, const PaintOptions& o) {
  if (!keepable(s, o, to_screen.zoom)) {
    paint_shape_body(draw, s, to_screen, o);
  } else {
    ShapeEntry& e = shape_entry(draw, s, to_screen.zoom, o, true);
    if (e.kept) {
      if (!e.mesh) e.mesh = e.held();  // painted each frame from here on: held by the entry again
      write_kept(draw, *e.mesh, to_screen.offset);
    } else {
      paint_shape_body(draw, s, to_screen, o);
    }
  }
  if (s.show_dims || s.show_geometry) {
    const float zoom = to_screen.zoom;
    const ImVec2 min = to_screen({s.x + std::min(s.w, 0.0f), s.y + std::min(s.h, 0.0f)});
    const ImVec2 max(min.x + zoom * norm_side(s.w), min.y + zoom * norm_side(s.h));
    paint_overlays(draw, s, min, max, o);
  }
}

// ---- pieces built by jobs ----

MeshJobScope::MeshJobScope(jobs::JobRunner& runner) : previous_(g_mesh_runner) { g_mesh_runner = &runner; }
MeshJobScope::~MeshJobScope() {
  start_deferred_batches();
  g_mesh_runner = previous_;
}

std::size_t mesh_jobs_running() {
  std::size_t n = g_pending_pieces.size();
  for (const auto& [id, slots] : deferred_pieces())
    n += static_cast<std::size_t>(
        std::count_if(slots.begin(), slots.end(), [](const auto& d) { return d && d->batch && d->batch->job.running(); }));
  for (const auto& [id, slots] : piece_builds())
    for (const PieceBuild& b : slots) n += b.jobs_running();
  return n;
}

// ---- canvas mesh ----

std::size_t canvas_mesh_builds() { return static_cast<std::size_t>(g_canvas_build_ids); }

float canvas_paint_margin(const ShapeItem& s, float zoom) { return 24 / std::max(zoom, 0.0001f) + s.stroke_width; }

bool CanvasMesh::current(std::uint64_t key, const Box& visible, const ImDrawList* draw) const {
  if (!valid_ || key != key_ || !contains(region_, visible)) return false;
  // A shape painted without a piece that was still being built is painted again once it is.
  if (std::any_of(waiting_.begin(), waiting_.end(), [](const std::string& id) { return piece_build_ended(id); }))
    return false;
  // Runs with uvs of their own were painted for the atlas of then; plain runs take the current one.
  const bool textured = std::any_of(segments_.begin(), segments_.end(), [](const Segment& seg) { return seg.textured; });
  return !textured || !draw ||
         (draw->_CmdHeader.TextureId == texture_ && draw->_Data->TexUvWhitePixel.x == white_.x &&
          draw->_Data->TexUvWhitePixel.y == white_.y);
}

// A painting of the meshes under way, over several frames.
struct CanvasMesh::Building {
  std::uint64_t key = 0;
  Box region;
  float zoom = 0;
  std::size_t split = SIZE_MAX;
  std::size_t next = 0;  // the shape to paint on from
  std::vector<Segment> before;  // the segments of the meshes before, their runs kept when unchanged
  std::unordered_map<const void*, std::size_t> before_runs;  // by the first kept mesh
  std::vector<Segment> segments;
  std::vector<std::string> waiting;
  std::vector<std::pair<void*, std::size_t>> run;  // the run under way: entries and shape indices
  std::vector<std::shared_ptr<const KeptMesh>> run_parts;  // its meshes, as far as they are painted
  bool run_checked = false;  // whether the run was compared with those before
  // Where the shape `next` stands: taken into the run or as a direct shape, and whether the run
  // ends with it.
  bool taken = false, taken_any = false, direct = false, ends = false, split_done = false;
  std::size_t split_segment = SIZE_MAX;
  std::uint64_t build_id = 0;
};

std::optional<Box> CanvasMesh::building_region(std::uint64_t key) const {
  if (!building_ || building_->key != key) return std::nullopt;
  return building_->region;
}

bool CanvasMesh::rebuild(const ImDrawList* draw, std::uint64_t key, const Box& region, float zoom,
                         const std::vector<CanvasShape>& shapes, std::size_t split,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  g_live_canvas_frame = std::max(frame_number(), 1);
  if (!building_ || building_->key != key || building_->zoom != zoom || building_->split != split ||
      !(building_->region.x == region.x && building_->region.y == region.y && building_->region.w == region.w &&
        building_->region.h == region.h)) {
    // A new painting: runs made before (and by a painting given up) are kept when they hold the
    // same paintings of the same shapes.
    auto b = std::make_shared<Building>();
    b->key = key, b->region = region, b->zoom = zoom, b->split = split;
    b->build_id = ++g_canvas_build_ids;
    if (building_) {
      b->before = std::move(building_->before);
      for (Segment& seg : building_->segments) b->before.push_back(std::move(seg));
    }
    for (Segment& seg : segments_) b->before.push_back(std::move(seg));
    segments_.clear();
    waiting_.clear();
    valid_ = false;
    for (std::size_t i = 0; i < b->before.size(); ++i)
      if (b->before[i].run && !b->before[i].parts.empty()) b->before_runs.emplace(b->before[i].parts.front().first, i);
    building_ = std::move(b);
  }
  Building& b = *building_;
  build_id_ = b.build_id;
  g_live_canvas_build = build_id_;
  std::vector<Segment>& before = b.before;
  const float fringe = fringe_width();
  auto late = [&] { return deadline && std::chrono::steady_clock::now() >= *deadline; };
  // Ends the run under way; false when the deadline came first (the next call goes on with it).
  auto end_run = [&]() -> bool {
    if (b.run.empty()) return true;
    if (!b.run_checked) {
      b.run_checked = true;
      std::vector<std::pair<const void*, std::uint64_t>> parts;
      for (const auto& [e, i] : b.run) parts.emplace_back(e, static_cast<ShapeEntry*>(e)->painting);
      const auto it = b.before_runs.find(b.run.front().first);
      if (it != b.before_runs.end() && before[it->second].run && before[it->second].parts == parts) {
        const bool waits = std::any_of(b.run.begin(), b.run.end(),
                                       [](const auto& ri) { return static_cast<ShapeEntry*>(ri.first)->waiting; });
        Segment seg;
        seg.parts = std::move(parts);
        seg.run = std::move(before[it->second].run);
        seg.textured = before[it->second].textured;
        seg.spans = std::move(before[it->second].spans);
        if (waits) seg.held = std::move(before[it->second].held);
        for (const auto& [p, i] : b.run) {
          auto* e = static_cast<ShapeEntry*>(p);
          if (e->mesh) e->given = e->mesh, e->mesh.reset();
        }
        b.segments.push_back(std::move(seg));
        b.run.clear();
        b.run_checked = false;
        return true;
      }
      b.run_parts.clear();
    }
    // The run holds its shapes' meshes until it goes to the GPU; the entries only know where
    // they are. A mesh already gone with an earlier run is painted again.
    while (b.run_parts.size() < b.run.size()) {
      const auto [p, i] = b.run[b.run_parts.size()];
      auto* e = static_cast<ShapeEntry*>(p);
      const CanvasShape& c = shapes[i];
      std::shared_ptr<const KeptMesh> m = e->held();
      if (!m) {
        if (late()) return false;
        keep_shape(*e, draw, *c.shape, zoom, c.options, fringe);
        if (e->waiting) b.waiting.push_back(c.shape->id);
        m = e->mesh;
      }
      e->given = m;
      e->mesh.reset();
      b.run_parts.push_back(std::move(m));
    }
    Segment seg;
    const bool waits = std::any_of(b.run.begin(), b.run.end(),
                                   [](const auto& ri) { return static_cast<ShapeEntry*>(ri.first)->waiting; });
    for (const auto& [p, i] : b.run) seg.parts.emplace_back(p, static_cast<ShapeEntry*>(p)->painting);
    std::size_t end = 0;
    for (std::size_t k = 0; k < b.run.size(); ++k) {
      const ShapeItem& s = *shapes[b.run[k].second].shape;
      const Box bounds = compute_shape_bounds(s);
      const float m = canvas_paint_margin(s, zoom);
      end += b.run_parts[k]->indices.size();
      seg.spans.push_back({Box{bounds.x - m, bounds.y - m, bounds.w + 2 * m, bounds.h + 2 * m}, end});
    }
    std::vector<std::shared_ptr<const KeptMesh>> parts = std::move(b.run_parts);
    b.run_parts.clear();
    seg.run = std::make_unique<wd::mesh::CachedMesh>();
    seg.textured = !std::all_of(parts.begin(), parts.end(), [](const auto& m) { return m->is_plain(); });
    if (waits) seg.held.assign(parts.begin(), parts.end());
    seg.run->assign(std::make_shared<RunSource>(std::move(parts), draw->_Data->TexUvWhitePixel),
                    draw->_CmdHeader.TextureId);
    b.segments.push_back(std::move(seg));
    b.run.clear();
    b.run_checked = false;
    return true;
  };
  // Within the deadline, checked between shapes and between the shapes a run paints again.
  while (b.next < shapes.size()) {
    const std::size_t i = b.next;
    const CanvasShape& c = shapes[i];
    if (i == split && !b.split_done) {
      if (!end_run()) return false;
      b.split_segment = b.segments.size();
      b.split_done = true;
    }
    if (!b.taken) {
      if (b.taken_any && late()) return false;
      b.taken = b.taken_any = true;
      const ShapeItem& s = *c.shape;
      b.direct = true;
      if (canvas_keepable(s, c.options, zoom)) {
        ShapeEntry& e = shape_entry(draw, s, zoom, c.options, false);
        if (e.waiting) b.waiting.push_back(s.id);
        if (e.kept) {
          e.canvas_build = build_id_;
          b.run.emplace_back(&e, i);
          b.direct = false;
          b.ends = ends_run(s.id) || b.run.size() >= 8 * kRunSpread;
        }
      }
      if (b.direct) b.ends = true;
    }
    if (b.ends) {
      if (!end_run()) return false;
      b.ends = false;
    }
    if (b.direct) {
      const ShapeItem& s = *c.shape;
      Segment seg;
      seg.direct = s;
      const Box bounds = compute_shape_bounds(s);
      const float m = canvas_paint_margin(s, zoom);
      seg.bounds = Box{bounds.x - m, bounds.y - m, bounds.w + 2 * m, bounds.h + 2 * m};
      b.segments.push_back(std::move(seg));
      b.direct = false;
    }
    b.taken = false;
    ++b.next;
  }
  if (!end_run()) return false;
  segments_ = std::move(b.segments);
  waiting_ = std::move(b.waiting);
  split_segment_ = b.split_segment == SIZE_MAX ? segments_.size() : b.split_segment;
  building_.reset();
  key_ = key;
  region_ = region;
  texture_ = draw->_CmdHeader.TextureId;
  white_ = draw->_Data->TexUvWhitePixel;
  valid_ = true;
  return true;
}

bool CanvasMesh::draw(ImDrawList* draw, const ScreenMap& to_screen, const Box& visible,
                      const std::function<PaintOptions(const ShapeItem&)>& options) const {
  g_live_canvas_build = build_id_;
  g_live_canvas_frame = std::max(frame_number(), 1);
  bool whole = true;
  for (const Segment& seg : segments_) {
    if (seg.run) {
      seg.run->draw(draw, to_screen.offset);
    } else if (overlaps(seg.bounds, visible)) {
      g_piece_waits = false;
      paint_shape(draw, seg.direct, to_screen, options(seg.direct));
      whole = whole && !g_piece_waits;
      if (const auto it = shape_cache().find(seg.direct.id); it != shape_cache().end() && it->second.waiting)
        whole = false;
    }
  }
  g_piece_waits = false;
  return whole;
}

CanvasMesh::Cost CanvasMesh::cost_within(const Box& region, float zoom) const {
  Cost cost;
  auto covered = [&](const Box& b) {
    const float w = std::min(b.x + b.w, region.x + region.w) - std::max(b.x, region.x);
    const float h = std::min(b.y + b.h, region.y + region.h) - std::max(b.y, region.y);
    return w > 0 && h > 0 ? double(w) * double(h) * double(zoom) * double(zoom) : 0.0;
  };
  for (const Segment& seg : segments_) {
    if (seg.run) {
      std::size_t from = 0;
      for (const auto& [bounds, end] : seg.spans) {
        if (overlaps(bounds, region)) cost.indices += end - from, cost.pixels += covered(bounds);
        from = end;
      }
    } else if (overlaps(seg.bounds, region)) {
      cost.pixels += covered(seg.bounds);
    }
  }
  return cost;
}

bool CanvasMesh::draw_within(ImDrawList* draw, const ScreenMap& to_screen, const Box& region,
                             const std::function<PaintOptions(const ShapeItem&)>& options) const {
  g_live_canvas_build = build_id_;
  g_live_canvas_frame = std::max(frame_number(), 1);
  bool whole = true;
  for (const Segment& seg : segments_) {
    if (seg.run) {
      // Neighbouring shapes there are drawn by one range.
      std::size_t from = 0, first = 0, count = 0;
      for (const auto& [bounds, end] : seg.spans) {
        if (overlaps(bounds, region)) {
          if (count > 0 && first + count == from) count += end - from;
          else {
            if (count > 0) seg.run->draw_range(draw, to_screen.offset, first, count);
            first = from, count = end - from;
          }
        }
        from = end;
      }
      if (count > 0) seg.run->draw_range(draw, to_screen.offset, first, count);
    } else if (overlaps(seg.bounds, region)) {
      g_piece_waits = false;
      paint_shape(draw, seg.direct, to_screen, options(seg.direct));
      whole = whole && !g_piece_waits;
      if (const auto it = shape_cache().find(seg.direct.id); it != shape_cache().end() && it->second.waiting)
        whole = false;
    }
  }
  g_piece_waits = false;
  return whole;
}

bool CanvasMesh::draw_part(ImDrawList* draw, const ScreenMap& to_screen, const Box& visible,
                           const std::function<PaintOptions(const ShapeItem&)>& options, Cursor& at,
                           std::size_t budget, std::size_t end) const {
  g_live_canvas_build = build_id_;
  g_live_canvas_frame = std::max(frame_number(), 1);
  std::size_t spent = 0;
  end = std::min(end, segments_.size());
  for (; at.segment < end; ++at.segment, at.index = 0) {
    if (spent >= budget) break;
    const Segment& seg = segments_[at.segment];
    if (seg.run) {
      const std::size_t total = seg.run->index_count();
      const std::size_t n = std::min(total - std::min(at.index, total), std::max<std::size_t>(3, budget - spent));
      seg.run->draw_range(draw, to_screen.offset, at.index, n);
      spent += n - n % 3;
      at.index += n - n % 3;
      if (at.index < total) break;  // the budget ends inside the run
    } else if (overlaps(seg.bounds, visible)) {
      const int before = draw->IdxBuffer.Size;
      g_piece_waits = false;
      paint_shape(draw, seg.direct, to_screen, options(seg.direct));
      at.whole = at.whole && !g_piece_waits;
      if (const auto it = shape_cache().find(seg.direct.id); it != shape_cache().end() && it->second.waiting)
        at.whole = false;
      spent += static_cast<std::size_t>(std::max(draw->IdxBuffer.Size - before, 1));
    }
  }
  g_piece_waits = false;
  at.drawn = spent;
  return at.segment >= end;
}

std::uint64_t CanvasMesh::direct_key(const Box& visible,
                                     const std::function<PaintOptions(const ShapeItem&)>& options) const {
  Hasher h;
  for (const Segment& seg : segments_) {
    if (seg.run || !overlaps(seg.bounds, visible)) continue;
    const PaintOptions o = options(seg.direct);
    h.u(reinterpret_cast<std::uintptr_t>(o.picture)), h.u(o.selected);
  }
  return h.h;
}

void CanvasMesh::clear() {
  segments_.clear();
  waiting_.clear();
  building_.reset();
  valid_ = false;
}

std::size_t CanvasMesh::runs() const {
  return static_cast<std::size_t>(std::count_if(segments_.begin(), segments_.end(), [](const Segment& s) { return s.run != nullptr; }));
}
std::size_t CanvasMesh::direct_shapes() const { return segments_.size() - runs(); }
const wd::mesh::MeshData* CanvasMesh::run_data(std::size_t i) const {
  for (const Segment& seg : segments_)
    if (seg.run && i-- == 0) return &seg.run->data();
  return nullptr;
}

}  // namespace wd::panels::ink
