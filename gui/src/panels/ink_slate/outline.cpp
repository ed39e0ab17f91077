/*
 * Paints the rows of an artboard's shape list that are in view and turns input on them into
 * requests. The tree function walks the shapes from last to first and hands each visible one to
 * the row function, which places its hit areas, paints over them and then settles what the user
 * asked for. Shapes are only read here; changes to visibility, lock, name and order leave through
 * the request object. A name edit in progress lives in the panel state because it has to outlast
 * the frame.
 */
#include "panels/ink_slate/outline.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "i18n.hpp"
#include "ink_slate/arrange.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "palette.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/painter.hpp"
#include "panels/ink_slate/side_cache.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;
using K = TextKey;

namespace {

constexpr char32_t kGrip = 0xE0EB, kEye = 0xE0BA, kEyeOff = 0xE0BB, kLock = 0xE10B, kLockOpen = 0xE10C;
constexpr ImU32 kMatchedOutline = IM_COL32(220, 140, 60, 255);
constexpr ImU32 kMatchedName = IM_COL32(220, 160, 90, 255);
constexpr const char* kPayload = "ink_outline_row";

TextKey kind_word(ShapeKind kind) {
  switch (kind) {
    case ShapeKind::Rect: return K::rect;
    case ShapeKind::Ellipse: return K::ellipse;
    case ShapeKind::Polygon: return K::polygon;
    case ShapeKind::Image: return K::image_742;
    case ShapeKind::CurveArrow: return K::curve_arrow;
    case ShapeKind::Number: return K::step;
    default: return K::text_box;
  }
}

// The box a thumbnail frames: turned boxes by their corners, everything else by x, y, w, h with
// negative sizes measured from the other edge; sides at least 1.
Box thumbnail_bounds(const ShapeItem& s) {
  const bool turns = s.kind == ShapeKind::Rect || s.kind == ShapeKind::Ellipse || s.kind == ShapeKind::Image ||
                     s.kind == ShapeKind::Number || s.kind == ShapeKind::TextBox;
  Box b;
  if (turns && std::fabs(s.rotation) > 0.000001f) {
    const auto c = compute_shape_corners(s);
    float x0 = c[0].x, y0 = c[0].y, x1 = c[0].x, y1 = c[0].y;
    for (const auto& p : c) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    b = {x0, y0, x1 - x0, y1 - y0};
  } else {
    // With x = 100 and w = -30 the box starts at 70 and is 30 wide.
    b = {s.w < 0 ? s.x + s.w : s.x, s.h < 0 ? s.y + s.h : s.y, std::fabs(s.w), std::fabs(s.h)};
  }
  // The thumbnail scale divides by these sides, so a flat shape with h = 0 counts as 1 high and
  // the scale stays finite.
  b.w = std::max(b.w, 1.0f);
  b.h = std::max(b.h, 1.0f);
  return b;
}

void paint_thumbnail(ImDrawList* draw, const ShapeItem& s, const ImRect& box, float ppi, const CanvasState& cs,
                     InkServices& sv) {
  paint_preview_backdrop(draw, box.Min, box.Max, 3);
  draw->AddRect(ImVec2(box.Min.x - 0.5f, box.Min.y - 0.5f), ImVec2(box.Max.x + 0.5f, box.Max.y + 0.5f), palette::kStroke, 3);
  const Box b = thumbnail_bounds(s);
  // The smaller ratio wins so that both sides fit: a 340 x 170 shape gets min(0.1, 0.2) = 0.1 and
  // is painted 34 x 17. In the 44-point box show_row passes, that leaves a margin of 5 left and
  // right.
  const float scale = std::max(std::min(34 / b.w, 34 / b.h), 0.0001f);
  const float cx = (box.Min.x + box.Max.x) / 2, cy = (box.Min.y + box.Max.y) / 2;
  const ImVec2 origin(cx - b.w * scale / 2, cy - b.h * scale / 2);
  PaintOptions o;
  o.ppi = ppi;
  o.unit = cs.display_unit;
  o.placement = {cs.view_flags.width_bottom, cs.view_flags.height_right, cs.view_flags.height_clockwise, cs.view_flags.inside};
  // Image shapes show their own picture, other kinds the one of their fill. Without a path, a
  // texture store or a texture, o.picture keeps its default.
  const auto& file = s.kind == ShapeKind::Image ? s.image_path : s.fill_image_path;
  if (file && sv.textures)
    if (auto tex = sv.textures->file(*file)) o.picture = tex->id;
  draw->PushClipRect(box.Min, box.Max, true);
  // Kept under an id of its own: under the shape's id the thumbnail's zoom and the canvas's took
  // turns in the one kept painting, and each frame built the shape again for both (a stroke of
  // thousands of nodes then held every frame).
  ShapeItem thumb = s;
  // An empty id gets no suffix; otherwise the thumbnails of all shapes without an id would share
  // the id "#thumbnail".
  if (!thumb.id.empty()) thumb.id += "#thumbnail";
  paint_shape(draw, thumb, thumbnail_to_screen({b.x, b.y}, scale, origin), o);
  draw->PopClipRect();
}

// One row; `before` tells where a drop over it goes.
void show_row(const ShapeItem& s, const std::unordered_set<std::string_view>& matched,
              const std::unordered_set<std::string_view>& selected_ids, InkSlatePanelState& state, InkServices& sv,
              OutlineRequests& req) {
  OutlineRenameState& rename = state.outline_rename;
  const CanvasState& cs = state.canvas;
  const float ppi = std::clamp(cs.units_ppi, 36.0f, 600.0f);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 80.0f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const float x0 = p0.x, y0 = p0.y, x1 = x0 + width, y1 = y0 + kOutlineRowHeight, cy = (y0 + y1) / 2;
  ImGui::PushID(s.id.c_str());
  // The hit areas are submitted before anything is painted, because their hover and drag state
  // picks the colours used below.
  ImGui::SetCursorScreenPos(ImVec2(x0 + 2, y0));
  ImGui::InvisibleButton("outline_grip", ImVec2(22, kOutlineRowHeight));
  const bool grip_hovered = ImGui::IsItemHovered(), grip_clicked = ImGui::IsItemClicked();
  bool grip_dragged = false;
  if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
    // The toolkit copies these bytes. The id goes in without a terminator, so the reading side has
    // to use DataSize.
    ImGui::SetDragDropPayload(kPayload, s.id.data(), s.id.size());
    grip_dragged = true;
    ImGui::EndDragDropSource();
  }
  ImGui::SetCursorScreenPos(ImVec2(x0 + 24, y0));
  // The body takes what the grip side (24) and the buttons (56) leave. At the minimum row width of
  // 80 that is 0, and the toolkit does not accept a button of zero width, hence the floor of 1.
  ImGui::InvisibleButton("outline_body", ImVec2(std::max(x1 - 56 - (x0 + 24), 1.0f), kOutlineRowHeight));
  const bool body_clicked = ImGui::IsItemClicked(), body_double = body_clicked && ImGui::IsMouseDoubleClicked(0);
  ImGui::SetCursorScreenPos(ImVec2(x1 - 55, cy - 12));
  ImGui::InvisibleButton("outline_eye", ImVec2(24, 24));
  const bool eye_hovered = ImGui::IsItemHovered(), eye_clicked = ImGui::IsItemClicked();
  if (eye_hovered) ImGui::SetTooltip("%s", tr(s.visible ? K::hide_on_artboard : K::show_on_artboard).data());
  ImGui::SetCursorScreenPos(ImVec2(x1 - 27, cy - 12));
  ImGui::InvisibleButton("outline_lock", ImVec2(24, 24));
  const bool lock_hovered = ImGui::IsItemHovered(), lock_clicked = ImGui::IsItemClicked();
  if (lock_hovered) ImGui::SetTooltip("%s", tr(s.locked ? K::unlock : K::lock_no_move_resize_path).data());
  if (grip_dragged) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  else if (grip_hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  const bool selected = selected_ids.count(s.id) > 0, is_matched = matched.count(s.id) > 0;
  const bool renaming = rename.renaming_id && *rename.renaming_id == s.id;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(ImVec2(x0, y0), ImVec2(x1, y1), true);
  if (selected) draw->AddRect(ImVec2(x0 + 0.5f, y0 + 0.5f), ImVec2(x1 - 0.5f, y1 - 0.5f), palette::kAccent, 4);
  else if (is_matched) draw->AddRect(ImVec2(x0 + 0.5f, y0 + 0.5f), ImVec2(x1 - 0.5f, y1 - 0.5f), kMatchedOutline, 4);
  paint::icon_centred(draw, ImVec2(x0 + 13, cy),
                      grip_dragged ? palette::kAccent : grip_hovered ? palette::kText : palette::kMutedText, kGrip, 16);
  paint_thumbnail(draw, s, ImRect(x0 + 26, cy - 22, x0 + 70, cy + 22), ppi, cs, sv);
  const ImRect text_clip(x0 + 77, y0, x1 - 58, y1);
  if (!renaming) {
    // Hidden beats selected and selected beats matched, so a hidden, selected shape has a muted
    // name inside an accent frame.
    const ImU32 name_colour = !s.visible ? palette::kMutedText
                              : selected ? palette::kAccent
                              : is_matched ? kMatchedName
                                           : palette::kText;
    paint::text(draw, ImVec2(x0 + 78, cy - 2 - 14), name_colour, s.name, 12, &text_clip);
  }
  const std::string kind_line = std::string(lookup_text(AppLocale::En, kind_word(s.kind))) + " · A=" +
                                format_area(ppi, cs.display_unit, compute_shape_area(s));
  paint::text(draw, ImVec2(x0 + 78, cy + 2), palette::kMutedText, kind_line, 11, &text_clip);
  paint::icon_centred(draw, ImVec2(x1 - 43, cy), s.visible || eye_hovered ? palette::kAccent : palette::kMutedText,
                      s.visible ? kEye : kEyeOff, 15);
  paint::icon_centred(draw, ImVec2(x1 - 15, cy), s.locked || lock_hovered ? palette::kAccent : palette::kMutedText,
                      s.locked ? kLock : kLockOpen, 15);

  // A drop over this row: above its middle in front of it, from the middle down behind it.
  const ImGuiPayload* payload = ImGui::GetDragDropPayload();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // While a grip is held the toolkit reports no hover for other items, so the row under the drag
  // is found by its rectangle.
  const bool inside = ImGui::IsMouseHoveringRect(ImVec2(x0, y0), ImVec2(x1, y1), false);
  const bool before = !ImGui::IsMousePosValid(&mouse) || mouse.y < cy;
  std::string dragged;
  if (payload && payload->IsDataType(kPayload)) dragged.assign(static_cast<const char*>(payload->Data), payload->DataSize);
  if (inside && payload && dragged != s.id) {
    const float y = before ? y0 + 1 : y1 - 1;
    draw->AddLine(ImVec2(x0, y), ImVec2(x1, y), palette::kAccent, 2);
  }
  draw->PopClipRect();

  // The rename field, over the name; it takes no room in the layout.
  std::optional<std::string> committed;
  if (renaming) {
    const float wr = std::max((x1 - 60) - (x0 + 78), 24.0f);
    ImGui::SetCursorScreenPos(ImVec2(x0 + 78, cy - 18));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, palette::kText);
    ImGui::PushFont(paint::text_font(12));
    ImGui::SetNextItemWidth(wr);
    // Focus goes to the next widget submitted, so this stands right before the field. The flag
    // works once; asking every frame would keep pulling focus back to the field.
    if (rename.focus_pending) {
      ImGui::SetKeyboardFocusHere();
      rename.focus_pending = false;
    }
    ImGui::PushID("outline_rename");
    ImGui::InputText("##name", &rename.buffer);
    // This speaks of the last item, so it is read right after the field. It is true only once the
    // field has been active, so waiting for focus does not end the edit.
    const bool lost_focus = ImGui::IsItemDeactivated();
    ImGui::PopID();
    ImGui::PopFont();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    // Escape is tested first because it also deactivates the field; in the other order lost_focus
    // would commit the text the user wanted to drop.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
      rename.renaming_id.reset();
      rename.buffer.clear();
    } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
               ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false) || lost_focus) {
      rename.renaming_id.reset();
      committed = std::move(rename.buffer);
      rename.buffer.clear();
    }
  }
  ImGui::PopID();
  // Back to the row's corner, so that the Dummy alone decides how much layout room the row takes,
  // whatever was placed above.
  ImGui::SetCursorScreenPos(ImVec2(x0, y0));
  ImGui::Dummy(ImVec2(width, kOutlineRowHeight));

  // The row's one request of this frame.
  if (inside && ImGui::IsMouseReleased(ImGuiMouseButton_Left) && payload && payload->IsDataType(kPayload) &&
      dragged != s.id) {
    // Carries the moved shape, the row it was dropped on and the side. Clearing the drag ends it
    // at once, so no later row of this frame takes the same drop.
    req.drop_reorder = OutlineDrop{dragged, s.id, before};
    ImGui::ClearDragDrop();
  } else if (eye_clicked) {
    req.toggle_visible = s.id;
  } else if (lock_clicked) {
    req.toggle_locked = s.id;
  } else if (committed) {
    req.rename_commit = OutlineRename{s.id, std::move(*committed)};
  } else if (body_double) {
    rename.renaming_id = s.id;
    rename.buffer = s.name;
    rename.focus_pending = true;
    req.row_click = s.id;
  } else if (renaming) {
  } else if (body_clicked || (grip_clicked && !grip_dragged)) {
    // Not reached while the row is being renamed, since the empty branch above swallows those
    // clicks. A press on the grip picks the row too unless it has become a drag.
    req.row_click = s.id;
  }
}

}  // namespace

void show_outline_tree(const ArtboardItem& ab, const std::unordered_set<std::string_view>& matched,
                       InkSlatePanelState& state, InkServices& sv, OutlineRequests& req) {
  if (ab.shapes.empty()) return;
  ImGui::PushStyleColor(ImGuiCol_Button, 0);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, 0);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, 0);
  const int n = static_cast<int>(ab.shapes.size());
  const auto& selected = side_pane_cache().selected(ab);
  ImGuiListClipper clipper;
  // The clipper places rows by multiplying this height, so it must equal what one row advances the
  // cursor by: the Dummy's height plus the item spacing. A spacing of 4 gives 54 a row.
  clipper.Begin(n, kOutlineRowHeight + ImGui::GetStyle().ItemSpacing.y);
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      // Turns the storage order round: with n = 3, row 0 shows shapes[2] and row 2 shows
      // shapes[0].
      const ShapeItem& s = ab.shapes[static_cast<std::size_t>(n - 1 - i)];
      show_row(s, matched, selected, state, sv, req);
    }
  clipper.End();
  ImGui::PopStyleColor(3);
}

}  // namespace wd::panels::ink
