// AgentDesk's whole panel in the headless fixture: the Options button of the tab strip opens the
// Options window and an edit there is written to agent_desk.json at the end of the frame (a
// failed write is shown); the composer's theme chip opens the theme picker whose pick recolours
// a message's code; and a finished turn's trace, checkpoint and file edits through the Trace,
// Review and Rollback tabs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/highlight.hpp"
#include "agent_desk/store.hpp"
#include "desk_fixture.hpp"
#include "support/tab_walk.hpp"
#include "i18n.hpp"
#include "panels/agent_desk/code_highlight.hpp"
#include "panels/agent_desk/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "wd/clipboard.hpp"
#include "wd/drops.hpp"
#include "wd/textures.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;
namespace hl = wd::agent_desk::highlight;
using namespace std::chrono_literals;

namespace {

using namespace wd::agent_desk_gui::desk_test;

struct Desk : DeskPanel {
  fs::path project = dir / "proj";
  std::shared_ptr<RecordedTurns> turns = std::make_shared<RecordedTurns>();

  Desk() {
    fs::create_directories(project);
    wd::drops::queue().clear();
    state.start_turn = [t = turns](wd::jobs::JobRunner&, ad::SendRequest req) {
      t->requests.push_back(std::move(req));
      return wd::jobs::Job<void>();
    };
    frame();
    EXPECT_TRUE(ag::add_project_for_folder(state, project));
    ag::new_chat(state);
    frame();
  }
  fs::path store_file() const { return dir / "data" / "agent_desk.json"; }
  ImVec2 at(std::string_view t, bool whole = true) {
    const auto found = h.find_text(t, whole);
    EXPECT_TRUE(found) << "not drawn: " << t;
    return found ? ImVec2(found->pos.x + 4, found->pos.y + found->size / 2) : ImVec2(-100, -100);
  }
  void click(std::string_view t, bool whole = true) { h.click(at(t, whole), body()); }
  // The first drawn run of `t` (tab captions are drawn before the tab's content).
  void click_tab(std::string_view t) {
    click(t);
    frames(2);
  }
  ad::AgentDeskProject& proj() { return state.state.store.projects.front(); }
};

// Where the icon button drawn with this tooltip is: hovers each 22 x 22 cell of the area until
// the tooltip shows.
std::optional<ImVec2> find_icon_button(Desk& d, std::string_view tooltip, ImRect area) {
  for (float y = area.Min.y + 6; y < area.Max.y; y += 12)
    for (float x = area.Min.x + 6; x < area.Max.x; x += 12) {
      d.h.move_mouse(ImVec2(x, y));
      d.frames(2);
      if (d.h.find_text(tooltip)) return ImVec2(x, y);
    }
  return std::nullopt;
}

}  // namespace

TEST(AgentDeskWindows, OptionsButtonOpensTheWindowAndEditsAreSavedOrTheFailureShown) {
  Desk d;
  // The button sits at the right end of the tab strip, after the model chip.
  const auto chip = d.h.find_text(ad::short_model_label(d.state.state.store));
  ASSERT_TRUE(chip);
  const auto button = find_icon_button(d, "Options", ImRect(chip->pos.x, chip->pos.y - 8, chip->pos.x + 80, chip->pos.y + 16));
  ASSERT_TRUE(button) << "no Options button in the tab strip";
  d.h.click(*button, d.body());
  EXPECT_TRUE(d.state.settings.open);
  d.frames(2);
  ASSERT_TRUE(d.h.find_text("Agent, permissions, Git, Sandbox, and MCP \xE2\x80\x94 browse and edit by category."));

  d.click("Always allow");
  d.frames(1);
  d.click("Allow all");
  EXPECT_TRUE(d.proj().always_allow.network);
  EXPECT_FALSE(d.state.state.dirty) << "saved at the end of the frame";
  EXPECT_NE(read_file(d.store_file()).find("\"network\": true"), std::string::npos);

  // A store that cannot be written: the failure is on the status line, the edit kept.
  fs::remove(d.store_file());
  fs::create_directories(d.store_file() / "blocker");
  d.click("Reset to ask (all off)");
  EXPECT_FALSE(d.proj().always_allow.network);
  EXPECT_TRUE(d.state.state.dirty);
  EXPECT_EQ(d.status.rfind("AgentDesk: ", 0), 0u) << d.status;
  EXPECT_GT(d.status.size(), std::string("AgentDesk: ").size());
}

