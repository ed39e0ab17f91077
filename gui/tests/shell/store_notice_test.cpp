// A damaged store of any module, loaded when the module is first shown, is told once in the
// status line, in the interface language: which file it was and where it was kept.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "i18n/notices.hpp"
#include "id_memory.hpp"
#include "shell/app.hpp"
#include "shell/module_registry.hpp"
#include "shell/updates.hpp"
#include "shell_test_support.hpp"
#include "support/deep_json.hpp"
#include "support/wait.hpp"
#include "agent_desk/store.hpp"
#include "api_bench/store.hpp"
#include "common/jobs.hpp"
#include "common/store.hpp"
#include "flow_yard/store.hpp"
#include "flow_yard/yard_panel.hpp"
#include "frame_reel/records.hpp"
#include "ink_slate/store.hpp"
#include "page_lens/catalog.hpp"
#include "paper_turn/workspace.hpp"
#include "shell/kv_file.hpp"
#include "shell/shell_state.hpp"
#include "sql_pier/queries.hpp"
#include "sql_pier/store.hpp"
#include "table_forge/store.hpp"
#include "table_forge/workbench.hpp"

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

// A cut file, one nested far deeper than any store is (reading it once ran out of stack), a FIFO
// (its open once held the load for ever) and a link to /dev/zero (once read without end).
struct DamagedForm {
  const char* what;
  std::function<void(const std::filesystem::path&)> make;
};
const DamagedForm kDamagedForms[] = {
    {"cut", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::binary) << "{\"damaged\": "; }},
    {"deep", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::binary) << testsupport::deep_json(); }},
    {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
};

TEST(StoreNotices, EveryModuleTellsOfADamagedStoreOnceInTheInterfaceLanguage) {
  set_update_checker([] { return UpdateOutcome(std::string("offline")); });
  (void)store::take_unreported_loads();
  std::vector<ModuleEntry> all = registered_modules();
  for (const DamagedForm& damaged : kDamagedForms) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.file) + " (" + damaged.what + ")");
      const auto entry = std::find_if(all.begin(), all.end(), [&](const ModuleEntry& e) { return e.view == c.view; });
      if (entry == all.end()) continue;  // a build without this module
      test::TempDataHome home;
      const std::filesystem::path store = home.data() / c.file;
      std::filesystem::create_directories(store.parent_path());
      damaged.make(store);
      const auto started = std::chrono::steady_clock::now();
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
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "the start was held";
      // Told once: later frames, and the next time the module's stores are looked at, say nothing more.
      app->status = "-";
      h.frames(10, body);
      EXPECT_EQ(app->status.find(store.filename().string()), std::string::npos) << app->status;
      app->on_exit();
    }
  }
  set_update_checker({});
}


// Every module's store whose save fails (a folder stands where the file goes, as a full disk
// refuses it) is told by name, and written by the retry once the folder is gone, with a module
// switch in between and no further save by its module.
struct SaveCase {
  const char* file;  // below the data folder
  std::function<store::SaveResult()> save;
  // Handed to the store writer: the save answers at once and its failure comes from the writer.
  bool queued = false;
  // How the module takes a failure of the writer for its own status line.
  std::function<std::optional<std::string>()> module_told = {};
};

std::optional<std::string> error_of(const Status& s) {
  if (s) return std::nullopt;
  return s.error();
}

const SaveCase kSaveCases[] = {
    {"ink_slate_design.json", [] { return ink_slate::save_design_store(ink_slate::DesignStore{}); }},
    {"flow_yard.json", [] {
       flow_yard::YardPanel p;
       p.data_dir = store::store_path("");
       p.dirty = true;
       return flow_yard::save_if_dirty(p);
     }, true, [] {
       flow_yard::YardPanel p;
       p.data_dir = store::store_path("");
       return error_of(flow_yard::take_save_failure(p));
     }},
    {"table_forge_files.json", [] { return table_forge::save_files_store(table_forge::FilesStore{}); }, true, [] {
       std::string status;
       table_forge::tell_queued_save_failures(status);
       return status.empty() ? std::nullopt : std::optional<std::string>(status);
     }},
    {"sql_pier_connections.json", [] {
       sql_pier::ConnectionsState s;
       s.dirty = true;
       return sql_pier::save_connections(s);
     }, true},
    {"sql_pier_queries.json", [] {
       sql_pier::QueriesState s;
       s.dirty = true;
       return sql_pier::save_queries(s);
     }, true},
    {"api_bench_projects.json", [] { return api_bench::save_projects_store(api_bench::ProjectsStore{}); }},
    {"agent_desk.json", [] {
       agent_desk::AgentDeskState s;
       s.dirty = true;
       return agent_desk::save_agent_store(s, agent_desk::agent_store_path());
     }, true, [] {
       agent_desk::AgentDeskState s;
       agent_desk::note_queued_save_failure(s, agent_desk::agent_store_path());
       return agent_desk::take_save_error(s);
     }},
    {"frame_reel.json", [] { return frame_reel::save_reel_store(frame_reel::ReelStore{}); }, true,
     [] { return frame_reel::take_store_save_failure(); }},
    {"page_lens/sessions.json", [] { return page_lens::save_lens_store(page_lens::Catalog{}); }, true,
     [] { return page_lens::take_lens_store_failure(); }},
    {"paper_turn_ui.json", [] {
       return paper_turn::save_paper_persist(*store::store_path(paper_turn::kPaperStoreName), paper_turn::PaperPersist{});
     }},
    {"workdeck_storage.json", [] { return shell::save_storage_file({{"k", "v"}}); }, true},
    {"shell.json", [] { return shell::save_shell_state(ShellState{}); }, true},
    {"api_bench_preview.json", [] { return api_bench::save_preview_prefs(); }, true},
};

