/*
 * Turns a PDF into pages that pair a PNG picture with positioned text, or hands the bare pixels to
 * a sink. Both ways read the file into a string, open a document over those bytes and draw page
 * after page into one reused Picture. For the full form, the words of a page become single-glyph
 * runs, which are sorted into lines and joined into phrases. Text positions stay in page points
 * from the top left, and the page size is worked back from the pixels, so picture and text share
 * one coordinate space.
 */
#include "paper_turn/pdf_pages.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "common/text.hpp"
#include "paper_turn/pdf.hpp"
#include "paper_turn/pdf_reader.hpp"

namespace wd::paper_turn {

namespace {

// The code points Unicode counts as white space, no-break blanks such as U+00A0 included; the
// zero-width space U+200B is not among them.
bool is_white(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One character from U+2E81 up is enough, so kana, Hangul and emoji count too; pdf_text_layer then
// adds no blank beside such text, however wide the gap.
bool has_cjk(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    if (utf8_next(s, pos) >= 0x2E81) return true;
  }
  return false;
}

bool begins_white(std::string_view s) {
  std::size_t pos = 0;
  return !s.empty() && is_white(utf8_next(s, pos));
}

// Keys that order floats totally (NaN last for positive NaN), as a stable sort needs.
std::int32_t total_key(float f) {
  std::int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // Negative floats grow in magnitude as their bits grow, so all bits but the sign are flipped for
  // them: -2 becomes 0xBFFFFFFF and -1 becomes 0xC07FFFFF, which as signed integers compare the
  // right way round.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

float or_zero(float v) { return std::isnan(v) ? 0.f : v; }

void put_u32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  // The length counts the data alone, while the CRC covers type and data; hence start is taken
  // after the length is written.
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out += data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

struct DisplaySize {
  float w, h;
};

DisplaySize display_size(const pdf_reader::Page& page) {
  float w = static_cast<float>(page.width()), h = static_cast<float>(page.height());
  if (page.turned()) std::swap(w, h);
  return {w, h};
}

// The glyphs of a page in points from its top left. The renderer's text boxes carry one box per
// glyph; the baseline sits about 0.77 of the glyph box down (ascent over ascent plus descent of
// common text faces). Colours are not reported by the renderer, so glyphs count as black.
std::vector<TextRun> page_runs(const pdf_reader::Page& page) {
  std::vector<TextRun> runs;
  for (const pdf_reader::Word& box : page.words()) {
    const std::string& text = box.text;
    const auto size = static_cast<float>(box.font_size);
    std::size_t pos = 0, index = 0;
    while (pos < text.size()) {
      const std::size_t start = pos;
      const char32_t c = utf8_next(text, pos);
      // A character above U+FFFF takes the box of its first UTF-16 unit and moves the index by
      // two. If there are fewer boxes than units, an empty box stands in, so nothing is read past
      // the end.
      const pdf_reader::Box r = index < box.units.size() ? box.units[index] : pdf_reader::Box{};
      index += c > 0xFFFF ? 2 : 1;  // the boxes follow UTF-16 units
      TextRun run;
      run.text = text.substr(start, pos - start);
      run.x = static_cast<float>(r.left);
      run.y = static_cast<float>(r.top + 0.77 * r.height);
      run.size = size > 0 ? size : static_cast<float>(r.height);
      run.color = rgb(0, 0, 0);
      run.width = static_cast<float>(r.width);
      runs.push_back(std::move(run));
    }
    // The renderer splits text at blanks and drops them; a blank the page drew after a word
    // comes back as a glyph of its own at the word's end.
    if (box.space_after && !runs.empty()) {
      TextRun blank;
      // The width stays at -1, so the distance to the next glyph is judged from start to start;
      // the blank itself keeps pdf_text_layer from adding a second one.
      blank.text = " ";
      blank.x = static_cast<float>(box.box.left + box.box.width);
      blank.y = runs.back().y;
      blank.size = runs.back().size;
      blank.color = runs.back().color;
      runs.push_back(std::move(blank));
    }
  }
  return runs;
}

DocPage placeholder_page() {
  DocPage p;
  p.width = 595;
  p.height = 842;
  return p;
}

}  // namespace

float estimated_text_width(std::string_view text, float size) {
  float w = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8_next(text, pos);
    // White space is tested first, so U+3000 counts as a narrow blank although it lies above
    // U+2E81. "a b" at size 10 gives 5.2 + 3.3 + 5.2 = 13.7.
    w += is_white(c) ? 0.33f * size : c >= 0x2E81 ? size : 0.52f * size;
  }
  return w;
}

void keep_runs_on_page(std::vector<TextRun>& runs, float width, float height) {
  std::erase_if(runs, [&](const TextRun& r) {
    // Written as a negated "inside" test so that a NaN position, for which each comparison is
    // false, is removed as well.
    return !(r.x > -8 && r.x < width + 8 && r.y > -8 && r.y < height + 8);
  });
}

std::vector<PageText> pdf_text_layer(std::vector<TextRun> runs, float width, float height) {
  keep_runs_on_page(runs, width, height);
  std::stable_sort(runs.begin(), runs.end(), [](const TextRun& a, const TextRun& b) {
    if (total_key(a.y) != total_key(b.y)) return total_key(a.y) < total_key(b.y);
    return total_key(a.x) < total_key(b.x);
  });
  // The lines hold pointers into runs, so runs must not be resized or reordered from here on.
  std::vector<std::vector<const TextRun*>> lines;
  for (const auto& r : runs) {
    if (!lines.empty()) {
      const TextRun& first = *lines.back().front();
      float big = first.size;
      if (std::isnan(big) || (!std::isnan(r.size) && r.size > big)) big = r.size;
      // The distance is taken to the line's first run, not its latest, so a slow drift cannot
      // chain separate lines together. At size 12 the tolerance is 4.2 points: baselines 100 and
      // 104 share a line, 105 starts a new one.
      const float tol = std::max(std::isnan(big) ? 0.f : 0.35f * big, 1.5f);
      const float dy = std::fabs(r.y - first.y);
      if (!std::isnan(dy) && dy <= tol) {
        lines.back().push_back(&r);
        continue;
      }
    }
    lines.push_back({&r});
  }
  std::vector<PageText> out;
  for (auto& line : lines) {
    // The first sort put the baseline before x, so a slightly raised glyph far to the right may
    // precede the start of its line; reading order needs this second sort.
    std::stable_sort(line.begin(), line.end(),
                     [](const TextRun* a, const TextRun* b) { return total_key(a->x) < total_key(b->x); });
    std::size_t i = 0;
    while (i < line.size()) {
      const TextRun& first = *line[i];
      const TextRun* last = &first;
      std::string text = first.text;
      std::size_t k = i + 1;
      for (; k < line.size(); ++k) {
        const TextRun& n = *line[k];
        // A phrase ends at a change of size or colour, or where starts lie too far apart, as
        // between table columns: at size 10, more than 13.5 points.
        if (std::fabs(n.size - first.size) > 1.5f || n.x - last->x > 1.35f * first.size || !(n.color == first.color)) {
          break;
        }
        // A wide glyph ("m", "w") starts the next one far from its own start: with its box
        // known, only the blank space between the two counts.
        const bool word_gap = last->width >= 0 && !std::isnan(last->width)
                                  ? n.x - (last->x + last->width) > 0.25f * first.size
                                  : n.x - last->x > 0.85f * first.size;
        // At size 10 a glyph at 100 with width 5 gets a blank before a neighbour at 108 (gap 3,
        // limit 2.5) but none before one at 107. The last two tests prevent doubled blanks where
        // the page has its own.
        if (!has_cjk(text) && !has_cjk(n.text) && word_gap &&
            (text.empty() || text.back() != ' ') && (n.text.empty() || !begins_white(n.text))) {
          text += ' ';
        }
        text += n.text;
        last = &n;
      }
      i = k;
      const std::string trimmed(trim(text));
      if (trimmed.empty()) continue;
      PageText t;
      t.text = trimmed;
      t.x = std::max(0.f, or_zero(first.x));
      // Moves from the baseline to the top of the text: baseline 100 at size 12 gives 87.4. Text
      // that would start above the page is held at 0.
      t.y = std::max(0.f, or_zero(first.y - 1.05f * first.size));
      // The phrase ends at the last glyph's start plus its estimated width, with 0.3 of its size
      // as the least, so a final narrow or empty run still adds some room.
      const float end = last->x + std::max(0.3f * last->size, estimated_text_width(last->text, last->size));
      const float w = std::max(0.5f * first.size, end - t.x);
      t.width = std::isnan(w) ? 0.5f * first.size : w;
      t.line_height = 1.4f * first.size;
      t.size = std::clamp(first.size, 6.f, 48.f);
      t.color = first.color;
      out.push_back(std::move(t));
    }
  }
  return out;
}

float pdf_page_scale(float width, float height) {
  float longest = 1;
  // Starting from 1 keeps the division below away from zero, and NaN sides are left out. An A4
  // page (842 long) would fit 4.86 times and gets 2.5; one 2000 long gets 2.048, one 8000 long
  // 0.512.
  if (!std::isnan(width)) longest = std::max(longest, width);
  if (!std::isnan(height)) longest = std::max(longest, height);
  float s = std::max(std::min(kPdfTargetPixels / longest, 2.5f), 1.0f);
  // A page longer than the target would otherwise render above 4096 pixels per side at scale 1
  // (14400-point pages make pictures of 800 megabytes); it is scaled down to the target instead.
  if (longest * s > kPdfTargetPixels) s = kPdfTargetPixels / longest;
  return s;
}

std::string encode_png_rgba(const std::uint8_t* rgba, int width, int height) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::string raw;
  // Each PNG row is preceded by a filter byte, hence row + 1; the input rows must be packed
  // without padding.
  raw.resize((row + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    char* dst = raw.data() + static_cast<std::size_t>(y) * (row + 1);
    dst[0] = 0;  // no filter
    std::memcpy(dst + 1, rgba + static_cast<std::size_t>(y) * row, row);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  // packed_size goes in as the buffer's capacity and comes back as the length used, which the
  // resize below applies. On failure the empty result tells render_pdf_pages to leave out the
  // background.
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK) {
    return {};
  }
  packed.resize(packed_size);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  // Bit depth 8 and colour type 6, then zeros for compression, filter and interlace; the explicit
  // length is needed because the literal holds NUL bytes.
  header += std::string("\x08\x06\x00\x00\x00", 5);
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return out;
}

ConvResult<PagedDoc> render_pdf_pages(const fs::path& path) { return render_pdf_pages(path, PdfRenderOptions{}); }

namespace {

// The file's bytes (which the document reads from, so they outlive it) and the document.
ConvResult<std::unique_ptr<pdf_reader::Document>> load_pdf(const fs::path& path, std::string& bytes) {
  {
    std::ifstream f(path, std::ios::binary);
    if (!f) return conv_errno();
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad()) return conv_errno();
  }
  auto reader = pdf_reader::library();
  if (!reader) return conv_message(reader.error());
  bool locked = false;
  std::vector<std::string> messages;
  std::unique_ptr<pdf_reader::Document> doc = (*reader)->open(bytes.data(), bytes.size(), &locked, &messages);
  // Tested before the null check, since a locked file also comes back without a document and would
  // otherwise be reported as a general open failure.
  if (locked) return conv_message("Decryption(PasswordProtected)");
  if (!doc) return conv_message(pdf_open_failure(bytes, messages));
  return doc;
}

// The library's B, G, R, A bytes are premultiplied; on opaque paper alpha stays 255.
std::vector<std::uint8_t> straight_rgba(const pdf_reader::Picture& img) {
  const int w = img.width, h = img.height;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (int y = 0; y < h; ++y) {
    // Source rows are stride bytes apart and may be padded, while the result is packed at four
    // bytes a pixel, as encode_png_rgba expects.
    const auto* src = img.bgra.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(img.stride);
    auto* dst = rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
    for (int x = 0; x < w; ++x) {
      dst[4 * x + 0] = src[4 * x + 2];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x + 0];
      dst[4 * x + 3] = src[4 * x + 3];
    }
  }
  return rgba;
}

}  // namespace

