#include "frame_reel/picture_fit.hpp"

#include <zlib.h>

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
  const double s = std::min(static_cast<double>(max_w) / static_cast<double>(width),
                            static_cast<double>(max_h) / static_cast<double>(height));
  const auto side = [&](std::uint64_t v, std::uint32_t cap) {
    const double scaled = static_cast<double>(v) * s + 0.5;
    return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, static_cast<double>(cap)));
  };
  return {side(width, max_w), side(height, max_h)};
}

namespace {

// Averages rows of straight RGBA pixels down to a smaller picture, one source row at a time.
class Shrinker {
 public:
  Shrinker(std::uint32_t w, std::uint32_t h, std::uint32_t ow, std::uint32_t oh)
      : h_(h), oh_(oh), out_(ow, oh), sums_(std::size_t(ow) * 4), counts_(ow), column_(w) {
    for (std::uint32_t x = 0; x < w; ++x) column_[x] = static_cast<std::uint32_t>(std::uint64_t(x) * ow / w);
  }
  void row(const std::uint8_t* rgba) {
    const auto oy = static_cast<std::uint32_t>(std::uint64_t(y_) * oh_ / h_);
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
    flush();
    return std::move(out_);
  }

 private:
  void flush() {
    if (current_ >= out_.height) return;
    for (std::uint32_t o = 0; o < out_.width; ++o) {
      const std::uint64_t n = counts_[o];
      if (n == 0) continue;
      std::uint8_t* p = out_.at(o, current_);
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

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  int channels() const { return colour == 0 || colour == 3 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : 4; }
};

// One unfiltered row of samples as RGBA.
void to_rgba(const PngHeader& h, const std::uint8_t* row, const std::vector<std::array<std::uint8_t, 4>>& palette,
             std::uint8_t* out) {
  const int ch = h.channels();
  const auto sample = [&](std::uint64_t index) -> int {  // the index-th sample of the row, as stored
    if (h.depth == 8) return row[index];
    if (h.depth == 16) return row[index * 2];
    const std::uint64_t bit = index * static_cast<std::uint64_t>(h.depth);
    const int shift = 8 - h.depth - static_cast<int>(bit % 8);
    return (row[bit / 8] >> shift) & ((1 << h.depth) - 1);
  };
  const int max = h.depth >= 8 ? 255 : (1 << h.depth) - 1;
  for (std::uint64_t x = 0; x < h.width; ++x) {
    std::uint8_t* p = out + x * 4;
    if (h.colour == 3) {
      const int i = sample(x);
      const auto& c = i < static_cast<int>(palette.size()) ? palette[static_cast<std::size_t>(i)]
                                                             : std::array<std::uint8_t, 4>{0, 0, 0, 255};
      std::memcpy(p, c.data(), 4);
      continue;
    }
    const std::uint64_t base = x * static_cast<std::uint64_t>(ch);
    const auto level = [&](int v) { return static_cast<std::uint8_t>(max == 255 ? v : v * 255 / max); };
    if (ch <= 2) {
      p[0] = p[1] = p[2] = level(sample(base));
      p[3] = ch == 2 ? static_cast<std::uint8_t>(sample(base + 1)) : 255;
    } else {
      p[0] = static_cast<std::uint8_t>(sample(base));
      p[1] = static_cast<std::uint8_t>(sample(base + 1));
      p[2] = static_cast<std::uint8_t>(sample(base + 2));
      p[3] = ch == 4 ? static_cast<std::uint8_t>(sample(base + 3)) : 255;
    }
  }
}

struct Inflater {
  z_stream z{};
  bool ok = false;
  Inflater() { ok = inflateInit(&z) == Z_OK; }
  ~Inflater() {
    if (ok) inflateEnd(&z);
  }
};

}  // namespace

Result<RgbaPicture> shrink_png_file(const fs::path& path, std::uint32_t out_w, std::uint32_t out_h,
                                    const std::atomic<bool>* cancel) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return tl::unexpected(std::string("cannot open ") + path.filename().string());
  unsigned char sig[8];
  static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!f.read(reinterpret_cast<char*>(sig), 8) || std::memcmp(sig, kSig, 8) != 0) return tl::unexpected(std::string("not a PNG file"));
  PngHeader h;
  std::vector<std::array<std::uint8_t, 4>> palette;
  std::uint64_t stride = 0;  // filter byte and samples of one row
  std::size_t bpp = 1;
  std::vector<std::uint8_t> cur, prev, rgba;
  std::uint64_t filled = 0;
  std::uint32_t rows = 0;
  std::optional<Shrinker> shrink;
  Inflater inf;
  if (!inf.ok) return tl::unexpected(std::string("zlib could not start"));
  bool ended = false;
  std::vector<unsigned char> buf(1 << 16);

