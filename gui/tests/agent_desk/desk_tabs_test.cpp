// AgentDesk's Trace, Review and Rollback tabs in the headless fixture: which turn's calls the
// trace shows, tool names and card colours, folding and copying a call's output; the newest
// checkpoint's diffs with a per-file restore; whole-checkpoint rollback from its card. Reading
// diffs and restoring run as jobs: frames stay short with thousands of files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/store.hpp"
#include "desk_fixture.hpp"
#include "i18n.hpp"
#include "panels/agent_desk/panel.hpp"
#include "panels/agent_desk/review_tab.hpp"
#include "panels/agent_desk/rollback_tab.hpp"
#include "panels/agent_desk/trace_tab.hpp"
#include "support/gui_harness.hpp"
#include "support/tab_walk.hpp"
#include "repaint.hpp"
#include "support/thread_time.hpp"
#include "support/wait.hpp"
#include "wd/clipboard.hpp"

namespace fs = std::filesystem;
namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;

namespace {

using wd::agent_desk_gui::desk_test::read_file;
using wd::agent_desk_gui::desk_test::TempDir;
using wd::agent_desk_gui::desk_test::write_file;

// A runner whose jobs ask for a frame, as the program's does.
struct WakingRunner {
  wd::jobs::JobRunner runner{[] { wd::request_repaint(); }};
};

// A checkpoint of chat "c1" recording `paths` as they are now, then the turn's own writes; the id.
std::string checkpoint(const fs::path& project, std::initializer_list<const char*> paths,
                       std::initializer_list<std::pair<const char*, const char*>> writes = {}) {
  auto cp = ad::begin_checkpoint(project, "c1");
  EXPECT_TRUE(cp);
  for (const char* p : paths) EXPECT_TRUE(ad::snapshot_file(*cp, p));
  for (const auto& [rel, text] : writes) write_file(project / rel, text);
  auto id = ad::finish_checkpoint(*cp);
  EXPECT_TRUE(id);
  return *id;
}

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
  ui.turn_project = store.selected_project.value_or("");
  ui.turn_chat = store.selected_chat;
  h.frame(body);
  EXPECT_TRUE(h.find_text("Waiting for the first tool call…"));
  EXPECT_FALSE(h.find_text("git_status"));

  ui.live_trace = {entry("grep: needle", std::nullopt, std::nullopt)};
  h.frame(body);
  EXPECT_TRUE(h.find_text("Live · updating as tools run"));
  EXPECT_TRUE(h.find_text("running…"));
  EXPECT_FALSE(h.find_text("git_status"));