ConvStatus render_pdf_rgba(const fs::path& path, float scale, std::size_t max_pages, const PixelSink& sink) {
  // Declared before the document so that it is destroyed after it.
  std::string bytes;
  auto doc = load_pdf(path, bytes);
  if (!doc) return tl::unexpected(doc.error());
  const int count = std::min<int>((*doc)->pages(), static_cast<int>(std::min<std::size_t>(max_pages, INT32_MAX)));
  pdf_reader::Picture img;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<pdf_reader::Page> page = (*doc)->page(i);
    if (!page || !page->draw(72.0 * scale, img)) continue;
    const auto rgba = straight_rgba(img);
    // The index is the page's place in the file, so skipped pages leave gaps in the numbers; the
    // pixels last for this call alone.
    if (!sink(static_cast<std::size_t>(i), img.width, img.height, rgba.data())) break;
  }
  return {};
}

ConvResult<PagedDoc> render_pdf_pages(const fs::path& path, const PdfRenderOptions& options) {
  std::string bytes;
  auto loaded = load_pdf(path, bytes);
  if (!loaded) return tl::unexpected(loaded.error());
  const auto& doc = *loaded;
  pdf_reader::Picture img;

  PagedDoc out;
  const int count = std::min<int>(doc->pages(), static_cast<int>(options.max_pages));
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<pdf_reader::Page> page = doc->page(i);
    const auto anchor_for = [&](float h) {
      // The anchor points at the page added last, so the page must be pushed before this runs.
      out.anchors.push_back(PageAnchor{"", out.pages.size() - 1, 0, h, false});
      if (options.on_page) options.on_page(out.pages.back(), out.anchors.back());
    };
    if (!page) {
      out.pages.push_back(placeholder_page());
      anchor_for(842);
      continue;
    }
    const DisplaySize size = display_size(*page);
    float s = pdf_page_scale(size.w, size.h);
    if (options.fixed_scale > 0) {
      s = options.fixed_scale;
      const float longest = std::max({size.w, size.h, 1.f});
      // A fixed scale of 3 on a page 2000 points long would make 6000 pixels, so it drops to
      // 2.048.
      if (longest * s > kPdfTargetPixels) s = kPdfTargetPixels / longest;
    }
    if (!page->draw(72.0 * s, img)) {
      out.pages.push_back(placeholder_page());
      anchor_for(842);
      continue;
    }
    DocPage dp;
    const int w = img.width, h = img.height;
    const auto rgba = straight_rgba(img);
    std::string png = encode_png_rgba(rgba.data(), w, h);
    if (!png.empty()) dp.background = std::move(png);
    dp.elements.reserve(64);
    for (auto& t : pdf_text_layer(page_runs(*page), size.w, size.h)) dp.elements.emplace_back(std::move(t));
    // Dividing the whole pixels by the scale makes the page match its picture: 1488 pixels at 2.5
    // give 595.2 points.
    const float pw = static_cast<float>(w) / s, ph = static_cast<float>(h) / s;
    dp.width = std::isnan(pw) ? 1.f : std::max(pw, 1.f);
    dp.height = std::isnan(ph) ? 1.f : std::max(ph, 1.f);
    out.pages.push_back(std::move(dp));
    anchor_for(out.pages.back().height);
  }
  // The result holds at least one page, even for a document without pages; on_page is not called
  // for this one.
  if (out.pages.empty()) {
    out.pages.push_back(placeholder_page());
    out.anchors.push_back(PageAnchor{"", 0, 0, 842, false});
  }
  return out;
}

}  // namespace wd::paper_turn
