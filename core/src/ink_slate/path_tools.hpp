#pragma once
// The inspector's path commands over the selected shapes of the current artboard: the boolean
// operations that replace their inputs by the result, and Simplify. Each takes one undo snapshot
// and takes it back when nothing changed.
#include <cstddef>
#include <string>

#include "ink_slate/history.hpp"
#include "ink_slate/path_ops.hpp"
#include "ink_slate/store.hpp"

namespace wd::ink_slate {

// Whether a shape takes part in a boolean operation: selected, unlocked, a rect, ellipse or a
// polygon with nodes or at least 3 points.
bool path_op_candidate(const ArtboardItem& artboard, const ShapeItem& shape);
// What the inspector shows for the selection: how many shapes can take part in a boolean
// operation, and whether a polygon is selected.
struct PathSelectionInfo {
  std::size_t candidates = 0;
  bool any_polygon = false;
};
PathSelectionInfo path_selection_info(const ArtboardItem& artboard);

enum class PathCommandOutcome : std::uint8_t { Done, NoArtboard, TooFewInputs, Failed, Unchanged };

struct PathCommandResult {
  PathCommandOutcome outcome = PathCommandOutcome::Done;
  std::size_t shapes = 0;  // new shapes (boolean) or paths changed (Simplify)
  std::size_t before = 0;  // node counts (Simplify)
  std::size_t after = 0;
  std::string error;       // the operation's message when it failed
};

// The operation on the candidates (backmost first): they leave the artboard, the new shapes go
// in front and become the selection; `dirty` set. On any failure the design is unchanged and the
// snapshot taken back.
PathCommandResult run_path_operation(EditHistory& history, DesignState& design, PathOp op);
// Simplify on every selected polygon; no undo step and no `dirty` when no point was removed.
PathCommandResult run_simplify(EditHistory& history, DesignState& design, float tolerance, float spike_deg);

}  // namespace wd::ink_slate
