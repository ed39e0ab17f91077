// The trace window headless: presets saved under a typed name and deleted again (the presets
// file follows, built-in names are refused), the size line, and a whole trace of a picture on the
// board through the panel, placed beside it and written to the activity log.
#include "panels/ink_slate/trace_window.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/store.hpp"
#include "i18n.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/icon_export.hpp"
#include "panels/ink_slate/frame.hpp"
#include "shell/shell_test_support.hpp"

namespace wd::panels::ink {
namespace {

using namespace std::chrono_literals;
using test::GuiHarness;

struct TraceFixture {
  test::TempDataHome home;
  GuiHarness h{ImVec2(1280, 900)};
  jobs::JobRunner runner;
  dialogs::FakeDialogs dialogs;
  InkServices services{runner, &dialogs, nullptr, {}};
  InkSlatePanelState state;
  std::string status;
  test::Body body = [this] { show_ink_slate(state, services, status); };

  TraceFixture() {
    set_current_lang(h.context(), AppLocale::En);
    ink_slate::DesignStore d;
    ink_slate::build_sample_design(d);
    state.design = ink_slate::normalize_design_store(std::move(d));
    state.loaded = true;
  }
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      h.frame(body);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  ink_slate::ArtboardItem& board() { return *ink_slate::find_current_artboard(state.design.store); }
};

ink_slate::TracePresetStore stored_presets() { return ink_slate::load_trace_presets(); }

TEST(InkSlateTraceWindow, SavesAndDeletesPresetsInTheFile) {
  TraceFixture f;
  TraceDialogState& t = f.state.commands.trace;
  t.open = true;
  t.presets.last_used = "Poster";
  t.settings.filter_speckle = 3;
  // Typed into the window and saved with its button.
  auto window = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(700, 800));
    ImGui::Begin("trace");
    show_trace_window(f.state, f.services, f.status);
    ImGui::End();
  };
  f.h.frame(window);
  t.preset_name = "  Line art ";
  auto button = f.h.find_text("Save as preset");
  ASSERT_TRUE(button);
  f.h.click(ImVec2(button->pos.x + 4, button->pos.y + 4), window);
  EXPECT_EQ(f.status, "InkSlate: Preset saved");
  EXPECT_EQ(t.selected, "Line art");
  auto file = stored_presets();
  ASSERT_EQ(file.presets.size(), 1u);
  EXPECT_EQ(file.presets[0].name, "Line art");
  EXPECT_EQ(file.presets[0].settings.filter_speckle, 3u);
  EXPECT_EQ(file.last_used, "Poster");  // only a trace changes it

  // Refused names only say why in the window.
  f.status.clear();
  struct Case {
    const char* name;
    const char* message;
  } refused[] = {{"   ", "Enter a preset name to save"}, {"Photo", "Cannot overwrite a built-in preset name"}};
  for (const auto& c : refused) {
    t.preset_name = c.name;
    save_trace_preset(t, f.status);
    EXPECT_EQ(t.message, c.message);
    EXPECT_TRUE(f.status.empty());
  }
  t.preset_name = "photo";  // names compare exactly
  save_trace_preset(t, f.status);
  EXPECT_TRUE(t.message.empty());
  ASSERT_EQ(stored_presets().presets.size(), 2u);

  // Deleting the selected one; a built-in one is never deleted.
  f.h.frame(window);
  auto del = f.h.find_text("Delete preset");
  ASSERT_TRUE(del);
  f.h.click(ImVec2(del->pos.x + 4, del->pos.y + 4), window);
  EXPECT_EQ(f.status, "InkSlate: Deleted preset “photo”");
  EXPECT_TRUE(t.selected.empty());
  file = stored_presets();
  ASSERT_EQ(file.presets.size(), 1u);
  EXPECT_EQ(file.presets[0].name, "Line art");
  apply_trace_preset(t, "Default");
  f.h.frame(window);
  EXPECT_FALSE(f.h.find_text("Delete preset"));
}

TEST(InkSlateTraceWindow, SizeLine) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  TraceDialogState t;
  EXPECT_EQ(trace_size_line(t), "Size: natural size (no board image box) · unknown file size (trace uses original pixels)");
  t.box = ink_slate::Box{5, 5, -120.4f, 80};
  t.image_size = {60, 40};
  EXPECT_EQ(trace_size_line(t), "Size: 120×80px on board · 60×40px file (trace uses original pixels)");
}

TEST(InkSlateTraceWindow, TracesTheBoardPictureIntoPathsBesideIt) {
  TraceFixture f;
  // A black square on white, shown on the board at twice its size.
  ink_slate::RgbaImage img(40, 40);
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      const bool ink = x >= 10 && x < 30 && y >= 10 && y < 30;
      auto* p = img.at(x, y);
      p[0] = p[1] = p[2] = ink ? 0 : 255;
      p[3] = 255;
    }
  const auto file = f.home.data() / "square.png";
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(store::write_atomic(file, *ink_slate::encode_png(img)));
  auto& ab = f.board();
  ab.shapes = {ink_slate::new_image_shape("pic", file.string(), 100, 50, 80, 80)};
  ab.selected_shape = ab.shapes[0].id;

  begin_trace(f.state, f.services, f.status);
  ASSERT_TRUE(f.until([&] { return f.state.commands.trace.open; }));
  TraceDialogState& t = f.state.commands.trace;
  EXPECT_EQ(trace_size_line(t), "Size: 80×80px on board · 40×40px file (trace uses original pixels)");
  t.settings.color_mode_color = false;
  t.settings.path_mode = 2;
  start_trace(f.state, f.services, f.status);
  EXPECT_EQ(f.status, "InkSlate: Tracing…");
  ASSERT_TRUE(f.until([&] { return f.board().shapes.size() > 1; })) << f.status;
  ASSERT_EQ(f.board().shapes.size(), 2u);
  const auto& traced = f.board().shapes[1];
  // The pixel outline of the square, scaled 2x and placed 24 units right of the picture.
  auto b = ink_slate::compute_shape_bounds(traced);
  EXPECT_NEAR(b.x, 100 + 80 + 24 + 20, 0.01);
  EXPECT_NEAR(b.y, 50 + 20, 0.01);
  EXPECT_NEAR(b.w, 40, 0.01);
  ASSERT_FALSE(f.state.canvas.activity_log.empty());
  EXPECT_EQ(f.state.canvas.activity_log.back(), "Traced image → 1 editable path(s)");
  EXPECT_EQ(f.status.rfind("InkSlate: Traced preview placed · ", 0), 0u) << f.status;
  EXPECT_EQ(stored_presets().last_used, "Default");
}

}  // namespace
}  // namespace wd::panels::ink
