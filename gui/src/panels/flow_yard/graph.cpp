// The Graph tab: the toolbar that adds nodes, links and runs, and the canvas that draws the
// selected workflow's nodes and edges in their run colours and lets the user select, move, link
// and unlink them. Only what lies in view is painted; far out, nodes are plain boxes without text.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "flow_yard/engine.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/flow_yard/panel.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/widgets.hpp"

namespace wd::flow_yard_gui {

using K = TextKey;
using palette::rgba;

namespace {

constexpr ImU32 kCanvasFill = rgba(16, 18, 22);
constexpr ImU32 kCanvasLine = rgba(78, 88, 104);
constexpr ImU32 kEdge = rgba(90, 100, 120);
constexpr ImU32 kAccent = rgba(72, 186, 154);
constexpr ImU32 kLinkSource = rgba(240, 180, 80);
constexpr ImU32 kIdleFill[] = {rgba(36, 48, 62), rgba(48, 42, 58), rgba(42, 52, 48), rgba(52, 46, 40)};
constexpr ImU32 kRunningFill = rgba(56, 54, 32);
// A running node's border holds still: the graph draws when a node starts or ends, not to animate.
constexpr ImU32 kRunningBorder = rgba(255, 200, 40);
constexpr ImU32 kOkFill = rgba(28, 50, 38);
constexpr ImU32 kFailedFill = rgba(54, 30, 30);
constexpr ImU32 kOkBorder = rgba(72, 196, 112);
constexpr ImU32 kFailedBorder = rgba(220, 88, 88);
constexpr ImU32 kNameColour = rgba(224, 228, 234);

TextKey kind_text(fy::NodeKind k) {
  switch (k) {
    case fy::NodeKind::Split: return K::split;
    case fy::NodeKind::Merge: return K::merge;
    case fy::NodeKind::Share: return K::share;
    default: return K::program;
  }
}

std::string trim_copy(std::string_view v) {
  const auto b = v.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = v.find_last_not_of(" \t\r\n");
  return std::string(v.substr(b, e - b + 1));
}

float dist_to_segment(ImVec2 p, ImVec2 a, ImVec2 b) {
  const ImVec2 d = b - a;
  const float len2 = d.x * d.x + d.y * d.y;
  if (len2 <= 1.1920929e-7f) return std::hypot(p.x - a.x, p.y - a.y);
  const float t = std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2, 0.0f, 1.0f);
  const ImVec2 q = a + d * t;
  return std::hypot(p.x - q.x, p.y - q.y);
}

bool overlaps(ImVec2 a0, ImVec2 a1, ImVec2 b0, ImVec2 b1) {
  return a0.x <= b1.x && a1.x >= b0.x && a0.y <= b1.y && a1.y >= b0.y;
}

void show_graph_toolbar(YardState& s, bool running) {
  struct Add {
    TextKey label, prefix, done;
    fy::NodeKind kind;
  };
  static constexpr Add kAdds[] = {
      {K::add_program, K::program, K::added_program_node, fy::NodeKind::Program},
      {K::add_split, K::split, K::added_split_node, fy::NodeKind::Split},
      {K::add_merge, K::merge, K::added_merge_node, fy::NodeKind::Merge},
      {K::add_share, K::share, K::added_share_node, fy::NodeKind::Share},
  };
  // The row wraps where the pane is too narrow for it.
  const auto next = [](std::string_view label) { same_line_or_wrap(ghost_button_width(label, 20)); };
  bool first = true;
  for (const Add& a : kAdds) {
    if (!first) next(tr(a.label));
    first = false;
    if (ghost_button(tr(a.label), 20)) {
      add_graph_node(s, a.kind, tr(a.prefix));
      set_status(s, std::string(tr(a.done)));
    }
  }
  auto& store = s.panel->store;
  if (s.link_from) {
    next(tr(K::cancel_link));
    if (ghost_button(tr(K::cancel_link), 20)) {
      s.link_from.reset();
      set_status(s, std::string(tr(K::link_cancelled)));
    }
  } else {
    next(tr(K::link_from_selected));
    if (ghost_button(tr(K::link_from_selected), 20)) {
      if (!store.selected_node) {
        set_status(s, std::string(tr(K::select_a_node_first)));
      } else {
        s.link_from = store.selected_node;
        set_status(s, std::string(tr(K::click_a_target_node_to)));
      }
    }
  }
  if (running) {
    next(tr(K::running_1630));
    ImGui::BeginDisabled();
    ghost_button(tr(K::running_1630), 20);
    ImGui::EndDisabled();
    next(tr(K::stop));
    if (ghost_button(tr(K::stop), 20)) fy::stop_run(*s.panel);
  } else {
    next(tr(K::run_once));
    if (ghost_button(tr(K::run_once), 20)) run_once(s);
  }
}

// Below this zoom a node's second line would be smaller than 7 px: the boxes are drawn plain,
// with only the name at its least size, cut at the box's edge.
constexpr float kTextZoom = 7.0f / 12.5f;
// Below this zoom (a box under 16 px tall) the name is left out as well: a far view of a big
// workflow draws boxes only.
constexpr float kNameZoom = 0.3f;

}  // namespace

