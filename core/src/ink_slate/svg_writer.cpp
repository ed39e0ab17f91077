// The SVG writer: shapes to one SVG 1.1 document, element by element from fixed templates.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <set>
#include <tuple>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "common/base64.hpp"
#include "common/store.hpp"
#include "ink_slate/svg.hpp"

namespace wd::ink_slate {

namespace {

constexpr const char* kSvgNs = "http://www.w3.org/2000/svg";
constexpr const char* kXlinkNs = "http://www.w3.org/1999/xlink";
// SVG's rotate() takes degrees while the angles here are radians, so each angle is multiplied by
// this on its way into a transform.
constexpr float kDeg = 57.29578f;

// Guards g_outliner, which set_text_outliner may replace while text_to_paths reads it. It is held
// only for the move or the copy, not while an outliner runs.
std::mutex g_outliner_mutex;
TextOutliner g_outliner;

std::string n(float v) { return svg_number(v); }

// Appends "M{x} {y} " (first point) or "L{x} {y} ".
void move_or_line(std::string& d, bool first, Vec2 p) {
  d += first ? 'M' : 'L';
  d += svg_number(p.x);
  d += ' ';
  d += svg_number(p.y);
  d += ' ';
}

// Attribute-safe text: the program's ids need no escaping, but ids read from a file might.
std::string attr(std::string_view s) {
  // A single quote may pass unchanged because attribute values here are written in double quotes.
  // Definitions and their url(#...) references must both go through this function, or an id with a
  // replaced character would no longer match its reference.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) out += '_';
        else out += c;
    }
  }
  return out;
}

// Replaces what XML 1.0 cannot hold (invalid UTF-8, control characters) with U+FFFD.
std::string xml_clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // The byte is taken as unsigned so that bytes of 0x80 and above compare and shift as positive
    // numbers.
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        out += "\xEF\xBF\xBD";
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The high bits of the lead byte give the sequence length: 110 means 2 bytes, 1110 means 3,
    // 11110 means 4. Anything else, such as a stray continuation byte, gets 0 and is replaced. The
    // length test also stops the loop below from reading past the end of the text.
    std::size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    char32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    // Each continuation byte adds six bits. For E2 82 AC the lead leaves 2, then 2 * 64 + 2 = 130,
    // then 130 * 64 + 44 = 8364, which is U+20AC.
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // A code point must use its shortest form: C0 AF would decode to 0x2F, which fits in one
      // byte, so it is refused. Surrogates, U+FFFE and U+FFFF are well formed as bits but are not
      // XML characters.
      bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
      if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) ok = false;
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Only one byte is skipped, so a valid character right after a broken lead byte is still
      // found. A sequence cut short after E2 82 therefore gives two replacement characters.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string text_content(std::string_view s) { return xml_escape(xml_clean(s)); }

const char* join_name(StrokeJoin j) {
  switch (j) {
    case StrokeJoin::Miter: return "miter";
    case StrokeJoin::Bevel: return "bevel";
    default: return "round";
  }
}

// The join as attributes. Our painters cut a miter at 8 times the half width (the limit the arrow
// heads are written with); without a limit a reader would bevel every miter past 4.
std::string join_attrs(StrokeJoin j) {
  std::string out = std::string(" stroke-linejoin=\"") + join_name(j) + "\"";
  if (j == StrokeJoin::Miter) out += " stroke-miterlimit=\"8\"";
  return out;
}

const char* cap_name(StrokeCap c) {
  switch (c) {
    case StrokeCap::Butt: return "butt";
    case StrokeCap::Square: return "square";
    default: return "round";
  }
}

// These names become part of the pattern ids, so each pattern needs its own: two patterns with one
// name, colour and angle would share an id, and shapes would pick up the wrong tile.
const char* pattern_short(FillPattern p) {
  switch (p) {
    case FillPattern::Hatch: return "hatch";
    case FillPattern::HatchBack: return "hatch_back";
    case FillPattern::CrossHatch: return "cross";
    case FillPattern::Horizontal: return "horiz";
    case FillPattern::Vertical: return "vert";
    case FillPattern::Grid: return "grid";
    case FillPattern::Dots: return "dots";
    case FillPattern::DenseDots: return "dense_dots";
    case FillPattern::Checker: return "checker";
    case FillPattern::Diamonds: return "diamonds";
    default: return "solid";
  }
}

// Alpha is left out because pattern_element draws with a fixed opacity, so it makes no difference
// to the tile. The buffer holds six digits and the terminator.
std::string hex_rgb(const Rgba& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x", c[0], c[1], c[2]);
  return buf;
}

// The fill angle in thousandths of a radian, so 0.5236 gives 524. It serves both the pattern id
// and the duplicate check in write_svg; the two must round alike, or one id could be defined
// twice.
std::int32_t angle_key(const ShapeItem& s) { return sat_cast<std::int32_t>(std::round(static_cast<double>(fill_angle(s)) * 1000)); }

// Must name the same properties as the key in write_svg's first pass: pattern, red, green, blue
// and rounded angle. fill_text calls this again to refer to the definition, so the id must depend
// on nothing that changes between the passes.
std::string pattern_id(const ShapeItem& s) {
  return std::string("pat_") + pattern_short(s.fill_pattern) + "_" + hex_rgb(s.fill_rgba) + "_" +
         std::to_string(angle_key(s));
}

