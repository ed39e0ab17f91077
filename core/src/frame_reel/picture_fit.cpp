/*
 * Shrinks pictures to fit within a given width and height, either into memory or into a new PNG
 * file. The source is read and its size taken from the header, fit_within works out the target
 * size, and a picture that already fits is not resampled. Otherwise rows of RGBA pixels go through
 * a Shrinker, which averages them as they come. PNG files are decoded a row at a time, so the full
 * picture is never held in memory as pixels; other formats are decoded whole. Errors travel back
 * as text, with libpng's long jumps caught close to the calls that raise them.
 */
#include "frame_reel/picture_fit.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/image_decode.hpp"
#include "frame_reel/cue_images.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

FitSize fit_within(std::uint64_t width, std::uint64_t height, std::uint32_t max_w, std::uint32_t max_h) {
  if (width == 0 || height == 0) return {};
  if (width <= max_w && height <= max_h) return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  // The smaller of the two ratios is the one at which both sides fit.
  const double s = std::min(static_cast<double>(max_w) / static_cast<double>(width),
                            static_cast<double>(max_h) / static_cast<double>(height));
  const auto side = [&](std::uint64_t v, std::uint32_t cap) {
    const double scaled = static_cast<double>(v) * s + 0.5;
    // Keeps a very thin picture visible: 10000 by 2 within 100 by 100 would round to a height of
    // 0, and gets 1. Limits must be at least 1, as std::clamp needs a lower bound that is not
    // above the upper.
    return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, static_cast<double>(cap)));
  };
  return {side(width, max_w), side(height, max_h)};
}

namespace {

// Averages rows of straight RGBA pixels down to a smaller picture, one source row at a time.
class Shrinker {
 public:
  // The output size should not exceed the source size, since an output column or row that no
  // source pixel maps to is left unwritten.
  Shrinker(std::uint32_t w, std::uint32_t h, std::uint32_t ow, std::uint32_t oh)
      : h_(h), oh_(oh), out_(ow, oh), sums_(std::size_t(ow) * 4), counts_(ow), column_(w) {
    // Each source column is assigned its output column once, up front: 5 columns into 2 gives 0,
    // 0, 0, 1, 1. The product is formed in 64 bits so that it cannot overflow.
    for (std::uint32_t x = 0; x < w; ++x) column_[x] = static_cast<std::uint32_t>(std::uint64_t(x) * ow / w);
  }
  // Rows must come from top to bottom, one call for each source row, because the position is
  // counted here and not passed in.
  void row(const std::uint8_t* rgba) {
    const auto oy = static_cast<std::uint32_t>(std::uint64_t(y_) * oh_ / h_);
    // The first source row of a new output row closes the one before it, so sums for a single
    // output row are enough.
    if (oy != current_) flush();
    current_ = oy;
    for (std::size_t x = 0; x < column_.size(); ++x) {
      std::uint64_t* s = &sums_[std::size_t(column_[x]) * 4];
      s[0] += rgba[4 * x];
      s[1] += rgba[4 * x + 1];
      s[2] += rgba[4 * x + 2];
      s[3] += rgba[4 * x + 3];
      ++counts_[column_[x]];
    }
    ++y_;
  }
  RgbaPicture finish() {
    // No further row arrives to close the last output row, so it is written here. The picture is
    // then moved out, which makes this the last call.
    flush();
    return std::move(out_);
  }

 private:
  void flush() {
    // Keeps the write inside the picture if more rows than announced were given.
    if (current_ >= out_.height) return;
    for (std::uint32_t o = 0; o < out_.width; ++o) {
      const std::uint64_t n = counts_[o];
      if (n == 0) continue;
      std::uint8_t* p = out_.at(o, current_);
      // Adding half the count rounds to nearest: a sum of 7 over 2 pixels gives (7 + 1) / 2 = 4.
      for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>((sums_[std::size_t(o) * 4 + k] + n / 2) / n);
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    std::fill(counts_.begin(), counts_.end(), 0);
  }

  std::uint32_t h_, oh_;
  RgbaPicture out_;
  std::vector<std::uint64_t> sums_;
  std::vector<std::uint64_t> counts_;
  std::vector<std::uint32_t> column_;
  std::uint32_t y_ = 0;
  std::uint32_t current_ = 0;
};

// PNG stores its numbers with the highest byte first. The bytes are widened before the shift,
// since shifting a large byte by 24 as a plain int would overflow.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// libpng reports errors through a long jump: what it said is kept here, and its input comes from
// the stream here.
struct PngSource {
  std::istream* in = nullptr;
  char error[160] = {};
};

void png_read_from(png_structp png, png_bytep data, std::size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // png_error does not return: it calls png_failed, which jumps back to png_guarded.
  if (!src->in->read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(length))) png_error(png, "the file ends early");
}

void png_failed(png_structp png, png_const_charp message) {
  auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(src->error, sizeof src->error, "%s", message ? message : "unknown error");
  // libpng requires that an error handler does not return, so the message is copied, cut to the
  // buffer's size, before the jump.
  png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing its warnings to the error output, as its default one
// does.
void png_warned(png_structp, png_const_charp) {}

// Owns libpng's two structures. The PngSource serves as both error and input pointer, so it has to
// outlive the reader.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  explicit PngReader(PngSource& src) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, png_failed, png_warned);
    // info stays null if either structure could not be created, so callers need to test just that
    // one field.
    if (png) info = png_create_info_struct(png);
    if (info) png_set_read_fn(png, &src, png_read_from);
  }
  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
};