  // The turn runs in another chat: this one shows its own last calls.
  ui.turn_chat = "another chat";
  h.frame(body);
  EXPECT_TRUE(h.find_text("git_status"));
  EXPECT_FALSE(h.find_text("running…"));
  EXPECT_FALSE(h.find_text("grep", false));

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

TEST(ReviewTab, EmptyStatesNameWhatIsMissing) {
  wd::test::GuiHarness h;
  wd::set_current_lang(wd::AppLocale::En);
  TempDir dir;
  WakingRunner jobs;
  ag::ReviewTabState review;
  ag::RollbackTabState rollback;
  ad::AgentDeskStore none;
  ad::AgentDeskStore no_chat = store_with_chat(dir.path(), {});
  no_chat.selected_chat.reset();
  ad::AgentDeskStore no_edits = store_with_chat(dir.path(), {});
  const struct {
    const ad::AgentDeskStore* store;
    const char* review;
    const char* rollback;
  } cases[] = {
      {&none, "Select a project to browse file checkpoints.", "Select a project to browse file checkpoints."},
      {&no_chat, "Select a chat to see its checkpoints.", "Select a chat to see its checkpoints."},
      {&no_edits, "No file edits this turn. Diffs appear after edits; restore per file.",
       "No checkpoints yet — file edits in a turn create a restore point."},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(h.frames_until([&] { ag::show_review_tab(review, *c.store, {}, jobs.runner); },
                               [&] { return h.find_text(c.review).has_value(); }))
        << c.review;
    EXPECT_TRUE(h.find_text("Review"));
    EXPECT_TRUE(h.frames_until([&] { ag::show_rollback_tab(rollback, *c.store, jobs.runner); },
                               [&] { return h.find_text(c.rollback).has_value(); }))
        << c.rollback;
    EXPECT_TRUE(h.find_text("Rollback"));
  }
}

TEST(ReviewTab, ShowsTheNewestCheckpointAndRestoresOneFile) {
  wd::test::GuiHarness h;
  wd::set_current_lang(wd::AppLocale::En);
  TempDir dir;
  const fs::path proj = dir.path();
  write_file(proj / "old.txt", "old\n");
  checkpoint(proj, {"old.txt"});  // an older turn: not shown
  write_file(proj / "a.txt", "one\ntwo\n");
  checkpoint(proj, {"a.txt", "new.txt"}, {{"a.txt", "one\nTWO\n"}, {"new.txt", "fresh\n"}});
  write_file(proj / "old.txt", "changed\n");
  ad::AgentDeskStore store = store_with_chat(proj, {});
  WakingRunner jobs;
  ag::ReviewTabState state;
  ag::TabEffects fx;
  auto body = [&] {
    auto r = ag::show_review_tab(state, store, {}, jobs.runner);
    if (r.status) fx = r;
  };
  h.frame(body);
  EXPECT_TRUE(h.find_text("Reading the checkpoint…"));  // nothing shown before the first look ends
  EXPECT_FALSE(h.find_text("No file edits this turn. Diffs appear after edits; restore per file."));
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("This turn").has_value(); }));
  EXPECT_TRUE(h.find_text("a.txt"));
  EXPECT_TRUE(h.find_text("new.txt"));
  EXPECT_FALSE(h.find_text("old.txt"));
  EXPECT_TRUE(h.find_text("Created this turn"));

  // The first card's restore button sits on the row of its path.
  auto path = h.find_text("a.txt");
  ASSERT_TRUE(path);
  std::optional<wd::test::DrawnText> button;
  for (const auto& t : h.drawn_texts())
    if (t.text == "Restore this file" && !button) button = t;
  ASSERT_TRUE(button);
  EXPECT_NEAR(button->pos.y, path->pos.y, 8);
  h.click(ImVec2(button->pos.x + 4, button->pos.y + 4), body);
  ASSERT_TRUE(h.frames_until(body, [&] { return fx.status.has_value(); }));
  EXPECT_EQ(read_file(proj / "a.txt"), "one\ntwo\n");
  EXPECT_EQ(read_file(proj / "new.txt"), "fresh\n");
  ASSERT_TRUE(fx.status);
  EXPECT_EQ(*fx.status, "AgentDesk: restored `a.txt`");
  EXPECT_TRUE(fx.files_stale);

  // The restored file's old diff is not shown while the tab reads the diffs again.
  fx = {};
  h.frame(body);
  EXPECT_TRUE(h.find_text("Reading the checkpoint…"));
  EXPECT_FALSE(h.find_text("a.txt"));
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("This turn").has_value(); }));

  // Restoring the created file removes it.
  std::vector<wd::test::DrawnText> buttons;
  for (const auto& t : h.drawn_texts())
    if (t.text == "Restore this file") buttons.push_back(t);
  ASSERT_EQ(buttons.size(), 2u);
  h.click(ImVec2(buttons[1].pos.x + 4, buttons[1].pos.y + 4), body);
  ASSERT_TRUE(h.frames_until(body, [&] { return fx.status.has_value(); }));
  EXPECT_FALSE(fs::exists(proj / "new.txt"));
  ASSERT_TRUE(fx.status);
  EXPECT_EQ(*fx.status, "AgentDesk: restored `new.txt`");
  EXPECT_EQ(read_file(proj / "old.txt"), "changed\n");
}

TEST(ReviewTab, ReadsDiffsAgainWhenAFileChangesNotEveryFrame) {
  wd::test::GuiHarness h;
  wd::set_current_lang(wd::AppLocale::En);
  TempDir dir;
  const fs::path proj = dir.path();
  write_file(proj / "a.txt", "one\n");
  checkpoint(proj, {"a.txt"}, {{"a.txt", "two\n"}});
  ad::AgentDeskStore store = store_with_chat(proj, {});
  WakingRunner jobs;
  ag::ReviewTabState state;
  auto body = [&] { ag::show_review_tab(state, store, {}, jobs.runner); };
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("+two").has_value(); }));
  write_file(proj / "a.txt", "three\n");
  fs::last_write_time(proj / "a.txt", fs::last_write_time(proj / "a.txt") + std::chrono::seconds(5));
  h.frame(body);
  EXPECT_TRUE(h.find_text("+two"));  // within the second: the kept diff
  jobs.runner.wait_idle();
  h.frame(body);
  EXPECT_TRUE(h.find_text("+two"));  // nor after the look begun then ended
  h.io().DeltaTime = 1.5f;
  h.frame(body);
  h.io().DeltaTime = 1.0f / 60.0f;
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("+three").has_value(); }));
  EXPECT_FALSE(h.find_text("+two"));
}

