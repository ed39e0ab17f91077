/*
 * Checks the visual query builder in two parts: turning cards and joins into one SELECT statement,
 * and editing the canvas state behind it. The SQL tests build cards and joins directly and compare
 * the full text or the part from FROM on. The edit tests follow one BuilderState through a
 * sequence of calls, so later expectations depend on the ids, pick and positions left by earlier
 * ones. A source has to be adopted first, which sets the pick that add_picked_card then uses.
 */
#include "workspace/query_builder.hpp"

#include <gtest/gtest.h>

namespace wd::workspace {
namespace {

constexpr auto kEn = AppLocale::En;

// A quote inside the name is doubled, so it cannot end the identifier early.
std::string dq(std::string_view s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}
// Only the closing bracket is doubled, since an opening one does not end a bracketed name.
std::string brackets(std::string_view s) {
  std::string out = "[";
  for (char c : s) out += c == ']' ? std::string("]]") : std::string(1, c);
  return out + "]";
}

BuilderCard card(std::uint64_t id, std::string name, std::vector<std::pair<std::string, bool>> cols) {
  BuilderCard c;
  c.id = id;
  c.name = std::move(name);
  for (auto& [n, sel] : cols) c.columns.push_back({n, sel});
  return c;
}
// The bool in a PortKey marks an out-port. A join runs from an out-port to an in-port, hence true
// on the first side and false on the second.
BuilderJoin join(std::uint64_t from_card, std::string from_col, std::uint64_t to_card, std::string to_col) {
  return BuilderJoin{PortKey{std::move(from_col), from_card, true}, PortKey{std::move(to_col), to_card, false}};
}

// Folds a failure into the returned text behind the prefix error:, so that both outcomes can be
// compared as plain strings.
std::string sql(const std::vector<BuilderCard>& cards, const std::vector<BuilderJoin>& joins,
                const QuoteIdent& q = dq) {
  auto r = builder_to_sql(cards, joins, q, kEn);
  return r ? *r : "error: " + r.error();
}

TEST(BuilderSql, JoinThenCrossJoinWithServerQuoting) {
  std::vector<BuilderCard> cards = {card(1, "orders", {{"id", true}, {"customer_id", false}, {"total", true}}),
                                    card(2, "customers", {{"id", false}, {"name", true}}),
                                    card(3, "notes", {{"body", false}})};
  // A field need not be checked to serve in a join: customer_id is missing from the SELECT list
  // but used in ON. The notes card has no checked field and no join, yet it still enters the
  // statement through CROSS JOIN.
  EXPECT_EQ(sql(cards, {join(1, "customer_id", 2, "id")}, brackets),
            "SELECT\n  [orders].[id],\n  [orders].[total],\n  [customers].[name]\nFROM [orders]\n"
            "INNER JOIN [customers] ON [orders].[customer_id] = [customers].[id]\nCROSS JOIN [notes];");
}

TEST(BuilderSql, Failures) {
  EXPECT_EQ(sql({}, {}), "error: Add a table to the canvas.");
  EXPECT_EQ(sql({card(1, "t", {{"a", false}, {"b", false}})}, {}), "error: Check at least one field.");
}

TEST(BuilderSql, RepeatedNamesGetAliases) {
  // The second t becomes t_2. That takes the real name of the third card, which becomes t_2_2 in
  // turn. The SELECT list and the ON conditions must use these aliases, or they would refer to the
  // wrong table.
  std::vector<BuilderCard> cards = {card(1, "t", {{"a", true}}), card(2, "t", {{"a", true}}),
                                    card(3, "t_2", {{"a", true}})};
  EXPECT_EQ(sql(cards, {join(1, "a", 2, "a"), join(2, "a", 3, "a")}),
            "SELECT\n  \"t\".\"a\",\n  \"t_2\".\"a\",\n  \"t_2_2\".\"a\"\nFROM \"t\"\n"
            "INNER JOIN \"t\" AS \"t_2\" ON \"t\".\"a\" = \"t_2\".\"a\"\n"
            "INNER JOIN \"t_2\" AS \"t_2_2\" ON \"t_2\".\"a\" = \"t_2_2\".\"a\";");
}

TEST(BuilderSql, JoinOrdersAndPasses) {
  const auto a = card(1, "A", {{"id", true}});
  const auto b = card(2, "B", {{"a_id", false}, {"id", false}});
  const auto c = card(3, "C", {{"b_id", false}});
  struct Case {
    const char* what;
    std::vector<BuilderCard> cards;
    std::vector<BuilderJoin> joins;
    std::string from;
  };
  // The first card opens FROM. Cards joined to one already placed come next, so C precedes B when
  // only C joins A. When no remaining card joins, the next one is crossed in, and joins to it
  // count from then on. Each ON condition names the placed card on its left side, whichever way
  // the join was drawn. A join that names an unknown card, such as 9, is ignored.
  const Case cases[] = {
      // The join points from the unplaced card to the placed one: the placed card still comes first.
      {"reverse join", {a, b}, {join(2, "a_id", 1, "id")}, "FROM \"A\"\nINNER JOIN \"B\" ON \"A\".\"id\" = \"B\".\"a_id\""},
      {"chain in one pass", {a, b, c}, {join(2, "a_id", 1, "id"), join(3, "b_id", 2, "id")},
       "FROM \"A\"\nINNER JOIN \"B\" ON \"A\".\"id\" = \"B\".\"a_id\"\nINNER JOIN \"C\" ON \"B\".\"id\" = \"C\".\"b_id\""},
      {"two conditions", {a, b}, {join(1, "id", 2, "a_id"), join(1, "id", 2, "id")},
       "FROM \"A\"\nINNER JOIN \"B\" ON \"A\".\"id\" = \"B\".\"a_id\" AND \"A\".\"id\" = \"B\".\"id\""},
      // Only B and C are joined: B is crossed in, and C then joins B with its ON kept.
      {"cross then join", {a, b, c}, {join(3, "b_id", 2, "id")},
       "FROM \"A\"\nCROSS JOIN \"B\"\nINNER JOIN \"C\" ON \"B\".\"id\" = \"C\".\"b_id\""},
      // C joins A but B does not: C is found on the second pass of the same loop.
      {"later card first", {a, b, c}, {join(3, "b_id", 1, "id")},
       "FROM \"A\"\nINNER JOIN \"C\" ON \"A\".\"id\" = \"C\".\"b_id\"\nCROSS JOIN \"B\""},
      {"stale join skipped", {a, b}, {join(9, "x", 2, "id")}, "FROM \"A\"\nCROSS JOIN \"B\""},
      {"self join never written", {a, b}, {join(2, "id", 2, "a_id")}, "FROM \"A\"\nCROSS JOIN \"B\""},
  };
  for (const Case& k : cases) {
    const std::string out = sql(k.cards, k.joins);
    const auto at = out.find("FROM");
    // Stops here when there is no FROM, because substr would throw on npos.
    ASSERT_NE(at, std::string::npos) << k.what << ": " << out;
    EXPECT_EQ(out.substr(at), k.from + ";") << k.what;
  }
}

TEST(BuilderSql, QuotesInsideNames) {
  EXPECT_EQ(sql({card(1, "we\"ird", {{"c\"ol", true}})}, {}), "SELECT\n  \"we\"\"ird\".\"c\"\"ol\"\nFROM \"we\"\"ird\";");
}

BuilderSource source(std::string key, std::vector<SourceTable> tables) { return BuilderSource{std::move(key), std::move(tables)}; }

TEST(BuilderEdits, AddPlacesCardsAndMovesThePicker) {
  BuilderState s;
  const auto src = source("db|a", {{"a", {"x", "y"}}, {"b", {"z"}}, {"empty", {}}});
  // With no preferred table given, the pick falls on the first table of the source.
  adopt_source(s, src, std::nullopt);
  EXPECT_EQ(s.pick, "a");
  EXPECT_EQ(add_picked_card(s, src, nullptr, kEn, "TableForge Builder"), "TableForge Builder: added `a`.");
  EXPECT_EQ(s.pick, "b");
  EXPECT_EQ(add_picked_card(s, src, nullptr, kEn, "T"), "T: added `b`.");
  ASSERT_EQ(s.cards.size(), 2u);
  // Cards are placed from left to right in steps of 276: the second at 300, the third at 576.
  EXPECT_EQ(s.cards[1].pos[0], 300.0f);
  EXPECT_EQ(s.cards[1].id, 2u);
  EXPECT_EQ(s.focused, 2u);
  // The columns of a new card start out checked.
  EXPECT_TRUE(s.cards[0].columns[1].selected);
  // No columns and no loader: nothing added, the pick stays.
  EXPECT_EQ(s.pick, "empty");
  EXPECT_EQ(add_picked_card(s, src, nullptr, kEn, "T"), "T: Table `empty` has no columns.");
  EXPECT_EQ(s.pick, "empty");
  // A loader supplies the columns.
  int asked = 0;
  auto loader = [&](const std::string& name) {
    ++asked;
    return std::vector<std::string>{name + "_id"};
  };
  EXPECT_EQ(add_picked_card(s, src, loader, kEn, "T"), "T: added `empty`.");
  // The loader ran once, for the table whose column list was empty.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(s.cards[2].columns[0].name, "empty_id");
  EXPECT_EQ(s.cards[2].pos[0], 576.0f);
  EXPECT_EQ(picker_label(s, src.tables, kEn), "All tables added");
  EXPECT_EQ(add_picked_card(s, src, loader, kEn, "T"), "T: Select a table first.");
  // Removing the first card: the next one lands after the two that remain, with a new id.
  remove_card(s, 1);
  ensure_pick(s, src.tables);
  // Removing its card makes table a available again, and ensure_pick chooses it.
  EXPECT_EQ(s.pick, "a");
  add_picked_card(s, src, nullptr, kEn, "T");
  // The position follows from the cards present and the id from those ever added: two cards
  // remain, which gives 576, while ids 1 to 3 are spent, which gives 4.
  EXPECT_EQ(s.cards.back().pos[0], 576.0f);
  EXPECT_EQ(s.cards.back().id, 4u);
}

TEST(BuilderEdits, SourceChangeClearAndJoins) {
  BuilderState s;
  auto src = source("k1", {{"a", {"x"}}, {"b", {"x"}}});
  // The preferred table b wins over the first one, so b becomes card 1 and a becomes card 2.
  adopt_source(s, src, std::string("b"));
  EXPECT_EQ(s.pick, "b");
  add_picked_card(s, src, nullptr, kEn, "T");
  add_picked_card(s, src, nullptr, kEn, "T");
  EXPECT_TRUE(add_join(s, {"x", 1, true}, {"x", 2, false}));
  EXPECT_FALSE(add_join(s, {"x", 1, true}, {"x", 2, false}));  // equal join
  EXPECT_FALSE(add_join(s, {"x", 1, true}, {"x", 1, false}));  // same card
  EXPECT_FALSE(add_join(s, {"x", 1, true}, {"x", 2, true}));   // onto an out-port
  // A connection still being drawn from card 2 must go with that card, just like its finished
  // join. Otherwise it would start from a port that no longer exists.
  s.connecting = PortKey{"x", 2, true};
  s.zoom = 2.0f;
  remove_card(s, 2);
  EXPECT_TRUE(s.joins.empty());
  EXPECT_FALSE(s.connecting);
  // Clear keeps the id counter, the pick and the toggle.
  s.show_sql = false;
  clear_canvas(s);
  EXPECT_TRUE(s.cards.empty());
  EXPECT_EQ(s.zoom, 1.0f);
  ensure_pick(s, src.tables);  // every frame does this before the toolbar
  add_picked_card(s, src, nullptr, kEn, "T");
  // Ids 1 and 2 were used before the clear, so the counter goes on with 3.
  EXPECT_EQ(s.cards.back().id, 3u);
  // Same key: cards stay even when the source loses their table.
  adopt_source(s, source("k1", {}), std::nullopt);
  EXPECT_EQ(s.cards.size(), 1u);
  // An empty source has its own label, distinct from the one for a source whose tables are all on
  // the canvas.
  EXPECT_EQ(picker_label(s, {}, kEn), "No tables");
  // Another key: a fresh state whose SQL toggle is kept.
  adopt_source(s, source("k2", {{"z", {"q"}}}), std::nullopt);
  EXPECT_TRUE(s.cards.empty());
  // Unlike a clear, a new source key starts the id counter again at 1.
  EXPECT_EQ(s.next_id, 1u);
  EXPECT_EQ(s.pick, "z");
  EXPECT_FALSE(s.show_sql);
}

TEST(BuilderEdits, PickRules) {
  BuilderState s;
  s.pick = "gone";
  ensure_pick(s, {{"a", {}}});
  EXPECT_EQ(s.pick, "gone");  // not on the canvas: kept
  s.cards.push_back(card(1, "a", {{"x", true}}));
  s.pick = "a";
  ensure_pick(s, {{"a", {}}});
  // The only table is already on the canvas, so there is nothing left to pick.
  EXPECT_EQ(s.pick, "");
  BuilderCard c = card(1, "t", {{"a", true}, {"b", false}});
  // Mode 2 swaps the two flags here. Mode 1 below leaves no field checked, which the SQL step then
  // refuses.
  set_card_columns(c, 2);
  EXPECT_FALSE(c.columns[0].selected);
  EXPECT_TRUE(c.columns[1].selected);
  set_card_columns(c, 1);
  EXPECT_EQ(sql({c}, {}), "error: Check at least one field.");
}

}  // namespace
}  // namespace wd::workspace
