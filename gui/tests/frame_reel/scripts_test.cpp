// The Scripts page's tool sections in the headless fixture: Install buttons while a tool is
// missing and disabled actions, everything disabled while a job runs, subtitles of a real spoken
// WAV through a whisper-cli stand-in, and cloning typed lines through a speech stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/jobs.hpp"
#include "frame_reel/tool_install.hpp"
#include "frame_reel/voice_scripts.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/frame_reel/panel.hpp"
#include "panels/frame_reel/scripts_sections.hpp"
#include "support/gui_harness.hpp"
#include "support/loopback_server.hpp"
#include "frame_reel/tool_standins.hpp"

namespace fs = std::filesystem;
namespace rg = wd::frame_reel_gui;
using namespace wd::reel_test;

namespace {

struct Scripts {
  fs::path home = fs::temp_directory_path() / ("wd-reel-scripts-" + std::to_string(::getpid()));
  std::optional<std::string> old_data;
  wd::test::GuiHarness h{ImVec2(900, 1100)};
  wd::jobs::JobRunner runner;
  rg::ReelState state{runner};

  Scripts() {
    fs::remove_all(home);
    fs::create_directories(home / "media");
    if (const char* d = std::getenv("XDG_DATA_HOME")) old_data = d;
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    wd::set_current_lang(h.context(), wd::AppLocale::En);
  }
  ~Scripts() {
    runner.shutdown();
    if (old_data) ::setenv("XDG_DATA_HOME", old_data->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(home);
  }
  fs::path data() const { return home / "data" / "Workdeck" / "data"; }
  wd::test::Body body() {
    return [this] {
      rg::poll_reel_job(state);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 1100));
      ImGui::Begin("scripts", nullptr, ImGuiWindowFlags_NoDecoration);
      rg::show_scripts_sections(state);
      ImGui::End();
    };
  }
  void frame() { h.frame(body()); }
  template <class F>
  bool until(F done, int seconds = 120) {
    return h.frames_until(body(), done, std::chrono::seconds(seconds), std::chrono::milliseconds(10));
  }
  bool looked_up() {
    return until([&] { return state.scripts && state.scripts->readiness && !state.scripts->check.running(); });
  }
  // A button's label as drawn (the last run of that text: section headers come first); none when
  // not shown. `enabled` looks for the accent fill behind it (a disabled one is paler).
  std::optional<wd::test::DrawnText> label(std::string_view text) {
    std::optional<wd::test::DrawnText> last;
    for (auto& t : h.drawn_texts())
      if (t.text == text) last = t;
    return last;
  }
  bool enabled(std::string_view text) {
    auto t = label(text);
    if (!t) return false;
    // The left end of the button's fill: before its label, short of the row's previous button.
    const ImRect around(ImVec2(t->pos.x - 16, t->pos.y - 10), ImVec2(t->pos.x - 1, t->pos.y + 24));
    return s_drew(around, wd::palette::kAccent) || s_drew(around, wd::palette::kAccentHovered);
  }
  bool s_drew(const ImRect& r, ImU32 c) const { return h.drew_colour(c, r); }
  void click(std::string_view text) {
    auto t = label(text);
    ASSERT_TRUE(t) << text;
    h.click(ImVec2(t->pos.x + 2, t->pos.y + 4), body());
  }
  std::optional<std::string> scripts_message() { return state.jobs.status_message(false); }
  // The whisper-cli stand-in and a model file in the Whisper tools folder.
  void install_whisper_standin() {
    write_text(data() / "tools" / "whisper" / "program" / "whisper-cli", kWhisperScript, true);
    write_text(data() / "tools" / "whisper" / "models" / "ggml-tiny.bin", "model");
  }
  fs::path spoken_wav(const std::string& name, const std::string& words) {
    const fs::path wav = home / "media" / name;
    sh("espeak-ng -w '" + wav.string() + "' '" + words + "'");
    return wav;
  }
};

