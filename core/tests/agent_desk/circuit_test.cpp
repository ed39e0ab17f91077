// The circuit of a turn's tool calls without a window: calls read from trace lines, the call
// analysis, the board's chip grid, colours, wires and pins, routing invariants and the route
// cache, ribbons and the strip's sizes.
#include <gtest/gtest.h>

#include <set>

#include "agent_desk/circuit.hpp"
#include "agent_desk/circuit_route.hpp"
#include "agent_desk/panel_state.hpp"
#include "agent_desk/store.hpp"

namespace ad = wd::agent_desk;
using ad::CircuitStep;
using ad::Vec2;

namespace {

std::vector<CircuitStep> steps(std::initializer_list<std::pair<const char*, int>> list) {
  std::vector<CircuitStep> out;
  for (auto [t, s] : list) out.push_back({t, static_cast<std::uint8_t>(s)});
  return out;
}

// Label widths of about 6.3 pixels a character, as the proportional font at 10.5 measures.
float label_width(std::string_view s) { return 6.3f * static_cast<float>(s.size()); }

ad::BoardLayout board(float w, float h) { return ad::layout_board({{0, 0}, {w, h}}, label_width); }

// A long turn over most of the board's tools, with repeats, failures and repeated changes.
std::vector<CircuitStep> busy_turn(std::size_t n) {
  std::vector<std::string_view> tools;
  for (const auto& z : ad::circuit_zones())
    for (auto t : z.tools) tools.push_back(t);
  std::vector<CircuitStep> out;
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    const std::size_t pick = (x >> 16) % (i % 3 == 0 ? 6 : tools.size());
    out.push_back({std::string(tools[pick]), static_cast<std::uint8_t>((x >> 8) % 7 == 0 ? 0 : 1)});
  }
  return out;
}

bool axis_aligned(const ad::Path& p) {
  for (std::size_t i = 1; i < p.size(); ++i)
    if (!(std::fabs(p[i].x - p[i - 1].x) < 0.8f || std::fabs(p[i].y - p[i - 1].y) < 0.8f)) return false;
  return true;
}

// Whether a segment passes through the inside of a rectangle (edges excluded).
bool crosses_inside(Vec2 a, Vec2 b, const ad::Rect& r) {
  const float x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x), y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
  return x0 < r.max.x - 0.5f && x1 > r.min.x + 0.5f && y0 < r.max.y - 0.5f && y1 > r.min.y + 0.5f;
}

}  // namespace

