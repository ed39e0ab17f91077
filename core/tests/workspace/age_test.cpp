/*
 * Checks how an age in seconds is worded, on a short scale that stops at weeks and a long one that
 * goes on to months and years. The functions that tell when a text will next change are tested
 * against the formatters themselves, so moving a band edge in one means moving it in the other.
 */
#include "workspace/age.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace wd::workspace {
namespace {

TEST(AgeText, BandEdges) {
  // Minutes begin at 45 s, before a full one has passed; beyond that, counts are cut down, so 3599
  // s is 59m and 315360000 s is 521w (521.4 weeks).
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "just now"},    {44, "just now"},   {45, "1m ago"},      {89, "1m ago"},
      {90, "1m ago"},     {120, "2m ago"},    {3599, "59m ago"},   {3600, "1h ago"},
      {7199, "1h ago"},   {7200, "2h ago"},   {86399, "23h ago"},  {86400, "yesterday"},
      {172799, "yesterday"}, {172800, "2d ago"}, {604799, "6d ago"}, {604800, "1w ago"},
      {315360000, "521w ago"}};
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(2'000'000'000));
  for (const auto& [s, text] : cases) {
    EXPECT_EQ(format_age_seconds(s), text) << s;
    // The extra 999 ms must not tip an age into the next band: 44.999 s is still "just now".
    EXPECT_EQ(format_age(now - std::chrono::seconds(s) - std::chrono::milliseconds(999), now), text)
        << s << " with a fraction";
  }
  EXPECT_EQ(format_age(now + std::chrono::hours(1), now), "just now");
}

TEST(AgeText, LongScaleGoesOnToMonthsAndYears) {
  // A month is 30 days and a year 365, so the last second before a year is 12.17 months and reads
  // "12mo ago".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {1209599, "1w ago"}, {1209600, "2w ago"}, {2592000, "1mo ago"}, {5184000, "2mo ago"},
      {31535999, "12mo ago"}, {31536000, "1y ago"}, {63072000, "2y ago"}, {45, "1m ago"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(format_age_long(s, AppLocale::En), text) << s;
}

// The time until an age's text changes is exact: the text stays the same up to one second
// before, and differs at it, over every band of both scales.
TEST(AgeText, TheNextChangeOfTheTextIsKnownExactly) {
  std::vector<std::uint64_t> ages;
  for (std::uint64_t s = 0; s < 200; ++s) ages.push_back(s);
  for (std::uint64_t edge : {3599ull, 3600ull, 7199ull, 7200ull, 86399ull, 86400ull, 172799ull, 172800ull, 604799ull,
                             604800ull, 1209599ull, 1209600ull, 2591999ull, 2592000ull, 5183999ull, 5184000ull,
                             31535999ull, 31536000ull, 63071999ull, 63072000ull, 315360000ull})
    for (std::uint64_t d : {0ull, 1ull, 37ull, 1801ull}) ages.push_back(edge + d);
  for (std::uint64_t s : ages) {
    // At s = 86400 the text is "yesterday" up to 172799, so next is 86400. A zero would make s +
    // next - 1 wrap at s = 0, hence the assertion first.
    const std::uint64_t next = age_text_changes_in(s);
    ASSERT_GT(next, 0u) << s;
    EXPECT_EQ(format_age_seconds(s + next - 1), format_age_seconds(s)) << s << " +" << next;
    EXPECT_NE(format_age_seconds(s + next), format_age_seconds(s)) << s << " +" << next;
    // The long scale needs its own countdown: at 2592000 s it holds "1mo ago" for 2592000 s more,
    // while the short scale moves from four weeks to five after 432000 s.
    const std::uint64_t next_long = age_text_long_changes_in(s);
    ASSERT_GT(next_long, 0u) << s;
    EXPECT_EQ(format_age_long(s + next_long - 1, AppLocale::En), format_age_long(s, AppLocale::En)) << s;
    EXPECT_NE(format_age_long(s + next_long, AppLocale::En), format_age_long(s, AppLocale::En)) << s;
  }
}

// Every language says ages in its own words, with the count where there is one.
TEST(AgeText, EveryLanguageHasItsOwnWords) {
  // The cast relies on the locale values running from 0 without gaps.
  for (int i = 0; i < kLocaleCount; ++i) {
    const auto lang = static_cast<AppLocale>(i);
    if (lang == AppLocale::En) continue;
    const std::pair<std::uint64_t, const char*> cases[] = {
        {10, "just now"}, {60, "1m ago"}, {300, "5m ago"}, {10800, "3h ago"}, {100000, "yesterday"}, {1209600, "2w ago"}};
    for (const auto& [s, english] : cases) {
      const std::string text = format_age_seconds(s, lang);
      EXPECT_NE(text, english) << lang_code(lang) << " " << s;
      EXPECT_FALSE(text.empty());
    }
    EXPECT_NE(format_age_seconds(300, lang).find('5'), std::string::npos) << lang_code(lang);
    EXPECT_NE(format_age_long(40000000, lang), "1y ago") << lang_code(lang);
    // 10000000 s is 3.86 months, cut down to 3. The digit must be an ASCII one in every language.
    EXPECT_NE(format_age_long(10000000, lang).find('3'), std::string::npos) << lang_code(lang);
  }
}

TEST(AgeText, UnixSeconds) {
  using namespace std::chrono;
  // A time before the epoch gives 0; a negative count turned unsigned would become a huge number.
  EXPECT_EQ(unix_secs_at(system_clock::time_point(seconds(-100))), 0u);
  EXPECT_EQ(unix_secs_at(system_clock::time_point(milliseconds(1500))), 1u);
  EXPECT_GT(unix_now_secs(), 1'700'000'000u);
}

}  // namespace
}  // namespace wd::workspace
