// The ApiBench panel headless: the first frame on an empty data folder, Recent sends with its
// restore, the Cookies window's Value tab committing beside a disabled cookie, Apply stage, and
// the summaries of the workspace rail following the selected project.
#include "panels/api_bench/panel.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "api_bench/body_view.hpp"
#include "api_bench/constructors.hpp"
#include "api_panel_fixture.hpp"
#include "i18n.hpp"
#include "panels/workspace/left_rail.hpp"
#include "support/heap_in_use.hpp"
#include "support/loopback_server.hpp"
#include "support/program_on_path.hpp"
#include "support/tab_walk.hpp"
#include "support/thread_time.hpp"
#include "support/wait.hpp"
#include "wd/clipboard.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace wd::api_bench_ui {
namespace {

using namespace api_bench;

struct PanelFixture : ApiPanelFixture {
  ImVec2 at(std::string_view text) {
    auto t = h.find_text(text);
    EXPECT_TRUE(t) << "not drawn: " << text;
    return t ? ImVec2(t->pos.x + 3, t->pos.y + t->size * 0.5f) : ImVec2(-100, -100);
  }
};

TEST_F(PanelFixture, FirstFrameShowsThePlaygroundAndRecentSendsRestoresARow) {
  h.frames(2, body);
  ASSERT_TRUE(state.loaded);
  ASSERT_FALSE(state.model.store.items.empty());
  EXPECT_TRUE(h.find_text("ApiBench Playground"));
  const auto shown_id = selected_request_id(state.model.store);
  ASSERT_TRUE(shown_id);

  HttpResponseView ok;
  ok.status = 200;
  ok.status_text = "OK";
  ok.elapsed_ms = 5;
  HttpResponseView failed;
  failed.error = "connection refused";
  state.model.runtime.history = {make_history_entry("GET", "http://a/", ok), make_history_entry("POST", "http://b/", failed)};
  h.click(at("History"), body);
  EXPECT_TRUE(state.model.runtime.history_open);
  h.frames(2, body);
  auto row = h.find_text("http://b/");
  ASSERT_TRUE(row);
  h.click(ImVec2(row->pos.x + 5, row->pos.y + 4), body);
  EXPECT_FALSE(state.model.runtime.history_open);
  EXPECT_EQ(status, "ApiBench: Restored \xC2\xB7 Error \xC2\xB7 connection refused");
  EXPECT_EQ(state.model.runtime.current_response.error, failed.error);
  EXPECT_EQ(state.model.response_cache[*shown_id].error, failed.error);
  EXPECT_EQ(state.model.runtime.history.size(), 2u);  // restoring changes no history
}

// The address bar's button says "Send" in the interface's language.
TEST_F(PanelFixture, TheSendButtonSpeaksTheInterfacesLanguage) {
  for (int i = 0; i < kLocaleCount; ++i) {
    const auto lang = static_cast<AppLocale>(i);
    set_current_lang(h.context(), lang);
    h.frames(2, body);
    ASSERT_TRUE(state.loaded);
    EXPECT_TRUE(h.find_text(lookup_text(lang, TextKey::send_903))) << lang_code(lang);
    if (lang != AppLocale::En) {
      EXPECT_FALSE(h.find_text("Send")) << lang_code(lang);
    }
  }
  set_current_lang(h.context(), AppLocale::En);
}

TEST_F(PanelFixture, CookiesValueTabCommitsAndKeepsDisabledCookiesAndHosts) {
  h.frame(body);
  ProjectItem* p = selected_project(state.model.store);
  ASSERT_TRUE(p);
  p->cookies = {new_kv_item("sid", "1"), new_kv_item("off", "2")};
  p->cookies[0].host = "127.0.0.1";
  p->cookies[1].enabled = false;
  state.cookies.open = true;
  h.frames(2, body);
  h.click(at("Value"), body);
  h.frame(body);
  EXPECT_EQ(state.cookies.text, "[127.0.0.1]\nsid=1");
  state.cookies.text = "loose=5\n[127.0.0.1]\nsid=9\nnew=3";  // as typed into the Value tab
  state.cookies.text_dirty = true;
  h.click(at("Pairs"), body);
  h.frame(body);
  p = selected_project(state.model.store);
  ASSERT_EQ(p->cookies.size(), 3u);
  EXPECT_EQ(p->cookies[0].value, "9");
  EXPECT_EQ(p->cookies[0].host, "127.0.0.1");
  EXPECT_EQ(p->cookies[1].name, "new");
  EXPECT_EQ(p->cookies[1].host, "127.0.0.1");
  EXPECT_EQ(p->cookies[2].name, "off");
  // A cookie above every host's line is refused, and the status line says why.
  EXPECT_EQ(status, "ApiBench: Cookie not added, it names no host: loose. Write it below the line of its host, such as "
                    "[example.com]");
  EXPECT_FALSE(p->cookies[2].enabled);
  EXPECT_FALSE(state.cookies.text_dirty);
}

// The Value text typed for one project goes into that project's cookies alone: when another
// project is shown under the open window (by any event), the text is committed to the project it
// was read from, the other project's cookies are kept, and the keys that follow reach neither.
TEST_F(PanelFixture, CookiesTypedForAProjectNeverReachTheProjectShownNext) {
  h.frame(body);
  ProjectItem other = new_project_item("Other");
  other.cookies = {new_kv_item("keep", "1")};
  other.cookies[0].host = "b.test";
  state.model.store.items.push_back(other);
  const std::string typed_for = *state.model.store.selected;
  state.cookies.open = true;
  h.frames(2, body);
  h.click(at("Value"), body);
  h.frame(body);
  ASSERT_TRUE(h.find_text("Clear all"));
  // Into the Value field (below the tab chips), then typed a key a frame.
  const auto chip = h.find_text("Value");
  ASSERT_TRUE(chip);
  h.click(ImVec2(chip->pos.x + 40, chip->pos.y + 60), body);
  for (const char* key : {"[a.test]\n", "s", "i", "d", "=", "7"}) {
    h.type_text(key);
    h.frame(body);
  }
  ASSERT_EQ(state.cookies.text, "[a.test]\nsid=7");
  state.model.store.selected = other.id;
  for (const char* key : {"x", "y"}) {
    h.type_text(key);
    h.frame(body);
  }
  h.click(at("Close"), body);
  h.frame(body);
  const auto cookies_of = [&](const std::string& id) {
    std::string text;
    for (const ProjectItem& p : state.model.store.items)
      if (p.id == id)
        for (const KvItem& c : p.cookies) text += c.host + ":" + c.name + "=" + c.value + ";";
    return text;
  };
  EXPECT_EQ(cookies_of(typed_for), "a.test:sid=7;");
  EXPECT_EQ(cookies_of(other.id), "b.test:keep=1;");
  EXPECT_FALSE(state.cookies.open);
}

// The Pairs tab marks a cookie that has no host (an older hand-typed one) as not sent; a cookie
// with a host shows its host instead.
TEST_F(PanelFixture, CookiesWindowMarksACookieWithNoHost) {
  h.frame(body);
  ProjectItem* p = selected_project(state.model.store);
  ASSERT_TRUE(p);
  p->cookies = {new_kv_item("sid", "1")};
  p->cookies[0].host = "127.0.0.1";
  state.cookies.open = true;
  h.frames(2, body);
  EXPECT_TRUE(h.find_text("127.0.0.1"));
  EXPECT_FALSE(h.find_text("No host: not sent"));
  p->cookies.push_back(new_kv_item("typed", "2"));
  h.frames(2, body);
  EXPECT_TRUE(h.find_text("No host: not sent"));
}

TEST_F(PanelFixture, ApplyStageCopiesTickedGlobalsAndSaysHowMany) {
  h.frame(body);
  ProjectItem* p = selected_project(state.model.store);
  ASSERT_TRUE(p);
  p->globals = {new_kv_item("host", "h"), new_kv_item("token", "t")};
  ensure_default_stages(*p);
  p->selected_stage = p->stages[0].id;
  p->stages[0].vars.clear();
  h.frame(body);
  h.click(at("Stage"), body);
  ASSERT_TRUE(state.apply_stage.open);
  EXPECT_EQ(state.apply_stage.selected.size(), 2u);
  h.frames(2, body);
  h.click(at("Apply"), body);
  EXPECT_FALSE(state.apply_stage.open);
  EXPECT_EQ(status, "ApiBench: Copied 2 globals into " + p->stages[0].name);
  EXPECT_EQ(selected_project(state.model.store)->stages[0].vars.size(), 2u);
}

// Apply domain walks by Tab in the order shown: each variable choice, the three "Apply to"
// options and the buttons, each with the focus ring; Space on an option takes it.
TEST_F(PanelFixture, ApplyDomainWalksByTabThroughTheChoicesAndTheOptions) {
  h.frame(body);
  ProjectItem* p = selected_project(state.model.store);
  ASSERT_TRUE(p);
  p->globals = {new_kv_item("baseUrl", "http://a.test"), new_kv_item("apiHost", "http://b.test")};
  state.apply_var = ApplyVarWindowState{};
  state.apply_var.open = true;
  state.apply_var.value = "http://a.test";
  h.frames(3, body);
  const auto stops = test::tab_walk(h, body);
  auto stop_of = [&](std::string_view text, bool whole) -> std::optional<std::size_t> {
    const auto t = h.find_text(text, whole);
    if (!t) return std::nullopt;
    return test::stop_at(stops, ImVec2(t->pos.x + 4, t->pos.y + t->size / 2));
  };
  const std::pair<std::string_view, bool> shown[] = {{"baseUrl", true},
                                                     {"apiHost", true},
                                                     {"This request", true},
                                                     {"All requests in this folder", false},
                                                     {"All requests in this project", false},
                                                     {"Cancel", true}};
  std::optional<std::size_t> last;
  for (const auto& [text, whole] : shown) {
    SCOPED_TRACE(std::string(text));
    const auto at = stop_of(text, whole);
    ASSERT_TRUE(at) << "Tab never reaches it";
    EXPECT_TRUE(stops[*at].ring);
    if (last) {
      EXPECT_GT(*at, *last) << "out of the order shown";
    }
    last = at;
  }
  // Space on the project option takes it.
  const auto project = h.find_text("All requests in this project", false);
  ASSERT_TRUE(project);
  const ImVec2 spot(project->pos.x + 4, project->pos.y + project->size / 2);
  for (int i = 0; i < 30; ++i) {
    const auto now = test::focused_stop();
    if (now && now->rect.Contains(spot)) break;
    h.press_key(ImGuiKey_Tab, body);
  }
  h.press_key(ImGuiKey_Space, body);
  EXPECT_EQ(state.apply_var.scope, 2);
}

// The response pane's bottom bar offers Copy (a textual body) and Save as… of the shown response.
TEST_F(PanelFixture, ResponseBarCopiesAndSavesTheShownBody) {
  h.frames(2, body);
  auto show = [&](PreviewKind kind, std::string text) {
    HttpResponseView r;
    r.ok = true;
    r.status = 200;
    r.status_text = "OK";
    r.preview_kind = kind;
    r.body = std::make_shared<const std::string>(text);
    r.body_raw = std::make_shared<const Bytes>(text.begin(), text.end());
    r.body_bytes = text.size();
    r.body_full = r.body_raw;
    state.model.runtime.current_response = r;
    h.frames(3, body);
  };
  show(PreviewKind::Json, "{\"a\": 1}");
  ASSERT_TRUE(h.find_text("Copy"));
  h.click(at("Copy"), body);
  EXPECT_EQ(status, "ApiBench: Copied response body");
  EXPECT_EQ(clipboard::text(), "{\"a\": 1}");

  const auto path = dir.data().parent_path() / "saved.json";
  dialogs.answer({path});
  h.click(at("Save as\xE2\x80\xA6"), body);
  ASSERT_TRUE(h.frames_until(body, [&] { return status.starts_with("ApiBench: Saved"); })) << status;
  EXPECT_EQ(status, "ApiBench: Saved " + path.string());
  ASSERT_FALSE(dialogs.requests().empty());
  EXPECT_EQ(dialogs.requests().back().file_name, "response.json");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"a\": 1}");