// Runs libpng calls; false when libpng stopped on an error. `calls` holds nothing that needs
// destroying, since an error jumps out of it.
template <class F>
bool png_guarded(png_structp png, F&& calls) {
  // The jump point is valid only while this function runs, so each libpng call that may fail needs
  // its own pass through here.
  if (setjmp(png_jmpbuf(png))) return false;
  calls();
  return true;
}

}  // namespace

Result<RgbaPicture> shrink_png_file(const fs::path& path, std::uint32_t out_w, std::uint32_t out_h,
                                    const std::atomic<bool>* cancel) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return tl::unexpected(std::string("cannot open ") + path.filename().string());
  unsigned char sig[8];
  if (!f.read(reinterpret_cast<char*>(sig), 8) || png_sig_cmp(sig, 0, 8) != 0) return tl::unexpected(std::string("not a PNG file"));
  PngSource src;
  src.in = &f;
  PngReader r(src);
  if (!r.info) return tl::unexpected(std::string("libpng could not start"));
  const auto damaged = [&] { return tl::unexpected(std::string("damaged PNG file: ") + src.error); };
  png_structp png = r.png;
  png_infop info = r.info;
  // The signature was already read from the stream above, so libpng must be told not to expect
  // those 8 bytes.
  png_set_sig_bytes(png, 8);
  // The size is checked below, with a reason; libpng's own lower default would refuse it first.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  if (!png_guarded(png, [&] { png_read_info(png, info); })) return damaged();

  const std::uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  // The size comes from the file, so it is checked before the row buffer and the output are
  // allocated from it.
  if (Status ok = check_shrink_limits(width, height); !ok) return tl::unexpected(ok.error());
  // Interlaced rows are complete only after several passes over the picture, while Shrinker takes
  // each finished row once, in order.
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
    return tl::unexpected(std::string("interlaced PNG pictures this large cannot be shrunk"));
  // Every colour type and depth becomes 8-bit RGBA.
  if (!png_guarded(png, [&] {
        // Turns palette entries into colours, widens small grey depths to 8 bits and makes a
        // transparency chunk into alpha.
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        // Adds opaque alpha where the picture has none.
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
        // Brings the info up to date with these conversions, which the row size check below relies
        // on.
        png_read_update_info(png, info);
      }))
    return damaged();
  // png_read_row writes this many bytes into a buffer of width * 4, so a different size must stop
  // here.
  if (png_get_rowbytes(png, info) != std::size_t(width) * 4) return tl::unexpected(std::string("unsupported PNG picture"));

  std::vector<png_byte> row(std::size_t(width) * 4);
  Shrinker shrink(width, height, std::clamp<std::uint32_t>(out_w, 1, width), std::clamp<std::uint32_t>(out_h, 1, height));
  png_bytep row_ptr = row.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    if (!png_guarded(png, [&] { png_read_row(png, row_ptr, nullptr); })) return damaged();
    shrink.row(row_ptr);
    // The flag is looked at after rows 255, 511 and so on, which keeps its cost small.
    if (cancel && y % 256 == 255 && cancel->load()) return tl::unexpected(std::string("cancelled"));
  }
  return shrink.finish();
}

Status check_shrink_limits(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return tl::unexpected(std::string("the picture has no pixels"));
  // Both sides are tested before the product, so the multiplication happens only for sides within
  // the limit.
  if (width > kMaxShrinkSide || height > kMaxShrinkSide || width * height > kMaxShrinkPixels)
    return tl::unexpected("the picture is too large to render (" + std::to_string(width) + " × " + std::to_string(height) +
                          " pixels; at most " + std::to_string(kMaxShrinkSide) + " on a side and " +
                          std::to_string(kMaxShrinkPixels / 1'000'000) + " megapixels)");
  return {};
}

