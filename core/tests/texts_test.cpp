/*
 * Checks the translated texts and the formatters built on them: lookup by key, filling of {}
 * markers, language codes, durations, byte sizes and page names. Some expectations come from a
 * second call rather than a literal, such as a text without markers compared with its plain
 * lookup, or a language code parsed back into its locale.
 */
#include "i18n/texts.hpp"

#include <gtest/gtest.h>

namespace wd {
namespace {

// Written out by hand: a locale missing here is skipped by the loops below without any failure.
constexpr AppLocale kAll[] = {AppLocale::ZhHans, AppLocale::ZhHant, AppLocale::En, AppLocale::Ja,
                              AppLocale::Ko,     AppLocale::De,     AppLocale::Fr, AppLocale::Es,
                              AppLocale::Pt,     AppLocale::Hi};

TEST(LookupText, KnownTexts) {
  EXPECT_EQ(lookup_text(AppLocale::En, TextKey::preferences_0), "Preferences");
  EXPECT_EQ(lookup_text(AppLocale::En, TextKey::preferences_1), "Preferences");
  EXPECT_EQ(lookup_text(AppLocale::ZhHans, TextKey::preferences_0), "偏好设置");
  EXPECT_EQ(lookup_text(AppLocale::En, TextKey::node_type), "Node type → {}");
  EXPECT_EQ(lookup_text(AppLocale::En, TextKey::hatch_1055), "Hatch \\");
  EXPECT_EQ(lookup_text(AppLocale::En, TextKey::cli_gui_agentdesk_share_one), "CLI / GUI / AgentDesk\nshare one command core");
  for (auto l : kAll) EXPECT_EQ(lookup_text(l, TextKey::har), "HAR");
}

TEST(TrFmt, FillsMarkersInOrder) {
  struct Case {
    std::initializer_list<std::string_view> args;
    const char* expected;
  };
  // Each argument replaces the first {} in the text as it then stands, including one that an
  // earlier argument brought in: "{}" leaves "{} / {}", and "x" then fills the front marker,
  // giving "x / {}". Surplus arguments are dropped and unfilled markers stay.
  const Case cases[] = {
      {{"3", "7"}, "3 / 7"},
      {{"3"}, "3 / {}"},
      {{"3", "7", "9"}, "3 / 7"},
      {{"{}", "x"}, "x / {}"},
      {{}, "{} / {}"},
  };
  for (const auto& c : cases) EXPECT_EQ(tr_fmt(AppLocale::En, TextKey::text_467, c.args), c.expected);
  // No marker: the double braces stay as they are.
  EXPECT_EQ(tr_fmt(AppLocale::En, TextKey::token_or_raw_token, {"a", "b"}), lookup_text(AppLocale::En, TextKey::token_or_raw_token));
  // Confirms that the text really holds double braces, without which the comparison above would
  // prove little.
  EXPECT_NE(lookup_text(AppLocale::En, TextKey::token_or_raw_token).find("{{token}}"), std::string_view::npos);
  // printf-style codes pass through untouched.
  EXPECT_EQ(tr_fmt(AppLocale::En, TextKey::chrono_format_e_g_y, {"x"}), lookup_text(AppLocale::En, TextKey::chrono_format_e_g_y));
}

TEST(TrPrefixed, ModuleStatusLine) {
  EXPECT_EQ(tr_prefixed(AppLocale::En, "ApiBench", TextKey::switch_to_connect_for_websocket),
            "ApiBench: Switch to Connect for WebSocket.");
  EXPECT_EQ(tr_prefixed_fmt(AppLocale::En, "SqlPier", TextKey::update_available_44, {"4.1"}), "SqlPier: Update available: 4.1");
}

TEST(LangCode, ParseAndWrite) {
  struct Case {
    const char* text;
    std::optional<AppLocale> lang;
  };
  const Case cases[] = {
      {"pt-PT", AppLocale::Pt}, {"pt-BR", AppLocale::Pt}, {"zh-CN", AppLocale::ZhHans},
      {"zh", AppLocale::ZhHans}, {"zh-TW", AppLocale::ZhHant}, {"hi-IN", AppLocale::Hi},
      {"en-US", std::nullopt},  {"EN", std::nullopt},     {"", std::nullopt}, {"zh-hans", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_lang_code(c.text);
    EXPECT_EQ(r.has_value(), c.lang.has_value()) << c.text;
    // Reading *r without a value is undefined, so a mismatch is left to the check above to report.
    if (r && c.lang) {
      EXPECT_EQ(*r, *c.lang) << c.text;
    }
  }
  EXPECT_EQ(lang_code(AppLocale::Pt), "pt");
  auto err = parse_lang_code("EN");
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().find("`zh`, `zh-CN`, `zh-Hans`, `zh-Hant`, `zh-TW`, `en`"), std::string::npos);
  for (auto l : kAll) {
    // The code written for a locale must be among the spellings the parser accepts: Pt gives "pt",
    // which gives Pt.
    auto back = parse_lang_code(lang_code(l));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, l);
  }
}

TEST(FmtDurationShort, Cases) {
  struct Case {
    AppLocale lang;
    std::uint64_t ms;
    const char* expected;
  };
  // The unit is chosen before rounding to tenths, so 59960 ms becomes "60 s", not "1 min". From a
  // minute up, whole seconds are rounded first: 3599500 ms is 3600 s, hence "1 h". Under hours the
  // leftover seconds are cut, not rounded: 3659 s is 1 h, 0 min and 59 s, shown as "1 h".
  const Case cases[] = {
      {AppLocale::En, 0, "0 s"},
      {AppLocale::En, 1450, "1.5 s"},
      {AppLocale::De, 1500, "1,5 s"},
      {AppLocale::En, 59960, "60 s"},
      {AppLocale::En, 60000, "1 min"},
      {AppLocale::En, 61499, "1 min 1 s"},
      {AppLocale::En, 3599500, "1 h"},
      {AppLocale::En, 3659000, "1 h"},
      {AppLocale::En, 3725000, "1 h 2 min"},
      {AppLocale::Ja, 125000, "2分5秒"},
      {AppLocale::ZhHans, 125000, "2 分 5 秒"},
      {AppLocale::Ko, 3725000, "1시간2분"},
      {AppLocale::De, 3725000, "1 Std. 2 Min."},
      {AppLocale::Hi, 3000, "3 सेकंड"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_duration_short(c.lang, c.ms), c.expected) << c.ms;
}

TEST(FmtByteSize, Cases) {
  // The unit is settled before rounding here too: 1048575 is one byte short of a megabyte and
  // reads "1024.0 KB". 1280 is exactly 1.25 KB, and the tie goes to 1.2.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},          {1023, "1023 B"},      {1024, "1.0 KB"},     {1280, "1.2 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}, {1610612736, "1.5 GB"},
  };
  for (auto [bytes, text] : cases) EXPECT_EQ(fmt_byte_size(bytes), text) << bytes;
}

TEST(ItemNameOrNumbered, NamesOnlyWhenTheListsMatch) {
  std::vector<PageName> names = {{"Cover", 0}, {"", 1}};
  // The count 0 matches the empty list, yet index 0 lies past its end, so the result must fall
  // back to the number, which is the index plus one.
  EXPECT_EQ(item_name_or_numbered(AppLocale::En, 0, {}, 0), "Page 1");
  EXPECT_EQ(item_name_or_numbered(AppLocale::En, 2, names, 0), "Cover");
  EXPECT_EQ(item_name_or_numbered(AppLocale::En, 2, names, 1), "Page 2");  // empty name
  EXPECT_EQ(item_name_or_numbered(AppLocale::En, 3, names, 0), "Page 1");  // lengths differ
  EXPECT_EQ(item_name_or_numbered(AppLocale::En, 1, names, 0), "Page 1");
  EXPECT_EQ(item_name_or_numbered(AppLocale::ZhHans, 0, {}, 4), "第 5 页");
}

}  // namespace
}  // namespace wd
