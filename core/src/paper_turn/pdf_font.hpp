#pragma once
// The system fonts for the characters the minimal PDF writer's built-in Helvetica cannot show
// (everything beyond ASCII): Noto Sans for Latin, Greek and Cyrillic, Noto Sans CJK, then the
// other Noto Sans faces (Hebrew, Thai, Arabic, Devanagari …) and DejaVu Sans, each subset to the
// glyphs a document uses and embedded as a CID-keyed font (CFF or TrueType outlines).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wd::paper_turn {

class FallbackFont {
 public:
  // The CJK font found on this system, loaded once; none when no candidate file is there.
  static const FallbackFont* system();
  // The first font of the list above that has a glyph for `c` (the files are opened as they are
  // first needed, once); none when no installed font has one.
  struct Pick {
    const FallbackFont* font = nullptr;
    std::uint16_t glyph = 0;
  };
  static std::optional<Pick> for_char(char32_t c);

  // The glyph for a character; none when the font has no glyph for it.
  std::optional<std::uint16_t> glyph(char32_t c) const;
  // A run of text of one direction shaped as the font's tables say (HarfBuzz): joined Arabic
  // forms, Indic conjuncts and reordered vowel signs, marks placed on their letters. The glyphs
  // come in the order they are drawn from left to right; `cluster` is the index in `text` of the
  // first character a glyph stands for. Advances and offsets are in thousandths of the font size.
  struct Shaped {
    std::uint16_t glyph = 0;
    std::uint32_t cluster = 0;
    double x_advance = 0, x_offset = 0, y_offset = 0;
  };
  std::vector<Shaped> shape(std::u32string_view text, bool right_to_left) const;
  // The font file.
  const std::string& path() const { return path_; }
  // The advance of a glyph in thousandths of the font size.
  int advance(std::uint16_t glyph) const;
  // The PostScript name, e.g. NotoSansCJKsc-Regular.
  const std::string& postscript_name() const { return ps_name_; }
  // Whether the outlines are CFF (a CIDFontType0 font) rather than TrueType (CIDFontType2).
  bool cff() const { return cff_; }
  // The font program holding glyph 0 and these glyphs under their own ids: a bare CFF table for
  // CFF outlines, a whole TrueType file otherwise.
  std::optional<std::string> subset(const std::set<std::uint16_t>& glyphs) const;
  std::optional<std::string> subset_cff(const std::set<std::uint16_t>& glyphs) const { return subset(glyphs); }

  ~FallbackFont();

 private:
  FallbackFont() = default;
  static FallbackFont* open(const char* path, bool prefer_sc);
  struct Handles;
  Handles* h_ = nullptr;
  std::string ps_name_;
  std::string path_;
  bool cff_ = false;
};

// How a character is laid out by direction: a letter of a right-to-left script, any other letter
// or digit, or neutral (blanks, punctuation, symbols); marks go with the letter before them.
enum class CharDirection : std::uint8_t { Left, Right, Neutral, Mark };
CharDirection char_direction(char32_t c);

}  // namespace wd::paper_turn
