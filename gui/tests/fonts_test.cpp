#include "fonts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <thread>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "font_atlas.hpp"
#include "glyph_ranges.hpp"
#include "i18n/texts.hpp"
#include "style.hpp"
#include "support/gui_harness.hpp"
#include "support/wait.hpp"

namespace wd::fonts {
namespace {

using Names = std::vector<std::string>;

// A file system of font files by path; every read is counted.
struct FakeFiles {
  std::map<std::string, int> reads;
  std::map<std::string, FileBytes> files;

  void add(std::string_view path) {
    files[std::string(path)] = std::make_shared<const std::vector<unsigned char>>(
        std::vector<unsigned char>(path.begin(), path.end()));
  }
  FileReader reader() {
    return [this](const std::string& path) -> FileBytes {
      ++reads[path];
      auto it = files.find(path);
      return it == files.end() ? nullptr : it->second;
    };
  }
};

// A glyph the atlas was baked with, not a stand-in for a character it lacks.
bool baked_glyph(const ImFont* font, ImWchar c) {
  const ImFontGlyph* g = font->FindGlyphNoFallback(c);
  return g && !is_stand_in(font->ContainerAtlas, *g);
}

constexpr std::string_view kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::string_view kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr std::string_view kColorEmoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
constexpr std::string_view kDevanagari = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
constexpr std::string_view kThai = "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf";

TEST(FontDefinitions, WithNoSystemFontTheFamiliesAreTheDefaultsPlusTheIconFont) {
  FakeFiles files;
  FontDefinitions defs = build_font_definitions(files.reader());
  EXPECT_EQ(*defs.family(kProportional), Names({"builtin_text"}));
  EXPECT_EQ(*defs.family(kMonospace), Names({"builtin_mono", "builtin_text"}));
  EXPECT_EQ(*defs.family(kLucide), Names({"lucide"}));
  for (std::string_view cue : {kCueSans, kCueCjk, kCueJp, kCueKr}) {
    EXPECT_EQ(defs.family(cue), nullptr) << cue;
  }
  EXPECT_EQ(defs.font_data.size(), 3u);
  EXPECT_EQ(defs.font_data.at("lucide").bytes.size(), 902460u);
}

TEST(FontDefinitions, OnlySymbolsAndEmojiFoundGoRightAfterTheBuiltInFont) {
  FakeFiles files;
  files.add(R"(C:\Windows\Fonts\seguisym.ttf)");
  files.add(R"(C:\Windows\Fonts\seguiemj.ttf)");
  FontDefinitions defs = build_font_definitions(files.reader());
  EXPECT_EQ(*defs.family(kProportional), Names({"builtin_text", "symbol_sys", "emoji_sys"}));
  EXPECT_EQ(*defs.family(kMonospace), Names({"builtin_mono", "builtin_text", "symbol_sys", "emoji_sys"}));
  EXPECT_EQ(defs.font_data.at("emoji_sys").tweak, (FontTweak{0.9f, 0.0f, 0.0f}));
  EXPECT_EQ(defs.font_data.at("symbol_sys").tweak, FontTweak{});
}

TEST(FontDefinitions, EmojiWithoutSymbolsTakesPositionTwo) {
  FakeFiles files;
  files.add(kColorEmoji);
  files.add("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");  // wide Unicode only
  FontDefinitions defs = build_font_definitions(files.reader());
  EXPECT_EQ(*defs.family(kProportional), Names({"builtin_text", "unicode_sys", "emoji_sys"}));
  EXPECT_EQ(*defs.family(kMonospace), Names({"builtin_mono", "unicode_sys", "emoji_sys", "builtin_text"}));
}

TEST(FontDefinitions, DebianFontsGiveTheFullFamiliesAndReadEachFileOnce) {
  FakeFiles files;
  for (std::string_view path : {kDejaVu, kNotoCjk, kColorEmoji, kDevanagari, kThai}) files.add(path);
  FontDefinitions defs = build_font_definitions(files.reader());

  EXPECT_EQ(*defs.family(kProportional),
            Names({"builtin_text", "unicode_sys", "symbol_sys", "emoji_sys", "cjk", "cjk_tw", "cjk_jp",
                   "cjk_kr", "devanagari_sys", "thai_sys"}));
  EXPECT_EQ(*defs.family(kMonospace),
            Names({"builtin_mono", "unicode_sys", "symbol_sys", "emoji_sys", "builtin_text", "cjk",
                   "cjk_tw", "cjk_jp", "cjk_kr", "devanagari_sys", "thai_sys"}));
  const Names fallbacks{"unicode_sys", "cjk", "cjk_tw", "cjk_jp", "cjk_kr", "devanagari_sys", "thai_sys", "symbol_sys"};
  for (std::string_view cue : {kCueSans, kCueCjk, kCueJp, kCueKr}) {
    Names expected{std::string(cue)};
    expected.insert(expected.end(), fallbacks.begin(), fallbacks.end());
    EXPECT_EQ(*defs.family(cue), expected) << cue;
  }
  EXPECT_EQ(defs.font_data.at("unicode_sys").source, kDejaVu);
  EXPECT_EQ(defs.font_data.at("symbol_sys").source, kDejaVu);
  EXPECT_EQ(defs.font_data.at("cjk_kr").source, kNotoCjk);
  EXPECT_EQ(defs.font_data.at("cue_kr").source, kNotoCjk);
  EXPECT_EQ(defs.font_data.at("thai_sys").source, kThai);
  // Eight fonts come from the CJK collection, which is read (and held) once.
  for (const auto& [path, count] : files.reads) EXPECT_EQ(count, 1) << path;
  EXPECT_EQ(defs.font_data.at("cjk").bytes.data(), defs.font_data.at("cue_jp").bytes.data());
}

TEST(FontDefinitions, TraditionalChineseUsesFaceOneOfPingFangOnly) {
  FakeFiles files;
  files.add("/System/Library/Fonts/PingFang.ttc");
  FontDefinitions defs = build_font_definitions(files.reader());
  EXPECT_EQ(defs.font_data.at("cjk").index, 0u);
  EXPECT_EQ(defs.font_data.at("cjk_tw").index, 1u);
  EXPECT_EQ(defs.font_data.at("cue_cjk").index, 0u);

  for (auto list : {kWideUnicodeFonts, kSymbolFonts, kEmojiFonts, kSimplifiedChineseFonts,
                    kTraditionalChineseFonts, kJapaneseFonts, kKoreanFonts, kDevanagariFonts}) {
    for (const FontEntry& entry : list) {
      const bool marked = list.data() == kTraditionalChineseFonts.data() &&
                          entry.path == "/System/Library/Fonts/PingFang.ttc";
      EXPECT_EQ(entry.index, marked ? 1u : 0u) << entry.path;
    }
  }
}

TEST(FontDefinitions, LoadFirstFontSkipsUnreadableEntries) {
  FakeFiles files;
  files.add("/b.ttf");
  files.add("/c.ttf");
  const FontEntry list[] = {{"/a.ttf"}, {"/b.ttf", 2}, {"/c.ttf"}};
  std::optional<FontData> font = load_first_font(list, files.reader());
  ASSERT_TRUE(font);
  EXPECT_EQ(font->source, "/b.ttf");
  EXPECT_EQ(font->index, 2u);
  EXPECT_EQ(font->tweak, FontTweak{});
  EXPECT_EQ(files.reads.count("/c.ttf"), 0u);
  const FontEntry none[] = {{"/a.ttf"}, {"/z.ttf"}};
  EXPECT_FALSE(load_first_font(none, files.reader()));
}

TEST(FontDefinitions, ReadWholeFileRefusesMissingAndEmptyFiles) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "workdeck_fonts_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "empty.ttf").close();
  std::ofstream(dir / "four.ttf", std::ios::binary) << "abcd";
  EXPECT_EQ(read_whole_file((dir / "missing.ttf").string()), nullptr);
  EXPECT_EQ(read_whole_file((dir / "empty.ttf").string()), nullptr);
  FileBytes four = read_whole_file((dir / "four.ttf").string());
  ASSERT_TRUE(four);
  EXPECT_EQ(std::string(four->begin(), four->end()), "abcd");
  std::filesystem::remove_all(dir);
}

TEST(FontDefinitions, InsertFallbackAtClampsAndNeverDuplicates) {
  FontDefinitions defs = default_font_definitions();
  insert_fallback_at(defs, "x", 10);  // beyond the end: appended
  EXPECT_EQ(*defs.family(kProportional), Names({"builtin_text", "x"}));
  EXPECT_EQ(*defs.family(kMonospace), Names({"builtin_mono", "builtin_text", "x"}));
  insert_fallback_at(defs, "x", 0);  // already there: left alone
  EXPECT_EQ(*defs.family(kProportional), Names({"builtin_text", "x"}));
  insert_fallback_at(defs, "y", 0);
  EXPECT_EQ(*defs.family(kProportional), Names({"y", "builtin_text", "x"}));

  FontDefinitions empty;  // families that do not exist yet start empty
  insert_fallback_at(empty, "z", 3);
  add_fallback_family(empty, "z");
  add_fallback_family(empty, "w");
  EXPECT_EQ(*empty.family(kProportional), Names({"z", "w"}));
  EXPECT_EQ(*empty.family(kMonospace), Names({"z", "w"}));
}

TEST(FontDefinitions, NamedFamilyListsOnlyExistingFallbacksAndNeverEmoji) {
  FontDefinitions defs = default_font_definitions();
  defs.font_data["emoji_sys"] = FontData{};
  defs.font_data["symbol_sys"] = FontData{};
  defs.font_data["cjk_jp"] = FontData{};
  add_named_family(defs, "cue_sans", FontData{});
  EXPECT_EQ(*defs.family("cue_sans"), Names({"cue_sans", "cjk_jp", "symbol_sys"}));
  // A second call replaces the family and its data.
  FontData replacement;
  replacement.source = "second";
  add_named_family(defs, "cue_sans", replacement);
  EXPECT_EQ(defs.font_data.at("cue_sans").source, "second");
  EXPECT_EQ(defs.family("cue_sans")->size(), 3u);
}

TEST(KeycapEmoji, Normalises) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"1\uFE0F\u20E3", "\u2460"},
      {"#\u20E3", "\uFF03"},
      {"*\uFE0F\u20E3", "\uFF0A"},
      {"0\u20E3 9\u20E3", "\u24EA \u2468"},
      {"5\uFE0F", "5\uFE0F"},                  // no keycap: unchanged
      {"a\uFE0Fb 7", "a\uFE0Fb 7"},            // no U+20E3 anywhere: unchanged
      {"12\u20E3", "1\u2461"},
      {"\u20E3x\uFE0F\u20E3", "\u20E3x\uFE0F\u20E3"},  // stray marks are copied
      {"5\uFE0F\uFE0F\u20E3", "5\uFE0F\uFE0F\u20E3"},  // only one selector may sit between
      {"x\u20E3#", "x\u20E3#"},
      {"9\uFE0F", "9\uFE0F"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_keycap_emoji(c.input), c.expected) << c.input;
}

