/*
 * Draws Markdown either as a paged document with foldable sections or as a card sized to its text.
 * The paged layout is cached in the view state and derives from the text and the open sections, so
 * changing either drops it. Clicked links go back to the caller, except fold links, which toggle a
 * section here.
 */
#include "panels/paper_turn/markdown_view.hpp"

#include <algorithm>

#include "id_memory.hpp"
#include "paper_turn/markdown_view.hpp"
#include "wd/markdown_view.hpp"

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
  // The rest of a fold link after the prefix is the section's key. The pages just drawn keep the
  // old layout; the toggled one shows from the next draw.
  if (link.starts_with(paper_turn::kFoldLinkPrefix)) {
    state.toggle_section(link.substr(paper_turn::kFoldLinkPrefix.size()));
    return std::nullopt;
  }
  return link;
}

std::optional<std::string> show_markdown_card(std::string_view text, std::string_view id_text) {
  constexpr float kLeft = 18, kRight = 18, kTop = 14, kBottom = 14;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The fill goes under the text once the text's height is known.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(pos.x + kLeft, pos.y + kTop));
  // A width of 400 leaves 400 - 18 - 18 - 4 = 360 for text; the floor of 1 keeps a narrow panel
  // from giving a negative width.
  const float inner = std::max(width - kLeft - kRight - 4.0f, 1.0f);
  ImGui::BeginGroup();
  MarkdownViewCache cache;  // fresh per call: nothing is kept between frames
  auto link = show_markdown_message(true, text, mem::make_id("paper_turn_markdown_card", id_text), cache, inner);
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + kBottom;
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(pos, ImVec2(pos.x + width, bottom), IM_COL32(22, 24, 29, 255));
  draw->ChannelsMerge();
  // Going back to the corner and reserving the whole card makes later items start below its bottom
  // padding, not right under the text.
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(ImVec2(width, bottom - pos.y));
  return link;
}

}  // namespace wd::paper_turn_gui
