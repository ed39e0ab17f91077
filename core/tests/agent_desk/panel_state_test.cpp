// The panel's turn view: events merged, Send's message text and request, Stop, chat titles,
// pasted pictures and the small texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/panel_models.hpp"
#include "agent_desk/checkpoints.hpp"
#include "agent_desk/panel_state.hpp"
#include "agent_desk/reply_stream.hpp"
#include "support/loopback_server.hpp"
#include "support/wait.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using wd::AppLocale;

namespace {

// The sends below need a real folder on disk, because begin_send refuses a project whose folder is
// gone. Checkpoints are also made against this folder, so each test gets a fresh one.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("wd_panel_state_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void file(const std::string& rel, std::string_view content) const {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
};

// A store with one project in `folder` and two chats, the first selected.
ad::AgentDeskState two_chats(const fs::path& folder) {
  ad::AgentDeskState st;
  ad::AgentDeskProject p;
  p.id = "proj_1";
  p.name = "P";
  p.folder = folder.string();
  ad::AgentDeskChat a;
  a.id = "chat_a";
  a.title = "A";
  ad::AgentDeskChat b;
  b.id = "chat_b";
  b.title = "B";
  p.chats = {a, b};
  st.store.projects.push_back(p);
  st.store.selected_project = "proj_1";
  st.store.selected_chat = "chat_a";
  return st;
}

// Picks by position in the first project, whatever chat is selected. The reference leads into a
// vector, so it must not be kept across a step that adds or clears chats, and i must be in range.
ad::AgentDeskChat& chat(ad::AgentDeskState& st, int i) { return st.store.projects[0].chats[static_cast<std::size_t>(i)]; }

// Sends text as the user would, and so changes st and ui as well as returning the request. If the
// send is refused, the expectation fails and std::get then throws, so the test ends here instead
// of going on with no turn.
ad::SendRequest send(ad::AgentDeskState& st, ad::AgentUiState& ui, std::string text) {
  ad::SendInput in;
  in.composer = std::move(text);
  auto r = ad::begin_send(st, ui, std::move(in), AppLocale::En);
  EXPECT_TRUE(std::holds_alternative<ad::SendRequest>(r));
  return std::get<ad::SendRequest>(std::move(r));
}

}  // namespace

TEST(ChatTitle, FirstLineCutAndFallbacks) {
  // The cut comes after 48 characters: s60 keeps 48 and gains an ellipsis, and s48 fits exactly
  // and gets none.
  const std::string s60(60, 'x'), s48(48, 'y');
  struct Case {
    std::string content;
    bool images;
    std::string title;
  } cases[] = {
      {"   \n  Fix the build  \nthird", false, "Fix the build"},
      {s60, false, std::string(48, 'x') + "\xE2\x80\xA6"},
      {s48, false, s48},
      {"  \n ", true, "Image"},
      {"  \n ", false, "New chat"},
      {"line\r\nnext", false, "line"},
  };
  // The title is the first line with something in it, trimmed, with a carriage return dropped too.
  // Only when the whole text is blank does the presence of pictures choose between the two
  // fallbacks.
  for (const auto& c : cases) EXPECT_EQ(ad::chat_title_for(c.content, c.images), c.title) << c.content;

  ad::AgentDeskChat ch;
  // The first user message replaces this title; the second one leaves it as it is.
  ch.title = "Chat 1";
  ad::append_user_message(ch, "first", {});
  ad::append_user_message(ch, "second", {});
  EXPECT_EQ(ch.title, "first");
  EXPECT_EQ(ch.messages.size(), 2u);
}

TEST(SendText, MentionsInsideAndOutsideTheProject) {
  TempDir t;
  t.file("proj/src/main.rs", "fn main() {}");
  t.file("proj/notes.md", "n");
  t.file("outside.txt", "secret");
  std::string big;
  while (big.size() < 29999) big += "\xE4\xB8\xAD";  // a cut at 24,000 bytes falls inside a character? 24000 % 3 == 0
  big = "ab" + big;                                 // now it does
  t.file("proj/big.txt", big);
  const fs::path proj = t.path / "proj";

  // Punctuation after a mention is not part of the path, and the bracketed form ends at its
  // closing bracket. A lone @, a web address and an @ in the middle of a word give no mention.
  EXPECT_EQ(ad::message_mentions("see @src/main.rs, and @(notes.md); @ @http://x.y/z mail@b"),
            (std::vector<std::string>{"src/main.rs", "notes.md"}));

  // Each mention gets a block of its own behind the user's text. One that can't be read gets its
  // reason there, so a bad path does not stop the send or the other files.
  const std::string text = ad::build_message_text("look @src/main.rs @../outside.txt @missing.txt @big.txt", proj, {});
  EXPECT_NE(text.find("\n\n--- attached files ---\n\n### @src/main.rs\n```\nfn main() {}\n```\n"), std::string::npos) << text;
  EXPECT_NE(text.find("### @../outside.txt\n(unreadable: path escapes project root)\n"), std::string::npos) << text;
  // The refusal must come without the content: the file exists and could be read, so only the path
  // check keeps its text out of the message.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find("### @missing.txt\n(unreadable: No such file or directory)\n"), std::string::npos) << text;
  const auto at = text.find("### @big.txt\n```\n");
  ASSERT_NE(at, std::string::npos);
  const auto body_start = at + std::string("### @big.txt\n```\n").size();
  const auto end = text.find("\xE2\x80\xA6\n[truncated]\n```\n", body_start);
  ASSERT_NE(end, std::string::npos);
  // After the 2 bytes of "ab" every character takes 3 bytes. The limit of 24000 leaves 23998 for
  // them, room for 7999 whole ones, and 2 + 7999 * 3 = 23999.
  EXPECT_EQ(end - body_start, 23999u);  // backed off to the character boundary
  // An absolute mention outside the project is refused the same way.
  const std::string abs = ad::build_message_text("@" + (t.path / "outside.txt").string(), proj, {});
  EXPECT_NE(abs.find("(unreadable: path escapes project root)"), std::string::npos) << abs;
}

