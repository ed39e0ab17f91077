#pragma once
// Colour emoji of the document views, drawn as small pictures: layered glyphs (one outline per
// colour, painted in order over a picture sized to the union of the layers) and colour bitmap
// glyphs, read with FreeType from the system's emoji font.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "panels/paper_turn/textures.hpp"

namespace wd::paper_turn_gui {

// One layer: coverage as area deltas (their running sum in row-major order, absolute and capped
// at 1, is a cell's coverage) over a grid placed at (min_x, min_y) in pixels, y downwards.
struct GlyphLayer {
  std::vector<float> deltas;
  int width = 0, height = 0;
  float min_x = 0, min_y = 0;
  std::uint32_t colour = 0;  // red in the low byte, then green, blue, alpha
};

// Paints the layers in order over a transparent picture covering the union of their grids.
RgbaImage compose_color_layers(const std::vector<GlyphLayer>& layers);

// Coverage of 8-bit cells (0-255) as area deltas whose running sum gives the coverage back.
std::vector<float> coverage_to_deltas(const std::uint8_t* coverage, int width, int height, int pitch);

class ColorGlyphRenderer {
 public:
  // Reads the font file whole (a job's work: it waits on the disk); glyphs are then rendered from
  // memory.
  static std::unique_ptr<ColorGlyphRenderer> open(const std::string& path, int face_index = 0);
  ~ColorGlyphRenderer();
  bool has_glyph(char32_t c) const;
  // The glyph at about `pixel_size` pixels; none when the font lacks it or it has no colour form.
  std::optional<RgbaImage> render(char32_t c, int pixel_size);

 private:
  struct Impl;
  explicit ColorGlyphRenderer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The first emoji font of the system lists, once a job opened it; null before and when there is
// none (the views draw the text fonts' forms meanwhile). Touches no disk.
ColorGlyphRenderer* system_color_glyphs();
// Starts the job that opens it (once) and takes its end; called by the frames that draw pages.
void load_system_color_glyphs(jobs::JobRunner& runner);
// Whether that job has ended and been taken (the font found or not).
bool system_color_glyphs_settled();

// Whether a code point is drawn as a colour glyph rather than from the text fonts.
bool is_color_glyph_candidate(char32_t c);

}  // namespace wd::paper_turn_gui
