#pragma once
// SVG writing (a plain text builder), export framing, and the small SVG reader that turns rect,
// ellipse, circle, polygon and path elements into shapes.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/records.hpp"

namespace wd::ink_slate {

// ---- text outlines of text boxes ----

// The outlines of a text box's laid-out label: one entry per glyph, each a list of closed
// polylines in artboard coordinates.
using TextOutlines = std::vector<std::vector<Polyline>>;
using TextOutliner = std::function<std::shared_ptr<const TextOutlines>(const ShapeItem&)>;
// The canvas side may install its own outliner; without one the built-in outliner serves.
void set_text_outliner(TextOutliner outliner);
std::shared_ptr<const TextOutlines> text_to_paths(const ShapeItem& text_box);
// The built-in outliner (text_outline.hpp): the label wrapped in the box and turned into glyph
// polygons, cached per shape.
std::shared_ptr<const TextOutlines> outline_label_text(const ShapeItem& text_box);

// ---- writer ----

// Shortest decimal that reads back as the same float, never an exponent, no trailing ".0".
std::string svg_number(float v);
// "#rrggbb" when alpha >= 250, else "rgba(r,g,b,a.aaa)".
std::string svg_colour(const Rgba& c);
std::string write_svg(std::span<const ShapeItem> shapes, float width, float height);
std::optional<std::string> shape_path_data(const ShapeItem& shape);
std::string write_ring_path_d(const PathRing& ring);
Polyline trim_polyline_at_circle(const Polyline& points, Vec2 centre, float radius);
std::optional<std::string> build_image_data_uri(const std::string& path);
std::string write_gradient_stops(const std::vector<GradientStop>& stops);
std::string xml_escape(std::string_view text);

// ---- framing ----

struct SelectionFraming {
  float offset_x = 0;
  float offset_y = 0;
  float output_w = 64;
  float output_h = 64;
  float corner_radius = 0;
  float padding_x = 0;
  float padding_y = 0;
  float zoom = 1;
  Rgba background{0, 0, 0, 0};
};
// The shapes moved so that the rectangle's corner is the origin, measurement labels off.
std::string build_artboard_svg(std::span<const ShapeItem> shapes, const Box& rect);
// The shapes fitted into the output size (an icon document).
std::string build_selection_svg(std::span<const ShapeItem> shapes, const Box& bounds, const SelectionFraming& f);

// ---- path data reader ----

std::vector<PathRing> parse_svg_path_data(std::string_view d);
// The same, giving up (no rings, `over_limit` set) as soon as more than `max_nodes` nodes are made.
// With `keep_open`, a subpath not ended by Z is an open ring of two nodes or more, as drawn.
std::vector<PathRing> parse_svg_path_data(std::string_view d, std::size_t max_nodes, bool& over_limit,
                                          bool keep_open = false);

// ---- reader ----

struct SvgRootSize {
  float width = 800;
  float height = 600;
  float vb_x = 0;
  float vb_y = 0;
  float vb_w = 800;
  float vb_h = 600;
};

struct SvgGradientDef {
  FillPaint paint = FillPaint::Linear;
  std::vector<GradientStop> stops;
  Vec2 from;
  Vec2 to;
  bool user_space = false;
  // The gradientTransform as matrix(a b c d e f), when one is given.
  std::optional<std::array<float, 6>> transform;
};
using SvgGradientMap = std::unordered_map<std::string, SvgGradientDef>;

// What the reader left out of a document, for the import to say so.
struct SvgLeftOut {
  std::size_t skipped_lines = 0;    // line and polyline elements (open lines are not read)
  std::size_t refused_paths = 0;    // paths of more than the limit's nodes (kMaxSvgPathNodes)
  std::size_t refused_numbers = 0;  // shapes whose numbers were not finite
  // Path and polygon elements that gave no outline of three points or more: paths drawn only
  // with the commands the path reader skips (arcs, smooth curves) or only single lines, and
  // polygons of fewer than three points.
  std::size_t unread_outlines = 0;
  bool capped = false;              // more shapes than the limit (kMaxSvgShapes): the rest were not read
  // Outlines the document fills by the nonzero rule that are too large or cross themselves too
  // often to be given even-odd rings (kMaxNonzeroPoints, kMaxNonzeroCrossings): they are read,
  // and filled by the even-odd rule. The reader gives their shapes' ids; the import that places
  // them gives their names as placed.
  std::vector<std::string> even_odd_ids;
  std::vector<std::string> even_odd_names;
  bool any() const { return skipped_lines || refused_paths || refused_numbers || unread_outlines || capped; }
};

struct SvgShapes {
  float width = 800;
  float height = 600;
  std::vector<ShapeItem> shapes;
  SvgLeftOut left_out;
};

struct SvgRootDocument {
  std::string document;
  float vb_w = 0;
  float vb_h = 0;
  float scale_x = 1;
  float scale_y = 1;
};

// At most this many shapes are read from one document, whatever their kind.
inline constexpr std::size_t kMaxSvgShapes = 2500;
inline constexpr std::size_t kMaxSvgPathShapes = kMaxSvgShapes;
// A path element making more nodes than this is refused.
inline constexpr std::size_t kMaxSvgPathNodes = 20000;

// How much of one document the reader takes at most (an import uses the defaults).
struct SvgLimits {
  std::size_t max_shapes = kMaxSvgShapes;
  std::size_t max_path_nodes = kMaxSvgPathNodes;
};

SvgShapes parse_svg_shapes(std::string_view text, const SvgLimits& limits = {});
Result<SvgRootDocument> read_svg_root(std::string_view text, float output_w, float output_h);
SvgRootSize parse_svg_root_size(std::string_view text);
std::vector<std::string_view> find_svg_elements(std::string_view text, std::string_view tag);
std::vector<std::string_view> find_svg_elements_with_body(std::string_view text, std::string_view tag);
std::optional<std::string_view> svg_attr(std::string_view element, std::string_view name);
std::optional<float> svg_attr_number(std::string_view element, std::string_view name);
std::optional<Rgba> parse_svg_color(std::string_view text);
std::vector<GradientStop> parse_gradient_stops(std::string_view gradient);
bool is_user_space_units(std::string_view element);
void apply_svg_style(ShapeItem& shape, std::string_view element, const SvgGradientMap& gradients);

// A finite decimal number (leading "+" allowed; "inf", "nan" and hex refused).
std::optional<float> parse_f32(std::string_view text);

}  // namespace wd::ink_slate
