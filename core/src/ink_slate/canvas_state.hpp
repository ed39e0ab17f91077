#pragma once
// The InkSlate canvas's transient interaction state: the active tool, the gesture in progress
// with what it needs between frames, the view (zoom and pan), the tool parameters, the live
// Star / Regular edit, the rotate-copies preview, the node selection of path editing and the
// activity log. One record lives in the module's state for the whole run; nothing of it is saved.
// The undo history is the commands' `EditHistory` (one history for every edit).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ink_slate/geometry.hpp"
#include "ink_slate/records.hpp"

namespace wd::ink_slate {

// The active tool. Labels are the text keys "Select" .. "Text box" in this order.
enum class CanvasTool : std::uint8_t {
  Select = 0,
  Pen = 1,
  Rect = 2,
  Ellipse = 3,
  Polygon = 4,
  Star = 5,
  Regular = 6,
  ArcArrow = 7,
  SCurveArrow = 8,
  Tick = 9,
  Cross = 10,
  Step = 11,
  TextBox = 12,
};
inline constexpr std::uint8_t kCanvasToolCount = 13;

// The gesture in progress.
enum class DragMode : std::uint8_t {
  None = 0,
  Draw = 1,          // a box, arrow, star or regular shape being dragged out
  Move = 2,          // moving the selection
  Resize = 3,        // a resize handle
  Rotate = 4,        // the rotate handle
  Marquee = 5,       // a shape marquee
  NodeMove = 6,      // path nodes being moved
  NodeHandleIn = 7,  // a node's in-handle
  NodeHandleOut = 8, // a node's out-handle
  NodeMarquee = 9,   // a node marquee
  ControlPoint = 10, // a curve-arrow or text-box control point
  PenNode = 11,      // the Pen tool dragging a node
  PenHandle = 12,    // the Pen tool dragging a handle
  CopiesPivot = 13,  // the centre handle of the rotate-copies preview
  CopiesRadius = 14, // its radius handle
  RegularTip = 15,   // the tip of a live Star / Regular edit
  Guide = 16,        // a guide
  FillStart = 17,    // the gradient's start handle
  FillEnd = 18,      // the gradient's end handle
};

// Resize handles, clockwise from the top-left corner; 8 stands for none.
enum class ResizeHandle : std::uint8_t { TopLeft = 0, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left };
inline constexpr std::uint8_t kNoHandle = 8;

// A node of a path: shape id, ring index, node index.
struct NodeRef {
  std::string shape_id;
  std::size_t ring = 0;
  std::size_t node = 0;
  friend bool operator==(const NodeRef&, const NodeRef&) = default;
};
// Whether a node is among `refs` (as they were when the set was made), asked in constant time.
class NodeRefSet {
 public:
  explicit NodeRefSet(const std::vector<NodeRef>& refs) {
    for (const NodeRef& r : refs) nodes_[r.shape_id].insert(key(r.ring, r.node));
  }
  bool contains(const NodeRef& r) const {
    const auto it = nodes_.find(r.shape_id);
    return it != nodes_.end() && it->second.count(key(r.ring, r.node)) != 0;
  }

