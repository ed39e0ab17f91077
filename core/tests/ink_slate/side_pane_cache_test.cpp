/*
 * Checks cached summaries of an artboard's selection against the same summaries worked out
 * directly, and counts how often the cache builds them. A bench sets up a small artboard, asks for
 * each summary once to fill the cache, makes a change and asks again. Filling first matters: a
 * cache asked for the first time after the change could not give a stale answer. The build counter
 * covers the other side, that frames which only read cause no new work. The last test leaves the
 * cache aside and checks that the stored selection is settled again after shapes or ids change.
 */
#include "ink_slate/side_pane_cache.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ink_edit_fixture.hpp"
#include "ink_slate/history.hpp"

namespace wd::ink_slate {
namespace {

using testing::EditBench;

// Four shapes, B, C and D selected with D primary, and an area filter that C and D pass.
struct CacheBench : EditBench {
  SidePaneCache cache;
  AreaFilter filter{.max = 500, .min = 0, .min_on = false, .polygons_only = false};
  CacheBench() {
    add("A", 10, 10, 40, 30);
    // The reference returned by add() lets one field be set in place. B differs in stroke width, C
    // in fill and D in kind, which gives the summaries of mixed values and of kinds something to
    // tell apart.
    add("B", 60, 10, 20, 20).stroke_width = 3;
    add("C", 100, 40, 10, 10).fill_rgba = {200, 10, 10, 255};
    add("D", 140, 40, 12, 20).kind = ShapeKind::Ellipse;
    select({"B", "C", "D"});
  }
  // Every summary asked for once, as a frame of the side pane and the rail would.
  void read_all() {
    // Bound as const so that reaching the shapes does not count as a change to the list.
    const ArtboardItem& b = board();
    cache.selected(b);
    cache.arrange(b);
    cache.fill(b);
    cache.inspector(b);
    // The two flag values are separate summaries, which brings this function to seven requests,
    // the number of builds a later test expects.
    cache.measures(b, false);
    cache.measures(b, true);
    cache.area_matches(b, filter);
  }
};

// The cache's answers against a direct computation over the artboard as it is now.
void expect_matches_direct(CacheBench& f, const std::string& what) {
  SCOPED_TRACE(what);
  // Const again: the loops below would otherwise open the shape list for writing, and the check
  // itself would change the list's revision.
  const ArtboardItem& b = f.board();

  std::vector<std::string> selected;
  // Ids are gathered in shape order on both sides, so the order inside the cache's own container
  // does not matter, and an id that names no shape drops out of both.
  for (const ShapeItem& s : b.shapes)
    if (f.cache.selected(b).count(s.id)) selected.push_back(s.id);
  // The primary counts as selected even if the id list lacks it. With B, C and D listed and A made
  // primary, all four are expected.
  std::vector<std::string> expected;
  for (const ShapeItem& s : b.shapes)
    if (b.selected_ids.contains(s.id) || b.selected_shape == s.id) expected.push_back(s.id);
  EXPECT_EQ(selected, expected);

  const ArrangeAvailability a = arrange_availability(b), ca = f.cache.arrange(b);
  EXPECT_EQ(ca.order, a.order);
  EXPECT_EQ(ca.active, a.active);
  EXPECT_EQ(ca.mirror, a.mirror);

  const FillSelectionSummary fs = summarize_fill_selection(b, b.selected_ids), cf = f.cache.fill(b);
  EXPECT_EQ(cf.selected_count, fs.selected_count);
  EXPECT_EQ(cf.outline_color, fs.outline_color);
  EXPECT_EQ(cf.fill_color, fs.fill_color);
  EXPECT_EQ(cf.stroke_width_shown, fs.stroke_width_shown);
  EXPECT_EQ(cf.outlines_mixed, fs.outlines_mixed);
  EXPECT_EQ(cf.fills_mixed, fs.fills_mixed);
  EXPECT_EQ(cf.widths_mixed, fs.widths_mixed);
  EXPECT_EQ(cf.has_fills, fs.has_fills);
  EXPECT_EQ(cf.current_paint, fs.current_paint);
  EXPECT_EQ(cf.paints_mixed, fs.paints_mixed);
  EXPECT_EQ(cf.shown_stops, fs.shown_stops);

  const SelectionSummary is = summarize_selection(b), ci = f.cache.inspector(b);
  // Compares addresses, not contents: the cached summary must point at the shape inside this very
  // artboard.
  EXPECT_EQ(ci.primary, is.primary);
  EXPECT_EQ(ci.selected, is.selected);
  EXPECT_EQ(ci.round_able, is.round_able);
  EXPECT_EQ(ci.polygons, is.polygons);
  EXPECT_EQ(ci.all_dims, is.all_dims);
  EXPECT_EQ(ci.all_geometry, is.all_geometry);

  for (const bool geometry : {false, true}) {
    const std::vector<MeasureRow> rows = measure_selection(b, geometry);
    const MeasureList& m = f.cache.measures(b, geometry);
    EXPECT_EQ(m.rows, rows);
    // The totals are added up again from the direct rows, and compared with a small float
    // tolerance because they are sums.
    float ta = 0, tb = 0;
    for (const MeasureRow& r : rows) ta += r.a, tb += r.b;
    EXPECT_FLOAT_EQ(m.total_a, ta);
    EXPECT_FLOAT_EQ(m.total_b, tb);
  }

  const AreaMatches& am = f.cache.area_matches(b, f.filter);
  EXPECT_EQ(am.ids, collect_area_matches(b.shapes, f.filter));
  // `ids` keeps the order and `set` serves lookups; equal sizes mean no id was lost or repeated on
  // the way into the set.
  EXPECT_EQ(am.set.size(), am.ids.size());
}

TEST(InkSidePaneCache, FollowsEveryKindOfChange) {
  const struct {
    const char* what;
    std::function<void(CacheBench&)> change;
  } cases[] = {
      {"shape moved", [](CacheBench& f) { f.shape("C").x += 25; }},
      {"shape resized into the filter", [](CacheBench& f) { f.shape("A").w = 5, f.shape("A").h = 5; }},
      {"fill recoloured", [](CacheBench& f) { f.shape("D").fill_rgba = {1, 2, 3, 4}; }},
      {"outline width changed", [](CacheBench& f) { f.shape("D").stroke_width = 7; }},
      {"shape hidden", [](CacheBench& f) { f.shape("B").visible = false; }},
      {"shape renamed", [](CacheBench& f) { f.shape("C").name = "Renamed"; }},
      {"shape added and selected",
       [](CacheBench& f) {
         // add() gives the shape the id "id_" plus its name, so "id_E" is what the selection has
         // to hold.
         f.add("E", 5, 5, 8, 8);
         f.board().selected_ids.push_back("id_E");
         f.board().selected_shape = "id_E";
       }},
      {"selected shape removed", [](CacheBench& f) { f.board().shapes.erase(f.board().shapes.begin() + 2); }},
      {"selection changed", [](CacheBench& f) { f.select({"A"}); }},
      {"selection emptied", [](CacheBench& f) { f.select({}); }},
      {"primary changed alone", [](CacheBench& f) { f.board().selected_shape = "id_A"; }},
      {"undo of a recolour",
       [](CacheBench& f) {
         push_undo(f.history, f.design.store);
         f.shape("B").stroke_rgba = {9, 9, 9, 255};
         // Asks between the recolour and the undo, so the cache holds the recoloured answer when
         // the undo brings the earlier state back.
         f.cache.fill(f.board());
         ASSERT_TRUE(undo(f.history, f.design.store));
       }},
      {"undo of a selection",
       [](CacheBench& f) {
         push_undo(f.history, f.design.store);
         f.select({"A", "B"});
         // Fills the cache with the selection of A and B, which the undo then has to make stale.
         f.read_all();
         ASSERT_TRUE(undo(f.history, f.design.store));
       }},
      {"another artboard",
       [](CacheBench& f) {
         PageItem& page = f.design.store.layers.front().pages.front();
         // A copy of the board with its own id and without A, still carrying the same selected
         // ids. Answers kept for the first board must not be given for this one.
         ArtboardItem other = f.board();
         other.id = "other";
         other.shapes.erase(other.shapes.begin());
         page.artboards.push_back(other);
         page.selected_artboard = "other";
       }},
  };
  for (const auto& c : cases) {
    // A fresh bench for each case keeps changes from adding up. The check before the change shows
    // that the cache is filled and right, so a failure after it belongs to the change.
    CacheBench f;
    f.read_all();
    expect_matches_direct(f, std::string("before: ") + c.what);
    c.change(f);
    expect_matches_direct(f, c.what);
  }
}

TEST(InkSidePaneCache, WorksNothingOutAgainWhileNothingChanged) {
  CacheBench f;
  f.read_all();
  const std::size_t builds = f.cache.builds();
  // One each for selected, arrange, fill, inspector and area matches, and two for measures.
  EXPECT_EQ(builds, 7u);
  // Frames that only read: the shapes through const access, a copy of the design taken for a
  // save, an undo snapshot.
  for (int frame = 0; frame < 3; ++frame) {
    const ArtboardItem& b = f.board();
    float sum = 0;
    for (const ShapeItem& s : b.shapes) sum += s.x;
    EXPECT_GT(sum, 0);
    const DesignStore copy = f.design.store;
    push_undo(f.history, f.design.store);
    f.read_all();
  }
  EXPECT_EQ(f.cache.builds(), builds);

  // A new area filter works out the hits alone.
  f.filter.max = 50;
  f.read_all();
  EXPECT_EQ(f.cache.builds(), builds + 1);
  // The smallest shape, C, covers 10 x 10 = 100, which is over the new maximum of 50, so nothing
  // matches.
  EXPECT_TRUE(f.cache.area_matches(f.board(), f.filter).ids.empty());

  // One change: each summary once more, and then no more.
  f.shape("A").x += 1;
  // A is not selected, yet all seven are built again, since any change to the shapes counts. The
  // second read adds nothing, which leaves the total at 7 + 1 + 7 = 15.
  f.read_all();
  f.read_all();
  EXPECT_EQ(f.cache.builds(), builds + 1 + 7);
}

TEST(InkSidePaneCache, InspectorPrimaryPointsIntoTheArtboardAskedAbout) {
  CacheBench f;
  const SelectionSummary first = f.cache.inspector(f.board());
  ASSERT_NE(first.primary, nullptr);
  EXPECT_EQ(first.primary->name, "D");
  // The same shapes in another place (the design copied whole): the summary points there.
  DesignStore moved = f.design.store;
  // The cast picks the const lookup, so finding the board does not open the copied design for
  // writing.
  const ArtboardItem& there = *find_current_artboard(static_cast<const DesignStore&>(moved));
  const SelectionSummary second = f.cache.inspector(there);
  // `there` is const, so indexing only reads. A writable index could give the copy its own block
  // and move D to another address, and the comparison would then fail.
  EXPECT_EQ(second.primary, &there.shapes[3]);
}

// Settling keeps what it found settled until the shapes or the ids change: every change that
// makes an id stale still drops it.
TEST(InkSidePaneCache, SettledSelectionStillDropsShapesRemovedLater) {
  // Each case lists the ids and the primary expected after settling. A primary outside the ids
  // gives way to D, the last of them; with D removed C takes over; an id without a shape is
  // dropped; with no selected shape left there is no primary.
  const struct {
    const char* what;
    std::function<void(CacheBench&)> change;
    std::vector<std::string> ids;
    std::optional<std::string> primary;
  } cases[] = {
      {"nothing", [](CacheBench&) {}, {"id_B", "id_C", "id_D"}, "id_D"},
      {"primary moved elsewhere", [](CacheBench& f) { f.board().selected_shape = "id_A"; }, {"id_B", "id_C", "id_D"}, "id_D"},
      {"primary shape removed", [](CacheBench& f) { f.board().shapes.erase(f.board().shapes.begin() + 3); }, {"id_B", "id_C"}, "id_C"},
      {"a gone id selected", [](CacheBench& f) { f.board().selected_ids.push_back("id_gone"); }, {"id_B", "id_C", "id_D"}, "id_D"},
      {"every selected shape removed",
       [](CacheBench& f) { f.board().shapes.erase(f.board().shapes.begin() + 1, f.board().shapes.end()); }, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CacheBench f;
    // The first call settles the selection before the change, so the second has an earlier result
    // it must not rely on.
    get_primary_selection(f.board());
    c.change(f);
    get_primary_selection(f.board());
    EXPECT_EQ(f.board().selected_ids, c.ids);
    EXPECT_EQ(f.board().selected_shape, c.primary);
  }
}

}  // namespace
}  // namespace wd::ink_slate
