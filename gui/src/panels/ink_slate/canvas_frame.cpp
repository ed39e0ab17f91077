#include "panels/ink_slate/canvas_frame.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string_view>
#include <unordered_set>

#include "common/text.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "ink_slate/arrange.hpp"
#include "ink_slate/arrange_board.hpp"
#include "ink_slate/canvas_gesture.hpp"
#include "ink_slate/canvas_star.hpp"
#include "ink_slate/canvas_tools.hpp"
#include "ink_slate/edit_ops.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/pen.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/icon_preview.hpp"
#include "panels/ink_slate/node_edit.hpp"
#include "panels/ink_slate/paint_primitives.hpp"
#include "panels/ink_slate/painter.hpp"
#include "wd/mesh_cache.hpp"
#include "panels/ink_slate/rulers.hpp"
#include "panels/ink_slate/text_box.hpp"
#include "wd/buttons.hpp"
#include "wd/cursors.hpp"
#include "wd/paint.hpp"
#include "repaint.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;
using K = TextKey;

namespace {

constexpr Rgba kAccent{72, 186, 154, 255};
constexpr ImU32 kAccentCol = IM_COL32(72, 186, 154, 255);
constexpr ImU32 kMutedCol = IM_COL32(130, 140, 155, 255);
constexpr ImU32 kYellow = IM_COL32(255, 196, 64, 255);
constexpr ImU32 kHotFill = IM_COL32(255, 210, 48, 255);
constexpr ImU32 kHotLine = IM_COL32(220, 150, 20, 255);
constexpr ImU32 kHandleFill = IM_COL32(245, 248, 252, 255);
constexpr float kHandleReach = 6.25f;

CanvasView g_last_view;
CanvasLayout g_last_layout;
std::optional<SessionBarPlace> g_last_session_bar;

// The Star / Regular bar's own strip under the canvas: a gap, then the bar of 32-point rows.
// Its items are the title, Points / Sides, Start, Rotate, Inset (stars) with their fields, and
// Done; when they do not fit in one row at their narrowest fields, they flow onto more rows.
constexpr float kSessionBarGap = 6;
constexpr float kSessionBarHeight = 32;
constexpr float kSessionBarRow = 26;
constexpr float kSessionFieldMin = 28;
constexpr float kSessionItemGap = 6;

struct SessionBarFlow {
  float field_w = 64, count_w = 56;
  std::vector<int> rows;  // the row of each item, in drawing order
  int row_count = 1;
};
SessionBarFlow session_bar_flow(bool star, float width) {
  const ButtonClass done_class = accent_button_class(20);
  const float title = wd::paint::text_width(lookup_text(AppLocale::En, star ? K::star : K::regular), 12);
  std::vector<float> labels{wd::paint::text_width(lookup_text(AppLocale::En, static_cast<K>(star ? 4009 : 4010)), 12),
                            wd::paint::text_width(tr(K::start), 12), wd::paint::text_width(tr(K::rotate), 12)};
  if (star) labels.push_back(wd::paint::text_width(tr(K::inset_839), 12));
  const float done = wd::paint::text_width(tr(K::done_693), done_class.text_size) + done_class.padding;
  const float inner = width - 16;
  const float n = static_cast<float>(labels.size());
  float fixed = title + done + kSessionItemGap * (2 * n + 1);
  for (float l : labels) fixed += l;
  SessionBarFlow flow;
  if (fixed + n * kSessionFieldMin <= inner) {
    // One row: the fields share what the labels and Done leave (at most 56 for the count and
    // 64 for the others).
    flow.field_w = std::clamp((inner - fixed) / n, kSessionFieldMin, 64.0f);
    flow.count_w = std::min(flow.field_w, 56.0f);
    flow.rows.assign(labels.size() + 2, 0);
    return flow;
  }
  std::vector<float> items{title};
  for (std::size_t i = 0; i < labels.size(); ++i)
    items.push_back(labels[i] + kSessionItemGap + (i == 0 ? flow.count_w : flow.field_w));
  items.push_back(done);
  int row = 0;
  float used = 0;
  for (float w : items) {
    if (used > 0 && used + kSessionItemGap + w > inner) ++row, used = 0;
    used += (used > 0 ? kSessionItemGap : 0) + w;
    flow.rows.push_back(row);
  }
  flow.row_count = row + 1;
  return flow;
}
float session_bar_height(bool star, float width) {
  return kSessionBarHeight + kSessionBarRow * static_cast<float>(session_bar_flow(star, width).row_count - 1);
}

ImVec2 im(Vec2 p) { return {p.x, p.y}; }
Vec2 vec(ImVec2 p) { return {p.x, p.y}; }
bool near_point(Vec2 a, Vec2 b, float reach) { return std::fabs(a.x - b.x) <= reach && std::fabs(a.y - b.y) <= reach; }
bool inside(const Box& r, Vec2 p) { return p.x >= r.x && p.y >= r.y && p.x <= r.x + r.w && p.y <= r.y + r.h; }

bool rotatable(ShapeKind k) {
  return k == ShapeKind::Rect || k == ShapeKind::Ellipse || k == ShapeKind::Image || k == ShapeKind::Number ||
         k == ShapeKind::TextBox;
}

void handle_look(ImDrawList* draw, ImVec2 c, float r, bool hot) {
  draw->AddCircleFilled(c, r, hot ? kHotFill : kHandleFill, 20);
  draw->AddCircle(c, r, hot ? kHotLine : kAccentCol, 20, 1.25f);
}

// The selection frame: its four corners (clockwise from top-left) in artboard units.
struct SelectionFrame {
  std::array<Vec2, 4> corners;
  Vec2 centre;
  bool rotated = false;
};

// The selected shapes in order. The handles ask every frame, so the list is worked out again only
// when the shapes or the selection changed (both lists carry a revision); the pointers stay valid
// while the shapes' revision does.
const std::vector<const ShapeItem*>& selected_shapes(const ArtboardItem& ab) {
  struct Kept {
    const ArtboardItem* board = nullptr;
    std::uint64_t shapes = 0, ids = 0;
    std::optional<std::string> primary;
    std::vector<const ShapeItem*> list;
  };
  static Kept kept;
  if (kept.board != &ab || kept.shapes != ab.shapes.revision() || kept.ids != ab.selected_ids.revision() ||
      kept.primary != ab.selected_shape) {
    kept.board = &ab;
    kept.shapes = ab.shapes.revision();
    kept.ids = ab.selected_ids.revision();
    kept.primary = ab.selected_shape;
    kept.list.clear();
    std::unordered_set<std::string_view> ids(ab.selected_ids.begin(), ab.selected_ids.end());
    if (ab.selected_shape) ids.insert(*ab.selected_shape);
    if (!ids.empty())
      for (const auto& s : ab.shapes)
        if (ids.count(s.id)) kept.list.push_back(&s);
  }
  return kept.list;
}

std::optional<SelectionFrame> selection_frame(const ArtboardItem& ab) {
  std::vector<const ShapeItem*> sel;
  for (const ShapeItem* s : selected_shapes(ab))
    if (s->visible) sel.push_back(s);
  if (sel.empty()) return std::nullopt;
  SelectionFrame f;
  if (sel.size() == 1 && rotatable(sel[0]->kind) && std::fabs(sel[0]->rotation) > 1e-6f) {
    f.corners = compute_shape_corners(*sel[0]);
    f.rotated = true;
  } else {
    Box b;
    if (sel.size() == 1) {
      b = normalized_box(*sel[0]);
    } else {
      auto bounds = compute_selection_bounds(ab, false);
      if (!bounds) return std::nullopt;
      b = *bounds;
    }
    f.corners = {Vec2{b.x, b.y}, Vec2{b.x + b.w, b.y}, Vec2{b.x + b.w, b.y + b.h}, Vec2{b.x, b.y + b.h}};
  }
  f.centre = lerp(f.corners[0], f.corners[2], 0.5f);
  return f;
}

// The eight resize handle positions, codes 0..7 clockwise from the top-left.
std::array<Vec2, 8> resize_positions(const SelectionFrame& f) {
  const auto& c = f.corners;
  return {c[0], lerp(c[0], c[1], 0.5f), c[1], lerp(c[1], c[2], 0.5f),
          c[2], lerp(c[2], c[3], 0.5f), c[3], lerp(c[3], c[0], 0.5f)};
}

wd::cursors::Cursor resize_cursor(std::uint8_t code) {
  using wd::cursors::Cursor;
  switch (code) {
    case 0:
    case 4: return Cursor::ResizeNWSE;
    case 1:
    case 5: return Cursor::ResizeNS;
    case 2:
    case 6: return Cursor::ResizeNESW;
    default: return Cursor::ResizeEW;
  }
}

const ShapeItem* single_selected(const ArtboardItem& ab) {
  const auto& sel = selected_shapes(ab);
  return sel.size() == 1 ? sel.front() : nullptr;
}

// Everything the frame works out about the pointer before anything acts on it.
struct Frame {
  InkSlatePanelState& state;
  CanvasState& cs;
  EditContext ctx;
  InkServices& sv;
  ImDrawList* draw = nullptr;
  CanvasLayout layout;
  CanvasView view;
  Box artboard_screen;
  Vec2 pointer;       // screen
  Vec2 pointer_art;   // artboard
  bool hovered = false;
  bool shift = false, alt = false, primary_down = false, middle_down = false;
  bool pressed = false;   // primary press on the canvas this frame
  bool canvas_active = false;       // the canvas holds the pointer (pressed on it)
  bool canvas_deactivated = false;  // the canvas let go of the pointer this frame
  bool blocked = false;   // a handle, panel, edge button, guide or ruler takes the pointer
  bool panning = false;
  std::optional<std::size_t> hovered_guide;
  std::optional<std::uint8_t> edge_side;
  ImVec2 panel_min, panel_max;
  bool panel_hovered = false;
  std::optional<Box> bar_strip;  // the room kept under the canvas for the Star / Regular bar

  Frame(InkSlatePanelState& s, InkServices& services, std::string& status)
      : state(s), cs(s.canvas), ctx{s.canvas, s.commands.history, s.design, status, current_lang()}, sv(services) {}

