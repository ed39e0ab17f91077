#include "fonts.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "font_atlas.hpp"
#include "glyph_ranges.hpp"
#include "support/gui_harness.hpp"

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

constexpr std::string_view kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::string_view kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr std::string_view kColorEmoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
constexpr std::string_view kDevanagari = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";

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
  for (std::string_view path : {kDejaVu, kNotoCjk, kColorEmoji, kDevanagari}) files.add(path);
  FontDefinitions defs = build_font_definitions(files.reader());

  EXPECT_EQ(*defs.family(kProportional),
            Names({"builtin_text", "unicode_sys", "symbol_sys", "emoji_sys", "cjk", "cjk_tw", "cjk_jp",
                   "cjk_kr", "devanagari_sys"}));
  EXPECT_EQ(*defs.family(kMonospace),
            Names({"builtin_mono", "unicode_sys", "symbol_sys", "emoji_sys", "builtin_text", "cjk",
                   "cjk_tw", "cjk_jp", "cjk_kr", "devanagari_sys"}));
  const Names fallbacks{"unicode_sys", "cjk", "cjk_tw", "cjk_jp", "cjk_kr", "devanagari_sys", "symbol_sys"};
  for (std::string_view cue : {kCueSans, kCueCjk, kCueJp, kCueKr}) {
    Names expected{std::string(cue)};
    expected.insert(expected.end(), fallbacks.begin(), fallbacks.end());
    EXPECT_EQ(*defs.family(cue), expected) << cue;
  }
  EXPECT_EQ(defs.font_data.at("unicode_sys").source, kDejaVu);
  EXPECT_EQ(defs.font_data.at("symbol_sys").source, kDejaVu);
  EXPECT_EQ(defs.font_data.at("cjk_kr").source, kNotoCjk);
  EXPECT_EQ(defs.font_data.at("cue_kr").source, kNotoCjk);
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
    EXPECT_NE(body->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  }
  // The text table's own characters (the language names) are all baked.
  if (std::filesystem::exists(kNotoCjk) && std::filesystem::exists(kDevanagari)) {
    for (ImWchar c : {ImWchar(0x7B80), ImWchar(0x9AD4), ImWchar(0x672C), ImWchar(0xD55C), ImWchar(0x0939)}) {
      EXPECT_NE(body->FindGlyphNoFallback(c), nullptr) << std::hex << c;
      EXPECT_TRUE(ranges_contain(text_glyph_ranges(), c));
    }
  } else {
    GTEST_SKIP() << "fonts-noto-core / fonts-noto-cjk not installed";
  }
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

}  // namespace
}  // namespace wd::fonts
