// The list widget driven headless: rows dragged to a new place, an item renamed, cloned, deleted
// and created through the windows, the filter, the empty click, and drags that the pointer or the
// list itself try to break.
#include "panels/list_widget/named_list.hpp"

#include <gtest/gtest.h>

#include "i18n.hpp"
#include "support/gui_harness.hpp"
#include "support/tab_walk.hpp"
#include "wd/buttons.hpp"
#include "wd/fold_panel.hpp"
#include "wd/paint.hpp"

namespace wd::lists {

struct TestItem {
  std::string id;
  std::string name;
  std::uint64_t created = 0;
};

template <>
struct ListItemTraits<TestItem> : BasicItemTraits<TestItem> {
  static inline int made = 0;
  static TestItem create(std::string name) { return {"new" + std::to_string(++made), std::move(name), 0}; }
  static TestItem duplicate(const TestItem&, std::string name) {
    return {"dup" + std::to_string(++made), std::move(name), 0};
  }
  static RowLook look(const TestItem& item) { return seconds_look(item, glyph::kFolder); }
};

namespace {

using test::GuiHarness;

std::vector<TestItem> abcd() {
  return {{"a", "Alpha", 0}, {"b", "Beta", 0}, {"c", "Gamma", 0}, {"d", "Delta", 0}};
}

std::string names(const std::vector<TestItem>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i.name;
  return out;
}

NamedListTexts texts() {
  NamedListTexts t;
  t.filter_hint = "Filter things";
  t.new_label = "New thing";
  t.empty_text = "Nothing yet";
  t.list_id = "test_list";
  t.new_title = "New thing";
  t.edit_title = "Edit thing";
  t.name_label = "Thing name";
  t.delete_label = "Delete thing";
  t.new_window_id = "test_new_window";
  t.edit_window_id = "test_edit_window";
  return t;
}

struct Fixture {
  GuiHarness h;
  std::vector<TestItem> items = abcd();
  std::optional<std::string> selected;
  NamedListState state;
  NamedListOptions options;
  bool enabled = true;
  int changes = 0;
  std::function<void()> body = [this] {
    if (show_named_list(items, selected, state, enabled, std::nullopt, texts(), options)) ++changes;
  };

  Fixture() {
    set_current_lang(h.context(), AppLocale::En);
    h.frames(2, body);
  }

