// The query builder's canvas: table cards with their tick boxes and ports, join wires with their
// delete buttons, zoom about the pointer and panning. Everything is cut to the canvas rectangle.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "i18n.hpp"
#include "panels/workspace/query_builder.hpp"
#include "wd/paint.hpp"

namespace wd::panels {

namespace ws = workspace;
using K = TextKey;

namespace {

constexpr ImU32 kFill = IM_COL32(24, 27, 33, 255);
constexpr ImU32 kLine = IM_COL32(78, 88, 104, 255);
constexpr ImU32 kCard = IM_COL32(28, 32, 38, 255);
constexpr ImU32 kHeader = IM_COL32(34, 42, 48, 255);
constexpr ImU32 kText = IM_COL32(224, 228, 234, 255);
constexpr ImU32 kMuted = IM_COL32(130, 140, 155, 255);
constexpr ImU32 kAccent = IM_COL32(72, 186, 154, 255);
constexpr char32_t kFoldOpen = 0xE06D, kFoldClosed = 0xE06F, kClose = 0xE1B2, kCheck = 0xE06C;

ImU32 alpha(ImU32 c, int a) { return (c & 0x00FFFFFFu) | (static_cast<ImU32>(a) << 24); }

struct Port {
  ws::PortKey key;
  ImVec2 at;
  std::size_t card_index;
};

float dist(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

ImVec2 bezier(ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3, float t) {
  const float u = 1 - t;
  const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return ImVec2(a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y);
}

void wire_controls(ImVec2 p0, ImVec2 p3, ImVec2& p1, ImVec2& p2) {
  const float c = 0.45f * std::max(std::fabs(p3.x - p0.x), 48.0f);
  p1 = ImVec2(p0.x + c, p0.y);
  p2 = ImVec2(p3.x - c, p3.y);
}

// An invisible widget over `r` cut to the canvas; false (and nothing submitted) when nothing of
// it is visible.
bool hit(const char* id, ImRect r, const ImRect& canvas, ImGuiButtonFlags flags = 0) {
  r.ClipWith(canvas);
  if (r.GetWidth() < 1 || r.GetHeight() < 1) return false;
  ImGui::SetCursorScreenPos(r.Min);
  ImGui::InvisibleButton(id, r.GetSize(), flags | ImGuiButtonFlags_MouseButtonLeft);
  ImGui::SetItemAllowOverlap();
  return true;
}

}  // namespace

void draw_builder_canvas(const ImRect& rect, CanvasResponse response, ws::BuilderState& st, std::string_view host_id,
                         std::string& status, std::string_view title) {
  const AppLocale lang = current_lang();
  ImGuiIO& io = ImGui::GetIO();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImGui::PushClipRect(rect.Min, rect.Max, true);
  ImGui::PushID(std::string(host_id).c_str());

  // 1. Background.
  draw->AddRectFilled(rect.Min, rect.Max, kFill, 8);
  paint::stroke_inside(draw, rect, kLine, 8);

  const bool pointer_known = ImGui::IsMousePosValid();
  const ImVec2 mouse = io.MousePos;
  const bool pointer_in = pointer_known && rect.Contains(mouse);
  const bool over_canvas =
      pointer_in && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem | ImGuiHoveredFlags_ChildWindows);

  // 2. Zoom about the pointer.
  if (over_canvas) {
    float factor = 1.0f;
    const float scroll = io.MouseWheel;
    if (std::fabs(factor - 1) < 0.001f && std::fabs(scroll) > 0.1f) factor = 1 + 0.0015f * scroll * 60.0f;
    if (std::fabs(factor - 1) > 0.001f) {
      const float old_zoom = ws::effective_zoom(st.zoom);
      const float new_zoom = std::clamp(old_zoom * factor, ws::kBuilderMinZoom, ws::kBuilderMaxZoom);
      if (std::fabs(new_zoom - old_zoom) >= 0.0001f) {
        const ImVec2 anchor = pointer_in ? mouse : rect.GetCenter();
        for (int k = 0; k < 2; ++k) {
          const float a = k ? anchor.y : anchor.x, corner = k ? rect.Min.y : rect.Min.x;
          st.pan[k] = a - (a - (corner + st.pan[k])) / old_zoom * new_zoom - corner;
        }
        st.zoom = new_zoom;
      }
    }
    if (scroll != 0) io.MouseWheel = 0;  // the enclosing panel does not scroll
  }
  const float z = ws::effective_zoom(st.zoom);
  const ImVec2 origin(rect.Min.x + st.pan[0], rect.Min.y + st.pan[1]);