TEST(FrameReelScripts, InstallButtonsWhileToolsAreMissingAndNothingWhileAJobRuns) {
  Scripts s;
  // The release addresses lead to a mirror that answers slowly, so the install stays busy.
  wd::testsupport::LoopbackServer server;
  server.route("/hub/resolve/main/ggml-tiny.bin", [](const wd::testsupport::RecordedRequest&) {
    auto r = wd::testsupport::reply(404, "missing");
    r.delay = std::chrono::milliseconds(1500);
    return r;
  });
  write_text(s.data() / wd::frame_reel::kToolSourcesFile,
             R"({"whisper_hub":")" + server.url("/hub") + R"(","whisper_hub_mirror":")" + server.url("/mirror") + "\"}");
  slicer_open(s.state, s.spoken_wav("take.wav", "one two three").string());
  ASSERT_TRUE(s.looked_up());
  s.frame();

  EXPECT_TRUE(s.enabled("Install Whisper"));
  EXPECT_TRUE(s.enabled("Install foreground split"));
  EXPECT_TRUE(s.enabled("Install voice change"));
  ASSERT_TRUE(s.label("Generate subtitles"));
  EXPECT_FALSE(s.enabled("Generate subtitles")) << "shown, disabled without Whisper, also with a file";
  EXPECT_FALSE(s.enabled("Separate foreground and background"));
  EXPECT_TRUE(s.h.find_text("Select a voice source under the file tree."));
  s.click("Generate subtitles");
  EXPECT_FALSE(s.state.jobs.busy());

  s.click("Install Whisper");
  ASSERT_TRUE(s.state.jobs.busy());
  ASSERT_TRUE(s.state.jobs.text());
  EXPECT_EQ(s.state.jobs.text()->text, "Installing Whisper\u2026");
  s.frame();
  for (const char* b : {"Install Whisper", "Install foreground split", "Install voice change", "Generate subtitles"})
    EXPECT_FALSE(s.enabled(b)) << b << " while a job runs";

  ASSERT_TRUE(s.until([&] { return !s.state.jobs.busy(); }));
  auto message = s.scripts_message();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->rfind("Whisper install failed: HTTP 404", 0), 0u) << *message;
  EXPECT_EQ(server.requests().size(), 4u) << "the hub and its mirror, each with and without ?download=true";
  s.frame();
  EXPECT_TRUE(s.enabled("Install Whisper"));
}

// Whisper put in place by hand while another view was open: opening the Scripts view again looks
// the tools up, without a model change.
TEST(FrameReelScripts, ToolsPutInPlaceAreSeenWhenTheViewOpensAgain) {
  Scripts s;
  ASSERT_TRUE(s.looked_up());
  s.frame();
  ASSERT_TRUE(s.label("Install Whisper"));
  s.install_whisper_standin();
  s.h.frame([] {});  // another view this frame
  s.h.frame([] {});
  ASSERT_TRUE(s.until([&] {
    return s.state.scripts->readiness && !s.state.scripts->check.running() && !s.label("Install Whisper");
  })) << "the tools are looked up again when the view opens";
}

TEST(FrameReelScripts, SeparationModelChosenFromItsDropDownIsStoredAndLookedUpAgain) {
  Scripts s;
  ASSERT_TRUE(s.looked_up());
  s.frame();
  ASSERT_EQ(s.state.scripts->readiness->models.split, "spleeter-fp16");
  ASSERT_TRUE(s.label("Spleeter fp16"));
  EXPECT_FALSE(s.label("Spleeter int8")) << "the list is closed until the button is clicked";

  s.click("Spleeter fp16");
  s.frame();
  ASSERT_TRUE(s.label("Spleeter int8")) << "the button opens the model list";
  s.click("Spleeter int8");
  s.frame();
  EXPECT_FALSE(s.label("Spleeter fp32")) << "a choice closes the list";
  ASSERT_TRUE(s.until([&] {
    return s.state.scripts->readiness && !s.state.scripts->check.running() &&
           s.state.scripts->readiness->models.split == "spleeter-int8";
  })) << "the choice is stored and the tools looked up again";
  EXPECT_TRUE(s.label("Spleeter int8"));
  EXPECT_FALSE(s.label("Spleeter fp16"));
}

