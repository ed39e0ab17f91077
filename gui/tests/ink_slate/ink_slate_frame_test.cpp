// InkSlate's panel driven headless over a private data folder: the rail's groups and panels, the
// layers of the design file in the Layers panel, and a rename and a new layer that reach the
// design at once and the design file after the save delay.
#include "panels/ink_slate/frame.hpp"

#include <gtest/gtest.h>

#include "i18n/notices.hpp"

#include <fstream>
#include <thread>

#include <unistd.h>

#include "ink_slate/icon_export.hpp"
#include "ink_slate_fixture.hpp"
#include "panels/ink_slate/side_cache.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "shell/module_registry.hpp"

namespace wd::modules {
shell::ModuleEntry ink_slate_entry();
}

namespace wd::panels::ink {
namespace {

using namespace std::chrono_literals;
using test::GuiHarness;

ink_slate::DesignStore two_layers() {
  ink_slate::DesignStore store;
  ink_slate::LayerItem ink = ink_slate::new_layer_item("Ink");
  ink.pages.push_back(ink_slate::new_page_item("Cover"));
  ink.selected_page = ink.pages.front().id;
  store.layers.push_back(std::move(ink));
  store.layers.push_back(ink_slate::new_layer_item("Sketch"));
  store.selected_layer = store.layers.front().id;
  return store;
}

std::vector<std::string> layer_names(const ink_slate::DesignStore& store) {
  std::vector<std::string> names;
  for (const auto& layer : store.layers) names.push_back(layer.name);
  return names;
}

struct InkFixture : InkPanelFixture {
  explicit InkFixture(const ink_slate::DesignStore& design) : InkPanelFixture({.display = {1280, 1000}}) {
    body = [this] { show_ink_slate(state, runner, status); };
    load(design, 2);
  }

