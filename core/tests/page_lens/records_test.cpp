// The strict readers of the side files and of the capture script's hook bodies, and the hook
// handlers that turn those bodies into capture rows.
#include <gtest/gtest.h>

#include <functional>

#include <string>

#include "page_lens/capture_hooks.hpp"
#include "page_lens/records.hpp"

namespace wd::page_lens {
namespace {

std::string nested(int levels, std::string_view inner) {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(SideFiles, RoundTripKeepsEveryFieldInOrder) {
  DomNode kid{2, "p", {{"class", "a\"b"}}, "hi", {}, "#x", {{"color", "red"}}, "<p>"};
  DomSnap snap{"https://a.test/", "https://a.test", DomNode{1, "html", {}, "", {kid}, "", {}, ""}};
  auto back = read_dom_snap(write_dom_snap(snap));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, snap);

  std::vector<StorageItem> items{{1, StorageKind::Cookie, "https://a.test", "k", "v", true},
                                 {2, StorageKind::Session, "https://a.test", "s", "\n\x01", false}};
  auto items_back = read_storage_items(write_storage_items(items));
  ASSERT_TRUE(items_back);
  EXPECT_EQ(*items_back, items);

  std::vector<DynamicNode> dyn{{7, "div", {}, "t", "#a", "h", "2024-05-01T08:09:10.000Z", "<div>", 3, true, {}}};
  auto dyn_back = read_dynamic_nodes(write_dynamic_nodes(dyn));
  ASSERT_TRUE(dyn_back);
  EXPECT_EQ(*dyn_back, dyn);

  EXPECT_EQ(write_dom_snap(DomSnap{}), R"({"href":"","origin":"","root":null})");
  EXPECT_EQ(write_dom_snap(DomSnap{"", "", DomNode{1, "a", {}, "", {}, "", {}, ""}}),
            R"({"href":"","origin":"","root":{"id":1,"tag":"a","attrs":[],"text":"","kids":[],"sel":"","css":[],"html":""}})");
}

TEST(SideFiles, StrictReadingTable) {
  struct Case {
    const char* text;
    bool reads;
  } dom_cases[] = {
      {R"({})", true},
      {R"({"root":{"id":1,"tag":"a"}})", true},
      {R"({"root":{"id":1,"tag":"a","x":{"deep":[1,{"y":null}]}}})", true},  // unknown key skipped
      {R"({"root":{"tag":"a"}})", false},                                   // no id
      {R"({"root":{"id":1}})", false},                                      // no tag
      {R"({"root":{"id":1,"tag":"a","text":null}})", false},
      {R"({"root":{"id":1,"tag":"a","kids":null}})", false},
      {R"({"root":{"id":-1,"tag":"a"}})", false},
      {R"({"root":{"id":1.5,"tag":"a"}})", false},
      {R"({"root":{"id":1,"tag":"a","attrs":[["x"]]}})", false},            // pair of one
      {R"({"root":{"id":1,"tag":"a","attrs":[["x","y","z"]]}})", false},    // pair of three
      {R"({"href":"a","href":"b"})", false},                                // key twice
      {R"({} x)", false},
      {"{\"href\":\"\xff\"}", false},  // not UTF-8
  };
  for (const auto& c : dom_cases) EXPECT_EQ(static_cast<bool>(read_dom_snap(c.text)), c.reads) << c.text;

  EXPECT_TRUE(read_storage_items("[]"));
  EXPECT_FALSE(read_storage_items(R"([{"id":1,"kind":"Cookie","origin":"o","key":"k","value":"v"}])"));
  EXPECT_FALSE(read_storage_items(R"([{"id":1,"kind":"cookie","origin":"o","key":"k"}])"));  // no value
  auto no_flag = read_storage_items(R"([{"id":1,"kind":"local","origin":"o","key":"k","value":"v"}])");
  ASSERT_TRUE(no_flag);
  EXPECT_FALSE((*no_flag)[0].http_only);
  auto dyn = read_dynamic_nodes(R"([{"id":1,"tag":"b"}])");
  ASSERT_TRUE(dyn);
  EXPECT_EQ((*dyn)[0].watch, 0u);
  EXPECT_FALSE((*dyn)[0].gone);

  // 127 levels read, a 128th does not.
  EXPECT_TRUE(read_dom_snap("{\"x\":" + nested(126, "") + "}"));
  EXPECT_FALSE(read_dom_snap("{\"x\":" + nested(127, "") + "}"));
}

TEST(HookBodies, ReadingDisciplineTable) {
  struct Case {
    const char* body;
    bool reads;
  } dom[] = {
      {"{}", true},
      {R"({"origin":"o","href":"h","tree":{"tag":"html"},"t":123})", true},  // the script's extra t
      {R"({"href":"a","href":"b"})", false},
      {R"({"Href":"a"})", true},
      {R"({"origin":null})", false},
      {R"({"href":null,"tree":null})", true},
      {R"({"tree":{"i":-1}})", false},
      {R"({"tree":{"i":1.5}})", false},
      {R"({"tree":{"i":1e3}})", false},
      {R"({"tree":{"i":"7"}})", false},
      {R"({"tree":{"i":18446744073709551615}})", true},
      {R"(["",null,null])", true},
      {R"([""])", false},  // must reach href and tree
      {R"(["",null,null,1])", false},
      {R"({} {})", false},
      {R"({"origin":"\ud800"})", false},  // unpaired surrogate
      {R"({"origin":"\ud83d\ude00"})", true},
      {R"({"origin":"abc)", false},       // cut at the cap
  };
  for (const auto& c : dom) EXPECT_EQ(static_cast<bool>(de_dom_ping(c.body)), c.reads) << c.body;

  auto none = de_dom_ping(R"({"Href":"a"})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->href);

  EXPECT_FALSE(de_storage_ping(R"({"local":[{"k":"a","v":null}]})"));
  EXPECT_FALSE(de_dynamic_ping(R"({"t":1.7e12})"));
  auto dyn = de_dynamic_ping(R"({"t":null})");
  ASSERT_TRUE(dyn);
  EXPECT_FALSE(dyn->t);
  auto off = de_pick_ping(R"({"off":true,"t":5})");
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->off);
  EXPECT_FALSE(off->pick);

  EXPECT_FALSE(read_console_ping(R"({"t":1.5})"));
  EXPECT_FALSE(read_console_ping(R"({"level":3})"));
  auto empty = read_console_ping("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ConsolePing{});

  // A tree whose arrays and objects open a 128th level fails; one level less reads. Each element
  // below the root adds two levels ({"k":[ ... ]}).
  auto tree = [](int generations, std::string_view inner) {
    std::string s = R"({"tree":)";
    for (int i = 0; i < generations; ++i) s += R"({"k":[)";
    s += inner;
    for (int i = 0; i < generations; ++i) s += "]}";
    return s + "}";
  };
  EXPECT_TRUE(de_dom_ping(tree(62, R"({"k":[]})")));  // 1 + 2*62 + 2 = 127 levels
  EXPECT_FALSE(de_dom_ping(tree(63, "{}")));          // 1 + 2*63 + 1 = 128 levels
}

TEST(HookHandlers, ConsoleStorageElementsDynamicPick) {
  CaptureStores st;
  handle_console_post(st, R"(  {"level":"","msg":"hi","t":0}  )");
  handle_console_post(st, R"({"level":"error","msg":"hook post failed"})");
  handle_console_post(st, "not json");
  handle_console_post(st, "{\"msg\":\"\xff\"}");
  ASSERT_EQ(st.console.size(), 2u);
  EXPECT_EQ(st.console[0].level, "log");
  EXPECT_EQ(st.console[0].time, "1970-01-01T00:00:00.000Z");
  EXPECT_FALSE(st.console[0].hook);
  EXPECT_TRUE(st.console[1].hook);

  // Set-Cookie rows are http-only and survive the page's own report; page storage is replaced.
  record_set_cookies(st, "https://a.test:443/x", {{"Set-Cookie", "sid=1; HttpOnly"}, {"set-cookie", "bad"}});
  handle_storage_post(st, R"({"href":"https://a.test/p","cookies":"sid=2; theme=dark","local":[{"k":"a","v":"1"},{"k":"","v":"x"}]})");
  handle_storage_post(st, R"({"href":"https://a.test/p","cookies":"","local":[{"k":"b","v":"2"}]})");
  std::vector<std::string> keys;
  for (const auto& r : st.storage) {
    EXPECT_EQ(r.origin, "https://a.test");
    keys.push_back(std::string(storage_kind_name(r.kind)) + ":" + r.key + "=" + r.value + (r.http_only ? "!" : ""));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"cookie:sid=2!", "local:b=2"}));

  // A smaller snapshot of the same page does not replace a larger one.
  handle_elements_post(st, R"({"href":"h","tree":{"tag":"HTML","k":[{"tag":"body"}]}})");
  handle_elements_post(st, R"({"href":"h","tree":{"tag":"html"}})");
  handle_elements_post(st, R"({"href":"h"})");
  ASSERT_TRUE(st.elements.root);
  EXPECT_EQ(st.elements.root->tag, "html");
  EXPECT_EQ(dom_node_count(*st.elements.root), 2u);
  EXPECT_EQ(st.elements.root->kids[0].id, 2u);

  handle_dynamic_post(st, R"({"href":null,"added":[{"tag":"DIV","i":4},{"tag":""}],"gone":[],"t":null})");
  handle_dynamic_post(st, R"({"href":null,"added":[{"tag":"span","i":4}],"gone":[],"t":null})");
  handle_dynamic_post(st, R"({"href":null,"added":[],"gone":[4,0,99],"t":null})");
  ASSERT_EQ(st.dynamic.size(), 2u);
  EXPECT_FALSE(st.dynamic[0].gone);
  EXPECT_TRUE(st.dynamic[1].gone);  // the newest entry with that number

  handle_pick_post(st, R"({"pick":"#a","tag":"DIV","x":"t"})");
  ASSERT_TRUE(st.picked);
  EXPECT_EQ(st.picked->tag, "div");
  handle_pick_post(st, R"({"off":true})");
  EXPECT_TRUE(st.pick_off.load());
}

// The window hears of what the capture records, and of a pick only when it changes: a capture
// at rest asks for no frames.
TEST(HookHandlers, ChangesWakeTheWindowAndARepeatedPickDoesNot) {
  CaptureStores st;
  int told = 0;
  st.on_change = [&] { ++told; };
  struct Step {
    std::function<void()> act;
    int wakes;
  };
  const Step steps[] = {
      {[&] { push_traffic_row(st, TrafficRow{}); }, 1},
      {[&] { handle_console_post(st, R"({"level":"log","msg":"hi"})"); }, 1},
      {[&] { handle_console_post(st, "not json"); }, 0},
      {[&] { handle_storage_post(st, R"({"href":"https://a.test/p","cookies":"","local":[]})"); }, 1},
      {[&] { handle_dynamic_post(st, R"({"href":null,"added":[{"tag":"DIV","i":4}],"gone":[],"t":null})"); }, 1},
      {[&] { handle_pick_post(st, R"({"pick":"#a","tag":"DIV","x":"t"})"); }, 1},
      {[&] { handle_pick_post(st, R"({"pick":"#a","tag":"DIV","x":"t"})"); }, 0},
      {[&] { st.picked.reset(); handle_pick_post(st, R"({"pick":"#a","tag":"DIV","x":"t"})"); }, 0},
      {[&] { handle_pick_post(st, R"({"pick":"#b","tag":"P","x":"u"})"); }, 1},
      {[&] { handle_pick_post(st, R"({"off":true})"); }, 1},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const int before = told;
    steps[i].act();
    EXPECT_EQ(told - before, steps[i].wakes) << "step " << i;
  }
}

TEST(HookHandlers, RowCapsKeepTheNewest) {
  CaptureStores st;
  for (int i = 0; i < 5001; ++i) {
    TrafficRow r;
    r.id = st.row_counter.fetch_add(1);
    push_traffic_row(st, std::move(r));
  }
  ASSERT_EQ(st.rows.size(), 5000u);
  EXPECT_EQ(st.rows.front().id, 2u);
  EXPECT_EQ(st.rows.back().id, 5001u);
}

TEST(ElementHelpers, LabelsAndOpeningTags) {
  EXPECT_EQ(node_label("div", {{"ID", "main"}, {"class", " a  b c d"}}), "div#main.a.b.c");
  EXPECT_EQ(node_label("p", {{"id", ""}}), "p");
  EXPECT_EQ(opening_tag_text("a", {{"href", "x\"y"}}), "<a href=\"x\"y\">");
  EXPECT_EQ(format_rfc3339_ms(1714550950123), "2024-05-01T08:09:10.123Z");
  EXPECT_FALSE(format_rfc3339_ms(INT64_MAX));
}

}  // namespace
}  // namespace wd::page_lens
