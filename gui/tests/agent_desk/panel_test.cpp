// AgentDesk's panel in the headless fixture: a project added through the folder picker, a new chat,
// a message typed and sent, the running turn's streamed text, tool rows and last command, Stop
// keeping the streamed text, the finished answer in the chat of Send, pasted pictures handed to
// the turn, and the Document tab's folder, text, picture and missing-path views.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent_desk/store.hpp"
#include "desk_fixture.hpp"
#include "i18n.hpp"
#include "panels/agent_desk/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "wd/clipboard.hpp"
#include "wd/drops.hpp"
#include "wd/textures.hpp"

namespace fs = std::filesystem;
namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;

namespace {

using wd::agent_desk_gui::desk_test::read_file;
using wd::agent_desk_gui::desk_test::RecordedTurns;
using wd::agent_desk_gui::desk_test::TempDir;
using wd::agent_desk_gui::desk_test::write_file;

// Stands in for the graphics backend, so the texture cache can run without a GPU. It owns nothing,
// which is why destroy has no work to do.
class NullSink final : public wd::textures::Uploader {
 public:
  ImTextureID create(const wd::textures::RgbaImage& img) override {
    last_width = img.width;
    // The handle is 1 because ImGui takes a texture id of 0 as no texture. Pictures share this id,
    // so a test can't tell them apart by it; last_width tells the size of the newest upload.
    return reinterpret_cast<ImTextureID>(std::uintptr_t{1});
  }
  void destroy(ImTextureID) override {}
  int last_width = 0;
};

// The order of the members matters. project is built from dir, cache from sink and runner, and
// args ties together the strings, runner, dialogs and cache declared above it. dir comes first, so
// it is destroyed last, after the panel state that works on its files.
struct Panel {
  TempDir dir;
  fs::path project = dir.path() / "proj";
  wd::test::GuiHarness h{ImVec2(1600, 1000)};
  wd::jobs::JobRunner runner;
  NullSink sink;
  wd::textures::TextureCache cache{sink, runner};
  wd::dialogs::FakeDialogs dialogs;
  std::string status, agent;
  wd::shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  ag::AgentDeskPanel state;
  // Shared with the start_turn callback, which keeps its own copy of the pointer, so the record
  // stays alive as long as either side needs it.
  std::shared_ptr<RecordedTurns> turns = std::make_shared<RecordedTurns>();

  // The language is set to English because the tests look for drawn English words. The drop queue
  // is shared by the process, so anything an earlier test left there is thrown away before the
  // first frame.
  Panel() {
    wd::set_current_lang(h.context(), wd::AppLocale::En);
    wd::drops::queue().clear();
    fs::create_directories(project / "src");
    write_file(project / "src" / "main.rs", "fn main() {}\n");
    write_file(project / "README.md", "# Title\n");
    // Set before the first frame, so the panel's store and saved pictures go below the temporary
    // folder, where store_file() looks for them.
    state.data_dir = std::optional<fs::path>(dir.path() / "data");
    // No model is called: the request is recorded and an empty job returned. The turn then stays
    // running until the test plays the model's part by pushing events into the request's channel,
    // or presses Stop.
    state.start_turn = [t = turns](wd::jobs::JobRunner&, ad::SendRequest req) {
      t->requests.push_back(std::move(req));
      return wd::jobs::Job<void>();
    };
    frame();
  }
  // This body runs before the members are destroyed. Without it state, cache and sink, declared
  // after runner, would go while the runner could still have jobs that use them.
  ~Panel() { runner.shutdown(); }

  wd::test::Body body() {
    return [this] { ag::show_agent_desk(state, args); };
  }
  void frame() { h.frame(body()); }
  std::optional<wd::test::DrawnText> text(std::string_view t, bool whole = true) { return h.find_text(t, whole); }
  // Gives a point just inside the drawn text: a word at (200, 300) of size 16 gives (204, 308). A
  // word that isn't drawn fails the test without ending it, and the point returned lies outside
  // the window, so a click there presses nothing.
  ImVec2 at(std::string_view t, bool whole = true) {
    const auto found = text(t, whole);
    EXPECT_TRUE(found) << "not drawn: " << t;
    return found ? ImVec2(found->pos.x + 4, found->pos.y + found->size / 2) : ImVec2(-100, -100);
  }
  // The position is that of text already drawn, so a frame showing the word must come before the
  // click.
  void click(std::string_view t, bool whole = true) { h.click(at(t, whole), body()); }
  fs::path store_file() const { return dir.path() / "data" / "agent_desk.json"; }
  // Looked up anew at each call, so it follows the selection. The pointer is not checked: a chat
  // must be selected, as it is after add_project().
  ad::AgentDeskChat& chat() { return *ad::selected_chat_mut(state.state.store); }