namespace {

// A picture file's bytes and size, its size read from the PNG header where the general reader
// refuses pictures this large; none when the file cannot be read or is no picture.
struct PictureSource {
  std::string bytes;
  image::Header header;
};

std::optional<PictureSource> read_picture_source(const fs::path& source) {
  PictureSource out;
  {
    std::ifstream f(source, std::ios::binary);
    if (!f) return std::nullopt;
    out.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  const std::string& bytes = out.bytes;
  // The first chunk starts after the 8-byte signature: its length at 8, its name at 12, the width
  // at 16 and the height at 20, hence the 24 bytes needed.
  if (image::sniff_format(bytes) == image::Format::Png && bytes.size() >= 24 && bytes.compare(12, 4, "IHDR") == 0) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    // The header holds signed sizes, so a larger value is capped instead of turning negative.
    out.header = image::Header{image::Format::Png, static_cast<int>(std::min<std::uint32_t>(be32(u + 16), INT32_MAX)),
                               static_cast<int>(std::min<std::uint32_t>(be32(u + 20), INT32_MAX))};
  } else if (auto h = image::read_header(bytes)) {
    out.header = *h;
  } else {
    return std::nullopt;
  }
  if (out.header.width <= 0 || out.header.height <= 0) return std::nullopt;
  return out;
}

// The picture shrunk to `fit`: a PNG row by row, other formats decoded whole within the limits.
Result<RgbaPicture> shrink_source(const PictureSource& src, const fs::path& source, FitSize fit,
                                  const std::atomic<bool>* cancel) {
  const std::string name = source.filename().string();
  const auto w = static_cast<std::uint64_t>(src.header.width), hgt = static_cast<std::uint64_t>(src.header.height);
  // Starts as an error with no text; both branches that reach the end replace it.
  Result<RgbaPicture> small = tl::unexpected(std::string());
  if (src.header.format == image::Format::Png) {
    // Opens the file again instead of using the bytes already read. This is the one branch that
    // looks at cancel.
    small = shrink_png_file(source, fit.width, fit.height, cancel);
  } else if (image::check_limits(src.header.width, src.header.height)) {
    auto full = image::decode(src.bytes);
    if (!full) return tl::unexpected(name + ": " + full.error());
    // Sizes come from the decoded picture and not from the header, so they match the rows passed
    // in.
    Shrinker s(static_cast<std::uint32_t>(full->width), static_cast<std::uint32_t>(full->height), fit.width, fit.height);
    for (int y = 0; y < full->height; ++y) s.row(full->pixels.data() + std::size_t(y) * std::size_t(full->width) * 4);
    small = s.finish();
  } else {
    return tl::unexpected(name + ": the picture is too large to render (" + std::to_string(w) + " × " +
                          std::to_string(hgt) + ")");
  }
  if (!small) return tl::unexpected(name + ": " + small.error());
  return small;
}

}  // namespace

Result<RgbaPicture> read_picture_within(const fs::path& source, std::uint32_t max_w, std::uint32_t max_h,
                                        const std::atomic<bool>* cancel) {
  const std::string name = source.filename().string();
  auto src = read_picture_source(source);
  if (!src) return tl::unexpected(name + ": not a picture that can be read");
  const auto w = static_cast<std::uint64_t>(src->header.width), hgt = static_cast<std::uint64_t>(src->header.height);
  const FitSize fit = fit_within(w, hgt, max_w, max_h);
  // An unchanged size means the picture already fits, so it is decoded as it is, without
  // averaging.
  if (fit.width == w && fit.height == hgt) {
    auto full = image::decode(src->bytes);
    if (!full) return tl::unexpected(name + ": " + full.error());
    RgbaPicture out;
    out.width = static_cast<std::uint32_t>(full->width);
    out.height = static_cast<std::uint32_t>(full->height);
    out.pixels = std::move(full->pixels);
    return out;
  }
  return shrink_source(*src, source, fit, cancel);
}

// The returned path tells the caller which file to use: the source itself if it fits or cannot be
// read here, or out once a smaller copy has been written. In the first two cases out is not
// created.
Result<fs::path> fit_picture_file(const fs::path& source, const fs::path& out, std::uint32_t max_w, std::uint32_t max_h,
                                  const std::atomic<bool>* cancel) {
  auto src = read_picture_source(source);
  if (!src) return source;  // ffmpeg names the problem
  const FitSize fit = fit_within(static_cast<std::uint64_t>(src->header.width), static_cast<std::uint64_t>(src->header.height),
                                 max_w, max_h);
  if (fit.width == static_cast<std::uint64_t>(src->header.width) && fit.height == static_cast<std::uint64_t>(src->header.height))
    return source;
  auto small = shrink_source(*src, source, fit, cancel);
  if (!small) return tl::unexpected(small.error());
  if (auto st = write_png_file(out, *small); !st) return tl::unexpected(st.error());
  return out;
}

}  // namespace wd::frame_reel