TEST(AgentDeskWindows, ThemeChipOpensThePickerAndThePickRecoloursCode) {
  {
    // A window drawn and closed before this one had the colours installed in its own context.
    Desk first;
    // The panel's first frame started the colour preload job.
    (void)wd::testsupport::wait_until([&] { return hl::highlighter_ready(); });
    ASSERT_TRUE(hl::highlighter_ready());
    first.frames(2);
  }
  Desk d;
  auto m = ad::AgentDeskMessage{};
  m.role = ad::MessageRole::assistant;
  m.content = "Code:\n\n```cpp\nreturn 1;\n```\n";
  d.chat().messages.push_back(m);
  d.frames(3);
  auto drew_return_in = [&](std::string_view theme) {
    const ImU32 keyword = ag::to_imu32(hl::builtin_theme_swatches(theme)[2]);
    for (const auto& t : d.h.drawn_texts())
      if (t.text.find("return") != std::string::npos && t.colour == keyword) return true;
    return false;
  };
  EXPECT_TRUE(drew_return_in("base16-mocha.dark"));

  // The palette chip is left of Send in the composer's toolbar.
  const auto box = d.h.find_text("Message AgentDesk\xE2\x80\xA6");
  ASSERT_TRUE(box);
  const auto chip = find_icon_button(d, "Syntax highlight theme", ImRect(box->pos.x - 10, 900, box->pos.x + 200, 1000));
  ASSERT_TRUE(chip) << "no theme chip in the composer";
  d.h.click(*chip, d.body());
  EXPECT_TRUE(d.state.theme_picker_open);
  d.frames(2);
  d.click("Solarized Dark");
  EXPECT_EQ(d.state.state.store.settings.code_theme, "Solarized (dark)");
  EXPECT_NE(read_file(d.store_file()).find("\"code_theme\": \"Solarized (dark)\""), std::string::npos);
  d.frames(3);
  EXPECT_TRUE(drew_return_in("Solarized (dark)"));
  EXPECT_FALSE(drew_return_in("base16-mocha.dark"));
  EXPECT_TRUE(d.state.theme_picker_open) << "the window stays open until closed";
  // A stored theme the highlighter lacks colours with the default one.
  EXPECT_EQ(hl::set_code_theme("Monokai"), "base16-mocha.dark");
  EXPECT_EQ(hl::set_code_theme(""), "base16-mocha.dark");
  EXPECT_EQ(hl::set_code_theme("InspiredGitHub"), "InspiredGitHub");
}

// Every theme tile of the picker is a stop of Tab with the focus ring, in the order shown, and
// Space on one picks it.
TEST(AgentDeskWindows, TabWalksTheThemeTilesAndSpacePicksOne) {
  Desk d;
  d.state.theme_picker_open = true;
  d.frames(3);
  ImGuiWindow* w = ImGui::FindWindowByName("###agentdesk_theme_window");
  ASSERT_TRUE(w && w->Active);
  const auto stops = wd::test::tab_walk(d.h, d.body());
  const auto& themes = hl::picker_theme_names();
  ASSERT_FALSE(themes.empty());
  std::optional<std::size_t> last;
  for (const std::string& theme : themes) {
    const std::string label(hl::picker_theme_label(theme));
    SCOPED_TRACE(label);
    const auto t = d.h.find_text(label);
    ASSERT_TRUE(t);
    const auto at = wd::test::stop_at(stops, ImVec2(t->pos.x + 4, t->pos.y + t->size / 2));
    ASSERT_TRUE(at) << "Tab never reaches the tile";
    EXPECT_TRUE(stops[*at].ring);
    if (last) {
      EXPECT_GT(*at, *last);
    }
    last = at;
  }
  // Walk on to the last tile and take it from the keyboard.
  const std::string wanted = themes.back();
  const auto label = d.h.find_text(std::string(hl::picker_theme_label(wanted)));
  ASSERT_TRUE(label);
  for (int i = 0; i < 40; ++i) {
    const auto now = wd::test::focused_stop();
    if (now && now->rect.Contains(ImVec2(label->pos.x + 4, label->pos.y + 2))) break;
    d.h.press_key(ImGuiKey_Tab, d.body());
  }
  d.h.press_key(ImGuiKey_Space, d.body());
  d.frames(2);
  EXPECT_EQ(d.state.state.store.settings.code_theme, wanted);
}