 private:
  static std::uint64_t key(std::size_t ring, std::size_t node) { return (std::uint64_t(ring) << 32) ^ std::uint64_t(node); }
  std::unordered_map<std::string, std::unordered_set<std::uint64_t>> nodes_;
};
enum class HandleSide : std::uint8_t { In, Out };
// A node's handle.
struct HandleRef {
  NodeRef node;
  HandleSide side = HandleSide::In;
  friend bool operator==(const HandleRef&, const HandleRef&) = default;
};

// The live preview of rotate copies: the source shapes, the wheel's centre, the group's centre
// when the preview opened, the number of copies, and the group's distance and direction from the
// pivot.
struct CopiesPreview {
  std::vector<ShapeItem> sources;
  Vec2 pivot;
  Vec2 group_center;
  std::uint32_t count = 1;
  float radius = 0;
  float angle = 0;
};

// A Star / Regular shape just drawn and still adjustable: it is painted without fill (alpha 0)
// until the edit ends and `saved_fill` goes back.
struct RegularEdit {
  std::string shape_id;
  Vec2 center;
  float radius = 0;
  Rgba saved_fill{0, 0, 0, 0};
  bool is_star = false;
};

// The four display flags handed unchanged to shape painting: where dimension labels go (width
// below, height on the right, its label turned left, outside the shape until the inspector says
// otherwise).
struct ViewFlags {
  bool width_bottom = true;
  bool height_right = true;
  bool height_clockwise = false;
  bool inside = false;
};

inline constexpr std::size_t kActivityLogLimit = 80;

struct CanvasState {
  // ---- tool and gesture ----
  CanvasTool tool = CanvasTool::Select;
  DragMode drag_mode = DragMode::None;
  std::optional<std::size_t> dragged_guide;     // guide being dragged
  bool guide_armed = false;                     // released over a ruler band, the guide goes
  bool guide_is_new = false;                    // pulled out of a ruler by this gesture
  std::optional<std::size_t> dragged_point;     // control point of a curve arrow or text box
  std::vector<std::size_t> snapped_guides;      // guides the running move snapped to
  std::vector<std::string> moving_ids;          // shapes a move or handle drag works on
  std::vector<std::pair<std::string, ShapeItem>> drag_originals;  // shapes at the gesture's start
  std::vector<std::string> marquee_base_ids;    // selection kept under a Shift marquee
  std::optional<Vec2> drag_start;               // artboard point where the gesture began
  std::optional<Vec2> drag_current;             // artboard point of the latest frame
  std::optional<Box> drag_group_box;            // selection box at the start of a group resize
  std::optional<Vec2> rotate_pivot;
  std::optional<float> rotate_start_angle;      // radians
  std::uint8_t active_handle = kNoHandle;       // resize handle being dragged
  Vec2 handle_grab;                             // the dragged resize handle less the pointer at its press
  std::uint8_t hovered_handle = kNoHandle;      // resize handle under the pointer
  bool rotate_handle_hot = false;
  std::uint8_t edge_press_side = 4;             // artboard edge button pressed: 0 l, 1 r, 2 t, 3 b, 4 none

  // ---- tools in progress ----
  std::vector<Vec2> polygon_points;             // clicks of the Polygon tool
  std::vector<PathNode> pen_nodes;              // path of the Pen tool
  std::optional<std::size_t> pen_drag;          // pen node whose handle (or itself) is dragged
  bool pen_drag_out = false;                    // that handle is the out-handle

  // ---- live edits and previews ----
  std::optional<CopiesPreview> copies_preview;
  std::optional<RegularEdit> shape_session;     // the live Star / Regular edit
  std::optional<std::string> text_edit_id;      // shape whose text is edited on the canvas
  std::optional<Box> capture_rect;              // copy-as-image crop waiting for the screenshot
  bool copy_requested = false;

  // ---- view ----
  Vec2 pan;                                     // screen points
  float zoom = 1.0f;                            // over the fitted view, 0.15 .. 16
  Vec2 view_size;                               // size of the inner area, recorded each frame
  float units_ppi = 96.0f;
  DisplayUnit display_unit = DisplayUnit::Px;
  ViewFlags view_flags;
  bool show_grid = true;
  bool uniform_scale = true;                    // Shift while dragging inverts it
  bool show_rotate_handle = false;

  // ---- tool parameters ----
  std::uint32_t star_points = 5;
  std::uint32_t polygon_sides = 6;
  float shape_start_deg = -90.0f;
  float shape_rotate_deg = 0.0f;
  float star_inset = 0.382f;
  std::uint32_t next_step_number = 1;

  // ---- path-node editing ----
  std::vector<NodeRef> node_selection;
  std::vector<std::pair<NodeRef, Vec2>> node_drag_origins;
  std::vector<NodeRef> marquee_base;
  std::vector<std::string> edit_shape_ids;
  std::optional<NodeRef> hover_node;
  std::optional<HandleRef> hover_handle;

  // ---- duplicate memory ----
  std::vector<std::string> last_duplicate_ids;
  Vec2 last_duplicate_center;
  std::optional<Vec2> duplicate_offset;

  // ---- activity ----
  std::vector<std::string> activity_log;        // newest last, at most 80
};

}  // namespace wd::ink_slate
