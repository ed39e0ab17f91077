/*
 * Checks how module ids are looked up and how the rail's list is put together: repeats dropped, an
 * empty list replaced by the default, and the visible part limited. Each case is a plain function
 * call, with no shared state.
 */
#include "shell/modules.hpp"

#include <gtest/gtest.h>

namespace wd::shell {
namespace {

TEST(Modules, IdsAliasesAndNames) {
  for (int i = 0; i < kModuleCount; ++i) EXPECT_EQ(module_from_id(module_id(module_at(i))), module_at(i));
  // Matching is case-sensitive: Ink_Slate gives Unknown, though ink_slate is a real id.
  const std::pair<const char*, ActiveView> aliases[] = {
      {"agent", ActiveView::AgentDesk},   {"agentdesk_net", ActiveView::AgentDesk},
      {"database", ActiveView::SqlPier},  {"glass_pane", ActiveView::PageLens},
      {"reel_proxy", ActiveView::PageLens}, {"Ink_Slate", ActiveView::Unknown},
      {"", ActiveView::Unknown},          {"spool_rack", ActiveView::Unknown}};
  for (auto [id, m] : aliases) EXPECT_EQ(module_from_id(id), m) << id;
  EXPECT_EQ(module_display_name(ActiveView::SqlPier), "SqlPier");
  EXPECT_EQ(module_icon_codepoint(ActiveView::PaperTurn), 0xE15Eu);
}

TEST(Modules, RailListRules) {
  using A = ActiveView;
  // Repeats go even when they are not neighbours, and the first occurrence keeps its place.
  EXPECT_EQ(dedup_module_ids({A::SqlPier, A::SqlPier, A::FlowYard, A::SqlPier}),
            (ModuleList{A::SqlPier, A::FlowYard}));
  EXPECT_EQ(normalize_nav_modules({}), default_nav_modules());
  EXPECT_EQ(default_nav_modules(), (ModuleList{A::InkSlate, A::FlowYard, A::TableForge, A::SqlPier, A::ApiBench}));
  ModuleList many;
  for (int r = 0; r < 3; ++r)
    for (int i = kModuleCount - 1; i >= 0; --i) many.push_back(module_at(i));
  // The input holds each module three times.
  auto visible = visible_rail_modules(many);
  EXPECT_EQ(visible.size(), 9u);
  EXPECT_EQ(visible.front(), A::PaperTurn);
}

}  // namespace
}  // namespace wd::shell
