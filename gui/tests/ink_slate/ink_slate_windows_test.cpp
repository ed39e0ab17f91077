// InkSlate's frame windows driven headless: Display units, Artboard background and Export
// background (a live preview put back on Cancel; Export runs the icon export, whose progress
// shows until one result line), and the Measure rows, a long list of them scrolled.
#include "panels/ink_slate/windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include <thread>

#include "i18n.hpp"
#include "ink_slate_fixture.hpp"
#include "panels/ink_slate/icon_preview.hpp"
#include "panels/ink_slate/side_panels.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {
namespace {

using namespace std::chrono_literals;
using ink_slate::Rgba;

struct WindowFixture : InkPanelFixture {
  WindowFixture() : InkPanelFixture({.dialogs = true}) {
    body = [this] { show_ink_windows(state, services, status); };
    ink_slate::ArtboardItem& ab = empty_sample_board(state.design.store);
    for (int i = 0; i < 3; ++i) {
      ink_slate::ShapeItem s = ink_slate::new_shape("S" + std::to_string(i + 1), 10.0f + 60 * i, 10, 50, 40);
      s.fill_rgba = {200, 40, 40, 255};
      ab.shapes.push_back(std::move(s));
      ab.selected_ids.push_back(ab.shapes.back().id);
    }
    ab.selected_shape = ab.selected_ids.back();
    state.loaded = true;
  }
  // The export background window's square buttons, in a row under its "Background" label.
  void click_export_square(int index) {
    h.frames(2, body);
    auto label = h.find_text("Background");
    ASSERT_TRUE(label);
    h.click(ImVec2(label->pos.x + 16 + 40.0f * index, label->pos.y + label->size + 8 + 16), body);
  }
};

TEST(InkSlateWindows, UnitsWindowSetsTheUnitAndReportsItOnDone) {
  WindowFixture f;
  f.state.windows.units_window_open = true;
  f.click_text("Millimetres (mm)");
  EXPECT_EQ(f.state.canvas.display_unit, ink_slate::DisplayUnit::Mm);
  EXPECT_TRUE(f.status.empty()) << "nothing is reported before the window closes";
  f.click_text("Done");
  EXPECT_FALSE(f.state.windows.units_window_open);
  EXPECT_EQ(f.status, "InkSlate: Units → Millimetres (mm)");
}

// The window's texts follow the interface language, its note on the units too.
TEST(InkSlateWindows, UnitsWindowSpeaksTheInterfaceLanguage) {
  WindowFixture f;
  f.state.windows.units_window_open = true;
  wd::set_current_lang(f.h.context(), wd::AppLocale::De);
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("Wird bei der Umrechnung in mm, cm, in oder pt verwendet."));
  EXPECT_FALSE(f.h.find_text("Used when converting to mm, cm, in, or pt."));
  for (const char* unit : {"Pixel (px)", "Millimeter (mm)", "Zentimeter (cm)", "Zoll (in)", "Punkt (pt)"})
    EXPECT_TRUE(f.h.find_text(unit)) << unit;
  EXPECT_FALSE(f.h.find_text("Millimetres (mm)"));
  f.click_text("Zoll (in)");
  f.click_text("Fertig");
  EXPECT_EQ(f.state.canvas.display_unit, ink_slate::DisplayUnit::In);
  EXPECT_EQ(f.status, "InkSlate: Einheiten → Zoll (in)");
  f.state.windows.units_window_open = true;
  wd::set_current_lang(f.h.context(), wd::AppLocale::En);
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("Used when converting to mm, cm, in, or pt."));
}

