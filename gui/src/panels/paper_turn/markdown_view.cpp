#include "panels/paper_turn/markdown_view.hpp"

#include <algorithm>

#include "paper_turn/markdown_view.hpp"

namespace wd::paper_turn_gui {

void MarkdownViewState::set_text(std::string new_text) {
  text = std::move(new_text);
  open_sections.clear();
  doc.reset();
}

void MarkdownViewState::ensure_layout() {
  if (!doc) doc = std::make_shared<const paper_turn::PagedDoc>(paper_turn::markdown_pages_with_open(text, open_sections));
}

void MarkdownViewState::toggle_section(const std::string& key) {
  const auto it = std::find(open_sections.begin(), open_sections.end(), key);
  if (it != open_sections.end()) open_sections.erase(it);
  else open_sections.push_back(key);
  doc.reset();
  ensure_layout();
}

std::optional<std::string> draw_markdown_view(const char* id, MarkdownViewState& state, TextureCache& textures,
                                              ImVec2 size) {
  state.ensure_layout();
  const auto doc = state.doc;  // kept alive while drawing even if a toggle replaces it
  const auto result = draw_paged_doc(id, *doc, state.pages, textures, size);
  if (!result.clicked_link) return std::nullopt;
  const std::string& link = *result.clicked_link;
  if (link.starts_with(paper_turn::kFoldLinkPrefix)) {
    state.toggle_section(link.substr(paper_turn::kFoldLinkPrefix.size()));
    return std::nullopt;
  }
  return link;
}

}  // namespace wd::paper_turn_gui
