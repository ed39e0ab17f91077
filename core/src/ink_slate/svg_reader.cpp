// The SVG reader: text searches over an ASCII lower-cased copy (positions cut the input itself),
// no XML parser. Any input gives shapes (possibly none) or one of three root errors.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "ink_slate/model.hpp"
#include "ink_slate/number_range.hpp"
#include "ink_slate/path_ops.hpp"
#include "ink_slate/svg.hpp"

namespace wd::ink_slate {

namespace {

// Each byte's ASCII lower case: the reader folds every document whole, and a table spares each
// byte its two comparisons.
constexpr auto kAsciiLower = [] {
  std::array<char, 256> t{};
  for (int ch = 0; ch < 256; ++ch) t[std::size_t(ch)] = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return t;
}();

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = kAsciiLower[static_cast<unsigned char>(c)];
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool tag_end_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>'; }

// Element search over a lower-cased copy `lower` of `text`.
std::vector<std::string_view> find_elements(std::string_view text, std::string_view lower, std::string_view tag,
                                            bool with_body) {
  std::vector<std::string_view> out;
  std::string needle(1, '<');
  needle += ascii_lower(tag);
  std::string closing("</");
  closing += ascii_lower(tag);
  closing += '>';
  // The last closing-tag search: a search from at or after `from` finds `found` (npos: none),
  // as long as it starts no later than `found`. Keeps unclosed elements from making this
  // quadratic.
  std::size_t cache_from = std::string_view::npos, cache_found = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    std::size_t at = lower.find(needle, pos);
    if (at == std::string_view::npos) break;
    std::size_t after = at + needle.size();
    if (after >= lower.size() || !tag_end_char(lower[after])) {
      pos = at + 1;
      continue;
    }
    std::size_t end = std::string_view::npos;
    std::size_t tag_gt = lower.find('>', after);
    // A self-closing element ("<linearGradient .../>") has no body: searching on for a closing
    // tag would swallow the next element of the same name.
    bool self_closing = tag_gt != std::string_view::npos && tag_gt > after && lower[tag_gt - 1] == '/';
    if (with_body && !self_closing) {
      std::size_t found;
      if (cache_from != std::string_view::npos && after >= cache_from &&
          (cache_found == std::string_view::npos || after <= cache_found)) {
        found = cache_found;
      } else {
        found = lower.find(closing, after);
        cache_from = after;
        cache_found = found;
      }
      if (found != std::string_view::npos) end = found + closing.size();
    }
    if (end == std::string_view::npos) end = tag_gt == std::string_view::npos ? lower.size() : tag_gt + 1;
    out.push_back(text.substr(at, end - at));
    pos = end;
  }
  return out;
}

std::vector<float> number_list(std::string_view s) {
  std::vector<float> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (is_space(s[i]) || s[i] == ',')) ++i;
    std::size_t start = i;
    while (i < s.size() && !(is_space(s[i]) || s[i] == ',')) ++i;
    if (i > start)
      if (auto v = parse_f32(s.substr(start, i - start))) out.push_back(clamp_coordinate(*v));
  }
  return out;
}

std::uint8_t unit_to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Vec2 read_translate(std::string_view transform) {
  std::string lower = ascii_lower(transform);
  auto at = lower.find("translate(");
  if (at == std::string::npos) return {};
  std::size_t from = at + 10;
  std::size_t close = lower.find(')', from);
  auto nums = number_list(transform.substr(from, close == std::string::npos ? std::string_view::npos : close - from));
  if (nums.empty()) return {};
  if (nums.size() == 1) return {nums[0], 0};
  return {nums[0], nums[1]};
}