  // The centre of the row showing `name` (from where its text was drawn).
  ImVec2 row_of(std::string_view name) {
    h.frame(body);
    auto t = h.find_text(name);
    EXPECT_TRUE(t) << name;
    return t ? ImVec2(t->pos.x + 4, t->pos.y + t->size * 0.5f) : ImVec2(0, 0);
  }
  ImVec2 text_at(std::string_view text) {
    auto t = h.find_text(text);
    EXPECT_TRUE(t) << text;
    return t ? ImVec2(t->pos.x + 3, t->pos.y + t->size * 0.5f) : ImVec2(0, 0);
  }
  void double_click(ImVec2 at) {
    h.click(at, body);
    h.click(at, body);
  }
};

TEST(NamedListPanel, DragsARowToANewPlace) {
  Fixture f;
  const ImVec2 alpha = f.row_of("Alpha");
  const ImVec2 gamma = f.row_of("Gamma");
  // Just below the top of Gamma's row (row centre - 13 + 1): slot 2, before Gamma.
  f.h.drag(alpha, ImVec2(alpha.x, gamma.y - 12), f.body, 6);
  EXPECT_EQ(names(f.items), "Beta,Alpha,Gamma,Delta");
  EXPECT_EQ(f.selected, "a");
  EXPECT_GE(f.changes, 1);
  EXPECT_EQ(f.state.drag, DragListState{});

  // Dropped on its own place: nothing changes, not even the selection.
  f.h.click(f.row_of("Delta"), f.body);
  const int before = f.changes;
  const ImVec2 beta = f.row_of("Beta");
  f.h.drag(beta, ImVec2(beta.x, beta.y + 8), f.body, 4);
  EXPECT_EQ(names(f.items), "Beta,Alpha,Gamma,Delta");
  EXPECT_EQ(f.selected, "d");
  EXPECT_EQ(f.changes, before);
}

// Every row is a stop of Tab with the focus ring, after the filter, in the order shown; Space on
// a focused row selects it as a click does.
TEST(NamedListPanel, TabWalksTheRowsAndSpaceSelects) {
  Fixture f;
  const auto stops = test::tab_walk(f.h, f.body);
  std::optional<std::size_t> last;
  for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"}) {
    SCOPED_TRACE(name);
    const auto at = test::stop_at(stops, f.row_of(name));
    ASSERT_TRUE(at) << "Tab never reaches the row";
    EXPECT_TRUE(stops[*at].ring);
    if (last) {
      EXPECT_GT(*at, *last);
    }
    last = at;
  }
  const ImVec2 gamma = f.row_of("Gamma");
  for (int i = 0; i < 20; ++i) {
    const auto now = test::focused_stop();
    if (now && now->rect.Contains(gamma)) break;
    f.h.press_key(ImGuiKey_Tab, f.body);
  }
  f.h.press_key(ImGuiKey_Space, f.body);
  EXPECT_EQ(f.selected, "c");
  EXPECT_EQ(names(f.items), "Alpha,Beta,Gamma,Delta") << "the keyboard moved no row";
}

TEST(NamedListPanel, ReleaseOutsideTheListUsesTheLastSlot) {
  Fixture f;
  const ImVec2 alpha = f.row_of("Alpha");
  const ImVec2 delta = f.row_of("Delta");
  f.h.move_mouse(alpha);
  f.h.frame(f.body);
  f.h.mouse_down();
  for (float y = alpha.y; y < delta.y + 30; y += 10) {
    f.h.move_mouse(ImVec2(alpha.x, y));
    f.h.frame(f.body);
  }
  EXPECT_EQ(f.state.drag.drop_slot, std::optional<std::size_t>(4));
  // The pointer leaves the window: no position is known, the slot stays, the release applies it.
  f.h.move_mouse(ImVec2(-FLT_MAX, -FLT_MAX));
  f.h.frame(f.body);
  f.h.mouse_up();
  f.h.frame(f.body);
  EXPECT_EQ(names(f.items), "Beta,Gamma,Delta,Alpha");
}

TEST(NamedListPanel, AListChangedUnderADragLosesAndDuplicatesNothing) {
  Fixture f;
  const ImVec2 gamma = f.row_of("Gamma");
  const ImVec2 alpha = f.row_of("Alpha");
  f.h.move_mouse(gamma);
  f.h.frame(f.body);
  f.h.mouse_down();
  f.h.frame(f.body);
  f.h.move_mouse(ImVec2(gamma.x, gamma.y - 20));
  f.h.frame(f.body);
  f.h.move_mouse(ImVec2(gamma.x, alpha.y - 10));
  f.h.frame(f.body);
  ASSERT_EQ(f.state.drag.dragging, std::optional<std::size_t>(2));
  // The module removes Alpha while Gamma is being dragged.
  f.items.erase(f.items.begin());
  f.h.frame(f.body);
  f.h.mouse_up();
  f.h.frame(f.body);
  EXPECT_EQ(names(f.items), "Gamma,Beta,Delta");
  EXPECT_EQ(f.selected, "c");

  // The dragged item itself goes away: the drag ends and nothing moves.
  const ImVec2 beta = f.row_of("Beta");
  f.h.move_mouse(beta);
  f.h.frame(f.body);
  f.h.mouse_down();
  f.h.frame(f.body);
  f.h.move_mouse(ImVec2(beta.x, beta.y + 40));
  f.h.frame(f.body);
  f.h.frame(f.body);
  ASSERT_TRUE(f.state.drag.dragging);
  f.items.erase(f.items.begin() + 1);
  f.h.frame(f.body);
  f.h.mouse_up();
  f.h.frame(f.body);
  EXPECT_EQ(names(f.items), "Gamma,Delta");
  EXPECT_EQ(f.state.drag, DragListState{});

  // The list is switched off during a drag and the button released meanwhile: when the list is
  // on again the drag is over and nothing moves.
  const ImVec2 gamma2 = f.row_of("Gamma");
  f.h.move_mouse(gamma2);
  f.h.frame(f.body);
  f.h.mouse_down();
  f.h.frame(f.body);
  f.h.move_mouse(ImVec2(gamma2.x, gamma2.y + 60));
  f.h.frames(2, f.body);
  ASSERT_TRUE(f.state.drag.dragging);
  f.enabled = false;
  f.h.frame(f.body);
  f.h.mouse_up();
  f.h.frame(f.body);
  f.enabled = true;
  f.h.frames(2, f.body);
  EXPECT_EQ(f.state.drag, DragListState{});
  EXPECT_EQ(names(f.items), "Gamma,Delta");
}

TEST(NamedListPanel, RenamesThroughTheEditWindow) {
  Fixture f;
  f.double_click(f.row_of("Beta"));
  EXPECT_EQ(f.state.edit_index, std::optional<std::size_t>(1));
  EXPECT_EQ(f.state.draft, "Beta");
  EXPECT_EQ(f.selected, "b");
  f.h.frame(f.body);
  ASSERT_TRUE(f.h.find_text("Edit thing"));

  // Click into the name field, type, press Enter.
  auto field = f.h.find_text("Beta");
  std::optional<test::DrawnText> in_window;
  for (const auto& t : f.h.drawn_texts())
    if (t.text == "Beta" && t.size > 11.9f && (!in_window || t.pos.y > in_window->pos.y)) in_window = t;
  ASSERT_TRUE(field && in_window);
  f.h.click(ImVec2(in_window->pos.x + 60, in_window->pos.y + 6), f.body);
  f.h.type_text("  two ");
  f.h.frame(f.body);
  f.h.press_key(ImGuiKey_Enter, f.body);
  EXPECT_EQ(names(f.items), "Alpha,Beta  two,Gamma,Delta");
  EXPECT_EQ(f.state.edit_index, std::nullopt);
  EXPECT_EQ(f.state.draft, "");
  f.h.frame(f.body);
  EXPECT_FALSE(f.h.find_text("Edit thing"));
}

TEST(NamedListPanel, TheNewItemButtonReplacesAnOpenEditWindow) {
  Fixture f;
  f.double_click(f.row_of("Beta"));
  f.h.frame(f.body);
  ASSERT_TRUE(f.state.edit_index);
  f.h.click(f.text_at("\xee\x84\xbd"), f.body);  // the header's plus glyph, U+E13D
  EXPECT_TRUE(f.state.new_open);
  EXPECT_EQ(f.state.edit_index, std::nullopt);
  EXPECT_EQ(f.state.draft, "");
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("New thing"));
  EXPECT_FALSE(f.h.find_text("Edit thing"));
}

