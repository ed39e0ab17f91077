// The design file, the debounced save protocol and the trace presets file.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../stored_fixture.hpp"
#include "common/store.hpp"
#include "ink_slate/canvas_state.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/number_range.hpp"
#include "ink_slate/store.hpp"

using namespace wd::ink_slate;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Points XDG_DATA_HOME at a fresh temporary folder before the test body runs and puts the
// environment back afterwards, so the store functions that look up their own path read and write
// below root_. The variable belongs to the whole process: a test that touches the stored files
// without this fixture would work on the user's real data folder.
class InkDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart, and the test name keeps
    // the tests of one program apart.
    root_ = fs::temp_directory_path() / ("ink_store_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by a run that crashed could carry the same name.
    // Its design file would make a first start look like a second one.
    fs::remove_all(root_);
    fs::create_directories(root_);
    const char* old = std::getenv("XDG_DATA_HOME");
    // The text is copied because the setenv call below may invalidate the pointer getenv returned.
    // An unset variable stays nullopt, distinct from one set to an empty string, so TearDown knows
    // whether to set or unset it.
    old_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (old_) ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  // Dereferences the looked-up path without a check, which relies on SetUp having named a data
  // folder first.
  fs::path design_file() const { return *wd::store::store_path(kDesignFileName); }
  // Binary mode keeps the bytes as they are on disk, since the tests compare them exactly. A
  // missing file reads as an empty string, not as a failure.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Makes the parent folders first, because SetUp creates nothing below root_. The temporary
  // stream closes at the end of its statement, so the file is complete when this returns.
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  fs::path root_;
  std::optional<std::string> old_;
};

// With no file present the loader builds the sample and saves it at once. The report tells the two
// starts apart: not found but saved, then found and not saved.
TEST_F(InkDataFolder, FirstStartWritesTheSampleAndSecondStartReadsItBack) {
  DesignLoadReport report;
  DesignStore first = load_design_store(&report);
  EXPECT_FALSE(report.found);
  EXPECT_TRUE(report.saved);
  ASSERT_EQ(first.layers.size(), 1u);
  const LayerItem& layer = first.layers[0];
  EXPECT_EQ(layer.name, "Design");
  EXPECT_EQ(first.selected_layer, layer.id);
  ASSERT_EQ(layer.pages.size(), 1u);
  EXPECT_EQ(layer.pages[0].name, "Page 1");
  EXPECT_EQ(layer.selected_page, layer.pages[0].id);
  // A null here would mean a break in the chain of selected ids that leads from the design through
  // layer and page to the artboard.
  const ArtboardItem* ab = find_current_artboard(first);
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->name, "Artboard 1");
  ASSERT_EQ(ab->shapes.size(), 1u);
  EXPECT_EQ(ab->shapes[0].name, "Sample");
  EXPECT_EQ(ab->shapes[0].kind, ShapeKind::Rect);
  EXPECT_EQ((Box{ab->shapes[0].x, ab->shapes[0].y, ab->shapes[0].w, ab->shapes[0].h}), (Box{80, 60, 240, 160}));
  EXPECT_EQ(ab->selected_shape, ab->shapes[0].id);
  EXPECT_EQ(ab->selected_ids, std::vector<std::string>{ab->shapes[0].id});

  std::string bytes = read(design_file());
  EXPECT_EQ(bytes, design_to_json_text(first));
  // The file is the JSON text alone, without a closing newline.
  EXPECT_NE(bytes.back(), '\n');

  // The unchanged write time checks on disk what report.saved claims: reading a good file does not
  // rewrite it.
  auto before = fs::last_write_time(design_file());
  DesignLoadReport second_report;
  DesignStore second = load_design_store(&second_report);
  EXPECT_TRUE(second_report.found);
  EXPECT_FALSE(second_report.saved);
  EXPECT_EQ(second, first);
  EXPECT_EQ(fs::last_write_time(design_file()), before);
}

// A readable design without layers has nothing to lose, so the sample replaces it on disk straight
// away. An unreadable file is treated differently: there the sample stays in memory.
TEST_F(InkDataFolder, EmptyLayerListIsReplacedBySampleAndSaved) {
  write(design_file(), R"({"layers":[]})");
  DesignLoadReport report;
  DesignStore d = load_design_store(&report);
  EXPECT_EQ(d.layers.size(), 1u);
  EXPECT_TRUE(report.saved);
  EXPECT_EQ(read(design_file()), design_to_json_text(d));
}

