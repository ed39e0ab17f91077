#include "panels/workspace/worksheet_table.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/clipboard.hpp"
#include "wd/paint.hpp"
#include "workspace/split.hpp"

namespace wd::panels {

using namespace palette;
namespace ws = workspace;

namespace {

// The geometry with the running sums of its sizes; the sums are rebuilt only when a size or the
// display scale changes, not every frame.
struct GridGeometry {
  ws::WorksheetGeometry geom;
  ws::SizeAxis cols;
  ws::SizeAxis rows;
  bool dirty = true;
  float ppp = 0;
};

struct PendingScroll {
  std::size_t row = 0;
};

constexpr ImU32 kHeaderFill = kSecondaryCard;
constexpr ImU32 kRangeCell = palette::rgba(48, 104, 93);
constexpr ImU32 kRangeLine = palette::rgba(92, 148, 136);
// A NULL cell's mark: muted, so it does not read as a value.
constexpr ImU32 kNullText = kMutedText;

ImGuiID geom_id(std::string_view key) { return mem::make_id("worksheet_table_geom", key); }
ImGuiID sel_id(std::string_view key) { return mem::make_id("worksheet_table_sel", key); }
ImGuiID scroll_id(std::string_view key) { return mem::make_id("worksheet_table_scroll", key); }

ImGuiID part_id(ImGuiID seed, std::uint64_t a, std::uint64_t b = 0) {
  const std::uint64_t pair[2] = {a, b};
  return ImHashData(pair, sizeof pair, seed);
}

void rebuild_axes(GridGeometry& g, float ppp) {
  if (g.ppp != ppp) {
    for (float& h : g.geom.heights) h = ws::align_to_pixels(h, ppp);
    g.ppp = ppp;
    g.dirty = true;
  }
  if (!g.dirty) return;
  g.cols.assign(g.geom.widths);
  const auto& h = g.geom.heights;
  if (!h.empty() && std::all_of(h.begin(), h.end(), [&](float v) { return v == h.front(); }))
    g.rows.assign_uniform(h.size(), h.front());
  else
    g.rows.assign(h);
  g.dirty = false;
}

struct Hit {
  bool hovered = false;
  bool held = false;
  bool pressed = false;  // pressed this frame (the start of a click or a drag)
  bool clicked = false;  // released on it
};

Hit interact(const ImRect& rect, ImGuiID id) {
  Hit h;
  if (GImGui->ActiveId == id) ImGui::KeepAliveID(id);  // drags continue off the item
  if (!ImGui::ItemAdd(rect, id)) return h;
  h.clicked = ImGui::ButtonBehavior(rect, id, &h.hovered, &h.held);
  h.pressed = h.held && ImGui::IsItemActivated();
  return h;
}

float visible_width(const ImRect& clip, float left, float right) {
  return std::min(clip.Max.x, right) - std::max(clip.Min.x, left);
}

class Grid {
 public:
  Grid(const WorksheetGridInput& in, GridGeometry& g, ws::WorksheetSelection& sel,
       std::string& status)
      : in_(in), g_(g), sel_(sel), status_(status),
        ncols_(in.columns.size()), nrows_(in.cells->row_count()) {}

  void draw(const ImRect& r, float gutter) {
    seed_ = ImGui::GetCurrentWindow()->GetID(in_.key.data(), in_.key.data() + in_.key.size());
    // One scroll area right of the gutter scrolls both ways; the header row is pinned to its top
    // and follows the cells sideways, so both scroll bars sit at the area's edges.
    ImGui::SetCursorScreenPos(ImVec2(r.Min.x + gutter, r.Min.y));
    ImGui::BeginChild(("hscroll#" + std::string(in_.key)).c_str(),
                      ImVec2(std::max(r.GetWidth() - gutter, 1.0f), r.GetHeight()), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 origin = window->DC.CursorStartPos;  // content origin, moves with both scrolls
    const float header_top = window->InnerRect.Min.y;
    const float body_top = header_top + ws::kWorksheetHeaderHeight;
    const float scroll_y = window->Scroll.y;
    cells(ImVec2(origin.x, origin.y + ws::kWorksheetHeaderHeight), body_top);
    header(ImVec2(origin.x, header_top));
    // The scrolled size: every row takes its height, drawn or not.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(static_cast<float>(g_.cols.total()),
                        ws::kWorksheetHeaderHeight + static_cast<float>(g_.rows.total())));
    ImGui::PopStyleVar();
    ImGui::EndChild();
    corner(ImRect(r.Min, ImVec2(r.Min.x + gutter, r.Min.y + ws::kWorksheetHeaderHeight)));
    gutter_rows(ImRect(ImVec2(r.Min.x, r.Min.y + ws::kWorksheetHeaderHeight),
                       ImVec2(r.Min.x + gutter,
                              r.Min.y + ws::kWorksheetHeaderHeight +
                                  std::max(r.GetHeight() - ws::kWorksheetHeaderHeight, 40.0f))),
                scroll_y);
  }

