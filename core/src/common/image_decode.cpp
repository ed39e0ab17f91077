#include "common/image_decode.hpp"

#include <stb/stb_image.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

namespace wd::image {

namespace {

std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8);
}
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }
std::uint32_t be32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

const stbi_uc* bytes_of(std::string_view b) { return reinterpret_cast<const stbi_uc*>(b.data()); }

// stb_image reads past the end of cut data as zeros and can return a picture for a JPEG, GIF or
// BMP that stops half-way. These checks find the end each format needs.

// The end-of-image marker must follow the last start-of-scan (inside scan data a 0xFF byte is
// always stuffed, so the marker pair cannot occur there by chance).
bool jpeg_complete(std::string_view b) {
  const auto sos = b.rfind("\xFF\xDA");
  const auto eoi = b.rfind("\xFF\xD9");
  return sos != std::string_view::npos && eoi != std::string_view::npos && eoi > sos;
}

// Walks the blocks up to the end of the first picture's data.
bool gif_complete(std::string_view b) {
  std::size_t at = 13;
  if (b.size() < at) return false;
  const auto flags = static_cast<std::uint8_t>(b[10]);
  if (flags & 0x80) at += 3u * (1u << ((flags & 7) + 1));
  auto skip_sub_blocks = [&]() {
    while (true) {
      if (at >= b.size()) return false;
      const auto len = static_cast<std::uint8_t>(b[at++]);
      if (len == 0) return true;
      at += len;
    }
  };
  while (at < b.size()) {
    const auto tag = static_cast<std::uint8_t>(b[at++]);
    if (tag == 0x21) {  // extension: label, then sub-blocks
      ++at;
      if (!skip_sub_blocks()) return false;
    } else if (tag == 0x2C) {  // image descriptor, optional local table, LZW size, data
      if (at + 9 > b.size()) return false;
      const auto local = static_cast<std::uint8_t>(b[at + 8]);
      at += 9;
      if (local & 0x80) at += 3u * (1u << ((local & 7) + 1));
      ++at;  // LZW minimum code size
      return skip_sub_blocks();
    } else {
      return false;  // the trailer or garbage before any picture
    }
  }
  return false;
}

// Uncompressed bitmaps must hold every row their header promises.
bool bmp_complete(std::string_view b) {
  if (b.size() < 30) return false;
  const std::uint32_t offset = le32(b, 10);
  const std::uint32_t header = le32(b, 14);
  std::int64_t width = 0, height = 0;
  std::uint32_t bpp = 0, compression = 0;
  if (header == 12) {
    width = le16(b, 18);
    height = le16(b, 20);
    bpp = le16(b, 24);
  } else {
    if (b.size() < 34) return false;
    width = static_cast<std::int32_t>(le32(b, 18));
    height = static_cast<std::int32_t>(le32(b, 22));
    bpp = le16(b, 28);
    compression = le32(b, 30);
  }
  if (compression != 0 && compression != 3 && compression != 6) return true;  // RLE: stb's own checks
  if (height < 0) height = -height;
  const std::uint64_t row = ((static_cast<std::uint64_t>(bpp) * static_cast<std::uint64_t>(width) + 31) / 32) * 4;
  return static_cast<std::uint64_t>(offset) + row * static_cast<std::uint64_t>(height) <= b.size();
}

std::uint32_t be16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) << 8) | static_cast<std::uint8_t>(b[at + 1]);
}