  // 3. Card drag.
  if (st.dragging) {
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      st.dragging.reset();
    } else if (pointer_known) {
      for (ws::BuilderCard& c : st.cards)
        if (c.id == st.dragging->card) {
          c.pos[0] = (mouse.x - origin.x) / z - st.dragging->grab[0];
          c.pos[1] = (mouse.y - origin.y) / z - st.dragging->grab[1];
        }
    }
  }

  // 4. Empty canvas hint.
  if (st.cards.empty())
    paint::text_centred(draw, rect.GetCenter(), kMuted, tr(K::pick_a_table_then_add), 12, &rect);

  // Card corners, pixel-aligned.
  const float ppp = std::max(paint::pixels_per_point(), 0.01f);
  auto card_corner = [&](const ws::BuilderCard& c) {
    return ImVec2(std::round((origin.x + z * c.pos[0]) * ppp) / ppp, std::round((origin.y + z * c.pos[1]) * ppp) / ppp);
  };
  auto head_h = [](const ws::BuilderCard& c) { return c.tools_open ? 64.0f : 36.0f; };
  auto card_rect = [&](const ws::BuilderCard& c) {
    const ImVec2 p = card_corner(c);
    return ImRect(p, ImVec2(p.x + 220 * z, p.y + (head_h(c) + 24 * static_cast<float>(c.columns.size()) + 6) * z));
  };