  // Adds the project through the "Add project" window and its Browse… button.
  void add_project() {
    state.projects_list.new_open = true;  // what the list's new-item button does
    frame();
    frame();  // a window that sizes itself shows from its second frame
    ASSERT_TRUE(text("Add a folder \xE2\x80\x94 AgentDesk agents work inside that root.", false));
    // The fake picker needs its answer before the click that opens it.
    dialogs.answer({project});
    click("Browse\xE2\x80\xA6");
    frame();
    frame();
  }
  void type_message(std::string_view words) {
    // The composer is found by its hint, which an input draws only while it is empty, so this
    // can't be used to add to text already there.
    click("Message AgentDesk\xE2\x80\xA6");
    h.type_text(words);
    frame();
  }
  // The channel of the newest request. At least one message must have been sent, as back() on an
  // empty list is undefined.
  std::shared_ptr<ad::TurnChannel> channel() { return turns->requests.back().channel; }
};

}  // namespace

TEST(AgentDeskPanel, AddProjectNewChatAndTheStoreFile) {
  Panel p;
  EXPECT_TRUE(p.text("Start chatting"));
  p.add_project();
  ASSERT_EQ(p.state.state.store.projects.size(), 1u);
  const auto& proj = p.state.state.store.projects[0];
  EXPECT_EQ(proj.name, "proj");
  EXPECT_EQ(proj.always_allow, (ad::AlwaysAllowPrefs{true, true, true, true}));  // every switch starts on
  EXPECT_EQ(p.status, "AgentDesk: project added");
  EXPECT_TRUE(p.text("Chat 1"));
  EXPECT_FALSE(p.text("Add a folder \xE2\x80\x94 AgentDesk agents work inside that root.", false));  // closed
  EXPECT_NE(read_file(p.store_file()).find("\"name\": \"proj\""), std::string::npos);

  // Adding the same folder again adds nothing.
  EXPECT_FALSE(ag::add_project_for_folder(p.state, p.project));

  p.click("New chat");
  p.frame();
  // The project came with "Chat 1", so the button makes a second chat.
  ASSERT_EQ(p.state.state.store.projects[0].chats.size(), 2u);
  EXPECT_EQ(p.chat().title, "New chat");
  EXPECT_EQ(p.status, "AgentDesk: new chat");
  EXPECT_NE(read_file(p.store_file()).find("\"title\": \"New chat\""), std::string::npos);
}