// The orientation a JPEG's Exif block gives its picture (1 to 8, as the Exif tag counts them),
// 1 when it gives none or the block cannot be read. Only the segments before the first scan are
// walked, and every offset is checked against the block's own length.
int jpeg_orientation(std::string_view b) {
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<std::uint8_t>(b[at]) != 0xFF) return 1;
    const auto marker = static_cast<std::uint8_t>(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;  // the scan (or the end) comes before any Exif
    const std::size_t len = be16(b, at + 2);
    if (len < 2 || at + 2 + len > b.size()) return 1;
    const std::string_view seg = b.substr(at + 4, len - 2);
    if (marker == 0xE1 && seg.size() >= 14 && seg.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
      const std::string_view tiff = seg.substr(6);
      const bool little = tiff.substr(0, 2) == "II";
      if (!little && tiff.substr(0, 2) != "MM") return 1;
      auto u16 = [&](std::size_t o) { return little ? le16(tiff, o) : be16(tiff, o); };
      auto u32 = [&](std::size_t o) { return little ? le32(tiff, o) : be32(tiff, o); };
      if (u16(2) != 42) return 1;
      const std::size_t ifd = u32(4);
      if (ifd + 2 > tiff.size()) return 1;
      const std::size_t entries = u16(ifd);
      for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (e + 12 > tiff.size()) return 1;
        if (u16(e) != 0x0112) continue;
        const std::uint32_t value = u16(e + 2) == 3 ? u16(e + 8) : 1;  // a SHORT, held in the entry
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
      }
      return 1;
    }
    at += 2 + len;
  }
  return 1;
}

// Orientations 5 to 8 turn the picture a quarter: its stored width is the shown height.
bool turns_quarter(int orientation) { return orientation >= 5; }

// The stored pixels turned and mirrored as `orientation` says, so that they show upright.
void apply_orientation(RgbaImage& img, int orientation) {
  if (orientation <= 1 || orientation > 8) return;
  const int w = img.width, h = img.height;
  const int ow = turns_quarter(orientation) ? h : w, oh = turns_quarter(orientation) ? w : h;
  std::vector<std::uint8_t> out(img.pixels.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int tx = x, ty = y;
      switch (orientation) {
        case 2: tx = w - 1 - x; break;
        case 3: tx = w - 1 - x, ty = h - 1 - y; break;
        case 4: ty = h - 1 - y; break;
        case 5: tx = y, ty = x; break;
        case 6: tx = h - 1 - y, ty = x; break;
        case 7: tx = h - 1 - y, ty = w - 1 - x; break;
        case 8: tx = y, ty = w - 1 - x; break;
        default: break;
      }
      std::memcpy(&out[(static_cast<std::size_t>(ty) * ow + tx) * 4], &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4], 4);
    }
  img.pixels = std::move(out);
  img.width = ow;
  img.height = oh;
}

}  // namespace

Format sniff_format(std::string_view b) {
  auto starts = [&](std::string_view p) { return b.size() >= p.size() && b.substr(0, p.size()) == p; };
  if (starts("\x89PNG\r\n\x1A\n")) return Format::Png;
  if (starts("\xFF\xD8\xFF")) return Format::Jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return Format::Gif;
  if (starts("BM") && b.size() >= 18) return Format::Bmp;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Format::Webp;
  return Format::Unknown;
}

const char* format_name(Format f) {
  switch (f) {
    case Format::Png: return "PNG";
    case Format::Jpeg: return "JPEG";
    case Format::Gif: return "GIF";
    case Format::Bmp: return "BMP";
    case Format::Webp: return "WebP";
    case Format::Unknown: break;
  }
  return "unknown";
}

Status check_limits(int width, int height) {
  if (width <= 0 || height <= 0) return fail("The picture has no pixels");
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (width > kMaxSide || height > kMaxSide || pixels > kMaxPixels) {
    return fail("The picture is too large to open: " + std::to_string(width) + " × " + std::to_string(height) +
                " pixels (at most " + std::to_string(kMaxSide) + " on a side and " +
                std::to_string(kMaxPixels / 1'000'000) + " megapixels)");
  }
  return {};
}