// Builds one tile in user space units, so the spacing stays the same whatever the size of the
// shape. Shapes with the same id share the definition made from the first of them, including its
// centre of rotation.
std::string pattern_element(const ShapeItem& s) {
  const Rgba& c = s.fill_rgba;
  std::string colour = "rgba(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ",0.43)";
  float angle = fill_angle(s);
  std::string transform;
  if (std::fabs(angle) > 1e-6f) {
    Vec2 ctr = box_center(fill_box(s));
    transform = " patternTransform=\"rotate(" + n(angle * kDeg) + " " + n(ctr.x) + " " + n(ctr.y) + ")\"";
  }
  auto stroke_path = [&](const char* d) {
    return std::string("<path d=\"") + d + "\" stroke=\"" + colour + "\" stroke-width=\"1\" fill=\"none\"/>";
  };
  int size = 8;
  std::string body;
  switch (s.fill_pattern) {
    // The stroke runs from corner to corner, so it meets the stroke of the diagonal neighbour and
    // repeats as one unbroken line. A new line pattern has to meet its own tile edges in the same
    // way.
    case FillPattern::Hatch: body = stroke_path("M0,8 L8,0"); break;
    case FillPattern::HatchBack: body = stroke_path("M0,0 L8,8"); break;
    case FillPattern::CrossHatch: body = stroke_path("M0,8 L8,0 M0,0 L8,8"); break;
    case FillPattern::Horizontal: body = stroke_path("M0,4 H8"); break;
    case FillPattern::Vertical: body = stroke_path("M4,0 V8"); break;
    case FillPattern::Grid: body = stroke_path("M0,4 H8 M4,0 V8"); break;
    case FillPattern::Dots: body = "<circle cx=\"2\" cy=\"2\" r=\"1.2\" fill=\"" + colour + "\"/>"; break;
    case FillPattern::DenseDots:
      size = 6;
      body = "<circle cx=\"1.5\" cy=\"1.5\" r=\"1\" fill=\"" + colour + "\"/>";
      break;
    case FillPattern::Checker:
      body = "<rect x=\"0\" y=\"0\" width=\"4\" height=\"4\" fill=\"" + colour +
             "\"/><rect x=\"4\" y=\"4\" width=\"4\" height=\"4\" fill=\"" + colour + "\"/>";
      break;
    case FillPattern::Diamonds:
      size = 10;
      // The outline stays one unit inside the 10 unit tile, which leaves room for the stroke and
      // its mitred tips; a pattern tile cuts off what lies beyond its edge.
      body = stroke_path("M5,1 L9,5 L5,9 L1,5 Z");
      break;
    default: break;
  }
  std::string sz = std::to_string(size);
  return "<pattern id=\"" + pattern_id(s) + "\" width=\"" + sz + "\" height=\"" + sz +
         "\" patternUnits=\"userSpaceOnUse\"" + transform + ">" + body + "</pattern>";
}

// An empty polyline would give a bare "Z", which is not valid path data, so callers that may hold
// an empty outline test for it first.
std::string closed_polyline_d(const Polyline& pts) {
  std::string d;
  for (std::size_t i = 0; i < pts.size(); ++i) move_or_line(d, i == 0, pts[i]);
  d += "Z";
  return d;
}

std::string points_attr(const Polyline& pts) {
  std::string out;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i) out += ' ';
    out += n(pts[i].x) + "," + n(pts[i].y);
  }
  return out;
}

// A ring with fewer than two nodes has no segment to draw. When no ring passes this test, the
// polygon falls back to its plain points and holes.
bool has_ring_path(const ShapeItem& s) {
  return std::any_of(s.path_rings.begin(), s.path_rings.end(), [](const PathRing& r) { return r.nodes.size() >= 2; });
}

// All rings go into a single path, because the even-odd rule can cut one ring out of another only
// within the same path.
std::string rings_d(const ShapeItem& s) {
  std::string d;
  for (const auto& r : s.path_rings)
    if (r.nodes.size() >= 2) d += write_ring_path_d(r) + " ";
  return d;
}

// Returns a colour or a reference to an id that write_svg defines in its first two passes; the
// prefixes must stay the same in both places. Angular and image fills come out as "none" because
// write_underlay has already painted them beneath the element.
std::string fill_text(const ShapeItem& s) {
  switch (s.fill_paint) {
    case FillPaint::Solid:
      if (s.fill_pattern == FillPattern::Solid) return svg_colour(s.fill_rgba);
      return "url(#" + pattern_id(s) + ")";
    case FillPaint::Linear: return "url(#lg_" + attr(s.id) + ")";
    case FillPaint::Radial: return "url(#rg_" + attr(s.id) + ")";
    default: return "none";
  }
}

// The fill comes in as text so that a caller can force "none", as the polygon case does for an
// open ring. The result starts with a space and leaves the tag open for further attributes.
std::string paint_tail(const std::string& fill, const ShapeItem& s) {
  return " fill=\"" + fill + "\" stroke=\"" + svg_colour(s.stroke_rgba) + "\" stroke-width=\"" + n(s.stroke_width) +
         "\"" + join_attrs(s.stroke_join) + " stroke-linecap=\"" + cap_name(s.stroke_cap) + "\"";
}

