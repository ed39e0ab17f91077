/*
 * Moves whole-design snapshots between two bounded stacks. An edit pushes the design as it was and
 * clears redo; undo and redo are one swap run in opposite directions, which saves the current
 * design on the other stack before replacing it. Each restored design passes through grid repair
 * on its way in.
 */
#include "ink_slate/history.hpp"

#include "ink_slate/model.hpp"

namespace wd::ink_slate {

namespace {

void push_limited(std::vector<DesignSnapshot>& stack, DesignSnapshot s) {
  stack.push_back(std::move(s));
  // Drops the oldest entries, which sit at the front.
  if (stack.size() > kHistoryLimit) stack.erase(stack.begin(), stack.end() - long(kHistoryLimit));
}

bool swap_with(std::vector<DesignSnapshot>& from, std::vector<DesignSnapshot>& to, DesignStore& design) {
  if (from.empty()) return false;
  DesignSnapshot snapshot = std::move(from.back());
  from.pop_back();
  // Must run before the assignment below, or the current design would be lost.
  push_limited(to, take_snapshot(design));
  design = restore_design_snapshot(std::move(snapshot.design));
  return true;
}

}  // namespace

DesignSnapshot take_snapshot(const DesignStore& design) { return DesignSnapshot{design}; }

DesignStore snapshot_design(const DesignSnapshot& s) { return s.design; }

void push_undo(EditHistory& h, const DesignStore& design) {
  push_limited(h.undo, take_snapshot(design));
  h.redo.clear();
}

void push_undo(EditHistory& h, const DesignStore& design, const std::string& shape_id, Rgba fill) {
  push_undo(h, design);
  for (auto& layer : h.undo.back().design.layers)
    for (auto& page : layer.pages)
      for (auto& ab : page.artboards) {
        // Searching through a const reference leaves shared blocks shared; only the matching write
        // uses the mutable list.
        const ShapeList& shapes = ab.shapes;
        for (std::size_t i = 0; i < shapes.size(); ++i)
          if (shapes[i].id == shape_id) {
            ab.shapes[i].fill_rgba = fill;  // the snapshot's own copy of that block only
            return;
          }
      }
}

void pop_undo(EditHistory& h) {
  if (!h.undo.empty()) h.undo.pop_back();
}

DesignStore restore_design_snapshot(DesignStore snapshot) {
  normalize_design_grids(snapshot);
  return snapshot;
}

bool undo(EditHistory& h, DesignStore& design) { return swap_with(h.undo, h.redo, design); }
bool redo(EditHistory& h, DesignStore& design) { return swap_with(h.redo, h.undo, design); }

}  // namespace wd::ink_slate
