/*
 * Draws the interface's own buttons and a plain card straight into the window's draw list. Each
 * button measures its label, reserves its rectangle through interact, picks colours from the
 * pressed, hovered and disabled state, and returns true on a click in an enabled area. The tile
 * functions give the same keyboard-reachable behaviour without a look, for callers that paint
 * their own. cancel_button and default_button add the Escape and Enter keys to the ghost and
 * accent buttons. The current disabled flag is read at the time of the call, so a button belongs
 * between BeginDisabled and EndDisabled, not after them.
 */
#include "wd/buttons.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "common/text.hpp"
#include "font_atlas.hpp"
#include "palette.hpp"
#include "wd/window_keys.hpp"

namespace wd {

namespace {

using namespace palette;

// Button colours; translucent ones are given at their opacity (straight alpha).
constexpr ImU32 kAccentDisabled = with_alpha(kAccent, 102);
// Alpha is out of 255: 140 is about 55 %, 166 about 65 %, 217 about 85 %.
constexpr ImU32 kMutedDisabled = with_alpha(kMutedText, 140);
constexpr ImU32 kStrokeDisabled = with_alpha(kStroke, 140);
constexpr ImU32 kPressedFill = kSelectedRow;
constexpr ImU32 kGhostHoverFill = with_alpha(kSelectedRow, 166);
constexpr ImU32 kIconHoverFill = with_alpha(kSelectedRow, 179);
constexpr ImU32 kIconRestFill = kPanelFill;
constexpr ImU32 kIconDisabled = with_alpha(kMutedText, 115);
constexpr ImU32 kDangerRestStroke = with_alpha(kDanger, 217);
constexpr ImU32 kDangerHoverFill = rgba(200, 82, 82, 56);
constexpr ImU32 kDangerPressedFill = with_alpha(kDangerPressed, 89);

// A view into the caller's string, not a copy. It is not null-terminated, so both ends go along to
// the draw calls.
struct Text {
  const char* begin;
  const char* end;
};

// Cuts the label at the toolkit's "##" mark: "Save##doc" is drawn as "Save", while label_id hashes
// it whole.
Text visible_text(std::string_view label) {
  const char* begin = label.data();
  const char* end = label.data() + label.size();
  return {begin, ImGui::FindRenderedTextEnd(begin, end)};
}

// Falls back to the current font when the family has none for this size. Measuring and drawing
// both come through here, so they agree on the font.
ImFont* text_font(float size) {
  ImFont* font = fonts::family_font(fonts::kProportional, size);
  return font ? font : ImGui::GetFont();
}

// A wrap width of 0 means no wrapping: button labels break only at their own line breaks.
ImVec2 measure(const Text& text, float size) {
  return text_font(size)->CalcTextSizeA(size, FLT_MAX, 0.0f, text.begin, text.end);
}

void draw_text(ImDrawList* draw, const Text& text, float size, ImVec2 pos, ImU32 colour) {
  draw->AddText(text_font(size), size, pos, colour, text.begin, text.end);
}

bool area_enabled() {
  return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
}

// Allocates the rectangle and runs the click behaviour. False when the item is clipped away.
struct Interaction {
  // Set even when the item is clipped away; the other fields then keep their false defaults.
  ImRect rect;
  bool visible = false;
  bool hovered = false;
  bool pressed = false;  // the pointer button is down on it
  bool clicked = false;
};

Interaction interact(ImGuiID id, ImVec2 size) {
  Interaction out;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The rectangle is taken before ItemSize, which moves the cursor on. ItemSize in turn comes
  // before the clipping test, so a button scrolled out of view still takes its room and the layout
  // does not jump.
  out.rect = ImRect(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  ImGui::ItemSize(size);
  // A stop of Tab, as the text fields are: the keyboard reaches every button (Space presses it).
  if (!ImGui::ItemAdd(out.rect, id, nullptr, ImGuiItemFlags_Inputable)) return out;
  out.visible = true;
  out.clicked = ImGui::ButtonBehavior(out.rect, id, &out.hovered, &out.pressed);
  if (out.hovered && area_enabled()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGui::RenderNavHighlight(out.rect, id);  // the keyboard focus mark, when the keyboard moves it
  return out;
}

ImGuiID label_id(std::string_view label) {
  // An empty label would hash to the window's own id.
  if (label.empty()) label = "##wd_button";
  // "Save##a" and "Save##b" look the same but get separate ids. Two equal labels in one id scope
  // would share one, and with it their hover and press state.
  return ImGui::GetCurrentWindow()->GetID(label.data(), label.data() + label.size());
}

}  // namespace

// For a rectangle the caller has already placed: nothing is reserved in the layout here. Both out
// parameters must point to a bool; they are cleared first, so they can be read after a clipped
// item too.
bool tile_behavior(const ImRect& rect, ImGuiID id, bool* hovered, bool* held, ImGuiButtonFlags flags) {
  *hovered = *held = false;
  if (!ImGui::ItemAdd(rect, id, nullptr, ImGuiItemFlags_Inputable)) return false;
  const bool clicked = ImGui::ButtonBehavior(rect, id, hovered, held, flags);
  ImGui::RenderNavHighlight(rect, id);
  return clicked;
}

// The tile is the last item afterwards, so the caller can ask IsItemHovered, IsItemActive and
// IsItemVisible to paint it. Its position has to be read before the call, because the cursor moves
// on.
bool tile_button(const char* str_id, ImVec2 size, ImGuiButtonFlags flags) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(str_id);
  // As the toolkit's invisible button: a zero size takes the available room.
  size = ImGui::CalcItemSize(size, 0.0f, 0.0f);
  const ImVec2 at = window->DC.CursorPos;
  const ImRect rect(at, ImVec2(at.x + size.x, at.y + size.y));
  ImGui::ItemSize(size);
  bool hovered = false, held = false;
  return tile_behavior(rect, id, &hovered, &held, flags);
}

// Heights up to 22 px get the compact class. The padding here is for one side: at 28 px a label 40
// px wide makes a button of 40 + 2 * 12 = 64 px.
ButtonClass ghost_button_class(float height) {
  return height <= 22.0f ? ButtonClass{11.5f, 8.0f, 6.0f} : ButtonClass{12.5f, 12.0f, 8.0f};
}

// Unlike the ghost class, the padding is the sum of both sides: at 28 px a label 40 px wide makes
// a button of 40 + 28 = 68 px.
ButtonClass accent_button_class(float height) {
  return height <= 22.0f ? ButtonClass{11.5f, 20.0f, 6.0f} : ButtonClass{12.5f, 28.0f, 8.0f};
}

// Follows the shorter side: 32 x 32 gives 17.6, 24 x 24 gives 13.2 and is raised to 14, 40 x 40
// gives 22 and is cut to 18.
float icon_button_icon_size(float width, float height) {
  return std::clamp(0.55f * std::min(width, height), 14.0f, 18.0f);
}

namespace {

// The caller supplies the full width, already including the padding. The padding argument places
// the text only when it is not centred.
bool ghost_impl(std::string_view label, float height, float text_size, float width,
                float rounding, bool centred, float padding) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const Text text = visible_text(label);
  const ImVec2 text_size_px = measure(text, text_size);
  Interaction it = interact(label_id(label), ImVec2(width, height));
  if (!it.visible) return false;