std::string rotate_transform(float angle, Vec2 c) {
  // Written as a negated test so that a NaN angle also yields no transform; a plain "less than"
  // test would let it through.
  if (!(std::fabs(angle) > 1e-6f)) return {};
  return " transform=\"rotate(" + n(angle * kDeg) + " " + n(c.x) + " " + n(c.y) + ")\"";
}

// The units of a radial gradient's centre and radius, which are given in the fill box's own
// units (0 to 1 across it). The element's bounding box is that box only for a shape that is not
// turned and whose fill follows its own box: a turned shape is written with its turn in its
// outline, and its bounding box is then the upright box around the turned outline. Otherwise
// the fill box, turned with the fill, is given as the gradient's transform in user space.
std::string radial_units(const ShapeItem& s) {
  const Box b = fill_box(s);
  const float a = fill_angle(s);
  // The negated size tests catch NaN as well as zero. A box without width or height would give a
  // matrix that cannot be inverted.
  if ((!s.fill_map && !(std::fabs(a) > 1e-6f)) || !(b.w > 1e-6f) || !(b.h > 1e-6f))
    return "gradientUnits=\"objectBoundingBox\"";
  // The images of the corner (0,0) and of the two unit steps are the columns of the matrix. For an
  // unturned fill box at 10,20 of 100 by 50 this is matrix(100 0 0 50 10 20), which takes the
  // centre (0.5,0.5) to (60,45).
  const Vec2 o = fill_point_to_world(s, {0, 0}), u = fill_point_to_world(s, {1, 0}) - o,
             v = fill_point_to_world(s, {0, 1}) - o;
  return "gradientUnits=\"userSpaceOnUse\" gradientTransform=\"matrix(" + n(u.x) + " " + n(u.y) + " " + n(v.x) + " " +
         n(v.y) + " " + n(o.x) + " " + n(o.y) + ")\"";
}

// Paints the fills that SVG 1.1 has no paint server for, or that need a bitmap. It must run before
// write_element, since later elements cover earlier ones and the shape's stroke belongs on top.
void write_underlay(std::string& out, const ShapeItem& s) {
  if (has_open_ring(s)) return;  // a clip path closes its open subpaths: an open path has no fill
  if (s.fill_paint == FillPaint::Angular) {
    // The second pass of write_svg defines the clip path under this same condition, so without
    // path data there would be no clip to refer to.
    if (!shape_path_data(s)) return;
    Box b = normalized_box(s);
    Vec2 c = fill_point_to_world(s, s.fill_from), e = fill_point_to_world(s, s.fill_to);
    float a0 = std::atan2(e.y - c.y, e.x - c.x);
    // The fan has to reach past the outline, which then clips it. For a 100 by 40 box with the end
    // point 50 from the centre, R is 2 * max(75, 50) = 150. From a centre inside the box the
    // farthest corner is at most about 1.42 longer sides away, and R is at least 1.5.
    float R = 2 * fmaxf_(0.75f * fmaxf_(b.w, b.h), distance(e, c));
    auto stops = normalized_gradient_stops(s);
    out += "<g clip-path=\"url(#clip_" + attr(s.id) + ")\">";
    constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
    // The sweep is approximated by 96 flat wedges of 3.75 degrees. Each takes the colour at its
    // middle, so the first samples at 0.5 / 96, about 0.005, and the last at about 0.995.
    for (int i = 0; i < 96; ++i) {
      float t0 = a0 + kTwoPi * static_cast<float>(i) / 96, t1 = a0 + kTwoPi * static_cast<float>(i + 1) / 96;
      Rgba col = sample_gradient_stops(stops, (static_cast<float>(i) + 0.5f) / 96);
      out += "<path d=\"M" + n(c.x) + " " + n(c.y) + " L" + n(c.x + R * std::cos(t0)) + " " +
             n(c.y + R * std::sin(t0)) + " L" + n(c.x + R * std::cos(t1)) + " " + n(c.y + R * std::sin(t1)) +
             " Z\" fill=\"" + svg_colour(col) + "\" stroke=\"none\"/>";
    }
    out += "</g>";
    return;
  }
  if (s.fill_paint == FillPaint::Image) {
    if (s.fill_image_path) {
      auto uri = build_image_data_uri(*s.fill_image_path);
      if (!uri) return;
      Box fb = fill_box(s);
      // The address is written twice because SVG 1.1 readers look for xlink:href and newer ones
      // for href. The image is stretched to the fill box without keeping its proportions.
      out += "<image href=\"" + *uri + "\" xlink:href=\"" + *uri + "\" x=\"" + n(fb.x) + "\" y=\"" + n(fb.y) +
             "\" width=\"" + n(fb.w) + "\" height=\"" + n(fb.h) + "\" preserveAspectRatio=\"none\" clip-path=\"url(#clip_" +
             attr(s.id) + ")\"" + rotate_transform(fill_angle(s), box_center(fb)) + "/>";
    } else if (auto d = shape_path_data(s)) {
      // With no image chosen, the outline itself is filled with the checker from the third pass,
      // so no clip is needed.
      out += "<path d=\"" + *d + "\" fill=\"url(#wd_img_checker)\" fill-rule=\"evenodd\"/>";
    }
  }
}

