#pragma once
// PDF files as pages of the page model: each page rendered to a PNG background, with its words
// placed over it as a text layer estimated from the glyph runs of the page.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "paper_turn/pages.hpp"

namespace wd::paper_turn {

// One drawn glyph: origin on the baseline, in page points from the top-left corner.
struct TextRun {
  std::string text;
  float x = 0, y = 0, size = 0;
  PageColor color;
  float width = -1;  // the glyph box's width where the renderer gives it; below 0: unknown
};

// Removes runs not strictly within 8 points of the page, keeping the order.
void keep_runs_on_page(std::vector<TextRun>& runs, float width, float height);
// Lines top to bottom, words and phrases left to right, blanks where the gaps show word breaks:
// the space between a glyph's box and the next one where widths are known, else the distance
// between their starts.
std::vector<PageText> pdf_text_layer(std::vector<TextRun> runs, float width, float height);
// Estimated width of a text at size s: 0.33 s for white space, s from U+2E81 up, else 0.52 s.
float estimated_text_width(std::string_view text, float size);

inline constexpr std::size_t kPdfMaxPages = 48;
inline constexpr float kPdfTargetPixels = 4096;

// The scale for a page of this display size: 4096 pixels on the longest side, within [1, 2.5];
// a page longer than 4096 points is scaled below 1 so that no picture exceeds 4096 pixels.
float pdf_page_scale(float width, float height);

// Receives each page as soon as it is made, in order, with its anchor (the viewer shows it then).
using PageSink = std::function<void(const DocPage& page, const PageAnchor& anchor)>;

struct PdfRenderOptions {
  std::size_t max_pages = kPdfMaxPages;
  float fixed_scale = 0;  // > 0: render every page at this scale (still capped at 4096 pixels)
  PageSink on_page;       // optional
};

ConvResult<PagedDoc> render_pdf_pages(const fs::path& path);
ConvResult<PagedDoc> render_pdf_pages(const fs::path& path, const PdfRenderOptions& options);

// Receives one rendered page: its index, size in pixels and straight RGBA rows; false stops.
using PixelSink = std::function<bool(std::size_t page, int width, int height, const std::uint8_t* rgba)>;
// The first `max_pages` pages rendered at `scale` (1 = 72 dpi) exactly as the viewer renders them,
// without the viewer's picture encoding and text layer; a page that does not render is skipped.
ConvStatus render_pdf_rgba(const fs::path& path, float scale, std::size_t max_pages, const PixelSink& sink);

// A straight-alpha RGBA picture as a PNG file (8-bit, colour type 6).
std::string encode_png_rgba(const std::uint8_t* rgba, int width, int height);

}  // namespace wd::paper_turn