// A transform list (matrix, translate, scale, rotate; skews are not read) as one matrix
// (a b c d e f); absent when the list holds nothing this reads or a number is not finite.
std::optional<std::array<float, 6>> read_transform_matrix(std::string_view transform) {
  using M = std::array<float, 6>;
  auto times = [](const M& p, const M& q) {
    return M{p[0] * q[0] + p[2] * q[1], p[1] * q[0] + p[3] * q[1], p[0] * q[2] + p[2] * q[3],
             p[1] * q[2] + p[3] * q[3], p[0] * q[4] + p[2] * q[5] + p[4], p[1] * q[4] + p[3] * q[5] + p[5]};
  };
  const std::string lower = ascii_lower(transform);
  M out{1, 0, 0, 1, 0, 0};
  bool any = false;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = lower.find('(', at);
    if (open == std::string::npos) break;
    const std::size_t close = lower.find(')', open);
    if (close == std::string::npos) break;
    const std::string_view name = trim(std::string_view(lower).substr(at, open - at));
    const std::vector<float> v = number_list(transform.substr(open + 1, close - open - 1));
    at = close + 1;
    while (at < lower.size() && (is_space(lower[at]) || lower[at] == ',')) ++at;
    M step;
    if (name == "matrix" && v.size() == 6) {
      step = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (name == "translate" && !v.empty()) {
      step = {1, 0, 0, 1, v[0], v.size() > 1 ? v[1] : 0};
    } else if (name == "scale" && !v.empty()) {
      step = {v[0], 0, 0, v.size() > 1 ? v[1] : v[0], 0, 0};
    } else if (name == "rotate" && !v.empty()) {
      const float a = v[0] * std::numbers::pi_v<float> / 180, c = std::cos(a), s = std::sin(a);
      const float x = v.size() >= 3 ? v[1] : 0, y = v.size() >= 3 ? v[2] : 0;
      step = {c, s, -s, c, x - c * x + s * y, y - s * x - c * y};
    } else {
      continue;
    }
    out = times(out, step);
    any = true;
  }
  for (float f : out)
    if (!std::isfinite(f)) return std::nullopt;
  return any ? std::optional<M>(out) : std::nullopt;
}

float ring_area(const PathRing& r) {
  Polyline pts;
  pts.reserve(r.nodes.size());
  for (const auto& n : r.nodes) pts.push_back(n.pos);
  return std::fabs(shoelace_area(pts));
}

// An element's text and its lower-cased copy (a slice of the document's copy, or its own), so
// that each of its attributes is looked up without lower-casing the element again.
struct Element {
  std::string_view text, lower;
};

// The value of the attribute `name` (given in lower case) of `el`.
std::optional<std::string_view> attr(const Element& el, std::string_view name) {
  std::size_t pos = 0;
  while (true) {
    std::size_t at = el.lower.find(name, pos);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t from = at + name.size() + 2;
    // Values are quoted with double or single quotes, both as XML allows.
    const std::string_view eq = el.lower.substr(at + name.size(), 2);
    if ((at == 0 || is_space(el.lower[at - 1])) && (eq == "=\"" || eq == "='")) {
      std::size_t q = el.text.find(eq[1], from);
      if (q == std::string_view::npos) return std::nullopt;
      return el.text.substr(from, q - from);
    }
    pos = at + 1;
  }
}

std::optional<float> attr_number(const Element& el, std::string_view name) {
  auto v = attr(el, name);
  if (!v) return std::nullopt;
  std::string_view t = trim(*v);
  while (t.size() >= 2 && t.substr(t.size() - 2) == "px") t.remove_suffix(2);
  return parse_f32(t);
}

// The presentation property `name` (given in lower case) of `el`: from its style when set there
// (the style wins, as in SVG), else from the attribute of that name.
std::optional<std::string_view> property(const Element& el, std::string_view name) {
  if (auto style = attr(el, "style")) {
    std::optional<std::string_view> found;
    const std::string_view st = *style;
    std::size_t start = 0;
    while (start < st.size()) {
      std::size_t end = st.find(';', start);
      if (end == std::string_view::npos) end = st.size();
      const std::string_view decl = st.substr(start, end - start);
      const std::size_t colon = decl.find(':');
      if (colon != std::string_view::npos && ascii_lower(trim(decl.substr(0, colon))) == name)
        found = trim(decl.substr(colon + 1));
      start = end + 1;
    }
    if (found) return found;
  }
  return attr(el, name);
}

std::optional<float> property_number(const Element& el, std::string_view name) {
  auto v = property(el, name);
  if (!v) return std::nullopt;
  std::string_view t = trim(*v);
  while (t.size() >= 2 && t.substr(t.size() - 2) == "px") t.remove_suffix(2);
  return parse_f32(t);
}

bool user_space_units(const Element& el) {
  auto v = attr(el, "gradientunits");
  return v && ascii_lower(*v) == "userspaceonuse";
}

void apply_style(ShapeItem& shape, const Element& el, const SvgGradientMap& gradients);