void write_curve_arrow(std::string& out, const ShapeItem& s) {
  bool cubic = s.arrow_kind == ArrowKind::Cubic;
  Polyline poly = sample_arrow_curve(cubic, s.points, 64);
  auto head = arrow_curve_point_at(cubic, s.points, 1);
  // The line stops close to the notch at the back of the head, 6.5 units behind the tip. Drawn to
  // the tip, a wide stroke would show beside the point of the head.
  Polyline line = head ? trim_polyline_at_circle(poly, head->point - head->direction * 6.5f, 0.5f) : poly;
  std::string sw = n(s.stroke_width), stroke = svg_colour(s.stroke_rgba);
  if (line.size() >= 2) {
    std::string d;
    for (std::size_t i = 0; i < line.size(); ++i) move_or_line(d, i == 0, line[i]);
    out += "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + stroke + "\" stroke-width=\"" + sw +
           "\" stroke-linecap=\"" + cap_name(s.stroke_cap) + "\"" + join_attrs(s.stroke_join) + "/>";
  }
  if (head) {
    Vec2 T = head->point, u = head->direction;
    // The barbs lie 15 units behind the tip and 10.5 to either side, whatever the stroke width.
    // With the tip at (100,50) and direction (1,0), a is -15 and b is 0, giving p2 (85,60.5), the
    // notch p3 (93.5,50) and p4 (85,39.5).
    float a = -15 * u.x, b = 15 * u.y;
    Vec2 p2{T.x + a - 0.7f * b, T.y - b - 0.7f * a};
    Vec2 p3{T.x - 6.5f * u.x, T.y - 6.5f * u.y};
    Vec2 p4{T.x + a + 0.7f * b, T.y - b + 0.7f * a};
    out += "<path d=\"M" + n(T.x) + " " + n(T.y) + " L" + n(p2.x) + " " + n(p2.y) + " L" + n(p3.x) + " " + n(p3.y) +
           " L" + n(p4.x) + " " + n(p4.y) + " Z\" fill=\"" + stroke + "\" stroke=\"" + stroke + "\" stroke-width=\"" +
           sw + "\" stroke-linejoin=\"miter\" stroke-miterlimit=\"8\" stroke-linecap=\"butt\"/>";
  }
  std::string_view label = s.label_text;
  while (!label.empty() && std::isspace(static_cast<unsigned char>(label.front()))) label.remove_prefix(1);
  while (!label.empty() && std::isspace(static_cast<unsigned char>(label.back()))) label.remove_suffix(1);
  if (!label.empty()) {
    // The label sits at curve parameter 0.5, which need not be half the length of the curve, and
    // is turned to the curve's direction there.
    if (auto mid = arrow_curve_point_at(cubic, s.points, 0.5f)) {
      Vec2 P = mid->point, v = mid->direction;
      out += "<text x=\"" + n(P.x) + "\" y=\"" + n(P.y) + "\" fill=\"" + stroke + "\" font-size=\"" +
             n(fmaxf_(s.label_size, 6)) + "\" text-anchor=\"middle\" dominant-baseline=\"middle\" transform=\"rotate(" +
             n(std::atan2(v.y, v.x) * kDeg) + " " + n(P.x) + " " + n(P.y) + ")\">" + text_content(label) + "</text>";
    }
  }
}

void write_text_glyphs(std::string& out, const ShapeItem& s) {
  auto outlines = text_to_paths(s);
  if (!outlines) return;
  // A stroke colour with zero alpha would make the text invisible, so a fixed light grey takes its
  // place.
  std::string colour = s.stroke_rgba[3] != 0 ? svg_colour(s.stroke_rgba) : "rgb(224,228,234)";
  // Each glyph is one path holding all its contours, so that the even-odd rule leaves the inside
  // of letters such as "o" open.
  for (const auto& glyph : *outlines) {
    std::string d;
    for (const auto& pl : glyph) {
      // Two points or fewer enclose no area. A glyph left without contours, such as a space,
      // writes no element.
      if (pl.size() <= 2) continue;
      for (std::size_t i = 0; i < pl.size(); ++i) move_or_line(d, i == 0, pl[i]);
      d += "Z";
    }
    if (!d.empty()) out += "<path d=\"" + d + "\" fill=\"" + colour + "\" fill-rule=\"evenodd\" stroke=\"none\"/>";
  }
}