TEST(InkSlateWindows, ArtboardBackgroundAppliesOnDoneAsOneUndoStep) {
  WindowFixture f;
  const Rgba before = f.board().bg_rgba;
  open_artboard_bg_window(f.state);
  f.click_text("Teal");
  EXPECT_EQ(f.board().bg_rgba, before) << "the artboard keeps its colour until Done";
  f.click_text("Done");
  EXPECT_EQ(f.board().bg_rgba, (Rgba{14, 34, 40, 255}));
  EXPECT_EQ(f.status, "InkSlate: Artboard bg — Teal");
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
  EXPECT_TRUE(f.state.design.dirty);
  EXPECT_FALSE(f.state.windows.bg_window_open);

  // Done without a change: no step, no status. Cancel: nothing applied.
  f.status.clear();
  open_artboard_bg_window(f.state);
  f.click_text("Done");
  open_artboard_bg_window(f.state);
  f.click_text("Plum");
  f.click_text("Cancel");
  EXPECT_EQ(f.board().bg_rgba, (Rgba{14, 34, 40, 255}));
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
  EXPECT_TRUE(f.status.empty());
}

TEST(InkSlateWindows, ExportBackgroundPreviewsLiveAndCancelPutsItBack) {
  WindowFixture f;
  f.state.commands.icon.background = {255, 255, 255, 255};
  open_export_bg_window(f.state, false);
  f.click_export_square(1);  // Black
  EXPECT_EQ(f.state.commands.icon.background, (Rgba{0, 0, 0, 255})) << "shown in the preview at once";
  f.click_text("Cancel");
  EXPECT_FALSE(f.state.windows.export_bg_window_open);
  EXPECT_EQ(f.state.commands.icon.background, (Rgba{255, 255, 255, 255}));

  // Custom starts from a visible colour and toggles its window.
  IconPreviewState icon;
  icon.picked_colour = {200, 0, 0, 0};
  Rgba working{0, 0, 0, 0};
  press_custom_export_bg(working, icon);
  EXPECT_EQ(working, (Rgba{200, 0, 0, 255}));
  EXPECT_EQ(icon.picked_hex, "#C80000");
  EXPECT_TRUE(icon.colour_window_open);
  press_custom_export_bg(working, icon);
  EXPECT_FALSE(icon.colour_window_open);
  EXPECT_EQ(working, (Rgba{200, 0, 0, 255}));
  icon.picked_colour = {0, 0, 0, 0};
  press_custom_export_bg(working, icon);
  EXPECT_EQ(working, (Rgba{128, 128, 128, 255}));
}

// Enter presses each window's Done or Export, quick or held, once a choice was clicked in it or
// as it opened (it takes the keyboard).
TEST(InkSlateWindows, EnterPressesTheWindowsDoneAndExport) {
  for (test::Timing timing : test::kTimings) {
    SCOPED_TRACE(test::timing_name(timing));
    {
      WindowFixture f;
      f.state.windows.units_window_open = true;
      f.click_text("Millimetres (mm)");
      f.h.press_key(ImGuiKey_Enter, f.body, timing);
      f.h.frames(2, f.body);
      EXPECT_FALSE(f.state.windows.units_window_open);
      EXPECT_EQ(f.status, "InkSlate: Units → Millimetres (mm)");
    }
    {
      WindowFixture f;
      open_artboard_bg_window(f.state);
      f.click_text("Teal");
      f.h.press_key(ImGuiKey_Enter, f.body, timing);
      f.h.frames(2, f.body);
      EXPECT_FALSE(f.state.windows.bg_window_open);
      EXPECT_EQ(f.board().bg_rgba, (Rgba{14, 34, 40, 255}));
      EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
    }
    {
      WindowFixture f;
      f.dialogs.answer({f.home.data() / "AppIcon.icns"});
      open_export_bg_window(f.state, false);
      f.h.frames(2, f.body);
      f.h.press_key(ImGuiKey_Enter, f.body, timing);
      f.h.frames(2, f.body);
      EXPECT_FALSE(f.state.windows.export_bg_window_open);
      EXPECT_EQ(f.dialogs.requests().size(), 1u) << "the export asks where to write";
    }
  }
}

