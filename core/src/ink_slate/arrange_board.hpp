#pragma once
// Edits of the current artboard made by the canvas and the view bar: click selection, adding
// shapes and guides, label text, growing and shrinking the tile grid, releasing the live
// Star / Regular shape; the Fit command and a few small routines of the canvas.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "i18n/texts.hpp"
#include "ink_slate/canvas_state.hpp"
#include "ink_slate/store.hpp"

namespace wd::ink_slate {

// Click selection at an artboard point: the topmost visible shape hit (locked ones too) becomes
// the selection, or with `toggle` joins or leaves it; a miss clears the selection. False
// without a current artboard.
bool click_select_at(DesignState& design, Vec2 point, bool toggle);
bool select_only_shape(DesignState& design, const std::string& id);
// The selection becomes the ids that name shapes of the artboard (order kept); the primary is
// the last.
void set_selection_ids(ArtboardItem& artboard, const std::vector<std::string>& ids);
// Appends the shape on top of the current artboard as the only selection; false (the shape
// dropped) without a current artboard. Callers record the undo snapshot first.
bool add_shape_selected(DesignState& design, ShapeItem shape);
bool add_shape_select_id(DesignState& design, ShapeItem shape, const std::string& select_id);
void set_shape_label_text(DesignState& design, const std::string& id, const std::string& text);
// A guide at the point's x (axis 0, vertical) or y (axis 1); its index goes to `dragged` so the
// press goes on as a drag of that guide.
bool add_guide_at(DesignState& design, std::uint8_t axis, Vec2 point, std::optional<std::size_t>& dragged);

// Adds or removes a column (side 0 left, 1 right) or row (2 top, 3 bottom) of tiles; shapes
// follow a left or top change and shapes wholly outside the artboard go. Returns the status line
// and how many shapes went, none without a current artboard. Removing the last column or row
// changes nothing but still reports the size.
struct TileResize {
  std::string status;
  std::size_t removed_shapes = 0;
};
std::optional<TileResize> resize_tile_grid(DesignState& design, bool remove, std::uint8_t side, AppLocale lang);

// Ends the live Star / Regular edit: the shape gets its kept fill back.
void finish_shape_session(CanvasState& canvas, DesignState& design, bool back_to_select);

// Fit: zooms to the selected visible shapes, or back to the fitted artboard. Returns the key of
// the status word ("Fit selection" or "View fit").
TextKey zoom_to_selection(CanvasState& canvas, const DesignState& design);

// The highlight tint of a press state: 0 none, 1 (180, 220, 230, 14), else (210, 95, 85, 22);
// unmultiplied.
std::optional<Rgba> hover_tint_color(std::uint8_t state);
// Inside box C: 2; else inside A: 1; else inside B: 0; else 2. Boxes are [min x, min y, max x,
// max y], edges inside.
std::uint8_t classify_press_boxes(const std::array<float, 4>& a, const std::array<float, 4>& b,
                                  const std::array<float, 4>& c, Vec2 point);
// The pixel size of an image file; none when it cannot be read or decoded.
std::optional<Vec2> read_image_file(const std::string& path);
// Artboards that still carry a picture of their own (an older design file) get it as an image
// shape at its pixel size, centred and selected, unless a shape already shows that file; an
// unreadable file only loses the field. Reads files: run it where the design is loaded. Sets
// `dirty` and returns true when any artboard changed.
bool adopt_board_images(DesignState& design);

// ---- on-canvas text editing and copy-as-image capture ----

// Where the text field of a number badge under edit goes on screen (view: screen = origin +
// artboard × scale). `shown` is false while the box is under 24 × 16 points on screen or not
// finite: the editor stays open but draws nothing.
struct TextEditLayout {
  bool shown = false;
  Box box;         // the badge on screen
  Box field;       // the text field: the box less the margin, sides at least 8
  float font_size = 10;
  int rows = 2;
  float width = 8;
  Rgba colour{224, 228, 234, 255};
};
TextEditLayout text_edit_layout(const ShapeItem& shape, Vec2 origin, float scale);

// The copy request turned into the screen rectangle to take from the next screenshot: the
// selection bounds grown by half the widest stroke and one screen point, on screen, cut to the
// canvas. Sets `capture_rect`; without a usable rectangle it ends the request and writes why.
bool begin_copy_capture(CanvasState& canvas, const DesignState& design, Vec2 origin, float scale, const Box& canvas_rect,
                        std::string& status, AppLocale lang);

}  // namespace wd::ink_slate