TEST(AgentDeskWindows, TurnTraceCheckpointReviewAndRollbackThroughThePanel) {
  Desk d;
  write_file(d.project / "a.txt", "one\ntwo\n");
  write_file(d.project / "b.txt", "bee\n");
  d.agent = "Edit the files";
  ag::send_message(d.state, d.args);
  ASSERT_EQ(d.turns->requests.size(), 1u);
  const auto& req = d.turns->requests.back();
  ASSERT_TRUE(req.chat_id);

  // What the turn does: a checkpoint of the files it touches, then its edits.
  auto cp = ad::begin_checkpoint(d.project, *req.chat_id);
  ASSERT_TRUE(cp);
  for (const char* f : {"a.txt", "b.txt", "made.txt"}) ASSERT_TRUE(ad::snapshot_file(*cp, f));
  write_file(d.project / "a.txt", "one\nTWO\n");
  write_file(d.project / "b.txt", "bee changed\n");
  write_file(d.project / "made.txt", "new file\n");
  auto cp_id = ad::finish_checkpoint(*cp);
  ASSERT_TRUE(cp_id);
  ad::TurnOutcome out;
  out.turn_id = req.turn_id;
  out.text = "Edited three files.";
  out.checkpoint_id = *cp_id;
  out.trace = {{"write_file a.txt", true, "wrote 8 bytes to a.txt", 3},
               {"run_command make check", false, "make: *** No rule to make target 'check'.", 9}};
  out.completed = true;
  d.turns->requests.back().channel->push(ad::panel_event::Finished{out});
  d.frames(2);
  ASSERT_EQ(d.chat().messages.size(), 2u);

  // Trace: the stored trace of the answer; the successful call starts folded.
  d.click_tab("Trace");
  EXPECT_TRUE(d.h.find_text("write_file"));
  EXPECT_TRUE(d.h.find_text("FAILED"));
  EXPECT_FALSE(d.h.find_text("wrote 8 bytes to a.txt"));
  d.click("Expand");
  d.frame();
  EXPECT_TRUE(d.h.find_text("wrote 8 bytes to a.txt"));
  const auto name = d.h.find_text("write_file");
  ASSERT_TRUE(name);
  const auto copy = find_icon_button(d, "Copy content", ImRect(name->pos.x, name->pos.y - 4, 1600, name->pos.y + 18));
  ASSERT_TRUE(copy) << "no copy button on the trace card";
  wd::clipboard::set_text("");
  d.h.click(*copy, d.body());
  EXPECT_EQ(wd::clipboard::text(), "wrote 8 bytes to a.txt");
  d.frames(2);
  EXPECT_TRUE(d.h.find_text("Copied content"));

  // Review: the turn's checkpoint with one restore per file.
  d.click_tab("Review");
  ASSERT_TRUE(d.h.frames_until(d.body(), [&] { return d.h.find_text("This turn").has_value(); }));
  EXPECT_TRUE(d.h.find_text("Created this turn"));
  std::vector<wd::test::DrawnText> restore;
  for (const auto& t : d.h.drawn_texts())
    if (t.text == "Restore this file") restore.push_back(t);
  ASSERT_EQ(restore.size(), 3u);
  d.state.files_refresh = false;
  d.h.click(ImVec2(restore[0].pos.x + 4, restore[0].pos.y + 4), d.body());
  ASSERT_TRUE(d.h.frames_until(d.body(), [&] { return d.status == "AgentDesk: restored `a.txt`"; })) << d.status;
  EXPECT_EQ(read_file(d.project / "a.txt"), "one\ntwo\n");
  EXPECT_EQ(read_file(d.project / "b.txt"), "bee changed\n");
  EXPECT_EQ(d.status, "AgentDesk: restored `a.txt`");
  EXPECT_TRUE(d.state.files_refresh);

  // Rollback: one click on the turn's card restores every file and removes the created one.
  d.click_tab("Rollback");
  ASSERT_TRUE(d.h.frames_until(d.body(), [&] { return d.state.rollback_tab.listed; }));
  // The card's title is the turn's message, which the conversation on the left shows too.
  std::optional<wd::test::DrawnText> card;
  for (const auto& t : d.h.drawn_texts())
    if (t.text == "Edit the files" && (!card || t.pos.x > card->pos.x)) card = t;
  ASSERT_TRUE(card);
  d.h.click(ImVec2(card->pos.x + 20, card->pos.y + 4), d.body());
  ASSERT_TRUE(d.h.frames_until(d.body(), [&] { return d.status.rfind("AgentDesk: Restored", 0) == 0; })) << d.status;
  EXPECT_EQ(read_file(d.project / "b.txt"), "bee\n");
  EXPECT_EQ(read_file(d.project / "a.txt"), "one\ntwo\n");
  EXPECT_FALSE(fs::exists(d.project / "made.txt"));
  EXPECT_EQ(d.status.rfind("AgentDesk: Restored checkpoint ", 0), 0u) << d.status;
  d.frames(2);
  EXPECT_TRUE(d.h.find_text("Edit the files")) << "the checkpoint stays listed";
}

