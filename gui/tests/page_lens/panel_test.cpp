// PageLens's panel in the headless fixture with a fake capture engine: the catalogue lists and
// their cascade, New session, capture control with live rows, the Types, search and filter tree
// of the traffic tab, the filter editor, detail bodies, the HAR runs list and the downloads lists
// with their URL export.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "common/store.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "page_lens/catalog.hpp"
#include "page_lens/lens_filters.hpp"
#include "page_lens/run_files.hpp"
#include "panels/page_lens/panel.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "support/temp_dir.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
namespace lg = wd::page_lens_gui;
namespace pl = wd::page_lens;
namespace lists = wd::lists;

namespace {

using wd::test::read_file;

class TempHome {
 public:
  TempHome() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("page_lens_panel_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    setenv("XDG_DATA_HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    if (old_) setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::optional<std::string> old_;
};

// What the fake engine shows and what it was asked.
struct EngineScript {
  bool running = false;
  std::optional<std::uint16_t> port;
  bool report_port = false;
  std::optional<std::string> error;
  std::vector<pl::TrafficRow> rows;
  std::vector<pl::ConsoleLine> console;
  std::vector<pl::StorageItem> storage;
  pl::DomSnap snap;
  std::vector<pl::DynamicNode> dynamic;
  std::vector<std::string> started;
  std::optional<pl::RunTarget> kept;  // the run the engine was asked to keep
  std::vector<pl::RecordedSave> saves;  // writes the panel has not taken yet
  bool shown = true;
  int stops = 0;
  int cleared_exchanges = 0;
  std::optional<std::string> selector;
  bool pick = false;
};

class FakeEngine final : public lg::LensEngine {
 public:
  explicit FakeEngine(std::shared_ptr<EngineScript> d) : d_(std::move(d)) {}
  void start_capture(const std::string& url) override {
    d_->started.push_back(url);
    d_->running = true;
  }
  void keep_run(pl::RunTarget target) override { d_->kept = std::move(target); }
  // As the real engine's last write: the kept run with every row, unless the session went.
  void stop(bool save) override {
    ++d_->stops;
    d_->running = false;
    if (auto kept = std::exchange(d_->kept, std::nullopt); kept && save) d_->saves.push_back(write(*kept, true));
  }
  std::optional<pl::RecordedSave> stop_and_save_now() override {
    d_->running = false;
    auto kept = std::exchange(d_->kept, std::nullopt);
    if (!kept) return std::nullopt;
    return write(*kept, true);
  }
  std::vector<pl::RecordedSave> take_saves() override { return std::exchange(d_->saves, {}); }
  void set_shown(bool shown) override { d_->shown = shown; }
  // A periodic write of the kept run, as the engine's recorder makes.
  static pl::RecordedSave write(pl::RunTarget& t, bool last, const EngineScript& d) {
    if (d.rows.empty()) return {t.session.id, t.run_id, tl::unexpected(std::string("empty")), last};
    auto saved = pl::save_run_files(t.session, d.rows, "t", t.run_id, d.storage, d.snap, d.dynamic);
    return {t.session.id, t.run_id, std::move(saved), last};
  }
  pl::RecordedSave write(pl::RunTarget& t, bool last) { return write(t, last, *d_); }
  void poll(pl::SharedCapturePoll& p) override {
    p.busy = false;
    p.running = d_->running;
    p.port = d_->port;
    p.port_reported = std::exchange(d_->report_port, false);
    p.error = std::exchange(d_->error, std::nullopt);
    // As the real engine does: a list that did not change keeps its copy.
    if (d_->running) {
      auto same_rows = [&] {
        if (!p.rows || p.rows->size() != d_->rows.size()) return false;
        for (std::size_t i = 0; i < d_->rows.size(); ++i)
          if ((*p.rows)[i].id != d_->rows[i].id || (*p.rows)[i].url != d_->rows[i].url) return false;
        return true;
      };
      if (!same_rows()) p.rows = std::make_shared<const std::vector<pl::TrafficRow>>(d_->rows);
      if (!p.console || *p.console != d_->console) p.console = std::make_shared<const std::vector<pl::ConsoleLine>>(d_->console);
      if (!p.storage || *p.storage != d_->storage) p.storage = std::make_shared<const std::vector<pl::StorageItem>>(d_->storage);
      if (!p.snap || !(*p.snap == d_->snap)) p.snap = std::make_shared<const pl::DomSnap>(d_->snap);
      if (!p.dynamic || *p.dynamic != d_->dynamic) p.dynamic = std::make_shared<const std::vector<pl::DynamicNode>>(d_->dynamic);
    }
  }
  void set_highlight_option(bool) override {}
  void set_highlight_flag(bool pick) override { d_->pick = pick; }
  void set_highlight_selector(std::optional<std::string> s) override { d_->selector = std::move(s); }
  bool take_pick_ended() override { return false; }
  std::optional<pl::PickedElement> take_picked_element() override { return std::nullopt; }
  void clear_exchanges() override { ++d_->cleared_exchanges; }
  void clear_storage() override {}
  void clear_console() override {}
  void clear_snapshot() override {}
  void clear_dynamic() override {}

 private:
  std::shared_ptr<EngineScript> d_;
};

class NullSink final : public wd::textures::Uploader {
 public:
  ImTextureID create(const wd::textures::RgbaImage&) override { return reinterpret_cast<ImTextureID>(std::uintptr_t{1}); }
  void destroy(ImTextureID) override {}
};

pl::TrafficRow row(std::uint64_t id, std::string method, std::string url, std::string mime, std::uint16_t status = 200,
                   std::optional<std::string> body = std::nullopt) {
  pl::TrafficRow r;
  r.id = id;
  r.method = std::move(method);
  r.url = std::move(url);
  r.mime = std::move(mime);
  r.status = status;
  r.size = body ? static_cast<std::int64_t>(body->size()) : 10;
  r.time_ms = 12.5;
  r.started = "2026-01-02T03:04:05.000Z";
  r.resp_headers = {{"content-type", r.mime}};
  r.resp_body = std::move(body);
  return r;
}

// Four rows, one of each class: media, XHR, document, other.
std::vector<pl::TrafficRow> four_rows() {
  return {row(1, "GET", "https://a.test/pic.png", "image/png"),
          row(2, "POST", "https://api.a.test/data", "application/json", 404, std::string(R"({"a":[1,2],"b":{}})")),
          row(3, "GET", "https://a.test/index.html", "text/html", 200, std::string("<html></html>")),
          row(4, "GET", "https://a.test/font.woff2", "font/woff2", 500)};
}

struct Panel {
  TempHome home;
  wd::test::GuiHarness h{ImVec2(1600, 1000)};
  wd::jobs::JobRunner runner;
  NullSink sink;
  wd::textures::TextureCache cache{sink, runner};
  wd::dialogs::FakeDialogs dialogs;
  std::string status, agent;
  wd::shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  std::shared_ptr<EngineScript> engine = std::make_shared<EngineScript>();
  lg::LensState state{runner};