  // Frames until the design file holds `expected` (the save runs on its own thread).
  bool wait_for_file(const std::vector<std::string>& expected) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2); std::chrono::steady_clock::now() < until;) {
      h.frame(body);
      if (layer_names(on_disk()) == expected) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The lowest run with this text (the layers list is the last panel of the rail).
  std::optional<test::DrawnText> lowest(std::string_view text) const {
    std::optional<test::DrawnText> found;
    for (const auto& t : h.drawn_texts())
      if (t.text == text && (!found || t.pos.y > found->pos.y)) found = t;
    return found;
  }
};

TEST(InkSlateFrame, RailShowsBothGroupsAndTheDocumentLists) {
  InkFixture f(two_layers());
  for (const char* text : {"Design", "Measure", "Tools", "Artboards", "Pages", "Layers", "Ink", "Sketch", "Cover"})
    EXPECT_TRUE(f.h.find_text(text)) << text;
  // The first layer is selected and has no artboards: the artboards list is the widget's own.
  EXPECT_TRUE(f.h.find_text("No artboards yet"));
  EXPECT_FALSE(f.h.find_text("Dimensions"));

  auto measure = f.h.find_text("Measure");
  ASSERT_TRUE(measure);
  f.h.click(f.at(*measure), f.body);
  f.h.frame(f.body);
  for (const char* text : {"Dimensions", "Geometry", "Nothing selected"}) EXPECT_TRUE(f.h.find_text(text)) << text;
  EXPECT_FALSE(f.h.find_text("Sketch"));
  // Nothing changed: nothing waits to be saved.
  EXPECT_FALSE(save_pending(f.state));
  EXPECT_FALSE(f.state.design.dirty);
}

TEST(InkSlateFrame, AMissingDesignFileGivesTheSampleDesign) {
  test::TempDataHome home;
  GuiHarness h(ImVec2(1280, 1000));
  set_current_lang(h.context(), AppLocale::En);
  std::string status;
  jobs::JobRunner runner;
  InkSlatePanelState state;
  frames_until_loaded(h, state, [&] { show_ink_slate(state, runner, status); }, 2);
  EXPECT_TRUE(h.find_text("Design"));
  EXPECT_EQ(layer_names(state.design.store), std::vector<std::string>{"Design"});
}

// The module's entry reads the design while the app starts, and says it is ready to be shown
// only once the design is there: the first frame shown is the design, never the placeholders.
TEST(InkSlateFrame, TheEntryReadsTheDesignWhenMadeAndIsReadyOnlyWithIt) {
  test::TempDataHome home;
  GuiHarness h(ImVec2(1280, 1000));
  set_current_lang(h.context(), AppLocale::En);
  jobs::JobRunner runner;
  shell::ModuleEntry entry = modules::ink_slate_entry();
  ASSERT_TRUE(entry.content_ready);
  std::unique_ptr<shell::ModuleState> held = entry.create(runner);
  auto& state = static_cast<shell::detail::HeldState<InkSlatePanelState>&>(*held).value;
  EXPECT_TRUE(state.load_job.valid()) << "the read starts with the module, before any frame";
  runner.wait_idle();
  EXPECT_TRUE(entry.content_ready(*held));
  std::string status;
  h.frame([&] { show_ink_slate(state, runner, status); });
  EXPECT_TRUE(state.loaded) << "the first frame takes the design";
  EXPECT_FALSE(h.find_text("No artboards"));
  EXPECT_FALSE(h.find_text("No artboards yet"));

  // A module still reading is not ready.
  shell::detail::HeldState<InkSlatePanelState> slow;
  slow.value.load_job = runner.start("slow read", [](jobs::JobContext& ctx) {
    ctx.sleep_for(std::chrono::seconds(30));
    return LoadedDesign{};
  });
  EXPECT_FALSE(entry.content_ready(slow));
  runner.shutdown();
}

// A design file from before image shapes keeps a picture on its artboard: the load takes it in
// as a centred, selected image shape, and the delayed save writes the file without the field.
TEST(InkSlateFrame, AnArtboardPictureOfAnOlderFileLoadsAsAnImageShape) {
  const auto png = std::filesystem::temp_directory_path() / ("ink_board_picture_" + std::to_string(::getpid()) + ".png");
  {
    auto bytes = ink_slate::encode_png(ink_slate::RgbaImage(120, 80));
    ASSERT_TRUE(bytes);
    std::ofstream(png, std::ios::binary) << *bytes;
  }
  ink_slate::DesignStore design;
  ink_slate::build_sample_design(design);
  ink_slate::find_current_artboard(design)->shapes.clear();
  ink_slate::find_current_artboard(design)->image_path = png.string();
  InkFixture f(design);
  std::filesystem::remove(png);
  const ink_slate::ArtboardItem* ab = ink_slate::find_current_artboard(f.state.design.store);
  ASSERT_TRUE(ab);
  EXPECT_FALSE(ab->image_path);
  ASSERT_EQ(ab->shapes.size(), 1u);
  const ink_slate::ShapeItem& img = ab->shapes[0];
  EXPECT_EQ(img.kind, ink_slate::ShapeKind::Image);
  EXPECT_EQ(img.x, (ab->width - 120) / 2);
  EXPECT_EQ(img.w, 120);
  EXPECT_EQ(ab->selected_ids, std::vector<std::string>{img.id});
  EXPECT_TRUE(f.h.frames_until(
      f.body,
      [&] {
        const auto disk = f.on_disk();
        const auto* board = ink_slate::find_current_artboard(disk);
        return board && !board->image_path && board->shapes.size() == 1;
      },
      std::chrono::minutes(2), 20ms));
}

TEST(InkSlateFrame, RenamingALayerReachesTheDesignAndLaterTheFile) {
  InkFixture f(two_layers());
  auto row = f.h.find_text("Sketch");
  ASSERT_TRUE(row);
  f.h.click(f.at(*row), f.body);
  f.h.click(f.at(*row), f.body);
  f.h.frames(2, f.body);
  ASSERT_TRUE(f.h.find_text("Edit layer"));
  std::optional<test::DrawnText> field;
  for (const auto& t : f.h.drawn_texts())
    if (t.text == "Sketch" && (t.pos.x != row->pos.x || t.pos.y != row->pos.y)) field = t;
  ASSERT_TRUE(field);
  f.h.click(ImVec2(field->pos.x + 80, field->pos.y + 6), f.body);
  f.h.type_text("ed ");
  f.h.frame(f.body);
  f.h.press_key(ImGuiKey_Enter, f.body);

  const std::vector<std::string> renamed{"Ink", "Sketched"};
  const ink_slate::DesignState& design = f.state.design;
  EXPECT_EQ(layer_names(design.store), renamed);
  EXPECT_EQ(design.store.selected_layer, design.store.layers[1].id);
  EXPECT_TRUE(design.dirty);
  EXPECT_TRUE(save_pending(f.state));
  // Not written at once: the file still has the old name.
  EXPECT_EQ(layer_names(f.on_disk()), (std::vector<std::string>{"Ink", "Sketch"}));

  EXPECT_TRUE(f.wait_for_file(renamed));
  EXPECT_FALSE(f.state.design.dirty);
  EXPECT_FALSE(save_pending(f.state));
  EXPECT_EQ(f.on_disk().selected_layer, f.state.design.store.layers[1].id);
}

TEST(InkSlateFrame, ANewLayerReachesTheDesignAndLaterTheFile) {
  InkFixture f(two_layers());
  auto plus = f.lowest("\xee\x84\xbd");  // the layers header's plus glyph
  ASSERT_TRUE(plus);
  f.h.click(f.at(*plus), f.body);
  f.h.frames(2, f.body);
  ASSERT_TRUE(f.h.find_text("New layer"));
  auto hint = f.h.find_text("Layer name");
  ASSERT_TRUE(hint);
  f.h.click(f.at(*hint), f.body);
  f.h.type_text("  Outline ");
  f.h.frame(f.body);
  f.h.press_key(ImGuiKey_Enter, f.body);

  const ink_slate::DesignState design = f.state.design;
  ASSERT_EQ(design.store.layers.size(), 3u);
  const auto added = std::find_if(design.store.layers.begin(), design.store.layers.end(),
                                  [](const auto& l) { return l.name == "Outline"; });
  ASSERT_NE(added, design.store.layers.end());
  EXPECT_EQ(design.store.selected_layer, added->id);
  EXPECT_TRUE(design.dirty);
  EXPECT_EQ(f.on_disk().layers.size(), 2u);

  EXPECT_TRUE(f.wait_for_file(layer_names(design.store)));
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("Outline"));
}