  ArtboardItem* board() { return find_current_artboard(state.design.store); }
  bool select_handles_visible() const {
    return cs.tool == CanvasTool::Select && !cs.copies_preview && !cs.shape_session && !cs.capture_rect && !cs.copy_requested;
  }
  void undo_point() { record_undo(ctx); }
  Vec2 to_screen(Vec2 p) const { return view.to_screen(p); }
};

// ---- gesture continuation (step 7) ----

void end_gesture(Frame& f) {
  CanvasState& cs = f.cs;
  switch (cs.drag_mode) {
    case DragMode::Draw:
      if (cs.drag_start && cs.drag_current) {
        bool text_box = false;
        const Vec2 a = *cs.drag_start, b = *cs.drag_current;
        if (!finish_tool_drag(f.ctx, a, b, f.shift, &text_box)) reset_canvas_interaction(cs);
        else if (text_box) open_caption_editor();  // its text is typed in the Selection tab
      } else {
        reset_canvas_interaction(cs);
      }
      break;
    case DragMode::Marquee:
      if (cs.drag_start && cs.drag_current &&
          (std::fabs(cs.drag_current->x - cs.drag_start->x) >= 3 || std::fabs(cs.drag_current->y - cs.drag_start->y) >= 3)) {
        const ArtboardItem* ab = f.board();
        const std::size_t n = ab ? ab->selected_ids.size() : 0;
        f.ctx.status = n == 0 ? tr_prefixed(f.ctx.lang, "InkSlate", static_cast<K>(4002))
                              : tr_prefixed_fmt(f.ctx.lang, "InkSlate", static_cast<K>(4001), {std::to_string(n)});
      }
      reset_canvas_interaction(cs);
      break;
    case DragMode::Guide: {
      const Box r = f.layout.rect;
      if (finish_guide_drag(f.state.design, cs, f.state.commands.history, f.pointer, r, r.x + f.layout.band,
                            r.y + f.layout.band))
        f.state.design.dirty = true;
      break;
    }
    case DragMode::PenNode:
    case DragMode::PenHandle:
    case DragMode::NodeMove:
    case DragMode::NodeHandleIn:
    case DragMode::NodeHandleOut:
    case DragMode::NodeMarquee: break;  // their own tools end them
    default: reset_canvas_interaction(cs);
  }
}

void continue_gesture(Frame& f) {
  CanvasState& cs = f.cs;
  if (cs.drag_mode == DragMode::None) return;
  if (!f.primary_down) {
    end_gesture(f);
    return;
  }
  const Vec2 p = f.pointer_art;
  const bool in_canvas = inside(f.layout.rect, f.pointer);
  DesignState& d = f.state.design;
  switch (cs.drag_mode) {
    case DragMode::Draw: cs.drag_current = p; break;
    case DragMode::Move:
      if (apply_move_drag(d, cs, p, f.view.scale)) d.dirty = true;
      break;
    case DragMode::Marquee:
      cs.drag_current = p;
      if (ArtboardItem* ab = f.board()) marquee_select_shapes(*ab, *cs.drag_start, p, cs.marquee_base_ids);
      break;
    case DragMode::Resize:
      // The handle follows the pointer at the offset it was grabbed with: a press without motion
      // leaves the shape as it is.
      if (in_canvas && apply_resize_drag(d, cs, p + cs.handle_grab, f.shift != cs.uniform_scale)) d.dirty = true;
      cs.drag_current = p;
      break;
    case DragMode::Rotate:
      if (in_canvas && apply_rotate_drag(d, cs, p, f.shift)) d.dirty = true;
      cs.drag_current = p;
      break;
    case DragMode::ControlPoint:
      if (drag_control_point(d, cs, p)) d.dirty = true;
      cs.drag_current = p;
      break;
    case DragMode::FillStart:
    case DragMode::FillEnd:
      if (drag_fill_handle(d, cs, p)) d.dirty = true;
      break;
    case DragMode::Guide:
      if (cs.dragged_guide && set_guide_position(d, true, *cs.dragged_guide, p)) d.dirty = true;
      if (!inside(f.layout.inner, f.pointer) && !in_ruler_band(f.layout, f.pointer)) cs.guide_armed = true;
      break;
    case DragMode::CopiesPivot:
      if (in_canvas && cs.copies_preview) drag_copies_pivot(*cs.copies_preview, p);
      break;
    case DragMode::CopiesRadius:
      if (in_canvas && cs.copies_preview) drag_copies_radius(*cs.copies_preview, p);
      break;
    case DragMode::RegularTip:
      if (in_canvas && drag_regular_tip(cs, d, p, f.shift)) d.dirty = true;
      break;
    default: break;
  }
}

// ---- painting (step 8) ----

// The canvas mesh keeps the painted shapes between frames; a pan only moves it.
CanvasMesh& canvas_mesh() {
  static CanvasMesh mesh;
  return mesh;
}

// The kept mesh is used unless the shapes change every frame (a drag that edits them) or copies
// are previewed in place of their sources.
bool use_canvas_mesh(const CanvasState& cs) {
  if (cs.copies_preview) return false;
  switch (cs.drag_mode) {
    case DragMode::None:
    case DragMode::Marquee:
    case DragMode::Guide: return true;
    default: return false;
  }
}

struct KeyHash {
  std::uint64_t h = 1469598103934665603ull;
  KeyHash& bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return *this;
  }
  template <class T>
  KeyHash& add(const T& v) {
    return bytes(&v, sizeof v);
  }
  KeyHash& str(std::string_view s) { return add(s.size()).bytes(s.data(), s.size()); }
};

// The canvas's artboard painted last, kept as a picture on the GPU while nothing it shows changes.
wd::mesh::KeptLayer& artboard_layer() {
  static wd::mesh::KeptLayer layer;
  return layer;
}

// Indices of the canvas mesh a frame paints into the next picture of the artboard: at first,
// then as many as the GPU paints in kRepaintStretchSeconds, within the bounds.
constexpr std::size_t kRepaintStartIndices = 3 * 16384;
constexpr std::size_t kRepaintMinIndices = 3 * 1024;
constexpr std::size_t kRepaintMaxIndices = 3 * 1000000;
constexpr double kRepaintStretchSeconds = 0.05;
// What a frame may spend to draw the shapes as they are over a picture that shows them as they
// were: the indices of their meshes and the pixels they cover there (a software rasterizer at
// 3840x2160 blends about 60 million a second of overlapping gradients). Past it the picture is
// shown as it is, said not final, until the next one is whole.
constexpr std::size_t kChangedMostIndices = 4 * kRepaintStartIndices;
constexpr double kChangedMostPixels = 6e6;
constexpr std::size_t kChangedMostDirect = 24;
// The opacity (of 255) of the veil laid where the design changed past a frame's share: the
// picture as it was shows through it only faintly.
constexpr int kChangedVeilAlpha = 225;
// How long a frame paints shapes into the canvas mesh (a new zoom paints every shape again): the
// rest is painted by the next frames, the last whole picture shown meanwhile.
constexpr double kMeshPaintSeconds = 0.025;

// The picture painted next, stretch by stretch over several frames, while the last whole one
// (artboard_layer) is shown: a frame paints a bounded share of the meshes, whatever their number.
wd::mesh::KeptLayer& artboard_next_layer() {
  static wd::mesh::KeptLayer layer;
  return layer;
}
// While a gesture draws shapes live, the shapes above them in the design are a picture of their
// own, drawn over the live ones (so a dragged shape stays under the shapes that cover it); this
// one and the one painted next.
wd::mesh::KeptLayer& over_layer() {
  static wd::mesh::KeptLayer layer;
  return layer;
}
wd::mesh::KeptLayer& over_next_layer() {
  static wd::mesh::KeptLayer layer;
  return layer;
}

// Which of the board's shapes a gesture draws live: from the lowest of the shapes it changes to
// the highest (indices into the board's shapes), the shapes between them included, so the order
// of the design holds for any selection. The others are kept: those below in the artboard's
// picture, those above in the picture over the live ones.
struct StackSplit {
  std::size_t lo = SIZE_MAX, hi = 0;
  bool live(std::size_t i) const { return i >= lo && i <= hi; }
  bool any() const { return lo <= hi; }
};

struct ArtboardRepaint {
  bool active = false;
  std::uint64_t key = 0;
  CanvasMesh::Cursor at;
  // Indices a frame paints; set from the GPU time the stretches take, so a frame stays short
  // on a slow rasterizer and the picture is soon whole on a fast one.
  std::size_t budget = kRepaintStartIndices;
  std::size_t last_stretch = 0;  // indices of the stretch painted last
  int frames = 0, frames_last = 0;  // frames of the painting under way, and of the last whole one
  // The view the shown picture was painted for (it is drawn moved and scaled to the view now).
  bool shown = false;
  ScreenMap shown_map{1, ImVec2(0, 0)};
  // Shapes the next and the shown pictures leave out (those a gesture draws live, between the
  // artboard's picture and the one over them), and whether those pictures come with one over.
  std::vector<std::string> next_leaves, shown_leaves;
  bool next_over = false, shown_over = false;
  // The next pictures: whether the stretches reached the one over the live shapes, and began it.
  bool over_phase = false, over_begun = false;
  // While a gesture runs: the design's revision when it began (the others stay as they were).
  std::optional<std::uint64_t> live_revision;
  // The shapes and the selection the next and the shown pictures are painted from (copies of
  // the list share its blocks), and which shown pictures these are.
  ShapeList next_shapes, shown_shapes;
  std::unordered_set<std::string> next_selected, shown_selected;
  std::uint64_t shown_serial = 0;
  // Where the design now differs from the shown pictures (design units), worked out once for
  // the shown pictures, the shapes' revision and the selection's.
  struct Changed {
    std::uint64_t serial = 0, shapes = 0, selection = 0;
    float zoom = 0;
    std::optional<Box> region;
  } changed;
};
ArtboardRepaint& artboard_repaint() {
  static ArtboardRepaint r;
  return r;
}

// The region where the shapes `now` paint otherwise than the shapes `was` painted (with the
// selections `sel_was` and `sel_now`): shapes added, removed, hidden, changed, selected or not,
// or moved in the stack, each by its drawn bounds and paint margin, at both states; none when
// nothing differs.
std::optional<Box> changed_region(const ShapeList& was, const ShapeList& now,
                                  const std::unordered_set<std::string>& sel_was,
                                  const std::function<bool(const ShapeItem&)>& selected_now, float zoom) {
  std::unordered_map<std::string_view, std::pair<const ShapeItem*, std::size_t>> before;
  before.reserve(was.size());
  for (std::size_t i = 0; i < was.size(); ++i)
    if (was[i].visible) before.emplace(was[i].id, std::pair{&was[i], i});
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  auto grow = [&](const ShapeItem& s) {
    const Box b = compute_shape_drawn_bounds(s).value_or(compute_shape_bounds(s));
    const float m = canvas_paint_margin(s, zoom);
    if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.w) || !std::isfinite(b.h)) {
      x0 = y0 = -INFINITY, x1 = y1 = INFINITY;  // somewhere: everywhere
      return;
    }
    x0 = std::min(x0, b.x - m), y0 = std::min(y0, b.y - m);
    x1 = std::max(x1, b.x + b.w + m), y1 = std::max(y1, b.y + b.h + m);
  };
  std::size_t last = 0;
  bool first = true;
  for (const ShapeItem& s : now) {
    if (!s.visible) continue;
    const auto it = before.find(s.id);
    if (it == before.end()) {
      grow(s);
      continue;
    }
    const auto [old, index] = it->second;
    const bool moved_down = !first && index < last;
    if (moved_down || !(*old == s) || sel_was.count(s.id) != std::size_t(selected_now(s))) {
      grow(s);
      grow(*old);
    }
    if (!moved_down) last = index, first = false;
    before.erase(it);
  }
  for (const auto& [id, old] : before) grow(*old.first);
  if (!(x0 <= x1 && y0 <= y1)) return std::nullopt;
  return Box{x0, y0, x1 - x0, y1 - y0};
}

// The budget of the next stretch from how long the GPU took for the last one.
void adapt_repaint_budget(ArtboardRepaint& r, wd::mesh::KeptLayer& layer, wd::mesh::KeptLayer& over) {
  const auto below = layer.last_paint_seconds();
  const auto above = over.last_paint_seconds();
  if ((!below && !above) || r.last_stretch == 0) return;
  const double seconds = below.value_or(0) + above.value_or(0);
  const double rate = double(r.last_stretch) / std::max(seconds, 1e-4);
  const double next = std::clamp(rate * kRepaintStretchSeconds, double(kRepaintMinIndices), double(kRepaintMaxIndices));
  // Eased, so one slow stretch (the machine busy) does not halve the pace for good.
  r.budget = static_cast<std::size_t>((double(r.budget) + next) / 2);
}