  explicit Panel(const pl::Catalog* catalog = nullptr) {
    wd::set_current_lang(h.context(), wd::AppLocale::En);
    if (catalog) {
      EXPECT_TRUE(pl::save_lens_store(*catalog));
    }
    state.engine = std::make_unique<FakeEngine>(engine);
    frame();
    frame();  // the panes settle their sizes
  }
  ~Panel() { runner.shutdown(); }

  wd::test::Body body() {
    return [this] { lg::show_page_lens(state, args); };
  }
  void frame() { h.frame(body()); }
  std::optional<wd::test::DrawnText> text(std::string_view t, bool whole = true) { return h.find_text(t, whole); }
  ImVec2 at(std::string_view t, bool whole = true) {
    const auto found = text(t, whole);
    EXPECT_TRUE(found) << "not drawn: " << t;
    return found ? ImVec2(found->pos.x + 3, found->pos.y + found->size / 2) : ImVec2(-100, -100);
  }
  void click(std::string_view t, bool whole = true) { h.click(at(t, whole), body()); }
  // Frames until `done` holds (jobs finish on their own threads).
  template <class F>
  bool until(F done) {
    return h.frames_until(body(), done, std::chrono::seconds(120), std::chrono::milliseconds(5));
  }
  void primary_tab(lg::LensTab t) {
    wd::mem::memory().insert<std::size_t>(wd::panels::content_tabs_id("page_lens_primary"), static_cast<std::size_t>(t));
  }
  void secondary_tab(std::size_t i) {
    wd::mem::memory().insert<std::size_t>(wd::panels::content_tabs_id("page_lens_secondary"), i);
  }
  pl::Catalog stored() {
    auto text = read_file(*pl::lens_store_path());
    auto c = pl::read_catalog(text);
    EXPECT_TRUE(c) << (c ? "" : c.error());
    return c ? *c : pl::Catalog{};
  }
};

pl::ProxySession session_with(std::string id, std::string url) {
  pl::ProxySession s;
  s.id = std::move(id);
  s.name = url;
  s.url = std::move(url);
  s.created = 1;
  return s;
}

// Two materials: M1 (site s1 with sessions a, b) and M2 (site s2 with session c, which has two runs).
pl::Catalog two_materials() {
  pl::Catalog c;
  pl::ProxySite s1{"s1", "one.test", 1, {session_with("a", "https://one.test/a"), session_with("b", "https://one.test/b")}};
  pl::ProxySession sc = session_with("c", "https://two.test/c");
  sc.runs = {{"r1", "2026-01-01T00:00:00.000Z", 3}, {"r2", "2026-01-02T00:00:00.000Z", 4}};
  pl::ProxySite s2{"s2", "two.test", 1, {sc}};
  c.materials = {{"m1", "Material one", 1, {s1}}, {"m2", "Material two", 1, {s2}}};
  return c;
}

TEST(PageLensPanel, ListsCascadeFromMaterialToSessionAndItsLatestRun) {
  auto catalog = two_materials();
  Panel p(&catalog);
  // First use selects the first of each level.
  EXPECT_EQ(p.state.ui.selected_material, "m1");
  EXPECT_EQ(p.state.ui.selected_site, "s1");
  EXPECT_EQ(p.state.ui.selected_session, "a");
  EXPECT_FALSE(p.state.ui.selected_run);

  p.click("Material two");
  p.frame();
  EXPECT_EQ(p.state.ui.selected_material, "m2");
  EXPECT_EQ(p.state.ui.selected_site, "s2");
  EXPECT_EQ(p.state.ui.selected_session, "c");
  EXPECT_EQ(p.state.ui.selected_run, "r2");  // the newest run of the session
  // The selections reach the stored file.
  const pl::Catalog stored = p.stored();
  EXPECT_EQ(stored.selected_material, "m2");
  EXPECT_EQ(stored.selected_session, "c");
  EXPECT_EQ(stored.selected_run, "r2");

  // A restarted panel restores them.
  lg::LensState again{p.runner};
  again.engine = std::make_unique<FakeEngine>(p.engine);
  p.h.frame([&] { lg::show_page_lens(again, p.args); });
  EXPECT_EQ(again.ui.selected_material, "m2");
  EXPECT_EQ(again.ui.selected_run, "r2");
}

TEST(PageLensPanel, NewSessionIsFiledUnderTheSiteOfItsHost) {
  Panel p;
  p.state.sessions_list.new_open = true;
  p.frame();
  p.frame();
  EXPECT_EQ(p.state.sessions_list.draft, "https://");  // the window starts with the scheme

  ASSERT_TRUE(lg::create_session(p.state, "example.com:8080/path"));
  p.frame();
  ASSERT_EQ(p.state.store.materials.size(), 1u);
  const auto& m = p.state.store.materials[0];
  EXPECT_EQ(m.name, "example.com");
  ASSERT_EQ(m.sites.size(), 1u);
  EXPECT_EQ(m.sites[0].name, "example.com");
  ASSERT_EQ(m.sites[0].sessions.size(), 1u);
  EXPECT_EQ(m.sites[0].sessions[0].url, "https://example.com:8080/path");
  EXPECT_EQ(p.state.ui.selected_session, m.sites[0].sessions[0].id);
  EXPECT_FALSE(p.state.sessions_list.new_open);

  // Refused addresses keep the window open with what was typed.
  for (std::string bad : {"https://", "http://", "", "   ", "file:///tmp/x"}) {
    p.state.sessions_list.new_open = true;
    p.status.clear();
    EXPECT_FALSE(lg::create_session(p.state, bad)) << bad;
    p.frame();
    EXPECT_EQ(p.status, "PageLens: Enter a URL first.") << bad;
    EXPECT_TRUE(p.state.sessions_list.new_open);
  }
  EXPECT_EQ(p.state.store.materials[0].sites[0].sessions.size(), 1u);
}

TEST(PageLensPanel, CaptureShowsLiveRowsAndStopSavesTheRun) {
  auto catalog = two_materials();
  Panel p(&catalog);
  p.click("Open");
  ASSERT_EQ(p.engine->started, std::vector<std::string>{"https://one.test/a"});
  EXPECT_TRUE(p.state.ui.capturing);
  EXPECT_NE(p.status.find("proxy :\xe2\x80\xa6"), std::string::npos) << p.status;

  p.engine->port = 43210;
  p.engine->report_port = true;
  p.engine->rows = four_rows();
  p.frame();
  p.frame();
  EXPECT_NE(p.status.find("proxy :43210."), std::string::npos) << p.status;
  EXPECT_TRUE(p.text("Capturing \xc2\xb7 proxy :43210 \xc2\xb7 4 entries"));
  EXPECT_TRUE(p.text("pic.png"));
  EXPECT_TRUE(p.text("Stop"));

  // Newest first: the top row is the last captured one; a click selects it.
  const auto font = p.text("font.woff2");
  const auto pic = p.text("pic.png");
  ASSERT_TRUE(font && pic);
  EXPECT_LT(font->pos.y, pic->pos.y);
  p.click("font.woff2");
  EXPECT_EQ(p.state.ui.selected_traffic, 4u);

  const std::string run = *p.state.ui.current_run;
  p.click("Stop");
  EXPECT_EQ(p.engine->stops, 1);
  ASSERT_TRUE(p.until([&] { return p.status == "PageLens: HAR record saved."; })) << p.status;
  const pl::ProxySession* s = pl::find_session(p.state.store.materials, "a");
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->runs.empty());
  EXPECT_EQ(s->runs.back().id, run);
  EXPECT_EQ(s->runs.back().count, 4u);
  EXPECT_EQ(p.state.ui.selected_run, run);
  // The saved run stays on show without being read back.
  EXPECT_TRUE(p.text("pic.png"));
  EXPECT_EQ(pl::read_har_run("a", run).size(), 4u);
  EXPECT_EQ(pl::find_session(p.stored().materials, "a")->runs.size(), 1u);
}

// Another module shown: the capture's rows no longer wake the window, and the exit saves what
// the capture holds, not what the panel last drew.
TEST(PageLensPanel, ExitSavesEveryRowTheCaptureHoldsWhileAnotherModuleIsShown) {
  auto catalog = two_materials();
  Panel p(&catalog);
  p.click("Open");
  ASSERT_TRUE(p.engine->kept);
  EXPECT_EQ(p.engine->kept->session.id, "a");
  p.engine->rows = four_rows();
  p.frame();
  EXPECT_TRUE(p.engine->shown);
  lg::leave_page_lens(p.state);
  EXPECT_FALSE(p.engine->shown);
  auto more = four_rows();
  for (auto& r : more) r.id += 4;
  p.engine->rows.insert(p.engine->rows.end(), more.begin(), more.end());
  const std::string run = *p.state.ui.current_run;
  lg::flush_page_lens(p.state);
  const pl::Catalog stored = p.stored();
  const pl::ProxySession* s = pl::find_session(stored.materials, "a");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->runs.size(), 1u);
  EXPECT_EQ(s->runs[0].id, run);
  EXPECT_EQ(s->runs[0].count, 8u);
  EXPECT_EQ(pl::read_har_run("a", run).size(), 8u);
}

