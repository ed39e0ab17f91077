// Every module's panel in the shell, at the sizes people use and with the splits at their ends:
// each interactive item can be brought into view and none is drawn over another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "i18n/notices.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "shell/app.hpp"
#include "shell/metrics.hpp"
#include "shell/module_registry.hpp"
#include "shell/updates.hpp"
#include "shell_test_support.hpp"
#include "support/layout_check.hpp"

namespace wd::shell {
std::vector<ModuleEntry> registered_modules();

namespace {

// One module's case: the stores it starts from (written into the data folder) and, once shown,
// what opens its main windows.
// Opens views by clicking the texts in order (each must be on screen when its turn comes).
// The last text is only looked for: it shows that the view opened.
std::function<void(test::GuiHarness&, const test::Body&)> click_texts(std::vector<std::string> texts) {
  return [texts](test::GuiHarness& h, const test::Body& body) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      h.frame_raw(body);
      const auto at = h.find_text(texts[i]);
      if (!at) {
        std::string shown;
        for (const test::DrawnText& t : h.drawn_texts()) shown += " | " + t.text;
        FAIL() << "no \"" << texts[i] << "\" on screen; it shows" << shown;
      }
      if (i + 1 < texts.size()) test::click_raw(h, test::centre_of(*at), body);
    }
  };
}

// A module whose layout is not mended yet names what is left in `pending`: its case is skipped
// with that text until the module's panel passes.
struct ModuleLayout {
  ActiveView view;
  std::function<void(const test::TempDataHome&)> seed;
  std::function<void(test::GuiHarness&, const test::Body&)> open;
  const char* pending = nullptr;
  // How many content tabs the primary and the secondary pane have: each is checked (0: the pane
  // keeps the tab it shows after `open`).
  std::size_t primary_tabs = 1, secondary_tabs = 1;
  // Text cut at a pane's edge is a problem too (modules mended for it).
  bool texts = false;
};

// AgentDesk with a project folder, a chat of many questions (the quick-navigation spine) and a
// trace that lights the circuit board's chips down to its bottom row.
void seed_agent_desk(const test::TempDataHome& home) {
  const std::filesystem::path folder = home.data().parent_path() / "agent_project";
  std::filesystem::create_directories(folder);
  std::string messages;
  for (int i = 0; i < 60; ++i) {
    if (i) messages += ",";
    messages += R"({"role":"user","content":"Question )" + std::to_string(i) + R"("},)";
    messages += R"({"role":"assistant","content":"Answer )" + std::to_string(i) +
                R"(","tool_trace":[{"summary":"read_file  path=a.txt","ok":true},)"
                R"({"summary":"git_commit  message=x","ok":true},{"summary":"scaffold_project  recipe=x","ok":false}]})";
  }
  home.write("agent_desk.json", R"({"projects":[{"id":"proj_1","name":"agent_project","folder":")" + folder.string() +
                                    R"(","chats":[{"id":"chat_1","title":"Questions","messages":[)" + messages +
                                    R"(]}]}],"selected_project":"proj_1","selected_chat":"chat_1"})");
}

// FrameReel with a folder of three short sounds, all on the carousel: the slicer, the compositor
// and the video editor show their waveforms, cards and timeline.
void seed_frame_reel(const test::TempDataHome& home) {
  const std::filesystem::path folder = home.data().parent_path() / "reel_media";
  std::filesystem::create_directories(folder);
  std::string carousel;
  for (const char* name : {"tone_a.wav", "tone_b.wav", "tone_c.wav"}) {
    // One second of 8 kHz 16-bit mono: a rising ramp.
    const std::uint32_t samples = 8000, bytes = samples * 2;
    std::string wav = "RIFF";
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF); };
    auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF); };
    u32(36 + bytes);
    wav += "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
    wav += "data";
    u32(bytes);
    for (std::uint32_t i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>((i * 8) & 0x7FFF));
    std::ofstream(folder / name, std::ios::binary) << wav;
    carousel += (carousel.empty() ? "\"" : ",\"") + (folder / name).string() + "\"";
  }
  home.write("frame_reel.json", R"({"folders":[{"id":"folder_1","name":"reel_media","created":1,"path":")" +
                                    folder.string() + R"("}],"selected_folder":"folder_1"})");
  home.write("frame_reel_ui.json", R"({"carousel_selected":[)" + carousel + "]}");
}