// Makes the canvas mesh current for the view (painting it again when it is not) and returns the
// key of everything the artboard's painting depends on besides the board itself.
// The shapes `split` draws live are left out (drawn live between the pictures of the others, the
// mesh split where they were), and `revision` stands for the others' state.
// With `bounded`, the shapes are painted into the mesh within a share of the frame: `ready` is
// false while shapes are left for the next frames.
template <class Options>
std::uint64_t prepare_shapes_kept(Frame& f, const ArtboardItem& ab, const ScreenMap& map, const Options& options,
                                  std::uint64_t revision, const StackSplit& split, bool bounded = false,
                                  bool* ready = nullptr) {
  ImDrawList* draw = f.draw;
  const Box& clip = f.layout.rect;
  const float scale = std::max(f.view.scale, 0.0001f);
  const Box visible{(clip.x - map.offset.x) / scale, (clip.y - map.offset.y) / scale, clip.w / scale, clip.h / scale};
  // Everything the painted meshes depend on but the pan.
  const bool capture = f.cs.capture_rect || f.cs.copy_requested;
  KeyHash key;
  key.add(revision).add(split.lo).add(split.hi).add(map.zoom).add(capture).add(f.cs.units_ppi).add(f.cs.display_unit);
  key.add(f.cs.view_flags.width_bottom).add(f.cs.view_flags.height_right).add(f.cs.view_flags.height_clockwise);
  key.add(f.cs.view_flags.inside).str(f.cs.text_edit_id.value_or("")).add(f.cs.text_edit_id.has_value());
  key.str(ab.selected_shape.value_or("")).add(ab.selected_shape.has_value()).add(ab.selected_ids.revision());
  key.add(draw->Flags).add(draw->_FringeScale).add(fringe_width());
  CanvasMesh& mesh = canvas_mesh();
  if (!mesh.current(key.h, visible, draw)) {
    // The mesh holds the shapes of the view and of one view's size around it, so a pan within
    // that needs no new mesh.
    const float reach = std::max(visible.w, visible.h);
    Box region{visible.x - reach, visible.y - reach, visible.w + 2 * reach, visible.h + 2 * reach};
    // A painting under way goes on over its own region while that holds the view.
    if (const auto under_way = mesh.building_region(key.h)) {
      const Box& u = *under_way;
      if (visible.x >= u.x && visible.y >= u.y && visible.x + visible.w <= u.x + u.w &&
          visible.y + visible.h <= u.y + u.h)
        region = u;
    }
    std::unordered_set<std::string_view> selected(ab.selected_ids.begin(), ab.selected_ids.end());
    if (ab.selected_shape) selected.insert(*ab.selected_shape);
    std::vector<ShapeItem> blanks;  // the shape whose text is being edited, painted without it
    blanks.reserve(1);
    std::vector<CanvasShape> shapes;
    shapes.reserve(ab.shapes.size());
    std::size_t below = SIZE_MAX;  // the shapes kept below the live ones
    for (std::size_t i = 0; i < ab.shapes.size(); ++i) {
      const ShapeItem& s = ab.shapes[i];
      if (i == split.lo) below = shapes.size();
      if (!s.visible || split.live(i)) continue;
      const Box b = compute_shape_bounds(s);
      const float m = canvas_paint_margin(s, map.zoom);
      if (b.x + b.w < region.x - m || b.y + b.h < region.y - m || b.x > region.x + region.w + m ||
          b.y > region.y + region.h + m)
        continue;
      const ShapeItem* painted = &s;
      if (f.cs.text_edit_id && *f.cs.text_edit_id == s.id && blanks.empty()) {
        blanks.push_back(s);
        blanks.back().label_text.clear();
        painted = &blanks.back();
      }
      shapes.push_back({painted, options(*painted, selected.count(s.id) != 0)});
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (bounded)
      deadline = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(kMeshPaintSeconds));
    const bool whole = mesh.rebuild(draw, key.h, region, map.zoom, shapes, below, deadline);
    if (ready) *ready = whole;
  }
  KeyHash layer;
  layer.add(key.h).add(mesh.painting()).add(map.offset.x).add(map.offset.y).add(clip);
  layer.add(mesh.direct_key(visible, [&](const ShapeItem& s) { return options(s, is_shape_selected(ab, s.id)); }));
  layer.add(draw->_CmdHeader.TextureId).add(draw->_Data->TexUvWhitePixel.x).add(draw->_Data->TexUvWhitePixel.y);
  layer.add(ImGui::GetIO().DisplaySize).add(ImGui::GetIO().DisplayFramebufferScale);
  return layer.h;
}

// Draws the canvas mesh; false when something drawn waits for a piece still being built.
template <class Options>
bool draw_shapes_kept(Frame& f, const ArtboardItem& ab, const ScreenMap& map, const Options& options) {
  const Box& clip = f.layout.rect;
  const float scale = std::max(f.view.scale, 0.0001f);
  const Box visible{(clip.x - map.offset.x) / scale, (clip.y - map.offset.y) / scale, clip.w / scale, clip.h / scale};
  return canvas_mesh().draw(f.draw, map, visible,
                            [&](const ShapeItem& s) { return options(s, is_shape_selected(ab, s.id)); });
}