// The Custom colour window: a hex edit moves the wheel and the RGB values and is the background
// at once; a text that is no colour yet changes nothing else.
TEST(InkSlateWindows, CustomColourHexEditMovesThePicker) {
  WindowFixture f;
  open_export_bg_window(f.state, false);
  f.click_export_square(3);  // Custom
  ASSERT_TRUE(f.state.commands.icon.colour_window_open);
  f.h.frames(2, f.body);
  ASSERT_TRUE(icon_colour_picker_hsv());
  EXPECT_EQ(icon_colour_picker_hsv()->s, 0) << "seeded from the grey custom colour";
  auto field = f.h.find_text("#808080");
  ASSERT_TRUE(field);
  f.h.click(ImVec2(field->pos.x + 2, field->pos.y + field->size / 2), f.body);
  f.h.press_key(ImGuiKey_End, f.body);
  for (int i = 0; i < 7; ++i) f.h.press_key(ImGuiKey_Backspace, f.body);
  f.h.type_text("#0000ff");
  f.h.frames(2, f.body);
  const IconPreviewState& icon = f.state.commands.icon;
  EXPECT_EQ(icon.background, (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(icon.picked_colour, icon.background);
  EXPECT_NEAR(icon_colour_picker_hsv()->h, 2.0f / 3, 1e-4);
  EXPECT_EQ(icon_colour_picker_hsv()->s, 1);
  EXPECT_TRUE(f.h.find_text("B 255"));
  f.h.type_text("8");
  f.h.frames(2, f.body);
  EXPECT_EQ(icon.picked_hex, "#0000ff8");
  EXPECT_EQ(icon.background, (Rgba{0, 0, 255, 255}));
  EXPECT_TRUE(f.h.find_text("100%"));
}


// "Export" runs the Apple icon export with the chosen background: the status line counts the
// images written, then reports the file in exactly one frame.
TEST(InkSlateWindows, ExportShowsProgressThenOneResult) {
  WindowFixture f;
  f.dialogs.answer({f.home.data() / "AppIcon.icns"});
  open_export_bg_window(f.state, false);
  f.click_export_square(2);  // White
  f.click_text("Export");
  EXPECT_FALSE(f.state.windows.export_bg_window_open);
  EXPECT_EQ(f.state.commands.icon.background, (Rgba{255, 255, 255, 255}));
  ASSERT_EQ(f.dialogs.requests().size(), 1u);
  std::vector<std::string> lines;
  const std::string done = "InkSlate: Exported " + (f.home.data() / "AppIcon.icns").string() + " (16–1024)";
  const test::Body polled = [&] {
    InkServices& sv = f.services;
    poll_commands(f.state, sv, f.status);
  };
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2); (lines.empty() || lines.back() != done) && std::chrono::steady_clock::now() < until;) {
    f.h.frame(polled);
    if (!f.status.empty() && (lines.empty() || lines.back() != f.status)) lines.push_back(f.status);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), done);
  ASSERT_GE(lines.size(), 2u) << "progress shows before the result";
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind("InkSlate: Exporting… ", 0), 0u) << lines[i];
  EXPECT_TRUE(std::filesystem::exists(f.home.data() / "AppIcon.icns"));
  // The result was reported once: later frames leave the status line alone.
  f.status = "untouched";
  f.h.frames(3, polled);
  EXPECT_EQ(f.status, "untouched");
}

TEST(InkSlateWindows, MeasureRowsFollowTheSelection) {
  WindowFixture f;
  auto& ab = f.board();
  ab.shapes[0].w = -40;
  ab.shapes[0].h = 0;
  ab.shapes.erase(ab.shapes.begin() + 1);  // the second selected shape is gone
  auto dims = measure_rows(f.state.design, false);
  ASSERT_EQ(dims.size(), 2u);
  EXPECT_EQ(dims[0].name, "S1");
  EXPECT_FLOAT_EQ(dims[0].a, 40);
  EXPECT_FLOAT_EQ(dims[0].b, 1);
  EXPECT_EQ(dims[1].name, "S3");
  EXPECT_EQ(ab.selected_ids.size(), 2u) << "the gone id left the selection";
  auto geo = measure_rows(f.state.design, true);
  ASSERT_EQ(geo.size(), 2u);
  EXPECT_FLOAT_EQ(geo[1].a, 2000);
  EXPECT_FLOAT_EQ(geo[1].b, 180);
  ab.selected_ids.clear();
  ab.selected_shape = ab.shapes[1].id;  // a lone primary shape is the selection
  EXPECT_EQ(measure_rows(f.state.design, false).size(), 1u);
}

