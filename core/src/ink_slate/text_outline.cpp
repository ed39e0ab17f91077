/*
 * Turns a shape's label into flattened glyph polygons and remembers the result per shape. A
 * request first checks the cache under its own lock; on a miss it wraps the text, loads each
 * character's glyph in font units through FreeType, flattens the curves into polylines and rotates
 * the points about the box centre. Measuring and drawing share one process-wide face set, so
 * wrapping uses the same advances that later move the pen. The face lock and the cache lock are
 * never held together: layout runs between two separate cache sections.
 */
#include "ink_slate/text_outline.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include "common/font_files.hpp"
#include "common/text.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {

constexpr float kMargin = 8;

// ---- faces ----

struct Face {
  // Ascender and descender are in this face's font units, with the descender normally negative, so
  // the span adds the two heights. The floor keeps the divisions by it finite.
  FT_Face face = nullptr;
  float ascender = 0;
  float descender = 0;
  float span() const { return std::max(ascender - descender, 0.0001f); }
};

// FreeType faces are not safe to use from two threads at once: `use` guards every call on them.
// It is never the cache's lock.
struct FaceSet {
  FT_Library library = nullptr;
  // FreeType reads a memory face from the caller's buffer without copying it, so these bytes must
  // outlive the faces.
  std::vector<font_files::FileBytes> bytes;  // kept alive for the faces
  std::vector<Face> faces;
  std::mutex use;
};

FaceSet& face_set() {
  // Static initialisation runs once even when several threads arrive together, so loading needs no
  // lock. If FreeType fails to start, the set stays empty: advances fall back to half the size and
  // no glyph is drawn.
  static FaceSet* set = [] {
    auto* s = new FaceSet();  // lives for the run: export threads may still use it at exit
    if (FT_Init_FreeType(&s->library) != 0) return s;
    std::vector<font_files::RasterFont> fonts;
    for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"})
      if (auto bytes = font_files::read_whole_file(path)) fonts.push_back({std::move(bytes), 0, path});
    for (auto& f : font_files::script_fallback_fonts()) fonts.push_back(std::move(f));
    for (auto& f : fonts) {
      FT_Face face = nullptr;
      if (FT_New_Memory_Face(s->library, f.bytes->data(), FT_Long(f.bytes->size()), FT_Long(f.index), &face) != 0)
        continue;
      // Layout needs unscaled outlines, which a bitmap-only face can't supply.
      if (!FT_IS_SCALABLE(face)) {
        FT_Done_Face(face);
        continue;
      }
      s->bytes.push_back(f.bytes);
      s->faces.push_back({face, float(face->ascender), float(face->descender)});
    }
    return s;
  }();
  return *set;
}

struct GlyphRef {
  const Face* face = nullptr;
  FT_UInt index = 0;
};

// Under `use`.
GlyphRef find_glyph_locked(FaceSet& set, char32_t ch) {
  // Order decides which face wins. Index 0 is FreeType's "missing glyph", so the search goes on to
  // the next face. The returned pointer stays valid because the vector isn't changed after
  // loading.
  for (const Face& f : set.faces) {
    const FT_UInt gi = FT_Get_Char_Index(f.face, FT_ULong(ch));
    if (gi != 0) return {&f, gi};
  }
  return {};
}