// Writes the shape's own element; false when nothing was written.
bool write_element(std::string& out, const ShapeItem& s) {
  Box b = normalized_box(s);
  Vec2 c = box_center(b);
  float rot = s.rotation;
  // Shapes drawn as vectors carry the turn in their points instead of a transform. Gradients,
  // patterns and clip paths are given in already turned coordinates, and a transform on the
  // element would turn them a second time.
  bool turned = std::fabs(rot) > 1e-6f;
  switch (s.kind) {
    case ShapeKind::Rect:
      if (!turned) {
        out += "<rect x=\"" + n(b.x) + "\" y=\"" + n(b.y) + "\" width=\"" + n(b.w) + "\" height=\"" + n(b.h) + "\"" +
               paint_tail(fill_text(s), s) + "/>";
      } else {
        auto cs = compute_shape_corners(s);
        out += "<polygon points=\"" + points_attr({cs.begin(), cs.end()}) + "\"" + paint_tail(fill_text(s), s) + "/>";
      }
      return true;
    case ShapeKind::Ellipse:
      if (!turned) {
        out += "<ellipse cx=\"" + n(c.x) + "\" cy=\"" + n(c.y) + "\" rx=\"" + n(b.w / 2) + "\" ry=\"" + n(b.h / 2) +
               "\"" + paint_tail(fill_text(s), s) + "/>";
        return true;
      } else if (auto fp = shape_fill_polygons(s, 0.5f)) {
        // An empty path is valid and draws nothing, so an empty outline must not reach
        // closed_polyline_d.
        std::string d = fp->outline.empty() ? std::string() : closed_polyline_d(fp->outline);
        out += "<path d=\"" + d + "\"" + paint_tail(fill_text(s), s) + "/>";
        return true;
      }
      return false;
    case ShapeKind::Polygon: {
      if (has_ring_path(s)) {
        // A reader fills an open subpath as if it were closed; a path with an open ring has no
        // fill, so none is written.
        out += "<path d=\"" + rings_d(s) + "\"" + paint_tail(has_open_ring(s) ? "none" : fill_text(s), s) +
               " fill-rule=\"evenodd\"/>";
        return true;
      }
      if (s.points.size() < 3) return false;
      // A polygon element holds a single ring, so holes need a path. Holes of fewer than three
      // points are dropped, as they enclose nothing.
      if (!s.holes.empty()) {
        std::string d = closed_polyline_d(s.points) + " ";
        for (const auto& h : s.holes)
          if (h.size() >= 3) d += closed_polyline_d(h) + " ";
        out += "<path d=\"" + d + "\"" + paint_tail(fill_text(s), s) + " fill-rule=\"evenodd\"/>";
        return true;
      }
      out += "<polygon points=\"" + points_attr(s.points) + "\"" + paint_tail(fill_text(s), s) + " fill-rule=\"evenodd\"/>";
      return true;
    }
    case ShapeKind::Image: {
      if (!s.image_path) return false;
      auto uri = build_image_data_uri(*s.image_path);
      if (!uri) return false;
      // A bitmap has no outline points to turn, so here the rotation is written as a transform
      // about the centre of the box.
      out += "<image href=\"" + *uri + "\" xlink:href=\"" + *uri + "\" x=\"" + n(b.x) + "\" y=\"" + n(b.y) +
             "\" width=\"" + n(b.w) + "\" height=\"" + n(b.h) + "\" preserveAspectRatio=\"none\"" +
             rotate_transform(rot, c) + "/>";
      return true;
    }
    case ShapeKind::CurveArrow: {
      if (sample_arrow_curve(s.arrow_kind == ArrowKind::Cubic, s.points, 64).size() < 2) return false;
      write_curve_arrow(out, s);
      return true;
    }
    case ShapeKind::Number: {
      std::string stroke = svg_colour(s.stroke_rgba);
      out += "<ellipse cx=\"" + n(c.x) + "\" cy=\"" + n(c.y) + "\" rx=\"" + n(b.w / 2) + "\" ry=\"" + n(b.h / 2) +
             "\" fill=\"" + fill_text(s) + "\" stroke=\"" + stroke + "\" stroke-width=\"" + n(s.stroke_width) + "\"/>";
      // The digits are filled with the stroke colour and written after the badge, so they lie on
      // top of it.
      for (const auto& poly : badge_digit_polygons(s))
        out += "<path d=\"" + closed_polyline_d({poly.begin(), poly.end()}) + "\" fill=\"" + stroke + "\" stroke=\"none\"/>";
      return true;
    }
    case ShapeKind::TextBox: {
      Polyline o = compute_shape_outline(s);
      if (o.size() > 2) out += "<path d=\"" + closed_polyline_d(o) + "\"" + paint_tail(fill_text(s), s) + "/>";
      write_text_glyphs(out, s);
      return true;
    }
  }
  // A kind without a case above writes no element, and write_svg then adds no area label for it.
  return false;
}

}  // namespace

// An empty outliner brings back the built-in outline_label_text, since text_to_paths tests for it
// on each call.
void set_text_outliner(TextOutliner outliner) {
  std::lock_guard lock(g_outliner_mutex);
  g_outliner = std::move(outliner);
}

std::shared_ptr<const TextOutlines> text_to_paths(const ShapeItem& text_box) {
  // The outliner is copied under the lock and called after it is released. It may then be slow, or
  // call set_text_outliner itself, without blocking others or deadlocking on a mutex that is not
  // recursive. The result may be null, which write_text_glyphs checks.
  TextOutliner fn;
  {
    std::lock_guard lock(g_outliner_mutex);
    fn = g_outliner;
  }
  if (!fn) return outline_label_text(text_box);
  return fn(text_box);
}

// For element content only: quotes pass unchanged, so attribute values need attr. Working through
// the input once means the "&" of an entity just written is not escaped again.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::string write_gradient_stops(const std::vector<GradientStop>& stops) {
  std::string out;
  char buf[160];
  for (const auto& s : stops) {
    // The colour form #rrggbb has no alpha, so opacity goes into its own attribute, scaled from
    // 0..255 to 0..1: 128 becomes 0.502.
    std::snprintf(buf, sizeof buf, "<stop offset=\"%.3f\" stop-color=\"#%02x%02x%02x\" stop-opacity=\"%.3f\"/>",
                  static_cast<double>(s.t), s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3] / 255.0);
    out += buf;
  }
  return out;
}

