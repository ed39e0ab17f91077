/*
 * Checks the helpers that lists share: naming a copy, keeping the selection on an item that
 * exists, resetting the view state when its key changes, and forming ids from a time. The id forms
 * are tested with fixed times, so their digits can be compared exactly.
 */
#include "lists/identity.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "lists/ids.hpp"
#include "lists/list_state.hpp"

namespace wd::lists {
namespace {

struct Item {
  std::string id;
  std::string name;
};

// Ids follow position, id0, id1 and so on; the selection cases below rely on the first item being
// id0.
std::vector<Item> named(std::initializer_list<const char*> names) {
  std::vector<Item> items;
  int n = 0;
  for (const char* name : names) items.push_back({"id" + std::to_string(n++), name});
  return items;
}

TEST(UniqueItemName, CopyNames) {
  struct Case {
    const char* base;
    std::vector<Item> items;
    std::string expected;
  };
  // The trimmed base gets " copy", then " copy 2", " copy 3" and so on until a name is free. With
  // "Report copy" and "Report copy 2" taken, the result is "Report copy 3". A base that already
  // ends in " copy" is not shortened first.
  const Case cases[] = {
      {"Report", named({"Report"}), "Report copy"},
      {"Report", named({"Report", "Report copy 2"}), "Report copy"},  // a gap above is not filled
      {"Report", named({"Report copy"}), "Report copy 2"},
      {"Report", named({"Report copy", "Report copy 2"}), "Report copy 3"},
      {"Report", named({"report copy"}), "Report copy"},        // case matters
      {"Report", named({" Report copy"}), "Report copy"},       // names are not trimmed
      {"  Report \t", named({}), "Report copy"},                // the base is
      {"Report copy", named({"Report copy"}), "Report copy copy"},
      {"", named({}), " copy"},
      {" \u3000", named({" copy"}), " copy 2"},                // Unicode blanks trim too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unique_item_name(c.base, c.items), c.expected) << "base '" << c.base << "'";
  }
}

TEST(UniqueItemName, FallsBackToSecondsWhenEveryNumberIsTaken) {
  std::vector<Item> items = named({"A copy"});
  // Together with "A copy" this takes each numbered name up to 9999, which forces the fallback to
  // Unix seconds.
  for (int n = 2; n <= 9999; ++n) items.push_back({"x", "A copy " + std::to_string(n)});
  std::string name = unique_item_name("A", items);
  std::uint64_t secs = std::stoull(name.substr(std::string("A copy ").size()));
  EXPECT_TRUE(name.starts_with("A copy "));
  // The clock is read once inside the call and again here, hence the few seconds of tolerance.
  EXPECT_NEAR(static_cast<double>(secs), static_cast<double>(unix_now_secs()), 5.0);
}

TEST(UniqueItemName, ReadsTheNameThroughAnAccessor) {
  struct Chat {
    std::string id, title;
  };
  std::vector<Chat> chats{{"c1", "Plan"}, {"c2", "Plan copy"}};
  // This type has a `title` and no `name`, so the caller must say where the name is.
  EXPECT_EQ(unique_item_name("Plan", chats, [](const Chat& c) -> const std::string& { return c.title; }),
            "Plan copy 2");
}

TEST(EnsureSelectedId, KeepsTheSelectionOnAnExistingItem) {
  struct Case {
    std::vector<Item> items;
    std::optional<std::string> selected;
    std::optional<std::string> expected;
    bool changed;
  };
  // A selection that matches no item falls back to the first one, or to none when the list is
  // empty. The flag reports whether the value changed, so none on an empty list gives false.
  const Case cases[] = {
      {{}, "id0", std::nullopt, true},
      {{}, std::nullopt, std::nullopt, false},
      {named({"a", "b"}), std::nullopt, "id0", true},
      {named({"a", "b", "c"}), "id2", "id2", false},
      {named({"a", "b"}), "ID1", "id0", true},  // ids compare byte for byte
      {named({"a", "b"}), "gone", "id0", true},
  };
  for (const Case& c : cases) {
    // The function edits the selection in place, and the case itself is const.
    std::optional<std::string> sel = c.selected;
    EXPECT_EQ(ensure_selected_id(c.items, sel), c.changed);
    EXPECT_EQ(sel, c.expected);
  }
}

TEST(BindNamedListState, ANewKeyStartsAfresh) {
  NamedListState s;
  bind_named_list_state(s, std::nullopt);
  s.filter = "abc";
  bind_named_list_state(s, std::nullopt);  // none to none keeps it
  EXPECT_EQ(s.filter, "abc");

  bind_named_list_state(s, "layer_1");
  EXPECT_EQ(s.filter, "");
  s.filter = "abc";
  s.new_open = true;
  s.edit_index = 2;
  s.drag.dragging = 1;
  s.clicked_id = "x";
  bind_named_list_state(s, "layer_1");  // same key keeps everything
  EXPECT_EQ(s.filter, "abc");
  EXPECT_TRUE(s.new_open);

  bind_named_list_state(s, "layer_2");
  // Comparing with a fresh state that has only the key set shows that the filter, the open flag,
  // the edit index, the drag and the clicked id were all reset.
  NamedListState fresh;
  fresh.bound_key = "layer_2";
  EXPECT_EQ(s, fresh);

  s.filter = "q";
  bind_named_list_state(s, std::nullopt);  // a key to none clears too
  EXPECT_EQ(s, NamedListState{});
}

TEST(ItemIds, Forms) {
  using namespace std::chrono;
  // The clock's tick may be coarser than a nanosecond, and such a conversion needs an explicit
  // cast.
  Clock::time_point t{duration_cast<Clock::duration>(seconds(1700000000) + nanoseconds(123456789))};
  EXPECT_EQ(kind_id_at("conn", t), "conn_1700000000123456789");
  EXPECT_EQ(seconds_id_at("folder", t), "folder_1700000000");
  EXPECT_EQ(yard_id_at(t, 7), "yd-1700000000-7");
  // Milliseconds 1700000000123 and nanoseconds-within-second 123456789, both hexadecimal.
  EXPECT_EQ(hex_id_at(t), "18bcfe5687b" "75bcd15");
  // Times before the epoch count as zero; the hexadecimal form joins two zero parts, hence "00".
  Clock::time_point before{duration_cast<Clock::duration>(seconds(-5))};
  EXPECT_EQ(kind_id_at("chat", before), "chat_0");
  EXPECT_EQ(hex_id_at(before), "00");
  // A present-day nanosecond count has 19 digits: 1700000000 seconds is 1700000000000000000.
  EXPECT_TRUE(std::regex_match(kind_id("query"), std::regex("query_[1-9][0-9]{18,}")));
}

}  // namespace
}  // namespace wd::lists
