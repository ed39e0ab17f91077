// The stored form of the design tree: one compact JSON object per record, every field in declared
// order; read back in object form (keys in any order, unknown keys skipped, missing optional
// fields defaulted) or array form (values in declared order).
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/json.hpp"
#include "ink_slate/store.hpp"
#include "ink_slate/stored_form.hpp"

namespace wd::ink_slate {

using json::Json;

namespace {

// ---- writing ----

void put(Json& obj, const char* key, Json value) {
  obj.get_ref<Json::object_t&>().emplace_back(key, std::move(value));
}

// The shortest decimal that reads back as the same 32-bit float, held as the double of that
// decimal so the writer prints it in the same short form. A non-finite value becomes `fallback`.
Json f32(float v, float fallback) {
  if (!std::isfinite(v)) v = fallback;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return Json(d);
}

Json point(Vec2 p, Vec2 fallback = {}) {
  Json a = Json::array();
  a.push_back(f32(p.x, fallback.x));
  a.push_back(f32(p.y, fallback.y));
  return a;
}

Json colour(const Rgba& c) { return Json::array({c[0], c[1], c[2], c[3]}); }

Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json points(const std::vector<Vec2>& pts) {
  Json a = Json::array();
  for (Vec2 p : pts) a.push_back(point(p));
  return a;
}

template <class E, std::size_t N>
Json enum_name(E v, const json::EnumName<E> (&table)[N]) {
  return Json(json::enum_to_name(v, table));
}

constexpr json::EnumName<ShapeKind> kShapeKinds[] = {
    {ShapeKind::Rect, "rect"},           {ShapeKind::Ellipse, "ellipse"}, {ShapeKind::Polygon, "polygon"},
    {ShapeKind::Image, "image"},         {ShapeKind::CurveArrow, "curve_arrow"},
    {ShapeKind::Number, "number"},       {ShapeKind::TextBox, "text_box"}};
constexpr json::EnumName<FillPaint> kFillPaints[] = {{FillPaint::Solid, "solid"},
                                                     {FillPaint::Linear, "linear"},
                                                     {FillPaint::Radial, "radial"},
                                                     {FillPaint::Angular, "angular"},
                                                     {FillPaint::Image, "image"}};
constexpr json::EnumName<FillPattern> kFillPatterns[] = {
    {FillPattern::Solid, "solid"},          {FillPattern::Hatch, "hatch"},
    {FillPattern::HatchBack, "hatch_back"}, {FillPattern::CrossHatch, "cross_hatch"},
    {FillPattern::Horizontal, "horizontal"}, {FillPattern::Vertical, "vertical"},
    {FillPattern::Grid, "grid"},            {FillPattern::Dots, "dots"},
    {FillPattern::DenseDots, "dense_dots"}, {FillPattern::Checker, "checker"},
    {FillPattern::Diamonds, "diamonds"}};
constexpr json::EnumName<StrokeJoin> kJoins[] = {
    {StrokeJoin::Miter, "miter"}, {StrokeJoin::Round, "round"}, {StrokeJoin::Bevel, "bevel"}};
constexpr json::EnumName<StrokeCap> kCaps[] = {
    {StrokeCap::Butt, "butt"}, {StrokeCap::Round, "round"}, {StrokeCap::Square, "square"}};
constexpr json::EnumName<ArrowKind> kArrowKinds[] = {{ArrowKind::Quadratic, "quadratic"},
                                                     {ArrowKind::Cubic, "cubic"}};
constexpr json::EnumName<PathNodeKind> kNodeKinds[] = {{PathNodeKind::Corner, "corner"},
                                                       {PathNodeKind::Smooth, "smooth"},
                                                       {PathNodeKind::Symmetric, "symmetric"}};
constexpr json::EnumName<GuideAxis> kAxes[] = {{GuideAxis::Vertical, "Vertical"},
                                               {GuideAxis::Horizontal, "Horizontal"}};

Json node_json(const PathNode& n) {
  Json o = Json::object();
  put(o, "pos", point(n.pos));
  put(o, "kind", enum_name(n.kind, kNodeKinds));
  put(o, "hin", point(n.hin));
  put(o, "hout", point(n.hout));
  put(o, "corner_radius", f32(n.corner_radius, 0));
  return o;
}

Json ring_json(const PathRing& r) {
  Json o = Json::object();
  Json nodes = Json::array();
  for (const auto& n : r.nodes) nodes.push_back(node_json(n));
  put(o, "nodes", std::move(nodes));
  put(o, "closed", r.closed);
  return o;
}

Json stop_json(const GradientStop& s) {
  Json o = Json::object();
  put(o, "t", f32(s.t, 0));
  put(o, "rgba", colour(s.rgba));
  return o;
}

Json shape_json(const ShapeItem& s) {
  Json o = Json::object();
  put(o, "id", s.id);
  put(o, "name", s.name);
  put(o, "kind", enum_name(s.kind, kShapeKinds));
  put(o, "x", f32(s.x, 0));
  put(o, "y", f32(s.y, 0));
  put(o, "w", f32(s.w, 1));
  put(o, "h", f32(s.h, 1));
  put(o, "points", points(s.points));
  Json holes = Json::array();
  for (const auto& h : s.holes) holes.push_back(points(h));
  put(o, "holes", std::move(holes));
  Json rings = Json::array();
  for (const auto& r : s.path_rings) rings.push_back(ring_json(r));
  put(o, "path_rings", std::move(rings));
  put(o, "fill_rgba", colour(s.fill_rgba));
  put(o, "stroke_rgba", colour(s.stroke_rgba));
  put(o, "stroke_width", f32(s.stroke_width, 1.5f));
  put(o, "stroke_join", enum_name(s.stroke_join, kJoins));
  put(o, "stroke_cap", enum_name(s.stroke_cap, kCaps));
  put(o, "fill_pattern", enum_name(s.fill_pattern, kFillPatterns));
  put(o, "fill_paint", enum_name(s.fill_paint, kFillPaints));
  Json stops = Json::array();
  for (const auto& st : s.fill_stops) stops.push_back(stop_json(st));
  put(o, "fill_stops", std::move(stops));
  put(o, "fill_from", point(s.fill_from, {0, 0.5f}));
  put(o, "fill_to", point(s.fill_to, {1, 0.5f}));
  put(o, "fill_image_path", opt_text(s.fill_image_path));
  put(o, "show_dims", s.show_dims);
  put(o, "show_geometry", s.show_geometry);
  put(o, "visible", s.visible);
  put(o, "locked", s.locked);
  put(o, "image_path", opt_text(s.image_path));
  put(o, "arrow_kind", enum_name(s.arrow_kind, kArrowKinds));
  put(o, "label_text", s.label_text);
  put(o, "label_size", f32(s.label_size, 14));
  put(o, "rotation", f32(s.rotation, 0));
  put(o, "fill_rotation", f32(s.fill_rotation, 0));
  if (s.fill_map) {
    put(o, "fill_map", Json::array({f32(s.fill_map->x, 0), f32(s.fill_map->y, 0), f32(s.fill_map->w, 1),
                                    f32(s.fill_map->h, 1)}));
  } else {
    put(o, "fill_map", nullptr);
  }
  return o;
}

Json guide_json(const ArtboardGuide& g) {
  Json o = Json::object();
  put(o, "axis", enum_name(g.axis, kAxes));
  put(o, "pos", f32(g.pos, 0));
  return o;
}

Json artboard_json(const ArtboardItem& a) {
  Json o = Json::object();
  put(o, "id", a.id);
  put(o, "name", a.name);
  put(o, "created", a.created);
  put(o, "unit_w", f32(a.unit_w, 800));
  put(o, "unit_h", f32(a.unit_h, 600));
  put(o, "cols", a.cols);
  put(o, "rows", a.rows);
  put(o, "width", f32(a.width, 800));
  put(o, "height", f32(a.height, 600));
  Json shapes = Json::array();
  for (const auto& s : a.shapes) shapes.push_back(shape_json(s));
  put(o, "shapes", std::move(shapes));
  put(o, "selected_shape", opt_text(a.selected_shape));
  put(o, "selected_ids", Json(a.selected_ids.ids()));
  put(o, "image_path", opt_text(a.image_path));
  put(o, "bg_rgba", colour(a.bg_rgba));
  Json guides = Json::array();
  for (const auto& g : a.guides) guides.push_back(guide_json(g));
  put(o, "guides", std::move(guides));
  return o;
}

Json page_json(const PageItem& p) {
  Json o = Json::object();
  put(o, "id", p.id);
  put(o, "name", p.name);
  put(o, "created", p.created);
  Json abs = Json::array();
  for (const auto& a : p.artboards) abs.push_back(artboard_json(a));
  put(o, "artboards", std::move(abs));
  put(o, "selected_artboard", opt_text(p.selected_artboard));
  return o;
}

Json layer_json(const LayerItem& l) {
  Json o = Json::object();
  put(o, "id", l.id);
  put(o, "name", l.name);
  put(o, "created", l.created);
  Json pages = Json::array();
  for (const auto& p : l.pages) pages.push_back(page_json(p));
  put(o, "pages", std::move(pages));
  put(o, "selected_page", opt_text(l.selected_page));
  return o;
}

Json design_json(const DesignStore& d) {
  Json o = Json::object();
  Json layers = Json::array();
  for (const auto& l : d.layers) layers.push_back(layer_json(l));
  put(o, "layers", std::move(layers));
  put(o, "selected_layer", opt_text(d.selected_layer));
  return o;
}

// ---- reading ----

using Err = std::string;

Err rd_f32(const Json& v, float& out) {
  if (!v.is_number()) return std::string("expected a number, found ") + v.type_name();
  double d = v.get<double>();
  // Beyond the float range the nearest finite float is taken: an infinity would make the design
  // unwritable (the stored form has no text for it).
  constexpr double kMax = std::numeric_limits<float>::max();
  out = d > kMax ? std::numeric_limits<float>::max() : d < -kMax ? -std::numeric_limits<float>::max() : static_cast<float>(d);
  return {};
}

Err rd_byte(const Json& v, std::uint8_t& out) {
  if (!v.is_number_integer()) return std::string("expected an integer from 0 to 255, found ") + v.type_name();
  return json::read_value(v, out);
}

Err rd_bool(const Json& v, bool& out) { return json::read_value(v, out); }
Err rd_text(const Json& v, std::string& out) { return json::read_value(v, out); }

Err rd_opt_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::string s;
  auto e = rd_text(v, s);
  if (e.empty()) out = std::move(s);
  return e;
}

Err rd_point(const Json& v, Vec2& out) {
  if (!v.is_array() || v.size() != 2) return "expected a point of two numbers";
  Vec2 p;
  if (auto e = rd_f32(v[0], p.x); !e.empty()) return e;
  if (auto e = rd_f32(v[1], p.y); !e.empty()) return e;
  out = p;
  return {};
}

Err rd_colour(const Json& v, Rgba& out) {
  if (!v.is_array() || v.size() != 4) return "expected a colour of four bytes";
  Rgba c;
  for (std::size_t i = 0; i < 4; ++i)
    if (auto e = rd_byte(v[i], c[i]); !e.empty()) return e;
  out = c;
  return {};
}

Err rd_fill_map(const Json& v, std::optional<Box>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_array() || v.size() != 4) return "expected null or four numbers";
  Box b;
  if (auto e = rd_f32(v[0], b.x); !e.empty()) return e;
  if (auto e = rd_f32(v[1], b.y); !e.empty()) return e;
  if (auto e = rd_f32(v[2], b.w); !e.empty()) return e;
  if (auto e = rd_f32(v[3], b.h); !e.empty()) return e;
  out = b;
  return {};
}