  // A binary body can be saved, not copied; a cancelled dialog says so.
  show(PreviewKind::Binary, std::string("\x00\x01", 2));
  EXPECT_FALSE(h.find_text("Copy"));
  dialogs.answer_cancel();
  h.click(at("Save as\xE2\x80\xA6"), body);
  ASSERT_TRUE(h.frames_until(body, [&] { return status == "ApiBench: Save cancelled"; })) << status;
}

// Each list of the rail speaks of its own items: the requests list is no copy of the projects one.
TEST_F(PanelFixture, RequestsListFilterAndEmptyTextNameRequests) {
  h.frames(2, body);
  auto count = [&](std::string_view text) {
    const auto drawn = h.drawn_texts();
    return std::count_if(drawn.begin(), drawn.end(), [&](const test::DrawnText& t) { return t.text == text; });
  };
  EXPECT_EQ(count("Filter requests\xE2\x80\xA6"), 1);
  EXPECT_EQ(count("Filter projects\xE2\x80\xA6"), 1);
  FolderItem* f = selected_folder(*selected_project(state.model.store));
  ASSERT_TRUE(f);
  f->requests.clear();
  f->selected_request.reset();
  h.frames(2, body);
  EXPECT_EQ(count("No requests yet"), 1);
}

// On a large screen the rail's request list takes the height its panel has: far more of 37
// requests show than the few rows of a fixed box, and no more than fit.
TEST_F(PanelFixture, TheRequestListFillsItsRailPanel) {
  h.frame(body);
  FolderItem* f = selected_folder(*selected_project(state.model.store));
  ASSERT_TRUE(f);
  f->requests.clear();
  for (int i = 0; i < 37; ++i) f->requests.push_back(new_request_item("req-" + std::to_string(i)));
  f->selected_request = f->requests[0].id;
  for (ImVec2 size : {ImVec2(1920, 1080), ImVec2(3840, 2160)}) {
    SCOPED_TRACE(size.y);
    h.io().DisplaySize = size;
    h.frames(3, body);
    std::vector<float> rows;
    for (const auto& t : h.drawn_texts())
      if (t.text.rfind("req-", 0) == 0 && t.pos.y >= 0 && t.pos.y < size.y) rows.push_back(t.pos.y);
    ASSERT_GE(rows.size(), 2u);
    std::sort(rows.begin(), rows.end());
    const float pitch = rows[1] - rows[0];
    ASSERT_GT(pitch, 0);
    // The rows shown reach down most of the window: the list is not a short box over an empty fold.
    const float reach = rows.back() + pitch;
    const std::size_t fit = std::min<std::size_t>(37, static_cast<std::size_t>(size.y * 0.5f / pitch));
    EXPECT_GE(rows.size(), fit) << "rows end at " << reach << " of " << size.y;
    EXPECT_LE(reach, size.y);
  }
}

