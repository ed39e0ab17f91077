// InkSlate's commands driven through the panel headless: the canvas paints the design, Delete and
// undo report in the status line, exports go through the file dialog and a job (a second Apple
// icon export is refused while one runs, failed exports report once), a system SVG icon imports,
// and the icon preview renders the selection into its texture.
#include "panels/ink_slate/canvas.hpp"

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <fstream>
#include <map>

#include "i18n.hpp"
#include "ink_slate_fixture.hpp"
#include "support/thread_time.hpp"
#include "support/wait.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/history.hpp"
#include "panels/ink_slate/painter.hpp"
#include "wd/mesh_cache.hpp"
#include "panels/ink_slate/paint_primitives.hpp"

namespace wd::panels::ink {
namespace {

ink_slate::DesignStore design_with(std::vector<ink_slate::ShapeItem> shapes, std::size_t selected) {
  ink_slate::DesignStore d;
  auto& ab = empty_sample_board(d);
  ab.shapes = std::move(shapes);
  for (std::size_t i = 0; i < selected && i < ab.shapes.size(); ++i) ab.selected_ids.push_back(ab.shapes[i].id);
  if (!ab.selected_ids.empty()) ab.selected_shape = ab.selected_ids.back();
  return d;
}

struct CommandFixture : InkPanelFixture {
  explicit CommandFixture(ink_slate::DesignStore design) : InkPanelFixture({.dialogs = true, .textures = true}) {
    body = [this] { show_ink_slate(state, services, status); };
    show(std::move(design));
    h.frame(body);
  }
};

ink_slate::ShapeItem square(float x, float size, ink_slate::Rgba fill) {
  ink_slate::ShapeItem s = ink_slate::new_shape("sq", x, 10, size, size);
  s.fill_rgba = fill;
  return s;
}

TEST(InkSlateCommands, CanvasPaintsTheDesignsShapes) {
  auto missing = ink_slate::new_image_shape("pic", "/nonexistent/pic.png", 300, 300, 200, 120);
  CommandFixture f(design_with({square(20, 100, {250, 40, 40, 255}), missing}, 0));
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("Missing image"));
  EXPECT_TRUE(f.h.drew_colour(imgui_colour({250, 40, 40, 255}), ImRect(0, 0, 1280, 900)));
  EXPECT_GT(f.state.canvas_fitted.x, 1);
}

TEST(InkSlateCommands, DeleteUndoAndRedoReport) {
  auto locked = square(150, 20, {0, 0, 255, 255});
  locked.locked = true;
  CommandFixture f(design_with({square(10, 20, {255, 0, 0, 255}), locked, square(300, 20, {0, 255, 0, 255}),
                                square(400, 20, {9, 9, 9, 255})},
                               3));
  delete_command(f.state, f.status);
  EXPECT_EQ(f.status, "InkSlate: Deleted 3 shape(s)");
  EXPECT_EQ(f.board().shapes.size(), 1u);
  EXPECT_TRUE(f.state.design.dirty);
  ASSERT_TRUE(undo_command(f.state, f.status));
  EXPECT_EQ(f.status, "InkSlate: Undo");
  EXPECT_EQ(f.board().shapes.size(), 4u);
  ASSERT_TRUE(redo_command(f.state, f.status));
  EXPECT_EQ(f.status, "InkSlate: Redo");
  EXPECT_EQ(f.board().shapes.size(), 1u);
  f.status.clear();
  EXPECT_FALSE(redo_command(f.state, f.status));
  EXPECT_EQ(f.status, "");
}

TEST(InkSlateCommands, FaviconExportFixesTheExtensionAndReports) {
  CommandFixture f(design_with({square(0, 100, {255, 0, 0, 255})}, 1));
  apply_icon_target(f.state.commands.icon, IconTarget::Favicon, std::nullopt);
  const auto target = f.home.data() / "logo.ICO";
  f.dialogs.answer({target});
  export_icons(f.state, f.services, false, f.status);
  ASSERT_EQ(f.dialogs.requests().size(), 1u);
  EXPECT_EQ(f.dialogs.requests()[0].file_name, "favicon.ico");
  EXPECT_EQ(f.dialogs.requests()[0].title, "Export favicon.ico");
  const auto written = f.home.data() / "logo.ico";
  ASSERT_TRUE(f.until([&] { return f.status.find("Exported") != std::string::npos; })) << f.status;
  EXPECT_EQ(f.status, "InkSlate: Exported " + written.string() + " (16–256, 6 sizes)");
  EXPECT_TRUE(std::filesystem::exists(written));
}

TEST(InkSlateCommands, SecondAppleIconExportIsRefusedWhileOneRuns) {
  CommandFixture f(design_with({square(0, 100, {255, 0, 0, 255})}, 1));
  f.dialogs.answer({f.home.data() / "AppIcon"});
  export_icons(f.state, f.services, false, f.status);
  f.h.frame(f.body);  // the dialog's answer starts the job
  ASSERT_TRUE(icns_export_running(f.state));
  export_icons(f.state, f.services, false, f.status);
  EXPECT_EQ(f.status, "InkSlate: Exporting…");
  EXPECT_EQ(f.dialogs.requests().size(), 1u);  // no second dialog
  ASSERT_TRUE(f.until([&] { return !f.state.commands.icns; }));
  EXPECT_EQ(f.status, "InkSlate: Exported " + (f.home.data() / "AppIcon.icns").string() + " (16–1024)");
}

// A frame too large for a PNG (a native frame of a large selection) is refused before the file
// dialog opens, with the size named; the icon's SVG is still offered.
TEST(InkSlateCommands, APngFramePastTheRasterSideIsRefusedBeforeTheDialog) {
  CommandFixture f(design_with({square(0, 100, {255, 0, 0, 255})}, 1));
  f.state.commands.icon.target = IconTarget::Native;
  f.state.commands.icon.frame_size = {6000, 5000};
  export_icons(f.state, f.services, false, f.status);
  EXPECT_TRUE(f.dialogs.requests().empty());
  EXPECT_EQ(f.status, "InkSlate: Export failed — " +
                          tr_fmt(current_lang(), TextKey::a_png_is_made_at, {"4096", "6000", "5000"}));
  EXPECT_TRUE(f.state.commands.exports.empty());
  export_icons(f.state, f.services, true, f.status);
  ASSERT_EQ(f.dialogs.requests().size(), 1u);
  EXPECT_EQ(f.dialogs.requests()[0].file_name, "icon-6000x5000.svg");
}

TEST(InkSlateCommands, ExportNeedsASelection) {
  CommandFixture f(design_with({square(0, 100, {255, 0, 0, 255})}, 0));
  export_icons(f.state, f.services, false, f.status);
  EXPECT_EQ(f.status, "Select shape(s) to preview as an icon.");
  export_svg_file(f.state, f.services, f.status);
  EXPECT_EQ(f.status, "InkSlate: Select shape(s) to export");
  EXPECT_TRUE(f.dialogs.requests().empty());
}

TEST(InkSlateCommands, ImportsASystemSvgIcon) {
  const std::filesystem::path icon = "/usr/share/icons/Adwaita/scalable/places/folder-symbolic.svg";
  if (!std::filesystem::exists(icon)) GTEST_SKIP() << "no system SVG icon";
  CommandFixture f(design_with({square(0, 100, {255, 0, 0, 255})}, 0));
  f.dialogs.answer({icon});
  import_svg_file(f.state, f.services);
  ASSERT_TRUE(f.until([&] { return !f.status.empty(); }));
  EXPECT_EQ(f.status.rfind("InkSlate: Imported ", 0), 0u) << f.status;
  EXPECT_NE(f.status.find("natural size"), std::string::npos) << f.status;
  ASSERT_TRUE(undo_command(f.state, f.status));
  EXPECT_EQ(f.board().shapes.size(), 1u);
}

TEST(InkSlateCommands, IconPreviewRendersTheSelectionOnce) {
  CommandFixture f(design_with({square(0, 100, {255, 0, 0, 255})}, 1));
  auto preview = [&] {
    show_icon_preview(f.state, f.services, f.status);
  };
  // The raster is a job's: it arrives a few frames later.
  ASSERT_TRUE(f.h.frames_until(preview, [&] { return !f.uploader.created.empty(); }));
  f.h.frames(3, preview);
  ASSERT_EQ(f.uploader.created.size(), 1u);  // made once, not every frame
  EXPECT_EQ(f.uploader.created[0], (std::pair<int, int>{640, 640}));  // a 320-point box at twice its size
  EXPECT_TRUE(f.h.find_text("Frame 1024×1024 · selection corner 229 · pad 96×96"));
  apply_icon_target(f.state.commands.icon, IconTarget::Favicon, std::nullopt);
  ASSERT_TRUE(f.h.frames_until(preview, [&] { return f.uploader.created.size() >= 2; }));
  f.h.frames(2, preview);
  EXPECT_EQ(f.uploader.created.size(), 2u);  // the padding changed: a new raster
  EXPECT_TRUE(f.h.find_text("Frame 256×256 · selection corner 31 · pad 20×20"));
  f.board().selected_ids.clear();
  f.board().selected_shape.reset();
  f.h.frame(preview);
  EXPECT_TRUE(f.h.find_text("Select shape(s) to preview as an icon."));
}


// Export jobs that cannot write say so once in the status line and leave no job behind, for the
// favicon's run list and for the Apple icon's own slot alike.
TEST(InkSlateCommands, FailedExportJobsReportOnce) {
  CommandFixture f(design_with({square(0, 100, {255, 0, 0, 255})}, 1));
  // A plain file where the target's folder should be.
  const auto blocker = f.home.data() / "not_a_folder";
  std::filesystem::create_directories(blocker.parent_path());
  { std::ofstream(blocker) << "x"; }

  apply_icon_target(f.state.commands.icon, IconTarget::Favicon, std::nullopt);
  f.dialogs.answer({blocker / "logo.ico"});
  export_icons(f.state, f.services, false, f.status);
  ASSERT_TRUE(f.until([&] { return f.status.rfind("InkSlate: Export failed — ", 0) == 0; })) << f.status;
  EXPECT_TRUE(f.state.commands.exports.empty());

  apply_icon_target(f.state.commands.icon, IconTarget::Icns, std::nullopt);
  f.dialogs.answer({blocker / "AppIcon.icns"});
  export_icons(f.state, f.services, false, f.status);
  ASSERT_TRUE(f.until([&] { return f.status.rfind("InkSlate: ICNS export failed — ", 0) == 0; })) << f.status;
  EXPECT_FALSE(f.state.commands.icns);
  EXPECT_FALSE(std::filesystem::exists(blocker / "AppIcon.icns"));
  // Reported once: later frames leave the status line alone.
  f.status = "untouched";
  f.h.frames(3, f.body);
  EXPECT_EQ(f.status, "untouched");
}


// A PNG that is only its signature and header chunk (and whatever follows), claiming a size.
std::string png_claiming(std::uint32_t w, std::uint32_t h, std::string tail) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xFF);
  };
  be32(13);
  out += "IHDR";
  be32(w);
  be32(h);
  out += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
  be32(0);                                            // the checksum is not what is wrong here
  return out + tail;
}

