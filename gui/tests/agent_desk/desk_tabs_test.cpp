// AgentDesk's Trace, Review and Rollback tabs in the headless fixture: which turn's calls the
// trace shows, tool names and card colours, folding and copying a call's output; the newest
// checkpoint's diffs with a per-file restore; whole-checkpoint rollback from its card.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/store.hpp"
#include "i18n.hpp"
#include "panels/agent_desk/trace_tab.hpp"
#include "support/gui_harness.hpp"
#include "wd/clipboard.hpp"

namespace fs = std::filesystem;
namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;

namespace {

ad::AgentDeskToolTraceEntry entry(std::string summary, std::optional<bool> ok, std::optional<std::string> detail) {
  ad::AgentDeskToolTraceEntry e;
  e.summary = std::move(summary);
  e.ok = ok;
  e.detail = std::move(detail);
  return e;
}

ad::AgentDeskMessage message(ad::MessageRole role, std::string content) {
  ad::AgentDeskMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

// A store with one project and one selected chat holding `messages`.
ad::AgentDeskStore store_with_chat(const fs::path& folder, std::vector<ad::AgentDeskMessage> messages) {
  ad::AgentDeskStore s;
  ad::AgentDeskProject p;
  p.id = "p1";
  p.name = "proj";
  p.folder = folder.string();
  ad::AgentDeskChat c;
  c.id = "c1";
  c.title = "Chat 1";
  c.messages = std::move(messages);
  p.chats.push_back(std::move(c));
  s.projects.push_back(std::move(p));
  s.selected_project = "p1";
  s.selected_chat = "c1";
  return s;
}

TEST(TraceToolName, ReadsTheToolOutOfSummaries) {
  const struct {
    const char* summary;
    const char* name;
  } cases[] = {
      {"auto: read_file src/main.rs", "read_file"},
      {"auto\xEF\xBC\x9A" "apply_patch\xE2\x9C\x97", "apply_patch"},
      {"  grep: TODO in src", "grep"},
      {"write_file\xC3\x97:", "write_file"},
      {"", ""},
      {"   ", ""},
      {":", ""},
      {"auto:", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ag::trace_tool_name(c.summary), c.name) << c.summary;
  EXPECT_EQ(ag::known_trace_tool("auto: read_file a.txt", true), std::make_pair(std::string("read_file"), std::optional<bool>(true)));
  EXPECT_FALSE(ag::known_trace_tool("frobnicate x", true));
  EXPECT_FALSE(ag::known_trace_tool("", std::nullopt));
}

TEST(TraceCardColours, GroupsByToolThenPositionAndFailuresAreRed) {
  const auto blue = ag::trace_card_colours("read_file", true, 0);
  EXPECT_EQ(blue.accent, IM_COL32(110, 170, 220, 255));
  EXPECT_EQ(blue.border, IM_COL32(50, 77, 99, 115));  // accent x 0.45 in every channel, rounded
  EXPECT_EQ(ag::trace_card_colours("apply_patch", std::nullopt, 3).accent, IM_COL32(160, 140, 220, 255));
  // An unknown tool takes its position's group: 7 -> group 2, 10 -> group 0.
  EXPECT_EQ(ag::trace_card_colours("frobnicate", true, 7).accent, IM_COL32(224, 175, 104, 255));
  EXPECT_EQ(ag::trace_card_colours("frobnicate", true, 10).accent, IM_COL32(72, 186, 154, 255));
  const auto failed = ag::trace_card_colours("read_file", false, 0);
  EXPECT_EQ(failed.fill, IM_COL32(48, 32, 34, 255));
  EXPECT_EQ(failed.border, IM_COL32(220, 130, 130, 255));
}

TEST(TraceTab, ChoosesTheRunningTurnThenTheLastTracedMessageThenTheLastTurn) {
  wd::test::GuiHarness h;
  wd::set_current_lang(wd::AppLocale::En);
  ad::AgentUiState ui;
  auto old = message(ad::MessageRole::assistant, "done");
  old.tool_trace = {entry("auto: git_status", true, std::nullopt)};
  ad::AgentDeskStore store = store_with_chat("/tmp", {message(ad::MessageRole::user, "hi"), old,
                                                      message(ad::MessageRole::assistant, "no tools")});
  auto body = [&] { ag::show_trace_tab(ui, store); };

  ui.running = true;
  h.frame(body);
  EXPECT_TRUE(h.find_text("Waiting for the first tool call…"));
  EXPECT_FALSE(h.find_text("git_status"));

  ui.live_trace = {entry("grep: needle", std::nullopt, std::nullopt)};
  h.frame(body);
  EXPECT_TRUE(h.find_text("Live · updating as tools run"));
  EXPECT_TRUE(h.find_text("running…"));
  EXPECT_FALSE(h.find_text("git_status"));

  ui.running = false;
  ui.last_trace = {entry("list_files .", true, std::nullopt)};
  h.frame(body);
  EXPECT_TRUE(h.find_text("git_status"));
  EXPECT_FALSE(h.find_text("list_files", false));
  EXPECT_FALSE(h.find_text("running…"));

  store.projects[0].chats[0].messages[1].tool_trace.clear();
  h.frame(body);
  EXPECT_TRUE(h.find_text("list_files"));

  ui.last_trace.clear();
  h.frame(body);
  EXPECT_TRUE(h.find_text("Tool calls from the last agent turn appear here."));

  ui.last_trace = {entry("", true, std::nullopt)};
  h.frame(body);
  EXPECT_TRUE(h.find_text("tool"));
}

TEST(TraceTab, OutputStartsFoldedWhenOkUnfoldedWhenFailedTogglesAndCopies) {
  wd::test::GuiHarness h;
  wd::set_current_lang(wd::AppLocale::En);
  ad::AgentUiState ui;
  ui.last_trace = {entry("read_file notes.txt", true, std::string("the file body")),
                   entry("run_command make", false, std::string("make: *** no rule")),
                   entry("grep x", true, std::string("   "))};
  ad::AgentDeskStore store = store_with_chat("/tmp", {});
  auto body = [&] { ag::show_trace_tab(ui, store); };
  h.frames(2, body);
  EXPECT_FALSE(h.find_text("the file body"));
  EXPECT_TRUE(h.find_text("make: *** no rule"));
  EXPECT_TRUE(h.find_text("Error / output"));
  // The blank output of the third call has no strip: one "Output" strip only.
  int output_strips = 0;
  for (const auto& t : h.drawn_texts()) output_strips += t.text == "Output";
  EXPECT_EQ(output_strips, 1);

  auto expand = h.find_text("Expand");
  ASSERT_TRUE(expand);
  h.click(ImVec2(expand->pos.x + 4, expand->pos.y + 4), body);
  h.frame(body);
  EXPECT_TRUE(h.find_text("the file body"));
  // The choice sticks across frames; a second click folds again.
  h.frames(2, body);
  EXPECT_TRUE(h.find_text("the file body"));
  auto collapse = h.find_text("Collapse");
  ASSERT_TRUE(collapse);
  h.click(ImVec2(collapse->pos.x + 4, collapse->pos.y + 4), body);
  h.frame(body);
  EXPECT_FALSE(h.find_text("the file body"));

  // The copy button sits at the right end of the first card's header row.
  auto name = h.find_text("read_file");
  ASSERT_TRUE(name);
  const float right = h.io().DisplaySize.x - 8 - 10;  // window padding, card margin
  wd::clipboard::set_text("");
  h.click(ImVec2(right - 9, name->pos.y + 7), body);
  h.frame(body);
  EXPECT_EQ(wd::clipboard::text(), "the file body");
}

}  // namespace