// The last of 80 requests comes wholly into view in the rail's list by the wheel at every
// window size: the list is never taller than its rail panel, so its own end is in sight.
TEST_F(PanelFixture, TheLastOfManyRequestsIsReachedByTheWheel) {
  h.frame(body);
  FolderItem* f = selected_folder(*selected_project(state.model.store));
  ASSERT_TRUE(f);
  f->requests.clear();
  for (int i = 0; i < 80; ++i) f->requests.push_back(new_request_item("req-" + std::to_string(i)));
  f->selected_request = f->requests[0].id;
  for (ImVec2 size : {ImVec2(1024, 700), ImVec2(1280, 800), ImVec2(3840, 2160)}) {
    SCOPED_TRACE(size.y);
    h.io().DisplaySize = size;
    h.frames(3, body);
    const auto first = h.find_text("req-0");
    ASSERT_TRUE(first);
    // The folder and project lists, of one row each, leave the room they do not need to it.
    {
      auto box_height = [](std::string_view name) {
        for (ImGuiWindow* w : GImGui->Windows)
          if (w->Active && std::string_view(w->Name).find(name) != std::string_view::npos) return w->Size.y;
        return 0.0f;
      };
      const float requests = box_height("api_bench_requests_box"), folders = box_height("api_bench_folders_box");
      ASSERT_GT(folders, 0) << "no folders list drawn";
      EXPECT_GT(requests, 2 * folders) << "the folders list took as much room as the long requests list";
    }
    h.move_mouse(ImVec2(first->pos.x + 20, first->pos.y + first->size * 0.5f));
    h.frame(body);
    for (int notch = 0; notch < 100; ++notch) {
      h.io().MouseWheel = -1;
      h.frame(body);
    }
    h.frames(2, body);
    ImGuiWindow* box = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->Active && std::string_view(w->Name).find("api_bench_requests_box") != std::string_view::npos) box = w;
    ASSERT_TRUE(box) << "no requests list drawn";
    const auto last = h.find_text("req-79");
    ASSERT_TRUE(last) << "the last request is not drawn: it lies outside every visible part of the list";
    // The visible part of the list: its own clip, cut by the panels around it.
    const ImRect seen = box->InnerClipRect;
    EXPECT_GE(last->pos.y, seen.Min.y) << "the last request is cut at the top";
    EXPECT_LE(last->pos.y + last->size, seen.Max.y) << "the last request lies below the visible list, which ends at "
                                                    << seen.Max.y;
    EXPECT_LE(seen.Max.y, size.y);
  }
}

