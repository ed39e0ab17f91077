/*
 * Shows the visible modules as rows and reorders them by drag. A frame runs in steps: every row's
 * button is placed and its press or release noted, a finished drag is applied to the list, and the
 * rows are then painted in the final order. The drag lives in the caller's ModulePickerState
 * between frames: a press sets the source, the pointer updates the slot each frame, and a release
 * uses the slot stored by the frame before.
 */
#include "shell/module_picker.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <vector>

#include "palette.hpp"
#include "wd/paint.hpp"

namespace wd::shell {

namespace {

constexpr char32_t kGripVertical = 0xE0EB;
constexpr float kPickerWidth = 532.0f;
constexpr float kRowHeight = 40.0f;
constexpr float kSticky = 6.0f;

// What the layout loop learned of one row position, kept for the painting loop. It belongs to the
// position and not to the module: after a move, records[k] is painted with the module now at k.
struct RowRecord {
  ImRect rect;
  bool hovered = false;
  bool drag_started = false;
  bool drag_stopped = false;
};

}  // namespace

void apply_pending_move(ModuleList& rows, std::size_t from, std::size_t to) {
  std::size_t n = rows.size();
  // `to` may equal n, the gap below the last row, while `from` may not. An empty list also returns
  // here, as any `from` is >= 0.
  if (from >= n || to > n || to == from || to == from + 1) return;
  ActiveView moved = rows[from];
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(from));
  // Slots are counted with the row still in place, so erasing it shifts the later ones by one. In
  // [A, B, C, D], moving row 0 to slot 3 erases A, inserts at 2 and gives [B, C, A, D].
  if (from < to) --to;
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(to), moved);
}