std::string write_ring_path_d(const PathRing& ring) {
  auto segs = ring_segments(ring);
  // A ring without segments still gives a move to its first node, and a ring without nodes gives
  // an empty string.
  if (segs.empty()) {
    if (ring.nodes.empty()) return {};
    return "M" + n(ring.nodes[0].pos.x) + " " + n(ring.nodes[0].pos.y) + " ";
  }
  std::string d = "M" + n(segs[0].p0.x) + " " + n(segs[0].p0.y) + " ";
  for (const auto& s : segs) {
    // When both handles lie on their end points the curve is a straight line, and the shorter "L"
    // is enough. Only such a line is dropped for having no length: a curve that returns to its
    // start with its handles pulled out is a real loop and is kept.
    if (distance(s.c1, s.p0) < 0.001f && distance(s.c2, s.p3) < 0.001f) {
      if (distance(s.p3, s.p0) < 0.0001f) continue;
      d += "L" + n(s.p3.x) + " " + n(s.p3.y) + " ";
    } else {
      d += "C" + n(s.c1.x) + " " + n(s.c1.y) + " " + n(s.c2.x) + " " + n(s.c2.y) + " " + n(s.p3.x) + " " + n(s.p3.y) + " ";
    }
  }
  if (ring.closed) d += "Z";
  return d;
}

// The outline used for clip paths and for the image placeholder, in world coordinates with any
// turn already applied. Kinds without a case have no fill area and give nullopt, which both
// write_svg and write_underlay take as "no underlay".
std::optional<std::string> shape_path_data(const ShapeItem& s) {
  Box b = normalized_box(s);
  switch (s.kind) {
    case ShapeKind::Rect:
      if (std::fabs(s.rotation) > 1e-6f) {
        auto c = compute_shape_corners(s);
        return closed_polyline_d({c.begin(), c.end()});
      }
      // A box at 10,20 of 100 by 50 becomes "M10 20 H110 V70 H10 Z". This form works only for
      // upright sides, hence the branch for turned rectangles above.
      return "M" + n(b.x) + " " + n(b.y) + " H" + n(b.x + b.w) + " V" + n(b.y + b.h) + " H" + n(b.x) + " Z";
    case ShapeKind::Polygon: {
      if (has_ring_path(s)) return rings_d(s);
      if (s.points.size() < 3) return std::nullopt;
      std::string d = closed_polyline_d(s.points);
      for (const auto& h : s.holes)
        if (h.size() >= 3) d += " " + closed_polyline_d(h);
      return d;
    }
    case ShapeKind::TextBox: {
      Polyline o = compute_shape_outline(s);
      if (o.size() > 2) return closed_polyline_d(o);
      return std::nullopt;
    }
    case ShapeKind::Ellipse:
    case ShapeKind::Number: {
      auto fp = shape_fill_polygons(s, 0.75f);
      if (!fp) return std::nullopt;
      return fp->outline.empty() ? std::string() : closed_polyline_d(fp->outline);
    }
    default:
      return std::nullopt;
  }
}

// Keeps the points up to the first one that falls inside the circle and ends the line near the
// circle's edge. If no point falls inside, the polyline comes back whole.
Polyline trim_polyline_at_circle(const Polyline& pts, Vec2 centre, float radius) {
  if (pts.size() < 2) return pts;
  Polyline out{pts[0]};
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    Vec2 cur = pts[i], next = pts[i + 1];
    float dn = distance(next, centre);
    if (dn > radius) {
      out.push_back(next);
      continue;
    }
    float dc = distance(cur, centre);
    if (dc > radius) {
      // The cut is interpolated on the distances to the centre, which is exact when the segment
      // heads straight for it. From 10 away to the centre itself with radius 0.5, f is 9.5 / 10 =
      // 0.95. The lower bound on the divisor keeps a tiny difference from blowing up.
      float f = std::clamp((dc - radius) / fmaxf_(dc - dn, 0.0001f), 0.0f, 1.0f);
      out.push_back(lerp(cur, next, f));
    }
    break;
  }
  // When the line starts inside the circle, only its first point is left. The result must still be
  // drawable, so the whole line is returned with its end moved to the centre.
  if (out.size() >= 2) return out;
  Polyline copy = pts;
  copy.back() = centre;
  return copy;
}

std::optional<std::string> build_image_data_uri(const std::string& path) {
  auto bytes = store::read_file(path);
  if (!bytes || bytes->empty()) return std::nullopt;
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string mime;
  // These formats are embedded byte for byte, chosen by the extension alone and not by the
  // content. Any other extension, or none, is decoded and written again as PNG.
  if (ext == "png") mime = "image/png";
  else if (ext == "jpg" || ext == "jpeg") mime = "image/jpeg";
  else if (ext == "gif") mime = "image/gif";
  else if (ext == "webp") mime = "image/webp";
  if (!mime.empty()) return "data:" + mime + ";base64," + base64_encode(*bytes);
  int w = 0, h = 0, comp = 0;
  // The last argument asks for four channels whatever the file holds, which is why the PNG below
  // is written with 4 channels and a row length of w * 4.
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes->data()),
                                                static_cast<int>(bytes->size()), &w, &h, &comp, 4);
  if (!pixels) return std::nullopt;
  std::string png;
  int ok = stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &png, w, h, 4, pixels, w * 4);
  // The pixels are released before the result is checked, so the failure path does not leak them.
  stbi_image_free(pixels);
  if (!ok || png.empty()) return std::nullopt;
  return "data:image/png;base64," + base64_encode(png);
}