TEST(AgentDeskPanel, SendStreamStopAndTheLateFinish) {
  Panel p;
  p.add_project();
  p.type_message("Hello agent");
  EXPECT_EQ(p.agent, "Hello agent");
  p.h.press_key(ImGuiKey_Enter, p.body());
  ASSERT_EQ(p.turns->requests.size(), 1u);
  // A reference into the list of requests, used until the end of the test. That holds because no
  // second message is sent here, which could move the list's elements.
  const auto& req = p.turns->requests.back();
  EXPECT_EQ(req.message, "Hello agent");
  // The Enter that sends may leave its own line break in the composer, so both results are
  // accepted.
  EXPECT_TRUE(p.agent.empty() || p.agent == "\n");
  EXPECT_TRUE(p.state.ui.running);
  EXPECT_EQ(p.status, "AgentDesk: agent running\xE2\x80\xA6");
  EXPECT_EQ(p.chat().title, "Hello agent");
  EXPECT_NE(read_file(p.store_file()).find("\"content\": \"Hello agent\""), std::string::npos);
  p.frame();
  EXPECT_TRUE(p.text("Thinking", false));
  EXPECT_TRUE(p.text("Idle") == std::nullopt);

  // The events wait in the channel until the panel's next frame takes them.
  p.channel()->push(ad::panel_event::Delta{"Hi there, streaming"});
  p.channel()->push(ad::panel_event::ToolStarted{{"read_file src/main.rs", {}, {}, {}}, "read_file"});
  p.channel()->push(ad::panel_event::TerminalOutput{{"cargo build", 0, "ok"}});
  p.frame();
  p.frame();
  EXPECT_TRUE(p.text("Hi there, streaming", false));
  EXPECT_TRUE(p.text("read_file", false));
  EXPECT_TRUE(p.text("$ cargo build \xE2\x86\x92 exit 0", false));
  EXPECT_FALSE(p.text("Thinking", false));

  p.click("Stop");
  EXPECT_FALSE(p.state.ui.running);
  // Stop sets the flag that tells the turn to end but doesn't wait for it: the panel is already at
  // rest while the turn may still be winding down.
  EXPECT_TRUE(p.channel()->cancel.load());
  EXPECT_EQ(p.status, "AgentDesk: Stopped");
  ASSERT_EQ(p.chat().messages.size(), 2u);
  EXPECT_EQ(p.chat().messages.back().content, "Hi there, streaming\n\n(stopped)");

  // The stopped turn's own end arrives late and is dropped.
  ad::TurnOutcome late;
  // The id is that of the stopped turn, so the event is not dropped for belonging to some other
  // turn: having been stopped is enough.
  late.turn_id = req.turn_id;
  late.text = "late answer";
  late.completed = true;
  p.channel()->push(ad::panel_event::Finished{late});
  p.frame();
  EXPECT_EQ(p.chat().messages.size(), 2u);
  EXPECT_EQ(p.status, "AgentDesk: Stopped");
  EXPECT_TRUE(p.text("Idle"));
}

TEST(AgentDeskPanel, FinishedTurnAnswersInTheChatOfSendAndKeepsARename) {
  Panel p;
  p.add_project();
  p.type_message("Build it");
  p.h.press_key(ImGuiKey_Enter, p.body());
  ASSERT_EQ(p.turns->requests.size(), 1u);
  // A copy of the id, since new_chat() below changes the selection.
  const std::string chat_of_send = *p.state.state.store.selected_chat;
  // During the turn: a new chat is selected and the chat of Send renamed.
  ag::new_chat(p.state);
  ad::find_chat(p.state.state.store, p.state.state.store.projects[0].id, chat_of_send)->title = "Renamed";

  ad::TurnOutcome out;
  out.turn_id = p.turns->requests.back().turn_id;
  out.text = "Built *fine*\n\n| alpha | beta |\n|---|---|\n| one | two |";
  out.trace = {{"write_file a.txt", true, "wrote 3 bytes", 4}};
  out.elapsed_ms = 1200;
  out.completed = true;
  // Both events are taken in the one frame that follows, the tool's end before the turn's.
  p.channel()->push(ad::panel_event::ToolFinished{out.trace[0], "write_file", true});
  p.channel()->push(ad::panel_event::Finished{out});
  p.frame();
  EXPECT_TRUE(p.state.files_refresh);  // a file-changing tool succeeded
  // Looked up by id after the frame, so the check neither depends on the selected chat nor holds a
  // pointer across changes to the store.
  const auto* c = ad::find_chat(p.state.state.store, p.state.state.store.projects[0].id, chat_of_send);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->title, "Renamed");
  ASSERT_EQ(c->messages.size(), 2u);
  EXPECT_EQ(c->messages.back().tool_trace.size(), 1u);
  // rfind from position 0 tests for a prefix, which leaves the elapsed time in the rest of the
  // line open.
  EXPECT_EQ(p.status.rfind("AgentDesk: turn complete (", 0), 0u) << p.status;
  EXPECT_EQ(p.state.state.store.projects[0].chats.size(), 2u);
  EXPECT_TRUE(p.chat().messages.empty());  // the chat selected meanwhile got nothing
  const std::string file = read_file(p.store_file());
  EXPECT_NE(file.find("\"summary\": \"write_file a.txt\""), std::string::npos);
  EXPECT_NE(file.find("\"title\": \"Renamed\""), std::string::npos);

  // Back in the chat of Send the answer shows as Markdown with its table.
  p.state.state.store.selected_chat = chat_of_send;
  p.frame();
  p.frame();
  EXPECT_TRUE(p.text("Built", false));
  EXPECT_TRUE(p.text("alpha", false));  // the pipe table's cells
  EXPECT_TRUE(p.text("two", false));
  // Finding the cell's word but not the word with its pipe shows that the table was parsed and not
  // drawn as plain text.
  EXPECT_FALSE(p.text("| alpha", false));
}

