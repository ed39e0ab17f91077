// The stored form of the design tree: one compact JSON object per record, every field in declared
// order; read back in object form (keys in any order, unknown keys skipped, a key given twice
// refused, missing optional fields defaulted) or array form (values in declared order).
//
// A design can hold a million numbers, so both directions work in one pass without a document
// tree: the writer prints straight into the output text, and the reader takes the JSON library's
// token events into a flat token list and reads the records from it in order.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "common/json.hpp"
#include "ink_slate/store.hpp"
#include "ink_slate/stored_form.hpp"

namespace wd::ink_slate {

namespace {

// ---- names of the variants ----

template <class E>
struct VariantName {
  E value;
  std::string_view name;
};

constexpr VariantName<ShapeKind> kShapeKinds[] = {
    {ShapeKind::Rect, "rect"},     {ShapeKind::Ellipse, "ellipse"}, {ShapeKind::Polygon, "polygon"},
    {ShapeKind::Image, "image"},   {ShapeKind::CurveArrow, "curve_arrow"},
    {ShapeKind::Number, "number"}, {ShapeKind::TextBox, "text_box"}};
constexpr VariantName<FillPaint> kFillPaints[] = {{FillPaint::Solid, "solid"},
                                                  {FillPaint::Linear, "linear"},
                                                  {FillPaint::Radial, "radial"},
                                                  {FillPaint::Angular, "angular"},
                                                  {FillPaint::Image, "image"}};
constexpr VariantName<FillPattern> kFillPatterns[] = {
    {FillPattern::Solid, "solid"},           {FillPattern::Hatch, "hatch"},
    {FillPattern::HatchBack, "hatch_back"},  {FillPattern::CrossHatch, "cross_hatch"},
    {FillPattern::Horizontal, "horizontal"}, {FillPattern::Vertical, "vertical"},
    {FillPattern::Grid, "grid"},             {FillPattern::Dots, "dots"},
    {FillPattern::DenseDots, "dense_dots"},  {FillPattern::Checker, "checker"},
    {FillPattern::Diamonds, "diamonds"}};
constexpr VariantName<StrokeJoin> kJoins[] = {
    {StrokeJoin::Miter, "miter"}, {StrokeJoin::Round, "round"}, {StrokeJoin::Bevel, "bevel"}};
constexpr VariantName<StrokeCap> kCaps[] = {
    {StrokeCap::Butt, "butt"}, {StrokeCap::Round, "round"}, {StrokeCap::Square, "square"}};
constexpr VariantName<ArrowKind> kArrowKinds[] = {{ArrowKind::Quadratic, "quadratic"}, {ArrowKind::Cubic, "cubic"}};
constexpr VariantName<PathNodeKind> kNodeKinds[] = {
    {PathNodeKind::Corner, "corner"}, {PathNodeKind::Smooth, "smooth"}, {PathNodeKind::Symmetric, "symmetric"}};
constexpr VariantName<GuideAxis> kAxes[] = {{GuideAxis::Vertical, "Vertical"}, {GuideAxis::Horizontal, "Horizontal"}};

template <class E, std::size_t N>
std::string_view variant_name(E v, const VariantName<E> (&table)[N]) {
  for (const auto& e : table)
    if (e.value == v) return e.name;
  return table[0].name;
}

// ---- writing ----

// Prints a JSON text straight into a string, compact, keys in the order they are given.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void open_object() { out_ += '{', first_ = true; }
  void close_object() { out_ += '}', first_ = false; }
  void open_array() { out_ += '[', first_ = true; }
  void close_array() { out_ += ']', first_ = false; }
  // Starts a member of the current object; the value written next follows it.
  Writer& key(std::string_view k) {
    comma();
    out_ += '"';
    out_ += k;
    out_ += "\":";
    return *this;
  }
  // Starts an element of the current array.
  Writer& item() {
    comma();
    return *this;
  }

  void null() { out_ += "null", first_ = false; }
  void boolean(bool b) { out_ += b ? "true" : "false", first_ = false; }
  void integer(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    first_ = false;
  }
  // The shortest decimal that reads back as the same 32-bit float, a whole number with its ".0";
  // a value that is not finite is written as `fallback`.
  void f32(float v, float fallback) {
    if (!std::isfinite(v)) v = fallback;
    char buf[48];
    out_.append(buf, format_f32(v, buf));
    first_ = false;
  }
  void point(Vec2 p, Vec2 fallback = {}) {
    out_ += '[';
    f32(p.x, fallback.x);
    out_ += ',';
    f32(p.y, fallback.y);
    out_ += ']';
    first_ = false;
  }
  void colour(const Rgba& c) {
    char buf[24];
    char* p = buf;
    *p++ = '[';
    for (int i = 0; i < 4; ++i) {
      if (i) *p++ = ',';
      p = std::to_chars(p, buf + sizeof buf, unsigned(c[i])).ptr;
    }
    *p++ = ']';
    out_.append(buf, p);
    first_ = false;
  }
  void text(std::string_view s);
  void opt_text(const std::optional<std::string>& s) { s ? text(*s) : null(); }
  template <class E, std::size_t N>
  void variant(E v, const VariantName<E> (&table)[N]) {
    out_ += '"';
    out_ += variant_name(v, table);
    out_ += '"';
    first_ = false;
  }