TEST(SendText, InlineEditAndFilesSelection) {
  TempDir t;
  // The words are found in any letter case but need the space between them; the hyphenated form
  // below does not bring in the constraint.
  EXPECT_NE(ad::build_message_text("please INLINE EDIT this", t.path, {}).find("[system constraint] Only use apply_patch"),
            std::string::npos);
  EXPECT_EQ(ad::build_message_text("inline-edit", t.path, {}).find("[system constraint]"), std::string::npos);
  // With neither text nor selection the result is one space, so the message is not empty.
  EXPECT_EQ(ad::build_message_text("", t.path, {}), " ");
  const std::string sel = ad::build_message_text("x", t.path, ad::FilesSelection{"src", true});
  EXPECT_NE(sel.find("\n\n[Files selection] path=`src` kind=dir. Prefer this path"), std::string::npos);
  // The path is put between backquotes, and one inside the path would end the quoting early. Such
  // a selection is left out whole.
  EXPECT_EQ(ad::build_message_text("x", t.path, ad::FilesSelection{"a`b", false}).find("[Files selection]"),
            std::string::npos);
}

TEST(SendAndStop, RefusalsKeepTheComposer) {
  TempDir t;
  ad::AgentUiState ui;
  auto st = two_chats(t.path);
  // Gives the status of a refusal, or an empty string if the send was accepted, so a send that
  // wrongly goes through fails the comparison below.
  auto refused = [&](std::string text) {
    ad::SendInput in;
    in.composer = std::move(text);
    auto r = ad::begin_send(st, ui, std::move(in), AppLocale::En);
    return std::holds_alternative<ad::SendRefused>(r) ? std::get<ad::SendRefused>(r).status : std::string();
  };
  EXPECT_EQ(refused("   "), "AgentDesk: type a message first");
  st.store.projects[0].folder = (t.path / "gone").string();
  EXPECT_EQ(refused("hi"), "AgentDesk: set a valid project folder first");
  // The folder is still the missing one, yet the message is now about the project: the selection
  // is looked up before there is a folder to check.
  st.store.selected_project = "nope";
  EXPECT_EQ(refused("hi"), "AgentDesk: create or select a project");
  // A refusal must leave no trace: no turn running, no message in the chat and nothing marked for
  // saving.
  EXPECT_FALSE(ui.running);
  EXPECT_TRUE(chat(st, 0).messages.empty());
  EXPECT_FALSE(st.dirty);
}

// The first message in a project that has no chat makes the chat, so the turn has its record and
// checkpoints go to that chat's own folder.
TEST(SendAndStop, FirstMessageWithoutAChatMakesOne) {
  TempDir t;
  ad::AgentUiState ui;
  auto st = two_chats(t.path);
  st.store.projects[0].chats.clear();
  // The stored selection has to go along with the chats, or it would name a chat that no longer
  // exists.
  st.store.selected_chat.reset();
  const auto req = send(st, ui, "Fix the build\nplease");
  ASSERT_EQ(st.store.projects[0].chats.size(), 1u);
  const auto& made = st.store.projects[0].chats[0];
  ASSERT_TRUE(req.chat_id.has_value());
  EXPECT_EQ(*req.chat_id, made.id);
  // The request, the selection and ui.turn_chat must all name the new chat. The turn's events find
  // their chat by that id later, whatever is selected then.
  EXPECT_EQ(st.store.selected_chat, made.id);
  EXPECT_EQ(made.title, "Fix the build");
  ASSERT_EQ(made.messages.size(), 1u);
  EXPECT_EQ(made.messages[0].content, "Fix the build\nplease");
  EXPECT_TRUE(st.dirty);
  EXPECT_EQ(ui.turn_chat, made.id);
}