TEST(NamedListPanel, ClonesAndDeletesThroughTheEditWindow) {
  Fixture f;
  f.double_click(f.row_of("Gamma"));
  f.h.frame(f.body);
  f.h.click(f.text_at("Clone"), f.body);
  EXPECT_EQ(names(f.items), "Alpha,Beta,Gamma,Gamma copy,Delta");
  EXPECT_EQ(f.selected, f.items[3].id);

  f.double_click(f.row_of("Gamma copy"));
  f.h.frame(f.body);
  f.h.click(f.text_at("Advanced"), f.body);
  f.h.frame(f.body);
  f.h.click(f.text_at("Delete thing"), f.body);
  EXPECT_EQ(names(f.items), "Alpha,Beta,Gamma,Delta");
  EXPECT_EQ(f.selected, "a");  // the first item, not a neighbour
}

TEST(NamedListPanel, TheEditWindowStaysOnItsItemWhenTheListChanges) {
  Fixture f;
  f.double_click(f.row_of("Gamma"));
  f.h.frame(f.body);
  f.items.erase(f.items.begin());  // the module drops Alpha: Gamma is now at index 1
  f.h.frames(3, f.body);
  EXPECT_EQ(f.state.edit_index, std::optional<std::size_t>(1));
  f.h.type_text("Gamma 2");  // the name field has the keyboard, its text selected
  f.h.frame(f.body);
  f.h.click(f.text_at("Save"), f.body);
  EXPECT_EQ(names(f.items), "Beta,Gamma 2,Delta");

  // The edited item itself goes away: the window closes and nothing else is touched.
  f.double_click(f.row_of("Delta"));
  f.h.frame(f.body);
  ASSERT_TRUE(f.state.edit_index);
  f.items.pop_back();
  f.h.frame(f.body);
  EXPECT_EQ(f.state.edit_index, std::nullopt);
  EXPECT_EQ(names(f.items), "Beta,Gamma 2");
}