// Needs `use` held, as it overwrites the face's glyph slot. The size covers ascender to descender,
// not the em: with ascender 1900 and descender -500, size 24 gives 0.01 pixels per unit, so an
// advance of 1200 becomes 12 pixels.
float advance_locked(FaceSet& set, char32_t ch, float size) {
  GlyphRef g = find_glyph_locked(set, ch);
  if (!g.face) return 0.5f * size;
  if (FT_Load_Glyph(g.face->face, g.index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
    return 0.5f * size;
  return float(g.face->face->glyph->advance.x) * size / g.face->span();
}


std::u32string trim_end(std::u32string s) {
  while (!s.empty() && is_white_space(s.back())) s.pop_back();
  return s;
}

// ---- outlines ----

float seg_distance(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 ab = b - a;
  const float len2 = length_sq(ab);
  // A curve may end where it began; this avoids dividing by a zero length.
  if (len2 <= 1e-12f) return distance(p, a);
  const float t = std::clamp(dot(p - a, ab) / len2, 0.0f, 1.0f);
  return distance(p, a + ab * t);
}

// Halves the curve until its control point lies within `tol` of the chord. Only end points are
// appended, so the caller must already have pushed `p0`. The depth limit caps one curve at 512
// segments.
void flatten_quad(Vec2 p0, Vec2 c, Vec2 p1, float tol, int depth, Polyline& out) {
  if (seg_distance(c, p0, p1) <= tol || depth >= 9) {
    out.push_back(p1);
    return;
  }
  const Vec2 a = lerp(p0, c, 0.5f), b = lerp(c, p1, 0.5f), m = lerp(a, b, 0.5f);
  flatten_quad(p0, a, m, tol, depth + 1, out);
  flatten_quad(m, b, p1, tol, depth + 1, out);
}

void flatten_cubic_curve(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p1, float tol, int depth, Polyline& out) {
  // Both control points must be near the chord, since an S-shaped curve can have one close and the
  // other far off.
  if (std::max(seg_distance(c1, p0, p1), seg_distance(c2, p0, p1)) <= tol || depth >= 9) {
    out.push_back(p1);
    return;
  }
  const Vec2 a = lerp(p0, c1, 0.5f), b = lerp(c1, c2, 0.5f), c = lerp(c2, p1, 0.5f);
  const Vec2 d = lerp(a, b, 0.5f), e = lerp(b, c, 0.5f), m = lerp(d, e, 0.5f);
  flatten_cubic_curve(p0, a, d, m, tol, depth + 1, out);
  flatten_cubic_curve(m, e, c, p1, tol, depth + 1, out);
}

// Collects one glyph's contours while FreeType walks its outline. `k` is pixels per font unit, and
// `map` flips y because font y grows upwards and artboard y downwards.
struct Builder {
  Vec2 pen;
  float baseline = 0;
  float k = 1;
  float tol = 0.3f;
  Vec2 last;
  Polyline current;
  std::vector<Polyline> contours;

  Vec2 map(const FT_Vector* v) const { return {pen.x + float(v->x) * k, baseline - float(v->y) * k}; }
  void finish() {
    // Fewer than three points enclose no area. The clear also puts the moved-from vector back into
    // a known empty state.
    if (current.size() >= 3) contours.push_back(std::move(current));
    current.clear();
  }
  // A segment from `start`: continues the contour when it starts where the contour ends.
  void begin_segment(Vec2 start) {
    // The limit is a squared distance: 0.04 means 0.2 pixels.
    if (!current.empty() && length_sq(start - current.back()) <= 0.04f) return;
    finish();
    current.push_back(start);
  }
};

// Only records the position; the contour is opened by the first segment that follows. As in the
// other callbacks, returning 0 tells FreeType to continue.
int on_move(const FT_Vector* to, void* user) {
  auto* b = static_cast<Builder*>(user);
  b->last = b->map(to);
  return 0;
}
int on_line(const FT_Vector* to, void* user) {
  auto* b = static_cast<Builder*>(user);
  b->begin_segment(b->last);
  b->last = b->map(to);
  b->current.push_back(b->last);
  return 0;
}
int on_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* b = static_cast<Builder*>(user);
  b->begin_segment(b->last);
  const Vec2 end = b->map(to);
  flatten_quad(b->last, b->map(control), end, b->tol, 0, b->current);
  b->last = end;
  return 0;
}
int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* b = static_cast<Builder*>(user);
  b->begin_segment(b->last);
  const Vec2 end = b->map(to);
  flatten_cubic_curve(b->last, b->map(c1), b->map(c2), end, b->tol, 0, b->current);
  b->last = end;
  return 0;
}

