#include "common/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace wd::store {
namespace {

struct Prefs {
  std::string name = "none";
  int count = 0;
};

Result<Prefs> parse_prefs(const json::Json& j) {
  Prefs p;
  json::Reader r(j, "Prefs");
  r.field("name", p.name).field("count", p.count);
  if (!r.ok()) return fail(r.error());
  return p;
}

json::Json prefs_json(const Prefs& p) { return json::Json{{"name", p.name}, {"count", p.count}}; }

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wd-store-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    old_xdg_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_xdg_.empty()) ::unsetenv("XDG_DATA_HOME");
    else ::setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path data() const { return fs::path(dir_) / "Workdeck" / "data"; }
  std::string dir_, old_xdg_;
};

TEST_F(StoreTest, RoundTripCreatesTheDataFolder) {
  ASSERT_FALSE(fs::exists(data()));
  ASSERT_TRUE(save_store("prefs.json", prefs_json({"ab", 3})));
  auto text = read_file(data() / "prefs.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"name\": \"ab\",\n  \"count\": 3\n}");
  auto back = load_store<Prefs>("prefs.json", parse_prefs);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "ab");
  EXPECT_EQ(back->count, 3);
  // No temporary files are left beside the store.
  int files = 0;
  for (auto& e : fs::directory_iterator(data())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(StoreTest, MissingStoreGivesNothingWithoutSideEffects) {
  LoadReport rep;
  EXPECT_FALSE(load_store<Prefs>("prefs.json", parse_prefs, &rep));
  EXPECT_FALSE(rep.existed);
  EXPECT_FALSE(rep.set_aside);
}

TEST_F(StoreTest, UnreadableStoreIsKeptAsideBeforeTheNextSave) {
  const char* damaged[] = {"{", R"({"name":1})", R"({"name":"a","name":"b"})"};
  for (const char* content : damaged) {
    fs::remove_all(data());
    fs::create_directories(data());
    { std::ofstream(data() / "prefs.json") << content; }
    LoadReport rep;
    EXPECT_FALSE(load_store<Prefs>("prefs.json", parse_prefs, &rep)) << content;
    ASSERT_TRUE(rep.set_aside) << content;
    EXPECT_NE(rep.set_aside->filename().string().find("prefs.json.unreadable-"), std::string::npos);
    EXPECT_FALSE(rep.error.empty());
    // The next save writes a fresh store and the damaged copy is still there, untouched.
    ASSERT_TRUE(save_store("prefs.json", prefs_json({})));
    auto kept = read_file(*rep.set_aside);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, content);
  }
}

TEST_F(StoreTest, FailedSaveReportsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  fs::create_directories(data());
  fs::permissions(data(), fs::perms::owner_read | fs::perms::owner_exec);
  auto r = save_store("prefs.json", prefs_json({}));
  EXPECT_FALSE(r);
}

TEST_F(StoreTest, SaveIntoAPathBlockedByAFileFails) {
  // A file where the data folder should be: the save cannot succeed and must say so.
  fs::create_directories(fs::path(dir_) / "Workdeck");
  { std::ofstream(fs::path(dir_) / "Workdeck" / "data") << "x"; }
  auto r = save_store("prefs.json", prefs_json({}));
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST_F(StoreTest, NoHomeMeansNoDataFolder) {
  ::unsetenv("XDG_DATA_HOME");
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("HOME");
  EXPECT_FALSE(store_path("x.json"));
  EXPECT_TRUE(save_store("x.json", json::Json::object()));  // nothing to write, not an error
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace wd::store
