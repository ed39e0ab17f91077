#pragma once
// The PDF side of in-place translation: the strings that the text-showing operators of every page
// draw, collected and later replaced in the same operators; positions, fonts and every other byte
// of the content stay as they were.
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/ooxml_edit.hpp"
#include "common/result.hpp"

namespace wd::agent_desk {

// String bytes as text: UTF-16 after a byte-order mark, else one character per byte.
std::string decode_pdf_text(std::string_view bytes);
// The bytes a translation is written with, and whether the string must be written in hex form.
struct PdfStringBytes {
  std::string bytes;
  bool hex = false;
};
PdfStringBytes encode_pdf_translation(std::string_view old_bytes, std::string_view translation);

// Fragments of every page in page order; strings shown in composite (Type0) fonts are glyph ids
// and are left out, and so are strings of control codes (a subset font's own code order). Fails
// when the document cannot be loaded or written back. `glyph_coded`, when given, counts the
// strings left out for their font encoding, and `glyph_pages` the pages (from 1) that hold them.
Result<std::vector<std::string>> collect_pdf_fragments(const std::string& pdf, std::size_t* glyph_coded = nullptr,
                                                       std::vector<std::size_t>* glyph_pages = nullptr);
Result<std::string> write_pdf_translations(const std::string& pdf, const TranslationMap& map);

}  // namespace wd::agent_desk