  const bool enabled = area_enabled();
  ImDrawList* draw = window->DrawList;
  ImU32 text_colour;
  if (enabled) {
    // Pressed is tested first, as a held button is usually hovered as well.
    if (it.pressed) {
      draw->AddRectFilled(it.rect.Min, it.rect.Max, kPressedFill, rounding);
    } else if (it.hovered) {
      draw->AddRectFilled(it.rect.Min, it.rect.Max, kGhostHoverFill, rounding);
    }
    draw->AddRect(it.rect.Min, it.rect.Max, kStroke, rounding, 0, 1.0f);
    text_colour = it.pressed || it.hovered ? kText : kMutedText;
  } else {
    draw->AddRect(it.rect.Min, it.rect.Max, kStrokeDisabled, rounding, 0, 1.0f);
    text_colour = kMutedDisabled;
  }
  // Half of the spare height goes above the text: 14 px of text in a 28 px button starts 7 px
  // down.
  const float y = it.rect.Min.y + (height - text_size_px.y) * 0.5f;
  const float x = centred ? it.rect.Min.x + (width - text_size_px.x) * 0.5f : it.rect.Min.x + padding;
  draw_text(draw, text, text_size, ImVec2(x, y), text_colour);
  return it.clicked && enabled;
}

}  // namespace

bool ghost_button(std::string_view label, float height) {
  const ButtonClass cls = ghost_button_class(height);
  const float width = measure(visible_text(label), cls.text_size).x + 2.0f * cls.padding;
  return ghost_impl(label, height, cls.text_size, width, cls.rounding, false, cls.padding);
}

// Must stay the same sum as in ghost_button, so that a row laid out with it in advance fits the
// button drawn.
float ghost_button_width(std::string_view label, float height) {
  const ButtonClass cls = ghost_button_class(height);
  return measure(visible_text(label), cls.text_size).x + 2.0f * cls.padding;
}

// Differs from ghost_button at 28 px in the rounding, 6 instead of 8; with 24 px of spare width
// the centred text also starts 12 px in.
bool ghost_button_28(std::string_view label) {
  constexpr float kTextSize = 12.5f;
  const float width = measure(visible_text(label), kTextSize).x + 24.0f;
  return ghost_impl(label, 28.0f, kTextSize, width, 6.0f, true, 12.0f);
}

bool accent_button(std::string_view label, float height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ButtonClass cls = accent_button_class(height);
  const Text text = visible_text(label);
  const ImVec2 text_size = measure(text, cls.text_size);
  const float width = text_size.x + cls.padding;
  Interaction it = interact(label_id(label), ImVec2(width, height));
  if (!it.visible) return false;

  const bool enabled = area_enabled();
  // Disabled goes first and overrides the rest. Only the fill fades; the text keeps its colour.
  const ImU32 fill = !enabled    ? kAccentDisabled
                     : it.pressed ? kAccentPressed
                     : it.hovered ? kAccentHovered
                                  : kAccent;
  window->DrawList->AddRectFilled(it.rect.Min, it.rect.Max, fill, cls.rounding);
  draw_text(window->DrawList, text, cls.text_size,
            ImVec2(it.rect.Min.x + (width - text_size.x) * 0.5f,
                   it.rect.Min.y + (height - text_size.y) * 0.5f),
            kTextOnAccent);
  return it.clicked && enabled;
}

bool accent_button_28(std::string_view label) {
  return accent_button(label, 28.0f);
}

bool icon_button(char32_t icon, std::string_view tooltip, float width, float height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  std::string glyph;
  // The toolkit takes text as UTF-8, so the code point is encoded before it is measured and drawn.
  utf8_append(glyph, icon);
  // The id comes from the icon and the tooltip together: buttons with one tooltip but different
  // icons stay apart, and so do those without a tooltip. A button whose icon or tooltip changes
  // gets a new id and loses the keyboard focus. The scope is popped at once, since the finished id
  // is passed on.
  ImGui::PushID(static_cast<int>(icon));
  const ImGuiID id = label_id(tooltip);
  ImGui::PopID();
  Interaction it = interact(id, ImVec2(width, height));
  if (!it.visible) return false;

  const bool enabled = area_enabled();
  constexpr float kRounding = 8.0f;
  ImDrawList* draw = window->DrawList;
  ImU32 icon_colour;
  if (enabled) {
    const ImU32 fill = it.pressed ? kPressedFill : it.hovered ? kIconHoverFill : kIconRestFill;
    draw->AddRectFilled(it.rect.Min, it.rect.Max, fill, kRounding);
    draw->AddRect(it.rect.Min, it.rect.Max, kStroke, kRounding, 0, 1.0f);
    // Follows the hover alone: a button still held with the pointer moved off it shows the pressed
    // fill and a muted icon.
    icon_colour = it.hovered ? kAccent : kMutedText;
  } else {
    draw->AddRect(it.rect.Min, it.rect.Max, kStrokeDisabled, kRounding, 0, 1.0f);
    icon_colour = kIconDisabled;
  }
  const float size = icon_button_icon_size(width, height);
  ImFont* font = fonts::family_font(fonts::kLucide, size);
  if (!font) font = ImGui::GetFont();
  // Measured with the font that draws it, so the icon is centred with the fallback font too.
  const ImVec2 glyph_size = font->CalcTextSizeA(size, FLT_MAX, 0.0f, glyph.data(), glyph.data() + glyph.size());
  draw->AddText(font, size,
                ImVec2(it.rect.Min.x + (width - glyph_size.x) * 0.5f,
                       it.rect.Min.y + (height - glyph_size.y) * 0.5f),
                icon_colour, glyph.data(), glyph.data() + glyph.size());
  if (it.hovered && !tooltip.empty()) {
    const Text tip = visible_text(tooltip);
    // The text goes in as an argument with its length: a percent sign in it is not read as a
    // format, and no terminator is needed.
    ImGui::SetTooltip("%.*s", static_cast<int>(tip.end - tip.begin), tip.begin);
  }
  return it.clicked && enabled;
}

bool danger_button(std::string_view label) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  constexpr float kTextSize = 12.5f;
  constexpr float kHeight = 28.0f;
  const Text text = visible_text(label);
  const ImVec2 text_size = measure(text, kTextSize);
  // Fills the row, but does not shrink below its label: with 60 px available and 80 px of text it
  // is 80 + 24 = 104 px wide and runs past the edge.
  const float width = std::max(ImGui::GetContentRegionAvail().x, text_size.x + 24.0f);
  Interaction it = interact(label_id(label), ImVec2(width, kHeight));
  if (!it.visible) return false;