template <class List, class Fn>
Err rd_list(const Json& v, List& out, Fn&& each) {
  using T = typename List::value_type;
  if (!v.is_array()) return std::string("expected a list, found ") + v.type_name();
  std::vector<T> items;
  items.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    if (auto e = each(v[i], item); !e.empty()) return "[" + std::to_string(i) + "]: " + e;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

Err rd_points(const Json& v, std::vector<Vec2>& out) { return rd_list(v, out, rd_point); }

template <class E, std::size_t N>
Err rd_enum(const Json& v, E& out, const json::EnumName<E> (&table)[N]) {
  if (v.is_object()) {
    if (v.size() != 1 || !v.begin().value().is_null()) return "expected a variant name";
    return json::enum_from_json(Json(v.begin().key()), out, table);
  }
  return json::enum_from_json(v, out, table);
}

template <class R>
struct FieldDef {
  const char* key;
  Err (*read)(const Json&, R&);
};

// Reads a record in object or array form. The first `required` fields must be present; the
// array form needs at least `array_min` values.
template <class R, std::size_t N>
Err read_record(const Json& j, R& rec, const FieldDef<R> (&fields)[N], std::size_t required,
                std::size_t array_min, const char* name) {
  static_assert(N <= 64);
  if (j.is_object()) {
    std::uint64_t seen = 0;
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& key = it.key();
      for (std::size_t i = 0; i < N; ++i) {
        if (key != fields[i].key) continue;
        if (seen & (1ull << i)) return std::string(name) + ": duplicate field `" + key + "`";
        seen |= 1ull << i;
        if (auto e = fields[i].read(it.value(), rec); !e.empty())
          return std::string(name) + "." + key + ": " + e;
        break;
      }
    }
    for (std::size_t i = 0; i < required; ++i)
      if (!(seen & (1ull << i))) return std::string(name) + ": missing field `" + fields[i].key + "`";
    return {};
  }
  if (j.is_array()) {
    if (j.size() > N) return std::string(name) + ": too many values";
    if (j.size() < array_min) return std::string(name) + ": missing field `" + fields[j.size()].key + "`";
    for (std::size_t i = 0; i < j.size(); ++i)
      if (auto e = fields[i].read(j[i], rec); !e.empty()) return std::string(name) + "." + fields[i].key + ": " + e;
    return {};
  }
  return std::string(name) + ": expected an object, found " + j.type_name();
}