// The fill rule an element sets for itself, by its attribute or its style (the style wins, as
// in SVG): 1 nonzero, 0 even-odd, -1 none set (or "inherit").
int own_fill_rule(const Element& el) {
  auto rule_of = [](std::string_view v) {
    const std::string t = ascii_lower(trim(v));
    return t == "evenodd" ? 0 : t == "nonzero" ? 1 : -1;
  };
  if (auto v = property(el, "fill-rule"))
    if (int r = rule_of(*v); r >= 0) return r;
  if (auto v = attr(el, "fill-rule")) return rule_of(*v);
  return -1;
}

// The fill rule each part of the document inherits from the groups (and the root) around it:
// from `at` on, until the next entry, an element without a rule of its own is filled by `rule`.
struct InheritedRule {
  std::size_t at;
  int rule;
};

std::vector<InheritedRule> inherited_fill_rules(std::string_view text, std::string_view lower) {
  struct Tag {
    std::size_t at, end;
    bool closing;
  };
  std::vector<Tag> tags;
  for (std::string_view name : {std::string_view("g"), std::string_view("svg")}) {
    const std::string open = "<" + std::string(name), close = "</" + std::string(name);
    for (std::size_t at = lower.find(open); at != std::string_view::npos; at = lower.find(open, at + 1)) {
      const std::size_t after = at + open.size();
      if (after >= lower.size() || !tag_end_char(lower[after])) continue;
      const std::size_t gt = lower.find('>', after);
      if (gt == std::string_view::npos) break;
      if (lower[gt - 1] == '/') continue;  // an empty group holds nothing
      tags.push_back({at, gt + 1, false});
    }
    for (std::size_t at = lower.find(close); at != std::string_view::npos; at = lower.find(close, at + 1)) {
      const std::size_t after = at + close.size();
      if (after < lower.size() && (lower[after] == '>' || is_space(lower[after]))) tags.push_back({at, at, true});
    }
  }
  std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.at < b.at; });
  std::vector<InheritedRule> out{{0, 1}};  // SVG fills by the nonzero rule unless told otherwise
  std::vector<int> stack;
  for (const Tag& t : tags) {
    if (t.closing) {
      if (!stack.empty()) stack.pop_back();
    } else {
      const int own = own_fill_rule({text.substr(t.at, t.end - t.at), lower.substr(t.at, t.end - t.at)});
      stack.push_back(own >= 0 ? own : stack.empty() ? 1 : stack.back());
    }
    out.push_back({t.closing ? t.at : t.end, stack.empty() ? 1 : stack.back()});
  }
  return out;
}

}  // namespace

std::vector<std::string_view> find_svg_elements(std::string_view text, std::string_view tag) {
  std::string lower = ascii_lower(text);
  return find_elements(text, lower, tag, false);
}

std::vector<std::string_view> find_svg_elements_with_body(std::string_view text, std::string_view tag) {
  std::string lower = ascii_lower(text);
  return find_elements(text, lower, tag, true);
}

std::optional<std::string_view> svg_attr(std::string_view element, std::string_view name) {
  const std::string lower = ascii_lower(element);
  return attr({element, lower}, ascii_lower(name));
}

std::optional<float> svg_attr_number(std::string_view element, std::string_view name) {
  const std::string lower = ascii_lower(element);
  return attr_number({element, lower}, ascii_lower(name));
}

// The functional form rgb(r, g, b) / rgba(r, g, b, a): channels as 0..255 numbers or percentages,
// alpha as 0..1 or a percentage; commas or blanks between them, and "/" before a blank-separated
// alpha. This is how translucent colours are written out, so a design's own export reads back.
namespace {
std::optional<Rgba> parse_functional_colour(std::string_view t) {
  const std::string lower = ascii_lower(t);
  std::string_view body;
  if (lower.starts_with("rgba(")) body = t.substr(5);
  else if (lower.starts_with("rgb(")) body = t.substr(4);
  else return std::nullopt;
  if (body.empty() || body.back() != ')') return std::nullopt;
  body = body.substr(0, body.size() - 1);
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  bool slash = false;
  while (i < body.size()) {
    const char c = body[i];
    if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') { ++i; continue; }
    if (c == '/') {
      if (slash || parts.size() != 3) return std::nullopt;
      slash = true;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < body.size() && body[j] != ',' && body[j] != ' ' && body[j] != '\t' && body[j] != '\n' &&
           body[j] != '\r' && body[j] != '/')
      ++j;
    parts.push_back(body.substr(i, j - i));
    i = j;
  }
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  if (slash && parts.size() != 4) return std::nullopt;
  auto value = [](std::string_view v, float full) -> std::optional<float> {
    if (!v.empty() && v.back() == '%') {
      auto p = parse_f32(v.substr(0, v.size() - 1));
      if (!p || !std::isfinite(*p)) return std::nullopt;
      return std::clamp(*p / 100.0f, 0.0f, 1.0f) * full;
    }
    auto n = parse_f32(v);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return std::clamp(*n, 0.0f, full);
  };
  Rgba c{0, 0, 0, 255};
  for (int k = 0; k < 3; ++k) {
    auto v = value(parts[std::size_t(k)], 255.0f);
    if (!v) return std::nullopt;
    c[k] = static_cast<std::uint8_t>(std::round(*v));
  }
  if (parts.size() == 4) {
    auto a = value(parts[3], 1.0f);
    if (!a) return std::nullopt;
    c[3] = unit_to_byte(*a);
  }
  return c;
}
}  // namespace