// A layer with nothing selected is a valid design, so it is neither repaired nor swapped for the
// sample. The text lacks keys the writer would add, so comparing bytes also shows that it was not
// written out again.
TEST_F(InkDataFolder, LayerWithoutSelectionLoadsUnchanged) {
  std::string text = R"({"layers":[{"id":"l1","name":"Mine","created":3}],"selected_layer":null})";
  write(design_file(), text);
  DesignLoadReport report;
  DesignStore d = load_design_store(&report);
  ASSERT_EQ(d.layers.size(), 1u);
  EXPECT_EQ(d.layers[0].name, "Mine");
  EXPECT_EQ(find_current_artboard(d), nullptr);
  EXPECT_FALSE(report.saved);
  EXPECT_EQ(read(design_file()), text);
}

// An unreadable design must not be lost when the sample is saved over it later.
TEST_F(InkDataFolder, UnreadableFileIsKeptAsideAndSampleUsedInMemory) {
  std::string broken = R"({"layers":[{"id":"l1","name":"Mine"}]})";  // no "created"
  write(design_file(), broken);
  DesignLoadReport report;
  DesignStore d = load_design_store(&report);
  EXPECT_TRUE(report.unreadable);
  // Nothing is written during the load itself; the sample reaches the disk with the first ordinary
  // save, made by hand below.
  EXPECT_FALSE(report.saved);
  EXPECT_EQ(d.layers.at(0).name, "Design");
  ASSERT_TRUE(report.set_aside);
  EXPECT_EQ(read(*report.set_aside), broken);
  EXPECT_TRUE(save_design_store(d));
  // Read again after the save, because that save writes the design file and must leave the kept
  // copy alone.
  EXPECT_EQ(read(*report.set_aside), broken);
}

// A design file written by hand (or by an older version) with numbers beyond the design's range
// loads with them clamped, so nothing measures or paints an infinite size.
TEST_F(InkDataFolder, NumbersBeyondTheRangeLoadClamped) {
  // Mixes numbers too large for a float (1e300, 6e38, 1e39) with ones a float holds but the design
  // range does not (3e38, 1e20, 2e6). Both kinds must end at the same limits.
  write(design_file(),
        R"({"layers":[{"id":"l","name":"L","created":1,"selected_page":"p","pages":[{"id":"p","name":"P","created":1,)"
        R"("selected_artboard":"a","artboards":[{"id":"a","name":"A","created":1,"shapes":[)"
        R"({"id":"s1","name":"Huge","kind":"ellipse","x":1e300,"y":-3e38,"w":3e38,"h":6e38,"stroke_width":-5,)"
        R"("label_size":1e39,"points":[[1e20,-1e20]],"path_rings":[{"nodes":[{"pos":[2e6,0],"hin":[-1e9,0]}]}]},)"
        R"({"id":"s2","name":"Plain","kind":"rect","x":1,"y":2,"w":3,"h":4}]}]}]}],"selected_layer":"l"})");
  DesignLoadReport report;
  DesignStore d = load_design_store(&report);
  ASSERT_FALSE(report.unreadable) << report.error;
  const ArtboardItem& ab = d.layers.at(0).pages.at(0).artboards.at(0);
  ASSERT_EQ(ab.shapes.size(), 2u);
  const ShapeItem& s = ab.shapes[0];
  EXPECT_EQ(s.x, kMaxCoordinate);
  EXPECT_EQ(s.y, -kMaxCoordinate);
  EXPECT_EQ(s.w, kMaxCoordinate);
  EXPECT_EQ(s.h, kMaxCoordinate);
  // A width has 0 as its lower limit, so -5 becomes 0, while coordinates are limited on both sides
  // of zero.
  EXPECT_EQ(s.stroke_width, 0);
  EXPECT_EQ(s.label_size, kMaxLabelSize);
  EXPECT_EQ(s.points[0], (Vec2{kMaxCoordinate, -kMaxCoordinate}));
  EXPECT_EQ(s.path_rings[0].nodes[0].pos.x, kMaxCoordinate);
  EXPECT_EQ(s.path_rings[0].nodes[0].hin.x, -kMaxCoordinate);
  // Finite sides are not enough for a finite area: 3e38 times 3e38 overflows a float. The
  // coordinate limit has to be low enough for the product of two sides as well.
  EXPECT_TRUE(std::isfinite(compute_shape_area(s)));
  EXPECT_EQ(ab.shapes[1].x, 1);  // in range: untouched
}

