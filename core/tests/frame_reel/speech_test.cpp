// Speech recognition through a whisper-cli stand-in that takes the same command line and runs
// pocketsphinx on the extracted audio: sentences spoken by espeak-ng inside real media files.
#include "frame_reel/speech.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace wd::frame_reel;

// The default-constructed second iterator marks the end of the stream, so the whole file is read.
// Binary mode keeps line ends as written, and a file that cannot be opened gives an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// whisper-cli -m MODEL -f WAV (-otxt|-osrt) -of BASE -l auto -np, answered with pocketsphinx.
constexpr const char* kWhisperStandIn = R"SH(#!/bin/bash
[ "$1" = "-m" ] && [ -f "$2" ] || { echo "bad model $2" >&2; exit 2; }
[ "$3" = "-f" ] && [ -f "$4" ] || { echo "bad input $4" >&2; exit 2; }
kind="$5"; [ "$6" = "-of" ] || exit 2; base="$7"
[ "$8 $9 ${10}" = "-l auto -np" ] || { echo "bad tail" >&2; exit 2; }
[ -n "$WHISPER_FAIL" ] && { echo "$WHISPER_FAIL" >&2; exit 1; }
text="$(pocketsphinx_continuous -infile "$4" 2>/dev/null | tr '\n' ' ')"
case "$kind" in
  -otxt) printf ' %s \n\n' "$text" > "$base.txt" ;;
  -osrt) printf '1\n00:00:00,000 --> 00:00:03,000\n%s\n\n' "$text" > "$base.srt" ;;
  *) exit 3 ;;
esac
)SH";

struct SpeechFixture {
  fs::path root;
  WhisperTool tool;
  SpeechFixture() {
    root = fs::temp_directory_path() / ("wd-reel-speech-" + std::to_string(::getpid()));
    fs::remove_all(root);
    tool.program = root / "tools" / "whisper" / "program" / "whisper-cli";
    tool.model = root / "tools" / "whisper" / "models" / "ggml-tiny.bin";
    fs::create_directories(tool.program.parent_path());
    fs::create_directories(tool.model.parent_path());
    // The temporary stream closes at the end of the statement, so the script is completely written
    // before it is made executable and run.
    std::ofstream(tool.program) << kWhisperStandIn;
    ::chmod(tool.program.c_str(), 0755);
    // The script checks only that the model is a file, so any content will do.
    std::ofstream(tool.model) << "model";
    fs::create_directories(root / "media");
    fs::create_directories(root / "jobs");
  }
  ~SpeechFixture() { fs::remove_all(root); }
  // An MP4 with a video track and espeak-ng's speech as its audio.
  fs::path spoken_mp4(const std::string& name, const std::string& sentence) const {
    // The source sound stays in the media folder, but under a stem of its own ("talk.src"), so it
    // does not take a name that the subtitle test counts on.
    const fs::path wav = root / "media" / (name + ".src.wav");
    const fs::path mp4 = root / "media" / (name + ".mp4");
    // The picture lasts 4 seconds and -shortest ends the clip with the shorter track, so a
    // sentence that takes longer is cut off. The sentence is single-quoted for the shell and must
    // not contain an apostrophe.
    const std::string cmd = "espeak-ng -w '" + wav.string() + "' '" + sentence + "' && ffmpeg -v error -y -f lavfi -i "
                            "color=size=64x64:duration=4 -i '" + wav.string() + "' -shortest -c:v libx264 -c:a aac '" +
                            mp4.string() + "'";
    // ASSERT needs a function that returns void, so this helper uses EXPECT: a failed command is
    // recorded and the path is still returned.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return mp4;
  }
};

TEST(Speech, TranscriptOfSpokenSentenceInAVideo) {
  SpeechFixture fx;
  const fs::path mp4 = fx.spoken_mp4("talk", "hello world this is a test of speech");
  auto text = transcribe_text(fx.tool, mp4, fx.root / "jobs");
  ASSERT_TRUE(text) << text.error();
  EXPECT_FALSE(text->empty());
  // The recogniser's exact words are left open; only the form is checked. The script writes a
  // blank before the text and blank lines after it, so a result on one line with clean ends shows
  // that the transcript was trimmed.
  EXPECT_EQ(text->find('\n'), std::string::npos);
  EXPECT_EQ(text->front() == ' ' || text->back() == ' ', false) << *text;
  // is_empty throws for a missing path, so the per-user folder itself has to remain and only its
  // contents may be gone.
  EXPECT_TRUE(fs::is_empty(fx.root / "jobs" / ("workdeck-" + std::to_string(::getuid())))) << "work folder removed";

  ::setenv("WHISPER_FAIL", "model file is corrupt", 1);
  auto failed = transcribe_text(fx.tool, mp4, fx.root / "jobs");
  ::unsetenv("WHISPER_FAIL");
  // The script's echo adds a line end, which the reported error must not carry.
  EXPECT_EQ(failed.error(), "model file is corrupt");

  // A copy is changed so that the fixture's own tool keeps its valid model path.
  WhisperTool no_model = fx.tool;
  no_model.model = fx.root / "nope.bin";
  EXPECT_EQ(transcribe_text(no_model, mp4).error(), "whisper model missing");
}

TEST(Speech, SubtitlesBesideTheFileUnderTheNextFreeName) {
  SpeechFixture fx;
  const fs::path mp4 = fx.spoken_mp4("talk", "good morning everyone");
  // talk.srt and talk_1.srt are both taken, so the search has to go on to talk_2.srt.
  std::ofstream(fx.root / "media" / "talk.srt") << "old";
  std::ofstream(fx.root / "media" / "talk_1.srt") << "old";
  auto ok = transcribe_srt(fx.tool, mp4, wd::AppLocale::En, fx.root / "jobs");
  ASSERT_TRUE(ok) << ok.error();
  const fs::path srt = fx.root / "media" / "talk_2.srt";
  EXPECT_EQ(*ok, "Wrote " + srt.string());
  const std::string cues = read_all(srt);
  EXPECT_NE(cues.find("00:00:00,000 --> "), std::string::npos);
  // The literal is what the script writes for an empty text: 34 bytes of number, timing line and
  // line ends. A longer file therefore has something in the caption.
  EXPECT_GT(cues.size(), std::string("1\n00:00:00,000 --> 00:00:03,000\n\n\n").size()) << "a recognised word: " << cues;
  EXPECT_EQ(read_all(fx.root / "media" / "talk.srt"), "old");

  // A video without audio.
  const fs::path silent = fx.root / "media" / "silent.mp4";
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i color=size=64x64:duration=1 -c:v libx264 '" + silent.string() + "'").c_str()), 0);
  EXPECT_EQ(transcribe_srt(fx.tool, silent, wd::AppLocale::En, fx.root / "jobs").error(), "ffmpeg could not extract audio");
  // The subtitle name must not be claimed when extraction fails, or the next run would find it
  // taken.
  EXPECT_FALSE(fs::exists(fx.root / "media" / "silent.srt"));
}

}  // namespace
