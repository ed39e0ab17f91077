/*
 * Turns cue text into caption pictures and PNG files. render_cue_images walks the cues in order,
 * has make_cue_picture draw each one and passes the result to write_png_file. make_cue_picture
 * trims and breaks the text first, sizes the picture from the lines it keeps, then paints from
 * back to front: box, outline, text. Breaking and drawing take their advances from the same
 * CueFonts, so the measured widths match what is drawn.
 */
#include "frame_reel/cue_images.hpp"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>

#include "common/text.hpp"

namespace wd::frame_reel {

// Limits each style value so that the layout can rely on it. Size 40, outline 2 and side pad 10
// give pad 14 + 2 = 16, side_px 64, max_w 640 - 2 * 80 = 480 and line_h 42.
CueMeasures cue_measures(const CueStyle& style, float side_pad) {
  CueMeasures m;
  m.size = std::clamp(style.size_px, 14.0f, 64.0f);
  // std::clamp hands a NaN back unchanged because its comparisons are false, so this test works
  // after it. The casts to int further down would be undefined for a NaN.
  if (std::isnan(m.size)) m.size = 14.0f;
  const float o = std::isnan(style.outline_px) ? 0.0f : std::round(style.outline_px);
  m.outline = static_cast<int>(std::clamp(o, 0.0f, 8.0f));
  m.pad = std::max(static_cast<int>(std::lround(0.35f * m.size)), 8) + m.outline;
  const float pad_pct = std::isnan(side_pad) ? 0.0f : std::min(std::max(side_pad, 0.0f), 40.0f);
  m.side_px = static_cast<int>(std::lround(pad_pct * kRenderWidth / 100.0f));
  // The floor matters at the extremes: size 64, outline 8 and side pad 40 leave 640 - 2 * (256 +
  // 30) = 68, which is raised to 80.
  m.max_w = std::max(static_cast<float>(kRenderWidth - 2 * (m.side_px + m.pad)), 80.0f);
  m.line_h = 1.05f * m.size;
  return m;
}

namespace {

// Zero width space U+200B is not in this set, so a cue holding just that character still counts as
// text.
bool is_space(char32_t c) {
  return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string trimmed_chars(std::string_view text) {
  std::u32string chars = utf8_chars(text);
  std::size_t b = 0, e = chars.size();
  while (b < e && is_space(chars[b])) ++b;
  while (e > b && is_space(chars[e - 1])) --e;
  return chars.substr(b, e - b);
}

// When `widths` is given it gets one entry per line, in step with the result. With max_w 25 and
// advances of 10, "abcde" becomes "ab", "cd" and "e".
std::vector<std::string> break_chars(const std::u32string& text, float max_w, const AdvanceOf& advance,
                                     std::vector<float>* widths) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(U'\n', start);
    if (end == std::u32string::npos) end = text.size();
    std::string line;
    float width = 0;
    bool line_empty = true;
    for (std::size_t i = start; i < end; ++i) {
      const float a = advance(text[i]);
      // A width equal to max_w still fits. The line_empty test lets a character wider than max_w
      // take a line of its own without an empty line before it.
      if (!line_empty && width + a > max_w) {
        lines.push_back(std::move(line));
        if (widths) widths->push_back(width);
        line.clear();
        width = 0;
        line_empty = true;
      }
      utf8_append(line, text[i]);
      width += a;
      line_empty = false;
    }
    // An empty current line counts only while the text has no line yet.
    if (!line_empty || lines.empty()) {
      lines.push_back(std::move(line));
      if (widths) widths->push_back(width);
    }
    start = end + 1;
  }
  if (lines.empty()) {
    lines.emplace_back();
    if (widths) widths->push_back(0);
  }
  return lines;
}

}  // namespace

std::vector<std::string> break_cue_lines(std::string_view text, float max_w, const AdvanceOf& advance) {
  return break_chars(trimmed_chars(text), max_w, advance, nullptr);
}

// Radius 1 gives (0, -1), (-1, 0), (1, 0) and (0, 1); radius 0 gives none.
std::vector<std::pair<int, int>> outline_offsets(int outline) {
  std::vector<std::pair<int, int>> out;
  for (int dy = -outline; dy <= outline; ++dy)
    for (int dx = -outline; dx <= outline; ++dx)
      if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= outline * outline) out.emplace_back(dx, dy);
  return out;
}

