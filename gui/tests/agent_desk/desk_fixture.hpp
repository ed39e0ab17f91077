#pragma once
// AgentDesk's whole panel in the headless harness over a folder of its own, with the services the
// shell hands the panel, and the small file helpers the panel tests share.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/store.hpp"
#include "i18n.hpp"
#include "panels/agent_desk/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "support/temp_dir.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"

namespace wd::agent_desk_gui::desk_test {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

// A fresh folder of the test's own.
struct TempDir : test::TempDir {
  TempDir() : test::TempDir("agent_desk_test_") {}
};

// Uploads nothing; every texture gets the same id.
class NullSink final : public textures::Uploader {
 public:
  ImTextureID create(const textures::RgbaImage&) override { return reinterpret_cast<ImTextureID>(std::uintptr_t{1}); }
  void destroy(ImTextureID) override {}
};

// Records what Send hands the turn instead of running a model: the test plays the turn's part
// through the request's channel.
struct RecordedTurns {
  std::vector<agent_desk::SendRequest> requests;
};

// The panel's data folder is "data" in `dir`; the runner stops before the folder goes.
struct DeskPanel {
  TempDir dir;
  test::GuiHarness h{ImVec2(1600, 1000)};
  jobs::JobRunner runner;
  NullSink sink;
  textures::TextureCache cache{sink, runner};
  dialogs::FakeDialogs dialogs;
  std::string status, agent;
  shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  AgentDeskPanel state;

  DeskPanel() {
    set_current_lang(h.context(), AppLocale::En);
    state.data_dir = std::optional<fs::path>(dir / "data");
  }
  ~DeskPanel() { runner.shutdown(); }

  test::Body body() {
    return [this] { show_agent_desk(state, args); };
  }
  void frame() { h.frame(body()); }
  void frames(int n) { h.frames(n, body()); }
  agent_desk::AgentDeskChat& chat() { return *agent_desk::selected_chat_mut(state.state.store); }
};

}  // namespace wd::agent_desk_gui::desk_test
