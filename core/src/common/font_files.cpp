/*
 * Holds ordered lists of well-known font paths, one list per script or purpose, and loads the
 * first file of a list that can be read. Paths for Windows, macOS and Linux stand together with no
 * platform switch: those of other systems fail to open and the search moves on.
 * script_fallback_fonts runs first_readable_font over the lists, and the file access goes through
 * a reader passed in by the caller, for which read_whole_file has a matching shape.
 */
#include "common/font_files.hpp"

#include <array>
#include <fstream>

namespace wd::font_files {

namespace {

// Order is preference: the first readable path wins and the rest are not tried. A new entry placed
// earlier therefore changes the font on every machine that has that file.
constexpr std::array kWideUnicode{
    FontEntry{R"(C:\Windows\Fonts\segoeui.ttf)"},
    FontEntry{R"(C:\Windows\Fonts\arial.ttf)"},
    FontEntry{R"(C:\Windows\Fonts\calibri.ttf)"},
    FontEntry{R"(C:\Windows\Fonts\cambria.ttc)"},
    FontEntry{"/System/Library/Fonts/Supplemental/Arial Unicode.ttf"},
    FontEntry{"/Library/Fonts/Arial Unicode.ttf"},
    FontEntry{"/System/Library/Fonts/Supplemental/Arial.ttf"},
    FontEntry{"/System/Library/Fonts/Helvetica.ttc"},
    FontEntry{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    FontEntry{"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"},
    FontEntry{"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
};
constexpr std::array kSymbols{
    FontEntry{R"(C:\Windows\Fonts\seguisym.ttf)"},
    FontEntry{"/System/Library/Fonts/Symbol.ttf"},
    FontEntry{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
};
// script_fallback_fonts does not use this list; a caller that wants emoji has to ask for it
// through kEmojiFonts.
constexpr std::array kEmoji{
    FontEntry{R"(C:\Windows\Fonts\seguiemj.ttf)"},
    FontEntry{"/System/Library/Fonts/Apple Color Emoji.ttc"},
    FontEntry{"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"},
    FontEntry{"/usr/share/fonts/truetype/noto/NotoEmoji-Regular.ttf"},
    FontEntry{"/usr/share/fonts/opentype/noto/NotoEmoji-Regular.ttf"},
};
constexpr std::array kSimplifiedChinese{
    FontEntry{R"(C:\Windows\Fonts\msyh.ttc)"},
    FontEntry{R"(C:\Windows\Fonts\simhei.ttf)"},
    FontEntry{R"(C:\Windows\Fonts\Deng.ttf)"},
    FontEntry{R"(C:\Windows\Fonts\simsun.ttc)"},
    FontEntry{"/System/Library/Fonts/PingFang.ttc"},
    FontEntry{"/System/Library/Fonts/STHeiti Light.ttc"},
    FontEntry{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"},
    FontEntry{"/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc"},
    FontEntry{"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"},
};
// A .ttc file holds several faces. The 1 picks another face of the PingFang file that the
// Simplified Chinese list opens with its default index, and it is handed on in RasterFont.
constexpr std::array kTraditionalChinese{
    FontEntry{R"(C:\Windows\Fonts\msjh.ttc)"},
    FontEntry{R"(C:\Windows\Fonts\mingliu.ttc)"},
    FontEntry{"/System/Library/Fonts/PingFang.ttc", 1},
    FontEntry{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"},
};
constexpr std::array kJapanese{
    FontEntry{R"(C:\Windows\Fonts\YuGothM.ttc)"},
    FontEntry{R"(C:\Windows\Fonts\meiryo.ttc)"},
    FontEntry{R"(C:\Windows\Fonts\msgothic.ttc)"},
    FontEntry{"/System/Library/Fonts/ヒラギノ角ゴシック W4.ttc"},
    FontEntry{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"},
};
// The CJK lists name some of the same Noto files, so on a system with only those, several scripts
// are served from one path.
constexpr std::array kKorean{
    FontEntry{R"(C:\Windows\Fonts\malgun.ttf)"},
    FontEntry{"/System/Library/Fonts/AppleSDGothicNeo.ttc"},
    FontEntry{"/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc"},
    FontEntry{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"},
};
// The same family can be installed as .ttc or .ttf and under different names, so each form has its
// own entry.
constexpr std::array kDevanagari{
    FontEntry{R"(C:\Windows\Fonts\Nirmala.ttc)"},
    FontEntry{R"(C:\Windows\Fonts\Nirmala.ttf)"},
    FontEntry{R"(C:\Windows\Fonts\nirmala.ttf)"},
    FontEntry{R"(C:\Windows\Fonts\NirmalaS.ttf)"},
    FontEntry{R"(C:\Windows\Fonts\mangal.ttf)"},
    FontEntry{"/System/Library/Fonts/Supplemental/Devanagari Sangam MN.ttc"},
    FontEntry{"/System/Library/Fonts/Supplemental/DevanagariSangamMN.ttc"},
    FontEntry{"/Library/Fonts/NotoSansDevanagari-Regular.ttf"},
    FontEntry{"/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"},
    FontEntry{"/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf"},
};
constexpr std::array kThai{
    FontEntry{R"(C:\Windows\Fonts\LeelawUI.ttf)"},
    FontEntry{R"(C:\Windows\Fonts\leelawad.ttf)"},
    FontEntry{"/System/Library/Fonts/Thonburi.ttc"},
    FontEntry{"/System/Library/Fonts/Supplemental/Thonburi.ttc"},
    FontEntry{"/Library/Fonts/NotoSansThai-Regular.ttf"},
    FontEntry{"/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf"},
    FontEntry{"/usr/share/fonts/opentype/tlwg/Loma.otf"},
    FontEntry{"/usr/share/fonts/truetype/tlwg/Loma.ttf"},
};

}  // namespace

// The spans give arrays of different lengths one type. They only point at the arrays, which have
// static storage, so they stay valid for the whole run.
const std::span<const FontEntry> kWideUnicodeFonts{kWideUnicode};
const std::span<const FontEntry> kSymbolFonts{kSymbols};
const std::span<const FontEntry> kEmojiFonts{kEmoji};
const std::span<const FontEntry> kSimplifiedChineseFonts{kSimplifiedChinese};
const std::span<const FontEntry> kTraditionalChineseFonts{kTraditionalChinese};
const std::span<const FontEntry> kJapaneseFonts{kJapanese};
const std::span<const FontEntry> kKoreanFonts{kKorean};
const std::span<const FontEntry> kDevanagariFonts{kDevanagari};
const std::span<const FontEntry> kThaiFonts{kThai};

// Opens positioned at the end so that tellg gives the size. Null stands for each failure: a file
// that cannot be opened, has no size or yields fewer bytes than expected.
FileBytes read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return nullptr;
  const std::streamoff size = in.tellg();
  // A file that reads as nothing is no font.
  if (size <= 0) return nullptr;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  // A short read sets the stream's fail state, so a file that shrank after it was measured is
  // rejected instead of being returned with zeros at its end.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return nullptr;
  // The vector is moved, so a font of many megabytes is not copied, and its constness lets several
  // holders share it.
  return std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
}

// Readable means only that the reader returned non-null; the bytes are not parsed, so a damaged
// font file still ends the search. The path and face index are returned with the bytes. An empty
// list, or one with no readable file, gives nullopt.
std::optional<RasterFont> first_readable_font(std::span<const FontEntry> list, const FileReader& read) {
  for (const auto& e : list) {
    std::string path(e.path);
    if (auto bytes = read(path)) return RasterFont{std::move(bytes), e.index, path};
  }
  return std::nullopt;
}

// Gives at most one font per list, in the order of the lists. A list with no readable file is
// skipped without a gap, so a position in the result does not identify a script, and the result
// may be empty. DejaVuSans is in both the wide and the symbol list, so one path can appear twice.
std::vector<RasterFont> script_fallback_fonts(const FileReader& read) {
  std::vector<RasterFont> out;
  for (auto list : {kWideUnicodeFonts, kSimplifiedChineseFonts, kTraditionalChineseFonts, kJapaneseFonts, kKoreanFonts,
                    kDevanagariFonts, kThaiFonts, kSymbolFonts})
    if (auto font = first_readable_font(list, read)) out.push_back(std::move(*font));
  return out;
}

}  // namespace wd::font_files