  // No disabled look: inside a disabled area it keeps its colours and hover, and reports no click.
  const bool enabled = area_enabled();
  // The toolkit reports no hover for a disabled item, so the pointer is tested against the
  // rectangle by hand. The window comparison keeps the button from lighting up beneath another
  // window.
  const bool hovered = enabled ? it.hovered
                               : ImGui::IsMouseHoveringRect(it.rect.Min, it.rect.Max) &&
                                     GImGui->HoveredWindow == window;
  ImU32 stroke = kDangerRestStroke;
  ImU32 text_colour = kDanger;
  ImDrawList* draw = window->DrawList;
  constexpr float kRounding = 8.0f;
  if (it.pressed) {
    draw->AddRectFilled(it.rect.Min, it.rect.Max, kDangerPressedFill, kRounding);
    stroke = kDangerPressed;
    text_colour = kDangerPressedText;
  } else if (hovered) {
    draw->AddRectFilled(it.rect.Min, it.rect.Max, kDangerHoverFill, kRounding);
    stroke = kDangerHovered;
    text_colour = kDangerHovered;
  }
  draw->AddRect(it.rect.Min, it.rect.Max, stroke, kRounding, 0, 1.0f);
  draw_text(draw, text, kTextSize,
            ImVec2(it.rect.Min.x + (width - text_size.x) * 0.5f,
                   it.rect.Min.y + (kHeight - text_size.y) * 0.5f),
            text_colour);
  // interact sets the hand in an enabled area only; this covers the disabled one.
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return it.clicked && enabled;
}