// A row takes a click that comes with the pointer's jump onto it, no frame of hover before (a
// touch screen, a remote desktop, a window at rest): the press lands in the frame that first
// sees the pointer there, after another row was the one hovered.
TEST(PageLensPanel, ARowClickSelectsItsRowHoweverThePointerArrived) {
  auto catalog = two_materials();
  Panel p(&catalog);
  p.click("Open");
  p.engine->rows = four_rows();
  p.engine->storage = {{1, pl::StorageKind::Local, "https://a.test", "first_key", "v", false},
                       {2, pl::StorageKind::Local, "https://a.test", "second_key", "v", false}};
  p.frame();
  struct Case {
    lg::LensTab tab;
    std::string_view from, to;
    std::function<std::optional<std::uint64_t>()> selected;
    std::uint64_t want;
  };
  const Case cases[] = {
      {lg::LensTab::Traffic, "pic.png", "font.woff2", [&] { return p.state.ui.selected_traffic; }, 4},
      {lg::LensTab::Storage, "first_key", "second_key", [&] { return p.state.ui.selected_storage; }, 2},
  };
  for (const Case& c : cases)
    for (wd::test::Timing t : wd::test::kTimings) {
      SCOPED_TRACE(std::string(c.to) + " " + wd::test::timing_name(t));
      p.primary_tab(c.tab);
      p.state.ui.selected_traffic.reset();
      p.state.ui.selected_storage.reset();
      p.frame();
      p.h.move_mouse(p.at(c.from));
      p.frame();  // the other row is the one hovered
      p.h.move_mouse(p.at(c.to));
      p.h.mouse_down();
      p.frame();
      if (t == wd::test::Timing::Held) p.h.frames(3, p.body());
      p.h.mouse_up();
      p.frame();
      EXPECT_EQ(c.selected(), c.want);
    }
}

TEST(PageLensPanel, DeletingTheCapturedSessionStopsWithoutSavingAndRemovesItsRuns) {
  auto catalog = two_materials();
  Panel p(&catalog);
  // Session c has a run on disk.
  pl::ProxySession c = *pl::find_session(catalog.materials, "c");
  auto saved = pl::save_run_files(c, four_rows(), "t", std::string("r2"), {}, {}, {});
  ASSERT_TRUE(saved);
  const fs::path folder = pl::run_har_path("c", "r2")->parent_path();
  ASSERT_TRUE(fs::exists(folder));

  p.click("Material two");
  p.click("Open");
  ASSERT_TRUE(p.state.ui.capturing);
  p.engine->rows = four_rows();
  p.frame();
  ASSERT_TRUE(p.engine->kept);
  pl::RunTarget kept = *p.engine->kept;
  EXPECT_EQ(kept.session.id, "c");
  EXPECT_EQ(kept.run_id, p.state.ui.current_run);
  // Delete the material through the store as the list's delete does, then draw the lists.
  p.state.store.materials.erase(p.state.store.materials.begin() + 1);
  const std::vector<std::string> before = {"a", "b", "c"};
  lg::forget_removed_sessions(p.state, before);
  EXPECT_FALSE(p.engine->kept) << "the run is not written at the stop";
  p.frame();
  EXPECT_FALSE(p.state.ui.capturing);
  EXPECT_EQ(p.engine->stops, 1);
  // A periodic write still going when the session went leaves nothing behind either.
  p.engine->saves.push_back(FakeEngine::write(kept, false, *p.engine));
  ASSERT_TRUE(fs::exists(folder));
  p.frame();
  EXPECT_FALSE(fs::exists(folder));
}

