#include "ink_slate/path_tools.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "ink_slate/colour.hpp"
#include "ink_slate/edit_ops.hpp"

namespace wd::ink_slate {

namespace {

bool takes_part(const ShapeItem& s) {
  if (s.locked) return false;
  if (s.kind == ShapeKind::Rect || s.kind == ShapeKind::Ellipse) return true;
  if (s.kind != ShapeKind::Polygon) return false;
  const bool has_nodes = std::any_of(s.path_rings.begin(), s.path_rings.end(), [](const PathRing& r) { return !r.nodes.empty(); });
  return has_nodes || s.points.size() >= 3;
}

// Records the command's undo step and finds the artboard it works on; without one the step is
// taken back and the result says so.
ArtboardItem* start_path_command(EditHistory& history, DesignState& design, PathCommandResult& out) {
  push_undo(history, design.store);
  ArtboardItem* board = current_artboard_for_edit(design);
  if (!board) {
    pop_undo(history);
    out.outcome = PathCommandOutcome::NoArtboard;
  }
  return board;
}

}  // namespace

bool path_op_candidate(const ArtboardItem& artboard, const ShapeItem& s) {
  return takes_part(s) && is_selected(artboard, s);
}

PathSelectionInfo path_selection_info(const ArtboardItem& artboard) {
  const SelectionLookup selected(artboard);
  PathSelectionInfo info;
  for (const ShapeItem& s : artboard.shapes) {
    if (!selected(s)) continue;
    info.candidates += takes_part(s);
    info.any_polygon = info.any_polygon || s.kind == ShapeKind::Polygon;
  }
  return info;
}

PathCommandResult run_path_operation(EditHistory& history, DesignState& design, PathOp op) {
  PathCommandResult out;
  ArtboardItem* board = start_path_command(history, design, out);
  if (!board) return out;
  // The operands in the order they were selected (the first one's style is kept, Subtract keeps
  // the first, Divide cuts with the last). Every selected shape but the locked ones takes part,
  // so a text box or picture among them is refused by name instead of being left out.
  std::vector<ShapeItem> inputs;
  {
    std::unordered_map<std::string_view, const ShapeItem*> by_id;
    for (const ShapeItem& s : std::as_const(board->shapes)) by_id.emplace(s.id, &s);
    std::unordered_set<std::string_view> taken;
    auto take = [&](const std::string& id) {
      auto it = by_id.find(id);
      if (it == by_id.end() || it->second->locked || !taken.insert(id).second) return;
      inputs.push_back(*it->second);
    };
    for (const std::string& id : std::as_const(board->selected_ids)) take(id);
    if (board->selected_shape) take(*board->selected_shape);
  }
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
  {
    std::unordered_set<std::string> gone;
    for (const ShapeItem& in : inputs) gone.insert(in.id);
    board->shapes.erase_if([&](const ShapeItem& s) { return gone.count(s.id) > 0; });
  }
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
  ArtboardItem* board = start_path_command(history, design, out);
  if (!board) return out;
  const SelectionLookup selected(*board);
  board->shapes.update_if([&](const ShapeItem& s) { return selected(s) && s.kind == ShapeKind::Polygon; },
                          [&](ShapeItem& s) {
                            const auto [before, after] = apply_simplify(s, tolerance, spike_deg);
                            out.before += before;
                            out.after += after;
                            ++out.shapes;
                          });
  if (out.before == out.after) {
    pop_undo(history);
    out.outcome = PathCommandOutcome::Unchanged;
    return out;
  }
  design.dirty = true;
  return out;
}

}  // namespace wd::ink_slate