// What the canvas keeps between frames so that a frame allocates nothing and looks no node up by
// name: each edge's end nodes by index (checked against the ids every frame, rebuilt when the
// workflow was edited), the copy of the run's node states and the idle nodes' second lines.
struct CanvasCache {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
  std::unordered_map<std::string_view, std::uint32_t> index;
  std::map<std::string, fy::NodeRunState> states;
  std::optional<AppLocale> lines_lang;
  std::string idle_line[4][2];  // kind × sync/async
};

namespace {

bool ends_valid(const CanvasCache& c, const std::vector<fy::GraphNode>& nodes, const std::vector<fy::GraphEdge>& edges) {
  if (c.ends.size() != edges.size()) return false;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto [f, t] = c.ends[i];
    if (f >= nodes.size() || t >= nodes.size() || nodes[f].id != edges[i].from || nodes[t].id != edges[i].to) return false;
  }
  return true;
}

// An edge whose end is missing gets the index nodes.size(), which never validates: such a
// workflow is looked up again each frame until the edge is gone.
void rebuild_ends(CanvasCache& c, const std::vector<fy::GraphNode>& nodes, const std::vector<fy::GraphEdge>& edges) {
  c.index.clear();
  c.index.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) c.index.emplace(nodes[i].id, static_cast<std::uint32_t>(i));
  const auto missing = static_cast<std::uint32_t>(nodes.size());
  c.ends.resize(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto f = c.index.find(edges[i].from), t = c.index.find(edges[i].to);
    c.ends[i] = {f == c.index.end() ? missing : f->second, t == c.index.end() ? missing : t->second};
  }
  c.index.clear();  // its keys point into the nodes
}

const std::string& idle_line(CanvasCache& c, const fy::GraphNode& n) {
  const AppLocale lang = current_lang();
  if (c.lines_lang != lang) {
    for (int k = 0; k < 4; ++k)
      for (int a = 0; a < 2; ++a)
        c.idle_line[k][a] = std::string(tr(kind_text(static_cast<fy::NodeKind>(k)))) + " \xc2\xb7 " +
                            std::string(tr(a ? K::async : K::sync_1547));
    c.lines_lang = lang;
  }
  return c.idle_line[static_cast<int>(n.kind) & 3][n.exec == fy::NodeExec::Async ? 1 : 0];
}

// A far-out edge in one go: its line as a quad of `half` either side, and a plain arrowhead (too
// small to show the notch), without anti-aliasing fringes.
void far_edge(ImDrawList* dl, ImVec2 from, ImVec2 to, ImVec2 tip, ImVec2 left, ImVec2 right, ImVec2 half, ImU32 col) {
  dl->PrimReserve(9, 7);
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;
  const auto i = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  for (const ImVec2 p : {from + half, to + half, to - half, from - half, tip, left, right}) dl->PrimWriteVtx(p, uv, col);
  for (const int k : {0, 1, 2, 0, 2, 3, 4, 5, 6}) dl->PrimWriteIdx(static_cast<ImDrawIdx>(i + k));
}

}  // namespace