// Each row spoils one field and names the value it must come back with. An infinity or a too large
// number goes to the nearest limit, such as a gradient offset of 7 to 1. NaN has no nearest limit
// and takes a default instead: 1 for a side, 1.5 for the stroke width, 0 for a point.
TEST(InkNumberRange, ClampTable) {
  struct Case {
    const char* what;
    std::function<void(ShapeItem&)> set;
    std::function<bool(const ShapeItem&)> check;
  } cases[] = {
      {"NaN side", [](ShapeItem& s) { s.w = NAN; }, [](const ShapeItem& s) { return s.w == 1; }},
      {"infinite x", [](ShapeItem& s) { s.x = -INFINITY; }, [](const ShapeItem& s) { return s.x == -kMaxCoordinate; }},
      {"NaN stroke", [](ShapeItem& s) { s.stroke_width = NAN; }, [](const ShapeItem& s) { return s.stroke_width == 1.5f; }},
      {"wide stroke", [](ShapeItem& s) { s.stroke_width = 1e7f; }, [](const ShapeItem& s) { return s.stroke_width == kMaxStrokeWidth; }},
      {"gradient offset", [](ShapeItem& s) { s.fill_stops = {{7, {1, 2, 3, 4}}}; }, [](const ShapeItem& s) { return s.fill_stops[0].t == 1; }},
      {"fill box", [](ShapeItem& s) { s.fill_map = Box{0, 0, INFINITY, 2}; }, [](const ShapeItem& s) { return s.fill_map->w == kMaxCoordinate; }},
      {"hole point", [](ShapeItem& s) { s.holes = {{{0, NAN}}}; }, [](const ShapeItem& s) { return s.holes[0][0].y == 0; }},
  };
  for (const auto& c : cases) {
    // A new shape for each row, so the spoiled field is the one thing that can make the range
    // check fail.
    ShapeItem s = new_shape("S", 1, 2, 3, 4);
    c.set(s);
    // The check and the clamp have to agree: whatever the check refuses, the clamp must change and
    // report as changed, and afterwards the check passes and a second clamp finds nothing to do.
    EXPECT_FALSE(shape_numbers_in_range(s)) << c.what;
    EXPECT_TRUE(clamp_shape_numbers(s)) << c.what;
    EXPECT_TRUE(c.check(s)) << c.what;
    EXPECT_TRUE(shape_numbers_in_range(s)) << c.what;
    EXPECT_FALSE(clamp_shape_numbers(s)) << c.what << ": a second pass changes nothing";
  }
  ShapeItem inf = new_shape("S", 1, 2, 3, 4);
  inf.rotation = INFINITY;
  EXPECT_FALSE(shape_numbers_finite(inf));
  // Finite is the weaker of the two conditions: 1e30 passes here although it lies far beyond the
  // coordinate limit.
  EXPECT_TRUE(shape_numbers_finite(new_shape("S", 1e30f, 2, 3, 4)));
}

TEST_F(InkDataFolder, NoDataFolderGivesTheSampleWithoutWriting) {
  DesignLoadReport report;
  // The missing folder is passed in directly as an absent path, so the outcome does not depend on
  // the environment.
  DesignStore d = load_design_file(std::nullopt, &report);
  EXPECT_EQ(d.layers.size(), 1u);
  EXPECT_FALSE(report.saved);
}

// Bad grid values are repaired when a design is normalised, not when it is parsed. The size is
// then derived again from the grid: 3 columns of 800 give a width of 2400, and 1 row of 600 gives
// a height of 600.
TEST(InkDesignState, NormaliseRepairsGrids) {
  DesignStore d;
  build_sample_design(d);
  ArtboardItem& a = d.layers[0].pages[0].artboards[0];
  // 2400.4 / 800 is 3.0005, which rounds to three columns, and the cell width goes back to an even
  // 800.
  a.unit_w = 2400.4f;  // three 800-pixel cells stored as one
  a.cols = 1;
  a.rows = 0;
  a.unit_h = -1;
  DesignState st = normalize_design_store(d);
  const ArtboardItem& n = st.store.layers[0].pages[0].artboards[0];
  // The repair does not count as a change by the user, so opening such a design does not by itself
  // cause a save.
  EXPECT_FALSE(st.dirty);
  EXPECT_EQ(n.cols, 3u);
  EXPECT_EQ(n.unit_w, 800);
  EXPECT_EQ(n.rows, 1u);
  EXPECT_EQ(n.unit_h, 600);
  EXPECT_EQ(n.width, 2400);
  EXPECT_EQ(n.height, 600);
}