TEST(PageLensPanel, OpenRefusesASessionWithoutAnAddress) {
  pl::Catalog c;
  c.materials = {{"m", "M", 1, {{"s", "S", 1, {session_with("x", "https://")}}}}};
  Panel p(&c);
  p.click("Open");
  EXPECT_TRUE(p.engine->started.empty());
  EXPECT_FALSE(p.state.ui.capturing);
  EXPECT_EQ(p.status, "PageLens: Enter a URL first.");
}

TEST(PageLensPanel, TrafficTypesSearchAndFilterTreeDecideWhichRowsShow) {
  const auto rows = four_rows();
  lists::FilterGroup none = pl::default_filter_group();
  lists::FilterGroup get_only = none;
  lists::FilterNode get_node;
  get_node.node = lists::FilterCondition{2, "method", lists::FilterOp::Contains, "GET"};
  get_only.children.push_back(get_node);
  struct Case {
    lg::TypeFlags types;
    std::string search;
    const lists::FilterGroup* filter;
    std::vector<std::uint64_t> shown;
  };
  const Case cases[] = {
      {{true, true, true}, "", &none, {1, 2, 3, 4}},
      {{false, true, true}, "", &none, {2, 3}},  // a row of class other needs all three types
      {{true, false, true}, "", &none, {1, 3}},
      {{true, true, false}, "", &none, {1, 2}},
      {{true, true, true}, "   ", &none, {1, 2, 3, 4}},
      {{true, true, true}, " post ", &none, {2}},
      {{true, true, true}, "404", &none, {2}},
      {{true, true, true}, "API.A.TEST", &none, {2}},
      {{true, true, true}, "woff", &none, {4}},
      {{true, true, true}, "", &get_only, {1, 3, 4}},
      {{true, false, true}, "", &get_only, {1, 3}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> shown;
    for (const auto& r : rows)
      if (lg::traffic_row_visible(r, c.types, *c.filter, c.search)) shown.push_back(r.id);
    EXPECT_EQ(shown, c.shown) << "search '" << c.search << "'";
  }
}

TEST(PageLensPanel, TypesWindowApplyDeselectsAHiddenRowWhileSearchKeepsIt) {
  auto catalog = two_materials();
  Panel p(&catalog);
  p.click("Open");
  p.engine->rows = four_rows();
  p.frame();
  p.click("pic.png");
  ASSERT_EQ(p.state.ui.selected_traffic, 1u);

  // A search that hides the row keeps its selection.
  p.state.ui.traffic_search = "index";
  p.frame();
  EXPECT_FALSE(p.text("pic.png"));
  EXPECT_EQ(p.state.ui.selected_traffic, 1u);
  p.state.ui.traffic_search.clear();
  p.frame();

  p.click("Types");
  ASSERT_TRUE(p.state.ui.types_open);
  p.frame();
  p.click("Media");
  p.click("Apply");
  p.frame();
  EXPECT_FALSE(p.state.ui.types_open);
  EXPECT_FALSE(p.state.ui.traffic_types.a);
  EXPECT_FALSE(p.state.ui.selected_traffic);
  EXPECT_FALSE(p.text("pic.png"));
  EXPECT_FALSE(p.text("font.woff2"));  // class other needs all three
  EXPECT_TRUE(p.text("Types \xc2\xb7 on"));
  // Reopening starts from the applied set; Cancel changes nothing.
  p.click("Types \xc2\xb7 on");
  EXPECT_FALSE(p.state.ui.traffic_types_draft.a);
  p.frame();
  p.click("Media");
  p.click("Cancel");
  EXPECT_FALSE(p.state.ui.traffic_types.a);
}

TEST(PageLensPanel, FilterEditorAppliesATreeAndCancelKeepsTheOldOne) {
  auto catalog = two_materials();
  Panel p(&catalog);
  p.click("Open");
  p.engine->rows = four_rows();
  p.frame();
  p.click("Filter");
  ASSERT_TRUE(p.state.ui.filter.open);
  EXPECT_EQ(p.state.ui.filter.counter, 2u);
  p.frame();
  p.click("Add condition");
  p.frame();
  ASSERT_EQ(p.state.ui.filter.working.children.size(), 1u);
  const auto& cond = std::get<lists::FilterCondition>(p.state.ui.filter.working.children[0].node);
  EXPECT_EQ(cond.id, 2u);
  EXPECT_EQ(cond.field, "url");
  p.click("Value");
  p.h.type_text("index");
  p.frame();
  p.frame();
  p.click("Apply");
  p.frame();
  EXPECT_FALSE(p.state.ui.filter.open);
  EXPECT_EQ(p.state.store.next_filter_id, 3u);
  EXPECT_EQ(lists::count_active_conditions(p.state.store.filter_root), 1u);
  EXPECT_TRUE(p.text("index.html"));
  EXPECT_FALSE(p.text("pic.png"));
  EXPECT_TRUE(p.text("Filter \xc2\xb7 on"));
  EXPECT_EQ(p.stored().filter_root, p.state.store.filter_root);

  // Cancel after edits leaves the tree and the counter.
  const auto tree = p.state.store.filter_root;
  p.click("Filter \xc2\xb7 on");
  p.frame();
  p.click("Add group");
  p.frame();
  EXPECT_EQ(p.state.ui.filter.working.children.size(), 2u);
  p.click("Cancel");
  p.frame();
  EXPECT_EQ(p.state.store.filter_root, tree);
  EXPECT_EQ(p.state.store.next_filter_id, 3u);

  // Switching to another tab closes the editor.
  p.click("Filter \xc2\xb7 on");
  p.primary_tab(lg::LensTab::Storage);
  p.frame();
  EXPECT_FALSE(p.state.ui.filter.open);
}

TEST(FilterEditor, NewNodesTakeIdsFromTheCounterAndTheNestingLimitHolds) {
  wd::FilterEditorConfig config{"t", {{"url", "URL"}, {"method", "Method"}}, -1};
  wd::FilterEditorState st;
  st.working = pl::default_filter_group();
  st.counter = 5;
  st.working.children.push_back({wd::new_editor_group(st.counter, "url")});
  const auto& g = std::get<lists::FilterGroup>(st.working.children[0].node);
  EXPECT_EQ(g.id, 5u);
  EXPECT_EQ(g.combine, lists::FilterCombine::Or);
  ASSERT_EQ(g.children.size(), 1u);
  EXPECT_EQ(std::get<lists::FilterCondition>(g.children[0].node).id, 6u);
  EXPECT_EQ(st.counter, 7u);

  // Child on condition 6: an And group 8 holding 6 and a new condition 7.
  wd::workspace::FilterTreeActions child;
  child.nest = 6;
  EXPECT_TRUE(wd::apply_filter_editor_actions(st, child, config));
  EXPECT_EQ(st.counter, 9u);
  const auto& outer = std::get<lists::FilterGroup>(st.working.children[0].node);
  const auto& inner = std::get<lists::FilterGroup>(outer.children[0].node);
  EXPECT_EQ(inner.id, 8u);
  EXPECT_EQ(inner.combine, lists::FilterCombine::And);
  ASSERT_EQ(inner.children.size(), 2u);
  EXPECT_EQ(std::get<lists::FilterCondition>(inner.children[1].node).id, 7u);

  // Sibling of the last condition of the nested group goes inside it, after it.
  wd::workspace::FilterTreeActions sibling;
  sibling.add_sibling = 7;
  EXPECT_TRUE(wd::apply_filter_editor_actions(st, sibling, config));
  EXPECT_EQ(std::get<lists::FilterGroup>(std::get<lists::FilterGroup>(st.working.children[0].node).children[0].node)
                .children.size(),
            3u);

  // With a limit of two levels, condition 7 (three levels down) can take neither a child nor a group.
  wd::FilterEditorConfig limited = config;
  limited.max_depth = 2;
  const auto before = st.working;
  for (auto which : {0, 1}) {
    wd::workspace::FilterTreeActions a;
    if (which == 0) a.nest = 7;
    else a.add_group = 7;
    EXPECT_FALSE(wd::apply_filter_editor_actions(st, a, limited));
    EXPECT_EQ(st.working, before);
  }
  // Remove of a nested group takes everything inside it.
  wd::workspace::FilterTreeActions rm;
  rm.remove = 5;
  EXPECT_TRUE(wd::apply_filter_editor_actions(st, rm, config));
  EXPECT_TRUE(st.working.children.empty());

  // Opening on the default tree with a stored counter of 0 starts at 2.
  wd::FilterEditorState fresh;
  wd::open_filter_editor(fresh, pl::default_filter_group(), 0, "storage");
  EXPECT_EQ(fresh.counter, 2u);
  EXPECT_EQ(fresh.view_key, "storage");
}

TEST(PageLensPanel, TextsOfRowsAndBodies) {
  wd::test::GuiHarness h;
  wd::set_current_lang(h.context(), wd::AppLocale::En);
  struct TypeCase {
    std::string url, mime, want;
  };
  const TypeCase types[] = {
      {"https://x.test/app.JS?v=1", "text/plain", "js"},
      {"https://x.test/api/items", "application/json; charset=utf-8", "json"},
      {"https://x.test/page", "text/html", "html"},
      {"https://x.test/page", "application/xhtml+xml", "html"},
      {"https://x.test/page", "application/x-javascript", "js"},
      {"https://x.test/page", "", ""},
  };
  for (const auto& c : types) EXPECT_EQ(lg::exchange_type_text(row(1, "GET", c.url, c.mime)), c.want) << c.url;
  auto xhr = row(1, "GET", "https://x.test/q", "");
  xhr.req_headers = {{"X-Requested-With", "XMLHttpRequest"}};
  EXPECT_EQ(lg::exchange_type_text(xhr), "xhr");

  EXPECT_EQ(lg::truncate_for_display("abcdef", 4), "abc\xe2\x80\xa6");
  EXPECT_EQ(lg::truncate_for_display("abcd", 4), "abcd");
  EXPECT_EQ(lg::duration_text(-3.2), "0 ms");
  EXPECT_EQ(lg::duration_text(12.5), "13 ms");
  EXPECT_EQ(lg::size_text(-1), "\xe2\x80\x94");

  auto r404 = row(1, "GET", "https://x.test/", "text/html", 404);
  r404.size = 2048;
  EXPECT_EQ(lg::exchange_caption(r404), "404 Not Found \xc2\xb7 13 ms \xc2\xb7 2 KB");
  r404.status = 299;
  r404.size = -1;
  EXPECT_EQ(lg::exchange_caption(r404), "299 \xc2\xb7 13 ms");

  pl::DynamicNode gone;
  gone.tag = std::string(60, 'd');
  gone.gone = true;
  EXPECT_EQ(lg::dynamic_entry_caption(gone), std::string(47, 'd') + "\xe2\x80\xa6 \xc2\xb7 Gone");

  // Pretty JSON: members in order, two-space indent, empty containers closed on one line.
  EXPECT_EQ(lg::pretty_json_body("application/json", R"({"z":[1,2],"a":{}})"),
            "{\n  \"z\": [\n    1,\n    2\n  ],\n  \"a\": {}\n}");
  EXPECT_EQ(lg::pretty_json_body("text/plain", " [1]"), "[\n  1\n]");
  EXPECT_FALSE(lg::pretty_json_body("text/plain", "x[1]"));
  EXPECT_FALSE(lg::pretty_json_body("application/json", "{broken"));

  // Console rule with hook reports hidden.
  const auto none = pl::default_filter_group();
  pl::ConsoleLine line;
  line.level = "log";
  line.msg = "ResizeObserver loop limit exceeded";
  EXPECT_TRUE(lg::console_row_visible(none, false, line));
  EXPECT_FALSE(lg::console_row_visible(none, true, line));
}

TEST(PageLensPanel, ResponseDetailShowsPrettyJsonAndTheRequestItsHeaders) {
  auto catalog = two_materials();
  Panel p(&catalog);
  p.click("Open");
  p.engine->rows = four_rows();
  p.frame();
  p.click("data");
  ASSERT_EQ(p.state.ui.selected_traffic, 2u);
  p.secondary_tab(1);
  ASSERT_TRUE(p.until([&] { return p.text("\"a\": [", false).has_value(); }));
  EXPECT_TRUE(p.text("404 Not Found \xc2\xb7 13 ms \xc2\xb7 18 B"));
  EXPECT_FALSE(p.text("PageLens: ", false)) << "an exchange that went through has no reason";
  p.secondary_tab(0);
  p.frame();
  EXPECT_TRUE(p.text("POST  https://api.a.test/data", false));
  // An image shows its address instead of a body.
  p.click("pic.png");
  p.secondary_tab(1);
  p.frame();
  p.frame();
  EXPECT_TRUE(p.text("https://a.test/pic.png"));
}

std::vector<wd::test::DrawnText> all_drawn(Panel& p, std::string_view t) {
  std::vector<wd::test::DrawnText> out;
  for (auto& d : p.h.drawn_texts())
    if (d.text == t) out.push_back(d);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pos.y < b.pos.y; });
  return out;
}

