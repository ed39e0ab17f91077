#pragma once
// Small helpers the editing files share: texts by number, the module's name in notices, and
// shape look-ups within an artboard.
#include <numbers>
#include <string_view>

#include "i18n/text_keys.hpp"
#include "ink_slate/edit_ops.hpp"
#include "ink_slate/records.hpp"
#include "ink_slate/store.hpp"

namespace wd::ink_slate {

inline constexpr std::string_view kModule = "InkSlate";
inline constexpr float kPi = std::numbers::pi_v<float>;

// A text of the table by its number.
constexpr TextKey key(int n) { return static_cast<TextKey>(n); }

// Shapes drawn within a box (which rotation and resizing treat as a box).
inline bool is_box_kind(ShapeKind k) {
  return k == ShapeKind::Rect || k == ShapeKind::Ellipse || k == ShapeKind::Image || k == ShapeKind::Number ||
         k == ShapeKind::TextBox;
}

// White space as Unicode counts it (the separators and the ASCII and Latin-1 spaces).
inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

inline ShapeItem* find_shape(ArtboardItem& ab, std::string_view id) {
  // Found by reading, so only the block holding the shape becomes the artboard's own.
  const std::size_t i = ab.shapes.find_index([&](const ShapeItem& s) { return s.id == id; });
  return i < ab.shapes.size() ? &ab.shapes[i] : nullptr;
}
inline const ShapeItem* find_shape(const ArtboardItem& ab, std::string_view id) {
  for (const ShapeItem& s : ab.shapes)
    if (s.id == id) return &s;
  return nullptr;
}

// The current artboard for an edit, repaired first when it was missing (which dirties the design).
inline ArtboardItem* current(DesignState& d) {
  bool repaired = false;
  ArtboardItem* ab = repair_current_artboard(d.store, repaired);
  if (repaired) d.dirty = true;
  return ab;
}

}  // namespace wd::ink_slate
