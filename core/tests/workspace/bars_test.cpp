/*
 * Pins the exact wording of titles, counts, canvas and unit readouts, project names, timings and
 * page traffic entries. Most expectations are in English; one test walks the other locales and
 * checks that their wording differs from it. The row and column test is a sequence, because the
 * grid state it passes along is updated by the function under test.
 */
#include "workspace/bars.hpp"

#include <gtest/gtest.h>

// GCC 12 warns falsely about the inlined copies of the string literals joined below.
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

namespace wd::workspace {
namespace {

constexpr auto kEn = AppLocale::En;

TEST(BarTexts, WorksheetTitles) {
  EXPECT_EQ(pier_worksheet_title(kEn, "", true), "Worksheet");
  EXPECT_EQ(pier_worksheet_title(kEn, "orders", false), "orders");
  // A sample whose name is "orders sample" gets no second mark, while "Sample of orders" still
  // does. An empty name gives plain "Worksheet", flag or not.
  EXPECT_EQ(pier_worksheet_title(kEn, "orders sample", true), "orders sample");
  EXPECT_EQ(pier_worksheet_title(kEn, "Sample of orders", true), "Sample of orders · Sample");
  EXPECT_EQ(forge_worksheet_title(kEn, "No table", false), "No table");
  EXPECT_EQ(forge_worksheet_title(kEn, "t1", true), "t1 · Sample");
}

TEST(BarTexts, RowAndColumnCounts) {
  WorksheetResult r;
  r.source_key = "q";
  r.column_names = {"a", "b", "c", "d", "e"};
  r.total_row_count = 1000;
  r.loaded_rows.assign(200, Row{});
  WorksheetGridState g;
  EXPECT_EQ(worksheet_count_text(kEn, r, g), "1000 rows · 5 cols (showing first 200)");
  EXPECT_EQ(g.key, "q");  // brought in line with the result
  // This field exists because the first count call filled the grid state from the result. The key
  // stays "q" afterwards, so later calls keep the field disabled and count 4 columns, not 5.
  g.fields[1].enabled = false;
  r.loaded_rows.assign(1000, Row{});
  EXPECT_EQ(worksheet_count_text(kEn, r, g), "1000 rows · 4 cols");
  // With no rows loaded the "showing first" part is left out, rather than reading "first 0".
  r.loaded_rows.clear();
  EXPECT_EQ(worksheet_count_text(kEn, r, g), "1000 rows · 4 cols");
  // An error outranks the numbers still held in the result: the total remains 1000, but the text
  // says 0 rows and 0 cols.
  r.error = "boom";
  EXPECT_EQ(worksheet_count_text(kEn, r, g), "0 rows · 0 cols");
}

// One shape and one tile are said in the singular; every language says the units and counts in
// its own words.
TEST(BarTexts, CanvasAndUnitsInEveryLanguageWithTheSingularForOne) {
  const ArtboardSummary one{100, 80, 1, 1, 1};
  EXPECT_EQ(canvas_status_text(kEn, 1.0f, one), "100% · 100×80 · 1×1 tile · 1 shape");
  EXPECT_EQ(canvas_status_text(kEn, 1.0f, ArtboardSummary{100, 80, 1, 1, 2}), "100% · 100×80 · 1×1 tile · 2 shapes");
  for (int i = 0; i < kLocaleCount; ++i) {
    const auto lang = static_cast<AppLocale>(i);
    if (lang == kEn) continue;
    const std::string singular = canvas_status_text(lang, 1.0f, one);
    EXPECT_NE(singular, canvas_status_text(kEn, 1.0f, one)) << lang_code(lang);
    // Where the language has a plural, not the plural form with a count of one.
    const bool plural = lang == AppLocale::De || lang == AppLocale::Fr || lang == AppLocale::Es ||
                        lang == AppLocale::Pt || lang == AppLocale::Hi;
    if (plural) {
      // Rebuilds the plural wording by hand: the inner call fills in the size, and its text
      // becomes the second argument of the outer one, between the zoom and the count. The singular
      // must differ from that.
      EXPECT_NE(singular, tr_fmt(lang, TextKey::shapes, {"100", tr_fmt(lang, TextKey::n1_1_tile, {"100", "80"}), "1"}))
          << lang_code(lang);
    }
    EXPECT_EQ(singular.find("tiles"), std::string::npos) << lang_code(lang);
    EXPECT_NE(units_text(0, 96, lang), "Units: px (artboard)") << lang_code(lang);
    EXPECT_NE(units_text(1, 300, lang), "Units: mm · 300 ppi") << lang_code(lang);
    EXPECT_NE(units_text(1, 300, lang).find("300"), std::string::npos) << lang_code(lang);
  }
  EXPECT_EQ(canvas_status_text(AppLocale::Fr, 1.0f, one), "100 % · 100×80 · 1×1 tuile · 1 forme");
}

TEST(BarTexts, CanvasAndUnits) {
  EXPECT_EQ(canvas_status_text(kEn, 0.25f, std::nullopt), "25% · — · 0 shapes");
  EXPECT_EQ(canvas_status_text(kEn, 2.5f, ArtboardSummary{800.4f, 599.6f, 2, 3, 7}),
            "250% · 800×600 · 2×3 tiles · 7 shapes");
  EXPECT_EQ(zoom_percent(std::numeric_limits<float>::quiet_NaN()), 0);
  // Converting a float beyond the integer's range is undefined in C++, so the result has to be
  // clamped first. Negative zoom is not clamped to zero.
  EXPECT_EQ(zoom_percent(1e30f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(zoom_percent(-0.5f), -50);
  EXPECT_EQ(units_text(0, 300), "Units: px (artboard)");
  // The resolution is held to 36 to 600 ppi, so 20 becomes 36 and 1200 becomes 600; 96.4 is
  // rounded. Pixels show none.
  EXPECT_EQ(units_text(3, 20), "Units: in · 36 ppi");
  EXPECT_EQ(units_text(1, 1200), "Units: mm · 600 ppi");
  EXPECT_EQ(units_text(4, 96.4f), "Units: pt · 96 ppi");
}

TEST(BarTexts, ProjectAndWorkflow) {
  const std::vector<NamedProject> projects = {
      {"p1", "Alpha", {{"w1", "Build"}}},
      {"p2", "Beta", {{"w2", "Deploy"}}},
  };
  EXPECT_EQ(project_workflow_text(kEn, projects, "p1", "w1"), "Alpha · Build");
  // w2 exists, but under p2: a workflow is looked up within the chosen project, and without a
  // project not at all.
  EXPECT_EQ(project_workflow_text(kEn, projects, "p1", "w2"), "Alpha · No workflow");
  EXPECT_EQ(project_workflow_text(kEn, projects, "", "w1"), "No project · No workflow");
}

TEST(BarTexts, ElapsedSeconds) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(elapsed_seconds(std::nullopt, now), 0.0f);
  EXPECT_NEAR(elapsed_seconds(now - std::chrono::milliseconds(2500), now), 2.5f, 1e-4);
}

TEST(BarTexts, PageLens) {
  // Any one of the three arguments is enough to mark noise: here the message, then the address,
  // then the flag.
  EXPECT_TRUE(is_hook_noise("ResizeObserver loop limit exceeded", "https://a", false));
  EXPECT_TRUE(is_hook_noise("ordinary", "https://x/__page_lens__/hook", false));
  EXPECT_TRUE(is_hook_noise("ordinary", "https://a", true));
  EXPECT_FALSE(is_hook_noise("resizeobserver loop", "https://a", false));

  // Times round to the nearest millisecond, and a negative one becomes 0. A code without a known
  // phrase, like 418 here, stands alone, and a missing size drops its part.
  EXPECT_EQ(traffic_status_line(404, 120.6, std::string("512 B")), "404 Not Found · 121 ms · 512 B");
  EXPECT_EQ(traffic_status_line(418, 3.5, std::nullopt), "418 · 4 ms");
  EXPECT_EQ(traffic_status_line(200, -5, std::nullopt), "200 OK · 0 ms");
  EXPECT_EQ(rounded_millis(1e30), std::numeric_limits<std::uint64_t>::max());
  const std::pair<std::uint16_t, StatusTone> tones[] = {
      {204, StatusTone::Accent}, {304, StatusTone::Muted},  {404, StatusTone::Warning},
      {503, StatusTone::Error},  {101, StatusTone::Muted},  {600, StatusTone::Muted}};
  for (const auto& [code, tone] : tones) EXPECT_EQ(http_status_tone(code), tone) << code;

  EXPECT_EQ(lens_primary_status_text(kEn, true, 8899, 12), "Capturing · proxy :8899 · 12 entries");
  // Capturing needs both the flag and a port. With the flag but no port the text is a bare "Idle"
  // and the 12 entries go unmentioned; with the flag off the count is kept.
  EXPECT_EQ(lens_primary_status_text(kEn, true, std::nullopt, 12), "Idle");
  EXPECT_EQ(lens_primary_status_text(kEn, false, 8899, 3), "Idle · 3 entries");

  const std::string hundred(100, 'x');
  // The limit counts characters, not bytes, and includes the ellipsis: 64 leaves 63 letters plus
  // "…". Four ä take eight bytes in UTF-8 yet fit a limit of 4.
  const auto cut = cut_to_chars(hundred, 64);
  EXPECT_EQ(cut, std::string(63, 'x') + "…");
  EXPECT_EQ(cut_to_chars("ääää", 4), "ääää");
  EXPECT_EQ(cut_to_chars("äääää", 4), "äää…");
  EXPECT_EQ(storage_detail_text(1, "k", "v"), "localStorage  k  v");
  // The name is cut to 48 characters, ellipsis included, before " · Gone" is added, so a long name
  // cannot push the mark out.
  EXPECT_EQ(dynamic_entry_text(kEn, std::string(60, 'd'), true), std::string(47, 'd') + "… · Gone");
  EXPECT_EQ(dynamic_entry_text(kEn, "div#a", false), "div#a");
}

}  // namespace
}  // namespace wd::workspace
