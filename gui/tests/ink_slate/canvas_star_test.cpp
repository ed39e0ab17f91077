// The Star tool's live edit driven headless through the whole panel: the shape is drawn without
// fill while it can be adjusted, the saved file keeps its real colour meanwhile, the yellow tip
// turns and sizes it (never under a radius of 3) as one undo step, and Done gives the fill back.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "i18n.hpp"
#include "ink_slate/model.hpp"
#include "panels/ink_slate/canvas_frame.hpp"
#include "panels/ink_slate/frame.hpp"
#include "shell/shell_test_support.hpp"

namespace wd::panels::ink {
namespace {

using namespace std::chrono_literals;
using ink_slate::ShapeItem;
using ink_slate::Vec2;

struct StarFixture {
  test::TempDataHome home;
  test::GuiHarness h{ImVec2(1600, 1000)};  // wide enough for the whole Star bar
  jobs::JobRunner runner;
  InkSlatePanelState state;
  std::string status;
  test::Body body = [this] { show_ink_slate(state, runner, status); };

  StarFixture() {
    ink_slate::DesignStore design;
    ink_slate::build_sample_design(design);
    ink_slate::find_current_artboard(design)->shapes.clear();
    std::filesystem::create_directories(home.data());
    EXPECT_TRUE(ink_slate::save_design_file(home.data() / ink_slate::kDesignFileName, design));
    set_current_lang(h.context(), AppLocale::En);
    for (int i = 0; i < 200 && !state.loaded; ++i) {
      h.frame(body);
      if (!state.loaded) std::this_thread::sleep_for(5ms);
    }
    h.frames(3, body);
  }
  ink_slate::ArtboardItem& board() { return *ink_slate::find_current_artboard(state.design.store); }
  ImVec2 at(Vec2 p) const {
    const Vec2 q = last_canvas_view().to_screen(p);
    return {q.x, q.y};
  }
  // The star as the file holds it, once the delayed save has written one.
  std::optional<ShapeItem> star_on_disk() {
    for (int i = 0; i < 60; ++i) {
      h.frame(body);
      runner.wait_idle();
      auto parsed = ink_slate::parse_design_text(home.read(ink_slate::kDesignFileName));
      if (parsed)
        if (const auto* ab = ink_slate::find_current_artboard(*parsed); ab && !ab->shapes.empty())
          return ab->shapes.back();
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
};

TEST(InkCanvasStar, LiveEditSavesTheKeptFillTipStaysAtThreeAndDoneFillsIt) {
  StarFixture f;
  f.state.canvas.tool = ink_slate::CanvasTool::Star;
  f.h.frame(f.body);
  f.h.drag(f.at({300, 300}), f.at({380, 300}), f.body);
  f.h.frame(f.body);
  ASSERT_EQ(f.board().shapes.size(), 1u);
  ASSERT_TRUE(f.state.canvas.shape_session);
  const std::string id = f.board().shapes[0].id;
  EXPECT_EQ(f.state.canvas.shape_session->shape_id, id);
  EXPECT_EQ(f.board().shapes[0].fill_rgba[3], 0);  // painted without fill while adjustable
  EXPECT_NEAR(f.state.canvas.shape_session->radius, 80, 2.5);

  // The delayed save runs during the edit and writes the colour the shape will get back.
  const auto saved = f.star_on_disk();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, id);
  EXPECT_EQ(saved->fill_rgba, ink_slate::kDefaultFill);
  EXPECT_EQ(f.board().shapes[0].fill_rgba[3], 0);

  // The tip sits on the first vertex; dragged onto the centre the radius stops at 3.
  const std::size_t undo_before = f.state.commands.history.undo.size();
  const auto& e = *f.state.canvas.shape_session;
  const float a = (f.state.canvas.shape_start_deg + f.state.canvas.shape_rotate_deg) * 0.017453292f;
  const Vec2 tip = e.center + Vec2{std::cos(a), std::sin(a)} * e.radius;
  f.h.drag(f.at(tip), f.at(e.center), f.body);
  f.h.frame(f.body);
  ASSERT_TRUE(f.state.canvas.shape_session);
  EXPECT_FLOAT_EQ(f.state.canvas.shape_session->radius, 3.0f);
  EXPECT_EQ(f.state.commands.history.undo.size(), undo_before + 1);
  EXPECT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::None);
  EXPECT_EQ(f.board().shapes.size(), 1u);  // the tip drag drew nothing new

  // Undoing the tip drag brings back the star as it was, recorded with its kept fill.
  auto h = f.state.commands.history;
  ink_slate::DesignStore before_tip = f.state.design.store;
  ASSERT_TRUE(ink_slate::undo(h, before_tip));
  EXPECT_EQ(ink_slate::find_current_artboard(before_tip)->shapes[0].fill_rgba, ink_slate::kDefaultFill);

  auto done = f.h.find_text("Done");
  ASSERT_TRUE(done);
  f.h.click(ImVec2(done->pos.x + 4, done->pos.y + done->size * 0.5f), f.body);
  f.h.frame(f.body);
  EXPECT_FALSE(f.state.canvas.shape_session);
  EXPECT_EQ(f.board().shapes[0].fill_rgba, ink_slate::kDefaultFill);
  EXPECT_EQ(f.state.canvas.tool, ink_slate::CanvasTool::Select);
  EXPECT_EQ(f.status, "InkSlate: Star/Regular finished");
}

}  // namespace
}  // namespace wd::panels::ink