TEST(NamedListPanel, CreatesFromTheNewItemWindow) {
  Fixture f;
  f.options.insert_front = true;
  f.state.new_open = true;  // as the header button leaves it
  f.h.frames(4, f.body);     // shown from its second frame, the keyboard in its field after it
  ASSERT_TRUE(f.h.find_text("New thing"));
  f.h.type_text("x");  // no click: the field has the keyboard
  f.h.frame(f.body);
  EXPECT_EQ(f.state.draft, "x");
  f.h.press_key(ImGuiKey_Escape, f.body);  // the first Escape cancels the window
  EXPECT_FALSE(f.state.new_open);
  EXPECT_EQ(f.items.size(), 4u);

  f.state.new_open = true;
  f.state.draft.clear();
  f.h.frames(4, f.body);
  f.h.press_key(ImGuiKey_Enter, f.body);
  EXPECT_EQ(f.items.size(), 4u);  // an empty name creates nothing
  f.h.click(f.text_at("Cancel"), f.body);
  EXPECT_FALSE(f.state.new_open);

  f.state.new_open = true;
  f.h.frames(2, f.body);
  const ImVec2 hint = f.text_at("Thing name");
  f.h.click(hint, f.body);
  f.h.type_text("  Omega ");
  f.h.frame(f.body);
  f.h.press_key(ImGuiKey_Escape, f.body);  // only leaves the field: text and window stay
  EXPECT_EQ(f.state.draft, "  Omega ");
  EXPECT_TRUE(f.state.new_open);
  f.h.click(f.text_at("Omega"), f.body);
  f.h.press_key(ImGuiKey_Enter, f.body);
  ASSERT_EQ(f.items.size(), 5u);
  EXPECT_EQ(f.items.front().name, "Omega");
  EXPECT_EQ(f.selected, f.items.front().id);
  EXPECT_FALSE(f.state.new_open);
}

// With no field being edited, Enter presses the window's default button and Escape its Cancel.
TEST(NamedListPanel, EnterAndEscapeInTheItemWindows) {
  Fixture f;
  f.state.new_open = true;
  f.h.frames(2, f.body);
  f.h.click(f.text_at("Thing name"), f.body);
  f.h.type_text("Zeta");
  f.h.frame(f.body);
  f.h.press_key(ImGuiKey_Escape, f.body);  // leaves the field
  EXPECT_TRUE(f.state.new_open);
  f.h.press_key(ImGuiKey_Enter, f.body);   // Create
  EXPECT_EQ(names(f.items), "Alpha,Beta,Gamma,Delta,Zeta");
  EXPECT_FALSE(f.state.new_open);

  f.double_click(f.row_of("Beta"));
  f.h.frame(f.body);
  ASSERT_TRUE(f.state.edit_index);
  f.state.draft = "Beta 2";
  f.h.press_key(ImGuiKey_Escape, f.body);  // Cancel: nothing saved
  EXPECT_EQ(f.state.edit_index, std::nullopt);
  EXPECT_EQ(names(f.items), "Alpha,Beta,Gamma,Delta,Zeta");
}