// A running turn is drawn in its own chat alone: a chat opened meanwhile shows neither its streamed
// text nor its tools nor a Stop that would end it, only a line naming the chat it runs in.
TEST(AgentDeskPanel, ARunningTurnIsDrawnOnlyInItsOwnChat) {
  Panel p;
  p.add_project();
  p.type_message("Build it");
  p.h.press_key(ImGuiKey_Enter, p.body());
  ASSERT_TRUE(p.state.ui.running);
  const std::string chat_of_send = *p.state.state.store.selected_chat;
  p.channel()->push(ad::panel_event::Delta{"Streaming for the first chat"});
  p.channel()->push(ad::panel_event::ToolStarted{{"read_file src/main.rs", {}, {}, {}}, "read_file"});
  p.frame();
  p.frame();
  ASSERT_TRUE(p.text("Streaming for the first chat", false));
  ASSERT_TRUE(p.text("Stop"));

  // Another chat with a message of its own, and a new empty one.
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "new chat" : "chat with messages");
    p.click("New chat");
    // Put straight into the store without a send, so the chat has content while the first turn
    // remains the one running.
    if (!empty) ad::append_user_message(p.chat(), "older question", {});
    p.frame();
    p.frame();
    EXPECT_FALSE(p.text("Streaming for the first chat", false));
    EXPECT_FALSE(p.text("read_file", false));
    EXPECT_FALSE(p.text("Thinking", false));
    EXPECT_FALSE(p.text("Stop"));
    if (!empty) {
      // "Build it" is the title the first chat took from its message.
      EXPECT_TRUE(p.text("agent running\xE2\x80\xA6 \xC2\xB7 Build it"));
    }
    EXPECT_TRUE(p.state.ui.running);
  }
  p.state.state.store.selected_chat = chat_of_send;
  p.frame();
  p.frame();
  EXPECT_TRUE(p.text("Streaming for the first chat", false));
  p.click("Stop");
  EXPECT_FALSE(p.state.ui.running);
  // The stopped text must land in the chat the turn was sent from, so that chat is looked up by
  // its id.
  EXPECT_EQ(ad::find_chat(p.state.state.store, p.state.state.store.projects[0].id, chat_of_send)->messages.back().content,
            "Streaming for the first chat\n\n(stopped)");
}