TEST(SendAndStop, SendStreamFinishIntoTheChatOfSend) {
  TempDir t;
  ad::AgentUiState ui;
  auto st = two_chats(t.path);
  // An answer from before this turn, there to tell the history apart from the new message.
  chat(st, 0).messages.push_back({ad::MessageRole::assistant, "earlier", "", "", {}, {}, std::nullopt, {}});
  const auto req = send(st, ui, "  hello  ");
  EXPECT_EQ(req.message, "hello");
  // The history holds what came before this message, and the message itself travels separately in
  // req.message. The copy of the store in the request already ends with it, so code that uses both
  // must not add it twice.
  EXPECT_EQ(req.history.size(), 1u);
  EXPECT_EQ(req.turn_id, 1u);
  EXPECT_EQ(req.chat_id, "chat_a");
  EXPECT_EQ(req.store.projects[0].chats[0].messages.back().content, "hello");
  // The chat already had an assistant message, but "hello" is its first one from the user, so it
  // still gives the title.
  EXPECT_EQ(chat(st, 0).title, "hello");
  EXPECT_TRUE(ui.running);
  EXPECT_TRUE(st.dirty);
  // Cleared so that the check after the finish shows that the finish itself marks the store for
  // saving.
  st.dirty = false;

  // Meanwhile the user selects the other chat and renames the turn's chat.
  st.store.selected_chat = "chat_b";
  chat(st, 0).title = "Renamed";

  // The turn and the panel share this channel. Pushing only queues an event; ui and st change when
  // merge_turn_events takes it.
  auto& ch = *req.channel;
  ch.push(ad::panel_event::Delta{"Hi "});
  ch.push(ad::panel_event::Delta{"there"});
  ch.push(ad::panel_event::ToolStarted{{"write_file a.txt", std::nullopt, std::nullopt, std::nullopt}, "write_file"});
  ch.push(ad::panel_event::ToolFinished{{"write_file a.txt", true, "wrote", 3}, "write_file", true});
  ch.push(ad::panel_event::TerminalOutput{{"ls", 0, "a.txt"}});
  auto fx = ad::merge_turn_events(ui, st, 1.0, AppLocale::En);
  EXPECT_TRUE(fx.changed);
  EXPECT_TRUE(fx.files_changed);
  EXPECT_EQ(ui.stream_text, "Hi there");
  ASSERT_EQ(ui.live_trace.size(), 1u);  // the running entry was replaced by the finished one
  EXPECT_EQ(ui.live_trace[0].ok, true);
  ASSERT_EQ(ui.running_tools.size(), 1u);
  // The row made by ToolStarted is updated in place when its ToolFinished arrives, so there is
  // still one row and its state is now 1.
  EXPECT_EQ(ui.running_tools[0].state, 1);

  // The outcome carries everything the chat is to keep. Its turn_id must match the running turn,
  // or the merge does not take it as this turn's answer.
  ad::TurnOutcome out;
  out.turn_id = req.turn_id;
  out.text = "All done";
  out.trace = ui.live_trace;
  out.plan = std::vector<ad::PlanItem>{{"1", "step", ad::PlanStatus::done}};
  out.summary = "earlier talk";
  out.memory_notes = "remember";
  out.elapsed_ms = 1500;
  out.completed = true;
  ch.push(ad::panel_event::Finished{out});
  fx = ad::merge_turn_events(ui, st, 2.0, AppLocale::En);
  EXPECT_FALSE(ui.running);
  EXPECT_TRUE(st.dirty);
  EXPECT_TRUE(fx.scroll_to_end);
  ASSERT_TRUE(fx.status);
  // rfind from position 0 tests only the beginning, since what stands in the brackets is not fixed
  // here.
  EXPECT_EQ(fx.status->rfind("AgentDesk: turn complete (", 0), 0u) << *fx.status;
  const auto& a = chat(st, 0);
  EXPECT_EQ(a.title, "Renamed");                   // the rename made during the turn stays
  EXPECT_EQ(st.store.selected_chat, "chat_b");     // and so does the selection
  // The earlier answer, "hello" and the new answer. They are in the first chat although the second
  // is selected by now.
  ASSERT_EQ(a.messages.size(), 3u);
  EXPECT_EQ(a.messages.back().content, "All done");
  EXPECT_EQ(a.messages.back().turn_elapsed_ms, 1500u);
  EXPECT_EQ(a.plan.size(), 1u);
  EXPECT_EQ(a.summary, "earlier talk");
  // The summary stays with the chat, but the memory notes go to the project and so reach its other
  // chats.
  EXPECT_EQ(st.store.projects[0].memory_notes, "remember");
  EXPECT_TRUE(chat(st, 1).messages.empty());
  EXPECT_EQ(ui.last_trace.size(), 1u);
}