std::string write_svg(std::span<const ShapeItem> shapes, float width, float height) {
  std::string defs;
  // Pass 1: pattern definitions, one per (pattern, colour, angle).
  std::set<std::tuple<int, int, int, int, std::int32_t>> seen;
  for (const auto& s : shapes) {
    if (s.fill_paint != FillPaint::Solid || s.fill_pattern == FillPattern::Solid) continue;
    // Holds the same properties as pattern_id. Alpha is absent from both, so two shapes that
    // differ only in alpha share one definition instead of writing its id twice.
    auto key = std::make_tuple(static_cast<int>(s.fill_pattern), s.fill_rgba[0], s.fill_rgba[1], s.fill_rgba[2],
                               angle_key(s));
    if (!seen.insert(key).second) continue;
    defs += pattern_element(s);
  }
  // Pass 2: gradients and clip paths.
  for (const auto& s : shapes) {
    switch (s.fill_paint) {
      case FillPaint::Linear: {
        // The end points are already in world coordinates, with the turn included, so unlike the
        // radial case the gradient needs no transform.
        Vec2 a = fill_point_to_world(s, s.fill_from), b = fill_point_to_world(s, s.fill_to);
        defs += "<linearGradient id=\"lg_" + attr(s.id) + "\" gradientUnits=\"userSpaceOnUse\" x1=\"" + n(a.x) +
                "\" y1=\"" + n(a.y) + "\" x2=\"" + n(b.x) + "\" y2=\"" + n(b.y) + "\">" +
                write_gradient_stops(normalized_gradient_stops(s)) + "</linearGradient>";
        break;
      }
      case FillPaint::Radial: {
        // Centre and radius stay in fill box units, which radial_units maps to the page: from
        // (0.5,0.5) to (1,0.5) the radius is 0.5, half the box width. The floor keeps coinciding
        // points from giving a zero radius, which SVG paints as one flat colour.
        float r = fmaxf_(distance(s.fill_to, s.fill_from), 0.0001f);
        std::string cx = n(s.fill_from.x), cy = n(s.fill_from.y);
        defs += "<radialGradient id=\"rg_" + attr(s.id) + "\" " + radial_units(s) + " cx=\"" + cx + "\" cy=\"" + cy +
                "\" r=\"" + n(r) + "\" fx=\"" + cx + "\" fy=\"" + cy + "\">" +
                write_gradient_stops(normalized_gradient_stops(s)) + "</radialGradient>";
        break;
      }
      case FillPaint::Angular:
      case FillPaint::Image:
        if (has_open_ring(s)) break;  // no underlay to clip (write_underlay)
        if (auto d = shape_path_data(s))
          defs += "<clipPath id=\"clip_" + attr(s.id) + "\"><path d=\"" + *d + "\" clip-rule=\"evenodd\"/></clipPath>";
        break;
      default:
        break;
    }
  }
  // Pass 3: the placeholder of image fills without an image.
  if (std::any_of(shapes.begin(), shapes.end(),
                  [](const ShapeItem& s) {
                    return s.fill_paint == FillPaint::Image && !s.fill_image_path && !has_open_ring(s);
                  }))
    defs +=
        "<pattern id=\"wd_img_checker\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\"><rect width=\"8\" "
        "height=\"8\" fill=\"#242830\"/><rect width=\"4\" height=\"4\" fill=\"#3a404a\"/><rect x=\"4\" y=\"4\" "
        "width=\"4\" height=\"4\" fill=\"#3a404a\"/></pattern>";
  // Pass 4: the elements.
  std::string body;
  if (!defs.empty()) body = "<defs>" + defs + "</defs>";
  for (const auto& s : shapes) {
    // Document order is paint order: the underlay first, then the element with its stroke, then
    // the area label. Shapes later in the span cover earlier ones.
    write_underlay(body, s);
    bool written = write_element(body, s);
    if (written && s.show_geometry) {
      Vec2 c = box_center(normalized_box(s));
      body += "<text x=\"" + n(c.x) + "\" y=\"" + n(c.y) +
              "\" font-size=\"12\" fill=\"#e0e4ea\" font-family=\"sans-serif\" text-anchor=\"middle\">" +
              xml_escape("A=" + format_grouped_number(compute_shape_area(s), 1)) + "</text>";
    }
  }
  std::string w = n(width), h = n(height);
  std::string out;
  out.reserve(body.size() + 256);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"";
  out += kSvgNs;
  out += "\" xmlns:xlink=\"";
  out += kXlinkNs;
  // The viewBox has the same size as the page, so one shape unit is one output unit.
  out += "\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\">\n";
  out += body;
  out += "\n</svg>\n";
  return out;
}

// ---- framing ----

