#pragma once
// Edits of laid-out lines written back into the Markdown text the pages were made from. The
// text keeps every byte the user did not change: each edited line is found in the text's visible
// characters (what a reader shows once marks, escapes and block markers are taken away), and only
// the characters that changed are replaced, inside the marks around them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wd::paper_turn {

struct PagedDoc;

// The characters a reader shows for a Markdown text, each with the byte range of the source that
// gives it. Line ends show as a blank, so that a wrapped line of a paragraph is one run of it.
struct VisibleMarkdown {
  std::string text;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> source;  // per byte of `text`
  std::vector<bool> code;                                         // per byte: inside code
};
VisibleMarkdown visible_markdown(std::string_view markdown);

// One laid-out line in reading order: its text now and, when the user edited it, before.
struct LineChange {
  std::string now;
  std::optional<std::string> before;
};

// `markdown` with every edited line's change put in; std::nullopt when an edited line's text is
// not found in it (the caller then has no source to write into).
std::optional<std::string> apply_line_changes(std::string_view markdown, const std::vector<LineChange>& lines);

// The page texts of `doc` in reading order, as apply_line_changes takes them.
std::vector<LineChange> page_line_changes(const PagedDoc& doc);

}  // namespace wd::paper_turn
