#pragma once
// The one software renderer of InkSlate: shapes drawn into a straight-alpha RGBA image without a
// window. Icon export (PNG, ICO, ICNS), image copies and the icon preview all come from here.
// The geometry is the canvas's: the same fill outlines, gradient meshes, stroke tessellation and
// glyph outlines, moved from design units to image pixels; fills are covered by scanlines
// (scan_fill.hpp), strokes filled by the triangle rasteriser.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "ink_slate/paint_mesh.hpp"
#include "ink_slate/records.hpp"
#include "ink_slate/svg.hpp"

namespace wd::ink_slate {

// How a design rectangle is framed into an output image.
struct IconRenderOptions {
  Vec2 offset;            // pan in pixels
  Vec2 size{64, 64};      // output width and height in pixels
  float corner_radius = 0;
  Vec2 padding;           // pixels on each side
  float zoom = 1;
  Rgba background{0, 0, 0, 0};
  friend bool operator==(const IconRenderOptions&, const IconRenderOptions&) = default;
};

// The same framing as the SVG writer takes it.
SelectionFraming to_svg_framing(const IconRenderOptions& o);

inline constexpr std::uint32_t kMaxRasterSide = 4096;

// Decoded picture files by path, shared by the rasterisations of one job (a picture is read once,
// not once per icon size). A path that failed is tried again only when its file changed (size or
// modification time). Safe to use from several threads.
class RasterImages {
 public:
  // The straight RGBA pixels of the file, or null when it cannot be read or decoded.
  std::shared_ptr<const RgbaImage> get(const std::string& path);
  std::size_t decodes() const;

 private:
  struct Entry {
    std::shared_ptr<const RgbaImage> image;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type stamp{};
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t decodes_ = 0;
};

// Draws the shapes (first at the bottom) into a new image of `options.size` (each side rounded
// and kept within 1 .. 4096), fitting `bounds` into the padded area. `final` selects the finer
// flattening of exports and applies the rounded-corner mask. Pictures come from `images` (a
// private cache for this call when null). Never fails: unreadable pictures are skipped.
RgbaImage rasterize_shapes(std::span<const ShapeItem> shapes, const Box& bounds, const IconRenderOptions& options,
                           bool final, RasterImages* images = nullptr);

// One polyline in pixels through the stroker (disc stamps when the stroker gives nothing).
void rasterize_stroke(RgbaImage& image, const Polyline& points, bool closed, float width, Rgba colour,
                      StrokeJoin join, StrokeCap cap);

// One export size. Designs without pictures are painted once at the size, every fill and stroke
// covered exactly across each row and with 16 sample rows down it; otherwise sizes up to 1024 are
// rendered at twice the size and reduced by area, with the colours averaged premultiplied, and
// larger ones are rendered once. None only when nothing could be rendered.
std::optional<RgbaImage> rasterize_icon_size(std::span<const ShapeItem> shapes, const Box& bounds,
                                             const IconRenderOptions& options, RasterImages* images = nullptr);
// `src` reduced to w × h: each pixel the alpha-weighted area average of what it covers.
RgbaImage reduce_premultiplied(const RgbaImage& src, std::uint32_t w, std::uint32_t h);

// Options scaled for a square icon of `edge` pixels cut from a frame of `frame_width`.
IconRenderOptions options_for_icon_size(const IconRenderOptions& frame, std::uint32_t edge);

}  // namespace wd::ink_slate
