#pragma once
// Writing a slide shape's edited plain text back into its styled paragraphs.
#include <string>
#include <string_view>
#include <vector>

#include "paper_turn/pptx_view.hpp"

namespace wd::paper_turn {

// One paragraph per line of `text` (split at line feeds). A line equal to the old paragraph at
// its position keeps that paragraph whole; any other line becomes one run in the style of the
// old paragraph at its position (or the last one), taken from its first non-empty run, with that
// paragraph's own properties. Without any old paragraph: 18 pt in (32, 36, 44).
void update_slide_text_box(std::vector<paper_turn::SlideParagraph>& paragraphs, std::string_view text);
// The plain text of a shape as its editor field holds it: its paragraphs' runs, one line each.
std::string slide_shape_text(const paper_turn::SlideShape& shape);
// Whether the slide editor gives the shape a field: it holds text of the slide's own (a
// placeholder drawn from the layout or master holds its prompt).
bool slide_shape_has_field(const paper_turn::SlideShape& shape);

}  // namespace wd::paper_turn