std::string build_artboard_svg(std::span<const ShapeItem> shapes, const Box& rect) {
  // The shapes are moved and their flags changed, so this works on copies and leaves the caller's
  // shapes as they were. With the artboard at (100,50), a shape at (130,60) lands at (30,10).
  std::vector<ShapeItem> clones(shapes.begin(), shapes.end());
  for (auto& c : clones) {
    translate_shape(c, -rect.x, -rect.y);
    c.show_dims = false;
    c.show_geometry = false;
  }
  return write_svg(clones, fmaxf_(rect.w, 1), fmaxf_(rect.h, 1));
}

std::string build_selection_svg(std::span<const ShapeItem> shapes, const Box& bounds, const SelectionFraming& f) {
  float z = fmaxf_(f.zoom, 0.05f);
  float aw = fmaxf_(f.output_w - 2 * f.padding_x, 1), ah = fmaxf_(f.output_h - 2 * f.padding_y, 1);
  float q1 = aw / fmaxf_(bounds.w, 0.001f), q2 = ah / fmaxf_(bounds.h, 0.001f);
  // One scale for both axes keeps the proportions. With a 400 by 300 output, padding 20 and bounds
  // of 200 by 100, the ratios are 360 / 200 = 1.8 and 260 / 100 = 2.6, so s is 1.8 and the height
  // left over is split evenly above and below. A NaN width ratio gives way to the height ratio.
  float s = std::isnan(q1) ? q2 : fminf_(q1, q2);
  float sw = bounds.w * s, sh = bounds.h * s;
  float tx = (aw - sw) / 2 + f.padding_x - bounds.x * s, ty = (ah - sh) / 2 + f.padding_y - bounds.y * s;
  // The frame is fixed here, before zoom and offset. The clip and the background use these values,
  // so zooming moves the content inside a frame that stays put.
  float fx = bounds.x * s + tx, fy = bounds.y * s + ty;
  if (std::fabs(z - 1) > 1e-6f || std::fabs(f.offset_x) > 1e-6f || std::fabs(f.offset_y) > 1e-6f) {
    // Scales about the centre of the frame. If fx is 20, sw 360, tx 2 and s 1.8, a zoom of 2 gives
    // tx = 200 * (1 - 2) + 2 * 2 = -196 and s = 3.6; a point at x = 110 was at 200 before and is
    // still at 200.
    tx = f.offset_x + (fx + sw / 2) * (1 - z) + tx * z;
    ty = f.offset_y + (fy + sh / 2) * (1 - z) + ty * z;
    s *= z;
  }
  // A NaN radius asks for the roundest frame. SVG limits rx and ry to half of each side, so a 360
  // by 180 frame becomes an ellipse. Other radii are kept between 0 and half the shorter side.
  float r = std::isnan(f.corner_radius) ? sw / 2 : fmaxf_(fminf_(fminf_(f.corner_radius, sw / 2), sh / 2), 0);
  // The size passed here has no effect on the result, because the root tag that carries it is cut
  // off below.
  std::string doc = write_svg(shapes, 1, 1);
  std::string inner;
  if (auto open = doc.find("<svg"); open != std::string::npos) {
    // The first ">" ends the root tag because its attributes hold only namespaces and numbers.
    // Searching for the closing tag from the back finds the one that belongs to the root.
    auto gt = doc.find('>', open);
    auto close = doc.rfind("</svg>");
    if (gt != std::string::npos && close != std::string::npos && close > gt) {
      std::string_view v(doc.data() + gt + 1, close - gt - 1);
      while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
      while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
      inner = v;
    }
  }
  std::string bg;
  // A background with zero alpha is left out altogether, which keeps the output transparent.
  if (f.background[3] != 0) {
    char alpha[16];
    std::snprintf(alpha, sizeof alpha, "%.3f", f.background[3] / 255.0);
    bg = "  <rect x=\"" + n(fx) + "\" y=\"" + n(fy) + "\" width=\"" + n(sw) + "\" height=\"" + n(sh) +
         "\" fill=\"rgba(" + std::to_string(f.background[0]) + "," + std::to_string(f.background[1]) + "," +
         std::to_string(f.background[2]) + "," + alpha + ")\"/>\n";
  }
  std::string W = n(f.output_w), H = n(f.output_h);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The xlink prefix must be declared again here: the content may hold xlink:href, and the root
  // that declared it has been cut off.
  out += std::string("<svg xmlns=\"") + kSvgNs + "\" xmlns:xlink=\"" + kXlinkNs + "\" width=\"" + W + "\" height=\"" + H +
         "\" viewBox=\"0 0 " + W + " " + H + "\">\n";
  out += "<defs>\n";
  out += "  <clipPath id=\"selRound\"><rect x=\"" + n(fx) + "\" y=\"" + n(fy) + "\" width=\"" + n(sw) + "\" height=\"" +
         n(sh) + "\" rx=\"" + n(r) + "\" ry=\"" + n(r) + "\"/></clipPath>\n";
  out += "</defs>\n";
  out += "<g clip-path=\"url(#selRound)\">\n";
  // The background goes inside the clip, so its corners are rounded too, but outside the matrix,
  // because fx, fy, sw and sh are already in output units.
  out += bg + "  <g transform=\"matrix(" + n(s) + " 0 0 " + n(s) + " " + n(tx) + " " + n(ty) + ")\">\n";
  out += inner + "\n";
  out += "  </g>\n";
  out += "</g>\n";
  out += "</svg>\n";
  return out;
}

}  // namespace wd::ink_slate