// The real system: the fonts of this machine baked into the harness's atlas.
TEST(FontAtlas, BakesTextTableCharactersAndLucideIcons) {
  test::GuiHarness h;
  ImFontAtlas* atlas = h.io().Fonts;
  ASSERT_TRUE(atlas->IsBuilt());
  EXPECT_EQ(baked_sizes(atlas, kProportional), (std::vector<float>{12.5f, 14.0f}));
  EXPECT_EQ(baked_sizes(atlas, kLucide), (std::vector<float>{14.0f, 18.0f}));
  EXPECT_EQ(family_font(atlas, kProportional, 14.0f)->FontSize, 14.0f);
  EXPECT_EQ(family_font(atlas, kProportional, 11.5f)->FontSize, 12.5f);  // nearest
  EXPECT_EQ(family_font(atlas, "no_such_family", 14.0f), nullptr);

  // Every code point of the pinned icon font's table is reachable through the "lucide" family.
  std::ifstream in(WORKDECK_LUCIDE_CODEPOINTS);
  ASSERT_TRUE(in) << WORKDECK_LUCIDE_CODEPOINTS;
  const nlohmann::json codepoints = nlohmann::json::parse(in);
  ImFont* icons = family_font(atlas, kLucide, 18.0f);
  int found = 0;
  for (const auto& [name, cp] : codepoints.items()) {
    if (icons->FindGlyphNoFallback(static_cast<ImWchar>(cp.get<int>()))) ++found;
  }
  EXPECT_GE(found, 1800) << "of " << codepoints.size();

  ImFont* body = family_font(atlas, kProportional, 14.0f);
  for (ImWchar c : {ImWchar('A'), ImWchar(0x00E9), ImWchar(0x2192), ImWchar(0x2014)}) {
    EXPECT_TRUE(baked_glyph(body, c)) << std::hex << c;
  }
  // The text table's own characters (the language names) are all baked.
  if (std::filesystem::exists(kNotoCjk) && std::filesystem::exists(kDevanagari)) {
    for (ImWchar c : {ImWchar(0x7B80), ImWchar(0x9AD4), ImWchar(0x672C), ImWchar(0xD55C), ImWchar(0x0939)}) {
      EXPECT_TRUE(baked_glyph(body, c)) << std::hex << c;
      EXPECT_TRUE(ranges_contain(text_glyph_ranges(), c));
    }
  } else {
    GTEST_SKIP() << "fonts-noto-core / fonts-noto-cjk not installed";
  }
  // Thai a user types or a document holds, from the installed Thai font: letters, vowels, tone
  // marks and digits.
  if (std::filesystem::exists(kThai)) {
    for (ImWchar c : {ImWchar(0x0E01), ImWchar(0x0E32), ImWchar(0x0E48), ImWchar(0x0E51)}) {
      EXPECT_TRUE(baked_glyph(body, c)) << std::hex << c;
      EXPECT_TRUE(ranges_contain(text_glyph_ranges(), c));
    }
  }
}

