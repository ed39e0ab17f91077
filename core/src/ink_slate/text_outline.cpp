// The default text outliner: a text box's label laid out with FreeType in a system sans-serif
// font and returned as glyph outlines (closed polylines in artboard coordinates). The canvas side
// may install its own outliner with `set_text_outliner`; until then this one serves.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

#include "common/text.hpp"
#include "ink_slate/svg.hpp"

namespace wd::ink_slate {

namespace {

constexpr float kPadding = 8;
constexpr float kLineHeight = 1.25f;
constexpr std::size_t kCacheLimit = 512;

const char* const kFontCandidates[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "C:\\Windows\\Fonts\\segoeui.ttf",
    "C:\\Windows\\Fonts\\arial.ttf",
};

using CacheKey = std::tuple<std::string, float, float, float, float, float, float>;

// FreeType's library and face are not thread-safe: one guard serves both and the cache.
struct Outliner {
  std::mutex mutex;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  bool tried = false;
  std::map<CacheKey, std::shared_ptr<const TextOutlines>> cache;

  bool ready() {
    if (tried) return face != nullptr;
    tried = true;
    if (FT_Init_FreeType(&library) != 0) return false;
    std::error_code ec;
    for (const char* path : kFontCandidates)
      if (std::filesystem::exists(path, ec) && FT_New_Face(library, path, 0, &face) == 0) return true;
    face = nullptr;
    return false;
  }
};

Outliner& outliner() {
  static Outliner* o = new Outliner();  // lives for the whole run; save threads may use it late
  return *o;
}

struct Decompose {
  Vec2 origin;
  std::vector<Polyline>* contours;
  Vec2 last;
  Vec2 map(const FT_Vector* v) const {
    return {origin.x + static_cast<float>(v->x) / 64.0f, origin.y - static_cast<float>(v->y) / 64.0f};
  }
};

int move_to(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  d->contours->emplace_back();
  d->last = d->map(to);
  d->contours->back().push_back(d->last);
  return 0;
}

int line_to(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  if (d->contours->empty()) d->contours->emplace_back();
  d->last = d->map(to);
  d->contours->back().push_back(d->last);
  return 0;
}

void add_cubic(Decompose* d, Vec2 c1, Vec2 c2, Vec2 end) {
  if (d->contours->empty()) d->contours->emplace_back();
  Polyline& out = d->contours->back();
  Polyline piece;
  flatten_cubic(d->last, c1, c2, end, 0.1f, 0, piece);
  if (!piece.empty()) piece.erase(piece.begin());  // the start is already there
  out.insert(out.end(), piece.begin(), piece.end());
  out.push_back(end);
  d->last = end;
}

int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  add_cubic(d, d->map(c1), d->map(c2), d->map(to));
  return 0;
}

int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  Vec2 c = d->map(control), end = d->map(to);
  // A quadratic raised to a cubic.
  add_cubic(d, d->last + (c - d->last) * (2.0f / 3.0f), end + (c - end) * (2.0f / 3.0f), end);
  return 0;
}

float advance_of(FT_Face face, char32_t ch) {
  if (FT_Load_Char(face, ch, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return 0;
  return static_cast<float>(face->glyph->advance.x) / 64.0f;
}

std::shared_ptr<const TextOutlines> lay_out(Outliner& o, const ShapeItem& s) {
  auto out = std::make_shared<TextOutlines>();
  float size = std::isfinite(s.label_size) ? std::clamp(s.label_size, 1.0f, 512.0f) : 14.0f;
  if (FT_Set_Char_Size(o.face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72) != 0) return out;
  Box box = normalized_box(s);
  float max_w = std::max(box.w - 2 * kPadding, size);
  float ascender = static_cast<float>(o.face->size->metrics.ascender) / 64.0f;

  // Break into lines: explicit line breaks, then words wrapped at the box width.
  std::vector<std::u32string> lines(1);
  std::u32string word;
  float line_w = 0, word_w = 0;
  auto flush_word = [&] {
    if (word.empty()) return;
    if (line_w > 0 && line_w + word_w > max_w) {
      while (!lines.back().empty() && lines.back().back() == U' ') lines.back().pop_back();
      lines.emplace_back();
      line_w = 0;
    }
    lines.back() += word;
    line_w += word_w;
    word.clear();
    word_w = 0;
  };
  std::string_view text = s.label_text;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t ch = utf8_next(text, pos);
    if (ch == U'\r') continue;
    if (ch == U'\n') {
      flush_word();
      lines.emplace_back();
      line_w = 0;
      continue;
    }
    if (ch == U' ' || ch == U'\t') {
      flush_word();
      lines.back() += U' ';
      line_w += advance_of(o.face, U' ');
      continue;
    }
    word += ch;
    word_w += advance_of(o.face, ch);
  }
  flush_word();

  Vec2 centre = box_center(box);
  bool turn = std::fabs(s.rotation) > 1e-6f;
  float baseline = box.y + kPadding + ascender;
  FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
  for (const auto& line : lines) {
    float pen = box.x + kPadding;
    for (char32_t ch : line) {
      if (FT_Load_Char(o.face, ch, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) continue;
      std::vector<Polyline> contours;
      if (o.face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        Decompose d{{pen, baseline}, &contours, {}};
        FT_Outline_Decompose(&o.face->glyph->outline, &funcs, &d);
      }
      std::erase_if(contours, [](const Polyline& c) { return c.size() < 3; });
      if (turn)
        for (auto& c : contours)
          for (auto& p : c) p = rotate_about(p, centre, s.rotation);
      if (!contours.empty()) out->push_back(std::move(contours));
      pen += static_cast<float>(o.face->glyph->advance.x) / 64.0f;
    }
    baseline += size * kLineHeight;
  }
  return out;
}

}  // namespace

std::shared_ptr<const TextOutlines> outline_label_text(const ShapeItem& s) {
  Outliner& o = outliner();
  std::lock_guard lock(o.mutex);
  if (s.label_text.empty() || !o.ready()) return std::make_shared<TextOutlines>();
  Box b = normalized_box(s);
  CacheKey key{s.label_text, s.label_size, b.x, b.y, b.w, b.h, s.rotation};
  if (auto it = o.cache.find(key); it != o.cache.end()) return it->second;
  auto result = lay_out(o, s);
  if (o.cache.size() >= kCacheLimit) o.cache.clear();
  o.cache.emplace(std::move(key), result);
  return result;
}

}  // namespace wd::ink_slate
