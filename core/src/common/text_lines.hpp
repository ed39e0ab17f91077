#pragma once
// Line splitting shared by the agent tools and the document converters.
#include <string_view>
#include <vector>

namespace wd {

// The lines of a text (cut at line feeds, a carriage return before one dropped with it), each
// trimmed of white space at both ends, the empty ones left out. Views into the text.
std::vector<std::string_view> nonblank_trimmed_lines(std::string_view text);

// The lines of a text without their line ends; a final line end makes no empty last line and an
// empty text gives no line. Views into the text.
std::vector<std::string_view> split_lines_owned(std::string_view text);

}  // namespace wd
