/*
 * Turns what the clipboard holds into a PNG file on disk and reports its path and size. The
 * clipboard's own picture forms are tried first, then its text as the path of a picture file, and
 * the first one that decodes is saved. The decoding paths meet in decode_image_bytes; a bitmap
 * without a file header is first wrapped in one. Failures to decode come back as empty optionals
 * so that the next source can be tried, and only a failure to save becomes an error.
 */
#include "ink_slate/clipboard_pictures.hpp"

#include <atomic>
#include <algorithm>
#include <chrono>

#include "common/image_decode.hpp"
#include "common/store.hpp"
#include "ink_slate/icon_export.hpp"
#include "platform/clipboard_image.hpp"

namespace wd::ink_slate {

namespace {

// Reads four little-endian bytes; the caller must have checked that `at + 4` lies within the view.
// Going through uint8_t keeps bytes of 0x80 and above from being sign-extended.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t le16(std::string_view b, std::size_t at) {
  return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

std::string trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// An incomplete or malformed escape is copied literally: "a%20b" becomes "a b", while "100%" stays
// as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c | 32) >= 'a' && (c | 32) <= 'f' ? (c | 32) - 'a' + 10 : -1; };
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(char(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::atomic<std::uint64_t> g_paste_counter{1};

}  // namespace

std::optional<RgbaImage> decode_image_bytes(std::string_view bytes) {
  auto d = image::decode(bytes);
  if (!d || d->width <= 0 || d->height <= 0) return std::nullopt;
  RgbaImage out;
  out.width = std::uint32_t(d->width);
  out.height = std::uint32_t(d->height);
  out.pixels = std::move(d->pixels);
  return out;
}

// Builds a complete BMP file in memory by putting the 14-byte file header in front, then uses the
// ordinary decoder. The header's main job is the offset of the pixels, which has to be worked out
// from the info header, colour masks and palette.
std::optional<RgbaImage> decode_dib(std::string_view dib) {
  if (dib.size() < 40) return std::nullopt;
  const std::uint32_t header = le32(dib, 0);
  if (header < 40 || header > dib.size()) return std::nullopt;
  const std::uint16_t bits = le16(dib, 14);
  const std::uint32_t compression = le32(dib, 16);
  std::uint32_t colours = le32(dib, 32);
  // A palette size of 0 stands for the full palette of that depth, so 8 bits give 256 entries.
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  // Only the 40-byte header is followed by separate colour masks, three or four of 4 bytes each;
  // larger headers carry them inside.
  std::uint32_t masks = (header == 40 && (compression == 3 || compression == 6)) ? (compression == 6 ? 16 : 12) : 0;
  // For a 40-byte header with 8 bits and a full palette this is 14 + 40 + 0 + 1024 = 1078. The
  // 64-bit sum keeps a huge palette count from wrapping round and passing the check below.
  const std::uint64_t offset = 14ull + header + masks + std::uint64_t(colours) * 4;
  if (offset > 14ull + dib.size()) return std::nullopt;
  std::string body(dib);
  // Top-down bitmaps (negative height) are turned bottom-up, the order every reader takes.
  const auto height = std::int32_t(le32(dib, 8));
  const std::uint32_t width = le32(dib, 4);
  if (height < 0 && (compression == 0 || compression == 3 || compression == 6) && width > 0 && width < (1u << 20)) {
    // Negated in 64 bits because the lowest 32-bit height has no positive 32-bit counterpart.
    const std::uint64_t rows = std::uint64_t(-std::int64_t(height));
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, which take 12 bytes.
    const std::uint64_t row = ((std::uint64_t(bits) * width + 31) / 32) * 4;
    const std::uint64_t start = offset - 14;
    if (start + row * rows > body.size()) return std::nullopt;
    // Swaps rows from both ends towards the middle; with an odd count the middle row stays where
    // it is.
    for (std::uint64_t r = 0; r < rows / 2; ++r)
      std::swap_ranges(body.begin() + long(start + r * row), body.begin() + long(start + (r + 1) * row),
                       body.begin() + long(start + (rows - 1 - r) * row));
    const auto up = std::uint32_t(rows);
    // The stored height must become positive along with the swap, or the decoder would turn the
    // picture over again.
    for (int k = 0; k < 4; ++k) body[8 + std::size_t(k)] = char((up >> (8 * k)) & 0xFF);
  }
  std::string file = "BM";
  auto put32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) file.push_back(char((v >> (8 * k)) & 0xFF));
  };
  put32(std::uint32_t(14 + body.size()));
  put32(0);
  put32(std::uint32_t(offset));
  file.append(body);
  return decode_image_bytes(file);
}

std::optional<RgbaImage> decode_clipboard_bytes(std::string_view bytes, std::string_view target) {
  if (target == "image/bmp" || target == "image/x-bmp") {
    // Some sources offer a whole BMP file and others only the DIB, so the bytes are tried as a
    // file before a header is added.
    if (auto img = decode_image_bytes(bytes)) return img;
    return decode_dib(bytes);
  }
  return decode_image_bytes(bytes);
}

// Accepts what a file manager or a "copy as path" command puts on the clipboard. Text that is not
// a usable path simply gives none, so ordinary copied text can be passed in.
std::optional<std::filesystem::path> clipboard_picture_path(std::string_view text) {
  std::string t = trim_ws(text);
  if (auto nl = t.find('\n'); nl != std::string::npos) t = trim_ws(t.substr(0, nl));  // first of several files
  while (!t.empty() && t.front() == '"') t.erase(0, 1);
  while (!t.empty() && t.back() == '"') t.pop_back();
  if (t.rfind("file://", 0) == 0) {
    t = percent_decode(t.substr(7));
    if (!t.empty() && t.front() != '/') {  // file://host/path: only the local host
      auto slash = t.find('/');
      if (slash == std::string::npos || t.substr(0, slash) != "localhost") return std::nullopt;
      t = t.substr(slash);
    }
  }
  if (t.empty()) return std::nullopt;
  std::filesystem::path p(t);
  std::error_code ec;
  // The overload with an error code reports false on a failure instead of throwing, which matters
  // because the text may be anything.
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  const std::string ext = lower_extension(p);
  for (const char* ok : {"png", "jpg", "jpeg", "gif", "bmp", "webp"})
    if (ext == ok) return p;
  return std::nullopt;
}

std::optional<RgbaImage> read_clipboard_file_image(std::string_view text) {
  auto p = clipboard_picture_path(text);
  if (!p) return std::nullopt;
  auto bytes = store::read_file(*p);
  if (!bytes) return std::nullopt;
  return decode_image_bytes(*bytes);
}

// Refuses an empty picture or a pixel buffer shorter than four bytes per pixel before touching the
// disk.
std::optional<PastedPicture> save_pasted_image(const RgbaImage& img, const std::filesystem::path& folder) {
  if (img.width == 0 || img.height == 0 || img.pixels.size() < std::size_t(img.width) * img.height * 4)
    return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The counter keeps names apart when two pastes read the same clock value; a clock before the
  // epoch counts as 0.
  const std::string name =
      "paste_" + std::to_string(ns > 0 ? ns : 0) + "_" + std::to_string(g_paste_counter.fetch_add(1)) + ".png";
  auto png = encode_png(img);
  if (!png) return std::nullopt;
  const auto path = folder / name;
  if (!store::write_atomic(path, *png, store::WriteOptions{.owner_only = false})) return std::nullopt;
  return PastedPicture{path.string(), img.width, img.height};
}

// An empty optional inside a successful result means there was nothing to paste, while a picture
// that could not be written is an error. `cancel` is handed to the clipboard reads only.
Result<std::optional<PastedPicture>> paste_clipboard_picture(const std::atomic<bool>& cancel,
                                                             const std::string& clipboard_text,
                                                             const std::filesystem::path& folder) {
  std::optional<RgbaImage> img;
  // Each offered form in turn; one that does not decode (or holds 0 pixels) gives way to the next.
  for (const char* target : {"image/png", "image/bmp"}) {
    // One form is requested at a time, so a PNG that fails to decode still leaves the bitmap to be
    // tried.
    auto got = platform::read_clipboard_picture(cancel, {target});
    if (got && *got) img = decode_clipboard_bytes((*got)->bytes, (*got)->target);
    if (img) break;
  }
  if (!img) img = read_clipboard_file_image(clipboard_text);
  if (!img) return std::optional<PastedPicture>();
  auto saved = save_pasted_image(*img, folder);
  if (!saved) return fail("Could not save the pasted picture");
  return std::optional<PastedPicture>(std::move(*saved));
}

}  // namespace wd::ink_slate
