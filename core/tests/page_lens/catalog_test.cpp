// The stored catalogue: strict reading, loading with its upgrade and run pick-up, an unreadable
// file kept aside, saving, and the store operations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "page_lens/catalog.hpp"
#include "page_lens/lens_filters.hpp"
#include "page_lens/url_parts.hpp"

namespace wd::page_lens {
namespace {

// A private data folder for one test ($XDG_DATA_HOME).
class LensDataFolder : public ::testing::Test {
 protected:
  // mkdtemp writes the unique name into its argument, so the template has to be a writable array
  // and not a string literal.
  void SetUp() override {
    char tmpl[] = "/tmp/wd-lens-XXXXXX";
    root_ = mkdtemp(tmpl);
    // The old value is copied into a string because the pointer from getenv need not survive the
    // setenv below; nullopt keeps "was unset" apart from "was set to empty".
    old_ = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    data_ = root_ / "Workdeck" / "data";
    fs::create_directories(data_);
  }
  // The variable goes back to its earlier state, unset included, so tests that run later in this
  // process do not see a folder that no longer exists.
  void TearDown() override {
    if (old_) setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  // Replaces whatever the file held. The temporary stream is closed at the end of its statement,
  // so a load on the next line reads the full text.
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  fs::path root_, data_;
  std::optional<std::string> old_;
};

// Most refused texts differ from an accepted one in a single point: a required key left out, a
// number that is negative or fractional, null for a flag, a key given twice, or a name in the
// wrong case ("Media", "URL"). Unknown keys are accepted.
TEST(CatalogForm, ReadingTable) {
  struct Case {
    const char* text;
    bool reads;
  } cases[] = {
      {"{}", true},
      {R"({"selected_run":null,"whatever":{"x":[1]}})", true},
      {R"({"materials":[{"id":"m","name":"n","created":1,"sites":[{"id":"s","name":"n","created":1,"sessions":[{"id":"x","name":"n","url":"u","created":1}]}]}]})", true},
      {R"({"materials":[{"id":"m","name":"n","created":1,"sites":[{"id":"s","name":"n","created":1,"sessions":[{"id":"x","name":"n","created":1}]}]}]})", false},  // no url
      {R"({"materials":[{"id":"m","name":"n","created":1,"sites":[{"id":"s","name":"n","created":1,"sessions":[{"id":"x","name":"n","url":"u","created":1,"runs":[{"id":"r","started":""}]}]}]}]})", false},  // no count
      {R"({"materials":[{"id":"m","name":"n","created":-1}]})", false},
      {R"({"next_filter_id":1.5})", false},
      {R"({"hide_hook_console":null})", false},
      {R"({"selected_site":"a","selected_site":"b"})", false},
      {R"({"media_files":[{"id":"i","name":"n","url":"u","created":1,"file":"","kind":"Media"}]})", false},
      {R"({"media_files":[{"id":"i","name":"n","url":"u","created":1,"kind":"media"}]})", false},  // no file
      {R"({"filter_root":{"children":[{"Cond":{"id":2,"op":"Contains"}}]}})", true},
      {R"({"filter_root":{"children":[{"Cond":{"id":2}}]}})", false},  // no op
      {R"({"filter_root":{"children":[{"Cond":{"id":2,"op":"Like"}}]}})", false},
      {R"({"filter_root":{"children":[{"Cond":{"id":2,"op":"Contains","field":"URL"}}]}})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(read_catalog(c.text)), c.reads) << c.text;

  // An empty object is a valid catalogue; what it leaves out takes its default, so
  // hide_hook_console is true and the filters are the default group.
  auto empty = read_catalog("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->hide_hook_console);
  EXPECT_EQ(empty->filter_dynamic, default_filter_group());

  auto cond = read_catalog(R"({"filter_root":{"children":[{"Cond":{"id":2,"op":"Contains"}}]}})");
  const auto& c = std::get<lists::FilterCondition>(cond->filter_root.children[0].node);
  // Defaults reach into the filter tree too: a condition without a field looks at "url", and a
  // root without an id gets 1. Only the operator has to be given, as the table above shows.
  EXPECT_EQ(c.field, "url");
  EXPECT_EQ(cond->filter_root.id, 1u);
}

TEST(CatalogForm, WritesAndReadsBack) {
  Catalog c;
  DownloadItem d{"i", "n", "u", "m", -1, 5, "", DownloadKind::Media};
  c.media_files.push_back(d);
  c.selected_media = "i";
  ProxySession s;
  s.id = "x";
  s.url = "https://a";
  // Set to true on purpose: the flag belongs to the running program, and its absence from the text
  // means something only if there was a value to leave out.
  s.capturing = true;
  s.runs.push_back({"r", "2024-05-01T08:09:10.000Z", 3});
  c.materials.push_back({"m", "M", 1, {ProxySite{"s", "S", 2, {s}}}});
  // An Or group with no children takes the group side of the node through the round trip, with an
  // id and combine mode that differ from a default root.
  c.filter_console.children.push_back(FilterNode{lists::FilterGroup{4, lists::FilterCombine::Or, {}}});
  std::string text = write_catalog(c);
  EXPECT_EQ(text.find("capturing"), std::string::npos);
  EXPECT_EQ(text.find("\"sessions\": []"), std::string::npos);  // the flat list is never written
  // An empty selection is written as null and not left out.
  EXPECT_NE(text.find("\"selected_run\": null"), std::string::npos);
  auto back = read_catalog(text);
  ASSERT_TRUE(back);
  // Since the flag is not stored, it reads back as false; the original is brought in line before
  // the whole catalogues are compared.
  c.materials[0].sites[0].sessions[0].capturing = false;
  EXPECT_EQ(*back, c);
  // A single item is written compactly, without the space after the colon that the catalogue text
  // has; the unknown size stays -1 and the empty file name is kept.
  EXPECT_EQ(write_download_item_json(d),
            R"({"id":"i","name":"n","url":"u","mime":"m","size":-1,"created":5,"file":"","kind":"media"})");
}

// The stages build on each other in one folder: nothing there, then an older layout, then a
// damaged file at the path the upgrade produced.
TEST_F(LensDataFolder, LoadsUpgradesPicksUpRunsAndKeepsDamagedFilesAside) {
  // No file: the default, and nothing written.
  Catalog none = load_lens_store();
  EXPECT_EQ(none, Catalog{});
  EXPECT_FALSE(fs::exists(data_ / "page_lens" / "sessions.json"));

  // An older folder moves forward; an older flat layout is upgraded by host.
  write(data_ / "reel_proxy" / "sessions.json",
        R"({"sessions":[{"id":"a","name":"a.test","url":"https://a.test/x","created":7},
                        {"id":"b","name":"","url":"https://b.test/","created":8}]})");
  write(data_ / "reel_proxy" / "hars" / "a" / "a1.har", "{}");
  // Only one ".har" is expected to matter in the result: "b.har.har" gives the run "b", "a1.har"
  // gives "a1", and "C.HAR" gives none because the ending is compared by case.
  write(data_ / "reel_proxy" / "hars" / "a" / "b.har.har", "{}");
  write(data_ / "reel_proxy" / "hars" / "a" / "C.HAR", "{}");
  Catalog c = load_lens_store();
  EXPECT_TRUE(fs::exists(data_ / "page_lens" / "sessions.json"));
  // The older folder is moved, not copied, so a second load finds just the new place.
  EXPECT_FALSE(fs::exists(data_ / "reel_proxy"));
  ASSERT_EQ(c.materials.size(), 1u);
  EXPECT_EQ(c.materials[0].name, "Material");
  // Two sessions on two hosts become two sites of one material. A site takes its name from the
  // host and its time from the session (7 for a.test).
  ASSERT_EQ(c.materials[0].sites.size(), 2u);
  EXPECT_EQ(c.materials[0].sites[0].name, "a.test");
  EXPECT_EQ(c.materials[0].sites[0].created, 7u);
  // A session name that merely repeats the host, or is empty, is replaced by the full address.
  EXPECT_EQ(c.materials[0].sites[0].sessions[0].name, "https://a.test/x");
  EXPECT_EQ(c.materials[0].sites[1].sessions[0].name, "https://b.test/");
  // Collected into a set so that the check does not depend on the order in which the folder lists
  // its files.
  std::set<std::string> runs;
  for (const auto& r : c.materials[0].sites[0].sessions[0].runs) {
    runs.insert(r.id);
    EXPECT_EQ(r.count, 0u);
    // 24 characters is the length of a time such as 2024-05-01T08:09:10.000Z.
    EXPECT_EQ(r.started.size(), 24u);
  }
  EXPECT_EQ(runs, (std::set<std::string>{"a1", "b"}));
  struct stat st {};
  ASSERT_EQ(::stat((data_ / "page_lens").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A damaged file is moved aside before anything can overwrite it.
  write(data_ / "page_lens" / "sessions.json", R"({"materials":[{"id":"m"}]})");
  store::LoadReport report;
  // The material lacks its name and time, so strict reading refuses the file; the caller gets a
  // default catalogue and learns from the report where the old file went.
  Catalog damaged = load_lens_store(&report);
  EXPECT_EQ(damaged, Catalog{});
  ASSERT_TRUE(report.set_aside);
  EXPECT_TRUE(fs::exists(*report.set_aside));
  // Saving now writes to the usual path. The check after it shows that the file set aside still
  // has its old bytes.
  ASSERT_TRUE(save_lens_store(damaged));
  std::ifstream kept(*report.set_aside);
  std::string kept_text((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(kept_text, R"({"materials":[{"id":"m"}]})");
}

TEST_F(LensDataFolder, SavingWithoutDataFolder) {
  // With HOME also gone there is no place left to derive a data folder from. The fixture restores
  // XDG_DATA_HOME, but HOME is this test's own to put back.
  unsetenv("XDG_DATA_HOME");
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("HOME");
  auto r = save_lens_store(Catalog{});
  // Restored before the assertion, which would leave the function on failure and let later tests
  // run without HOME.
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no storage dir");
}

TEST(StoreOperations, UrlsSitesAndLookups) {
  EXPECT_EQ(normalize_url("  shop.test/a "), "https://shop.test/a");
  EXPECT_EQ(normalize_url(" ftp://x "), "ftp://x");
  EXPECT_EQ(normalize_url("   "), "");
  struct Case {
    const char* url;
    bool ok;
  } urls[] = {{"https://", false}, {" http:// ", false}, {"shop.test", false}, {"mailto:a@b.test", false},
              {"https://shop.test", true}};
  // A capture address needs http or https and a host. "shop.test" is refused as it stands but
  // passes once normalize_url has completed it.
  for (const auto& c : urls) EXPECT_EQ(is_capture_url(c.url), c.ok) << c.url;
  EXPECT_EQ(host_of("https://user:pw@Shop.Test:8080/x"), "shop.test");
  // Text without a host to find stands for itself, cut to 40 characters.
  EXPECT_EQ(host_of(std::string(50, 'x')), std::string(40, 'x'));

  std::vector<ProxyMaterial> mats;
  std::optional<std::string> sel_m, sel_s;
  auto first = site_for_url(mats, "https://Shop.test/a", sel_m, sel_s);
  ASSERT_EQ(mats.size(), 1u);
  EXPECT_EQ(mats[0].name, "shop.test");
  EXPECT_EQ(mats[0].sites[0].name, "shop.test");
  EXPECT_EQ(sel_s, first.site_id);
  // A stale material selection falls back to the first material; names compare exactly.
  sel_m = "gone";
  sel_s.reset();
  // The host is lower-cased to "shop.test", which no longer equals this name, so the next call
  // adds a second site to the same material.
  mats[0].sites[0].name = "SHOP.test";
  site_for_url(mats, "https://shop.test/b", sel_m, sel_s);
  EXPECT_EQ(mats.size(), 1u);
  EXPECT_EQ(mats[0].sites.size(), 2u);
  site_for_url(mats, "", sel_m, sel_s);  // the selected site wins
  EXPECT_EQ(mats[0].sites.size(), 2u);
  sel_s.reset();
  // With neither an address nor a selected site there is nothing to name it after, so a third site
  // called "Site" is added.
  site_for_url(mats, "", sel_m, sel_s);
  EXPECT_EQ(mats[0].sites.back().name, "Site");

  ProxySession s = new_session(" shop.test ");
  EXPECT_EQ(s.url, "https://shop.test");
  mats[0].sites[0].sessions.push_back(s);
  EXPECT_NE(find_session(mats, s.id), nullptr);
  // The site id exists, but under another material than the one asked for; both ids have to fit.
  EXPECT_EQ(find_site(mats, std::string("other"), mats[0].sites[0].id), nullptr);
  mark_capturing(mats, s.id);
  EXPECT_TRUE(mats[0].sites[0].sessions[0].capturing);
  // Marking an id that no session has clears the flag everywhere, so this is also the way to end a
  // mark.
  mark_capturing(mats, std::string("none"));
  EXPECT_FALSE(mats[0].sites[0].sessions[0].capturing);
  auto n = list_counts(mats, mats[0].id, mats[0].sites[0].id);
  EXPECT_EQ(n.materials, 1u);
  // The renamed site, the one for "shop.test" and "Site".
  EXPECT_EQ(n.sites, 3u);
  EXPECT_EQ(n.sessions, 1u);

  Catalog c;
  // An empty tab name addresses filter_root.
  set_tab_filter(c, "", FilterGroup{9, lists::FilterCombine::Or, {}});
  EXPECT_EQ(c.filter_root.id, 9u);

  struct Icon {
    const char* name;
    const char* url;
    const char* mime;
    const char* icon;
  } icons[] = {{"SONG.MP3", "", "", "music-4"}, {"a.ts", "", "", "film"}, {"x.m3u8", "", "", "image"},
               {"x.m3u8", "", "audio/mpegurl", "music-4"}, {"", "https://h/v.webm", "", "film"}};
  // Endings compare without case, and the address serves when the name is empty. "x.m3u8" counts
  // as an image until an audio type says otherwise.
  for (const auto& i : icons) EXPECT_EQ(media_icon_of(i.name, i.url, i.mime), i.icon) << i.name;
}

}  // namespace
}  // namespace wd::page_lens
