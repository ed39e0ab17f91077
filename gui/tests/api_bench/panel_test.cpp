// The ApiBench panel headless: the first frame on an empty data folder, Recent sends with its
// restore, the Cookies window's Value tab committing beside a disabled cookie, Apply stage.
#include "panels/api_bench/panel.hpp"

#include <gtest/gtest.h>

#include "api_bench/constructors.hpp"
#include "i18n.hpp"
#include "support/gui_harness.hpp"
#include "temp_data_dir.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"

namespace wd::api_bench_ui {
namespace {

using namespace api_bench;

struct NoUploads final : textures::Uploader {
  ImTextureID create(const textures::RgbaImage&) override { return nullptr; }
  void destroy(ImTextureID) override {}
};

struct PanelFixture : ::testing::Test {
  api_bench::testing::TempDataDir dir;
  test::GuiHarness h{ImVec2(1280, 800)};
  jobs::JobRunner runner;
  dialogs::FakeDialogs dialogs;
  NoUploads uploads;
  textures::TextureCache textures{uploads, runner};
  ApiBenchState state;
  std::string status, agent;
  shell::ModulePanelArgs args{status, agent, runner, dialogs, textures};
  test::Body body = [this] { show_api_bench(state, args); };

  PanelFixture() { set_current_lang(h.context(), AppLocale::En); }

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
  EXPECT_EQ(state.cookies.text, "sid=1");
  state.cookies.text = "sid=9\nnew=3";  // as typed into the Value tab
  state.cookies.text_dirty = true;
  h.click(at("Pairs"), body);
  h.frame(body);
  p = selected_project(state.model.store);
  ASSERT_EQ(p->cookies.size(), 3u);
  EXPECT_EQ(p->cookies[0].value, "9");
  EXPECT_EQ(p->cookies[0].host, "127.0.0.1");
  EXPECT_EQ(p->cookies[1].name, "new");
  EXPECT_EQ(p->cookies[2].name, "off");
  EXPECT_FALSE(p->cookies[2].enabled);
  EXPECT_FALSE(state.cookies.text_dirty);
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

}  // namespace
}  // namespace wd::api_bench_ui