std::optional<Rgba> parse_svg_color(std::string_view text) {
  std::string_view t = trim(text);
  if (ascii_lower(t) == "none") return Rgba{0, 0, 0, 0};
  if (auto c = parse_functional_colour(t)) return c;
  if (t.size() == 4 && t[0] == '#') {
    int r = hex_value(t[1]), g = hex_value(t[2]), b = hex_value(t[3]);
    if (r < 0 || g < 0 || b < 0) return std::nullopt;
    return Rgba{static_cast<std::uint8_t>(17 * r), static_cast<std::uint8_t>(17 * g), static_cast<std::uint8_t>(17 * b), 255};
  }
  if (t.size() == 7 && t[0] == '#') {
    Rgba c{0, 0, 0, 255};
    for (int k = 0; k < 3; ++k) {
      int hi = hex_value(t[1 + 2 * k]), lo = hex_value(t[2 + 2 * k]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c[k] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return c;
  }
  return std::nullopt;
}

std::vector<GradientStop> parse_gradient_stops(std::string_view gradient) {
  std::vector<GradientStop> stops;
  for (auto el : find_svg_elements(gradient, "stop")) {
    GradientStop st;
    float t = 0;
    if (auto off = svg_attr(el, "offset")) {
      std::string_view o = trim(*off);
      if (!o.empty() && o.back() == '%') {
        if (auto v = parse_f32(o.substr(0, o.size() - 1))) t = *v / 100;
      } else if (auto v = parse_f32(o)) {
        t = *v;
      }
    }
    st.t = std::clamp(t, 0.0f, 1.0f);
    st.rgba = {0, 0, 0, 255};
    const std::string lower = ascii_lower(el);
    const Element stop{el, lower};
    if (auto c = property(stop, "stop-color"))
      if (auto col = parse_svg_color(*c)) st.rgba = *col;
    if (auto o = property(stop, "stop-opacity"))
      if (auto v = parse_f32(trim(*o)))
        st.rgba[3] = static_cast<std::uint8_t>(std::clamp(std::round(st.rgba[3] * std::clamp(*v, 0.0f, 1.0f)), 0.0f, 255.0f));
    stops.push_back(st);
  }
  std::stable_sort(stops.begin(), stops.end(), [](const GradientStop& a, const GradientStop& b) { return a.t < b.t; });
  if (stops.size() == 1) stops.push_back(GradientStop{1, stops[0].rgba});
  if (stops.empty()) stops = {GradientStop{0, {0, 0, 0, 255}}, GradientStop{1, {255, 255, 255, 255}}};
  return stops;
}

bool is_user_space_units(std::string_view element) {
  const std::string lower = ascii_lower(element);
  return user_space_units({element, lower});
}

namespace {

// The root's size over the document's lower-cased copy `lower`.
SvgRootSize root_size(std::string_view text, std::string_view lower) {
  Element root{text, lower};
  if (auto at = lower.find("<svg"); at != std::string::npos) {
    auto gt = lower.find('>', at);
    const std::size_t n = gt == std::string::npos ? std::string_view::npos : gt + 1 - at;
    root = {text.substr(at, n), lower.substr(at, n)};
  }
  SvgRootSize s;
  s.width = 800;
  s.height = 600;
  if (auto w = attr_number(root, "width")) s.width = std::min(fmaxf_(*w, 1), kMaxCoordinate);
  if (auto h = attr_number(root, "height")) s.height = std::min(fmaxf_(*h, 1), kMaxCoordinate);
  s.vb_x = 0;
  s.vb_y = 0;
  s.vb_w = s.width;
  s.vb_h = s.height;
  if (auto vb = attr(root, "viewbox")) {
    auto nums = number_list(*vb);
    if (nums.size() == 4) {
      s.vb_x = nums[0];
      s.vb_y = nums[1];
      s.vb_w = fmaxf_(nums[2], 1);  // the numbers are in range already
      s.vb_h = fmaxf_(nums[3], 1);
    }
  }
  return s;
}

}  // namespace

SvgRootSize parse_svg_root_size(std::string_view text) {
  const std::string lower = ascii_lower(text);
  return root_size(text, lower);
}

void apply_svg_style(ShapeItem& shape, std::string_view element, const SvgGradientMap& gradients) {
  const std::string lower = ascii_lower(element);
  apply_style(shape, {element, lower}, gradients);
}

namespace {

// A gradient in user space under its own transform `m`. A transform that turns and scales
// without skew or mirror maps the gradient's space onto a box turned about its centre, which is
// how a fill is mapped: a radial gradient's circle keeps its shape as an ellipse in that box.
// Otherwise (and for a linear gradient, whose ends are all it has) the ends are carried through
// the transform.
void apply_gradient_transform(ShapeItem& shape, const SvgGradientDef& g, const std::array<float, 6>& m) {
  auto map = [&](Vec2 p) { return Vec2{m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]}; };
  const float w = std::hypot(m[0], m[1]), h = std::hypot(m[2], m[3]), det = m[0] * m[3] - m[1] * m[2];
  if (g.paint == FillPaint::Radial && w > 1e-6f && h > 1e-6f && det > 0 &&
      std::fabs(m[0] * m[2] + m[1] * m[3]) <= 1e-3f * w * h) {
    const Vec2 c = map({0.5f, 0.5f});
    shape.fill_map = Box{c.x - w / 2, c.y - h / 2, w, h};
    shape.fill_rotation = std::atan2(m[1], m[0]);
    shape.fill_from = g.from;
    shape.fill_to = g.to;
    return;
  }
  shape.fill_from = world_to_fill_point(shape, map(g.from));
  shape.fill_to = world_to_fill_point(shape, map(g.to));
}

void apply_style(ShapeItem& shape, const Element& el, const SvgGradientMap& gradients) {
  // Whether the element gave its fill a colour of its own, whose alpha the fill opacity scales.
  bool own_colour = false;
  if (auto f = property(el, "fill")) {
    std::string_view v = trim(*f);
    bool handled = false;
    if (v.substr(0, 4) == "url(") {
      std::string_view rest = trim(v.substr(4));
      if (!rest.empty() && rest.back() == ')') {
        std::string_view inner = trim(rest.substr(0, rest.size() - 1));
        if (!inner.empty() && inner[0] == '#') {
          handled = true;
          std::string id(trim(inner.substr(1)));
          if (auto it = gradients.find(id); it != gradients.end()) {
            const SvgGradientDef& g = it->second;
            shape.fill_paint = g.paint;
            shape.fill_stops = g.stops;
            shape.fill_from = g.user_space ? world_to_fill_point(shape, g.from) : g.from;
            shape.fill_to = g.user_space ? world_to_fill_point(shape, g.to) : g.to;
            if (g.user_space && g.transform) apply_gradient_transform(shape, g, *g.transform);
            if (!g.stops.empty()) shape.fill_rgba = g.stops.front().rgba, own_colour = true;
          }
        }
      }
    }
    if (!handled) {
      if (auto c = parse_svg_color(v)) {
        shape.fill_rgba = *c;
        shape.fill_paint = FillPaint::Solid;
        own_colour = true;
      }
    }
  }
  if (auto o = property_number(el, "fill-opacity")) {
    float op = std::clamp(*o, 0.0f, 1.0f);
    shape.fill_rgba[3] = own_colour ? static_cast<std::uint8_t>(std::clamp(std::round(shape.fill_rgba[3] * op), 0.0f, 255.0f))
                                    : unit_to_byte(op);
    for (auto& st : shape.fill_stops)
      st.rgba[3] = static_cast<std::uint8_t>(std::clamp(std::round(st.rgba[3] * op), 0.0f, 255.0f));
  }
  if (auto s = property(el, "stroke"))
    if (auto c = parse_svg_color(*s)) shape.stroke_rgba = *c;
  if (auto o = property_number(el, "stroke-opacity"))
    shape.stroke_rgba[3] =
        static_cast<std::uint8_t>(std::clamp(std::round(shape.stroke_rgba[3] * std::clamp(*o, 0.0f, 1.0f)), 0.0f, 255.0f));
  if (auto w = property_number(el, "stroke-width")) shape.stroke_width = fmaxf_(*w, 0.0f);
  if (auto j = property(el, "stroke-linejoin")) {
    std::string v = ascii_lower(trim(*j));
    shape.stroke_join = (v == "miter" || v == "miter-clip") ? StrokeJoin::Miter
                        : v == "bevel"                      ? StrokeJoin::Bevel
                                                            : StrokeJoin::Round;
  }
  if (auto c = property(el, "stroke-linecap")) {
    std::string v = ascii_lower(trim(*c));
    shape.stroke_cap = v == "butt" ? StrokeCap::Butt : v == "square" ? StrokeCap::Square : StrokeCap::Round;
  }
}

}  // namespace

SvgShapes parse_svg_shapes(std::string_view text, const SvgLimits& limits) {
  std::string lower = ascii_lower(text);
  // Every element below is a slice of `text`: its lower-cased copy is the same slice of `lower`.
  auto element = [&](std::string_view el) {
    return Element{el, std::string_view(lower).substr(std::size_t(el.data() - text.data()), el.size())};
  };
  SvgShapes out;
  // Numbers are brought into the design's range as they are read, so the sums and doubled radii
  // below stay finite.
  auto num = [&](std::string_view el, std::string_view name, float fallback) {
    auto v = attr_number(element(el), name);
    return v ? clamp_coordinate(*v) : fallback;
  };
  SvgGradientMap gradients;
  for (auto el : find_elements(text, lower, "linearGradient", true)) {
    auto id = attr(element(el), "id");
    if (!id) continue;
    bool u = user_space_units(element(el));
    SvgGradientDef g;
    g.paint = FillPaint::Linear;
    g.user_space = u;
    g.stops = parse_gradient_stops(el);
    if (auto t = attr(element(el), "gradienttransform")) g.transform = read_transform_matrix(*t);
    g.from = {num(el, "x1", 0), num(el, "y1", 0)};
    g.to = {num(el, "x2", u ? 0.0f : 1.0f), num(el, "y2", 0)};
    gradients[std::string(*id)] = std::move(g);
  }
  for (auto el : find_elements(text, lower, "radialGradient", true)) {
    auto id = attr(element(el), "id");
    if (!id) continue;
    bool u = user_space_units(element(el));
    SvgGradientDef g;
    g.paint = FillPaint::Radial;
    g.user_space = u;
    g.stops = parse_gradient_stops(el);
    if (auto t = attr(element(el), "gradienttransform")) g.transform = read_transform_matrix(*t);
    float cx = num(el, "cx", u ? 0.0f : 0.5f);
    float cy = num(el, "cy", u ? 0.0f : 0.5f);
    float r = num(el, "r", u ? 1.0f : 0.5f);
    g.from = {cx, cy};
    g.to = {cx + r, cy};
    gradients[std::string(*id)] = std::move(g);
  }

  std::vector<ShapeItem>& shapes = out.shapes;
  auto next_name = [&](const char* word) { return std::string(word) + " " + std::to_string(shapes.size() + 1); };
  // Every kind counts towards the cap; true while there is room for another shape.
  auto room = [&] {
    if (shapes.size() < limits.max_shapes) return true;
    out.left_out.capped = true;
    return false;
  };
  auto add = [&](ShapeItem s, std::string_view el) {
    apply_style(s, element(el), gradients);
    shapes.push_back(std::move(s));
  };
  // Our shapes are filled by the even-odd rule: an outline the document fills by the nonzero
  // rule is given rings that even-odd fills the same, or, past the bounds of that work, kept as
  // it is and named in the import's note.
  const std::vector<InheritedRule> inherited = inherited_fill_rules(text, lower);
  auto nonzero = [&](std::string_view el) {
    const int own = own_fill_rule(element(el));
    if (own >= 0) return own == 1;
    const std::size_t at = std::size_t(el.data() - text.data());
    auto it = std::upper_bound(inherited.begin(), inherited.end(), at,
                               [](std::size_t p, const InheritedRule& r) { return p < r.at; });
    return std::prev(it)->rule == 1;
  };
  // The rings of an outline made the ones even-odd fills as the document does; what was done.
  std::size_t allowance = kNonzeroDocumentWork;
  auto fill_as_read = [&](std::vector<PathRing>& rings, std::string_view el) {
    if (!nonzero(el)) return NonzeroFill::Same;
    NonzeroRings r = rings_filled_nonzero(rings, allowance);
    if (r.fill == NonzeroFill::Converted) rings = std::move(r.rings);
    return r.fill;
  };
  auto largest_first = [](std::vector<PathRing>& rings) {
    std::size_t largest = 0;
    float best = -1;
    for (std::size_t k = 0; k < rings.size(); ++k) {
      float a = ring_area(rings[k]);
      if (a >= best || std::isnan(a)) {
        best = std::isnan(a) ? best : a;
        largest = k;
      }
    }
    std::swap(rings[0], rings[largest]);
  };
  auto read_rect = [&](std::string_view el) {
    ShapeItem s = new_shape(next_name("Rect"), num(el, "x", 0), num(el, "y", 0), num(el, "width", 10), num(el, "height", 10));
    add(std::move(s), el);
  };
  // A radius too large for the coordinate range is cut about the centre, so the ellipse keeps its
  // place: cut at one side only it would move up to half the range away from where it was drawn.
  auto radius = [](float r, float centre) {
    return std::clamp(r, -kMaxCoordinate / 2, std::max(std::min(kMaxCoordinate / 2, kMaxCoordinate - std::fabs(centre)), 0.0f));
  };
  auto read_ellipse = [&](std::string_view el) {
    float cx = num(el, "cx", 0), cy = num(el, "cy", 0);
    float rx = radius(num(el, "rx", 10), cx), ry = radius(num(el, "ry", 10), cy);
    ShapeItem s = new_shape(next_name("Ellipse"), cx - rx, cy - ry, 2 * rx, 2 * ry);
    s.kind = ShapeKind::Ellipse;
    add(std::move(s), el);
  };
  auto read_circle = [&](std::string_view el) {
    float cx = num(el, "cx", 0), cy = num(el, "cy", 0);
    const float r0 = num(el, "r", 10);
    const float r = std::min(radius(r0, cx), radius(r0, cy));
    ShapeItem s = new_shape(next_name("Circle"), cx - r, cy - r, 2 * r, 2 * r);
    s.kind = ShapeKind::Ellipse;
    add(std::move(s), el);
  };
  auto read_polygon = [&](std::string_view el) {
    auto pts_text = attr(element(el), "points");
    auto nums = number_list(pts_text.value_or(""));
    std::vector<Vec2> pts;
    for (std::size_t k = 0; k + 1 < nums.size(); k += 2) pts.push_back({nums[k], nums[k + 1]});
    if (pts.size() < 3) {
      ++out.left_out.unread_outlines;
      return;
    }
    std::vector<PathRing> rings{build_ring_from_points(pts, true)};
    const NonzeroFill fill = fill_as_read(rings, el);
    ShapeItem s;
    if (fill == NonzeroFill::Converted) {
      largest_first(rings);
      s = new_path_shape(next_name("Polygon"), std::move(rings));
    } else {
      s = new_polygon_shape(next_name("Polygon"), pts);
    }
    if (fill == NonzeroFill::TooComplex) out.left_out.even_odd_ids.push_back(s.id);
    add(std::move(s), el);
  };
  auto read_path = [&](std::string_view el) {
    auto d = attr(element(el), "d");
    if (!d) return;
    // A path drawn as a line only (no fill) keeps its subpaths open where the data leaves them
    // open; a filled one is read as closed outlines.
    const auto fill = property(element(el), "fill");
    const bool line_only = fill && ascii_lower(trim(*fill)) == "none";
    bool too_many = false;
    auto rings = parse_svg_path_data(*d, limits.max_path_nodes, too_many, line_only);
    if (too_many) {
      ++out.left_out.refused_paths;
      return;
    }
    Vec2 t = read_translate(attr(element(el), "transform").value_or(""));
    if (t.x != 0 || t.y != 0)
      for (auto& r : rings)
        for (auto& node : r.nodes) node.pos = node.pos + t;
    std::erase_if(rings, [](const PathRing& r) { return r.nodes.size() < (r.closed ? 3u : 2u); });
    if (rings.empty()) {
      ++out.left_out.unread_outlines;
      return;
    }
    const NonzeroFill filled = line_only ? NonzeroFill::Same : fill_as_read(rings, el);
    if (!line_only) largest_first(rings);
    ShapeItem s = new_path_shape(next_name("Path"), std::move(rings));
    if (filled == NonzeroFill::TooComplex) out.left_out.even_odd_ids.push_back(s.id);
    s.stroke_rgba = {0, 0, 0, 0};
    s.stroke_width = 0;
    add(std::move(s), el);
  };
  // Shapes are taken in the order the document draws them, whatever their element, so what lies
  // above another stays above it.
  std::vector<std::pair<std::string_view, int>> drawn;
  int kind = 0;
  for (const char* tag : {"rect", "ellipse", "circle", "polygon", "path"}) {
    for (auto el : find_elements(text, lower, tag, false)) drawn.push_back({el, kind});
    ++kind;
  }
  std::sort(drawn.begin(), drawn.end(), [](const auto& x, const auto& y) { return x.first.data() < y.first.data(); });
  // What lies inside an element that only defines (a clip path, a pattern's tile ...) is not
  // drawn where it stands: such shapes are not read. The spans are merged, in document order.
  std::vector<std::pair<const char*, const char*>> defining;
  for (const char* tag : {"defs", "clipPath", "mask", "pattern", "symbol", "marker"})
    for (auto el : find_elements(text, lower, tag, true)) defining.push_back({el.data(), el.data() + el.size()});
  std::sort(defining.begin(), defining.end());
  std::vector<std::pair<const char*, const char*>> spans;
  for (const auto& d : defining) {
    if (!spans.empty() && d.first < spans.back().second) spans.back().second = std::max(spans.back().second, d.second);
    else spans.push_back(d);
  }
  std::erase_if(drawn, [&](const auto& e) {
    auto it = std::upper_bound(spans.begin(), spans.end(), e.first.data(),
                               [](const char* p, const auto& span) { return p < span.first; });
    return it != spans.begin() && e.first.data() < std::prev(it)->second;
  });
  for (const auto& [el, k] : drawn) {
    if (!room()) break;
    switch (k) {
      case 0: read_rect(el); break;
      case 1: read_ellipse(el); break;
      case 2: read_circle(el); break;
      case 3: read_polygon(el); break;
      default: read_path(el); break;
    }
  }
  out.left_out.skipped_lines = find_elements(text, lower, "polyline", false).size() + find_elements(text, lower, "line", false).size();

  SvgRootSize root = root_size(text, lower);
  float sx = root.width / root.vb_w, sy = root.height / root.vb_h;
  if (std::fabs(root.vb_x) > 1e-6f || std::fabs(root.vb_y) > 1e-6f || std::fabs(sx - 1) > 1e-6f ||
      std::fabs(sy - 1) > 1e-6f) {
    for (auto& s : shapes) {
      if (root.vb_x != 0 || root.vb_y != 0) translate_shape(s, -root.vb_x, -root.vb_y);
      scale_shape(s, {0, 0}, sx, sy);
    }
  }
  // Path arithmetic and the view box can still leave a number out of range, or overflow it: such
  // shapes are clamped, or refused when a number is no longer finite.
  const std::size_t before = shapes.size();
  std::erase_if(shapes, [](const ShapeItem& s) { return !shape_numbers_finite(s); });
  out.left_out.refused_numbers = before - shapes.size();
  for (auto& s : shapes) clamp_shape_numbers(s);
  out.width = root.width;
  out.height = root.height;
  return out;
}

Result<SvgRootDocument> read_svg_root(std::string_view text, float output_w, float output_h) {
  const std::string lower = ascii_lower(text);
  SvgRootSize s = root_size(text, lower);
  float W = fmaxf_(output_w, 1), H = fmaxf_(output_h, 1);
  auto at = lower.find("<svg");
  if (at == std::string::npos) return fail("SVG has no <svg> root");
  auto gt = lower.find('>', at);
  if (gt == std::string::npos) return fail("Malformed <svg> tag");
  auto close = lower.rfind("</svg>");
  if (close == std::string::npos || close < gt + 1) return fail("SVG has no </svg>");
  std::string_view inner = trim(text.substr(gt + 1, close - gt - 1));
  SvgRootDocument doc;
  doc.vb_w = s.vb_w;
  doc.vb_h = s.vb_h;
  doc.scale_x = W / s.vb_w;
  doc.scale_y = H / s.vb_h;
  doc.document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                 svg_number(W) + "\" height=\"" + svg_number(H) + "\" viewBox=\"0 0 " + svg_number(s.vb_w) + " " +
                 svg_number(s.vb_h) + "\" preserveAspectRatio=\"none\">\n" + std::string(inner) + "\n</svg>\n";
  return doc;
}

}  // namespace wd::ink_slate
