/*
 * Turns styled text into rows of placed glyphs and answers hit tests on the result. append_text
 * builds the job; layout_text walks its sections in one pass, and RowBuilder closes a row at each
 * newline or wrap, fixing its height and the glyphs' vertical places. Alignment is a second pass,
 * since the widest row is known only then, and the section rectangles are cut from the shifted
 * glyphs. section_at and caret_at read only the finished layout.
 */
#include "richtext/text_layout.hpp"

#include <algorithm>
#include <cmath>

#include "common/text.hpp"

namespace wd::richtext {

void append_text(LayoutJob& job, std::string_view text, const TextSection& style) {
  if (text.empty()) return;
  TextSection s = style;
  s.begin = static_cast<std::uint32_t>(job.text.size());
  job.text.append(text);
  s.end = static_cast<std::uint32_t>(job.text.size());
  // Neighbours of one look become one section, so hit tests see one link, not its pieces.
  if (!job.sections.empty()) {
    // A last section that does not end exactly where the new text begins stays apart, because
    // merging would stretch it over bytes it never covered.
    TextSection& last = job.sections.back();
    if (last.end == s.begin && last.font == s.font && last.size == s.size && last.colour == s.colour &&
        last.decoration == s.decoration && last.background == s.background && last.tag == s.tag) {
      last.end = s.end;
      return;
    }
  }
  job.sections.push_back(s);
}

// Besides ideographs and kana the ranges hold Hangul syllables and the half- and full-width forms.
// The plain blank lies outside them, so layout_text tests is_blank as well.
bool breaks_anywhere(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

namespace {

// A no-break space is not a blank here, so it offers no place to wrap and counts in a row's width.
bool is_blank(char32_t c) { return c == ' ' || c == '\t'; }

// The open row runs from row_start to the newest glyph. finish closes it and moves y and row_start
// on; the caller sets row_byte, because a newline's byte belongs to neither row.
struct RowBuilder {
  TextLayout& out;
  float y = 0;
  std::uint32_t row_start = 0;      // first glyph of the open row
  std::uint32_t row_byte = 0;       // first byte of the open row
  bool row_open_by_newline = false;
  float newline_height = 0;

  void finish(std::uint32_t glyph_end, std::uint32_t byte_end, float empty_height) {
    LayoutRow row;
    row.y = y;
    row.glyph_begin = row_start;
    row.glyph_end = glyph_end;
    row.byte_begin = row_byte;
    row.byte_end = byte_end;
    float height = 0;
    for (std::uint32_t g = row_start; g < glyph_end; ++g) {
      const PlacedGlyph& glyph = out.glyphs[g];
      height = std::max(height, glyph.height);
      // Ending the width at the last non-blank glyph keeps trailing blanks from shifting centred
      // or right-aligned text.
      if (!is_blank(glyph.c)) row.width = glyph.x + glyph.advance;
    }
    if (glyph_end == row_start) height = empty_height;
    row.height = height;
    // Glyphs of a smaller size sit on the row's bottom, so mixed sizes share a base line.
    for (std::uint32_t g = row_start; g < glyph_end; ++g) out.glyphs[g].y = y + height - out.glyphs[g].height;
    out.rows.push_back(row);
    y += height;
    row_start = glyph_end;
  }
};

}  // namespace

TextLayout layout_text(const LayoutJob& job, const FontMetrics& metrics) {
  TextLayout out;
  const float wrap = std::isfinite(job.wrap_width) ? std::max(job.wrap_width, 1.0f) : kNoWrap;
  RowBuilder rows{out};
  float x = 0;
  std::uint32_t break_at = 0;  // first glyph of the open row that may start a new row; 0: none
  std::string_view text = job.text;
  bool any = false;

  for (std::uint32_t si = 0; si < job.sections.size(); ++si) {
    const TextSection& s = job.sections[si];
    const std::size_t end = std::min<std::size_t>(s.end, text.size());
    const float lh = metrics.line_height(s.font, s.size);
    std::size_t pos = s.begin;
    if (!any) {
      rows.row_byte = s.begin;
      any = true;
    }
    while (pos < end) {
      const std::size_t at = pos;
      const char32_t c = utf8_next(text, pos);
      if (c == '\r' && pos < text.size() && text[pos] == '\n') continue;
      if (c == '\n') {
        rows.finish(static_cast<std::uint32_t>(out.glyphs.size()), static_cast<std::uint32_t>(at), lh);
        rows.row_byte = static_cast<std::uint32_t>(pos);
        rows.row_open_by_newline = true;
        rows.newline_height = lh;
        x = 0;
        break_at = 0;
        continue;
      }
      const float adv = metrics.advance(s.font, s.size, c);
      const auto index = static_cast<std::uint32_t>(out.glyphs.size());
      const bool row_has_glyphs = index > rows.row_start;
      // Blanks hang past the wrap width instead of wrapping, and a row's first glyph stays even
      // when it is too wide, so each wrap leaves at least one glyph behind.
      if (!is_blank(c) && row_has_glyphs && x + adv > wrap) {
        // The row is cut at the last break place, or before this glyph when a single word fills
        // the row. With advances of 10 and a wrap of 50, the second b of "aaa bbb" would end at
        // 60: the cut is glyph 4, the first b moves from x 40 to 0, and x goes from 50 to 10.
        const std::uint32_t cut = break_at > rows.row_start ? break_at : index;
        const std::uint32_t cut_byte = cut < index ? out.glyphs[cut].byte : static_cast<std::uint32_t>(at);
        rows.finish(cut, cut_byte, lh);
        rows.row_byte = cut_byte;
        rows.row_open_by_newline = false;
        const float shift = cut < index ? out.glyphs[cut].x : x;
        for (std::uint32_t g = cut; g < index; ++g) out.glyphs[g].x -= shift;
        x -= shift;
        break_at = 0;
      }
      if (breaks_anywhere(c) && index > rows.row_start) break_at = index;
      out.glyphs.push_back(PlacedGlyph{static_cast<std::uint32_t>(at), si, c, x, 0, adv, lh});
      x += adv;
      if (is_blank(c) || breaks_anywhere(c)) break_at = index + 1;
    }
  }
  const auto glyph_count = static_cast<std::uint32_t>(out.glyphs.size());
  // A newline at the very end still opens a row: "a\n" gives two, the second empty and as high as
  // the newline's own line. Empty text gives no row at all.
  if (glyph_count > rows.row_start || rows.row_open_by_newline) {
    const std::uint32_t byte_end = job.sections.empty()
                                       ? 0
                                       : std::min<std::uint32_t>(job.sections.back().end,
                                                                 static_cast<std::uint32_t>(text.size()));
    rows.finish(glyph_count, byte_end, rows.newline_height);
  }

  float widest = 0;
  for (const LayoutRow& row : out.rows) widest = std::max(widest, row.width);
  // One glyph can be wider than the wrap width, so the box grows to the widest row. Without
  // wrapping, rows are aligned against the widest one.
  const float box = std::isfinite(wrap) ? std::max(wrap, widest) : widest;
  for (LayoutRow& row : out.rows) {
    float offset = 0;
    if (job.align == Align::Centre) offset = std::floor((box - row.width) * 0.5f);
    else if (job.align == Align::Right) offset = box - row.width;
    offset = std::max(offset, 0.0f);
    row.x = offset;
    for (std::uint32_t g = row.glyph_begin; g < row.glyph_end; ++g) out.glyphs[g].x += offset;
    // One rectangle per run of one section on the row.
    std::uint32_t g = row.glyph_begin;
    while (g < row.glyph_end) {
      const std::uint32_t section = out.glyphs[g].section;
      std::uint32_t e = g;
      while (e < row.glyph_end && out.glyphs[e].section == section) ++e;
      const PlacedGlyph& last = out.glyphs[e - 1];
      out.section_rects.push_back(
          SectionRect{section, Rect{out.glyphs[g].x, row.y, last.x + last.advance, row.y + row.height}});
      g = e;
    }
  }
  out.width = widest;
  out.height = rows.y;
  return out;
}

std::optional<std::uint32_t> section_at(const TextLayout& layout, float x, float y) {
  for (const SectionRect& r : layout.section_rects) {
    if (r.rect.contains(x, y)) return r.section;
  }
  return std::nullopt;
}

std::uint32_t caret_at(const TextLayout& layout, std::size_t text_size, float x, float y) {
  if (layout.rows.empty()) return static_cast<std::uint32_t>(text_size);
  // A point above the text falls to the first row, and one below it to the last.
  auto it = std::find_if(layout.rows.begin(), layout.rows.end(),
                         [&](const LayoutRow& r) { return y < r.y + r.height; });
  const LayoutRow& row = it == layout.rows.end() ? layout.rows.back() : *it;
  for (std::uint32_t g = row.glyph_begin; g < row.glyph_end; ++g) {
    const PlacedGlyph& glyph = layout.glyphs[g];
    // The middle of the glyph decides: for one at x 10 with advance 8, a point left of 14 puts the
    // caret before it, and any other point moves on to the next glyph.
    if (x < glyph.x + glyph.advance * 0.5f) return glyph.byte;
  }
  return row.byte_end;
}

}  // namespace wd::richtext