TEST(InkSlateFrame, AChangeMadeJustBeforeClosingIsWrittenByTheExitStep) {
  InkFixture f(two_layers());
  f.state.design.store.layers[0].name = "Closing";
  f.state.design.dirty = true;
  schedule_design_save(f.state);
  ASSERT_TRUE(save_pending(f.state));
  flush_design_save(f.state);  // well inside the 300 ms delay
  EXPECT_EQ(layer_names(f.on_disk()), (std::vector<std::string>{"Closing", "Sketch"}));
  EXPECT_FALSE(f.state.design.dirty);
  EXPECT_FALSE(save_pending(f.state));
}

// A shape name typed in the outline, neither confirmed nor left when the session ends, is the
// name the exit step writes.
TEST(InkSlateFrame, ANameBeingTypedWhenTheSessionEndsIsWrittenByTheExitStep) {
  ink_slate::DesignStore design;
  empty_sample_board(design).shapes.push_back(named_shape("Before", 10, 10, 40, 20));
  InkFixture f(design);
  f.state.outline_rename.renaming_id = "id_Before";
  f.state.outline_rename.buffer = "Typed";
  flush_design_save(f.state);
  ink_slate::DesignStore disk = f.on_disk();
  const ink_slate::ArtboardItem* board = ink_slate::find_current_artboard(disk);
  ASSERT_TRUE(board);
  ASSERT_EQ(board->shapes.size(), 1u);
  EXPECT_EQ(board->shapes[0].name, "Typed");
  EXPECT_FALSE(f.state.outline_rename.renaming_id);
}

// Leaving the module hands a waiting change to a save job at once: the module's frames, which
// would save it 300 ms later, stop while another module is shown.
TEST(InkSlateFrame, LeavingTheModuleSavesAWaitingChange) {
  InkFixture f(two_layers());
  f.state.design.store.layers[0].name = "Leaving";
  f.state.design.dirty = true;
  schedule_design_save(f.state);
  save_on_leave(f.state, f.runner);
  f.runner.wait_idle();
  EXPECT_EQ(layer_names(f.on_disk()), (std::vector<std::string>{"Leaving", "Sketch"}));
  EXPECT_FALSE(f.state.design.dirty);
  EXPECT_FALSE(save_pending(f.state));
}

