// Pane bar contents and the shared pieces beside them, drawn in a window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "panels/workspace/pane_bars.hpp"
#include "support/gui_harness.hpp"

namespace wd::panels {
namespace {

using test::GuiHarness;

// The confirmation flag lives in the context's memory: each frame reads it and hands it to the
// button, and a click on the button sets it. Without entries the click must leave it false.
TEST(PaneBars, ClearHistoryButtonOpensTheConfirmationOnlyWithEntries) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  bool has_entries = false;
  auto body = [&] {
    const bool open = mem::memory().get_or<bool>(reel_clear_history_confirm_id(), false);
    show_reel_clear_history_button(has_entries, open);
  };
  h.frame(body);
  auto label = h.find_text("Clear history");
  ASSERT_TRUE(label);
  h.click(label->pos + ImVec2(2, 2), body);
  EXPECT_FALSE(mem::memory(h.context()).get_or<bool>(reel_clear_history_confirm_id(), false));
  has_entries = true;
  // The label position from the first frame still holds, since has_entries changes whether the
  // button reacts and not where it stands.
  h.click(label->pos + ImVec2(2, 2), body);
  EXPECT_TRUE(mem::memory(h.context()).get_or<bool>(reel_clear_history_confirm_id(), false));
  // While open the button keeps its accent outline without hover.
  h.move_mouse({600, 600});
  h.frame(body);
  EXPECT_TRUE(h.drew_colour(palette::kAccent, ImRect(0, 0, 400, 60)));
}

TEST(PaneBars, WorksheetCountsKeepTheGridState) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  workspace::WorksheetResult result;
  result.source_key = "q";
  result.column_names = {"a", "b"};
  result.total_row_count = 10;
  // Four rows loaded out of a total of ten is what makes the line end in "(showing first 4)".
  result.loaded_rows.assign(4, {});
  std::vector<std::string> seen;
  PaneArgs args;
  args.status_bar = [&] {
    show_worksheet_count_status(result, pier_grid_state_id(),
                                [&](workspace::WorksheetGridState& g, const std::vector<std::string>& cols) {
                                  seen = cols;
                                  // Indexing the first field relies on the grid state having been
                                  // filled from the column names before this callback runs.
                                  g.fields[0].enabled = false;  // the controls hide a column
                                });
  };
  auto body = [&] { show_content_tabs(palette::kPanelFill, "sql_pier_primary", args); };
  h.frame(body);
  EXPECT_TRUE(h.find_text("10 rows · 2 cols (showing first 4)"));
  EXPECT_EQ(seen, result.column_names);
  // The count line is made before the callback hides a column, so the first frame still says 2
  // cols and the change shows one frame later. That it shows at all proves the grid state outlives
  // the frame.
  h.frame(body);
  EXPECT_TRUE(h.find_text("10 rows · 1 cols (showing first 4)"));
  const auto* g = mem::memory(h.context()).find<workspace::WorksheetGridState>(pier_grid_state_id());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->key, "q");
}

// Two answers are checked apart: path is set for a file that exists, whatever its kind, while
// playable also needs an audio or video extension. The mixed-case names show that letter case does
// not matter.
TEST(PaneBars, VoiceSourceNeedsAnExistingAudioOrVideoFile) {
  const auto dir = std::filesystem::temp_directory_path() / "workdeck_pane_bars_test";
  std::filesystem::create_directories(dir);
  const auto clip = dir / "take.FLAC";
  const auto picture = dir / "cover.png";
  const auto captions = dir / "take.srt";
  const auto movie = dir / "scene.WebM";
  // Each temporary stream closes at the end of its statement, so the files are complete before the
  // checks. Their content is a single "x", so the kind can only come from the name.
  for (const auto& f : {clip, picture, captions, movie}) std::ofstream(f) << "x";
  EXPECT_TRUE(reel_voice_source(clip.string()).playable);
  EXPECT_EQ(reel_voice_source(clip.string()).path, clip.string());
  EXPECT_FALSE(reel_voice_source(picture.string()).playable);
  EXPECT_TRUE(reel_voice_source(picture.string()).path);
  EXPECT_FALSE(reel_voice_source(captions.string()).playable);
  EXPECT_TRUE(reel_voice_source(movie.string()).playable);
  EXPECT_FALSE(reel_voice_source((dir / "missing.mp3").string()).path);
  EXPECT_FALSE(reel_voice_source(std::nullopt).playable);
  std::filesystem::remove_all(dir);
}

TEST(PaneBars, LensTrafficStatusLineInItsColour) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  LensSecondaryBars bars;
  // The 120.6 is rounded to "121 ms", and 512 goes through the format_bytes callback below to
  // become "512 B".
  bars.traffic = page_lens::LensTrafficEntry{404, 120.6, 512};
  bars.format_bytes = [](std::int64_t n) { return std::to_string(n) + " B"; };
  PaneArgs args;
  args.title_bar = [&] { show_lens_secondary_title(bars); };
  h.frame([&] { show_content_tabs(palette::kSecondaryCard, "page_lens_secondary", args); });
  auto line = h.find_text("404 Not Found · 121 ms · 512 B");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->colour, palette::kWarning);
  // The title callback holds bars by reference, so emptying the entry is enough for the next frame
  // to show the hint instead.
  bars.traffic.reset();
  h.frame([&] { show_content_tabs(palette::kSecondaryCard, "page_lens_secondary", args); });
  EXPECT_TRUE(h.find_text("Select a request to inspect headers and body."));
}

}  // namespace
}  // namespace wd::panels
