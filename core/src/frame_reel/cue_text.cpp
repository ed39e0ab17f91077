/*
 * Loads font faces with FreeType, picks one for each character and draws caption lines into an
 * RGBA picture. CueFace wraps one face and answers in font units, which scale_for turns into
 * pixels. CueFonts looks in the chosen family first, then along the fallback list, and loads both
 * on first use. draw_cue_lines ties them together: for each character it finds a face, rasterises
 * the glyph, blends its coverage and moves the pen. Face calls take the face's own mutex, because
 * FreeType keeps the loaded glyph inside the face.
 */
#include "frame_reel/cue_text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "common/font_files.hpp"
#include "common/text.hpp"

namespace wd::frame_reel {

// Owns one FreeType library with one face in it. The face reads from `bytes` for as long as it is
// open, so the buffer is held here; members are destroyed after the destructor body, by which time
// the face is closed. The face has to go before its library.
struct CueFace::Impl {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::shared_ptr<const std::vector<unsigned char>> bytes;
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

namespace {

// The tag must be a separate last word: "Sans CJK SC" matches "SC", while "SansSC" and a bare "SC"
// do not.
bool ends_with_tag(std::string_view family, std::string_view tag) {
  if (family.size() <= tag.size()) return false;
  return family.substr(family.size() - tag.size()) == tag && family[family.size() - tag.size() - 1] == ' ';
}

FT_Face open_face(FT_Library lib, const std::vector<unsigned char>& bytes, FT_Long index) {
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), index, &face) != 0) return nullptr;
  return face;
}

}  // namespace

