/*
 * Turns code points into RGBA emoji pictures and keeps the one renderer that the document views
 * share. A renderer loads a font file into memory, holds a FreeType face over those bytes, and
 * tries a glyph first as stacked colour layers, then as an embedded BGRA bitmap. The shared
 * renderer needs repeated calls to load_system_color_glyphs: one call starts the job, a later one
 * takes its result into a function-local static, which the two accessors read.
 */
#include "panels/paper_turn/color_glyphs.hpp"

#include "paper_turn/emoji.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H

#include <algorithm>
#include <cmath>

#include "common/blocking_read.hpp"
#include "common/store.hpp"
#include "emoji_color.hpp"
#include "fonts.hpp"

namespace wd::paper_turn_gui {

RgbaImage compose_color_layers(const std::vector<GlyphLayer>& layers) {
  RgbaImage img;
  if (layers.empty()) return img;
  // The bounds start from the first layer instead of zero, so a glyph lying wholly to one side of
  // the origin gets no empty margin. Layers spanning 2 to 10 and -1 to 5 in x give -1 to 10, a
  // picture 11 wide.
  float min_x = layers[0].min_x, min_y = layers[0].min_y;
  float max_x = min_x + static_cast<float>(layers[0].width), max_y = min_y + static_cast<float>(layers[0].height);
  for (const auto& l : layers) {
    min_x = std::min(min_x, l.min_x);
    min_y = std::min(min_y, l.min_y);
    max_x = std::max(max_x, l.min_x + static_cast<float>(l.width));
    max_y = std::max(max_y, l.min_y + static_cast<float>(l.height));
  }
  // Rounded up, so a fractional extent still has a cell for its last part.
  img.width = static_cast<int>(std::ceil(max_x - min_x));
  img.height = static_cast<int>(std::ceil(max_y - min_y));
  // Layers may all have empty grids; the caller then gets a picture of width 0 and must test for
  // it.
  if (img.width <= 0 || img.height <= 0) return RgbaImage{};
  img.pixels.assign(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4, 0);
  for (const auto& l : layers) {
    blend_glyph_layer(l.deltas, l.width, l.height, l.min_x, l.min_y, min_x, min_y, img.width, img.height, img.pixels,
                      l.colour);
  }
  return img;
}

std::vector<float> coverage_to_deltas(const std::uint8_t* coverage, int width, int height, int pitch) {
  std::vector<float> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // Carried over from the end of one row to the start of the next, because the running sum goes
  // through the whole grid without restarting. Cells 255, 255, 0 become 1, 0, -1.
  float previous = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows are pitch bytes apart in the source, which can be more than width, while the output
      // is packed.
      const float c = coverage[y * pitch + x] / 255.0f;
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = c - previous;
      previous = c;
    }
  }
  return out;
}

