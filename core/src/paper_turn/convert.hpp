#pragma once
// The conversion road: every document is read into one Markdown text and written from it.
#include <string>
#include <string_view>

#include "paper_turn/formats.hpp"

namespace wd::paper_turn {

// Reads a document with the reader of its format (by extension).
ConvResult<std::string> read_as_markdown(const fs::path& path);
// Creates the target's folder, then writes the text as a document of the given format.
ConvStatus write_from_markdown(std::string_view markdown, DocFormat format, const fs::path& target);
// Whether a document of `format` written from `edited` holds every change made to `source`: the
// Excel writer keeps only the tables of a text that has any, so a change to a heading or a
// paragraph beside them would reach no file.
bool format_holds_edit(std::string_view source, std::string_view edited, DocFormat format);

}  // namespace wd::paper_turn