// Title and subtitle are drawn whole, "##" included, and wrap within the card, whose height grows
// with them.
void card_frame(std::string_view title, std::string_view subtitle) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  constexpr float kMargin = 16.0f;
  constexpr float kGap = 6.0f;
  constexpr float kTitleSize = 15.0f;
  constexpr float kSubtitleSize = 13.0f;
  constexpr float kRounding = 12.0f;

  const float width = std::max(ImGui::GetContentRegionAvail().x, 2.0f * kMargin);
  // Kept at 1 or more, because a wrap width of 0 would turn wrapping off. At the smallest card
  // width, 32 px, the margins leave exactly 0.
  const float wrap = std::max(width - 2.0f * kMargin, 1.0f);
  const Text title_text{title.data(), title.data() + title.size()};
  const Text subtitle_text{subtitle.data(), subtitle.data() + subtitle.size()};
  ImFont* title_font = text_font(kTitleSize);
  ImFont* subtitle_font = text_font(kSubtitleSize);
  const float title_h =
      title_font->CalcTextSizeA(kTitleSize, FLT_MAX, wrap, title_text.begin, title_text.end).y;
  const float subtitle_h =
      subtitle_font->CalcTextSizeA(kSubtitleSize, FLT_MAX, wrap, subtitle_text.begin, subtitle_text.end).y;
  // With one line each of 15 and 13 px the card is 16 + 15 + 6 + 13 + 16 = 66 px high.
  const ImVec2 size(width, kMargin + title_h + kGap + subtitle_h + kMargin);

  const ImRect rect(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  ImGui::ItemSize(size);
  // Id 0 makes it an item for layout and clipping without any interaction.
  if (!ImGui::ItemAdd(rect, 0)) return;
  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(rect.Min, rect.Max, kCard, kRounding);
  draw->AddRect(rect.Min, rect.Max, kStroke, kRounding, 0, 1.0f);
  const ImVec2 title_pos(rect.Min.x + kMargin, rect.Min.y + kMargin);
  // Drawn with the wrap width it was measured with; another one could break the lines differently
  // and overrun the reserved height.
  draw->AddText(title_font, kTitleSize, title_pos, kText, title_text.begin, title_text.end, wrap);
  draw->AddText(subtitle_font, kSubtitleSize, ImVec2(title_pos.x, title_pos.y + title_h + kGap),
                kMutedText, subtitle_text.begin, subtitle_text.end, wrap);
}

// The button is always submitted first, then the key is asked about, and only when there was no
// click. A button scrolled out of view still answers Escape; one in a disabled area does not.
bool cancel_button(std::string_view label, float height) {
  const bool clicked = ghost_button(label, height);
  return clicked || (area_enabled() && window_keys::escape_pressed());
}

bool default_button(std::string_view label, float height) {
  const bool clicked = accent_button(label, height);
  // The same rule as in cancel_button: the disabled flag holds back the key as well as the click.
  return clicked || (area_enabled() && window_keys::enter_pressed());
}

}  // namespace wd