// No write while a canvas drag runs, however long; the save follows the drag's last change.
TEST(InkSlateFrame, NoSaveDuringACanvasDrag) {
  InkFixture f(two_layers());
  f.state.canvas.drag_mode = ink_slate::DragMode::Move;
  f.state.design.store.layers[0].name = "Dragged";
  f.state.design.dirty = true;
  note_canvas_change(f.state);
  const auto until = std::chrono::steady_clock::now() + ink_slate::kSaveDelay * 2;
  while (std::chrono::steady_clock::now() < until) {
    f.h.frame(f.body);
    f.runner.wait_idle();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(layer_names(f.on_disk()), (std::vector<std::string>{"Ink", "Sketch"}));
  EXPECT_TRUE(f.state.design.dirty);
  f.state.canvas.drag_mode = ink_slate::DragMode::None;
  EXPECT_TRUE(f.wait_for_file({"Dragged", "Sketch"}));
}

// A save that cannot write is told in the status line, and the design stays unsaved.
TEST(InkSlateFrame, AFailedSaveIsShownAndKeepsTheDesignDirty) {
  InkFixture f(two_layers());
  // A folder where the design file should be: the rename over it fails.
  const auto file = f.home.data() / ink_slate::kDesignFileName;
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "in_the_way");
  f.state.design.store.layers[0].name = "Unsaved";
  f.state.design.dirty = true;
  schedule_design_save(f.state);
  // The save falls due after its delay; frames run until it has been tried (a hang guard only).
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       f.status.empty() && std::chrono::steady_clock::now() < until;) {
    f.h.frame(f.body);
    f.runner.wait_idle();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(f.status.empty());
  EXPECT_TRUE(f.state.design.dirty);
  EXPECT_TRUE(f.state.save_failed);
  // No retry loop: nothing waits for a save until the next change.
  f.h.frames(3, f.body);
  EXPECT_FALSE(save_pending(f.state));
}

// Leaving the module after a failed save tries it again: once the way is free the design is
// written without a further edit, and a later edit is saved as usual.
TEST(InkSlateFrame, LeavingAfterAFailedSaveWritesTheDesign) {
  InkFixture f(two_layers());
  const auto file = f.home.data() / ink_slate::kDesignFileName;
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "in_the_way");
  f.state.design.store.layers[0].name = "Unsaved";
  f.state.design.dirty = true;
  schedule_design_save(f.state);
  ASSERT_TRUE(f.h.frames_until(f.body, [&] {
    f.runner.wait_idle();
    return f.state.save_failed;
  }, std::chrono::minutes(2)));
  std::filesystem::remove_all(file);
  save_on_leave(f.state, f.runner);
  f.runner.wait_idle();
  f.h.frame(f.body);
  EXPECT_EQ(layer_names(f.on_disk()), (std::vector<std::string>{"Unsaved", "Sketch"}));
  EXPECT_FALSE(f.state.save_failed);
  EXPECT_FALSE(f.state.design.dirty);
  f.state.design.store.layers[0].name = "Edited";
  f.state.design.dirty = true;
  note_canvas_change(f.state);
  EXPECT_TRUE(f.wait_for_file({"Edited", "Sketch"}));
}

// A design file that cannot be parsed is kept aside and left for the shell to tell (the panel
// does not tell it a second time).
TEST(InkSlateFrame, AnUnreadableDesignIsKeptAsideForTheShellToTell) {
  test::TempDataHome home;
  std::filesystem::create_directories(home.data());
  { std::ofstream(home.data() / ink_slate::kDesignFileName) << "{ not json"; }
  GuiHarness h(ImVec2(1280, 1000));
  set_current_lang(h.context(), AppLocale::En);
  std::string status;
  jobs::JobRunner runner;
  InkSlatePanelState state;
  (void)store::take_unreported_loads();
  frames_until_loaded(h, state, [&] { show_ink_slate(state, runner, status); }, 2);
  const auto notices = store::take_load_notices(AppLocale::En);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind(std::string(ink_slate::kDesignFileName) + " could not be read and was kept as " +
                                 (home.data() / ink_slate::kDesignFileName).string() + ".unreadable-",
                             0),
            0u)
      << notices[0];
  EXPECT_EQ(status.find("could not be read"), std::string::npos) << status;
}

