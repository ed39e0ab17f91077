// The query builder panel driven headless with a host of two tables: Add puts cards on the
// canvas, a drag from one card's out-port to another's in-port makes a join, Run hands the host
// the SELECT, a card's close button drops it with its join, and Clear empties the canvas.
#include "panels/workspace/query_builder.hpp"

#include <gtest/gtest.h>

#include "i18n.hpp"
#include "support/gui_harness.hpp"

namespace wd::panels {
namespace {

struct BuilderFixture {
  test::GuiHarness h{ImVec2(1280, 800)};
  std::string status;
  std::vector<std::string> ran;
  std::vector<std::string> loaded;
  test::Body body = [this] {
    BuilderHost host;
    host.host_id = "test_builder";
    host.title = "Test Builder";
    host.source = {"db|file", {{"orders", {"oid", "cust_id"}}, {"customers", {"cid", "cname"}}, {"lazy", {}}}};
    host.quote = [](std::string_view n) { return "\"" + std::string(n) + "\""; };
    host.column_loader = [this](const std::string& t) {
      loaded.push_back(t);
      return std::vector<std::string>{"lz"};
    };
    host.run = [this](const std::string& sql, std::string& st) {
      ran.push_back(sql);
      st = "ran";
    };
    show_builder(status, std::move(host));
  };
  BuilderFixture() {
    set_current_lang(h.context(), AppLocale::En);
    h.frame(body);
  }
  void click_text(std::string_view text) {
    auto t = h.find_text(text);
    ASSERT_TRUE(t) << text;
    h.click(ImVec2(t->pos.x + 4, t->pos.y + t->size / 2), body);
  }
  // A column row's ports, from where its label was drawn (label at the card's left + 43).
  ImVec2 port(std::string_view column, bool out) {
    auto t = h.find_text(column);
    EXPECT_TRUE(t) << column;
    if (!t) return {};
    const float left = t->pos.x - 43;
    return ImVec2(out ? left + 210 : left + 10, t->pos.y + t->size / 2 + 1);
  }
};

TEST(QueryBuilderPanel, AddJoinRunRemoveAndClear) {
  BuilderFixture f;
  EXPECT_TRUE(f.h.find_text("orders"));  // the first table is picked
  EXPECT_TRUE(f.h.find_text("Pick a table, then Add. Drag a field's right (out) dot onto another field's left (in) dot."));
  f.click_text("Add");
  EXPECT_EQ(f.status, "Test Builder: added `orders`.");
  f.click_text("Add");
  EXPECT_EQ(f.status, "Test Builder: added `customers`.");
  auto& st = builder_state("test_builder");
  ASSERT_EQ(st.cards.size(), 2u);

  f.h.drag(f.port("cust_id", true), f.port("cid", false), f.body, 6);
  f.h.frame(f.body);
  ASSERT_EQ(st.joins.size(), 1u) << f.status;
  EXPECT_EQ(f.status, "Test Builder: join added.");
  EXPECT_EQ(st.joins[0].from, (workspace::PortKey{"cust_id", 1, true}));
  EXPECT_EQ(st.joins[0].to, (workspace::PortKey{"cid", 2, false}));
  // Dropping the same join again adds nothing.
  f.h.drag(f.port("cust_id", true), f.port("cid", false), f.body, 6);
  EXPECT_EQ(st.joins.size(), 1u);

  // Unticking a column leaves it out.
  f.click_text("cname");
  EXPECT_FALSE(st.cards[1].columns[1].selected);
  f.click_text("Run");
  ASSERT_EQ(f.ran.size(), 1u);
  EXPECT_EQ(f.ran[0],
            "SELECT\n  \"orders\".\"oid\",\n  \"orders\".\"cust_id\",\n  \"customers\".\"cid\"\nFROM \"orders\"\n"
            "INNER JOIN \"customers\" ON \"orders\".\"cust_id\" = \"customers\".\"cid\";");
  EXPECT_EQ(f.status, "ran");

  // A pan across the canvas leaves the join; a click on the wire's middle removes it.
  const ImVec2 a = f.port("cust_id", true), b = f.port("cid", false);
  const ImVec2 mid((a.x + b.x) / 2, (a.y + b.y) / 2);
  f.h.drag(ImVec2(mid.x, mid.y + 200), ImVec2(mid.x + 40, mid.y + 230), f.body);
  EXPECT_EQ(st.joins.size(), 1u);
  EXPECT_NE(st.pan[0], 0.0f);
  const ImVec2 a2 = f.port("cust_id", true), b2 = f.port("cid", false);
  f.h.click(ImVec2((a2.x + b2.x) / 2, (a2.y + b2.y) / 2), f.body);
  EXPECT_EQ(f.status, "Test Builder: join removed.");
  EXPECT_TRUE(st.joins.empty());
  f.h.drag(f.port("cust_id", true), f.port("cid", false), f.body, 6);
  ASSERT_EQ(st.joins.size(), 1u);

  // The last table has no listed columns: the loader supplies them.
  f.click_text("Add");
  EXPECT_EQ(f.loaded, std::vector<std::string>{"lazy"});
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("All tables added"));

  // Closing the customers card removes its join.
  const ImVec2 cid_in = f.port("cid", false);
  f.h.click(ImVec2(cid_in.x - 10 + 206, cid_in.y - (36 + 12) + 15), f.body);
  EXPECT_EQ(f.status, "Test Builder: table removed.");
  EXPECT_EQ(st.cards.size(), 2u);
  EXPECT_TRUE(st.joins.empty());

  f.click_text("Clear");
  EXPECT_EQ(f.status, "Test Builder: canvas cleared.");
  EXPECT_TRUE(st.cards.empty());
  f.click_text("Run");
  EXPECT_EQ(f.status, "Test Builder: Add a table to the canvas.");
  EXPECT_EQ(f.ran.size(), 1u);
}

TEST(QueryBuilderPanel, SqlToggleAndWheelZoom) {
  BuilderFixture f;
  f.click_text("Add");
  EXPECT_TRUE(f.h.find_text("\"orders\""));
  f.click_text("SQL");
  f.h.frame(f.body);
  EXPECT_FALSE(f.h.find_text("\"orders\""));
  auto& st = builder_state("test_builder");
  EXPECT_FALSE(st.show_sql);
  // The wheel over the canvas zooms about the pointer, within 0.4 .. 2.4.
  auto label = f.h.find_text("100%");
  ASSERT_TRUE(label);
  const float left = label->pos.x - 8;  // the zoom label sits 8 right of the canvas's left side
  const ImVec2 at = f.port("oid", false);
  const float canvas_x = (at.x - left - st.pan[0]) / st.zoom;
  f.h.move_mouse(at);
  for (int i = 0; i < 40; ++i) {
    f.h.io().MouseWheel = 1;
    f.h.frame(f.body);
  }
  EXPECT_FLOAT_EQ(st.zoom, 2.4f);
  EXPECT_TRUE(f.h.find_text("240%"));
  // The canvas point under the pointer stayed under it.
  EXPECT_NEAR((at.x - left - st.pan[0]) / st.zoom, canvas_x, 0.01f);

  // The picker's list offers the tables not on the canvas; a click picks one.
  f.click_text("customers");
  f.h.frame(f.body);
  ASSERT_TRUE(f.h.find_text("lazy"));  // listed only while the list is open
  f.click_text("lazy");
  EXPECT_EQ(st.pick, "lazy");
}

}  // namespace
}  // namespace wd::panels
