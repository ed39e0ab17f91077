#pragma once
// The inspector's logic (the side pane's Selection tab), without drawing: what the selection
// offers, the overlay toggles, the corner radius, the path edit tools, the style pickers, the
// caption edits and the start of a rotate-copies preview. Edits take one undo snapshot each and
// take it back when they change nothing; every status line begins "InkSlate: ".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "i18n/texts.hpp"
#include "ink_slate/arrange.hpp"

namespace wd::ink_slate {

// The inspector's settings, kept between frames and never saved.
struct InspectorSettings {
  float jitter_strength = 0.45f;    // Remove jitter, 0 .. 1
  float fill_out_amount = 0.4f;     // Fill out, 0 .. 1
  float simplify_tolerance = 1.5f;  // px, 0.2 .. 12
  float simplify_spike_deg = 28;    // 0 .. 60
  std::uint32_t smooth_steps = 4;   // samples per segment, 2 .. 12
  std::uint32_t rotate_copies_count = 5;  // 1 .. 72
};

// ---- what the selection offers ----

// Rects and ellipses, and polygons with ring nodes or more than 2 points: they take a corner
// radius and boolean operations.
bool is_round_able(const ShapeItem& shape);

struct SelectionSummary {
  const ShapeItem* primary = nullptr;  // the shape named by `selected_shape`; none: nothing selected
  std::size_t selected = 0;
  std::size_t round_able = 0;
  std::size_t polygons = 0;
  bool all_dims = false;      // every selected shape shows its dimensions
  bool all_geometry = false;  // ... its geometry
  std::optional<Box> bounds;  // of the selected visible shapes (`compute_selection_bounds`)
  // The corner radii on every node of the selected round-able shapes: the first one (0 without
  // nodes) and whether another differs from it by more than 0.05.
  float radius_first = 0;
  bool radius_mixed = false;
};
// Over an artboard whose selection is settled (`get_primary_selection`), in one walk.
SelectionSummary summarize_selection(const ArtboardItem& artboard);

// ---- overlays ----

enum class OverlayFlag : std::uint8_t { Dimensions, Geometry };
// Sets the flag on every selected shape of the current artboard (no undo step: a display
// toggle); "Dimensions shown" / "... hidden" and the like. False without an artboard.
bool set_overlay_flag(EditContext& ctx, OverlayFlag flag, bool on);

// ---- corner radius ----

struct CornerRadiusView {
  float first = 0;          // the first target's radius, 0 without targets
  float max = 8;            // the slider's upper end
  bool mixed = false;       // a target differs from `first` by more than 0.05
  bool has_targets = true;  // false in node editing with no node selected
};
// The radii on the selected nodes (`node_mode`, nodes that still exist) or on every node of the
// selected round-able shapes (taken from the summary); the upper end is the larger of first + 1
// and half the selection's smaller side (64 without bounds) kept within 8 .. 256.
CornerRadiusView corner_radius_view(const ArtboardItem& artboard, const SelectionSummary& summary,
                                    const CanvasState& canvas, bool node_mode);
// Applies the radius (the caller took the undo snapshot) and reports it.
void apply_corner_radius(EditContext& ctx, float radius, bool node_mode);

// ---- path edit tools ----

enum class PathTool : std::uint8_t { RemoveJitter, FillOut, Simplify, Smooth };

struct PathToolRun {
  std::size_t shapes = 0;  // selected polygons processed
  std::size_t before = 0;  // outline and hole points over all of them
  std::size_t after = 0;
  bool changed = false;    // the design changed (and keeps its undo step)
};
// Runs the tool on the selected polygons of the current artboard in stacking order as one undo
// step, clears the node selection and reports; successful runs also go to the activity log.
// A run that changes no shape (or a Simplify that removes no point) leaves the design as it was,
// takes its snapshot back and does not mark the design changed.
PathToolRun run_path_tool(EditContext& ctx, PathTool tool, const InspectorSettings& settings);

// ---- style pickers ----

enum class StylePicker : std::uint8_t { Cap, Join, Pattern };

struct StyleChoice {
  std::uint8_t value;
  TextKey text;
};
// The values of a picker in the order they are listed, with their texts.
std::span<const StyleChoice> style_choices(StylePicker picker);
// The text of a value (the first entry's for an unknown value).
TextKey style_choice_text(StylePicker picker, std::uint8_t value);
std::uint8_t style_value(const ShapeItem& shape, StylePicker picker);
// Writes the value into every selected shape of the current artboard that is not an image
// (locked and hidden ones too) as one undo step; "Cap → Round" and the like. A pick that changes
// no shape keeps no undo step and leaves the design unmarked. True when a shape changed.
bool apply_style_pick(EditContext& ctx, StylePicker picker, std::uint8_t value);

// ---- caption ----

struct CaptionView {
  std::string shape_id;            // the primary shape; empty without one
  std::string text;                // its caption
  float size = 14;                 // its label size
  std::optional<TextKey> hint;     // none for a number badge
  bool size_row = true;            // no size row for a number badge
};
// What the caption editor starts each frame from; an empty text box's view without a shape.
CaptionView caption_view(const DesignStore& design);
// The primary shape's caption or label size as one undo step; "Text updated" / "Label size →
// 16px". When the shape is gone nothing is written: no snapshot kept, no status, no change mark.
bool set_caption_text(EditContext& ctx, const std::string& text);
bool set_caption_size(EditContext& ctx, float size);

// ---- rotate copies ----

// What the copies row shows for a count: items (count + 1; 2 for 0) and the step angle.
struct RotateCopiesStep {
  std::uint32_t items = 2;
  float step_deg = 180;
};
RotateCopiesStep rotate_copies_step(std::uint32_t count);
// "60.0°  ·  6 items".
std::string rotate_copies_step_text(std::uint32_t count);
// Starts the preview with the selected visible unlocked shapes of the current artboard around
// the middle of their bounds; the count is kept within 1 .. 72 (and written back). False with the
// status "Select shape(s) to rotate-copy" when there is nothing to turn.
bool start_rotate_copies(EditContext& ctx, std::uint32_t& count);

}  // namespace wd::ink_slate