 private:
  void comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  static std::size_t format_f32(float v, char* buf);

  std::string& out_;
  bool first_ = true;
};

// The float's shortest digits, laid out as the JSON library lays out a double: plain digits with
// ".0" for whole numbers up to 15 places, a leading "0." down to 1e-4, else d.ddde±XX.
std::size_t Writer::format_f32(float v, char* buf) {
  char* p = buf;
  if (std::signbit(v)) *p++ = '-', v = -v;
  if (v == 0) {
    std::memcpy(p, "0.0", 3);
    return std::size_t(p - buf) + 3;
  }
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  char digits[16];
  int k = 0;
  const char* s = sci;
  for (; s < r.ptr && *s != 'e'; ++s)
    if (*s != '.') digits[k++] = *s;
  int e10 = 0;
  std::from_chars(s + 1 + (s[1] == '+'), r.ptr, e10);
  const int n = e10 + 1;  // the decimal point's place after the first digit
  if (k <= n && n <= 15) {
    std::memcpy(p, digits, std::size_t(k));
    p += k;
    for (int i = k; i < n; ++i) *p++ = '0';
    *p++ = '.', *p++ = '0';
  } else if (0 < n && n <= 15) {
    std::memcpy(p, digits, std::size_t(n));
    p += n;
    *p++ = '.';
    std::memcpy(p, digits + n, std::size_t(k - n));
    p += k - n;
  } else if (-4 < n && n <= 0) {
    *p++ = '0', *p++ = '.';
    for (int i = 0; i < -n; ++i) *p++ = '0';
    std::memcpy(p, digits, std::size_t(k));
    p += k;
  } else {
    *p++ = digits[0];
    if (k > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, std::size_t(k - 1));
      p += k - 1;
    }
    int e = n - 1;
    *p++ = 'e';
    *p++ = e < 0 ? '-' : '+';
    if (e < 0) e = -e;
    if (e < 10) *p++ = '0';
    p = std::to_chars(p, p + 4, e).ptr;
  }
  return std::size_t(p - buf);
}

