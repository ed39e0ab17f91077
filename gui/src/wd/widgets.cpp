/*
 * Draws the shared controls (button, pill, spinner, age label) straight through the toolkit's
 * internal layout calls, and asks for further frames where a window at rest would otherwise show a
 * stale state. Each control that takes room reserves its rectangle at the cursor, registers it,
 * then paints, in that order. The width functions repeat the sizes the controls use, so that
 * callers can plan a row before drawing it. The settling functions compare what the current frame
 * laid out with what the toolkit measured earlier, and share a per-window limit on how many frames
 * they may ask for.
 */
#include "wd/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "repaint.hpp"
#include "wd/paint.hpp"
#include "workspace/age.hpp"

namespace wd {

using namespace palette;

namespace {

// The shown part of a label: text after "##" only makes the id unique, as in the toolkit's own
// widgets.
std::string_view visible(std::string_view label) {
  const auto hashes = label.find("##");
  // "Save##row3" shows "Save"; a label that starts with "##" shows nothing but still has an id.
  return hashes == std::string_view::npos ? label : label.substr(0, hashes);
}

// Asks for the next frame so that window `w` settles, for at most a few frames in a row: a layout
// that would never settle (content whose height follows its own scroll bar) costs no more.
void ask_settling_frame(const ImGuiWindow* w, std::string_view what) {
  // Kept between frames, one for each pair of purpose and window name, so the two settling checks
  // of a window do not use up each other's frames. The start value of last_frame keeps a first
  // call from counting as a continuation.
  struct Streak {
    int last_frame = -10;
    int frames = 0;
  };
  Streak& streak = mem::memory().get_or_insert<Streak>(mem::make_id(what, std::string_view(w->Name)));
  const int now = ImGui::GetFrameCount();
  // Asking in frames 100 to 103 counts 1 to 4 and repaints each time; frame 104 counts 5 and asks
  // for nothing. One frame without a call starts the count at 1 again.
  streak.frames = streak.last_frame == now - 1 ? streak.frames + 1 : 1;
  streak.last_frame = now;
  if (streak.frames <= 4) request_repaint();
}

}  // namespace

float icon_text_button_width(std::string_view label, bool with_icon) {
  // Has to agree with the size icon_text_button reserves, or rows planned with it wrap at the
  // wrong place.
  return paint::text_width(visible(label), 12.5f) + (with_icon ? 48.0f : 28.0f);
}

void same_line_or_wrap(float next_width, float spacing) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Zero is a real gap of no pixels; only a negative value means the style's spacing.
  const float gap = spacing < 0 ? ImGui::GetStyle().ItemSpacing.x : spacing;
  // The cursor has already moved to the next line, so the end of the last item is read from the
  // previous line's position. Leaving out SameLine is therefore all that wrapping takes.
  const float start = window->DC.CursorPosPrevLine.x + gap;
  if (start + next_width <= ImGui::GetContentRegionMaxAbs().x + 0.5f) ImGui::SameLine(0, gap);
}

void keep_window_on_display() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The far edge is applied first and zero last, which lets the top-left corner win: on a display
  // 800 wide, a window 300 wide at 600 moves to 500, and one 1000 wide gets -200, then 0.
  const ImVec2 pos(std::max(std::min(window->Pos.x, display.x - window->Size.x), 0.0f),
                   std::max(std::min(window->Pos.y, display.y - window->Size.y), 0.0f));
  if (pos.x != window->Pos.x || pos.y != window->Pos.y) ImGui::SetWindowPos(pos);
}

void settle_window_size() {
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  // The extent reached by this frame's items, against ContentSize, which the toolkit measured from
  // the frame before. Half a pixel of difference is taken as rounding.
  const ImVec2 used(w->DC.CursorMaxPos.x - w->DC.CursorStartPos.x, w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y);
  if (std::abs(used.x - w->ContentSize.x) > 0.5f || std::abs(used.y - w->ContentSize.y) > 0.5f)
    ask_settling_frame(w, "wd_settle_size");
}

void settle_scroll_bar() {
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  // With these flags the content does not decide the bar, so there is nothing to settle.
  if (w->Flags & (ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysVerticalScrollbar)) return;
  // As the toolkit decides the bar at the next Begin: the content's whole pixels and padding
  // against the room under the title and menu bars.
  const float content = w->ContentSizeExplicit.y != 0.0f ? w->ContentSizeExplicit.y
                                                         : std::floor(w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y);
  const float needed = content + 2 * w->WindowPadding.y;
  const float room = w->SizeFull.y - w->TitleBarHeight() - w->MenuBarHeight();
  // With room 200, content 190 and padding 8, 206 is needed: a bar must show, and a frame is asked
  // for if it does not yet.
  if ((needed > room) != w->ScrollbarY) ask_settling_frame(w, "wd_settle_bar");
}