// An image is decoded before it becomes a shape: one that cannot be is refused with the decoder's
// reason, the design unchanged.
TEST(InkSlateCommands, UndecodableImagesAreRefusedWithTheReason) {
  struct Case {
    std::string bytes;
    std::string says;
  } cases[] = {
      {png_claiming(16000, 16000, std::string("\0\0\0\x0dIDAT") + std::string(25, 'x')), "InkSlate: Could not read image size — "},
      {png_claiming(20000, 20000, ""), "too large to open: 20000 × 20000 pixels (at most 16384 on a side"},
      {"not a picture at all", "InkSlate: Could not read image size — "},
  };
  for (const auto& c : cases) {
    CommandFixture f(design_with({square(0, 100, {255, 0, 0, 255})}, 0));
    const auto path = f.home.data() / "picture.png";
    std::filesystem::create_directories(f.home.data());
    std::ofstream(path, std::ios::binary) << c.bytes;
    f.dialogs.answer({path});
    import_image_file(f.state, f.services);
    ASSERT_TRUE(f.until([&] { return !f.status.empty(); }));
    EXPECT_NE(f.status.find(c.says), std::string::npos) << f.status;
    EXPECT_EQ(f.status.find("Imported"), std::string::npos) << f.status;
    EXPECT_EQ(f.board().shapes.size(), 1u);
    EXPECT_TRUE(f.state.commands.history.undo.empty());
  }
}

// The one-line SVG that used to end the program: imported, painted at every zoom, its area finite.
TEST(InkSlateCommands, HostileSvgNumbersImportAndPaint) {
  CommandFixture f(design_with({square(0, 100, {255, 0, 0, 255})}, 0));
  const auto path = f.home.data() / "hostile.svg";
  std::filesystem::create_directories(f.home.data());
  std::ofstream(path) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="3e38" height="100">)"
                         R"(<ellipse cx="5" cy="5" rx="3e38" ry="3e38"/><circle r="1e30"/>)"
                         R"(<path d="M3e38 0 l3e38 0 l0 3e38 z"/><polyline points="0,0 10,0 10,10"/>)"
                         R"(<path d="M0 50 A50 50 0 1 1 100 50 A50 50 0 1 1 0 50 Z"/></svg>)";
  f.dialogs.answer({path});
  import_svg_file(f.state, f.services);
  ASSERT_TRUE(f.until([&] { return !f.status.empty(); }));
  EXPECT_EQ(f.status.rfind("InkSlate: Imported 3 shapes", 0), 0u) << f.status;
  EXPECT_NE(f.status.find("1 line or polyline element(s) left out: open lines are not imported"), std::string::npos)
      << f.status;
  // The circle drawn with arcs is named too: the path reader does not read arcs.
  EXPECT_NE(f.status.find(" · 1 path or polygon element(s) left out: arcs"), std::string::npos) << f.status;
  ASSERT_EQ(f.board().shapes.size(), 3u);
  for (float zoom : {0.05f, 1.0f, 16.0f}) {
    f.state.canvas.zoom = zoom;
    f.h.frames(2, f.body);
  }
  for (const auto& s : f.board().shapes) EXPECT_TRUE(std::isfinite(ink_slate::compute_shape_area(s))) << s.name;
  for (const auto& t : f.h.drawn_texts()) EXPECT_EQ(t.text.find("inf"), std::string::npos) << t.text;
}

// An ellipse whose radius is beyond the coordinate range is cut about its centre: it still covers
// the artboard it was drawn over, and the canvas paints it there at 100 % and at 15 %. One shape
// imported is said in the singular, two in the plural.
TEST(InkSlateCommands, AHugeEllipseKeepsItsCentreAndIsPaintedOverTheArtboard) {
  CommandFixture f(design_with({}, 0));
  const auto path = f.home.data() / "huge.svg";
  std::filesystem::create_directories(f.home.data());
  std::ofstream(path) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600">)"
                         R"(<ellipse cx="5" cy="5" rx="3e38" ry="3e38" fill="#e0315a"/></svg>)";
  f.dialogs.answer({path});
  import_svg_file(f.state, f.services);
  ASSERT_TRUE(f.until([&] { return !f.status.empty(); }));
  EXPECT_EQ(f.status.rfind("InkSlate: Imported 1 shape · ", 0), 0u) << f.status;
  ASSERT_EQ(f.board().shapes.size(), 1u);
  const ink_slate::Box b = ink_slate::normalized_box(f.board().shapes[0]);
  EXPECT_NEAR(b.x + b.w / 2, 5, 1);
  EXPECT_NEAR(b.y + b.h / 2, 5, 1);
  const ImU32 fill = imgui_colour({0xe0, 0x31, 0x5a, 255});
  for (float zoom : {1.0f, 0.15f}) {
    SCOPED_TRACE(zoom);
    f.state.canvas.zoom = zoom;
    f.h.frames(2, f.body);
    const ink_slate::Vec2 middle = last_canvas_view().to_screen({400, 300});
    EXPECT_TRUE(f.h.painted_at(fill, ImVec2(middle.x, middle.y)));
  }

  f.status.clear();
  std::ofstream(path) << R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="9" height="9"/><rect x="20" width="9" height="9"/></svg>)";
  f.dialogs.answer({path});
  import_svg_file(f.state, f.services);
  ASSERT_TRUE(f.until([&] { return !f.status.empty(); }));
  EXPECT_EQ(f.status.rfind("InkSlate: Imported 2 shapes · ", 0), 0u) << f.status;
}


// An outline the file fills by the nonzero rule that is too complex to give even-odd rings is
// imported as it is and named in the status, in the interface language, one in the singular.
TEST(InkSlateCommands, ImportSvgNamesTheShapesLeftFilledByTheEvenOddRule) {
  CommandFixture f(design_with({}, 0));
  const auto path = f.home.data() / "stars.svg";
  std::filesystem::create_directories(f.home.data());
  std::string star;  // a {101/50} star: thousands of crossings
  for (int k = 0; k < 101; ++k) {
    const double a = 2 * 3.14159265358979 * ((k * 50) % 101) / 101;
    star += std::to_string(50 + 45 * std::sin(a)) + "," + std::to_string(50 - 45 * std::cos(a)) + " ";
  }
  const std::string head = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><rect width="9" height="9"/>)";
  const std::string spiky = "<polygon points=\"" + star + "\"/>";
  struct Case {
    std::string body;
    wd::AppLocale lang;
    std::string said;
  };
  const Case cases[] = {
      {spiky + spiky, wd::AppLocale::En,
       " · 2 shapes are filled by the even-odd rule, their outlines too complex for the file's nonzero rule: "
       "Polygon 2, Polygon 3"},
      {"<g fill-rule=\"evenodd\">" + spiky + "</g>" + spiky, wd::AppLocale::De,
       " · 1 Form wird nach der Gerade-Ungerade-Regel gefüllt, ihr Umriss ist für die Nonzero-Regel der Datei zu "
       "komplex: Polygon 3"},
  };
  for (const Case& c : cases) {
    wd::set_current_lang(f.h.context(), c.lang);
    f.status.clear();
    std::ofstream(path) << head + c.body + "</svg>";
    f.dialogs.answer({path});
    import_svg_file(f.state, f.services);
    ASSERT_TRUE(f.until([&] { return !f.status.empty(); }));
    EXPECT_NE(f.status.find(c.said), std::string::npos) << f.status;
    EXPECT_EQ(f.board().shapes.size(), 3u);
  }
  wd::set_current_lang(f.h.context(), wd::AppLocale::En);
}

// Import SVG without a board picture puts the file's shapes in place of the artboard's: the status
// says how many were replaced and that Undo brings them back, which it does; onto an empty
// artboard nothing is said of it.
TEST(InkSlateCommands, ImportSvgSaysItReplacedTheEarlierShapesAndUndoBringsThemBack) {
  CommandFixture f(design_with({square(0, 100, {255, 0, 0, 255}), square(200, 50, {0, 0, 255, 255})}, 0));
  const auto path = f.home.data() / "one.svg";
  std::filesystem::create_directories(f.home.data());
  std::ofstream(path) << R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="9" height="9"/></svg>)";
  f.dialogs.answer({path});
  import_svg_file(f.state, f.services);
  ASSERT_TRUE(f.until([&] { return !f.status.empty(); }));
  EXPECT_EQ(f.status.rfind("InkSlate: Imported 1 shape · ", 0), 0u) << f.status;
  EXPECT_NE(f.status.find(" · 2 earlier shapes of the artboard replaced: Undo brings them back"), std::string::npos)
      << f.status;
  ASSERT_EQ(f.board().shapes.size(), 1u);
  ASSERT_TRUE(undo_command(f.state, f.status));
  ASSERT_EQ(f.board().shapes.size(), 2u);
  EXPECT_EQ(f.board().shapes[0].fill_rgba, (ink_slate::Rgba{255, 0, 0, 255}));

  // One is said in the singular.
  f.board().shapes.clear();
  f.board().shapes.push_back(square(0, 100, {255, 0, 0, 255}));
  f.status.clear();
  f.dialogs.answer({path});
  import_svg_file(f.state, f.services);
  ASSERT_TRUE(f.until([&] { return !f.status.empty(); }));
  EXPECT_NE(f.status.find(" · 1 earlier shape of the artboard replaced: Undo brings it back"), std::string::npos)
      << f.status;

  f.board().shapes.clear();
  f.status.clear();
  f.dialogs.answer({path});
  import_svg_file(f.state, f.services);
  ASSERT_TRUE(f.until([&] { return !f.status.empty(); }));
  EXPECT_EQ(f.status.find("replaced"), std::string::npos) << f.status;
}

