#pragma once
// The rich Markdown view: a Markdown text laid out as A4 pages and drawn by the page view. A click
// on a collapsible section's summary opens or closes it and lays the text out again; other
// links are handed back to the caller. And the Markdown card of the preview hub, drawn by the
// shared Markdown message view.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paper_turn/pages.hpp"
#include "panels/paper_turn/page_view.hpp"

namespace wd::paper_turn_gui {

struct MarkdownViewState {
  std::string text;
  std::vector<std::string> open_sections;  // keys of the sections shown open
  std::shared_ptr<const paper_turn::PagedDoc> doc;  // the layout of `text` with `open_sections`
  PageViewState pages;

  void set_text(std::string new_text);
  // Opens a closed section or closes an open one, and lays the text out again.
  void toggle_section(const std::string& key);
  // Lays the text out when it has no layout yet.
  void ensure_layout();
};

// Draws the view; returns an ordinary link the user clicked this frame.
std::optional<std::string> draw_markdown_view(const char* id, MarkdownViewState& state, TextureCache& textures,
                                              ImVec2 size = ImVec2(0, 0));

// The Markdown card: a framed Markdown text over the available width (margins 18 at the sides,
// 14 above and below, fill (22, 24, 29), no outline). The text is parsed afresh each frame;
// nothing is kept. Returns a link clicked this frame.
std::optional<std::string> show_markdown_card(std::string_view text, std::string_view id_text);

}  // namespace wd::paper_turn_gui
