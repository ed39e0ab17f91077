/*
 * Turns shapes into icon files in three stages: rasterise at each needed size, encode the images
 * in memory, then write the finished bytes in a single atomic call. The encoders know nothing of
 * shapes or files, and the write functions join them to the rasteriser. A failure or a cancel
 * returns before the write, so the target path is not touched. The ICO and ICNS exports share one
 * set of raster images across their sizes, the caller's if it passes one.
 */
#include "ink_slate/icon_export.hpp"

#include <fmt/format.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "common/store.hpp"
#include "i18n/texts.hpp"

namespace wd::ink_slate {

namespace {

// Low byte first, as ICO and BMP fields need; bits above the sixteenth are dropped.
void put_u16(std::string& out, std::uint32_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char((v >> 8) & 0xFF));
}
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}
// High byte first, the order ICNS lengths use.
void put_u32_be(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}

// A BMP entry of an icon: the info header with the doubled height, BGRA rows bottom-up, then the
// one-bit mask (set where fully transparent), rows padded to 32 bits.
std::string ico_bmp_entry(const RgbaImage& img) {
  std::string out;
  const std::uint32_t w = img.width, h = img.height;
  // One bit per pixel, rounded up to whole 32-bit words: a width of 48 needs two words, 8 bytes.
  const std::uint32_t mask_row = ((w + 31) / 32) * 4;
  put_u32(out, 40);
  put_u32(out, w);
  put_u32(out, h * 2);
  put_u16(out, 1);
  put_u16(out, 32);
  put_u32(out, 0);
  // Colour bytes plus mask bytes: a 16 x 16 entry has 1024 + 64 = 1088.
  put_u32(out, w * h * 4 + mask_row * h);
  put_u32(out, 0), put_u32(out, 0), put_u32(out, 0), put_u32(out, 0);
  // The test runs before the decrement, so the unsigned counter visits h - 1 down to 0 and stops
  // without wrapping into the body.
  for (std::uint32_t row = h; row-- > 0;)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = img.at(x, row);
      out.push_back(char(p[2])), out.push_back(char(p[1])), out.push_back(char(p[0])), out.push_back(char(p[3]));
    }
  for (std::uint32_t row = h; row-- > 0;) {
    std::string bits(mask_row, '\0');
    // The leftmost pixel takes the highest bit: x = 10 sets 0x20 in byte 1.
    for (std::uint32_t x = 0; x < w; ++x)
      if (img.at(x, row)[3] == 0) bits[x / 8] = char(bits[x / 8] | (0x80 >> (x % 8)));
    out += bits;
  }
  return out;
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  return store::write_atomic(path, bytes, store::WriteOptions{.owner_only = false});
}

}  // namespace

Result<std::string> encode_png(const RgbaImage& image, AppLocale lang) {
  // The encoder reads width * height * 4 bytes without knowing the buffer's length, so a short
  // buffer has to be refused here. The std::size_t cast keeps the product from being computed in
  // 32 bits.
  if (image.width == 0 || image.height == 0 || image.pixels.size() < std::size_t(image.width) * image.height * 4)
    return fail(std::string(lookup_text(lang, TextKey::empty_image)));
  std::string png;
  // The PNG arrives in one or more pieces, which the callback appends to the string passed as
  // context.
  int ok = stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &png, int(image.width), int(image.height), 4, image.pixels.data(), int(image.width) * 4);
  if (!ok || png.empty()) return fail(std::string(lookup_text(lang, TextKey::png_encoding_failed)));
  return png;
}

Result<std::string> encode_ico(std::span<const RgbaImage> images, AppLocale lang) {
  if (images.empty() || images.size() > 0xFFFF) return fail(std::string(lookup_text(lang, TextKey::no_icon_entries)));
  std::vector<std::string> payloads;
  for (const RgbaImage& img : images) {
    // The directory stores each edge in one byte, which sets the limit of 256.
    if (img.width != img.height || img.width == 0 || img.width > 256)
      return fail(std::string(lookup_text(lang, TextKey::entry_must_be_square_1)));
    if (img.width == 256) {
      auto png = encode_png(img, lang);
      if (!png) return fail(png.error());
      payloads.push_back(std::move(*png));
    } else {
      payloads.push_back(ico_bmp_entry(img));
    }
  }
  std::string out;
  put_u16(out, 0);
  put_u16(out, 1);
  put_u16(out, std::uint32_t(images.size()));
  // Payloads start after the 6-byte header and one 16-byte record per image; with six images the
  // first lies at 102. They must be appended in the same order as the records, since each offset
  // is the sum of the sizes before it.
  std::uint32_t offset = 6 + 16 * std::uint32_t(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::uint32_t edge = images[i].width;
    // 256 does not fit in a byte, and the format writes it as 0.
    out.push_back(char(edge >= 256 ? 0 : edge));
    out.push_back(char(edge >= 256 ? 0 : edge));
    out.push_back(0), out.push_back(0);
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, std::uint32_t(payloads[i].size()));
    put_u32(out, offset);
    offset += std::uint32_t(payloads[i].size());
  }
  for (const auto& p : payloads) out += p;
  return out;
}

