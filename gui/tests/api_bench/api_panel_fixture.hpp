#pragma once
// ApiBench's whole panel in the headless harness over a private data folder, with the job runner,
// fake dialogs and a texture cache that uploads nothing, as the shell hands them to the panel.
#include <gtest/gtest.h>

#include <string>

#include "i18n.hpp"
#include "panels/api_bench/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "temp_data_dir.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"

namespace wd::api_bench_ui {

struct NoUploads final : textures::Uploader {
  ImTextureID create(const textures::RgbaImage&) override { return nullptr; }
  void destroy(ImTextureID) override {}
};

struct ApiPanelFixture : ::testing::Test {
  api_bench::testing::TempDataDir dir;
  test::GuiHarness h{ImVec2(1280, 800)};
  jobs::JobRunner runner;
  dialogs::FakeDialogs dialogs;
  NoUploads uploads;
  textures::TextureCache textures{uploads, runner};
  ApiBenchState state;
  std::string status, agent;
  shell::ModulePanelArgs args{status, agent, runner, dialogs, textures};
  test::Body body = [this] { show_api_bench(state, args); };

  ApiPanelFixture() { set_current_lang(h.context(), AppLocale::En); }
};

}  // namespace wd::api_bench_ui