// A star of a thousand thin spikes (2,000 points, fill only: the reader gives it the default
// stroke) held the window for minutes while its stroke was merged: imported and painted at two
// zooms, no frame takes a second.
TEST(InkSlateCommands, ImportingASpikyStarKeepsFramesComing) {
  CommandFixture f(design_with({}, 0));
  const auto path = f.home.data() / "spikes.svg";
  std::filesystem::create_directories(f.home.data());
  {
    std::ofstream out(path);
    out << R"(<svg xmlns="http://www.w3.org/2000/svg" width="600" height="600"><polygon fill="#3060c0" points=")";
    for (int i = 0; i < 2000; ++i) {
      const double a = 2 * 3.141592653589793 * i / 2000, r = i % 2 ? 280 : 40;
      out << 300 + r * std::cos(a) << ',' << 300 + r * std::sin(a) << ' ';
    }
    out << R"("/></svg>)";
  }
  f.dialogs.answer({path});
  import_svg_file(f.state, f.services);
  double longest = 0;
  auto timed_frame = [&] {
    const double t0 = testsupport::thread_seconds();
    f.h.frame(f.body);
    longest = std::max(longest, testsupport::thread_seconds() - t0);
  };
  ASSERT_TRUE(testsupport::wait_until([&] {
    timed_frame();
    return !f.status.empty();
  }));
  EXPECT_EQ(f.status.rfind("InkSlate: Imported 1 shape", 0), 0u) << f.status;
  ASSERT_EQ(f.board().shapes.size(), 1u);
  EXPECT_GT(f.board().shapes[0].stroke_width, 0);
  for (float zoom : {1.0f, 3.0f}) {
    f.state.canvas.zoom = zoom;
    for (int i = 0; i < 3; ++i) timed_frame();
  }
  EXPECT_LT(longest, 1.0) << "seconds of the longest frame";
  // Translucent, its stroke is merged; once built, the frames after reuse it (the canvas and the
  // outline's thumbnail took turns in one kept painting and built it again every frame).
  f.board().shapes[0].stroke_rgba[3] = 200;
  f.h.frames(2, f.body);
  double settled = 0;
  for (int i = 0; i < 3; ++i) {
    const double t0 = testsupport::thread_seconds();
    f.h.frame(f.body);
    settled = std::max(settled, testsupport::thread_seconds() - t0);
  }
  EXPECT_LT(settled, 0.25) << "seconds of a frame once the stroke was built";
}

// A star polygon of 2,000 points whose every edge crosses most others, fill only (a million
// crossings): its fill held a job for 30 s and more and never showed, and memory climbed to
// gigabytes. Imported and painted at two zooms, every frame comes within 0.25 s, the fill's jobs
// end, and the fill shows in its colour.
TEST(InkSlateCommands, AStarOfAMillionCrossingsIsFilledWithoutHoldingTheWindow) {
  CommandFixture f(design_with({}, 0));
  const auto path = f.home.data() / "crossings.svg";
  std::filesystem::create_directories(f.home.data());
  {
    std::ofstream out(path);
    out << R"(<svg xmlns="http://www.w3.org/2000/svg" width="500" height="500"><polygon fill="#3060c0" )"
        << R"(stroke="none" points=")";
    for (int i = 0; i < 2000; ++i) {
      const double a = 2 * 3.141592653589793 * double(i) * 999 / 2000;
      out << 250 + 200 * std::cos(a) << ',' << 250 + 200 * std::sin(a) << ' ';
    }
    out << R"("/></svg>)";
  }
  f.dialogs.answer({path});
  import_svg_file(f.state, f.services);
  double longest = 0;
  auto timed_frame = [&] {
    const double t0 = testsupport::thread_seconds();
    f.h.frame(f.body);
    longest = std::max(longest, testsupport::thread_seconds() - t0);
  };
  ASSERT_TRUE(testsupport::wait_until([&] {
    timed_frame();
    return !f.status.empty();
  }));
  ASSERT_EQ(f.board().shapes.size(), 1u) << f.status;
  auto fill_shown = [&] {
    for (int level = 1; level <= 32; ++level) {
      const auto alpha = ink_slate::round_to_byte(255.0f * float(level) / 32);
      if (f.h.drew_colour(IM_COL32(0x30, 0x60, 0xc0, alpha), ImRect(0, 0, 4000, 4000))) return true;
    }
    return false;
  };
  for (float zoom : {1.0f, 3.0f}) {
    SCOPED_TRACE(zoom);
    f.state.canvas.zoom = zoom;
    // About a second here; the tessellator's job took 30 s and more (the limit is the check).
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
          timed_frame();
          return mesh_jobs_running() == 0 && fill_shown();
        },
        std::chrono::seconds(25)));
  }
  EXPECT_LT(longest, 0.25) << "seconds of the longest frame";
}
}  // namespace
}  // namespace wd::panels::ink

namespace wd::panels::ink {
namespace {

// A translucent star of `spikes` thin spikes around (cx, cy), stroked and filled: merging its
// stroke's overlaps costs about 0.2 s at 2,000 spikes.
ink_slate::ShapeItem spiky_star(const std::string& id, float cx, float cy, int spikes) {
  std::vector<ink_slate::Vec2> points;
  for (int i = 0; i < 2 * spikes; ++i) {
    const double a = 3.141592653589793 * i / spikes, r = i % 2 ? 140 : 20;
    points.push_back({cx + float(r * std::cos(a)), cy + float(r * std::sin(a))});
  }
  ink_slate::ShapeItem s = ink_slate::new_polygon_shape(id, points);
  s.id = id;
  s.fill_rgba = {48, 96, 192, 150};
  s.stroke_rgba = {200, 40, 60, 200};
  s.stroke_width = 1.5f;
  return s;
}

// Frames of fixture `f` until no mesh job runs, then two more that take and draw what they built;
// false when the jobs never ended.
template <class Fixture>
bool meshes_built(Fixture& f) {
  if (!testsupport::wait_until([&] {
        f.h.frame(f.body);
        return mesh_jobs_running() == 0;
      }))
    return false;
  f.h.frames(2, f.body);
  return true;
}

// The canvas of the last frame, half a pixel wider on each side: a draw command clipped inside it
// is one of the canvas's.
ImRect last_canvas_clip() {
  const ink_slate::Box r = last_canvas_layout().rect;
  return ImRect(r.x - 0.5f, r.y - 0.5f, r.x + r.w + 0.5f, r.y + r.h + 0.5f);
}

// Kept pictures of layers are on while the test runs (the toolkit's own renderer in the fixture
// runs callbacks), and off again after it, whatever it ends with.
struct KeptLayersOn {
  KeptLayersOn() { wd::mesh::set_layers_enabled(true); }
  ~KeptLayersOn() { wd::mesh::set_layers_enabled(false); }
  KeptLayersOn(const KeptLayersOn&) = delete;
  KeptLayersOn& operator=(const KeptLayersOn&) = delete;
};

// Every vertex (position and colour, in drawing order) of the last frame's triangles over the
// canvas, kept meshes scaled and moved as drawn.
std::vector<std::tuple<float, float, ImU32>> canvas_vertices() {
  std::vector<std::tuple<float, float, ImU32>> out;
  const ImRect canvas = last_canvas_clip();
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data) return out;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (!canvas.Contains(ImRect(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w))) continue;
      if (auto m = wd::mesh::drawn_mesh(cmd)) {
        for (std::uint32_t i : m->data->indices) {
          const ImDrawVert& v = m->data->vertices[i];
          const ImVec2 p = m->at(v.pos);
          out.emplace_back(p.x, p.y, v.col);
        }
        continue;
      }
      if (cmd.UserCallback) continue;
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        const ImDrawVert& v = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]];
        out.emplace_back(v.pos.x, v.pos.y, v.col);
      }
    }
  }
  return out;
}

ink_slate::DesignStore four_stars() {
  return design_with({spiky_star("star1", 200, 200, 2000), spiky_star("star2", 500, 200, 2000),
                      spiky_star("star3", 200, 450, 2000), spiky_star("star4", 500, 450, 2000)},
                     0);
}

// What the canvas shows of `design` (at `zoom` when given) when every mesh is built in the frame
// that paints it (the runner is closing, so no job starts).
std::vector<std::tuple<float, float, ImU32>> painted_in_the_frame(ink_slate::DesignStore design, float zoom = 0) {
  clear_mesh_cache();
  InkPanelFixture f({.dialogs = true, .textures = true});
  f.body = [&f] { show_ink_slate(f.state, f.services, f.status); };
  f.runner.shutdown();
  f.show(std::move(design));
  if (zoom > 0) {
    f.h.frame(f.body);
    f.state.canvas.zoom = zoom;
  }
  f.h.frames(3, f.body);
  EXPECT_EQ(mesh_jobs_running(), 0u);
  auto out = canvas_vertices();
  clear_mesh_cache();
  return out;
}

// Four translucent stars of 2,000 spikes each, opened at once, held the window for a second or
// more: their meshes are now built by jobs, every frame stays short meanwhile, and once built the
// canvas shows exactly what a frame building them itself shows. A star edited while its mesh is
// built shows as edited, and after Undo as it was, never with the mesh of the other form.
TEST(InkSlateCommands, SpikyTranslucentStarsAreBuiltByJobsWhileFramesGoOn) {
  const auto original = painted_in_the_frame(four_stars());
  ink_slate::DesignStore moved = four_stars();
  ink_slate::translate_shape(ink_slate::find_current_artboard(moved)->shapes[0], 40, 25);
  const auto edited = painted_in_the_frame(moved);
  ASSERT_GT(original.size(), 40000u);
  ASSERT_NE(original, edited);

  clear_mesh_cache();
  CommandFixture f(design_with({}, 0));
  double longest = 0;
  // The frame's own work is timed on the window thread's CPU clock: with two cores, the builds'
  // jobs take the processor from the window thread, and the wall clock would count that wait too.
  using testsupport::thread_seconds;
  auto timed_frame = [&] {
    const double t0 = thread_seconds();
    f.h.frame(f.body);
    longest = std::max(longest, thread_seconds() - t0);
  };
  // Frames until every build has ended and the frame after took the results.
  auto until_built = [&] {
    EXPECT_TRUE(testsupport::wait_until([&] {
      timed_frame();
      return mesh_jobs_running() == 0;
    }));
    timed_frame();
    timed_frame();
  };

  f.show(four_stars());
  timed_frame();
  EXPECT_GT(mesh_jobs_running(), 0u) << "the stars' strokes are built by jobs";
  until_built();
  EXPECT_LT(longest, 0.15) << "seconds of the longest frame while the stars were built";
  EXPECT_EQ(canvas_vertices(), original);

  // Moved; moved again and undone while the second move's meshes are built; undone once more.
  const struct {
    const char* what;
    int moves, undos;
    const std::vector<std::tuple<float, float, ImU32>>& shows;
  } steps[] = {{"moved", 1, 0, edited}, {"moved again and undone", 1, 1, edited}, {"undone", 0, 1, original}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    longest = 0;
    for (int i = 0; i < step.moves; ++i) {
      ink_slate::push_undo(f.state.commands.history, f.state.design.store);
      ink_slate::translate_shape(f.board().shapes[0], 40, 25);
      f.state.design.dirty = true;
      timed_frame();
    }
    if (step.moves > 0 && step.undos > 0) {
      ASSERT_GT(mesh_jobs_running(), 0u) << "undone while a build runs";
    }
    for (int i = 0; i < step.undos; ++i) {
      ASSERT_TRUE(undo_command(f.state, f.status));
      timed_frame();
    }
    until_built();
    EXPECT_LT(longest, 0.15) << "seconds of the longest frame";
    EXPECT_EQ(canvas_vertices(), step.shows);
  }
}