std::shared_ptr<const TextOutlines> lay_out(const ShapeItem& s) {
  auto out = std::make_shared<TextOutlines>();
  // A box dragged backwards has a negative size and is normalised here: x 100 with w -40 becomes
  // x0 60 and width 40.
  const float x0 = s.w < 0 ? s.x + s.w : s.x, y0 = s.h < 0 ? s.y + s.h : s.y;
  const float bw = std::max(std::fabs(s.w), 1.0f), bh = std::max(std::fabs(s.h), 1.0f);
  const float size = std::isfinite(s.label_size) ? std::max(s.label_size, 8.0f) : 8.0f;
  bool blank = true;
  {
    std::string_view t = s.label_text;
    for (std::size_t pos = 0; pos < t.size() && blank;) blank = is_white_space(utf8_next(t, pos));
  }
  // The comparisons are negated so that a NaN width or height is rejected too. The result is then
  // an empty list, not a null pointer.
  if (blank || !(bw >= 4) || !(bh >= 4) || !std::isfinite(x0) || !std::isfinite(y0)) return out;

  FaceSet& set = face_set();
  // Held for the whole layout, because the outline being decomposed lives in the face's glyph
  // slot. Code below must use the `_locked` helpers; `glyph_advance` would lock the same mutex
  // again.
  std::lock_guard lock(set.use);
  float line_height = 1.2f * size, ascent = 0.8f * size;
  if (!set.faces.empty()) {
    const Face& first = set.faces.front();
    line_height = 1.05f * size;
    ascent = size * first.ascender / first.span();
  }
  // Takes off both 8-pixel margins, so a 100-pixel box wraps at 84. The floor keeps the width
  // positive in very narrow boxes.
  const float wrap = std::max(bw - 16, 0.5f * size);
  const auto lines = wrap_label_lines(s.label_text, wrap, [&](char32_t c) { return advance_locked(set, c, size); });
  // Larger text tolerates coarser curves: size 10 gives 0.3 pixels, and from about size 27 the 0.8
  // cap applies.
  const float tol = std::clamp(0.03f * size, 0.15f, 0.8f);
  const FT_Outline_Funcs funcs{on_move, on_line, on_conic, on_cubic, 0, 0};
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const float baseline = y0 + 8 + ascent + float(k) * line_height;
    // Drops this line and all later ones once a baseline comes within 2 pixels of the bottom. With
    // ascent 19, line height 25.2 and box height 60, baselines fall at 27, 52.2 and 77.4 against a
    // limit of 58, so two lines are drawn.
    if (baseline > y0 + bh - 2) break;
    float pen = x0 + 8;
    for (char32_t ch : lines[k]) {
      const float adv = advance_locked(set, ch, size);
      GlyphRef g = is_white_space(ch) ? GlyphRef{} : find_glyph_locked(set, ch);
      if (g.face && FT_Load_Glyph(g.face->face, g.index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
          g.face->face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        Builder b;
        b.pen = {pen, 0};
        b.baseline = baseline;
        b.k = size / g.face->span();
        b.tol = tol;
        FT_Outline_Decompose(&g.face->face->glyph->outline, &funcs, &b);
        b.finish();
        // A glyph's contours stay together in one entry, so holes remain with their outer edge.
        // Characters that draw nothing add no entry, so entries don't match characters by index.
        if (!b.contours.empty()) out->push_back(std::move(b.contours));
      }
      pen += adv;
    }
  }
  if (std::fabs(s.rotation) > 0.000001f) {
    const Vec2 c{x0 + bw / 2, y0 + bh / 2};
    for (auto& glyph : *out)
      for (auto& contour : glyph)
        for (auto& p : contour) p = rotate_about(p, c, s.rotation);
  }
  return out;
}

// ---- cache ----

std::uint64_t input_hash(const ShapeItem& s) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  mix(s.label_text.data(), s.label_text.size());
  for (float f : {s.label_size, s.x, s.y, s.w, s.h, s.rotation}) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    mix(&bits, sizeof bits);
  }
  return h;
}

struct CacheEntry {
  // Repeated from the map key so that eviction from the list's tail can find the map entry.
  std::string id;
  std::uint64_t hash = 0;
  std::shared_ptr<const TextOutlines> result;
};