std::string encode_icns(std::span<const IcnsPayload> elements) {
  std::string body;
  for (const auto& e : elements) {
    body.append(e.type.data(), 4);
    // The length includes the 8 bytes of type and length themselves: a 100-byte PNG is recorded as
    // 108. The file header counts itself the same way.
    put_u32_be(body, std::uint32_t(e.png.size() + 8));
    body += e.png;
  }
  std::string out = "icns";
  put_u32_be(out, std::uint32_t(body.size() + 8));
  return out + body;
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view ext, bool ignore_case) {
  std::string have = path.extension().string();
  if (!have.empty() && have[0] == '.') have.erase(0, 1);
  // With ignore_case only the path's extension is lowered, so `ext` must be passed in lower case
  // to match.
  const bool same = ignore_case ? lower_extension(path) == ext : have == ext;
  if (same) return path;
  std::filesystem::path out = path;
  out.replace_extension(std::string(ext));
  return out;
}

std::string icon_file_name(Vec2 frame, bool native, std::string_view ext) {
  // NaN has no usable rounding and gives 1; sizes that round below 1, such as 0.2, also give 1.
  auto r = [](float v) { return std::isnan(v) ? 1L : std::max(1L, std::lround(v)); };
  return fmt::format("icon-{}{}x{}.{}", native ? "native-" : "", r(frame.x), r(frame.y), ext);
}

Status write_icon_svg(const IconExportInput& in) {
  return write_file(in.path, build_selection_svg(in.shapes, in.bounds, to_svg_framing(in.options)));
}

std::optional<std::string> png_frame_refusal(Vec2 size, AppLocale lang) {
  // The raster is made at most kMaxRasterSide a side: a larger frame would be written cut down to
  // its top-left corner, so it is refused before anything is written.
  const double w = std::round(double(size.x)), h = std::round(double(size.y));
  // A NaN side fails its comparison and is therefore refused too.
  if (w <= kMaxRasterSide && h <= kMaxRasterSide) return std::nullopt;
  return tr_fmt(lang, TextKey::a_png_is_made_at,
                {std::to_string(kMaxRasterSide), fmt::format("{}", w), fmt::format("{}", h)});
}

Status write_icon_png(const IconExportInput& in, RasterImages* images) {
  if (auto refusal = png_frame_refusal(in.options.size, in.lang)) return fail(*refusal);
  auto img = rasterize_icon_size(in.shapes, in.bounds, in.options, images);
  if (!img) return fail(std::string(lookup_text(in.lang, TextKey::png_rasterize_failed)));
  auto png = encode_png(*img, in.lang);
  if (!png) return fail(png.error());
  return write_file(in.path, *png);
}

Status write_icon_ico(const IconExportInput& in, const ExportProgress& progress, RasterImages* images) {
  RasterImages local;
  RasterImages& pics = images ? *images : local;
  std::vector<RgbaImage> entries;
  std::uint32_t done = 0;
  for (std::uint32_t edge : kIcoSizes) {
    auto img = rasterize_icon_size(in.shapes, in.bounds, options_for_icon_size(in.options, edge), &pics);
    if (!img) return fail(tr_fmt(in.lang, TextKey::failed_to_rasterize_px_for, {std::to_string(edge)}));
    entries.push_back(std::move(*img));
    // Asked after every size, including the last, so a cancel at six of six still writes nothing.
    if (progress && !progress(++done, std::uint32_t(kIcoSizes.size())))
      return fail(std::string(lookup_text(in.lang, TextKey::cancelled_466)));
  }
  auto ico = encode_ico(entries, in.lang);
  if (!ico) return fail(tr_fmt(in.lang, TextKey::ico_encode_failed, {ico.error()}));
  return write_file(in.path, *ico);
}

Status write_icon_icns(const IconExportInput& in, const ExportProgress& progress, RasterImages* images) {
  RasterImages local;
  RasterImages& pics = images ? *images : local;
  // Finished PNGs by edge. The edges 32, 256 and 512 each serve two elements, so the second one
  // finds its PNG here.
  std::map<std::uint32_t, std::string> by_size;
  std::vector<IcnsPayload> elements;
  for (const IcnsElement& el : kIcnsElements) {
    auto it = by_size.find(el.edge);
    if (it == by_size.end()) {
      auto img = rasterize_icon_size(in.shapes, in.bounds, options_for_icon_size(in.options, el.edge), &pics);
      if (!img) return fail(tr_fmt(in.lang, TextKey::rasterize_px_failed, {std::to_string(el.edge)}));
      auto png = encode_png(*img, in.lang);
      if (!png) return fail(tr_fmt(in.lang, TextKey::icns_image_px, {std::to_string(el.edge), png.error()}));
      it = by_size.emplace(el.edge, std::move(*png)).first;
      // Counts distinct sizes, not elements. If kIcnsElements gains a new edge, kIcnsDistinctSizes
      // must grow with it or progress would pass its total.
      if (progress && !progress(std::uint32_t(by_size.size()), kIcnsDistinctSizes))
        return fail(std::string(lookup_text(in.lang, TextKey::cancelled_466)));
    }
    // Copies the PNG rather than moving it, because a later element may need the same entry.
    elements.push_back({el.type, it->second});
  }
  return write_file(in.path, encode_icns(elements));
}

}  // namespace wd::ink_slate