TEST(SendAndStop, StopKeepsStreamedTextAndDropsTheLateFinish) {
  TempDir t;
  ad::AgentUiState ui;
  auto st = two_chats(t.path);
  const auto req = send(st, ui, "go");
  // The two spaces at the end are trimmed before the "(stopped)" note is added, as the expected
  // text below shows.
  req.channel->push(ad::panel_event::Delta{"Hi there  "});
  ad::merge_turn_events(ui, st, 1.0, AppLocale::En);
  EXPECT_EQ(ad::stop_turn(st, ui, AppLocale::En), "AgentDesk: Stopped");
  // Stop raises the flag on the turn's own channel and does not wait for the turn. Events can
  // therefore still arrive, and the part below checks what becomes of them.
  EXPECT_TRUE(req.channel->cancel.load());
  EXPECT_FALSE(ui.running);
  ASSERT_EQ(chat(st, 0).messages.size(), 2u);
  EXPECT_EQ(chat(st, 0).messages.back().content, "Hi there\n\n(stopped)");
  // The time is set by Stop itself, since no outcome has come to bring one.
  EXPECT_TRUE(chat(st, 0).messages.back().turn_elapsed_ms.has_value());

  ad::TurnOutcome late;
  late.turn_id = req.turn_id;
  late.text = "late";
  req.channel->push(ad::panel_event::Delta{"more"});
  req.channel->push(ad::panel_event::Finished{late});
  const auto fx = ad::merge_turn_events(ui, st, 2.0, AppLocale::En);
  // The stopped turn is over for the panel: its late text and finish give no status line and no
  // third message.
  EXPECT_FALSE(fx.status);
  EXPECT_EQ(chat(st, 0).messages.size(), 2u);

  // Nothing streamed: "(stopped)" alone.
  send(st, ui, "again");
  ad::stop_turn(st, ui, AppLocale::En);
  EXPECT_EQ(chat(st, 0).messages.back().content, "(stopped)");

  // A turn stopped after it wrote: its checkpoint goes with the answer, so its files can be rolled
  // back from the message; one that recorded nothing gives the answer none.
  t.file("a.txt", "one");
  // Both rounds open a checkpoint, but only the first records a file in it. An opened checkpoint
  // alone must not make the answer look as if it could be rolled back.
  for (bool wrote : {true, false}) {
    const auto r = send(st, ui, "edit");
    auto cp = ad::begin_checkpoint(t.path, "chat_a");
    ASSERT_TRUE(cp);
    if (wrote) {
      ASSERT_TRUE(ad::snapshot_file(*cp, "a.txt"));
    }
    // The id reaches the panel while the turn runs, so Stop has it at hand without an outcome.
    // Stop then clears it from ui, ready for the next turn.
    r.channel->push(ad::panel_event::CheckpointOpened{cp->manifest.id});
    ad::merge_turn_events(ui, st, 3.0, AppLocale::En);
    EXPECT_EQ(ui.turn_checkpoint, cp->manifest.id);
    ad::stop_turn(st, ui, AppLocale::En);
    EXPECT_FALSE(ui.turn_checkpoint);
    // The index is taken right after Stop, while the stopped answer is the last message. The wait
    // is looked up by project, chat, index and content together.
    const std::size_t at = chat(st, 0).messages.size() - 1;
    EXPECT_TRUE(ad::stopped_answer_waits(ui, "proj_1", "chat_a", at, chat(st, 0).messages[at].content));
    wd::jobs::JobRunner runner;
    // The listing says whether the turn had kept it; one that had not waits for the turn's end.
    ASSERT_TRUE(wd::testsupport::wait_until([&] {
      ad::settle_stopped_answers(ui, st, &runner);
      // Ends when the answer has its checkpoint or when the listing has been collected without
      // one. The order of the two tests matters: once the id is set the list of waiting answers
      // may be empty, and front() must not be called on it.
      return !chat(st, 0).messages[at].checkpoint_id.empty() || !ui.stopped_answers.front().listing.valid();
    }));
    EXPECT_EQ(chat(st, 0).messages[at].checkpoint_id, wrote ? cp->manifest.id : std::string()) << wrote;
    // An answer whose checkpoint was empty goes on waiting, because a command may still be running
    // and record its changes later.
    EXPECT_EQ(ad::stopped_answer_waits(ui, "proj_1", "chat_a", at, chat(st, 0).messages[at].content), !wrote);
    // An outcome that names no checkpoint ends the wait. It must not take away the id that the
    // first round already stored.
    ad::TurnOutcome nothing_kept;
    nothing_kept.turn_id = r.turn_id;
    r.channel->push(ad::panel_event::Finished{nothing_kept});
    ad::settle_stopped_answers(ui, st, &runner);
    EXPECT_TRUE(ui.stopped_answers.empty());
    EXPECT_EQ(chat(st, 0).messages[at].checkpoint_id, wrote ? cp->manifest.id : std::string()) << wrote;
  }

  // A turn stopped while its command runs records what the command did once it has ended: the
  // late Finished gives its checkpoint to the stopped answer; a late Finished that kept none, or
  // one of an earlier turn, gives nothing.
  for (bool kept : {true, false}) {
    const auto r = send(st, ui, "clean up");
    ad::stop_turn(st, ui, AppLocale::En);
    const std::size_t at = chat(st, 0).messages.size() - 1;
    ASSERT_EQ(chat(st, 0).messages[at].checkpoint_id, "");
    // Comes first in the queue with the number of the turn before. It must neither hand over its
    // checkpoint nor use up the wait, since the right outcome follows directly behind it.
    ad::TurnOutcome earlier;
    earlier.turn_id = r.turn_id - 1;
    earlier.checkpoint_id = "ckpt_1_9";
    ad::TurnOutcome finished;
    finished.turn_id = r.turn_id;
    if (kept) finished.checkpoint_id = "ckpt_2_0";
    r.channel->push(ad::panel_event::Finished{earlier});
    r.channel->push(ad::panel_event::Finished{finished});
    ad::merge_turn_events(ui, st, 4.0, AppLocale::En);
    // The late outcome changes the stopped answer in place and adds no message of its own.
    ASSERT_EQ(chat(st, 0).messages.size(), at + 1);
    EXPECT_EQ(chat(st, 0).messages[at].checkpoint_id, kept ? "ckpt_2_0" : "") << kept;
    EXPECT_EQ(chat(st, 0).messages[at].content, "(stopped)");
  }
}