void paint_artboard(Frame& f, const ArtboardItem& ab) {
  ImDrawList* draw = f.draw;
  const Box& a = f.artboard_screen;
  const ImVec2 amin(a.x, a.y), amax(a.x + a.w, a.y + a.h);
  const bool capture = f.cs.capture_rect || f.cs.copy_requested;
  const Box clip = f.layout.rect;
  // Everything of the artboard, its board and frame included, stays inside the canvas: panned
  // away it must not cover the rows above the canvas or the pane's frame.
  draw->PushClipRect(ImVec2(clip.x, clip.y), ImVec2(clip.x + clip.w, clip.y + clip.h), true);
  const ScreenMap map{f.view.scale, im(f.view.origin)};
  const float ppi = std::clamp(f.cs.units_ppi, 36.0f, 600.0f);
  auto options = [&](const ShapeItem& s, bool selected) {
    PaintOptions o;
    o.selected = selected && !capture;
    o.ppi = ppi;
    o.unit = f.cs.display_unit;
    o.placement = {f.cs.view_flags.width_bottom, f.cs.view_flags.height_right, f.cs.view_flags.height_clockwise,
                   f.cs.view_flags.inside};
    const auto& file = s.kind == ShapeKind::Image ? s.image_path : s.fill_image_path;
    if (file && f.sv.textures)
      if (auto tex = f.sv.textures->file(*file)) o.picture = tex->id;
    return o;
  };
  // Paints one shape directly, unless it lies wholly outside the canvas (strokes and labels get
  // a margin); the shape whose text is being edited is painted without it.
  auto paint_direct = [&](const ShapeItem& s) {
    const Box b = compute_shape_bounds(s);
    const Vec2 lo = f.to_screen({b.x, b.y}), hi = f.to_screen({b.x + b.w, b.y + b.h});
    const float margin = 24 + s.stroke_width * f.view.scale;
    if (hi.x < clip.x - margin || hi.y < clip.y - margin || lo.x > clip.x + clip.w + margin ||
        lo.y > clip.y + clip.h + margin)
      return;
    if (f.cs.text_edit_id && *f.cs.text_edit_id == s.id) {
      ShapeItem blank = s;
      blank.label_text.clear();
      paint_shape(draw, blank, map, options(blank, is_shape_selected(ab, s.id)));
      return;
    }
    paint_shape(draw, s, map, options(s, is_shape_selected(ab, s.id)));
  };
  // The board, its frame, the grid and the tile lines.
  auto paint_board = [&] {
    if (ab.bg_rgba[3] > 0) draw->AddRectFilled(amin, amax, imgui_colour(ab.bg_rgba));
    draw->AddRect(ImVec2(amin.x - 0.5f, amin.y - 0.5f), ImVec2(amax.x + 0.5f, amax.y + 0.5f), IM_COL32(78, 88, 104, 255));
    const float W = std::max(ab.width, 1.0f), H = std::max(ab.height, 1.0f);
    auto vline = [&](float x, ImU32 col) {
      const Vec2 s0 = f.to_screen({x, 0}), s1 = f.to_screen({x, H});
      if (s0.x >= clip.x - 1 && s0.x <= clip.x + clip.w + 1) draw->AddLine(im(s0), im(s1), col, 1);
    };
    auto hline = [&](float y, ImU32 col) {
      const Vec2 s0 = f.to_screen({0, y}), s1 = f.to_screen({W, y});
      if (s0.y >= clip.y - 1 && s0.y <= clip.y + clip.h + 1) draw->AddLine(im(s0), im(s1), col, 1);
    };
    if (f.cs.show_grid && !capture) {
      const ImU32 col = imgui_colour(grid_stroke_color(ab.bg_rgba));
      for (float x = 0; x <= W + 0.1f; x += 40) vline(x, col);
      for (float y = 0; y <= H + 0.1f; y += 40) hline(y, col);
    }
    if ((ab.cols >= 2 || ab.rows >= 2) && !capture) {
      const ImU32 col = imgui_colour(tile_line_color(ab.bg_rgba));
      for (std::uint32_t i = 1; i < ab.cols; ++i) vline(static_cast<float>(i) * ab.unit_w, col);
      for (std::uint32_t j = 1; j < ab.rows; ++j) hline(static_cast<float>(j) * ab.unit_h, col);
    }
  };
  // With the canvas mesh, the whole painting is kept as a picture and drawn again as long as
  // nothing it shows changed: a pointer moving over the canvas paints none of it again.
  // While a gesture changes the selected shapes, they are drawn live between kept pictures of
  // the others (which stay as they were): those below them and those above, so every frame of
  // it shows each shape where it is, in the design's order.
  const bool live = !use_canvas_mesh(f.cs) && !f.cs.copies_preview && wd::mesh::layers_enabled();
  ArtboardRepaint& repaint = artboard_repaint();
  if (!live) repaint.live_revision.reset();
  else if (!repaint.live_revision) repaint.live_revision = ab.shapes.revision();
  std::unordered_set<std::string_view> live_ids;
  StackSplit split;
  if (live) {
    live_ids.insert(ab.selected_ids.begin(), ab.selected_ids.end());
    if (ab.selected_shape) live_ids.insert(*ab.selected_shape);
    for (std::size_t i = 0; i < ab.shapes.size(); ++i)
      if (live_ids.count(ab.shapes[i].id)) split.lo = std::min(split.lo, i), split.hi = std::max(split.hi, i);
  }
  const bool kept = use_canvas_mesh(f.cs) || live;
  const bool layered = kept && wd::mesh::layers_enabled();
  const ImVec2 cmin(clip.x, clip.y), cmax(clip.x + clip.w, clip.y + clip.h);
  if (kept) {
    KeyHash k;
    bool mesh_ready = true;
    k.add(prepare_shapes_kept(f, ab, map, options, live ? *repaint.live_revision : ab.shapes.revision(), split,
                              layered, &mesh_ready));
    k.add(ab.bg_rgba).add(ab.width).add(ab.height);
    k.add(ab.cols).add(ab.rows).add(ab.unit_w).add(ab.unit_h).add(f.cs.show_grid).add(capture);
    k.add(amin).add(amax);
    const std::uint64_t layer_key = k.h;
    const std::uint64_t over_key = KeyHash(k).add('o').h;
    if (!layered) {
      paint_board();
      draw_shapes_kept(f, ab, map, options);
      draw->PopClipRect();
      return;
    }
    const CanvasMesh& mesh = canvas_mesh();
    const bool has_over = mesh.split_segment() < mesh.segments();
    std::vector<std::string> between;  // the ids of the shapes drawn live, in order
    if (split.any())
      for (std::size_t i = split.lo; i <= split.hi; ++i) between.push_back(ab.shapes[i].id);
    // The shapes named, in the design's order, painted directly between the pictures.
    auto paint_named = [&](const std::vector<std::string>& ids) {
      if (ids.empty()) return;
      std::unordered_set<std::string_view> named(ids.begin(), ids.end());
      for (const ShapeItem& s : ab.shapes)
        if (s.visible && named.count(s.id)) paint_direct(s);
    };
    wd::mesh::KeptLayer& shown = artboard_layer();
    wd::mesh::KeptLayer& shown_over = over_layer();
    ArtboardRepaint& r = repaint;
    wd::mesh::KeptLayer& next = artboard_next_layer();
    wd::mesh::KeptLayer& next_over = over_next_layer();
    const float scale = std::max(f.view.scale, 0.0001f);
    // The last whole pictures, moved and scaled from the view they were painted for to this one,
    // with the shapes they leave out between them, while the next ones are made; `asks` asks for
    // the next frame, which goes on with them.
    auto show_last = [&](bool whole_now) {
      if (r.shown) {
        const float kz = r.shown_map.zoom / scale;
        auto from_view = [&](ImVec2 p) {
          return ImVec2(r.shown_map.offset.x + (p.x - map.offset.x) * kz,
                        r.shown_map.offset.y + (p.y - map.offset.y) * kz);
        };
        shown.draw_from(draw, cmin, cmax, from_view(cmin), from_view(cmax));
        paint_named(r.shown_leaves);
        if (r.shown_over) shown_over.draw_from(draw, cmin, cmax, from_view(cmin), from_view(cmax));
        // The pictures show the design as it was: where it changed since, the shapes as they are
        // now are drawn over them, from the current meshes (or themselves while the meshes are
        // painted), on the board, so no frame shows a shape that is gone or misses one that came.
        if (!live && r.shown_leaves.empty() && !r.shown_over) {
          if (r.changed.serial != r.shown_serial || r.changed.shapes != ab.shapes.revision() ||
              r.changed.selection != ab.selected_ids.revision() + std::hash<std::string>()(ab.selected_shape.value_or("")) ||
              r.changed.zoom != map.zoom) {
            r.changed = {r.shown_serial, ab.shapes.revision(),
                         ab.selected_ids.revision() + std::hash<std::string>()(ab.selected_shape.value_or("")), map.zoom,
                         changed_region(r.shown_shapes, ab.shapes, r.shown_selected,
                                        [&](const ShapeItem& s) { return is_shape_selected(ab, s.id); }, map.zoom)};
          }
          if (const auto& c = r.changed.region) {
            const Vec2 p0 = f.to_screen({c->x, c->y}), p1 = f.to_screen({c->x + c->w, c->y + c->h});
            const ImVec2 lo(std::max(std::floor(std::min(p0.x, p1.x)), cmin.x), std::max(std::floor(std::min(p0.y, p1.y)), cmin.y));
            const ImVec2 hi(std::min(std::ceil(std::max(p0.x, p1.x)), cmax.x), std::min(std::ceil(std::max(p0.y, p1.y)), cmax.y));
            const Box in_view{(lo.x - map.offset.x) / scale, (lo.y - map.offset.y) / scale, (hi.x - lo.x) / scale,
                              (hi.y - lo.y) / scale};
            // The shapes to draw there, within the frame's share: from the current meshes, or
            // (while those are painted) a few shapes themselves.
            std::vector<const ShapeItem*> direct;
            bool fits = lo.x < hi.x && lo.y < hi.y;
            if (fits && mesh_ready) {
              const CanvasMesh::Cost cost = canvas_mesh().cost_within(in_view, map.zoom);
              fits = cost.indices <= kChangedMostIndices && cost.pixels <= kChangedMostPixels;
            } else if (fits) {
              for (const ShapeItem& s : ab.shapes) {
                if (!s.visible) continue;
                const Box b = compute_shape_bounds(s);
                const float m = canvas_paint_margin(s, map.zoom);
                if (b.x + b.w + m >= in_view.x && b.y + b.h + m >= in_view.y && b.x - m <= in_view.x + in_view.w &&
                    b.y - m <= in_view.y + in_view.h)
                  direct.push_back(&s);
                if (direct.size() > kChangedMostDirect) break;
              }
              fits = direct.size() <= kChangedMostDirect;
            }
            if (fits) {
              draw->PushClipRect(lo, hi, true);
              paint_board();
              if (mesh_ready)
                canvas_mesh().draw_within(draw, map, in_view,
                                          [&](const ShapeItem& s) { return options(s, is_shape_selected(ab, s.id)); });
              else
                for (const ShapeItem* s : direct) paint_direct(*s);
              draw->PopClipRect();
            } else if (lo.x < hi.x && lo.y < hi.y) {
              // Past the share the picture there shows the design as it was: it is veiled in the
              // board's colour, and the topmost shapes there are drawn over the veil as they are
              // now (a shape brought back or recoloured on top shows at once, a deleted one only
              // behind the veil), until the next picture is whole.
              std::vector<const ShapeItem*> top;
              for (std::size_t i = ab.shapes.size(); i-- > 0 && top.size() < kChangedMostDirect;) {
                const ShapeItem& s = ab.shapes[i];
                if (!s.visible) continue;
                const Box b = compute_shape_bounds(s);
                const float m = canvas_paint_margin(s, map.zoom);
                if (b.x + b.w + m >= in_view.x && b.y + b.h + m >= in_view.y && b.x - m <= in_view.x + in_view.w &&
                    b.y - m <= in_view.y + in_view.h)
                  top.push_back(&s);
              }
              draw->PushClipRect(lo, hi, true);
              const Rgba& bg = ab.bg_rgba;
              draw->AddRectFilled(lo, hi, IM_COL32(bg[0], bg[1], bg[2], kChangedVeilAlpha));
              for (auto it = top.rbegin(); it != top.rend(); ++it) paint_direct(**it);
              draw->PopClipRect();
            }
          }
        }
      } else if (r.active) {
        next.draw(draw, cmin, cmax);  // nothing whole yet: what is painted so far
        paint_named(r.shown_leaves);
      } else {
        paint_board();  // nothing painted yet
      }
      // The shapes a gesture changes that the pictures shown still hold where they were: drawn
      // over them until the pictures of the gesture are whole.
      std::vector<std::string> over;
      for (std::string_view id : live_ids)
        if (std::find(r.shown_leaves.begin(), r.shown_leaves.end(), id) == r.shown_leaves.end()) over.emplace_back(id);
      paint_named(over);
      // The next stretch in the next frame; pictures that wait for pieces are painted again once
      // they are there (their jobs wake the window), not frame after frame meanwhile.
      if (!whole_now) {
        // Not final yet: said in the canvas's corner, with how far the next picture is.
        const std::size_t total = std::max<std::size_t>(canvas_mesh().segments(), 1);
        const int percent = mesh_ready ? int(std::min<std::size_t>(r.at.segment, total) * 100 / total) : 0;
        const std::string text = tr_fmt(current_lang(), K::painting, {std::to_string(percent)});
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        const ImVec2 at(cmin.x + 10, cmax.y - size.y - 10);
        draw->AddRectFilled(ImVec2(at.x - 6, at.y - 3), ImVec2(at.x + size.x + 6, at.y + size.y + 3),
                            IM_COL32(24, 27, 33, 215), 4);
        draw->AddText(at, IM_COL32(226, 230, 236, 255), text.c_str());
        request_repaint();
      }
    };
    if (!mesh_ready) {
      // The mesh is painted on in the next frames; nothing is painted into a picture meanwhile.
      r.active = false;
      show_last(false);
      draw->PopClipRect();
      return;
    }
    if (shown.holds(layer_key) && (!has_over || shown_over.holds(over_key))) {
      shown.draw(draw, cmin, cmax);
      paint_named(between);
      if (has_over) {
        // Only where the shapes above lie: elsewhere the picture holds nothing, and a canvas-sized
        // picture costs a software rasterizer every frame of the drag.
        // Worked out once for the picture and the view (the shapes above stay as they were).
        struct OverBox {
          std::uint64_t key = 0;
          ImVec2 lo, hi;
        };
        static OverBox kept_box;
        const std::uint64_t box_key = KeyHash().add(over_key).add(map.offset).add(map.zoom).add(cmin).add(cmax).h;
        ImVec2 lo(cmax), hi(cmin);
        if (kept_box.key == box_key) lo = kept_box.lo, hi = kept_box.hi;
        for (std::size_t i = kept_box.key == box_key ? ab.shapes.size() : split.hi + 1; i < ab.shapes.size(); ++i) {
          const ShapeItem& s = ab.shapes[i];
          if (!s.visible) continue;
          const Box b = compute_shape_bounds(s);
          // Room for what paints past the bounds (strokes, labels, text along a curve).
          const float m = canvas_paint_margin(s, map.zoom) + 128 / std::max(map.zoom, 0.0001f);
          const Vec2 p0 = f.to_screen({b.x - m, b.y - m}), p1 = f.to_screen({b.x + b.w + m, b.y + b.h + m});
          lo = ImVec2(std::min(lo.x, p0.x), std::min(lo.y, p0.y));
          hi = ImVec2(std::max(hi.x, p1.x), std::max(hi.y, p1.y));
        }
        lo = ImVec2(std::max(std::floor(lo.x), cmin.x), std::max(std::floor(lo.y), cmin.y));
        hi = ImVec2(std::min(std::ceil(hi.x), cmax.x), std::min(std::ceil(hi.y), cmax.y));
        kept_box = {box_key, lo, hi};
        if (lo.x < hi.x && lo.y < hi.y) shown_over.draw(draw, lo, hi);
      }
      repaint.active = false;
      draw->PopClipRect();
      return;
    }
    // The next pictures are painted on where the last frame left them, or from the start when
    // what they show changed since (or a frame that painted them was never rendered). A frame
    // paints a bounded share of the meshes: those below the live shapes into the artboard's next
    // picture, then those above into the next picture over them.
    adapt_repaint_budget(r, next, next_over);
    const bool go_on = r.active && r.key == layer_key && next.intact() && (!r.over_begun || next_over.intact());
    if (!go_on) {
      r.active = true;
      r.key = layer_key;
      r.at = {};
      r.frames = 0;
      r.next_leaves = between;
      r.next_over = has_over;
      r.over_phase = r.over_begun = false;
      r.next_shapes = ab.shapes;
      r.next_selected.clear();
      for (const ShapeItem& s : ab.shapes)
        if (is_shape_selected(ab, s.id)) r.next_selected.insert(s.id);
    }
    const Box visible{(clip.x - map.offset.x) / scale, (clip.y - map.offset.y) / scale, clip.w / scale,
                      clip.h / scale};
    auto mesh_options = [&](const ShapeItem& s) { return options(s, is_shape_selected(ab, s.id)); };
    std::size_t left = r.budget, painted = 0;
    bool done = false;
    if (!r.over_phase) {
      next.begin_part(draw, layer_key, !go_on, true);
      if (!go_on) paint_board();
      const bool below_done = mesh.draw_part(draw, map, visible, mesh_options, r.at, left, mesh.split_segment());
      painted += r.at.drawn;
      left -= std::min(left, r.at.drawn);
      next.end_part(draw);
      if (below_done) {
        if (r.next_over) r.over_phase = true;
        else done = true;
      }
    }
    if (r.over_phase && left > 0) {
      next_over.begin_part(draw, over_key, !r.over_begun, true);
      r.over_begun = true;
      done = mesh.draw_part(draw, map, visible, mesh_options, r.at, left);
      painted += r.at.drawn;
      next_over.end_part(draw);
    }
    r.last_stretch = painted;
    ++r.frames;
    if (done) {
      r.active = false;
      r.frames_last = r.frames;
      r.at.whole = r.at.whole && !mesh.waits();
      // A piece still being built shows once it is there: the pictures are painted again then.
      if (r.at.whole || !r.shown) {
        if (r.at.whole) {
          next.complete();
          if (r.next_over) next_over.complete();
        }
        shown.swap(next);
        if (r.next_over) shown_over.swap(next_over);
        r.shown = true;
        r.shown_map = map;
        r.shown_leaves = r.next_leaves;
        r.shown_over = r.next_over;
        r.shown_shapes = r.next_shapes;
        r.shown_selected = r.next_selected;
        ++r.shown_serial;
        shown.draw(draw, cmin, cmax);
        paint_named(r.shown_leaves);
        if (r.shown_over) shown_over.draw(draw, cmin, cmax);
        draw->PopClipRect();
        return;
      }
      // Not whole: the last whole pictures stay shown, and the next ones are begun again (until
      // the pieces are there).
      r.active = true;
      r.key = 0;
    }
    show_last(done);
    draw->PopClipRect();
    return;
  }
  paint_board();
  // Shapes changing every frame, or copies previewed in their place: painted directly.
  for (const ShapeItem& s : ab.shapes) {
    if (!s.visible) continue;
    if (f.cs.copies_preview &&
        std::any_of(f.cs.copies_preview->sources.begin(), f.cs.copies_preview->sources.end(),
                    [&](const ShapeItem& o) { return o.id == s.id; }))
      continue;
    paint_direct(s);
  }
  if (f.cs.copies_preview) {
    const CopiesPreview& c = *f.cs.copies_preview;
    const std::uint32_t n = std::max<std::uint32_t>(c.count, 1) + 1;
    const Vec2 d = c.pivot + Vec2{std::cos(c.angle), std::sin(c.angle)} * c.radius - c.group_center;
    for (std::uint32_t i = 0; i < n; ++i)
      for (const ShapeItem& o : c.sources) {
        ShapeItem copy = o;
        translate_shape(copy, d.x, d.y);
        rotate_shape_about(copy, c.pivot, static_cast<float>(i) * 2 * std::numbers::pi_v<float> / static_cast<float>(n));
        paint_shape(draw, copy, map, options(copy, i == 0));
      }
  }
  draw->PopClipRect();
}