TEST(ReviewTab, CutsLongDiffsAndTellsDiffsFromNotices) {
  const std::string exact(4000, 'x');
  EXPECT_EQ(ag::review_shown_text(exact), exact);
  EXPECT_EQ(ag::review_shown_text(exact + "y"), exact + "…");
  const struct {
    const char* text;
    bool diff;
  } cases[] = {
      {"--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n", true},
      {"notice\n@@ -1 +1 @@\n", true},
      {"Binary file img.png differs (binary)", false},
      {"@@ at the start only", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ag::looks_unified_diff(c.text), c.diff) << c.text;
}

TEST(RollbackTab, TitlesSizesAndLocalTimes) {
  auto user = message(ad::MessageRole::user, "\n   \nFix the parser\nand the tests");
  auto answer = message(ad::MessageRole::assistant, "done");
  answer.checkpoint_id = "ckpt_1";
  auto long_user = message(ad::MessageRole::user, std::string(80, 'w'));
  auto answer2 = message(ad::MessageRole::assistant, "ok");
  answer2.checkpoint_id = "ckpt_2";
  ad::AgentDeskStore store = store_with_chat("/tmp", {user, answer, long_user, answer2});
  const auto en = wd::AppLocale::En;
  EXPECT_EQ(ag::checkpoint_title(store, "ckpt_1", en), "Fix the parser");
  EXPECT_EQ(ag::checkpoint_title(store, "ckpt_2", en), std::string(72, 'w') + "…");
  EXPECT_EQ(ag::checkpoint_title(store, "ckpt_9", en), "Turn checkpoint · ckpt_9");
  store.selected_chat = "gone";
  EXPECT_EQ(ag::checkpoint_title(store, "ckpt_1", en), "Checkpoint ckpt_1");

  const struct {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {{512, "512 B"}, {1536, "1.5 KB"}, {3145728, "3.0 MB"}, {1023, "1023 B"}};
  for (const auto& c : sizes) EXPECT_EQ(ag::checkpoint_size_text(c.bytes), c.text);

  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(ag::checkpoint_time_text(0), "1970-01-01 09:00:00");
  if (old_tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_EQ(ag::checkpoint_time_text(UINT64_MAX), std::to_string(UINT64_MAX));
}

TEST(RollbackTab, OneClickRestoresEveryFileAndRemovesCreatedOnes) {
  wd::test::GuiHarness h;
  wd::set_current_lang(wd::AppLocale::En);
  TempDir dir;
  const fs::path proj = dir.path();
  write_file(proj / "a.txt", "a0\n");
  write_file(proj / "src/b.txt", "b0\n");
  const std::string first = checkpoint(proj, {"a.txt", "src/b.txt", "made.txt"},
                                      {{"a.txt", "a1\n"}, {"src/b.txt", "b1\n"}, {"made.txt", "new\n"}});
  const std::string second = checkpoint(proj, {"a.txt"}, {{"a.txt", "a2\n"}});
  auto user1 = message(ad::MessageRole::user, "first turn");
  auto ans1 = message(ad::MessageRole::assistant, "edited");
  ans1.checkpoint_id = first;
  auto user2 = message(ad::MessageRole::user, "second turn");
  auto ans2 = message(ad::MessageRole::assistant, "edited again");
  ans2.checkpoint_id = second;
  ad::AgentDeskStore store = store_with_chat(proj, {user1, ans1, user2, ans2});
  WakingRunner jobs;
  ag::RollbackTabState state;
  ag::TabEffects fx;
  auto body = [&] {
    auto r = ag::show_rollback_tab(state, store, jobs.runner);
    if (r.status) fx = r;
  };
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("second turn").has_value(); }));
  auto newest = h.find_text("second turn");
  auto oldest = h.find_text("first turn");
  ASSERT_TRUE(newest && oldest);
  EXPECT_LT(newest->pos.y, oldest->pos.y);
  EXPECT_TRUE(h.find_text(" · 3 objects · ", false));

  h.move_mouse(ImVec2(oldest->pos.x + 40, oldest->pos.y + 4));
  h.frames(2, body);  // a tooltip shows from its second frame
  EXPECT_EQ(h.cursor(), ImGuiMouseCursor_Hand);
  EXPECT_TRUE(h.find_text("Restore this checkpoint"));
  h.click(ImVec2(oldest->pos.x + 40, oldest->pos.y + 4), body);
  // The second turn changed a.txt after the first: nothing is written until the user chooses.
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("Roll them back too").has_value(); }));
  EXPECT_EQ(read_file(proj / "a.txt"), "a2\n");
  EXPECT_TRUE(h.find_text("Changed since the turn"));
  EXPECT_TRUE(h.find_text("1 entry was changed after this turn", false));
  fx = {};
  auto again = h.find_text("Roll them back too");
  h.click(ImVec2(again->pos.x + 4, again->pos.y + 4), body);
  ASSERT_TRUE(h.frames_until(body, [&] { return fx.status.has_value(); }));
  EXPECT_EQ(read_file(proj / "a.txt"), "a0\n");
  EXPECT_EQ(read_file(proj / "src/b.txt"), "b0\n");
  EXPECT_FALSE(fs::exists(proj / "made.txt"));
  ASSERT_TRUE(fx.status);
  EXPECT_EQ(fx.status->rfind("AgentDesk: ", 0), 0u) << *fx.status;
  EXPECT_GT(fx.status->size(), std::string("AgentDesk: ").size());
  EXPECT_TRUE(fx.files_stale);
  // The checkpoint stays in the list, and the rollback has its own card, whose click gives back
  // what the rollback replaced.
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("Undo this rollback · first turn").has_value(); }));
  EXPECT_TRUE(h.find_text("first turn"));
  auto undo = h.find_text("Undo this rollback · first turn");
  fx = {};
  h.click(ImVec2(undo->pos.x + 40, undo->pos.y + 4), body);
  ASSERT_TRUE(h.frames_until(body, [&] { return fx.status.has_value(); }));
  EXPECT_EQ(read_file(proj / "a.txt"), "a2\n");
  EXPECT_EQ(read_file(proj / "src/b.txt"), "b1\n");
  EXPECT_EQ(read_file(proj / "made.txt"), "new\n");
}