// A stopped turn whose command still runs names its checkpoint later, on its own channel: the
// answer gets it whatever the user did meanwhile (a new message in that chat or in another, a
// second turn stopped too), and a turn that failed after keeping one gives it through a listing.
TEST(SendAndStop, StoppedAnswerGetsItsCheckpointWhateverCameMeanwhile) {
  // What happens between the Stop and the end of the command. The first three put a new turn in
  // front of the old one; in the last the old turn ends with an error.
  enum class Then { send_here, send_in_other_chat, stop_another, fail };
  for (Then then : {Then::send_here, Then::send_in_other_chat, Then::stop_another, Then::fail}) {
    SCOPED_TRACE(static_cast<int>(then));
    TempDir t;
    t.file("a.txt", "one");
    ad::AgentUiState ui;
    auto st = two_chats(t.path);
    wd::jobs::JobRunner runner;
    const auto first = send(st, ui, "clean up");
    // Opened but with nothing recorded yet, so the first listing finds nothing to give and the
    // answer has to go on waiting.
    auto cp = ad::begin_checkpoint(t.path, "chat_a");
    ASSERT_TRUE(cp);
    first.channel->push(ad::panel_event::CheckpointOpened{cp->manifest.id});
    ad::merge_turn_events(ui, st, 1.0, AppLocale::En);
    ad::stop_turn(st, ui, AppLocale::En);
    const std::size_t at = chat(st, 0).messages.size() - 1;
    ad::settle_stopped_answers(ui, st, &runner);

    // Lives past the branch that fills it, as later steps push on this turn's channel too. It
    // stays empty in the fail case, where no second turn starts.
    std::optional<ad::SendRequest> next;
    std::size_t second_at = 0;
    if (then == Then::send_in_other_chat) st.store.selected_chat = "chat_b";
    // A new send gives ui a new channel. Events of the first turn then arrive on a channel that is
    // no longer the current one, and the waiting answer must still be served from it.
    if (then != Then::fail) next = send(st, ui, "and then");
    if (then == Then::stop_another) {
      ad::stop_turn(st, ui, AppLocale::En);
      second_at = chat(st, 0).messages.size() - 1;
    }
    // Lets the first listing end, so that the next two calls surely take its empty result. Without
    // this the check below could pass just because the job had not run yet.
    runner.wait_idle();
    ad::merge_turn_events(ui, st, 2.0, AppLocale::En);
    ad::settle_stopped_answers(ui, st, &runner);
    ASSERT_EQ(chat(st, 0).messages[at].checkpoint_id, "") << "nothing was kept by the Stop";

    // The command ends and its changes are recorded in the checkpoint the turn opened.
    ASSERT_TRUE(ad::snapshot_file(*cp, "a.txt"));
    // The second turn reports before the first, so the ids can reach the right answers only by
    // turn and not by order of arrival.
    if (then == Then::stop_another) {
      ad::TurnOutcome later;
      later.turn_id = next->turn_id;
      later.checkpoint_id = "ckpt_9_9";
      next->channel->push(ad::panel_event::Finished{later});
    }
    if (then == Then::fail) {
      // This failure names no checkpoint. The finished one must be on disk before the event is
      // pushed, because the listing that the event leads to has to find it.
      ASSERT_TRUE(ad::finish_checkpoint(*cp));
      first.channel->push(ad::panel_event::Failed{first.turn_id, "http: cancelled"});
    } else {
      ad::TurnOutcome late;
      late.turn_id = first.turn_id;
      late.checkpoint_id = cp->manifest.id;
      first.channel->push(ad::panel_event::Finished{late});
    }
    // Both calls are needed in each round: one takes the events of the current turn, the other
    // serves the waiting answers and collects their listings.
    ASSERT_TRUE(wd::testsupport::wait_until([&] {
      ad::merge_turn_events(ui, st, 3.0, AppLocale::En);
      ad::settle_stopped_answers(ui, st, &runner);
      return ui.stopped_answers.empty();
    }));
    EXPECT_EQ(chat(st, 0).messages[at].checkpoint_id, cp->manifest.id);
    // The late end brings only the checkpoint: the error of the fail case is not added to an
    // answer that already reads as stopped.
    EXPECT_EQ(chat(st, 0).messages[at].content, "(stopped)");
    if (then == Then::stop_another) EXPECT_EQ(chat(st, 0).messages[second_at].checkpoint_id, "ckpt_9_9");
    // The turn that runs now still gets its own answer.
    if (then == Then::send_here || then == Then::send_in_other_chat) {
      // The end of the stopped turn must not end the one that runs now, which still accepts its
      // own outcome below.
      EXPECT_TRUE(ui.running);
      ad::TurnOutcome done;
      done.turn_id = next->turn_id;
      done.text = "second answer";
      next->channel->push(ad::panel_event::Finished{done});
      ad::merge_turn_events(ui, st, 4.0, AppLocale::En);
      const auto& c = chat(st, then == Then::send_here ? 0 : 1);
      EXPECT_EQ(c.messages.back().content, "second answer");
    }
  }
}

