#pragma once
// Building, copying and navigating the design tree, and the constructors of new shapes.
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "ink_slate/records.hpp"

namespace wd::ink_slate {

// ---- ids and plain builders ----

// "<prefix>_<nanoseconds since 1970>_<run counter>"; the counter starts at 1 and never repeats.
std::string new_item_id(std::string_view prefix);
// "shape_<nanoseconds>": the nanosecond part is kept strictly increasing within the run, so
// shapes made within one clock tick still get different ids.
std::string new_shape_id();
// Whole seconds since 1970 (0 when the clock reads earlier).

// A rect with the default style; sides at least 1.
ShapeItem new_shape(std::string name, float x, float y, float w, float h);

LayerItem new_layer_item(std::string name);
PageItem new_page_item(std::string name);
ArtboardItem new_artboard_item(std::string name);

LayerItem duplicate_layer_item(const LayerItem& source, std::string name);
PageItem duplicate_page_item(const PageItem& source, std::string name);
ArtboardItem duplicate_artboard_item(const ArtboardItem& source, std::string name);

inline ArtboardItem clone_artboard(const ArtboardItem& a) { return a; }
inline ShapeItem clone_shape(const ShapeItem& s) { return s; }

// The current artboard (selected layer, page, artboard), or nullptr. Never changes the store.
ArtboardItem* find_current_artboard(DesignStore& store);
const ArtboardItem* find_current_artboard(const DesignStore& store);
// Settles the selection: stale ids dropped, `selected_shape` the last of `selected_ids`.
void get_primary_selection(ArtboardItem& artboard);
void select_single(ArtboardItem& artboard, const std::optional<std::string>& id);

// Repairs every artboard grid of a loaded design (wide single cells split into columns and rows,
// zero counts and non-positive cells replaced, width and height recomputed).
void normalize_design_grids(DesignStore& store);

// ---- shape constructors ----

ShapeItem new_image_shape(std::string name, std::string image_path, float x, float y, float w,
                          float h);
ShapeItem new_polygon_shape(std::string name, const std::vector<Vec2>& points);
ShapeItem new_path_shape(std::string name, std::vector<PathRing> rings);
ShapeItem new_tick_shape(std::string name, float x, float y, float w, float h);
ShapeItem new_cross_shape(std::string name, float x, float y, float w, float h);
ShapeItem new_step_badge(std::string name, float x, float y, float size, std::uint32_t number);
ShapeItem new_text_box_shape(std::string name, float x, float y, float w, float h);
ShapeItem new_curve_arrow_shape(std::string name, ArrowKind kind, Vec2 start, Vec2 end);

std::array<Vec2, 3> text_box_notch_points(float x, float y, float w, float h);
std::vector<Vec2> arrow_control_points(ArrowKind kind, Vec2 start, Vec2 end);

}  // namespace wd::ink_slate