// A project of `count` files of `lines` lines each, checkpointed, then every file changed; the
// checkpoint's id and what each file held when it was taken.
struct BigProject {
  std::string id;
  std::vector<std::pair<fs::path, std::string>> kept;
};
BigProject big_project(const fs::path& proj, int count, int lines) {
  BigProject out;
  for (int i = 0; i < count; ++i) {
    const std::string rel = "src/d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".txt";
    std::string body;
    for (int line = 0; line < lines; ++line) body += "file " + std::to_string(i) + " line " + std::to_string(line) + "\n";
    write_file(proj / rel, body);
    out.kept.emplace_back(proj / rel, std::move(body));
  }
  auto cp = ad::begin_checkpoint(proj, "c1");
  EXPECT_TRUE(cp);
  EXPECT_TRUE(ad::snapshot_paths(*cp, "src"));
  for (const auto& [path, body] : out.kept) write_file(path, "edited\n" + body);
  auto id = ad::finish_checkpoint(*cp);
  EXPECT_TRUE(id);
  out.id = *id;
  return out;
}

// Draws `body` the way the window would: a frame only when one was asked for, and the module's
// step between frames; until `done` holds. Answers the longest frame, timed on the window
// thread's CPU clock: with every core busy, the jobs reading thousands of files take the
// processor from the window thread, and the wall clock would count that wait as the frame's work.
std::chrono::duration<double, std::milli> frames_when_asked(wd::test::GuiHarness& h, const std::function<void()>& body,
                                                            const std::function<bool()>& done,
                                                            const std::function<void()>& between = {}) {
  std::chrono::duration<double, std::milli> longest{0};
  auto timed = [&] {
    const auto t0 = wd::testsupport::thread_cpu_time();
    body();
    longest = std::max(longest, std::chrono::duration<double, std::milli>(wd::testsupport::thread_cpu_time() - t0));
  };
  h.frame(timed);
  EXPECT_TRUE(wd::testsupport::wait_until([&] {
    if (const auto due = wd::pending_repaint(); due && *due <= 0) {
      wd::clear_repaint_request();
      h.frame(timed);
    }
    if (between) between();
    return done();
  }));
  return longest;
}

// A frame may take this long with thousands of files in the project (reading or copying them
// takes far longer).
constexpr std::chrono::milliseconds kFrameBound{150};