// Stop reads nothing in the frame: the checkpoints are listed on a job, and the answer says it is
// waiting until that listing lands.
TEST(SendAndStop, StopListsTheCheckpointsOnAJob) {
  TempDir t;
  t.file("a.txt", "one");
  ad::AgentUiState ui;
  auto st = two_chats(t.path);
  std::mutex gate;
  // Held from the start, so the listing can't get past its first line until the test lets it. If
  // settling ran the listing in its own call, the test would hang here instead of passing by luck.
  std::unique_lock closed(gate);
  // Atomic because the job's thread adds to it while the test reads it.
  std::atomic<int> listings{0};
  ui.list_fn = [&](const std::string& folder, const std::string& chat_id) {
    std::lock_guard wait(gate);
    ++listings;
    return ad::list_checkpoints(folder, chat_id);
  };
  // Declared after ui, gate and listings, so it is destroyed before them; the listing job uses
  // them by reference.
  wd::jobs::JobRunner runner;
  const auto r = send(st, ui, "edit");
  auto cp = ad::begin_checkpoint(t.path, "chat_a");
  ASSERT_TRUE(cp);
  ASSERT_TRUE(ad::snapshot_file(*cp, "a.txt"));
  r.channel->push(ad::panel_event::CheckpointOpened{cp->manifest.id});
  ad::merge_turn_events(ui, st, 1.0, AppLocale::En);
  ad::stop_turn(st, ui, AppLocale::En);
  const std::size_t at = chat(st, 0).messages.size() - 1;
  // Starts the listing and returns while the gate is still shut, so the answer has no checkpoint
  // yet and reports that it waits.
  ad::settle_stopped_answers(ui, st, &runner);
  EXPECT_EQ(chat(st, 0).messages[at].checkpoint_id, "");
  EXPECT_TRUE(ad::stopped_answer_waits(ui, "proj_1", "chat_a", at, chat(st, 0).messages[at].content));
  EXPECT_EQ(listings.load(), 0);
  closed.unlock();
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    ad::settle_stopped_answers(ui, st, &runner);
    return !chat(st, 0).messages[at].checkpoint_id.empty();
  }));
  EXPECT_EQ(chat(st, 0).messages[at].checkpoint_id, cp->manifest.id);
  // The polling above settles many times, but a listing under way or already used is not started
  // again.
  EXPECT_EQ(listings.load(), 1);
  EXPECT_FALSE(ad::stopped_answer_waits(ui, "proj_1", "chat_a", at, chat(st, 0).messages[at].content));
}

TEST(TurnEvents, FailureRowsAndLimits) {
  TempDir t;
  ad::AgentUiState ui;
  auto st = two_chats(t.path);
  const auto req = send(st, ui, "go");
  // A finish without a start appends; thirty starts keep the newest 24; twenty snippets keep 12.
  req.channel->push(ad::panel_event::ToolFinished{{"grep x", false, "none", 1}, "grep", false});
  // The starts are t0 to t29, and keeping the newest 24 leaves t6 as the first.
  for (int i = 0; i < 30; ++i) req.channel->push(ad::panel_event::ToolStarted{{"t", {}, {}, {}}, "t" + std::to_string(i)});
  // The same rule with other numbers: of c0 to c19 the newest 12 stay, so c8 is the first.
  for (int i = 0; i < 20; ++i) req.channel->push(ad::panel_event::TerminalOutput{{"c" + std::to_string(i), 0, ""}});
  ad::merge_turn_events(ui, st, 1.0, AppLocale::En);
  ASSERT_EQ(ui.running_tools.size(), 24u);
  EXPECT_EQ(ui.running_tools.front().name, "t6");
  ASSERT_EQ(ui.terminal_snippets.size(), 12u);
  EXPECT_EQ(ui.terminal_snippets.front().command, "c8");
  // The finish that had no start is still the first row of the trace. The limit on running tools
  // does not shorten the trace.
  EXPECT_EQ(ui.live_trace.front().ok, false);

  // A failure with another turn's number is passed over: it shows no status, and the turn goes on
  // until its own failure comes.
  req.channel->push(ad::panel_event::Failed{req.turn_id + 7, "other turn"});
  EXPECT_FALSE(ad::merge_turn_events(ui, st, 2.0, AppLocale::En).status);
  req.channel->push(ad::panel_event::Failed{req.turn_id, "http: refused"});
  const auto fx = ad::merge_turn_events(ui, st, 3.0, AppLocale::En);
  EXPECT_EQ(fx.status, "http: refused");
  EXPECT_FALSE(ui.running);
  // 1 finish without a start and 30 starts, all moved to last_trace although the turn failed.
  EXPECT_EQ(ui.last_trace.size(), 31u);
  EXPECT_EQ(ui.terminal_snippets.size(), 12u);  // kept after a failure
  // Nothing streamed: the failure alone is the answer, kept in the chat across a restart.
  ASSERT_EQ(chat(st, 0).messages.size(), 2u);
  EXPECT_EQ(chat(st, 0).messages.back().content, "(failed: http: refused)");
}

// A failed turn (a bad chunk, a cut stream, a refused key) keeps what was streamed in the chat of
// Send, marked as failed with the error, together with its trace.
TEST(TurnEvents, FailedTurnKeepsTheStreamedText) {
  TempDir t;
  ad::AgentUiState ui;
  auto st = two_chats(t.path);
  const auto req = send(st, ui, "go");
  // Selecting the other chat during the turn shows that the failed answer goes to the chat of
  // Send, not to the one on screen.
  st.store.selected_chat = "chat_b";
  req.channel->push(ad::panel_event::Delta{"Half an ans"});
  req.channel->push(ad::panel_event::ToolFinished{{"read_file a", true, "alpha", 1}, "read_file", true});
  req.channel->push(ad::panel_event::Failed{req.turn_id, "HTTP 401: invalid key"});
  const auto fx = ad::merge_turn_events(ui, st, 1.0, AppLocale::En);
  EXPECT_EQ(fx.status, "HTTP 401: invalid key");
  EXPECT_FALSE(ui.running);
  EXPECT_TRUE(st.dirty);
  ASSERT_EQ(chat(st, 0).messages.size(), 2u);
  const auto& m = chat(st, 0).messages.back();
  EXPECT_EQ(m.role, ad::MessageRole::assistant);
  // The streamed part comes first, then an empty line and the note with the same error text that
  // the status shows.
  EXPECT_EQ(m.content, "Half an ans\n\n(failed: HTTP 401: invalid key)");
  EXPECT_EQ(m.tool_trace.size(), 1u);
  EXPECT_TRUE(chat(st, 1).messages.empty());
}

