// The request editor's row pieces, the shared choice list body, the window button rows and the
// response view's pieces, driven headless.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <thread>

#include "api_bench/constructors.hpp"
#include "i18n.hpp"
#include "panels/api_bench/body_pieces.hpp"
#include "panels/api_bench/dialog_buttons.hpp"
#include "panels/api_bench/kv_rows.hpp"
#include "panels/api_bench/response_pieces.hpp"
#include "panels/api_bench/row_icons.hpp"
#include "panels/api_bench/rule_rows.hpp"
#include "panels/api_bench/url_pieces.hpp"
#include "support/gui_harness.hpp"
#include "support/tab_walk.hpp"
#include "wd/list_popup.hpp"

namespace wd::api_bench_ui {
namespace {

using api_bench::KvItem;
using test::GuiHarness;

// Gives a point to click on a drawn label: 4 px in from its left edge and half the text size down,
// not the middle of its width. For a label that is not drawn it records a failure and returns a
// point off the screen, so a click there hits nothing. It uses EXPECT because ASSERT cannot be
// used in a function that returns a value.
ImVec2 centre_of(const GuiHarness& h, std::string_view text) {
  auto t = h.find_text(text);
  EXPECT_TRUE(t) << "not drawn: " << text;
  if (!t) return ImVec2(-100, -100);
  return ImVec2(t->pos.x + 4, t->pos.y + t->size * 0.5f);
}

// googletest builds a new one for each test, so no GUI state passes between them. English is set
// first because the tests find widgets by their English labels.
struct Harness : ::testing::Test {
  GuiHarness h;
  Harness() { set_current_lang(h.context(), AppLocale::En); }
};

TEST_F(Harness, DisabledRowKeepsItsToggleButNotItsFields) {
  std::vector<KvItem> rows = {api_bench::new_kv_item("a", "1")};
  rows[0].enabled = false;
  FieldDragState drag;
  std::optional<std::size_t> del;
  bool dirty = false;
  ImVec2 name_at, toggle_at;
  auto body = [&] {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // 86 px from the row's left edge, which is inside the name field and to the right of the
    // one-letter name. A click there puts the cursor behind the text.
    name_at = ImVec2(p.x + 18 + 8 + 60, p.y + 10);
    ImGui::SetNextItemWidth(600);
    ImGui::BeginChild("t", ImVec2(600, 40));
    show_kv_row("headers", 0, drag, rows, del, dirty, "name", "value");
    // Counted back from the right edge of the 600 px child, because the buttons sit at that end.
    // It has to be read before EndChild, while the child is still the current window.
    toggle_at = ImVec2(ImGui::GetWindowPos().x + 600 - 10 - 8 - editor_row_height() * 1.5f, p.y + 10);
    ImGui::EndChild();
  };
  h.frame(body);
  h.click(name_at, body);
  h.type_text("zz");
  h.frames(2, body);
  // Neither the click nor the keys got into the field, because the row is disabled.
  EXPECT_EQ(rows[0].name, "a");
  EXPECT_FALSE(dirty);
  h.click(toggle_at, body);
  EXPECT_TRUE(rows[0].enabled);
  EXPECT_TRUE(dirty);
  h.click(name_at, body);
  h.type_text("zz");
  h.frames(2, body);
  // The same click and keys as before now work: "zz" is added behind "a". Only the toggle in
  // between made the difference.
  EXPECT_EQ(rows[0].name, "azz");
}

// In a narrow pane (beside the widest rail) a row's toggle and Delete stay inside the pane: the
// name and value fields give up room first.
TEST_F(Harness, ANarrowRowKeepsItsButtonsInView) {
  for (float width : {240.0f, 300.0f, 420.0f, 800.0f}) {
    SCOPED_TRACE(width);
    std::vector<KvItem> rows{api_bench::new_kv_item("Authorization", "Bearer x")};
    FieldDragState drag;
    std::optional<std::size_t> del;
    bool dirty = false;
    float last_right = 0, clip_right = 0;
    auto body = [&] {
      ImGui::BeginChild("narrow", ImVec2(width, 40));
      show_kv_row("headers", 0, drag, rows, del, dirty, "name", "value");
      // Delete is the last item of the row, so the last item's right edge is the row's. Both this
      // and the clip rectangle must be read before EndChild makes the outer window current again.
      last_right = ImGui::GetItemRectMax().x;
      clip_right = ImGui::GetCurrentWindow()->InnerClipRect.Max.x;
      ImGui::EndChild();
    };
    h.frames(2, body);
    // The half pixel allows for rounding of the layout to whole pixels.
    EXPECT_LE(last_right, clip_right + 0.5f) << "Delete lies past the pane's edge";
  }
}

TEST_F(Harness, AddMakesANamedEmptyRowAndPresetsOpensTheWindow) {
  std::vector<KvItem> rows;
  bool dirty = false;
  // Whether the window is open is kept outside this test's objects, so an earlier test may have
  // left it open. Closing it here makes the check after Add meaningful.
  set_presets_window_open(false);
  auto body = [&] { show_kv_toolbar(rows, "name", dirty, true); };
  h.frame(body);
  h.click(centre_of(h, "Add"), body);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "name");
  EXPECT_EQ(rows[0].value, "");
  EXPECT_TRUE(rows[0].enabled);
  // Tests for a prefix: the id starts with "kv_" and the rest is generated.
  EXPECT_EQ(rows[0].id.rfind("kv_", 0), 0u);
  EXPECT_TRUE(dirty);
  EXPECT_FALSE(presets_window_open());
  h.click(centre_of(h, "Presets…"), body);
  EXPECT_TRUE(presets_window_open());
}

TEST_F(Harness, HeaderPresetsDimPresentNamesAndAddAbsentOnes) {
  // Blanks around the name, lower case and a disabled row, all at once: the header still counts as
  // present, so the preset is not offered a second time.
  std::vector<KvItem> headers = {api_bench::new_kv_item("  content-type ", "text/plain")};
  headers[0].enabled = false;
  EXPECT_TRUE(header_preset_present(headers, "Content-Type"));
  EXPECT_FALSE(header_preset_present(headers, "Cookie"));
  bool dirty = false;
  set_presets_window_open(true);
  auto body = [&] { show_header_presets_window(headers, dirty); };
  h.frames(2, body);  // an auto-sized window shows from its second frame
  EXPECT_TRUE(h.find_text("(empty)"));
  // A present preset does nothing when clicked.
  h.click(centre_of(h, "Content-Type"), body);
  // A click on a present preset adds nothing and also leaves the window open, while adding Cookie
  // below closes it.
  EXPECT_EQ(headers.size(), 1u);
  EXPECT_TRUE(presets_window_open());
  h.click(centre_of(h, "Cookie"), body);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[1].name, "Cookie");
  EXPECT_EQ(headers[1].value, "");
  EXPECT_TRUE(dirty);
  EXPECT_FALSE(presets_window_open());
}