// A star polygon of `points` points whose every edge crosses most others, around (cx, cy),
// stroked `width` wide with a translucent colour and not filled.
ink_slate::ShapeItem crossing_star(int points, float cx, float cy, float r, float width) {
  std::vector<ink_slate::Vec2> pts;
  const int step = points / 2 - (points % 2 == 0 ? 1 : 0);
  for (int i = 0; i < points; ++i) {
    const double a = 2 * 3.141592653589793 * double(i) * step / points;
    pts.push_back({cx + float(r * std::cos(a)), cy + float(r * std::sin(a))});
  }
  ink_slate::ShapeItem s = ink_slate::new_polygon_shape("crossing", pts);
  s.id = "crossing";
  s.fill_rgba = {0, 0, 0, 0};
  s.stroke_rgba = {200, 40, 60, 128};
  s.stroke_width = width;
  s.stroke_join = ink_slate::StrokeJoin::Miter;
  return s;
}

// How many coats of the stroke's colour lie over each pixel of the canvas, as the alpha they lay
// together (0..1) at a point inside the pixel that no mesh edge passes through, and how many
// pixels of that point the triangles of that colour cover.
struct Coats {
  float most = 0;
  std::size_t covered = 0, one_coat = 0;
};
Coats stroke_coats(const std::vector<std::tuple<float, float, ImU32>>& vertices, ImU32 rgb, float coat) {
  const ink_slate::Box r = last_canvas_layout().rect;
  const int w = int(r.x + r.w) + 2, h = int(r.y + r.h) + 2;
  std::vector<float> alpha(std::size_t(w) * std::size_t(h), 0);
  for (std::size_t t = 0; t + 2 < vertices.size(); t += 3) {
    const auto& [x0, y0, c0] = vertices[t];
    const auto& [x1, y1, c1] = vertices[t + 1];
    const auto& [x2, y2, c2] = vertices[t + 2];
    if ((c0 & 0xffffff) != rgb) continue;
    const float a = float(c0 >> 24) / 255.0f;
    const float area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (std::fabs(area) < 1e-9f) continue;
    const int xa = std::max(0, int(std::floor(std::min({x0, x1, x2})))), xb = std::min(w - 1, int(std::max({x0, x1, x2})));
    const int ya = std::max(0, int(std::floor(std::min({y0, y1, y2})))), yb = std::min(h - 1, int(std::max({y0, y1, y2})));
    for (int y = ya; y <= yb; ++y)
      for (int x = xa; x <= xb; ++x) {
        const float px = float(x) + 0.3137f, py = float(y) + 0.7071f;
        const float e0 = (x1 - x0) * (py - y0) - (px - x0) * (y1 - y0);
        const float e1 = (x2 - x1) * (py - y1) - (px - x1) * (y2 - y1);
        const float e2 = (x0 - x2) * (py - y2) - (px - x2) * (y0 - y2);
        const bool inside = area > 0 ? (e0 > 0 && e1 > 0 && e2 > 0) : (e0 < 0 && e1 < 0 && e2 < 0);
        if (!inside) continue;
        float& d = alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)];
        d = a + d * (1 - a);
      }
  }
  Coats out;
  for (float a : alpha) {
    out.most = std::max(out.most, a);
    out.covered += a > 0;
    out.one_coat += std::fabs(a - coat) < 0.01f;
  }
  return out;
}

// A translucent stroke that crosses itself far along its line (a star of 101 points) is one area
// on the canvas: no point of it is covered by two coats, built in the frame or by its jobs.
TEST(InkSlateCommands, TranslucentStrokeIsOneCoatOnTheCanvas) {
  const ImU32 rgb = 200 | (40 << 8) | (60 << 16);
  const float coat = 128.0f / 255.0f;
  auto design = [] { return design_with({crossing_star(101, 400, 300, 250, 6)}, 0); };
  const Coats in_frame = stroke_coats(painted_in_the_frame(design()), rgb, coat);
  EXPECT_LT(in_frame.most, coat + 0.01f) << "coats laid over one point";
  EXPECT_GT(in_frame.one_coat, 20000u);

  clear_mesh_cache();
  CommandFixture f(design_with({}, 0));
  f.show(design());
  ASSERT_TRUE(meshes_built(f));
  const Coats by_jobs = stroke_coats(canvas_vertices(), rgb, coat);
  EXPECT_LT(by_jobs.most, coat + 0.01f) << "coats laid over one point";
  EXPECT_EQ(by_jobs.one_coat, in_frame.one_coat);
}

// Zoomed in from where its stroke was cheap enough to build in the frame to where it is built by
// a job, the stroke stays shown while the job runs: the mesh of the lower zoom is drawn scaled,
// one coat as before, until the new one comes. Moved as well as zoomed, it shows nothing of where
// it was meanwhile.
TEST(InkSlateCommands, ATranslucentStrokeStaysShownWhileItsNextZoomIsBuilt) {
  const ImU32 rgb = 200 | (40 << 8) | (60 << 16);
  const float coat = 128.0f / 255.0f;
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved and zoomed" : "zoomed");
    clear_mesh_cache();
    CommandFixture f(design_with({}, 0));
    f.show(design_with({crossing_star(101, 400, 300, 250, 6)}, 0));
    auto built = [&] {
      ASSERT_TRUE(meshes_built(f));
    };
    f.state.canvas.zoom = 0.2f;
    built();
    const Coats before = stroke_coats(canvas_vertices(), rgb, coat);
    ASSERT_GT(before.covered, 1000u);
    if (moved) {
      ink_slate::translate_shape(f.board().shapes[0], 40, 25);
      f.state.design.dirty = true;
    }
    f.state.canvas.zoom = 0.37f;
    f.h.frame(f.body);
    ASSERT_GT(mesh_jobs_running(), 0u) << "the stroke at the new zoom is built by a job";
    const Coats meanwhile = stroke_coats(canvas_vertices(), rgb, coat);
    if (moved) {
      EXPECT_EQ(meanwhile.covered, 0u) << "the stroke where it was before the move";
    } else {
      EXPECT_GT(meanwhile.covered, 2 * before.covered) << "the lower zoom's stroke, scaled up";
      EXPECT_LT(meanwhile.most, coat + 0.01f) << "coats laid over one point";
    }
    built();
    const Coats after = stroke_coats(canvas_vertices(), rgb, coat);
    EXPECT_GT(after.covered, 2 * before.covered);
    EXPECT_LT(after.most, coat + 0.01f);
  }
}

// The 2,000-point crossing star stroked 400 units wide at 3840 × 2160: covering its stroke is
// seconds of work, split into bands built by jobs, so while it is built, while the pointer moves
// and while the view pans and zooms no frame of the window takes 0.25 s; once built the stroke
// shows, one coat over every point.
TEST(InkSlateCommands, AHugeTranslucentStrokeHoldsNoFrameAt4K) {
  clear_mesh_cache();
  InkPanelFixture f({.display = {3840, 2160}, .dialogs = true, .textures = true});
  f.body = [&f] { show_ink_slate(f.state, f.services, f.status); };
  ink_slate::ShapeItem star = crossing_star(2000, 400, 300, 200, 400);
  f.show(design_with({star}, 0));
  using testsupport::thread_seconds;
  double longest = 0;
  int step = 0;
  auto timed_frame = [&] {
    ++step;
    f.h.move_mouse(ImVec2(900 + float(step % 40) * 37, 700 + float(step % 23) * 41));
    const double t0 = thread_seconds();
    f.h.frame(f.body);
    longest = std::max(longest, thread_seconds() - t0);
  };
  const ImU32 rgb = 200 | (40 << 8) | (60 << 16);
  auto stroke_shown = [&] {
    const auto v = canvas_vertices();
    return std::any_of(v.begin(), v.end(), [&](const auto& p) { return (std::get<2>(p) & 0xffffff) == rgb; });
  };
  auto until_built = [&] {
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
          const bool idle = mesh_jobs_running() == 0;
          timed_frame();
          return idle && mesh_jobs_running() == 0 && stroke_shown();
        },
        std::chrono::seconds(120)));
  };
  timed_frame();
  EXPECT_GT(mesh_jobs_running(), 1u) << "the stroke is built by jobs, in bands";
  until_built();
  EXPECT_LT(longest, 0.25) << "seconds of the longest frame while the stroke was built";
  const Coats built = stroke_coats(canvas_vertices(), rgb, 128.0f / 255.0f);
  EXPECT_LT(built.most, 128.0f / 255.0f + 0.01f) << "coats laid over one point";
  EXPECT_GT(built.one_coat, 500000u);

  longest = 0;
  for (int i = 0; i < 30; ++i) timed_frame();  // the pointer moves over the built stroke
  for (int i = 0; i < 10; ++i) {
    f.state.canvas.pan = f.state.canvas.pan + ink_slate::Vec2{13, -7};
    timed_frame();
  }
  for (float zoom : {1.25f, 1.6f, 0.8f}) {
    f.state.canvas.zoom = zoom;
    timed_frame();
  }
  until_built();
  EXPECT_LT(longest, 0.25) << "seconds of the longest frame while moving, panning and zooming";
}