TEST_F(PanelFixture, RailSummariesShowAndFollowTheSelection) {
  h.frame(body);
  ProjectItem* p = selected_project(state.model.store);
  ASSERT_TRUE(p);
  FolderItem* f = selected_folder(*p);
  ASSERT_TRUE(f);
  f->requests.clear();
  for (int i = 0; i < 7; ++i) f->requests.push_back(new_request_item("r" + std::to_string(i)));
  f->selected_request = f->requests[0].id;
  f->locals = {new_kv_item("only", "1")};
  p->globals.clear();
  FolderItem other = new_folder_item("other");
  other.requests = {new_request_item("x")};
  p->folders.push_back(std::move(other));
  ensure_default_stages(*p);
  p->selected_stage = p->stages[1].id;
  h.frames(2, body);

  auto note = [](const char* group, const char* item) { return panels::find_rail_panel_note(kRailModule, group, item); };
  auto expect = [&](const char* group, const char* item, const char* text, std::optional<std::string> detail) {
    const panels::RailPanelNote* n = note(group, item);
    ASSERT_TRUE(n) << group << "/" << item;
    EXPECT_EQ(n->text, text) << group << "/" << item;
    EXPECT_EQ(n->hover, detail) << group << "/" << item;
  };
  p = selected_project(state.model.store);
  std::size_t total = 0;
  for (const FolderItem& each : p->folders) total += each.requests.size();
  ASSERT_GE(total, 8u);
  expect("collections", "requests", "7", "7 requests");
  expect("collections", "folders", std::to_string(p->folders.size()).c_str(), std::nullopt);
  expect("collections", "projects", std::to_string(total).c_str(), std::to_string(total) + " requests");
  expect("env", "locals", "1", "1 local");
  expect("env", "globals", "0", "0 globals");
  expect("env", "stages", p->stages[1].name.c_str(), std::nullopt);
  // The rail's Collections tab shows its badges.
  EXPECT_TRUE(h.find_text("Collections"));
  EXPECT_TRUE(h.find_text("7"));

  // They follow changes: one request less and another stage, then a stage named in blanks.
  p = selected_project(state.model.store);
  selected_folder(*p)->requests.pop_back();
  p->selected_stage = p->stages[2].id;
  h.frame(body);
  expect("collections", "requests", "6", "6 requests");
  expect("env", "stages", p->stages[2].name.c_str(), std::nullopt);
  p->selected_stage = p->stages[0].id;
  p->stages[0].name = "   ";
  h.frame(body);
  EXPECT_FALSE(note("env", "stages"));

  // Without projects nothing is summarised.
  state.model.store.items.clear();
  state.model.store.selected.reset();
  h.frame(body);
  for (const char* item : {"requests", "folders", "projects"}) EXPECT_FALSE(note("collections", item)) << item;
  for (const char* item : {"locals", "globals", "stages"}) EXPECT_FALSE(note("env", item)) << item;
}

}  // namespace
}  // namespace wd::api_bench_ui