TEST(FrameReelScripts, SubtitlesOfASpokenWavAndClonedLines) {
  Scripts s;
  s.install_whisper_standin();
  const fs::path wav = s.spoken_wav("talk.wav", "hello world this is a test of speech");
  slicer_open(s.state, wav.string());
  ASSERT_TRUE(s.looked_up());
  s.frame();
  EXPECT_FALSE(s.label("Install Whisper"));
  ASSERT_TRUE(s.enabled("Generate subtitles"));
  s.click("Generate subtitles");
  ASSERT_TRUE(s.state.jobs.busy());
  ASSERT_TRUE(s.until([&] { return !s.state.jobs.busy(); }, 60));
  const fs::path srt = s.home / "media" / "talk.srt";
  EXPECT_EQ(s.scripts_message(), "Wrote " + srt.string());
  const std::string subtitles = read_text(srt);
  EXPECT_NE(subtitles.find("00:00:00,000 --> "), std::string::npos) << subtitles;
  // The stand-in's recogniser heard words (espeak-ng's voice is not always understood word for word).
  const auto cue = subtitles.find("\n", subtitles.find(" --> "));
  ASSERT_NE(cue, std::string::npos);
  EXPECT_NE(subtitles.find_first_of("abcdefghijklmnopqrstuvwxyz", cue), std::string::npos) << subtitles;

  // A voice tool in place (the speech stand-in and the model's files) enables cloning.
  const fs::path voice = s.data() / "tools" / "voice";
  write_text(voice / "program" / "sherpa-onnx-offline-tts", kTtsScript, true);
  const fs::path model = voice / "models" / "sherpa-onnx-zipvoice-distill-int8-zh-en-emilia";
  for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "lexicon.txt", "tokens.txt", "espeak-ng-data/phontab"})
    write_text(model / f, "m");
  write_text(voice / "models" / "vocos_24khz.onnx", "v");
  s.state.selected_voice = wav.string();
  rg::refresh_scripts_readiness(s.state);
  ASSERT_TRUE(s.until([&] { return s.state.scripts->readiness && s.state.scripts->readiness->voice; }));
  s.frame();
  EXPECT_FALSE(s.label("Install voice change"));
  ASSERT_TRUE(s.enabled("Clone voice"));
  s.click("Clone voice");
  ASSERT_TRUE(s.state.scripts->clone_open);
  s.frame();
  ASSERT_TRUE(s.h.find_text("Type the sentences to clone, one per line."));
  s.state.scripts->clone_text = "first line\n\n- second line\nthird line\n";
  s.frame();
  s.click("Start cloning");
  EXPECT_FALSE(s.state.scripts->clone_open);
  // The job may already be transcribing the voice source when the panel first looks: every
  // status line it shows on the way counts, and each numbered one must count three lines.
  std::vector<std::string> shown;
  auto note_status = [&] {
    if (auto t = s.state.jobs.text(); t && (shown.empty() || shown.back() != t->text)) shown.push_back(t->text);
  };
  note_status();
  ASSERT_TRUE(s.until([&] { note_status(); return !s.state.jobs.busy(); }, 90));
  const auto numbered = std::count_if(shown.begin(), shown.end(), [](const std::string& t) { return t.rfind("Cloning ", 0) == 0; });
  EXPECT_GT(numbered, 0);
  for (const std::string& t : shown) {
    if (t.rfind("Cloning ", 0) == 0) {
      EXPECT_NE(t.find("/3\u2026"), std::string::npos) << t << ": the blank line is not counted";
    }
  }
  auto message = s.scripts_message();
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, "Cloned 3 sentence(s) into " + (s.home / "media").string());
  for (const char* f : {"talk_clone01.wav", "talk_clone02.wav", "talk_clone03.wav"})
    EXPECT_TRUE(fs::exists(s.home / "media" / f)) << f;
}

}  // namespace
