/*
 * Checks that the SQL highlighter cuts text into consecutive runs that cover it completely, and
 * that the editor adapter turns only the coloured runs into sections.
 */
#include "workspace/sql_highlight.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wd::workspace {
namespace {

// The runs as "kind:text" pieces: K keyword, S string, N number, C comment, P plain.
std::string runs(std::string_view text) {
  std::string out;
  std::uint32_t at = 0;
  for (const SqlRun& r : highlight_sql(text)) {
    EXPECT_EQ(r.begin, at);  // consecutive and covering
    at = r.end;
    // The letter is looked up by the enum's numeric value, so the order of the letters must match
    // that of SqlRunKind.
    const char k = "KSNCP"[static_cast<int>(r.kind)];
    out += std::string(out.empty() ? "" : "|") + k + ":" + std::string(text.substr(r.begin, r.end - r.begin));
  }
  EXPECT_EQ(at, text.size());
  return out;
}

TEST(SqlHighlight, Runs) {
  // An unclosed string or comment runs to the end of the text. A doubled single quote stays inside
  // its run, while a doubled double quote ends one run and starts another.
  const std::pair<const char*, const char*> cases[] = {
      {"select \"Order\" from t where x = 'it''s' -- note",
       "K:select|P: |S:\"Order\"|P: |K:from|P: |P:t|P: |K:where|P: |P:x|P: = |S:'it''s'|P: |C:-- note"},
      {".5e3", "N:.5e3"},
      {"table.column", "K:table|P:.|P:column"},
      {"a-b", "P:a|P:-|P:b"},
      {"a--b\nc", "P:a|C:--b|P:\n|P:c"},
      {"x /* open", "P:x|P: |C:/* open"},
      {"x 'open", "P:x|P: |S:'open"},
      {"\"a\"\"b\"", "S:\"a\"|S:\"b\""},
      {"Select SELECTED select", "K:Select|P: |P:SELECTED|P: |K:select"},
      {"[order]", "P:[|K:order|P:]"},
      {"é1", "P:é|N:1"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(runs(in), want) << in;
}

TEST(SqlHighlight, EditorSectionsSkipPlainText) {
  SqlHighlighter h;
  std::vector<richtext::ColourSection> out;
  h.highlight("SELECT a", out);
  ASSERT_EQ(out.size(), 1u);
  // The section covers the six letters of SELECT; the space and the a are plain and add none.
  EXPECT_EQ(out[0], (richtext::ColourSection{0, 6, sql_run_colour(SqlRunKind::Keyword)}));
}

}  // namespace
}  // namespace wd::workspace
