#pragma once
// Icon files made from rasterised shapes: PNG encoding, the Windows icon (.ico) and Apple icon
// family (.icns) containers, and the export bodies that run as jobs (each file written whole,
// atomically: a failed export leaves no partial file).
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "i18n/texts.hpp"
#include "ink_slate/raster.hpp"

namespace wd::ink_slate {

// ---- encoders ----

// An 8-bit RGBA PNG of the image; a refusal is said in `lang`.
Result<std::string> encode_png(const RgbaImage& image, AppLocale lang = AppLocale::En);

// One icon directory: 32-bit BMP entries (with the transparency mask) below 256 pixels, PNG
// entries at 256. Entries must be square, 1 .. 256 pixels; a refusal is said in `lang`.
Result<std::string> encode_ico(std::span<const RgbaImage> images, AppLocale lang = AppLocale::En);

// An Apple icon family: every element a PNG payload under its four-character type.
struct IcnsElement {
  std::array<char, 4> type;
  std::uint32_t edge;
};
inline constexpr std::array<IcnsElement, 10> kIcnsElements{{
    {{'i', 'c', 'p', '4'}, 16},  {{'i', 'c', '1', '1'}, 32},  {{'i', 'c', 'p', '5'}, 32},
    {{'i', 'c', '1', '2'}, 64},  {{'i', 'c', '0', '7'}, 128}, {{'i', 'c', '1', '3'}, 256},
    {{'i', 'c', '0', '8'}, 256}, {{'i', 'c', '1', '4'}, 512}, {{'i', 'c', '0', '9'}, 512},
    {{'i', 'c', '1', '0'}, 1024},
}};
inline constexpr std::array<std::uint32_t, 6> kIcoSizes{16, 32, 48, 64, 128, 256};
// Distinct pixel sizes of the family (rendered once each).
inline constexpr std::uint32_t kIcnsDistinctSizes = 7;

struct IcnsPayload {
  std::array<char, 4> type;
  std::string png;
};
std::string encode_icns(std::span<const IcnsPayload> elements);

// ---- names ----

// The path with its extension replaced by `ext` unless it already is `ext` (compared exactly, or
// ignoring ASCII case when `ignore_case`); a path without an extension gets it.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view ext, bool ignore_case);
// The lower-cased extension without the dot ("" when none).
std::string lower_extension(const std::filesystem::path& path);
// "icon-{W}x{H}.png" / "icon-native-{W}x{H}.png" / "icon-{W}x{H}.svg" with the rounded frame size.
std::string icon_file_name(Vec2 frame_size, bool native, std::string_view ext);

// ---- export bodies ----

// What an export needs, copied from the design when it starts.
struct IconExportInput {
  std::vector<ShapeItem> shapes;
  Box bounds;
  IconRenderOptions options;
  std::filesystem::path path;
  AppLocale lang = AppLocale::En;  // the language the export's errors are said in
};

// Progress: sizes done of all; false from the callback stops the export (cancelled).
using ExportProgress = std::function<bool(std::uint32_t done, std::uint32_t total)>;

// The framed icon SVG. Errors are the writer's.
Status write_icon_svg(const IconExportInput& in);
// One PNG at the frame size (painted as rasterize_icon_size paints it). Errors, said in the input's
// language: a frame over kMaxRasterSide a side refused (nothing written), "PNG rasterize failed",
// the encoder's or writer's text.
Status write_icon_png(const IconExportInput& in, RasterImages* images = nullptr);
// The refusal of write_icon_png for a frame of `size` (over kMaxRasterSide a side), in `lang`;
// none when a PNG of that size can be made. Asked before the file dialog opens, too.
std::optional<std::string> png_frame_refusal(Vec2 size, AppLocale lang);
// favicon.ico with the six sizes 16..256; the file is written only when every entry is ready.
// Errors (in the input's language): "Failed to rasterize {}px for .ico", "ICO encode failed — {}",
// "Cancelled", the writer's.
Status write_icon_ico(const IconExportInput& in, const ExportProgress& progress = {}, RasterImages* images = nullptr);
// AppIcon.icns with ten elements from seven rasters. Errors (in the input's language): "rasterize
// {}px failed", "ICNS image {}px: {}", "Cancelled", the writer's.
Status write_icon_icns(const IconExportInput& in, const ExportProgress& progress = {}, RasterImages* images = nullptr);

}  // namespace wd::ink_slate
