/*
 * Low-level text helpers working on raw bytes and string views, with no state kept between calls.
 * One-scalar decoding goes through utf8_next, which turns malformed bytes into U+FFFD and carries
 * on, so utf8_length, utf8_prefix and natural_cmp accept broken text and step through it alike.
 * utf8_scan applies the same validity rules but stops at the first problem and reports where. The
 * rest hashes bytes, compares and trims ASCII, and formats a slider's number.
 */
#include "common/text.hpp"

#include "common/checksum.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <limits>
#include <string>

namespace wd {

// `h` is the starting state, so passing an earlier result chains hashes, but two chained calls
// need not equal one call over the joined data. Words are read in the machine's byte order, so
// values can differ between platforms.
std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t h) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + i, 8);
    h = (h ^ word) * 0x100000001B3ull;
    // Multiplication carries changes only towards higher bits; this shift brings them back down
    // before the next word.
    h ^= h >> 29;
  }
  for (; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h ^ (h >> 32);
}

// Needs `pos` < s.size(). It moves `pos` past one scalar, or by a single byte on malformed input,
// so every call makes progress and a valid character after a bad byte is still found. E2 82 AC
// builds 0x2, 0x82, then 0x20AC.
char32_t utf8_next(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = byte(pos + k);
    if ((cc & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not scalars.
  static const char32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
  // The bytes C0 AF, for example, decode to 0x2F, below the two-byte minimum of 0x80, and are
  // rejected.
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

// The first result field is the length of the valid prefix; the second is true for malformed bytes
// and false when the text ended, either cleanly or inside a sequence. A reader of chunks can keep
// the tail and wait for more: "a" followed by E2 82 gives {1, false}.
Utf8Scan utf8_scan(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // ASCII, the bulk of most texts, thirty-two bytes at a time.
    while (i + 32 <= n) {
      std::uint64_t a, b, c, d;
      std::memcpy(&a, s.data() + i, 8);
      std::memcpy(&b, s.data() + i + 8, 8);
      std::memcpy(&c, s.data() + i + 16, 8);
      std::memcpy(&d, s.data() + i + 24, 8);
      // The mask tests the top bit of each byte, which is set in every non-ASCII byte, so the byte
      // order of the words doesn't matter.
      if (((a | b | c | d) & 0x8080808080808080ull) != 0) break;
      i += 32;
    }
    // Then eight at a time: short texts (a small answer, a header) are mostly shorter than 32.
    while (i + 8 <= n) {
      std::uint64_t a;
      std::memcpy(&a, s.data() + i, 8);
      if ((a & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
      len = 2, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      len = 3, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      len = 4, cp = lead & 0x07;
    } else {
      return {i, true};
    }
    // The continuation bytes there are must be such; the rest may come later.
    const std::size_t have = std::min(len, n - i);
    for (std::size_t k = 1; k < have; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return {i, true};
      cp = (cp << 6) | (b & 0x3F);
    }
    if (have < len) return {i, false};
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return {i, true};
    i += len;
  }
  return {n, false};
}

// A sequence cut off at the end counts as invalid here, since valid_end then falls short of the
// size.
bool utf8_valid(std::string_view s) { return utf8_scan(s).valid_end == s.size(); }

std::string hex_upper(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned loop variable keeps bytes from 0x80 up from becoming negative table indexes.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The range and surrogates aren't checked, so the caller must pass a real scalar. U+20AC is
// appended as E2 82 AC.
void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) utf8_next(s, pos);
  return n;
}

// `n` counts scalars, with each malformed byte counting as one. The result points into `s` and
// never splits a valid sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < n && pos < s.size(); ++k) utf8_next(s, pos);
  return s.substr(0, pos);
}

// Bytes outside A-Z must match exactly, so accented letters are not folded.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

namespace {

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// A reader over the scalars of a text that can hold one scalar read but not yet used.
struct CharReader {
  std::string_view s;
  std::size_t pos = 0;
  // Handed out by next() before anything more is read from `s`.
  std::optional<char32_t> kept;

  std::optional<char32_t> next() {
    if (kept) {
      auto c = kept;
      kept.reset();
      return c;
    }
    if (pos >= s.size()) return std::nullopt;
    return utf8_next(s, pos);
  }
};

// The maximal run of ASCII digits starting with `first`; the character after the run is kept.
std::string take_digit_run(CharReader& r, char32_t first) {
  std::string run(1, static_cast<char>(first));
  while (true) {
    auto c = r.next();
    if (!c) break;
    if (!is_digit(*c)) {
      // Without this the character that ended the run would be lost to the comparison.
      r.kept = c;
      break;
    }
    run += static_cast<char>(*c);
  }
  return run;
}

// The last digit always stays, so "000" becomes "0" and "007" becomes "7".
std::string_view strip_zeros(std::string_view run) {
  std::size_t k = 0;
  while (k + 1 < run.size() && run[k] == '0') ++k;
  return run.substr(k);
}

char32_t fold(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace

// Digit runs compare by value, other characters by code point with ASCII case folded, so "a2"
// sorts before "A10". Equal means equal under these rules: "A" and "a" tie although their bytes
// differ.
std::strong_ordering natural_cmp(std::string_view a, std::string_view b) {
  CharReader ra{a, 0, std::nullopt}, rb{b, 0, std::nullopt};
  while (true) {
    auto ca = ra.next();
    auto cb = rb.next();
    if (!cb) return ca ? std::strong_ordering::greater : std::strong_ordering::equal;
    if (!ca) return std::strong_ordering::less;
    if (!is_digit(*ca) || !is_digit(*cb)) {
      auto fa = fold(*ca), fb = fold(*cb);
      if (fa != fb) return fa <=> fb;
      continue;
    }
    std::string run_a = take_digit_run(ra, *ca);
    std::string run_b = take_digit_run(rb, *cb);
    auto sa = strip_zeros(run_a), sb = strip_zeros(run_b);
    // Without leading zeros the longer run is the larger number, and equal lengths compare digit
    // by digit, so runs of any length work without overflow.
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (auto c = sa.compare(sb); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    // Same value, different zero padding: "2" comes before "02", decided before any later text is
    // looked at.
    if (run_a.size() != run_b.size()) return run_a.size() <=> run_b.size();
  }
}

std::string slider_value_text(float value, float minimum, float maximum, const SliderFormat& format) {
  std::string number;
  if (format.decimals && *format.decimals == 0) {
    long long whole = 0;
    if (!std::isnan(value)) {
      double r = std::round(static_cast<double>(value));  // halves away from zero
      // Clamped before the cast, because converting an out-of-range or infinite double to an
      // integer is undefined. NaN skips this and shows 0.
      if (r > std::numeric_limits<std::int32_t>::max()) r = std::numeric_limits<std::int32_t>::max();
      if (r < std::numeric_limits<std::int32_t>::min()) r = std::numeric_limits<std::int32_t>::min();
      whole = static_cast<long long>(r);
    }
    number = std::to_string(whole);
  } else {
    int digits;
    if (format.decimals) {
      digits = *format.decimals;
    } else if (std::fabs(maximum - minimum) <= 1.5001f) {
      digits = 2;
    } else {
      digits = format.logarithmic ? 2 : 1;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, static_cast<double>(value));
    number = buf;
  }
  return number + format.suffix;
}

}  // namespace wd
