/*
 * Changes the fill of several shapes as one undoable edit and words the status line for it. The
 * public edits pass a small per-shape change to edit_fillable, which takes the snapshot, finds the
 * artboard, picks the shapes and marks the design dirty. Its count comes back for the status line,
 * and an absent count becomes an empty line.
 */
#include "ink_slate/fill_paint.hpp"

#include <unordered_set>

#include "common/text.hpp"
#include "ink_slate/colour.hpp"
#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {

namespace {

// Runs `f` on the non-image shapes among `ids` in the artboard's order; the number visited.
template <class F>
std::size_t for_each_fillable(ArtboardItem& board, std::span<const std::string> ids, F&& f) {
  // The set holds views, so the strings behind `ids` must stay unchanged during the walk.
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  return board.shapes.update_if([&](const ShapeItem& s) { return s.kind != ShapeKind::Image && wanted.count(s.id); },
                                [&](ShapeItem& s) { f(s); });
}

// One undo step around an edit of the fillable shapes; none (and no step) without an artboard.
template <class F>
std::optional<std::size_t> edit_fillable(EditHistory& history, DesignState& design,
                                         std::optional<std::span<const std::string>> only_ids, F&& f) {
  // The snapshot comes before the artboard is fetched for editing, so it holds the state before
  // this command; pop_undo removes it if there is no artboard.
  push_undo(history, design.store);
  ArtboardItem* board = current_artboard_for_edit(design);
  if (!board) {
    pop_undo(history);
    return std::nullopt;
  }
  // A copy, so the ids viewed during the walk don't depend on the board being edited.
  const std::vector<std::string> selected = board->selected_ids;
  // A present but empty `only_ids` means no shapes; it does not fall back to the selection.
  const std::size_t n = for_each_fillable(*board, only_ids ? *only_ids : std::span<const std::string>(selected), f);
  design.dirty = true;
  return n;
}

}  // namespace

// The name keys must stay consecutive and in FillPaint's order.
TextKey fill_paint_name(FillPaint paint) { return static_cast<TextKey>(1042 + static_cast<int>(paint)); }

std::optional<std::string> typed_image_path(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string apply_fill_paint(EditHistory& history, DesignState& design, FillPaint paint, AppLocale lang) {
  const auto n = edit_fillable(history, design, std::nullopt, [&](ShapeItem& s) { set_fill_paint(s, paint); });
  // Tests for a missing artboard, not for zero: with no fillable shape the line still appears,
  // with "(0 shape(s))".
  if (!n) return {};
  return "InkSlate: Fill → " + std::string(lookup_text(lang, fill_paint_name(paint))) + " (" + std::to_string(*n) +
         " shape(s))";
}

std::string apply_fill_image(EditHistory& history, DesignState& design, const std::string& path,
                             std::optional<std::span<const std::string>> only_ids) {
  const auto n = edit_fillable(history, design, only_ids, [&](ShapeItem& s) {
    s.fill_paint = FillPaint::Image;
    s.fill_image_path = path;
  });
  if (!n) return {};
  return "InkSlate: Image fill — " + path;
}

std::string clear_fill_image(EditHistory& history, DesignState& design) {
  const auto n = edit_fillable(history, design, std::nullopt, [](ShapeItem& s) { s.fill_image_path.reset(); });
  if (!n) return {};
  return "InkSlate: Cleared image fill (" + std::to_string(*n) + " shape(s))";
}

}  // namespace wd::ink_slate