// A window opened while the New window is open comes in front of it and takes Escape; a click on
// the New window's title brings that one back in front.
TEST(NamedListPanel, AWindowOpenedLaterComesInFrontOfTheNewWindow) {
  Fixture f;
  f.state.new_open = true;
  f.h.frames(4, f.body);
  bool later_open = false;
  int later_cancelled = 0;
  auto body = [&] {
    f.body();
    if (!later_open) return;
    ImGui::SetNextWindowPos(ImVec2(600, 300), ImGuiCond_Appearing);
    ImGui::Begin("Later", nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize);
    if (cancel_button("Close later", 28)) ++later_cancelled, later_open = false;
    ImGui::End();
  };
  auto order = [&](const char* part) {
    for (int i = 0; i < GImGui->Windows.Size; ++i)
      if (std::string_view(GImGui->Windows[i]->Name).find(part) != std::string_view::npos) return i;
    return -1;
  };
  later_open = true;
  f.h.frames(4, body);
  ASSERT_GE(order("test_new_window"), 0);
  EXPECT_GT(order("Later"), order("test_new_window")) << "the window opened later is behind";
  f.h.press_key(ImGuiKey_Escape, body);
  f.h.frames(2, body);
  EXPECT_EQ(later_cancelled, 1) << "Escape did not close the window in front";
  EXPECT_TRUE(f.state.new_open) << "Escape closed the window behind";

  later_open = true;
  f.h.frames(4, body);
  ImGuiWindow* item = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).find("test_new_window") != std::string_view::npos) item = w;
  ASSERT_TRUE(item);
  f.h.click(ImVec2(item->Pos.x + 8, item->Pos.y + 6), body);  // its title bar
  f.h.frames(2, body);
  EXPECT_GT(order("test_new_window"), order("Later")) << "a click did not bring the New window to the front";
}

TEST(NamedListPanel, FilterAndPlaceholders) {
  Fixture f;
  f.state.filter = "  ETA ";
  f.h.frame(f.body);
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("Beta"));
  EXPECT_FALSE(f.h.find_text("Alpha"));
  f.state.filter = "zzz";
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("No matches"));

  f.enabled = false;
  f.selected = "stale";
  f.state.new_open = true;
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("Unavailable"));
  EXPECT_FALSE(f.h.find_text("New thing"));  // no window while off...
  EXPECT_TRUE(f.state.new_open);             // ...but it opens again with the list
  EXPECT_EQ(f.selected, "stale");            // the selection is not checked while off
  EXPECT_EQ(f.state.filter, "zzz");          // kept for when the list is on again
  f.state.new_open = false;

  f.enabled = true;
  f.state.filter.clear();
  f.items.clear();
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("Nothing yet"));
  EXPECT_EQ(f.selected, std::nullopt);
}

