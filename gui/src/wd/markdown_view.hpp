#pragma once
// The Markdown message view: a message body cut into Markdown text, fenced code and pipe tables,
// each drawn its own way. In Markdown mode text is rich text (headings, emphasis, code spans and
// blocks, lists, quotes, links that show their target and can be clicked), code blocks sit in a
// framed box with a copy button and pipe tables are drawn as striped grids; in plain mode text is
// a plain label and code and tables are framed boxes of unhighlighted text. AgentDesk's messages
// and PaperTurn's Markdown card draw through it.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "richtext/highlight.hpp"
#include "richtext/markdown_doc.hpp"
#include "richtext/message_blocks.hpp"

namespace wd {

// Parse results and layouts of Markdown texts, kept by the caller between frames.
class MarkdownViewCache {
 public:
  struct Entry {
    richtext::MdDocument doc;
    float width = -1;
    richtext::MdDocLayout layout;
  };
  // The entry of a text laid out at a width (parsed once, laid out again when the width changes).
  const Entry& get(std::string_view text, float width);
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, Entry> entries_;
};

// Colours a fenced code block by its language tag; the view draws the code plain without one.
using CodeColourer =
    std::function<void(std::string_view code, std::string_view lang, std::vector<richtext::ColourSection>& out)>;
// Sets the colourer of the current context's Markdown views (AgentDesk installs its highlighter).
void set_markdown_code_colourer(CodeColourer colourer);

// Draws one message body into the current layout, `width` wide (0: the available width).
// Returns the target of a link clicked this frame.
std::optional<std::string> show_markdown_message(bool markdown, std::string_view text, ImGuiID id,
                                                 MarkdownViewCache& cache, float width = 0);
// Markdown text over the available width; returns a clicked link.
std::optional<std::string> show_markdown_text(MarkdownViewCache& cache, std::string_view text);
// A framed box of unhighlighted text, as wide as its content (at most the available width).
void show_plain_code_block(ImGuiID id, std::string_view lang, std::string_view code, bool monospace);
// A pipe-table block as a framed, striped grid whose cells are Markdown; nothing for no rows.
std::optional<std::string> show_pipe_table(ImGuiID id, std::string_view text, MarkdownViewCache& cache);

// The column widths of a table's rows, measured with the current fonts (each at least 24).
std::vector<float> pipe_table_widths(const std::vector<richtext::PipeRow>& rows);

}  // namespace wd
