// What each module's items show in their rows, and the list operations that go through their
// traits (a chat's title as its name, PageLens renames, the ages of projects and sessions).
#include <gtest/gtest.h>

#include "i18n.hpp"
#include "panels/list_widget/list_texts.hpp"
#include "panels/list_widget/named_list.hpp"
#include "support/gui_harness.hpp"

#ifdef WORKDECK_HAVE_AGENT_DESK
#include "panels/list_widget/items_agent_desk.hpp"
#endif
#ifdef WORKDECK_HAVE_PAGE_LENS
#include "panels/list_widget/items_page_lens.hpp"
#endif
#ifdef WORKDECK_HAVE_TABLE_FORGE
#include "panels/list_widget/items_table_forge.hpp"
#endif
#ifdef WORKDECK_HAVE_SQL_PIER
#include "panels/list_widget/items_sql_pier.hpp"
#endif
#ifdef WORKDECK_HAVE_FLOW_YARD
#include "panels/list_widget/items_flow_yard.hpp"
#endif
#ifdef WORKDECK_HAVE_FRAME_REEL
#include "panels/list_widget/items_frame_reel.hpp"
#endif
#ifdef WORKDECK_HAVE_INK_SLATE
#include "panels/list_widget/items_ink_slate.hpp"
#endif
#ifdef WORKDECK_HAVE_PAPER_TURN
#include "panels/list_widget/items_paper_turn.hpp"
#endif

namespace wd::lists {
namespace {

TEST(ListTexts, EveryListHasItsTextsAndIds) {
  test::GuiHarness h;
  set_current_lang(AppLocale::En);
  NamedListTexts t = list_texts(ListKind::ForgeTables);
  EXPECT_EQ(t.list_id, "forge_tables_list");
  EXPECT_EQ(t.filter_hint, "Filter tables\u2026");
  EXPECT_EQ(t.empty_text, "No tables yet");
  // With the second argument true, the empty text says that the tables are being refreshed, so a
  // list still loading does not claim to have none.
  EXPECT_EQ(list_texts(ListKind::ForgeTables, true).empty_text, "Refreshing tables\u2026");
  NamedListTexts s = list_texts(ListKind::LensSessions);
  EXPECT_EQ(s.name_label, "https://");
  EXPECT_EQ(s.edit_title, "Rename");
  EXPECT_EQ(list_texts(ListKind::AgentDeskProjects).new_title, "Add project");
  EXPECT_EQ(list_texts(ListKind::PierConnections).edit_window_id, "database_edit_conn_window_unused");
}

#ifdef WORKDECK_HAVE_AGENT_DESK
TEST(ListItemTraits, AgentDeskChatsUseTheirTitle) {
  using Traits = ListItemTraits<agent_desk::AgentDeskChat>;
  std::vector<agent_desk::AgentDeskChat> chats{agent_desk::new_agentdesk_chat("Plan")};
  // The model works on the vector it is given: the copy and the rename below are read back from
  // `chats` itself.
  VectorListModel<agent_desk::AgentDeskChat> model(chats);
  EXPECT_EQ(model.name(0), "Plan");
  // A chat has a title where other items have a name, so the helper is told how to read it. "Plan"
  // is taken, which gives "Plan copy". The lambda's explicit return type hands back a reference
  // and not a copy of each title.
  std::string id = model.duplicate(0, unique_item_name("Plan", chats, [](const auto& c) -> const std::string& {
                                     return c.title;
                                   }));
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[1].title, "Plan copy");
  EXPECT_EQ(Traits::id(chats[1]), id);
  model.rename(0, "Plan B");
  EXPECT_EQ(chats[0].title, "Plan B");