std::size_t choose_drop_slot(std::span<const float> row_tops, float last_bottom, float y,
                             std::optional<std::size_t> current) {
  std::size_t n = row_tops.size();
  std::size_t best = 0;
  float best_distance = INFINITY;
  for (std::size_t k = 0; k < n; ++k) {
    float d = std::abs(y - row_tops[k]);
    if (d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  float end_distance = std::abs(y - last_bottom);
  if (end_distance < best_distance) {
    best = n;
    best_distance = end_distance;
  }
  if (current) {
    // Stays empty for a current slot beyond n, which is then ignored in favour of the best one.
    std::optional<float> current_distance;
    if (*current < n) current_distance = std::abs(y - row_tops[*current]);
    else if (*current == n) current_distance = end_distance;
    // The margin stops the slot from flickering when the pointer rests halfway between two. With
    // tops 0 and 40, last bottom 80 and slot 0 current, y = 22 compares 22 with 18 + 6 and keeps
    // slot 0; y = 24 compares 24 with 16 + 6 and takes slot 1.
    if (current_distance && *current_distance <= best_distance + kSticky) return *current;
  }
  return best;
}

void show_module_picker(ModuleList& working, AppLocale lang, ModulePickerState& state) {
  using namespace palette;
  ImGui::PushID("module_picker");
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float width = kPickerWidth;

  ModuleList rows = visible_rail_modules(working);
  if (rows.empty()) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, 40.0f));
    paint::text_centred(draw, ImVec2(pos.x + width * 0.5f, pos.y + 20.0f), kMutedText, lookup_text(lang, TextKey::select_at_least_one_module), 12.0f);
    ImGui::PopID();
    return;
  }
  // The caller's list takes over the order as shown, even without a drag, so that row numbers and
  // list positions agree.
  working = rows;

  // Lay out every row first; painting follows once the order is final.
  std::vector<RowRecord> records(rows.size());
  std::optional<std::pair<std::size_t, std::size_t>> pending;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ImGui::PushID(static_cast<int>(k));
    ImVec2 pos = window->DC.CursorPos;
    RowRecord& rec = records[k];
    rec.rect = ImRect(pos, ImVec2(pos.x + width, pos.y + kRowHeight));
    ImGui::InvisibleButton("row", ImVec2(width, kRowHeight));
    // Without this flag the row held by the mouse would keep the others from reporting hover
    // during a drag.
    rec.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    rec.drag_started = ImGui::IsItemActivated();
    rec.drag_stopped = ImGui::IsItemDeactivated();
    ImGui::PopID();
    if (rec.drag_started) {
      state.drag_source = k;
      // A press alone starts a drag. Released within the same row, the slot is k or k + 1, and
      // apply_pending_move leaves the list alone for both.
      state.drop_slot = k;
    }
    if (rec.drag_stopped && state.drag_source == k) {
      if (state.drop_slot) pending = std::make_pair(k, *state.drop_slot);
      state.drag_source.reset();
      state.drop_slot.reset();
    }
  }
  if (pending) {
    apply_pending_move(rows, pending->first, pending->second);
    working = rows;
  }

  if (state.drag_source) {
    const ImGuiIO& io = ImGui::GetIO();
    std::optional<float> y;
    // While the pointer has no valid position, the last slot stands.
    if (ImGui::IsMousePosValid(&io.MousePos)) y = io.MousePos.y;
    if (y) {
      std::vector<float> tops;
      for (const auto& r : records) tops.push_back(r.rect.Min.y);
      state.drop_slot = choose_drop_slot(tops, records.back().rect.Max.y, *y, state.drop_slot);
    }
  } else {
    state.drop_slot.reset();
  }

  const bool dragging = state.drag_source.has_value();
  const ImU32 hover_fill = with_alpha(kSelectedRow, 140);
  const ImU32 source_fill = with_alpha(kSelectedRow, 89);
  for (std::size_t k = 0; k < records.size(); ++k) {
    const RowRecord& rec = records[k];
    if (!ImGui::IsRectVisible(rec.rect.Min, rec.rect.Max)) continue;
    ActiveView m = rows[k];
    bool is_source = state.drag_source == k;
    if (is_source) draw->AddRectFilled(rec.rect.Min, rec.rect.Max, source_fill, 8.0f);
    else if (rec.hovered) draw->AddRectFilled(rec.rect.Min, rec.rect.Max, hover_fill, 8.0f);
    if (is_source)
      draw->AddRect(ImVec2(rec.rect.Min.x + 0.5f, rec.rect.Min.y + 0.5f),
                    ImVec2(rec.rect.Max.x - 0.5f, rec.rect.Max.y - 0.5f), kAccent, 8.0f, 0, 1.0f);
    float cy = (rec.rect.Min.y + rec.rect.Max.y) * 0.5f;
    paint::icon_centred(draw, ImVec2(rec.rect.Min.x + 14.0f, cy), kMutedText, kGripVertical, 14.0f);
    paint::icon_centred(draw, ImVec2(rec.rect.Min.x + 36.0f, cy), kAccent, module_icon_codepoint(m), 16.0f);
    paint::text_left_centred(draw, rec.rect.Min.x + 54.0f, cy, kText, module_display_name(m), 13.0f);
    if (dragging && state.drop_slot == k)
      draw->AddRectFilled(ImVec2(rec.rect.Min.x + 4.0f, rec.rect.Min.y), ImVec2(rec.rect.Max.x - 4.0f, rec.rect.Min.y + 2.0f),
                          kAccent);
    if (!dragging && rec.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (is_source) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  }
  // The end slot has no row below it to carry the marker, so the line goes under the last row. The
  // early return for an empty list makes back() valid here.
  if (dragging && state.drop_slot && *state.drop_slot >= records.size()) {
    const ImRect& last = records.back().rect;
    draw->AddRectFilled(ImVec2(last.Min.x + 4.0f, last.Max.y), ImVec2(last.Max.x - 4.0f, last.Max.y + 2.0f), kAccent);
  }
  ImGui::PopID();
}

}  // namespace wd::shell
