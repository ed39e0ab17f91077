#pragma once
// Image files to straight RGBA pixels: PNG, JPEG, GIF (first frame) and BMP through stb_image,
// WebP through libwebp. The size is read from the header first, so a picture beyond the pixel
// limits is refused before anything is allocated for it. A JPEG comes upright as its Exif
// orientation says (a phone photo held upright and stored sideways is as tall as it is shown), in
// its header's size too. Thread-safe: decodes run in jobs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::image {

// Straight (not premultiplied) RGBA, 8 bits a channel, rows top to bottom, no padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
  std::size_t byte_size() const { return pixels.size(); }
};

enum class Format { Unknown, Png, Jpeg, Gif, Bmp, Webp };

struct Header {
  Format format = Format::Unknown;
  int width = 0;
  int height = 0;
};

// Pictures larger than this on a side, or with more pixels in all, are refused.
inline constexpr int kMaxSide = 16384;
inline constexpr std::uint64_t kMaxPixels = 256'000'000;

// The format by the file's first bytes.
Format sniff_format(std::string_view bytes);
const char* format_name(Format f);

// The format and size from the header alone; an error for bytes that are no known picture.
Result<Header> read_header(std::string_view bytes);
// An error naming the size and the limits when a picture of this size is refused.
Status check_limits(int width, int height);

// Decodes a whole picture. Errors: unknown format, over the limits (checked on the header,
// before decoding), truncated or damaged data.
Result<RgbaImage> decode(std::string_view bytes);
// Reads the file, then decodes it.
Result<RgbaImage> decode_file(const std::filesystem::path& path);

}  // namespace wd::image
