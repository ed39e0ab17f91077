// The one-time status texts about stores that could not be loaded.
#include "i18n/notices.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace wd::store {
namespace {

Result<int> parse_int(const json::Json&) { return fail("expected a number"); }

class LoadNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wd-notice-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(LoadNotice, DamagedStoreIsToldOnceWithWhereItWasKept) {
  { std::ofstream(dir_ / "shell.json") << "{"; }
  LoadReport rep;
  EXPECT_FALSE(load_json<int>(dir_ / "shell.json", parse_int, &rep));
  ASSERT_TRUE(rep.set_aside);
  auto text = take_load_notice(rep, AppLocale::En);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "shell.json could not be read and was kept as " + rep.set_aside->string());
  EXPECT_EQ(rep.set_aside->parent_path(), dir_) << "kept beside the store";
  EXPECT_FALSE(take_load_notice(rep, AppLocale::En));  // told once
  // Other languages fill the same two places.
  rep.told = false;
  auto de = take_load_notice(rep, AppLocale::De);
  ASSERT_TRUE(de);
  EXPECT_NE(de->find(rep.set_aside->filename().string()), std::string::npos);
  EXPECT_NE(de->find("shell.json"), std::string::npos);
}

TEST_F(LoadNotice, ReadFailureSaysTheFileIsLeftAlone) {
  fs::create_directories(dir_ / "shell.json");
  LoadReport rep;
  EXPECT_FALSE(load_json<int>(dir_ / "shell.json", parse_int, &rep));
  ASSERT_TRUE(rep.read_failed);
  auto text = take_load_notice(rep, AppLocale::En);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("shell.json could not be read (", 0), 0u) << *text;
  EXPECT_NE(text->find("changes are not saved to it"), std::string::npos);
  fs::remove_all(dir_ / "shell.json");
  EXPECT_FALSE(load_json<int>(dir_ / "shell.json", parse_int, &rep));  // unblocks the path
}

// Whichever code loaded the store, the problem waits for the shell, which tells it once.
TEST_F(LoadNotice, EveryLoadProblemWaitsToBeToldOnce) {
  (void)take_unreported_loads();
  { std::ofstream(dir_ / "a.json") << "{"; }
  fs::create_directories(dir_ / "b.json");
  LoadReport a, b;
  EXPECT_FALSE(load_json<int>(dir_ / "a.json", parse_int, &a));
  EXPECT_FALSE(load_json<int>(dir_ / "b.json", parse_int, &b));
  EXPECT_FALSE(load_json<int>(dir_ / "b.json", parse_int, &b));  // the same failure again
  ASSERT_TRUE(a.set_aside);
  const auto notices = take_load_notices(AppLocale::Fr);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "a.json n’a pas pu être lu et a été conservé sous " + a.set_aside->string());
  EXPECT_EQ(notices[1].rfind("b.json n’a pas pu être lu (", 0), 0u) << notices[1];
  EXPECT_TRUE(take_load_notices(AppLocale::Fr).empty()) << "told once";
  // A store damaged again later is a new problem.
  { std::ofstream(dir_ / "a.json") << "["; }
  EXPECT_FALSE(load_json<int>(dir_ / "a.json", parse_int, &a));
  const auto again = take_load_notices(AppLocale::En);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].find("a.json could not be read and was kept as "), std::string::npos);
  fs::remove_all(dir_ / "b.json");
}

TEST_F(LoadNotice, NothingToTellForAGoodOrMissingStore) {
  LoadReport rep;
  EXPECT_FALSE(load_json<int>(dir_ / "none.json", parse_int, &rep));
  EXPECT_FALSE(take_load_notice(rep, AppLocale::En));
  { std::ofstream(dir_ / "ok.json") << "1"; }
  auto ok = load_json<int>(dir_ / "ok.json", [](const json::Json&) -> Result<int> { return 1; }, &rep);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(take_load_notice(rep, AppLocale::En));
  EXPECT_TRUE(take_load_notices(AppLocale::En).empty());
}

}  // namespace
}  // namespace wd::store