TEST(NamedListPanel, ReportsClicksOnTheEmptyPart) {
  Fixture f;
  f.options.report_empty_clicks = true;
  const ImVec2 delta = f.row_of("Delta");
  bool seen = false;
  auto body = [&] {
    f.body();
    seen = seen || f.state.empty_clicked;
  };
  f.h.click(ImVec2(delta.x, delta.y + 13 + 1), body);  // 1 below the last row's bottom: on the row
  EXPECT_FALSE(seen);
  f.h.click(ImVec2(delta.x, delta.y + 60), body);  // well below the rows
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace wd::lists

namespace wd::lists {
namespace {

// Rows and hints read whole where they can be seen: an empty list's hint wraps at the part of
// the list on screen (here a list area wider than the window that shows it), and a name the
// age text would cut is drawn whole without the age.
TEST(NamedListPanel, HintsAndNamesReadWholeWhereTheyAreSeen) {
  GuiHarness h(ImVec2(260, 400));
  set_current_lang(h.context(), AppLocale::Fr);
  std::vector<TestItem> items;
  std::optional<std::string> selected;
  NamedListState state;
  NamedListTexts t = texts();
  t.empty_text = "Connect a connection first (Advanced then Open connection) to see its databases here";
  std::function<void()> body = [&] {
    ImGui::BeginChild("wide", ImVec2(600, 300), false, ImGuiWindowFlags_HorizontalScrollbar);
    show_named_list(items, selected, state, true, std::nullopt, t, NamedListOptions{});
    ImGui::EndChild();
  };
  h.frames(3, body);
  bool any = false;
  for (const test::DrawnText& d : h.drawn_texts()) {
    if (d.text.find("connection") == std::string::npos && d.text.find("databases") == std::string::npos) continue;
    any = true;
    EXPECT_LE(d.pos.x + paint::text_size(d.text, d.size).x, 260.5f) << d.text;
  }
  EXPECT_TRUE(any) << "the hint was not drawn";
  EXPECT_TRUE(h.find_text("here", false)) << "the hint's end is not drawn";
  // So does the text of a list that is not available yet.
  std::function<void()> disabled = [&] {
    ImGui::BeginChild("wide", ImVec2(600, 300), false, ImGuiWindowFlags_HorizontalScrollbar);
    show_named_list(items, selected, state, false, t.empty_text, t, NamedListOptions{});
    ImGui::EndChild();
  };
  h.frames(3, disabled);
  for (const test::DrawnText& d : h.drawn_texts())
    if (d.text.find("connection") != std::string::npos || d.text.find("databases") != std::string::npos) {
      EXPECT_LE(d.pos.x + paint::text_size(d.text, d.size).x, 260.5f) << d.text;
    }
  EXPECT_TRUE(h.find_text("here", false)) << "the unavailable text's end is not drawn";

  // A name of most of the row's width: whole, and no age beside it.
  body = [&] { show_named_list(items, selected, state, true, std::nullopt, t, NamedListOptions{}); };
  items = {{"a", "ApiBench Playground wide name", 1}};
  h.frames(3, body);
  EXPECT_TRUE(h.find_text("ApiBench Playground wide name"));
  EXPECT_FALSE(h.find_text("il y a", false)) << "the age text cuts the name";
  items = {{"a", "Short", 1}};
  h.frames(3, body);
  EXPECT_TRUE(h.find_text("il y a", false)) << "a short name keeps its age";
}

}  // namespace
}  // namespace wd::lists

namespace wd::lists {
namespace {

std::string item_name(int i) { return (i < 10 ? "item-0" : "item-") + std::to_string(i); }

// Lists in a stack of fold panels (as a module's rail holds them): the short ones are given their
// rows' height and the long one what they leave; the long one's last row comes wholly into view
// by the wheel and by its scroll bar, at the heights of the usual window sizes.
TEST(NamedListPanel, InAFoldStackShortListsShowTheirRowsAndTheLastRowOfALongOneIsReached) {
  enum class By { Wheel, Bar };
  for (const float height : {560.0f, 660.0f, 2020.0f}) {
    for (const By by : {By::Wheel, By::Bar}) {
      SCOPED_TRACE(testing::Message() << height << (by == By::Wheel ? ", wheel" : ", bar"));
      GuiHarness h(ImVec2(260, height));
      set_current_lang(h.context(), AppLocale::En);
      struct List {
        std::vector<TestItem> items;
        std::optional<std::string> selected;
        NamedListState state;
      };
      List lists[4];
      const int counts[4] = {2, 80, 0, 2};
      int made = 0;
      for (int l = 0; l < 4; ++l)
        for (int i = 0; i < counts[l]; ++i) {
          ++made;
          lists[l].items.push_back({"id" + std::to_string(made), item_name(made), 0});
        }
      const FoldPanel panels[] = {{"a", "First", {}, {}}, {"b", "Long", {}, {}}, {"c", "Empty", {}, {}},
                                  {"d", "Last", {}, {}}};
      workspace::WdFoldState fold;
      auto body = [&] {
        show_fold_panels("test", "stack", panels, fold, [&](std::size_t i) {
          NamedListTexts t = texts();
          t.list_id = "stack_list_" + std::to_string(i);
          (void)show_named_list(lists[i].items, lists[i].selected, lists[i].state, true, std::nullopt, t, {});
        });
      };
      h.frames(3, body);
      // The short lists' rows, whole.
      for (int i : {1, 2, 83, 84}) {
        const auto row = h.find_text(item_name(i));
        ASSERT_TRUE(row) << item_name(i) << " is not drawn";
        const ImRect r(row->pos, ImVec2(row->pos.x + 20, row->pos.y + row->size));
        const ImRect seen = test::shown_part(r);
        EXPECT_TRUE(seen.Min.y <= r.Min.y && seen.Max.y >= r.Max.y) << item_name(i) << " is cut";
      }
      EXPECT_TRUE(h.find_text("Nothing yet"));
      // The long list: more rows shown than a fourth of the stack would hold.
      const auto first = h.find_text(item_name(3));
      ASSERT_TRUE(first);
      ImGuiWindow* list = nullptr;
      for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active) {
          const std::string_view name(w->Name);
          const std::string_view own = name.substr(name.rfind('/') + 1);  // the list's own, not its frame's
          if (own.rfind("stack_list_1_", 0) == 0 && own.find("frame") == std::string_view::npos) list = w;
        }
      ASSERT_TRUE(list);
      ImGuiWindow* long_panel = list->ParentWindow ? list->ParentWindow->ParentWindow : nullptr;
      ASSERT_TRUE(long_panel);
      const float share = (height - 16 - 4 * 36) / 4;
      EXPECT_GT(long_panel->Size.y, share + 10) << "the long list got no more than its share";
      if (by == By::Wheel) {
        h.move_mouse(ImVec2(first->pos.x + 10, first->pos.y + first->size / 2));
        h.frame(body);
        for (int notch = 0; notch < 100; ++notch) {
          h.io().MouseWheel = -1;
          h.frame(body);
        }
      } else {
        const ImRect bar = ImGui::GetWindowScrollbarRect(list, ImGuiAxis_Y);
        ASSERT_GT(bar.GetHeight(), 0) << "no scroll bar";
        h.drag(ImVec2(bar.GetCenter().x, bar.Min.y + 4), ImVec2(bar.GetCenter().x, bar.Max.y + 200), body);
      }
      h.frames(2, body);
      const auto last = h.find_text(item_name(82));
      ASSERT_TRUE(last) << "the last row is not drawn";
      const ImRect r(last->pos, ImVec2(last->pos.x + 20, last->pos.y + last->size));
      const ImRect seen = test::shown_part(r);
      EXPECT_TRUE(seen.Min.y <= r.Min.y && seen.Max.y >= r.Max.y)
          << "the last row at " << r.Min.y << " is shown from " << seen.Min.y << " to " << seen.Max.y;
    }
  }
}

}  // namespace
}  // namespace wd::lists

