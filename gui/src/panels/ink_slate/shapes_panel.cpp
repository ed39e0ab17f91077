// The Outline tab: the arrange rows for the selection (stacking order, align, distribute,
// mirror), the area filter with its actions, and the shape outline with its requests applied
// after the rows were drawn.
#include <imgui.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "i18n.hpp"
#include "ink_slate/area_filter.hpp"
#include "ink_slate/arrange.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/outline.hpp"
#include "lists/identity.hpp"
#include "palette.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/outline.hpp"
#include "panels/ink_slate/side_cache.hpp"
#include "panels/ink_slate/side_tabs.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;

namespace {

using ink_slate::key;

// Icon font glyphs of the rows.
constexpr char32_t kBringToFront = 0xE4EF, kChevronsUp = 0xE074, kChevronsDown = 0xE071, kSendToBack = 0xE4F3;
constexpr char32_t kAlignGlyphs[6] = {0xE271, 0xE26D, 0xE26F, 0xE270, 0xE26C, 0xE26E};
constexpr char32_t kSpaceHorizontal = 0xE276, kSpaceVertical = 0xE27B;
constexpr char32_t kFlipHorizontal = 0xE35E, kFlipVertical = 0xE360;
constexpr char32_t kPipette = 0xE13B, kSelectMatches = 0xE1D0, kDeleteMatches = 0xE6EE;

std::string text(TextKey k) { return std::string(lookup_text(current_lang(), k)); }

void checkbox(const char* id, std::string_view label, bool& value) {
  ImGui::PushFont(paint::text_font(12));
  ImGui::PushStyleColor(ImGuiCol_Text, palette::kText);
  ImGui::Checkbox((std::string(label) + id).c_str(), &value);
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// A command row: its muted label, then 20 x 20 icon buttons 8 apart that wrap onto further
// lines when the width runs out; disabled (dimmed) while `enabled` is false.
class CommandRow {
 public:
  CommandRow(TextKey label, bool enabled) : enabled_(enabled) {
    right_ = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    paint::label(text(label), 12, palette::kMutedText);
    ImGui::BeginDisabled(!enabled_);
  }
  ~CommandRow() { ImGui::EndDisabled(); }
  CommandRow(const CommandRow&) = delete;
  CommandRow& operator=(const CommandRow&) = delete;

  bool button(char32_t glyph, const std::string& tip) {
    ImGui::SameLine(0, 8);
    if (ImGui::GetCursorScreenPos().x + 20 > right_) ImGui::NewLine();
    return icon_button(glyph, tip, 20, 20) && enabled_;
  }

 private:
  bool enabled_;
  float right_ = 0;
};

void show_command_rows(EditContext& ctx, const ArrangeAvailability& can) {
  {
    CommandRow row(key(833), can.order);  // "Order"
    const ZOrderMove moves[4] = {ZOrderMove::ToFront, ZOrderMove::Forward, ZOrderMove::Backward, ZOrderMove::ToBack};
    const char32_t glyphs[4] = {kBringToFront, kChevronsUp, kChevronsDown, kSendToBack};
    for (int i = 0; i < 4; ++i)
      if (row.button(glyphs[i], text(key(1116 + i)))) change_z_order(ctx, moves[i]);
  }
  {
    CommandRow row(key(834), can.active >= 1);  // "Align"
    // What align lines the shapes up with: the artboard for one shape, else the selection.
    const std::string against = text(key(can.active < 2 ? 494 : 498));
    for (int i = 0; i < 6; ++i)
      if (row.button(kAlignGlyphs[i], tr_fmt(current_lang(), key(1120 + i), {against})))
        align_selected(ctx, static_cast<AlignMode>(i));
  }
  {
    CommandRow row(key(835), can.active >= 3);  // "Distribute"
    if (row.button(kSpaceHorizontal, text(key(1126)))) distribute_selected(ctx, true);
    if (row.button(kSpaceVertical, text(key(1127)))) distribute_selected(ctx, false);
  }
  {
    CommandRow row(key(836), can.mirror);  // "Mirror"
    if (row.button(kFlipHorizontal, text(key(1128)))) mirror_selected(ctx, true);
    if (row.button(kFlipVertical, text(key(1129)))) mirror_selected(ctx, false);
  }
}

// The filter's settings and its action row; true when the actions changed the shapes.
bool show_area_filter(AreaFilter& f, EditContext& ctx, const ArtboardItem& board, std::size_t match_count) {
  paint::label(text(key(1077)), 12, palette::kText);  // "Filter by area (px²)"

  // "≤" max, "and ≥" min.
  paint::label("\u2264", 12, palette::kMutedText);
  ImGui::SameLine(0, 8);
  ImGui::SetNextItemWidth(96);
  ImGui::DragFloat("##ink_area_max", &f.max, 1, 0, 1000000, "%.1f px\u00b2", ImGuiSliderFlags_AlwaysClamp);
  ImGui::SameLine(0, 8);
  checkbox("##ink_area_min_on", text(key(1078)), f.min_on);
  if (f.min_on) {
    ImGui::SameLine(0, 8);
    ImGui::SetNextItemWidth(96);
    ImGui::DragFloat("##ink_area_min", &f.min, 1, 0, std::max(f.max, 0.0f), "%.1f px\u00b2", ImGuiSliderFlags_AlwaysClamp);
  }

  // Paths only, and the bound taken from the selected shape.
  checkbox("##ink_area_paths", text(key(1144)), f.polygons_only);
  ImGui::SameLine(0, 8);
  if (icon_button(kPipette, text(key(1145)), 20, 20))
    if (auto line = area_max_from_selection(f, board, ctx.lang)) ctx.status = std::move(*line);

  // The action row: hits of all shapes, select them, delete them.
  const std::string count = std::to_string(match_count);
  paint::label(count + "/" + std::to_string(board.shapes.size()), 11, palette::kMutedText);
  ImGui::SameLine(0, 8);
  if (icon_button(kSelectMatches, tr_fmt(ctx.lang, key(1146), {count}), 20, 20)) select_area_matches(ctx, f);
  ImGui::SameLine(0, 8);
  bool changed = false;
  if (icon_button(kDeleteMatches, tr_fmt(ctx.lang, key(1147), {count}), 20, 20)) changed = delete_area_matches(ctx, f);

  if (!(f.max > 0)) paint::label(text(key(1079)), 11, palette::kMutedText);
  return changed;
}

}  // namespace

void show_shapes_panel(InkSlatePanelState& state, InkServices& services, std::string& status) {
  if (!state.loaded) return;
  DesignState& design = state.design;
  EditContext ctx{state.canvas, state.commands.history, design, status, current_lang()};
  if (lists::ensure_selected_id(design.store.layers, design.store.selected_layer)) design.dirty = true;
  const ArtboardItem* board = settled_current_artboard(design);
  if (!board) {
    paint::label(text(key(1075)), 12, palette::kMutedText);  // "No artboard selected."
    return;
  }
  if (board->shapes.empty()) {
    paint::label(text(key(1076)), 12, palette::kMutedText);  // "No shapes on this artboard."
    return;
  }
  show_command_rows(ctx, side_pane_cache().arrange(*board));
  // The commands may have changed the artboard: look it up again.
  board = find_current_artboard(static_cast<const DesignStore&>(design.store));
  if (!board) return;
  const std::size_t match_count = side_pane_cache().area_matches(*board, state.area_filter).ids.size();
  if (show_area_filter(state.area_filter, ctx, *board, match_count)) {
    board = find_current_artboard(static_cast<const DesignStore&>(design.store));
    if (!board) return;
  }
  paint::label(text(key(1080)), 11, palette::kMutedText);  // "Front → back · drag to reorder"

  // The rows read the artboard as it is; their requests change it only after every row was drawn.
  const AreaMatches& matches = side_pane_cache().area_matches(*board, state.area_filter);
  OutlineRequests req;
  ImGui::BeginChild("ink_outline_rows", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 64.0f)), false);
  show_outline_tree(*board, matches.set, state, services, req);
  ImGui::EndChild();
  if (!req.row_click && !req.toggle_visible && !req.toggle_locked && !req.drop_reorder && !req.rename_commit) return;
  apply_outline_requests(ctx, state.outline_rename, std::move(req));
}

}  // namespace wd::panels::ink
