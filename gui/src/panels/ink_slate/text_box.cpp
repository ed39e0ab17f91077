/*
 * Runs in-place text editing on the canvas and the copying of a screen region as a picture. The
 * badge editor looks up the shape under edit in the current artboard, lays a borderless field over
 * it, and writes changed text back to the design after an undo snapshot. The text lives in one
 * buffer between frames, next to a record of which shape last held the focus. Copying spans
 * frames: one step fixes the rectangle and requests a screenshot, a later one cuts, encodes and
 * hands it to a clipboard job.
 */
#include "panels/ink_slate/text_box.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "i18n.hpp"
#include "runner.hpp"
#include "ink_slate/arrange.hpp"
#include "ink_slate/arrange_board.hpp"
#include "ink_slate/icon_export.hpp"
#include "ink_slate/model.hpp"
#include "panels/ink_slate/frame.hpp"
#include "wd/clipboard.hpp"
#include "wd/screenshot.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;

namespace {

using ink_slate::kModule;
using ink_slate::key;

ImU32 colour_u32(Rgba c) { return IM_COL32(c[0], c[1], c[2], c[3]); }

// The text under edit between frames: the field owns it while the same shape is edited.
struct EditBuffer {
  // Tells whose text the buffer holds; a different id under edit makes the editor refill it from
  // that shape.
  std::string shape_id;
  std::string text;
};
EditBuffer& edit_buffer() {
  static EditBuffer b;
  return b;
}

// The pointer aims into the artboard's own list, so it holds only until that list changes; null
// when no shape has the id.
const ShapeItem* find_shape(const ArtboardItem& ab, const std::string& id) {
  for (const auto& s : ab.shapes)
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace

TextFieldResponse show_text_edit_box(const std::string& id, ShapeKind kind, std::string& buffer, float box_w, float box_h,
                                     float font_size, Rgba colour, float wrap_width, int rows, bool take_focus) {
  TextFieldResponse r;
  ImGui::PushID(id.c_str());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, colour_u32(colour));
  ImGui::BeginChild("##ink_text_area", ImVec2(box_w, box_h), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  const float base = ImGui::GetFontSize();
  ImGui::SetWindowFontScale(base > 0 ? font_size / base : 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  if (take_focus) ImGui::SetKeyboardFocusHere(0);
  if (kind == ShapeKind::Number) {
    const float text_w = ImGui::CalcTextSize(buffer.c_str()).x;
    // Centres the text: with a wrap width of 60 and text 20 wide the field starts at x = 20. Text
    // wider than the wrap width starts at 0.
    ImGui::SetCursorPosX(std::max(0.0f, (wrap_width - text_w) / 2));
    // One font size of spare width leaves room to type on; the field is not allowed past the wrap
    // width.
    ImGui::SetNextItemWidth(std::min(wrap_width, std::max(text_w + font_size, 8.0f)));
    r.changed = ImGui::InputText("##ink_text", &buffer);
  } else {
    const float line = ImGui::GetTextLineHeight();
    r.changed = ImGui::InputTextMultiline("##ink_text", &buffer, ImVec2(wrap_width, line * float(rows) + 4),
                                          ImGuiInputTextFlags_None);
    if (buffer.empty()) {
      const ImVec2 at = ImGui::GetItemRectMin();
      ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 4, at.y + 2), IM_COL32(130, 140, 155, 255),
                                          std::string(tr(key(1032))).c_str());
    }
  }
  // These queries refer to the last item submitted, so they must come right after the field and
  // before the child area ends.
  r.focused = ImGui::IsItemActive() || ImGui::IsItemFocused();
  r.hovered = ImGui::IsItemHovered();
  ImGui::PopStyleVar();
  ImGui::EndChild();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(2);
  ImGui::PopID();
  return r;
}

void run_canvas_text_editor(InkSlatePanelState& state, Vec2 origin, float scale, std::string& status) {
  CanvasState& cs = state.canvas;
  if (!cs.text_edit_id) return;
  auto close = [&] {
    cs.text_edit_id.reset();
    edit_buffer() = {};
  };
  // A drag in progress ends the edit, as does a shape that is gone or is no number badge.
  if (cs.drag_mode != DragMode::None) return close();
  const ArtboardItem* ab = find_current_artboard(state.design.store);
  const ShapeItem* shape = ab ? find_shape(*ab, *cs.text_edit_id) : nullptr;
  if (!shape || shape->kind != ShapeKind::Number) return close();
  const TextEditLayout layout = text_edit_layout(*shape, origin, scale);
  // A hidden layout skips the frame without closing, so the edit and its buffer are still there
  // when the layout shows again.
  if (!layout.shown) return;
  EditBuffer& buf = edit_buffer();
  if (buf.shape_id != shape->id) buf = {shape->id, shape->label_text};

  // The layout cursor is put back after the field, so the overlay does not shift whatever is drawn
  // next.
  const ImVec2 keep = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(layout.field.x, layout.field.y));
  // Whether this shape's field held the focus in the frame just before: a click elsewhere on the
  // canvas takes the focus before the field runs in its frame, and an editor opened later starts
  // afresh.
  static int focus_frame = -2;
  static std::string focus_shape;
  // Focus recorded in frame 100 counts in frame 101 but not in 102. The value -2 can never match,
  // since the frame count is not negative.
  const bool focused_before = focus_frame == ImGui::GetFrameCount() - 1 && focus_shape == shape->id;
  const std::string id = "ink_text_edit:" + shape->id;
  const TextFieldResponse r =
      show_text_edit_box(id, shape->kind, buf.text, layout.field.w, layout.field.h, layout.font_size, layout.colour,
                         layout.width, layout.rows, !ImGui::IsAnyMouseDown() && !focused_before);
  ImGui::SetCursorScreenPos(keep);
  if (r.focused) {
    focus_frame = ImGui::GetFrameCount();
    focus_shape = shape->id;
  }
  if (r.changed) {
    // The snapshot must come before the new text is set, or undo would restore the changed label.
    push_undo(state.commands.history, state.design.store);
    set_shape_label_text(state.design, shape->id, buf.text);
    state.design.dirty = true;
    status = tr_prefixed(nullptr, kModule, key(4063));
  }
  if ((r.focused || focused_before) && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !r.hovered) {
    // Forgetting the focus frame lets the same shape, if reopened in the very next frame, ask for
    // the keyboard again.
    focus_frame = -2;
    close();
  }
}

