#include "paper_turn/list_items.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace wd::paper_turn {
namespace {

TEST(PaperTurnListItems, FolderIdsInSeconds) {
  FolderItem f = new_paper_folder("Docs");
  EXPECT_TRUE(std::regex_match(f.id, std::regex("folder_[0-9]{10}")));
  EXPECT_TRUE(f.path.empty());
  f.path = "/docs";
  FolderItem d = duplicate_paper_folder(f, "Docs copy");
  EXPECT_EQ(d.path, "/docs");
  EXPECT_EQ(d.name, "Docs copy");
}

}  // namespace
}  // namespace wd::paper_turn
