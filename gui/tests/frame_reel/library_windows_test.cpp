// The library's Sort and Filter windows (Apply stores, Cancel keeps), and the subtitle look's
// preset and font lists.
#include <gtest/gtest.h>

#include <fstream>

#include "frame_reel/editor_model.hpp"
#include "panels/frame_reel/cue_lists.hpp"
#include "wd/filter_editor.hpp"
#include "panels/frame_reel/library_windows.hpp"
#include "reel_fixture.hpp"

namespace wd::frame_reel_gui::test {
namespace {

namespace fr = wd::frame_reel;

void click_text(ReelPanel& p, std::string_view text) {
  p.frame();
  p.frame();  // a window fitted to its content shows from its second frame
  const auto at = p.h.find_text(text);
  ASSERT_TRUE(at) << text;
  p.h.click(ImVec2(at->pos.x + 3, at->pos.y + 5), p.body());
}

TEST(ReelLibraryWindows, SortAppliesThePrefixesOnlyWhenCheckedAndCancelKeepsThem) {
  ReelPanel p;
  p.store().prefs.strip_prefixes = {"take_"};
  open_sort_window(p.state);
  EXPECT_TRUE(p.view().sort_open);
  EXPECT_TRUE(sort_buffer().enabled);
  EXPECT_EQ(sort_buffer().prefixes, std::vector<std::string>{"take_"});

  // Cancel: nothing changes, nothing is marked for saving.
  sort_buffer().prefixes = {"other_"};
  click_text(p, "Cancel");
  EXPECT_FALSE(p.view().sort_open);
  EXPECT_EQ(p.store().prefs.strip_prefixes, std::vector<std::string>{"take_"});

  // Apply with new prefixes stores them (blank ones dropped) and writes the library.
  open_sort_window(p.state);
  sort_buffer().prefixes = {"clip ", "", "b_"};
  click_text(p, "Apply");
  EXPECT_FALSE(p.view().sort_open);
  EXPECT_EQ(p.store().prefs.strip_prefixes, (std::vector<std::string>{"clip ", "b_"}));
  EXPECT_EQ(fr::load_reel_store().prefs.strip_prefixes, (std::vector<std::string>{"clip", "b_"}));

  // Apply with the box cleared empties the list though the window still holds prefixes.
  open_sort_window(p.state);
  sort_buffer().enabled = false;
  click_text(p, "Apply");
  EXPECT_TRUE(p.store().prefs.strip_prefixes.empty());
}

TEST(ReelLibraryWindows, OneWindowAtATimeAndFilterApplyNarrowsTheListing) {
  ReelPanel p;
  fs::create_directories(p.media());
  std::ofstream(p.media() / "keep.wav") << "x";
  std::ofstream(p.media() / "drop.wav") << "x";
  p.add_media_folder();
  ASSERT_TRUE(p.until([&] {
    const auto files = carousel_files(p.state);
    return files && files->size() == 2;
  }));
  open_sort_window(p.state);
  open_filter_window(p.state);
  EXPECT_FALSE(p.view().sort_open);
  EXPECT_TRUE(p.view().filter_open);

  // The window edits a copy: a stem condition added to it reaches the prefs only with Apply.
  p.frame();
  auto& editor = mem::memory().get_or_insert<FilterEditorState>(ImHashStr("reel_filter_editor"));
  ASSERT_TRUE(editor.open);
  lists::FilterCondition cond = new_editor_condition(editor.counter, "stem");
  cond.value = "keep";
  editor.working.children.push_back(lists::FilterNode{cond});
  p.frame();
  EXPECT_EQ(lists::count_active_conditions(p.store().prefs.filter_root), 0u);
  click_text(p, "Apply");
  EXPECT_FALSE(p.view().filter_open);
  EXPECT_EQ(lists::count_active_conditions(p.store().prefs.filter_root), 1u);
  EXPECT_EQ(lists::count_active_conditions(fr::load_reel_store().prefs.filter_root), 1u);
  ASSERT_TRUE(p.until([&] {
    const auto files = carousel_files(p.state);
    return files && files->size() == 1 && fs::path(files->front()).filename() == "keep.wav";
  }));
}

TEST(ReelCueLists, PresetAndFontChoicesWriteTheStyle) {
  wd::test::GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  fr::CueStyle style{fr::CueFont::Korean, 40, {1, 2, 3, 4}, {5, 6, 7, 8}, 6, {9, 9, 9, 9}};
  std::string preset = "user:3";
  std::vector<fr::CueUserPreset> users{{"Mine", fr::CueStyle{fr::CueFont::Cjk, 30, {10, 20, 30, 255}, {0, 0, 0, 0}, 1, {0, 0, 0, 255}}}};
  bool changed = false;
  const auto body = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("lists");
    cue_preset_list(100, 100, style, preset, users, changed);
    cue_font_list(100, 100, style, changed);
    ImGui::End();
  };
  h.frame(body);
  h.frame(body);
  EXPECT_FALSE(changed);
  // A built-in look replaces every field, the font included.
  auto at = h.find_text("Classic box");
  ASSERT_TRUE(at);
  h.click(ImVec2(at->pos.x + 3, at->pos.y + 5), body);
  EXPECT_TRUE(changed);
  EXPECT_EQ(preset, "builtin:classic");
  EXPECT_EQ(style, fr::builtin_cue_presets()[0].style);
  EXPECT_EQ(style.font, fr::CueFont::Default);
  // A user preset is copied: editing the style later leaves the preset alone.
  at = h.find_text("Mine");
  ASSERT_TRUE(at);
  h.click(ImVec2(at->pos.x + 3, at->pos.y + 5), body);
  EXPECT_EQ(preset, "user:0");
  EXPECT_EQ(style, users[0].style);
  style.size_px = 50;
  EXPECT_EQ(users[0].style.size_px, 30);
  // The font list writes only the font.
  at = h.find_text("Japanese");
  ASSERT_TRUE(at);
  h.click(ImVec2(at->pos.x + 3, at->pos.y + 5), body);
  EXPECT_EQ(style.font, fr::CueFont::Japanese);
  EXPECT_EQ(style.size_px, 50);

  const std::pair<std::string_view, float> outlines[] = {
      {"builtin:classic", 0}, {"builtin:outline", 2}, {"builtin:bold_outline", 3.5f}, {"builtin:plain", 0}};
  ASSERT_EQ(fr::builtin_cue_presets().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string_view(fr::builtin_cue_presets()[i].id), outlines[i].first);
    EXPECT_EQ(fr::builtin_cue_presets()[i].style.outline_px, outlines[i].second);
  }
}

TEST(ReelCueLists, DenoiseButtonStartsNothingWithoutAFile) {
  ReelPanel p;
  bool started = false;
  const auto body = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("denoise");
    started |= denoise_button(p.state, true, std::nullopt);
    ImGui::End();
  };
  p.h.frame(body);
  p.h.frame(body);
  const auto at = p.h.find_text("Denoise");
  ASSERT_TRUE(at);
  p.h.click(ImVec2(at->pos.x + 3, at->pos.y + 5), body);
  EXPECT_FALSE(started);
  EXPECT_FALSE(p.state.jobs.busy());
}

}  // namespace
}  // namespace wd::frame_reel_gui::test