void run_copy_capture(InkSlatePanelState& state, Vec2 origin, float scale, const Box& canvas_rect, std::string& status) {
  CanvasState& cs = state.canvas;
  // A rectangle already set means a screenshot is pending, so the request is not started twice.
  if (!cs.copy_requested || cs.capture_rect) return;
  if (begin_copy_capture(cs, state.design, origin, scale, canvas_rect, status, current_lang())) {
    screenshot::request();
    request_repaint_after(0.0);
  }
}

bool finish_copy_capture(InkSlatePanelState& state, InkServices& services, std::string& status) {
  CanvasState& cs = state.canvas;
  if (!cs.capture_rect) return false;
  auto picture = screenshot::take();
  if (!picture) return false;
  // Copied out before the reset. Request and rectangle are cleared before anything can fail, so a
  // failed crop or encoding is not tried again each frame.
  const Box r = *cs.capture_rect;
  cs.capture_rect.reset();
  cs.copy_requested = false;
  const screenshot::Picture part = screenshot::crop(*picture, r.x, r.y, r.w, r.h);
  if (part.width <= 0 || part.height <= 0) {
    status = tr_prefixed(nullptr, kModule, key(4064));
    return true;
  }
  RgbaImage image(std::uint32_t(part.width), std::uint32_t(part.height));
  image.pixels = part.rgba;
  auto png = encode_png(image);
  if (!png) {
    status = tr_prefixed(nullptr, kModule, key(3616));
    return true;
  }
  std::size_t count = 0;
  if (const ArtboardItem* ab = find_current_artboard(state.design.store)) count = selected_visible_shapes(*ab).size();
  // The success message is kept with the job instead of going to the status, because the copy has
  // only been started here.
  state.commands.copy_done = tr_prefixed_fmt(nullptr, kModule, key(3615),
                                             {std::to_string(count), std::to_string(part.width), std::to_string(part.height)});
  state.commands.copy_job = clipboard::copy_png(services.runner, std::move(*png));
  return true;
}

}  // namespace wd::panels::ink