// A translucent stroke zoomed in far past 16,384 pixels on a side (2,000 units and more at the
// largest zoom) keeps cells of one pixel where the canvas shows it: built whole, it was covered
// in cells of two to four pixels, coarse steps along its edges. Panned far along it, the stroke
// is built again about the new view, as finely, one coat over every point. Cases: the side of a
// rectangle down the view (a costly stroke, built by jobs), and a long level line across it
// (cheap enough to be built in the frame, and a shape that follows the view is never kept whole
// at one place).
TEST(InkSlateCommands, ATranslucentStrokeFarWiderThanTheViewKeepsCellsOfOnePixel) {
  const ImU32 rgb = 200 | (40 << 8) | (60 << 16);
  const float coat = 128.0f / 255.0f;
  ink_slate::ShapeItem side = ink_slate::new_shape("side", 400, -300, 2000, 1200);
  side.fill_rgba = {0, 0, 0, 0};
  ink_slate::ShapeItem level = ink_slate::new_path_shape(
      "level", {ink_slate::build_ring_from_points({{-1000, 300}, {2800, 300}}, false)});
  struct Case {
    const char* name;
    ink_slate::ShapeItem shape;
    ink_slate::Vec2 pan;  // far along the stroke
  };
  for (Case c : {Case{"side of a rectangle", side, {0, 5000}}, Case{"level line", level, {5000, 0}}}) {
    SCOPED_TRACE(c.name);
    clear_mesh_cache();
    CommandFixture f(design_with({}, 0));
    c.shape.id = "big";
    c.shape.stroke_rgba = {200, 40, 60, 128};
    c.shape.stroke_width = 4;
    f.show(design_with({c.shape}, 0));
    f.state.canvas.zoom = ink_slate::kMaxZoom;  // the stroke runs through the middle of the view
    for (const ink_slate::Vec2 pan : {ink_slate::Vec2{0, 0}, c.pan}) {
      SCOPED_TRACE(testing::Message() << "panned " << pan.x << ", " << pan.y);
      f.state.canvas.pan = pan;
      ASSERT_TRUE(meshes_built(f));
      const auto vertices = canvas_vertices();
      std::vector<float> rows;
      for (const auto& [x, y, col] : vertices)
        if ((col & 0xffffff) == rgb) rows.push_back(y);
      std::sort(rows.begin(), rows.end());
      rows.erase(std::unique(rows.begin(), rows.end(), [](float a, float b) { return b - a < 0.01f; }), rows.end());
      ASSERT_GT(rows.size(), 20u) << "the stroke is shown";
      float finest = FLT_MAX;
      for (std::size_t i = 1; i < rows.size(); ++i) finest = std::min(finest, rows[i] - rows[i - 1]);
      EXPECT_LE(finest, 1.01f) << "pixels a row of cells spans";
      const Coats shown = stroke_coats(vertices, rgb, coat);
      EXPECT_LT(shown.most, coat + 0.01f) << "coats laid over one point";
      EXPECT_GT(shown.one_coat, 20000u);
    }
  }
}

// A fill covered by scanlines (a star whose every edge crosses most others, far past the
// tessellator's bound) zoomed in far past 4,096 pixels on a side keeps cells of one pixel where
// the canvas shows it: covered whole, it was laid in cells of 5 to 44 pixels, coarse steps along
// its edges. Panned far, it is covered again about the new view, as finely, one coat over every
// point. Cases: a star cheap enough to be covered in the frame, one covered by band jobs, and a
// star filled with a red-to-blue gradient (the only colours of the canvas without green).
TEST(InkSlateCommands, AScanlineFillFarWiderThanTheViewKeepsCellsOfOnePixel) {
  const ImU32 rgb = 48 | (96 << 8) | (192 << 16);
  const float coat = 128.0f / 255.0f;
  struct Case {
    int points;
    bool gradient;
  };
  for (const Case c : {Case{301, false}, Case{3001, false}, Case{301, true}}) {
    SCOPED_TRACE(testing::Message() << c.points << " points" << (c.gradient ? ", gradient" : ""));
    clear_mesh_cache();
    CommandFixture f(design_with({}, 0));
    // The view halfway out from its middle, where a dozen of its edges cross what it shows.
    const float r = 3.3f * float(c.points);
    ink_slate::ShapeItem star = crossing_star(c.points, 400 - r / 2, 300, r, 0);
    star.fill_rgba = {48, 96, 192, 128};
    star.stroke_rgba = {0, 0, 0, 0};
    if (c.gradient) {
      star.fill_paint = ink_slate::FillPaint::Linear;
      star.fill_stops = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 255}}};
    }
    auto of_fill = [&](ImU32 col) {
      return c.gradient ? ((col >> 8) & 0xff) == 0 && (col >> 24) != 0 : (col & 0xffffff) == rgb;
    };
    f.show(design_with({star}, 0));
    f.state.canvas.zoom = ink_slate::kMaxZoom;  // 32,000 pixels across and more
    for (const ink_slate::Vec2 pan : {ink_slate::Vec2{0, 0}, ink_slate::Vec2{2600, -1900}}) {
      SCOPED_TRACE(testing::Message() << "panned " << pan.x << ", " << pan.y);
      f.state.canvas.pan = pan;
      ASSERT_TRUE(meshes_built(f));
      const auto vertices = canvas_vertices();
      std::size_t triangles = 0;
      float tallest = 0;
      for (std::size_t t = 0; t + 2 < vertices.size(); t += 3) {
        const auto& [x0, y0, c0] = vertices[t];
        const auto& [x1, y1, c1] = vertices[t + 1];
        const auto& [x2, y2, c2] = vertices[t + 2];
        if (!of_fill(c0)) continue;
        ++triangles;
        tallest = std::max(tallest, std::max({y0, y1, y2}) - std::min({y0, y1, y2}));
      }
      ASSERT_GT(triangles, 1000u) << "the fill is shown";
      EXPECT_LE(tallest, 1.01f) << "pixels a cell spans";
      if (c.gradient) continue;
      const Coats shown = stroke_coats(vertices, rgb, coat);
      EXPECT_LT(shown.most, coat + 0.01f) << "coats laid over one point";
      EXPECT_GT(shown.one_coat, 20000u);
    }
  }
}

// Where edges crowd so that nearly every cell of one pixel is a run of its own, the part of a
// scanline fill covered about the view takes cells of a few pixels rather than hand each frame
// millions of triangles: a frame gives the rasterizer all of them, and in cells of one pixel a pan
// about a large screen waited longer between frames than the whole fill covered coarsely did.
// Still finer than that whole cover's cells (of 9 pixels here).
TEST(InkSlateCommands, AScanlineFillWhereEdgesCrowdDrawsABoundedMeshEachFrame) {
  const ImU32 rgb = 48 | (96 << 8) | (192 << 16);
  clear_mesh_cache();
  CommandFixture f(design_with({}, 0));
  const float r = 950;
  ink_slate::ShapeItem star = crossing_star(20000, 1000, 1000, r, 0);
  star.fill_rgba = {48, 96, 192, 128};
  star.stroke_rgba = {0, 0, 0, 0};
  f.show(design_with({star}, 0));
  f.state.canvas.zoom = ink_slate::kMaxZoom;
  f.h.frame(f.body);
  // Halfway out from the star's middle.
  const ink_slate::CanvasView view = last_canvas_view();
  const ink_slate::Box shown = last_canvas_layout().inner;
  f.state.canvas.pan.x -= (1000 + r / 2) * view.scale + view.origin.x - (shown.x + shown.w / 2);
  f.state.canvas.pan.y -= 1000 * view.scale + view.origin.y - (shown.y + shown.h / 2);
  std::size_t triangles = 0;
  float tallest = 0;
  // Until the part about the view is built by its jobs and shown.
  ASSERT_TRUE(testsupport::wait_until([&] {
    f.h.frame(f.body);
    if (mesh_jobs_running() != 0) return false;
    f.h.frame(f.body);
    const auto vertices = canvas_vertices();
    triangles = 0, tallest = 0;
    for (std::size_t t = 0; t + 2 < vertices.size(); t += 3) {
      const auto& [x0, y0, c0] = vertices[t];
      const auto& [x1, y1, c1] = vertices[t + 1];
      const auto& [x2, y2, c2] = vertices[t + 2];
      if ((c0 & 0xffffff) != rgb) continue;
      ++triangles;
      tallest = std::max(tallest, std::max({y0, y1, y2}) - std::min({y0, y1, y2}));
    }
    return triangles > 100000;
  })) << "the fill is shown";
  EXPECT_LE(triangles, 1'200'000u) << "triangles a frame draws";
  EXPECT_LE(tallest, 4.01f) << "pixels a cell spans";
}

// A 200-spike star filled with an orange-to-yellow radial gradient (a costly fill, no stroke)
// beside a translucent 2,000-spike star (costly fill and stroke).
ink_slate::DesignStore gradient_and_spiky_star() {
  ink_slate::ShapeItem glow = spiky_star("glow", 480, 200, 200);
  glow.fill_paint = ink_slate::FillPaint::Radial;
  glow.fill_stops = {{0, {250, 180, 0, 255}}, {1, {250, 250, 0, 255}}};
  glow.stroke_width = 0;
  return design_with({glow, spiky_star("star", 200, 200, 2000)}, 0);
}

// The canvas vertices of each costly piece, told apart by colour.
struct CostlyPieces {
  std::vector<std::tuple<float, float, ImU32>> glow, star_fill, star_stroke;
};
CostlyPieces costly_pieces(const std::vector<std::tuple<float, float, ImU32>>& vertices) {
  CostlyPieces out;
  for (const auto& v : vertices) {
    const ImU32 c = std::get<2>(v);
    const unsigned r = c & 0xff, g = (c >> 8) & 0xff, b = (c >> 16) & 0xff;
    if (r >= 245 && g >= 175 && b <= 5) out.glow.push_back(v);
    if (r == 48 && g == 96 && b == 192) out.star_fill.push_back(v);
    if (r == 200 && g == 40 && b == 60) out.star_stroke.push_back(v);
  }
  return out;
}

