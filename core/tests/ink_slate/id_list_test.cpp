#include "ink_slate/id_list.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wd::ink_slate {
namespace {

TEST(InkIdList, EveryChangeTakesANewRevision) {
  const struct {
    const char* what;
    std::function<void(IdList&)> change;
    std::vector<std::string> after;
  } cases[] = {
      {"push", [](IdList& l) { l.push_back("d"); }, {"a", "b", "c", "d"}},
      {"emplace", [](IdList& l) { l.emplace_back("d"); }, {"a", "b", "c", "d"}},
      {"insert", [](IdList& l) { l.insert(l.begin() + 1, "x"); }, {"a", "x", "b", "c"}},
      {"erase one", [](IdList& l) { l.erase(l.begin()); }, {"b", "c"}},
      {"erase range", [](IdList& l) { l.erase(l.begin(), l.begin() + 2); }, {"c"}},
      {"erase_if", [](IdList& l) { EXPECT_EQ(l.erase_if([](const std::string& s) { return s == "b"; }), 1u); }, {"a", "c"}},
      {"clear", [](IdList& l) { l.clear(); }, {}},
      {"assign a list", [](IdList& l) { l = {"a", "b", "c"}; }, {"a", "b", "c"}},
      {"assign a vector", [](IdList& l) { l = std::vector<std::string>{"z"}; }, {"z"}},
  };
  std::set<std::uint64_t> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IdList list{"a", "b", "c"};
    const std::uint64_t before = list.revision();
    EXPECT_TRUE(seen.insert(before).second);
    c.change(list);
    EXPECT_EQ(list, c.after);
    EXPECT_NE(list.revision(), before);
    EXPECT_TRUE(seen.insert(list.revision()).second) << "a revision shown by two lists";
  }
}

TEST(InkIdList, ReadingAndCopyingKeepTheRevision) {
  IdList list{"a", "b"};
  const std::uint64_t r = list.revision();
  EXPECT_TRUE(list.contains("b"));
  EXPECT_EQ(list.back(), "b");
  std::string joined;
  for (const std::string& id : list) joined += id;
  EXPECT_EQ(joined, "ab");
  EXPECT_EQ(list.erase_if([](const std::string&) { return false; }), 0u);  // nothing removed
  EXPECT_EQ(list.revision(), r);

  IdList copy = list;
  EXPECT_EQ(copy.revision(), r);
  copy.push_back("c");
  EXPECT_EQ(list.revision(), r);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));

  // A list moved from is empty and no longer claims the moved ids' revision.
  IdList taken = std::move(list);
  EXPECT_EQ(taken.revision(), r);
  EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_NE(list.revision(), r);
}

}  // namespace
}  // namespace wd::ink_slate
