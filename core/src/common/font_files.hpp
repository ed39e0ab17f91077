#pragma once
// The system font files the program looks for, one ordered list per script (Windows, macOS and
// Linux places), and whole-file reading of font files. The window's font set and text drawn
// outside the window (subtitles, text turned into outlines on export threads) use the same lists.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wd::font_files {

// One entry of a font list: a path and the face index inside it.
struct FontEntry {
  std::string_view path;
  std::uint32_t index = 0;
};

extern const std::span<const FontEntry> kWideUnicodeFonts;
extern const std::span<const FontEntry> kSymbolFonts;
extern const std::span<const FontEntry> kEmojiFonts;
extern const std::span<const FontEntry> kSimplifiedChineseFonts;
extern const std::span<const FontEntry> kTraditionalChineseFonts;
extern const std::span<const FontEntry> kJapaneseFonts;
extern const std::span<const FontEntry> kKoreanFonts;
extern const std::span<const FontEntry> kDevanagariFonts;
extern const std::span<const FontEntry> kThaiFonts;

// Reads a whole file; none when it cannot be read whole. The bytes are shared so that one file
// found by several lists is kept once.
using FileBytes = std::shared_ptr<const std::vector<unsigned char>>;
using FileReader = std::function<FileBytes(const std::string& path)>;
FileBytes read_whole_file(const std::string& path);

// The bytes of one face of a font file and its index in the file.
struct RasterFont {
  FileBytes bytes;
  std::uint32_t index = 0;
  std::string source;  // the path, or the built-in font's name
};
// The first entry of the list whose file can be read.
std::optional<RasterFont> first_readable_font(std::span<const FontEntry> list, const FileReader& read = read_whole_file);
// The first readable file of the Latin, Simplified and Traditional Chinese, Japanese, Korean,
// Devanagari, Thai and symbol lists, in that order (lists without one add nothing).
std::vector<RasterFont> script_fallback_fonts(const FileReader& read = read_whole_file);

}  // namespace wd::font_files