// Zooming in steps while the costly pieces' meshes are rebuilt for each zoom: every frame goes on
// drawing them (the mesh of the zoom before, scaled, until the new one comes), and once the builds
// end the canvas is what a frame building them itself shows at the last zoom. A shape edited
// while that runs never shows its mesh from before the edit.
TEST(InkSlateCommands, CostlyPiecesStayDrawnWhileZooming) {
  const float zooms[] = {1.1f, 1.2f, 1.35f, 1.5f};
  const float last = zooms[std::size(zooms) - 1];
  const auto at_last_zoom = painted_in_the_frame(gradient_and_spiky_star(), last);
  ink_slate::DesignStore moved = gradient_and_spiky_star();
  ink_slate::translate_shape(ink_slate::find_current_artboard(moved)->shapes[1], 30, 20);
  const auto moved_star = costly_pieces(painted_in_the_frame(moved, 1.0f)).star_fill;
  {
    const auto pieces = costly_pieces(at_last_zoom);
    ASSERT_FALSE(pieces.glow.empty());
    ASSERT_FALSE(pieces.star_fill.empty());
    ASSERT_FALSE(pieces.star_stroke.empty());
    ASSERT_FALSE(moved_star.empty());
  }

  clear_mesh_cache();
  CommandFixture f(design_with({}, 0));
  f.show(gradient_and_spiky_star());
  f.state.canvas.zoom = 1.0f;
  // Frames until one starts no build and finds none running (a build for a zoom passed by is
  // followed by the one for the zoom shown), then two more.
  auto until_built = [&](const std::function<void()>& check) {
    EXPECT_TRUE(testsupport::wait_until([&] {
      const bool idle = mesh_jobs_running() == 0;
      f.h.frame(f.body);
      check();
      return idle && mesh_jobs_running() == 0;
    }));
    f.h.frames(2, f.body);
    check();
  };
  until_built([] {});
  auto every_piece_drawn = [&] {
    const auto pieces = costly_pieces(canvas_vertices());
    EXPECT_FALSE(pieces.glow.empty()) << "gradient fill drawn at zoom " << f.state.canvas.zoom;
    EXPECT_FALSE(pieces.star_fill.empty()) << "star fill drawn at zoom " << f.state.canvas.zoom;
    EXPECT_FALSE(pieces.star_stroke.empty()) << "star stroke drawn at zoom " << f.state.canvas.zoom;
  };
  every_piece_drawn();

  bool built_meanwhile = false;
  for (float zoom : zooms) {
    f.state.canvas.zoom = zoom;
    f.h.frame(f.body);
    built_meanwhile = built_meanwhile || mesh_jobs_running() > 0;
    every_piece_drawn();
  }
  EXPECT_TRUE(built_meanwhile) << "the zoom steps' meshes are built by jobs";
  until_built(every_piece_drawn);
  EXPECT_EQ(canvas_vertices(), at_last_zoom);

  // Back at 100 % (its meshes rebuilt meanwhile), the star moved: until its build ends its fill
  // is absent or the moved one, never the one from before the move.
  f.state.canvas.zoom = 1.0f;
  f.h.frame(f.body);
  ASSERT_GT(mesh_jobs_running(), 0u);
  ink_slate::push_undo(f.state.commands.history, f.state.design.store);
  ink_slate::translate_shape(f.board().shapes[1], 30, 20);
  f.state.design.dirty = true;
  until_built([&] {
    const auto star = costly_pieces(canvas_vertices()).star_fill;
    EXPECT_TRUE(star.empty() || star == moved_star) << "the star's fill from before the move";
  });
  EXPECT_EQ(costly_pieces(canvas_vertices()).star_fill, moved_star);
}

// Overlapping translucent ellipses, each with a three-stop radial gradient: each ellipse's mesh
// is cheap, but all of them were built in the design's first frame (seconds of it).
ink_slate::DesignStore overlapping_gradient_ellipses(int count) {
  std::vector<ink_slate::ShapeItem> shapes;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0, 1);
  for (int i = 0; i < count; ++i) {
    ink_slate::ShapeItem s = ink_slate::new_shape("e", u(rng) * 500, u(rng) * 400, 300, 220);
    s.kind = ink_slate::ShapeKind::Ellipse;
    s.fill_paint = ink_slate::FillPaint::Radial;
    s.fill_from = {0.5f, 0.5f};
    s.fill_to = {1, 0.5f};
    s.fill_stops = {{0, {255, 200, 40, 230}}, {0.5f, {220, 60, 90, 200}}, {1, {30, 60, 200, 160}}};
    s.stroke_rgba = {0, 0, 0, 0};
    s.stroke_width = 0;
    s.id = "g" + std::to_string(i);
    shapes.push_back(s);
  }
  return design_with(shapes, 0);
}

// The frame's work is bounded per frame, not per piece: the first frame of a design of many cheap
// pieces comes at once (the pieces past its budget are built by jobs), the frames while they are
// built stay short, and once built the canvas is what a frame building them all itself shows.
TEST(InkSlateCommands, ManyOverlappingGradientsAreBuiltWithinEachFramesBudget) {
  const auto whole = painted_in_the_frame(overlapping_gradient_ellipses(1500));
  ASSERT_GT(whole.size(), 100000u);

  clear_mesh_cache();
  CommandFixture f(design_with({}, 0));
  using testsupport::thread_seconds;
  double longest = 0;
  auto timed_frame = [&] {
    const double t0 = thread_seconds();
    f.h.frame(f.body);
    longest = std::max(longest, thread_seconds() - t0);
  };
  f.show(overlapping_gradient_ellipses(1500));
  timed_frame();
  EXPECT_LT(longest, 0.25) << "seconds of the design's first frame";
  EXPECT_GT(mesh_jobs_running(), 0u) << "the pieces past the frame's budget are built by jobs";
  ASSERT_TRUE(testsupport::wait_until([&] {
    timed_frame();
    return mesh_jobs_running() == 0;
  }));
  f.h.frames(2, f.body);
  EXPECT_LT(longest, 0.25) << "seconds of the longest frame while the pieces were built";
  EXPECT_EQ(canvas_vertices(), whole);
}

// What the last frame drew over the canvas: pictures of kept layers and kept meshes.
struct CanvasDraws {
  std::size_t layers = 0, meshes = 0;
};
CanvasDraws canvas_draws() {
  CanvasDraws out;
  const ImRect canvas = last_canvas_clip();
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data) return out;
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) {
      if (!canvas.Contains(ImRect(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w))) continue;
      if (wd::mesh::drawn_layer(cmd)) ++out.layers;
      else if (wd::mesh::drawn_mesh(cmd)) ++out.meshes;
    }
  return out;
}

// Where the renderer runs callbacks, the painted artboard is kept as a picture: a pointer moving
// over a canvas whose view and design stay the same draws that picture alone (before, every
// frame drew every kept mesh again: seconds a frame on a software rasterizer at 3840x2160 with
// many overlapping translucent pieces). A pan, an edit and Undo paint it again, once.
TEST(InkSlateCommands, APointerMovingOverAnUnchangedCanvasDrawsItsKeptPicture) {
  const KeptLayersOn layers_on;
  clear_mesh_cache();
  CommandFixture f(design_with({}, 0));
  f.show(overlapping_gradient_ellipses(300));
  ASSERT_TRUE(testsupport::wait_until([&] {
    f.h.frame(f.body);
    return mesh_jobs_running() == 0 && !artboard_repainting();
  }));
  f.h.frames(2, f.body);
  const ink_slate::Box r = last_canvas_layout().rect;
  const ImVec2 centre(r.x + r.w / 2, r.y + r.h / 2);
  // The ellipses are all kept meshes: a frame that paints the artboard draws them.
  auto painted_again = [](const CanvasDraws& d) { return d.meshes > 0; };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    f.h.move_mouse(ImVec2(centre.x + 7.0f * float(i), centre.y - 5.0f * float(i)));
    f.h.frame(f.body);
    const CanvasDraws d = canvas_draws();
    EXPECT_EQ(d.layers, 1u);
    EXPECT_FALSE(painted_again(d)) << d.meshes << " meshes drawn again";
  }
  // Each change is painted once into the picture (and shown by it), then the picture is kept.
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"panned", [&] { f.state.canvas.pan = f.state.canvas.pan + ink_slate::Vec2{30, 20}; }},
      {"moved a shape",
       [&] {
         ink_slate::push_undo(f.state.commands.history, f.state.design.store);
         ink_slate::translate_shape(f.board().shapes[5], 40, 25);
         f.state.design.dirty = true;
       }},
      {"undone", [&] { ASSERT_TRUE(undo_command(f.state, f.status)); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    c.change();
    f.h.frame(f.body);
    const CanvasDraws d = canvas_draws();
    EXPECT_EQ(d.layers, 1u);
    EXPECT_TRUE(painted_again(d));
    ASSERT_TRUE(testsupport::wait_until([&] {
      f.h.frame(f.body);
      return mesh_jobs_running() == 0 && !artboard_repainting();
    }));
    f.h.frames(2, f.body);
    f.h.move_mouse(ImVec2(centre.x - 11, centre.y + 3));
    f.h.frame(f.body);
    EXPECT_FALSE(painted_again(canvas_draws()));
  }
  // Without callbacks run by the renderer (the layers off), every frame draws the meshes.
  wd::mesh::set_layers_enabled(false);
  f.h.move_mouse(centre);
  f.h.frame(f.body);
  EXPECT_EQ(canvas_draws().layers, 0u);
  EXPECT_TRUE(painted_again(canvas_draws()));
}

// The stretches of kept meshes the last frame drew over the canvas, in order (a stretch that
// goes on where the one before it ended is one with it).
struct Stretch {
  const wd::mesh::MeshData* mesh;
  std::size_t first, count;
  bool operator==(const Stretch&) const = default;
};
void add_stretch(std::vector<Stretch>& out, const Stretch& s) {
  if (!out.empty() && out.back().mesh == s.mesh && out.back().first + out.back().count == s.first)
    out.back().count += s.count;
  else
    out.push_back(s);
}
std::vector<Stretch> canvas_stretches() {
  std::vector<Stretch> out;
  const ImRect canvas = last_canvas_clip();
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data) return out;
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer)
      if (canvas.Contains(ImRect(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w)))
        if (const auto m = wd::mesh::drawn_mesh(cmd)) add_stretch(out, {m->data, m->first, m->count});
  return out;
}

// The last `n` frames of `frames` (one painting spread over frames) put together draw, stretch for
// stretch, what one frame drawn by `frame` without kept pictures draws: every kept mesh whole.
void expect_painting_is_whole(const std::vector<std::vector<Stretch>>& frames, int n,
                              const std::function<void()>& frame) {
  ASSERT_LE(std::size_t(n), frames.size());
  std::vector<Stretch> together;
  for (std::size_t i = frames.size() - std::size_t(n); i < frames.size(); ++i)
    for (const Stretch& s : frames[i]) add_stretch(together, s);
  wd::mesh::set_layers_enabled(false);
  frame();
  const std::vector<Stretch> whole = canvas_stretches();
  wd::mesh::set_layers_enabled(true);
  ASSERT_FALSE(whole.empty());
  for (const Stretch& s : whole) EXPECT_EQ(s.count, s.mesh->indices.size());
  EXPECT_TRUE(together == whole) << together.size() << " stretches painted, " << whole.size() << " drawn whole";
}

