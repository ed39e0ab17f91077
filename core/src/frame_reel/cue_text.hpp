#pragma once
// Caption letters for the rendered video: the caption font faces (one per caption family, loaded
// once per process, plus a chain of fallback faces for characters a family lacks), the measures
// the caption pictures are laid out with, and the drawing of text lines into an RGBA picture with
// straight-alpha source-over blending.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/font_files.hpp"
#include "frame_reel/edit_state.hpp"

namespace wd::frame_reel {

// An RGBA picture, rows top to bottom, straight alpha; pixel (x, y) at byte (y * width + x) * 4.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  RgbaPicture() = default;
  RgbaPicture(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t(w) * h * 4, 0) {}
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return pixels.data() + (std::size_t(y) * width + x) * 4; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (std::size_t(y) * width + x) * 4;
  }
};

// One parsed font face. Glyph loading is serialised per face, so a face may be shared by renders
// running at the same time.
class CueFace {
 public:
  // Parses `bytes` (TrueType, OpenType or a collection). In a collection whose faces are named
  // by script ("Noto Sans CJK SC", "... JP"), the first face whose family name ends in
  // `family_tag` is taken; without a tag, or when none matches, the face at `index`.
  static std::shared_ptr<CueFace> load(std::shared_ptr<const std::vector<unsigned char>> bytes,
                                       std::uint32_t index, std::string_view family_tag = {});
  ~CueFace();
  CueFace(const CueFace&) = delete;
  CueFace& operator=(const CueFace&) = delete;

  std::string family_name() const;
  std::uint32_t glyph_index(char32_t c) const;  // 0: missing
  // Pixels per font unit for the size S: S / (ascender - descender).
  float scale_for(float size) const;
  float ascender_units() const { return ascender_; }
  float advance_units(std::uint32_t glyph) const;

  // Coverage (0..255) of one glyph at `scale` with its origin at (x, y) (y grows downwards): the
  // bitmap's top-left pixel lands on (left, top) relative to the whole parts of x and y.
  struct Coverage {
    int left = 0, top = 0;
    int width = 0, rows = 0;
    std::vector<std::uint8_t> values;  // width * rows
  };
  Coverage rasterise(std::uint32_t glyph, float scale, float frac_x, float frac_y) const;

 private:
  CueFace() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  float ascender_ = 0, descender_ = 0;
  mutable std::mutex mu_;
};

using CueFacePtr = std::shared_ptr<const CueFace>;

// The faces captions are drawn with: one slot per caption family and the fallback chain. Each
// slot and the chain are filled on first use, once; later readers take them without waiting.
class CueFonts {
 public:
  using FamilySource = std::function<CueFacePtr(CueFont)>;
  using FallbackSource = std::function<std::vector<CueFacePtr>()>;
  CueFonts(FamilySource family, FallbackSource fallback);

  // The family's own face; none for Default or when its files are missing or unusable.
  CueFacePtr family_face(CueFont font) const;
  const std::vector<CueFacePtr>& fallback() const;

  // The face that has `c` (the family's face first, then the chain) and its glyph; none when no
  // face has it.
  struct Found {
    const CueFace* face = nullptr;
    std::uint32_t glyph = 0;
  };
  Found find(CueFont font, char32_t c) const;

  // Pen step of `c`: scale times the glyph's advance of the face that has it; 0.5 * S when none.
  float char_advance(CueFont font, float size, char32_t c) const;
  // The family face's ascender at the size (else the first fallback's); 0.8 * S without fonts.
  float ascent(CueFont font, float size) const;
  // Distance between baselines: 1.05 * S with any font, 1.25 * S with none.
  float line_step(CueFont font, float size) const;

 private:
  FamilySource family_source_;
  FallbackSource fallback_source_;
  mutable std::once_flag family_once_[5];
  mutable CueFacePtr family_[5];
  mutable std::once_flag fallback_once_;
  mutable std::vector<CueFacePtr> fallback_;
};

// The process's caption fonts: the system's caption family files (Noto's CJK collection by its
// SC, JP and KR faces) and the fallback chain: the window's built-in text fonts when the program
// gave them (set_builtin_cue_fonts), then the first readable file of the Latin, Simplified and
// Traditional Chinese, Japanese, Korean, Devanagari and symbol lists.
const CueFonts& system_cue_fonts();
// The fallback chain made from `builtin` and the system's lists (faces that do not parse are
// left out).
std::vector<CueFacePtr> cue_fallback_faces(const std::vector<font_files::RasterFont>& builtin);
// The built-in fonts the window carries, given once at start-up before any caption is drawn: `make`
// copies them out and is called the first time the fallback chain is made, not at start-up.
void set_builtin_cue_fonts(std::function<std::vector<font_files::RasterFont>()> make);

// Draws `lines` into `pic`: line i has its baseline at y0 + i * line_step, each line starts at x0;
// characters go one after another by their advance (no kerning); a character no face has leaves
// a gap of half the size. Pixels outside the picture are skipped.
void draw_cue_lines(RgbaPicture& pic, std::span<const std::string> lines, float x0, float y0, float size,
                    CueFont font, const Rgba& colour, const CueFonts& fonts = system_cue_fonts());

// Source-over of `colour` with coverage `c` (0..1) onto the pixel at `px` (straight alpha).
void blend_glyph_coverage(std::uint8_t* px, const Rgba& colour, float c);

// The characters of UTF-8 text (an invalid byte reads as U+FFFD).
std::u32string utf8_chars(std::string_view text);

}  // namespace wd::frame_reel