  const auto finish_row = [&]() -> Status {
    const std::uint8_t filter = cur[0];
    std::uint8_t* r = cur.data() + 1;
    const std::uint8_t* up = prev.data() + 1;
    const std::size_t n = static_cast<std::size_t>(stride - 1);
    switch (filter) {
      case 0: break;
      case 1:
        for (std::size_t i = bpp; i < n; ++i) r[i] = static_cast<std::uint8_t>(r[i] + r[i - bpp]);
        break;
      case 2:
        for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(r[i] + up[i]);
        break;
      case 3:
        for (std::size_t i = 0; i < n; ++i)
          r[i] = static_cast<std::uint8_t>(r[i] + ((i >= bpp ? r[i - bpp] : 0) + up[i]) / 2);
        break;
      case 4:
        for (std::size_t i = 0; i < n; ++i)
          r[i] = static_cast<std::uint8_t>(r[i] + paeth(i >= bpp ? r[i - bpp] : 0, up[i], i >= bpp ? up[i - bpp] : 0));
        break;
      default: return tl::unexpected(std::string("damaged PNG data (row filter ") + std::to_string(filter) + ")");
    }
    to_rgba(h, r, palette, rgba.data());
    shrink->row(rgba.data());
    cur.swap(prev);
    ++rows;
    return {};
  };

  while (!ended) {
    unsigned char head[8];
    if (!f.read(reinterpret_cast<char*>(head), 8)) break;
    const std::uint32_t length = be32(head);
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (type == "IHDR") {
      unsigned char d[13];
      if (length != 13 || !f.read(reinterpret_cast<char*>(d), 13)) return tl::unexpected(std::string("damaged PNG header"));
      h.width = be32(d);
      h.height = be32(d + 4);
      h.depth = d[8];
      h.colour = d[9];
      h.interlace = d[12];
      const bool depth_ok = h.colour == 0   ? (h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8 || h.depth == 16)
                            : h.colour == 3 ? (h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8)
                                            : ((h.colour == 2 || h.colour == 4 || h.colour == 6) && (h.depth == 8 || h.depth == 16));
      if (h.width == 0 || h.height == 0 || !depth_ok) return tl::unexpected(std::string("unsupported PNG picture"));
      if (h.interlace != 0) return tl::unexpected(std::string("interlaced PNG pictures this large cannot be shrunk"));
      stride = 1 + (std::uint64_t(h.width) * static_cast<std::uint64_t>(h.channels() * h.depth) + 7) / 8;
      if (stride > (std::uint64_t(1) << 31)) return tl::unexpected(std::string("PNG rows too long"));
      bpp = std::max<std::size_t>(1, static_cast<std::size_t>(h.channels() * h.depth / 8));
      cur.assign(static_cast<std::size_t>(stride), 0);
      prev.assign(static_cast<std::size_t>(stride), 0);
      rgba.assign(std::size_t(h.width) * 4, 0);
      out_w = std::clamp<std::uint32_t>(out_w, 1, h.width);
      out_h = std::clamp<std::uint32_t>(out_h, 1, h.height);
      shrink.emplace(h.width, h.height, out_w, out_h);
    } else if (type == "PLTE") {
      std::vector<unsigned char> d(length);
      if (!f.read(reinterpret_cast<char*>(d.data()), length)) return tl::unexpected(std::string("damaged PNG palette"));
      palette.clear();
      for (std::size_t i = 0; i + 2 < d.size(); i += 3) palette.push_back({d[i], d[i + 1], d[i + 2], 255});
    } else if (type == "tRNS" && h.colour == 3) {
      std::vector<unsigned char> d(length);
      if (!f.read(reinterpret_cast<char*>(d.data()), length)) return tl::unexpected(std::string("damaged PNG data"));
      for (std::size_t i = 0; i < d.size() && i < palette.size(); ++i) palette[i][3] = d[i];
    } else if (type == "IDAT") {
      if (!shrink) return tl::unexpected(std::string("damaged PNG: data before the header"));
      std::uint32_t left = length;
      while (left > 0) {
        const std::uint32_t take = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(buf.size()));
        if (!f.read(reinterpret_cast<char*>(buf.data()), take)) return tl::unexpected(std::string("truncated PNG file"));
        left -= take;
        inf.z.next_in = buf.data();
        inf.z.avail_in = take;
        while (inf.z.avail_in > 0 && rows < h.height) {
          inf.z.next_out = cur.data() + filled;
          inf.z.avail_out = static_cast<uInt>(stride - filled);
          const int rc = inflate(&inf.z, Z_NO_FLUSH);
          if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return tl::unexpected(std::string("damaged PNG data"));
          filled = stride - inf.z.avail_out;
          if (filled == stride) {
            if (auto st = finish_row(); !st) return tl::unexpected(st.error());
            filled = 0;
            if (cancel && rows % 256 == 0 && cancel->load()) return tl::unexpected(std::string("cancelled"));
          }
          if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && inf.z.avail_in == 0)) break;
        }
      }
    } else if (type == "IEND") {
      ended = true;
    } else {
      f.seekg(length, std::ios::cur);
    }
    f.seekg(4, std::ios::cur);  // the chunk's check sum
  }
  if (!shrink) return tl::unexpected(std::string("damaged PNG header"));
  if (rows < h.height) return tl::unexpected(std::string("truncated PNG file"));
  return shrink->finish();
}