// Every preset that can still be added is a stop of Tab with the focus ring, in the order shown,
// then Close; one already in the list is no stop; Space on a focused preset adds it.
TEST_F(Harness, HeaderPresetsWalkByTabAndSpaceAddsTheFocusedOne) {
  std::vector<KvItem> headers = {api_bench::new_kv_item("Content-Type", "text/plain")};
  bool dirty = false;
  set_presets_window_open(true);
  auto body = [&] { show_header_presets_window(headers, dirty); };
  h.frames(2, body);
  // The stops in the order Tab reaches them. stop_at gives the index of the stop at a point, or
  // nothing, so comparing indexes compares the order of the walk.
  const auto stops = test::tab_walk(h, body);
  std::optional<std::size_t> last;
  for (const HeaderPreset& p : header_presets()) {
    SCOPED_TRACE(p.name);
    const auto at = test::stop_at(stops, centre_of(h, p.name));
    if (header_preset_present(headers, p.name)) {
      EXPECT_FALSE(at) << "a preset already in the list is no stop";
      continue;
    }
    ASSERT_TRUE(at) << "Tab never reaches the preset";
    EXPECT_TRUE(stops[*at].ring);
    if (last) {
      // A strictly growing index means that Tab follows the order of header_presets().
      EXPECT_GT(*at, *last);
    }
    last = at;
  }
  const auto close = test::stop_at(stops, centre_of(h, "Close"));
  ASSERT_TRUE(close);
  EXPECT_GT(*close, *last);
  // Onto the first addable preset, and Space adds it.
  const HeaderPreset* wanted = nullptr;
  // Finds the first preset not yet in the list. Content-Type is present from the start, so it is
  // passed over.
  for (const HeaderPreset& p : header_presets())
    if (!wanted && !header_preset_present(headers, p.name)) wanted = &p;
  ASSERT_TRUE(wanted);
  const ImVec2 spot = centre_of(h, wanted->name);
  // The walk above left the focus somewhere, so Tab is pressed until it stands on the wanted
  // preset. The limit of 20 makes a broken walk fail in the checks below instead of looping for
  // ever.
  for (int i = 0; i < 20; ++i) {
    const auto now = test::focused_stop();
    if (now && now->rect.Contains(spot)) break;
    h.press_key(ImGuiKey_Tab, body);
  }
  h.press_key(ImGuiKey_Space, body);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[1].name, wanted->name);
  EXPECT_TRUE(dirty);
}

