/*
 * Checks that the interface language is held per ImGui context and that the text helpers follow
 * it. Each test builds its own GuiHarness, so a language written in one does not reach the next.
 * With one harness alive, the overloads with and without a context argument must reach the same
 * value.
 */
#include "i18n.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "id_memory.hpp"
#include "support/gui_harness.hpp"

namespace wd {
namespace {

TEST(CurrentLang, DefaultsToSimplifiedChineseAndFollowsEachWrite) {
  test::GuiHarness h;
  EXPECT_EQ(current_lang(h.context()), AppLocale::ZhHans);
  EXPECT_EQ(tr(TextKey::preferences_0), lookup_text(AppLocale::ZhHans, TextKey::preferences_0));

  // Writes through one overload and reads through the other, then the reverse, so both must use
  // one slot.
  set_current_lang(h.context(), AppLocale::En);
  EXPECT_EQ(current_lang(), AppLocale::En);
  EXPECT_EQ(tr(TextKey::language), "Language");
  set_current_lang(AppLocale::De);
  EXPECT_EQ(current_lang(h.context()), AppLocale::De);
}

TEST(CurrentLang, ASlotHoldingAnotherTypeReadsAsTheDefault) {
  test::GuiHarness h;
  set_current_lang(h.context(), AppLocale::Ko);
  // Something else written under the same fixed id replaces the language.
  mem::memory(h.context()).insert<int>(mem::make_id("workdeck_current_lang"), 2);
  EXPECT_EQ(current_lang(h.context()), AppLocale::ZhHans);
}

TEST(CurrentLang, EachContextKeepsItsOwn) {
  test::GuiHarness a;
  test::GuiHarness b;
  set_current_lang(a.context(), AppLocale::Fr);
  EXPECT_EQ(current_lang(a.context()), AppLocale::Fr);
  EXPECT_EQ(current_lang(b.context()), AppLocale::ZhHans);
}

TEST(CurrentLang, PrefixedAndCountTextsUseIt) {
  test::GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  EXPECT_EQ(tr_prefixed(h.context(), "ApiBench", TextKey::switch_to_connect_for_websocket),
            "ApiBench: " + std::string(lookup_text(AppLocale::En, TextKey::switch_to_connect_for_websocket)));
  // Arguments fill the placeholders in list order, after the prefix and its colon.
  EXPECT_EQ(tr_prefixed_fmt(h.context(), "SqlPier", TextKey::text_467, {"3", "7"}), "SqlPier: 3 / 7");
  EXPECT_EQ(tr_count(h.context(), 1234), "1234 rows");
  EXPECT_EQ(tr_count(h.context(), 0), "0 rows");
  set_current_lang(h.context(), AppLocale::ZhHans);
  // Compared with the formatted lookup instead of a literal, so rewording the Chinese text does
  // not break this check.
  EXPECT_EQ(tr_count(h.context(), 5), tr_fmt(AppLocale::ZhHans, TextKey::rows, {"5"}));
}

}  // namespace
}  // namespace wd
