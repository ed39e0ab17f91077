// The stored form of the design tree: one compact JSON object per record, every field in declared
// order; read back in object form (keys in any order, unknown keys skipped, a key given twice
// refused, missing optional fields defaulted) or array form (values in declared order).
//
// A design can hold a million numbers, so both directions work in one pass without a document
// tree: the writer prints straight into the output text, and the reader lexes the text into a flat
// token list and reads the records from it in order.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "common/json_record.hpp"
#include "ink_slate/store.hpp"
#include "ink_slate/stored_form.hpp"

namespace wd::ink_slate {

namespace {

// ---- names of the variants ----

constexpr json::EnumName<ShapeKind> kShapeKinds[] = {
    {ShapeKind::Rect, "rect"},     {ShapeKind::Ellipse, "ellipse"}, {ShapeKind::Polygon, "polygon"},
    {ShapeKind::Image, "image"},   {ShapeKind::CurveArrow, "curve_arrow"},
    {ShapeKind::Number, "number"}, {ShapeKind::TextBox, "text_box"}};
// The reader compares these spellings exactly, case included, and an unlisted name fails the whole
// design. A spelling changed here therefore leaves designs saved with the old one unreadable,
// while a new entry needs only its own line.
constexpr json::EnumName<FillPaint> kFillPaints[] = {{FillPaint::Solid, "solid"},
                                                  {FillPaint::Linear, "linear"},
                                                  {FillPaint::Radial, "radial"},
                                                  {FillPaint::Angular, "angular"},
                                                  {FillPaint::Image, "image"}};
constexpr json::EnumName<FillPattern> kFillPatterns[] = {
    {FillPattern::Solid, "solid"},           {FillPattern::Hatch, "hatch"},
    {FillPattern::HatchBack, "hatch_back"},  {FillPattern::CrossHatch, "cross_hatch"},
    {FillPattern::Horizontal, "horizontal"}, {FillPattern::Vertical, "vertical"},
    {FillPattern::Grid, "grid"},             {FillPattern::Dots, "dots"},
    {FillPattern::DenseDots, "dense_dots"},  {FillPattern::Checker, "checker"},
    {FillPattern::Diamonds, "diamonds"}};
constexpr json::EnumName<StrokeJoin> kJoins[] = {
    {StrokeJoin::Miter, "miter"}, {StrokeJoin::Round, "round"}, {StrokeJoin::Bevel, "bevel"}};
constexpr json::EnumName<StrokeCap> kCaps[] = {
    {StrokeCap::Butt, "butt"}, {StrokeCap::Round, "round"}, {StrokeCap::Square, "square"}};
constexpr json::EnumName<ArrowKind> kArrowKinds[] = {{ArrowKind::Quadratic, "quadratic"}, {ArrowKind::Cubic, "cubic"}};
constexpr json::EnumName<PathNodeKind> kNodeKinds[] = {
    {PathNodeKind::Corner, "corner"}, {PathNodeKind::Smooth, "smooth"}, {PathNodeKind::Symmetric, "symmetric"}};
// These two names are capitalised, unlike those in the other tables. Matching is case-sensitive,
// so a file holding "vertical" is refused.
constexpr json::EnumName<GuideAxis> kAxes[] = {{GuideAxis::Vertical, "Vertical"}, {GuideAxis::Horizontal, "Horizontal"}};

// ---- writing ----

// Prints a JSON text straight into a string, compact, keys in the order they are given.
class Writer {
 public:
  // The writer keeps a reference to the text, so the string must outlive it.
  explicit Writer(std::string& out) : out_(out) {}

