// Run files, HAR entries, download records and path-id refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "page_lens/capture_hooks.hpp"
#include "page_lens/classify.hpp"
#include "page_lens/run_files.hpp"
#include "page_lens/run_jobs.hpp"

namespace wd::page_lens {
namespace {

class RunFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wd-lens-runs-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    lens_ = root_ / "Workdeck" / "data" / "page_lens";
    session_.id = "s1";
    session_.url = "https://a.test/";
    catalog_.materials.push_back({"m", "M", 1, {ProxySite{"st", "S", 1, {session_}}}});
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  static TrafficRow row(std::string url, std::string mime, std::optional<std::string> body = std::nullopt) {
    TrafficRow r;
    r.started = "2024-05-01T08:09:10.000Z";
    r.method = "GET";
    r.url = std::move(url);
    r.mime = std::move(mime);
    r.resp_body = std::move(body);
    r.size = r.resp_body ? static_cast<std::int64_t>(r.resp_body->size()) : 1234;
    r.status = 200;
    return r;
  }
  fs::path root_, lens_;
  ProxySession session_;
  Catalog catalog_;
};

TEST_F(RunFolder, SavesRunsRewritesSideFilesAndReadsBack) {
  RunIds ids;
  bool dirty = false;
  ids.capturing_session = "s1";
  // No rows: nothing saved, nothing made.
  auto none = save_current_run(ids, catalog_, dirty, {}, {}, {}, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, RunSave::Nothing);
  EXPECT_FALSE(fs::exists(lens_ / "hars"));
  EXPECT_FALSE(ids.current_run);

  TrafficRow r = row("https://a.test/x?a=1&&b", "text/html", "<p>");
  r.req_headers = {{"content-type", "application/x-www-form-urlencoded"}};
  r.req_body = "k=v";
  r.resp_headers = {{"set-cookie", "sid=9; Path=/"}};
  std::vector<StorageItem> storage{{1, StorageKind::Local, "https://a.test", "k", "v", false}};
  DomSnap snap{"https://a.test/", "https://a.test", DomNode{1, "html", {}, "", {}, "", {}, ""}};
  std::vector<DynamicNode> dyn{{1, "div", {}, "", "", "", "", "", 1, false, {}}};
  auto saved = save_current_run(ids, catalog_, dirty, {r}, storage, snap, dyn);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, RunSave::Saved);
  EXPECT_TRUE(dirty);
  ASSERT_TRUE(ids.current_run);
  EXPECT_EQ(ids.selected_run, ids.current_run);
  std::string run = *ids.current_run;
  const ProxySession* s = find_session(catalog_.materials, "s1");
  ASSERT_EQ(s->runs.size(), 1u);
  std::string started = s->runs[0].started;
  for (auto ext : {".har", ".storage.json", ".elements.json", ".dynamic.json"})
    EXPECT_TRUE(fs::exists(lens_ / "hars" / "s1" / (run + ext))) << ext;

  LoadedRun back = load_run("s1", run);
  ASSERT_EQ(back.rows.size(), 1u);
  EXPECT_EQ(back.rows[0].url, r.url);
  EXPECT_EQ(back.rows[0].req_body, "k=v");
  EXPECT_EQ(back.rows[0].resp_body, "<p>");
  EXPECT_EQ(back.storage, storage);
  EXPECT_EQ(back.snap, snap);
  EXPECT_EQ(back.dynamic, dyn);

  // A later save with empty side lists removes the side files; the run keeps its start time.
  auto again = save_current_run(ids, catalog_, dirty, {r, r}, {}, DomSnap{}, {});
  ASSERT_TRUE(again);
  s = find_session(catalog_.materials, "s1");
  ASSERT_EQ(s->runs.size(), 1u);
  EXPECT_EQ(s->runs[0].count, 2u);
  EXPECT_EQ(s->runs[0].started, started);
  EXPECT_TRUE(fs::exists(lens_ / "hars" / "s1" / (run + ".har")));
  for (auto ext : {".storage.json", ".elements.json", ".dynamic.json"})
    EXPECT_FALSE(fs::exists(lens_ / "hars" / "s1" / (run + ext))) << ext;
  // Without a storage side file the cookies come back from the HAR's Set-Cookie headers.
  back = load_run("s1", run);
  ASSERT_EQ(back.storage.size(), 1u);
  EXPECT_EQ(back.storage[0].key, "sid");
  EXPECT_TRUE(back.storage[0].http_only);

