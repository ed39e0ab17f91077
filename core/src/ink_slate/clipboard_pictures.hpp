#pragma once
// Pictures from the clipboard for a paste: the picture forms the clipboard offers (PNG first, then
// a bitmap, which may come without its file header), else clipboard text naming a picture file;
// and the pasted picture kept as a PNG file so the new image shape refers to a file.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ink_slate/paint_mesh.hpp"

namespace wd::ink_slate {

// Any supported picture format, by its content; none for failures and 0-pixel pictures.
std::optional<RgbaImage> decode_image_bytes(std::string_view bytes);
// A device-independent bitmap that starts with its info header (no file header).
std::optional<RgbaImage> decode_dib(std::string_view bytes);
// Clipboard bytes of a form: PNG as they are; bitmaps as a file, else as a bare DIB.
std::optional<RgbaImage> decode_clipboard_bytes(std::string_view bytes, std::string_view target);

// Clipboard text naming a picture file: trimmed, surrounding quotes dropped, a file:// URI read as
// its path; the file must exist and end in png, jpg, jpeg, gif, bmp or webp (any letter case).
std::optional<std::filesystem::path> clipboard_picture_path(std::string_view text);
std::optional<RgbaImage> read_clipboard_file_image(std::string_view text);

struct PastedPicture {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Writes the picture as "paste_<nanoseconds>_<counter>.png" into `folder` (made when missing).
std::optional<PastedPicture> save_pasted_image(const RgbaImage& image, const std::filesystem::path& folder);

// The whole paste (a job body): the clipboard's picture forms, then `clipboard_text` as a file
// path; the first picture found is saved into `folder`. None when the clipboard has no picture.
Result<std::optional<PastedPicture>> paste_clipboard_picture(const std::atomic<bool>& cancel,
                                                             const std::string& clipboard_text,
                                                             const std::filesystem::path& folder);

}  // namespace wd::ink_slate
