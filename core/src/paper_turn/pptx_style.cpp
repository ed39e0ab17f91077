// DrawingML reduced to the slide model: colours with their transforms against the theme,
// gradients as their first stop, outer shadows, shape styles and backgrounds, and text bodies.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "paper_turn/office_colors.hpp"
#include "paper_turn/pptx_view.hpp"

namespace wd::paper_turn {

namespace {

// The threshold below which a colour difference or saturation counts as zero, that is, as grey.
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Skips text and comments between tags. Fills and style references keep their colour as a child
// element, so this is how it is reached.
pugi::xml_node first_element(const pugi::xml_node& n) {
  for (auto c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) return c;
  }
  return {};
}


// Red sits in the lowest byte: {0x44, 0x72, 0xC4} packs to 0xC47244. This is the form passed to
// tint_rgb and shade_rgb, and unpack must stay its exact inverse.
std::uint32_t pack(Rgb c) { return c.r | (static_cast<std::uint32_t>(c.g) << 8) | (static_cast<std::uint32_t>(c.b) << 16); }
Rgb unpack(std::uint32_t v) {
  return Rgb{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF),
             static_cast<std::uint8_t>((v >> 16) & 0xFF)};
}

// Rounds, then limits to a byte: 300 gives 255 and -4 gives 0. NaN would pass through the clamp,
// so parse_pptx_color replaces it beforehand.
std::uint8_t byte_of(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// from_chars takes no leading plus, so it is removed first. The whole text must be a number, and
// "50%" gives nullopt. "nan" and "inf" do parse, which is why callers test for NaN and clamp.
std::optional<double> parse_double(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<float> parse_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  float v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// All three run from 0 to 1, the hue being a fraction of the full circle.
struct Hsl {
  double h, s, l;
};

// Pure blue, for example, has l = 0.5, s = 1 and h = 4 / 6.
Hsl rgb_to_hsl(Rgb c) {
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2, d = mx - mn;
  // Greys have no hue, and leaving here avoids dividing by a zero difference.
  if (std::fabs(d) < kEps) return {0, 0, l};
  const double s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  double h;
  // Between red and blue the quotient is negative; adding 6 brings it back into the circle.
  if (r == mx) h = (g - b) / d + (g < b ? 6 : 0);
  else if (g == mx) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return {h / 6, s, l};
}

SlideColor opaque(Rgb c) { return SlideColor{c.r, c.g, c.b, 255}; }

// Takes digits after an optional plus; an empty, malformed or overflowing value gives nullopt
// rather than 0.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// An integer attribute that is given and valid (the text-body reading: absent or invalid is "not given").
std::optional<std::int64_t> given_int(const pugi::xml_node& n, std::string_view name) {
  if (!n) return std::nullopt;
  const auto a = attr_local(n, name);
  if (!a) return std::nullopt;
  std::string_view s(a.value());
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Sizes are written in hundredths of a point, so "1800" gives 18.
std::optional<float> given_size(const pugi::xml_node& n) {
  if (!n) return std::nullopt;
  const auto a = attr_local(n, "sz");
  if (!a) return std::nullopt;
  const auto v = parse_float(a.value());
  if (!v) return std::nullopt;
  return *v / 100.f;
}

// The Unicode white-space characters, including the no-break space U+00A0 and the ideographic
// space U+3000.
bool is_white32(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes UTF-8 code point by code point and stops at the first one that isn't white space. An
// empty string is blank.
bool blank_text(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t at = pos;
    unsigned char c = static_cast<unsigned char>(s[pos]);
    char32_t cp;
    if (c < 0x80) {
      cp = c;
      pos += 1;
    } else {
      // The lead byte gives the length and the first bits: E3 80 80 has length 3, starts from 3
      // and ends as 0x3000, which is blank. A byte that can't lead a sequence becomes U+FFFD and
      // so counts as visible.
      const int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
      cp = len == 1 ? 0xFFFD : static_cast<char32_t>(c & (0xFF >> (len + 1)));
      // The bound on s.size() keeps a sequence cut off at the end from being read past the string.
      for (int k = 1; k < len && at + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
      pos += static_cast<std::size_t>(len);
    }
    if (!is_white32(cp)) return false;
  }
  return true;
}

}  // namespace

PptxTheme default_pptx_theme() {
  PptxTheme t;
  const std::pair<const char*, Rgb> colours[] = {
      {"dk1", {0, 0, 0}},           {"lt1", {255, 255, 255}},     {"dk2", {0x44, 0x54, 0x6A}},
      {"lt2", {0xE7, 0xE6, 0xE6}},  {"accent1", {0x44, 0x72, 0xC4}}, {"accent2", {0xED, 0x7D, 0x31}},
      {"accent3", {0xA9, 0xD0, 0x8E}}, {"accent4", {0xFF, 0xC0, 0x00}}, {"accent5", {0x5B, 0x9B, 0xD5}},
      {"accent6", {0x70, 0xAD, 0x47}}, {"hlink", {0x05, 0x63, 0xC1}}, {"folHlink", {0x95, 0x4F, 0x72}}};
  for (const auto& [name, c] : colours) t.colors[name] = c;
  // Slides name colours by role, such as "tx1", and the map leads from the role to the theme's
  // slot. Accents and links map to themselves.
  t.color_map = {{"bg1", "lt1"}, {"tx1", "dk1"}, {"bg2", "lt2"}, {"tx2", "dk2"}};
  for (const char* same : {"accent1", "accent2", "accent3", "accent4", "accent5", "accent6", "hlink", "folHlink"}) {
    t.color_map[same] = same;
  }
  // Looked up by a style's effectRef, where idx 1 means the first entry. The direction is in
  // 60000ths of a degree, so 5400000 is 90 degrees, straight down.
  t.effect_styles = {ShapeShadow{40000, 20000, 5400000, {0, 0, 0, 97}},
                     ShapeShadow{40000, 23000, 5400000, {0, 0, 0, 89}},
                     ShapeShadow{40000, 23000, 5400000, {0, 0, 0, 89}}};
  return t;
}

// Trims white space and leading '#' signs, then reads the first six hex digits and ignores what
// follows: "#FF8000" and "FF8000CC" both give 255, 128, 0. Fewer than six characters or a bad
// digit give nullopt.
std::optional<Rgb> parse_hex_rgb(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 6) return std::nullopt;
  std::uint8_t ch[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = hex(text[2 * i]), lo = hex(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    ch[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgb{ch[0], ch[1], ch[2]};
}

// Tries the mapped slot, then the name itself as a slot, then falls back to black. "tx1" goes
// through the map to "dk1" in the default theme, while "dk1" has no mapping and is found directly.
Rgb scheme_color(const PptxTheme& theme, std::string_view name) {
  const std::string key(name);
  if (const auto m = theme.color_map.find(key); m != theme.color_map.end()) {
    if (const auto c = theme.colors.find(m->second); c != theme.colors.end()) return c->second;
  }
  if (const auto c = theme.colors.find(key); c != theme.colors.end()) return c->second;
  return Rgb{0, 0, 0};
}

// Expects h, s and l from 0 to 1. Each channel samples the same curve a third of the circle apart,
// and the wrap in the lambda covers that shift. For h = 0, s = 1, l = 0.5, q is 1 and p is 0,
// which gives pure red.
Rgb hsl_to_rgb(double h, double s, double l) {
  if (s <= kEps) {
    const auto v = byte_of(l * 255);
    return Rgb{v, v, v};
  }
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  auto channel = [&](double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    double v;
    if (t < 1.0 / 6) v = p + (q - p) * 6 * t;
    else if (t < 0.5) v = q;
    else if (t < 2.0 / 3) v = p + (q - p) * (2.0 / 3 - t) * 6;
    else v = p;
    return byte_of(v * 255);
  };
  return Rgb{channel(h + 1.0 / 3), channel(h), channel(h - 1.0 / 3)};
}

// Finds a base colour, then applies its child transforms. They run in document order, each on the
// result of the one before, so their order changes the outcome. An unknown colour element or an
// unreadable base gives nullopt.
std::optional<SlideColor> parse_pptx_color(const pugi::xml_node& el, const PptxTheme& theme) {
  if (!el) return std::nullopt;
  std::optional<Rgb> base;
  if (is_local(el, "srgbClr")) {
    if (const auto a = attr_local(el, "val")) base = parse_hex_rgb(a.value());
  } else if (is_local(el, "schemeClr")) {
    if (const auto a = attr_local(el, "val")) base = scheme_color(theme, a.value());
  } else if (is_local(el, "sysClr")) {
    // The stored lastClr is preferred; without a usable one, "window" means white and other system
    // colours black.
    if (const auto a = attr_local(el, "lastClr")) base = parse_hex_rgb(a.value());
    if (!base) {
      const auto v = attr_local(el, "val");
      base = (v && std::string_view(v.value()) == "window") ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    }
  }
  if (!base) return std::nullopt;
  Rgb c = *base;
  std::uint8_t alpha = 255;
  for (auto t = el.first_child(); t; t = t.next_sibling()) {
    if (t.type() != pugi::node_element) continue;
    const auto val = attr_local(t, "val");
    if (!val) continue;
    const auto number = parse_double(val.value());
    if (!number) continue;
    // Transform values are thousandths of a percent: 50000 is 0.5.
    const double v = *number / 100000.0;
    if (is_local(t, "tint")) {
      c = unpack(tint_rgb(pack(c), std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0)));
    } else if (is_local(t, "shade")) {
      c = unpack(shade_rgb(pack(c), v));
    } else if (is_local(t, "lumMod") || is_local(t, "lumOff")) {
      Hsl hsl = rgb_to_hsl(c);
      // lumMod multiplies the lightness and lumOff adds to it: 60000 and then 40000 take 0.5 to
      // 0.3 and on to about 0.7.
      const double l = is_local(t, "lumMod") ? hsl.l * v : hsl.l + v;
      c = hsl_to_rgb(hsl.h, hsl.s, std::isnan(l) ? 0.0 : std::clamp(l, 0.0, 1.0));
    } else if (is_local(t, "alpha")) {
      // Alpha is set, not multiplied, so the last one counts. 50000 gives 127.5, rounded to 128.
      alpha = byte_of(255 * (std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0)));
    }
  }
  return SlideColor{c.r, c.g, c.b, alpha};
}

// Takes the fill element itself, not its parent. A gradient is reduced to its first stop.
std::optional<SlideColor> fill_element_color(const pugi::xml_node& el, const PptxTheme& theme) {
  if (!el) return std::nullopt;
  if (is_local(el, "gradFill")) {
    const auto gs = first_within(el, "gs");
    if (!gs) return std::nullopt;
    return parse_pptx_color(first_element(gs), theme);
  }
  return parse_pptx_color(first_element(el), theme);
}

// A shadow without a readable colour is treated as none; missing distances and angles become 0.
std::optional<ShapeShadow> parse_outer_shadow(const pugi::xml_node& effect_list, const PptxTheme& theme) {
  const auto shdw = child_local(effect_list, "outerShdw");
  if (!shdw) return std::nullopt;
  const auto colour = parse_pptx_color(first_element(shdw), theme);
  if (!colour) return std::nullopt;
  return ShapeShadow{int_attr(shdw, "blurRad"), int_attr(shdw, "dist"), int_attr(shdw, "dir"), *colour};
}

// A background with neither a usable solid or gradient fill element nor a bgRef, such as a
// picture, gives nullopt and leaves the choice to the caller.
std::optional<SlideColor> background_color(const pugi::xml_node& root, const PptxTheme& theme) {
  const auto bg = first_within(root, "bg");
  if (!bg) return std::nullopt;
  if (const auto pr = child_local(bg, "bgPr")) {
    if (const auto solid = child_local(pr, "solidFill")) return fill_element_color(solid, theme);
    if (const auto grad = child_local(pr, "gradFill")) return fill_element_color(grad, theme);
  }
  const auto ref = child_local(bg, "bgRef");
  if (!ref) return std::nullopt;
  return parse_pptx_color(first_element(ref), theme);
}

// Fill, outline and shadow are settled separately, each from the shape's own properties first and
// from its style reference second. An explicit noFill is tested first, with an empty branch, so
// that it also blocks the style's colour.
ShapeStyle resolve_shape_style(const pugi::xml_node& shape, const PptxTheme& theme) {
  ShapeStyle out;
  const auto sp_pr = child_local(shape, "spPr");
  const auto style = child_local(shape, "style");
  // Fill.
  if (sp_pr && child_local(sp_pr, "noFill")) {
  } else if (const auto solid = child_local(sp_pr, "solidFill")) {
    out.fill = fill_element_color(solid, theme);
  } else if (const auto grad = child_local(sp_pr, "gradFill")) {
    out.fill = fill_element_color(grad, theme);
  } else if (const auto ref = child_local(style, "fillRef")) {
    // Index 0 means the style gives no fill; a reference without an index still counts.
    if (std::string_view(attr_local(ref, "idx").value()) != "0" || !attr_local(ref, "idx")) {
      out.fill = parse_pptx_color(first_element(ref), theme);
    }
  }
  // Outline.
  const auto ln = child_local(sp_pr, "ln");
  if (ln && child_local(ln, "noFill")) {
  } else if (const auto solid = child_local(ln, "solidFill")) {
    out.line = fill_element_color(solid, theme);
    // A missing width reads as 0, so the floor gives such an outline half a point.
    out.line_width = std::max<std::int64_t>(int_attr(ln, "w"), 6350);
  } else if (const auto ref = child_local(style, "lnRef")) {
    const auto idx = attr_local(ref, "idx");
    if (!(idx && std::string_view(idx.value()) == "0")) {
      if (auto c = parse_pptx_color(first_element(ref), theme)) {
        out.line = c;
        // One point. The theme's own line width isn't looked up.
        out.line_width = 12700;
      }
    }
  }
  // Geometry.
  const auto geom = child_local(sp_pr, "prstGeom");
  const std::string_view prst = attr_local(geom, "prst").value();
  if (prst == "ellipse") out.geometry = ShapeGeometry::Ellipse;
  else if (prst == "roundRect" || prst == "round2SameRect") out.geometry = ShapeGeometry::RoundRect;
  if (out.geometry == ShapeGeometry::RoundRect) {
    // The preset's usual rounding, as a share of the shorter side, when no adjustment is given.
    float corner = 0.16667f;
    std::optional<float> adj1;
    for (auto gd = child_local(child_local(geom, "avLst"), "gd"); gd; gd = gd.next_sibling()) {
      if (gd.type() != pugi::node_element || !is_local(gd, "gd")) continue;
      std::string_view f(attr_local(gd, "fmla").value());
      const auto t0 = f.find_first_not_of(" \t\r\n");
      // The formula is trimmed, "val" removed and the rest trimmed again: "val 25000" gives a
      // corner of 0.25.
      f = t0 == std::string_view::npos ? std::string_view() : f.substr(t0, f.find_last_not_of(" \t\r\n") - t0 + 1);
      if (!f.starts_with("val")) continue;
      f.remove_prefix(3);
      const auto t1 = f.find_first_not_of(" \t\r\n");
      f = t1 == std::string_view::npos ? std::string_view() : f.substr(t1, f.find_last_not_of(" \t\r\n") - t1 + 1);
      const auto number = parse_float(f);
      if (!number) continue;
      const std::string_view name = attr_local(gd, "name").value();
      // "adj" settles the corner at once and discards an "adj1" seen earlier. "adj1" is held back
      // and used when the list has no readable "adj".
      if (name == "adj") {
        adj1.reset();
        corner = *number / 100000.f;
        break;
      }
      if (name == "adj1") adj1 = number;
    }
    if (adj1) corner = *adj1 / 100000.f;
    // Half the side is the roundest a corner can be, and NaN gives square corners.
    out.corner = std::isnan(corner) ? 0.f : std::clamp(corner, 0.f, 0.5f);
  }
  // Shadow.
  if (const auto effects = child_local(sp_pr, "effectLst")) {
    // An effect list without an outer shadow leaves the shape without one; its presence alone
    // keeps the style's shadow out.
    out.shadow = parse_outer_shadow(effects, theme);
  } else if (const auto ref = child_local(style, "effectRef")) {
    if (const auto n = parse_unsigned(attr_local(ref, "idx").value())) {
      // The index counts from 1. Both 0 and values past the list mean no shadow, and the test must
      // come before the subtraction.
      if (*n >= 1 && *n <= theme.effect_styles.size()) out.shadow = theme.effect_styles[*n - 1];
    }
  }
  // Default text colour.
  std::optional<SlideColor> text;
  if (const auto font = child_local(style, "fontRef")) text = parse_pptx_color(first_element(font), theme);
  // This is a default that parse_text_body gives to runs without a colour of their own.
  out.text_color = text ? *text : opaque(scheme_color(theme, "tx1"));
  return out;
}

// Collects the paragraphs that have visible text. The default arguments fill in for what the text
// leaves open; without a bodyPr, anchor and insets stay as TextBody sets them.
TextBody parse_text_body(const pugi::xml_node& tx_body, const PptxTheme& theme, float default_size,
                         bool default_bullet, SlideColor default_color) {
  TextBody body;
  if (const auto pr = child_local(tx_body, "bodyPr")) {
    const std::string_view anchor = attr_local(pr, "anchor").value();
    body.anchor = anchor == "b" ? TextAnchor::Bottom : anchor == "ctr" ? TextAnchor::Center : TextAnchor::Top;
    // A given 0 must stay 0, so absence is told apart from it here. The defaults are 0.1 inch at
    // the sides and 0.05 inch above and below.
    body.inset_l = given_int(pr, "lIns").value_or(91440);
    body.inset_t = given_int(pr, "tIns").value_or(45720);
    body.inset_r = given_int(pr, "rIns").value_or(91440);
    body.inset_b = given_int(pr, "bIns").value_or(45720);
  }
  for (auto p = tx_body.first_child(); p; p = p.next_sibling()) {
    if (p.type() != pugi::node_element || !is_local(p, "p")) continue;
    const auto ppr = child_local(p, "pPr");
    SlideParagraph para;
    const std::string_view algn = attr_local(ppr, "algn").value();
    para.align = algn == "r" ? ParaAlign::Right : algn == "ctr" ? ParaAlign::Center : ParaAlign::Left;
    // buNone wins over a bullet element, and the caller's default applies when neither is there.
    if (ppr && child_local(ppr, "buNone")) para.bullet = false;
    else if (ppr && (child_local(ppr, "buChar") || child_local(ppr, "buAutoNum") || child_local(ppr, "buBlip")))
      para.bullet = true;
    else para.bullet = default_bullet;
    // An explicit margin wins over the level, which counts a quarter inch a step: level 2 gives
    // 457200.
    if (const auto mar = given_int(ppr, "marL")) para.indent = *mar;
    else if (const auto lvl = given_int(ppr, "lvl")) para.indent = *lvl * 228600;
    // The paragraph's size comes from its default run properties, then from its end mark, then
    // from the caller. A run's own size wins over all three.
    std::optional<float> size = given_size(child_local(ppr, "defRPr"));
    if (!size) size = given_size(child_local(p, "endParaRPr"));
    const float para_size = size.value_or(default_size);
    const float run_size = std::max(para_size, 1.0f);
    bool visible = false;
    for (auto r = p.first_child(); r; r = r.next_sibling()) {
      if (r.type() != pugi::node_element) continue;
      if (is_local(r, "r") || is_local(r, "fld")) {
        const auto rpr = child_local(r, "rPr");
        SlideRun run;
        const auto sz = given_size(rpr);
        run.size_pt = sz ? std::max(*sz, 1.0f) : run_size;
        std::optional<SlideColor> c;
        if (const auto solid = child_local(rpr, "solidFill")) c = parse_pptx_color(first_element(solid), theme);
        run.color = c.value_or(default_color);
        // Joins the run's text elements at any depth, so nested ones are found too.
        auto collect = [&](auto&& self, const pugi::xml_node& n) -> void {
          for (auto k = n.first_child(); k; k = k.next_sibling()) {
            if (k.type() != pugi::node_element) continue;
            if (is_local(k, "t")) run.text += k.text().get();
            else self(self, k);
          }
        };
        collect(collect, r);
        // Blank runs are kept, since they may space out their neighbours, but they don't make the
        // paragraph visible.
        if (!blank_text(run.text)) visible = true;
        para.runs.push_back(std::move(run));
      } else if (is_local(r, "br")) {
        // A break becomes a run of its own and doesn't count as visible either, so a paragraph of
        // breaks alone is dropped.
        para.runs.push_back(SlideRun{"\n", para_size, default_color});
      }
    }
    if (visible) body.paragraphs.push_back(std::move(para));
  }
  return body;
}

}  // namespace wd::paper_turn