 private:
  void header(ImVec2 top_left) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float w = static_cast<float>(g_.cols.total());
    const ImRect header(top_left, top_left + ImVec2(w, ws::kWorksheetHeaderHeight));
    ImGui::PushClipRect(ImVec2(window->InnerClipRect.Min.x, header.Min.y),
                        ImVec2(window->InnerClipRect.Max.x, header.Max.y), true);
    struct PopClip {
      ~PopClip() { ImGui::PopClipRect(); }
    } pop_clip;
    ImDrawList* draw = window->DrawList;
    draw->AddRectFilled(header.Min, header.Max, kHeaderFill);
    const ImRect clip = window->ClipRect;
    if (ncols_ == 0) return;
    const std::size_t first = g_.cols.index_at(std::max(clip.Min.x - header.Min.x, 0.0f));
    const std::size_t last = g_.cols.index_at(std::max(clip.Max.x - header.Min.x, 0.0f));
    const ImGuiID resize_seed = ImHashStr("resize", 0, seed_);
    const ImGuiID colnum_seed = ImHashStr("colnum", 0, seed_);
    const float cy = header.GetCenter().y;
    // Resize handles first, so that they win over the neighbouring header cells.
    std::vector<Hit> handles;
    for (std::size_t i = first; i <= last; ++i) {
      const float x_end = header.Min.x + static_cast<float>(g_.cols.end(i));
      handles.push_back(interact(ImRect(x_end - 5, cy - 14, x_end + 5, cy + 14), part_id(resize_seed, i)));
    }
    for (std::size_t i = first; i <= last; ++i) {
      const float x = header.Min.x + static_cast<float>(g_.cols.start(i));
      const float x_end = header.Min.x + static_cast<float>(g_.cols.end(i));
      if (i >= 1) draw->AddLine(ImVec2(x, header.Min.y), ImVec2(x, header.Max.y), kStroke);
      const ImRect cell(x, header.Min.y, std::max(x, x_end - 6), header.Max.y);
      const Hit hit = interact(cell, part_id(colnum_seed, i));
      const ImRect fill_rect(x, header.Min.y, x_end, header.Max.y);
      if (hit.hovered || hit.held)
        draw->AddRectFilled(fill_rect.Min, fill_rect.Max, kSelectedRow);
      else if (sel_.range && sel_.range->first_col <= i && i <= sel_.range->last_col)
        draw->AddRectFilled(fill_rect.Min, fill_rect.Max, paint::at_factor(kAccent, 0.22f));
      if (visible_width(clip, x, x_end) >= 1) {
        const std::string letter = ws::column_letter(i);
        const ImVec2 ls = paint::text_size(letter, 10.0f);
        paint::text(draw, ImVec2(fill_rect.GetCenter().x - ls.x / 2, header.Min.y + 1), kMutedText,
                    letter, 10.0f, &fill_rect);
        const std::string_view name = in_.columns[i];
        const float th = paint::text_size(name, 12.0f).y;
        paint::text(draw, ImVec2(x + 8, std::max(header.Min.y + 11, header.Min.y + 25 - th)), kText,
                    name, 12.0f, &fill_rect);
      }
      if (hit.pressed) ws::select_column(sel_, i, nrows_, true);
      if (hit.clicked) sel_.dragging = false;
      const Hit& handle = handles[i - first];
      if (handle.hovered || handle.held) {
        const float lx = i + 1 == ncols_ ? x_end - 1 : x_end + 1;
        draw->AddLine(ImVec2(lx, header.Min.y + 2), ImVec2(lx, header.Max.y - 3), kAccent);
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
      } else if (hit.hovered || hit.held) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      }
      if (handle.held) {
        const float dx = ImGui::GetIO().MouseDelta.x;
        if (dx != 0 && ws::resize_column(g_.geom.widths, sel_, i, dx, nrows_)) {
          g_.dirty = true;
          request_repaint_after(0);
        }
      }
    }
    draw->AddLine(ImVec2(header.Min.x, header.Max.y - 1), ImVec2(header.Max.x, header.Max.y - 1), kStroke);
    draw->AddLine(ImVec2(header.Max.x, header.Min.y), ImVec2(header.Max.x, header.Max.y - 1), kStroke);
  }

  void extend_drag() {
    if (!sel_.dragging || !ImGui::IsMouseDown(ImGuiMouseButton_Left)) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (ImGui::IsMousePosValid(&mouse)) ws::extend_drag_selection(sel_, mouse.x, mouse.y, g_.cols, g_.rows);
    request_repaint_after(0);
  }

  void cells(ImVec2 origin, float body_top) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float w = static_cast<float>(g_.cols.total());
    auto& memory = mem::memory();
    if (const PendingScroll* pending = memory.find<PendingScroll>(scroll_id(in_.key))) {
      ImGui::SetScrollY(static_cast<float>(g_.rows.start(pending->row)));
      memory.remove(scroll_id(in_.key));
    }
    // Cells under the pinned header are neither seen nor hovered.
    ImGui::PushClipRect(ImVec2(window->InnerClipRect.Min.x, std::max(body_top, window->InnerClipRect.Min.y)),
                        window->InnerClipRect.Max, true);
    extend_drag();
    ImDrawList* draw = window->DrawList;
    const ImRect clip = window->ClipRect;
    const ImGuiID cell_seed = ImHashStr("cell", 0, seed_);
    const ImGuiID menu_id = ImHashStr("worksheet_menu", 0, seed_);
    bool open_menu = false;
    if (nrows_ > 0 && ncols_ > 0) {
      const std::size_t r0 = g_.rows.index_at(std::max(clip.Min.y - origin.y, 0.0f));
      const std::size_t r1 = g_.rows.index_at(std::max(clip.Max.y - origin.y, 0.0f));
      const std::size_t c0 = g_.cols.index_at(std::max(clip.Min.x - origin.x, 0.0f));
      const std::size_t c1 = g_.cols.index_at(std::max(clip.Max.x - origin.x, 0.0f));
      const ImVec2 mouse = ImGui::GetIO().MousePos;
      for (std::size_t r = r0; r <= r1; ++r) {
        const float top = origin.y + static_cast<float>(g_.rows.start(r));
        const float bottom = origin.y + static_cast<float>(g_.rows.end(r));
        const bool row_in_range = sel_.range && sel_.range->first_row <= r && r <= sel_.range->last_row;
        const ImU32 bg = row_in_range ? paint::at_factor(kAccent, 0.14f)
                         : (r % 2 == 0) ? kCard
                                        : paint::at_factor(kSecondaryCard, 0.55f);
        draw->AddRectFilled(ImVec2(origin.x, top), ImVec2(origin.x + w, bottom), bg);
        for (std::size_t c = c0; c <= c1; ++c) {
          const float x = origin.x + static_cast<float>(g_.cols.start(c));
          const float x_end = origin.x + static_cast<float>(g_.cols.end(c));
          const ImRect cell(x, top, x_end, bottom);
          if (ws::range_contains(sel_, r, c)) draw->AddRectFilled(cell.Min, cell.Max, kRangeCell);
          const Hit hit = interact(cell, part_id(cell_seed, r, c));
          if (hit.pressed) ws::select_cell(sel_, r, c, true);
          if (hit.clicked) sel_.dragging = false;
          if (hit.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && cell.Contains(mouse)) {
            ws::secondary_click_cell(sel_, r, c);
            open_menu = true;
          }
          const ImRect text_clip(std::max(x + 8, cell.Min.x), top, x_end - 8, bottom);
          if (bottom - top >= 1 && text_clip.GetWidth() >= 1) {
            // NULL is marked, apart from the empty text.
            const bool null = in_.cells->is_null(r, c);
            const std::string_view text = null ? tr(TextKey::null) : in_.cells->cell(r, c);
            const float th = paint::text_size(text.empty() ? std::string_view(" ") : text, 12.0f).y;
            paint::text(draw, ImVec2(x + 8, (top + bottom) / 2 - th / 2), null ? kNullText : kText, text, 12.0f,
                        &text_clip);
          }
          if (c >= 1) draw->AddLine(ImVec2(x, top), ImVec2(x, bottom), kStroke);
        }
        draw->AddLine(ImVec2(origin.x, bottom - 1), ImVec2(origin.x + w, bottom - 1), kStroke);
      }
      sel_.origin_x = origin.x;
      sel_.origin_y = origin.y;
      range_frame(draw, origin);
      extend_drag();
    }
    if (open_menu) ImGui::OpenPopupEx(menu_id);
    if (ImGui::BeginPopupEx(menu_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                         ImGuiWindowFlags_NoSavedSettings)) {
      menu();
      ImGui::EndPopup();
    }
    ImGui::PopClipRect();
  }

  void range_frame(ImDrawList* draw, ImVec2 origin) {
    if (!sel_.range) return;
    const ws::CellRange r = *sel_.range;
    if (r.first_row > r.last_row || r.first_col > r.last_col) return;
    if (r.last_col >= ncols_ || r.last_row >= g_.rows.count()) return;
    const float left = origin.x + static_cast<float>(g_.cols.start(r.first_col));
    const float right = origin.x + static_cast<float>(g_.cols.end(r.last_col));
    const float top = origin.y + static_cast<float>(g_.rows.start(r.first_row));
    const float bottom = origin.y + static_cast<float>(g_.rows.end(r.last_row));
    const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
    // Inner lines only where they can be seen.
    const std::size_t rv0 = std::max<std::size_t>(r.first_row, g_.rows.index_at(std::max(clip.Min.y - origin.y, 0.0f)));
    const std::size_t rv1 = std::min<std::size_t>(r.last_row, g_.rows.index_at(std::max(clip.Max.y - origin.y, 0.0f)));
    for (std::size_t row = rv0; row < rv1 + 1 && row < r.last_row; ++row) {
      const float y = origin.y + static_cast<float>(g_.rows.end(row)) - 1;
      draw->AddLine(ImVec2(left, y), ImVec2(right, y), kRangeLine);
    }
    for (std::size_t c = r.first_col + 1; c <= r.last_col; ++c) {
      const float x = origin.x + static_cast<float>(g_.cols.start(c));
      draw->AddLine(ImVec2(x, std::max(top, clip.Min.y)), ImVec2(x, std::min(bottom, clip.Max.y)), kRangeLine);
    }
    paint::stroke_inside(draw, ImRect(left, top, right, bottom), kAccent, 0.0f);
  }

  void menu() {
    const AppLocale lang = current_lang();
    const bool has_range = sel_.range.has_value();
    worksheet_copy_menu(has_range, sel_.range, in_.columns, *in_.cells, status_, in_.module_label);
    if (has_range && ws::copy_as_lines_offered(*sel_.range) &&
        ImGui::MenuItem(std::string(lookup_text(lang, TextKey::copy_as_lines)).c_str())) {
      const std::string text = ws::selection_to_lines(in_.columns, *in_.cells, *sel_.range);
      status_ = clipboard::set_text(text)
                    ? tr_prefixed(nullptr, in_.module_label, TextKey::copied_cells_as_lines)
                    : std::string(in_.module_label) + ": " + clipboard::refused_text(text.size(), true);
      ImGui::CloseCurrentPopup();
    }
  }

  void corner(const ImRect& c) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* draw = window->DrawList;
    const Hit hit = interact(c, ImHashStr("corner", 0, seed_));
    const bool all = ws::all_selected(sel_, nrows_, ncols_);
    draw->AddRectFilled(c.Min, c.Max,
                        hit.hovered ? kSelectedRow : all ? paint::at_factor(kAccent, 0.28f) : kSecondaryCard);
    draw->AddLine(ImVec2(c.Max.x, c.Min.y), ImVec2(c.Max.x, c.Max.y - 1), kStroke);
    draw->AddLine(ImVec2(c.Min.x, c.Max.y - 1), ImVec2(c.Max.x, c.Max.y - 1), kStroke);
    const float x = c.Max.x - 2, y = c.Max.y - 3;
    draw->AddTriangleFilled(ImVec2(x - 10, y), ImVec2(x, y), ImVec2(x, y - 10),
                            (all || hit.hovered) ? kText : kMutedText);
    if (hit.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (hit.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      std::fill(g_.geom.widths.begin(), g_.geom.widths.end(), ws::kDefaultColumnWidth);
      std::fill(g_.geom.heights.begin(), g_.geom.heights.end(), ws::kDefaultRowHeight);
      g_.dirty = true;
      ws::select_all(sel_, nrows_, ncols_);
    } else if (hit.clicked) {
      ws::select_all(sel_, nrows_, ncols_);
    }
  }

  void gutter_rows(const ImRect& area, float scroll_y) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* draw = window->DrawList;
    const std::size_t n = g_.rows.count();
    if (n == 0) return;
    ImGui::PushClipRect(area.Min, area.Max, true);
    const float top0 = area.Min.y - scroll_y;
    const std::size_t r0 = g_.rows.index_at(scroll_y);
    const std::size_t r1 = g_.rows.index_at(scroll_y + area.GetHeight());
    const ImGuiID top_seed = ImHashStr("row_resize_top", 0, seed_);
    const ImGuiID bottom_seed = ImHashStr("row_resize_bottom", 0, seed_);
    const ImGuiID num_seed = ImHashStr("rownum", 0, seed_);
    auto row_top = [&](std::size_t r) { return top0 + static_cast<float>(g_.rows.start(r)); };
    auto row_bottom = [&](std::size_t r) { return top0 + static_cast<float>(g_.rows.end(r)); };
    // Handles first, so that they win over the number areas they overlap.
    struct Handle {
      std::size_t row;     // the row it resizes
      float line_y;
      Hit hit;
    };
    std::vector<Handle> handles;
    for (std::size_t r = r0; r <= r1; ++r) {
      if (r >= 1) {
        const float y = row_top(r);
        handles.push_back({r - 1, y, interact(ImRect(area.Min.x, y - 5, area.Max.x, y + 5), part_id(top_seed, r))});
      }
      if (r + 1 == n) {
        const float y = row_bottom(r);
        handles.push_back({r, y - 1, interact(ImRect(area.Min.x, y - 5, area.Max.x, y + 5), part_id(bottom_seed, r))});
      }
    }
    bool any_handle = false;
    for (std::size_t r = r0; r <= r1; ++r) {
      const float top = row_top(r), bottom = row_bottom(r);
      const ImRect row_rect(area.Min.x, top, area.Max.x, bottom);
      ImRect num = row_rect;
      if (r > 0) num.Min.y += 6;
      if (r + 1 == n) num.Max.y -= 6;
      const Hit hit = interact(num, part_id(num_seed, r));
      const bool in_range = sel_.range && sel_.range->first_row <= r && r <= sel_.range->last_row;
      const ImU32 fill = (hit.hovered || hit.held) ? kSelectedRow
                         : in_range               ? paint::at_factor(kAccent, 0.22f)
                         : (r % 2 == 0)           ? kSecondaryCard
                                                  : paint::at_factor(kSecondaryCard, 0.7f);
      draw->AddRectFilled(row_rect.Min, row_rect.Max, fill);
      draw->AddLine(ImVec2(row_rect.Min.x, bottom - 1), ImVec2(row_rect.Max.x, bottom - 1), kStroke);
      draw->AddLine(ImVec2(row_rect.Max.x - 1, top), ImVec2(row_rect.Max.x - 1, bottom), kStroke);
      paint::text_centred(draw, row_rect.GetCenter(), kMutedText, std::to_string(r + 1), 11.0f, &row_rect);
      if (hit.pressed) ws::select_row(sel_, r, ncols_, true);
      if (hit.clicked) sel_.dragging = false;
      if (hit.hovered || hit.held) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    for (const Handle& h : handles) {
      if (!(h.hit.hovered || h.hit.held)) continue;
      any_handle = true;
      draw->AddLine(ImVec2(area.Min.x + 2, h.line_y), ImVec2(area.Max.x - 2, h.line_y), kAccent);
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
      if (h.hit.held) {
        const float dy = ImGui::GetIO().MouseDelta.y;
        if (dy != 0 && ws::resize_row(g_.geom.heights, sel_, h.row, dy, ncols_, paint::pixels_per_point())) {
          g_.dirty = true;
          request_repaint_after(0);
        }
      }
    }
    (void)any_handle;
    ImGui::PopClipRect();
  }

  const WorksheetGridInput& in_;
  GridGeometry& g_;
  ws::WorksheetSelection& sel_;
  std::string& status_;
  std::size_t ncols_;
  std::size_t nrows_;
  ImGuiID seed_ = 0;
};

}  // namespace

