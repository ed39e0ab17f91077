#pragma once
// Rich-text layout without a window: a text with byte-range sections (font, size, colour,
// underline or strike, background), wrapped at a width and aligned, placed as rows of glyphs.
// The result carries the rectangles that hit tests need (links, selection, emoji overlays).
// Fonts are reached through `FontMetrics`, so the layout is tested with a fake font and drawn
// with the window's fonts.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wd::richtext {

enum class FontFamily : std::uint8_t { Proportional, Monospace };

struct FontStyle {
  FontFamily family = FontFamily::Proportional;
  bool bold = false;
  bool italic = false;
  bool operator==(const FontStyle&) const = default;
};

class FontMetrics {
 public:
  virtual ~FontMetrics() = default;
  // The horizontal advance of one character.
  virtual float advance(const FontStyle& font, float size, char32_t c) const = 0;
  // The height of one line of text.
  virtual float line_height(const FontStyle& font, float size) const = 0;
};

// Colours are 0xAABBGGRR, the GUI toolkit's packing; a background of 0 means none.
inline constexpr std::uint8_t kUnderline = 1;
inline constexpr std::uint8_t kStrike = 2;

struct TextSection {
  std::uint32_t begin = 0, end = 0;  // bytes of the job's text
  FontStyle font;
  float size = 13.0f;
  std::uint32_t colour = 0xFFFFFFFF;
  std::uint8_t decoration = 0;  // kUnderline | kStrike
  std::uint32_t background = 0;
  std::int32_t tag = -1;  // the caller's meaning (a link number, an emoji); -1 for none
};

enum class Align : std::uint8_t { Left, Centre, Right };

inline constexpr float kNoWrap = std::numeric_limits<float>::infinity();

// Bytes outside every section are not laid out. Sections are in text order and do not overlap.
struct LayoutJob {
  std::string text;
  std::vector<TextSection> sections;
  float wrap_width = kNoWrap;
  Align align = Align::Left;
};

// Appends text with the style of `style` (its range is replaced).
void append_text(LayoutJob& job, std::string_view text, const TextSection& style);

struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  bool operator==(const Rect&) const = default;
};

struct PlacedGlyph {
  std::uint32_t byte = 0;     // where the character starts in the text
  std::uint32_t section = 0;  // index into the job's sections
  char32_t c = 0;
  float x = 0, y = 0;         // top left of the glyph's line box
  float advance = 0, height = 0;
};

struct LayoutRow {
  float x = 0, y = 0;             // x: the alignment offset
  float width = 0, height = 0;    // width without the trailing blanks
  std::uint32_t glyph_begin = 0, glyph_end = 0;
  std::uint32_t byte_begin = 0, byte_end = 0;  // byte_end: after the row's last character
};

struct SectionRect {
  std::uint32_t section = 0;
  Rect rect;
};

struct TextLayout {
  std::vector<PlacedGlyph> glyphs;
  std::vector<LayoutRow> rows;
  std::vector<SectionRect> section_rects;  // one per section per row it touches, in order
  float width = 0, height = 0;
};

TextLayout layout_text(const LayoutJob& job, const FontMetrics& metrics);

// The section under a point (layout coordinates); none between rows or past a row's end.
std::optional<std::uint32_t> section_at(const TextLayout& layout, float x, float y);
// The caret position nearest to a point: a byte offset of the text.
std::uint32_t caret_at(const TextLayout& layout, std::size_t text_size, float x, float y);

// Whether a line may break before this character without a blank (ideographs and kana).
bool breaks_anywhere(char32_t c);

}  // namespace wd::richtext
