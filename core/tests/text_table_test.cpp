// Checks over the whole text table: the rules every text of every language keeps.
#include <gtest/gtest.h>

#include <string>

#include "i18n/texts.hpp"

namespace wd {
namespace {

// Counts matches that do not overlap, because the search goes on behind each match: "\n\n\n" holds
// one "\n\n". what must not be empty, or the search would resume at the same place without end.
std::size_t count(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (auto at = s.find(what); at != std::string_view::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

TEST(TextTable, SizeAndNumbering) {
  EXPECT_EQ(kTextKeyCount, 2124u);
  EXPECT_EQ(kTextKeyMax, 19973);
  // Strict order also rules out two keys with the same number. i starts at 1 because a key is
  // compared with the one before it.
  for (std::size_t i = 1; i < kTextKeyCount; ++i)
    EXPECT_LT(static_cast<int>(kAllTextKeys[i - 1]), static_cast<int>(kAllTextKeys[i]));
}

TEST(TextTable, EveryTextKeepsTheRules) {
  for (TextKey key : kAllTextKeys) {
    const int k = static_cast<int>(key);
    const auto en = lookup_text(AppLocale::En, key);
    for (int l = 0; l < kLocaleCount; ++l) {
      const auto lang = static_cast<AppLocale>(l);
      const auto t = lookup_text(lang, key);
      // front() and back() below are undefined on an empty text, so this check is an ASSERT and
      // ends the test there, while the EXPECT checks go on to the next text.
      ASSERT_FALSE(t.empty()) << k << " " << lang_code(lang);
      EXPECT_FALSE(is_space(t.front()) || is_space(t.back())) << k << " " << lang_code(lang);
      // Compares the number of markers and not their place, so a language may put them where its
      // word order wants them.
      EXPECT_EQ(count(t, "{}"), count(en, "{}")) << k << " " << lang_code(lang);
      EXPECT_EQ(count(t, "\n"), count(en, "\n")) << k << " " << lang_code(lang);
      if (text_is_single(key)) {
        EXPECT_EQ(t, en) << k;
      }
    }
  }
}

TEST(TextTable, SingleTextKeysAndPairs) {
  int single = 0;
  for (TextKey key : kAllTextKeys) single += text_is_single(key);
  EXPECT_EQ(single, 44);
  // Keys with different numbers that must read alike in each language, so a change to one text has
  // to be made to its partner as well.
  const std::pair<TextKey, TextKey> pairs[] = {{TextKey::preferences_0, TextKey::preferences_1},
                                               {TextKey::video_361, TextKey::video_415},
                                               {TextKey::audio_362, TextKey::audio_414},
                                               {TextKey::plan_457, TextKey::plan_458},
                                               {TextKey::syntax_highlight_theme_780, TextKey::syntax_highlight_theme_902}};
  for (auto [a, b] : pairs)
    for (int l = 0; l < kLocaleCount; ++l)
      EXPECT_EQ(lookup_text(static_cast<AppLocale>(l), a), lookup_text(static_cast<AppLocale>(l), b))
          << static_cast<int>(a) << " " << l;
}

TEST(TextTable, LineBreaksAndMarkersWhereExpected) {
  const std::pair<TextKey, int> breaks[] = {{TextKey::cli_gui_agentdesk_share_one, 1},   {TextKey::folder_drag_to_move_reorder, 1}, {TextKey::e_g_rm_rf_format, 2},
                                            {TextKey::drag_to_move_reorder, 2}, {TextKey::stopped_1671, 2},
                                            {TextKey::failed_7101, 2}, {TextKey::what_you_want_what_i, 3}};
  int keys_with_breaks = 0, keys_with_markers = 0;
  for (TextKey key : kAllTextKeys) {
    // The comparison adds 0 or 1, so the sum counts keys and not breaks: a text with three breaks
    // adds one.
    keys_with_breaks += count(lookup_text(AppLocale::En, key), "\n") > 0;
    keys_with_markers += count(lookup_text(AppLocale::En, key), "{}") > 0;
  }
  // breaks lists seven keys, so this total and the loop below together say that no other key has a
  // line break in English.
  EXPECT_EQ(keys_with_breaks, 7);
  EXPECT_EQ(keys_with_markers, 388);
  for (auto [key, n] : breaks) EXPECT_EQ(count(lookup_text(AppLocale::En, key), "\n"), static_cast<std::size_t>(n));
}

}  // namespace
}  // namespace wd