// Every character of the ten languages' texts that the text families hold with ink comes out with
// ink at every size the interface draws text at, wherever the glyph lands across a pixel: a
// stroke thinner than a pixel once scaled (the "一" of "运行一次" at the button size) never falls
// between the pixel centres. Drawing is followed as the toolkit lays out a glyph (the line's
// origin on a whole pixel, the advance fractional) and as the renderer fills it (pixel centres
// inside the quad, the atlas sampled between texels).
TEST(FontAtlas, EveryCharacterOfTheTextsHasInkAtEverySizeUsed) {
  // The program's atlas: the planned sizes, then the sizes it bakes for text drawn far from them.
  const FontDefinitions defs = build_font_definitions();
  std::optional<AtlasImage> image = bake_atlas_image(defs, default_bake_plan());
  ASSERT_TRUE(image);
  ImFontAtlas own;
  ImFontAtlas* atlas = &own;
  ASSERT_TRUE(install_atlas_image(*image, atlas));
  // The sizes text is drawn at, from the smallest label to the largest title.
  std::vector<float> sizes;
  for (float s = 9.0f; s <= 24.0f; s += 0.5f) sizes.push_back(s);
  for (float size : sizes)
    for (std::string_view family : {kProportional, kMonospace}) (void)family_font(atlas, family, size);
  if (const auto wanted = take_wanted_sizes(atlas); !wanted.empty()) {
    std::optional<AtlasImage> sized = add_sizes_to_image(*image, defs, wanted);
    ASSERT_TRUE(sized);
    ASSERT_TRUE(install_atlas_image(*sized, atlas));
  }
  ASSERT_TRUE(atlas->TexPixelsAlpha8);
  const int tw = atlas->TexWidth, th = atlas->TexHeight;
  auto texel = [&](int x, int y) -> float {
    if (x < 0 || y < 0 || x >= tw || y >= th) return 0.0f;
    return atlas->TexPixelsAlpha8[static_cast<std::size_t>(y) * static_cast<std::size_t>(tw) + static_cast<std::size_t>(x)];
  };
  auto sample = [&](float u, float v) {  // bilinear, as the renderer samples the atlas
    const float x = u * static_cast<float>(tw) - 0.5f, y = v * static_cast<float>(th) - 0.5f;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    return (texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx) * (1 - fy) +
           (texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx) * fy;
  };
  std::vector<bool> in_texts(0x10000, false);
  for (int lang = 0; lang < kLocaleCount; ++lang)
    for (TextKey key : kAllTextKeys) {
      const std::string_view text = lookup_text(static_cast<AppLocale>(lang), key);
      std::size_t pos = 0;
      while (pos < text.size()) {
        const char32_t c = utf8_next(text, pos);
        if (c > 0x20 && c < 0x10000) in_texts[c] = true;
      }
    }
  std::vector<std::string> blank;
  std::size_t checked = 0;
  for (std::string_view family : {kProportional, kMonospace}) {
    for (float size : sizes) {
      const ImFont* font = family_font(atlas, family, size);
      ASSERT_TRUE(font) << family;
      const float scale = size / font->FontSize;
      for (unsigned c = 0x21; c < 0x10000; ++c) {
        if (!in_texts[c]) continue;
        const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
        if (!g || !g->Visible || is_stand_in(atlas, *g)) continue;
        // The glyph's ink in the atlas.
        float ink = 0;
        for (int y = static_cast<int>(g->V0 * th); y < static_cast<int>(std::ceil(g->V1 * th)); ++y)
          for (int x = static_cast<int>(g->U0 * tw); x < static_cast<int>(std::ceil(g->U1 * tw)); ++x)
            ink = std::max(ink, texel(x, y));
        if (ink == 0) continue;
        ++checked;
        for (float offset : {0.0f, 0.25f, 0.5f, 0.75f}) {
          const float x1 = offset + g->X0 * scale, x2 = offset + g->X1 * scale;
          const float y1 = g->Y0 * scale, y2 = g->Y1 * scale;
          float drawn = 0;
          for (float py = std::floor(y1) + 0.5f; py < y2; py += 1.0f) {
            if (py < y1) continue;
            for (float px = std::floor(x1) + 0.5f; px < x2; px += 1.0f) {
              if (px < x1) continue;
              const float u = g->U0 + (px - x1) / (x2 - x1) * (g->U1 - g->U0);
              const float v = g->V0 + (py - y1) / (y2 - y1) * (g->V1 - g->V0);
              drawn = std::max(drawn, sample(u, v));
            }
          }
          if (drawn < 0.25f * ink && blank.size() < 20) {
            std::string utf8;
            utf8_append(utf8, c);
            char code[16];
            std::snprintf(code, sizeof code, " U+%04X ", c);
            blank.push_back(utf8 + code + std::string(family) + " at " + std::to_string(size) +
                            " px, offset " + std::to_string(offset));
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 1000u) << "the texts' characters were not baked";
  EXPECT_TRUE(blank.empty()) << "drawn blank: " << ::testing::PrintToString(blank);
}

TEST(FontAtlas, LeavesOutFontsTheBuilderCannotDraw) {
  if (!std::filesystem::exists(kColorEmoji)) GTEST_SKIP() << "fonts-noto-color-emoji not installed";
  FontDefinitions defs = build_font_definitions();
  ASSERT_TRUE(defs.has_font(kEmojiSys));
  EXPECT_FALSE(font_is_scalable(defs.font_data.at(std::string(kEmojiSys))));
  EXPECT_TRUE(font_is_scalable(defs.font_data.at(std::string(kLucide))));

  ImFontAtlas atlas;
  ASSERT_TRUE(bake_font_atlas(defs, &atlas, default_bake_plan()));
  const Names members = baked_members(&atlas, kProportional);
  EXPECT_EQ(std::count(members.begin(), members.end(), "emoji_sys"), 0);
  EXPECT_EQ(members.front(), "builtin_text");
  // Fonts repeating a face already merged add nothing and are skipped.
  EXPECT_EQ(std::count(members.begin(), members.end(), "cjk_tw"), 0);
}

TEST(FontDefinitions, ABitmapOnlyEmojiFontIsListedButNotRead) {
  FakeFiles files;
  files.add(kDejaVu);
  files.add(kColorEmoji);
  FontDefinitions defs = build_font_definitions(
      files.reader(), [](const std::string& path, std::uint32_t) { return path == kColorEmoji; });
  ASSERT_TRUE(defs.has_font(kEmojiSys));
  EXPECT_TRUE(defs.font_data.at(std::string(kEmojiSys)).bytes.empty());
  EXPECT_EQ(defs.font_data.at(std::string(kEmojiSys)).source, kColorEmoji);
  EXPECT_EQ(files.reads.count(std::string(kColorEmoji)), 0u);
  EXPECT_EQ(*defs.family(kProportional), Names({"builtin_text", "unicode_sys", "symbol_sys", "emoji_sys"}));
  // The real files: the colour emoji font has no outlines, DejaVu has.
  if (std::filesystem::exists(kColorEmoji)) {
    EXPECT_TRUE(bitmap_only_font_file(std::string(kColorEmoji), 0));
  }
  EXPECT_FALSE(bitmap_only_font_file(std::string(kDejaVu), 0));
  EXPECT_FALSE(bitmap_only_font_file("/no/such/font.ttf", 0));
}

// The system's fonts mapped give the definitions reading them gives, byte for byte.
TEST(FontDefinitions, MappedFilesGiveTheDefinitionsReadFilesGive) {
  const FontDefinitions read = build_font_definitions(read_whole_file, &bitmap_only_font_file);
  const FontDefinitions mapped = map_font_definitions(&bitmap_only_font_file);
  EXPECT_EQ(mapped.families, read.families);
  ASSERT_EQ(mapped.font_data.size(), read.font_data.size());
  for (const auto& [name, data] : read.font_data) {
    auto it = mapped.font_data.find(name);
    ASSERT_NE(it, mapped.font_data.end()) << name;
    EXPECT_EQ(it->second.source, data.source) << name;
    EXPECT_EQ(it->second.index, data.index) << name;
    EXPECT_EQ(it->second.tweak, data.tweak) << name;
    ASSERT_EQ(it->second.bytes.size(), data.bytes.size()) << name;
    EXPECT_TRUE(std::equal(data.bytes.begin(), data.bytes.end(), it->second.bytes.begin())) << name;
  }
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core not installed";
  EXPECT_TRUE(mapped.has_font(kUnicodeSys));
}

// A private cache folder per test.
class AtlasCache : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/workdeck-atlas-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::filesystem::path dir_;
};

// Everything a frame reads from an atlas: texture bytes, fonts and every glyph lookup.
void expect_same_atlas(ImFontAtlas& a, ImFontAtlas& b) {
  ASSERT_EQ(a.TexWidth, b.TexWidth);
  ASSERT_EQ(a.TexHeight, b.TexHeight);
  ASSERT_NE(a.TexPixelsAlpha8, nullptr);
  ASSERT_NE(b.TexPixelsAlpha8, nullptr);
  EXPECT_EQ(std::memcmp(a.TexPixelsAlpha8, b.TexPixelsAlpha8, static_cast<std::size_t>(a.TexWidth) * a.TexHeight), 0);
  EXPECT_EQ(a.TexUvWhitePixel.x, b.TexUvWhitePixel.x);
  EXPECT_EQ(a.TexUvWhitePixel.y, b.TexUvWhitePixel.y);
  EXPECT_EQ(std::memcmp(a.TexUvLines, b.TexUvLines, sizeof a.TexUvLines), 0);
  ASSERT_EQ(a.Fonts.Size, b.Fonts.Size);
  for (int i = 0; i < a.Fonts.Size; ++i) {
    const ImFont& fa = *a.Fonts[i];
    const ImFont& fb = *b.Fonts[i];
    EXPECT_EQ(fa.FontSize, fb.FontSize);
    EXPECT_EQ(fa.Ascent, fb.Ascent);
    EXPECT_EQ(fa.Descent, fb.Descent);
    EXPECT_EQ(fa.FallbackChar, fb.FallbackChar);
    EXPECT_EQ(fa.EllipsisChar, fb.EllipsisChar);
    ASSERT_EQ(fa.Glyphs.Size, fb.Glyphs.Size);
    int differing = 0;
    for (unsigned c = 0; c < 0x10000; ++c) {
      const ImFontGlyph* ga = fa.FindGlyph(static_cast<ImWchar>(c));
      const ImFontGlyph* gb = fb.FindGlyph(static_cast<ImWchar>(c));
      if ((ga == nullptr) != (gb == nullptr) || (ga && std::memcmp(ga, gb, sizeof *ga) != 0) ||
          fa.GetCharAdvance(static_cast<ImWchar>(c)) != fb.GetCharAdvance(static_cast<ImWchar>(c)))
        ++differing;
    }
    EXPECT_EQ(differing, 0) << "font " << i;
  }
  for (std::string_view family : {kProportional, kMonospace, kLucide}) {
    EXPECT_EQ(baked_sizes(&a, family), baked_sizes(&b, family)) << family;
    EXPECT_EQ(baked_members(&a, family), baked_members(&b, family)) << family;
  }
}

TEST_F(AtlasCache, AStartFromTheCacheGivesTheSameAtlasAsABake) {
  const BakePlan plan = bake_plan_for(AppLocale::En);
  std::optional<LoadedAtlas> cold = load_or_bake_atlas(plan, dir_);
  ASSERT_TRUE(cold);
  EXPECT_FALSE(cold->from_cache);
  EXPECT_EQ(cold->cache_error, "");
  ASSERT_TRUE(std::filesystem::exists(atlas_cache_file(dir_, plan)));
  std::optional<LoadedAtlas> warm = load_or_bake_atlas(plan, dir_);
  ASSERT_TRUE(warm);
  EXPECT_TRUE(warm->from_cache);

  ImFontAtlas baked, cached, direct;
  ASSERT_TRUE(install_atlas_image(cold->image, &baked));
  ASSERT_TRUE(install_atlas_image(warm->image, &cached));
  expect_same_atlas(baked, cached);
  // The parallel bake equals one made in turn through the old entry point.
  ASSERT_TRUE(bake_font_atlas(build_font_definitions(), &direct, plan));
  expect_same_atlas(baked, direct);
  ImFont* body = family_font(&cached, kProportional, 14.0f);
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(baked_glyph(body, 'A'));
  EXPECT_GT(family_font(&cached, kLucide, 18.0f)->Glyphs.Size, 1800);
}

TEST_F(AtlasCache, ADamagedCacheIsIgnoredAndRewritten) {
  const BakePlan plan = bake_plan_for(AppLocale::De);
  ASSERT_TRUE(load_or_bake_atlas(plan, dir_));
  const std::filesystem::path file = atlas_cache_file(dir_, plan);
  const std::string good = file_bytes(file);
  ASSERT_GT(good.size(), 1000u);
  std::string flipped = good;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  const std::string damages[] = {flipped, good.substr(0, good.size() / 3), good.substr(0, 20), wrong_magic, ""};
  for (const std::string& damaged : damages) {
    write_bytes(file, damaged);
    std::optional<LoadedAtlas> loaded = load_or_bake_atlas(plan, dir_);
    ASSERT_TRUE(loaded) << damaged.size();
    EXPECT_FALSE(loaded->from_cache) << damaged.size();
    EXPECT_EQ(file_bytes(file), good) << "rewritten whole";
    EXPECT_FALSE(decode_atlas_image(damaged, atlas_cache_key(plan)).has_value());
  }
  EXPECT_TRUE(load_or_bake_atlas(plan, dir_)->from_cache);
  // What is not a file (a FIFO once held the start for ever, a link to /dev/zero read without
  // end) is passed over at once and replaced by a fresh cache.
  const std::function<void()> not_files[] = {
      [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
      [&] { std::filesystem::create_symlink("/dev/zero", file); },
  };
  for (const auto& make : not_files) {
    std::filesystem::remove(file);
    make();
    const auto started = std::chrono::steady_clock::now();
    std::optional<LoadedAtlas> loaded = load_or_bake_atlas(plan, dir_);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->from_cache);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    EXPECT_EQ(file_bytes(file), good) << "rebuilt";
  }
}

TEST_F(AtlasCache, AChangedInputChangesTheKeyAndMisses) {
  const BakePlan plan = bake_plan_for(AppLocale::Fr);
  const std::string key = atlas_cache_key(plan);
  EXPECT_EQ(atlas_cache_key(plan), key) << "the same inputs give the same key";
  BakePlan other_size = plan;
  other_size.entries[0].sizes[0] += 0.5f;
  BakePlan with_ideographs = plan;
  with_ideographs.ideographs = true;
  EXPECT_NE(atlas_cache_key(other_size), key);
  EXPECT_NE(atlas_cache_key(with_ideographs), key);
  EXPECT_NE(atlas_cache_file(dir_, with_ideographs), atlas_cache_file(dir_, plan));

  // A cache written for one plan is not taken for another that shares its file.
  ASSERT_TRUE(load_or_bake_atlas(plan, dir_));
  EXPECT_FALSE(decode_atlas_image(file_bytes(atlas_cache_file(dir_, plan)), atlas_cache_key(other_size)).has_value());
  std::optional<LoadedAtlas> resized = load_or_bake_atlas(other_size, dir_);
  ASSERT_TRUE(resized);
  EXPECT_FALSE(resized->from_cache);
  EXPECT_TRUE(load_or_bake_atlas(other_size, dir_)->from_cache);

  // A font file's identity follows its content's size and modification time, and the first
  // usable entry of a list is the one that counts.
  const std::filesystem::path a = dir_ / "a.ttf", b = dir_ / "b.ttf";
  write_bytes(b, "font b");
  const std::string pa = a.string(), pb = b.string();
  const FontEntry list[] = {{pa}, {pb}};
  const std::string only_b = font_choice_identity(list);
  EXPECT_NE(only_b.find(pb), std::string::npos);
  write_bytes(a, "font a");
  const std::string with_a = font_choice_identity(list);
  EXPECT_NE(with_a.find(pa), std::string::npos);
  std::filesystem::last_write_time(a, std::filesystem::last_write_time(a) - std::chrono::hours(1));
  EXPECT_NE(font_choice_identity(list), with_a);
  const std::string before_grow = font_choice_identity(list);
  write_bytes(a, "font a, longer");
  std::filesystem::last_write_time(a, std::filesystem::last_write_time(a) - std::chrono::hours(2));
  EXPECT_NE(font_choice_identity(list), before_grow);
  const FontEntry none[] = {{"/no/such/font.ttf"}};
  EXPECT_EQ(font_choice_identity(none), "none\n");
}

TEST(FontAtlas, IdeographsAreBakedOnlyForChineseJapaneseAndKorean) {
  for (AppLocale lang : {AppLocale::ZhHans, AppLocale::ZhHant, AppLocale::Ja, AppLocale::Ko})
    EXPECT_TRUE(bake_plan_for(lang).ideographs) << static_cast<int>(lang);
  for (AppLocale lang : {AppLocale::En, AppLocale::De, AppLocale::Fr, AppLocale::Es, AppLocale::Pt, AppLocale::Hi})
    EXPECT_FALSE(bake_plan_for(lang).ideographs) << static_cast<int>(lang);
  // The text table's characters are in both sets; a common ideograph outside it only with them.
  const GlyphRanges& with = text_glyph_ranges(true);
  const GlyphRanges& without = text_glyph_ranges(false);
  for (unsigned c : {0x7B80u, 0x9AD4u, 0xD55Cu, 0x0939u, 0x3042u}) EXPECT_TRUE(ranges_contain(without, c)) << std::hex << c;
  int only_with = 0;
  for (unsigned c = 0x4E00; c <= 0x9FFF; ++c) {
    EXPECT_FALSE(ranges_contain(without, c) && !ranges_contain(with, c));
    if (ranges_contain(with, c) && !ranges_contain(without, c)) ++only_with;
  }
  EXPECT_GT(only_with, 1000);
}

TEST(FontAtlas, TheInterfaceSetHoldsWhatTheLanguageShowsAndLiesInEveryTextSet) {
  auto count = [](const GlyphRanges& ranges) {
    int n = 0;
    for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) n += ranges[i + 1] - ranges[i] + 1;
    return n;
  };
  auto covers = [](const GlyphRanges& ranges, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      const char32_t c = utf8_next(text, pos);
      if (c >= 0x20 && c < 0x10000 && !ranges_contain(ranges, c)) return false;
    }
    return true;
  };
  for (AppLocale lang : {AppLocale::ZhHans, AppLocale::Ko, AppLocale::En, AppLocale::Hi}) {
    const GlyphRanges& set = interface_glyph_ranges(lang);
    for (TextKey key : kAllTextKeys) {
      EXPECT_TRUE(covers(set, lookup_text(lang, key))) << static_cast<int>(lang) << " " << static_cast<int>(key);
      EXPECT_TRUE(covers(set, lookup_text(AppLocale::En, key))) << static_cast<int>(key);
    }
    for (int other = 0; other < kLocaleCount; ++other)
      EXPECT_TRUE(covers(set, lang_own_name(static_cast<AppLocale>(other)))) << other;
    for (std::size_t i = 0; i + 1 < set.size(); i += 2) {
      for (unsigned c = set[i]; c <= set[i + 1]; ++c) {
        ASSERT_TRUE(ranges_contain(text_glyph_ranges(false), c)) << std::hex << c;
        ASSERT_TRUE(ranges_contain(text_glyph_ranges(true), c)) << std::hex << c;
      }
    }
  }
  // Another language's texts stay out: the Korean set has hundreds of syllables the Chinese lacks.
  int korean_only = 0;
  for (unsigned c = 0xAC00; c <= 0xD7A3; ++c)
    if (ranges_contain(interface_glyph_ranges(AppLocale::Ko), c) &&
        !ranges_contain(interface_glyph_ranges(AppLocale::ZhHans), c))
      ++korean_only;
  EXPECT_GT(korean_only, 100);
  // Signs that panels draw from their own strings are there whatever the language.
  for (unsigned c : {0x2192u, 0x2264u, 0x25CFu, 0x2026u, 0x00B7u})
    EXPECT_TRUE(ranges_contain(interface_glyph_ranges(AppLocale::En), c)) << std::hex << c;
  EXPECT_LT(count(interface_glyph_ranges(AppLocale::En)) * 5, count(text_glyph_ranges(false)));
}

// A start without a cache draws its first frame with the interface set; the full set for the
// language (with its ideographs) is made on a job afterwards and replaces it in place, and the
// next start reads the full set from the cache at once.
TEST_F(AtlasCache, AFirstStartDrawsTheInterfaceSetAndTheFullSetFollows) {
  if (!std::filesystem::exists(kNotoCjk)) GTEST_SKIP() << "fonts-noto-cjk not installed";
  const char* old_cache = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old_cache ? old_cache : "";
  setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
  const std::filesystem::path cache = dir_ / "Workdeck";
  const BakePlan full = bake_plan_for(AppLocale::ZhHans);
  // A common ideograph and a Cyrillic letter that no Chinese or English text uses.
  const GlyphRanges& first_set = interface_glyph_ranges(AppLocale::ZhHans);
  unsigned ideograph = 0;
  for (unsigned c = 0x4E00; c <= 0x9FFF && !ideograph; ++c)
    if (ranges_contain(text_glyph_ranges(true), c) && !ranges_contain(text_glyph_ranges(false), c)) ideograph = c;
  ASSERT_NE(ideograph, 0u);
  const ImWchar cyrillic = 0x0416;
  ASSERT_FALSE(ranges_contain(first_set, cyrillic));

  prebake_fonts(AppLocale::ZhHans);
  ImGuiContext* ctx = ImGui::CreateContext();
  install_fonts(ctx);
  ImGui::SetCurrentContext(ctx);
  ImFont* body = family_font(kProportional, 14.0f);
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(baked_glyph(body, static_cast<ImWchar>(0x7B80))) << "the interface's own texts";
  EXPECT_TRUE(baked_glyph(body, static_cast<ImWchar>('A')));
  EXPECT_FALSE(baked_glyph(body, static_cast<ImWchar>(ideograph)));
  EXPECT_FALSE(baked_glyph(body, cyrillic));
  EXPECT_EQ(baked_sizes(ImGui::GetIO().Fonts, kProportional), (std::vector<float>{12.5f, 14.0f}));

  std::atomic<int> wakes{0};
  auto wake = [&] { ++wakes; };
  const bool swapped = wd::testsupport::wait_until([&] { return follow_interface_language(ctx, AppLocale::ZhHans, wake); },
                                                   std::chrono::minutes(2), std::chrono::milliseconds(20));
  ASSERT_TRUE(swapped);
  EXPECT_GE(wakes.load(), 1);
  EXPECT_EQ(family_font(kProportional, 14.0f), body) << "the fonts stay the same objects";
  EXPECT_TRUE(baked_glyph(body, static_cast<ImWchar>(ideograph)));
  EXPECT_TRUE(baked_glyph(body, cyrillic));
  EXPECT_FALSE(follow_interface_language(ctx, AppLocale::ZhHans, wake)) << "nothing more to do";
  stop_font_jobs();  // joins the job writing the interface set's cache file
  ImGui::DestroyContext(ctx);
  EXPECT_TRUE(std::filesystem::exists(atlas_cache_file(cache, full)));
  BakePlan first_plan = full;
  first_plan.ideographs = false;
  first_plan.scripts = false;
  EXPECT_TRUE(std::filesystem::exists(atlas_cache_file(cache, first_plan)));

  // The next start: the full set from the cache before the first frame.
  prebake_fonts(AppLocale::ZhHans);
  ImGuiContext* again = ImGui::CreateContext();
  install_fonts(again);
  ImGui::SetCurrentContext(again);
  ImFont* next_body = family_font(kProportional, 14.0f);
  ASSERT_NE(next_body, nullptr);
  EXPECT_TRUE(baked_glyph(next_body, static_cast<ImWchar>(ideograph)));
  EXPECT_FALSE(follow_interface_language(again, AppLocale::ZhHans, wake));
  stop_font_jobs();
  ImGui::DestroyContext(again);
  if (old_cache) {
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

// The program's early start fills a toolkit atlas of its own off the window's thread; the context
// made with it needs nothing more, and holds what installing on the window's thread gives.
TEST_F(AtlasCache, AnEarlyStartHandsOverAFilledAtlas) {
  const char* old_cache = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old_cache ? old_cache : "";
  setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
  ImGui::SetCurrentContext(nullptr);  // as in the program: no context while the job fills it
  prebake_fonts(AppLocale::En, PrebakeInstall::IntoAtlas);
  ImFontAtlas* atlas = take_prebaked_atlas();
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(take_prebaked_atlas(), nullptr) << "handed on once";
  ImFont* body = family_font(atlas, kProportional, 14.0f);
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(baked_glyph(body, 'A'));
  const int generation = atlas_generation(atlas);
  ImGuiContext* ctx = ImGui::CreateContext(atlas);
  install_fonts(ctx);
  EXPECT_EQ(atlas_generation(atlas), generation) << "installed again on the window's thread";
  ImGui::SetCurrentContext(ctx);
  EXPECT_EQ(ImGui::GetIO().Fonts, atlas);
  EXPECT_EQ(ImGui::GetIO().FontDefault, family_font(kProportional, text_styles().body));
  stop_font_jobs();

  // The same start installed on the window's thread.
  prebake_fonts(AppLocale::En);
  EXPECT_EQ(take_prebaked_atlas(), nullptr) << "no atlas was asked for";
  ImGuiContext* plain = ImGui::CreateContext();
  install_fonts(plain);
  ImGui::SetCurrentContext(plain);
  expect_same_atlas(*atlas, *ImGui::GetIO().Fonts);
  stop_font_jobs();
  ImGui::DestroyContext(plain);
  ImGui::DestroyContext(ctx);
  IM_DELETE(atlas);
  if (old_cache) {
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

TEST_F(AtlasCache, ALanguageChangeSwapsTheGlyphSetInPlace) {
  const char* old_cache = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old_cache ? old_cache : "";
  setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
  ImGuiContext* ctx = ImGui::CreateContext();
  install_fonts(ctx);  // no early start: the default language's set, with the ideographs
  ImGui::SetCurrentContext(ctx);
  ImFont* body = family_font(kProportional, 14.0f);
  ASSERT_NE(body, nullptr);
  // A common ideograph that no interface text uses.
  unsigned probe = 0;
  for (unsigned c = 0x4E00; c <= 0x9FFF && !probe; ++c) {
    if (ranges_contain(text_glyph_ranges(true), c) && !ranges_contain(text_glyph_ranges(false), c) &&
        baked_glyph(body, static_cast<ImWchar>(c)))
      probe = c;
  }
  ASSERT_NE(probe, 0u);
  std::atomic<int> wakes{0};
  auto wake = [&] { ++wakes; };
  EXPECT_FALSE(follow_interface_language(ctx, AppLocale::Ja, wake)) << "same set: nothing to do";
  const bool swapped = wd::testsupport::wait_until([&] { return follow_interface_language(ctx, AppLocale::En, wake); },
                                                   std::chrono::minutes(2), std::chrono::milliseconds(20));
  ASSERT_TRUE(swapped);
  EXPECT_GE(wakes.load(), 1);
  EXPECT_EQ(family_font(kProportional, 14.0f), body) << "the fonts stay the same objects";
  EXPECT_FALSE(baked_glyph(body, static_cast<ImWchar>(probe)));
  EXPECT_TRUE(baked_glyph(body, static_cast<ImWchar>(0x7B80))) << "interface texts stay";
  EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
  EXPECT_FALSE(follow_interface_language(ctx, AppLocale::De, wake));
  stop_font_jobs();
  ImGui::DestroyContext(ctx);
  if (old_cache) {
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

}  // namespace
}  // namespace wd::fonts

namespace wd::fonts {
namespace {

// Data in any script: a character no baked range holds is drawn with a stand-in (the replacement
// glyph's picture), the frame's draw data names it, and once added it is drawn itself, in every
// text family and size, bold (drawn twice) and scaled alike, while the fonts stay the same objects.
TEST(FontAtlas, CharactersDrawnWithoutAGlyphAreFoundAndAdded) {
  if (!std::filesystem::exists(kNotoCjk)) GTEST_SKIP() << "fonts-noto-cjk not installed";
  const std::string text = "鼹麤 뷁 齉";  // rare ideographs and a Hangul syllable no table text uses
  std::vector<ImWchar> expected;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8_next(text, pos);
    if (c == U' ') continue;
    ASSERT_FALSE(ranges_contain(text_glyph_ranges(true), c)) << std::hex << static_cast<unsigned>(c);
    expected.push_back(static_cast<ImWchar>(c));
  }
  std::sort(expected.begin(), expected.end());

  test::GuiHarness h;
  ImFontAtlas* atlas = h.io().Fonts;
  ImFont* body = family_font(atlas, kProportional, 14.0f);
  ImFont* mono = family_font(atlas, kMonospace, 13.0f);
  auto draw = [&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddText(body, 14.0f, ImVec2(20, 20), IM_COL32_WHITE, text.c_str());
    list->AddText(body, 30.0f, ImVec2(20, 60), IM_COL32_WHITE, text.c_str());  // scaled up
    list->AddText(mono, 13.0f, ImVec2(20, 120), IM_COL32_WHITE, text.c_str());
    list->AddText(body, 14.0f, ImVec2(20, 160), IM_COL32(255, 0, 0, 255), text.c_str());  // bold: twice,
    list->AddText(body, 14.0f, ImVec2(20.6f, 160), IM_COL32(255, 0, 0, 255), text.c_str());  // shifted
  };
  h.frame(draw);
  EXPECT_FALSE(h.find_text(text)) << "drawn as replacement glyphs before";
  EXPECT_TRUE(h.find_text("\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"));
  EXPECT_EQ(missing_glyphs_drawn(ImGui::GetDrawData(), atlas), expected);

  const FontDefinitions defs = map_font_definitions(&bitmap_only_font_file);
  std::optional<AtlasImage> image = bake_atlas_image(defs, default_bake_plan());
  ASSERT_TRUE(image);
  std::optional<AtlasImage> extended = add_glyphs_to_image(*image, defs, expected);
  ASSERT_TRUE(extended);
  EXPECT_GT(extended->height, image->height);
  EXPECT_EQ(extended->fonts.size(), image->fonts.size());
  const int generation = atlas_generation(atlas);
  ASSERT_TRUE(install_atlas_image(*extended, atlas));
  EXPECT_GT(atlas_generation(atlas), generation);
  EXPECT_EQ(family_font(atlas, kProportional, 14.0f), body) << "the fonts stay the same objects";

  h.frame(draw);
  int found = 0;
  for (const test::DrawnText& t : h.drawn_texts())
    if (t.text == text) ++found;
  EXPECT_EQ(found, 5) << "every size, family and the bold copy";
  EXPECT_TRUE(missing_glyphs_drawn(ImGui::GetDrawData(), atlas).empty());
  // A character no font holds gives nothing to add.
  EXPECT_FALSE(add_glyphs_to_image(*image, defs, std::vector<ImWchar>{0x0378}));
}

}  // namespace
}  // namespace wd::fonts

namespace wd::fonts {
namespace {

// A page zoomed out draws its text far below every baked size: scaled from 12.5 pixels, a dot or
// the stem of a "j" thins away. The size asked for is noted, baked with its family's characters
// and chosen from then on; fonts kept by pointer stay valid, also when an image without the new
// size is installed again (another glyph set), and the size is then asked for again.
TEST(FontAtlas, TextDrawnFarFromEveryBakedSizeGetsItsOwnSize) {
  const FontDefinitions defs = map_font_definitions(&bitmap_only_font_file);
  BakePlan plan = bake_plan_for(AppLocale::En);
  plan.scripts = false;  // the small set: quicker, and enough here
  std::optional<AtlasImage> image = bake_atlas_image(defs, plan);
  ASSERT_TRUE(image);
  ImFontAtlas atlas;
  ASSERT_TRUE(install_atlas_image(*image, &atlas));
  ImFont* body = family_font(&atlas, kProportional, 14.0f);
  ImFont* small = family_font(&atlas, kProportional, 12.5f);
  ASSERT_TRUE(body && small);

  EXPECT_TRUE(take_wanted_sizes(&atlas).empty());
  EXPECT_EQ(family_font(&atlas, kProportional, 13.0f), small) << "near a baked size: nothing wanted";
  EXPECT_TRUE(take_wanted_sizes(&atlas).empty());
  EXPECT_EQ(family_font(&atlas, kProportional, 7.2f), small);  // the nearest meanwhile
  EXPECT_EQ(family_font(&atlas, kLucide, 40.0f), family_font(&atlas, kLucide, 18.0f)) << "icons scale";
  const auto wanted = take_wanted_sizes(&atlas);
  ASSERT_EQ(wanted.size(), 1u);
  EXPECT_EQ(wanted[0], (std::pair<std::string, float>{std::string(kProportional), 7.0f}));

  std::optional<AtlasImage> sized = add_sizes_to_image(*image, defs, wanted);
  ASSERT_TRUE(sized);
  (void)family_font(&atlas, kProportional, 7.0f);  // drawn again while the size is baked
  ASSERT_TRUE(install_atlas_image(*sized, &atlas));
  EXPECT_TRUE(take_wanted_sizes(&atlas).empty()) << "asked again while baked: not baked twice";
  EXPECT_EQ(family_font(&atlas, kProportional, 14.0f), body);
  ImFont* seven = family_font(&atlas, kProportional, 7.2f);
  ASSERT_NE(seven, small);
  EXPECT_FLOAT_EQ(seven->FontSize, 7.0f);
  for (ImWchar c : {ImWchar('.'), ImWchar('j'), ImWchar('A')}) EXPECT_TRUE(baked_glyph(seven, c)) << char(c);
  EXPECT_LT(seven->FindGlyph('m')->AdvanceX, small->FindGlyph('m')->AdvanceX);
  EXPECT_TRUE(take_wanted_sizes(&atlas).empty());
  (void)family_font(&atlas, kProportional, 7.0f);
  EXPECT_TRUE(take_wanted_sizes(&atlas).empty()) << "baked now";

  // The image without it again: every font kept by pointer still draws, and 7 is asked again.
  ASSERT_TRUE(install_atlas_image(*image, &atlas));
  EXPECT_EQ(family_font(&atlas, kProportional, 14.0f), body);
  EXPECT_TRUE(seven->FindGlyph('j') != nullptr && seven->ContainerAtlas == &atlas);
  (void)family_font(&atlas, kProportional, 7.0f);
  EXPECT_EQ(take_wanted_sizes(&atlas).size(), 1u);
}

}  // namespace
}  // namespace wd::fonts