Result<Header> read_header(std::string_view b) {
  Header h;
  h.format = sniff_format(b);
  if (h.format == Format::Unknown) return fail("Not a picture Workdeck can open (PNG, JPEG, GIF, BMP or WebP)");
  if (b.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return fail("The file is too large");
  if (h.format == Format::Webp) {
    if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), &h.width, &h.height)) {
      return fail("The WebP picture is damaged");
    }
    return h;
  }
  int comp = 0;
  if (!stbi_info_from_memory(bytes_of(b), static_cast<int>(b.size()), &h.width, &h.height, &comp)) {
    // A BMP header keeps its size even where stb refuses the rest; read it for the limits.
    if (h.format == Format::Bmp && b.size() >= 26 && le32(b, 14) >= 40) {
      h.width = static_cast<std::int32_t>(le32(b, 18));
      // A negative height means rows stored top-down; its size is the magnitude, which for the
      // least 32-bit value does not fit back in the type and is held at the largest.
      const std::int64_t hh = static_cast<std::int32_t>(le32(b, 22));
      h.height = static_cast<std::int32_t>(std::min<std::int64_t>(hh < 0 ? -hh : hh, std::numeric_limits<std::int32_t>::max()));
      return h;
    }
    // So does a PNG's header chunk: stb refuses sizes beyond its own limit there, and the size
    // lets the caller say that, not that the file is damaged.
    if (h.format == Format::Png && b.size() >= 24 && b.substr(12, 4) == "IHDR") {
      const std::uint32_t w = be32(b, 16), hh = be32(b, 20);
      if (w > 0 && hh > 0 && w <= 0x7FFFFFFFu && hh <= 0x7FFFFFFFu) {
        h.width = static_cast<std::int32_t>(w);
        h.height = static_cast<std::int32_t>(hh);
        if (!check_limits(h.width, h.height)) return h;
      }
    }
    return fail(std::string("The ") + format_name(h.format) + " picture is damaged");
  }
  // stb's header read gives a top-down BMP's height as stored (negative); its decoder flips the
  // rows itself, so only the size is made positive here.
  if (h.format == Format::Bmp && h.height < 0) h.height = -h.height;
  if (h.format == Format::Jpeg && turns_quarter(jpeg_orientation(b))) std::swap(h.width, h.height);
  return h;
}

Result<RgbaImage> decode(std::string_view b) {
  auto header = read_header(b);
  if (!header) return fail(header.error());
  if (auto ok = check_limits(header->width, header->height); !ok) return fail(ok.error());
  const std::string damaged = std::string("The ") + format_name(header->format) + " picture is damaged or cut short";

  RgbaImage img;
  img.width = header->width;
  img.height = header->height;
  const std::size_t size = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4;

  if (header->format == Format::Webp) {
    img.pixels.resize(size);
    if (!WebPDecodeRGBAInto(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), img.pixels.data(), size,
                            img.width * 4)) {
      return fail(damaged);
    }
    return img;
  }

  if ((header->format == Format::Jpeg && !jpeg_complete(b)) || (header->format == Format::Gif && !gif_complete(b)) ||
      (header->format == Format::Bmp && !bmp_complete(b))) {
    return fail(damaged);
  }
  int w = 0, h = 0, comp = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> px(stbi_load_from_memory(bytes_of(b), static_cast<int>(b.size()), &w, &h,
                                                                      &comp, 4),
                                               &stbi_image_free);
  if (!px) return fail(damaged);
  // A JPEG is stored as its camera held it; its Exif orientation says how it is shown.
  const int orientation = header->format == Format::Jpeg ? jpeg_orientation(b) : 1;
  if (turns_quarter(orientation)) std::swap(img.width, img.height);
  if (w != img.width || h != img.height) return fail(damaged);
  img.pixels.assign(px.get(), px.get() + size);
  apply_orientation(img, orientation);
  return img;
}

Result<RgbaImage> decode_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Cannot open " + path.string());
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail("Cannot read " + path.string());
  if (size > static_cast<std::uintmax_t>(std::numeric_limits<int>::max())) return fail("The file is too large");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return fail("Cannot read " + path.string());
  return decode(bytes);
}

}  // namespace wd::image