namespace wd::api_bench_ui {
namespace {

// A "200 OK" plain text answer past the preview's limit, as a send records one: no preview text,
// the first 2 MB as the raw body, the whole body kept.
HttpResponseView large_text_response(const std::string& text) {
  HttpResponseView r;
  r.ok = true;
  r.status = 200;
  r.status_text = "OK";
  r.content_type = "text/plain";
  r.body = std::make_shared<const std::string>();
  r.body_truncated = true;
  r.body_bytes = text.size();
  auto full = std::make_shared<const Bytes>(text.begin(), text.end());
  r.body_raw = std::make_shared<const Bytes>(full->begin(), full->begin() + 2097152);
  r.body_full = full;
  return r;
}

// A connected WebSocket session with no traffic lets the window rest like an idle one, and the
// status line follows the session: connected, then disconnected.
TEST_F(PanelFixture, AQuietSessionRestsAndTheStatusLineFollowsIt) {
  testsupport::LoopbackServer server;
  server.websocket("/quiet", testsupport::WsRoute{});
  h.frames(2, body);
  RequestItem* r = selected_request(state.model.store);
  ASSERT_TRUE(r);
  r->method = "WS";
  r->url = server.ws_url("/quiet");
  h.frames(2, body);
  h.click(at("Connect"), body);
  EXPECT_EQ(status, "ApiBench: Connecting WebSocket\xE2\x80\xA6");
  ASSERT_TRUE(h.frames_until(body, [&] { return ws_is_connected(state.model.runtime.ws_session); }));
  h.frames(2, body);
  EXPECT_EQ(status, "ApiBench: Connected \xC2\xB7 0 msgs");
  EXPECT_LE(h.frames_as_window_would(body, std::chrono::milliseconds(1500)), 3) << "a silent session keeps drawing";

  h.click(at("Disconnect"), body);
  EXPECT_EQ(status, "ApiBench: Disconnecting\xE2\x80\xA6");
  ASSERT_TRUE(h.frames_until(body, [&] { return status == "ApiBench: Disconnected"; })) << status;
}

// A window opened while Recent sends is open comes in front of it and stays there.
TEST_F(PanelFixture, AWindowOpenedLaterIsInFront) {
  h.frames(2, body);
  state.model.runtime.history_open = true;
  h.frames(3, body);
  state.cookies.open = true;
  h.frames(3, body);
  auto order = [](const char* id) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* w = ImGui::FindWindowByName(id);
    for (int i = 0; i < g.Windows.Size; ++i)
      if (g.Windows[i] == w) return i;
    return -1;
  };
  const int recent = order("###api_bench_recent_sends"), cookies = order("###api_bench_cookies_window");
  ASSERT_GE(recent, 0);
  ASSERT_GE(cookies, 0);
  EXPECT_GT(cookies, recent) << "the Cookies window opened behind Recent sends";
  h.frames(3, body);
  EXPECT_GT(order("###api_bench_cookies_window"), order("###api_bench_recent_sends")) << "and it stays in front";
}

// Tab from the first field of the Cookies window goes on to its buttons.
TEST_F(PanelFixture, TabReachesTheCookiesWindowButtons) {
  h.frame(body);
  ProjectItem* p = selected_project(state.model.store);
  ASSERT_TRUE(p);
  p->cookies = {new_kv_item("sid", "1")};
  p->cookies[0].host = "h";
  state.cookies.open = true;
  h.frames(3, body);
  ImGuiWindow* w = ImGui::FindWindowByName("###api_bench_cookies_window");
  ASSERT_TRUE(w);
  const ImGuiID close = w->GetID("Close");
  const ImGuiID clear = w->GetID("Clear all");
  auto field = h.find_text("sid");
  ASSERT_TRUE(field);
  h.click(ImVec2(field->pos.x + 4, field->pos.y + 4), body);
  h.frames(2, body);
  ASSERT_NE(GImGui->ActiveId, 0u) << "the click did not reach the name field";
  bool reached_close = false, reached_clear = false;
  std::string seen;
  for (int i = 0; i < 14 && !reached_close; ++i) {
    h.press_key(ImGuiKey_Tab, body);
    h.frames(2, body);
    const ImGuiID at = GImGui->ActiveId ? GImGui->ActiveId : GImGui->NavId;
    seen += std::to_string(at) + " ";
    reached_close |= at == close;
    reached_clear |= at == clear;
  }
  EXPECT_TRUE(reached_clear) << seen;
  EXPECT_TRUE(reached_close) << seen;

  // From the Value tab's text too.
  h.click(at("Value"), body);
  h.frames(2, body);
  auto text = h.find_text("sid=1");
  ASSERT_TRUE(text);
  h.click(ImVec2(text->pos.x + 4, text->pos.y + 4), body);
  h.frames(2, body);
  ASSERT_NE(GImGui->ActiveId, 0u);
  reached_close = reached_clear = false;
  seen.clear();
  for (int i = 0; i < 6 && !reached_close; ++i) {
    h.press_key(ImGuiKey_Tab, body);
    h.frames(2, body);
    const ImGuiID at = GImGui->ActiveId ? GImGui->ActiveId : GImGui->NavId;
    seen += std::to_string(at) + " ";
    reached_close |= at == close;
    reached_clear |= at == clear;
  }
  EXPECT_TRUE(reached_clear) << seen;
  EXPECT_TRUE(reached_close) << seen;
  EXPECT_EQ(state.cookies.text.find('\t'), std::string::npos) << "Tab went into the text";

  // From the tab chip just clicked (Pairs), the way a user comes back to the rows.
  h.click(at("Pairs"), body);
  h.frames(2, body);
  reached_close = false;
  seen.clear();
  for (int i = 0; i < 14 && !reached_close; ++i) {
    h.press_key(ImGuiKey_Tab, body);
    h.frames(2, body);
    const ImGuiID at = GImGui->ActiveId ? GImGui->ActiveId : GImGui->NavId;
    seen += std::to_string(at) + " ";
    reached_close |= at == close;
  }
  EXPECT_TRUE(reached_close) << seen;
  EXPECT_EQ(state.cookies.tab, 0) << "Tab pressed a chip";
}

// A send that waits for its answer draws once a second for its elapsed time, not twenty times.
// Twelve large bodies kept beside the history: the start reads none of them, and showing them one
// after another on four requests (each request keeps the response it last showed) holds at most
// three times the largest body shown, however often the user goes back and forth.
TEST_F(PanelFixture, KeptHistoryBodiesAreReadWhenShownAndMemoryStaysWithinThreeBodies) {
  constexpr std::size_t kBody = 8u << 20;
  {
    std::vector<SendHistoryEntry> entries;
    for (int i = 0; i < 12; ++i) {
      std::string text(kBody, static_cast<char>('a' + i));
      HttpResponseView r = large_text_response(text);
      entries.push_back(make_history_entry("GET", "http://h/" + std::to_string(i), r));
    }
    ASSERT_TRUE(save_send_history(entries));
  }
  malloc_trim(0);
  const std::size_t before = testsupport::heap_in_use();
  std::size_t peak = 0;
  const auto frame = [&] {
    h.frame(body);
    peak = std::max(peak, testsupport::heap_in_use());
  };
  const auto started = std::chrono::steady_clock::now();
  frame();
  const double first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(state.model.runtime.history_load.valid()) << "the first frame waited for the history file";
  ASSERT_TRUE(testsupport::wait_until([&] {
    frame();
    return !state.model.runtime.history_load.valid();
  }));
  ASSERT_EQ(state.model.runtime.history.size(), 12u);
  const std::size_t loaded = testsupport::heap_in_use();
  EXPECT_LT(loaded - before, kBody) << "the start read a kept body";
  std::printf("first frame with 12 x 8 MB kept: %.1f ms; history read: heap +%.1f MB\n", first_ms,
              double(loaded - before) / 1048576.0);

  FolderItem* folder = selected_folder(*selected_project(state.model.store));
  ASSERT_TRUE(folder);
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    RequestItem r = new_request_item("big " + std::to_string(i));
    ids.push_back(r.id);
    folder->requests.push_back(r);
  }
  // Shows history entry `e` on request `i`, as Recent sends does, and waits for its body.
  const auto show = [&](std::size_t i, std::size_t e) {
    folder->selected_request = ids[i];
    frame();
    if (e < 12) deliver_response(state.model, ids[i], state.model.runtime.history[e].response);
    ASSERT_TRUE(testsupport::wait_until([&] {
      frame();
      const HttpResponseView& shown = state.model.runtime.current_response;
      return !shown.body_file && shown.body_full && *shown.body_full;
    }));
    frame();
    EXPECT_EQ((*state.model.runtime.current_response.body_full)->size(), kBody);
  };
  for (std::size_t round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < ids.size(); ++i) show(i, round == 0 ? i : round == 1 ? i + 4 : 12);
  std::printf("peak heap over the start: %.1f MB (%.2f x the body)\n", double(peak - before) / 1048576.0,
              double(peak - before) / double(kBody));
  EXPECT_LE(peak - before, 3 * kBody);
  // The last round went back to responses shown before: each came back whole from its file.
  EXPECT_EQ((*state.model.runtime.current_response.body_full)->front(), 'a' + 7);
}