// A long Measure list shows a box of rows from the first one, for both panels, and scrolling its
// box brings later rows in.
TEST(InkSlateWindows, LongMeasureListScrollsThroughItsRows) {
  for (const char* panel : {"dimensions", "geometry"}) {
    WindowFixture f;
    auto& ab = f.board();
    ab.shapes.clear();
    ab.selected_ids.clear();
    for (int i = 0; i < 3000; ++i) {
      ab.shapes.push_back(ink_slate::new_shape("S" + std::to_string(i + 1), 10, 10, 50, 40));
      ab.selected_ids.push_back(ab.shapes.back().id);
    }
    ab.selected_shape = ab.selected_ids.back();
    const auto drawn_rows = [&] {
      std::vector<int> rows;
      for (const auto& t : f.h.drawn_texts()) {
        const auto dot = t.text.find(". S");
        if (dot != std::string::npos && dot > 0 && t.text.find_first_not_of("0123456789") == dot)
          rows.push_back(std::stoi(t.text.substr(0, dot)));
      }
      return rows;
    };
    const test::Body measure = [&] { show_measure_panel(f.state, panel); };
    f.h.frames(2, measure);
    auto rows = drawn_rows();
    ASSERT_FALSE(rows.empty()) << panel;
    EXPECT_LT(rows.size(), 40u) << panel;
    EXPECT_EQ(*std::min_element(rows.begin(), rows.end()), 1) << panel;
    f.h.move_mouse(ImVec2(100, 150));
    for (int i = 0; i < 10; ++i) {
      f.h.io().MouseWheel = -20;
      f.h.frame(measure);
    }
    f.h.frame(measure);
    rows = drawn_rows();
    ASSERT_FALSE(rows.empty()) << panel;
    EXPECT_LT(rows.size(), 40u) << panel;
    EXPECT_GT(*std::min_element(rows.begin(), rows.end()), 10) << panel << " scrolled down the list";
  }
}


// In a narrow pane (the Measure rail at 1024 × 700) the Geometry hint wraps inside the pane
// instead of running past its edge.
TEST(InkSlateWindows, TheGeometryHintWrapsInsideANarrowPane) {
  WindowFixture f;
  const float pane = 180;
  const test::Body measure = [&] {
    ImGui::BeginChild("narrow_pane", ImVec2(pane, 300), false);
    show_measure_panel(f.state, "geometry");
    ImGui::EndChild();
  };
  f.h.frames(2, measure);
  const float right = 8 + pane;  // the harness window's content starts at x = 8
  std::string hint;
  for (const auto& t : f.h.drawn_texts()) {
    if (t.size > 11.5f || t.text.find(". S") != std::string::npos || t.text.rfind("A=", 0) == 0) continue;
    if (t.text.find("Toolbar") == std::string::npos && hint.empty()) continue;
    hint += (hint.empty() ? "" : " ") + t.text;
    EXPECT_LE(t.pos.x + wd::paint::text_width(t.text, t.size), right + 0.5f) << "\"" << t.text << "\" runs past the pane";
    if (t.text.find("shape.") != std::string::npos) break;
  }
  EXPECT_NE(hint.find("Toolbar"), std::string::npos) << hint;
  EXPECT_NE(hint.find("perimeter"), std::string::npos) << hint;
}

// Each export background button shows its own glyph, and the icon font has it.
TEST(InkSlateWindows, ExportBackgroundButtonsEachShowTheirOwnIcon) {
  InkPanelFixture f;
  f.h.frame();
  const ImFont* icons = wd::paint::icon_font(16);
  ASSERT_TRUE(icons);
  std::set<const ImFontGlyph*> glyphs;
  for (char32_t cp : kExportBackgroundIcons) {
    const ImFontGlyph* g = icons->FindGlyphNoFallback(static_cast<ImWchar>(cp));
    EXPECT_TRUE(g && g->Visible) << std::hex << unsigned(cp);
    glyphs.insert(g);
  }
  EXPECT_EQ(glyphs.size(), 4u);
}


