/*
 * Takes request text apart and puts it together again: trimming and case folding, UTF-8 repair,
 * cookie lists, form encoding, URLs, and the masking of credentials. The small helpers at the top
 * carry the rest: cookie text is split, trimmed and merged by name, form decoding ends in the
 * UTF-8 repair, and header masking reuses the same splitting and trimming. URLs are
 * percent-encoded first and then handed to libcurl's URL parser. Parsed URLs are kept in one memo
 * shared by all callers; the other functions keep no state between calls.
 */
#include "api_bench/text_forms.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "common/recent_urls.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"

namespace wd::api_bench {

// ---- small text helpers ----------------------------------------------------------------------

bool is_white_space(char32_t c) {
  // The scalars with the Unicode White_Space property. The zero-width space U+200B is not one of
  // them, which is why the range ends at 0x200A.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// An ASCII byte is a scalar of its own: white space is tab to carriage return, and space.
bool ascii_white(unsigned char u) { return (u >= 0x09 && u <= 0x0D) || u == 0x20; }

}  // namespace

// The result is a view into `s` and lives no longer than the text behind it. Text that is all
// white space gives an empty view: the first loop runs to the end and the second has nothing left
// to do.
std::string_view trim_ws(std::string_view s) {
  // From the front: decode scalars while they are white space (an ASCII byte needs no decoding).
  std::size_t start = 0;
  while (start < s.size()) {
    if (const auto u = static_cast<unsigned char>(s[start]); u < 0x80) {
      if (!ascii_white(u)) break;
      ++start;
      continue;
    }
    std::size_t pos = start;
    char32_t c = utf8_next(s, pos);
    if (!is_white_space(c)) break;
    start = pos;
  }
  std::size_t end = s.size();
  while (end > start) {
    if (const auto u = static_cast<unsigned char>(s[end - 1]); u < 0x80) {
      if (!ascii_white(u)) break;
      --end;
      continue;
    }
    // Step back to the start of the last scalar.
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    std::size_t pos = b;
    char32_t c = utf8_next(s, pos);
    // The scalar must end exactly where the text ends; if not, the bytes are broken UTF-8 and
    // stay. For "a" followed by C2 A0, `end` is 3, `b` steps back to 1, the bytes decode to U+00A0
    // with `pos` at 3, and `end` becomes 1.
    if (pos != end || !is_white_space(c)) break;
    end = b;
  }
  return s.substr(start, end - start);
}


// `text` with A to Z lowered, into `out` (as long as the text): eight bytes at a time, where a
// byte is an upper-case letter when it is ASCII, at least 'A' and not past 'Z', found for all eight
// at once by sums that cross 0x80 at those bounds.
void ascii_lower_into(std::string_view text, char* out) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t x;
    // memcpy is used because the text may start at any address. Each byte is worked on by itself,
    // so the byte order of the machine makes no difference.
    std::memcpy(&x, text.data() + i, 8);
    // With the top bits cleared, the largest sum is 0x7F + 0x3F = 0xBE, so no byte carries into
    // its neighbour.
    const std::uint64_t low7 = x & 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t from_a = low7 + 0x3F3F3F3F3F3F3F3Full;   // 0x80 set from 'A' (0x41) up
    const std::uint64_t past_z = low7 + 0x2525252525252525ull;   // 0x80 set from '[' (0x5B) up
    // For 'A', 0x41 + 0x3F = 0x80 sets the bit and 0x41 + 0x25 = 0x66 does not, so the XOR leaves
    // it set. For '[', both sums set it and the XOR clears it. `~x` rules out bytes such as 0xC1,
    // whose low seven bits look like 'A'.
    const std::uint64_t upper = ~x & (from_a ^ past_z) & 0x8080808080808080ull;
    x |= upper >> 2;                                             // 0x80 >> 2 is the case bit 0x20
    std::memcpy(out + i, &x, 8);
  }
  // The last bytes, seven at most, are lowered one at a time.
  for (; i < text.size(); ++i) {
    const char c = text[i];
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Source and target are the same buffer here. That works because each block is read completely
  // before it is written back to the same place.
  ascii_lower_into(out, out.data());
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

namespace {

// Length of a valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t utf8_seq(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  char32_t cp = 0;
  // C0 and C1 could only begin overlong forms, and leads from F5 up would pass U+10FFFF. These,
  // and continuation bytes standing alone, fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses values written longer than needed, surrogates and values past U+10FFFF. E0 80 AF
  // decodes to 0x2F, below 0x800, and is refused; so is ED A0 80, which decodes to the surrogate
  // 0xD800.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// Length of the longest prefix of an invalid sequence to replace by one U+FFFD (at least 1).
std::size_t invalid_run(std::string_view s, std::size_t i) {
  // Meant for places where utf8_seq gave 0; at a valid sequence it would return that sequence's
  // whole length.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = 0;
  // The range allowed for the second byte. Four leads narrow it: E0 and F0 against overlong forms,
  // ED against surrogates, F4 against values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else return 1;
  std::size_t k = 1;
  // E2 82 followed by 'a' stops at the 'a' and gives 2, so both bytes share one U+FFFD. ED A0 80
  // stops at once, since A0 is above 0x9F, and its three bytes are replaced one by one.
  for (; k < n && i + k < s.size(); ++k) {
    unsigned char x = b(i + k);
    if (k == 1 ? (x < lo || x > hi) : (x & 0xC0) != 0x80) break;
  }
  return k;
}

// The end of the run of valid UTF-8 that starts at `i`: ASCII is passed over eight bytes at a time.
std::size_t valid_run_end(std::string_view s, std::size_t i) {
  const std::size_t size = s.size();
  while (i < size) {
    if (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // No top bit set in the word means eight ASCII bytes. Otherwise the steps below go on by one
      // character, and the word test is tried again from there.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_seq(s, i);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  // Valid text, the usual case, is copied whole; otherwise each valid run at once, and each
  // invalid sequence as one U+FFFD.
  std::size_t i = valid_run_end(bytes, 0);
  if (i == bytes.size()) return std::string(bytes);
  std::string out;
  // A replacement takes three bytes and may stand for a single one, so the result can grow longer
  // than the input; the extra room covers a few of them.
  out.reserve(bytes.size() + 16);
  out.append(bytes.substr(0, i));
  while (i < bytes.size()) {
    out += "\xEF\xBF\xBD";
    // At least 1, so the loop moves on at every turn.
    i += invalid_run(bytes, i);
    const std::size_t end = valid_run_end(bytes, i);
    out.append(bytes.substr(i, end - i));
    i = end;
  }
  return out;
}

// ---- cookies ---------------------------------------------------------------------------------

namespace {

// In lower case, because is_cookie_attribute lowers the name before comparing. A cookie that
// really is called "path" or "version" is therefore dropped from bulk text, while
// parse_cookie_header does not use this list.
const char* kCookieAttributes[] = {"path",    "domain",   "secure",   "expires",  "max-age",
                                   "version", "httponly", "samesite", "priority", "partitioned"};

bool is_cookie_attribute(std::string_view name) {
  auto lower = ascii_lower(name);
  for (const char* a : kCookieAttributes)
    if (lower == a) return true;
  return false;
}

// The last value wins, but the pair keeps its first place and spelling: "SID=1" followed by
// "sid=2" leaves "SID=2". The search is linear.
void put_pair(std::vector<CookiePair>& list, std::string name, std::string value) {
  for (auto& p : list) {
    if (ascii_iequals(p.first, name)) {
      p.second = std::move(value);
      return;
    }
  }
  list.emplace_back(std::move(name), std::move(value));
}

// A piece of bulk cookie text: skipped when empty, without "=", unnamed or an attribute.
void put_piece(std::vector<CookiePair>& list, std::string_view piece) {
  piece = trim_ws(piece);
  // The first "=" divides name from value, so "a=b=c" is the name "a" with the value "b=c".
  auto eq = piece.find('=');
  if (piece.empty() || eq == std::string_view::npos) return;
  auto name = trim_ws(piece.substr(0, eq));
  if (name.empty() || is_cookie_attribute(name)) return;
  put_pair(list, std::string(name), std::string(trim_ws(piece.substr(eq + 1))));
}

// Gives at least one piece, also for empty text, which is why parse_kv_lines may take front()
// unasked. Empty pieces are kept, so "a;;b" gives three and the field positions in tab-separated
// lines hold. The pieces are views into `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    auto pos = s.find(sep, from);
    out.push_back(s.substr(from, pos == std::string_view::npos ? std::string_view::npos : pos - from));
    if (pos == std::string_view::npos) break;
    from = pos + 1;
  }
  return out;
}


}  // namespace

std::vector<CookiePair> parse_kv_lines(std::string_view text) {
  std::vector<CookiePair> list;
  text = trim_ws(text);
  if (text.empty()) return list;
  const std::string_view kHttpOnly = "#HttpOnly_";
  // A first pass settles the format for the whole text: a single line with enough tabs makes every
  // line a tab-separated cookie file line in the second pass, where lines with too few fields are
  // skipped.
  bool netscape = false;
  for (auto line : split(text, '\n')) {
    line = trim_ws(line);
    if (line.empty()) continue;
    // This prefix marks a cookie and not a comment, so it has to come off before the test for "#".
    if (starts_with(line, kHttpOnly)) line.remove_prefix(kHttpOnly.size());
    if (starts_with(line, "#")) continue;
    // Five tabs make six fields, the fewest that the second pass reads.
    if (std::count(line.begin(), line.end(), '\t') >= 5) netscape = true;
  }
  for (auto raw : split(text, '\n')) {
    auto line = trim_ws(raw);
    if (line.empty()) continue;
    if (netscape) {
      // Trailing tabs are fields: a cookie with an empty value ends its line with a tab.
      line = raw.substr(raw.find(line.front()));
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\n')) line.remove_suffix(1);
      if (starts_with(line, kHttpOnly)) line.remove_prefix(kHttpOnly.size());
      if (starts_with(line, "#")) continue;
      auto fields = split(line, '\t');
      // With tabs between the fields, "example.com FALSE / TRUE 0 sid abc" has the name at index 5
      // and the value at 6, giving "sid=abc". Going through put_piece applies the same trimming,
      // attribute filter and merging as for the other formats.
      if (fields.size() >= 7) put_piece(list, std::string(fields[5]) + "=" + std::string(fields[6]));
      else if (fields.size() == 6) put_piece(list, std::string(fields[4]) + "=" + std::string(fields[5]));
      continue;
    }
    if (starts_with(line, "#") && !starts_with(line, kHttpOnly)) continue;
    auto lower = ascii_lower(line);
    if (starts_with(lower, "set-cookie:")) {
      auto rest = trim_ws(line.substr(11));
      // Only the first piece of a Set-Cookie line is the cookie, the rest are its attributes.
      // Lowering keeps the length, so the 11 characters matched in `lower` are the same 11 in
      // `line`.
      put_piece(list, split(rest, ';').front());
      continue;
    }
    if (starts_with(lower, "cookie:")) line = trim_ws(line.substr(7));
    // A Cookie header and a bare line are read alike, and each piece may be a cookie. From a bare
    // "sid=1; Path=/" only sid remains, because put_piece drops the attribute.
    for (auto piece : split(line, ';')) put_piece(list, piece);
  }
  return list;
}

std::string format_kv_lines(const std::vector<CookiePair>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    auto n = trim_ws(name);
    if (n.empty()) continue;
    if (!out.empty()) out += '\n';
    out.append(n);
    out += '=';
    out += value;
  }
  return out;
}

// Unlike put_piece, this keeps duplicates and names such as "path": "a=1; a=2" gives two pairs, in
// order. Merging them is left to merge_cookie_headers.
std::vector<CookiePair> parse_cookie_header(std::string_view value) {
  std::vector<CookiePair> out;
  for (auto piece : split(value, ';')) {
    piece = trim_ws(piece);
    auto eq = piece.find('=');
    if (piece.empty() || eq == std::string_view::npos) continue;
    auto name = trim_ws(piece.substr(0, eq));
    if (name.empty()) continue;
    out.emplace_back(std::string(name), std::string(trim_ws(piece.substr(eq + 1))));
  }
  return out;
}

// Later headers win over earlier ones by name, without regard to case, and keep the earlier place:
// "a=1; b=2" merged with "A=3" gives "a=3; b=2". When no header holds a usable pair, there is no
// value at all.
std::optional<std::string> merge_cookie_headers(const std::optional<std::string>& first,
                                                const std::vector<std::string>& further) {
  std::vector<CookiePair> list;
  if (first)
    for (auto& p : parse_cookie_header(*first)) put_pair(list, std::move(p.first), std::move(p.second));
  for (const auto& v : further)
    for (auto& p : parse_cookie_header(v)) put_pair(list, std::move(p.first), std::move(p.second));
  if (list.empty()) return std::nullopt;
  std::string out;
  for (const auto& [n, v] : list) {
    if (!out.empty()) out += "; ";
    out += n + "=" + v;
  }
  return out;
}

// ---- form encoding ---------------------------------------------------------------------------

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Works byte by byte, so a character outside ASCII becomes one escape for each of its bytes:
// U+00E9 gives "%C3%A9". With either keep set below, "a b&c" gives "a+b%26c".
std::string encode_with(std::string_view text, std::string_view keep) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// One pass, and what was decoded is not looked at again: "a%2Bb+c" gives "a+b c". A "%" without
// two hex digits after it stays as written, so "50%" and "%4G" come through unchanged.
std::string percent_decode_form(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // The escapes give single bytes, and a character may be spread over several of them, so UTF-8
  // can only be checked once all are decoded.
  return utf8_lossy(bytes);
}

// The two encoders differ in two characters: this one keeps "~" and escapes "*", the next one does
// the opposite. mask_secrets looks for both spellings for that reason.
std::string form_encode_component(std::string_view text) { return encode_with(text, "-._~"); }
std::string www_form_serialize(std::string_view text) { return encode_with(text, "*-._"); }

// ---- URLs --------------------------------------------------------------------------------------

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::optional<std::string> get_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  // libcurl hands over a string the caller must free, so it is copied before curl_free.
  std::string s(out);
  curl_free(out);
  return s;
}