std::optional<CuePicture> make_cue_picture(std::string_view text, const CueStyle& style, float side_pad,
                                           const CueFonts& fonts) {
  const std::u32string chars = trimmed_chars(text);
  if (chars.empty()) return std::nullopt;
  const CueMeasures m = cue_measures(style, side_pad);
  std::vector<float> widths;
  auto lines = break_chars(
      chars, m.max_w, [&](char32_t c) { return fonts.char_advance(style.font, m.size, c); }, &widths);
  // Only the lines the frame can show: a longer caption would make ffmpeg lay a picture taller
  // than the video over it.
  std::size_t n = lines.size();
  while (n > 1 && 2 * m.pad + std::ceil(m.line_h * static_cast<float>(n)) > kRenderHeight) --n;
  // Both lists are cut together, so the widest line is sought among the kept ones only. Size 20
  // with pad 8 keeps 16 lines, as 16 + 336 = 352 fits and 16 + 357 = 373 does not.
  lines.resize(n);
  widths.resize(n);
  const float widest = *std::max_element(widths.begin(), widths.end());
  const auto w = static_cast<std::uint32_t>(std::clamp(2 * m.pad + static_cast<int>(std::ceil(widest)), 1, kRenderWidth));
  const auto h = static_cast<std::uint32_t>(
      std::max(2 * m.pad + static_cast<int>(std::ceil(m.line_h * static_cast<float>(n))), 1));
  CuePicture out{RgbaPicture(w, h), std::move(lines)};
  RgbaPicture& pic = out.picture;
  if (style.bg[3] != 0) {
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    // The corner radius is 4 pixels, or half the shorter side in a tiny picture.
    const float r = std::max(0.0f, std::min({4.0f, fw / 2, fh / 2}));
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const float qx = std::fabs(static_cast<float>(x) + 0.5f - fw / 2) + r - fw / 2;
        const float qy = std::fabs(static_cast<float>(y) + 0.5f - fh / 2) + r - fh / 2;
        const float d = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f);
        // d is measured from the pixel centre, and coverage fades over one pixel around d = r.
        // With r = 4, the pixel in the very corner has d = 4.95 and stays clear, its neighbour
        // along the edge has d = 4.30 and coverage 0.2, and an edge pixel away from the corners
        // has d = 3.5 and is full.
        const float cov = std::clamp(r - d + 0.5f, 0.0f, 1.0f);
        if (cov <= 0) continue;
        std::uint8_t* px = pic.at(x, y);
        px[0] = style.bg[0];
        px[1] = style.bg[1];
        px[2] = style.bg[2];
        px[3] = static_cast<std::uint8_t>(std::clamp(std::round(cov * style.bg[3]), 0.0f, 255.0f));
      }
  }
  const float ox = static_cast<float>(m.pad);
  const float oy = static_cast<float>(m.pad) + fonts.ascent(style.font, m.size);
  // The outline is the text itself drawn once per offset, so it must come before the real text,
  // which covers its middle. pad includes the outline's reach, which keeps these copies inside the
  // margin.
  if (m.outline > 0 && style.outline[3] != 0)
    for (auto [dx, dy] : outline_offsets(m.outline))
      draw_cue_lines(pic, out.lines, ox + static_cast<float>(dx), oy + static_cast<float>(dy), m.size, style.font,
                     style.outline, fonts);
  draw_cue_lines(pic, out.lines, ox, oy, m.size, style.font, style.text, fonts);
  return out;
}

std::string cue_image_name(std::size_t position) {
  std::string digits = std::to_string(position);
  // The size test also keeps 3 - digits.size() from wrapping round for longer numbers.
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "cue_" + digits + ".png";
}

Result<std::vector<CueImage>> render_cue_images(const std::vector<Cue>& cues, const CueStyle& style, float side_pad,
                                                const std::filesystem::path& folder, const CueFonts& fonts) {
  std::vector<CueImage> out;
  if (fonts.fallback().empty()) return out;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    auto pic = make_cue_picture(cues[i].text, style, side_pad, fonts);
    if (!pic) continue;
    // Names follow the position in `cues`, so a blank cue leaves a gap: with cue 1 blank,
    // cue_000.png is followed by cue_002.png. A cue with start and end both 1000 ends at 1001.
    CueImage img{folder / cue_image_name(i), cues[i].start_ms, std::max(cues[i].end_ms, cues[i].start_ms + 1)};
    if (auto st = write_png_file(img.path, pic->picture); !st) return tl::unexpected(st.error());
    out.push_back(std::move(img));
  }
  return out;
}

Status write_png_file(const std::filesystem::path& path, const RgbaPicture& pic) {
  if (pic.width == 0 || pic.height == 0) return tl::unexpected(std::string("empty picture"));
  std::error_code ec;
  // The error is dropped on purpose of the overload: a file that does not exist is no failure, and
  // any real obstacle shows up in the write below.
  std::filesystem::remove(path, ec);
  if (!stbi_write_png(path.c_str(), static_cast<int>(pic.width), static_cast<int>(pic.height), 4, pic.pixels.data(),
                      static_cast<int>(pic.width * 4)))
    return tl::unexpected("cannot write " + path.string());
  return {};
}

std::optional<RgbaPicture> read_png_file(const std::filesystem::path& path) {
  int w = 0, h = 0, n = 0;
  // The final 4 makes stb deliver RGBA whatever the file holds; n receives the file's own channel
  // count. The buffer belongs to stb and goes back through stbi_image_free.
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (!data) return std::nullopt;
  RgbaPicture pic(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  std::copy(data, data + pic.pixels.size(), pic.pixels.begin());
  stbi_image_free(data);
  return pic;
}

}  // namespace wd::frame_reel