  agent_desk::AgentDeskProject p = agent_desk::new_agentdesk_project("P");
  // A project's age comes from its chats, so one without chats has the time 0.
  EXPECT_EQ(ListItemTraits<agent_desk::AgentDeskProject>::look(p).created_ms, 0u);  // aged from the epoch
  p.chats.push_back(chats[0]);
  // Chats keep their creation time in seconds and rows want milliseconds, hence the factor 1000;
  // PageLens sessions below need no factor.
  EXPECT_EQ(ListItemTraits<agent_desk::AgentDeskProject>::look(p).created_ms, chats[0].created * 1000);
}
#endif

#ifdef WORKDECK_HAVE_PAGE_LENS
TEST(ListItemTraits, PageLensRowsAndRenames) {
  std::vector<page_lens::ProxySession> sessions{page_lens::new_proxy_session("example.com")};
  VectorListModel<page_lens::ProxySession> model(sessions);
  // The new name is trimmed first: three spaces become empty and are ignored, while " Home " is
  // stored as "Home".
  model.rename(0, "   ");
  EXPECT_EQ(sessions[0].name, "https://example.com");  // a blank rename keeps the name
  model.rename(0, " Home ");
  EXPECT_EQ(sessions[0].name, "Home");
  RowLook look = model.look(0);
  EXPECT_EQ(look.created_ms, sessions[0].created);  // already milliseconds
  EXPECT_EQ(look.marker, RowMarker::None);
  // The marker is worked out from the session at each look, so the flag shows without rebuilding
  // the model.
  sessions[0].capturing = true;
  EXPECT_EQ(model.look(0).marker, RowMarker::Live);
  // The hover text still gives the address although the session is now named "Home".
  EXPECT_EQ(model.hover(0), "https://example.com");

  page_lens::DownloadItem d;
  d.id = "1";
  d.name = "a-very-long-track-name.mp3";
  d.kind = page_lens::DownloadKind::Media;
  EXPECT_EQ(ListItemTraits<page_lens::DownloadItem>::look(d).glyph, page_lens::kGlyphAudio);
  EXPECT_TRUE(ListItemTraits<page_lens::DownloadItem>::look(d).keep_end);
}
#endif

#ifdef WORKDECK_HAVE_TABLE_FORGE
TEST(ListItemTraits, SavedQueryRowsFollowTheRunStatus) {
  table_forge::QueryItem q = table_forge::new_forge_query_item("Q");
  using T = ListItemTraits<table_forge::QueryItem>;
  // A query that is not running and has not failed has no meter at all, which differs from a meter
  // at 0 steps.
  EXPECT_FALSE(T::look(q).meter_steps);
  q.run_status = table_forge::QueryRunStatus::Running;
  q.run_steps = 2;
  EXPECT_EQ(T::look(q).meter_steps, std::optional<std::uint8_t>(2));
  EXPECT_EQ(T::look(q).marker, RowMarker::Busy);
  q.run_status = table_forge::QueryRunStatus::Failed;
  RowLook failed = T::look(q);
  // `run_steps` is still 2 from the running state, yet a failed run shows 0: the status decides,
  // and the step count is used while running.
  EXPECT_EQ(failed.meter_steps, std::optional<std::uint8_t>(0));
  EXPECT_TRUE(failed.meter_failed);
  EXPECT_EQ(failed.extra_glyph, glyph::kAlertCircle);
  EXPECT_EQ(failed.extra_tone, ExtraTone::Failure);
}
#endif

#ifdef WORKDECK_HAVE_FRAME_REEL
// The clips list end to end in the widget: a clone keeps the span and is named as a copy.
TEST(ListItemTraits, ClipsCloneThroughTheWidget) {
  test::GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  std::vector<frame_reel::ClipItem> clips{frame_reel::make_clip_item_from_span("Intro")};
  clips[0].path = "/m/a.wav";
  // Only the end and the path are set by hand, so finding both in the clone proves that they were
  // copied and not filled with defaults.
  clips[0].end_ms = 2000;
  std::optional<std::string> selected;
  NamedListState state;
  auto body = [&] { show_named_list(clips, selected, state, true, std::nullopt, list_texts(ListKind::ReelClips)); };
  h.frames(2, body);
  // Nothing was selected before; the list picks its first item by itself.
  EXPECT_EQ(selected, clips[0].id);
  // Opens the edit window without a double click. The two frames after it let the window appear
  // and draw its Clone button.
  state.edit_index = 0;
  state.draft = "Intro";
  h.frames(2, body);
  auto clone = h.find_text(std::string(tr(TextKey::clone)));
  ASSERT_TRUE(clone);
  h.click(ImVec2(clone->pos.x + 2, clone->pos.y + 4), body);
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[1].name, "Intro copy");
  EXPECT_EQ(clips[1].path, "/m/a.wav");
  EXPECT_EQ(clips[1].end_ms, 2000u);
  // The clone goes right after its original and becomes the selected item.
  EXPECT_EQ(selected, clips[1].id);
}
#endif

}  // namespace
}  // namespace wd::lists