// The Display units window takes the keyboard as it opens: the first Tab lands on its first unit
// however soon it comes, in the frame right after the window showed too (a window drawn only on
// input gets its next frame from that very key), and Space picks that unit.
TEST(InkSlateWindows, UnitsWindowFirstTabLandsOnTheFirstUnit) {
  for (int idle_frames : {0, 1, 3}) {
    SCOPED_TRACE("frames before the Tab: " + std::to_string(idle_frames));
    WindowFixture f;
    f.state.canvas.display_unit = ink_slate::DisplayUnit::Pt;
    f.h.move_mouse(ImVec2(2, 2));
    f.h.frames(2, f.body);
    f.state.windows.units_window_open = true;  // as the Units button leaves it
    f.h.frame(f.body);
    f.h.frames(idle_frames, f.body);
    f.h.press_key(ImGuiKey_Tab, f.body);
    f.h.press_key(ImGuiKey_Space, f.body);
    f.h.frames(2, f.body);
    EXPECT_EQ(f.state.canvas.display_unit, ink_slate::DisplayUnit::Px) << "the first Tab passed the first unit";
    EXPECT_TRUE(f.state.windows.units_window_open);
  }
}

// A click whose pointer jumps onto an item with the press (no frame hovered it before, as a
// click from another window or a tap on a touchpad gives it) takes effect in every floating
// window: the windows hold their content still against drags, but not against such a click.
TEST(InkSlateWindows, AClickRightAfterAPointerJumpWorksInEveryWindow) {
  struct Case {
    const char* name;
    std::function<void(WindowFixture&)> open;
    const char* item;
    std::function<bool(const WindowFixture&)> took;
    const char* close;
    std::function<bool(const WindowFixture&)> open_now;
  };
  const Case cases[] = {
      {"Display units", [](WindowFixture& f) { f.state.windows.units_window_open = true; }, "Centimetres (cm)",
       [](const WindowFixture& f) { return f.state.canvas.display_unit == ink_slate::DisplayUnit::Cm; }, "Done",
       [](const WindowFixture& f) { return f.state.windows.units_window_open; }},
      {"Artboard background", [](WindowFixture& f) { open_artboard_bg_window(f.state); }, "Teal",
       [](const WindowFixture& f) { return f.state.windows.bg_window_color == Rgba{14, 34, 40, 255}; }, "Done",
       [](const WindowFixture& f) { return f.state.windows.bg_window_open; }},
      {"Export background", [](WindowFixture& f) { open_export_bg_window(f.state, false); }, nullptr,
       [](const WindowFixture& f) { return f.state.commands.icon.background == Rgba{0, 0, 0, 255}; }, "Cancel",
       [](const WindowFixture& f) { return f.state.windows.export_bg_window_open; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    f.state.commands.icon.background = {255, 255, 255, 255};
    c.open(f);
    f.h.move_mouse(ImVec2(2, 2));
    f.h.frames(3, f.body);
    ImVec2 at;
    if (c.item) {
      auto t = f.h.find_text(c.item);
      ASSERT_TRUE(t) << c.item;
      at = InkPanelFixture::at(*t);
    } else {
      auto label = f.h.find_text("Background");
      ASSERT_TRUE(label);
      at = ImVec2(label->pos.x + 16 + 40.0f, label->pos.y + label->size + 8 + 16);  // Black
    }
    f.h.click(at, f.body, test::Timing::Jump);
    EXPECT_TRUE(c.took(f)) << "the click on the item did nothing";
    f.h.move_mouse(ImVec2(2, 2));
    f.h.frames(2, f.body);
    auto button = f.h.find_text(c.close);
    ASSERT_TRUE(button) << c.close;
    f.h.click(InkPanelFixture::at(*button), f.body, test::Timing::Jump);
    EXPECT_FALSE(c.open_now(f)) << c.close << " did not close the window";
  }
}
}  // namespace
}  // namespace wd::panels::ink
