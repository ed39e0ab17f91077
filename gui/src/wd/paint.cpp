/*
 * Paints text, icons and simple frames straight into Dear ImGui draw lists, or as items at the
 * layout cursor. Fonts are looked up by pixel size, and the same size is used for measuring and
 * drawing, so centring and reserved space match what is painted. The label helpers reserve their
 * space first and paint only when that item is visible. A card spans two calls: what begin_card
 * opens stays in a static list until end_card measures the content and paints the frame behind it.
 * The calls rely on a current ImGui context, and the layout ones on a current window.
 */
#include "wd/paint.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "common/text.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"

namespace wd::paint {

ImFont* text_font(float size) {
  ImFont* font = fonts::family_font(fonts::kProportional, size);
  return font ? font : ImGui::GetFont();
}

// Unlike text_font there is no fallback, since another font would not hold the icon glyphs;
// callers check for null before measuring or drawing.
ImFont* icon_font(float size) { return fonts::family_font(fonts::kLucide, size); }

std::string utf8(char32_t codepoint) {
  std::string out;
  utf8_append(out, codepoint);
  return out;
}

ImVec2 text_size(std::string_view s, float size) {
  return text_font(size)->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
}

float text_width(std::string_view s, float size) { return text_size(s, size).x; }

void text(ImDrawList* draw, ImVec2 pos, ImU32 colour, std::string_view s, float size,
          const ImRect* clip) {
  // Leaving here on an empty view means the first-glyph lookup below has a character to decode.
  if (s.empty()) return;
  if (clip) {
    // A text that starts inside the clip keeps its first glyph whole: the toolkit draws from the
    // whole pixel at or left of `pos`, and a glyph such as "i" reaches left of its pen, so a clip
    // whose left edge is the text's own start would cut it.
    float left = clip->Min.x;
    // Only a text starting at or right of the clip's left edge gets the wider clip; one that
    // starts further left is meant to be cut there. With pos.x and the clip's left at 10.6 and a
    // scaled bearing of -0.5, left becomes floor(10 - 0.5) = 9.
    if (pos.x >= clip->Min.x) {
      ImFont* font = text_font(size);
      unsigned int c0 = 0;
      ImTextCharFromUtf8(&c0, s.data(), s.data() + s.size());
      const ImFontGlyph* g = font->FindGlyph(static_cast<ImWchar>(c0));
      const float bearing = g && font->FontSize > 0 ? std::min(g->X0, 0.0f) * size / font->FontSize : 0.0f;
      left = std::min(left, std::floor(std::floor(pos.x) + bearing));
    }
    const ImVec4 c(left, clip->Min.y, clip->Max.x, clip->Max.y);
    draw->AddText(text_font(size), size, pos, colour, s.data(), s.data() + s.size(), 0.0f, &c);
  } else {
    draw->AddText(text_font(size), size, pos, colour, s.data(), s.data() + s.size());
  }
}

void text_centred(ImDrawList* draw, ImVec2 centre, ImU32 colour, std::string_view s, float size,
                  const ImRect* clip) {
  const ImVec2 ts = text_size(s, size);
  text(draw, ImVec2(centre.x - ts.x / 2, centre.y - ts.y / 2), colour, s, size, clip);
}

void text_centred_wrapped(ImDrawList* draw, const ImRect& area, ImU32 colour, std::string_view s, float size,
                          float margin) {
  ImFont* font = text_font(size);
  // Never narrower than one font size, so an area smaller than its margins still gives a positive
  // wrap width: 20 wide with margin 8 at size 14 wraps at 14, not 4.
  const float wrap = std::max(area.GetWidth() - 2 * margin, size);
  const float scale = font->FontSize > 0 ? size / font->FontSize : 1.0f;
  std::vector<std::string_view> rows;
  const char* b = s.data();
  const char* const e = b + s.size();
  while (b < e) {
    const char* end = font->CalcWordWrapPositionA(scale, b, e, wrap);
    // Without this step a row of zero length would leave b in place and the loop would not end. A
    // line break is exempt because the skip below steps over it.
    if (end == b && *b != '\n') {
      // A character wider than the whole row still takes one.
      unsigned int c = 0;
      end = b + std::max(ImTextCharFromUtf8(&c, b, e), 1);
    }
    rows.emplace_back(b, static_cast<std::size_t>(end - b));
    b = end;
    // The blank at a break, or the line break, starts no row of its own.
    while (b < e && (*b == ' ' || *b == '\t')) ++b;
    if (b < e && *b == '\n') ++b;
  }
  // One height for every row, measured from a fixed letter, keeps the spacing even. Three rows of
  // 16 around a centre at 100 start at 100 - 24 = 76.
  const float row_h = text_size("A", size).y;
  float y = area.GetCenter().y - row_h * static_cast<float>(rows.size()) / 2;
  for (std::string_view row : rows) {
    text(draw, ImVec2(area.GetCenter().x - text_width(row, size) / 2, y), colour, row, size);
    y += row_h;
  }
}

void text_left_centred(ImDrawList* draw, float x, float y, ImU32 colour, std::string_view s, float size) {
  const ImVec2 ts = text_size(s, size);
  text(draw, ImVec2(x, y - ts.y * 0.5f), colour, s, size);
}

ImVec2 icon_size(char32_t codepoint, float size) {
  ImFont* font = icon_font(size);
  if (!font) return ImVec2(0, 0);
  const std::string s = utf8(codepoint);
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
}

void icon_centred(ImDrawList* draw, ImVec2 centre, ImU32 colour, char32_t codepoint, float size) {
  ImFont* font = icon_font(size);
  if (!font) return;
  const std::string s = utf8(codepoint);
  const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
  if (ts.x <= 0) return;
  draw->AddText(font, size, ImVec2(centre.x - ts.x / 2, centre.y - ts.y / 2), colour, s.data(),
                s.data() + s.size());
}

void label(std::string_view s, float size, ImU32 colour) {
  const ImVec2 ts = text_size(s, size);
  // Read before Dummy, which moves the cursor on to the next item.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ts);
  if (ImGui::IsItemVisible()) text(ImGui::GetWindowDrawList(), pos, colour, s, size);
}

float visible_width() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float avail = ImGui::GetContentRegionAvail().x;
  // The clip rect's right edge limits the width when content reaches past what is shown: with the
  // cursor at 100, a clip ending at 400 and 500 available, the result is 300. The floor of 1
  // matters because a wrap width of 0 turns wrapping off in ImGui.
  return std::max(std::min(avail, window->ClipRect.Max.x - window->DC.CursorPos.x), 1.0f);
}

