#pragma once
// Pictures on the timeline made to fit the rendered frame once, before the render. ffmpeg would
// otherwise decode the whole picture for every frame it renders, and a picture beyond its pixel
// limit makes it fail and retry on every frame without end. A PNG of any size is read row by row
// and shrunk on the way, so its full size is never held in memory.
#include <atomic>
#include <cstdint>
#include <filesystem>

#include "common/result.hpp"
#include "frame_reel/cue_text.hpp"

namespace wd::frame_reel {

// The size a w x h picture takes inside max_w x max_h (aspect kept, at least 1 x 1); the picture's
// own size when it fits already.
struct FitSize {
  std::uint32_t width = 0, height = 0;
};
FitSize fit_within(std::uint64_t width, std::uint64_t height, std::uint32_t max_w, std::uint32_t max_h);

// Reads a PNG file row by row and averages it down to out_w x out_h (each at most the picture's
// size). 8- and 16-bit samples of every colour type and 1- to 4-bit grey and palette pictures are
// read; interlaced pictures are refused. `cancel`, when set, stops the read with an error.
Result<RgbaPicture> shrink_png_file(const std::filesystem::path& path, std::uint32_t out_w, std::uint32_t out_h,
                                    const std::atomic<bool>* cancel = nullptr);

// The file to give ffmpeg for `source`: `source` itself when it fits max_w x max_h or is no
// picture this reads (ffmpeg then says what is wrong), else a shrunk PNG written to `out`.
// Errors name the picture when it cannot be read or is too large to shrink.
Result<std::filesystem::path> fit_picture_file(const std::filesystem::path& source, const std::filesystem::path& out,
                                               std::uint32_t max_w, std::uint32_t max_h,
                                               const std::atomic<bool>* cancel = nullptr);

}  // namespace wd::frame_reel