Status run_once(YardState& s) {
  const auto& store = s.panel->store;
  Status started;
  if (!store.selected_project) started = fail("no project selected");
  else if (!store.selected_workflow) started = fail("no workflow selected");
  else started = fy::start_run(*s.panel, *store.selected_project, *store.selected_workflow, {"manual", "", std::nullopt});
  if (started) s.panel->store.selected_node.reset();
  set_status(s, started ? std::string(tr(K::running_watch_the_graph)) : started.error());
  return started;
}

std::vector<std::string> share_env_names(const fy::GraphNode& node) {
  std::vector<std::string> out{fy::share_env_name(node.name)};
  for (const auto& v : node.share_vars) {
    if (trim_copy(v.key).empty()) continue;
    std::string n = fy::share_var_env_name(node.name, v.key);
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
  }
  return out;
}

void add_graph_node(YardState& s, fy::NodeKind kind, std::string_view prefix) {
  fy::Workflow* w = selected_workflow_mut(s.panel->store);
  if (!w) return;
  const auto n = w->nodes.size();
  fy::GraphNode node;
  node.id = fy::make_yard_id();
  node.name = std::string(prefix) + "-" + std::to_string(n + 1);
  node.kind = kind;
  node.pos = {40.0f + 24.0f * static_cast<float>(n), 40.0f + 48.0f * static_cast<float>(n % 4)};
  s.panel->store.selected_node = node.id;
  w->nodes.push_back(std::move(node));
  s.panel->dirty = true;
}

