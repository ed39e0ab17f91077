#pragma once
// SqlPier's whole panel in the headless harness with the job runner, fake dialogs and a texture
// cache that uploads nothing, as the shell hands them to the panel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "i18n.hpp"
#include "panels/sql_pier/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"

namespace wd::panels {

class NoUploads final : public textures::Uploader {
 public:
  ImTextureID create(const textures::RgbaImage&) override { return reinterpret_cast<ImTextureID>(std::uintptr_t{1}); }
  void destroy(ImTextureID) override {}
};

struct PierPanelFixture {
  test::GuiHarness h{ImVec2(1600, 1000)};
  NoUploads uploads;
  jobs::JobRunner runner;
  textures::TextureCache cache{uploads, runner};
  dialogs::FakeDialogs dialogs;
  std::string status, agent;
  shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  PierState s;
  test::Body body = [this] { show_sql_pier(s, args); };

  PierPanelFixture() { set_current_lang(h.context(), AppLocale::En); }
  ~PierPanelFixture() { runner.shutdown(); }

  // Frames until `done` holds (each frame quick: the server works in jobs), the bound guarding
  // only against a hang.
  template <class Pred>
  bool frames_until(Pred done, int max_ms = 120000) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
      const auto t0 = std::chrono::steady_clock::now();
      h.frame(body);
      // A frame that waited on the server would take the query's time; a frame on a machine whose
      // cores are all busy can take a second of its own, so the bound is well past that.
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "a frame waited";
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(max_ms)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

}  // namespace wd::panels
