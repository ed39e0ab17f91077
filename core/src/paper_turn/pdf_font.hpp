#pragma once
// A system font for the characters the minimal PDF writer's built-in Helvetica cannot show
// (Chinese, Japanese, Korean and most other text beyond ASCII): Noto Sans CJK, subset to the
// glyphs a document uses and embedded as a CID-keyed CFF font.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace wd::paper_turn {

class FallbackFont {
 public:
  // The font found on this system, loaded once; none when no candidate file is there.
  static const FallbackFont* system();

  // The glyph for a character; none when the font has no glyph for it.
  std::optional<std::uint16_t> glyph(char32_t c) const;
  // The advance of a glyph in thousandths of the font size.
  int advance(std::uint16_t glyph) const;
  // The PostScript name, e.g. NotoSansCJKsc-Regular.
  const std::string& postscript_name() const { return ps_name_; }
  // The font program (a bare CFF table) holding glyph 0 and these glyphs under their own ids.
  std::optional<std::string> subset_cff(const std::set<std::uint16_t>& glyphs) const;

  ~FallbackFont();

 private:
  FallbackFont() = default;
  struct Handles;
  Handles* h_ = nullptr;
  std::string ps_name_;
};

}  // namespace wd::paper_turn