TEST(RollbackTab, ABigCheckpointIsRestoredWhileFramesStayShort) {
  wd::test::GuiHarness h;
  wd::set_current_lang(wd::AppLocale::En);
  TempDir dir;
  const fs::path proj = dir.path();
  const BigProject big = big_project(proj, 4000, 300);
  auto user = message(ad::MessageRole::user, "big turn");
  auto answer = message(ad::MessageRole::assistant, "edited");
  answer.checkpoint_id = big.id;
  ad::AgentDeskStore store = store_with_chat(proj, {user, answer});
  WakingRunner jobs;
  ag::RollbackTabState state;
  ag::TabEffects fx;
  std::chrono::duration<double, std::milli> longest{0};
  auto body = [&] {
    const auto t0 = wd::testsupport::thread_cpu_time();
    auto r = ag::show_rollback_tab(state, store, jobs.runner);
    longest = std::max(longest, std::chrono::duration<double, std::milli>(wd::testsupport::thread_cpu_time() - t0));
    if (r.status) fx = r;
  };
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("big turn").has_value(); }));
  auto card = h.find_text("big turn");
  ASSERT_TRUE(card);
  h.click(ImVec2(card->pos.x + 40, card->pos.y + 4), body);
  // While it runs the tab says so.
  h.frame(body);
  if (state.restore_job.running()) {
    EXPECT_TRUE(h.find_text("Restoring the checkpoint…"));
  }
  longest = std::max(longest, frames_when_asked(h, body, [&] { return fx.status.has_value(); }));
  EXPECT_LT(longest, kFrameBound);
  EXPECT_EQ(fx.status->rfind("AgentDesk: ", 0), 0u) << *fx.status;
  EXPECT_TRUE(fx.files_stale);
  for (const auto& [path, kept] : big.kept) ASSERT_EQ(read_file(path), kept) << path;
  h.frame(body);
  EXPECT_FALSE(h.find_text("Restoring the checkpoint…"));
}

TEST(RollbackTab, ARestoreEndingWhileAnotherModuleIsShownIsToldBetweenFrames) {
  wd::test::GuiHarness h;
  wd::set_current_lang(wd::AppLocale::En);
  TempDir dir;
  const fs::path proj = dir.path();
  write_file(proj / "a.txt", "a0\n");
  const std::string id = checkpoint(proj, {"a.txt"}, {{"a.txt", "a1\n"}});
  auto user = message(ad::MessageRole::user, "the turn");
  auto answer = message(ad::MessageRole::assistant, "edited");
  answer.checkpoint_id = id;
  WakingRunner jobs;
  ag::AgentDeskPanel p;
  p.state.store = store_with_chat(proj, {user, answer});
  auto body = [&] { (void)ag::show_rollback_tab(p.rollback_tab, p.state.store, jobs.runner); };
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("the turn").has_value(); }));
  auto card = h.find_text("the turn");
  ASSERT_TRUE(card);
  h.click(ImVec2(card->pos.x + 40, card->pos.y + 4), body);
  ASSERT_TRUE(p.rollback_tab.restore_job.valid());
  // No more frames of the panel: its step between frames takes the end and asks for a frame.
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return p.rollback_tab.restore_job.finished(); }));
  wd::clear_repaint_request();
  ag::agent_desk_background(p, false);
  EXPECT_TRUE(p.status_changed);
  EXPECT_EQ(p.status.rfind("AgentDesk: ", 0), 0u) << p.status;
  EXPECT_TRUE(p.files_refresh);
  EXPECT_TRUE(wd::pending_repaint());
  EXPECT_EQ(read_file(proj / "a.txt"), "a0\n");
  // Told once.
  p.status_changed = false;
  ag::agent_desk_background(p, false);
  EXPECT_FALSE(p.status_changed);
}

// A rollback started before the tab was ever drawn ("Roll back before edits" in the conversation)
// that finds a hand edit made after the turn writes nothing, and its question waits for the tab.
TEST(RollbackTab, AQuestionAskedFromTheConversationWaitsForTheTab) {
  wd::test::GuiHarness h;
  wd::set_current_lang(wd::AppLocale::En);
  TempDir dir;
  const fs::path proj = dir.path();
  write_file(proj / "a.txt", "a0\n");
  const std::string id = checkpoint(proj, {"a.txt"}, {{"a.txt", "a1\n"}});
  write_file(proj / "a.txt", "a1\nby hand\n");
  auto user = message(ad::MessageRole::user, "the turn");
  auto answer = message(ad::MessageRole::assistant, "edited");
  answer.checkpoint_id = id;
  WakingRunner jobs;
  ag::AgentDeskPanel p;
  p.state.store = store_with_chat(proj, {user, answer});
  ASSERT_TRUE(ag::start_rollback_restore(p.rollback_tab, jobs.runner, proj.string(), "c1", id));
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return p.rollback_tab.restore_job.finished(); }));
  ag::agent_desk_background(p, false);
  EXPECT_NE(p.status.find("Choose in the Rollback tab"), std::string::npos) << p.status;
  EXPECT_EQ(read_file(proj / "a.txt"), "a1\nby hand\n");
  auto body = [&] { (void)ag::show_rollback_tab(p.rollback_tab, p.state.store, jobs.runner); };
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("Leave them as they are").has_value(); }));
  auto leave = h.find_text("Leave them as they are");
  h.click(ImVec2(leave->pos.x + 4, leave->pos.y + 4), body);
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return p.rollback_tab.restore_job.finished(); }));
  h.frame(body);
  EXPECT_EQ(read_file(proj / "a.txt"), "a1\nby hand\n");
  EXPECT_FALSE(h.find_text("Leave them as they are"));
}

