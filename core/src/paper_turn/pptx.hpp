#pragma once
// The PowerPoint side of the conversion road: one slide per level-1 or level-2 heading, and
// slides read back as Markdown sections.
#include <string>
#include <string_view>

#include "paper_turn/formats.hpp"

namespace wd::paper_turn {

ConvStatus write_pptx(std::string_view markdown, const fs::path& path);
ConvResult<std::string> read_pptx_text(const fs::path& path);
// The text of one slide part, title and body escaped.
std::string slide_xml(std::string_view title, std::string_view body);

}  // namespace wd::paper_turn
