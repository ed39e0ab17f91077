#pragma once
// The page view: a vertical run of fixed-size pages of the page model, scaled to the view's
// width, with their texts, rectangles, pictures and (for PDF pages) rendered backgrounds.
#include <imgui.h>

#include <optional>
#include <string>

#include "paper_turn/pages.hpp"
#include "panels/paper_turn/textures.hpp"

namespace wd::paper_turn_gui {

inline constexpr float kPageGap = 16.f;
inline constexpr float kViewPadding = 12.f;

struct PageViewState {
  float zoom = 0;  // pixels per point; 0 fits the widest page to the view
};

struct PageViewResult {
  std::optional<std::string> clicked_link;  // a link range clicked this frame
  float zoom = 1;                            // the scale used
};

// Draws one text line of a page with its styled ranges; a clicked link is reported in `clicked`.
void draw_page_text(ImDrawList* draw, const paper_turn::PageText& text, ImVec2 page_origin, float zoom,
                    TextureCache& textures, std::optional<std::string>* clicked);
// Draws one page at `origin` (its top-left corner on screen); without `draw_text` its text lines
// are left out (the page text editor puts fields in their place).
void draw_page(ImDrawList* draw, const paper_turn::DocPage& page, ImVec2 origin, float zoom, TextureCache& textures,
               std::optional<std::string>* clicked, bool draw_text = true);
// The whole document in a scrolled child region of the given size (0: the rest of the window).
PageViewResult draw_paged_doc(const char* id, const paper_turn::PagedDoc& doc, PageViewState& state,
                              TextureCache& textures, ImVec2 size = ImVec2(0, 0));

ImU32 to_imgui(paper_turn::PageColor c);

}  // namespace wd::paper_turn_gui
