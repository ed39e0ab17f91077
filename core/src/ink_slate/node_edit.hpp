#pragma once
// Path-node editing: which shapes are editable paths, the pointer test for nodes and handles,
// the keyboard commands (delete, merge, node kind), node and handle drags, the node marquee and
// clicks (select, insert on a segment). Every change goes to the design through the current
// artboard and ends with the shape's outline rebuilt from its rings.
#include <optional>
#include <variant>
#include <vector>

#include "ink_slate/arrange.hpp"

namespace wd::ink_slate {

// Screen = artboard × scale + origin.
struct NodeView {
  Vec2 origin;
  float scale = 1;
  Vec2 to_screen(Vec2 p) const { return p * scale + origin; }
  Vec2 to_artboard(Vec2 q) const { return (q - origin) * (1.0f / (scale > 0 ? scale : 1)); }
};

inline constexpr float kNodeReach = 12.0f;        // screen pixels
inline constexpr float kInsertReach = 10.0f;      // screen pixels from a segment
inline constexpr float kNearestNodeReach = 30.0f;  // screen pixels

// Selected, visible, unlocked polygon with at least one node.
bool is_editable_path(const ArtboardItem& artboard, const ShapeItem& shape);
// The node positions of the references that resolve among the shapes.
std::vector<std::pair<NodeRef, Vec2>> snapshot_node_positions(const std::vector<NodeRef>& refs,
                                                               const ShapeList& shapes);
// The base list followed by every node of the selected polygons inside the rectangle (edges
// included), each once.
std::vector<NodeRef> collect_marquee_nodes(const ArtboardItem& artboard, Vec2 a, Vec2 b, std::vector<NodeRef> base);

// Makes the selected rects, ellipses and paths editable (rects and ellipses become paths, with an
// undo snapshot first) and tidies every path's rings. Then follows the set of editable shapes:
// when it changed, the node selection and a node gesture end.
void prepare_node_editing(EditContext& ctx);

using PathTarget = std::variant<NodeRef, HandleRef>;
// The node or handle tip nearest to the pointer (screen) within 12 pixels, topmost shape first;
// a node beats its own handles on a tie; handles of 1 unit or shorter cannot be grabbed.
std::optional<PathTarget> pick_path_target(const ArtboardItem& artboard, const NodeView& view, Vec2 pointer);

enum class MergeResult { Merged, NotMerged, NoArtboard };
struct MergeOutcome {
  MergeResult result = MergeResult::NoArtboard;
  std::size_t survivor = 0;
};
MergeOutcome merge_nodes_on_current_artboard(DesignState& design, const std::string& shape_id, std::size_t ring,
                                             std::size_t a, std::size_t b);
// Sets the in-handle (`out` false) or out-handle tip of the node; true when there is a current
// artboard.
bool set_node_handle_on_current_artboard(DesignState& design, bool out, const NodeRef& ref, Vec2 tip);

// ---- keyboard commands on the node selection ----

void delete_selected_nodes(EditContext& ctx);
void merge_selected_nodes(EditContext& ctx);
void set_selected_node_kind(EditContext& ctx, PathNodeKind kind);

// ---- gestures ----

// A drag that starts at artboard point p: on a handle (drag of that handle), on a node (moves
// the node selection; shift adds the node), else a node marquee (shift keeps the selection).
void begin_node_drag(EditContext& ctx, const std::optional<PathTarget>& target, Vec2 p, bool shift);
// One frame of the running node gesture with the pointer at artboard point p.
void continue_node_drag(EditContext& ctx, Vec2 p);
// The button was released: ends the gesture (the marquee reports its count).
void end_node_drag(EditContext& ctx);
// A click at screen point q with no gesture running: a node target selects (shift toggles);
// with no target, a double click or Alt inserts a node on a segment within 10 pixels, else the
// nearest node within 30 pixels, else the nearest node of the path under the pointer.
void click_nodes(EditContext& ctx, const NodeView& view, const std::optional<PathTarget>& target, Vec2 q, bool shift,
                 bool insert);

}  // namespace wd::ink_slate
