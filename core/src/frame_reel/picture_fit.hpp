#pragma once
// Pictures on the timeline made to fit the rendered frame once, before the render. ffmpeg would
// otherwise decode the whole picture for every frame it renders, and a picture beyond its pixel
// limit makes it fail and retry on every frame without end. A PNG is read row by row (libpng) and
// shrunk on the way, so its full size is never held in memory.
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

// The largest picture shrunk: rows are read one at a time, so memory grows with the width only,
// but the time grows with the pixel count.
inline constexpr std::uint64_t kMaxShrinkSide = 1'000'000;
inline constexpr std::uint64_t kMaxShrinkPixels = 2'000'000'000;
// Fails, with the size and the limits, for a picture without pixels or beyond the limits above.
Status check_shrink_limits(std::uint64_t width, std::uint64_t height);

// Reads a PNG file row by row and averages it down to out_w x out_h (each at most the picture's
// size). Every colour type and depth is read; interlaced pictures are refused, and so is a size
// beyond the limits above before any row is read. A damaged file (a bad check sum, a bad row
// filter, data cut short) is refused with libpng's reason. `cancel`, when set, stops the read
// with an error.
Result<RgbaPicture> shrink_png_file(const std::filesystem::path& path, std::uint32_t out_w, std::uint32_t out_h,
                                    const std::atomic<bool>* cancel = nullptr);

// The picture of `source` as the render takes it: shrunk to fit max_w x max_h the same way, or
// whole when it fits already. Errors name the picture.
Result<RgbaPicture> read_picture_within(const std::filesystem::path& source, std::uint32_t max_w, std::uint32_t max_h,
                                        const std::atomic<bool>* cancel = nullptr);

// The file to give ffmpeg for `source`: `source` itself when it fits max_w x max_h or is no
// picture this reads (ffmpeg then says what is wrong), else a shrunk PNG written to `out`.
// Errors name the picture when it cannot be read or is too large to shrink.
Result<std::filesystem::path> fit_picture_file(const std::filesystem::path& source, const std::filesystem::path& out,
                                               std::uint32_t max_w, std::uint32_t max_h,
                                               const std::atomic<bool>* cancel = nullptr);

}  // namespace wd::frame_reel