Err rd_node(const Json& v, PathNode& n) {
  static const FieldDef<PathNode> fields[] = {
      {"pos", [](const Json& j, PathNode& r) { return rd_point(j, r.pos); }},
      {"kind", [](const Json& j, PathNode& r) { return rd_enum(j, r.kind, kNodeKinds); }},
      {"hin", [](const Json& j, PathNode& r) { return rd_point(j, r.hin); }},
      {"hout", [](const Json& j, PathNode& r) { return rd_point(j, r.hout); }},
      {"corner_radius", [](const Json& j, PathNode& r) { return rd_f32(j, r.corner_radius); }},
  };
  return read_record(v, n, fields, 1, 1, "PathNode");
}

Err rd_ring(const Json& v, PathRing& ring) {
  static const FieldDef<PathRing> fields[] = {
      {"nodes", [](const Json& j, PathRing& r) { return rd_list(j, r.nodes, rd_node); }},
      {"closed", [](const Json& j, PathRing& r) { return rd_bool(j, r.closed); }},
  };
  return read_record(v, ring, fields, 1, 1, "PathRing");
}

Err rd_stop(const Json& v, GradientStop& st) {
  static const FieldDef<GradientStop> fields[] = {
      {"t", [](const Json& j, GradientStop& r) { return rd_f32(j, r.t); }},
      {"rgba", [](const Json& j, GradientStop& r) { return rd_colour(j, r.rgba); }},
  };
  return read_record(v, st, fields, 2, 2, "GradientStop");
}