bool icon_text_button(std::optional<char32_t> icon, std::string_view label, bool enabled,
                      bool busy, bool active) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float label_size = 12.5f;
  // The id comes from the whole label, so it is kept before the label is cut; two buttons showing
  // the same text stay distinct by their suffix.
  const std::string_view id_text = label;
  label = visible(label);
  const float w = paint::text_width(label, label_size);
  const ImVec2 size(w + (icon ? 48.0f : 28.0f), 28.0f);
  const ImGuiID id = window->GetID(id_text.data(), id_text.data() + id_text.size());
  const ImRect rect(window->DC.CursorPos, window->DC.CursorPos + size);
  // Comes before the early return, so a button scrolled out of view still takes its room and the
  // layout does not shift.
  ImGui::ItemSize(size);
  const bool can_click = enabled && paint::area_enabled();
  if (!ImGui::ItemAdd(rect, id)) return false;
  bool hovered = false, held = false, clicked = false;
  if (can_click) {
    clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held);
  } else {
    hovered = ImGui::ItemHoverable(rect, id);
  }
  ImU32 stroke, label_colour, fill = kCard;
  if (can_click && (held || hovered || active)) {
    stroke = kAccent;
    label_colour = kText;
    fill = kSelectedRow;
  } else if (can_click) {
    stroke = kMutedText;
    label_colour = kMutedText;
  } else {
    stroke = paint::at_factor(kMutedText, 0.55f);
    label_colour = paint::at_factor(kMutedText, 0.55f);
  }
  if (busy) label_colour = paint::at_factor(label_colour, 0.35f);
  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(rect.Min, rect.Max, fill, 8.0f);
  paint::stroke_inside(draw, rect, stroke, 8.0f);
  const ImVec2 centre = rect.GetCenter();
  if (!icon) {
    paint::text_centred(draw, centre, label_colour, label, label_size);
  } else {
    // Icon and label are centred as one group: 14 for the icon, 6 of gap, then the text. A label
    // 60 wide makes a group of 80 in a button of 108, leaving 14 at each side.
    const float x0 = centre.x - (w + 20) / 2;
    paint::icon_centred(draw, ImVec2(x0 + 7, centre.y), label_colour, *icon, 14.0f);
    const ImVec2 ts = paint::text_size(label, label_size);
    paint::text(draw, ImVec2(x0 + 20, centre.y - ts.y / 2), label_colour, label, label_size);
  }
  if (busy) {
    paint_spinner(draw, centre, 14.0f, kAccent);
    request_repaint_after(0);  // keeps turning while shown
  }
  if (can_click && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

float toggle_chip_width(std::string_view label) { return paint::text_width(visible(label), 12.0f) + 24.0f; }

bool toggle_chip(std::string_view label, bool selected) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float height = std::max(ImGui::GetFrameHeight(), 20.0f);
  const std::string_view id_text = label;
  label = visible(label);
  const ImVec2 size(paint::text_width(label, 12.0f) + 24.0f, height);
  const ImGuiID id = window->GetID(id_text.data(), id_text.data() + id_text.size());
  const ImRect rect(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  // A stop of Tab, as the buttons are: from a chip just clicked Tab goes on to the next control.
  if (!ImGui::ItemAdd(rect, id, nullptr, ImGuiItemFlags_Inputable)) return false;
  const bool enabled = paint::area_enabled();
  bool hovered = false, held = false;
  const bool clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held);
  ImGui::RenderNavHighlight(rect, id);
  // Stays empty in a disabled area, where only the outline and text are drawn. The order of the
  // cases ranks the looks: pressed over selected over hovered, so a selected chip does not change
  // under the pointer.
  std::optional<ImU32> fill;
  ImU32 stroke = kStroke, text = kText;
  if (!enabled) {
    stroke = paint::at_factor(kStroke, 0.6f);
    text = paint::at_factor(kMutedText, 0.7f);
  } else if (held) {
    fill = kSelectedRow;
    stroke = paint::at_factor(kAccent, 0.85f);
  } else if (selected) {
    fill = paint::at_factor(kSelectedRow, 0.75f);
    stroke = kAccent;
  } else if (hovered) {
    fill = paint::at_factor(kSelectedRow, 0.55f);
  } else {
    fill = palette::rgba(22, 30, 42);
    text = kMutedText;
  }
  ImDrawList* draw = window->DrawList;
  if (fill) draw->AddRectFilled(rect.Min, rect.Max, *fill, 8.0f);
  paint::stroke_inside(draw, rect, stroke, 8.0f);
  paint::text_centred(draw, rect.GetCenter(), text, label, 12.0f);
  if (enabled && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

// Size 10 gives 1.6 (from 1.4), 14 gives 1.96 and 24 gives 2.8 (from 3.36).
float spinner_stroke_width(float size) { return std::min(2.8f, std::max(1.6f, 0.14f * size)); }

void paint_spinner(ImDrawList* draw, ImVec2 centre, float size, ImU32 colour) {
  const float phase = static_cast<float>(ImGui::GetTime()) * 6.2831853f;
  const float radius = 0.42f * size;
  const float width = ((colour >> IM_COL32_A_SHIFT) & 0xFF) == 0 ? 0.0f : spinner_stroke_width(size);
  // 41 points bound 40 segments of 6.75 degrees each; the polyline is left open, which keeps the
  // quarter gap.
  ImVec2 points[41];
  for (int i = 0; i <= 40; ++i) {
    const float angle = static_cast<float>(i) / 40.0f * 4.712389f + phase;
    points[i] = ImVec2(centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle));
  }
  draw->AddPolyline(points, 41, colour, 0, width);
}

std::string shown_age(std::uint64_t age_seconds, AppLocale lang, bool long_scale) {
  // The delay must come from the same scale as the text below, or the repaint would miss the
  // moment the text changes.
  request_repaint_after(static_cast<double>(long_scale ? workspace::age_text_long_changes_in(age_seconds)
                                                       : workspace::age_text_changes_in(age_seconds)));
  return long_scale ? workspace::format_age_long(age_seconds, lang) : workspace::format_age_seconds(age_seconds, lang);
}

void age_text(std::uint64_t unix_seconds) {
  const std::uint64_t now = unix_now_secs();
  // The subtraction is unsigned: a stored time ahead of the clock, say 1005 at 1000, would wrap to
  // a huge age, so it counts as 0.
  const std::string text = shown_age(now > unix_seconds ? now - unix_seconds : 0, current_lang());
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 size = paint::text_size(text, 12.0f);
  const ImRect rect(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(rect, 0)) return;
  paint::text(window->DrawList, rect.Min, kMutedText, text, 12.0f);
}

}  // namespace wd