TEST_F(Harness, DraggedRowMovesAndOwnSlotKeepsTheOrder) {
  std::vector<KvItem> rows = {api_bench::new_kv_item("r0", ""), api_bench::new_kv_item("r1", ""),
                              api_bench::new_kv_item("r2", "")};
  FieldDragState drag;
  std::optional<std::size_t> del;
  bool dirty = false;
  std::vector<ImRect> rects;
  std::vector<ImVec2> grips(3);
  // One frame in the order these calls need: load the drag state, draw the rows and note their
  // rectangles, apply a drop, apply a deletion, store the state. Drop and delete wait until the
  // loop is over, because changing rows inside it would shift the indexes still to be drawn.
  auto body = [&] {
    drag = load_field_drag("query");
    // The rectangles belong to this frame only. Left uncleared, they would pile up and no longer
    // match rows by index.
    rects.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      // A point on the handle at the row's left end, noted in each frame so that a drag starts
      // where the row was last drawn.
      grips[i] = ImVec2(p.x + 9, p.y + 11);
      show_kv_row("query", i, drag, rows, del, dirty, "name", "value");
      // The bottom comes from the last item drawn, so the rectangle has the row's real height. The
      // width is a plain 500 px, as the drags here only move up and down.
      rects.emplace_back(ImVec2(p.x, p.y), ImVec2(p.x + 500, ImGui::GetItemRectMax().y));
    }
    apply_field_drop(drag, rects, rows, dirty);
    apply_field_delete(del, drag, rows, dirty);
    store_field_drag("query", drag);
  };
  h.frame(body);
  // Onto its own slot (the row just below its top): nothing moves.
  h.drag(grips[0], ImVec2(grips[0].x, rects[1].Min.y + 1), body);
  // The drop lay 1 px below the top of row 1, which means the gap between r0 and r1. Taking r0 out
  // and putting it back there gives r0, r1, r2 again, so the list must not count as changed.
  h.frames(2, body);
  EXPECT_EQ(rows[0].name, "r0");
  EXPECT_FALSE(dirty);
  // Below the last row: r0 goes last.
  h.drag(grips[0], ImVec2(grips[0].x, rects[2].Max.y + 2), body);
  h.frames(2, body);
  // Moving r0 behind the last row turns r0, r1, r2 into r1, r2, r0: the others close up and keep
  // their order.
  EXPECT_EQ(rows[0].name, "r1");
  EXPECT_EQ(rows[2].name, "r0");
  EXPECT_TRUE(dirty);
}