Err rd_shape(const Json& v, ShapeItem& s) {
  using S = ShapeItem;
  static const FieldDef<S> fields[] = {
      {"id", [](const Json& j, S& r) { return rd_text(j, r.id); }},
      {"name", [](const Json& j, S& r) { return rd_text(j, r.name); }},
      {"kind", [](const Json& j, S& r) { return rd_enum(j, r.kind, kShapeKinds); }},
      {"x", [](const Json& j, S& r) { return rd_f32(j, r.x); }},
      {"y", [](const Json& j, S& r) { return rd_f32(j, r.y); }},
      {"w", [](const Json& j, S& r) { return rd_f32(j, r.w); }},
      {"h", [](const Json& j, S& r) { return rd_f32(j, r.h); }},
      {"points", [](const Json& j, S& r) { return rd_points(j, r.points); }},
      {"holes", [](const Json& j, S& r) { return rd_list(j, r.holes, rd_points); }},
      {"path_rings", [](const Json& j, S& r) { return rd_list(j, r.path_rings, rd_ring); }},
      {"fill_rgba", [](const Json& j, S& r) { return rd_colour(j, r.fill_rgba); }},
      {"stroke_rgba", [](const Json& j, S& r) { return rd_colour(j, r.stroke_rgba); }},
      {"stroke_width", [](const Json& j, S& r) { return rd_f32(j, r.stroke_width); }},
      {"stroke_join", [](const Json& j, S& r) { return rd_enum(j, r.stroke_join, kJoins); }},
      {"stroke_cap", [](const Json& j, S& r) { return rd_enum(j, r.stroke_cap, kCaps); }},
      {"fill_pattern", [](const Json& j, S& r) { return rd_enum(j, r.fill_pattern, kFillPatterns); }},
      {"fill_paint", [](const Json& j, S& r) { return rd_enum(j, r.fill_paint, kFillPaints); }},
      {"fill_stops", [](const Json& j, S& r) { return rd_list(j, r.fill_stops, rd_stop); }},
      {"fill_from", [](const Json& j, S& r) { return rd_point(j, r.fill_from); }},
      {"fill_to", [](const Json& j, S& r) { return rd_point(j, r.fill_to); }},
      {"fill_image_path", [](const Json& j, S& r) { return rd_opt_text(j, r.fill_image_path); }},
      {"show_dims", [](const Json& j, S& r) { return rd_bool(j, r.show_dims); }},
      {"show_geometry", [](const Json& j, S& r) { return rd_bool(j, r.show_geometry); }},
      {"visible", [](const Json& j, S& r) { return rd_bool(j, r.visible); }},
      {"locked", [](const Json& j, S& r) { return rd_bool(j, r.locked); }},
      {"image_path", [](const Json& j, S& r) { return rd_opt_text(j, r.image_path); }},
      {"arrow_kind", [](const Json& j, S& r) { return rd_enum(j, r.arrow_kind, kArrowKinds); }},
      {"label_text", [](const Json& j, S& r) { return rd_text(j, r.label_text); }},
      {"label_size", [](const Json& j, S& r) { return rd_f32(j, r.label_size); }},
      {"rotation", [](const Json& j, S& r) { return rd_f32(j, r.rotation); }},
      {"fill_rotation", [](const Json& j, S& r) { return rd_f32(j, r.fill_rotation); }},
      {"fill_map", [](const Json& j, S& r) { return rd_fill_map(j, r.fill_map); }},
  };
  return read_record(v, s, fields, 7, 7, "ShapeItem");
}