std::string_view worksheet_card_title() {
  switch (current_lang()) {
    case AppLocale::ZhHans:
    case AppLocale::ZhHant: return "工作表";
    case AppLocale::En: return "Worksheet";
    case AppLocale::Ja: return "ワークシート";
    case AppLocale::Ko: return "워크시트";
    case AppLocale::De: return "Arbeitsblatt";
    case AppLocale::Fr: return "Feuille";
    case AppLocale::Es: return "Hoja";
    case AppLocale::Pt: return "Folha";
    case AppLocale::Hi: return "वर्कशीट";
  }
  return "Worksheet";
}

void scroll_worksheet_to_row(std::string_view key, std::size_t row) {
  mem::memory().insert<PendingScroll>(scroll_id(key), PendingScroll{row});
}

const ws::WorksheetSelection* find_worksheet_selection(std::string_view key) {
  return mem::memory().find<ws::WorksheetSelection>(sel_id(key));
}

const ws::WorksheetGeometry* find_worksheet_geometry(std::string_view key) {
  const GridGeometry* g = mem::memory().find<GridGeometry>(geom_id(key));
  return g ? &g->geom : nullptr;
}

void worksheet_copy_menu(bool enabled, const std::optional<ws::CellRange>& selection,
                         std::span<const std::string> columns, const ws::CellSource& cells, std::string& status,
                         std::string_view status_prefix) {
  const AppLocale lang = current_lang();
  struct Command {
    TextKey label;
    TextKey message;
    int form;  // 0 tab-separated, 1 selected columns, 2 full rows
  };
  static constexpr Command kCommands[] = {
      {TextKey::copy_for_excel, TextKey::copied_selection_for_excel, 0},
      {TextKey::copy_selected_columns, TextKey::copied_selected_columns_as_json, 1},
      {TextKey::copy_full_rows, TextKey::copied_full_rows_as_json, 2},
  };
  ImGui::BeginDisabled(!enabled);
  for (const Command& c : kCommands) {
    if (!ImGui::MenuItem(std::string(lookup_text(lang, c.label)).c_str())) continue;
    if (selection) {
      const std::string text = c.form == 0 ? ws::selection_to_tsv(columns, cells, *selection)
                                           : ws::selection_to_json(columns, cells, *selection, c.form == 2);
      status = clipboard::set_text(text) ? tr_prefixed(lang, status_prefix, c.message)
                                         : std::string(status_prefix) + ": " + clipboard::refused_text(text.size(), true);
    }
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndDisabled();
}

void show_worksheet_grid(const WorksheetGridInput& in, std::string& status) {
  if (in.error) {
    card_frame(worksheet_card_title(), *in.error);
    return;
  }
  if (in.columns.empty() || !in.cells) {
    card_frame(worksheet_card_title(), in.empty_text);
    return;
  }
  ImVec2 size = ImGui::GetContentRegionAvail();
  const ImVec2 window_size = ImGui::GetWindowSize();
  if (!std::isfinite(size.x) || size.x > 10000) size.x = std::max(window_size.x, 120.0f);
  if (!std::isfinite(size.y) || size.y > 10000) size.y = std::max(window_size.y, 120.0f);
  size = ImVec2(std::max(size.x, 80.0f), std::max(size.y, 80.0f));

  auto& memory = mem::memory();
  GridGeometry& g = memory.get_or_insert<GridGeometry>(geom_id(in.key));
  const std::size_t rows = in.cells->row_count();
  if (ws::reconcile_geometry(g.geom, ws::geometry_signature(in.source, in.columns), in.columns.size(), rows))
    g.dirty = true;
  rebuild_axes(g, paint::pixels_per_point());
  ws::WorksheetSelection& sel = memory.get_or_insert<ws::WorksheetSelection>(sel_id(in.key));
  ws::reconcile_selection(sel, in.source);
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) sel.dragging = false;
  const float gutter = ws::gutter_width(rows);

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::BeginChild(("worksheet#" + std::string(in.key)).c_str(), size, false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                        ImGuiWindowFlags_NoBackground);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect r(window->DC.CursorPos, window->DC.CursorPos + ImGui::GetContentRegionAvail());
  Grid(in, g, sel, status).draw(r, gutter);
  ImGui::EndChild();
  ImGui::PopStyleVar();
  // Sizes changed by a drag this frame take effect in the next one.
  rebuild_axes(g, paint::pixels_per_point());
}

}  // namespace wd::panels