// "Roll back before edits" is offered on an answer whose checkpoint the chat still keeps, never on
// one whose checkpoint has gone (a chat keeps its newest ones only).
TEST(AgentDeskWindows, RollBackBeforeEditsOnlyWhereItsCheckpointIsKept) {
  Desk d;
  write_file(d.project / "a.txt", "one\n");
  d.agent = "Edit the file";
  ag::send_message(d.state, d.args);
  ASSERT_EQ(d.turns->requests.size(), 1u);
  const auto& req = d.turns->requests.back();
  ASSERT_TRUE(req.chat_id);
  auto cp = ad::begin_checkpoint(d.project, *req.chat_id);
  ASSERT_TRUE(cp);
  ASSERT_TRUE(ad::snapshot_file(*cp, "a.txt"));
  write_file(d.project / "a.txt", "two\n");
  auto cp_id = ad::finish_checkpoint(*cp);
  ASSERT_TRUE(cp_id);
  ad::TurnOutcome out;
  out.turn_id = req.turn_id;
  out.text = "Edited the file.";
  out.checkpoint_id = *cp_id;
  out.completed = true;
  d.turns->requests.back().channel->push(ad::panel_event::Finished{out});
  d.frames(2);
  ASSERT_EQ(d.chat().messages.size(), 2u);
  // An older answer whose checkpoint is no longer kept.
  ad::AgentDeskMessage old_q, old_a;
  old_q.role = ad::MessageRole::user;
  old_q.content = "An old request";
  old_a.role = ad::MessageRole::assistant;
  old_a.content = "An old answer.";
  old_a.checkpoint_id = "ckpt_1000_0";
  d.chat().messages.insert(d.chat().messages.begin(), {old_q, old_a});
  auto buttons = [&] {
    std::vector<wd::test::DrawnText> out;
    for (const auto& t : d.h.drawn_texts())
      if (t.text == "Roll back before edits") out.push_back(t);
    return out;
  };
  ASSERT_TRUE(d.h.frames_until(d.body(), [&] { return !buttons().empty(); })) << "no rollback offered for the kept checkpoint";
  d.frames(3);
  const auto shown = buttons();
  ASSERT_EQ(shown.size(), 1u);
  const auto old_answer = d.h.find_text("An old answer.");
  const auto new_answer = d.h.find_text("Edited the file.");
  ASSERT_TRUE(old_answer && new_answer);
  EXPECT_GT(shown[0].pos.y, new_answer->pos.y) << "the button belongs to the answer whose checkpoint is kept";
  d.h.click(ImVec2(shown[0].pos.x + 4, shown[0].pos.y + 4), d.body());
  ASSERT_TRUE(d.h.frames_until(d.body(), [&] { return d.status.rfind("AgentDesk: Restored", 0) == 0; })) << d.status;
  EXPECT_EQ(read_file(d.project / "a.txt"), "one\n");
}