// What a model server sent wrong is told in the interface language, never as the parser's text;
// other failures are shown as they came.
TEST(TurnEvents, FailuresOfTheServerAreToldInTheInterfaceLanguage) {
  const std::string json_prefix = "json: ";
  // For a broken reply the "json: " prefix is replaced along with the text. For a cut connection
  // "http: " stays and only the rest is translated, and an HTTP error from the server passes
  // through unchanged.
  struct Case {
    std::string message;
    AppLocale lang;
    std::string shown;
  } cases[] = {
      {json_prefix + std::string(ad::kStreamMalformedText), AppLocale::De,
       "der Modellserver hat einen Teil seiner Antwort gesendet, der kein gültiges JSON ist"},
      {json_prefix + std::string(ad::kStreamMalformedText), AppLocale::En,
       "the model server sent a piece of its reply that is not valid JSON"},
      {json_prefix + std::string(ad::kStreamNotObjectText), AppLocale::Ja, "モデルサーバーが JSON オブジェクトではない応答の一部を送ってきました"},
      {"json: nesting too deep", AppLocale::Fr, "le serveur du modèle a envoyé une partie de sa réponse trop imbriquée pour être lue"},
      {"http: " + std::string(ad::kStreamCutText), AppLocale::En, "http: the connection closed before the reply ended"},
      {"http: " + std::string(ad::kStreamCutText), AppLocale::ZhHans, "http: 回复结束前连接已关闭"},
      {"http: HTTP 401 Unauthorized: bad key", AppLocale::De, "http: HTTP 401 Unauthorized: bad key"},
  };
  for (const auto& c : cases) EXPECT_EQ(ad::failure_text(c.lang, c.message), c.shown) << c.message;

  TempDir t;
  ad::AgentUiState ui;
  auto st = two_chats(t.path);
  const auto req = send(st, ui, "go");
  req.channel->push(ad::panel_event::Delta{"Half"});
  req.channel->push(ad::panel_event::Failed{req.turn_id, json_prefix + std::string(ad::kStreamMalformedText)});
  // The message was sent with English, so Spanish in the result shows that the language given to
  // the merge is the one that counts.
  const auto fx = ad::merge_turn_events(ui, st, 1.0, AppLocale::Es);
  const std::string es = "el servidor del modelo envió una parte de su respuesta que no es JSON válido";
  EXPECT_EQ(fx.status, es);
  // The word for "failed" is translated as well as the reason. The text is stored in the chat as
  // it stands, so it keeps the language of that moment.
  EXPECT_EQ(chat(st, 0).messages.back().content, "Half\n\n(falló: " + es + ")");
}

// A tool the project's switches blocked is named to the user in the answer, in their language.
TEST(TurnEvents, BlockedToolsAreSaidInTheAnswer) {
  TempDir t;
  ad::AgentUiState ui;
  auto st = two_chats(t.path);
  const auto req = send(st, ui, "run ls");
  ad::TurnOutcome out;
  out.turn_id = req.turn_id;
  out.text = "I could not run it.";
  out.completed = true;
  const std::string blocked =
      "blocked: Always allow `shell` is off for this project. Enable it in Options → Always allow.";
  // Two calls blocked for the same reason, to check that the answer names the switch once and not
  // once per call.
  out.trace = {{"run_command  command=ls", false, blocked, 1}, {"run_command  command=pwd", false, blocked, 1}};
  req.channel->push(ad::panel_event::Finished{out});
  ad::merge_turn_events(ui, st, 1.0, AppLocale::En);
  // A reference into the chat's messages. It is read only up to the next send, which adds a
  // message and may move them in memory.
  const std::string& text = chat(st, 0).messages.back().content;
  // The model's own words stay in front, and the notice follows after an empty line.
  EXPECT_EQ(text.rfind("I could not run it.\n\n", 0), 0u) << text;
  EXPECT_NE(text.find("Shell (run_command / git_commit) is off for this project"), std::string::npos) << text;
  // The first and the last place where the words stand are the same, so they occur exactly once.
  EXPECT_EQ(text.find("is off for this project"), text.rfind("is off for this project")) << "said once: " << text;

  // A second turn without a blocked tool gets its plain text: the notice comes from the trace of
  // the turn that ends and does not carry over.
  const auto again = send(st, ui, "hello");
  ad::TurnOutcome plain;
  plain.turn_id = again.turn_id;
  plain.text = "Hello.";
  plain.completed = true;
  again.channel->push(ad::panel_event::Finished{plain});
  ad::merge_turn_events(ui, st, 2.0, AppLocale::En);
  EXPECT_EQ(chat(st, 0).messages.back().content, "Hello.");
}