struct Cache {
  std::mutex mutex;
  std::list<CacheEntry> order;  // most recently used first
  // List iterators survive splicing and changes to other nodes, so they can be stored here. Both
  // containers change together under `mutex`.
  std::unordered_map<std::string, std::list<CacheEntry>::iterator> by_id;
};

Cache& cache() {
  static Cache* c = new Cache();
  return *c;
}

}  // namespace

std::vector<std::u32string> wrap_label_lines(std::string_view text, float wrap_width,
                                             const std::function<float(char32_t)>& advance) {
  std::vector<std::u32string> out;
  std::vector<std::u32string> paragraphs(1);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8_next(text, pos);
    if (c == U'\n') paragraphs.emplace_back();
    else paragraphs.back() += c;
  }
  for (const auto& para : paragraphs) {
    const std::size_t before = out.size();
    std::u32string line;
    float width = 0;
    auto measure = [&](const std::u32string& s) {
      float w = 0;
      for (char32_t c : s) w += advance(c);
      return w;
    };
    for (char32_t c : para) {
      const float a = advance(c);
      // The empty check lets a character wider than the whole line still take a line of its own.
      // With advances of 10 and a wrap width of 50, "ab cdef" overflows at "e": "ab" is emitted,
      // "cd" is carried over with width 20, and the second line becomes "cdef".
      if (!line.empty() && width + a > wrap_width) {
        std::size_t last_space = std::u32string::npos;
        for (std::size_t i = line.size(); i-- > 0;)
          if (is_white_space(line[i])) {
            last_space = i;
            break;
          }
        if (last_space != std::u32string::npos) {
          std::u32string head = trim_end(line.substr(0, last_space + 1));
          if (!head.empty()) out.push_back(std::move(head));
          line = line.substr(last_space + 1);
          width = measure(line);
        } else {
          out.push_back(std::move(line));
          line.clear();
          width = 0;
        }
      }
      line += c;
      width += a;
    }
    std::u32string tail = trim_end(std::move(line));
    if (!tail.empty()) out.push_back(std::move(tail));
    // Keeps a blank paragraph as a line, so the text below it stays at its proper height.
    if (out.size() == before) out.emplace_back();
  }
  return out;
}

float glyph_advance(char32_t ch, float size) {
  FaceSet& set = face_set();
  std::lock_guard lock(set.use);
  return advance_locked(set, ch, size);
}

bool has_glyph(char32_t ch) {
  FaceSet& set = face_set();
  std::lock_guard lock(set.use);
  return find_glyph_locked(set, ch).face != nullptr;
}

std::size_t outline_face_count() {
  FaceSet& set = face_set();
  std::lock_guard lock(set.use);
  return set.faces.size();
}

std::size_t text_outline_cache_size() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.order.size();
}

std::shared_ptr<const TextOutlines> outline_label_text(const ShapeItem& s) {
  const std::uint64_t h = input_hash(s);
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.by_id.find(s.id); it != c.by_id.end() && it->second->hash == h) {
      // Moves the node to the front without copying it or invalidating the stored iterator.
      c.order.splice(c.order.begin(), c.order, it->second);
      return it->second->result;
    }
  }
  // Runs without the cache lock, so a slow layout doesn't hold up hits on other threads. Two
  // threads may therefore lay out the same shape at once.
  auto result = lay_out(s);
  std::lock_guard lock(c.mutex);
  // Looked up again because the map may have changed during layout. Removing the old entry keeps
  // one per id, whether it came from an earlier state of the shape or from another thread.
  if (auto it = c.by_id.find(s.id); it != c.by_id.end()) {
    c.order.erase(it->second);
    c.by_id.erase(it);
  }
  c.order.push_front({s.id, h, result});
  c.by_id[s.id] = c.order.begin();
  while (c.order.size() > kTextOutlineCacheLimit) {
    // The map entry goes first, since the id is read from the node about to be destroyed. Callers
    // that still hold an evicted result keep it alive through their shared pointer.
    c.by_id.erase(c.order.back().id);
    c.order.pop_back();
  }
  return result;
}

}  // namespace wd::ink_slate