namespace {

// How much of `r` the window and every window it lies in show: its rectangle cut by their
// clip rectangles and by the display.
std::string card_id(int i) { return (i < 10 ? "cp0" : "cp") + std::to_string(i); }

ImRect shown_part(ImRect r, ImGuiWindow* w) {
  for (; w; w = w->ParentWindow) r.ClipWithFull(w->InnerClipRect);
  r.ClipWithFull(ImRect(ImVec2(0, 0), ImGui::GetIO().DisplaySize));
  return r;
}

}  // namespace

// The oldest of the Rollback tab's cards comes wholly into view by the wheel at each window
// size, with as many cards as fill the tab there and more: the cards' area ends where the pane
// does, not below it.
TEST(AgentDeskWindows, TheOldestRollbackCardIsReachedByTheWheel) {
  struct Case {
    ImVec2 size;
    int cards;
  };
  // The panel's own area in the program's window at 1024x700 and 1280x800 (less the shell's
  // module list, title and status bars) too.
  for (const Case c : {Case{ImVec2(1024, 700), 5}, Case{ImVec2(824, 622), 5}, Case{ImVec2(1280, 800), 3},
                       Case{ImVec2(1080, 722), 3}, Case{ImVec2(1280, 800), 12}, Case{ImVec2(3840, 2160), 40}}) {
    SCOPED_TRACE(testing::Message() << c.size.x << "x" << c.size.y << ", " << c.cards << " cards");
    Desk d;
    d.h.io().DisplaySize = c.size;
    d.state.rollback_tab.list_fn = [n = c.cards](const std::string&, const std::string&) {
      std::vector<ad::CheckpointSummary> list;
      for (int i = n; i >= 1; --i) list.push_back({card_id(i), 1700000000u + i, 2, 1024, ""});
      return list;
    };
    d.frames(2);
    d.click_tab("Rollback");
    ASSERT_TRUE(d.h.frames_until(d.body(), [&] { return d.state.rollback_tab.listed; }));
    d.frames(2);
    const auto first = d.h.find_text("Turn checkpoint · " + card_id(c.cards));
    ASSERT_TRUE(first) << "the newest card is not drawn";
    d.h.move_mouse(ImVec2(first->pos.x + 20, first->pos.y + 4));
    d.frame();
    for (int notch = 0; notch < 100; ++notch) {
      d.h.io().MouseWheel = -1;
      d.frame();
    }
    d.frames(2);
    ImGuiWindow* rows = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->Active && std::string_view(w->Name).find("agentdesk_rollback_rows") != std::string_view::npos) rows = w;
    ASSERT_TRUE(rows) << "no cards drawn";
    const auto last = d.h.find_text("Turn checkpoint · cp01");
    ASSERT_TRUE(last) << "the oldest card is not drawn";
    // The card: its title 12 below its top, its line of counts (the lowest drawn) 12 above its
    // bottom.
    std::optional<wd::test::DrawnText> counts;
    for (const auto& t : d.h.drawn_texts())
      if (t.text.find(" objects · ") != std::string::npos && (!counts || t.pos.y > counts->pos.y)) counts = t;
    ASSERT_TRUE(counts);
    ASSERT_GT(counts->pos.y, last->pos.y) << "the oldest card's counts are not drawn";
    const ImRect card(ImVec2(last->pos.x - 12, last->pos.y - 12), ImVec2(last->pos.x + 40, counts->pos.y + counts->size + 8));
    const ImRect seen = shown_part(card, rows);
    EXPECT_GE(seen.Min.y, card.Min.y) << "the oldest card is cut at the top";
    EXPECT_GE(seen.Max.y, card.Max.y) << "the oldest card lies below what the pane shows, which ends at "
                                      << shown_part(rows->Rect(), rows).Max.y;
  }
}