  ProxySession* ms = find_session(catalog_.materials, "s1");
  delete_run(*ms, run);
  EXPECT_TRUE(ms->runs.empty());
  EXPECT_FALSE(fs::exists(lens_ / "hars" / "s1" / (run + ".har")));
  delete_run(*ms, run);  // already gone: quiet
}

TEST_F(RunFolder, HarEntriesFollowTheFormat) {
  TrafficRow r = row("https://a.test/p?x=1&y", "application/json", "{}");
  r.time_ms = 12.5;
  r.req_body = "abc";
  TrafficRow raw = row("https://a.test/i.png", "image/png");
  raw.raw_body = std::make_shared<const std::string>("\x89PNG");
  auto har = build_har({r, raw}, "4.0.2");
  ASSERT_TRUE(har);
  EXPECT_NE(har->find("\"name\": \"Workdeck PageLens\""), std::string::npos);
  EXPECT_NE(har->find("\"postData\": {\n            \"mimeType\": \"application/octet-stream\""), std::string::npos);
  EXPECT_NE(har->find("\"encoding\": \"base64\",\n            \"text\": \"iVBORw==\""), std::string::npos);
  auto rows = read_har_text(*har);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].time_ms, 12.5);
  EXPECT_TRUE(rows[1].base64);
  EXPECT_EQ(copy_bytes(rows[1]), "\x89PNG");
  EXPECT_TRUE(read_har_text("not json").empty());
}

// Past the row cap the oldest exchanges go, and what is kept says how many: the stores count them
// and the HAR carries the count; an upload passed on uncaptured keeps its true size.
TEST_F(RunFolder, ARowCapTellsHowManyOldestExchangesWereDropped) {
  CaptureStores stores;
  for (std::size_t i = 0; i < kTrafficRowCap + 3; ++i) {
    TrafficRow r = row("https://a.test/" + std::to_string(i), "text/plain", "x");
    r.id = i;
    push_traffic_row(stores, std::move(r));
  }
  ASSERT_EQ(stores.rows.size(), kTrafficRowCap);
  EXPECT_EQ(stores.rows.front().url, "https://a.test/3");
  EXPECT_EQ(stores.rows_dropped, 3u);
  TrafficRow upload = row("https://a.test/up", "text/plain", "ok");
  upload.req_size = 104857600;
  auto har = build_har({upload}, "4.0.2", stores.rows_dropped);
  ASSERT_TRUE(har);
  auto doc = nlohmann::json::parse(*har);
  EXPECT_EQ(doc["log"]["_droppedEntries"], 3);
  EXPECT_NE(doc["log"]["comment"].get<std::string>().find("the 3 oldest are not in this record"), std::string::npos);
  EXPECT_EQ(doc["log"]["entries"][0]["request"]["bodySize"], 104857600);
  EXPECT_EQ(read_har_text(*har).at(0).req_size, 104857600);
  auto whole = build_har({upload}, "4.0.2");
  ASSERT_TRUE(whole);
  EXPECT_FALSE(nlohmann::json::parse(*whole)["log"].contains("_droppedEntries"));
}

TEST_F(RunFolder, StoredIdsThatAreNotPlainNamesAreRefused) {
  for (std::string bad : {"../../x", "..", ".", "", "a/b", "a\\b", "c:x"}) {
    auto p = run_har_path(bad, "r");
    ASSERT_FALSE(p) << bad;
    EXPECT_NE(p.error().find("not a plain name"), std::string::npos);
    EXPECT_FALSE(run_storage_path("s", bad)) << bad;
  }
  // A session whose id would climb out of the run folder writes nothing and deletes nothing.
  fs::create_directories(root_ / "victim");
  std::ofstream(root_ / "victim" / "keep.txt") << "x";
  ProxySession evil;
  evil.id = "../../../victim";
  EXPECT_FALSE(save_run_files(evil, {row("https://a.test/", "text/plain", "x")}, "v", std::string("r"), {}, {}, {}));
  remove_session_run_folder(evil.id);
  clear_session_runs(evil);
  DownloadItem d;
  d.file = "../../../victim/keep.txt";
  delete_download_file(d);
  EXPECT_TRUE(fs::exists(root_ / "victim" / "keep.txt"));
}