// A change needs both the dirty flag and a time mark; design_save_step hands out a job once 300 ms
// have passed since the mark. The tests pass the times in, so none of them has to sleep.
TEST(InkSaveProtocol, ChangesWithinTheWaitRideAlongInOneJob) {
  DesignState st;
  DesignChangeMark mark;
  auto t0 = SaveClock::now();
  st.dirty = true;
  mark_design_changed(mark, false, t0);
  st.dirty = true;
  mark_design_changed(mark, false, t0 + 100ms);  // keeps the first change's time
  // 250 ms after the first change 50 ms are left. Had the second change restarted the wait, 150 ms
  // would be left.
  auto step = design_save_step(st, mark, false, t0 + 250ms);
  EXPECT_FALSE(step.job);
  ASSERT_TRUE(step.repaint_after);
  EXPECT_EQ(*step.repaint_after, 50ms);
  // The generation counter is shared by the whole process and other tests raise it too, so the
  // job's number is compared with the value just before it.
  auto before = current_design_save_generation();
  step = design_save_step(st, mark, false, t0 + 300ms);
  ASSERT_TRUE(step.job);
  EXPECT_EQ(step.job->generation, before + 1);
  EXPECT_FALSE(st.dirty);
  EXPECT_FALSE(mark.at);
  // Taking the job used up both the flag and the mark, so a later step has nothing to save however
  // much time has passed.
  EXPECT_FALSE(design_save_step(st, mark, false, t0 + 2s).job);
}

// During a drag each change moves the mark forward and a step gives no job, even long after the
// first change. The wait then runs from the last change, at 2000 ms, and its end is inclusive: 299
// ms is too early and 300 ms is enough.
TEST(InkSaveProtocol, DragDefersTheSaveUntilAfterItsLastChange) {
  DesignState st;
  DesignChangeMark mark;
  auto t0 = SaveClock::now();
  for (int ms = 0; ms <= 2000; ms += 16) {
    st.dirty = true;
    mark_design_changed(mark, true, t0 + std::chrono::milliseconds(ms));
    EXPECT_FALSE(design_save_step(st, mark, true, t0 + std::chrono::milliseconds(ms)).job);
  }
  // Copied before the steps below, because the step that gives the job clears the mark.
  auto last = *mark.at;
  EXPECT_FALSE(design_save_step(st, mark, false, last + 299ms).job);
  EXPECT_TRUE(design_save_step(st, mark, false, last + 300ms).job);
}

// A Star under live edit is painted without fill; the saved file must hold its real colour,
// while the working design keeps the transparent one until the edit ends.
TEST(InkSaveProtocol, AShapeUnderLiveEditIsSavedWithItsKeptFill) {
  DesignState st;
  build_sample_design(st.store);
  ArtboardItem* ab = find_current_artboard(st.store);
  ShapeItem star = new_shape("5-point star 1", 10, 10, 40, 40);
  star.id = "id_star";
  // Alpha 0 is how the shape stands in the working design during the edit; the edit record below
  // carries the same colour with its real alpha of 200.
  star.fill_rgba = {10, 20, 30, 0};
  ab->shapes.push_back(star);
  const RegularEdit edit{"id_star", {30, 30}, 20, {10, 20, 30, 200}, true};
  DesignChangeMark mark;
  const auto t0 = SaveClock::now();
  st.dirty = true;
  mark_design_changed(mark, false, t0);
  auto job = design_save_step(st, mark, false, t0 + 300ms, &edit).job;
  ASSERT_TRUE(job);
  const ShapeItem& saved = find_current_artboard(job->store)->shapes.back();
  EXPECT_EQ(saved.id, "id_star");
  EXPECT_EQ(saved.fill_rgba, (Rgba{10, 20, 30, 200}));
  // The real fill goes into the job's own copy of the design. Writing it into the working design
  // would make the fill show up in the middle of the edit.
  EXPECT_EQ(ab->shapes.back().fill_rgba, (Rgba{10, 20, 30, 0}));
  // Without a live edit the fill is written as it stands.
  st.dirty = true;
  // The first step cleared the mark, so the new change needs one of its own before another job can
  // come.
  mark_design_changed(mark, false, t0 + 1s);
  job = design_save_step(st, mark, false, t0 + 2s).job;
  ASSERT_TRUE(job);
  EXPECT_EQ(find_current_artboard(job->store)->shapes.back().fill_rgba, (Rgba{10, 20, 30, 0}));
}