// 0 stands for a scheme without a known port.
std::uint16_t default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

bool is_special_scheme(std::string_view scheme) {
  for (const char* s : {"http", "https", "ws", "wss", "ftp", "file"})
    if (ascii_iequals(scheme, s)) return true;
  return false;
}

// Percent-encodes (upper-case hex) what the URL standard encodes in a path, query or fragment:
// blanks, controls, non-ASCII bytes, quotes and angle brackets everywhere; backquotes and braces
// in the path and fragment; the apostrophe in the query of a special scheme.
std::string pre_encode(std::string_view url) {
  auto scheme_end = url.find("://");
  // Text without "://", or with nothing after the authority, comes back as it is. The authority is
  // never encoded here, so a host name outside ASCII reaches libcurl unchanged.
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto rest_start = url.find_first_of("/?#", scheme_end + 3);
  if (rest_start == std::string_view::npos) return std::string(url);
  const bool special = is_special_scheme(url.substr(0, scheme_end));
  static const char* hex = "0123456789ABCDEF";
  std::string out(url.substr(0, rest_start));
  bool in_query = false, in_fragment = false;
  for (std::size_t i = rest_start; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    // The first "?" opens the query and "#" ends it. A "?" after the "#" belongs to the fragment
    // and must not bring the query rules back.
    if (c == '?' && !in_fragment) in_query = true;
    if (c == '#') in_query = false, in_fragment = true;
    const bool in_path = !in_query && !in_fragment;
    // "%" is not in the list, so escapes already present are not encoded twice: "/a b%20c" becomes
    // "/a%20b%20c".
    bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' ||
                  (!in_query && c == '`') || (in_path && (c == '{' || c == '}')) ||
                  (in_query && special && c == '\'');
    if (encode) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

namespace {

Result<UrlParts> parse_url_uncached(std::string_view url) {
  UrlHandle h(curl_url());
  if (!h) return fail("out of memory");
  std::string text = pre_encode(url);
  // The flag lets libcurl parse URLs whose scheme it cannot transfer itself.
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  UrlParts p;
  p.serialized = get_part(h.get(), CURLUPART_URL).value_or(text);
  p.scheme = ascii_lower(get_part(h.get(), CURLUPART_SCHEME).value_or(""));
  p.host = get_part(h.get(), CURLUPART_HOST).value_or("");
  // The ASCII form is asked for only when the host has a byte outside ASCII. `wire_host` stays
  // unset when the conversion fails or changes nothing.
  if (std::any_of(p.host.begin(), p.host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    if (auto ascii = get_part(h.get(), CURLUPART_HOST, CURLU_PUNYCODE); ascii && *ascii != p.host) p.wire_host = std::move(*ascii);
  if (auto port = get_part(h.get(), CURLUPART_PORT)) {
    p.explicit_port = true;
    p.port = static_cast<std::uint16_t>(std::stoul(*port));
  } else {
    p.port = default_port(p.scheme);
  }
  p.path = get_part(h.get(), CURLUPART_PATH).value_or("/");
  p.query = get_part(h.get(), CURLUPART_QUERY);
  if (text.find('@') != std::string::npos) {  // no user information without one
    // User and password are decoded, unlike the path and query, which stay in the form they have
    // in the URL. An "@" further along in the path does no harm: there is then no user to report,
    // and both stay empty.
    p.user = get_part(h.get(), CURLUPART_USER, CURLU_URLDECODE).value_or("");
    p.password = get_part(h.get(), CURLUPART_PASSWORD, CURLU_URLDECODE).value_or("");
  }
  return p;
}

// The last few URLs parsed, with their parts: a request sent again and again, the URL bar and
// the send all parse the same text.
RecentUrls<UrlParts>& parsed_urls() {
  static RecentUrls<UrlParts> memo;
  return memo;
}

}  // namespace

// The exact text is the key, so two spellings of one URL are parsed separately. Failures are not
// kept, and a bad URL is parsed again on each call. The parts are shared as const, so one holder
// cannot change what another reads.
Result<std::shared_ptr<const UrlParts>> parse_url_shared(std::string_view url) {
  RecentUrls<UrlParts>& memo = parsed_urls();
  if (auto known = memo.find(url)) return known;
  auto parsed = parse_url_uncached(url);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  auto parts = std::make_shared<const UrlParts>(std::move(*parsed));
  memo.keep(url, parts);
  return parts;
}

Result<UrlParts> parse_url(std::string_view url) {
  auto parts = parse_url_shared(url);
  if (!parts) return tl::unexpected(std::move(parts.error()));
  // A copy, so the caller may change its parts without touching the ones in the memo.
  return **parts;
}

Result<std::string> url_append_query(std::string_view url, const std::vector<NameValueRow>& rows) {
  UrlHandle h(curl_url());
  if (!h) return fail("out of memory");
  std::string text = pre_encode(url);
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  // The query is put together here and the URL read once more as a whole: the parser's own
  // appending re-encodes the pairs with lower-case hex digits.
  std::string query = get_part(h.get(), CURLUPART_QUERY).value_or("");
  const std::optional<std::string> fragment = get_part(h.get(), CURLUPART_FRAGMENT);
  for (const auto& row : rows) {
    if (!query.empty()) query += '&';
    // The name is trimmed but the value is not, since blanks in a value may be meant. The query
    // already in the URL is not run through this encoder.
    query += www_form_serialize(trim_ws(row.name)) + "=" + www_form_serialize(row.value);
  }
  // Query and fragment were read above and are taken off now, so that the URL read back ends with
  // the path and the new query can follow it.
  curl_url_set(h.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(h.get(), CURLUPART_FRAGMENT, nullptr, 0);
  if (auto host = get_part(h.get(), CURLUPART_HOST); host && *host != ascii_lower(*host))
    curl_url_set(h.get(), CURLUPART_HOST, ascii_lower(*host).c_str(), 0);
  auto base = get_part(h.get(), CURLUPART_URL);
  if (!base) return fail("the URL cannot be written back");
  std::string whole = *base + "?" + query + (fragment ? "#" + *fragment : std::string());
  rc = curl_url_set(h.get(), CURLUPART_URL, whole.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  auto out = get_part(h.get(), CURLUPART_URL);
  if (!out) return fail("the URL cannot be written back");
  return *out;
}

std::pair<std::string, std::vector<NameValueRow>> split_url_query(std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return {std::string(url), {}};
  auto before = url.substr(0, q);
  // A "?" inside a placeholder that is still open does not start a query: "{{base?x}}/a" has "{{"
  // but no "}}" before it and comes back whole, without rows.
  if (before.find("{{") != std::string_view::npos && before.find("}}") == std::string_view::npos)
    return {std::string(url), {}};
  std::vector<NameValueRow> rows;
  for (auto piece : split(url.substr(q + 1), '&')) {
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    // A piece without "=" becomes a name with an empty value.
    std::string_view name = piece, value;
    if (eq != std::string_view::npos) {
      name = piece.substr(0, eq);
      value = piece.substr(eq + 1);
    }
    rows.push_back({percent_decode_form(name), percent_decode_form(value), true});
  }
  return {std::string(before), std::move(rows)};
}

std::string build_url_with_query(const ResolvedRequest& request) {
  std::vector<NameValueRow> active;
  for (const auto& r : request.query)
    if (r.enabled && !trim_ws(r.name).empty()) active.push_back(r);
  // With no row to add, the URL is returned exactly as typed and does not pass through the parser,
  // which could rewrite it.
  if (active.empty()) return request.url;
  if (auto appended = url_append_query(request.url, active)) return *appended;
  // Reached when libcurl refuses the URL. The rows are then joined on as plain text, with "&" when
  // a "?" is already there, so they are not lost.
  std::string out = request.url;
  out += request.url.find('?') != std::string::npos ? '&' : '?';
  for (std::size_t i = 0; i < active.size(); ++i) {
    if (i) out += '&';
    out += form_encode_component(trim_ws(active[i].name)) + "=" + form_encode_component(active[i].value);
  }
  return out;
}

// Raises only the first letter of each part between hyphens and leaves the others alone:
// "content-TYPE" gives "Content-TYPE".
std::string canonical_header_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool start = true;
  for (char c : name) {
    if (c == '-') {
      out += c;
      start = true;
      continue;
    }
    out += (start && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    start = false;
  }
  return out;
}

std::string mask_url_credentials(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto auth_start = scheme_end + 3;
  // The authority ends at the first of these characters, so an "@" in the path or query is not
  // taken for the end of credentials.
  auto auth_end = url.find_first_of("/?#", auth_start);
  auto authority = url.substr(auth_start, auth_end == std::string_view::npos ? std::string_view::npos : auth_end - auth_start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, auth_start));
  out += kMask;
  out.append(url.substr(auth_start + at));
  return out;
}

// Keeps the scheme word, so "Bearer abc" still shows that a bearer token was sent. A value without
// a blank has no scheme to tell apart and is masked whole.
std::string mask_authorization(std::string_view value) {
  auto blank = value.find(' ');
  if (blank == std::string_view::npos) return kMask;
  return std::string(value.substr(0, blank + 1)) + kMask;
}

std::string mask_header_value(std::string_view name, std::string_view value) {
  auto n = trim_ws(name);
  if (ascii_iequals(n, "authorization") || ascii_iequals(n, "proxy-authorization")) return mask_authorization(value);
  bool cookie = ascii_iequals(n, "cookie");
  if (!cookie && !ascii_iequals(n, "set-cookie")) return std::string(value);
  std::string out;
  bool first = true;
  for (auto piece : split(value, ';')) {
    if (!first) out += ';';
    auto eq = piece.find('=');
    // In a Cookie header every piece is a cookie; in Set-Cookie only the first is, and the
    // attributes after it stay readable. "sid=abc; Path=/" in Set-Cookie keeps "sid=" and ";
    // Path=/" around the mask.
    if ((cookie || first) && eq != std::string_view::npos) {
      out.append(piece.substr(0, eq + 1));
      out += kMask;
    } else if (cookie || first) {
      // A piece without "=" may be a bare value.
      auto lead = piece.size() - trim_ws(piece).size();
      out.append(piece.substr(0, lead));
      if (!trim_ws(piece).empty()) out += kMask;
    } else {
      out.append(piece);
    }
    first = false;
  }
  return out;
}

std::string mask_header_line(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::string(line);
  auto name = line.substr(0, colon);
  auto rest = line.substr(colon + 1);
  std::size_t lead = 0;
  while (lead < rest.size() && (rest[lead] == ' ' || rest[lead] == '\t')) ++lead;
  // The blanks after the colon are set aside first, because mask_authorization would take a
  // leading one for the end of the scheme word. They are put back in front of the masked value.
  auto masked = mask_header_value(name, rest.substr(lead));
  return std::string(line.substr(0, colon + 1 + lead)) + masked;
}

std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  if (secrets.empty()) return out;
  std::vector<std::string> forms;
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    // One or two characters would turn up by chance all over the text, so such a secret is masked
    // only when it is the whole text.
    if (s.size() < 3) {
      if (out == s) out = kMask;
      continue;
    }
    // A secret may stand in the text as typed or in either encoded form: "a b&c" appears in a
    // query as "a+b%26c". One made only of letters and digits is the same in all three and is
    // listed once.
    for (std::string f : {s, www_form_serialize(s), form_encode_component(s)})
      if (std::find(forms.begin(), forms.end(), f) == forms.end()) forms.push_back(std::move(f));
  }
  // The longest first, so that a secret holding another is masked whole.
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  // With the secrets "abc" and "abcdef", taking the shorter first would leave "def" readable
  // behind the mask.
  for (const std::string& f : forms) {
    std::size_t at = out.find(f);
    while (at != std::string::npos) {
      out.replace(at, f.size(), kMask);
      // The search goes on behind the inserted mask. Starting again at the same place would never
      // end for a secret that occurs within the mask text itself.
      at = out.find(f, at + std::strlen(kMask));
    }
  }
  return out;
}

}  // namespace wd::api_bench