// ---- handles (steps 9 and 11) ----

// Handles of the selection: drawn, hovered, and started on a press. True when the pointer is on
// one of them (it then takes the press).
bool run_select_handles(Frame& f, const ArtboardItem& ab) {
  CanvasState& cs = f.cs;
  if (!f.select_handles_visible() && cs.drag_mode != DragMode::Rotate) return false;
  ImDrawList* draw = f.draw;
  bool hot_any = false;
  const bool idle = cs.drag_mode == DragMode::None;
  const bool take = f.pressed && idle && !f.panning;
  const ShapeItem* one = single_selected(ab);

  // Control points.
  if (one && f.select_handles_visible() &&
      (one->kind == ShapeKind::CurveArrow || (one->kind == ShapeKind::TextBox && one->points.size() >= 3))) {
    const bool arrow = one->kind == ShapeKind::CurveArrow;
    const std::size_t count = one->points.size();
    if (arrow && count >= 3)
      for (std::size_t i = 1; i + 1 < count; ++i) {
        draw->AddLine(im(f.to_screen(one->points[i])), im(f.to_screen(one->points[0])), IM_COL32(255, 196, 64, 100));
        draw->AddLine(im(f.to_screen(one->points[i])), im(f.to_screen(one->points[count - 1])), IM_COL32(255, 196, 64, 100));
      }
    for (std::size_t i = 0; i < count; ++i) {
      const Vec2 q = f.to_screen(one->points[i]);
      const bool under = near_point(q, f.pointer, 14) && idle;
      const bool dragging = cs.drag_mode == DragMode::ControlPoint && cs.dragged_point == i;
      const bool hot = under || dragging;
      hot_any = hot_any || under;
      float r = arrow ? ((i == 0 || i + 1 == count) ? 6.5f : 7.475f) : 7.0f;
      ImU32 fill = arrow ? ((i == 0 || i + 1 == count) ? kHandleFill : kYellow) : (i == 1 ? kYellow : kHandleFill);
      if (hot) r = 8.125f, fill = kAccentCol;
      draw->AddCircleFilled(im(q), r, fill, 20);
      draw->AddCircle(im(q), r, hot ? IM_COL32(224, 228, 234, 255) : kAccentCol, 20, 1.5f);
      if (under && take) {
        f.undo_point();
        reset_canvas_interaction(cs);
        cs.text_edit_id.reset();
        cs.drag_mode = DragMode::ControlPoint;
        cs.dragged_point = i;
        cs.drag_start = cs.drag_current = f.pointer_art;
        cs.moving_ids = {one->id};
        if (drag_control_point(f.state.design, cs, f.pointer_art)) f.state.design.dirty = true;
        return true;
      }
    }
  }

  // Gradient handles are drawn over the frame and take the pointer before its handles: a linear
  // fill's ends start right on the side handles.
  const bool gradient_shown = one && f.select_handles_visible() && one->visible && !one->locked &&
                              (one->fill_paint == FillPaint::Linear || one->fill_paint == FillPaint::Radial ||
                               one->fill_paint == FillPaint::Angular);
  bool on_gradient = false;
  if (gradient_shown && idle)
    for (Vec2 q : {one->fill_from, one->fill_to})
      on_gradient = on_gradient || near_point(f.to_screen(fill_point_to_world(*one, q)), f.pointer, kHandleReach);

  const auto frame = selection_frame(ab);
  if (frame && f.select_handles_visible()) {
    std::vector<ImVec2> outline;
    for (Vec2 c : frame->corners) outline.push_back(im(f.to_screen(c)));
    paint_polyline(draw, outline, true, 1, IM_COL32(72, 186, 154, 160));
    // Resize handles.
    const auto pos = resize_positions(*frame);
    std::uint8_t under = kNoHandle;
    for (std::uint8_t c = 0; c < 8 && !on_gradient; ++c)
      if (near_point(f.to_screen(pos[c]), f.pointer, kHandleReach)) under = c;
    if (!ImGui::IsAnyMouseDown() || idle) cs.hovered_handle = idle ? under : cs.hovered_handle;
    for (std::uint8_t c = 0; c < 8; ++c) {
      const Vec2 q = f.to_screen(pos[c]);
      const bool hot = c == under || (cs.drag_mode == DragMode::Resize && cs.active_handle == c);
      draw->AddRectFilled(ImVec2(q.x - 5, q.y - 5), ImVec2(q.x + 5, q.y + 5), hot ? kHotFill : kHandleFill, 2);
      draw->AddRect(ImVec2(q.x - 5, q.y - 5), ImVec2(q.x + 5, q.y + 5), hot ? kHotLine : kAccentCol, 2, 0, 1.25f);
      if (hot) wd::cursors::request(resize_cursor(c));
    }
    if (under != kNoHandle) {
      hot_any = true;
      if (take) {
        f.undo_point();
        reset_canvas_interaction(cs);
        cs.text_edit_id.reset();
        cs.drag_mode = DragMode::Resize;
        cs.active_handle = under;
        cs.handle_grab = pos[under] - f.pointer_art;
        cs.drag_start = cs.drag_current = f.pointer_art;
        std::vector<const ShapeItem*> sel;
        for (const auto& s : ab.shapes)
          if (is_shape_selected(ab, s.id)) sel.push_back(&s);
        if (sel.size() >= 2) cs.drag_group_box = compute_selection_bounds(ab, false);
        for (const ShapeItem* s : sel) cs.drag_originals.emplace_back(s->id, *s);
        if (apply_resize_drag(f.state.design, cs, f.pointer_art + cs.handle_grab, f.shift != cs.uniform_scale))
          f.state.design.dirty = true;
        return true;
      }
    }
  }
  // Rotate handle.
  if (frame && (cs.show_rotate_handle || cs.drag_mode == DragMode::Rotate) &&
      (f.select_handles_visible() || cs.drag_mode == DragMode::Rotate)) {
    const Vec2 top = f.to_screen(lerp(frame->corners[0], frame->corners[1], 0.5f));
    Vec2 dir{0, -1};
    if (frame->rotated) {
      const Vec2 c = f.to_screen(frame->centre);
      const float len = length(top - c);
      if (len > 1e-4f) dir = (top - c) * (1.0f / len);
    }
    const Vec2 h = top + dir * 22;
    draw->AddLine(im(top), im(h), kAccentCol, 1);
    const bool under = near_point(h, f.pointer, kHandleReach) && idle && !on_gradient;
    const bool hot = under || cs.drag_mode == DragMode::Rotate;
    cs.rotate_handle_hot = hot || (cs.rotate_handle_hot && ImGui::IsAnyMouseDown());
    handle_look(draw, im(h), 5, hot);
    if (hot) wd::cursors::request(wd::cursors::Cursor::Rotate);
    if (under) {
      hot_any = true;
      if (take) {
        f.undo_point();
        reset_canvas_interaction(cs);
        cs.text_edit_id.reset();
        cs.drag_mode = DragMode::Rotate;
        cs.drag_start = cs.drag_current = f.pointer_art;
        cs.rotate_pivot = frame->centre;
        cs.rotate_start_angle = std::atan2(f.pointer_art.y - frame->centre.y, f.pointer_art.x - frame->centre.x);
        for (const auto& s : ab.shapes)
          if (is_shape_selected(ab, s.id)) cs.drag_originals.emplace_back(s.id, s);
        return true;
      }
    }
  }
  // Gradient handles.
  if (gradient_shown) {
    const Vec2 a = f.to_screen(fill_point_to_world(*one, one->fill_from));
    const Vec2 b = f.to_screen(fill_point_to_world(*one, one->fill_to));
    draw->AddLine(im(a), im(b), IM_COL32(72, 186, 154, 180), 1);
    if (one->fill_paint == FillPaint::Radial && distance(a, b) > 2)
      draw->AddCircle(im(a), distance(a, b), IM_COL32(72, 186, 154, 140), 48, 1);
    const auto stops = normalized_gradient_stops(*one);
    for (int end = 0; end < 2; ++end) {
      const Vec2 q = end == 0 ? a : b;
      const DragMode mode = end == 0 ? DragMode::FillStart : DragMode::FillEnd;
      const bool under = near_point(q, f.pointer, kHandleReach) && idle;
      const bool hot = under || cs.drag_mode == mode;
      if (hot) draw->AddCircleFilled(im(q), 9.2f, kHotFill, 24);
      draw->AddCircleFilled(im(q), hot ? 8.05f : 8.15f, IM_COL32(18, 20, 26, 255), 24);
      draw->AddCircleFilled(im(q), 7.05f, kHandleFill, 24);
      draw->AddCircleFilled(im(q), 6, IM_COL32(48, 52, 62, 255), 24);
      const Rgba col = sample_gradient_stops(stops, static_cast<float>(end));
      if (col[3] > 0) draw->AddCircleFilled(im(q), 6, imgui_colour(col), 24);
      if (under) {
        hot_any = true;
        if (take) {
          f.undo_point();
          reset_canvas_interaction(cs);
          cs.text_edit_id.reset();
          cs.drag_mode = mode;
          cs.drag_originals.emplace_back(one->id, *one);
          return true;
        }
      }
    }
  }
  return hot_any;
}

