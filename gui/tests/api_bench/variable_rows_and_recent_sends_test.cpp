// The variable lists' rows (name = value, a filter that also finds values) and the Recent sends
// window's cards (method badge, detail line, colours by outcome, the empty trail, Clear all).
#include <gtest/gtest.h>

#include <cmath>

#include "api_bench/body_view.hpp"
#include "api_bench/constructors.hpp"
#include "api_panel_fixture.hpp"
#include "common/clock.hpp"
#include "palette.hpp"
#include "wd/paint.hpp"

namespace wd::api_bench_ui {
namespace {

using namespace api_bench;

struct RowsFixture : ApiPanelFixture {
  // The first frame, with the rail's Env tab (locals, globals, stages) shown.
  ProjectItem& project() {
    h.frame(body);
    if (auto env = h.find_text("Env")) h.click(ImVec2(env->pos.x + 3, env->pos.y + env->size * 0.5f), body);
    ProjectItem* p = selected_project(state.model.store);
    EXPECT_TRUE(p);
    return *p;
  }
};

TEST_F(RowsFixture, VariableRowsShowTheirValueAndTheFilterFindsNamesOrValues) {
  ProjectItem& p = project();
  FolderItem* f = selected_folder(p);
  ASSERT_TRUE(f);
  // The box shows two rows whole: the selected one first.
  f->locals = {new_kv_item("region", "Zed-9"), new_kv_item("authToken", "qx1"), new_kv_item("accept", "Token abc")};
  f->selected_local = f->locals[0].id;
  h.frames(2, body);
  // A plain row: name and " = value" in one muted run; the selected row's name stands out.
  auto plain = h.find_text("authToken = qx1");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->colour, palette::kMutedText);
  auto name = h.find_text("region");
  auto value = h.find_text("= Zed-9");
  ASSERT_TRUE(name && value);
  EXPECT_NE(name->colour, palette::kMutedText);
  EXPECT_EQ(value->colour, palette::kMutedText);
  EXPECT_NEAR(value->pos.y, name->pos.y, 1.0f);
  EXPECT_NEAR(value->pos.x, name->pos.x + paint::text_width("region ", 12), 2.0f);

