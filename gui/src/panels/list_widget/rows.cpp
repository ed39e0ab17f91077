#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "common/text.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/list_widget/list_parts.hpp"
#include "wd/buttons.hpp"
#include "runner.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"
#include "workspace/age.hpp"

namespace wd::lists {

namespace {

using namespace palette;

constexpr float kPitch = kRowHeight + kRowGap;
constexpr float kDropStrip = 14.0f;
constexpr float kPad = 8.0f;
constexpr float kGlyphCentreX = 14.5f;
constexpr float kNameWithGlyph = 27.0f;
constexpr float kGlyphSize = 13.0f;
constexpr float kRowActionZone = 27.0f;
constexpr float kRounding = 8.0f;
constexpr ImU32 kFailure = rgba(200, 90, 90);
constexpr ImU32 kDimMarker = with_alpha(kMutedText, 115);
constexpr ImU32 kSelectedFill = with_alpha(kSelectedRow, 217);

// The live dot: steady, so that a live capture at rest asks for no frames (a pulse would keep
// the window drawing four times a second while nothing changes).
void paint_live_dot(ImDrawList* draw, ImVec2 centre) { draw->AddCircleFilled(centre, 2.86f, kAccent, 12); }

struct Row {
  ImRect rect;
  std::size_t index = 0;
  ImGuiID id = 0;
  bool hovered = false;
  bool clicked = false;
  bool double_clicked = false;
};

bool any_button_released() {
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
    if (ImGui::IsMouseReleased(b)) return true;
  return false;
}

bool any_button_down() {
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
    if (ImGui::IsMouseDown(b)) return true;
  return false;
}

bool point_in(const ImVec2& p, float left, float top, float right, float bottom) {
  return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
}

}  // namespace

void list_glyph(ImDrawList* draw, ImVec2 centre, ImU32 colour, char32_t code, float size) {
  ImFont* font = fonts::family_font(fonts::kLucide, size);
  if (!font) return;
  std::string text;
  utf8_append(text, code);
  const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(code));
  const float scale = size / font->FontSize;
  ImVec2 offset(0, 0);
  if (g) offset = ImVec2((g->X0 + g->X1) * 0.5f * scale, (g->Y0 + g->Y1) * 0.5f * scale);
  draw->AddText(font, size, ImVec2(centre.x - offset.x, centre.y - offset.y), colour, text.data(),
                text.data() + text.size());
}

void paint_named_list_row(const ImRect& rect, bool is_dragged, bool is_selected, bool is_drop_slot,
                          bool drag_active) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (!window->ClipRect.Overlaps(rect)) return;
  ImDrawList* draw = window->DrawList;
  if (is_dragged) {
    draw->AddRectFilled(rect.Min, rect.Max, kSelectedRow, kRounding);
    draw->AddRect(ImVec2(rect.Min.x + 0.5f, rect.Min.y + 0.5f), ImVec2(rect.Max.x - 0.5f, rect.Max.y - 0.5f),
                  kAccent, kRounding, 0, 1.0f);
  } else if (is_selected && !drag_active) {
    draw->AddRectFilled(rect.Min, rect.Max, kSelectedFill, kRounding);
    draw->AddRect(ImVec2(rect.Min.x + 0.5f, rect.Min.y + 0.5f), ImVec2(rect.Max.x - 0.5f, rect.Max.y - 0.5f),
                  kStroke, kRounding, 0, 1.0f);
  }
  if (is_drop_slot)
    draw->AddLine(ImVec2(rect.Min.x + 4, rect.Min.y + 1), ImVec2(rect.Max.x - 4, rect.Min.y + 1), kAccent, 2.0f);
}