TEST_F(Harness, ChoiceListWritesTheClickedValueAndAlwaysSignalsAClick) {
  api_bench::EncryptTarget target = api_bench::EncryptTarget::Headers;
  bool changed = false;
  auto body = [&] { encrypt_target_list(100, 60, target, changed); };
  h.frame(body);
  const auto body_t = h.find_text("Body"), headers_t = h.find_text("Headers"), query_t = h.find_text("Query");
  ASSERT_TRUE(body_t && headers_t && query_t);
  // The options run downwards as Body, Headers, Query.
  EXPECT_LT(body_t->pos.y, headers_t->pos.y);
  EXPECT_LT(headers_t->pos.y, query_t->pos.y);
  h.click(centre_of(h, "Headers"), body);  // the one already chosen
  EXPECT_TRUE(changed);
  EXPECT_EQ(target, api_bench::EncryptTarget::Headers);
  // changed is still true from the click before, so only the value is checked here.
  h.click(centre_of(h, "Query"), body);
  EXPECT_EQ(target, api_bench::EncryptTarget::Query);

  // A value outside the options selects no row and nothing is written until a click.
  int op = 9;
  bool op_changed = false;
  const ListOption<int> ops[] = {{0, "Is empty"}, {1, "Is not empty"}};
  // 9 is neither 0 nor 1. Drawing the list must not pull such a value to one of the options.
  h.frame([&] { list_popup(80, 40, std::span<const ListOption<int>>(ops), op, op_changed); });
  EXPECT_EQ(op, 9);
  EXPECT_FALSE(op_changed);
}

TEST_F(Harness, MethodAndBodyKindChoosersMarkDirtyOnAnyClick) {
  // The request holds the method in lower case. Clicking the matching entry writes the list's own
  // spelling, "GET".
  std::string method = "get";
  bool dirty = false;
  auto body = [&] { show_method_popup(120, method, dirty); };
  h.frame(body);
  h.click(centre_of(h, "GET"), body);
  EXPECT_EQ(method, "GET");
  EXPECT_TRUE(dirty);

  api_bench::BodyKind kind = api_bench::BodyKind::Raw;
  bool kind_dirty = false;
  auto kinds = [&] { show_body_kind_popup(120, kind, kind_dirty); };
  h.frame(kinds);
  // Raw is already the kind, yet the click still sets the flag, as it does for Locals below.
  h.click(centre_of(h, "Raw"), kinds);
  EXPECT_EQ(kind, api_bench::BodyKind::Raw);
  EXPECT_TRUE(kind_dirty);

  api_bench::ListenTarget lt = api_bench::ListenTarget::Locals;
  bool lt_dirty = false;
  auto targets = [&] { show_listen_target_popup(120, lt, lt_dirty); };
  h.frame(targets);
  h.click(centre_of(h, "Locals"), targets);
  EXPECT_TRUE(lt_dirty);
  h.click(centre_of(h, "Globals"), targets);
  EXPECT_EQ(lt, api_bench::ListenTarget::Globals);
}

TEST_F(Harness, BeautifyJsonRewritesValidBodiesOnly) {
  std::string status;
  bool dirty = false;
  std::string body = "  {\"a\": 1}  ";
  EXPECT_TRUE(beautify_json_body(body, dirty, status));
  // The blanks around the text are gone, and the object is laid out with two spaces of indent and
  // no newline at the end.
  EXPECT_EQ(body, "{\n  \"a\": 1\n}");
  EXPECT_EQ(status, "ApiBench: Beautified JSON");
  // An unquoted key and an empty text are both not JSON. The body must come back unchanged, so a
  // failed attempt loses nothing the user typed.
  for (std::string bad : {std::string("{a: 1}"), std::string()}) {
    dirty = false;
    const std::string before = bad;
    EXPECT_FALSE(beautify_json_body(bad, dirty, status));
    EXPECT_EQ(bad, before);
    EXPECT_FALSE(dirty);
    EXPECT_EQ(status, "ApiBench: Invalid JSON — cannot beautify");
  }
}