  struct Case {
    const char* filter;
    std::vector<const char*> shown, hidden;
  };
  const Case cases[] = {
      {"token", {"authToken", "accept"}, {"region"}},   // by name, and by value alone
      {"  ZED-9 ", {"region"}, {"authToken", "accept"}},  // trimmed and case-blind on values
      {"nothing-like-it", {"No matches"}, {"authToken", "accept", "region"}},
      {"", {"region", "authToken"}, {"No matches"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    state.locals.filter = c.filter;
    h.frames(2, body);
    for (const char* t : c.shown) EXPECT_TRUE(h.find_text(t, false)) << t;
    for (const char* t : c.hidden) EXPECT_FALSE(h.find_text(t, false)) << t;
  }
}

HttpResponseView response(std::uint16_t status, std::string status_text, std::optional<std::string> error = {}) {
  HttpResponseView r;
  r.status = status;
  r.status_text = std::move(status_text);
  r.elapsed_ms = 7;
  r.body_bytes = 2048;
  r.error = std::move(error);
  return r;
}

TEST_F(RowsFixture, RecentSendsCardsShowBadgeDetailAndColourByOutcome) {
  project();
  state.model.runtime.history = {
      make_history_entry("del", "http://a.test/ok", response(204, "No Content")),
      make_history_entry("propfind", "http://a.test/err", response(0, "", "connection refused")),
      make_history_entry("GET", "http://a.test/cached", response(304, "Not Modified")),
      make_history_entry("GET", "http://a.test/none", response(0, "")),
  };
  state.model.runtime.history_open = true;
  h.frames(2, body);
  EXPECT_TRUE(h.find_text("4 recent \xC2\xB7 click a row to restore preview"));

  struct Case {
    const char* detail;
    ImU32 colour;
  };
  const std::string ok_detail = "204 No Content \xC2\xB7 7 ms \xC2\xB7 " + format_bytes(2048);
  const Case cases[] = {
      {ok_detail.c_str(), palette::rgba(72, 186, 154)},
      {"Error \xC2\xB7 connection refused", palette::rgba(220, 120, 110)},
      {"304 Not Modified \xC2\xB7 7 ms", palette::rgba(210, 170, 90)},
      {"0  \xC2\xB7 7 ms", palette::rgba(130, 140, 155)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    auto d = h.find_text(c.detail, false);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->colour, c.colour);
  }

  // The badge: at least 44 wide, else the method's width plus 16; the detail starts 8 after it.
  auto badge_width = [&](const char* method, const char* detail) {
    auto m = h.find_text(method);
    auto d = h.find_text(detail, false);
    EXPECT_TRUE(m && d) << method;
    if (!m || !d) return 0.0f;
    const float centre = m->pos.x + paint::text_width(method, 11) * 0.5f;
    return (d->pos.x - 8 - centre) * 2;
  };
  EXPECT_NEAR(badge_width("DEL", "204 No Content"), 44.0f, 2.0f);
  EXPECT_NEAR(badge_width("PROPFIND", "Error \xC2\xB7"), paint::text_width("PROPFIND", 11) + 16, 2.0f);
  // The failed send's badge is filled with its colour at 0.55.
  auto err = h.find_text("PROPFIND");
  ASSERT_TRUE(err);
  EXPECT_TRUE(h.drew_colour(scale_colour(palette::rgba(220, 120, 110), 0.55f),
                            ImRect(err->pos.x - 20, err->pos.y - 8, err->pos.x + 80, err->pos.y + 20)));

  // Clear all empties the trail and keeps the window open on the empty state. It waits for the
  // history file's read, which the first frame started (slow on a busy machine).
  ASSERT_TRUE(h.frames_until(body, [&] { return !state.model.runtime.history_load.valid(); }));
  auto clear = h.find_text("Clear all");
  ASSERT_TRUE(clear);
  h.click(ImVec2(clear->pos.x + 3, clear->pos.y + 5), body);
  EXPECT_TRUE(state.model.runtime.history.empty());
  EXPECT_TRUE(state.model.runtime.history_open);
  EXPECT_EQ(status, "ApiBench: Send history cleared");
}

// Recent sends open at rest draws only when a card on show changes: the ages of cards scrolled out
// of view, each turning over a minute at its own moment, ask for no frames.
TEST_F(RowsFixture, RecentSendsAtRestDrawsOnlyWhenACardOnShowChanges) {
  project();
  ASSERT_TRUE(h.frames_until(body, [&] { return !state.model.runtime.history_load.valid(); }));
  const std::uint64_t now = unix_now_secs();
  std::vector<SendHistoryEntry> history;
  // Just sent: these cards fill the box and read "just now" for 40 s more at least.
  for (int i = 0; i < 10; ++i) {
    history.push_back(make_history_entry("GET", "http://a.test/new" + std::to_string(i), response(200, "OK")));
    history.back().at = now - 2;
  }
  // Below them, cards whose "N m ago" turns over within the next few seconds, one after another.
  for (int j = 0; j < 30; ++j) {
    history.push_back(make_history_entry("GET", "http://a.test/old" + std::to_string(j), response(200, "OK")));
    history.back().at = now - (180 + 60 * static_cast<std::uint64_t>(j) + 59 - static_cast<std::uint64_t>(j % 5));
  }
  state.model.runtime.history = std::move(history);
  state.model.runtime.history_open = true;
  h.frames(2, body);
  ASSERT_TRUE(h.find_text("http://a.test/new0", false));
  ASSERT_FALSE(h.find_text("http://a.test/old0", false)) << "the old cards are meant to be out of view";
  EXPECT_LE(h.frames_as_window_would(body, std::chrono::milliseconds(6000)), 2) << "frames drawn at rest";
}

TEST_F(RowsFixture, EmptyRecentSendsShowsTheTrailHintAndDisablesClearAll) {
  project();
  state.model.runtime.history.clear();
  state.model.runtime.history_open = true;
  h.frames(2, body);
  EXPECT_TRUE(h.find_text("No requests sent yet"));
  auto hint = h.find_text("Send a request to start a trail");
  ASSERT_TRUE(hint);
  EXPECT_TRUE(h.drew_colour(palette::rgba(91, 98, 109, 179),
                            ImRect(hint->pos.x - 40, hint->pos.y - 60, hint->pos.x + 400, hint->pos.y)));
  auto clear = h.find_text("Clear all");
  ASSERT_TRUE(clear);
  status.clear();
  h.click(ImVec2(clear->pos.x + 3, clear->pos.y + 5), body);
  EXPECT_EQ(status, "");  // disabled: nothing cleared, nothing reported
  EXPECT_TRUE(state.model.runtime.history_open);
  auto close = h.find_text("Close");
  ASSERT_TRUE(close);
  EXPECT_GT(close->pos.x, clear->pos.x);  // Clear all, then Close
}

}  // namespace
}  // namespace wd::api_bench_ui