Err rd_guide(const Json& v, ArtboardGuide& g) {
  static const FieldDef<ArtboardGuide> fields[] = {
      {"axis", [](const Json& j, ArtboardGuide& r) { return rd_enum(j, r.axis, kAxes); }},
      {"pos", [](const Json& j, ArtboardGuide& r) { return rd_f32(j, r.pos); }},
  };
  return read_record(v, g, fields, 2, 2, "ArtboardGuide");
}

Err rd_u64(const Json& v, std::uint64_t& out) { return json::read_value(v, out); }
Err rd_u32(const Json& v, std::uint32_t& out) { return json::read_value(v, out); }

Err rd_artboard(const Json& v, ArtboardItem& a) {
  using A = ArtboardItem;
  static const FieldDef<A> fields[] = {
      {"id", [](const Json& j, A& r) { return rd_text(j, r.id); }},
      {"name", [](const Json& j, A& r) { return rd_text(j, r.name); }},
      {"created", [](const Json& j, A& r) { return rd_u64(j, r.created); }},
      {"unit_w", [](const Json& j, A& r) { return rd_f32(j, r.unit_w); }},
      {"unit_h", [](const Json& j, A& r) { return rd_f32(j, r.unit_h); }},
      {"cols", [](const Json& j, A& r) { return rd_u32(j, r.cols); }},
      {"rows", [](const Json& j, A& r) { return rd_u32(j, r.rows); }},
      {"width", [](const Json& j, A& r) { return rd_f32(j, r.width); }},
      {"height", [](const Json& j, A& r) { return rd_f32(j, r.height); }},
      {"shapes", [](const Json& j, A& r) { return rd_list(j, r.shapes, rd_shape); }},
      {"selected_shape", [](const Json& j, A& r) { return rd_opt_text(j, r.selected_shape); }},
      {"selected_ids",
       [](const Json& j, A& r) {
         std::vector<std::string> ids;
         Err e = rd_list(j, ids, rd_text);
         if (e.empty()) r.selected_ids = std::move(ids);
         return e;
       }},
      {"image_path", [](const Json& j, A& r) { return rd_opt_text(j, r.image_path); }},
      {"bg_rgba", [](const Json& j, A& r) { return rd_colour(j, r.bg_rgba); }},
      {"guides", [](const Json& j, A& r) { return rd_list(j, r.guides, rd_guide); }},
  };
  return read_record(v, a, fields, 3, 3, "ArtboardItem");
}

