// The query builder's host panel: the toolbar, the canvas area and the SQL preview.
#include "panels/workspace/query_builder.hpp"

#include <algorithm>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "common/text.hpp"
#include "wd/list_popup.hpp"
#include "wd/paint.hpp"
#include "wd/sql_highlight.hpp"
#include "wd/widgets.hpp"

namespace wd::panels {

namespace ws = workspace;
using K = TextKey;

namespace {

// Strips only spaces, tabs and line breaks at both ends; text made of nothing else comes back
// empty. It shapes the preview when the host gives no formatter.
std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// The table picker: a button with the pick (or what stands for it) and a pop-up of free tables.
void table_picker(ws::BuilderState& st, const BuilderHost& host) {
  // The button is as wide as the widest of its label and the offered names, so the width holds
  // whichever name is picked from that list.
  const std::string label = ws::picker_label(st, host.source.tables, current_lang());
  const std::vector<std::string> offered = ws::pickable_tables(st, host.source.tables);
  float w = paint::text_width(label, 11.5f);
  for (const std::string& n : offered) w = std::max(w, paint::text_width(n, 11.5f));
  const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // The available width wins over the 48-pixel floor: a 100-pixel name asks for 130, but with 90
  // left the button gets 90.
  w = std::min(std::max(w + 30, 48.0f), avail);
  const float h = std::max(20.0f, ImGui::GetFrameHeight());
  const std::string id = host.host_id + "table_pick";
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::PushID(id.c_str());
  const bool clicked = ImGui::InvisibleButton("##button", ImVec2(w, h));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(pos, ImVec2(pos.x + w, pos.y + h), hovered ? IM_COL32(34, 42, 48, 255) : IM_COL32(22, 30, 42, 255), 6);
  draw->AddRect(pos, ImVec2(pos.x + w, pos.y + h), IM_COL32(78, 88, 104, 255), 6);
  const ImU32 colour = st.pick.empty() ? IM_COL32(130, 140, 155, 255) : IM_COL32(224, 228, 234, 255);
  // The last 18 pixels are kept for the arrow, so a long label is cut before it.
  const ImRect clip(pos, ImVec2(pos.x + w - 18, pos.y + h));
  paint::text(draw, ImVec2(pos.x + 8, pos.y + (h - 11.5f) / 2 - 1), colour, label, 11.5f, &clip);
  draw->AddTriangleFilled(ImVec2(pos.x + w - 14, pos.y + h / 2 - 2), ImVec2(pos.x + w - 6, pos.y + h / 2 - 2),
                          ImVec2(pos.x + w - 10, pos.y + h / 2 + 3), IM_COL32(130, 140, 155, 255));
  // Must stay inside the PushID scope that BeginPopup runs in, since ImGui derives the pop-up's id
  // from the id stack. With nothing to offer, a click opens nothing.
  if (clicked && !offered.empty()) ImGui::OpenPopup("##tables");
  ImGui::SetNextWindowPos(ImVec2(pos.x, pos.y + h + 2));
  if (ImGui::BeginPopup("##tables")) {
    bool changed = false;
    column_list_popup(w, w, offered, st.pick, changed);
    if (changed) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

}  // namespace

// Hosts that pass the same id share one state, so each builder needs its own.
ws::BuilderState& builder_state(std::string_view host_id) {
  return mem::memory().get_or_insert<ws::BuilderState>(mem::make_id("query_builder", host_id));
}

void show_builder(std::string& status, BuilderHost host) {
  const AppLocale lang = current_lang();
  ws::BuilderState& st = builder_state(host.host_id);
  // The source comes first, because a changed source key starts the state over; the pick is then
  // settled against the current tables, before the picker reads it.
  ws::adopt_source(st, host.source, host.host_pick);
  ws::ensure_pick(st, host.source.tables);

  ImGui::PushID(host.host_id.c_str());
  // The horizontal spacing of 4 is also the gap subtracted when the right-hand buttons are placed;
  // change both together.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
  table_picker(st, host);
  ImGui::SameLine();
  if (toggle_chip(tr(K::add), false)) status = ws::add_picked_card(st, host.source, host.column_loader, lang, host.title);
  ImGui::SameLine();
  if (toggle_chip(tr(K::clear), false)) {
    ws::clear_canvas(st);
    status = ws::builder_status(lang, host.title, K::canvas_cleared);
  }
  // Run at the right end, SQL to its left.
  const std::string_view run_label = tr(K::run_455);
  const float run_w = paint::text_width(run_label, ImGui::GetFontSize()) + 24;
  const float sql_w = paint::text_width("SQL", ImGui::GetFontSize()) + 24;
  ImGui::SameLine();
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  // With the right edge at 600, Run 50 wide and SQL 44, SQL starts at 502 and Run at 550. In a
  // narrow panel the max keeps SQL from sliding back over Clear.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - run_w - 4 - sql_w));
  // Flipped before the canvas is measured, so the canvas height and the preview change in the same
  // frame.
  if (toggle_chip("SQL", st.show_sql)) st.show_sql = !st.show_sql;
  ImGui::SameLine();
  if (toggle_chip(run_label, false)) {
    // A failed build reports its error and never reaches the host's run callback.
    auto sql = ws::builder_to_sql(st.cards, st.joins, host.quote, lang);
    if (!sql) status = host.title + ": " + sql.error();
    else if (host.run) host.run(*sql, status);
  }
  ImGui::PopStyleVar();
  paint::space(4);

  // The canvas.
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  float h = (avail.y > 0 && avail.y < 1'000'000) ? avail.y : ImGui::GetWindowHeight();
  // Leaves room for the preview: a 4-pixel gap and the 132-pixel card. Of 500 pixels the canvas
  // gets 364; of 250 it gets the 160 minimum, and the preview runs past the visible space.
  if (st.show_sql) h -= 136;
  h = std::max(h, 160.0f);
  const ImVec2 c0 = ImGui::GetCursorScreenPos();
  const ImVec2 size(std::max(avail.x, 1.0f), h);
  ImGui::InvisibleButton("canvas", size);
  ImGui::SetItemAllowOverlap();  // the cards drawn over it take the pointer first
  CanvasResponse resp;
  // A threshold of zero replaces ImGui's default drag distance, so panning starts without a dead
  // zone.
  resp.dragged = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f);
  // A click is a press and release without moving past the drag threshold (a pan is no click).
  const ImGuiIO& io = ImGui::GetIO();
  // ImGui keeps the furthest squared distance since the press, so moving away and back is still no
  // click. With a threshold of 6, a move of 5 counts (25 < 36).
  resp.clicked = ImGui::IsItemDeactivated() &&
                 io.MouseDragMaxDistanceSqr[0] < io.MouseDragThreshold * io.MouseDragThreshold;
  // Drawing the cards may move the cursor; restoring it puts the preview directly below the
  // canvas.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  draw_builder_canvas(ImRect(c0, ImVec2(c0.x + size.x, c0.y + size.y)), resp, st, host.host_id, status, host.title);
  ImGui::SetCursorScreenPos(after);

  if (st.show_sql) {
    paint::space(4);
    // Rebuilt each frame the preview is shown, after the canvas has handled its edits. An error
    // appears in place of the SQL and leaves `status` alone.
    auto sql = ws::builder_to_sql(st.cards, st.joins, host.quote, lang);
    std::string text;
    if (!sql) text = sql.error();
    else if (host.format) text = host.format(*sql);
    else text = trimmed(*sql);
    paint::CardStyle style;
    style.margin_left = style.margin_right = style.margin_top = style.margin_bottom = 6;
    style.fill = IM_COL32(24, 27, 33, 255);
    style.stroke = IM_COL32(78, 88, 104, 255);
    style.rounding = 8;
    style.width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(p0, ImVec2(p0.x + style.width, p0.y + 132), style.fill, 8);
    paint::stroke_inside(draw, ImRect(p0, ImVec2(p0.x + style.width, p0.y + 132)), style.stroke, 8);
    ImGui::SetCursorScreenPos(ImVec2(p0.x + 6, p0.y + 6));
    if (ImGui::BeginChild("sql_preview", ImVec2(style.width - 12, 120), false)) show_sql_text_view(host.host_id, text);
    // ImGui requires EndChild even when BeginChild returns false, so it stays outside the
    // condition.
    ImGui::EndChild();
    ImGui::SetCursorScreenPos(ImVec2(p0.x, p0.y + 132));
    // Submitting an item after moving the cursor makes the window count the card's full height in
    // its content size.
    ImGui::Dummy(ImVec2(style.width, 0));
  }
  ImGui::PopID();
}

}  // namespace wd::panels
