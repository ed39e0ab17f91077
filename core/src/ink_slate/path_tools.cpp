#include "ink_slate/path_tools.hpp"

#include <algorithm>

#include "ink_slate/colour.hpp"

namespace wd::ink_slate {

namespace {

bool is_selected_shape(const ArtboardItem& a, const ShapeItem& s) {
  return std::find(a.selected_ids.begin(), a.selected_ids.end(), s.id) != a.selected_ids.end() ||
         (a.selected_shape && *a.selected_shape == s.id);
}

}  // namespace

bool path_op_candidate(const ArtboardItem& artboard, const ShapeItem& s) {
  if (!is_selected_shape(artboard, s) || s.locked) return false;
  if (s.kind == ShapeKind::Rect || s.kind == ShapeKind::Ellipse) return true;
  if (s.kind != ShapeKind::Polygon) return false;
  const bool has_nodes = std::any_of(s.path_rings.begin(), s.path_rings.end(), [](const PathRing& r) { return !r.nodes.empty(); });
  return has_nodes || s.points.size() >= 3;
}

PathCommandResult run_path_operation(EditHistory& history, DesignState& design, PathOp op) {
  PathCommandResult out;
  push_undo(history, design.store);
  ArtboardItem* board = current_artboard_for_edit(design);
  if (!board) {
    pop_undo(history);
    out.outcome = PathCommandOutcome::NoArtboard;
    return out;
  }
  std::vector<ShapeItem> inputs;
  for (const ShapeItem& s : board->shapes)
    if (path_op_candidate(*board, s)) inputs.push_back(s);
  if (inputs.size() < 2) {
    pop_undo(history);
    out.outcome = PathCommandOutcome::TooFewInputs;
    return out;
  }
  for (ShapeItem& s : inputs) ensure_path_nodes(s);
  auto result = boolean_path_op(inputs, op);
  if (!result) {
    pop_undo(history);
    out.outcome = PathCommandOutcome::Failed;
    out.error = result.error();
    return out;
  }
  std::erase_if(board->shapes, [&](const ShapeItem& s) {
    return std::any_of(inputs.begin(), inputs.end(), [&](const ShapeItem& in) { return in.id == s.id; });
  });
  board->selected_ids.clear();
  for (ShapeItem& s : *result) {
    board->selected_ids.push_back(s.id);
    board->shapes.push_back(std::move(s));
  }
  design.dirty = true;
  out.shapes = board->selected_ids.size();
  return out;
}

PathCommandResult run_simplify(EditHistory& history, DesignState& design, float tolerance, float spike_deg) {
  PathCommandResult out;
  push_undo(history, design.store);
  ArtboardItem* board = current_artboard_for_edit(design);
  if (!board) {
    pop_undo(history);
    out.outcome = PathCommandOutcome::NoArtboard;
    return out;
  }
  for (ShapeItem& s : board->shapes) {
    if (!is_selected_shape(*board, s) || s.kind != ShapeKind::Polygon) continue;
    const auto [before, after] = apply_simplify(s, tolerance, spike_deg);
    out.before += before;
    out.after += after;
    ++out.shapes;
  }
  if (out.before == out.after) {
    pop_undo(history);
    out.outcome = PathCommandOutcome::Unchanged;
    return out;
  }
  design.dirty = true;
  return out;
}

}  // namespace wd::ink_slate