TEST(CircuitSteps, TraceLinesNameBoardTools) {
  struct Case {
    const char* summary;
    std::optional<std::string> tool;
  };
  const Case cases[] = {
      {"read_file  path=src/main.rs", "read_file"},
      {"  auto: delete_path  path=old.txt", "delete_path"},
      {"auto\xEF\xBC\x9A  grep  pattern=x", "grep"},  // full-width colon
      {"write_file:\xE2\x9C\x97  path=a", "write_file"},
      {"apply_patch\xC3\x97 3", "apply_patch"},
      {"bash  ls -la", "run_command"},  // an alias
      {"functions.read_file  path=a", "read_file"},
      {"unknown_tool  x", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ad::circuit_tool_of_summary(c.summary), c.tool) << c.summary;

  std::vector<ad::AgentDeskToolTraceEntry> trace(3);
  trace[0].summary = "read_file  path=a";
  trace[0].ok = true;
  trace[1].summary = "not_a_tool";
  trace[2].summary = "write_file  path=a";
  trace[2].ok = false;
  EXPECT_EQ(ad::circuit_steps_of(trace), steps({{"read_file", 1}, {"write_file", 0}}));
  trace[2].ok.reset();
  EXPECT_EQ(ad::circuit_steps_of(trace)[1].status, ad::kStepRunning);
}

TEST(CircuitSteps, ChoiceOfTheTurnShown) {
  ad::AgentDeskStore store;
  store.projects.resize(1);
  store.projects[0].id = "p";
  store.projects[0].chats.resize(1);
  store.projects[0].chats[0].id = "c";
  store.selected_project = "p";
  store.selected_chat = "c";
  auto entry = [](const char* s) {
    ad::AgentDeskToolTraceEntry e;
    e.summary = s;
    e.ok = true;
    return e;
  };
  ad::AgentUiState ui;
  ui.last_trace = {entry("git_status")};
  EXPECT_EQ(ad::circuit_steps_for_chat(ui, store), steps({{"git_status", 1}}));  // the last finished turn

  ad::AgentDeskMessage older, newer, plain;
  older.role = newer.role = plain.role = ad::MessageRole::assistant;
  older.tool_trace = {entry("grep")};
  newer.tool_trace = {entry("no_such_tool")};  // nothing kept: passed over
  auto& messages = store.projects[0].chats[0].messages;
  messages = {older, newer, plain};
  EXPECT_EQ(ad::circuit_steps_for_chat(ui, store), steps({{"grep", 1}}));

  // A turn sent from this chat: its own calls only, none while it waits for the first.
  ui.running = true;
  ui.turn_project = "p";
  ui.turn_chat = "c";
  EXPECT_TRUE(ad::turn_runs_in_selected_chat(ui, store));
  EXPECT_TRUE(ad::circuit_steps_for_chat(ui, store).empty());
  ui.live_trace = {entry("list_files")};
  EXPECT_EQ(ad::circuit_steps_for_chat(ui, store), steps({{"list_files", 1}}));

  // Another chat selected while the turn runs: that chat's own last calls, not the running turn's.
  store.projects[0].chats.resize(2);
  store.projects[0].chats[1].id = "d";
  store.projects[0].chats[1].messages = {older};
  store.selected_chat = "d";
  EXPECT_FALSE(ad::turn_runs_in_selected_chat(ui, store));
  EXPECT_EQ(ad::circuit_steps_for_chat(ui, store), steps({{"grep", 1}}));
  store.projects[0].chats[1].messages.clear();
  EXPECT_TRUE(ad::circuit_steps_for_chat(ui, store).empty());
}

TEST(CircuitAnalysis, CallsRepeatsStatusesAndTransitions) {
  {
    const auto a = ad::analyze_trace(steps({{"read_file", 1}, {"read_file", 1}, {"write_file", 1}}));
    EXPECT_EQ(a.calls_of("read_file"), 2u);
    EXPECT_EQ(a.repeats.at("read_file"), 1u);
    ASSERT_EQ(a.transitions.size(), 1u);  // no wire from read_file to itself
    EXPECT_EQ(a.transitions[0], (ad::CircuitTransition{"read_file", "write_file", 1, false}));
    EXPECT_TRUE(a.zone_lit(1));
    EXPECT_TRUE(a.zone_lit(2));
    EXPECT_FALSE(a.zone_lit(0));
    EXPECT_EQ(a.status_of("grep"), ad::kStepNotCalled);
  }
  {
    // A → B, B → A, A → B: two transitions in order of first occurrence.
    const auto a = ad::analyze_trace(steps({{"grep", 1}, {"read_file", 1}, {"grep", 1}, {"read_file", 1}}));
    ASSERT_EQ(a.transitions.size(), 2u);
    EXPECT_EQ(a.transitions[0], (ad::CircuitTransition{"grep", "read_file", 2, false}));
    EXPECT_EQ(a.transitions[1], (ad::CircuitTransition{"read_file", "grep", 1, false}));
  }
  {
    // The last call decides the look; a failed arrival marks its transition for good.
    const auto a = ad::analyze_trace(steps({{"run_command", 1}, {"git_diff", 0}, {"run_command", 0}, {"git_diff", 1},
                                             {"run_command", 1}, {"git_diff", 1}}));
    EXPECT_EQ(a.status_of("run_command"), ad::kStepOk);
    EXPECT_EQ(a.status_of("git_diff"), ad::kStepOk);
    ASSERT_EQ(a.transitions.size(), 2u);
    EXPECT_TRUE(a.transitions[0].failed);  // run_command → git_diff failed once
    EXPECT_EQ(a.transitions[0].count, 3u);
    EXPECT_TRUE(a.transitions[1].failed);
    const auto b = ad::analyze_trace(steps({{"grep", 1}, {"grep", 0}}));
    EXPECT_EQ(b.status_of("grep"), ad::kStepFailed);
  }
  EXPECT_TRUE(ad::analyze_trace({}).transitions.empty());
}

TEST(CircuitBoard, ChipGridColumnsByWidth) {
  struct Case {
    float width;
    std::size_t tools;
    int columns;
  };
  const Case cases[] = {{169, 5, 1}, {170, 5, 2}, {279, 5, 2}, {280, 5, 3}, {1000, 2, 2}, {1000, 1, 1}, {1000, 0, 1}};
  for (const auto& c : cases) EXPECT_EQ(ad::chip_grid_columns(c.width, c.tools), c.columns) << c.width << " " << c.tools;
}

TEST(CircuitBoard, LayoutPlacesEveryToolOnceInsideItsZone) {
  for (auto [w, h] : {std::pair{900.0f, 600.0f}, std::pair{300.0f, 200.0f}, std::pair{3800.0f, 1900.0f}}) {
    const auto b = board(w, h);
    ASSERT_EQ(b.chips.size(), 30u);
    std::set<std::string_view> names;
    for (const auto& c : b.chips) {
      names.insert(c.tool);
      const auto& z = b.zones[static_cast<std::size_t>(c.zone)];
      EXPECT_GE(c.rect.min.x, z.min.x);
      EXPECT_LE(c.rect.max.x, z.max.x + 0.01f);
      EXPECT_GE(c.rect.min.y, z.min.y);
      if (h >= 600) {
        EXPECT_LE(c.rect.max.y, z.max.y + 0.01f);
      }
    }
    EXPECT_EQ(names.size(), 30u);
    if (w >= 900) {
      for (std::size_t i = 0; i < b.chips.size(); ++i)
        for (std::size_t j = i + 1; j < b.chips.size(); ++j) {
          const auto &p = b.chips[i].rect, &q = b.chips[j].rect;
          EXPECT_FALSE(p.min.x < q.max.x && q.min.x < p.max.x && p.min.y < q.max.y && q.min.y < p.max.y)
              << b.chips[i].tool << " overlaps " << b.chips[j].tool;
        }
    }
  }
  // A board whose zone grids are narrower than 170 puts every zone's chips in one column.
  const auto narrow = board(250, 600);
  for (std::size_t i = 1; i < narrow.chips.size(); ++i) {
    const auto &a = narrow.chips[i - 1], &c = narrow.chips[i];
    if (a.zone != c.zone) continue;
    EXPECT_FLOAT_EQ(c.rect.min.x, a.rect.min.x) << c.tool;
    EXPECT_GT(c.rect.min.y, a.rect.min.y) << c.tool;
  }
  // A wide one puts them in three columns.
  const auto wide = board(1600, 600);
  EXPECT_LT(wide.chip("list_files")->rect.max.x, wide.chip("path_info")->rect.min.x);
  EXPECT_LT(wide.chip("path_info")->rect.max.x, wide.chip("grep")->rect.min.x);
  EXPECT_FLOAT_EQ(wide.chip("rag_search")->rect.min.x, wide.chip("list_files")->rect.min.x);
  EXPECT_EQ(ad::circuit_chip_label("ast_replace_fn_body"), "ast_body");
  EXPECT_EQ(ad::circuit_chip_label("grep"), "grep");
}

// Zones keep the board's fixed grid: four equal row units (the right column's zones span two),
// whatever the zones hold, so Edit's three rows of chips share the height of a one-unit row.
TEST(CircuitBoard, ZonesFollowEqualRowUnits) {
  struct Case {
    float w, h;
    float ys[4];  // tops of the left column's rows
    float unit;   // height of a one-row zone
  };
  // 900x600: inner 880x580, unit (580 - 54) / 4 = 131.5, pitch 149.5. 300x200: unit 31.5, held at 36.
  const Case cases[] = {{900, 600, {10, 159.5f, 309, 458.5f}, 131.5f}, {300, 200, {10, 59.5f, 109, 158.5f}, 36}};
  for (const auto& c : cases) {
    const auto b = board(c.w, c.h);
    const float left_w = 0.62f * (c.w - 20 - 18);
    for (std::size_t z = 0; z < 4; ++z) {
      EXPECT_FLOAT_EQ(b.zones[z].min.y, c.ys[z]) << "zone " << z << " at " << c.w;
      EXPECT_FLOAT_EQ(b.zones[z].height(), c.unit) << "zone " << z << " at " << c.w;
      EXPECT_FLOAT_EQ(b.zones[z].min.x, 10);
      EXPECT_FLOAT_EQ(b.zones[z].width(), left_w);
    }
    const float span2 = std::max(2 * (c.h - 20 - 54) / 4 + 18, 36.0f);
    for (std::size_t z : {4u, 5u}) {
      EXPECT_FLOAT_EQ(b.zones[z].min.y, c.ys[z == 4 ? 0 : 2]) << "zone " << z << " at " << c.w;
      EXPECT_FLOAT_EQ(b.zones[z].height(), span2) << "zone " << z << " at " << c.w;
      EXPECT_FLOAT_EQ(b.zones[z].min.x, 10 + left_w + 18);
    }
  }
  // Edit's eight chips take three columns on a wide board, never four.
  const auto wide = board(1600, 600);
  EXPECT_FLOAT_EQ(wide.chip("ast_replace_fn_body")->rect.min.x, wide.chip("apply_patch")->rect.min.x);
  EXPECT_FLOAT_EQ(wide.chip("delete_path")->rect.min.x, wide.chip("write_file")->rect.min.x);
}

// At its least height a board of any width holds every zone and every chip inside it: none of the
// bottom row (git_commit, scaffold) is cut off.
TEST(CircuitBoard, LeastHeightHoldsEveryChip) {
  for (float w : {250.0f, 320.0f, 480.0f, 700.0f, 1200.0f}) {
    const float min_h = ad::board_min_height(w, label_width);
    const float h = ad::circuit_pane_heights(200, 1, min_h).board;
    EXPECT_GE(h, min_h);
    const auto b = board(w, h);
    ASSERT_EQ(b.chips.size(), 30u);
    for (const auto& c : b.chips) {
      const auto& z = b.zones[static_cast<std::size_t>(c.zone)];
      EXPECT_LE(c.rect.max.y, z.max.y + 0.01f) << c.tool << " at width " << w;
      EXPECT_LE(z.max.y, b.inner.max.y + 0.01f) << c.tool << " at width " << w;
      EXPECT_LE(c.rect.max.x, z.max.x + 0.01f) << c.tool << " at width " << w;
    }
    for (std::size_t i = 0; i < b.zones.size(); ++i)
      for (std::size_t j = i + 1; j < b.zones.size(); ++j) {
        const auto &p = b.zones[i], &q = b.zones[j];
        EXPECT_FALSE(p.min.x < q.max.x && q.min.x < p.max.x && p.min.y < q.max.y && q.min.y < p.max.y)
            << "zones " << i << " and " << j << " overlap at width " << w;
      }
  }
}

TEST(CircuitColours, FadesMixesAndTheStraightForm) {
  EXPECT_EQ(ad::accent_times(0.18f), (ad::Rgba{13, 33, 28, 46}));
  EXPECT_EQ(ad::accent_times(0.25f), (ad::Rgba{18, 47, 39, 64}));
  EXPECT_EQ(ad::at_alpha(220, 130, 130, 255), (ad::Rgba{220, 130, 130, 255}));
  EXPECT_EQ(ad::at_alpha(220, 130, 130, 0), (ad::Rgba{0, 0, 0, 0}));
  const ad::Rgba half = ad::at_alpha(200, 100, 50, 128);
  EXPECT_LT(half.r, 200);
  EXPECT_GT(half.r, 100);  // linear light: brighter than a plain halving
  for (auto c : {ad::Rgba{200, 100, 50, 128}, ad::Rgba{72, 186, 154, 36}, ad::Rgba{62, 36, 36, 71}}) {
    const auto s = ad::straight_srgb(ad::at_alpha(c.r, c.g, c.b, c.a));
    EXPECT_NEAR(s.r, c.r, 3);
    EXPECT_NEAR(s.g, c.g, 3);
    EXPECT_NEAR(s.b, c.b, 3);
    EXPECT_EQ(s.a, c.a);
  }
  EXPECT_EQ(ad::straight_srgb({0, 0, 0, 0}), (ad::Rgba{0, 0, 0, 0}));
  const ad::Rgba a{62, 36, 36, 71}, b{220, 130, 130, 255};
  EXPECT_EQ(ad::mix_color(a, b, 1), b);
  EXPECT_EQ(ad::mix_color(a, b, 7), b);  // t clamped
  EXPECT_EQ(ad::mix_color(a, b, 0), ad::at_alpha(62, 36, 36, 71));
  EXPECT_EQ(ad::count_badge_text(9), "\xC3\x97" "9");
  EXPECT_EQ(ad::count_badge_text(10), "\xC3\x97" "9+");
  EXPECT_FLOAT_EQ(ad::circuit_pulse(123.0, false), 1.0f);
  EXPECT_FLOAT_EQ(ad::circuit_pulse(0.0, true), 0.5f);
}

TEST(CircuitWires, BusLinksLanesBadgesAndPins) {
  const auto b = board(900, 600);
  {
    const auto w = ad::build_wires(b, ad::analyze_trace({}), 1.0f);
    ASSERT_EQ(w.size(), 5u);  // only the unlit bus links
    for (const auto& x : w) {
      EXPECT_FLOAT_EQ(x.width, 1.6f);
      EXPECT_TRUE(x.own_chips.empty());
      EXPECT_FALSE(x.badge);
    }
    // Locate above Read: Locate's bottom middle to Read's top middle.
    EXPECT_EQ(w[0].start_side, ad::PinSide::bottom);
    EXPECT_FLOAT_EQ(w[0].start.x, b.zones[0].centre().x);
    EXPECT_FLOAT_EQ(w[0].start.y, b.zones[0].max.y);
  }
  // grep → read_file five times: three tracks, the middle one with a badge of 5.
  std::vector<CircuitStep> s;
  for (int i = 0; i < 5; ++i) {
    s.push_back({"grep", 1});
    s.push_back({"read_file", 1});
  }
  s.push_back({"write_file", 0});
  const auto w = ad::build_wires(b, ad::analyze_trace(s), 1.0f);
  ASSERT_EQ(w.size(), 5u + 3u + 3u + 1u);
  EXPECT_FLOAT_EQ(w[0].width, 2.0f);  // Locate and Read both lit
  std::set<std::pair<float, float>> starts, ends;
  for (std::size_t lane = 0; lane < 3; ++lane) {
    const auto& t = w[5 + lane];
    EXPECT_EQ(t.badge, lane == 1);
    EXPECT_EQ(t.count, 5u);
    ASSERT_EQ(t.own_chips.size(), 2u);
    EXPECT_EQ(t.own_chips[0], b.chip("grep")->rect);
    starts.insert({t.start.x, t.start.y});
    ends.insert({t.end.x, t.end.y});
  }
  EXPECT_EQ(starts.size(), 3u);  // a pin each
  EXPECT_EQ(ends.size(), 3u);
  const auto& failed = w.back();  // read_file → write_file, ending in a failure: red, no badge
  EXPECT_EQ(failed.end_colour, (ad::Rgba{220, 130, 130, 255}));
  EXPECT_EQ(failed.badge_colour, (ad::Rgba{220, 130, 130, 255}));
  EXPECT_FALSE(failed.badge);
}

TEST(CircuitWires, SidesAndPins) {
  const ad::Rect a{{0, 0}, {40, 20}};
  EXPECT_EQ(ad::wire_sides(a, {{100, 0}, {140, 20}}), std::pair(ad::PinSide::right, ad::PinSide::left));
  EXPECT_EQ(ad::wire_sides(a, {{-100, 5}, {-60, 25}}), std::pair(ad::PinSide::left, ad::PinSide::right));
  EXPECT_EQ(ad::wire_sides(a, {{10, 50}, {50, 70}}), std::pair(ad::PinSide::bottom, ad::PinSide::top));
  EXPECT_EQ(ad::wire_sides(a, {{100, -80}, {140, -60}}), std::pair(ad::PinSide::top, ad::PinSide::bottom));
  EXPECT_EQ(ad::pin_point(a, ad::PinSide::right, 0, 1), (Vec2{40, 10}));
  // Two pins on a 20-high side: inset 4, spread over 12.
  EXPECT_EQ(ad::pin_point(a, ad::PinSide::left, 0, 2), (Vec2{0, 8}));
  EXPECT_EQ(ad::pin_point(a, ad::PinSide::left, 1, 2), (Vec2{0, 12}));
  EXPECT_EQ(ad::pin_stub({0, 8}, ad::PinSide::top), (Vec2{0, 0}));
}

TEST(CircuitRouting, SimplifyAndConflicts) {
  const std::vector<Vec2> in{{0, 0}, {8, 0}, {8.2f, 0}, {20, 0}, {30, 0}, {30, 10}, {38, 10}};
  // Second and second-to-last points are stubs and stay; straight-through points go.
  EXPECT_EQ(ad::simplify_path(in), (ad::Path{{0, 0}, {8, 0}, {30, 0}, {30, 10}, {38, 10}}));
  EXPECT_EQ(ad::simplify_path(std::vector<Vec2>{{0, 0}, {0.3f, 0}}), (ad::Path{{0, 0}}));

  struct Case {
    const char* name;
    ad::Path a, b;
    bool conflict;
  };
  const Case cases[] = {
      {"crossing", {{0, 0}, {0, 10}, {20, 10}, {20, 20}}, {{10, 0}, {10, 5}, {10, 15}, {30, 15}}, true},
      {"overlap", {{0, 0}, {0, 10}, {20, 10}, {20, 20}}, {{5, 0}, {5, 10}, {25, 10}, {25, 30}}, true},
      {"touch", {{0, 0}, {0, 10}, {20, 10}, {20, 20}}, {{10, 30}, {10, 20}, {10, 10.3f}, {40, 10.3f}, {40, 0}}, true},
      {"apart", {{0, 0}, {0, 10}, {20, 10}, {20, 20}}, {{0, 40}, {0, 50}, {20, 50}, {20, 60}}, false},
      {"end segments only", {{0, 0}, {20, 0}}, {{10, -5}, {10, 5}}, false},
      {"crossing at an end only", {{0, 0}, {0, 10}, {20, 10}, {20, 20}}, {{20, 15}, {30, 15}}, false},
      {"a single point", {{0, 0}}, {{0, 0}, {10, 0}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ad::paths_conflict(c.a, c.b), c.conflict) << c.name;
    EXPECT_EQ(ad::paths_conflict(c.b, c.a), c.conflict) << c.name << " (swapped)";
  }
  // Two wires with a crossing first choice each: the chooser moves one to a free candidate.
  const std::vector<std::vector<ad::Path>> cands{
      {{{0, 0}, {0, 10}, {20, 10}, {20, 20}}},
      {{{10, 0}, {10, 5}, {10, 15}, {30, 15}}, {{10, 0}, {10, -5}, {40, -5}, {40, 15}, {30, 15}}},
  };
  EXPECT_EQ(ad::choose_routes(cands), (std::vector<std::size_t>{0, 1}));
}

TEST(CircuitRouting, RoutesAreAxisAlignedAvoidChipsAndRepeat) {
  const auto b = board(1100, 700);
  const auto analysis = ad::analyze_trace(busy_turn(120));
  const auto wires = ad::build_wires(b, analysis, 1.0f);
  ASSERT_GT(wires.size(), 40u);
  ad::RouteCache cache;
  const std::vector<ad::Path> paths = ad::route_wires(cache, b, wires);
  ASSERT_EQ(paths.size(), wires.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& p = paths[i];
    ASSERT_GE(p.size(), 2u);
    EXPECT_TRUE(axis_aligned(p)) << "wire " << i;
    EXPECT_EQ(p.front(), wires[i].start);
    EXPECT_EQ(p.back(), wires[i].end);
    for (std::size_t s = 1; s < p.size(); ++s)
      for (const auto& chip : b.chips) {
        const bool own = std::find(wires[i].own_chips.begin(), wires[i].own_chips.end(), chip.rect) != wires[i].own_chips.end();
        if (own) continue;
        EXPECT_FALSE(crosses_inside(p[s - 1], p[s], chip.rect)) << "wire " << i << " through " << chip.tool;
      }
  }
  // The same input gives the same routes, and an unchanged board reuses them.
  ad::RouteCache other;
  EXPECT_EQ(ad::route_wires(other, b, wires), paths);
  EXPECT_EQ(cache.builds, 1u);
  ad::route_wires(cache, b, ad::build_wires(b, analysis, 0.3f));  // colours change, pins do not
  EXPECT_EQ(cache.builds, 1u);
  const auto wider = board(1200, 700);
  ad::route_wires(cache, wider, ad::build_wires(wider, analysis, 1.0f));
  EXPECT_EQ(cache.builds, 2u);
  ad::route_wires(cache, wider, ad::build_wires(wider, ad::analyze_trace(busy_turn(121)), 1.0f));
  EXPECT_EQ(cache.builds, 3u);  // one more call: new pins
}

TEST(CircuitRouting, NeighbourChipsJoinStraightAndBoxedChipsFallBack) {
  const auto b = board(1400, 700);
  const auto* a = b.chip("read_file");
  const auto* c = b.chip("read_skill");
  ASSERT_FLOAT_EQ(a->rect.min.y, c->rect.min.y);  // one grid row
  const auto wires = ad::build_wires(b, ad::analyze_trace(steps({{"read_file", 1}, {"read_skill", 1}})), 1.0f);
  ad::RouteCache cache;
  const auto& paths = ad::route_wires(cache, b, wires);
  EXPECT_EQ(paths.back(), (ad::Path{wires.back().start, wires.back().end}));

  // A wire whose chip is walled in on every side has no accepted shape: the plain elbow.
  ad::CircuitWire w;
  w.start = {10, 5};
  w.start_side = ad::PinSide::right;
  w.end = {200, 300};
  w.end_side = ad::PinSide::top;
  w.own_chips = {{{0, 0}, {10, 10}}, {{190, 300}, {210, 310}}};
  const std::vector<ad::Rect> walls{{{-30, -30}, {40, -20}}, {{-30, 20}, {40, 30}}, {{-30, -30}, {-20, 30}}, {{20, -30}, {30, 30}}};
  const auto cands = ad::route_candidates(w, walls, {{-100, -100}, {400, 400}});
  ASSERT_EQ(cands.size(), 1u);
  EXPECT_EQ(cands[0], (ad::Path{{10, 5}, {18, 5}, {200, 5}, {200, 292}, {200, 300}}));
}

TEST(CircuitRibbon, SegmentsJointsAndMidpoints) {
  const std::vector<Vec2> pts{{0, 0}, {10, 0}, {10, 10}};
  const auto pieces = ad::ribbon_pieces(pts, {}, 2.0f);
  ASSERT_EQ(pieces.size(), 3u);  // two quads and the square at the sharp corner
  EXPECT_FLOAT_EQ(pieces[0].corners[1].x, 9.0f);  // shortened by the half width at the corner
  EXPECT_FLOAT_EQ(pieces[0].t_start, 0.0f);
  EXPECT_FLOAT_EQ(pieces[0].t_end, 0.5f);
  EXPECT_FLOAT_EQ(pieces[1].t_end, 1.0f);
  EXPECT_EQ(pieces[2].corners[0], (Vec2{9, -1}));
  EXPECT_TRUE(ad::ribbon_pieces(std::vector<Vec2>{{0, 0}, {0.2f, 0}}, {}, 2).empty());
  EXPECT_EQ(ad::path_midpoint(pts), (Vec2{10, 0}));
  EXPECT_EQ(ad::path_midpoint(std::vector<Vec2>{{3, 3}, {3.1f, 3}}), (Vec2{3, 3}));
  const auto loop = ad::repeat_loop_points({{0, 0}, {40, 20}});
  EXPECT_NEAR(loop[9].x, 37 - 8, 1e-3);  // halfway: 180°, left of the centre
  EXPECT_LT(loop[0].y, 8);               // starts above-right
  EXPECT_GT(loop[18].y, 8);              // ends below-right
}

TEST(CircuitStrip, RowsAndHeights) {
  const std::vector<float> w(6, 100);
  EXPECT_EQ(ad::strip_rows(w, 800), 1u);  // 6 × 100 + 5 × 26 = 730
  EXPECT_EQ(ad::strip_rows(w, 700), 2u);
  EXPECT_EQ(ad::strip_rows({}, 80), 1u);
  // The strip grows 34 a row, at least 72, at most 42 % of the height and 260.
  EXPECT_FLOAT_EQ(ad::circuit_pane_heights(1000, 1).strip, 72);
  EXPECT_FLOAT_EQ(ad::circuit_pane_heights(1000, 2).strip, 100);
  EXPECT_FLOAT_EQ(ad::circuit_pane_heights(1000, 3).strip, 134);
  EXPECT_FLOAT_EQ(ad::circuit_pane_heights(1000, 20).strip, 260);
  EXPECT_FLOAT_EQ(ad::circuit_pane_heights(400, 20).strip, 168);
  const auto tiny = ad::circuit_pane_heights(100, 3);
  EXPECT_FLOAT_EQ(tiny.strip, 72);
  EXPECT_FLOAT_EQ(tiny.board, 160);
  const auto rects = ad::strip_chip_rects({{0, 0}, {300, 200}}, std::vector<float>{100, 100, 100});
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[0].min, (Vec2{8, 32}));
  EXPECT_EQ(rects[1].min.x, 8 + 100 + 26);
  EXPECT_GT(rects[2].min.y, rects[1].min.y);  // wrapped
  EXPECT_FLOAT_EQ(rects[2].min.x, 8);
}