void wrapped_label(std::string_view s, float size, ImU32 colour, float wrap_width) {
  ImFont* font = text_font(size);
  const char* b = s.data();
  const char* e = b + s.size();
  // Measured with the same wrap width that AddText gets below, so the reserved height fits the
  // painted lines.
  const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, wrap_width, b, e);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ts);
  if (ImGui::IsItemVisible()) ImGui::GetWindowDrawList()->AddText(font, size, pos, colour, b, e, wrap_width);
}

void space(float pixels) { ImGui::Dummy(ImVec2(0.0f, pixels)); }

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
  // The frame's size is known only after the content is laid out, yet it must lie beneath it.
  // Content therefore goes to channel 1 while channel 0 waits for the frame. end_card must run in
  // the same window, as it merges into that window's draw list.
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
  const ImVec2 content_max = ImGui::GetItemRectMax();
  ImVec2 max(content_max.x + card.style.margin_right, content_max.y + card.style.margin_bottom);
  // A fixed width replaces the content's extent and right margin: a start at x 20 with width 300
  // ends at 320 even if the content is wider.
  if (card.style.width > 0) max.x = card.start.x + card.style.width;
  card.splitter.SetCurrentChannel(draw, 0);
  if (card.style.fill) draw->AddRectFilled(card.start, max, card.style.fill, card.style.rounding);
  if (card.style.stroke)
    draw->AddRect(ImVec2(card.start.x + 0.5f, card.start.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                  card.style.stroke, card.style.rounding, 0, card.style.stroke_width);
  // Merging puts channel 0 before channel 1, so fill and outline are drawn under the content.
  card.splitter.Merge(draw);
  // The group left the cursor after the content; going back to the start and reserving the full
  // frame makes the layout continue below the card, margins included.
  ImGui::SetCursorScreenPos(card.start);
  ImGui::Dummy(ImVec2(max.x - card.start.x, max.y - card.start.y));
  cards.pop_back();
}

ImU32 at_factor(ImU32 colour, float f) {
  const float a = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF);
  // Adding 0.5 rounds to the nearest step, as in 255 * 0.55 + 0.5 = 140.75, cut to 140. The clamp
  // keeps a factor above 1 or below 0 from spilling into the colour bits.
  const int alpha = static_cast<int>(std::clamp(a * f + 0.5f, 0.0f, 255.0f));
  return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

void drag_only_title_strip() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 cursor = window->DC.CursorPos;
  const ImRect area = window->InnerRect;
  const ImGuiID id = window->GetID("__workdeck_title_bar_drag_only");
  if (ImGui::ItemAdd(area, id, nullptr, ImGuiItemFlags_NoNav)) {
    bool hovered = false, held = false;
    // A press on empty content makes this item active, so ImGui does not start moving the window
    // from there. The overlap flag and the call after it let widgets submitted later take the
    // hover instead.
    ImGui::ButtonBehavior(area, id, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
  }
  window->DC.CursorPos = cursor;
}

bool area_enabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0; }

float pixels_per_point() {
  const float p = ImGui::GetIO().DisplayFramebufferScale.x;
  return p > 0 ? p : 1.0f;
}

void stroke_inside(ImDrawList* draw, const ImRect& r, ImU32 colour, float rounding,
                   float thickness) {
  // A stroke is centred on its path, so the corners move in by half the thickness: for 0 to 100 at
  // thickness 2, AddRect gets 1 to 99.
  const float h = thickness / 2;
  draw->AddRect(ImVec2(r.Min.x + h, r.Min.y + h), ImVec2(r.Max.x - h, r.Max.y - h), colour,
                rounding, 0, thickness);
}

}  // namespace wd::paint
