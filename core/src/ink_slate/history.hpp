#pragma once
// The undo and redo history of the design: whole-design snapshots, each stack keeping its newest
// 40. A snapshot is a copy of the design whose shape lists share their unchanged blocks with the
// design and with the other snapshots (see shape_list.hpp), so a push after an edit of one shape
// costs a copy of block pointers and keeps one new block, and a snapshot never changes after it is
// taken.
#include <cstddef>
#include <string>
#include <vector>

#include "ink_slate/records.hpp"

namespace wd::ink_slate {

inline constexpr std::size_t kHistoryLimit = 40;

struct DesignSnapshot {
  DesignStore design;
};

// A snapshot of the design.
DesignSnapshot take_snapshot(const DesignStore& design);
// The design a snapshot holds, as a separate copy.
DesignStore snapshot_design(const DesignSnapshot& snapshot);

struct EditHistory {
  std::vector<DesignSnapshot> undo;  // newest last
  std::vector<DesignSnapshot> redo;
};

// Records the design before an edit; empties redo; keeps the newest 40.
void push_undo(EditHistory& history, const DesignStore& design);
// The same, with one shape recorded with another fill: a shape under live edit is painted with
// a working fill, and its real one is what undo must bring back.
void push_undo(EditHistory& history, const DesignStore& design, const std::string& shape_id, Rgba fill);
// Takes back the snapshot just pushed by an edit that turned out to change nothing (redo stays
// empty).
void pop_undo(EditHistory& history);
// A snapshot made ready to install: artboard grids repaired (wide single cells split into 800 x
// 600 columns and rows, zero counts and sizes replaced, width and height recomputed).
DesignStore restore_design_snapshot(DesignStore snapshot);
// Swap the design with the newest snapshot of one stack, pushing it onto the other. False (and
// no change) when the stack is empty. The caller marks the design changed.
bool undo(EditHistory& history, DesignStore& design);
bool redo(EditHistory& history, DesignStore& design);

}  // namespace wd::ink_slate
