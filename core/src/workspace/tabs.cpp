/*
 * Lays out tab strips from measured caption widths and answers small questions about tabs and
 * panes. wrap_tabs first tries one row through fit_tabs, with the trailing controls beside the
 * tabs, and breaks into rows only when some tab is left out. layout_rail_tabs works apart from
 * these and centres a single row. The functions share no state.
 */
#include "workspace/tabs.hpp"

#include <algorithm>
#include <array>

namespace wd::workspace {

float trailing_reserve(bool shown, float slots) {
  // Written as a negation so that a NaN slot count also gives 0.
  if (!shown || !(slots > 0)) return 0;
  return kTrailingSlot * slots + kTrailingSlotGap * (slots - 1);
}

TabPlacement fit_tabs(float strip_left, float strip_right, float reserve,
                      std::span<const float> caption_widths) {
  TabPlacement p;
  p.row_right = strip_right - 2 - reserve;
  p.limit = std::max(strip_left + 2, p.row_right);
  float x = strip_left + 2;
  for (float caption : caption_widths) {
    const float w = caption + kTabPadding;
    // Stops at the first tab that does not fit, even if a later one would, so the placed tabs are
    // the leading captions.
    if (x + w > p.limit) break;
    p.lefts.push_back(x);
    p.widths.push_back(w);
    x += w + kTabGap;
  }
  return p;
}

TabRows wrap_tabs(float strip_left, float strip_right, float reserve, bool trailing,
                  std::span<const float> caption_widths) {
  TabRows out;
  const TabPlacement beside = fit_tabs(strip_left, strip_right, trailing ? reserve : 0, caption_widths);
  if (beside.placed() == caption_widths.size()) {
    out.lefts = beside.lefts;
    out.widths = beside.widths;
    out.rows.assign(caption_widths.size(), 0);
    out.trailing_left = beside.row_right;
    return out;
  }
  // Row by row over the full width.
  const float first = strip_left + 2;
  const float limit = std::max(first, strip_right - 2);
  std::size_t row = 0;
  float x = first;
  for (float caption : caption_widths) {
    float w = caption + kTabPadding;
    // A row's first tab never wraps, so no row stays empty; one too wide is cut to the row
    // instead. On a strip from 0 to 200 a tab of 250 becomes 196.
    if (x > first && x + w > limit) {
      ++row;
      x = first;
    }
    w = std::min(w, limit - first);
    out.lefts.push_back(x);
    out.widths.push_back(w);
    out.rows.push_back(row);
    x += w + kTabGap;
  }
  out.row_count = row + 1;
  if (trailing) {
    // The trailing controls get a row of their own: after tab rows 0 and 1 they sit in row 2 and
    // the count is 3.
    out.trailing_row = out.row_count;
    ++out.row_count;
    out.trailing_left = std::max(first, strip_right - 2 - reserve);
  }
  return out;
}

std::size_t clamp_tab_selection(std::size_t selected, std::size_t count) {
  if (count == 0) return 0;
  return std::min(selected, count - 1);
}

PaneTreatment pane_treatment(std::string_view key) {
  if (key == "agent_desk_primary") return PaneTreatment::Tight;
  static constexpr std::array<std::string_view, 10> kFixed = {
      "paper_turn_primary", "table_forge_primary", "sql_pier_primary",    "frame_reel_primary",
      "page_lens_primary",  "agent_desk_secondary", "api_bench_secondary", "table_forge_secondary",
      "sql_pier_secondary", "page_lens_secondary"};
  for (auto k : kFixed)
    if (k == key) return PaneTreatment::Fixed;
  // Keys matched by neither test scroll, such as paper_turn_secondary or a mistyped one.
  return PaneTreatment::Scrolled;
}

std::string primary_pane_key(std::string_view module_id) {
  return std::string(module_id) + "_primary";
}
std::string secondary_pane_key(std::string_view module_id) {
  return std::string(module_id) + "_secondary";
}

float scrolled_content_width(float available, float allowance) {
  return std::max(available - allowance, 1.0f);
}

RailTabRow layout_rail_tabs(float row_left, float row_width, std::span<const float> label_widths) {
  RailTabRow r;
  for (float w : label_widths) r.widths.push_back(w + 20);
  for (float w : r.widths) r.width += w;
  // Skipped without labels, where the unsigned size minus 1 would wrap around. Labels of 30 and 40
  // in a row from 0 to 200 give widths 50 and 60, a total of 114, and tabs at 43 and 97.
  if (!r.widths.empty()) r.width += 4 * static_cast<float>(r.widths.size() - 1);
  r.left = row_left + row_width / 2 - r.width / 2;
  float x = r.left;
  for (float w : r.widths) {
    r.lefts.push_back(x);
    x += w + 4;
  }
  return r;
}

}  // namespace wd::workspace