#include "panels/list_widget/items_table_forge.hpp"

namespace wd::lists {
namespace {

// TableForge's tables list: a new entry or a rename that would take the name of another entry
// of the database (in any letter case) is refused in the window, which stays open with the name
// typed and the reason below its buttons, which do not move; the next name goes through.
TEST(NamedListPanel, ATableNameTheDatabaseHasIsRefusedInTheWindowWithTheNameKept) {
  GuiHarness h(ImVec2(1024, 700));
  set_current_lang(h.context(), AppLocale::En);
  table_forge::DatabaseItem db;
  db.id = "db1";
  db.name = "shop";
  db.source_path = "/nowhere/shop.sqlite";
  db.tables = {{"t1", "sales", 0, {}, {}, false, false, false, true, {}},
               {"t2", "order items", 0, {}, {}, false, false, false, true, {}}};
  NamedListState state;
  auto body = [&] { (void)show_forge_tables_list(&db, false, state); };
  h.frames(2, body);
  // Whether `text` is drawn, wrapped over lines or not.
  auto shown = [&](std::string_view text) {
    std::string all;
    for (const auto& t : h.drawn_texts()) all += t.text + " ";
    return all.find(text) != std::string::npos;
  };
  const std::string reason = "A table named 'SALES' is already in this database: choose another name.";

  state.new_open = true;
  h.frames(4, body);
  h.type_text("SALES");
  h.frame(body);
  const auto create = h.find_text("Create");
  ASSERT_TRUE(create);
  h.press_key(ImGuiKey_Enter, body);
  h.frames_as_window_would(body, std::chrono::seconds(1));  // what the window rests on
  EXPECT_TRUE(state.new_open) << "the window closed";
  EXPECT_EQ(state.draft, "SALES");
  EXPECT_EQ(db.tables.size(), 2u);
  EXPECT_TRUE(shown(reason)) << "the reason is not shown in the window";
  const auto create_after = h.find_text("Create");
  ASSERT_TRUE(create_after);
  EXPECT_EQ(create_after->pos.y, create->pos.y) << "the reason moved the buttons";
  // Another name, typed at once (the field has the keyboard again): the reason goes with the
  // name it was about, and Create makes the entry.
  h.type_text("_2");
  h.frames_as_window_would(body, std::chrono::seconds(1));
  EXPECT_FALSE(shown(reason));
  h.click(ImVec2(create_after->pos.x + 4, create_after->pos.y + 6), body);
  EXPECT_FALSE(state.new_open);
  ASSERT_EQ(db.tables.size(), 3u);
  EXPECT_EQ(db.tables.back().name, "SALES_2");

  // Renames: to another entry's name refused, to the entry's own name in another case taken.
  struct Case {
    const char* to;
    bool taken;
  };
  for (const Case& c : {Case{"Sales", false}, Case{"Order Items", true}}) {
    SCOPED_TRACE(c.to);
    state.edit_index = 1;
    state.edit_id = "t2";
    state.draft = c.to;
    h.frames(3, body);
    ASSERT_TRUE(h.find_text("Save"));
    const auto save = h.find_text("Save");
    h.click(ImVec2(save->pos.x + 4, save->pos.y + 6), body);
    h.frames_as_window_would(body, std::chrono::seconds(1));
    EXPECT_EQ(db.tables[1].name, c.taken ? c.to : "order items");
    EXPECT_EQ(state.edit_index.has_value(), !c.taken) << "the window's state after Save";
    if (!c.taken) {
      EXPECT_EQ(state.draft, c.to);
      EXPECT_TRUE(shown("A table named 'Sales' is already in this database")) << "no reason in the edit window";
      const auto cancel = h.find_text("Cancel");
      ASSERT_TRUE(cancel);
      h.click(ImVec2(cancel->pos.x + 4, cancel->pos.y + 6), body);
      EXPECT_FALSE(state.edit_index);
    }
  }
}

}  // namespace
}  // namespace wd::lists