struct ColorGlyphRenderer::Impl {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::string bytes;  // the face reads from this memory
  // The face goes before the library that made it. The bytes outlive both, since members are
  // destroyed only after this body has run.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

ColorGlyphRenderer::ColorGlyphRenderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ColorGlyphRenderer::~ColorGlyphRenderer() = default;

// Gives null on any failure; an early return destroys impl, which releases whatever had been
// created by then.
std::unique_ptr<ColorGlyphRenderer> ColorGlyphRenderer::open(const std::string& path, int face_index) {
  blocking_read::note_blocking_read("paper_turn emoji font");
  auto impl = std::make_unique<Impl>();
  // A colour emoji font is some ten megabytes; a file far past that is no font of ours.
  auto bytes = store::read_file(path, std::size_t{256} << 20);
  if (!bytes) return nullptr;
  // Moved to its final place before the face is made: FreeType keeps the pointer and does not copy
  // the data.
  impl->bytes = std::move(*bytes);
  if (FT_Init_FreeType(&impl->lib) != 0) return nullptr;
  if (FT_New_Memory_Face(impl->lib, reinterpret_cast<const FT_Byte*>(impl->bytes.data()),
                         static_cast<FT_Long>(impl->bytes.size()), face_index, &impl->face) != 0)
    return nullptr;
  if (!FT_HAS_COLOR(impl->face)) return nullptr;
  return std::unique_ptr<ColorGlyphRenderer>(new ColorGlyphRenderer(std::move(impl)));
}

// FreeType returns index 0 for a character the font does not map.
bool ColorGlyphRenderer::has_glyph(char32_t c) const { return FT_Get_Char_Index(impl_->face, c) != 0; }

// Not const, because it changes the size and the glyph slot of the shared face; two renders must
// not overlap.
std::optional<RgbaImage> ColorGlyphRenderer::render(char32_t c, int pixel_size) {
  FT_Face face = impl_->face;
  const FT_UInt gid = FT_Get_Char_Index(face, c);
  if (gid == 0 || pixel_size <= 0) return std::nullopt;
  if (FT_IS_SCALABLE(face)) {
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size));
  } else if (face->num_fixed_sizes > 0) {
    // Bitmap fonts: the strike nearest the size; the view scales the picture.
    int best = 0;
    // The comparison is strict, so of two equally near strikes the earlier stays. For 120 pixels,
    // strikes of 109 and 136 differ by 11 and 16, and 109 is taken.
    for (int i = 1; i < face->num_fixed_sizes; ++i) {
      if (std::abs(face->available_sizes[i].height - pixel_size) < std::abs(face->available_sizes[best].height - pixel_size)) best = i;
    }
    FT_Select_Size(face, best);
  }
  // Layered glyphs: every layer rasterised to coverage and blended in order.
  FT_LayerIterator it{};
  FT_UInt layer_gid = 0, colour_index = 0;
  std::vector<GlyphLayer> layers;
  FT_Color* palette = nullptr;
  FT_Palette_Select(face, 0, &palette);
  // The iterator has to start zeroed, which tells FreeType to begin at the bottom layer. A layer
  // that fails to load or render is left out and the others are still drawn.
  while (FT_Get_Color_Glyph_Layer(face, gid, &layer_gid, &colour_index, &it)) {
    if (FT_Load_Glyph(face, layer_gid, FT_LOAD_NO_BITMAP) != 0) continue;
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
    const FT_Bitmap& bm = face->glyph->bitmap;
    GlyphLayer l;
    l.width = static_cast<int>(bm.width);
    l.height = static_cast<int>(bm.rows);
    l.min_x = static_cast<float>(face->glyph->bitmap_left);
    // FreeType measures bitmap_top upwards from the baseline and the layers count y downwards, so
    // a top of 30 becomes -30.
    l.min_y = static_cast<float>(-face->glyph->bitmap_top);
    // Converted at once, since the next layer's load overwrites the slot's bitmap.
    if (l.width > 0 && l.height > 0) l.deltas = coverage_to_deltas(bm.buffer, l.width, l.height, bm.pitch);
    FT_Color col{0, 0, 0, 255};  // 0xFFFF: the text colour
    if (colour_index != 0xFFFF && palette) col = palette[colour_index];
    l.colour = col.red | (static_cast<std::uint32_t>(col.green) << 8) | (static_cast<std::uint32_t>(col.blue) << 16) |
               (static_cast<std::uint32_t>(col.alpha) << 24);
    layers.push_back(std::move(l));
  }
  if (!layers.empty()) {
    auto img = compose_color_layers(layers);
    // A picture larger than the limit each way is not drawn (the gap stays).
    if (img.width > 0 && img.width <= paper_turn::kMaxEmojiPixels && img.height <= paper_turn::kMaxEmojiPixels) return img;
    return std::nullopt;
  }
  // Colour bitmaps (premultiplied BGRA).
  if (FT_Load_Glyph(face, gid, FT_LOAD_COLOR) != 0) return std::nullopt;
  // A glyph with neither layers nor a colour bitmap is rendered to grey here, and the pixel mode
  // test below then turns it down.
  if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
    return std::nullopt;
  }
  const FT_Bitmap& bm = face->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return std::nullopt;
  RgbaImage img;
  img.width = static_cast<int>(bm.width);
  img.height = static_cast<int>(bm.rows);
  img.pixels.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4);
  for (int y = 0; y < img.height; ++y) {
    const std::uint8_t* src = bm.buffer + y * bm.pitch;
    std::uint8_t* dst = img.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) * 4;
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t a = src[4 * x + 3];
      // Undoes the premultiplication: 64 at alpha 128 becomes 64 * 255 / 128 = 127. Alpha 0 is
      // answered first to avoid dividing by it, and a value above its alpha is capped at 255.
      auto un = [a](std::uint8_t v) { return a == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(std::min(255, v * 255 / a)); };
      dst[4 * x + 0] = un(src[4 * x + 2]);
      dst[4 * x + 1] = un(src[4 * x + 1]);
      dst[4 * x + 2] = un(src[4 * x + 0]);
      dst[4 * x + 3] = a;
    }
  }
  return img;
}

namespace {

// The system's emoji font: opened by one job, taken by a frame, kept for the program's life.
struct SystemGlyphs {
  jobs::Job<std::shared_ptr<ColorGlyphRenderer>> job;
  std::shared_ptr<ColorGlyphRenderer> renderer;
  // Also true when no font could be opened, which keeps later frames from starting the job again.
  bool settled = false;
};
SystemGlyphs& system_glyphs() {
  static SystemGlyphs g;
  return g;
}

}  // namespace

ColorGlyphRenderer* system_color_glyphs() { return system_glyphs().renderer.get(); }

bool system_color_glyphs_settled() { return system_glyphs().settled; }

void load_system_color_glyphs(jobs::JobRunner& runner) {
  SystemGlyphs& g = system_glyphs();
  if (g.settled) return;
  if (!g.job.valid()) {
    // The fonts are tried in list order and the first that opens wins. A null pointer is a proper
    // result: the search ended without a font.
    g.job = runner.start("PaperTurn emoji font", [](jobs::JobContext&) {
      for (const auto& entry : fonts::kEmojiFonts)
        if (auto r = ColorGlyphRenderer::open(std::string(entry.path), static_cast<int>(entry.index)))
          return std::shared_ptr<ColorGlyphRenderer>(std::move(r));
      return std::shared_ptr<ColorGlyphRenderer>();
    });
    return;
  }
  auto r = g.job.take();
  if (!r) return;
  // Cleared before the result is examined, so that a job without a result leaves the way open for
  // a new start.
  g.job = {};
  // A job stopped by the program's end leaves the font unopened; a later runner may try again.
  if (!*r) return;
  g.renderer = std::move(**r);
  g.settled = true;
}

// Looks at the number alone, not at the font: 0x1F600 and 0x2714 qualify, 0x00A9 does not.
bool is_color_glyph_candidate(char32_t c) {
  return c > 0xFFFF || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF);
}

}  // namespace wd::paper_turn_gui