// A heavy design painted again, after an edit, an undo, a redo, a zoom step, a pan, a drag or
// coming back to the canvas, paints a bounded share of its meshes a frame (before, one frame
// painted all of them: over a second on a software rasterizer), showing the last whole picture
// meanwhile; the frames of one painting, put together, draw what one frame drawing it all draws.
TEST(InkSlateCommands, APaintingOfManyPiecesIsSpreadOverFramesOfBoundedWork) {
  const KeptLayersOn layers_on;
  clear_mesh_cache();
  CommandFixture f(design_with({}, 0));
  f.show(overlapping_gradient_ellipses(1500));
  using testsupport::thread_seconds;
  std::vector<std::vector<Stretch>> frames;  // each frame's stretches since the change
  double longest = 0;
  auto timed_frame = [&](const std::function<void()>& body) {
    const double t0 = thread_seconds();
    f.h.frame(body);
    longest = std::max(longest, thread_seconds() - t0);
    frames.push_back(canvas_stretches());
  };
  auto settle = [&] {
    return testsupport::wait_until([&] {
      timed_frame(f.body);
      return mesh_jobs_running() == 0 && !artboard_repainting();
    });
  };
  ASSERT_TRUE(settle());
  const ink_slate::Box r = last_canvas_layout().rect;
  const ImVec2 centre(r.x + r.w / 2, r.y + r.h / 2);
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"moved a shape",
       [&] {
         ink_slate::push_undo(f.state.commands.history, f.state.design.store);
         ink_slate::translate_shape(f.board().shapes[7], 40, 25);
         f.state.design.dirty = true;
       }},
      {"undone", [&] { ASSERT_TRUE(undo_command(f.state, f.status)); }},
      {"redone", [&] { ASSERT_TRUE(redo_command(f.state, f.status)); }},
      {"zoomed", [&] { f.state.canvas.zoom *= 1.25f; }},
      {"panned", [&] { f.state.canvas.pan = f.state.canvas.pan + ink_slate::Vec2{60, -40}; }},
      {"dragged",
       [&] {
         for (int i = 1; i <= 4; ++i) {
           ink_slate::translate_shape(f.board().shapes[11], 9, 6);
           f.state.design.dirty = true;
           f.h.move_mouse(ImVec2(centre.x + 9.0f * float(i), centre.y + 6.0f * float(i)));
           timed_frame(f.body);
         }
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    longest = 0;
    frames.clear();
    c.change();
    ASSERT_TRUE(settle());
    EXPECT_LT(longest, 0.25) << "seconds of the longest frame";
    std::size_t most = 0;
    for (const auto& frame : frames) {
      std::size_t n = 0;
      for (const Stretch& s : frame) n += s.count;
      most = std::max(most, n);
    }
    EXPECT_LE(most, artboard_repaint_budget()) << "indices painted in one frame";
    const int n = artboard_repaint_frames();
    ASSERT_GT(n, 1) << "the painting is spread over frames";
    expect_painting_is_whole(frames, n, [&] { f.h.frame(f.body); });
    ASSERT_TRUE(settle());
  }
  // Back from another module the kept picture shows at once, painted again by no mesh.
  f.h.frames(3, [] {});
  f.h.frame(f.body);
  EXPECT_TRUE(canvas_stretches().empty());
  EXPECT_FALSE(artboard_repainting());
}

// The order in which the shapes painted in `colours` (opaque, one colour each) reach the canvas,
// read from the frames replayed so far: a kept picture stands for what the stretches of the
// frames that painted it drew into it, a kept mesh and a plain draw for their vertices' colours.
struct DrawOrder {
  std::vector<ImU32> colours;
  std::map<std::uint64_t, std::vector<int>> pictures;  // what each picture holds, in order
  std::vector<int> screen;                             // what the last frame drew on the canvas
  std::vector<int> direct;  // the shapes of it drawn there themselves, not by a picture
  static void add(std::vector<int>& to, int shape) {
    if (shape >= 0 && (to.empty() || to.back() != shape)) to.push_back(shape);
  }
  int shape_of(ImU32 col) const {
    for (std::size_t i = 0; i < colours.size(); ++i)
      if ((col & 0x00FFFFFFu) == (colours[i] & 0x00FFFFFFu) && (col >> 24) != 0) return int(i);
    return -1;
  }
  void replay() {
    screen.clear();
    direct.clear();
    const ImRect canvas = last_canvas_clip();
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_TRUE(data);
    std::vector<int>* target = &screen;
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (const auto p = wd::mesh::painted_layer(cmd)) {
          std::vector<int>& picture = pictures[p->key];
          if (p->clears) picture.clear();
          target = p->begins ? &picture : &screen;
          continue;
        }
        if (!canvas.Contains(ImRect(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w))) continue;
        if (const auto k = wd::mesh::drawn_layer(cmd)) {
          const std::vector<int> held = pictures[*k];
          for (int shape : held) add(*target, shape);
        } else if (const auto m = wd::mesh::drawn_mesh(cmd)) {
          for (std::size_t i = m->first; i < m->first + m->count; ++i) {
            const int shape = shape_of(m->data->vertices[m->data->indices[i]].col);
            add(*target, shape);
            if (target == &screen) add(direct, shape);
          }
        } else if (!cmd.UserCallback) {
          for (unsigned i = 0; i < cmd.ElemCount; ++i) {
            const int shape =
                shape_of(list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i)])].col);
            add(*target, shape);
            if (target == &screen) add(direct, shape);
          }
        }
      }
    }
  }
};

// While a gesture moves shapes, the canvas shows the design in its order: a dragged shape stays
// under the shapes above it (they were drawn under it until the release), for a shape at the
// bottom, one in the middle, the top one and a selection spread through the stack; the drag
// paints the pictures of the others over frames, and what they show together with the live
// shapes is, shape for shape, what a frame painting every shape itself draws.
TEST(InkSlateCommands, ADragKeepsTheOrderOfTheDesign) {
  const KeptLayersOn layers_on;
  // A staircase of overlapping squares, each higher one lower right of the one before: the top
  // left corner of each shows.
  DrawOrder order;
  std::vector<ink_slate::ShapeItem> shapes;
  for (int i = 0; i < 6; ++i) {
    ink_slate::ShapeItem s = named_shape("s" + std::to_string(i), 100 + 40.0f * float(i), 80 + 30.0f * float(i), 150, 150);
    s.fill_rgba = {std::uint8_t(40 + 40 * i), std::uint8_t(200 - 30 * i), std::uint8_t(i % 2 ? 30 : 230), 255};
    s.stroke_width = 0;
    order.colours.push_back(IM_COL32(s.fill_rgba[0], s.fill_rgba[1], s.fill_rgba[2], 255));
    shapes.push_back(s);
  }
  const std::vector<int> design{0, 1, 2, 3, 4, 5};
  const struct {
    const char* what;
    std::vector<int> selected;  // the last one is pressed on
  } cases[] = {{"the bottom shape", {0}}, {"a middle shape", {2}}, {"the top shape", {5}}, {"shapes 1 and 4", {1, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_mesh_cache();
    CommandFixture f(design_with(shapes, 0));
    f.board().selected_ids.clear();
    for (int i : c.selected) f.board().selected_ids.push_back(shapes[std::size_t(i)].id);
    f.board().selected_shape = f.board().selected_ids.back();
    auto frame = [&] {
      f.h.frame(f.body);
      order.replay();
    };
    auto settled = [&] { return mesh_jobs_running() == 0 && !artboard_repainting(); };
    ASSERT_TRUE(testsupport::wait_until([&] {
      frame();
      return settled();
    }));
    frame();
    EXPECT_EQ(order.screen, design) << "before the drag";
    const ink_slate::ShapeItem& pressed = shapes[std::size_t(c.selected.back())];
    const ImVec2 from = f.at({pressed.x + 15, pressed.y + 10});
    f.h.move_mouse(from);
    frame();
    f.h.mouse_down(0, from);
    frame();
    for (int step = 1; step <= 6; ++step) {
      f.h.move_mouse(ImVec2(from.x + 12.0f * float(step), from.y + 9.0f * float(step)));
      frame();
    }
    ASSERT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::Move);
    // Held still until the pictures of the drag are whole.
    ASSERT_TRUE(testsupport::wait_until([&] {
      frame();
      return settled();
    }));
    frame();
    const std::vector<int> held = order.screen;
    // The others come from kept pictures: only the selected shapes and those between them are
    // drawn themselves.
    for (int shape : order.direct) {
      EXPECT_GE(shape, c.selected.front()) << "shape " << shape << " drawn itself";
      EXPECT_LE(shape, c.selected.back()) << "shape " << shape << " drawn itself";
    }
    // The same moment painted shape by shape (without kept pictures every shape is painted
    // directly while a gesture runs).
    wd::mesh::set_layers_enabled(false);
    frame();
    EXPECT_EQ(order.screen, design) << "painted shape by shape";
    EXPECT_EQ(held, order.screen) << "during the drag";
    wd::mesh::set_layers_enabled(true);
    f.h.mouse_up(0);
    ASSERT_TRUE(testsupport::wait_until([&] {
      frame();
      return settled() && f.state.canvas.drag_mode == ink_slate::DragMode::None;
    }));
    frame();
    EXPECT_EQ(order.screen, design) << "after the release";
    EXPECT_GT(f.board().shapes[std::size_t(c.selected.back())].x, pressed.x + 20) << "the drag moved the shape";
  }
}

// A new zoom, a new window size and the release of a drag paint the canvas's meshes again (a new
// zoom every shape); a frame paints a bounded share of them, within a bounded time, whatever
// their number (before, one frame painted every shape's mesh aside: a third of a second at
// 3840x2160 with many gradient ellipses, most of a second after a release), the last whole
// picture shown meanwhile; once painted, the canvas draws what a frame painting it all draws.
TEST(InkSlateCommands, ANewZoomSizeOrReleaseRepaintsOverFramesOfBoundedWork) {
  const KeptLayersOn layers_on;
  clear_mesh_cache();
  InkPanelFixture f({.display = {3840, 2160}, .dialogs = true, .textures = true});
  f.body = [&] { show_ink_slate(f.state, f.services, f.status); };
  f.show(overlapping_gradient_ellipses(1500));
  using testsupport::thread_seconds;
  double longest = 0;
  int frames = 0;
  std::vector<std::vector<Stretch>> drawn;  // each frame's stretches since the change
  auto timed_frame = [&] {
    const double t0 = thread_seconds();
    f.h.frame(f.body);
    longest = std::max(longest, thread_seconds() - t0);
    ++frames;
    drawn.push_back(canvas_stretches());
  };
  auto settle = [&] {
    return testsupport::wait_until([&] {
      timed_frame();
      return mesh_jobs_running() == 0 && !artboard_repainting();
    });
  };
  ASSERT_TRUE(settle());
  const ImVec2 grab = f.at({f.board().shapes[700].x + 150, f.board().shapes[700].y + 110});
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"zoomed", [&] { f.state.canvas.zoom *= 1.25f; }},
      {"resized", [&] { ImGui::GetIO().DisplaySize = ImVec2(3456, 1944); }},
      {"released",
       [&] {
         f.h.move_mouse(grab);
         f.h.frame(f.body);
         f.h.mouse_down(0, grab);
         for (int i = 1; i <= 3; ++i) {
           f.h.move_mouse(ImVec2(grab.x + 20.0f * float(i), grab.y + 10.0f * float(i)));
           f.h.frame(f.body);
         }
         ASSERT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::Move);
         ASSERT_TRUE(settle());
         f.h.mouse_up(0);
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    c.change();
    longest = 0;
    frames = 0;
    drawn.clear();
    ASSERT_TRUE(settle());
    EXPECT_LT(longest, 0.06) << "seconds of the longest frame, of " << frames;
    // The frames of the last painting put together draw what a frame drawing it all draws.
    const int n = artboard_repaint_frames();
    expect_painting_is_whole(drawn, n, [&] { f.h.frame(f.body); });
    ASSERT_TRUE(settle());
  }
}