TEST(StoreNotices, EveryStoreWhoseSaveFailedIsToldAndWrittenOnceWritingWorks) {
  set_update_checker([] { return UpdateOutcome(std::string("offline")); });
  for (const SaveCase& c : kSaveCases) {
    SCOPED_TRACE(c.file);
    test::TempDataHome home;
    test::GuiHarness h;
    auto& storage = mem::memory(h.context()).storage();
    storage.set(kAppKey, "(active:sql_pier,locale:en)");
    AppOptions options;
    options.install_fonts = false;
    options.probe = WindowProbe{[] { return std::optional<ImVec2>(); }, [] { return true; }};
    auto app = std::make_unique<WorkdeckApp>(CreationContext{h.context(), &storage, nullptr}, options);
    const auto body = [&] { app->update(); };
    h.frames(2, body);
    const std::filesystem::path file = home.data() / c.file;
    std::filesystem::remove_all(file);
    std::filesystem::create_directories(file / "in_the_way");
    const std::string name = file.filename().string();
    if (c.queued) {
      ASSERT_TRUE(c.save()) << "handed to the writer, which fails it later";
      EXPECT_TRUE(h.frames_until(body, [&] { return app->status.find(name + " could not be saved (") != std::string::npos; },
                                 std::chrono::seconds(60)))
          << app->status;
    } else {
      ASSERT_FALSE(c.save()) << "the folder in the way fails the save";
      h.frames(2, body);
      EXPECT_NE(app->status.find(name + " could not be saved ("), std::string::npos) << app->status;
    }
    app->state.app.active = ActiveView::FlowYard;  // as a module switch does
    app->changed = true;
    h.frames(2, body);
    std::filesystem::remove_all(file);
    EXPECT_TRUE(testsupport::wait_until([&] { return std::filesystem::is_regular_file(file); }))
        << "written again without a further save";
    EXPECT_TRUE(h.frames_until(body, [&] { return app->status.find(name + " was written after all at ") != std::string::npos; },
                               std::chrono::seconds(60)))
        << app->status;
    app->on_exit();
  }
  set_update_checker({});
}


// A module whose save the writer could not write takes the error for its own status line (the
// shell tells it by name besides), once.
TEST(StoreNotices, AModuleTakesTheWritersFailureOfItsStore) {
  test::TempDataHome home;
  jobs::JobRunner runner;
  store::set_store_writer(&runner);
  for (const SaveCase& c : kSaveCases) {
    if (!c.module_told) continue;
    SCOPED_TRACE(c.file);
    const std::filesystem::path file = home.data() / c.file;
    std::filesystem::remove_all(file);
    std::filesystem::create_directories(file / "in_the_way");
    ASSERT_TRUE(c.save());
    ASSERT_TRUE(testsupport::wait_until([&] { return !store::write_queued_pending(file); }));
    const auto told = c.module_told();
    ASSERT_TRUE(told);
    EXPECT_NE(told->find(file.filename().string()), std::string::npos) << *told;
    EXPECT_FALSE(c.module_told()) << "told once";
    EXPECT_TRUE(store::save_pending(file)) << "left to the retry";
    std::filesystem::remove_all(file);
    store::forget_pending_save(file);
  }
  runner.shutdown();
  store::finish_queued_writes();
  (void)store::take_save_news();
}

// The stores saved in a frame or a module's background step hand their bytes over and return
// with the writer held: nothing waits for the disk, a read of the store meanwhile gets the new
// bytes, and the file is written once the writer goes on.
TEST(StoreNotices, StoresSavedInAFrameDoNotWaitForTheDisk) {
  set_update_checker([] { return UpdateOutcome(std::string("offline")); });
  test::TempDataHome home;
  test::GuiHarness h;
  auto& storage = mem::memory(h.context()).storage();
  storage.set(kAppKey, "(active:sql_pier,locale:en)");
  AppOptions options;
  options.install_fonts = false;
  options.probe = WindowProbe{[] { return std::optional<ImVec2>(); }, [] { return true; }};
  auto app = std::make_unique<WorkdeckApp>(CreationContext{h.context(), &storage, nullptr}, options);
  h.frames(2, [&] { app->update(); });
  ASSERT_TRUE(testsupport::wait_until([] { return store::queued_writes() == 0; })) << "the start's own saves";
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  store::set_queued_write_hook([&](const std::filesystem::path&) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  });
  std::vector<std::filesystem::path> files;
  for (const SaveCase& c : kSaveCases) {
    if (!c.queued) continue;
    SCOPED_TRACE(c.file);
    const std::filesystem::path file = home.data() / c.file;
    std::filesystem::remove_all(file);
    ASSERT_TRUE(c.save());
    EXPECT_FALSE(std::filesystem::exists(file)) << "the save returned before the write";
    EXPECT_TRUE(store::write_queued_pending(file));
    EXPECT_TRUE(store::read_file(file)) << "a read meanwhile gets the bytes handed over";
    files.push_back(file);
  }
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  for (const auto& file : files)
    EXPECT_TRUE(testsupport::wait_until([&] { return std::filesystem::is_regular_file(file); })) << file;
  app->on_exit();
  app.reset();
  store::set_queued_write_hook({});
  set_update_checker({});
}

}  // namespace
}  // namespace wd::shell