TEST_F(Harness, DialogButtonsFollowTheNameAndEnter) {
  // One frame of a window's button row. allow_empty matters only where algorithm is true, since
  // the key and value row has no such parameter.
  struct Case {
    const char* name;
    bool algorithm;
    bool allow_empty;
    bool enter;
    DialogAction expected;
  };
  const Case cases[] = {
      {"   ", false, false, true, DialogAction::None},  // blank name: Enter does nothing
      {"x", false, false, true, DialogAction::Primary},
      {"", true, true, true, DialogAction::Primary},     // the algorithm window may allow it
      {"", true, false, true, DialogAction::None},
  };
  for (const Case& c : cases) {
    DialogAction action = DialogAction::None;
    // No mouse is involved: Enter and the name alone decide the action. The action starts as None
    // for every case, so a result cannot carry over.
    h.frame([&] {
      if (c.algorithm) algorithm_dialog_buttons("Create", c.allow_empty, false, c.name, c.enter, action);
      else kv_dialog_buttons(c.name, "Create", false, c.enter, action);
    });
    EXPECT_EQ(action, c.expected) << c.name << c.algorithm;
  }
  // Blank name: Create cannot be clicked, Clone and Cancel still work; click + Enter gives 1.
  DialogAction action = DialogAction::None;
  // The closure below captures name, enter and action by reference, so changing them later steers
  // the same button row.
  std::string name = " ";
  bool enter = false;
  auto body = [&] {
    kv_dialog_buttons(name, "Create", true, enter, action);
  };
  h.frame(body);
  h.click(centre_of(h, "Create"), body);
  EXPECT_EQ(action, DialogAction::None);
  h.click(centre_of(h, "Clone"), body);
  EXPECT_EQ(action, DialogAction::Clone);
  // The button row leaves an earlier action standing, so it is cleared before the next click.
  action = DialogAction::None;
  h.click(centre_of(h, "Cancel"), body);
  EXPECT_EQ(action, DialogAction::Cancel);
  name = "ok";
  // Enter is now reported in each frame of the click as well. Both mean the same button, and
  // action ends as Primary.
  enter = true;
  action = DialogAction::None;
  h.click(centre_of(h, "Create"), body);
  EXPECT_EQ(action, DialogAction::Primary);
  // Apply, disabled, never fires.
  DialogAction apply = DialogAction::None;
  // The first argument is whether Apply is enabled.
  auto apply_body = [&] { apply_stage_button(false, apply); };
  h.frame(apply_body);
  h.click(centre_of(h, "Apply"), apply_body);
  EXPECT_EQ(apply, DialogAction::None);
}

// Case and the blanks around the name do not matter: "get " and "Get" have the colour of "GET".
// The name must match as a whole, so "GETX" falls back to the same grey as an empty method.
TEST(MethodColour, Table) {
  struct Case {
    const char* method;
    ImU32 colour;
  };
  const Case cases[] = {
      {"GET", IM_COL32(72, 186, 154, 255)},     {"get ", IM_COL32(72, 186, 154, 255)},
      {"Get", IM_COL32(72, 186, 154, 255)},     {"POST", IM_COL32(210, 170, 90, 255)},
      {"PUT", IM_COL32(80, 170, 210, 255)},     {"PATCH", IM_COL32(160, 130, 220, 255)},
      {" delete ", IM_COL32(220, 120, 110, 255)}, {"HEAD", IM_COL32(130, 160, 180, 255)},
      {"OPTIONS", IM_COL32(140, 150, 165, 255)}, {"ws", IM_COL32(90, 200, 220, 255)},
      {"GETX", IM_COL32(130, 140, 155, 255)},   {"", IM_COL32(130, 140, 155, 255)},
  };
  // The quotes in the message make leading and trailing blanks visible when a case fails.
  for (const Case& c : cases) EXPECT_EQ(method_colour(c.method), c.colour) << "'" << c.method << "'";
}