// A send that ends while another module is shown is taken between frames: its history entry is
// written and the cookie its answer set is kept, without a frame of ApiBench's; the next frame
// tells its status (before, nothing took it until ApiBench was shown again, and an exit from the
// other module lost the entry and the cookie).
TEST_F(PanelFixture, ASendThatEndsWhileAnotherModuleIsShownIsRecorded) {
  testsupport::LoopbackServer server;
  server.route("/login", [](const testsupport::RecordedRequest&) {
    auto r = testsupport::reply(200, "welcome", {{"Set-Cookie", "sid=fresh"}});
    r.delay = std::chrono::milliseconds(300);
    return r;
  });
  h.frames(2, body);
  RequestItem* r = selected_request(state.model.store);
  ASSERT_TRUE(r);
  r->method = "GET";
  r->url = server.url("/login");
  h.frames(2, body);
  h.click(at("Send"), body);
  ASSERT_TRUE(state.model.runtime.pending_send);
  status.clear();
  // Another module is shown from here on: only the step between frames runs.
  leave_api_bench(state);
  ASSERT_TRUE(testsupport::wait_until([&] {
    api_bench_background(state, false);
    return !state.model.runtime.pending_send && !state.model.runtime.history_save.valid() &&
           !state.model.projects_save.valid();
  }));
  const auto stored = api_bench::load_send_history();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].url, server.url("/login"));
  const auto projects = api_bench::load_projects_store();
  ASSERT_FALSE(projects.items.empty());
  const auto& cookies = projects.items.front().cookies;
  EXPECT_TRUE(std::any_of(cookies.begin(), cookies.end(), [](const KvItem& c) { return c.name == "sid" && c.value == "fresh"; }));
  EXPECT_EQ(status, "") << "a hidden module wrote the status line";
  h.frame(body);
  EXPECT_EQ(status, "ApiBench: 200 OK");
}

