#pragma once
// The document views of PaperTurn's panel: the preview hub (pages, slides, archive card or
// Markdown card), the edit view (page text editor, slide editor) and the thumbnail strip.
#include <string>

#include "panels/paper_turn/panel.hpp"

namespace wd::paper_turn_gui {

// The preview tab for the selected source.
void show_preview_hub(PaperTurnState& state, TextureCache& textures);
// The edit tab; an edit replaces `hub_md` and marks the state for saving.
void show_edit_view(PaperTurnState& state, TextureCache& textures);
// The thumbnails panel; false when there is nothing to show.
bool show_thumbnails(PaperTurnState& state, TextureCache& textures);
// The text of a document's pages as an edit writes it: the pages shown, then those past the view.
std::string pages_markdown(const pt::PagedDoc& doc, const std::string& rest);
// Whether a preview load runs for the selected source.
bool preview_running_for(const PaperTurnState& state, const std::string& path);

}  // namespace wd::paper_turn_gui
