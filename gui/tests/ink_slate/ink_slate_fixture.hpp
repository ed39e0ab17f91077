#pragma once
// InkSlate's panel state in the headless harness, with what the panel tests set up around it: a
// private data folder, the job runner, fake dialogs, a texture cache whose uploads are counted,
// and the gestures and waits the tests share.
//
//   struct BoardFixture : InkPanelFixture {
//     BoardFixture() : InkPanelFixture({.display = {1280, 1000}}) {
//       body = [this] { show_ink_slate(state, services, status); };
//       ink_slate::DesignStore design;
//       empty_sample_board(design).shapes.push_back(named_shape("A", 10, 10, 40, 20));
//       show(std::move(design));
//     }
//   };
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "i18n.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/store.hpp"
#include "panels/ink_slate/canvas_frame.hpp"
#include "panels/ink_slate/frame.hpp"
#include "shell/shell_test_support.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"

namespace wd::panels::ink {

// Texture uploads counted with their pixel sizes; the ids handed out are 1, 2, 3 …
class CountingUploader final : public textures::Uploader {
 public:
  std::vector<std::pair<int, int>> created;
  ImTextureID create(const image::RgbaImage& img) override {
    created.emplace_back(img.width, img.height);
    return reinterpret_cast<ImTextureID>(created.size());
  }
  void destroy(ImTextureID) override {}
};

// Frames until the design's load job has ended and its result was taken, then `settle` more.
inline void frames_until_loaded(test::GuiHarness& h, const InkSlatePanelState& state, const test::Body& body,
                                int settle) {
  if (!state.loaded) (void)h.frames_until(body, [&] { return state.loaded; }, std::chrono::minutes(2));
  h.frames(settle, body);
}

// The current artboard (800 × 600) of a fresh sample design, emptied of its shapes; the sample
// shape's id is still the selection until the caller changes it.
inline ink_slate::ArtboardItem& empty_sample_board(ink_slate::DesignStore& design) {
  ink_slate::build_sample_design(design);
  ink_slate::ArtboardItem& ab = *ink_slate::find_current_artboard(design);
  ab.shapes.clear();
  return ab;
}

// A rectangle whose id is "id_" followed by its name.
inline ink_slate::ShapeItem named_shape(const std::string& name, float x, float y, float w, float h) {
  ink_slate::ShapeItem s = ink_slate::new_shape(name, x, y, w, h);
  s.id = "id_" + name;
  return s;
}

struct InkPanelSetup {
  ImVec2 display{1280, 900};
  bool english = true;   // the harness starts in another interface language
  bool dialogs = false;  // the services hand out the fake dialogs
  bool textures = false;  // the services hand out the texture cache
};

// The fixture sets `body` to what it draws, then gives the panel a design (`show` or `load`).
struct InkPanelFixture {
  explicit InkPanelFixture(InkPanelSetup setup = {})
      : h(setup.display),
        services{runner, setup.dialogs ? &dialogs : nullptr, setup.textures ? &cache : nullptr, {}} {
    if (setup.english) set_current_lang(h.context(), AppLocale::En);
  }

  test::TempDataHome home;  // before the harness: a loading panel reads the data folder at once
  test::GuiHarness h;
  jobs::JobRunner runner;
  dialogs::FakeDialogs dialogs;
  CountingUploader uploader;
  textures::TextureCache cache{uploader, runner};
  InkServices services;
  InkSlatePanelState state;
  std::string status;
  test::Body body;

  ink_slate::ArtboardItem& board() { return *ink_slate::find_current_artboard(state.design.store); }
  // Where the last canvas frame drew this point of the artboard.
  ImVec2 at(ink_slate::Vec2 p) const {
    const ink_slate::Vec2 q = last_canvas_view().to_screen(p);
    return {q.x, q.y};
  }
  // `dx` points into a drawn run of text, halfway down it.
  static ImVec2 at(const test::DrawnText& t, float dx = 4) { return ImVec2(t.pos.x + dx, t.pos.y + t.size * 0.5f); }

  // The design handed to the panel as a finished load would hand it over.
  void show(ink_slate::DesignStore design) {
    state.design = ink_slate::normalize_design_store(std::move(design));
    state.loaded = true;
  }
  // The design written to the data folder and read by the panel's own load job.
  void load(const ink_slate::DesignStore& design, int settle_frames) {
    std::filesystem::create_directories(home.data());
    EXPECT_TRUE(ink_slate::save_design_file(home.data() / ink_slate::kDesignFileName, design));
    frames_until_loaded(h, state, body, settle_frames);
  }
  // The design file as it is now.
  ink_slate::DesignStore on_disk() const {
    auto parsed = ink_slate::parse_design_text(home.read(ink_slate::kDesignFileName));
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    return parsed ? *parsed : ink_slate::DesignStore{};
  }
  // Frames until `done` holds (jobs run on their own threads); false only after a hang guard.
  bool until(const std::function<bool()>& done) {
    return h.frames_until(body, done, std::chrono::minutes(2), std::chrono::milliseconds(10));
  }
  // Clicks `dx` points into the first run of `text` after `frames_before` frames (a window sized
  // to its content shows from its second frame).
  void click_text(std::string_view text, int frames_before = 2, float dx = 2) {
    if (frames_before > 0) h.frames(frames_before, body);
    auto t = h.find_text(text);
    ASSERT_TRUE(t) << text;
    h.click(at(*t, dx), body);
  }
};

}  // namespace wd::panels::ink