TEST_F(RunFolder, DownloadsAppendAndExtract) {
  std::string status;
  auto js = row("https://a.test/app.js?v=2", "application/javascript", "let a=1;");
  auto img = row("https://a.test/logo.svg", "image/svg+xml", "<svg/>");
  auto css = row("https://a.test/s.css", "text/css");  // body not kept
  EXPECT_TRUE(append_downloads(catalog_, AppLocale::En, status, DownloadKind::Source, {js}));
  ASSERT_EQ(catalog_.source_files.size(), 1u);
  const DownloadItem first = catalog_.source_files[0];
  EXPECT_EQ(first.file, first.id + ".js");
  EXPECT_EQ(first.size, 8);
  EXPECT_EQ(first.name, "app.js");
  EXPECT_TRUE(fs::exists(lens_ / "downloads" / "source" / first.file));
  EXPECT_FALSE(append_downloads(catalog_, AppLocale::En, status, DownloadKind::Source, {js}));
  EXPECT_EQ(status, "PageLens: That URL is already in Downloads; not saved again.");
  auto blank = row("  ", "text/css");
  EXPECT_FALSE(append_downloads(catalog_, AppLocale::En, status, DownloadKind::Source, {blank}));
  EXPECT_EQ(status, "PageLens: This request has no body to save (too large or not cached).");

  // Extraction: SVG counts as media, the same style sheet thrice gives one record.
  bool dirty = false;
  extract_run_downloads(catalog_, AppLocale::En, status, dirty, {css, css, css, img, js});
  EXPECT_TRUE(dirty);
  ASSERT_EQ(catalog_.source_files.size(), 2u);
  ASSERT_EQ(catalog_.media_files.size(), 1u);
  EXPECT_TRUE(catalog_.source_files[0].file.empty());
  EXPECT_EQ(catalog_.source_files[0].size, 1234);
  EXPECT_TRUE(catalog_.media_files[0].file.empty());
  EXPECT_EQ(catalog_.selected_source, catalog_.source_files[0].id);
  EXPECT_EQ(status, "PageLens: Extracted downloads · source 2 · multimedia 1.");
  // The old script file went only after its replacement was written.
  EXPECT_FALSE(fs::exists(lens_ / "downloads" / "source" / first.file));
  EXPECT_TRUE(fs::exists(lens_ / "downloads" / "source" / catalog_.source_files[1].file));

  // Nothing to extract: both lists emptied, their files deleted.
  std::string kept_file = catalog_.source_files[1].file;
  extract_run_downloads(catalog_, AppLocale::En, status, dirty, {row("https://a.test/x", "application/zip")});
  EXPECT_TRUE(catalog_.source_files.empty());
  EXPECT_FALSE(fs::exists(lens_ / "downloads" / "source" / kept_file));
  EXPECT_EQ(status, "PageLens: No source or multimedia in the current HAR to extract.");

  EXPECT_EQ(save_download(DownloadKind::Media, "u", "", "").error(), "empty");

  // A file named by two records (a duplicated record) goes with the last of them.
  ASSERT_TRUE(append_downloads(catalog_, AppLocale::En, status, DownloadKind::Source, {js}));
  DownloadItem twin = catalog_.source_files[0];
  twin.id += "-copy";
  catalog_.source_files.push_back(twin);
  fs::path shared = lens_ / "downloads" / "source" / twin.file;
  EXPECT_TRUE(remove_download(catalog_, DownloadKind::Source, catalog_.source_files[0].id));
  EXPECT_TRUE(fs::exists(shared));
  EXPECT_TRUE(remove_download(catalog_, DownloadKind::Source, twin.id));
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_FALSE(remove_download(catalog_, DownloadKind::Source, twin.id));
}