void show_graph_canvas(YardState& s) {
  fy::YardPanel& panel = *s.panel;
  fy::Workflow* wf = selected_workflow_mut(panel.store);
  if (!wf) {
    card_frame(tr(K::no_workflow_selected), tr(K::pick_or_create_a_workflow));
    return;
  }
  if (auto outcome = fy::take_run_outcome(panel))
    set_status(s, outcome->ok ? std::string(tr(K::run_ok)) : outcome->error.value_or("run failed"));
  const bool running = fy::run_in_progress(panel);

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  show_graph_toolbar(s, running);
  ImGui::PopStyleVar();
  wf = selected_workflow_mut(panel.store);
  if (!wf) return;
  if (s.link_from) {
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(kAccent));
    ImGui::TextUnformatted(tr_fmt(current_lang(), K::linking_from_click_another_node, {*s.link_from}).c_str());
    ImGui::PopStyleColor();
  }
  ImGui::Dummy(ImVec2(0, 4));

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 size(std::max(avail.x, 1.0f), std::max(avail.y, 200.0f));
  const ImVec2 c0 = ImGui::GetCursorScreenPos();
  const ImVec2 c1 = c0 + size;
  ImGui::InvisibleButton("yard_canvas", size,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle |
                             ImGuiButtonFlags_MouseButtonRight);
  ImGui::SetItemAllowOverlap();  // the node boxes drawn over it take the pointer first
  const bool canvas_active = ImGui::IsItemActive();
  const ImVec2 after_canvas = ImGui::GetCursorScreenPos();
  const ImGuiIO& io = ImGui::GetIO();
  const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                       ImGui::IsMouseHoveringRect(c0, c1);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(c0, c1, true);
  dl->AddRectFilled(c0, c1, kCanvasFill, 6);
  dl->AddRect(c0 + ImVec2(0.5f, 0.5f), c1 - ImVec2(0.5f, 0.5f), kCanvasLine, 6);

  // Fit.
  if (size.x >= 50 && size.y >= 50) {
    if (s.graph_size.x <= 1 || s.graph_size.y <= 1 || std::fabs(size.x - s.graph_size.x) > 0.5f ||
        std::fabs(size.y - s.graph_size.y) > 0.5f || s.fit_graph) {
      fit_graph_view(s, size.x, size.y);
      s.fit_graph = false;
    }
  }
  s.graph_size = size;
  s.graph_zoom = std::clamp(s.graph_zoom, 0.2f, 4.0f);

  // Wheel zoom about the pointer.
  if (hovered && io.MouseWheel != 0.0f) {
    const float factor = io.MouseWheel > 0 ? 1.12f : 0.8928571f;
    const float nz = std::clamp(s.graph_zoom * factor, 0.2f, 4.0f);
    const ImVec2 anchor = ImGui::IsMousePosValid() ? io.MousePos : (c0 + c1) * 0.5f;
    const ImVec2 local = anchor - c0 - ImVec2(12, 12);
    const ImVec2 gp = (local - s.graph_pan) / s.graph_zoom;
    s.graph_pan = local - gp * nz;
    s.graph_zoom = nz;
    ImGui::GetIO().MouseWheel = 0.0f;
  }

  const float z = s.graph_zoom;
  const float sz = std::sqrt(z);
  const ImVec2 origin = c0 + ImVec2(12, 12) + s.graph_pan;
  // Read in place: the frame's edits are applied after both loops.
  const std::vector<fy::GraphNode>& nodes = wf->nodes;
  const std::vector<fy::GraphEdge>& edges = wf->edges;
  const auto selected = panel.store.selected_node;
  const auto link_from = s.link_from;

  if (!s.canvas_cache) s.canvas_cache = std::make_shared<CanvasCache>();
  CanvasCache& cache = *s.canvas_cache;
  if (!ends_valid(cache, nodes, edges)) rebuild_ends(cache, nodes, edges);
  const auto centre = [&](std::uint32_t i) {
    return origin + ImVec2(nodes[i].pos[0], nodes[i].pos[1]) * z + ImVec2(64 * z, 26 * z);
  };

  // Edges. The one under the pointer is looked for only on a right click, which deletes it.
  std::optional<fy::GraphEdge> picked;
  const float pick = std::max(6 * z, 5.0f);
  const float L = std::clamp(18 * z, 12.0f, 36.0f), W = std::clamp(7 * z, 5.0f, 14.0f), H = std::clamp(11 * z, 8.0f, 22.0f);
  const bool pointer = ImGui::IsMousePosValid();
  const bool detailed = z >= kTextZoom;
  const bool want_pick = pointer && hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  if (!nodes.empty()) {
    for (std::size_t i = 0; i < edges.size(); ++i) {
      const auto& e = edges[i];
      const auto [fi, ti] = cache.ends[i];
      if (fi >= nodes.size() || ti >= nodes.size()) continue;
      const ImVec2 a = centre(fi), b = centre(ti);
      const ImVec2 d = b - a;
      const ImVec2 bb0(std::min(a.x, b.x) - H, std::min(a.y, b.y) - H), bb1(std::max(a.x, b.x) + H, std::max(a.y, b.y) + H);
      const float len = overlaps(bb0, bb1, c0, c1) ? std::hypot(d.x, d.y) : 0.0f;  // culled first
      if (len >= 1) {
        const bool hot = link_from && (*link_from == e.from || *link_from == e.to);
        const ImU32 col = hot ? kAccent : kEdge;
        const float width = (hot ? 2.5f : 1.75f) * sz;
        const ImVec2 u = d / len;
        const float t = std::min(64 * z / std::max(std::fabs(u.x), 0.000001f), 26 * z / std::max(std::fabs(u.y), 0.000001f));
        const ImVec2 start = a + u * t, tip = b - u * t, notch = tip - u * (L - W), base = tip - u * L;
        const ImVec2 n(-u.y, u.x);
        if (detailed) {
          dl->AddLine(start, notch, col, width);
          dl->AddTriangleFilled(tip, base + n * H, notch, col);
          dl->AddTriangleFilled(tip, notch, base - n * H, col);
        } else {
          far_edge(dl, start, notch, tip, base + n * H, base - n * H, n * (std::max(width, 1.0f) * 0.5f), col);
        }
      }
      if (want_pick && dist_to_segment(io.MousePos, a, b) < pick) picked = e;
    }
  }

  // Node states of the current or last run, when it is of the workflow shown (a duplicate keeps
  // its source's node ids).
  std::map<std::string, fy::NodeRunState>& states = cache.states;  // assigned in place: its nodes are reused
  if (fy::run_is_of(panel, panel.store.selected_project, panel.store.selected_workflow)) {
    std::lock_guard lock(panel.run_slot->mu);
    states = panel.run_slot->nodes;
  } else {
    states.clear();
  }

  ImFont* font = ImGui::GetFont();
  const float name_px = std::clamp(12.5f * z, 9.0f, 22.0f), line_px = std::clamp(11 * z, 8.0f, 18.0f),
              badge_px = std::clamp(9.5f * z, 8.0f, 14.0f), radius = std::round(std::clamp(6 * z, 3.0f, 12.0f));
  std::optional<std::string> clicked;
  std::optional<std::pair<std::string, ImVec2>> dragged;
  const bool press_frame = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  bool node_hot = false;
  const ImGuiID active_id = ImGui::GetActiveID();
  for (const auto& n : nodes) {
    const ImVec2 r0 = origin + ImVec2(n.pos[0], n.pos[1]) * z;
    const ImVec2 r1 = r0 + ImVec2(kNodeW * z, kNodeH * z);
    if (!overlaps(r0, r1, c0, c1)) continue;
    const bool is_sel = selected && *selected == n.id;
    const bool is_src = link_from && *link_from == n.id;
    std::uint8_t st = 0;
    std::uint32_t ms = 0;
    if (auto it = states.find(n.id); it != states.end()) {
      st = it->second.state;
      ms = it->second.ms;
    }
    const ImU32 fill = st == 1 ? kRunningFill : st == 2 ? kOkFill : st == 3 ? kFailedFill : kIdleFill[static_cast<int>(n.kind) & 3];
    ImU32 border;
    float bw;
    if (is_sel || is_src) {
      border = is_src ? kLinkSource : kAccent;
      bw = 2 * sz;
    } else if (st == 1) {
      border = kRunningBorder;
      bw = 2 * sz;
    } else {
      border = st == 2 ? kOkBorder : st == 3 ? kFailedBorder : kCanvasLine;
      bw = sz;
    }
    const ImVec2 grow(bw / 2, bw / 2);
    if (!detailed) {  // plain boxes: the border colour under the fill, no outline path
      dl->AddRectFilled(r0 - grow, r1 + grow, border);
      dl->AddRectFilled(r0 + grow, r1 - grow, fill);
      if (z >= kNameZoom) {  // the name stays readable in a fitted view of a wide workflow
        const ImVec4 box(r0.x, r0.y, r1.x - 2, r1.y);
        const ImVec2 at(r0.x + std::max(8 * z, 3.0f), r0.y + std::max((kNodeH * z - name_px) / 2, 0.0f));
        dl->AddText(font, name_px, at, kNameColour, n.name.data(), n.name.data() + n.name.size(), 0.0f, &box);
      }
    } else {
      dl->AddRectFilled(r0, r1, fill, radius);
      dl->AddRect(r0 - grow, r1 + grow, border, radius, 0, bw);
      dl->AddText(font, name_px, r0 + ImVec2(8 * z, 8 * z), kNameColour, n.name.data(), n.name.data() + n.name.size());
      const ImVec2 at = r0 + ImVec2(8 * z, 28 * z);
      if (st == 1) {
        const std::string_view running_text = tr(K::running_1630);
        dl->AddText(font, line_px, at, palette::kMutedText, running_text.data(), running_text.data() + running_text.size());
      } else if (st == 2 || st == 3) {
        const std::string second = tr_fmt(current_lang(), st == 2 ? K::ok_ms : K::fail_ms, {std::to_string(ms)});
        dl->AddText(font, line_px, at, palette::kMutedText, second.data(), second.data() + second.size());
      } else {
        const std::string& second = idle_line(cache, n);
        dl->AddText(font, line_px, at, palette::kMutedText, second.data(), second.data() + second.size());
      }
    }
    if (detailed && n.kind == fy::NodeKind::Share) {
      const std::string badge = tr_fmt(current_lang(), K::vars, {std::to_string(share_env_names(n).size())});
      const ImVec2 bsz = font->CalcTextSizeA(badge_px, FLT_MAX, 0, badge.c_str());
      dl->AddText(font, badge_px, ImVec2(r1.x - 4 * z - bsz.x, r0.y + 4 * z), kLinkSource, badge.c_str());
    }
    // Interaction: a box takes the pointer only while the pointer is over it or it is held (being
    // dragged), so the thousands of boxes of a big workflow are not all submitted as items.
    const bool under_pointer = pointer && io.MousePos.x >= r0.x && io.MousePos.x < r1.x && io.MousePos.y >= r0.y &&
                               io.MousePos.y < r1.y;
    if (!under_pointer && active_id == 0) continue;
    ImGui::PushID("yard_node");
    ImGui::PushID(n.id.c_str());
    if (!under_pointer && ImGui::GetID("box") != active_id) {
      ImGui::PopID();
      ImGui::PopID();
      continue;
    }
    ImGui::SetCursorScreenPos(r0);
    const bool pressed = ImGui::InvisibleButton("box", r1 - r0);
    ImGui::PopID();
    ImGui::PopID();
    const bool active = ImGui::IsItemActive();
    if (ImGui::IsItemHovered() || pressed || active) node_hot = true;
    if (pressed) clicked = n.id;
    // The press's own frame moves nothing: its pointer delta is how far the pointer jumped to
    // get there, not a drag.
    if (active && !press_frame && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0) && ImGui::IsMouseDragging(0, 0.0f))
      dragged = std::make_pair(n.id, io.MouseDelta / z);
  }

  // Pan.
  if (hovered && ImGui::IsMouseDown(ImGuiMouseButton_Middle)) {
    s.graph_pan += io.MouseDelta;
  } else if (canvas_active && !press_frame && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f) && !clicked &&
             !node_hot) {
    s.graph_pan += io.MouseDelta;
  }

  // Apply the frame's edits.
  if (clicked) {
    if (s.link_from && *s.link_from != *clicked) {
      if (fy::Workflow* w = selected_workflow_mut(panel.store)) {
        const bool exists = std::any_of(w->edges.begin(), w->edges.end(), [&](const fy::GraphEdge& e) {
          return e.from == *s.link_from && e.to == *clicked;
        });
        if (!exists) {
          w->edges.push_back({*s.link_from, *clicked});
          panel.dirty = true;
        }
        // The hint to click a target has done its work: the status line tells of the link.
        auto name_of = [&](const std::string& id) {
          for (const auto& n : w->nodes)
            if (n.id == id) return n.name;
          return id;
        };
        set_status(s, tr_fmt(current_lang(), K::linked, {name_of(*s.link_from), name_of(*clicked)}));
      }
    } else if (s.link_from) {
      set_status(s, std::string(tr(K::link_cancelled)));
    }
    s.link_from.reset();
    panel.store.selected_node = *clicked;
    panel.dirty = true;
  }
  if (dragged) {
    if (fy::Workflow* w = selected_workflow_mut(panel.store)) {
      for (auto& n : w->nodes)
        if (n.id == dragged->first) {
          n.pos[0] += dragged->second.x;
          n.pos[1] += dragged->second.y;
          panel.dirty = true;
          break;
        }
    }
  }
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && hovered && picked) {
    if (fy::Workflow* w = selected_workflow_mut(panel.store)) {
      std::erase_if(w->edges, [&](const fy::GraphEdge& e) { return e.from == picked->from && e.to == picked->to; });
      panel.dirty = true;
    }
  }

  // Hints.
  if (nodes.empty()) {
    const std::string_view hint = tr(K::empty_graph_add_program_split);
    const ImVec2 ts = font->CalcTextSizeA(13, FLT_MAX, 0, hint.data(), hint.data() + hint.size());
    dl->AddText(font, 13, (c0 + c1) * 0.5f - ts * 0.5f, palette::kMutedText, hint.data(), hint.data() + hint.size());
  } else if (link_from) {
    const std::string_view hint = tr(K::link_mode_click_target_right);
    dl->AddText(font, 11.5f, ImVec2(c0.x + 10, c1.y - 10 - 11.5f), palette::kMutedText, hint.data(),
                hint.data() + hint.size());
  }
  dl->PopClipRect();
  ImGui::SetCursorScreenPos(after_canvas);
  ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace wd::flow_yard_gui