TEST(PageLensPanel, ResponseDetailSaysWhyAnExchangeBrokeAfterItsHeader) {
  auto catalog = two_materials();
  Panel p(&catalog);
  p.click("Open");
  auto rows = four_rows();
  // A download the server stopped sending midway: its status is the server's 200.
  rows[0].error = "the server stopped sending the body for 60 s (3145728 of 20971520 bytes came)";
  // One the proxy answered itself: the reason is its body, said once.
  rows[3].error = "the server closed the connection";
  rows[3].resp_body = "PageLens: the server closed the connection";
  p.engine->rows = rows;
  p.frame();
  p.click("pic.png");
  p.secondary_tab(1);
  ASSERT_TRUE(p.until([&] { return p.text("https://a.test/pic.png").has_value(); }));
  EXPECT_TRUE(p.text("PageLens: " + *rows[0].error));
  p.click("font.woff2");
  ASSERT_TRUE(p.until([&] { return p.text("PageLens: the server closed the connection").has_value(); }));
  EXPECT_EQ(all_drawn(p, "PageLens: the server closed the connection").size(), 1u);
}

TEST(PageLensPanel, HarRunsOpenExportAndDelete) {
  auto catalog = two_materials();
  // Runs r1 and r2 of session c on disk, with different rows.
  pl::ProxySession c = *pl::find_session(catalog.materials, "c");
  Panel p(&catalog);
  auto rows1 = four_rows();
  rows1.resize(1);
  ASSERT_TRUE(pl::save_run_files(c, rows1, "t", std::string("r1"), {}, {}, {}));
  ASSERT_TRUE(pl::save_run_files(c, four_rows(), "t", std::string("r2"), {}, {}, {}));
  p.click("Material two");
  p.frame();
  ASSERT_EQ(p.state.ui.selected_run, "r2");
  ASSERT_TRUE(p.until([&] { return p.text("index.html").has_value(); }));  // r2 loaded by its job

  p.secondary_tab(2);
  p.frame();
  p.frame();
  auto exports = all_drawn(p, "Export");
  ASSERT_EQ(exports.size(), 2u);
  // Export the newest (top) run through the dialog.
  const fs::path out = p.home.path() / "out.har";
  // A capture's file can be large: it is copied and flushed off the frame, and said to be
  // exported once it is whole in its place.
  std::mutex flushed_mu;
  std::vector<std::thread::id> flushed_on;
  wd::store::set_sync_hook([&](const fs::path& f, bool folder) {
    if (folder || f.parent_path() != out.parent_path()) return;
    std::lock_guard lock(flushed_mu);
    flushed_on.push_back(std::this_thread::get_id());
  });
  p.dialogs.answer({out});
  p.h.click(ImVec2(exports[0].pos.x + 3, exports[0].pos.y + 4), p.body());
  ASSERT_TRUE(p.until([&] { return p.status == "PageLens: HAR exported \xe2\x86\x92 " + out.string(); }));
  wd::store::set_sync_hook({});
  EXPECT_EQ(read_file(out), read_file(*pl::run_har_path("c", "r2")));
  ASSERT_FALSE(flushed_on.empty());
  for (const auto& id : flushed_on) EXPECT_NE(id, std::this_thread::get_id()) << "flushed on the frame";
  ASSERT_EQ(p.dialogs.requests().size(), 1u);
  EXPECT_TRUE(p.dialogs.requests()[0].confirm_overwrite);
  EXPECT_EQ(p.dialogs.requests()[0].filters[0].extensions, (std::vector<std::string>{"har", "json"}));

  // Open the older run by clicking its row.
  p.frame();
  const auto labels = all_drawn(p, "Export");
  p.h.click(ImVec2(labels[1].pos.x - 120, labels[1].pos.y + 4), p.body());
  EXPECT_EQ(p.state.ui.selected_run, "r1");
  ASSERT_TRUE(p.until([&] { return p.state.rows.traffic->size() == 1; }));

  // Delete the selected run: the newest remaining one is selected and opened; its files are gone.
  const fs::path r1_har = *pl::run_har_path("c", "r1");
  lg::delete_run_request(p.state, "r1");
  p.frame();
  EXPECT_EQ(p.state.ui.selected_run, "r2");
  EXPECT_FALSE(fs::exists(r1_har));
  ASSERT_TRUE(p.until([&] { return p.state.rows.traffic->size() == 4; }));
  EXPECT_EQ(pl::find_session(p.stored().materials, "c")->runs.size(), 1u);

  // A run whose file was removed by hand has nothing to export and opens no dialog.
  fs::remove(*pl::run_har_path("c", "r2"));
  lg::start_har_export(p.state, "r2", p.dialogs);
  EXPECT_EQ(p.state.status, "PageLens: Nothing to export.");
  EXPECT_EQ(p.dialogs.requests().size(), 1u);
}