// The mark decides when to look and the dirty flag whether there is anything to write. A mark
// without the flag is dropped once its wait is over, or it would keep asking for repaints.
TEST(InkSaveProtocol, MarkWithoutChangeIsRemovedWithoutJob) {
  DesignState st;
  DesignChangeMark mark;
  auto t0 = SaveClock::now();
  mark_design_changed(mark, false, t0);
  EXPECT_FALSE(design_save_step(st, mark, false, t0 + 400ms).job);
  EXPECT_FALSE(mark.at);
}

// Both jobs are taken before either runs, so the first already carries an outdated generation.
// Running it after the second could otherwise put the old layer name back.
TEST_F(InkDataFolder, OlderJobWritesNothingOnceANewerOneExists) {
  DesignState st;
  DesignChangeMark mark;
  auto t0 = SaveClock::now();
  build_sample_design(st.store);
  st.dirty = true;
  mark_design_changed(mark, false, t0);
  auto first = design_save_step(st, mark, false, t0 + 300ms).job;
  st.store.layers[0].name = "Renamed";
  st.dirty = true;
  mark_design_changed(mark, false, t0 + 310ms);
  auto second = design_save_step(st, mark, false, t0 + 610ms).job;
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(run_debounced_save(*first));  // superseded: nothing to write, nothing failed
  // The missing file proves that the old job stopped before writing, not that its text was
  // replaced later.
  EXPECT_FALSE(fs::exists(design_file()));
  EXPECT_TRUE(run_debounced_save(*second));
  auto back = parse_design_text(read(design_file()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->layers[0].name, "Renamed");
}

TEST_F(InkDataFolder, ConcurrentSaveJobsLeaveTheNewestDesignComplete) {
  DesignState st;
  DesignChangeMark mark;
  build_sample_design(st.store);
  // A large design makes each write take a while, so the threads overlap.
  ArtboardItem* ab = find_current_artboard(st.store);
  for (int i = 0; i < 3000; ++i) ab->shapes.push_back(new_shape("S", i, i, 10, 10));
  wd::jobs::JobRunner runner;
  std::vector<wd::jobs::Job<void>> saves;
  auto t = SaveClock::now();
  for (int i = 0; i < 6; ++i) {
    st.store.layers[0].name = "Gen " + std::to_string(i);
    st.dirty = true;
    mark_design_changed(mark, false, t);
    // Moves the simulated clock on by exactly one wait, so each round yields a job while hardly
    // any real time passes and the saves pile up in the runner.
    t += 300ms;
    auto job = design_save_step(st, mark, false, t).job;
    ASSERT_TRUE(job);
    saves.push_back(start_design_save_job(runner, std::move(*job)));
  }
  // The results are taken after the runner has finished, so none of the saves can still be under
  // way.
  runner.wait_idle();
  for (auto& s : saves) {
    auto r = s.take();
    // Two levels: the outer value says that the job delivered a result, the inner one whether the
    // save succeeded. A superseded save counts as a success here too.
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r) << r->error();
  }
  auto back = parse_design_text(read(design_file()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->layers[0].name, "Gen 5");
}

// A save that cannot write answers with the error, for the panel's status line.
TEST_F(InkDataFolder, FailedSaveJobReportsItsError) {
  DesignState st;
  DesignChangeMark mark;
  build_sample_design(st.store);
  st.dirty = true;
  auto t = SaveClock::now();
  mark_design_changed(mark, false, t);
  auto job = design_save_step(st, mark, false, t + 300ms).job;
  ASSERT_TRUE(job);
  // A plain file in place of the folder makes the write fail whatever rights the user has, which
  // removing write permission would not do for an administrator.
  fs::path blocked = design_file().parent_path() / "not_a_folder";
  write(blocked, "a file where a folder should be");
  wd::jobs::JobRunner runner;
  // The path given here takes the place of the usual design file.
  auto save = start_design_save_job(runner, std::move(*job), blocked / "design.json");
  runner.wait_idle();
  auto r = save.take();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_FALSE(r->error().empty());
}

// Tabs count from zero, so index 1 is the second one. No tab at all counts as not primary.
TEST(InkSaveProtocol, PrimaryTabIsTheSecondTab) {
  EXPECT_FALSE(read_primary_tab(std::nullopt));
  EXPECT_FALSE(read_primary_tab(0u));
  EXPECT_TRUE(read_primary_tab(1u));
  EXPECT_FALSE(read_primary_tab(2u));
}

// ---- trace presets ----

TEST(InkTracePresets, BuiltinsAndStoredForm) {
  auto builtins = make_builtin_trace_presets();
  ASSERT_EQ(builtins.size(), 4u);
  EXPECT_EQ(builtins[0].name, "Default");
  EXPECT_EQ(builtins[2].name, "Photo");
  EXPECT_EQ(builtins[2].settings.corner_threshold, 180);
  EXPECT_EQ(builtins[2].settings.layer_difference, 48);
  EXPECT_FALSE(builtins[3].settings.color_mode_color);

  TracePresetStore st;
  // The stored numbers expected below are those of the second built-in preset.
  st.presets.push_back({"Mine", builtins[1].settings});
  st.last_used = "Mine";
  std::string text = trace_presets_to_json_text(st);
  // Fixes the indentation, the key order, the ".0" on a whole float and the missing final newline,
  // so that files do not change merely by being saved again.
  EXPECT_EQ(text,
            "{\n  \"presets\": [\n    {\n      \"name\": \"Mine\",\n      \"settings\": {\n"
            "        \"color_mode_color\": true,\n        \"hierarchical_stacked\": true,\n"
            "        \"filter_speckle\": 4,\n        \"color_precision\": 8,\n        \"layer_difference\": 16,\n"
            "        \"path_mode\": 0,\n        \"corner_threshold\": 60,\n        \"length_threshold\": 4.0,\n"
            "        \"max_iterations\": 10,\n        \"splice_threshold\": 45,\n        \"path_precision\": 2\n"
            "      }\n    }\n  ],\n  \"last_used\": \"Mine\"\n}");
  EXPECT_EQ(parse_trace_presets_text(text), st);
  st.presets[0].settings.length_threshold = 0.1f;
  // Printed as a double, 0.1f would read 0.10000000149011612; the writer has to use the shortest
  // text that gives the same float.
  EXPECT_NE(trace_presets_to_json_text(st).find("\"length_threshold\": 0.1,"), std::string::npos);
}

// The reader gives no error: text it refuses comes back as an empty store. The unspoiled text is
// therefore read first, to show that the empty results below come from the changes made to it.
TEST(InkTracePresets, ReadingRules) {
  EXPECT_EQ(parse_trace_presets_text(R"({"presets": []})"), TracePresetStore{});
  TracePresetStore full;
  full.presets.push_back({"X", TraceSettings{}});
  std::string good = trace_presets_to_json_text(full);
  EXPECT_EQ(parse_trace_presets_text(good).presets.size(), 1u);
  std::string no_precision = good;
  // Includes the comma before the key, so cutting it leaves valid JSON and the refusal is due to
  // the missing setting. If the written layout changes, find misses and replace throws.
  const std::string precision_line = ",\n        \"path_precision\": 2";
  no_precision.replace(no_precision.find(precision_line), precision_line.size(), "");
  EXPECT_TRUE(parse_trace_presets_text(no_precision).presets.empty());
  EXPECT_TRUE(parse_trace_presets_text(good + " x").presets.empty());
  EXPECT_TRUE(parse_trace_presets_text(R"({"last_used":"A"})").presets.empty());
  EXPECT_FALSE(parse_trace_presets_text(R"({"presets":[],"presets":[]})").last_used);
}

TEST(InkTracePresets, SavingApplyingAndDeleting) {
  TracePresetStore st;
  EXPECT_EQ(begin_trace_preset(st).name, "Default");
  EXPECT_EQ(save_user_preset(st, "   ", {}).error(), SavePresetError::EmptyName);
  EXPECT_EQ(save_user_preset(st, " Photo ", {}).error(), SavePresetError::BuiltinName);
  TraceSettings a, b;
  a.filter_speckle = 1;
  b.filter_speckle = 2;
  EXPECT_EQ(*save_user_preset(st, "  Mine ", a), "Mine");
  save_user_preset(st, "Other", a);
  // Saving under an existing name replaces the settings in place: the list stays at two, "Mine"
  // keeps its position, and it becomes the last used again after "Other".
  save_user_preset(st, "Mine", b);
  ASSERT_EQ(st.presets.size(), 2u);
  EXPECT_EQ(st.presets[0].name, "Mine");
  EXPECT_EQ(st.presets[0].settings.filter_speckle, 2u);
  EXPECT_EQ(st.last_used, "Mine");
  EXPECT_EQ(begin_trace_preset(st).settings.filter_speckle, 2u);
  // A user preset with a built-in name is listed but never applied.
  st.presets.push_back({"Photo", a});
  // The entry was pushed in directly because save_user_preset refuses the name. Its corner
  // threshold is not the 180 expected here, so the built-in must have been found first.
  EXPECT_EQ(find_trace_preset(st, "Photo")->settings.corner_threshold, 180);
  EXPECT_TRUE(delete_user_preset(st, "Mine"));
  // Deleting the last used preset clears that reference too, or the next start would look for a
  // name that no longer exists.
  EXPECT_FALSE(st.last_used);
  EXPECT_FALSE(delete_user_preset(st, "Mine"));
}

TEST_F(InkDataFolder, TracePresetsFileRoundTrip) {
  TracePresetStore st;
  save_user_preset(st, "Mine", TraceSettings{});
  EXPECT_TRUE(save_trace_presets(st));
  EXPECT_EQ(load_trace_presets(), st);
  // Text that is not JSON falls back to an empty store, so a damaged presets file does not stop
  // the program.
  write(*wd::store::store_path(kTracePresetsFileName), "not json");
  EXPECT_EQ(load_trace_presets(), TracePresetStore{});
}

// Built-in names are refused as typed (blanks around them are trimmed first) but compare exactly:
// "photo" is a name of the user's own.
TEST(InkTracePresets, BuiltinNamesAreRefusedOnlyAsWritten) {
  for (const TracePreset& builtin : make_builtin_trace_presets()) {
    TracePresetStore st;
    EXPECT_EQ(save_user_preset(st, builtin.name, {}).error(), SavePresetError::BuiltinName) << builtin.name;
    EXPECT_EQ(save_user_preset(st, " " + builtin.name + "\t", {}).error(), SavePresetError::BuiltinName) << builtin.name;
    EXPECT_TRUE(st.presets.empty());
    std::string lower = builtin.name;
    // tolower is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    TraceSettings mine;
    // 7 serves as a marker: the lower-case name must lead to it and the built-in name must not.
    mine.filter_speckle = 7;
    ASSERT_TRUE(save_user_preset(st, lower, mine)) << lower;
    ASSERT_EQ(st.presets.size(), 1u);
    EXPECT_EQ(st.presets[0].name, lower);
    EXPECT_EQ(find_trace_preset(st, lower)->settings.filter_speckle, 7u);
    EXPECT_NE(find_trace_preset(st, builtin.name)->settings.filter_speckle, 7u) << "the built-in stays itself";
  }
}

// A presets file as the program writes it reads and writes back byte for byte.
TEST(InkTracePresetsStoredForm, FixtureReadsAndWritesBackByteForByte) {
  // The lambda wraps the plain store in a Result, the form in which the helper takes a reader.
  auto st = wd::testing_stores::expect_text_store_round_trip(
      "ink_slate_trace_presets.json",
      [](std::string_view text) -> wd::Result<TracePresetStore> { return parse_trace_presets_text(text); },
      trace_presets_to_json_text);
  ASSERT_TRUE(st);
  ASSERT_EQ(st->presets.size(), 2u);
  // These values are checked separately because a reader and a writer that share a mistake would
  // still pass the round trip. A negative angle must keep its sign.
  EXPECT_EQ(st->presets[0].settings.splice_threshold, -45);
  EXPECT_EQ(st->presets[0].settings.length_threshold, 0.1f);
  EXPECT_EQ(st->last_used, "Logo");
}

}  // namespace