float paint_step_meter(const ImRect& row, bool failed, std::uint8_t done_steps) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const int level = std::min<int>(done_steps, 3);
  const ImU32 colour = failed ? kFailure : kAccent;
  const float right = row.Max.x;
  const float cy = (row.Min.y + row.Max.y) * 0.5f;
  const std::string label = std::to_string(level) + "/3";
  const ImVec2 ts = paint::text_size(label, 10);
  paint::text(draw, ImVec2(right - 29 - 6 - ts.x, cy - ts.y * 0.5f), colour, label, 10);
  for (int i = 0; i < 3; ++i) {
    float x0 = right - 29 + 8.0f * static_cast<float>(i);
    draw->AddRectFilled(ImVec2(x0, cy - 2.5f), ImVec2(x0 + 5, cy + 2.5f), i < level ? colour : kStroke, 1.0f);
  }
  return ts.x + 27;
}

void show_named_list_rows(RowsInputs& in) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGuiIO& io = ImGui::GetIO();
  DragListState& drag = in.state.drag;
  const std::size_t n = in.items.size();
  auto id_at = [&](std::size_t i) { return in.items.id(i); };
  follow_dragged_item(drag, n, id_at);
  // A drag whose release this list did not see (it was switched off or not shown meanwhile) ends
  // without a move instead of waiting for some later release.
  if (drag.dragging && !any_button_down() && !any_button_released()) drag = DragListState{};

  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, kRowGap));
  ImDrawList* draw = window->DrawList;

  // Nothing to show: the empty text, or "No matches" when the filter hid every item.
  if (in.visible.empty()) {
    ImGui::Dummy(ImVec2(width, 6 - kRowGap));
    std::string_view label = n > 0 ? tr(TextKey::no_matches) : in.empty_text;
    // Wrapped at the width that can be seen: a long hint stays readable in a narrow rail, also
    // where the list's own area is wider than the part of it on screen.
    paint::wrapped_label(label, 12, kMutedText, paint::visible_width());
  }

  // First pass: the rows that reach the visible part of the scroll area.
  const std::size_t m = in.visible.size();
  const float x = window->DC.CursorPos.x;
  const float top = window->DC.CursorPos.y;
  const ImRect clip = window->ClipRect;
  auto position_at = [&](float y) { return (y - top) / kPitch; };
  const std::size_t p0 =
      static_cast<std::size_t>(std::clamp(std::floor(position_at(clip.Min.y)), 0.0f, static_cast<float>(m)));
  const std::size_t p1 =
      static_cast<std::size_t>(std::clamp(std::ceil(position_at(clip.Max.y)) + 1, 0.0f, static_cast<float>(m)));
  std::vector<Row> rows;
  rows.reserve(p1 > p0 ? p1 - p0 : 0);
  const float threshold = io.MouseDragThreshold;
  const bool moved_while_pressed = io.MouseDragMaxDistanceSqr[0] >= threshold * threshold;
  if (m > 0) ImGui::SetCursorScreenPos(ImVec2(x, top + static_cast<float>(p0) * kPitch));
  for (std::size_t p = p0; p < p1; ++p) {
    Row row;
    row.index = in.visible[p];
    const float y = top + static_cast<float>(p) * kPitch;
    row.rect = ImRect(x, y, x + width, y + kRowHeight);
    std::string_view item_id = in.items.id(row.index);
    row.id = window->GetID(item_id.data(), item_id.data() + item_id.size());
    ImGui::ItemSize(ImVec2(width, kRowHeight));
    bool held = false;
    // A stop of Tab with the focus ring: Space or Enter takes the row as a click does.
    const bool pressed = tile_behavior(row.rect, row.id, &row.hovered, &held, ImGuiButtonFlags_PressedOnClickRelease);
    if (!ImGui::IsItemVisible()) continue;
    if (held && !drag.dragging && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
      drag.dragging = row.index;
      drag.dragging_id = std::string(item_id);
    }
    if (row.hovered) ImGui::SetMouseCursor(drag.dragging ? ImGuiMouseCursor_ResizeAll : ImGuiMouseCursor_Hand);
    row.double_clicked = row.hovered && io.MouseDoubleClicked[0];
    // A press the pointer dragged is a drag, not a click (a row taken from the keyboard is one).
    row.clicked = pressed && (!moved_while_pressed || !io.MouseReleased[0]);
    rows.push_back(row);
  }
  if (m > 0) {
    ImGui::SetCursorScreenPos(ImVec2(x, top + static_cast<float>(m) * kPitch));
    // Room to drop after the last row while a drag is under way.
    if (drag.dragging) ImGui::Dummy(ImVec2(width, kDropStrip));
    else ImGui::Dummy(ImVec2(width, 0));
  }

  // The drop slot nearest to the pointer.
  if (!drag.dragging) {
    drag.drop_slot.reset();
  } else {
    std::optional<float> pointer_y;
    if (ImGui::IsMousePosValid(&io.MousePos)) pointer_y = io.MousePos.y;
    drag.drop_slot = next_drop_slot(in.visible, RowGeometry{top, kPitch, kRowHeight}, n, pointer_y, drag.drop_slot);
  }

  // Second pass: clicks, then painting.
  const ImVec2 press_pos = io.MouseClickedPos[0];
  for (const Row& row : rows) {
    in.row_rects.push_back(row.rect);
    const RowLook look = in.items.look(row.index);
    const bool has_glyph = look.glyph.has_value();
    const std::string item_id(in.items.id(row.index));
    // The row's action is the pointer's (a row taken from the keyboard is selected).
    const bool action_hit = in.row_icon && has_glyph && row.clicked && !row.double_clicked && io.MouseReleased[0] &&
                            point_in(press_pos, row.rect.Min.x, row.rect.Min.y, row.rect.Min.x + kRowActionZone,
                                     row.rect.Max.y);
    if (row.double_clicked) {
      in.state.double_clicked = true;
      in.selected = item_id;
      in.state.new_open = false;
      in.state.edit_advanced = false;
      in.state.edit_index = row.index;
      in.state.edit_id = item_id;
      in.state.draft = std::string(in.items.name(row.index));
    } else if (action_hit) {
      in.state.row_action_id = item_id;
    } else if (row.clicked) {
      in.state.clicked_id = item_id;
      if (in.selected != item_id) {
        in.selected = item_id;
        in.changed = true;
      }
    }

    const bool is_dragged = drag.dragging == row.index;
    const bool is_selected = in.selected == item_id;
    paint_named_list_row(row.rect, is_dragged, is_selected, drag.drop_slot == row.index, drag.dragging.has_value());
    if (!clip.Overlaps(row.rect)) continue;

    const float cy = (row.rect.Min.y + row.rect.Max.y) * 0.5f;
    // Right-hand content: the step meter or the age text.
    float right_left;
    if (look.meter_steps) {
      right_left = row.rect.Max.x - kPad - paint_step_meter(row.rect, look.meter_failed, *look.meter_steps);
    } else {
      auto created = std::chrono::system_clock::time_point(std::chrono::milliseconds(look.created_ms));
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(in.now - created).count();
      std::string age = shown_age(created > in.now ? 0 : static_cast<std::uint64_t>(seconds), current_lang());
      ImVec2 ts = paint::text_size(age, 11);
      right_left = row.rect.Max.x - kPad - ts.x;
      // The name comes first: an age text that would cut it (wider in some languages) is left out.
      const float name_left = row.rect.Min.x + (look.glyph ? kNameWithGlyph : kPad);
      const float name_room = right_left - (look.extra_glyph ? 22.0f : 0.0f) - 10 - name_left;
      if (paint::text_size(in.items.name(row.index), 12).x <= name_room) {
        paint::text(draw, ImVec2(right_left, cy - ts.y * 0.5f), kMutedText, age, 11);
      } else {
        right_left = row.rect.Max.x - kPad + 10;
      }
    }
    if (look.extra_glyph) {
      ImU32 tone = look.extra_tone == ExtraTone::Accent ? kAccent
                   : look.extra_tone == ExtraTone::Failure ? kFailure
                                                           : kDimMarker;
      list_glyph(draw, ImVec2(right_left - 15, cy), tone, *look.extra_glyph, kGlyphSize);
    }
    const ImU32 name_colour = is_dragged ? kAccent : is_selected ? kText : kMutedText;
    const ImVec2 glyph_centre(row.rect.Min.x + kGlyphCentreX, cy);
    if (has_glyph) {
      if (look.marker == RowMarker::Busy) {
        wd::paint_spinner(draw, glyph_centre, kGlyphSize, kAccent);
      } else if (look.marker == RowMarker::Live) {
        paint_live_dot(draw, glyph_centre);
      } else if (in.row_icon) {
        bool in_zone = ImGui::IsMousePosValid(&io.MousePos) &&
                       point_in(io.MousePos, row.rect.Min.x, row.rect.Min.y, row.rect.Min.x + kRowActionZone,
                                row.rect.Max.y);
        list_glyph(draw, glyph_centre, in_zone ? kDangerHovered : kDanger, *in.row_icon, kGlyphSize);
      } else {
        list_glyph(draw, glyph_centre, name_colour, *look.glyph, kGlyphSize);
      }
    }
    const float name_x = row.rect.Min.x + (has_glyph ? kNameWithGlyph : kPad);
    const float right_edge = right_left - (look.extra_glyph ? 22.0f : 0.0f);
    const float room = std::max(right_edge - 10 - name_x, 20.0f);
    const std::string_view name = in.items.name(row.index);
    const ImVec2 ns = paint::text_size(name, 12);
    ImRect name_clip(name_x, row.rect.Min.y, name_x + std::min(ns.x + 1, room), row.rect.Max.y);
    name_clip.ClipWith(clip);
    const float text_x = look.keep_end && ns.x > room ? name_x + room - ns.x : name_x;
    paint::text(draw, ImVec2(text_x, cy - ns.y * 0.5f), name_colour, name, 12, &name_clip);
    // A name/value item: " = value" right after the name, muted, within the same room.
    if (const auto value = in.items.value(row.index); value && ns.x < room) {
      const std::string tail = " = " + std::string(*value);
      ImRect tail_clip(name_x + ns.x, row.rect.Min.y, name_x + room, row.rect.Max.y);
      tail_clip.ClipWith(clip);
      paint::text(draw, ImVec2(name_x + ns.x, cy - ns.y * 0.5f), kMutedText, tail, 12, &tail_clip);
    }

    if (row.hovered) {
      if (auto hover = in.items.hover(row.index)) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(hover->data(), hover->data() + hover->size());
        ImGui::EndTooltip();
      }
    }
  }

  // The end marker under the last row.
  if (m > 0 && drag.drop_slot == n) {
    const float bottom = top + static_cast<float>(m - 1) * kPitch + kRowHeight;
    draw->AddLine(ImVec2(x + 4, bottom + 3), ImVec2(x + width - 4, bottom + 3), kAccent, 2.0f);
  }

  // The drop: any released button ends the drag; the move is applied when a slot was set.
  if (any_button_released() && (drag.dragging || drag.drop_slot)) {
    if (auto move = take_drop(drag, n, id_at)) {
      std::string moved_id(in.items.id(move->from));
      // An open edit window stays on its item, wherever the move puts it.
      std::optional<std::string> edited;
      if (in.state.edit_index && *in.state.edit_index < n) edited = std::string(in.items.id(*in.state.edit_index));
      if (in.items.move(move->from, move->slot)) {
        in.selected = std::move(moved_id);
        in.changed = true;
        if (edited) {
          for (std::size_t i = 0; i < n; ++i)
            if (in.items.id(i) == *edited) in.state.edit_index = i;
        }
      }
    }
  }
  ImGui::PopStyleVar();
}

}  // namespace wd::lists
