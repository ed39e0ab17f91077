#pragma once
// InkSlate's design records: the shape record and the design tree that holds it.
// Geometry is in artboard pixels as 32-bit floats, x to the right and y downwards.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/optional_text.hpp"
#include "ink_slate/id_list.hpp"
#include "ink_slate/shape_list.hpp"

namespace wd::ink_slate {

struct Vec2 {
  float x = 0;
  float y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator-(Vec2 a) { return {-a.x, -a.y}; }
inline Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
inline Vec2 operator*(float s, Vec2 a) { return {a.x * s, a.y * s}; }
inline float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline float length(Vec2 a) { return std::hypot(a.x, a.y); }
inline float length_sq(Vec2 a) { return a.x * a.x + a.y * a.y; }
inline float distance(Vec2 a, Vec2 b) { return length(a - b); }
inline Vec2 lerp(Vec2 a, Vec2 b, float t) { return a + (b - a) * t; }

// Red, green, blue, alpha; not premultiplied.
using Rgba = std::array<std::uint8_t, 4>;

// An axis-aligned box (x, y, w, h).
struct Box {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

enum class ShapeKind : std::uint8_t { Rect, Ellipse, Polygon, Image, CurveArrow, Number, TextBox };
enum class FillPaint : std::uint8_t { Solid, Linear, Radial, Angular, Image };
enum class FillPattern : std::uint8_t {
  Solid, Hatch, HatchBack, CrossHatch, Horizontal, Vertical, Grid, Dots, DenseDots, Checker, Diamonds
};
enum class StrokeJoin : std::uint8_t { Miter, Round, Bevel };
enum class StrokeCap : std::uint8_t { Butt, Round, Square };
enum class ArrowKind : std::uint8_t { Quadratic, Cubic };
enum class PathNodeKind : std::uint8_t { Corner, Smooth, Symmetric };
enum class GuideAxis : std::uint8_t { Vertical, Horizontal };

// One node of a path ring; handles are offsets from `pos`.
struct PathNode {
  Vec2 pos;
  PathNodeKind kind = PathNodeKind::Corner;
  Vec2 hin;
  Vec2 hout;
  float corner_radius = 0;
  friend bool operator==(const PathNode&, const PathNode&) = default;
};

struct PathRing {
  std::vector<PathNode> nodes;
  bool closed = true;
  friend bool operator==(const PathRing&, const PathRing&) = default;
};

struct GradientStop {
  float t = 0;
  Rgba rgba{0, 0, 0, 0};
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

inline constexpr Rgba kDefaultFill{72, 186, 154, 90};
inline constexpr Rgba kDefaultStroke{72, 186, 154, 255};

// One flat record for every kind of shape; fields a kind does not use keep their defaults.
// A design holds tens of thousands of these: members are laid out without gaps and the optional
// file paths, which few shapes have, are one pointer each (the model tests bound its size).
struct ShapeItem {
  std::string id;
  std::string name;
  float x = 0;
  float y = 0;
  float w = 1;
  float h = 1;
  std::vector<Vec2> points;
  std::vector<std::vector<Vec2>> holes;
  std::vector<PathRing> path_rings;
  std::vector<GradientStop> fill_stops;
  OptionalText fill_image_path;
  OptionalText image_path;
  std::string label_text;
  Rgba fill_rgba = kDefaultFill;
  Rgba stroke_rgba = kDefaultStroke;
  float stroke_width = 1.5f;
  Vec2 fill_from{0, 0.5f};
  Vec2 fill_to{1, 0.5f};
  float label_size = 14;
  float rotation = 0;
  float fill_rotation = 0;
  std::optional<Box> fill_map;
  ShapeKind kind = ShapeKind::Rect;
  StrokeJoin stroke_join = StrokeJoin::Round;
  StrokeCap stroke_cap = StrokeCap::Round;
  FillPattern fill_pattern = FillPattern::Solid;
  FillPaint fill_paint = FillPaint::Solid;
  ArrowKind arrow_kind = ArrowKind::Quadratic;
  bool show_dims = false;
  bool show_geometry = false;
  bool visible = true;
  bool locked = false;
  friend bool operator==(const ShapeItem&, const ShapeItem&) = default;
};

// An artboard's shapes, back to front; copies share unchanged blocks (see shape_list.hpp).
using ShapeList = BlockList<ShapeItem>;
extern template class BlockList<ShapeItem>;

struct ArtboardGuide {
  GuideAxis axis = GuideAxis::Vertical;
  float pos = 0;
  friend bool operator==(const ArtboardGuide&, const ArtboardGuide&) = default;
};

inline constexpr Rgba kArtboardBackground{18, 22, 28, 255};

struct ArtboardItem {
  std::string id;
  std::string name;
  std::uint64_t created = 0;
  float unit_w = 800;
  float unit_h = 600;
  std::uint32_t cols = 1;
  std::uint32_t rows = 1;
  float width = 800;
  float height = 600;
  ShapeList shapes;
  std::optional<std::string> selected_shape;
  IdList selected_ids;
  std::optional<std::string> image_path;
  Rgba bg_rgba = kArtboardBackground;
  std::vector<ArtboardGuide> guides;
  friend bool operator==(const ArtboardItem&, const ArtboardItem&) = default;
};

struct PageItem {
  std::string id;
  std::string name;
  std::uint64_t created = 0;
  std::vector<ArtboardItem> artboards;
  std::optional<std::string> selected_artboard;
  friend bool operator==(const PageItem&, const PageItem&) = default;
};

struct LayerItem {
  std::string id;
  std::string name;
  std::uint64_t created = 0;
  std::vector<PageItem> pages;
  std::optional<std::string> selected_page;
  friend bool operator==(const LayerItem&, const LayerItem&) = default;
};

struct DesignStore {
  std::vector<LayerItem> layers;
  std::optional<std::string> selected_layer;
  friend bool operator==(const DesignStore&, const DesignStore&) = default;
};

// The normalised box of a shape: left/top the smaller edge, sides at least 1 (NaN counts as 1).
inline float norm_side(float s) {
  float a = std::fabs(s);
  if (std::isnan(a)) return 1;
  return a < 1 ? 1 : a;
}
inline Box normalized_box(const ShapeItem& s) {
  return {s.w < 0 ? s.x + s.w : s.x, s.h < 0 ? s.y + s.h : s.y, norm_side(s.w), norm_side(s.h)};
}
inline Vec2 box_center(const Box& b) { return {b.x + b.w / 2, b.y + b.h / 2}; }

// Turns p about c by angle a (radians; positive turns clockwise on screen, y down).
inline Vec2 rotate_about(Vec2 p, Vec2 c, float a) {
  float cs = std::cos(a), sn = std::sin(a);
  float dx = p.x - c.x, dy = p.y - c.y;
  return {c.x + cs * dx - sn * dy, c.y + sn * dx + cs * dy};
}

// max/min that prefer the number when one side is NaN.
inline float fmaxf_(float a, float b) { return std::fmax(a, b); }
inline float fminf_(float a, float b) { return std::fmin(a, b); }
inline float clampf(float v, float lo, float hi) { return std::fmax(lo, std::fmin(v, hi)); }

// A float-to-integer conversion that saturates and gives 0 for NaN (plain casts are undefined
// outside the target range).
template <class I>
I sat_cast(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (v >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

}  // namespace wd::ink_slate