TEST(PageLensPanel, DownloadsSaveAndUrlListExportAsTextAndJson) {
  auto catalog = two_materials();
  Panel p(&catalog);
  p.click("Open");
  auto rows = four_rows();
  rows.push_back(row(5, "GET", " https://a.test/pic.png ", "image/png"));
  rows.push_back(row(6, "GET", "https://a.test/clip.mp4", "video/mp4"));
  p.engine->rows = rows;
  p.frame();
  p.click("index.html");
  p.frame();
  p.click("Save source");
  ASSERT_EQ(p.state.store.source_files.size(), 1u);
  EXPECT_EQ(p.state.store.source_files[0].url, "https://a.test/index.html");
  const auto dir = pl::downloads_dir(pl::DownloadKind::Source);
  ASSERT_TRUE(dir);
  EXPECT_EQ(read_file(*dir / p.state.store.source_files[0].file), "<html></html>");

  // The media export offers each address once, trimmed, in order of first appearance.
  EXPECT_EQ(lg::export_urls(pl::DownloadKind::Media, rows, {}),
            (std::vector<std::string>{"https://a.test/pic.png", "https://a.test/clip.mp4"}));
  p.state.url_export_open[1] = true;
  p.frame();
  p.frame();
  EXPECT_TRUE(p.text("2 unique URLs"));
  const fs::path txt = p.home.path() / "media.txt";
  p.dialogs.answer({txt});
  p.click("Download");
  ASSERT_TRUE(p.until([&] { return p.status == "URL list saved \xe2\x86\x92 " + txt.string(); }));
  EXPECT_EQ(read_file(txt), "https://a.test/pic.png\nhttps://a.test/clip.mp4\n");
  EXPECT_EQ(p.dialogs.requests().back().file_name, "media-urls.txt");
  EXPECT_FALSE(p.state.url_export_open[1]);

  p.state.url_export_open[1] = true;
  p.frame();
  p.frame();
  p.click("JSON (string list)");
  const fs::path json = p.home.path() / "media.json";
  p.dialogs.answer({json});
  p.click("Download");
  ASSERT_TRUE(p.until([&] { return p.status == "URL list saved \xe2\x86\x92 " + json.string(); }));
  EXPECT_EQ(read_file(json), "[\n  \"https://a.test/pic.png\",\n  \"https://a.test/clip.mp4\"\n]");
  EXPECT_EQ(p.dialogs.requests().back().file_name, "media-urls.json");

  // Without media traffic the list's own records are offered; with neither, Download is off.
  std::vector<pl::DownloadItem> records(1);
  records[0].url = "https://saved.test/a.png";
  EXPECT_EQ(lg::export_urls(pl::DownloadKind::Media, {}, records), (std::vector<std::string>{"https://saved.test/a.png"}));
  EXPECT_TRUE(lg::export_urls(pl::DownloadKind::Media, {}, {}).empty());
}