bool run_copies_overlay(Frame& f) {
  CanvasState& cs = f.cs;
  if (!cs.copies_preview || cs.capture_rect) return false;
  CopiesPreview& c = *cs.copies_preview;
  ImDrawList* draw = f.draw;
  const float scale = f.view.scale;
  const Vec2 centre = f.to_screen(c.pivot);
  if (c.radius * scale > 2) draw->AddCircle(im(centre), c.radius * scale, IM_COL32(255, 196, 64, 140), 64, 1);
  const float L = std::max(c.radius, 28 / std::max(scale, 0.15f));
  const Vec2 tip_art = c.pivot + Vec2{std::cos(c.angle), std::sin(c.angle)} * L;
  const Vec2 tip = f.to_screen(tip_art);
  draw->AddLine(im(centre), im(tip), IM_COL32(255, 196, 64, 180), 1);
  const std::uint32_t n = std::max<std::uint32_t>(c.count, 1) + 1;
  const float dot_r = std::max(c.radius, 0.35f * L);
  for (std::uint32_t i = 0; i < n; ++i) {
    const float a = c.angle + static_cast<float>(i) * 2 * std::numbers::pi_v<float> / static_cast<float>(n);
    draw->AddCircleFilled(im(f.to_screen(c.pivot + Vec2{std::cos(a), std::sin(a)} * dot_r)), 2.5f, kYellow, 12);
  }
  const bool idle = cs.drag_mode == DragMode::None;
  const bool on_centre = near_point(centre, f.pointer, kHandleReach) && idle;
  const bool on_tip = !on_centre && near_point(tip, f.pointer, kHandleReach) && idle;
  const bool centre_hot = on_centre || cs.drag_mode == DragMode::CopiesPivot;
  draw->AddCircleFilled(im(centre), 6, centre_hot ? kHotFill : kYellow, 20);
  draw->AddCircle(im(centre), 6, centre_hot ? kHotLine : kAccentCol, 20, 1.25f);
  draw->AddLine(ImVec2(centre.x - 7, centre.y), ImVec2(centre.x + 7, centre.y), IM_COL32(30, 34, 42, 255), 1);
  draw->AddLine(ImVec2(centre.x, centre.y - 7), ImVec2(centre.x, centre.y + 7), IM_COL32(30, 34, 42, 255), 1);
  handle_look(draw, im(tip), 6, on_tip || cs.drag_mode == DragMode::CopiesRadius);
  if ((on_centre || on_tip) && f.pressed && !f.panning) {
    reset_canvas_interaction(cs);
    cs.drag_mode = on_centre ? DragMode::CopiesPivot : DragMode::CopiesRadius;
  }
  return on_centre || on_tip;
}

bool run_session_overlay(Frame& f) {
  CanvasState& cs = f.cs;
  if (!cs.shape_session || cs.capture_rect) return false;
  ImDrawList* draw = f.draw;
  const RegularEdit& e = *cs.shape_session;
  const float a = (cs.shape_start_deg + cs.shape_rotate_deg) * 0.017453292f;
  const Vec2 c = f.to_screen(e.center);
  const Vec2 tip = f.to_screen(e.center + Vec2{std::cos(a), std::sin(a)} * e.radius);
  draw->AddLine(im(c), im(tip), IM_COL32(255, 210, 64, 255), 1);
  draw->AddCircleFilled(im(c), 3.5f, kAccentCol, 12);
  const bool idle = cs.drag_mode == DragMode::None;
  const bool on_centre = near_point(c, f.pointer, kHandleReach) && idle;
  const bool on_tip = near_point(tip, f.pointer, kHandleReach) && idle;
  const bool dragging = cs.drag_mode == DragMode::RegularTip;
  const float r = on_tip || dragging ? 6.0f : 5.0f;
  draw->AddCircleFilled(im(tip), r, IM_COL32(255, 210, 64, 255), 20);
  draw->AddCircle(im(tip), r, IM_COL32(40, 44, 52, 255), 20, 1.2f);
  if (on_tip || dragging)
    wd::cursors::request(dragging ? wd::cursors::Cursor::Grabbing : wd::cursors::Cursor::Grab);
  if (on_tip && f.pressed && !f.panning) {
    f.undo_point();
    reset_canvas_interaction(cs);
    cs.drag_mode = DragMode::RegularTip;
    const Vec2 t = e.center + Vec2{std::cos(a), std::sin(a)} * e.radius;
    cs.drag_start = cs.drag_current = t;
  }
  return on_centre || on_tip;
}

// The Star / Regular bar in its strip under the canvas, so it covers none of the drawing.
void run_session_panel(Frame& f) {
  CanvasState& cs = f.cs;
  if (!cs.shape_session || cs.capture_rect || !f.bar_strip) return;
  const Box& r = *f.bar_strip;
  const bool star = cs.shape_session->is_star;
  const SessionBarFlow flow = session_bar_flow(star, r.w);
  f.panel_min = ImVec2(r.x, r.y + kSessionBarGap);
  f.panel_max = ImVec2(r.x + r.w, r.y + kSessionBarGap + session_bar_height(star, r.w));
  g_last_session_bar = SessionBarPlace{
      {f.panel_min.x, f.panel_min.y, f.panel_max.x - f.panel_min.x, f.panel_max.y - f.panel_min.y},
      {f.draw->GetClipRectMin().x, f.draw->GetClipRectMin().y,
       f.draw->GetClipRectMax().x - f.draw->GetClipRectMin().x, f.draw->GetClipRectMax().y - f.draw->GetClipRectMin().y}};
  f.draw->AddRectFilled(f.panel_min, f.panel_max, IM_COL32(12, 14, 18, 235), 8);
  f.draw->AddRect(f.panel_min, f.panel_max, IM_COL32(78, 88, 104, 255), 8, 0, 1);
  f.panel_hovered = inside({f.panel_min.x, f.panel_min.y, f.panel_max.x - f.panel_min.x, f.panel_max.y - f.panel_min.y},
                           f.pointer);
  // The strip's own item already holds the bar's room: going back to the cursor afterwards must
  // not push the pane's content further (that showed a scroll bar for nothing).
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 saved = window->DC.CursorPos, saved_max = window->DC.CursorMaxPos;
  ImGui::SetCursorScreenPos(ImVec2(f.panel_min.x + 8, f.panel_min.y + 6));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 4));
  ImGui::PushID("ink_star_regular");
  ImGui::AlignTextToFramePadding();
  wd::paint::label(lookup_text(AppLocale::En, star ? K::star : K::regular), 12, IM_COL32(224, 228, 234, 255));
  // A drag asks for its undo step when it starts, but its first change comes frames later: the
  // request waits in the bar's storage until a change takes it or the drag ends without one.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID push_key = ImGui::GetID("undo_request");
  bool push = storage->GetBool(push_key, false), changed = false;
  // On a narrow canvas an item whose row is below the last one starts that row.
  std::size_t item = 1;  // the title was item 0
  int row = 0;
  bool row_start = false;
  auto item_start = [&] {
    const int want = item < flow.rows.size() ? flow.rows[item] : row;
    ++item;
    if (want == row) return;
    row = want;
    ImGui::SetCursorScreenPos(ImVec2(f.panel_min.x + 8, f.panel_min.y + 6 + kSessionBarRow * static_cast<float>(row)));
    row_start = true;
  };
  auto next = [&] {
    if (row_start) row_start = false;
    else ImGui::SameLine();
  };
  auto field = [&](auto&& edit) {
    next();
    const bool c = edit();
    if (ImGui::IsItemActivated() || (c && !ImGui::IsItemActive())) push = true;
    if (ImGui::IsItemDeactivated() && !c && !changed) push = false;
    changed = changed || c;
  };
  auto label = [&](std::string_view text) {
    item_start();
    next();
    wd::paint::label(text, 12, kMutedCol);
  };
  const std::string_view count_label = lookup_text(AppLocale::En, static_cast<K>(star ? 4009 : 4010));
  const float field_w = flow.field_w, count_w = flow.count_w;
  label(count_label);
  int count = static_cast<int>(star ? cs.star_points : cs.polygon_sides);
  field([&] {
    ImGui::SetNextItemWidth(count_w);
    const bool c = ImGui::DragInt("##count", &count, 0.2f, 3, 24);
    if (c) (star ? cs.star_points : cs.polygon_sides) = static_cast<std::uint32_t>(std::clamp(count, 3, 24));
    return c;
  });
  label(tr(K::start));
  field([&] {
    ImGui::SetNextItemWidth(field_w);
    return ImGui::DragFloat("##start", &cs.shape_start_deg, 1.0f, -360, 360, "%.0f°");
  });
  label(tr(K::rotate));
  field([&] {
    ImGui::SetNextItemWidth(field_w);
    const bool c = ImGui::DragFloat("##rotate", &cs.shape_rotate_deg, 1.0f, -720, 720, "%.0f°");
    if (c && f.shift) cs.shape_rotate_deg = std::round(cs.shape_rotate_deg / 15) * 15;
    return c;
  });
  if (star) {
    label(tr(K::inset_839));
    field([&] {
      ImGui::SetNextItemWidth(field_w);
      return ImGui::DragFloat("##inset", &cs.star_inset, 0.01f, 0.1f, 0.9f, "%.3f");
    });
  }
  item_start();
  next();
  const bool done = accent_button(tr(K::done_693), 20) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
  ImGui::PopID();
  ImGui::PopStyleVar();
  window->DC.CursorPos = saved;
  window->DC.CursorMaxPos = saved_max;
  storage->SetBool(push_key, push && !changed);
  if (changed && cs.shape_session) {
    if (push) f.undo_point();
    if (rebuild_regular_shape(cs, f.state.design)) f.state.design.dirty = true;
    f.ctx.status = tr_prefixed(f.ctx.lang, "InkSlate", static_cast<K>(4004));
  }
  if (done) {
    finish_shape_session(cs, f.state.design, true);
    f.ctx.status = tr_prefixed(f.ctx.lang, "InkSlate", static_cast<K>(4005));
  }
}

// ---- guides (step 10 hover, press) ----

// How near a guide the pointer takes it, in screen points: with the Select tool 12; with a
// drawing tool 4, so a shape can be started close beside a guide (at 10 points the press moved
// the guide instead of drawing).
constexpr float kGuideReachSelect = 12;
constexpr float kGuideReachDrawing = 4;