// The length of a well-formed UTF-8 sequence at `s` (0 when it is not one).
std::size_t utf8_length(const unsigned char* s, std::size_t left) {
  const unsigned c = s[0];
  auto cont = [&](std::size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && s[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;
    if (c == 0xF4 && s[1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// A JSON string: quotes, backslashes and control characters escaped (lower-case hex), bytes that
// are not UTF-8 replaced by U+FFFD, everything else as it is.
void Writer::text(std::string_view s) {
  out_ += '"';
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, run = 0;  // [run, i) is copied as it is
  auto flush = [&] { out_.append(s.data() + run, i - run); };
  while (i < s.size()) {
    const unsigned c = b[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (std::size_t n = utf8_length(b + i, s.size() - i)) {
        i += n;
        continue;
      }
      flush();
      out_ += "\xEF\xBF\xBD";
      run = ++i;
      continue;
    }
    flush();
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default: {
        static const char hex[] = "0123456789abcdef";
        char e[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out_.append(e, 6);
      }
    }
    run = ++i;
  }
  flush();
  out_ += '"';
  first_ = false;
}

void write_points(Writer& w, const std::vector<Vec2>& pts) {
  w.open_array();
  for (Vec2 p : pts) w.item().point(p);
  w.close_array();
}

void write_node(Writer& w, const PathNode& n) {
  w.open_object();
  w.key("pos").point(n.pos);
  w.key("kind").variant(n.kind, kNodeKinds);
  w.key("hin").point(n.hin);
  w.key("hout").point(n.hout);
  w.key("corner_radius").f32(n.corner_radius, 0);
  w.close_object();
}

void write_ring(Writer& w, const PathRing& r) {
  w.open_object();
  w.key("nodes").open_array();
  for (const auto& n : r.nodes) {
    w.item();
    write_node(w, n);
  }
  w.close_array();
  w.key("closed").boolean(r.closed);
  w.close_object();
}

void write_stop(Writer& w, const GradientStop& s) {
  w.open_object();
  w.key("t").f32(s.t, 0);
  w.key("rgba").colour(s.rgba);
  w.close_object();
}

void write_shape(Writer& w, const ShapeItem& s) {
  w.open_object();
  w.key("id").text(s.id);
  w.key("name").text(s.name);
  w.key("kind").variant(s.kind, kShapeKinds);
  w.key("x").f32(s.x, 0);
  w.key("y").f32(s.y, 0);
  w.key("w").f32(s.w, 1);
  w.key("h").f32(s.h, 1);
  write_points(w.key("points"), s.points);
  w.key("holes").open_array();
  for (const auto& h : s.holes) write_points(w.item(), h);
  w.close_array();
  w.key("path_rings").open_array();
  for (const auto& r : s.path_rings) write_ring(w.item(), r);
  w.close_array();
  w.key("fill_rgba").colour(s.fill_rgba);
  w.key("stroke_rgba").colour(s.stroke_rgba);
  w.key("stroke_width").f32(s.stroke_width, 1.5f);
  w.key("stroke_join").variant(s.stroke_join, kJoins);
  w.key("stroke_cap").variant(s.stroke_cap, kCaps);
  w.key("fill_pattern").variant(s.fill_pattern, kFillPatterns);
  w.key("fill_paint").variant(s.fill_paint, kFillPaints);
  w.key("fill_stops").open_array();
  for (const auto& st : s.fill_stops) write_stop(w.item(), st);
  w.close_array();
  w.key("fill_from").point(s.fill_from, {0, 0.5f});
  w.key("fill_to").point(s.fill_to, {1, 0.5f});
  w.key("fill_image_path").opt_text(s.fill_image_path);
  w.key("show_dims").boolean(s.show_dims);
  w.key("show_geometry").boolean(s.show_geometry);
  w.key("visible").boolean(s.visible);
  w.key("locked").boolean(s.locked);
  w.key("image_path").opt_text(s.image_path);
  w.key("arrow_kind").variant(s.arrow_kind, kArrowKinds);
  w.key("label_text").text(s.label_text);
  w.key("label_size").f32(s.label_size, 14);
  w.key("rotation").f32(s.rotation, 0);
  w.key("fill_rotation").f32(s.fill_rotation, 0);
  w.key("fill_map");
  if (s.fill_map) {
    w.open_array();
    w.item().f32(s.fill_map->x, 0);
    w.item().f32(s.fill_map->y, 0);
    w.item().f32(s.fill_map->w, 1);
    w.item().f32(s.fill_map->h, 1);
    w.close_array();
  } else {
    w.null();
  }
  w.close_object();
}

void write_guide(Writer& w, const ArtboardGuide& g) {
  w.open_object();
  w.key("axis").variant(g.axis, kAxes);
  w.key("pos").f32(g.pos, 0);
  w.close_object();
}

void write_artboard(Writer& w, const ArtboardItem& a) {
  w.open_object();
  w.key("id").text(a.id);
  w.key("name").text(a.name);
  w.key("created").integer(a.created);
  w.key("unit_w").f32(a.unit_w, 800);
  w.key("unit_h").f32(a.unit_h, 600);
  w.key("cols").integer(a.cols);
  w.key("rows").integer(a.rows);
  w.key("width").f32(a.width, 800);
  w.key("height").f32(a.height, 600);
  w.key("shapes").open_array();
  for (const auto& s : a.shapes) write_shape(w.item(), s);
  w.close_array();
  w.key("selected_shape").opt_text(a.selected_shape);
  w.key("selected_ids").open_array();
  for (const auto& id : a.selected_ids) w.item().text(id);
  w.close_array();
  w.key("image_path").opt_text(a.image_path);
  w.key("bg_rgba").colour(a.bg_rgba);
  w.key("guides").open_array();
  for (const auto& g : a.guides) write_guide(w.item(), g);
  w.close_array();
  w.close_object();
}

void write_page(Writer& w, const PageItem& p) {
  w.open_object();
  w.key("id").text(p.id);
  w.key("name").text(p.name);
  w.key("created").integer(p.created);
  w.key("artboards").open_array();
  for (const auto& a : p.artboards) write_artboard(w.item(), a);
  w.close_array();
  w.key("selected_artboard").opt_text(p.selected_artboard);
  w.close_object();
}

void write_layer(Writer& w, const LayerItem& l) {
  w.open_object();
  w.key("id").text(l.id);
  w.key("name").text(l.name);
  w.key("created").integer(l.created);
  w.key("pages").open_array();
  for (const auto& p : l.pages) write_page(w.item(), p);
  w.close_array();
  w.key("selected_page").opt_text(l.selected_page);
  w.close_object();
}

void write_design(Writer& w, const DesignStore& d) {
  w.open_object();
  w.key("layers").open_array();
  for (const auto& l : d.layers) write_layer(w.item(), l);
  w.close_array();
  w.key("selected_layer").opt_text(d.selected_layer);
  w.close_object();
}

// A rough size of the written design, so the text grows once or twice rather than many times.
std::size_t estimated_size(const DesignStore& d) {
  std::size_t n = 64;
  for (const auto& l : d.layers)
    for (const auto& p : l.pages)
      for (const auto& a : p.artboards)
        for (const auto& s : a.shapes) {
          n += 700 + 24 * (s.points.size() + s.fill_stops.size());
          for (const auto& h : s.holes) n += 24 * h.size();
          for (const auto& r : s.path_rings) n += 110 * r.nodes.size();
        }
  return n;
}

template <class R, class Fn>
std::string write_text(const R& rec, Fn&& fn, std::size_t reserve = 256) {
  std::string out;
  out.reserve(reserve);
  Writer w(out);
  fn(w, rec);
  return out;
}

// ---- reading: tokens ----

enum class Tok : std::uint8_t { Null, True, False, Int, Uint, Float, Text, Key, ObjectBegin, ObjectEnd, ArrayBegin, ArrayEnd };

struct Token {
  Tok type;
  std::uint32_t len = 0;  // text and key length
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
    std::uint64_t at;   // text and key: offset into the characters; begin: index of the matching end
  };
};

// Nesting beyond this is refused rather than followed.
constexpr std::size_t kMaxDepth = 512;

// Receives the JSON library's events and keeps them as tokens, the strings in one buffer.
struct Tokens {
  std::vector<Token> list;
  std::string chars;
  std::vector<std::size_t> open;  // indices of the open objects and arrays
  std::string error;

  void push(Tok t) { list.push_back(Token{t, 0, {0}}); }
  void push_text(Tok t, const std::string& s) {
    Token k{t, static_cast<std::uint32_t>(s.size()), {0}};
    k.at = chars.size();
    chars += s;
    list.push_back(k);
  }
  bool begin(Tok t) {
    if (open.size() >= kMaxDepth) {
      error = "nesting too deep";
      return false;
    }
    open.push_back(list.size());
    push(t);
    return true;
  }
  bool end(Tok t) {
    list[open.back()].at = list.size();
    open.pop_back();
    push(t);
    return true;
  }

  // The JSON library's event interface.
  bool null() { return push(Tok::Null), true; }
  bool boolean(bool b) { return push(b ? Tok::True : Tok::False), true; }
  bool number_integer(std::int64_t v) {
    push(Tok::Int);
    list.back().i = v;
    return true;
  }
  bool number_unsigned(std::uint64_t v) {
    push(Tok::Uint);
    list.back().u = v;
    return true;
  }
  bool number_float(double v, const std::string&) {
    push(Tok::Float);
    list.back().d = v;
    return true;
  }
  bool string(std::string& s) { return push_text(Tok::Text, s), true; }
  bool binary(std::vector<std::uint8_t>&) { return false; }
  bool start_object(std::size_t) { return begin(Tok::ObjectBegin); }
  bool key(std::string& s) { return push_text(Tok::Key, s), true; }
  bool end_object() { return end(Tok::ObjectEnd); }
  bool start_array(std::size_t) { return begin(Tok::ArrayBegin); }
  bool end_array() { return end(Tok::ArrayEnd); }
  bool parse_error(std::size_t, const std::string&, const std::exception& e) {
    if (error.empty()) error = e.what();
    return false;
  }
};

Result<Tokens> tokenize(std::string_view text) {
  Tokens t;
  // Upper bounds, so neither list moves while it fills (untouched capacity costs no memory).
  t.list.reserve(text.size() / 2 + 16);
  t.chars.reserve(text.size() + 16);
  bool ok = false;
  try {
    ok = json::Json::sax_parse(text.begin(), text.end(), &t);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(t.error.empty() ? std::string("unreadable JSON") : t.error);
  return t;
}

// ---- reading: records ----

using Err = std::string;

class Cursor {
 public:
  explicit Cursor(const Tokens& t) : t_(t) {}
  const Token& peek() const { return t_.list[i_]; }
  Tok type() const { return t_.list[i_].type; }
  void next() { ++i_; }
  std::string_view text() const { return std::string_view(t_.chars).substr(peek().at, peek().len); }

  const char* type_name() const {
    switch (type()) {
      case Tok::Null: return "null";
      case Tok::True:
      case Tok::False: return "boolean";
      case Tok::Int:
      case Tok::Uint:
      case Tok::Float: return "number";
      case Tok::Text: return "string";
      case Tok::ObjectBegin: return "object";
      case Tok::ArrayBegin: return "array";
      default: return "discarded";
    }
  }

  // Steps over one value; a key given twice in an object inside it is refused.
  Err skip() {
    const Tok t = type();
    if (t != Tok::ObjectBegin && t != Tok::ArrayBegin) {
      next();
      return {};
    }
    const std::size_t end = peek().at;
    // Keys seen per open object of the skipped value.
    std::vector<std::set<std::string_view>> keys;
    for (; i_ <= end; ++i_) {
      switch (type()) {
        case Tok::ObjectBegin: keys.emplace_back(); break;
        case Tok::ArrayBegin: keys.emplace_back(); break;
        case Tok::ObjectEnd:
        case Tok::ArrayEnd: keys.pop_back(); break;
        case Tok::Key:
          if (!keys.back().insert(text()).second) return "duplicate field `" + std::string(text()) + "`";
          break;
        default: break;
      }
    }
    return {};
  }

 private:
  const Tokens& t_;
  std::size_t i_ = 0;
};

Err rd_f32(Cursor& c, float& out) {
  double d;
  switch (c.type()) {
    case Tok::Int: d = double(c.peek().i); break;
    case Tok::Uint: d = double(c.peek().u); break;
    case Tok::Float: d = c.peek().d; break;
    default: return std::string("expected a number, found ") + c.type_name();
  }
  c.next();
  // Beyond the float range the nearest finite float is taken: an infinity would make the design
  // unwritable (the stored form has no text for it).
  constexpr double kMax = std::numeric_limits<float>::max();
  out = d > kMax ? std::numeric_limits<float>::max() : d < -kMax ? -std::numeric_limits<float>::max() : static_cast<float>(d);
  return {};
}

template <class I>
Err rd_unsigned(Cursor& c, I& out) {
  switch (c.type()) {
    case Tok::Uint:
      if (c.peek().u > std::numeric_limits<I>::max()) return "integer out of range";
      out = static_cast<I>(c.peek().u);
      break;
    case Tok::Int:
      if (c.peek().i < 0) return "negative value for an unsigned field";
      if (static_cast<std::uint64_t>(c.peek().i) > std::numeric_limits<I>::max()) return "integer out of range";
      out = static_cast<I>(c.peek().i);
      break;
    case Tok::Float: return "expected an integer, found a fraction";
    default: return std::string("expected an integer, found ") + c.type_name();
  }
  c.next();
  return {};
}

Err rd_byte(Cursor& c, std::uint8_t& out) {
  if (c.type() != Tok::Int && c.type() != Tok::Uint)
    return std::string("expected an integer from 0 to 255, found ") + c.type_name();
  return rd_unsigned(c, out);
}

Err rd_bool(Cursor& c, bool& out) {
  if (c.type() != Tok::True && c.type() != Tok::False) return std::string("expected a boolean, found ") + c.type_name();
  out = c.type() == Tok::True;
  c.next();
  return {};
}

Err rd_text(Cursor& c, std::string& out) {
  if (c.type() != Tok::Text) return std::string("expected a string, found ") + c.type_name();
  out.assign(c.text());
  c.next();
  return {};
}

Err rd_opt_text(Cursor& c, std::optional<std::string>& out) {
  if (c.type() == Tok::Null) {
    c.next();
    out.reset();
    return {};
  }
  std::string s;
  auto e = rd_text(c, s);
  if (e.empty()) out = std::move(s);
  return e;
}

// Reads the elements of an array, `each` taking one; "[i]: " names the element that failed.
template <class Fn>
Err rd_elements(Cursor& c, Fn&& each) {
  if (c.type() != Tok::ArrayBegin) return std::string("expected a list, found ") + c.type_name();
  c.next();
  for (std::size_t i = 0; c.type() != Tok::ArrayEnd; ++i)
    if (auto e = each(c, i); !e.empty()) return "[" + std::to_string(i) + "]: " + e;
  c.next();
  return {};
}

// A fixed number of values in an array, `what` naming the expected form.
template <class Fn>
Err rd_tuple(Cursor& c, std::size_t n, const char* what, Fn&& each) {
  if (c.type() != Tok::ArrayBegin) return what;
  c.next();
  std::size_t i = 0;
  for (; c.type() != Tok::ArrayEnd; ++i) {
    if (i >= n) return what;
    if (auto e = each(c, i); !e.empty()) return e;
  }
  if (i != n) return what;
  c.next();
  return {};
}

Err rd_point(Cursor& c, Vec2& out) {
  Vec2 p;
  auto e = rd_tuple(c, 2, "expected a point of two numbers", [&](Cursor& k, std::size_t i) { return rd_f32(k, i ? p.y : p.x); });
  if (e.empty()) out = p;
  return e;
}

Err rd_colour(Cursor& c, Rgba& out) {
  Rgba col;
  auto e = rd_tuple(c, 4, "expected a colour of four bytes", [&](Cursor& k, std::size_t i) { return rd_byte(k, col[i]); });
  if (e.empty()) out = col;
  return e;
}

Err rd_fill_map(Cursor& c, std::optional<Box>& out) {
  if (c.type() == Tok::Null) {
    c.next();
    out.reset();
    return {};
  }
  Box b;
  float* f[4] = {&b.x, &b.y, &b.w, &b.h};
  auto e = rd_tuple(c, 4, "expected null or four numbers", [&](Cursor& k, std::size_t i) { return rd_f32(k, *f[i]); });
  if (e.empty()) out = b;
  return e;
}

template <class List, class Fn>
Err rd_list(Cursor& c, List& out, Fn&& each) {
  using T = typename List::value_type;
  std::vector<T> items;
  auto e = rd_elements(c, [&](Cursor& k, std::size_t) {
    T item{};
    auto err = each(k, item);
    if (err.empty()) items.push_back(std::move(item));
    return err;
  });
  if (e.empty()) out = std::move(items);
  return e;
}

Err rd_points(Cursor& c, std::vector<Vec2>& out) { return rd_list(c, out, rd_point); }

template <class E, std::size_t N>
Err rd_variant(Cursor& c, E& out, const VariantName<E> (&table)[N]) {
  std::string_view name;
  bool object_form = false;
  if (c.type() == Tok::Text) {
    name = c.text();
  } else if (c.type() == Tok::ObjectBegin) {
    // The one-key form {"name": null}.
    Cursor probe = c;
    probe.next();
    if (probe.type() != Tok::Key) return "expected a variant name";
    name = probe.text();
    probe.next();
    if (probe.type() != Tok::Null) return "expected a variant name";
    probe.next();
    if (probe.type() != Tok::ObjectEnd) return "expected a variant name";
    object_form = true;
  } else {
    return std::string("expected a variant name, found ") + c.type_name();
  }
  for (const auto& e : table)
    if (name == e.name) {
      out = e.value;
      for (int k = object_form ? 4 : 1; k > 0; --k) c.next();
      return {};
    }
  std::string msg = "unknown variant `" + std::string(name) + "`, expected one of";
  for (std::size_t i = 0; i < N; ++i) msg += std::string(i ? ", `" : " `") + std::string(table[i].name) + "`";
  return msg;
}

template <class R>
struct FieldDef {
  std::string_view key;
  Err (*read)(Cursor&, R&);
};

// Reads a record in object or array form. The first `required` fields must be present; the
// array form needs at least `array_min` values.
template <class R, std::size_t N>
Err read_record(Cursor& c, R& rec, const FieldDef<R> (&fields)[N], std::size_t required, std::size_t array_min,
                const char* name) {
  static_assert(N <= 64);
  if (c.type() == Tok::ObjectBegin) {
    c.next();
    std::uint64_t seen = 0;
    std::vector<std::string_view> unknown;
    std::size_t guess = 0;  // keys usually come in declared order
    while (c.type() != Tok::ObjectEnd) {
      const std::string_view key = c.text();
      c.next();
      std::size_t i = N;
      for (std::size_t k = 0; k < N; ++k) {
        const std::size_t at = (guess + k) % N;
        if (fields[at].key == key) {
          i = at;
          break;
        }
      }
      if (i == N) {
        for (auto u : unknown)
          if (u == key) return std::string(name) + ": duplicate field `" + std::string(key) + "`";
        unknown.push_back(key);
        if (auto e = c.skip(); !e.empty()) return std::string(name) + "." + std::string(key) + ": " + e;
        continue;
      }
      if (seen & (1ull << i)) return std::string(name) + ": duplicate field `" + std::string(key) + "`";
      seen |= 1ull << i;
      guess = i + 1;
      if (auto e = fields[i].read(c, rec); !e.empty()) return std::string(name) + "." + std::string(key) + ": " + e;
    }
    c.next();
    for (std::size_t i = 0; i < required; ++i)
      if (!(seen & (1ull << i))) return std::string(name) + ": missing field `" + std::string(fields[i].key) + "`";
    return {};
  }
  if (c.type() == Tok::ArrayBegin) {
    c.next();
    std::size_t i = 0;
    for (; c.type() != Tok::ArrayEnd; ++i) {
      if (i >= N) return std::string(name) + ": too many values";
      if (auto e = fields[i].read(c, rec); !e.empty()) return std::string(name) + "." + std::string(fields[i].key) + ": " + e;
    }
    c.next();
    if (i < array_min) return std::string(name) + ": missing field `" + std::string(fields[i].key) + "`";
    return {};
  }
  return std::string(name) + ": expected an object, found " + c.type_name();
}

Err rd_node(Cursor& c, PathNode& n) {
  static const FieldDef<PathNode> fields[] = {
      {"pos", [](Cursor& j, PathNode& r) { return rd_point(j, r.pos); }},
      {"kind", [](Cursor& j, PathNode& r) { return rd_variant(j, r.kind, kNodeKinds); }},
      {"hin", [](Cursor& j, PathNode& r) { return rd_point(j, r.hin); }},
      {"hout", [](Cursor& j, PathNode& r) { return rd_point(j, r.hout); }},
      {"corner_radius", [](Cursor& j, PathNode& r) { return rd_f32(j, r.corner_radius); }},
  };
  return read_record(c, n, fields, 1, 1, "PathNode");
}

Err rd_ring(Cursor& c, PathRing& ring) {
  static const FieldDef<PathRing> fields[] = {
      {"nodes", [](Cursor& j, PathRing& r) { return rd_list(j, r.nodes, rd_node); }},
      {"closed", [](Cursor& j, PathRing& r) { return rd_bool(j, r.closed); }},
  };
  return read_record(c, ring, fields, 1, 1, "PathRing");
}

Err rd_stop(Cursor& c, GradientStop& st) {
  static const FieldDef<GradientStop> fields[] = {
      {"t", [](Cursor& j, GradientStop& r) { return rd_f32(j, r.t); }},
      {"rgba", [](Cursor& j, GradientStop& r) { return rd_colour(j, r.rgba); }},
  };
  return read_record(c, st, fields, 2, 2, "GradientStop");
}

Err rd_shape(Cursor& c, ShapeItem& s) {
  using S = ShapeItem;
  static const FieldDef<S> fields[] = {
      {"id", [](Cursor& j, S& r) { return rd_text(j, r.id); }},
      {"name", [](Cursor& j, S& r) { return rd_text(j, r.name); }},
      {"kind", [](Cursor& j, S& r) { return rd_variant(j, r.kind, kShapeKinds); }},
      {"x", [](Cursor& j, S& r) { return rd_f32(j, r.x); }},
      {"y", [](Cursor& j, S& r) { return rd_f32(j, r.y); }},
      {"w", [](Cursor& j, S& r) { return rd_f32(j, r.w); }},
      {"h", [](Cursor& j, S& r) { return rd_f32(j, r.h); }},
      {"points", [](Cursor& j, S& r) { return rd_points(j, r.points); }},
      {"holes", [](Cursor& j, S& r) { return rd_list(j, r.holes, rd_points); }},
      {"path_rings", [](Cursor& j, S& r) { return rd_list(j, r.path_rings, rd_ring); }},
      {"fill_rgba", [](Cursor& j, S& r) { return rd_colour(j, r.fill_rgba); }},
      {"stroke_rgba", [](Cursor& j, S& r) { return rd_colour(j, r.stroke_rgba); }},
      {"stroke_width", [](Cursor& j, S& r) { return rd_f32(j, r.stroke_width); }},
      {"stroke_join", [](Cursor& j, S& r) { return rd_variant(j, r.stroke_join, kJoins); }},
      {"stroke_cap", [](Cursor& j, S& r) { return rd_variant(j, r.stroke_cap, kCaps); }},
      {"fill_pattern", [](Cursor& j, S& r) { return rd_variant(j, r.fill_pattern, kFillPatterns); }},
      {"fill_paint", [](Cursor& j, S& r) { return rd_variant(j, r.fill_paint, kFillPaints); }},
      {"fill_stops", [](Cursor& j, S& r) { return rd_list(j, r.fill_stops, rd_stop); }},
      {"fill_from", [](Cursor& j, S& r) { return rd_point(j, r.fill_from); }},
      {"fill_to", [](Cursor& j, S& r) { return rd_point(j, r.fill_to); }},
      {"fill_image_path", [](Cursor& j, S& r) { return rd_opt_text(j, r.fill_image_path); }},
      {"show_dims", [](Cursor& j, S& r) { return rd_bool(j, r.show_dims); }},
      {"show_geometry", [](Cursor& j, S& r) { return rd_bool(j, r.show_geometry); }},
      {"visible", [](Cursor& j, S& r) { return rd_bool(j, r.visible); }},
      {"locked", [](Cursor& j, S& r) { return rd_bool(j, r.locked); }},
      {"image_path", [](Cursor& j, S& r) { return rd_opt_text(j, r.image_path); }},
      {"arrow_kind", [](Cursor& j, S& r) { return rd_variant(j, r.arrow_kind, kArrowKinds); }},
      {"label_text", [](Cursor& j, S& r) { return rd_text(j, r.label_text); }},
      {"label_size", [](Cursor& j, S& r) { return rd_f32(j, r.label_size); }},
      {"rotation", [](Cursor& j, S& r) { return rd_f32(j, r.rotation); }},
      {"fill_rotation", [](Cursor& j, S& r) { return rd_f32(j, r.fill_rotation); }},
      {"fill_map", [](Cursor& j, S& r) { return rd_fill_map(j, r.fill_map); }},
  };
  return read_record(c, s, fields, 7, 7, "ShapeItem");
}

Err rd_guide(Cursor& c, ArtboardGuide& g) {
  static const FieldDef<ArtboardGuide> fields[] = {
      {"axis", [](Cursor& j, ArtboardGuide& r) { return rd_variant(j, r.axis, kAxes); }},
      {"pos", [](Cursor& j, ArtboardGuide& r) { return rd_f32(j, r.pos); }},
  };
  return read_record(c, g, fields, 2, 2, "ArtboardGuide");
}

Err rd_artboard(Cursor& c, ArtboardItem& a) {
  using A = ArtboardItem;
  static const FieldDef<A> fields[] = {
      {"id", [](Cursor& j, A& r) { return rd_text(j, r.id); }},
      {"name", [](Cursor& j, A& r) { return rd_text(j, r.name); }},
      {"created", [](Cursor& j, A& r) { return rd_unsigned(j, r.created); }},
      {"unit_w", [](Cursor& j, A& r) { return rd_f32(j, r.unit_w); }},
      {"unit_h", [](Cursor& j, A& r) { return rd_f32(j, r.unit_h); }},
      {"cols", [](Cursor& j, A& r) { return rd_unsigned(j, r.cols); }},
      {"rows", [](Cursor& j, A& r) { return rd_unsigned(j, r.rows); }},
      {"width", [](Cursor& j, A& r) { return rd_f32(j, r.width); }},
      {"height", [](Cursor& j, A& r) { return rd_f32(j, r.height); }},
      {"shapes", [](Cursor& j, A& r) { return rd_list(j, r.shapes, rd_shape); }},
      {"selected_shape", [](Cursor& j, A& r) { return rd_opt_text(j, r.selected_shape); }},
      {"selected_ids",
       [](Cursor& j, A& r) {
         std::vector<std::string> ids;
         Err e = rd_list(j, ids, rd_text);
         if (e.empty()) r.selected_ids = std::move(ids);
         return e;
       }},
      {"image_path", [](Cursor& j, A& r) { return rd_opt_text(j, r.image_path); }},
      {"bg_rgba", [](Cursor& j, A& r) { return rd_colour(j, r.bg_rgba); }},
      {"guides", [](Cursor& j, A& r) { return rd_list(j, r.guides, rd_guide); }},
  };
  return read_record(c, a, fields, 3, 3, "ArtboardItem");
}

Err rd_page(Cursor& c, PageItem& p) {
  using P = PageItem;
  static const FieldDef<P> fields[] = {
      {"id", [](Cursor& j, P& r) { return rd_text(j, r.id); }},
      {"name", [](Cursor& j, P& r) { return rd_text(j, r.name); }},
      {"created", [](Cursor& j, P& r) { return rd_unsigned(j, r.created); }},
      {"artboards", [](Cursor& j, P& r) { return rd_list(j, r.artboards, rd_artboard); }},
      {"selected_artboard", [](Cursor& j, P& r) { return rd_opt_text(j, r.selected_artboard); }},
  };
  return read_record(c, p, fields, 3, 3, "PageItem");
}

Err rd_layer(Cursor& c, LayerItem& l) {
  using L = LayerItem;
  static const FieldDef<L> fields[] = {
      {"id", [](Cursor& j, L& r) { return rd_text(j, r.id); }},
      {"name", [](Cursor& j, L& r) { return rd_text(j, r.name); }},
      {"created", [](Cursor& j, L& r) { return rd_unsigned(j, r.created); }},
      {"pages", [](Cursor& j, L& r) { return rd_list(j, r.pages, rd_page); }},
      {"selected_page", [](Cursor& j, L& r) { return rd_opt_text(j, r.selected_page); }},
  };
  return read_record(c, l, fields, 3, 3, "LayerItem");
}

Err rd_design(Cursor& c, DesignStore& d) {
  using D = DesignStore;
  static const FieldDef<D> fields[] = {
      {"layers", [](Cursor& j, D& r) { return rd_list(j, r.layers, rd_layer); }},
      {"selected_layer", [](Cursor& j, D& r) { return rd_opt_text(j, r.selected_layer); }},
  };
  return read_record(c, d, fields, 1, 2, "DesignStore");
}

template <class R>
Result<R> parse_with(std::string_view text, Err (*reader)(Cursor&, R&)) {
  auto tokens = tokenize(text);
  if (!tokens) return fail(tokens.error());
  Cursor c(*tokens);
  R rec{};
  if (auto e = reader(c, rec); !e.empty()) return fail(e);
  return rec;
}

template <class R>
Result<R> deserialize_with(const json::Json& value, Err (*reader)(Cursor&, R&)) {
  return parse_with<R>(json::to_compact(value), reader);
}

}  // namespace

json::Json serialize_shape_item(const ShapeItem& shape) { return json::Json::parse(shape_to_json_text(shape)); }
Result<ShapeItem> deserialize_shape_item(const json::Json& value) { return deserialize_with<ShapeItem>(value, rd_shape); }
json::Json serialize_path_ring(const PathRing& ring) { return json::Json::parse(write_text(ring, write_ring)); }
Result<PathRing> deserialize_path_ring(const json::Json& value) { return deserialize_with<PathRing>(value, rd_ring); }
json::Json serialize_path_node(const PathNode& node) { return json::Json::parse(write_text(node, write_node)); }
Result<PathNode> deserialize_path_node(const json::Json& value) { return deserialize_with<PathNode>(value, rd_node); }
json::Json serialize_gradient_stop(const GradientStop& stop) { return json::Json::parse(write_text(stop, write_stop)); }
Result<GradientStop> deserialize_gradient_stop(const json::Json& value) {
  return deserialize_with<GradientStop>(value, rd_stop);
}

std::string design_to_json_text(const DesignStore& store) { return write_text(store, write_design, estimated_size(store)); }
std::string shape_to_json_text(const ShapeItem& shape) { return write_text(shape, write_shape, 1024); }
std::string artboard_to_json_text(const ArtboardItem& a) { return write_text(a, write_artboard, 1024); }

Result<DesignStore> parse_design_text(std::string_view text) { return parse_with<DesignStore>(text, rd_design); }
Result<ShapeItem> parse_shape_text(std::string_view text) { return parse_with<ShapeItem>(text, rd_shape); }
Result<ArtboardItem> parse_artboard_text(std::string_view text) {
  return parse_with<ArtboardItem>(text, rd_artboard);
}

}  // namespace wd::ink_slate