const ModuleLayout kModules[] = {
    {ActiveView::InkSlate, {}, {}, nullptr, 3, 3},
    {ActiveView::FlowYard, {}, click_texts({"Watch", "hub token"}), nullptr, 3, 3, true},
    {ActiveView::TableForge, {}, {}, nullptr, 4, 3},
    {ActiveView::SqlPier, {}, {}, nullptr, 4, 3},
    {ActiveView::ApiBench, {}, click_texts({"Body", "None", "Multipart", "Add file field", "Browse…"}), nullptr, 6, 3},
    {ActiveView::AgentDesk, seed_agent_desk, {}, nullptr, 3, 4},
    {ActiveView::FrameReel, seed_frame_reel, {}, nullptr, 4, 3},
    {ActiveView::PageLens, {}, {}, nullptr, 5, 3},
    {ActiveView::PaperTurn, {}, {}, nullptr, 1, 1, true},
};

class ModuleLayoutTest : public ::testing::TestWithParam<ModuleLayout> {};

TEST_P(ModuleLayoutTest, EveryControlCanBeReachedAndNoneCoversAnother) {
  const ModuleLayout& m = GetParam();
  if (m.pending) GTEST_SKIP() << "not mended yet: " << m.pending;
  set_update_checker([] { return UpdateOutcome(std::string("offline")); });
  std::vector<ModuleEntry> all = registered_modules();
  const auto entry = std::find_if(all.begin(), all.end(), [&](const ModuleEntry& e) { return e.view == m.view; });
  if (entry == all.end()) GTEST_SKIP() << "a build without this module";
  test::TempDataHome home;
  if (m.seed) m.seed(home);
  test::GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  auto& storage = mem::memory(h.context()).storage();
  const std::string id(module_id(m.view));
  storage.set(kAppKey, "(active:" + id + ",nav_modules:[" + id + "],locale:\"en\")");
  AppOptions options;
  options.modules = {*entry};
  options.install_fonts = false;
  options.probe = WindowProbe{[] { return std::optional<ImVec2>(); }, [] { return true; }};
  auto app = std::make_unique<WorkdeckApp>(CreationContext{h.context(), &storage, nullptr}, options);
  const test::Body body = [&] { app->update(); };
  h.frames(10, body);
  // A module whose first frame starts the read of its store shows its panes once the read landed.
  (void)h.frames_until(body, [&] {
    for (TextKey caption : primary_tab_keys(m.view))
      if (!h.find_text(lookup_text(AppLocale::En, caption))) return false;
    return true;
  });
  if (m.open) m.open(h, body);
  if (::testing::Test::HasFatalFailure()) return;
  for (std::size_t tab = 0; tab < std::max(m.primary_tabs, m.secondary_tabs); ++tab) {
    auto& memory = mem::memory(h.context());
    if (m.primary_tabs)
      memory.insert<std::size_t>(panels::content_tabs_id(id + "_primary"), std::min(tab, m.primary_tabs - 1));
    if (m.secondary_tabs)
      memory.insert<std::size_t>(panels::content_tabs_id(id + "_secondary"), std::min(tab, m.secondary_tabs - 1));
    for (test::LayoutCase c : test::layout_cases()) {
      c.module = id;
      c.texts = m.texts;
      const std::vector<std::string> problems = test::layout_problems_at(h, c, body, /*raw=*/true);
      std::string lines;
      for (const std::string& p : problems) lines += p + "\n";
      EXPECT_TRUE(problems.empty()) << "tab " << tab << ":\n" << lines;
      // Every tab of the primary pane's strip is drawn, so it can be reached, at every size and
      // rail width.
      for (TextKey caption : primary_tab_keys(m.view))
        EXPECT_TRUE(h.find_text(lookup_text(AppLocale::En, caption))) << c.name() << ": the tab \""
                                                                      << lookup_text(AppLocale::En, caption)
                                                                      << "\" cannot be reached";
    }
  }
  app->on_exit();
  (void)store::take_unreported_loads();
  set_update_checker({});
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleLayoutTest, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(module_id(info.param.view)); });

}  // namespace
}  // namespace wd::shell