TEST(ResponsePieces, TimelineLogAndWebSocketTimeLabel) {
  const std::vector<api_bench::TimelineEntry> tl = {{api_bench::TimelineKind::Request, "GET / HTTP/1.1"},
                                                    {api_bench::TimelineKind::Response, "HTTP/1.1 200 OK"},
                                                    {api_bench::TimelineKind::Body, ""},
                                                    {api_bench::TimelineKind::Info, ""}};
  // Each kind has its own mark: > for a request, < for a response, | for the body and * for
  // information. An entry without text keeps its mark and the space after it, and there is no
  // newline behind the last entry.
  EXPECT_EQ(timeline_log_text(tl), "> GET / HTTP/1.1\n< HTTP/1.1 200 OK\n| \n* ");
  // The label is the time in milliseconds modulo 1,000,000, padded to six places and followed by a
  // space: 1,700,000,000,042 leaves 42, so four blanks come first. The next line leaves 123456 and
  // needs no padding.
  EXPECT_EQ(ws_time_label(1'700'000'000'042ull), "    42 ");
  EXPECT_EQ(ws_time_label(1'700'000'123'456ull), "123456 ");
  api_bench::HttpResponseView v;
  v.preview_kind = api_bench::PreviewKind::Image;
  v.body = std::make_shared<const std::string>("x");
  // The body is the same in both checks, so the preview kind alone makes the difference: an image
  // cannot be copied as text, JSON can.
  EXPECT_FALSE(response_copyable(v));
  v.preview_kind = api_bench::PreviewKind::Json;
  EXPECT_TRUE(response_copyable(v));
}

TEST_F(Harness, StopKeepsAFinishedResultAndStopsARunningOne) {
  jobs::JobRunner runner;
  api_bench::ApiBenchRuntimeState runtime;
  std::string status;
  // Finished but not yet taken: the real result stays.
  runtime.pending_send = api_bench::make_send_slot("req_1", "GET", "http://x");
  runtime.pending_send->job = runner.start("done", [](jobs::JobContext&) {
    api_bench::HttpResponseView v;
    v.status = 200;
    return v;
  });
  // The job must have ended before Stop is called. Nothing has polled the slot, so the result is
  // still in the job and response is empty.
  ASSERT_TRUE(runtime.pending_send->job.wait_for(std::chrono::minutes(2)));
  stop_pending_send(runtime, status);
  ASSERT_TRUE(runtime.pending_send->response);
  // Stop took the finished job's result instead of writing "Stopped" over it.
  EXPECT_EQ(runtime.pending_send->response->status, 200);
  EXPECT_FALSE(runtime.pending_send->response->error);
  // Still running: it gets the "Stopped" result and its job is cancelled.
  runtime.pending_send = api_bench::make_send_slot("req_2", "GET", "http://x");
  // The loop ends when sleep_for reports the cancellation, so this job does not finish by itself
  // and is sure to be running when Stop is called.
  runtime.pending_send->job = runner.start("slow", [](jobs::JobContext& ctx) {
    while (!ctx.sleep_for(std::chrono::milliseconds(5))) {
    }
    return api_bench::HttpResponseView{};
  });
  stop_pending_send(runtime, status);
  // The result is there as soon as Stop returns, without waiting for the job to notice that it was
  // cancelled.
  ASSERT_TRUE(runtime.pending_send->response);
  EXPECT_EQ(runtime.pending_send->response->error, std::optional<std::string>("Stopped"));
  EXPECT_TRUE(runtime.pending_send->job.cancelled());
  EXPECT_EQ(status, "ApiBench: Stopped");
}

}  // namespace
}  // namespace wd::api_bench_ui