// What each frame's canvas shows of one changed shape, from its draw data: whether a kept
// picture holding the shape as it was is drawn, and whether it is then painted over where the
// shape was and is (the board, then the shapes as they are now, under a clip holding both), the
// shape as it is now drawn there, and nothing of the shape as it was.
struct ChangeCheck {
  std::vector<ImU32> colours;                          // a colour per shape of the design
  std::map<std::uint64_t, std::vector<int>> pictures;  // what each picture holds
  ImU32 board = 0;
  int shape_of(ImU32 col) const {
    for (std::size_t i = 0; i < colours.size(); ++i)
      if ((col & 0x00FFFFFFu) == (colours[i] & 0x00FFFFFFu) && (col >> 24) != 0) return int(i);
    return -1;
  }
  struct Seen {
    bool old_shown = false;  // the shape as it was reaches the screen, uncovered
    bool new_shown = false;  // the shape as it is now reaches the screen
    bool veiled = false;     // a veil of the board's colour lies over it
  };
  // The opacity from which a layer of the board's colour hides what is below it.
  unsigned veil_from = 256;
  // `was` and `now`: the colour indices of the shape before and after (-1: none), `where` the
  // screen box holding it at both.
  Seen replay(int was, int now, const ImRect& where) {
    Seen seen;
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data) return seen;
    const ImRect canvas = last_canvas_clip();
    ImRect need = where;
    need.ClipWithFull(canvas);
    bool covered = false, old_pending = false;
    std::vector<int>* target = nullptr;
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (const auto p = wd::mesh::painted_layer(cmd)) {
          std::vector<int>& picture = pictures[p->key];
          if (p->clears) picture.clear();
          target = p->begins ? &picture : nullptr;
          continue;
        }
        const ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
        if (!canvas.Contains(clip)) continue;
        auto take = [&](int shape, ImU32 col) {
          if (target) {
            if (shape >= 0 && (target->empty() || target->back() != shape)) target->push_back(shape);
            return;
          }
          const bool here = clip.Contains(need);
          if ((col & 0x00FFFFFFu) == (board & 0x00FFFFFFu) && here) {
            if ((col >> 24) == 255) covered = true;
            else if ((col >> 24) >= veil_from) covered = true, seen.veiled = true;
          }
          if (shape == now && now >= 0) seen.new_shown = seen.new_shown || !old_pending || covered;
          if (shape == was && was >= 0 && was != now) old_pending = true, covered = false;
        };
        if (const auto k = wd::mesh::drawn_layer(cmd)) {
          if (target) {
            for (int shape : pictures[*k]) target->push_back(shape);
            continue;
          }
          const auto& held = pictures[*k];
          const bool has_old = was >= 0 && std::find(held.begin(), held.end(), was) != held.end();
          const bool has_new = now >= 0 && std::find(held.begin(), held.end(), now) != held.end();
          if (has_old && was != now) old_pending = true, covered = false;
          if (has_new) seen.new_shown = true;
        } else if (const auto m = wd::mesh::drawn_mesh(cmd)) {
          for (std::size_t i = m->first; i < m->first + m->count; ++i) {
            const ImU32 col = m->data->vertices[m->data->indices[i]].col;
            take(shape_of(col), col);
          }
        } else if (!cmd.UserCallback) {
          for (unsigned i = 0; i < cmd.ElemCount; ++i) {
            const ImU32 col = list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i)])].col;
            take(shape_of(col), col);
          }
        }
      }
    }
    seen.old_shown = old_pending && !covered;
    return seen;
  }
};

void check_changes_shown(int count, std::size_t target, float tw, float th, bool veiled);

// After a delete, an undo and a colour change in a design whose kept picture takes many frames
// to paint again (many small shapes: what lies where the shape changed fits a frame's share), no
// frame shows the shape as it was or misses it as it is: the old picture is painted over where
// the design changed, with the shapes as they are, until the new picture is whole (before, the old picture showed the deleted shape, the missing one and the old colour for
// every frame of the painting), each frame within its bound of thread time, and "Painting…" says
// the picture is not final yet.
//
// Where what lies there is past a frame's share (a shape as large as the board over thousands),
// the old picture is veiled there in the board's colour and the topmost shapes there are drawn
// over the veil as they are: no frame shows the deleted shape uncovered or misses the one brought
// back or recoloured on top (before, the old picture showed them as they were for every frame).
TEST(InkSlateCommands, WhileTheKeptPictureIsPaintedAgainTheCanvasShowsTheDesignAsItIs) {
  const struct {
    const char* design;
    int count;
    std::size_t target;
    float w, h;
    bool veiled;
  } designs[] = {
      {"small shapes", 1500, 1400, 60, 45, false},
      {"a shape as large as the board near the top of thousands", 3000, 2997, 640, 480, true},
  };
  for (const auto& d : designs) {
    SCOPED_TRACE(d.design);
    check_changes_shown(d.count, d.target, d.w, d.h, d.veiled);
  }
}

void check_changes_shown(int count, std::size_t target, float tw, float th, bool veiled) {
  const KeptLayersOn layers_on;
  clear_mesh_cache();
  ChangeCheck check;
  check.veil_from = veiled ? 200 : 256;
  std::vector<ink_slate::ShapeItem> shapes;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0, 1);
  for (int i = 0; i < count; ++i) {
    ink_slate::ShapeItem s = named_shape("e" + std::to_string(i), u(rng) * 700, u(rng) * 520, 60, 45);
    s.kind = ink_slate::ShapeKind::Ellipse;
    s.fill_rgba = {std::uint8_t(i % 250), std::uint8_t(i / 250 * 20 + 10), 201, 255};
    s.stroke_width = 0;
    s.stroke_rgba = {0, 0, 0, 0};
    check.colours.push_back(IM_COL32(s.fill_rgba[0], s.fill_rgba[1], s.fill_rgba[2], 255));
    shapes.push_back(s);
  }
  // Near the top: most of it shows.
  shapes[target].x = tw > 100 ? 80 : 250, shapes[target].y = tw > 100 ? 60 : 200;
  shapes[target].w = tw, shapes[target].h = th;
  check.colours.push_back(IM_COL32(250, 250, 10, 255));  // the colour it is given
  const int recoloured = int(check.colours.size()) - 1;
  CommandFixture f(design_with(shapes, 0));
  check.board = imgui_colour(f.board().bg_rgba);
  using testsupport::thread_seconds;
  double longest = 0;
  int painting = 0;
  auto frame = [&] {
    const double t0 = thread_seconds();
    f.h.frame(f.body);
    longest = std::max(longest, thread_seconds() - t0);
    painting += f.h.find_text("Painting…", false) ? 1 : 0;
  };
  auto settled = [&] { return mesh_jobs_running() == 0 && !artboard_repainting(); };
  ASSERT_TRUE(testsupport::wait_until([&] {
    frame();
    check.replay(-1, -1, ImRect());
    return settled();
  }));
  frame();
  check.replay(-1, -1, ImRect());
  const ink_slate::ShapeItem shape = f.board().shapes[target];
  const ImRect where(f.at({shape.x, shape.y}), f.at({shape.x + shape.w, shape.y + shape.h}));
  const struct {
    const char* what;
    std::function<void()> change;
    int was, now;
  } changes[] = {
      {"deleted",
       [&] {
         ink_slate::select_single(f.board(), shape.id);
         delete_command(f.state, f.status);
       },
       int(target), -1},
      {"undone", [&] { ASSERT_TRUE(undo_command(f.state, f.status)); }, -1, int(target)},
      {"recoloured",
       [&] {
         ink_slate::push_undo(f.state.commands.history, f.state.design.store);
         f.board().shapes[target].fill_rgba = {250, 250, 10, 255};
         f.state.design.dirty = true;
       },
       int(target), recoloured},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    c.change();
    longest = 0;
    painting = 0;
    int frames = 0, wrong_old = 0, wrong_new = 0, veils = 0;
    ASSERT_TRUE(testsupport::wait_until([&] {
      frame();
      ++frames;
      const auto seen = check.replay(c.was, c.now, where);
      veils += seen.veiled;
      wrong_old += seen.old_shown;
      wrong_new += c.now >= 0 && !seen.new_shown;
      return settled();
    }));
    frame();
    const auto seen = check.replay(c.was, c.now, where);
    EXPECT_GT(frames, 2) << "the picture is painted again over frames";
    EXPECT_GT(painting, 0) << "frames that said Painting…";
    if (veiled) {
      EXPECT_GT(veils, 0) << "frames that veiled the old picture";
    }
    EXPECT_EQ(wrong_old, 0) << "frames of " << frames << " that showed the shape as it was";
    EXPECT_EQ(wrong_new, 0) << "frames of " << frames << " that missed the shape as it is";
    EXPECT_FALSE(seen.old_shown);
    if (c.now >= 0) {
      EXPECT_TRUE(seen.new_shown) << "once whole";
    }
    EXPECT_FALSE(f.h.find_text("Painting…", false)) << "once whole";
    EXPECT_LT(longest, 0.25) << "seconds of the longest frame";
  }
}

}  // namespace
}  // namespace wd::panels::ink
