#pragma once
// The slide view: each slide of the slide model drawn as a scaled card of boxes, ellipses,
// pictures and text blocks, back to front, one under the other.
#include <imgui.h>

#include "paper_turn/pptx_view.hpp"
#include "panels/paper_turn/textures.hpp"

namespace wd::paper_turn_gui {

struct SlideViewState {
  float zoom = 0;  // pixels per EMU; 0 fits the slide width to the view
};

ImU32 to_imgui(paper_turn::SlideColor c);
// One shape at the slide origin, `scale` pixels per EMU.
void draw_slide_shape(ImDrawList* draw, const paper_turn::SlideShape& shape, ImVec2 origin, float scale,
                      TextureCache& textures);
void draw_slide(ImDrawList* draw, const paper_turn::SlideView& slide, ImVec2 origin, float scale, std::int64_t width_emu,
                std::int64_t height_emu, TextureCache& textures);
// Every slide in a scrolled child region; returns the scale used.
float draw_pptx_view(const char* id, const paper_turn::PptxView& view, SlideViewState& state, TextureCache& textures,
                     ImVec2 size = ImVec2(0, 0));

}  // namespace wd::paper_turn_gui