TEST(InkSlateFrame, ADuplicateSeriesEndsWhenTheSelectionMovesOn) {
  ink_slate::DesignStore design;
  ink_slate::build_sample_design(design);
  ink_slate::ArtboardItem* ab = ink_slate::find_current_artboard(design);
  ab->shapes = {ink_slate::new_shape("A", 100, 100, 40, 40), ink_slate::new_shape("B", 300, 100, 40, 40)};
  ink_slate::select_single(*ab, ab->shapes[0].id);
  InkFixture f(design);
  auto board = [&] { return ink_slate::find_current_artboard(f.state.design.store); };
  auto ctrl_d = [&] {
    f.h.set_mods(true);
    f.h.press_key(static_cast<ImGuiKey>('D'), f.body);
    f.h.set_mods(false);
    f.h.frame(f.body);
  };
  ctrl_d();
  ASSERT_EQ(board()->shapes.size(), 3u);
  // The copy moved 30 to the right: the next Ctrl+D repeats that step.
  ink_slate::translate_shape(board()->shapes[1], 30, 0);
  ctrl_d();
  ASSERT_EQ(board()->shapes.size(), 4u);
  EXPECT_FLOAT_EQ(board()->shapes[2].x, 160);
  // Another shape selected for a frame ends the series; the same copy selected again then
  // duplicates in place.
  const std::string last = board()->shapes[2].id;
  ink_slate::select_single(*board(), board()->shapes[3].id);
  f.h.frame(f.body);
  EXPECT_TRUE(f.state.canvas.last_duplicate_ids.empty());
  ink_slate::select_single(*board(), last);
  ctrl_d();
  ASSERT_EQ(board()->shapes.size(), 5u);
  EXPECT_FLOAT_EQ(board()->shapes[3].x, 160);
}

// Frames that change nothing leave the shapes and the selection as they were, so the side pane's
// summaries are not worked out again on any tab: a frame that wrote through the shapes or the
// selected ids would cost a pass over a large design every frame.
TEST(InkSlateFrame, FramesThatChangeNothingKeepTheSidePaneSummaries) {
  ink_slate::DesignStore design;
  ink_slate::build_sample_design(design);
  ink_slate::ArtboardItem& board = *ink_slate::find_current_artboard(design);
  for (int i = 0; i < 30; ++i) {
    ink_slate::ShapeItem s = ink_slate::new_shape("S" + std::to_string(i), 10.0f * i, 20, 8, 8);
    board.selected_ids.push_back(s.id);
    board.shapes.push_back(std::move(s));
  }
  board.selected_shape = board.selected_ids.back();
  InkFixture f(design);
  auto measure = f.h.find_text("Measure");
  ASSERT_TRUE(measure);
  f.h.click(f.at(*measure), f.body);
  for (const std::size_t tab : {0u, 1u, 2u}) {
    SCOPED_TRACE(tab);
    mem::memory().insert(content_tabs_id("ink_slate_secondary"), tab);
    f.h.frames(2, f.body);
    ASSERT_TRUE(f.h.find_text("Geometry"));
    const ink_slate::ArtboardItem* ab = ink_slate::find_current_artboard(std::as_const(f.state.design.store));
    ASSERT_NE(ab, nullptr);
    ASSERT_EQ(ab->shapes.size(), 31u);
    const std::uint64_t shapes = ab->shapes.revision(), ids = ab->selected_ids.revision();
    const std::size_t builds = side_pane_cache().builds();
    EXPECT_GT(builds, 0u);
    f.h.frames(3, f.body);
    EXPECT_EQ(ab->shapes.revision(), shapes);
    EXPECT_EQ(ab->selected_ids.revision(), ids);
    EXPECT_EQ(side_pane_cache().builds(), builds);
  }
}

}  // namespace
}  // namespace wd::panels::ink