// A send answering while a person types in another request's URL, a key a frame: the answer is
// filed under the request that was sent, and every key lands in the URL it was typed in, before,
// across and after the frame the answer arrives in.
TEST_F(PanelFixture, KeysTypedWhileASendAnswersStayInTheURLTheyWereTypedIn) {
  testsupport::LoopbackServer server;
  server.route("/slow", [](const testsupport::RecordedRequest&) {
    auto r = testsupport::reply(200, "late");
    r.delay = std::chrono::milliseconds(600);
    return r;
  });
  h.frames(2, body);
  FolderItem& folder = state.model.store.items[0].folders[0];
  RequestItem* sent = selected_request(state.model.store);
  ASSERT_TRUE(sent);
  sent->method = "GET";
  sent->url = server.url("/slow");
  const std::string sent_id = sent->id, sent_url = sent->url;
  RequestItem typed = new_request_item("Typed");
  typed.method = "GET";
  typed.url = "http://typed.test/";
  folder.requests.push_back(typed);
  h.frames(2, body);
  h.click(at("Send"), body);
  ASSERT_TRUE(state.model.runtime.pending_send);
  folder.selected_request = typed.id;  // picked while the send waits
  h.frames(2, body);
  h.click(at(typed.url), body);
  h.press_key(ImGuiKey_End, body);
  std::string keys;
  const auto type_one = [&] {
    const char key = static_cast<char>('a' + keys.size() % 26);
    keys += key;
    h.type_text(std::string(1, key));
  };
  ASSERT_TRUE(h.frames_until(body, [&] {
    type_one();
    return !state.model.runtime.pending_send;
  }));
  for (int i = 0; i < 3; ++i) {
    type_one();
    h.frame(body);
  }
  h.frame(body);
  ASSERT_GT(keys.size(), 3u);
  const auto request = [&](const std::string& id) {
    for (const RequestItem& r : folder.requests)
      if (r.id == id) return r;
    return RequestItem{};
  };
  EXPECT_EQ(request(typed.id).url, typed.url + keys);
  EXPECT_EQ(request(sent_id).url, sent_url);
  ASSERT_TRUE(state.model.response_cache.count(sent_id));
  EXPECT_EQ(state.model.response_cache[sent_id].status, 200);
  EXPECT_FALSE(state.model.response_cache.count(typed.id)) << "the answer was filed under the request shown";
}

// A large body that is not UTF-8 is prepared by a job; when another module is shown meanwhile,
// the step between frames takes what the job made, and ApiBench shown again draws it at once.
TEST_F(PanelFixture, ALargeBodyPreparedWhileAnotherModuleIsShownIsKept) {
  h.frames(2, body);
  const auto id = selected_request_id(state.model.store);
  ASSERT_TRUE(id);
  std::string text;
  for (std::size_t n = 0; text.size() <= api_bench::kLargeBodyGuard; ++n)
    text += "line " + std::to_string(n) + (n == 3 ? " \xFF" : "") + "\n";
  HttpResponseView r = large_text_response(text);
  state.model.runtime.always_show_large_preview = true;
  deliver_response(state.model, *id, r);
  h.frame(body);
  ASSERT_TRUE(state.body_view.large.job.valid()) << "the body is prepared by a job";
  leave_api_bench(state);
  ASSERT_TRUE(testsupport::wait_until([&] { return state.body_view.large.job.finished(); }));
  api_bench_background(state, false);
  EXPECT_TRUE(state.body_view.large.ready) << "the step between frames left the prepared body";
  EXPECT_FALSE(state.body_view.large.job.valid());
  h.frame(body);
  EXPECT_FALSE(h.find_text("Preparing the body\xE2\x80\xA6"));
  EXPECT_TRUE(h.find_text("line 3 \xEF\xBF\xBD"));
  EXPECT_TRUE(h.find_text("line 4"));
}