#ifdef WORKDECK_HAVE_INK_SLATE
namespace wd::lists {
namespace {

// The InkSlate document lists as the InkSlate panel calls them: a layer made in the new-item
// window switches the pages list on.
TEST(InkSlateLists, NewLayerSwitchesThePagesListOn) {
  test::GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  ink_slate::DesignStore store;
  // Each list keeps its own state, so the filter, the draft or an open window of one does not leak
  // into the other.
  NamedListState layers_state, pages_state;
  int saves = 0;
  auto body = [&] {
    ImGui::BeginChild("layers", ImVec2(300, 300));
    // A list returns true on a frame in which it changed something the store should save. Layers
    // are drawn before pages, so a new layer is known to the pages list in the same frame.
    if (show_ink_layers_list(store, layers_state)) ++saves;
    ImGui::EndChild();
    ImGui::BeginChild("pages", ImVec2(300, 300));
    if (show_ink_pages_list(store, pages_state)) ++saves;
    ImGui::EndChild();
  };
  h.frames(2, body);
  EXPECT_TRUE(h.find_text("No layers yet"));
  // Without a selected layer the pages list is off and says what to do first.
  EXPECT_TRUE(h.find_text("Select a layer"));

  // Stands in for a click on the header's plus button.
  layers_state.new_open = true;
  h.frames(2, body);
  auto hint = h.find_text("Layer name");
  ASSERT_TRUE(hint);
  // The hint is drawn inside the empty name field, so a click on it gives that field the keyboard.
  h.click(ImVec2(hint->pos.x + 3, hint->pos.y + 5), body);
  h.type_text("Sketch");
  // This frame hands the typed text to the field before Enter arrives.
  h.frame(body);
  h.press_key(ImGuiKey_Enter, body);
  h.frames(2, body);
  ASSERT_EQ(store.layers.size(), 1u);
  EXPECT_EQ(store.layers[0].name, "Sketch");
  EXPECT_TRUE(store.layers[0].id.starts_with("layer_"));
  EXPECT_EQ(store.selected_layer, store.layers[0].id);
  EXPECT_GE(saves, 1);
  // The new layer is selected at once, and the pages list ties its state to that layer's id; it is
  // now on, but empty.
  EXPECT_EQ(pages_state.bound_key, store.layers[0].id);
  EXPECT_TRUE(h.find_text("No pages yet"));
}

}  // namespace
}  // namespace wd::lists
#endif

#ifdef WORKDECK_HAVE_AGENT_DESK
namespace wd::lists {
namespace {

// The chats list in delete mode: a click on a row's glyph reports the chat without selecting it;
// a click elsewhere on the row selects it.
TEST(AgentDeskLists, ChatRowActionsInDeleteMode) {
  test::GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  agent_desk::AgentDeskProject project = agent_desk::new_agentdesk_project("P");
  project.chats = {agent_desk::new_agentdesk_chat("First"), agent_desk::new_agentdesk_chat("Second")};
  std::optional<std::string> selected;
  NamedListState state;
  bool delete_mode = true;
  std::optional<std::string> action;
  auto body = [&] {
    show_agentdesk_chats_list(&project, selected, state, delete_mode);
    // A click is played over several frames, and the report may be gone by the last one, so it is
    // kept here as soon as it is seen.
    if (state.row_action_id) action = state.row_action_id;
  };
  h.frames(2, body);
  // The first chat is selected without a click, which gives the glyph click below a selection to
  // leave alone.
  EXPECT_EQ(selected, project.chats[0].id);
  auto second = h.find_text("Second");
  ASSERT_TRUE(second);
  const float y = second->pos.y + 6;
  // The name starts 27 pixels from the row's left edge, so subtracting 27 finds that edge and
  // adding 14 reaches the glyph, 13 pixels left of the text.
  h.click(ImVec2(second->pos.x - 27 + 14, y), body);  // on the glyph: row left + 14
  EXPECT_EQ(action, project.chats[1].id);
  EXPECT_EQ(selected, project.chats[0].id);
  h.click(ImVec2(second->pos.x + 10, y), body);  // on the name
  EXPECT_EQ(selected, project.chats[1].id);
  EXPECT_EQ(state.clicked_id, project.chats[1].id);

  // Without a project the list is off and shows "Select a project".
  h.frames(2, [&] { show_agentdesk_chats_list(nullptr, selected, state, false); });
  EXPECT_TRUE(h.find_text("Select a project"));
  // With no project there is nothing to tie the state to, so the key of the earlier project is
  // dropped.
  EXPECT_EQ(state.bound_key, std::nullopt);
}

}  // namespace
}  // namespace wd::lists
#endif