namespace wd::lists {
namespace {

// A rail list that gains a row between frames (a file uploaded, a connection added) settles
// before the window rests: the last frame drawn shows every row whole and no scroll bar beside
// a list that fits.
TEST(NamedListPanel, InAFoldStackAListThatGainsARowRestsWithoutAScrollBar) {
  for (const float height : {560.0f, 660.0f}) {
    SCOPED_TRACE(height);
    GuiHarness h(ImVec2(260, height));
    set_current_lang(h.context(), AppLocale::En);
    std::vector<TestItem> lists[3] = {{{"a1", "item-01", 0}, {"a2", "item-02", 0}},
                                      {{"b1", "item-03", 0}},
                                      {{"c1", "item-04", 0}, {"c2", "item-05", 0}}};
    std::optional<std::string> selected[3];
    NamedListState states[3];
    const FoldPanel panels[] = {{"a", "Files", {}, {}}, {"b", "Databases", {}, {}}, {"c", "Queries", {}, {}}};
    workspace::WdFoldState fold;
    auto body = [&] {
      show_fold_panels("test", "growing", panels, fold, [&](std::size_t i) {
        NamedListTexts t = texts();
        t.list_id = "growing_list_" + std::to_string(i);
        (void)show_named_list(lists[i], selected[i], states[i], true, std::nullopt, t, {});
      });
    };
    h.frames_as_window_would(body, std::chrono::seconds(1));
    for (int added = 0; added < 3; ++added) {
      SCOPED_TRACE(added);
      const std::string name = "added-" + std::to_string(added);
      lists[added % 2].push_back({"n" + std::to_string(added), name, 0});
      // Bounded: the window settles within a few frames and then asks for none.
      EXPECT_LT(h.frames_as_window_would(body, std::chrono::seconds(1)), 6);
      for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string_view(w->Name).find("growing_list_") != std::string_view::npos)
          EXPECT_FALSE(w->ScrollbarY) << w->Name << " shows a scroll bar at rest";
      const auto row = h.find_text(name);
      ASSERT_TRUE(row) << name << " is not drawn";
      const ImRect r(row->pos, ImVec2(row->pos.x + 20, row->pos.y + row->size));
      const ImRect seen = test::shown_part(r);
      EXPECT_TRUE(seen.Min.y <= r.Min.y && seen.Max.y >= r.Max.y) << name << " is cut";
    }
  }
}

}  // namespace
}  // namespace wd::lists