// Opens a face from font bytes, or returns null when none is usable. A family_tag takes precedence
// over `index`: the first face in the collection whose family name ends with the tag is used, and
// `index` serves only when no name matches.
std::shared_ptr<CueFace> CueFace::load(std::shared_ptr<const std::vector<unsigned char>> bytes, std::uint32_t index,
                                       std::string_view family_tag) {
  if (!bytes || bytes->empty()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  if (FT_Init_FreeType(&impl->lib) != 0) return nullptr;
  FT_Face chosen = nullptr;
  if (!family_tag.empty()) {
    // Probe the collection's faces by name (index -1 only counts them).
    FT_Face probe = open_face(impl->lib, *impl->bytes, -1);
    const FT_Long count = probe ? probe->num_faces : 0;
    if (probe) FT_Done_Face(probe);
    for (FT_Long i = 0; i < count && !chosen; ++i) {
      FT_Face f = open_face(impl->lib, *impl->bytes, i);
      if (!f) continue;
      if (f->family_name && ends_with_tag(f->family_name, family_tag)) chosen = f;
      else FT_Done_Face(f);
    }
  }
  if (!chosen) chosen = open_face(impl->lib, *impl->bytes, static_cast<FT_Long>(index));
  // Until it is stored in impl->face, the chosen face has no owner, so this exit must close it by
  // hand. The later exit leaves that to Impl.
  if (!chosen || !FT_IS_SCALABLE(chosen)) {
    if (chosen) FT_Done_Face(chosen);
    return nullptr;
  }
  // glyph_index passes Unicode code points, so the Unicode character map is the one to select.
  FT_Select_Charmap(chosen, FT_ENCODING_UNICODE);
  impl->face = chosen;
  std::shared_ptr<CueFace> out(new CueFace());
  out->ascender_ = static_cast<float>(chosen->ascender);
  out->descender_ = static_cast<float>(chosen->descender);
  // scale_for divides by this height, so a face where it is zero or negative is refused.
  if (out->ascender_ - out->descender_ <= 0) return nullptr;
  out->impl_ = std::move(impl);
  return out;
}

CueFace::~CueFace() = default;

std::string CueFace::family_name() const {
  return impl_->face->family_name ? impl_->face->family_name : "";
}

std::uint32_t CueFace::glyph_index(char32_t c) const {
  std::lock_guard lock(mu_);
  return FT_Get_Char_Index(impl_->face, static_cast<FT_ULong>(c));
}

// `size` is the full height from descender to ascender, not the em. With ascender 800, descender
// -200 and size 20, the scale is 20 / 1000 = 0.02 pixels per unit.
float CueFace::scale_for(float size) const { return size / (ascender_ - descender_); }

float CueFace::advance_units(std::uint32_t glyph) const {
  std::lock_guard lock(mu_);
  FT_Fixed adv = 0;
  // FT_LOAD_NO_SCALE makes FreeType return plain font units, which is what callers multiply by
  // scale_for. A failure counts as no advance.
  if (FT_Get_Advance(impl_->face, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0;
  return static_cast<float>(adv);
}

// Returns the glyph's grey coverage with `left` and `top` relative to the whole pixel of the pen,
// rows running downwards. A glyph with no outline points, or one that fails to load, gives an
// untouched Coverage. The lock is held to the end because the outline being changed lives in the
// face's shared glyph slot.
CueFace::Coverage CueFace::rasterise(std::uint32_t glyph, float scale, float frac_x, float frac_y) const {
  Coverage cov;
  std::lock_guard lock(mu_);
  FT_Face face = impl_->face;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return cov;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points == 0) return cov;
  FT_Outline* outline = &face->glyph->outline;
  // Font units to 26.6 pixels at the scale, then the pen's fraction (font y points up).
  const auto fixed = static_cast<FT_Fixed>(std::lround(double(scale) * 64.0 * 65536.0));
  // The matrix is 16.16 fixed point and its result 26.6. At scale 0.02 the factor is 1.28, stored
  // as 83886, so a coordinate of 500 units becomes 640, which is 10 pixels.
  FT_Matrix m{fixed, 0, 0, fixed};
  FT_Outline_Transform(outline, &m);
  FT_Outline_Translate(outline, static_cast<FT_Pos>(std::lround(frac_x * 64.0f)),
                       static_cast<FT_Pos>(std::lround(-frac_y * 64.0f)));
  FT_BBox box;
  FT_Outline_Get_CBox(outline, &box);
  // Rounding outwards to whole pixels keeps partly covered edge pixels inside the bitmap.
  const int xmin = static_cast<int>(std::floor(box.xMin / 64.0));
  const int xmax = static_cast<int>(std::ceil(box.xMax / 64.0));
  const int ymin = static_cast<int>(std::floor(box.yMin / 64.0));
  const int ymax = static_cast<int>(std::ceil(box.yMax / 64.0));
  if (xmax <= xmin || ymax <= ymin) return cov;
  cov.width = xmax - xmin;
  cov.rows = ymax - ymin;
  cov.left = xmin;
  // Font y points up and picture y down, so the highest row lies ymax pixels above the baseline.
  cov.top = -ymax;
  cov.values.assign(std::size_t(cov.width) * cov.rows, 0);
  // The shift to the bitmap's origin is in whole pixels, so the pen's fraction applied above
  // survives.
  FT_Outline_Translate(outline, -xmin * 64, -ymin * 64);
  FT_Bitmap bm{};
  bm.rows = static_cast<unsigned>(cov.rows);
  bm.width = static_cast<unsigned>(cov.width);
  bm.pitch = cov.width;
  bm.buffer = cov.values.data();
  bm.num_grays = 256;
  bm.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (FT_Outline_Get_Bitmap(impl_->lib, outline, &bm) != 0) cov.values.assign(cov.values.size(), 0);
  return cov;
}

CueFonts::CueFonts(FamilySource family, FallbackSource fallback)
    : family_source_(std::move(family)), fallback_source_(std::move(fallback)) {}

// Each family is looked up once, and a null result is kept as well, so a missing font is not
// searched for again. Default has no face of its own and leaves the choice to the fallback list.
CueFacePtr CueFonts::family_face(CueFont font) const {
  const auto slot = static_cast<std::size_t>(font);
  if (font == CueFont::Default || slot >= 5) return nullptr;
  std::call_once(family_once_[slot], [&] {
    if (family_source_) family_[slot] = family_source_(font);
  });
  return family_[slot];
}

// The list is built once, without null entries, and does not change afterwards. That is why
// references into it and raw face pointers stay valid while this CueFonts lives.
const std::vector<CueFacePtr>& CueFonts::fallback() const {
  std::call_once(fallback_once_, [&] {
    if (!fallback_source_) return;
    for (auto& f : fallback_source_())
      if (f) fallback_.push_back(std::move(f));
  });
  return fallback_;
}

CueFonts::Found CueFonts::find(CueFont font, char32_t c) const {
  // Glyph index 0 is FreeType's mark for a character the face lacks, so the search moves on to the
  // next face.
  if (auto face = family_face(font))
    if (auto g = face->glyph_index(c)) return {face.get(), g};
  for (const auto& face : fallback())
    if (auto g = face->glyph_index(c)) return {face.get(), g};
  return {};
}

// The half-size advance for a character without a face is the same one draw_cue_lines uses; the
// two must agree or lines would be broken at the wrong widths. A glyph of 600 units in a face 1200
// units high advances 12 pixels at size 24.
float CueFonts::char_advance(CueFont font, float size, char32_t c) const {
  const Found f = find(font, c);
  if (!f.face) return 0.5f * size;
  return f.face->scale_for(size) * f.face->advance_units(f.glyph);
}

// One face sets the baseline for the whole caption, even when some characters come from other
// faces.
float CueFonts::ascent(CueFont font, float size) const {
  const CueFace* face = family_face(font).get();
  if (!face && !fallback().empty()) face = fallback().front().get();
  if (!face) return 0.8f * size;
  return face->ascender_units() * face->scale_for(size);
}

float CueFonts::line_step(CueFont font, float size) const {
  if (family_face(font) || !fallback().empty()) return std::max(1.05f * size, size);
  return 1.25f * size;
}

namespace {

// Font files read once per process and shared by every face made from them (Noto's CJK
// collection serves four faces).
font_files::FileBytes cached_font_file(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, font_files::FileBytes> files;
  // The lock stays held during the read, so two threads asking for the same path cannot both load
  // it.
  std::lock_guard lock(mu);
  auto it = files.find(path);
  if (it != files.end()) return it->second;
  auto bytes = font_files::read_whole_file(path);
  files.emplace(path, bytes);
  return bytes;
}

// Goes through the list in order and stops at the first file that can be read and gives a usable
// face.
CueFacePtr first_face(std::span<const font_files::FontEntry> list, std::string_view tag) {
  for (const auto& e : list)
    if (auto bytes = cached_font_file(std::string(e.path)))
      if (auto face = CueFace::load(bytes, e.index, tag)) return face;
  return nullptr;
}

CueFacePtr system_family_face(CueFont font) {
  switch (font) {
    case CueFont::Sans: return first_face(font_files::kWideUnicodeFonts, {});
    case CueFont::Cjk: return first_face(font_files::kSimplifiedChineseFonts, "SC");
    case CueFont::Japanese: return first_face(font_files::kJapaneseFonts, "JP");
    case CueFont::Korean: return first_face(font_files::kKoreanFonts, "KR");
    case CueFont::Default: break;
  }
  return nullptr;
}

// Guards g_make_builtin, which may be set on one thread while another builds the fallback list.
std::mutex g_builtin_mu;
std::function<std::vector<font_files::RasterFont>()> g_make_builtin;

std::vector<CueFacePtr> system_fallback_faces() {
  std::function<std::vector<font_files::RasterFont>()> make;
  {
    std::lock_guard lock(g_builtin_mu);
    make = g_make_builtin;
  }
  // The copy is called after the lock is released, so a maker that itself calls
  // set_builtin_cue_fonts does not deadlock.
  return cue_fallback_faces(make ? make() : std::vector<font_files::RasterFont>{});
}

}  // namespace

// Order is priority: built-in faces come first, and a system face is used only for characters that
// no face before it has. Each system list adds at most one face.
std::vector<CueFacePtr> cue_fallback_faces(const std::vector<font_files::RasterFont>& builtin) {
  std::vector<CueFacePtr> out;
  for (const auto& f : builtin)
    if (auto face = CueFace::load(f.bytes, f.index)) out.push_back(std::move(face));
  const std::pair<std::span<const font_files::FontEntry>, std::string_view> lists[] = {
      {font_files::kWideUnicodeFonts, {}},       {font_files::kSimplifiedChineseFonts, "SC"},
      {font_files::kTraditionalChineseFonts, "TC"}, {font_files::kJapaneseFonts, "JP"},
      {font_files::kKoreanFonts, "KR"},          {font_files::kDevanagariFonts, {}},
      {font_files::kSymbolFonts, {}}};
  for (const auto& [list, tag] : lists)
    if (auto face = first_face(list, tag)) out.push_back(std::move(face));
  return out;
}

// Takes effect only if called before the fallback list of system_cue_fonts() is first needed,
// since that list is built once.
void set_builtin_cue_fonts(std::function<std::vector<font_files::RasterFont>()> make) {
  std::lock_guard lock(g_builtin_mu);
  g_make_builtin = std::move(make);
}

namespace {

// Converting a float outside the int range is undefined, so such values stop at the range's ends
// and a NaN becomes 0.
int to_pixel(float v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<int>(v);
}

}  // namespace

const CueFonts& system_cue_fonts() {
  // Building this object opens no font; the two functions run at the first lookup that needs them.
  static const CueFonts fonts(system_family_face, system_fallback_faces);
  return fonts;
}

// Draws `colour` over a pixel whose colour is not premultiplied by alpha, hence the division by
// ao. White at coverage 0.5 over a clear pixel gives full white with alpha 128; over opaque black
// it gives grey 128 with alpha 255.
void blend_glyph_coverage(std::uint8_t* px, const Rgba& colour, float c) {
  const float a = (static_cast<float>(colour[3]) / 255.0f) * std::min(c, 1.0f);
  // Written as a negation so that a NaN coverage also returns here.
  if (!(a > 0.0f)) return;
  const float ad = static_cast<float>(px[3]) / 255.0f;
  const float ao = (1.0f - a) * ad + a;
  if (ao <= 0.0f) {
    px[0] = px[1] = px[2] = px[3] = 0;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    const float v = std::round((a * colour[i] + (1.0f - a) * ad * px[i]) / ao);
    px[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  }
  px[3] = static_cast<std::uint8_t>(std::clamp(std::round(ao * 255.0f), 0.0f, 255.0f));
}

// (x0, y0) is the pen's start on the first line's baseline, not the top left corner of the text.
// Parts of glyphs outside the picture are clipped pixel by pixel.
void draw_cue_lines(RgbaPicture& pic, std::span<const std::string> lines, float x0, float y0, float size,
                    CueFont font, const Rgba& colour, const CueFonts& fonts) {
  if (lines.empty()) return;
  const float step = fonts.line_step(font, size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const float y = static_cast<float>(i) * step + y0;
    float x = x0;
    for (char32_t c : utf8_chars(lines[i])) {
      const auto found = fonts.find(font, c);
      if (!found.face) {
        x += 0.5f * size;
        continue;
      }
      const float k = found.face->scale_for(size);
      // The whole part places the bitmap and the fraction goes into the rasteriser: at x = 10.25
      // the glyph is drawn a quarter pixel to the right in a bitmap based at column 10.
      const float wx = std::trunc(x), wy = std::trunc(y);
      const auto cov = found.face->rasterise(found.glyph, k, x - wx, y - wy);
      const int base_x = to_pixel(wx) + cov.left, base_y = to_pixel(wy) + cov.top;
      for (int row = 0; row < cov.rows; ++row) {
        const long long ty = static_cast<long long>(base_y) + row;
        if (ty < 0 || ty >= pic.height) continue;
        for (int col = 0; col < cov.width; ++col) {
          const std::uint8_t v = cov.values[std::size_t(row) * cov.width + col];
          if (v == 0) continue;
          const long long tx = static_cast<long long>(base_x) + col;
          if (tx < 0 || tx >= pic.width) continue;
          blend_glyph_coverage(pic.at(static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty)), colour,
                               static_cast<float>(v) / 255.0f);
        }
      }
      // The pen keeps its fraction from glyph to glyph, so rounding errors do not add up along the
      // line.
      x += k * found.face->advance_units(found.glyph);
    }
  }
}

std::u32string utf8_chars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  // The loop has no step of its own: utf8_next moves `pos` on.
  for (std::size_t pos = 0; pos < s.size();) out.push_back(utf8_next(s, pos));
  return out;
}

}  // namespace wd::frame_reel
