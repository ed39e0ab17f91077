/*
 * Measures and paints text and icon glyphs with the font picked for a pixel size, and frames
 * groups of widgets as cards. The draw_ functions paint at given positions and leave the layout
 * cursor alone, while the labels, space and the cards take up room in the current window.
 * begin_card and end_card share a static list of open cards, so they are called in pairs within
 * the same window.
 */
#include "shell/draw.hpp"

#include <imgui_internal.h>

#include <cfloat>
#include <vector>

#include "common/text.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"

namespace wd::shell {

ImFont* text_font(float size) {
  ImFont* font = fonts::family_font(fonts::kProportional, size);
  return font ? font : ImGui::GetFont();
}

ImFont* icon_font(float size) {
  ImFont* font = fonts::family_font(fonts::kLucide, size);
  return font ? font : ImGui::GetFont();
}

std::string utf8(char32_t codepoint) {
  std::string out;
  wd::utf8_append(out, codepoint);
  return out;
}

ImVec2 text_size(std::string_view text, float size) {
  // FLT_MAX and a wrap width of 0 measure the text without a width limit or wrapping; the end
  // pointer is passed because a string_view need not end in a zero byte.
  return text_font(size)->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

ImVec2 icon_size(char32_t glyph, float size) {
  std::string s = utf8(glyph);
  return icon_font(size)->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
}

void draw_text(ImDrawList* draw, ImVec2 pos, std::string_view text, float size, ImU32 colour) {
  draw->AddText(text_font(size), size, pos, colour, text.data(), text.data() + text.size());
}

void draw_text_left_centred(ImDrawList* draw, float x, float y, std::string_view text, float size, ImU32 colour) {
  ImVec2 s = text_size(text, size);
  // Text 14 pixels high centred on y = 100 starts at 93.
  draw_text(draw, ImVec2(x, y - s.y * 0.5f), text, size, colour);
}

void draw_text_centred(ImDrawList* draw, ImVec2 centre, std::string_view text, float size, ImU32 colour) {
  ImVec2 s = text_size(text, size);
  draw_text(draw, ImVec2(centre.x - s.x * 0.5f, centre.y - s.y * 0.5f), text, size, colour);
}

void draw_icon_centred(ImDrawList* draw, ImVec2 centre, char32_t glyph, float size, ImU32 colour) {
  std::string s = utf8(glyph);
  ImFont* font = icon_font(size);
  ImVec2 sz = font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
  // A glyph with no width leaves nothing to paint.
  if (sz.x <= 0) return;
  draw->AddText(font, size, ImVec2(centre.x - sz.x * 0.5f, centre.y - sz.y * 0.5f), colour, s.data(),
                s.data() + s.size());
}

void label(std::string_view text, float size, ImU32 colour) {
  ImVec2 s = text_size(text, size);
  ImVec2 pos = ImGui::GetCursorScreenPos();
  // The space is taken before the visibility test, so a label scrolled out of view still counts in
  // the layout and the scroll range.
  ImGui::Dummy(s);
  if (ImGui::IsItemVisible()) draw_text(ImGui::GetWindowDrawList(), pos, text, size, colour);
}

void wrapped_label(std::string_view text, float size, ImU32 colour, float wrap_width) {
  ImFont* font = text_font(size);
  const char* b = text.data();
  const char* e = b + text.size();
  // Measured with the same wrap width as it is painted with below; otherwise the reserved height
  // would not match the lines drawn.
  ImVec2 s = font->CalcTextSizeA(size, FLT_MAX, wrap_width, b, e);
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(s);
  if (ImGui::IsItemVisible()) ImGui::GetWindowDrawList()->AddText(font, size, pos, colour, b, e, wrap_width);
}

namespace {

struct OpenCard {
  CardStyle style;
  ImVec2 start;
  ImDrawListSplitter splitter;
};
std::vector<OpenCard>& open_cards() {
  static std::vector<OpenCard> cards;
  return cards;
}

}  // namespace

void begin_card(const CardStyle& style) {
  auto& cards = open_cards();
  cards.emplace_back();
  OpenCard& card = cards.back();
  card.style = style;
  card.start = ImGui::GetCursorScreenPos();
  // The background's size is known only after the content is laid out, yet it has to lie beneath
  // it. The content therefore goes to channel 1, and end_card paints the frame into channel 0.
  card.splitter.Split(ImGui::GetWindowDrawList(), 2);
  card.splitter.SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
  ImGui::SetCursorScreenPos(ImVec2(card.start.x + style.margin_left, card.start.y + style.margin_top));
  ImGui::BeginGroup();
}

void end_card() {
  auto& cards = open_cards();
  if (cards.empty()) return;
  // Closing the group makes it the last item, which is what GetItemRectMax reads below.
  ImGui::EndGroup();
  OpenCard& card = cards.back();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImVec2 content_max = ImGui::GetItemRectMax();
  ImVec2 max(content_max.x + card.style.margin_right, content_max.y + card.style.margin_bottom);
  // A fixed width replaces the measured one. With a start at x = 100, margins of 12 and content
  // 200 wide, the right edge is 100 + 12 + 200 + 12 = 324; a width of 300 puts it at 400. Wider
  // content is not clipped.
  if (card.style.width > 0) max.x = card.start.x + card.style.width;
  card.splitter.SetCurrentChannel(draw, 0);
  if (card.style.fill) draw->AddRectFilled(card.start, max, card.style.fill, card.style.rounding);
  if (card.style.stroke)
    draw->AddRect(ImVec2(card.start.x + 0.5f, card.start.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), card.style.stroke,
                  card.style.rounding, 0, 1.0f);
  card.splitter.Merge(draw);
  // The group covered the content alone, so the layout goes back to the corner and takes the whole
  // outer size, margins included.
  ImGui::SetCursorScreenPos(card.start);
  ImGui::Dummy(ImVec2(max.x - card.start.x, max.y - card.start.y));
  cards.pop_back();
}

void space(float pixels) { ImGui::Dummy(ImVec2(0.0f, pixels)); }

}  // namespace wd::shell
