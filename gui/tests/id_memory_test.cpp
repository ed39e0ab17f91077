/*
 * Checks the two kinds of value IdMemory holds and how it is tied to a context. Temporary values
 * sit one per id together with their type, while persisted ones are text in a KeyValueStorage that
 * tracks unsaved changes. Ids come from make_id, and memory() gives each ImGui context a separate
 * IdMemory that goes away with it.
 */
#include "id_memory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "support/gui_harness.hpp"

namespace wd::mem {
namespace {

TEST(IdMemory, TemporaryValuesAreTypedPerId) {
  IdMemory m;
  const ImGuiID id = make_id("tab");
  EXPECT_EQ(m.find<int>(id), nullptr);
  EXPECT_EQ(m.get_or<int>(id, 7), 7);
  m.insert<int>(id, 3);
  EXPECT_EQ(m.get_or<int>(id, 7), 3);
  EXPECT_EQ(m.find<float>(id), nullptr);  // another type finds nothing
  m.insert<std::string>(id, "x");         // and storing it replaces the slot
  EXPECT_EQ(m.find<int>(id), nullptr);
  EXPECT_EQ(*m.find<std::string>(id), "x");
  m.remove(id);
  // One remove leaves nothing, because the string took over the int's slot instead of adding a
  // second.
  EXPECT_EQ(m.temp_count(), 0u);
}

TEST(IdMemory, GetOrInsertGivesAStableReferenceAndHoldsMoveOnlyValues) {
  IdMemory m;
  struct Drag {
    int source = -1;
    std::unique_ptr<int> payload;
  };
  Drag& drag = m.get_or_insert<Drag>(make_id("drag"));
  drag.source = 4;
  drag.payload = std::make_unique<int>(9);
  for (int i = 0; i < 100; ++i) m.insert<int>(static_cast<ImGuiID>(1000 + i), i);  // rehashes
  Drag& again = m.get_or_insert<Drag>(make_id("drag"));
  // The reference taken before the inserts must stay valid, so growth of the table may not move
  // the values.
  EXPECT_EQ(&again, &drag);
  EXPECT_EQ(again.source, 4);
  EXPECT_EQ(*again.payload, 9);
}

TEST(IdMemory, PersistedValuesLiveInTheStorage) {
  IdMemory m;
  const ImGuiID id = make_id("h_split_w", "workspace_left_rail");
  EXPECT_FALSE(m.persisted_f32(id));
  EXPECT_FALSE(m.storage().dirty());
  for (float value : {240.0f, 0.1f, -3.75e-8f, std::numeric_limits<float>::max()}) {
    m.set_persisted_f32(id, value);
    ASSERT_TRUE(m.persisted_f32(id));
    // Exact equality: the stored text needs enough digits to give back the same float, and the
    // largest one must not round up to infinity.
    EXPECT_EQ(*m.persisted_f32(id), value);
  }
  EXPECT_TRUE(m.storage().dirty());
  EXPECT_TRUE(m.storage().get(IdMemory::persisted_key(id)));

  m.set_persisted_text(id, "12px");  // not a number: none, not a partial read
  EXPECT_FALSE(m.persisted_f32(id));
  m.set_persisted_text(id, "");
  EXPECT_FALSE(m.persisted_f32(id));
}

TEST(KeyValueStorage, DirtyOnlyOnRealChanges) {
  KeyValueStorage s;
  // Loading a whole set counts as the saved state, so it leaves the flag clear.
  s.replace_all({{"app", "{}"}});
  EXPECT_FALSE(s.dirty());
  s.set("app", "{}");  // same value
  EXPECT_FALSE(s.dirty());
  s.set("app", "{\"locale\":\"en\"}");
  EXPECT_TRUE(s.dirty());
  // Clears the flag so that the next check sees only the effect of removing an absent key.
  s.mark_saved();
  s.remove("missing");
  EXPECT_FALSE(s.dirty());
  s.remove("app");
  EXPECT_TRUE(s.dirty());
  EXPECT_FALSE(s.get("app"));
}

TEST(MakeId, DependsOnTheTextsAloneNotOnTheIdStack) {
  test::GuiHarness h;
  ImGuiID inside = 0, outside = 0;
  h.frame([&] {
    outside = make_id("v_split_h", "workspace_regions");
    ImGui::PushID("some panel");
    inside = make_id("v_split_h", "workspace_regions");
    ImGui::PopID();
  });
  EXPECT_EQ(inside, outside);
  EXPECT_NE(make_id("v_split_h", "workspace_regions"), make_id("v_split_h", "workspace_left_rail"));
  // Both pairs join to "abc", so the boundary between the two texts must count towards the id.
  EXPECT_NE(make_id("ab", "c"), make_id("a", "bc"));
}

TEST(ContextMemory, BelongsToItsContext) {
  auto a = std::make_unique<test::GuiHarness>();
  test::GuiHarness b;
  memory(a->context()).insert<int>(1, 5);
  EXPECT_EQ(memory(b.context()).find<int>(1), nullptr);
  EXPECT_EQ(memory(a->context()).get_or<int>(1, 0), 5);
  // Dangles after the reset below, so from then on it may serve only as a lookup key.
  ImGuiContext* dead = a->context();
  EXPECT_TRUE(has_memory(dead));
  a.reset();  // destroying the context drops its memory
  EXPECT_FALSE(has_memory(dead));
  EXPECT_TRUE(has_memory(b.context()));
}

}  // namespace
}  // namespace wd::mem
