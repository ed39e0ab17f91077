#pragma once
// The caption pictures of a render: each cue's text broken into lines that fit the 640-pixel
// frame, on an optional rounded box, with an optional outline, written as RGBA PNG files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "frame_reel/cue_text.hpp"
#include "frame_reel/edit_state.hpp"

namespace wd::frame_reel {

inline constexpr int kRenderWidth = 640;
inline constexpr int kRenderHeight = 360;

// The measures every caption of one render shares.
struct CueMeasures {
  float size = 20;    // S: size_px within 14..64
  int outline = 0;    // O: outline_px rounded, within 0..8
  int pad = 8;        // inner margin: max(round(0.35 S), 8) + O
  int side_px = 51;   // side margin: side_pad within 0..40 percent of 640, rounded
  float max_w = 522;  // widest line: 640 - 2 (side_px + pad), at least 80
  float line_h = 21;  // 1.05 S
};
CueMeasures cue_measures(const CueStyle& style, float side_pad);

// Breaks trimmed cue text into lines: at each line feed, then between any two characters where
// the next one would pass `max_w`. Blank parts between line feeds add no line; no text at all
// gives one empty line.
using AdvanceOf = std::function<float(char32_t)>;
std::vector<std::string> break_cue_lines(std::string_view text, float max_w, const AdvanceOf& advance);

// The offsets the outline is drawn at, row by row: every whole (dx, dy) within the disc of radius
// `outline` except (0, 0).
std::vector<std::pair<int, int>> outline_offsets(int outline);

// One caption picture, before it is written.
struct CuePicture {
  RgbaPicture picture;
  std::vector<std::string> lines;
};
// Lays out and draws one cue's text; none when its trimmed text is empty. Lines that would not
// fit the 360-pixel frame are dropped from the end.
std::optional<CuePicture> make_cue_picture(std::string_view text, const CueStyle& style, float side_pad,
                                           const CueFonts& fonts = system_cue_fonts());

struct CueImage {
  std::filesystem::path path;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;  // at least start_ms + 1
};

// "cue_000.png", "cue_001.png", … "cue_1000.png" for the cue's position in the list.
std::string cue_image_name(std::size_t position);

// Writes the picture of every cue with text into `folder`, in cue order; nothing at all when
// there is no fallback font. Fails with the writer's error on the first file it cannot write.
Result<std::vector<CueImage>> render_cue_images(const std::vector<Cue>& cues, const CueStyle& style, float side_pad,
                                                const std::filesystem::path& folder,
                                                const CueFonts& fonts = system_cue_fonts());

// RGBA PNG bytes of a picture, and reading one back (tests and benches compare pictures).
Status write_png_file(const std::filesystem::path& path, const RgbaPicture& pic);
std::optional<RgbaPicture> read_png_file(const std::filesystem::path& path);

}  // namespace wd::frame_reel
