#pragma once
// The PDF object library (qpdf) behind a small interface of our own. Its side lives in a library
// of its own (pdf_edit_library.cpp, built as workdeck_pdf_edit) that the program loads the first
// time it translates a PDF, so starting the program loads neither it nor the TLS and crypto
// libraries it needs.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/ooxml_edit.hpp"
#include "agent_desk/pdf_translate.hpp"
#include "common/result.hpp"

namespace wd::agent_desk::pdf_edit {

// The text rules of translation, which stay in the program: the library calls them.
struct TextRules {
  std::string (*decode)(std::string_view bytes);
  PdfStringBytes (*encode)(std::string_view old_bytes, std::string_view translation);
  bool (*translatable)(std::string_view text);
};

// What the loaded library offers: collect_pdf_fragments and write_pdf_translations.
struct Library {
  int version;  // kVersion of the build that made it
  Result<std::vector<std::string>> (*collect)(const TextRules& rules, const std::string& pdf,
                                              std::size_t* glyph_coded, std::vector<std::size_t>* glyph_pages);
  Result<std::string> (*write)(const TextRules& rules, const std::string& pdf, const TranslationMap& map);
};

inline constexpr int kVersion = 2;
// The name of the function the library offers its Library through.
inline constexpr const char* kEntry = "workdeck_pdf_edit_library";

// The loaded library, loaded on the first call; the reason when it cannot be loaded.
Result<const Library*> library();

}  // namespace wd::agent_desk::pdf_edit
