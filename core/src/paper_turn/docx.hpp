#pragma once
// The Word side of the conversion road: .docx to Markdown text and back.
#include <string>
#include <string_view>

#include "paper_turn/formats.hpp"

struct zip;

namespace wd::paper_turn {

// Reads a .docx as Markdown: the full converter first, the plain text scan when it fails.
ConvResult<std::string> read_docx_text(const fs::path& path);
// Writes a minimal four-part package holding the headings, paragraphs and tables of the text.
ConvStatus write_docx(std::string_view markdown, const fs::path& path);
// The whole word/document.xml for a Markdown text.
std::string write_docx_body(std::string_view markdown);

// The DOCX-to-Markdown converter: headings (by style), paragraphs with bold and italic, lists
// (by numbering), links, images (as references to their package parts) and pipe tables. Fails
// when the package or its document part cannot be read or parsed.
ConvResult<std::string> docx_to_markdown(const fs::path& path);
// The plain scan of word/document.xml: one Markdown paragraph per Word paragraph.
ConvResult<std::string> docx_fallback_text(const fs::path& path);
// Drops every "<...>" run and every lone ">" (the tags of inline HTML a converter may emit).
std::string strip_angle_runs(std::string_view text);

}  // namespace wd::paper_turn
