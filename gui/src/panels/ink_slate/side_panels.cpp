/*
 * Lists the measurements of the selected shapes as numbered rows, with either width and height or
 * area and perimeter. The panel id picks the mode, the side pane cache supplies rows and totals
 * for the current artboard, and a local formatter turns them into the display unit. Heights are
 * worked out before drawing, since both the child window and the row clipper depend on them.
 */
#include "panels/ink_slate/side_panels.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "i18n.hpp"
#include "ink_slate/arrange.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "palette.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/side_cache.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;
using K = TextKey;

// Measures anew on each call, without the cache the panel uses; with no artboard the list is
// empty.
std::vector<MeasureRow> measure_rows(DesignState& design, bool geometry) {
  ArtboardItem* ab = settled_current_artboard(design);
  return ab ? measure_selection(*ab, geometry) : std::vector<MeasureRow>{};
}

// The result tells whether the id belongs to this group, not whether rows were drawn: it is true
// even before the state is loaded or with nothing selected.
bool show_measure_panel(InkSlatePanelState& state, std::string_view panel_id) {
  if (panel_id != "dimensions" && panel_id != "geometry") return false;
  if (!state.loaded) return true;
  const bool geometry = panel_id == "geometry";
  // Only this local value is clamped; the stored setting stays as it is.
  const float ppi = std::clamp(state.canvas.units_ppi, 36.0f, 600.0f);
  const DisplayUnit unit = state.canvas.display_unit;
  const ArtboardItem* ab = settled_current_artboard(state.design);
  // Static, so that the references to the list and its rows stay valid when there is no artboard.
  static const MeasureList kNone;
  const MeasureList& list = ab ? side_pane_cache().measures(*ab, geometry) : kNone;
  const std::vector<MeasureRow>& rows = list.rows;
  if (rows.empty()) {
    paint::label(tr(K::nothing_selected), 12, palette::kMutedText);
    return true;
  }
  auto line = [&](float a, float b) {
    return geometry ? "A=" + format_area(ppi, unit, a) + "  P=" + format_length(ppi, unit, b)
                    : "W=" + format_length(ppi, unit, a) + "  H=" + format_length(ppi, unit, b);
  };
  // Must equal what one row draws below: a 12 and an 11 point label, two item spacings and a gap
  // of 4. The clipper places rows by this height, so a change to the row has to be made here too.
  const float row_height = 12 + 11 + 2 * ImGui::GetStyle().ItemSpacing.y + 4;
  // The hint wraps in a narrow pane (the rail at 1024 × 700) instead of running past its edge.
  const std::string_view hint = tr(K::toolbar_geometry_shows_area_and);
  // The floor of 40 keeps the division below away from zero and negative widths.
  const float hint_width = std::max(ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ScrollbarSize, 40.0f);
  const float hint_lines = geometry ? std::ceil(paint::text_width(hint, 11) / hint_width) : 0;
  // A hint 500 wide in a width of 200 takes 3 lines, which gives 22 + 40 + 2 * 14 = 90.
  const float total_height = geometry ? 22 + 40 + std::max(hint_lines - 1, 0.0f) * 14 : 0;
  // Long lists stop growing at 320 and scroll inside the child window.
  const float height = std::min(rows.size() * row_height + total_height + 8, 320.0f);
  ImGui::BeginChild(geometry ? "ink_measure_geometry" : "ink_measure_dimensions", ImVec2(0, height), false);
  if (geometry) {
    paint::wrapped_label(hint, 11, palette::kMutedText, hint_width);
    paint::space(6);
  }
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()), row_height);
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const MeasureRow& r = rows[static_cast<std::size_t>(i)];
      paint::label(std::to_string(i + 1) + ". " + r.name, 12, palette::kText);
      paint::label(line(r.a, r.b), 11, palette::kMutedText);
      paint::space(4);
    }
  clipper.End();
  // Drawn after the clipper's End, which leaves the cursor below the last row even when that row
  // was skipped.
  if (geometry) {
    paint::space(6);
    ImGui::Separator();
    paint::space(4);
    paint::label(rows.size() == 1 ? std::string(tr(TextKey::total_1_shape))
                                  : tr_fmt(current_lang(), TextKey::total_shapes, {std::to_string(rows.size())}),
                 12, palette::kText);
    paint::label(line(list.total_a, list.total_b), 11, palette::kMutedText);
  }
  ImGui::EndChild();
  return true;
}

}  // namespace wd::panels::ink
