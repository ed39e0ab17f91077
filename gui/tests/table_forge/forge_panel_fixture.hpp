#pragma once
// TableForge's whole panel in the headless harness over a private data folder and a folder for
// the test's own files, with the job runner, fake dialogs and a texture cache that uploads
// nothing, as the shell hands them to the panel.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "forge_fixtures.hpp"
#include "i18n.hpp"
#include "panels/table_forge/panel.hpp"
#include "shell/module_registry.hpp"
#include "shell/shell_test_support.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"

namespace wd::panels::forge {

struct NoUploads final : textures::Uploader {
  ImTextureID create(const textures::RgbaImage&) override { return nullptr; }
  void destroy(ImTextureID) override {}
};

struct ForgePanelFixture {
  test::TempDataHome home;
  table_forge::test::TempDir files;
  test::GuiHarness h{ImVec2(1280, 800)};
  jobs::JobRunner runner;
  dialogs::FakeDialogs dialogs;
  NoUploads uploads;
  textures::TextureCache textures{uploads, runner};
  ForgePanel panel;
  std::string status;
  std::string agent_text;
  shell::ModulePanelArgs args{status, agent_text, runner, dialogs, textures};
  test::Body body = [this] { show_table_forge(panel, args); };
  // The jobs besides the workbench's own that `settle` waits for.
  std::function<bool(const table_forge::ForgeState&)> also_busy = [](const table_forge::ForgeState&) { return false; };

  ForgePanelFixture() {
    set_current_lang(h.context(), AppLocale::En);
    // The stores are read by a job the first frame starts.
    EXPECT_TRUE(h.frames_until(body, [&] { return panel.state.stores_loaded; }));
  }
  ~ForgePanelFixture() { runner.shutdown(); }

  // Frames until no job of the workbench runs and the view shows what the selection asks for.
  void settle() {
    (void)h.frames_until(
        body,
        [&] {
          const auto& s = panel.state;
          return !s.presence.job.valid() && !s.builder_columns.job.valid() && !s.stamp_job.valid() &&
                 !s.tables_job.valid() &&
                 !s.view_job.valid() && !s.import_job.valid() && !s.sql_job.valid() &&
                 !s.schema_editor.job.valid() && !s.replica_edits.busy() && !s.table_edit_job.valid() &&
                 !also_busy(s) && !table_forge::view_loading(s);
        },
        std::chrono::minutes(2));
    h.frames(2, body);
  }
};

}  // namespace wd::panels::forge
