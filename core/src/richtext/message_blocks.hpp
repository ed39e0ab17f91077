#pragma once
// A message body cut into the blocks the Markdown message view draws: Markdown text, fenced code
// and pipe tables; and the rows of a pipe table with the plain text its column widths are
// measured from.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wd::richtext {

struct MdBlock {
  enum class Kind : std::uint8_t { Text, Code, Table };
  Kind kind = Kind::Text;
  std::string lang;  // Code: the opening fence's language tag
  std::string text;  // Text: Markdown; Code: the code lines; Table: the pipe lines
  bool operator==(const MdBlock&) const = default;
};

// Backtick fences become Code blocks (an unclosed fence still does); runs of two or more pipe
// lines become Table blocks; the rest is Text.
std::vector<MdBlock> split_message_blocks(std::string_view text);
// Moves the buffer into Text and Table blocks and leaves it empty.
void split_pipe_tables(std::string& buffer, std::vector<MdBlock>& blocks);
// Trimmed, it begins with "|" and holds at least two of them.
bool is_pipe_line(std::string_view line);

using PipeRow = std::vector<std::string>;
// The rows of a table block: cells trimmed, separator rows dropped wherever they stand.
std::vector<PipeRow> parse_pipe_rows(std::string_view text);
// Every cell non-empty and made only of "-", ":" and blanks.
bool is_separator_row(const PipeRow& row);
std::size_t pipe_column_count(const std::vector<PipeRow>& rows);
// The cell without its inline marks (underscores, backticks, asterisks; a link keeps its text),
// cut to 2000 characters: what its column is measured from.
std::string plain_cell_text(std::string_view cell);

}  // namespace wd::richtext
