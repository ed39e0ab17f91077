// A damaged store of any module, loaded when the module is first shown, is told once in the
// status line, in the interface language: which file it was and where it was kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "i18n/notices.hpp"
#include "id_memory.hpp"
#include "shell/app.hpp"
#include "shell/module_registry.hpp"
#include "shell/updates.hpp"
#include "shell_test_support.hpp"
#include "support/deep_json.hpp"

namespace wd::shell {
std::vector<ModuleEntry> registered_modules();

namespace {

struct Case {
  ActiveView view;
  const char* file;  // below the data folder
  const char* lang;
  AppLocale locale;
};

const Case kCases[] = {
    {ActiveView::InkSlate, "ink_slate_design.json", "en", AppLocale::En},
    {ActiveView::FlowYard, "flow_yard.json", "de", AppLocale::De},
    {ActiveView::TableForge, "table_forge_files.json", "fr", AppLocale::Fr},
    {ActiveView::SqlPier, "sql_pier_connections.json", "ja", AppLocale::Ja},
    {ActiveView::ApiBench, "api_bench_projects.json", "es", AppLocale::Es},
    {ActiveView::AgentDesk, "agent_desk.json", "ko", AppLocale::Ko},
    {ActiveView::FrameReel, "frame_reel.json", "pt", AppLocale::Pt},
    {ActiveView::PageLens, "page_lens/sessions.json", "zh-Hans", AppLocale::ZhHans},
    {ActiveView::PaperTurn, "paper_turn_ui.json", "hi", AppLocale::Hi},
};

// The one file beside `store` whose name starts with "<name>.unreadable-".
std::vector<std::filesystem::path> kept_copies(const std::filesystem::path& store) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  const std::string prefix = store.filename().string() + ".unreadable-";
  for (const auto& e : std::filesystem::directory_iterator(store.parent_path(), ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  return out;
}

// A cut file, and one nested far deeper than any store is (reading it once ran out of stack).
const std::string kDamagedForms[] = {"{\"damaged\": ", testsupport::deep_json()};

TEST(StoreNotices, EveryModuleTellsOfADamagedStoreOnceInTheInterfaceLanguage) {
  set_update_checker([] { return UpdateOutcome(std::string("offline")); });
  (void)store::take_unreported_loads();
  std::vector<ModuleEntry> all = registered_modules();
  for (const std::string& damaged : kDamagedForms) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.file) + (damaged.size() > 100 ? " (deep)" : " (cut)"));
      const auto entry = std::find_if(all.begin(), all.end(), [&](const ModuleEntry& e) { return e.view == c.view; });
      if (entry == all.end()) continue;  // a build without this module
      test::TempDataHome home;
      const std::filesystem::path store = home.data() / c.file;
      std::filesystem::create_directories(store.parent_path());
      std::ofstream(store, std::ios::binary) << damaged;
      test::GuiHarness h;
      auto& storage = mem::memory(h.context()).storage();
      const std::string id(module_id(c.view));
      storage.set(kAppKey, "(active:" + id + ",nav_modules:[" + id + "],locale:\"" + c.lang + "\")");
      AppOptions options;
      options.modules = {*entry};
      options.install_fonts = false;
      options.probe = WindowProbe{[] { return std::optional<ImVec2>(); }, [] { return true; }};
      auto app = std::make_unique<WorkdeckApp>(CreationContext{h.context(), &storage, nullptr}, options);
      ASSERT_EQ(app->state.app.active, c.view);
      ASSERT_EQ(app->state.app.locale, c.locale);
      const auto body = [&] { app->update(); };
      std::string expected;
      const bool told = h.frames_until(
          body,
          [&] {
            const auto kept = kept_copies(store);
            if (kept.size() != 1) return false;
            expected = tr_fmt(c.locale, TextKey::could_not_be_read_and, {store.filename().string(), kept[0].string()});
            return app->status.find(expected) != std::string::npos;
          },
          std::chrono::seconds(120));
      EXPECT_TRUE(told) << "status: " << app->status << "\nexpected: " << expected;
      // Told once: later frames, and the next time the module's stores are looked at, say nothing more.
      app->status = "-";
      h.frames(10, body);
      EXPECT_EQ(app->status.find(store.filename().string()), std::string::npos) << app->status;
      app->on_exit();
    }
  }
  set_update_checker({});
}

}  // namespace
}  // namespace wd::shell