Result<fs::path> fit_picture_file(const fs::path& source, const fs::path& out, std::uint32_t max_w, std::uint32_t max_h,
                                  const std::atomic<bool>* cancel) {
  std::string bytes;
  {
    std::ifstream f(source, std::ios::binary);
    if (!f) return source;  // ffmpeg names the problem
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // A PNG's size is read from its header here: the general reader refuses pictures this large.
  std::optional<image::Header> header;
  if (image::sniff_format(bytes) == image::Format::Png && bytes.size() >= 24 && bytes.compare(12, 4, "IHDR") == 0) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    header = image::Header{image::Format::Png, static_cast<int>(std::min<std::uint32_t>(be32(u + 16), INT32_MAX)),
                           static_cast<int>(std::min<std::uint32_t>(be32(u + 20), INT32_MAX))};
  } else if (auto h = image::read_header(bytes)) {
    header = *h;
  }
  if (!header || header->width <= 0 || header->height <= 0) return source;
  const auto w = static_cast<std::uint64_t>(header->width), hgt = static_cast<std::uint64_t>(header->height);
  const FitSize fit = fit_within(w, hgt, max_w, max_h);
  if (fit.width == w && fit.height == hgt) return source;
  const std::string name = source.filename().string();
  Result<RgbaPicture> small = tl::unexpected(std::string());
  if (header->format == image::Format::Png) {
    small = shrink_png_file(source, fit.width, fit.height, cancel);
  } else if (image::check_limits(header->width, header->height)) {
    auto full = image::decode(bytes);
    if (!full) return tl::unexpected(name + ": " + full.error());
    Shrinker s(static_cast<std::uint32_t>(full->width), static_cast<std::uint32_t>(full->height), fit.width, fit.height);
    for (int y = 0; y < full->height; ++y) s.row(full->pixels.data() + std::size_t(y) * std::size_t(full->width) * 4);
    small = s.finish();
  } else {
    return tl::unexpected(name + ": the picture is too large to render (" + std::to_string(w) + " × " +
                          std::to_string(hgt) + ")");
  }
  if (!small) return tl::unexpected(name + ": " + small.error());
  if (auto st = write_png_file(out, *small); !st) return tl::unexpected(st.error());
  return out;
}

}  // namespace wd::frame_reel
