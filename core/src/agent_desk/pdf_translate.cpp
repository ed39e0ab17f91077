/*
 * Converts PDF string bytes to UTF-8 and translations back to PDF bytes, and forwards collecting
 * and writing to the separately loaded library. Both calls first obtain that library and return
 * its load error if there is none. They pass it kRules, through which the library calls back into
 * the conversions here. Decoding must give the same text in both calls, because the collected
 * fragments are the keys of the translation map.
 */
#include "agent_desk/pdf_translate.hpp"

#include <algorithm>

#include "agent_desk/office_text.hpp"
#include "agent_desk/pdf_edit.hpp"
#include "agent_desk/tool_text.hpp"
#include "platform/on_demand_library.hpp"

namespace wd::agent_desk {

namespace tt = tooltext;

namespace {

bool has_bom(std::string_view b) {
  return b.size() >= 2 && ((b[0] == '\xFE' && b[1] == '\xFF') || (b[0] == '\xFF' && b[1] == '\xFE'));
}

// One alphabetic character is enough; numbers, punctuation and blanks alone, such as "12.5", are
// not worth translating.
bool translatable(std::string_view text) {
  std::string_view t = tt::trim(text);
  std::size_t i = 0;
  while (i < t.size())
    if (is_alphabetic(tt::next_char(t, i))) return true;
  return false;
}

const pdf_edit::TextRules kRules{&decode_pdf_text, &encode_pdf_translation, &translatable};

}  // namespace

namespace pdf_edit {

Result<const Library*> library() {
#ifdef WORKDECK_PDF_EDIT_PATH
  const std::string build_copy = WORKDECK_PDF_EDIT_PATH;
#else
  const std::string build_copy;
#endif
  return platform::own_library_table_once<Library>("libworkdeck_pdf_edit.so", build_copy, kEntry, kVersion,
                                                  "the PDF editing library");
}

}  // namespace pdf_edit

std::string decode_pdf_text(std::string_view b) {
  std::string out;
  if (b.size() >= 2 && has_bom(b)) {
    const bool big = b[0] == '\xFE';
    std::vector<char16_t> units;
    // An odd byte at the end makes no unit and is dropped.
    for (std::size_t i = 2; i + 1 < b.size(); i += 2) {
      const unsigned char x = static_cast<unsigned char>(b[i]), y = static_cast<unsigned char>(b[i + 1]);
      units.push_back(static_cast<char16_t>(big ? (x << 8 | y) : (y << 8 | x)));
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t u = units[i];
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A lone half
      // becomes U+FFFD.
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        u = 0xFFFD;
      }
      utf8_append(out, u);
    }
    return out;
  }
  // Each byte is taken as the code point of the same number, so E9 becomes "é".
  for (unsigned char c : b) utf8_append(out, c);
  return out;
}

// Plain bytes are kept only when the old string had no mark and the translation is ASCII.
// Otherwise the result is big-endian UTF-16 with a mark, even if the old string was little-endian.
PdfStringBytes encode_pdf_translation(std::string_view old_bytes, std::string_view translation) {
  const bool ascii = std::all_of(translation.begin(), translation.end(), [](char c) { return (c & 0x80) == 0; });
  PdfStringBytes out;
  if (!has_bom(old_bytes) && ascii) {
    out.bytes = std::string(translation);
    return out;
  }
  out.bytes = "\xFE\xFF";
  std::size_t i = 0;
  auto unit = [&](char16_t u) {
    out.bytes += static_cast<char>(u >> 8);
    out.bytes += static_cast<char>(u & 0xFF);
  };
  while (i < translation.size()) {
    char32_t c = tt::next_char(translation, i);
    // The reverse of the decoding: 0x1F600 leaves 0xF600, whose upper bits give D83D and lower ten
    // bits DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (c >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
  out.hex = !ascii;
  return out;
}

Result<std::vector<std::string>> collect_pdf_fragments(const std::string& bytes, std::size_t* glyph_coded,
                                                       std::vector<std::size_t>* glyph_pages) {
  auto lib = pdf_edit::library();
  if (!lib) return fail(lib.error());
  return (*lib)->collect(kRules, bytes, glyph_coded, glyph_pages);
}

Result<std::string> write_pdf_translations(const std::string& bytes, const TranslationMap& map) {
  auto lib = pdf_edit::library();
  if (!lib) return fail(lib.error());
  return (*lib)->write(kRules, bytes, map);
}

}  // namespace wd::agent_desk