std::optional<std::size_t> guide_under(const Frame& f, const ArtboardItem& ab) {
  std::optional<std::size_t> best;
  float best_d = f.cs.tool == CanvasTool::Select ? kGuideReachSelect : kGuideReachDrawing;
  for (std::size_t i = 0; i < ab.guides.size(); ++i) {
    const ArtboardGuide& g = ab.guides[i];
    const float c = g.axis == GuideAxis::Vertical ? f.view.origin.x + g.pos * f.view.scale
                                                  : f.view.origin.y + g.pos * f.view.scale;
    const float d = std::fabs((g.axis == GuideAxis::Vertical ? f.pointer.x : f.pointer.y) - c);
    if (d <= best_d) best_d = d, best = i;
  }
  return best;
}

bool start_guide_press(Frame& f) {
  CanvasState& cs = f.cs;
  if (f.hovered_guide) {
    f.undo_point();
    reset_canvas_interaction(cs);
    cs.dragged_guide = f.hovered_guide;
    cs.guide_armed = true;
    cs.guide_is_new = false;
    cs.drag_mode = DragMode::Guide;
    cs.drag_start = cs.drag_current = f.pointer_art;
    if (set_guide_position(f.state.design, true, *cs.dragged_guide, f.pointer_art)) f.state.design.dirty = true;
    return true;
  }
  const auto axis = ruler_axis_at(f.layout, f.pointer);
  if (!axis) return in_ruler_band(f.layout, f.pointer);  // the corner square takes the press, does nothing
  f.undo_point();
  reset_canvas_interaction(cs);
  std::optional<std::size_t> dragged;
  if (!add_guide_at(f.state.design, *axis, f.pointer_art, dragged)) {
    pop_undo(f.state.commands.history);
    return true;
  }
  f.state.design.dirty = true;
  cs.dragged_guide = dragged;
  cs.guide_armed = false;
  cs.guide_is_new = true;
  cs.drag_mode = DragMode::Guide;
  cs.drag_start = cs.drag_current = f.pointer_art;
  return true;
}

// ---- tools (step 14) ----

void start_select_drag(Frame& f, Vec2 p) {
  CanvasState& cs = f.cs;
  ArtboardItem* ab = f.board();
  if (!ab) return;
  const ShapeItem* hit = nullptr;
  for (auto it = ab->shapes.crbegin(); it != ab->shapes.crend(); ++it)
    if (it->visible && shape_hit_test(*it, p)) {
      hit = &*it;
      break;
    }
  if (hit) {
    const std::string id = hit->id;
    if (!is_shape_selected(*ab, id)) select_only_shape(f.state.design, id);
    ab = f.board();
    std::vector<std::string> ids = ab ? editable_selection_ids(*ab) : std::vector<std::string>{};
    if (ids.empty()) return;
    f.undo_point();
    reset_canvas_interaction(cs);
    cs.text_edit_id.reset();
    cs.drag_mode = DragMode::Move;
    cs.drag_start = cs.drag_current = p;
    cs.moving_ids = ids;
    const std::unordered_set<std::string_view> moving(ids.begin(), ids.end());  // a whole big board may move
    for (const auto& s : std::as_const(ab->shapes))
      if (moving.count(s.id)) cs.drag_originals.emplace_back(s.id, s);
    return;
  }
  reset_canvas_interaction(cs);
  cs.drag_mode = DragMode::Marquee;
  cs.drag_start = cs.drag_current = p;
  if (f.shift) cs.marquee_base_ids = selection_ids(*ab);
}

void run_tools(Frame& f, bool tools_blocked) {
  CanvasState& cs = f.cs;
  const ImGuiIO& io = ImGui::GetIO();
  const bool pen = cs.tool == CanvasTool::Pen;
  if (pen) {
    PenInput in;
    in.escape = f.hovered && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    in.finish = f.hovered && !tools_blocked &&
                (ImGui::IsMouseClicked(1) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false));
    in.pointer = f.hovered || cs.drag_mode != DragMode::None ? std::optional<Vec2>(f.pointer_art) : std::nullopt;
    if (f.pressed && !tools_blocked) in.drag_press = f.pointer_art;
    in.primary_down = f.primary_down;
    in.drag_stopped = !f.primary_down && (cs.drag_mode == DragMode::PenNode || cs.drag_mode == DragMode::PenHandle);
    if (run_pen_step(f.ctx, in)) f.state.design.dirty = true;
    return;
  }
  if (tools_blocked) return;
  const Vec2 press_art = f.view.to_artboard(vec(io.MouseClickedPos[0]));
  const bool dragging = ImGui::IsMouseDragging(ImGuiMouseButton_Left) && f.canvas_active;
  // Drag start: the press point once the pointer moved past the drag threshold.
  if (cs.drag_mode == DragMode::None && dragging && f.primary_down) {
    if (cs.tool == CanvasTool::Select) {
      start_select_drag(f, press_art);
    } else if (cs.tool != CanvasTool::Polygon) {
      if (cs.tool == CanvasTool::Star || cs.tool == CanvasTool::Regular) finish_shape_session(cs, f.state.design, false);
      reset_canvas_interaction(cs);
      cs.drag_mode = DragMode::Draw;
      cs.drag_start = press_art;
      cs.drag_current = f.pointer_art;
    }
    return;
  }
  if (cs.tool == CanvasTool::Polygon) {
    if (f.pressed) cs.polygon_points.push_back(f.pointer_art);
    if (f.hovered && (ImGui::IsMouseClicked(1) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false)))
      finish_polygon(f.ctx);
    return;
  }
  if (cs.tool != CanvasTool::Select) return;
  // Double click: badges open the text editor, text boxes the caption editor.
  if (f.hovered && ImGui::IsMouseDoubleClicked(0)) {
    if (ArtboardItem* ab = f.board())
      for (auto it = ab->shapes.crbegin(); it != ab->shapes.crend(); ++it)
        if (it->visible && !it->locked && (it->kind == ShapeKind::Number || it->kind == ShapeKind::TextBox) &&
            shape_hit_test(*it, f.pointer_art)) {
          const std::string id = it->id;
          const bool badge = it->kind == ShapeKind::Number;
          select_only_shape(f.state.design, id);
          if (badge) cs.text_edit_id = id;
          else open_caption_editor();
          return;
        }
  }
  // A click: press and release without a drag.
  if (f.canvas_deactivated && io.MouseDragMaxDistanceSqr[0] < io.MouseDragThreshold * io.MouseDragThreshold &&
      cs.drag_mode == DragMode::None)
    click_select_at(f.state.design, press_art, f.shift);
}

void paint_previews(Frame& f) {
  CanvasState& cs = f.cs;
  ImDrawList* draw = f.draw;
  const ScreenMap map{f.view.scale, im(f.view.origin)};
  if (cs.drag_mode == DragMode::Draw && cs.drag_start && cs.drag_current) {
    const Vec2 a = *cs.drag_start, b = *cs.drag_current;
    PaintOptions o;
    o.selected = true;
    o.ppi = std::clamp(cs.units_ppi, 36.0f, 600.0f);
    switch (cs.tool) {
      case CanvasTool::Star:
      case CanvasTool::Regular: {
        const auto polar = polar_tool_points(cs.tool == CanvasTool::Star, a, b, cs, f.shift);
        if (polar) {
          std::vector<ImVec2> pts;
          for (Vec2 p : polar->points) pts.push_back(im(f.to_screen(p)));
          paint_polyline(draw, pts, true, 1.5f, kAccentCol);
          draw->AddCircleFilled(im(f.to_screen(a)), 3.5f, kAccentCol, 12);
        } else {
          draw->AddCircle(im(f.to_screen(a)), 4, kMutedCol, 12, 1);
          draw->AddLine(im(f.to_screen(a)), im(f.to_screen(b)), kMutedCol, 1);
        }
        break;
      }
      case CanvasTool::ArcArrow:
      case CanvasTool::SCurveArrow: {
        if (distance(a, b) < 1) break;
        const ShapeItem draft = new_curve_arrow_shape(
            "draft", cs.tool == CanvasTool::SCurveArrow ? ArrowKind::Cubic : ArrowKind::Quadratic, a, b);
        paint_curve_arrow(draw, draft, map, true, false);
        break;
      }
      case CanvasTool::Tick:
      case CanvasTool::Cross:
      case CanvasTool::Step:
      case CanvasTool::TextBox: {
        const auto box = tool_drag_box(cs.tool, a, b, true);
        if (!box) break;
        ShapeItem draft;
        if (cs.tool == CanvasTool::Tick) draft = new_tick_shape("draft", box->x, box->y, box->w, box->h);
        else if (cs.tool == CanvasTool::Cross) draft = new_cross_shape("draft", box->x, box->y, box->w, box->h);
        else if (cs.tool == CanvasTool::Step) draft = new_step_badge("draft", box->x, box->y, box->w, cs.next_step_number);
        else draft = new_text_box_shape("draft", box->x, box->y, box->w, box->h);
        paint_shape(draw, draft, map, o);
        break;
      }
      default: {
        const Vec2 lo = f.to_screen({std::min(a.x, b.x), std::min(a.y, b.y)});
        const Vec2 hi = f.to_screen({std::max(a.x, b.x), std::max(a.y, b.y)});
        if (cs.tool == CanvasTool::Ellipse) {
          const Vec2 c = (lo + hi) * 0.5f;
          const float rx = (hi.x - lo.x) / 2, ry = (hi.y - lo.y) / 2;
          std::vector<ImVec2> ring;
          for (int i = 0; i < 48; ++i) {
            const float t = static_cast<float>(i) * 2 * std::numbers::pi_v<float> / 48;
            ring.emplace_back(c.x + rx * std::cos(t), c.y + ry * std::sin(t));
          }
          paint_polyline(draw, ring, true, 1.5f, kAccentCol);
        } else
          draw->AddRect(im(lo), im(hi), kAccentCol, 0, 0, 1.5f);
      }
    }
  }
  if (cs.drag_mode == DragMode::Marquee && cs.drag_start && cs.drag_current) {
    const Vec2 a = f.to_screen(*cs.drag_start), b = f.to_screen(*cs.drag_current);
    const ImVec2 lo(std::min(a.x, b.x), std::min(a.y, b.y)), hi(std::max(a.x, b.x), std::max(a.y, b.y));
    draw->AddRectFilled(lo, hi, IM_COL32(80, 140, 255, 40));
    draw->AddRect(lo, hi, IM_COL32(80, 140, 255, 255), 0, 0, 1);
  }
  if (cs.tool == CanvasTool::Polygon && !cs.polygon_points.empty()) {
    std::vector<ImVec2> pts;
    for (Vec2 p : cs.polygon_points) pts.push_back(im(f.to_screen(p)));
    paint_polyline(draw, pts, false, 1.5f, kAccentCol);
    for (ImVec2 p : pts) draw->AddCircleFilled(p, 3, kAccentCol, 12);
    if (f.hovered) draw->AddLine(pts.back(), im(f.pointer), kMutedCol, 1);
  }
  if (cs.tool == CanvasTool::Pen && !cs.pen_nodes.empty()) {
    PathRing ring{cs.pen_nodes, false};
    const unsigned samples = static_cast<unsigned>(std::clamp(std::lround(16 * f.view.scale + 24), 24L, 128L));
    std::vector<ImVec2> pts;
    for (Vec2 p : sample_ring_polyline(ring, samples)) pts.push_back(im(f.to_screen(p)));
    paint_polyline(draw, pts, false, 1.5f, kAccentCol);
    if (f.hovered) {
      Vec2 end = f.pointer;
      const bool closing = cs.pen_nodes.size() >= 3 && distance(f.pointer_art, cs.pen_nodes.front().pos) <= 10;
      if (closing) {
        end = f.to_screen(cs.pen_nodes.front().pos);
        draw->AddCircle(im(end), std::clamp(5 * f.view.scale, 7.0f, 18.0f), IM_COL32(255, 176, 48, 255), 20, 1.5f);
      }
      draw->AddLine(im(f.to_screen(cs.pen_nodes.back().pos)), im(end), kMutedCol, 1);
    }
    for (std::size_t i = 0; i < cs.pen_nodes.size(); ++i) {
      const PathNode& n = cs.pen_nodes[i];
      const Vec2 q = f.to_screen(n.pos);
      for (Vec2 h : {n.hin, n.hout})
        if (length(h) > 0.5f) {
          const Vec2 e = f.to_screen(n.pos + h);
          draw->AddLine(im(q), im(e), IM_COL32(160, 180, 200, 200), 1);
          paint_handle_tip(draw, e, h);
        }
      const float r = cs.pen_drag && *cs.pen_drag == i ? 4.5f : 3.5f;
      draw->AddCircleFilled(im(q), r, kAccentCol, 12);
      draw->AddCircle(im(q), r, IM_COL32(255, 255, 255, 255), 12, 1);
    }
  }
}

}  // namespace