// Copy of a whole 30 MB body that is not UTF-8: its text is repaired by a job while the frames of
// the click stay short; the frame after it ended hands the text to the clipboard, which then holds
// the repaired text, and the status line says so.
TEST_F(PanelFixture, CopyOfALargeBodyThatIsNotUtf8IsMadeByAJob) {
  h.frames(2, body);
  const auto id = selected_request_id(state.model.store);
  ASSERT_TRUE(id);
  std::string text, shown;
  for (std::size_t n = 0; text.size() < (30u << 20); ++n) {
    const std::string line = "line " + std::to_string(n);
    text += line + (n % 7 == 3 ? " \xFF" : "") + "\n";
    shown += line + (n % 7 == 3 ? " \xEF\xBF\xBD" : "") + "\n";
  }
  HttpResponseView r = large_text_response(text);
  deliver_response(state.model, *id, r);
  h.frames(2, body);
  using testsupport::thread_seconds;
  double longest = 0;
  auto timed = [&](const test::Body& b) {
    return [&, b] {
      const double t0 = thread_seconds();
      b();
      longest = std::max(longest, thread_seconds() - t0);
    };
  };
  status.clear();
  h.click(at("Copy"), timed(body));
  std::printf("copy: longest frame of the click %.1f ms\n", longest * 1e3);
  EXPECT_LT(longest, 0.05) << "seconds of the longest frame of the click";
  ASSERT_TRUE(state.body_view.copy.valid()) << "the text is made by a job";
  ASSERT_TRUE(testsupport::wait_until([&] { return state.body_view.copy.finished(); }));
  EXPECT_EQ(status, "");
  h.frame(body);
  EXPECT_EQ(status, "ApiBench: Copied the whole body (30.0 MB)");
  EXPECT_TRUE(clipboard::text() == shown) << clipboard::text().size() << " bytes on the clipboard";
}

// Open in browser refused by the system (its xdg-open fails) while the user has gone on to the
// Headers tab: the status line still says why.
TEST_F(PanelFixture, AnOpenInBrowserThatFailsIsToldOnAnotherTab) {
  const testsupport::ProgramOnPath xdg_open(dir.data().parent_path() / "bin", "xdg-open", "exit 4");
  h.frames(2, body);
  const auto id = selected_request_id(state.model.store);
  ASSERT_TRUE(id);
  HttpResponseView r;
  r.ok = true;
  r.status = 200;
  r.status_text = "OK";
  r.content_type = "text/html";
  r.preview_kind = api_bench::PreviewKind::Html;
  const std::string page = "<p>page</p>";
  r.body = std::make_shared<const std::string>(page);
  r.body_raw = std::make_shared<const Bytes>(page.begin(), page.end());
  r.body_bytes = page.size();
  deliver_response(state.model, *id, r);
  h.frames(2, body);
  status.clear();
  h.click(at("Open in browser"), body);
  ASSERT_TRUE(state.body_view.open_in_browser.valid());
  // The response pane's Headers tab (the request pane, on the left, has one too).
  std::optional<test::DrawnText> headers;
  for (const auto& t : h.drawn_texts())
    if (t.text == "Headers" && (!headers || t.pos.x > headers->pos.x)) headers = t;
  ASSERT_TRUE(headers);
  h.click(ImVec2(headers->pos.x + 3, headers->pos.y + headers->size * 0.5f), body);
  h.frame(body);
  ASSERT_EQ(state.response_tab, 1) << "the Headers tab shows";
  // The hand-over may have ended, and been taken, in the frames of that click already.
  ASSERT_TRUE(testsupport::wait_until([&] {
    const auto& open = state.body_view.open_in_browser;
    return !open.valid() || open.finished();
  }));
  h.frame(body);
  EXPECT_FALSE(state.body_view.open_in_browser.valid());
  EXPECT_EQ(status, "ApiBench: xdg-open ended with status 4");
}

TEST_F(PanelFixture, AWaitingSendRests) {
  testsupport::LoopbackServer server;
  server.route("/slow", [](const testsupport::RecordedRequest&) {
    auto r = testsupport::reply(200, "late");
    r.delay = std::chrono::milliseconds(6000);
    return r;
  });
  h.frames(2, body);
  RequestItem* r = selected_request(state.model.store);
  ASSERT_TRUE(r);
  r->method = "GET";
  r->url = server.url("/slow");
  h.frames(2, body);
  h.click(at("Send"), body);
  ASSERT_TRUE(state.model.runtime.pending_send);
  ASSERT_TRUE(server.wait_for_requests(1));
  const int frames = h.frames_as_window_would(body, std::chrono::milliseconds(2500));
  EXPECT_LE(frames, 6) << "a waiting send keeps drawing";
  EXPECT_GE(frames, 2) << "its elapsed time still moves";
  EXPECT_TRUE(h.find_text(" s", false));
  stop_send(*state.model.runtime.pending_send);
}

}  // namespace
}  // namespace wd::api_bench_ui
