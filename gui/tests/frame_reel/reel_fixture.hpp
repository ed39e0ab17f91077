#pragma once
// A FrameReel panel in the headless fixture with its own data folder, a runner, a texture cache
// whose uploads are recorded, and the fake dialogs; media made by ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame_reel/library_fixtures.hpp"
#include "frame_reel/records.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "panels/frame_reel/panel.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"

namespace wd::frame_reel_gui::test {

namespace fs = std::filesystem;

class ReelHome {
 public:
  ReelHome() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("frame_reel_views_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
  }
  ~ReelHome() {
    if (old_) setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::optional<std::string> old_;
};

// Uploads remembered by id with their pixel size.
class RecordingUploader final : public textures::Uploader {
 public:
  ImTextureID create(const textures::RgbaImage& image) override {
    const auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(next_++));
    sizes[id] = {image.width, image.height};
    return id;
  }
  void destroy(ImTextureID id) override { sizes.erase(id); }
  std::map<ImTextureID, std::pair<int, int>> sizes;

 private:
  std::uintptr_t next_ = 100;
};

struct ReelPanel {
  ReelHome home;
  wd::test::GuiHarness h;
  jobs::JobRunner runner;
  RecordingUploader uploads;
  textures::TextureCache cache{uploads, runner};
  dialogs::FakeDialogs dialogs;
  std::string status, agent;
  shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  ReelState state{runner};

  explicit ReelPanel(ImVec2 display = ImVec2(1600, 1000)) : h(display) {
    set_current_lang(h.context(), AppLocale::En);
    frame();
  }
  ~ReelPanel() { runner.shutdown(); }

  wd::test::Body body() {
    return [this] { show_frame_reel(state, args); };
  }
  void frame() { h.frame(body()); }
  template <class F>
  bool until(F done, int seconds = 120) {
    return h.frames_until(body(), done, std::chrono::seconds(seconds), std::chrono::milliseconds(5));
  }
  fs::path media() const { return home.path() / "media"; }
  frame_reel::ReelStore& store() { return reel_library(state).library().store; }
  frame_reel::ReelViewState& view() { return reel_library(state).view(); }
  // Adds the media folder and selects it.
  void add_media_folder() {
    fs::create_directories(media());
    ASSERT_TRUE(add_dropped_folders(state, {media().string()}));
    store().selected_folder = store().folders.back().id;
    reel_library(state).library().dirty = true;
  }
  void primary_tab(std::size_t index) { mem::memory().insert<std::size_t>(panels::content_tabs_id("frame_reel_primary"), index); }
  // Whether a draw command of this frame used the texture.
  bool drew_texture(ImTextureID id) const {
    ImGui::SetCurrentContext(h.context());
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data) return false;
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const auto& cmd : data->CmdLists[l]->CmdBuffer)
        if (cmd.TextureId == id) return true;
    return false;
  }
};

// The positions of this frame's vertices of one colour inside an area.
inline std::vector<ImVec2> vertices_of(const wd::test::GuiHarness& h, ImU32 colour, const ImRect& area) {
  ImGui::SetCurrentContext(h.context());
  std::vector<ImVec2> out;
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data) return out;
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == colour && area.Contains(v.pos)) out.push_back(v.pos);
  return out;
}

// The views' 13-point file name above the waveform (the rail's tree and the cards use smaller text).
inline std::optional<wd::test::DrawnText> file_label(const wd::test::GuiHarness& h, std::string_view name) {
  for (const auto& t : h.drawn_texts())
    if (t.text == name && t.size > 12.75f) return t;
  return std::nullopt;
}

inline bool have_ffmpeg() { return frame_reel::testing::have_tool("ffmpeg"); }

}  // namespace wd::frame_reel_gui::test
