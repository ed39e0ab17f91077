#pragma once
// Text helpers of the office tools: Unicode letter tests, full lower-casing, the fragment filter
// and the document text reader of the tools that read project files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::agent_desk {

// The Unicode Alphabetic property (ASCII letters included).
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
// Full Unicode lower-casing of UTF-8 text.
std::string unicode_lower(std::string_view text);
// Unicode white space trimmed at both ends.
std::string_view trim_unicode(std::string_view text);

// Appends the candidate, untrimmed, when its trimmed form holds an ASCII letter or an alphabetic
// character from U+00AA up; otherwise drops it.
void push_if_translatable(std::vector<std::string>& list, std::string candidate);

// A project file as text: a Word document (".docx" in any case) by the paragraphs of its body,
// anything else as strict UTF-8 exactly as stored. Files over 64 MiB are refused.
Result<std::string> read_document_text(const std::filesystem::path& path);
Result<std::string> read_docx_plain_text(const std::filesystem::path& path);
// The body part's markup as plain text: one line per paragraph, break and tab stop.
std::string word_xml_to_text(std::string_view xml);

}  // namespace wd::agent_desk
