/*
 * Converts UTF-8 to UTF-16 for ICU and brings results back as UTF-8. The two converters signal
 * failure by returning false; case mapping then falls back to ASCII letters, and the regular
 * expression search returns what it has gathered so far. The character properties need no
 * conversion and pass the code point straight to ICU.
 */
#include "common/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <climits>
#include <memory>

namespace wd {

namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// A quarter of INT32_MAX leaves room for the threefold growth in utf8_of, so buffer sizes still
// fit ICU's int32_t lengths.
bool too_long(std::size_t units) { return units > static_cast<std::size_t>(INT32_MAX / 4); }

bool utf16_of(std::string_view text, std::u16string& out) {
  if (too_long(text.size())) return false;
  // A UTF-8 byte never gives more than one UTF-16 unit.
  out.assign(text.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), kReplacement, nullptr, &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(length));
  return true;
}

bool utf8_of(std::u16string_view text, std::string& out) {
  if (too_long(text.size())) return false;
  // A UTF-16 unit never gives more than three UTF-8 bytes.
  out.assign(text.size() * 3, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), kReplacement, nullptr, &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(length));
  return true;
}

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string ascii_mapped(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string case_mapped(std::string_view text, CaseMap map, bool upper) {
  std::u16string source;
  if (!utf16_of(text, source)) return ascii_mapped(text, upper);
  // The 16 spare units cover small growth. Twenty "ß" need 40 units and get 36, so the first
  // attempt overflows, reports 40, and the second runs with exactly that size.
  std::u16string mapped(source.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale (null would be the process's, which may be Turkish).
    const int32_t length = map(mapped.data(), static_cast<int32_t>(mapped.size()), source.data(),
                               static_cast<int32_t>(source.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      mapped.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    // A result that fills the buffer exactly leaves no room for a terminator; ICU reports that as
    // a warning, which U_FAILURE does not count.
    if (U_FAILURE(status)) break;
    mapped.resize(static_cast<std::size_t>(length));
    std::string out;
    if (utf8_of(mapped, out)) return out;
    break;
  }
  return ascii_mapped(text, upper);
}

// Lets unique_ptr close the expression on each way out of the search.
struct RegexCloser {
  void operator()(URegularExpression* re) const { uregex_close(re); }
};

}  // namespace

std::string unicode_upper(std::string_view text) { return case_mapped(text, &u_strToUpper, true); }
std::string unicode_lower(std::string_view text) { return case_mapped(text, &u_strToLower, false); }

bool unicode_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool unicode_numeric(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::vector<std::string> unicode_regex_matches(std::string_view pattern, std::string_view text) {
  std::vector<std::string> out;
  std::u16string pattern16, text16;
  if (!utf16_of(pattern, pattern16) || !utf16_of(text, text16)) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<URegularExpression, RegexCloser> re(
      uregex_open(pattern16.data(), static_cast<int32_t>(pattern16.size()), 0, nullptr, &status));
  if (U_FAILURE(status) || !re) return out;
  // ICU reads the text in place rather than copying it, so text16 must stay unchanged and outlive
  // re; it is declared first and therefore destroyed last.
  uregex_setText(re.get(), text16.data(), static_cast<int32_t>(text16.size()), &status);
  while (U_SUCCESS(status) && uregex_findNext(re.get(), &status) && U_SUCCESS(status)) {
    const int32_t start = uregex_start(re.get(), 0, &status);
    const int32_t end = uregex_end(re.get(), 0, &status);
    // ICU counts in UTF-16 units, so the match is cut from text16; the same numbers would be wrong
    // as byte positions in the UTF-8 text.
    if (U_FAILURE(status) || start < 0 || end < start) break;
    std::string match;
    if (!utf8_of(std::u16string_view(text16).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
                 match))
      break;
    out.push_back(std::move(match));
  }
  return out;
}

}  // namespace wd
