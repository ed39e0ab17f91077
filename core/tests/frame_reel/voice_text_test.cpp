// Sentence cutting, spoken-line cleaning, numbered output names and the exit and error texts of
// the voice tools.
#include "frame_reel/voice_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace wd::frame_reel;

TEST(VoiceText, CutsTranscriptsIntoSentences) {
  const std::string long_run(130, 'a');
  struct Case {
    std::string transcript;
    std::vector<std::string> sentences;
  } cases[] = {
      {"", {}},
      {"   \n  ", {}},
      {"Hello there. How are you today?", {"Hello there.", "How are you today?"}},
      // A terminator within the first seven characters does not end the sentence.
      {"Hi. Yes. It works well.", {"Hi. Yes.", "It works well."}},
      {"Oh no! That was close!", {"Oh no! That was close!"}},
      {"line one is here\nline two is here", {"line one is here", "line two is here"}},
      {"\u4eca\u5929\u5929\u6c14\u5f88\u597d\u554a\u3002\u6211\u4eec\u53bb\u516c\u56ed\u73a9\u5427\uff01",
       {"\u4eca\u5929\u5929\u6c14\u5f88\u597d\u554a\u3002", "\u6211\u4eec\u53bb\u516c\u56ed\u73a9\u5427\uff01"}},
      // No sentence holds more than 120 characters.
      {long_run, {std::string(120, 'a'), std::string(10, 'a')}},
      // Leading dashes never reach the speech program as an option.
      {"--output-filename=/tmp/x said he.  - second one here.",
       {"output-filename=/tmp/x said he.", "second one here."}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_sentences(c.transcript), c.sentences) << c.transcript;
}

TEST(VoiceText, SpokenLines) {
  EXPECT_EQ(spoken_line("  - - -hello "), "hello");
  EXPECT_EQ(spoken_line(" -- "), "");
  EXPECT_EQ(spoken_line("a - b"), "a - b");
}

TEST(VoiceText, OutputNamesCountUpAndGiveUp) {
  fs::path dir = fs::temp_directory_path() / ("wd-reel-names-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path src = dir / "talk.mp4";
  EXPECT_EQ(unique_output_path(src, "tone"), dir / "talk_tone.wav");
  std::ofstream(dir / "talk_tone.wav") << "x";
  std::ofstream(dir / "talk_tone_1.wav") << "x";
  EXPECT_EQ(unique_output_path(src, "tone"), dir / "talk_tone_2.wav");
  EXPECT_EQ(unique_output_path("clip", "tone"), fs::path(".") / "clip_tone.wav");
  EXPECT_EQ(unique_output_path(dir / "bad\xff\xfe.wav", "tone"), dir / "reel_tone.wav");
  EXPECT_EQ(clone_suffix(1), "clone01");
  EXPECT_EQ(clone_suffix(99), "clone99");
  EXPECT_EQ(clone_suffix(100), "clone100");

  // Every numbered name taken: no name rather than overwriting one.
  const fs::path full = dir / "full";
  fs::create_directories(full);
  std::ofstream(full / "a_clone01.wav") << "x";
  for (int n = 1; n <= 10000; ++n) std::ofstream(full / ("a_clone01_" + std::to_string(n) + ".wav"));
  EXPECT_FALSE(unique_output_path(full / "a.wav", "clone01").has_value());
  fs::remove_all(dir);
}

TEST(VoiceText, ExitTextsAndErrorTails) {
  EXPECT_EQ(exit_status_text(0), "exit code: 0");
  EXPECT_EQ(exit_status_text(3), "exit code: 3");
  EXPECT_EQ(exit_status_text(-1073741515), "exit code: 0xc0000135");
  EXPECT_EQ(exit_status_text(-1, 9), "killed by signal 9");

  EXPECT_EQ(output_tail("  \n", "  only stdout \n"), "only stdout");
  EXPECT_EQ(output_tail("err", "out"), "err");
  EXPECT_EQ(output_tail("", ""), "");
  // The last 800 characters, counted as characters: a multi-byte text is not cut mid-character.
  std::string err = "START";
  for (int i = 0; i < 900; ++i) err += "\u00e9";
  std::string tail = output_tail(err, "");
  EXPECT_EQ(tail.size(), 1600u);
  EXPECT_EQ(tail, std::string(err.end() - 1600, err.end()));
  EXPECT_EQ(output_tail("bad \xff byte", ""), "bad \xef\xbf\xbd byte");
}

}  // namespace