// The keyboard alone reaches every choice of the question and every checkpoint's card, and
// Space presses the one it is on.
TEST(RollbackTab, TheQuestionAndTheCardsAreReachedByTab) {
  wd::test::GuiHarness h;
  wd::set_current_lang(wd::AppLocale::En);
  TempDir dir;
  const fs::path proj = dir.path();
  write_file(proj / "a.txt", "a0\n");
  const std::string id = checkpoint(proj, {"a.txt"}, {{"a.txt", "a1\n"}});
  write_file(proj / "a.txt", "a1\nby hand\n");
  auto user = message(ad::MessageRole::user, "the turn");
  auto answer = message(ad::MessageRole::assistant, "edited");
  answer.checkpoint_id = id;
  WakingRunner jobs;
  ag::AgentDeskPanel p;
  p.state.store = store_with_chat(proj, {user, answer});
  auto body = [&] { (void)ag::show_rollback_tab(p.rollback_tab, p.state.store, jobs.runner); };
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("the turn").has_value(); }));
  // The card, by the keyboard: the rollback asks first.
  auto on = [&](const std::string& text) {
    auto t = h.find_text(text);
    auto stops = wd::test::tab_walk(h, body);
    EXPECT_TRUE(t) << text;
    if (!t) return false;
    auto at = wd::test::stop_at(stops, ImVec2(t->pos.x + 4, t->pos.y + 4));
    EXPECT_TRUE(at) << text << " is no stop of Tab";
    if (!at) return false;
    for (int i = 0; i < 80; ++i) {
      auto now = wd::test::focused_stop();
      if (now && now->id == stops[*at].id) return true;
      h.press_key(ImGuiKey_Tab, body);
      h.frame(body);
    }
    return false;
  };
  ASSERT_TRUE(on("the turn"));
  h.press_key(ImGuiKey_Space, body);
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("Roll them back too").has_value(); }));
  EXPECT_EQ(read_file(proj / "a.txt"), "a1\nby hand\n");
  for (const char* choice : {"Leave them as they are", "Cancel"}) {
    auto stops = wd::test::tab_walk(h, body);
    auto t = h.find_text(choice);
    ASSERT_TRUE(t) << choice;
    EXPECT_TRUE(wd::test::stop_at(stops, ImVec2(t->pos.x + 4, t->pos.y + 4))) << choice << " is no stop of Tab";
  }
  ASSERT_TRUE(on("Roll them back too"));
  h.press_key(ImGuiKey_Space, body);
  ASSERT_TRUE(h.frames_until(body, [&] { return read_file(proj / "a.txt") == "a0\n"; }));
}

TEST(ReviewTab, ABigCheckpointIsDiffedWhileFramesStayShort) {
  wd::test::GuiHarness h;
  wd::set_current_lang(wd::AppLocale::En);
  TempDir dir;
  const fs::path proj = dir.path();
  const BigProject big = big_project(proj, 4000, 300);
  ad::AgentDeskStore store = store_with_chat(proj, {});
  WakingRunner jobs;
  ag::ReviewTabState state;
  auto body = [&] { (void)ag::show_review_tab(state, store, {}, jobs.runner); };
  auto longest = frames_when_asked(h, body, [&] { return h.find_text("This turn").has_value(); });
  EXPECT_EQ(state.diffs.size(), big.kept.size());
  // A file changed later is seen by a later look, also run off the frame.
  write_file(big.kept[0].first, "changed again\n");
  fs::last_write_time(big.kept[0].first, fs::last_write_time(big.kept[0].first) + std::chrono::seconds(5));
  h.io().DeltaTime = 1.5f;
  h.frame(body);
  h.io().DeltaTime = 1.0f / 60.0f;
  const std::string rel = fs::relative(big.kept[0].first, proj).generic_string();
  longest = std::max(longest, frames_when_asked(h, body, [&] {
                       return state.read && std::any_of(state.diffs.begin(), state.diffs.end(), [&](const auto& d) {
                                return d.path == rel && d.diff.find("+changed again") != std::string::npos;
                              });
                     }));
  EXPECT_LT(longest, kFrameBound);
}

}  // namespace

