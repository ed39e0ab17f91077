#pragma once
// Edits of the design as whole commands: the selection and its bounds, the undo and redo history
// (whole-design snapshots), Delete, and placing imported, pasted and traced shapes on the current
// artboard. Every command that changes the design records one snapshot first.
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/result.hpp"
#include "ink_slate/history.hpp"
#include "ink_slate/records.hpp"
#include "ink_slate/svg.hpp"

namespace wd::ink_slate {

// ---- selection ----

bool is_selected(const ArtboardItem& artboard, const ShapeItem& shape);
// is_selected for a walk over many shapes: the selected ids go into a set once, where asking
// is_selected per shape would search the list each time (the square of the count when a large
// artboard is wholly selected). Holds views of the artboard's ids: use it while they stay put.
class SelectionLookup {
 public:
  explicit SelectionLookup(const ArtboardItem& artboard);
  bool operator()(const ShapeItem& shape) const { return ids_.count(shape.id) > 0; }

 private:
  std::unordered_set<std::string_view> ids_;
};
// The selected visible shapes in drawing order, copied (locked ones included).
std::vector<ShapeItem> selected_visible_shapes(const ArtboardItem& artboard);
// The box around the selected visible shapes (turned shapes by their turned corners), sides at
// least 1; none when no shape counts. `skip_locked` leaves locked shapes out.
std::optional<Box> compute_selection_bounds(const ArtboardItem& artboard, bool skip_locked);
// The box of all a shape draws (drawn_bounds.cpp): the outline grown by its stroke's half width,
// mitres within the miter limit and square caps, arrow heads, badge digits and text ink; none for
// a shape that draws nothing. What a selection's export and copies are framed by.
std::optional<Box> compute_shape_drawn_bounds(const ShapeItem& shape);
std::optional<Box> compute_drawn_bounds(std::span<const ShapeItem> shapes);
// The same box grown one shape at a time, for callers that already walk the selection.
class BoundsBuilder {
 public:
  void add(const ShapeItem& shape);
  std::optional<Box> box() const;

 private:
  void take(Vec2 p);
  float x0_ = std::numeric_limits<float>::infinity(), y0_ = x0_, x1_ = -x0_, y1_ = -x0_;
  bool any_ = false;
};

// ---- history: see history.hpp ----

// The current artboard with the layer's page and the page's artboard selections repaired.
// `changed` is set when a repair happened.
ArtboardItem* repair_current_artboard(DesignStore& design, bool& changed);

struct DeleteOutcome {
  bool recorded = false;     // a snapshot was pushed
  std::size_t removed = 0;   // shapes removed (locked ones too)
  bool changed = false;      // the design must be saved
};
// Removes every selected shape of the current artboard and clears the selection.
DeleteOutcome delete_selected(EditHistory& history, DesignStore& design);

// ---- board image ----

// The box of the image shape that stands for `path` on the current artboard: the selected
// shape when it is an image; else the topmost image shape showing the same file (paths compared
// in canonical form, or case- and slash-blind when they cannot be resolved); else the topmost
// image shape. An empty path skips the file match.
std::optional<Box> find_board_image_box(const DesignStore& design, const std::string& path);

// ---- placing new shapes ----

enum class PlaceError { NoArtboard };

// An image file as a new image shape at its natural size, centred (never at a negative position),
// on top and selected; the artboard grid is normalised and its background picture cleared.
// Returns the new shape's id.
tl::expected<std::string, PlaceError> place_imported_image(EditHistory& history, DesignStore& design,
                                                           const std::string& path, float w, float h);

struct SvgImport {
  std::size_t count = 0;
  bool scaled = false;  // fitted onto the board image
  Box box;              // the board image box (scaled only)
  float svg_w = 0, svg_h = 0, scale_x = 1, scale_y = 1;
  SvgLeftOut left_out;  // what the reader did not bring in
  std::size_t replaced = 0;  // the artboard's shapes the import took the place of (not scaled only)
};
enum class SvgImportError { ScaleFailed, NoShapes, NoArtboard };
struct SvgImportFailure {
  SvgImportError error;
  std::string detail;  // the SVG reader's text for ScaleFailed
  SvgLeftOut left_out;
};
// SVG text as shapes: with a board image they are scaled to its box, named "SVG 1", "SVG 2", …,
// put 24 units right of it and added on top; without one they replace the artboard's shapes as
// written. The last one becomes the selection.
tl::expected<SvgImport, SvgImportFailure> place_imported_svg(EditHistory& history, DesignStore& design,
                                                             std::string_view svg_text, const SvgLimits& limits = {});

// A pasted picture file as "Paste {n}" (n = image shapes on the artboard + 1), scaled down to fit
// the artboard (never enlarged), its corner at the anchor kept on the artboard or centred without
// one, selected. The artboard is put in grid form first.
tl::expected<std::string, PlaceError> place_pasted_image(EditHistory& history, DesignStore& design,
                                                         const std::string& path, float w, float h,
                                                         std::optional<Vec2> anchor = std::nullopt);

// Shapes (traced paths) appended on top of the current artboard, the last one selected.
tl::expected<std::size_t, PlaceError> place_shapes(EditHistory& history, DesignStore& design,
                                                   std::vector<ShapeItem> shapes);

// ---- copies ----

struct CopyPlan {
  Box source;                 // the selection bounds grown by the margin
  float margin = 0;
  std::uint32_t width = 1;    // pixels
  std::uint32_t height = 1;
};
// How a selection is copied as a picture: a margin of half the widest stroke plus 2 units, at
// 2 to 8 pixels per unit (the canvas's scale at its zoom times the display density), at most
// 4096 pixels a side.
CopyPlan plan_copy_image(const std::vector<ShapeItem>& shapes, const Box& bounds, const ArtboardItem& artboard,
                         Vec2 fitted_size, float canvas_zoom, float pixels_per_point);

}  // namespace wd::ink_slate
