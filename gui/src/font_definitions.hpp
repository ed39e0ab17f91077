#pragma once
// Font definitions as plain data: the fonts by name and the families as ordered fallback lists.
// The atlas bakes them; fonts.hpp builds them from the system's fonts.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/font_files.hpp"

namespace wd::fonts {

// Size and placement adjustment of one font within its families.
struct FontTweak {
  float scale = 1.0f;             // relative to the family's size
  float y_offset_factor = 0.0f;   // vertical shift as a share of the size
  float y_offset = 0.0f;          // vertical shift in pixels
  bool operator==(const FontTweak&) const = default;
};

// One font: the file's bytes (shared: a file found by several lists is held once), the face
// inside a collection file, and the tweak.
struct FontData {
  std::span<const unsigned char> bytes;
  std::shared_ptr<const void> owner;  // keeps `bytes` alive; empty for built-in data
  std::uint32_t index = 0;
  FontTweak tweak;
  std::string source;  // the path it was read from, or "built-in"
};

// Family names. The proportional and monospace families are the two unnamed ones of the
// definitions; every other family is named.
inline constexpr std::string_view kProportional = "proportional";
inline constexpr std::string_view kMonospace = "monospace";

// Font names.
inline constexpr std::string_view kBuiltinText = "builtin_text";
inline constexpr std::string_view kBuiltinMono = "builtin_mono";
inline constexpr std::string_view kLucide = "lucide";
inline constexpr std::string_view kUnicodeSys = "unicode_sys";
inline constexpr std::string_view kSymbolSys = "symbol_sys";
inline constexpr std::string_view kEmojiSys = "emoji_sys";
inline constexpr std::string_view kCjk = "cjk";
inline constexpr std::string_view kCjkTw = "cjk_tw";
inline constexpr std::string_view kCjkJp = "cjk_jp";
inline constexpr std::string_view kCjkKr = "cjk_kr";
inline constexpr std::string_view kDevanagariSys = "devanagari_sys";
inline constexpr std::string_view kThaiSys = "thai_sys";
inline constexpr std::string_view kCueSans = "cue_sans";
inline constexpr std::string_view kCueCjk = "cue_cjk";
inline constexpr std::string_view kCueJp = "cue_jp";
inline constexpr std::string_view kCueKr = "cue_kr";

struct FontDefinitions {
  std::map<std::string, FontData, std::less<>> font_data;
  std::map<std::string, std::vector<std::string>, std::less<>> families;

  const std::vector<std::string>* family(std::string_view name) const {
    auto it = families.find(name);
    return it == families.end() ? nullptr : &it->second;
  }
  bool has_font(std::string_view name) const { return font_data.contains(name); }
};


// The font lists and whole-file reading live in core (export threads use them too).
using FontEntry = font_files::FontEntry;
using font_files::kWideUnicodeFonts;
using font_files::kSymbolFonts;
using font_files::kEmojiFonts;
using font_files::kSimplifiedChineseFonts;
using font_files::kTraditionalChineseFonts;
using font_files::kJapaneseFonts;
using font_files::kKoreanFonts;
using font_files::kDevanagariFonts;
using font_files::kThaiFonts;
using FileBytes = font_files::FileBytes;
using FileReader = font_files::FileReader;
using font_files::read_whole_file;

}  // namespace wd::fonts