namespace {

// A restore of one file that waits (a few seconds at most) until the test opens its gate, then
// does what `then` says; counts its calls.
struct GatedRestore {
  std::atomic<bool> open{false};
  std::atomic<int> calls{0};
  std::function<wd::Result<std::string>(const std::string&, const std::string&, const std::string&, const std::string&)>
      then = [](const std::string& folder, const std::string& chat, const std::string& id, const std::string& rel) {
        return ad::restore_checkpoint_file(folder, chat, id, rel);
      };
  auto hook() {
    return [this](const std::string& folder, const std::string& chat, const std::string& id, const std::string& rel) {
      ++calls;
      (void)wd::testsupport::wait_until([&] { return open.load(); }, std::chrono::seconds(3));
      return then(folder, chat, id, rel);
    };
  }
};

std::vector<wd::test::DrawnText> texts_equal(const wd::test::GuiHarness& h, const std::string& text) {
  std::vector<wd::test::DrawnText> out;
  for (const auto& t : h.drawn_texts())
    if (t.text == text) out.push_back(t);
  return out;
}

}  // namespace

// "Restore this file" copies on a job: a restore held up by the disk leaves the frames short,
// its card says it is restoring, a second click starts nothing, and the end is told (a failure
// too, and between frames while another module is shown).
TEST(ReviewTab, AFileRestoreRunsOffTheFrameAndItsEndIsTold) {
  wd::test::GuiHarness h;
  wd::set_current_lang(wd::AppLocale::En);
  TempDir dir;
  const fs::path proj = dir.path();
  write_file(proj / "a.txt", "a0\n");
  write_file(proj / "b.txt", "b0\n");
  checkpoint(proj, {"a.txt", "b.txt"}, {{"a.txt", "a1\n"}, {"b.txt", "b1\n"}});
  WakingRunner jobs;
  ag::AgentDeskPanel p;
  p.state.store = store_with_chat(proj, {});
  GatedRestore gate;
  p.review_tab.restore_file = gate.hook();
  ag::TabEffects fx;
  std::chrono::duration<double, std::milli> longest{0};
  auto body = [&] {
    const auto t0 = wd::testsupport::thread_cpu_time();
    auto r = ag::show_review_tab(p.review_tab, p.state.store, {}, jobs.runner);
    longest = std::max(longest, std::chrono::duration<double, std::milli>(wd::testsupport::thread_cpu_time() - t0));
    if (r.status) fx = r;
  };
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("This turn").has_value(); }));
  auto buttons = texts_equal(h, "Restore this file");
  ASSERT_EQ(buttons.size(), 2u);
  longest = {};
  h.click(ImVec2(buttons[0].pos.x + 4, buttons[0].pos.y + 4), body);
  h.frame(body);
  EXPECT_LT(longest, kFrameBound);  // the copy waits on its gate, not the frame
  EXPECT_TRUE(h.find_text("Restoring the file…"));
  EXPECT_EQ(texts_equal(h, "Restore this file").size(), 1u);  // the other file's, disabled
  EXPECT_TRUE(h.find_text("a.txt"));                            // the diffs stay until the end
  EXPECT_FALSE(fx.status);
  // A second click (the other file's button, and where the first one was) starts nothing.
  auto other = texts_equal(h, "Restore this file");
  ASSERT_EQ(other.size(), 1u);
  h.click(ImVec2(other[0].pos.x + 4, other[0].pos.y + 4), body);
  h.click(ImVec2(buttons[0].pos.x + 4, buttons[0].pos.y + 4), body);
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return gate.calls.load() > 0; }));
  EXPECT_EQ(gate.calls.load(), 1);
  EXPECT_EQ(read_file(proj / "a.txt"), "a1\n");

  gate.open = true;
  ASSERT_TRUE(h.frames_until(body, [&] { return fx.status.has_value(); }));
  EXPECT_EQ(*fx.status, "AgentDesk: restored `a.txt`");
  EXPECT_TRUE(fx.files_stale);
  EXPECT_EQ(read_file(proj / "a.txt"), "a0\n");
  EXPECT_EQ(read_file(proj / "b.txt"), "b1\n");
  EXPECT_EQ(gate.calls.load(), 1);
  ASSERT_TRUE(h.frames_until(body, [&] { return h.find_text("This turn").has_value(); }));
  EXPECT_FALSE(h.find_text("Restoring the file…"));

  // A copy the disk refuses: its error is told, the file is left as it was, and the end reaches
  // the panel between frames with no frame of it drawn.
  gate.open = false;
  gate.then = [](const std::string&, const std::string&, const std::string&, const std::string&) -> wd::Result<std::string> {
    return wd::fail("No space left on device");
  };
  buttons = texts_equal(h, "Restore this file");
  ASSERT_EQ(buttons.size(), 2u);
  h.click(ImVec2(buttons[1].pos.x + 4, buttons[1].pos.y + 4), body);  // b.txt's
  ASSERT_TRUE(p.review_tab.restore_job.valid());
  gate.open = true;
  ASSERT_TRUE(p.review_tab.restore_job.wait_for(std::chrono::minutes(2)));
  wd::clear_repaint_request();
  p.status_changed = false;
  p.files_refresh = false;
  ag::agent_desk_background(p, false);
  EXPECT_TRUE(p.status_changed);
  EXPECT_EQ(p.status, "AgentDesk restore: No space left on device");
  EXPECT_FALSE(p.files_refresh);
  EXPECT_TRUE(wd::pending_repaint());
  EXPECT_EQ(read_file(proj / "b.txt"), "b1\n");
  p.status_changed = false;
  ag::agent_desk_background(p, false);  // told once
  EXPECT_FALSE(p.status_changed);
  EXPECT_EQ(gate.calls.load(), 2);
}