  // One flag is enough for commas at every depth. Opening sets it so that the first member gets no
  // comma, and closing clears it because the parent then holds at least one value. In
  // {"a":[1],"b":2} the ']' clears the flag, so the key b is preceded by a comma.
  void open_object() { out_ += '{', first_ = true; }
  void close_object() { out_ += '}', first_ = false; }
  void open_array() { out_ += '[', first_ = true; }
  void close_array() { out_ += ']', first_ = false; }
  // Starts a member of the current object; the value written next follows it.
  Writer& key(std::string_view k) {
    comma();
    out_ += '"';
    // Keys are copied without escaping, so they must hold no quote, backslash or control
    // character. The record descriptions below give plain literals.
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
    // The largest 64-bit value has 20 digits, so the buffer always suffices.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    first_ = false;
  }
  // The shortest decimal that reads back as the same 32-bit float, a whole number with its ".0";
  // a value that is not finite is written as `fallback`.
  void f32(float v, float fallback) {
    // The fallback is not tested in turn, so it has to be finite itself.
    if (!std::isfinite(v)) v = fallback;
    // The longest form is 18 characters: a sign, 15 digits and ".0".
    char buf[48];
    out_.append(buf, format_f32(v, buf));
    first_ = false;
  }
  // Each coordinate falls back on its own, so a point with a NaN x and a y of 3 keeps the 3. The
  // brackets and comma are written by hand, without the comma flag.
  void point(Vec2 p, Vec2 fallback = {}) {
    out_ += '[';
    f32(p.x, fallback.x);
    out_ += ',';
    f32(p.y, fallback.y);
    out_ += ']';
    first_ = false;
  }
  void colour(const Rgba& c) {
    // The longest colour, "[255,255,255,255]", takes 17 characters.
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
  void opt_text(const OptionalText& s) { s ? text(*s) : null(); }
  template <class E, std::size_t N>
  void variant(E v, const json::EnumName<E> (&table)[N]) {
    out_ += '"';
    out_ += json::enum_to_name(v, table);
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
  // Works from the shortest scientific form. It collects the k significant digits without their
  // point, finds how many places n stand before the decimal point, and lays the digits out again.
  // 1234.5 arrives as 1.2345e+03, which gives the digits 12345, k = 5 and n = 4.
  char* p = buf;
  // The sign bit is tested rather than v < 0, so that negative zero keeps its sign and is written
  // as "-0.0".
  if (std::signbit(v)) *p++ = '-', v = -v;
  if (v == 0) {
    std::memcpy(p, "0.0", 3);
    return std::size_t(p - buf) + 3;
  }
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  // A 32-bit float needs at most 9 significant digits to read back unchanged, so 16 places are
  // ample.
  char digits[16];
  int k = 0;
  const char* s = sci;
  for (; s < r.ptr && *s != 'e'; ++s)
    if (*s != '.') digits[k++] = *s;
  int e10 = 0;
  // s stands at the 'e'. std::from_chars takes a minus but no plus, so a plus sign is stepped over
  // first.
  std::from_chars(s + 1 + (s[1] == '+'), r.ptr, e10);
  const int n = e10 + 1;  // the decimal point's place after the first digit
  // A whole number: 800 arrives as 8e+02, so k = 1 and n = 3. The loop adds the two missing zeros
  // and the result is "800.0".
  if (k <= n && n <= 15) {
    std::memcpy(p, digits, std::size_t(k));
    p += k;
    for (int i = k; i < n; ++i) *p++ = '0';
    *p++ = '.', *p++ = '0';
  } else if (0 < n && n <= 15) {
    // The point falls among the digits: 12345 with n = 4 becomes "1234.5".
    std::memcpy(p, digits, std::size_t(n));
    p += n;
    *p++ = '.';
    std::memcpy(p, digits + n, std::size_t(k - n));
    p += k - n;
  } else if (-4 < n && n <= 0) {
    *p++ = '0', *p++ = '.';
    // A small fraction: 0.05 arrives as 5e-02, so n = -1 and one zero goes between "0." and the 5.
    // The smallest n taken here is -3, as in 0.000123.
    for (int i = 0; i < -n; ++i) *p++ = '0';
    std::memcpy(p, digits, std::size_t(k));
    p += k;
  } else {
    *p++ = digits[0];
    // Everything else takes an exponent, and a single digit gets no point. 1.5e-05 has n = -4 and
    // exponent n - 1 = -5, padded to two places. 1e15 has n = 16 and becomes "1e+15".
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
  // The first byte is read without a check, so `left` must be at least 1. The lead bytes C0, C1
  // and those above F4 match none of the ranges below and give 0.
  const unsigned c = s[0];
  // The bound is tested before the byte is read, so a sequence cut off by the end of the string
  // counts as malformed.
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
    // F0 followed by less than 90 is an overlong form, and F4 followed by more than 8F lies beyond
    // U+10FFFF, the last code point.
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
    // Plain characters only move i. They are copied together by the next flush, so ordinary text
    // costs a single append.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (std::size_t n = utf8_length(b + i, s.size() - i)) {
        i += n;
        continue;
      }
      // Bytes before the bad one are copied first, to keep the order. Only one byte is then
      // stepped over, so reading resumes at the very next one. A three-byte sequence that lacks
      // its last byte thus becomes two U+FFFD, one for each byte left.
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
  // Copies the tail after the last escaped character, or the whole string when nothing was
  // escaped.
  flush();
  out_ += '"';
  first_ = false;
}

// A rough size of the written design, so the text grows once or twice rather than many times.
std::size_t estimated_size(const DesignStore& d) {
  // The estimate only sets the reserved capacity. A figure that is too low costs another growth of
  // the string and never changes the text.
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

// Runs `fn` with a writer on a fresh string and returns that string. `reserve` is a capacity hint,
// not a limit.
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

// `type` tells which union member is valid. The lexer uses `Int` only for whole numbers that start
// with a minus and `Uint` for the others, so readers must handle both. Ends, literals and null
// carry no value of their own.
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

// The text's values as tokens, the strings' characters in one buffer.
struct Tokens {
  // The tokens stand in text order, with containers flat among their contents. {"a":[1]} gives
  // ObjectBegin, Key, ArrayBegin, Uint, ArrayEnd, ObjectEnd, in which ArrayBegin points at index 4
  // and ObjectBegin at index 5.
  std::vector<Token> list;
  std::string chars;
  std::vector<std::size_t> open;  // indices of the open objects and arrays

  void push(Tok t) { list.push_back(Token{t, 0, {0}}); }
  void end(Tok t) {
    // The size before the push is the index the end token is about to get, so this must come
    // before push(). There must be an open container, which the lexer checks before it calls.
    list[open.back()].at = list.size();
    open.pop_back();
    push(t);
  }
};

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
constexpr auto kPlainInString = [] {
  std::array<bool, 256> plain{};
  // 0x7F counts as plain too, since JSON allows it unescaped. Bytes from 0x80 up stay false, which
  // sends them through the UTF-8 check.
  for (int ch = 0x20; ch < 0x80; ++ch) plain[std::size_t(ch)] = ch != '"' && ch != '\\';
  return plain;
}();
constexpr auto kDigit = [] {
  std::array<bool, 256> digit{};
  for (int ch = '0'; ch <= '9'; ++ch) digit[std::size_t(ch)] = true;
  return digit;
}();
constexpr auto kSpace = [] {
  std::array<bool, 256> space{};
  for (char ch : {' ', '\t', '\n', '\r'}) space[std::size_t(ch)] = true;
  return space;
}();

// A strict JSON reader (one value, white space around it, an optional byte order mark before it;
// no comments, no trailing commas, numbers in JSON's own form, strings of well-formed UTF-8 with
// their escapes and surrogate pairs checked) that writes the tokens as it goes: no value is built
// and no character is copied twice.
class Lexer {
 public:
  // The lexer refers to both the text and the tokens while it runs. The finished tokens hold no
  // pointer into the text, because string characters are copied to their own buffer.
  Lexer(std::string_view text, Tokens& out) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), t_(out) {}

  // The tokens of the whole text, or false with `error()` saying what and where.
  bool run() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    // Each turn of the outer loop reads one value, and the inner loop deals with what follows it.
    // The open containers are kept in a list instead of in recursive calls, so deep nesting does
    // not use up the call stack.
    for (;;) {
      space();
      if (p_ == end_) return fail("the text ends where a value is expected");
      const char open = *p_;
      if (open == '{' || open == '[') {
        // With 512 containers already open, the next one is refused.
        if (t_.open.size() >= kMaxDepth) return fail("nesting too deep");
        const bool object = open == '{';
        // The index is taken before the token is pushed, so that it is the position of the begin
        // token itself.
        t_.open.push_back(t_.list.size());
        t_.push(object ? Tok::ObjectBegin : Tok::ArrayBegin);
        ++p_;
        space();
        // An empty container is closed only here, straight after its opening. After a comma a
        // value must follow, so in "[1,]" the ']' goes to scalar() and is refused.
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          t_.end(object ? Tok::ObjectEnd : Tok::ArrayEnd);
        } else {
          // In an object the key and colon are taken before the loop turns, so that the outer loop
          // finds a value at its start in either kind of container.
          if (object && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: the containers it closes, then a comma and the next value, or the end.
      for (;;) {
        space();
        // No container is open, so the outermost value is complete and only white space may follow
        // it.
        if (t_.open.empty()) return p_ == end_ || fail("more text after the value");
        const bool object = t_.list[t_.open.back()].type == Tok::ObjectBegin;
        if (p_ == end_) return fail(object ? "the text ends inside an object" : "the text ends inside a list");
        if (*p_ == ',') {
          ++p_;
          if (object && !key()) return false;
          break;
        }
        if (*p_ != (object ? '}' : ']')) return fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
        ++p_;
        // The closed container is itself a complete value of its parent, so the inner loop goes
        // round again. This is how "]]}" is taken in one visit.
        t_.end(object ? Tok::ObjectEnd : Tok::ArrayEnd);
      }
    }
  }

  std::string error() const {
    // The place is worked out only when the message is asked for, by walking the text from its
    // start, so reading itself counts no lines. Columns count bytes, not characters. It has a
    // meaning only after run() has returned false.
    std::size_t line = 1, column = 1;
    for (const char* q = begin_; q < error_at_; ++q) {
      // The column becomes 0 here and the increment below makes it 1 for the first byte of the new
      // line.
      if (*q == '\n') ++line, column = 0;
      ++column;
    }
    return "unreadable JSON at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + error_;
  }

 private:
  // Returns false so that callers can report and leave in one statement. The reported place is
  // wherever p_ stands at the call.
  bool fail(const char* what) {
    error_ = what;
    error_at_ = p_;
    return false;
  }
  void space() {
    while (p_ != end_ && kSpace[static_cast<unsigned char>(*p_)]) ++p_;
  }
  bool next_is(char ch) const { return p_ != end_ && *p_ == ch; }
  bool digit() const { return p_ != end_ && kDigit[static_cast<unsigned char>(*p_)]; }

  // An object's key and its colon.
  bool key() {
    space();
    if (!next_is('"')) return fail("expected a key in quotes");
    // The key leaves one Key token, and its colon leaves none. Readers can rely on a value
    // following every key directly.
    if (!string(Tok::Key)) return false;
    space();
    if (!next_is(':')) return fail("expected ':' after a key");
    ++p_;
    return true;
  }

  bool scalar() {
    // p_ must not be at the end. A character that starts no other value goes to number(), which
    // reports it as an invalid literal.
    switch (*p_) {
      case '"': return string(Tok::Text);
      case 't': return literal("true", Tok::True);
      case 'f': return literal("false", Tok::False);
      case 'n': return literal("null", Tok::Null);
      default: return number();
    }
  }

  bool literal(std::string_view word, Tok type) {
    // The length is compared first, so that memcmp never reads past the text. A longer word such
    // as "nullx" passes here, and its x is then refused by the check after the value.
    if (std::size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return fail("invalid literal");
    p_ += word.size();
    t_.push(type);
    return true;
  }

  bool number() {
    const char* from = p_;
    if (next_is('-')) ++p_;
    // A leading zero stands alone: in "012" the number ends after the 0 and the 1 is refused as an
    // unexpected character.
    if (next_is('0')) {
      ++p_;
    } else if (digit()) {
      while (digit()) ++p_;
    } else {
      return fail(from == p_ ? "invalid literal" : "expected a digit after '-'");
    }
    bool fraction = false;
    if (next_is('.')) {
      ++p_;
      if (!digit()) return fail("expected a digit after '.'");
      while (digit()) ++p_;
      fraction = true;
    }
    if (next_is('e') || next_is('E')) {
      ++p_;
      if (next_is('+') || next_is('-')) ++p_;
      if (!digit()) return fail("expected a digit in the exponent");
      while (digit()) ++p_;
      // An exponent makes the number a fraction even when its value is whole. 1e2 is therefore
      // fine for a float field but refused for an integer one, as is 5.0.
      fraction = true;
    }
    // A whole number beyond 64 bits is read as a fraction, as the JSON library reads it.
    if (!fraction) {
      Token k{*from == '-' ? Tok::Int : Tok::Uint, 0, {0}};
      // The sign decides which union member is filled, in step with the token type.
      // 18446744073709551616 is one more than 64 bits can hold, so the conversion fails and the
      // number goes on to be read as a double.
      const auto r = *from == '-' ? std::from_chars(from, p_, k.i) : std::from_chars(from, p_, k.u);
      if (r.ec == std::errc() && r.ptr == p_) {
        t_.list.push_back(k);
        return true;
      }
    }
    Token k{Tok::Float, 0, {0}};
    const auto r = std::from_chars(from, p_, k.d);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small for a double reads as zero of its sign; too large is refused (no text is kept
      // for an infinity).
      if (!underflows(from, p_)) return fail("a number beyond the range of a double");
      k.d = *from == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != p_) {
      return fail("unreadable number");
    }
    t_.list.push_back(k);
    return true;
  }

  // Whether a number of valid form that a double cannot hold is too small (rather than too large)
  // for one: the decimal exponent of its first significant digit decides.
  static bool underflows(const char* from, const char* to) {
    // Together with the exponent, `lead` places the number as 0.ddd times a power of ten. 1e-400
    // has lead 1 and exponent -400, so the sum is -399 and it is too small. 0.001e400 has lead -2,
    // so the sum is 398 and it is too large.
    long lead = 0;  // digits before the point, leading zeros left out; or minus the zeros after it
    const char* q = *from == '-' ? from + 1 : from;
    bool significant = false;
    for (; q != to && *q != '.' && *q != 'e' && *q != 'E'; ++q)
      if (significant || *q != '0') significant = true, ++lead;
    if (!significant && q != to && *q == '.')
      for (++q; q != to && *q == '0'; ++q) --lead;
    while (q != to && *q != 'e' && *q != 'E') ++q;
    long exponent = 0;
    if (q != to) {
      ++q;
      const bool down = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      for (; q != to; ++q) exponent = std::min(exponent * 10 + (*q - '0'), 1L << 40);
      if (down) exponent = -exponent;
    }
    // The number is already known to lie outside the range of a double, far above or far below 1,
    // so the sign of the sum settles it.
    return lead + exponent <= 0;
  }

  static int hex(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  }
  // The four hex digits after "\u", or -1.
  int code_unit() {
    // p_ moves only after four good digits, so an error is reported at the first digit.
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex(p_[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    p_ += 4;
    return v;
  }
  void put_utf8(std::uint32_t cp) {
    // The code point is not checked here. escape() has already refused lone surrogates and joined
    // the pairs. U+00E9 comes out as the two bytes C3 A9.
    std::string& out = t_.chars;
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    }
  }
  // The length of the well-formed UTF-8 sequence of two to four bytes at `p_`, or 0.
  std::size_t utf8_length() const {
    // A position past the end reads as 0, which no range below accepts, so a sequence cut short
    // needs no check of its own.
    const auto at = [&](std::ptrdiff_t k) { return k < end_ - p_ ? static_cast<unsigned char>(p_[k]) : 0u; };
    const auto cont = [&](std::ptrdiff_t k, unsigned lo, unsigned hi) { return at(k) >= lo && at(k) <= hi; };
    const unsigned b = at(0);
    if (b >= 0xC2 && b <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
      // Narrowing the range of the second byte is enough to refuse overlong forms, surrogates and
      // code points beyond U+10FFFF. The writer replaces malformed bytes, whereas here they make
      // the text unreadable.
      const unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
      return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
      const unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
      return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  bool string(Tok type) {
    ++p_;  // the opening quote
    Token k{type, 0, {0}};
    // An offset is kept and not a pointer, because the buffer may move as it grows.
    k.at = t_.chars.size();
    for (;;) {
      // Copies a whole run of plain bytes at once, then looks at the byte that stopped it: the
      // closing quote, an escape, a control character or the start of a longer UTF-8 sequence.
      const char* run = p_;
      while (p_ != end_ && kPlainInString[static_cast<unsigned char>(*p_)]) ++p_;
      t_.chars.append(run, std::size_t(p_ - run));
      if (p_ == end_) return fail("the text ends inside a string");
      const char ch = *p_;
      if (ch == '"') {
        ++p_;
        break;
      }
      if (ch == '\\') {
        ++p_;
        if (!escape()) return false;
        continue;
      }
      if (static_cast<unsigned char>(ch) < 0x20) return fail("a control character inside a string");
      const std::size_t n = utf8_length();
      if (n == 0) return fail("a string that is not UTF-8");
      t_.chars.append(p_, n);
      p_ += n;
    }
    k.len = static_cast<std::uint32_t>(t_.chars.size() - k.at);
    // The token is added only now that its length is known. The characters of a string are
    // therefore contiguous in the buffer.
    t_.list.push_back(k);
    return true;
  }

  bool escape() {
    if (p_ == end_) return fail("the text ends inside a string");
    const char ch = *p_++;
    switch (ch) {
      case '"': case '\\': case '/': t_.chars += ch; return true;
      case 'b': t_.chars += '\b'; return true;
      case 'f': t_.chars += '\f'; return true;
      case 'n': t_.chars += '\n'; return true;
      case 'r': t_.chars += '\r'; return true;
      case 't': t_.chars += '\t'; return true;
      case 'u': break;
      // Steps back so that the error points at the unknown letter and not at the character after
      // it.
      default: --p_; return fail("an unknown escape in a string");
    }
    const int unit = code_unit();
    if (unit < 0) return fail("expected four hex digits after \\u");
    // This must be tested before the next condition, which would let a low surrogate through as an
    // ordinary character.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("a low surrogate without a high one");
    if (unit < 0xD800 || unit > 0xDBFF) {
      put_utf8(std::uint32_t(unit));
      return true;
    }
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("a high surrogate without a low one");
    p_ += 2;
    const int low = code_unit();
    // A second escape with bad hex digits gives -1, which is also below DC00 and is refused with
    // the same message.
    if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate without a low one");
    // Each half carries ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    put_utf8(0x10000 + ((std::uint32_t(unit) - 0xD800) << 10) + (std::uint32_t(low) - 0xDC00));
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Tokens& t_;
  const char* error_at_ = nullptr;
  const char* error_ = "";
};

Result<Tokens> tokenize(std::string_view text) {
  Tokens t;
  // Upper bounds for most texts, so neither list moves while it fills (untouched capacity costs
  // no memory).
  t.list.reserve(text.size() / 2 + 16);
  t.chars.reserve(text.size() + 16);
  Lexer lexer(text, t);
  if (!lexer.run()) return fail(lexer.error());
  return t;
}

// ---- reading: records ----

using Err = std::string;

// A position in the token list. It checks no bounds and relies on the lexer having delivered
// balanced containers and a value after each key. A copy is just a reference and an index, which
// lets rd_variant look ahead cheaply. The tokens must outlive the cursor and every view that
// text() returns.
class Cursor {
 public:
  explicit Cursor(const Tokens& t) : t_(t) {}
  const Token& peek() const { return t_.list[i_]; }
  Tok type() const { return t_.list[i_].type; }
  // Moves by one token, not by one value: on a begin token it enters the container. Use skip() to
  // pass a whole value.
  void next() { ++i_; }
  // Valid only on a Text or Key token, because in the others the same storage holds something
  // else.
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
    // The begin token knows where its end is, so the loop needs no depth count. It includes the
    // end token and leaves the cursor just after the value.
    const std::size_t end = peek().at;
    // Keys seen per open object of the skipped value.
    std::vector<std::set<std::string_view>> keys;
    for (; i_ <= end; ++i_) {
      switch (type()) {
        case Tok::ObjectBegin: keys.emplace_back(); break;
        // An array gets a set as well, though it stays unused, so that either kind of end can
        // simply drop the last one.
        case Tok::ArrayBegin: keys.emplace_back(); break;
        case Tok::ObjectEnd:
        case Tok::ArrayEnd: keys.pop_back(); break;
        case Tok::Key:
          // Keys are compared within their own object only, so the same key may appear at
          // different levels.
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
  // The limits are tested before the cast, since converting a double outside the float range is
  // undefined. A stored 1e39 becomes the largest finite float.
  out = d > kMax ? std::numeric_limits<float>::max() : d < -kMax ? -std::numeric_limits<float>::max() : static_cast<float>(d);
  return {};
}

template <class I>
Err rd_unsigned(Cursor& c, I& out) {
  switch (c.type()) {
    case Tok::Uint:
      // The full 64-bit value is compared before it is narrowed, so 256 is refused for a byte
      // field and does not wrap to 0.
      if (c.peek().u > std::numeric_limits<I>::max()) return "integer out of range";
      out = static_cast<I>(c.peek().u);
      break;
    case Tok::Int:
      // The lexer gives this type only to numbers with a minus, so in practice just "-0" gets past
      // this line, and it reads as 0.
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
  // Only the wording differs from rd_unsigned, which still does the range check: 256 ends as
  // "integer out of range".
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
  // The characters are copied, because the tokens are gone once the record has been returned.
  out.assign(c.text());
  c.next();
  return {};
}

template <class Opt>
Err rd_opt_text(Cursor& c, Opt& out) {
  // Null empties the field, while "" is a string and is stored as one. On an error the field is
  // left as it was.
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
  // `each` must consume its element completely. Only then is the next end token the one of this
  // list and not of something nested in it.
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
    // Tested before `each` runs, so the callers can index their arrays with i without a check of
    // their own.
    if (i >= n) return what;
    if (auto e = each(c, i); !e.empty()) return e;
  }
  if (i != n) return what;
  c.next();
  return {};
}

Err rd_point(Cursor& c, Vec2& out) {
  // Reads into a local value, so a point that fails halfway leaves `out` untouched. The colour and
  // fill map readers do the same.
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
  // The order x, y, w, h must match the one in which wr_member writes the box.
  float* f[4] = {&b.x, &b.y, &b.w, &b.h};
  auto e = rd_tuple(c, 4, "expected null or four numbers", [&](Cursor& k, std::size_t i) { return rd_f32(k, *f[i]); });
  if (e.empty()) out = b;
  return e;
}

template <class List, class Fn>
Err rd_list(Cursor& c, List& out, Fn&& each) {
  using T = typename List::value_type;
  // Collects the items apart and hands them over only when all were read, so a failure never
  // leaves half a list. Every item starts value-initialised, which supplies the values of fields
  // its record omits.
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

template <class E, std::size_t N>
Err rd_variant(Cursor& c, E& out, const json::EnumName<E> (&table)[N]) {
  std::string_view name;
  bool object_form = false;
  if (c.type() == Tok::Text) {
    name = c.text();
  } else if (c.type() == Tok::ObjectBegin) {
    // The one-key form {"name": null}.
    Cursor probe = c;
    // The probe runs ahead on its own copy. The real cursor does not move until the name is known
    // to be in the table.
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
      // The object form takes four tokens (begin, key, null, end) and the plain string one.
      for (int k = object_form ? 4 : 1; k > 0; --k) c.next();
      return {};
    }
  std::string msg = "unknown variant `" + std::string(name) + "`, expected one of";
  for (std::size_t i = 0; i < N; ++i) msg += std::string(i ? ", `" : " `") + table[i].name + "`";
  return msg;
}

// ---- the design records' own spellings ----

// A point written with `fallback` in place of a coordinate that is not finite.
struct PointOr {
  Vec2 fallback;
};
// A shape's fill map: null, or its box as four numbers (x, y, w, h).
struct FillMapForm {};

// ---- writing and reading a described record ----
//
// The walkers below take the records' descriptions (kept with the records, below) straight to
// the text and from the tokens, without a document tree between.

template <class T>
concept ListOfValues = requires(const T& t) {
  // std::string meets these requirements as well, so it is excluded by name to keep it written as
  // text and not as a list of characters.
  typename T::value_type;
  t.begin();
  t.end();
} && !std::is_same_v<T, std::string>;

// Declared ahead because the walkers call each other: a record writes its members, and a member
// may be a record or a list of records.
template <class R>
void wr_record(Writer& w, const R& rec);

void wr_value(Writer& w, const std::string& v) { w.text(v); }
void wr_value(Writer& w, const std::optional<std::string>& v) { w.opt_text(v); }
void wr_value(Writer& w, const OptionalText& v) { w.opt_text(v); }
// A float does not belong here: it would convert to bool and pick this overload. Float members
// carry a ShortestFloat in their description and so go through wr_member.
void wr_value(Writer& w, bool v) { w.boolean(v); }
void wr_value(Writer& w, Vec2 v) { w.point(v); }
void wr_value(Writer& w, const Rgba& v) { w.colour(v); }
template <class I>
  requires(std::is_unsigned_v<I> && !std::is_same_v<I, bool>)
void wr_value(Writer& w, I v) {
  w.integer(v);
}
template <class R>
  requires json::has_stored_record<R>
void wr_value(Writer& w, const R& rec) {
  wr_record(w, rec);
}
template <ListOfValues L>
  requires(!json::has_stored_record<L>)
void wr_value(Writer& w, const L& list) {
  w.open_array();
  // item() writes the comma where one is due and returns the writer, so every kind of element,
  // nested lists included, is separated in the same way.
  for (const auto& item : list) wr_value(w.item(), item);
  w.close_array();
}

// The type of the last argument, taken from the field's description, picks the overload. `Plain`
// leaves the choice to the member's own type through wr_value.
template <class M>
void wr_member(Writer& w, const M& v, const json::Plain&) {
  wr_value(w, v);
}
template <class E, std::size_t N>
void wr_member(Writer& w, E v, const json::EnumSpelling<E, N>& how) {
  w.variant(v, *how.table);
}
void wr_member(Writer& w, float v, const json::ShortestFloat& how) { w.f32(v, how.has_fallback ? how.fallback : 0); }
void wr_member(Writer& w, Vec2 v, const PointOr& how) { w.point(v, how.fallback); }
void wr_member(Writer& w, const std::optional<Box>& v, const FillMapForm&) {
  if (!v) {
    w.null();
    return;
  }
  w.open_array();
  // Position falls back to 0 and size to 1, so a box with broken numbers is not stored with a zero
  // size in their place.
  w.item().f32(v->x, 0);
  w.item().f32(v->y, 0);
  w.item().f32(v->w, 1);
  w.item().f32(v->h, 1);
  w.close_array();
}

template <class R>
void wr_record(Writer& w, const R& rec) {
  // The null pointer is never followed. Its type alone selects which record's description is
  // returned.
  const auto& desc = stored_record(static_cast<const R*>(nullptr));
  w.open_object();
  // The fold visits the fields from left to right, so they are written in declared order. The key
  // is printed while the arguments are evaluated, before wr_member writes the value. A field not
  // marked as written leaves out its key as well.
  std::apply(
      [&](const auto&... f) { ((f.written ? wr_member(w.key(f.key), rec.*(f.member), f.how) : void()), ...); },
      desc.fields);
  w.close_object();
}

template <class R>
Err rd_record(Cursor& c, R& rec);

Err rd_value(Cursor& c, std::string& v) { return rd_text(c, v); }
Err rd_value(Cursor& c, std::optional<std::string>& v) { return rd_opt_text(c, v); }
Err rd_value(Cursor& c, OptionalText& v) { return rd_opt_text(c, v); }
Err rd_value(Cursor& c, bool& v) { return rd_bool(c, v); }
Err rd_value(Cursor& c, Vec2& v) { return rd_point(c, v); }
Err rd_value(Cursor& c, Rgba& v) { return rd_colour(c, v); }
template <class I>
  requires(std::is_unsigned_v<I> && !std::is_same_v<I, bool>)
Err rd_value(Cursor& c, I& v) {
  return rd_unsigned(c, v);
}
template <class R>
  requires json::has_stored_record<R>
Err rd_value(Cursor& c, R& rec) {
  return rd_record(c, rec);
}
template <ListOfValues L>
  requires(!json::has_stored_record<L>)
Err rd_value(Cursor& c, L& list) {
  // An intermediate vector is used because the field's own list type may be another one. It only
  // has to accept assignment from a vector.
  std::vector<typename L::value_type> items;
  Err e = rd_list(c, items, [](Cursor& k, typename L::value_type& item) { return rd_value(k, item); });
  if (e.empty()) list = std::move(items);
  return e;
}

template <class M>
Err rd_member(Cursor& c, M& v, const json::Plain&) {
  return rd_value(c, v);
}
template <class E, std::size_t N>
Err rd_member(Cursor& c, E& v, const json::EnumSpelling<E, N>& how) {
  return rd_variant(c, v, *how.table);
}
// The fallback plays no part in reading, since the lexer accepts no text for a number that is not
// finite.
Err rd_member(Cursor& c, float& v, const json::ShortestFloat&) { return rd_f32(c, v); }
Err rd_member(Cursor& c, Vec2& v, const PointOr&) { return rd_point(c, v); }
Err rd_member(Cursor& c, std::optional<Box>& v, const FillMapForm&) { return rd_fill_map(c, v); }

// What reading a record needs of its description, made once per record type: the keys, which
// of them are required, and one reader per field.
template <class R>
struct FieldTable {
  using Read = Err (*)(Cursor&, R&);
  static const auto& desc() { return stored_record(static_cast<const R*>(nullptr)); }
  static constexpr std::size_t size = std::tuple_size_v<std::decay_t<decltype(desc().fields)>>;
  // rd_record marks the fields it has seen in one 64-bit word, so a record with more fields would
  // need another kind of mark.
  static_assert(size <= 64);

  std::array<std::string_view, size> keys;
  std::array<bool, size> required;
  std::array<Read, size> read;
  // The shortest list form accepted for this record.
  std::size_t list_least = 0;

  template <std::size_t I>
  static Err read_field(Cursor& c, R& rec) {
    // Each index makes its own function, so a field found at run time can be read through a
    // pointer from the table.
    const auto& f = std::get<I>(desc().fields);
    return rd_member(c, rec.*(f.member), f.how);
  }
  template <std::size_t... I>
  static FieldTable make(std::index_sequence<I...>) {
    FieldTable t;
    const auto& d = desc();
    t.keys = {std::string_view(std::get<I>(d.fields).key)...};
    t.required = {std::get<I>(d.fields).required...};
    t.read = {&read_field<I>...};
    // The list must reach at least the last required field. A shape's last one is h, in seventh
    // place, so its list needs seven values.
    for (std::size_t i = 0; i < size; ++i)
      if (t.required[i]) t.list_least = i + 1;
    // A description may ask for more than that. The design's only required field is its first, yet
    // it asks for two values.
    t.list_least = std::max(t.list_least, d.list_least);
    return t;
  }
  static const FieldTable& get() {
    // Built on first use and then shared by all later reads of this record type. The language
    // makes that first construction safe between threads.
    static const FieldTable table = make(std::make_index_sequence<size>{});
    return table;
  }
};

// Reads a record in object form (keys in any order, unknown keys skipped, a key given twice
// refused, required keys present) or, where its description allows, in list form.
template <class R>
Err rd_record(Cursor& c, R& rec) {
  using Table = FieldTable<R>;
  using Words = typename std::decay_t<decltype(Table::desc())>::words;
  constexpr std::size_t N = Table::size;
  const Table& t = Table::get();
  const char* name = Table::desc().name;
  if (c.type() == Tok::ObjectBegin) {
    c.next();
    // Bit i stands for field i. It serves both to refuse repeated keys and to find required ones
    // that are absent.
    std::uint64_t seen = 0;
    std::vector<std::string_view> unknown;
    std::size_t guess = 0;  // keys usually come in declared order
    while (c.type() != Tok::ObjectEnd) {
      const std::string_view key = c.text();
      c.next();
      std::size_t i = N;
      for (std::size_t k = 0; k < N; ++k) {
        // The search starts at the field after the last match and wraps round. With five fields
        // and guess 3 it tries 3, 4, 0, 1, 2. A file in declared order matches at the first
        // comparison, and any other order still works.
        const std::size_t at = (guess + k) % N;
        if (t.keys[at] == key) {
          i = at;
          break;
        }
      }
      if (i == N) {
        // Unknown keys have no bit in `seen`, so their names are kept to refuse a repeat among
        // them too.
        for (auto u : unknown)
          if (u == key) return std::string(name) + ": duplicate field `" + std::string(key) + "`";
        unknown.push_back(key);
        if (auto e = c.skip(); !e.empty()) return Words::in_field(name, std::string(key).c_str(), e);
        continue;
      }
      if (seen & (1ull << i)) return std::string(name) + ": duplicate field `" + std::string(key) + "`";
      seen |= 1ull << i;
      guess = i + 1;
      // The value goes straight into the record, so after an error it is partly filled and must be
      // dropped, as parse_with does.
      if (auto e = t.read[i](c, rec); !e.empty()) return Words::in_field(name, t.keys[i].data(), e);
    }
    c.next();
    // An absent optional field is simply not touched. It keeps what the record held on entry, so
    // callers pass a freshly initialised one.
    for (std::size_t i = 0; i < N; ++i)
      if (t.required[i] && !(seen & (1ull << i))) return Words::missing(name, t.keys[i].data());
    return {};
  }
  if (c.type() == Tok::ArrayBegin && Table::desc().list_form) {
    c.next();
    std::size_t i = 0;
    for (; c.type() != Tok::ArrayEnd; ++i) {
      // Refuses a list that is too long before the reader table would be indexed past its end.
      if (i >= N) return Words::list_length(name, i + 1, N, "");
      if (auto e = t.read[i](c, rec); !e.empty()) return Words::in_field(name, t.keys[i].data(), e);
    }
    c.next();
    // A shorter list is fine once the required fields are there, and the rest keep their defaults.
    // Here i is the number of values read and also the index of the first field left out, which
    // the message names.
    if (i < t.list_least) return Words::list_length(name, i, N, t.keys[i].data());
    return {};
  }
  return std::string(name) + ": expected an object, found " + c.type_name();
}

template <class R>
void wr_whole(Writer& w, const R& rec) {
  wr_record(w, rec);
}

}  // namespace

// ---- the design records, each described once ----

const auto kPathNodeFields =
    json::record<PathNode>("PathNode", json::required("pos", &PathNode::pos),
                           json::field("kind", &PathNode::kind, json::spelt_by(kNodeKinds)),
                           json::field("hin", &PathNode::hin), json::field("hout", &PathNode::hout),
                           json::field("corner_radius", &PathNode::corner_radius, json::shortest_float_or(0)))
        .also_as_list();
const auto& stored_record(const PathNode*) { return kPathNodeFields; }

// In these descriptions the order of the fields is both the order of writing and their meaning in
// list form. A field put in the middle shifts all later list positions, and a new required one
// makes files without it unreadable, so additions belong at the end as optional fields.
const auto kPathRingFields = json::record<PathRing>("PathRing", json::required("nodes", &PathRing::nodes),
                                                    json::field("closed", &PathRing::closed))
                                 .also_as_list();
const auto& stored_record(const PathRing*) { return kPathRingFields; }

// Both fields are required, so the list form needs both as well, for example [0.5,[255,0,0,255]].
const auto kGradientStopFields =
    json::record<GradientStop>("GradientStop", json::required("t", &GradientStop::t, json::shortest_float_or(0)),
                               json::required("rgba", &GradientStop::rgba))
        .also_as_list();
const auto& stored_record(const GradientStop*) { return kGradientStopFields; }

// The first seven fields are required and the others optional. The numbers given with the floats
// and points are used only when a value that is not finite is written. A missing key leaves the
// member's own initial value instead.
const auto kShapeFields =
    json::record<ShapeItem>(
        "ShapeItem", json::required("id", &ShapeItem::id), json::required("name", &ShapeItem::name),
        json::required("kind", &ShapeItem::kind, json::spelt_by(kShapeKinds)),
        json::required("x", &ShapeItem::x, json::shortest_float_or(0)),
        json::required("y", &ShapeItem::y, json::shortest_float_or(0)),
        json::required("w", &ShapeItem::w, json::shortest_float_or(1)),
        json::required("h", &ShapeItem::h, json::shortest_float_or(1)), json::field("points", &ShapeItem::points),
        json::field("holes", &ShapeItem::holes), json::field("path_rings", &ShapeItem::path_rings),
        json::field("fill_rgba", &ShapeItem::fill_rgba), json::field("stroke_rgba", &ShapeItem::stroke_rgba),
        json::field("stroke_width", &ShapeItem::stroke_width, json::shortest_float_or(1.5f)),
        json::field("stroke_join", &ShapeItem::stroke_join, json::spelt_by(kJoins)),
        json::field("stroke_cap", &ShapeItem::stroke_cap, json::spelt_by(kCaps)),
        json::field("fill_pattern", &ShapeItem::fill_pattern, json::spelt_by(kFillPatterns)),
        json::field("fill_paint", &ShapeItem::fill_paint, json::spelt_by(kFillPaints)),
        json::field("fill_stops", &ShapeItem::fill_stops),
        json::field("fill_from", &ShapeItem::fill_from, PointOr{{0, 0.5f}}),
        json::field("fill_to", &ShapeItem::fill_to, PointOr{{1, 0.5f}}),
        json::field("fill_image_path", &ShapeItem::fill_image_path), json::field("show_dims", &ShapeItem::show_dims),
        json::field("show_geometry", &ShapeItem::show_geometry), json::field("visible", &ShapeItem::visible),
        json::field("locked", &ShapeItem::locked), json::field("image_path", &ShapeItem::image_path),
        json::field("arrow_kind", &ShapeItem::arrow_kind, json::spelt_by(kArrowKinds)),
        json::field("label_text", &ShapeItem::label_text),
        json::field("label_size", &ShapeItem::label_size, json::shortest_float_or(14)),
        json::field("rotation", &ShapeItem::rotation, json::shortest_float_or(0)),
        json::field("fill_rotation", &ShapeItem::fill_rotation, json::shortest_float_or(0)),
        json::field("fill_map", &ShapeItem::fill_map, FillMapForm{}))
        .also_as_list();
const auto& stored_record(const ShapeItem*) { return kShapeFields; }

const auto kGuideFields =
    json::record<ArtboardGuide>("ArtboardGuide", json::required("axis", &ArtboardGuide::axis, json::spelt_by(kAxes)),
                                json::required("pos", &ArtboardGuide::pos, json::shortest_float_or(0)))
        .also_as_list();
const auto& stored_record(const ArtboardGuide*) { return kGuideFields; }

// A list form may stop after `created`, the third field. The shapes are read through their own
// description, and the pages and layers below nest in the same way.
const auto kArtboardFields =
    json::record<ArtboardItem>(
        "ArtboardItem", json::required("id", &ArtboardItem::id), json::required("name", &ArtboardItem::name),
        json::required("created", &ArtboardItem::created),
        json::field("unit_w", &ArtboardItem::unit_w, json::shortest_float_or(800)),
        json::field("unit_h", &ArtboardItem::unit_h, json::shortest_float_or(600)),
        json::field("cols", &ArtboardItem::cols), json::field("rows", &ArtboardItem::rows),
        json::field("width", &ArtboardItem::width, json::shortest_float_or(800)),
        json::field("height", &ArtboardItem::height, json::shortest_float_or(600)),
        json::field("shapes", &ArtboardItem::shapes), json::field("selected_shape", &ArtboardItem::selected_shape),
        json::field("selected_ids", &ArtboardItem::selected_ids), json::field("image_path", &ArtboardItem::image_path),
        json::field("bg_rgba", &ArtboardItem::bg_rgba), json::field("guides", &ArtboardItem::guides))
        .also_as_list();
const auto& stored_record(const ArtboardItem*) { return kArtboardFields; }

const auto kPageFields =
    json::record<PageItem>("PageItem", json::required("id", &PageItem::id), json::required("name", &PageItem::name),
                           json::required("created", &PageItem::created), json::field("artboards", &PageItem::artboards),
                           json::field("selected_artboard", &PageItem::selected_artboard))
        .also_as_list();
const auto& stored_record(const PageItem*) { return kPageFields; }

const auto kLayerFields =
    json::record<LayerItem>("LayerItem", json::required("id", &LayerItem::id), json::required("name", &LayerItem::name),
                            json::required("created", &LayerItem::created), json::field("pages", &LayerItem::pages),
                            json::field("selected_page", &LayerItem::selected_page))
        .also_as_list();
const auto& stored_record(const LayerItem*) { return kLayerFields; }

// In list form the design holds both its values.
const auto kDesignFields = json::record<DesignStore>("DesignStore", json::required("layers", &DesignStore::layers),
                                                     json::field("selected_layer", &DesignStore::selected_layer))
                               .also_as_list(2);
const auto& stored_record(const DesignStore*) { return kDesignFields; }

namespace {

// Text to tokens to record. Nothing has to be checked after the reader returns, because the lexer
// has already refused any text beyond the single value. The tokens live until the end of the call,
// and the record owns its strings by then.
template <class R>
Result<R> parse_with(std::string_view text, Err (*reader)(Cursor&, R&) = rd_record<R>) {
  auto tokens = tokenize(text);
  if (!tokens) return fail(tokens.error());
  Cursor c(*tokens);
  R rec{};
  if (auto e = reader(c, rec); !e.empty()) return fail(e);
  return rec;
}

template <class R>
Result<R> deserialize_with(const json::Json& value) {
  // Goes through text so that a document value meets exactly the same rules and messages as a
  // file. A line and column in an error would refer to this compact text.
  return parse_with<R>(json::to_compact(value));
}

}  // namespace

// Builds the document value by parsing the written text, so field names, order of rules and
// fallbacks are defined in one place only.
json::Json serialize_shape_item(const ShapeItem& shape) { return json::Json::parse(shape_to_json_text(shape)); }
Result<ShapeItem> deserialize_shape_item(const json::Json& value) { return deserialize_with<ShapeItem>(value); }
json::Json serialize_path_ring(const PathRing& ring) { return json::Json::parse(write_text(ring, wr_whole<PathRing>)); }
Result<PathRing> deserialize_path_ring(const json::Json& value) { return deserialize_with<PathRing>(value); }
json::Json serialize_path_node(const PathNode& node) { return json::Json::parse(write_text(node, wr_whole<PathNode>)); }
Result<PathNode> deserialize_path_node(const json::Json& value) { return deserialize_with<PathNode>(value); }
json::Json serialize_gradient_stop(const GradientStop& stop) {
  return json::Json::parse(write_text(stop, wr_whole<GradientStop>));
}
Result<GradientStop> deserialize_gradient_stop(const json::Json& value) { return deserialize_with<GradientStop>(value); }

std::string design_to_json_text(const DesignStore& store) {
  // Only the whole design is measured first. For single records a fixed starting capacity is
  // enough.
  return write_text(store, wr_whole<DesignStore>, estimated_size(store));
}
std::string shape_to_json_text(const ShapeItem& shape) { return write_text(shape, wr_whole<ShapeItem>, 1024); }
std::string artboard_to_json_text(const ArtboardItem& a) { return write_text(a, wr_whole<ArtboardItem>, 1024); }

// An error deep in the tree passes up through every level, where lists add the element's index and
// records their name and field, so the message shows the way to the bad value.
Result<DesignStore> parse_design_text(std::string_view text) { return parse_with<DesignStore>(text); }
Result<ShapeItem> parse_shape_text(std::string_view text) { return parse_with<ShapeItem>(text); }
Result<ArtboardItem> parse_artboard_text(std::string_view text) { return parse_with<ArtboardItem>(text); }

}  // namespace wd::ink_slate