TEST(PastedImages, ScaledEncodedAndSavedUnderFreshNames) {
  // Given and expected sizes. The longer side is held to 1280 with the proportions kept: 2560 x
  // 1440 is halved, and 100 x 50 is not enlarged. For 5000 x 1 the height would come to 0.256 but
  // stays at least 1.
  struct Case {
    std::uint32_t w, h, ew, eh;
  } cases[] = {{2560, 1440, 1280, 720}, {100, 50, 100, 50}, {5000, 1, 1280, 1}};
  for (const auto& c : cases) {
    // Four bytes for each pixel. The cast comes before the product, so it is worked out in
    // std::size_t and not in 32 bits.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(c.w) * c.h * 4, 200);
    auto img = ad::prepare_pasted_image(px.data(), px.size(), c.w, c.h);
    ASSERT_TRUE(img) << c.w;
    EXPECT_EQ(img->width, c.ew);
    EXPECT_EQ(img->height, c.eh);
    EXPECT_EQ(img->rgba.size(), static_cast<std::size_t>(c.ew) * c.eh * 4);
    ASSERT_GE(img->jpeg.size(), 3u);
    // A JPEG begins with these three bytes. The length is asserted first so that a result that is
    // too short fails clearly.
    EXPECT_EQ(img->jpeg.substr(0, 3), "\xFF\xD8\xFF");
  }
  // A 4 x 4 picture needs 64 bytes. A buffer of 10 is refused by its length before pixels past its
  // end could be read.
  std::vector<std::uint8_t> short_buf(10);
  EXPECT_FALSE(ad::prepare_pasted_image(short_buf.data(), short_buf.size(), 4, 4));

  TempDir t;
  ad::PendingImage img;
  img.jpeg = "\xFF\xD8\xFFjpeg";
  // The folder imgs does not exist yet, so saving has to make it. The same picture saved twice
  // must get two names, or the second paste would overwrite the file that an earlier message
  // points to.
  auto a = ad::save_pasted_image(t.path / "imgs", img);
  auto b = ad::save_pasted_image(t.path / "imgs", img);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(fs::path(*a).filename().string().ends_with(".jpg"));
  EXPECT_EQ(fs::file_size(*a), img.jpeg.size());
}

TEST(PanelTexts, NavLabelsStatusLinesAndTerminalCuts) {
  EXPECT_EQ(ad::quick_nav_label("  \n\t"), "\xE2\x80\xA6");
  EXPECT_EQ(ad::quick_nav_label(std::string(40, 'a')), std::string(40, 'a'));
  // 40 characters fit in the label. The 41st is replaced by the ellipsis, so a cut label shows 41.
  EXPECT_EQ(ad::quick_nav_label(std::string(41, 'a')), std::string(40, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(ad::agent_status_line("dropped", 1, 0, std::nullopt), "AgentDesk: dropped 1 file(s)");
  // A count of zero is left out of the line, as the folders are in the one above; with both at
  // zero it says "nothing".
  EXPECT_EQ(ad::agent_status_line("dropped", 0, 0, std::nullopt), "AgentDesk: dropped nothing");
  EXPECT_EQ(ad::agent_status_line("uploaded", 2, 1, std::string("denied")),
            "AgentDesk: uploaded 2 file(s), 1 folder(s); last error: denied");
  EXPECT_EQ(ad::terminal_output_preview(std::string(4000, 'o')), std::string(4000, 'o'));
  // The first 4000 characters are kept and the note is added on top of them, so a cut preview is
  // longer than the limit.
  EXPECT_EQ(ad::terminal_output_preview(std::string(4001, 'o')), std::string(4000, 'o') + "\xE2\x80\xA6\n[truncated]");
  EXPECT_EQ(ad::terminal_send_text({"make", 2, "err"}), "Terminal output for `make` (exit 2):\nerr");
}

TEST(ModelList, ReadyEmptyAndFailedSlots) {
  wd::testsupport::LoopbackServer server;
  std::string answer = R"({"data":[{"id":"m-b"},{"id":"m-a"}]})";
  // The route reads answer by reference at each request, so changing the string changes the next
  // reply. That may happen only while no fetch runs, which wait ensures by letting the runner go
  // idle first.
  server.route("/v1/models", [&](const wd::testsupport::RecordedRequest&) {
    return wd::testsupport::reply(200, answer, {{"Content-Type", "application/json"}});
  });
  auto env_for = [](const std::string& base) {
    return ad::EnvMap{{"AGENTDESK_CHAT_PROVIDER", "open_ai"},
                      {std::string(ad::provider_base_var(ad::ChatProvider::open_ai)), base},
                      {std::string(ad::provider_key_var(ad::ChatProvider::open_ai)), "k"}};
  };
  wd::jobs::JobRunner runner;
  // Waits for the job to end, then copies the state under the slot's lock, since the job writes it
  // on another thread.
  auto wait = [&](const ad::ModelListFetch& f) {
    runner.wait_idle();
    std::lock_guard lock(f.slot->mu);
    return f.slot->state;
  };
  auto ready = ad::start_model_list_fetch(runner, env_for(server.url("/v1")), 7.5);
  auto state = wait(ready);
  ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(state));
  EXPECT_EQ(std::get<std::vector<std::string>>(state), (std::vector<std::string>{"m-b", "m-a"}));  // the provider's order
  // The stamp is the time handed in at the start, kept as given.
  EXPECT_EQ(ready.slot->stamp, 7.5);

  answer = R"({"data":[]})";
  // A valid reply with no models is a ready, empty list. The error text is kept for a fetch that
  // failed, so a caller can tell the two apart.
  auto empty = ad::start_model_list_fetch(runner, env_for(server.url("/v1")), 1);
  state = wait(empty);
  ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(state));  // ready, not failed
  EXPECT_TRUE(std::get<std::vector<std::string>>(state).empty());

  // This address is not the test server's, so no model list comes back and the slot gets the
  // reason as text.
  auto failed = ad::start_model_list_fetch(runner, env_for("http://127.0.0.1:9/v1"), 2);
  state = wait(failed);
  ASSERT_TRUE(std::holds_alternative<std::string>(state));
  EXPECT_FALSE(std::get<std::string>(state).empty());
  runner.shutdown();
}