// The checkpoint list is read on a job: a listing held up by the disk leaves the frames short
// while the tab says it is reading, no listing runs on the window's thread, a checkpoint made
// later shows within about a second with no frames but those asked for (the step between
// frames starts the listings), and listings that find nothing new ask for no frame.
TEST(RollbackTab, TheListingIsReadOffTheFrameAndFollowsNewCheckpoints) {
  wd::test::GuiHarness h;
  wd::set_current_lang(wd::AppLocale::En);
  TempDir dir;
  const fs::path proj = dir.path();
  write_file(proj / "a.txt", "a0\n");
  const std::string first = checkpoint(proj, {"a.txt"});
  auto user1 = message(ad::MessageRole::user, "first turn");
  auto ans1 = message(ad::MessageRole::assistant, "edited");
  ans1.checkpoint_id = first;
  WakingRunner jobs;
  ag::AgentDeskPanel p;
  p.state.store = store_with_chat(proj, {user1, ans1});
  std::atomic<bool> open{false};
  std::atomic<int> calls{0}, on_window{0};
  const auto window_thread = std::this_thread::get_id();
  p.rollback_tab.list_fn = [&](const std::string& folder, const std::string& chat) {
    ++calls;
    if (std::this_thread::get_id() == window_thread) ++on_window;
    (void)wd::testsupport::wait_until([&] { return open.load(); }, std::chrono::seconds(3));
    return ad::list_checkpoints(folder, chat);
  };
  std::chrono::duration<double, std::milli> longest{0};
  auto body = [&] {
    const auto t0 = wd::testsupport::thread_cpu_time();
    (void)ag::show_rollback_tab(p.rollback_tab, p.state.store, jobs.runner);
    longest = std::max(longest, std::chrono::duration<double, std::milli>(wd::testsupport::thread_cpu_time() - t0));
  };
  auto between = [&] { ag::agent_desk_background(p, true); };
  h.frame(body);
  h.frame(body);
  EXPECT_LT(longest, kFrameBound);
  EXPECT_TRUE(h.find_text("Reading the checkpoints…"));
  EXPECT_FALSE(h.find_text("first turn"));

  open = true;
  longest = std::max(longest, frames_when_asked(h, body, [&] { return h.find_text("first turn").has_value(); }, between));
  EXPECT_FALSE(h.find_text("Reading the checkpoints…"));

  // A later turn's checkpoint.
  write_file(proj / "a.txt", "a1\n");
  const std::string second = checkpoint(proj, {"a.txt"});
  auto user2 = message(ad::MessageRole::user, "second turn");
  auto ans2 = message(ad::MessageRole::assistant, "edited again");
  ans2.checkpoint_id = second;
  auto& messages = p.state.store.projects.front().chats.front().messages;
  messages.push_back(user2);
  messages.push_back(ans2);
  // The listing is read again by itself (about once a second), with no input.
  longest = std::max(longest, frames_when_asked(h, body, [&] { return h.find_text("second turn").has_value(); }, between));
  EXPECT_TRUE(h.find_text("first turn"));
  EXPECT_LT(longest, kFrameBound);

  // Nothing new: the listings go on between frames and ask for none.
  wd::clear_repaint_request();
  const int before = calls.load();
  const int drawn = h.frames_as_window_would(body, std::chrono::milliseconds(2500), between);
  EXPECT_EQ(drawn, 1);  // only the one drawn as the span begins
  EXPECT_GE(calls.load(), before + 1);
  EXPECT_EQ(on_window.load(), 0);
}
