#pragma once
// The one SQL colouring of the program: a single forward pass that cuts SQL text into runs
// (strings and quoted names, line and block comments, numbers, words, other text) and colours
// keywords from a fixed SQLite-flavoured list. It does not parse SQL and knows no engine's own
// quoting, so brackets and back-ticks are plain text.
#include <cstdint>
#include <string_view>
#include <vector>

#include "richtext/highlight.hpp"

namespace wd::workspace {

enum class SqlRunKind : std::uint8_t { Keyword, String, Number, Comment, Plain };

struct SqlRun {
  std::uint32_t begin = 0, end = 0;  // bytes of the text
  SqlRunKind kind = SqlRunKind::Plain;
  bool operator==(const SqlRun&) const = default;
};

// Consecutive runs covering the whole text; runs are cut only before ASCII characters.
std::vector<SqlRun> highlight_sql(std::string_view text);

// Colour of a run kind, 0xAABBGGRR.
std::uint32_t sql_run_colour(SqlRunKind kind);

bool is_sql_keyword(std::string_view word);

// The code editor's colouring with the runs above (keywords, strings, numbers, comments).
class SqlHighlighter final : public richtext::Highlighter {
 public:
  void highlight(std::string_view text, std::vector<richtext::ColourSection>& out) const override;
};

}  // namespace wd::workspace
