// Font files for text drawn outside the toolkit: the subtitle families and the fallback chain,
// with a file reader that serves chosen paths only.
#include <gtest/gtest.h>

#include <set>

#include "fonts.hpp"

namespace wd::fonts {
namespace {

// Each served file holds its own path as its bytes, so a test can tell from the bytes which file
// was read. The counter, which must outlive the reader, goes up before the lookup, so refused
// paths count too.
FileReader serving(std::set<std::string> paths, int* calls = nullptr) {
  return [paths = std::move(paths), calls](const std::string& path) -> FileBytes {
    if (calls) ++*calls;
    if (!paths.count(path)) return nullptr;
    return std::make_shared<const std::vector<unsigned char>>(path.begin(), path.end());
  };
}

TEST(RasterFonts, CueFontTakesTheFirstReadableFileOfItsList) {
  // Serving entry 2 alone makes the loader pass over entries 0 and 1, so the list needs at least
  // three.
  ASSERT_GE(kWideUnicodeFonts.size(), 3u);
  const std::string third(kWideUnicodeFonts[2].path);
  auto font = load_cue_font("cue_sans", serving({third}));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->source, third);
  EXPECT_EQ(font->index, kWideUnicodeFonts[2].index);
  EXPECT_EQ(std::string(font->bytes->begin(), font->bytes->end()), third);

  int calls = 0;
  // The served path is readable, so only the family name can cause this failure. The next call's
  // reader has no counter and leaves the total alone.
  EXPECT_FALSE(load_cue_font("cue_sansx", serving({third}, &calls)));
  EXPECT_FALSE(load_cue_font("cue_sans", serving({})));
  EXPECT_EQ(calls, 0) << "an unknown family reads nothing";
  // Serving just the last entry shows the search runs to the end of the list.
  const std::string jp(kJapaneseFonts.back().path);
  ASSERT_TRUE(load_cue_font("cue_jp", serving({jp})));
}

TEST(RasterFonts, ChainIsBuiltInsThenOneFilePerScript) {
  // With every read refused, whatever comes back is built in.
  const auto builtin_only = build_raster_fonts(serving({}));
  ASSERT_FALSE(builtin_only.empty());
  std::set<std::string> names;
  for (const auto& f : builtin_only) {
    EXPECT_TRUE(names.insert(f.source).second) << "each font once: " << f.source;
    EXPECT_TRUE(f.bytes && !f.bytes->empty());
  }

  std::set<std::string> every;
  for (auto list : {kWideUnicodeFonts, kSimplifiedChineseFonts, kTraditionalChineseFonts, kJapaneseFonts, kKoreanFonts,
                    kDevanagariFonts, kThaiFonts, kSymbolFonts})
    for (const auto& e : list) every.insert(std::string(e.path));
  // With every path readable, each of the eight lists should add its first entry only.
  const auto all = build_raster_fonts(serving(every));
  ASSERT_EQ(all.size(), builtin_only.size() + 8);
  const std::span<const FontEntry> order[] = {kWideUnicodeFonts, kSimplifiedChineseFonts, kTraditionalChineseFonts,
                                              kJapaneseFonts,    kKoreanFonts,            kDevanagariFonts,
                                              kThaiFonts,        kSymbolFonts};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(all[builtin_only.size() + i].source, order[i][0].path) << i;
}

}  // namespace
}  // namespace wd::fonts