TEST(PageLensPanel, StorageConsoleElementAndDynamicTabs) {
  auto catalog = two_materials();
  Panel p(&catalog);
  p.click("Open");
  auto item = [](std::uint64_t id, pl::StorageKind k, std::string origin, std::string key) {
    pl::StorageItem i;
    i.id = id;
    i.kind = k;
    i.origin = std::move(origin);
    i.key = std::move(key);
    i.value = "v" + std::to_string(id);
    return i;
  };
  p.engine->storage = {item(1, pl::StorageKind::Session, "https://b", "k"), item(2, pl::StorageKind::Cookie, "https://b", "z"),
                       item(3, pl::StorageKind::Local, "https://a", "k"), item(4, pl::StorageKind::Cookie, "https://a", "y"),
                       item(5, pl::StorageKind::Cookie, "https://a", "y")};
  pl::ConsoleLine hook;
  hook.level = "log";
  hook.msg = "hook post failed";
  hook.seq = 1;
  hook.hook = true;
  p.engine->console = {hook};
  pl::DomNode child;
  child.id = 2;
  child.tag = "span";
  child.attrs = {{"class", " x "}};
  child.sel = "#main > span";
  child.text = "inner";
  pl::DomNode root;
  root.id = 1;
  root.tag = "div";
  root.attrs = {{"id", "main"}};
  root.sel = "#main";
  root.kids = {child};
  p.engine->snap.href = "https://one.test/a";
  p.engine->snap.root = root;
  pl::DynamicNode gone;
  gone.id = 7;
  gone.tag = "p";
  gone.sel = "#late";
  gone.gone = true;
  p.engine->dynamic = {gone};

  // Storage: cookies, then local, then session storage; by origin and key; equal rows keep their order.
  p.primary_tab(lg::LensTab::Storage);
  p.frame();
  p.frame();
  std::vector<std::string> order;
  for (const auto& d : p.h.drawn_texts())
    if (d.text.size() == 2 && d.text[0] == 'v') order.push_back(d.text);
  EXPECT_EQ(order, (std::vector<std::string>{"v4", "v5", "v2", "v3", "v1"}));
  // A filter that hides every row leaves the table with its header, not the hint.
  lists::FilterNode none_match;
  none_match.node = lists::FilterCondition{2, "key", lists::FilterOp::Contains, "nothing"};
  p.state.store.filter_storage.children.push_back(none_match);
  p.frame();
  EXPECT_TRUE(p.text("Origin"));
  EXPECT_FALSE(p.text("v1"));
  EXPECT_FALSE(p.text("After you open a site, Cookie, localStorage, and sessionStorage appear here. DevTools stay closed.", false));

  // Console: hook reports hidden leave an empty list rather than the hint.
  p.primary_tab(lg::LensTab::Console);
  p.frame();
  EXPECT_FALSE(p.text("hook post failed", false));
  EXPECT_FALSE(p.text("After you open a site, console.log", false));
  p.click("Hide hook reports \xc2\xb7 on");
  p.frame();
  EXPECT_FALSE(p.state.store.hide_hook_console);
  EXPECT_TRUE(p.text("hook post failed", false));
  EXPECT_FALSE(p.stored().hide_hook_console);

  // Elements: labels and indent; selecting a node highlights its selector in the page.
  p.primary_tab(lg::LensTab::Elements);
  p.frame();
  p.frame();
  const auto div = p.text("div#main");
  const auto span = p.text("span.x");
  ASSERT_TRUE(div && span);
  EXPECT_FLOAT_EQ(span->pos.x - div->pos.x, 12.0f);
  p.click("span.x");
  p.frame();
  EXPECT_EQ(p.state.ui.selected_element, 2u);
  EXPECT_EQ(p.engine->selector, "#main > span");

  // Dynamic: a gone entry reads "Gone" and is never highlighted.
  p.primary_tab(lg::LensTab::Dynamic);
  p.frame();
  p.frame();
  EXPECT_TRUE(p.text("p  Gone"));
  p.click("p  Gone");
  p.frame();
  EXPECT_EQ(p.state.ui.selected_dynamic, 7u);
  EXPECT_FALSE(p.engine->selector);

  // A saved run keeps no console: after Stop the console tab shows its hint.
  p.click("Stop");
  p.primary_tab(lg::LensTab::Console);
  p.frame();
  p.frame();
  EXPECT_TRUE(p.text("After you open a site, console.log", false));
}

}  // namespace

namespace {

// A capture at rest draws nothing: what it records wakes the window (tested with the capture's
// stores); a frame comes only while a save writes. Picking an element likewise waits for the pick.
TEST(PageLensPanel, ACaptureAtRestDrawsNothing) {
  auto catalog = two_materials();
  Panel p(&catalog);
  p.click("Open");
  ASSERT_TRUE(p.state.ui.capturing);
  p.engine->port = 43210;
  p.engine->rows = four_rows();
  p.frame();
  ASSERT_TRUE(p.text("Capturing \xc2\xb7 proxy :43210 \xc2\xb7 4 entries"));
  // A periodic write of the engine comes in: its record is taken, nothing more is asked.
  p.engine->saves.push_back(FakeEngine::write(*p.engine->kept, false, *p.engine));
  p.frame();
  ASSERT_EQ(pl::find_session(p.state.store.materials, "a")->runs.size(), 1u);

  EXPECT_LE(p.h.frames_as_window_would(p.body(), std::chrono::seconds(2)), 2) << "a capture at rest";

  p.primary_tab(lg::LensTab::Elements);
  p.state.ui.pick_mode = true;
  p.frame();
  EXPECT_LE(p.h.frames_as_window_would(p.body(), std::chrono::seconds(2)), 2) << "picking, the mouse still";
  EXPECT_TRUE(p.engine->pick);

  // Stopped and saved, the panel asks for nothing more.
  p.state.ui.pick_mode = false;
  p.click("Stop");
  ASSERT_TRUE(p.until([&] { return p.status == "PageLens: HAR record saved."; })) << p.status;
  p.frame();
  EXPECT_LE(p.h.frames_as_window_would(p.body(), std::chrono::seconds(1)), 3);
}

}  // namespace

