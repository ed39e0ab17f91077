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

}  // namespace wd::paper_turn