Err rd_page(const Json& v, PageItem& p) {
  using P = PageItem;
  static const FieldDef<P> fields[] = {
      {"id", [](const Json& j, P& r) { return rd_text(j, r.id); }},
      {"name", [](const Json& j, P& r) { return rd_text(j, r.name); }},
      {"created", [](const Json& j, P& r) { return rd_u64(j, r.created); }},
      {"artboards", [](const Json& j, P& r) { return rd_list(j, r.artboards, rd_artboard); }},
      {"selected_artboard", [](const Json& j, P& r) { return rd_opt_text(j, r.selected_artboard); }},
  };
  return read_record(v, p, fields, 3, 3, "PageItem");
}

Err rd_layer(const Json& v, LayerItem& l) {
  using L = LayerItem;
  static const FieldDef<L> fields[] = {
      {"id", [](const Json& j, L& r) { return rd_text(j, r.id); }},
      {"name", [](const Json& j, L& r) { return rd_text(j, r.name); }},
      {"created", [](const Json& j, L& r) { return rd_u64(j, r.created); }},
      {"pages", [](const Json& j, L& r) { return rd_list(j, r.pages, rd_page); }},
      {"selected_page", [](const Json& j, L& r) { return rd_opt_text(j, r.selected_page); }},
  };
  return read_record(v, l, fields, 3, 3, "LayerItem");
}

Err rd_design(const Json& v, DesignStore& d) {
  using D = DesignStore;
  static const FieldDef<D> fields[] = {
      {"layers", [](const Json& j, D& r) { return rd_list(j, r.layers, rd_layer); }},
      {"selected_layer", [](const Json& j, D& r) { return rd_opt_text(j, r.selected_layer); }},
  };
  return read_record(v, d, fields, 1, 2, "DesignStore");
}

template <class R>
Result<R> parse_with(std::string_view text, Err (*reader)(const Json&, R&)) {
  auto doc = json::parse_strict(text);
  if (!doc) return fail(doc.error());
  R rec{};
  if (auto e = reader(*doc, rec); !e.empty()) return fail(e);
  return rec;
}

template <class R>
Result<R> deserialize_with(const Json& value, Err (*reader)(const Json&, R&)) {
  R rec{};
  if (auto e = reader(value, rec); !e.empty()) return fail(e);
  return rec;
}

}  // namespace

Json serialize_shape_item(const ShapeItem& shape) { return shape_json(shape); }
Result<ShapeItem> deserialize_shape_item(const Json& value) { return deserialize_with<ShapeItem>(value, rd_shape); }
Json serialize_path_ring(const PathRing& ring) { return ring_json(ring); }
Result<PathRing> deserialize_path_ring(const Json& value) { return deserialize_with<PathRing>(value, rd_ring); }
Json serialize_path_node(const PathNode& node) { return node_json(node); }
Result<PathNode> deserialize_path_node(const Json& value) { return deserialize_with<PathNode>(value, rd_node); }
Json serialize_gradient_stop(const GradientStop& stop) { return stop_json(stop); }
Result<GradientStop> deserialize_gradient_stop(const Json& value) {
  return deserialize_with<GradientStop>(value, rd_stop);
}

std::string design_to_json_text(const DesignStore& store) { return json::to_compact(design_json(store)); }
std::string shape_to_json_text(const ShapeItem& shape) { return json::to_compact(shape_json(shape)); }
std::string artboard_to_json_text(const ArtboardItem& a) { return json::to_compact(artboard_json(a)); }

Result<DesignStore> parse_design_json(const Json& doc) {
  DesignStore d;
  if (auto e = rd_design(doc, d); !e.empty()) return fail(e);
  return d;
}

Result<DesignStore> parse_design_text(std::string_view text) { return parse_with<DesignStore>(text, rd_design); }
Result<ShapeItem> parse_shape_text(std::string_view text) { return parse_with<ShapeItem>(text, rd_shape); }
Result<ArtboardItem> parse_artboard_text(std::string_view text) {
  return parse_with<ArtboardItem>(text, rd_artboard);
}

}  // namespace wd::ink_slate