void paint_handle_tip(ImDrawList* draw, Vec2 tip, Vec2 handle) {
  Vec2 d = handle;
  const float l2 = length_sq(d);
  d = l2 < 1e-8f ? Vec2{1, 0} : d * (1.0f / std::sqrt(l2));
  const Vec2 n{-d.y, d.x};
  const ImVec2 pts[4] = {im(tip + d * 4), im(tip + n * 4), im(tip - d * 4), im(tip - n * 4)};
  draw->AddConvexPolyFilled(pts, 4, kAccentCol);
  draw->AddPolyline(pts, 4, IM_COL32(240, 240, 245, 255), ImDrawFlags_Closed, 1);
}

ImGuiID caption_focus_request_id() { return mem::make_id("ink_slate_caption_focus"); }

void open_caption_editor() {
  set_secondary_pane_visible(true);
  mem::memory().insert(content_tabs_id("ink_slate_secondary"), std::size_t{1});
  mem::memory().insert(caption_focus_request_id(), true);
}

CanvasView last_canvas_view() { return g_last_view; }
CanvasLayout last_canvas_layout() { return g_last_layout; }
bool artboard_repainting() { return artboard_repaint().active || canvas_mesh().building(); }
std::size_t artboard_repaint_budget() { return artboard_repaint().budget; }
int artboard_repaint_frames() { return artboard_repaint().frames_last; }
std::optional<SessionBarPlace> last_session_bar() { return g_last_session_bar; }

void run_canvas_interaction(InkSlatePanelState& state, InkServices& sv, std::string& status) {
  const MeshJobScope mesh_jobs(sv.runner);  // costly shape meshes are built by jobs
  Frame f(state, sv, status);
  CanvasState& cs = f.cs;
  g_last_session_bar.reset();
  // 1-3: the design's selection chain, the current artboard's grid, a stale live edit.
  {
    bool repaired = false;
    repair_current_artboard(state.design.store, repaired);
    if (repaired) state.design.dirty = true;
  }
  normalize_current_grid(state.design);
  // An older design's artboard pictures became image shapes when the design was loaded.
  drop_stale_regular_edit(cs, state.design);
  ArtboardItem* abp = f.board();
  // 4: no artboard.
  if (!abp) {
    wd::paint::label(tr(K::select_an_artboard_to_draw), 12, kMutedCol);
    return;
  }
  // 5: layout.
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // While the Star or Regular tool is picked the canvas leaves a strip below it for the tool's
  // bar. It is kept from the pick on, not only while a shape is adjusted, so the view does not
  // change scale the moment a drawn shape opens the bar.
  const bool bar_room = cs.shape_session || cs.tool == CanvasTool::Star || cs.tool == CanvasTool::Regular;
  const float width = std::max(avail.x, 120.0f);
  const bool star_bar = cs.shape_session ? cs.shape_session->is_star : cs.tool == CanvasTool::Star;
  const float strip = bar_room ? kSessionBarGap + session_bar_height(star_bar, width) : 0.0f;
  // The strip comes out of the canvas's own height, so the bar never makes the pane scroll
  // where the canvas alone would not.
  const ImVec2 size(width, canvas_height(avail.y) - strip);
  ImGui::InvisibleButton("ink_canvas", size,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  // The wheel over the canvas zooms: it never scrolls the pane around it.
  ImGui::SetItemUsingMouseWheel();
  f.canvas_active = ImGui::IsItemActive();
  f.canvas_deactivated = ImGui::IsItemDeactivated();
  ImGui::SetItemAllowOverlap();
  if (bar_room) {
    const ImVec2 at(corner.x, corner.y + size.y);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(size.x, strip));
    f.bar_strip = Box{at.x, at.y, size.x, strip};
  }
  f.layout = canvas_layout(vec(corner), vec(size));
  cs.view_size = {f.layout.inner.w, f.layout.inner.h};
  f.draw = ImGui::GetWindowDrawList();
  const Box& r = f.layout.rect;
  f.draw->AddRectFilled(corner, ImVec2(r.x + r.w, r.y + r.h), IM_COL32(28, 32, 38, 255), 4);
  // 6: view and input.
  f.view = compute_canvas_view({abp->width, abp->height}, f.layout.inner, cs.zoom, cs.pan);
  // Whole-pixel origin: edges stay crisp, and shape meshes kept relative to the origin still match
  // after a pan.
  f.view.origin = {std::round(f.view.origin.x), std::round(f.view.origin.y)};
  g_last_view = f.view;
  g_last_layout = f.layout;
  state.canvas_fitted = {std::max(abp->width, 1.0f) * f.view.scale / cs.zoom, std::max(abp->height, 1.0f) * f.view.scale / cs.zoom};
  const ImGuiIO& io = ImGui::GetIO();
  f.shift = io.KeyShift;
  f.alt = io.KeyAlt;
  f.primary_down = io.MouseDown[0];
  f.middle_down = io.MouseDown[2];
  f.pointer = vec(io.MousePos);
  f.pointer_art = f.view.to_artboard(f.pointer);
  f.hovered = inside(f.layout.rect, f.pointer) && (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) || f.canvas_active);
  f.pressed = f.canvas_active && ImGui::IsMouseClicked(0) && !f.alt;
  f.artboard_screen = {f.view.origin.x, f.view.origin.y, std::max(abp->width, 1.0f) * f.view.scale,
                       std::max(abp->height, 1.0f) * f.view.scale};
  f.panning = f.canvas_active && (f.middle_down || f.alt) && cs.drag_mode != DragMode::PenNode &&
              cs.drag_mode != DragMode::PenHandle;
  // 7: the gesture in progress.
  continue_gesture(f);
  abp = f.board();
  if (!abp) return;
  // 8: painting. The artboard is read in place: edits below change shapes only after it was
  // painted, and none of them drops the artboard itself.
  const ArtboardItem& ab = *abp;
  // Everything painted from here to the previews stays inside the canvas rectangle.
  f.draw->PushClipRect(corner, ImVec2(r.x + r.w, r.y + r.h), true);
  paint_artboard(f, ab);
  // 9 and 11: handles.
  bool hot = run_select_handles(f, ab);
  hot = run_copies_overlay(f) || hot;
  hot = run_session_overlay(f) || hot;
  if (f.cs.drag_mode != DragMode::None && f.pressed) f.pressed = false;  // a handle took the press
  // 10: guides, rulers, edge buttons.
  f.hovered_guide = f.hovered && !hot ? guide_under(f, ab) : std::nullopt;
  const bool over_band = f.hovered && in_ruler_band(f.layout, f.pointer);
  if (f.hovered_guide)
    wd::cursors::request(ab.guides[*f.hovered_guide].axis == GuideAxis::Vertical ? wd::cursors::Cursor::ResizeEW
                                                                                  : wd::cursors::Cursor::ResizeNS);
  else if (f.cs.drag_mode == DragMode::Move)
    wd::cursors::request(wd::cursors::Cursor::Move);
  // The shapes under the pointer keep the edge buttons away; they are only looked for near an edge.
  bool edge_allowed = cs.tool == CanvasTool::Select && cs.drag_mode == DragMode::None && !hot && !f.hovered_guide &&
                      !over_band && f.hovered &&
                      edge_button_side(f.artboard_screen, f.layout.rect, f.pointer).has_value();
  for (auto it = ab.shapes.rbegin(); edge_allowed && it != ab.shapes.rend(); ++it)
    if (it->visible && shape_hit_test(*it, f.pointer_art)) edge_allowed = false;
  EdgeButtonInput edge_in{f.layout, f.artboard_screen, f.pointer, f.shift, edge_allowed};
  const bool edge_hot = run_edge_buttons(f.draw, edge_in, f.ctx);
  // 12: rulers, guides, previews.
  paint_rulers(f.draw, f.layout, f.view, ab, cs, f.hovered ? std::optional<Vec2>(f.pointer) : std::nullopt);
  paint_guides(f.draw, f.layout.inner, f.view, ab.guides, cs.dragged_guide, f.hovered_guide, cs.snapped_guides);
  paint_previews(f);
  f.draw->PopClipRect();
  run_session_panel(f);
  // 13: zoom and pan.
  bool panned = false;
  if (f.hovered) apply_zoom_scroll(cs, io.MouseWheel * 100, f.pointer, box_center(f.layout.inner));
  if (f.panning) {
    cs.pan = cs.pan + vec(io.MouseDelta);
    panned = true;
  }
  // Guide presses (any tool).
  bool guide_taken = false;
  const bool session_busy = cs.copies_preview || cs.shape_session;
  if (f.pressed && !hot && !edge_hot && !f.panel_hovered && !session_busy && cs.drag_mode == DragMode::None &&
      !f.middle_down && (f.hovered_guide || over_band))
    guide_taken = start_guide_press(f);
  // 14: tools.
  const bool gesture_blocks = cs.drag_mode == DragMode::Resize || cs.drag_mode == DragMode::Rotate ||
                              cs.drag_mode == DragMode::ControlPoint ||
                              (static_cast<int>(cs.drag_mode) >= 13 && static_cast<int>(cs.drag_mode) <= 18);
  const bool tools_blocked = panned || hot || f.panel_hovered || edge_hot || f.hovered_guide.has_value() || over_band ||
                             guide_taken || gesture_blocks || session_busy || f.alt || f.middle_down;
  run_tools(f, tools_blocked);
  // 16, 17: the badge's text field and the copy-as-image capture.
  run_canvas_text_editor(state, f.view.origin, f.view.scale, status);
  run_copy_capture(state, f.view.origin, f.view.scale, f.layout.rect, status);
  // 18: the module frame hands a change to the delayed save (never during a drag).
}

void dispatch_canvas_mode(InkSlatePanelState& state, InkServices& services, std::string& status, std::size_t mode) {
  if (mode == 2) show_icon_preview(state, services, status);
  else if (mode == 1) edit_path_nodes(state, services, status);
  else run_canvas_interaction(state, services, status);
}

}  // namespace wd::panels::ink