TEST_F(RunFolder, SavesAndOpensRunsOnJobs) {
  jobs::JobRunner runner;
  RunSnapshot snap;
  snap.session = session_;
  snap.run_id = "r1";
  snap.rows = {row("https://a.test/", "text/plain", "x")};
  auto saved = start_save_run(runner, snap);
  runner.wait_idle();
  auto result = saved.take();
  ASSERT_TRUE(result && *result) << (result ? result->error() : "no result");
  EXPECT_TRUE(merge_saved_run(catalog_, "s1", **result));
  EXPECT_TRUE(merge_saved_run(catalog_, "s1", **result));
  EXPECT_EQ(find_session(catalog_.materials, "s1")->runs.size(), 1u);
  EXPECT_FALSE(merge_saved_run(catalog_, "gone", **result));

  snap.rows.clear();
  auto empty = start_save_run(runner, snap);
  auto opened = start_load_run(runner, "s1", "r1");
  runner.wait_idle();
  auto e = empty.take();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error(), "empty");
  auto o = opened.take();
  ASSERT_TRUE(o && *o);
  EXPECT_EQ((*o)->rows.size(), 1u);
  EXPECT_EQ((*o)->run_id, "r1");
}

TEST(RunTexts, LabelsInLocalTime) {
  setenv("TZ", "EET-2", 1);  // two hours ahead of UTC, no daylight saving
  tzset();
  HarRun run{"r", "2024-05-01T08:09:10.000Z", 3};
  EXPECT_EQ(run_label(run), "2024-05-01 10:09:10 \xC2\xB7 3");
  EXPECT_EQ(run_export_file_name(run), "2024-05-01_10-09-10.har");
  EXPECT_EQ(run_day_text(run), "2024-05-01");
  EXPECT_FALSE(run_is_today(run));
  HarRun odd{"r", "2024-05-01 10:20:30", 3};
  EXPECT_EQ(run_label(odd), "2024-05-01 10:20:30 \xC2\xB7 3");
  EXPECT_EQ(run_export_file_name(odd), "2024-05-01 10-20-30.har");
  EXPECT_FALSE(run_day_text(odd));
  EXPECT_TRUE(run_is_today(odd));
  HarRun empty{"r", "", 3};
  EXPECT_EQ(run_label(empty), " \xC2\xB7 3");
  EXPECT_EQ(run_export_file_name(empty), ".har");
  unsetenv("TZ");
  tzset();
}

TEST(Classify, ResourcesAndNames) {
  auto r = [](std::string url, std::string mime) {
    TrafficRow t;
    t.url = std::move(url);
    t.mime = std::move(mime);
    return t;
  };
  EXPECT_EQ(classify_resource(r("https://h/a.m3u8", "")), ResourceClass::Media);
  EXPECT_EQ(classify_resource(r("https://h/api", "application/json")), ResourceClass::Xhr);
  EXPECT_EQ(classify_resource(r("https://h/", "text/html")), ResourceClass::Document);
  EXPECT_EQ(classify_resource(r("https://h/x", "font/woff2")), ResourceClass::Other);
  EXPECT_FALSE(is_source_file(r("https://h/__page_lens__/console", "application/json")));
  EXPECT_TRUE(is_source_file(r("https://h/x.map", "")));
  EXPECT_EQ(name_from_url("https://h/play?file=/m/Song%20One.mp3"), "Song One.mp3");
  EXPECT_EQ(name_from_url("https://h/"), "file");
  EXPECT_EQ(name_from_url("https://h/a%zz%C3%A9"), "a%zz\xC3\xA9");
  EXPECT_EQ(media_extension_for("image/jpeg", ""), "jpg");
  EXPECT_EQ(media_extension_for("", "https://h/v.webm?x"), "webm");
  EXPECT_EQ(media_extension_for("", "https://h/v"), "bin");
  EXPECT_EQ(source_kind_of("text/javascript", ""), "js");
  EXPECT_EQ(source_kind_of("", "https://h/list.m3u"), "m3u8");
}

}  // namespace
}  // namespace wd::page_lens