  // 5. Port map.
  std::vector<Port> ports;
  for (std::size_t ci = 0; ci < st.cards.size(); ++ci) {
    const ws::BuilderCard& c = st.cards[ci];
    const ImVec2 p = card_corner(c);
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      const float cy = p.y + (head_h(c) + 24 * static_cast<float>(i) + 12) * z;
      ports.push_back(Port{ws::PortKey{c.columns[i].name, c.id, false}, ImVec2(p.x + 10 * z, cy), ci});
      ports.push_back(Port{ws::PortKey{c.columns[i].name, c.id, true}, ImVec2(p.x + 210 * z, cy), ci});
    }
  }
  auto port_at = [&](const ws::PortKey& k) -> const Port* {
    for (const Port& p : ports)
      if (p.key == k) return &p;
    return nullptr;
  };

  // 6. Drop target or the port under the pointer.
  std::optional<ws::PortKey> drop, under;
  if (st.connecting && st.connecting->out && pointer_in) {
    float best = 26 * z;
    for (const Port& p : ports)
      if (!p.key.out && p.key.card != st.connecting->card && dist(p.at, mouse) <= best) {
        best = dist(p.at, mouse);
        drop = p.key;
      }
  } else if (pointer_in) {
    float best = 15 * z;
    for (const Port& p : ports)
      if (dist(p.at, mouse) <= best) {
        best = dist(p.at, mouse);
        under = p.key;
      }
  }
  bool took = under.has_value() || drop.has_value();

  // 7. Draw order: the focused card last.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < st.cards.size(); ++i)
    if (!st.focused || st.cards[i].id != *st.focused) order.push_back(i);
  for (std::size_t i = 0; i < st.cards.size(); ++i)
    if (st.focused && st.cards[i].id == *st.focused) order.push_back(i);

  std::optional<std::uint64_t> close_card;
  const bool any_drag = st.dragging.has_value();
  const float title_px = std::min(std::max(12 * z, 8.0f), 22.0f);
  const float label_px = std::min(std::max(11.5f * z, 7.5f), 20.0f);
  const float glyph_px = std::min(std::max(12 * z, 8.0f), 20.0f);
  const float tool_px = std::min(std::max(11 * z, 8.0f), 16.0f);
  const float rounding = std::min(std::round(std::max(8 * z, 3.0f)), 255.0f);

  // 8. Cards.
  for (std::size_t ci : order) {
    ws::BuilderCard& c = st.cards[ci];
    const ImRect cr = card_rect(c);
    const ImVec2 p = cr.Min;
    const bool this_dragged = st.dragging && st.dragging->card == c.id;
    const float btn = std::max(16 * z, 12.0f);
    const ImVec2 fold_c(p.x + 14 * z, p.y + 15 * z), close_c(p.x + 206 * z, p.y + 15 * z);
    const ImRect fold_r(ImVec2(fold_c.x - btn / 2, fold_c.y - btn / 2), ImVec2(fold_c.x + btn / 2, fold_c.y + btn / 2));
    const ImRect close_r(ImVec2(close_c.x - btn / 2, close_c.y - btn / 2), ImVec2(close_c.x + btn / 2, close_c.y + btn / 2));
    ImGui::PushID(static_cast<int>(c.id));
    bool fold_hover = false, close_hover = false;
    // a. Fold.
    if (!this_dragged && hit("fold", fold_r, rect)) {
      fold_hover = ImGui::IsItemHovered();
      if (fold_hover) {
        took = true;
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      }
      if (ImGui::IsItemClicked()) {
        took = true;
        c.tools_open = !c.tools_open;
        st.focused = c.id;
      }
    }
    // b. Close.
    if (!this_dragged && hit("close", close_r, rect)) {
      close_hover = ImGui::IsItemHovered();
      if (close_hover) {
        took = true;
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      }
      if (ImGui::IsItemClicked()) {
        took = true;
        close_card = c.id;
      }
    }
    // c. Drag handle: the header band between the two buttons.
    const ImRect handle(ImVec2(fold_r.Max.x + 2, p.y), ImVec2(close_r.Min.x - 2, p.y + 30 * z));
    if (hit("card", handle, rect)) {
      const bool hov = ImGui::IsItemHovered();
      if (!any_drag) {
        if (ImGui::IsItemClicked()) {
          st.focused = c.id;
          took = true;
        }
        if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 1.0f) && !st.dragging &&
            !st.connecting) {
          st.dragging = ws::CardDrag{c.id, {(mouse.x - origin.x) / z - c.pos[0], (mouse.y - origin.y) / z - c.pos[1]}};
          st.focused = c.id;
        }
      }
      if (hov || ImGui::IsItemActive()) took = true;
      if (hov || this_dragged) ImGui::SetMouseCursor(st.dragging ? ImGuiMouseCursor_ResizeAll : ImGuiMouseCursor_Hand);
    }
    // d. Paint.
    draw->AddRectFilled(cr.Min, cr.Max, kCard, rounding);
    draw->AddRectFilled(p, ImVec2(cr.Max.x, p.y + 30 * z), kHeader, rounding, ImDrawFlags_RoundCornersTop);
    draw->AddLine(ImVec2(p.x + 1, p.y + 30 * z), ImVec2(p.x + 220 * z - 1, p.y + 30 * z), kLine);
    {
      const float tx = fold_r.Max.x + 6 * z;
      const ImRect clip(ImVec2(p.x, p.y), ImVec2(std::max(tx, close_r.Min.x - 4 * z), p.y + 30 * z));
      ImRect clipped = clip;
      clipped.ClipWith(rect);
      paint::text(draw, ImVec2(tx, p.y + 15 * z - title_px / 2 - 1), kText, c.name, title_px, &clipped);
    }
    paint::icon_centred(draw, fold_c, (fold_hover || c.tools_open) ? kAccent : kMuted, c.tools_open ? kFoldOpen : kFoldClosed,
                        glyph_px);
    paint::icon_centred(draw, close_c, close_hover ? kText : kMuted, kClose, glyph_px);
    // e. Tool row.
    if (c.tools_open) {
      const float ty = p.y + 30 * z;
      draw->AddRectFilled(ImVec2(p.x + 1, ty), ImVec2(cr.Max.x - 1, ty + 28 * z), alpha(kHeader, 115));
      draw->AddLine(ImVec2(p.x + 1, ty + 28 * z), ImVec2(cr.Max.x - 1, ty + 28 * z), kLine);
      const float inner = 220 * z - 12 * z;
      const float bw = (inner - 2 * 4 * z) / 3, bh = std::max(20 * z, 16.0f);
      const TextKey labels[] = {K::all_698, K::none, K::invert};
      for (int b = 0; b < 3; ++b) {
        const ImVec2 b0(p.x + 6 * z + static_cast<float>(b) * (bw + 4 * z), ty + 14 * z - bh / 2);
        ImRect br(b0, ImVec2(b0.x + bw, b0.y + bh));
        ImRect vis = br;
        vis.ClipWith(rect);
        if (vis.GetWidth() < 2 || vis.GetHeight() < 2) continue;
        ImGui::PushID(b);
        hit("tool", br, rect);
        const bool hov = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
        if (hov) {
          took = true;
          ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
        if (ImGui::IsItemClicked()) {
          took = true;
          st.focused = c.id;
          ws::set_card_columns(c, b);
        }
        ImGui::PopID();
        const float r = std::round(std::max(3 * z, 2.0f));
        draw->AddRectFilled(br.Min, br.Max, held ? kHeader : hov ? alpha(kHeader, 140) : IM_COL32(22, 30, 42, 255), r);
        draw->AddRect(br.Min, br.Max, held ? alpha(kAccent, 217) : kLine, r);
        paint::text_centred(draw, br.GetCenter(), (hov || held) ? kText : kMuted, tr(labels[b]), tool_px, &vis);
      }
    }
    // f. Column rows.
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      ws::BuilderColumn& col = c.columns[i];
      const float top = p.y + (head_h(c) + 24 * static_cast<float>(i)) * z;
      const float cy = top + 12 * z;
      const ws::PortKey in_key{col.name, c.id, false}, out_key{col.name, c.id, true};
      const bool source_row = st.connecting && *st.connecting == out_key;
      const bool target_row = (drop && (*drop == in_key)) || (!st.connecting && under && (*under == in_key || *under == out_key));
      if (source_row || target_row)
        draw->AddRectFilled(ImVec2(p.x + 1, top + 0.5f), ImVec2(p.x + 220 * z - 1, top + 24 * z - 0.5f),
                            alpha(kAccent, source_row ? 82 : 56), 3);
      ImGui::PushID(static_cast<int>(i));
      if (!this_dragged && hit("chk", ImRect(ImVec2(p.x + 22 * z, top), ImVec2(p.x + 198 * z, top + 24 * z)), rect)) {
        if (ImGui::IsItemHovered()) {
          took = true;
          ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
        if (ImGui::IsItemClicked()) {
          took = true;
          col.selected = !col.selected;
          st.focused = c.id;
        }
      }
      const float box = std::max(14 * z, 10.0f);
      const ImVec2 bc(p.x + 30 * z, cy);
      draw->AddRect(ImVec2(bc.x - box / 2, bc.y - box / 2), ImVec2(bc.x + box / 2, bc.y + box / 2),
                    (source_row || target_row) ? kAccent : kLine, 3);
      if (col.selected) paint::icon_centred(draw, bc, kText, kCheck, glyph_px);
      paint::text(draw, ImVec2(bc.x + box / 2 + 6 * z, cy - label_px / 2 - 1), kText, col.name, label_px, &rect);
      if (!st.dragging) {
        const float side = st.connecting ? 26 * z : 17 * z;
        const ImVec2 out_at(p.x + 210 * z, cy), in_at(p.x + 10 * z, cy);
        if (hit("port_out", ImRect(ImVec2(out_at.x - side / 2, cy - side / 2), ImVec2(out_at.x + side / 2, cy + side / 2)), rect)) {
          if (ImGui::IsItemHovered()) {
            took = true;
            ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
          }
          if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 1.0f) && !st.connecting) {
            took = true;
            st.connecting = out_key;
            st.dragging.reset();
            st.focused = c.id;
          }
        }
        if (st.connecting &&
            hit("port_in", ImRect(ImVec2(in_at.x - side / 2, cy - side / 2), ImVec2(in_at.x + side / 2, cy + side / 2)), rect,
                ImGuiButtonFlags_None) &&
            ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
          took = true;
      }
      ImGui::PopID();
    }
    // g. Border.
    const bool focused = st.focused && *st.focused == c.id;
    draw->AddRect(cr.Min, cr.Max, focused ? kAccent : kLine, rounding, 0, focused ? 1.5f : 1.0f);
    ImGui::PopID();
  }

  // 9. Card rectangles.
  std::vector<ImRect> rects;
  for (const ws::BuilderCard& c : st.cards) rects.push_back(card_rect(c));
  const bool pointer_on_card =
      std::any_of(rects.begin(), rects.end(), [&](const ImRect& r) { return pointer_known && r.Contains(mouse); });

  // 10. Join wires.
  std::optional<std::size_t> hovered_wire, clicked_wire;
  for (std::size_t ji = 0; ji < st.joins.size(); ++ji) {
    const ws::BuilderJoin& j = st.joins[ji];
    const Port* a = port_at(j.from);
    const Port* b = port_at(j.to);
    if (!a || !b) continue;
    ImVec2 p1, p2;
    wire_controls(a->at, b->at, p1, p2);
    const ImVec2 m = bezier(a->at, p1, p2, b->at, 0.5f);
    const float del = std::max(16 * z, 12.0f);
    const ImRect del_r(ImVec2(m.x - del / 2, m.y - del / 2), ImVec2(m.x + del / 2, m.y + del / 2));
    ImGui::PushID(static_cast<int>(ji));
    ImGui::PushID(static_cast<int>(j.from.card));
    ImGui::PushID(static_cast<int>(j.to.card));
    bool del_visible = hit("join_x", del_r, rect);
    bool hov = del_visible && ImGui::IsItemHovered();
    if (del_visible && ImGui::IsItemClicked()) clicked_wire = ji;
    ImGui::PopID();
    ImGui::PopID();
    ImGui::PopID();
    if (hov) took = true;
    if (!hov && pointer_in && !pointer_on_card) {
      float best = 1e30f;
      for (int t = 0; t <= 16; ++t) best = std::min(best, dist(bezier(a->at, p1, p2, b->at, static_cast<float>(t) / 16), mouse));
      hov = best < std::max(8 * z, 6.0f);
    }
    if (hov) hovered_wire = ji;
    const float w = hov ? std::min(std::max(2.5f * z, 1.5f), 4.0f) : std::min(std::max(2 * z, 1.25f), 3.5f);
    draw->AddBezierCubic(a->at, p1, p2, b->at, hov ? kAccent : alpha(kAccent, 230), w);
    if (del_visible) {
      draw->AddCircleFilled(m, std::max(8 * z, 6.0f), kCard);
      draw->AddCircle(m, std::max(8 * z, 6.0f), kLine);
      paint::icon_centred(draw, m, hov ? kText : kMuted, kClose, std::min(std::max(11 * z, 8.0f), 18.0f));
    }
  }

  // 11. The wire being dragged.
  if (st.connecting) {
    if (const Port* a = port_at(*st.connecting)) {
      ImVec2 end = a->at;
      if (drop) {
        if (const Port* t = port_at(*drop)) end = t->at;
      } else if (pointer_in) {
        end = mouse;
      }
      ImVec2 p1, p2;
      wire_controls(a->at, end, p1, p2);
      draw->AddBezierCubic(a->at, p1, p2, end, kAccent, std::min(std::max(2 * z, 1.25f), 3.5f));
    }
  }

  // 12. Port dots.
  for (const Port& p : ports) {
    const bool special = (st.connecting && *st.connecting == p.key) || (drop && *drop == p.key);
    const bool used = std::any_of(st.joins.begin(), st.joins.end(),
                                  [&](const ws::BuilderJoin& j) { return j.from == p.key || j.to == p.key; });
    draw->AddCircleFilled(p.at, (special ? 7 : 5.5f) * z, kCard);
    draw->AddCircle(p.at, (special ? 7 : 5.5f) * z, (special || used) ? kAccent : kMuted, 0, (special || used) ? 1.8f : 1.2f);
  }

  // 13. Join removal.
  if (clicked_wire) {
    st.joins.erase(st.joins.begin() + static_cast<std::ptrdiff_t>(*clicked_wire));
    status = ws::builder_status(lang, title, K::join_removed);
  } else if (hovered_wire) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (response.clicked && ImGui::IsMouseReleased(ImGuiMouseButton_Left) && !st.connecting) {
      st.joins.erase(st.joins.begin() + static_cast<std::ptrdiff_t>(*hovered_wire));
      status = ws::builder_status(lang, title, K::join_removed);
    }
  }

  // 14. Card removal.
  if (close_card) {
    ws::remove_card(st, *close_card);
    status = ws::builder_status(lang, title, K::table_removed);
  }

  // 15. End of a join drag.
  bool released = false;
  for (int b = 0; b < 3; ++b) released |= ImGui::IsMouseReleased(b);
  if (released && st.connecting) {
    const ws::PortKey from = *st.connecting;
    st.connecting.reset();
    st.dragging.reset();
    if (from.out && drop && !drop->out && drop->card != from.card && ws::add_join(st, from, *drop))
      status = ws::builder_status(lang, title, K::join_added);
  }

  // 16. Panning.
  if (response.dragged && !took && !st.dragging && !st.connecting && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    st.pan[0] += io.MouseDelta.x;
    st.pan[1] += io.MouseDelta.y;
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  }

  // 17. A click on empty canvas clears the focus.
  if (response.clicked && !hovered_wire && !pointer_on_card && !st.connecting) st.focused.reset();

  // 18. Zoom label.
  const std::string zoom_label = std::to_string(static_cast<int>(std::lround(z * 100))) + "%";
  paint::text(draw, ImVec2(rect.Min.x + 8, rect.Max.y - 6 - 11), kMuted, zoom_label, 11);

  ImGui::PopID();
  ImGui::PopClipRect();
}

}  // namespace wd::panels