TEST(AgentDeskPanel, PastedPicturesGoToTheTurnAndTheStoredMessage) {
  Panel p;
  p.add_project();
  std::vector<std::uint8_t> px(64 * 32 * 4, 120);
  ASSERT_TRUE(ag::add_pasted_picture(p.state, px.data(), px.size(), 64, 32));
  p.frame();
  // The composer grows for the row of pictures; eight may wait at a time.
  for (int i = 1; i < 8; ++i) ASSERT_TRUE(ag::add_pasted_picture(p.state, px.data(), px.size(), 64, 32));
  // One picture from above and seven from the loop make eight, so this ninth is refused.
  EXPECT_FALSE(ag::add_pasted_picture(p.state, px.data(), px.size(), 64, 32));
  // No frame has run since the refusal, so the message is read from the panel's state and not from
  // p.status.
  EXPECT_EQ(p.state.status, "AgentDesk: Up to 8 images at a time");
  // With one picture and no text the message can be sent.
  p.state.pending_images.resize(1);
  ag::send_message(p.state, p.args);
  ASSERT_EQ(p.turns->requests.size(), 1u);
  const auto& req = p.turns->requests.back();
  // A message with pictures and no words is sent as a single space, and its chat is titled
  // "Image".
  EXPECT_EQ(req.message, " ");
  ASSERT_EQ(req.images.size(), 1u);
  // These three bytes open a JPEG file: the raw pixels were encoded before being handed to the
  // turn.
  EXPECT_EQ(req.images[0].substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(p.chat().title, "Image");
  ASSERT_EQ(p.chat().messages.back().images.size(), 1u);
  const fs::path saved = p.chat().messages.back().images[0];
  EXPECT_EQ(saved.parent_path(), p.dir.path() / "data" / "agent_desk_images");
  // The stored message keeps a path and the request keeps the bytes; both must be the same
  // picture.
  EXPECT_EQ(read_file(saved), req.images[0]);
  EXPECT_TRUE(p.state.pending_images.empty());
}

TEST(AgentDeskPanel, SendRefusalsKeepTheText) {
  Panel p;
  // No project has been added, so the send is refused before the composer is cleared or a turn
  // started.
  p.agent = "hello";
  ag::send_message(p.state, p.args);
  EXPECT_EQ(p.state.status, "AgentDesk: create or select a project");
  EXPECT_EQ(p.agent, "hello");
  EXPECT_TRUE(p.turns->requests.empty());
}

TEST(AgentDeskPanel, DocumentTabPreviews) {
  Panel p;
  p.add_project();
  p.click("Document");
  p.frame();
  EXPECT_TRUE(p.text("Select a file in Files to preview."));

  // The path is relative to the project's folder, and the flag says whether it is a folder.
  p.state.files_selection = ad::FilesSelection{"src", true};
  p.frame();
  EXPECT_TRUE(p.text("Folder"));
  EXPECT_TRUE(p.text("main.rs"));

  p.state.files_selection = ad::FilesSelection{"src/main.rs", false};
  p.frame();
  p.frame();
  EXPECT_TRUE(p.text("src/main.rs"));
  // One run while the highlighter loads, coloured pieces once it is ready.
  EXPECT_TRUE(p.text("fn main() {}", false) || p.text("main"));

  p.state.files_selection = ad::FilesSelection{"gone.txt", false};
  p.frame();
  EXPECT_TRUE(p.text("Path missing on disk."));

  // The length is given because the text holds two zero bytes: without it the string would end
  // after four bytes instead of six.
  write_file(p.project / "blob.dat", std::string("\x89PNG\0\0", 6));
  p.state.files_selection = ad::FilesSelection{"blob.dat", false};
  p.frame();
  EXPECT_TRUE(p.text("Binary file \xE2\x80\x94 cannot preview as text"));

  // 12 << 20 is 12,582,912 bytes, so this file is one byte over the limit. Its content is no
  // picture either, yet the size is what gets reported.
  write_file(p.project / "big.png", std::string((12u << 20) + 1, 'x'));
  p.state.files_selection = ad::FilesSelection{"big.png", false};
  p.frame();
  EXPECT_TRUE(p.text("Image too large to preview (>12MB)"));

  // The upper-case ending must still count as a picture, or the text preview would show the words.
  write_file(p.project / "bad.PNG", "not a picture");
  p.state.files_selection = ad::FilesSelection{"bad.PNG", false};
  // Decoding runs as a job, so each round lets the runner finish and draws a frame to take the
  // result. The loop ends once the message shows, or after 50 rounds.
  for (int i = 0; i < 50 && !p.text("Could not decode image."); ++i) {
    p.runner.wait_idle();
    p.frame();
  }
  EXPECT_TRUE(p.text("Could not decode image."));
}

TEST(AgentDeskPanel, PastedPathOfAPictureIsAttachedInItsPlace) {
  Panel p;
  p.add_project();
  // A 2 x 2 PNG file; the clipboard holds its path as text (no picture form).
  const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52"
      "\x00\x00\x00\x02\x00\x00\x00\x02\x08\x06\x00\x00\x00\x72\xb6\x0d"
      "\x24\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0"
      "\x1f\x84\x19\x60\x0c\x00\x47\xca\x07\xf9\x67\x59\x6e\xb7\x00\x00"
      "\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      74);
  const fs::path picture = p.dir.path() / "shot.png";
  write_file(picture, png);
  p.type_message("See ");
  wd::clipboard::set_text(picture.string());
  // The modifier is held for the V alone, then released so that later keys are not taken as
  // shortcuts.
  p.h.set_mods(true);
  p.h.press_key(ImGuiKey_V, p.body());
  p.h.set_mods(false);
  // The file is loaded in the background and attached in a later frame. Short sleeps leave time
  // for that, and the two-minute limit keeps a failure from hanging the test.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2); p.state.pending_images.empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    p.frame();
  }
  ASSERT_EQ(p.state.pending_images.size(), 1u);
  EXPECT_EQ(p.state.pending_images[0].width, 2u);
  // The pasted path must not stay in the message as text, while the words typed before it do.
  EXPECT_EQ(p.agent.find(picture.string()), std::string::npos) << p.agent;
  EXPECT_NE(p.agent.find("See"), std::string::npos);
}