namespace {

// Delete on a run and Clear HAR ask first: Escape and Cancel keep the runs, Enter and the red
// button remove them.
TEST(PageLensPanel, RemovingRunsAsksFirst) {
  auto catalog = two_materials();
  pl::ProxySession c = *pl::find_session(catalog.materials, "c");
  Panel p(&catalog);
  ASSERT_TRUE(pl::save_run_files(c, four_rows(), "t", std::string("r1"), {}, {}, {}));
  ASSERT_TRUE(pl::save_run_files(c, four_rows(), "t", std::string("r2"), {}, {}, {}));
  p.click("Material two");
  p.secondary_tab(2);
  p.frame();
  p.frame();
  auto runs = [&] { return pl::find_session(p.state.store.materials, "c")->runs.size(); };
  const std::string question_r2 = "Delete the HAR run \xe2\x80\x9c" + pl::run_label(c.runs[1]) + "\xe2\x80\x9d?";

  for (const bool by_key : {true, false}) {
    auto deletes = all_drawn(p, "Delete");
    ASSERT_EQ(deletes.size(), 2u);
    p.h.click(ImVec2(deletes[0].pos.x + 3, deletes[0].pos.y + 4), p.body());  // the newest run, r2
    p.frame();
    ASSERT_TRUE(p.text(question_r2)) << "the question is on screen";
    EXPECT_TRUE(p.text("This cannot be undone."));
    EXPECT_EQ(runs(), 2u);
    if (by_key) p.h.press_key(ImGuiKey_Escape, p.body());
    else p.click("Cancel");
    p.frame();
    EXPECT_FALSE(p.text(question_r2));
    EXPECT_EQ(runs(), 2u);
    EXPECT_TRUE(fs::exists(*pl::run_har_path("c", "r2")));
  }

  auto deletes = all_drawn(p, "Delete");
  p.h.click(ImVec2(deletes[0].pos.x + 3, deletes[0].pos.y + 4), p.body());
  p.frame();
  ASSERT_TRUE(p.text(question_r2));
  p.h.press_key(ImGuiKey_Enter, p.body());
  p.frame();
  EXPECT_EQ(runs(), 1u);
  EXPECT_FALSE(fs::exists(*pl::run_har_path("c", "r2")));
  EXPECT_FALSE(p.text(question_r2));

  // Clear HAR: the question counts the runs; the red button clears them.
  p.click("Clear HAR");
  p.frame();
  ASSERT_TRUE(p.text("Delete all 1 HAR runs of this session?"));
  EXPECT_EQ(runs(), 1u);
  const auto question = p.text("Delete all 1 HAR runs of this session?");
  std::optional<wd::test::DrawnText> red;
  for (const auto& d : all_drawn(p, "Delete"))
    if (d.pos.y > question->pos.y) red = d;
  ASSERT_TRUE(red) << "the window's own Delete button";
  p.h.click(ImVec2(red->pos.x + 3, red->pos.y + 4), p.body());
  p.frame();
  EXPECT_EQ(runs(), 0u);
  EXPECT_EQ(p.status, "PageLens: HAR records cleared.");
  EXPECT_TRUE(pl::find_session(p.stored().materials, "c")->runs.empty());
}

// A saved download shows where its file is and opens it or its folder; an address-only record
// says so and opens its address.
TEST(PageLensPanel, ASavedDownloadShowsItsFileAndOpensIt) {
  TempHome home;
  const fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  const fs::path log = home.path() / "opened.log";
  {
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << log.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved_bus = old_bus ? std::optional<std::string>(old_bus) : std::nullopt;
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto opened = [&](std::size_t lines) {
    std::string text;
    (void)wd::testsupport::wait_until([&] {
      text = read_file(log);
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
    });
    return text;
  };

  {
    auto catalog = two_materials();
    Panel p(&catalog);
    p.click("Open");
    p.engine->rows = four_rows();
    p.frame();
    p.click("index.html");
    p.frame();
    p.click("Save source");
    ASSERT_EQ(p.state.store.source_files.size(), 1u);
    const fs::path file = *pl::downloads_dir(pl::DownloadKind::Source) / p.state.store.source_files[0].file;
    p.click("Downloads");
    p.frame();
    p.frame();
    // The path on show keeps its end, the file's name.
    bool path_shown = false;
    for (const auto& d : p.h.drawn_texts())
      path_shown = path_shown || d.text == file.string() ||
                   (d.text.starts_with("\xe2\x80\xa6") && d.text.size() > 3 + file.filename().string().size() &&
                    file.string().ends_with(d.text.substr(3)));
    EXPECT_TRUE(path_shown) << "the file's path is on show";
    p.click("Open");
    EXPECT_EQ(opened(1), file.string() + "\n");
    p.click("Show in folder");
    EXPECT_EQ(opened(2), file.string() + "\n" + file.parent_path().string() + "\n");

    // Gone from disk: Open says so instead of handing on a missing file.
    fs::remove(file);
    p.click("Open");
    EXPECT_EQ(p.status, "PageLens: File no longer exists.");

    // A media record keeps its address only.
    p.click("pic.png");
    p.frame();
    p.click("Save multimedia");
    p.click("Source");  // folded, the media list below gets the room
    p.frame();
    EXPECT_TRUE(p.text("Only the address was kept;", false));
    p.click("Open");
    EXPECT_EQ(opened(3), file.string() + "\n" + file.parent_path().string() + "\nhttps://a.test/pic.png\n");

    // No program takes it: the refusal is told, with the way through Show in folder. (The open
    // before must have ended first: an Open while one is still under way is not started again.)
    ASSERT_TRUE(p.until([&] { return !p.state.open_job.valid(); }));
    {
      std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    }
    p.click("Open");
    ASSERT_TRUE(p.until([&] { return p.status.find("No program opened") != std::string::npos; })) << p.status;
    EXPECT_EQ(p.status,
              "PageLens: No program opened pic.png: xdg-open: no method available for opening "
              "'https://a.test/pic.png'. Use \u201cShow in folder\u201d to open its folder.");
  }
  setenv("PATH", old_path.c_str(), 1);
  if (saved_bus) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), 1);
}

}  // namespace
