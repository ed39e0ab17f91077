// The synthesis program's command line and outcome, run against a stand-in that takes the same
// arguments, checks every model file and speaks with espeak-ng; the reference prompt cut by ffmpeg.
#include "frame_reel/voice.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frame_reel/voice_text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wd::frame_reel;

// Reads in binary so two files can be compared byte for byte. A file that cannot be opened comes
// back as an empty string, not as an error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Makes the parent folders first, so a caller can name a path in a tree that does not exist yet.
// The unnamed stream closes at the end of its statement, so the bytes are on file before the mode
// changes and before anything runs the program.
void write_file(const fs::path& p, const std::string& text, bool exec = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (exec) ::chmod(p.c_str(), 0755);
}

// A tools folder with a program in bin/, a lib/ beside it and a model. The stand-in logs its
// arguments one per line and its PATH, checks each --zipvoice-* file, then speaks the last
// argument. STANDIN_FAIL=<code> makes it write STANDIN_ERR to stderr and exit with the code.
struct ToolsFixture {
  fs::path root;
  VoiceToolFiles files;
  ToolsFixture() {
    // The process id keeps test programs running side by side apart. Within one process the path
    // is the same for each fixture, so two must not be alive at once: the second constructor would
    // wipe the first one's folder. The removal below clears what an aborted run with the same id
    // left behind.
    root = fs::temp_directory_path() / ("wd-reel-tts-" + std::to_string(::getpid()));
    fs::remove_all(root);
    files.program = root / "program" / "bin" / "sherpa-onnx-offline-tts";
    fs::create_directories(root / "program" / "lib");
    // The script empties its log at the start, so the log describes the latest run. The file
    // checks come before STANDIN_FAIL, so a missing model file exits with 4 even when another code
    // was asked for. The first --output-filename wins, and the error text is printed without a
    // newline so a test can compare it exactly.
    write_file(files.program, R"(#!/bin/bash
log="$(dirname "$0")/args.log"
: > "$log"
for a in "$@"; do printf '%s\n' "$a" >> "$log"; done
printf 'PATH=%s\nLD=%s\n' "$PATH" "$LD_LIBRARY_PATH" >> "$log"
out=""
for a in "$@"; do
  case "$a" in
    --zipvoice-data-dir=*) [ -d "${a#*=}" ] || { echo "no data dir ${a#*=}" >&2; exit 4; } ;;
    --zipvoice-*=*) [ -f "${a#*=}" ] || { echo "no file ${a#*=}" >&2; exit 4; } ;;
    --output-filename=*) [ -z "$out" ] && out="${a#*=}" ;;
  esac
done
if [ -n "$STANDIN_FAIL" ]; then printf '%s' "$STANDIN_ERR" >&2; exit "$STANDIN_FAIL"; fi
text="${@: -1}"
espeak-ng -w "$out" -- "$text"
)", true);
    const fs::path model = root / "models" / "zipvoice-distill-int8";
    files.encoder = model / "encoder.int8.onnx";
    files.decoder = model / "decoder.int8.onnx";
    files.lexicon = model / "lexicon.txt";
    files.tokens = model / "tokens.txt";
    files.data_dir = model / "espeak-ng-data";
    files.vocoder = root / "models" / "vocos_24khz.onnx";
    for (const auto& p : {files.encoder, files.decoder, files.lexicon, files.tokens, files.vocoder}) write_file(p, "x");
    fs::create_directories(files.data_dir);
  }
  ~ToolsFixture() { fs::remove_all(root); }
  // Returns the lines of the latest run. With the eleven arguments run_tts passes, 0 to 9 are
  // options, 10 is the spoken text, 11 is PATH and 12 is LD_LIBRARY_PATH. A text holding a line
  // break would shift these positions.
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    std::ifstream in(files.program.parent_path() / "args.log");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

TEST(VoiceTts, SpeaksWithTheExactCommandLineAndLibFirstOnPath) {
  ToolsFixture fx;
  const fs::path out = fx.root / "job" / "part1.wav";
  fs::create_directories(out.parent_path());
  // The spoken sentence below names this file in the form of an output option. If the text were
  // obeyed as an option, the sound could land here instead of in part1.wav.
  const fs::path evil = fx.root / "evil.wav";
  // A sentence that looks like an option is spoken, never taken as one.
  auto ok = run_tts(fx.files, fx.root / "prompt.wav", "the prompt words", "--output-filename=" + evil.string(), out);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(wav_has_samples(out));
  EXPECT_FALSE(fs::exists(evil));

  auto lines = fx.logged();
  // Eleven arguments plus the PATH and LD lines make 13. The check stops the test before the fixed
  // positions below could reach past the end.
  ASSERT_GE(lines.size(), 13u);
  // The order matters as well as the content. The last entry has lost its two leading dashes:
  // "--output-filename=..." goes in and "output-filename=..." reaches the program, so it cannot be
  // parsed as an option.
  const std::vector<std::string> want = {
      "--zipvoice-encoder=" + fx.files.encoder.string(), "--zipvoice-decoder=" + fx.files.decoder.string(),
      "--zipvoice-data-dir=" + fx.files.data_dir.string(), "--zipvoice-lexicon=" + fx.files.lexicon.string(),
      "--zipvoice-tokens=" + fx.files.tokens.string(),   "--zipvoice-vocoder=" + fx.files.vocoder.string(),
      "--reference-audio=" + (fx.root / "prompt.wav").string(), "--reference-text=the prompt words",
      "--num-steps=4", "--output-filename=" + out.string(), "output-filename=" + evil.string()};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 11), want);
  // The expected lib path has its symbolic links resolved, while the bin folder after it on PATH
  // is compared as the fixture spelled it.
  const std::string lib = fs::canonical(fx.root / "program" / "lib").string();
  // rfind with position 0 tests for a prefix. What follows lib and bin is the PATH of whoever runs
  // the test, so it is left unchecked.
  EXPECT_EQ(lines[11].rfind("PATH=" + lib + ":" + fx.files.program.parent_path().string() + ":", 0), 0u) << lines[11];
  EXPECT_EQ(lines[12].rfind("LD=" + lib, 0), 0u) << lines[12];
}

TEST(VoiceTts, FailuresNameTheMissingFileOrTheProgramsLastWords) {
  ToolsFixture fx;
  const fs::path out = fx.root / "o.wav";
  {
    VoiceToolFiles f = fx.files;
    f.decoder = fx.root / "models" / "gone.onnx";
    EXPECT_EQ(run_tts(f, "p.wav", "p", "hello", out).error(), "decoder missing");
    // The decoder is still missing in this copy, so the answer also fixes the order of the checks:
    // the program is looked for before the model files.
    f.program = fx.root / "nope";
    EXPECT_EQ(run_tts(f, "p.wav", "p", "hello", out).error(), "tts missing");
  }
  // With the files in place, the text itself is refused: once blanks and the dash are taken off, "
  // - " leaves nothing.
  EXPECT_EQ(run_tts(fx.files, "p.wav", "p", " - ", out).error(), "nothing to speak");

  // The text is 5 + 1000 = 1005 characters long. An error keeps the last 800, so BEGIN and the
  // first 200 letters must be gone. The running alphabet makes a window cut one place off compare
  // unequal.
  std::string err = "BEGIN";
  for (int i = 0; i < 1000; ++i) err += static_cast<char>('a' + i % 26);
  ::setenv("STANDIN_FAIL", "3", 1);
  ::setenv("STANDIN_ERR", err.c_str(), 1);
  // Both failing runs come before the assertions. An ASSERT leaves the test at once, and the
  // variables would then still be set for the tests that follow in this process.
  auto tail = run_tts(fx.files, "p.wav", "p", "hello", out);
  ::setenv("STANDIN_ERR", "", 1);
  // With nothing on stderr there are no last words to quote, so the message falls back to the exit
  // code.
  auto bare = run_tts(fx.files, "p.wav", "p", "hello", out);
  ::unsetenv("STANDIN_FAIL");
  ::unsetenv("STANDIN_ERR");
  ASSERT_FALSE(tail);
  EXPECT_EQ(tail.error(), err.substr(err.size() - 800));
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "voice model exited exit code: 3");
}

TEST(VoiceTts, PromptIsTwelveSecondsOfMono24kAudio) {
  const fs::path dir = fs::temp_directory_path() / ("wd-reel-prompt-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The name holds a blank and starts with a dash, so it has to travel to ffmpeg as a single
  // argument.
  const fs::path src = dir / "-voice source.mp4";
  // Twenty seconds of sound is more than the twelve wanted, so the cut has to happen. The video
  // stream is there to be dropped, and the 300 Hz tone is encoded as AAC so that it must be
  // decoded.
  const std::string make = "ffmpeg -v error -f lavfi -i sine=frequency=300:duration=20 -f lavfi -i color=size=64x64:duration=20 "
                           "-shortest -c:v libx264 -c:a aac 'file:" + src.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const fs::path prompt = dir / "prompt.wav";
  // A prompt file is already in the way, so preparing one has to replace it rather than stop or
  // ask.
  write_file(prompt, "stale");
  auto ok = prepare_voice_prompt(src, prompt);
  ASSERT_TRUE(ok) << ok.error();
  // 12 s x 24000 Hz x 2 bytes, mono, plus the header.
  auto size = fs::file_size(prompt);
  // That is 576,078 bytes expected, give or take 4,800, which is a tenth of a second of sound.
  EXPECT_NEAR(static_cast<double>(size), 12.0 * 24000 * 2 + 78, 24000 * 2 * 0.1);
  const std::string probe = "ffprobe -v error -show_entries stream=sample_rate,channels,codec_name -of csv=p=0 '" +
                            prompt.string() + "' > '" + (dir / "probe.txt").string() + "'";
  ASSERT_EQ(std::system(probe.c_str()), 0);
  // ffprobe prints the fields in its own order, not in the order they were asked for. A single
  // line also shows that the file has a single stream.
  EXPECT_EQ(read_all(dir / "probe.txt"), "pcm_s16le,24000,1\n");

  // A file without audio gives no prompt.
  const fs::path silent = dir / "silent.mp4";
  const std::string make2 = "ffmpeg -v error -f lavfi -i color=size=64x64:duration=2 -c:v libx264 '" + silent.string() + "'";
  ASSERT_EQ(std::system(make2.c_str()), 0);
  EXPECT_EQ(prepare_voice_prompt(silent, prompt).error(), "ffmpeg could not prepare the voice source");
  // The good prompt from the first half was at this path. After the failure it must not still pass
  // for usable audio, or a later step could speak with the wrong voice.
  EXPECT_FALSE(wav_has_samples(prompt));
  fs::remove_all(dir);
}

}  // namespace

namespace {

TEST(VoiceJobParts, JobFoldersArePrivateAndGoAway) {
  const fs::path base = fs::temp_directory_path() / ("wd-reel-jobs-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  fs::path made;
  {
    // Two folders with the same tag are alive together, so the name needs a part that differs
    // beyond the tag.
    auto a = JobFolder::make("tone", base);
    auto b = JobFolder::make("tone", base);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_NE(a->path(), b->path());
    EXPECT_EQ(a->path().filename().string().rfind("framereel-tone-", 0), 0u);
    struct stat st {};
    // The parent is the per-user folder that holds the job folders. Both levels must be closed to
    // group and others.
    ASSERT_EQ(::stat(a->path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(a->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    made = a->path();
    // A file inside means that the cleanup at the end of the block must remove the content too,
    // not just an empty folder.
    write_file(made / "part1.wav", "x");
  }
  EXPECT_FALSE(fs::exists(made));

  // A per-user folder others can write into is not used; a base that cannot hold it fails.
  const fs::path mine = made.parent_path();
  ::chmod(mine.c_str(), 0777);
  auto open = JobFolder::make("clone", base);
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().find("not a private folder"), std::string::npos) << open.error();
  EXPECT_FALSE(JobFolder::make("clone", base / "no" / "such"));
  fs::remove_all(base);
}

TEST(VoiceJobParts, PartsJoinInOrderEvenWithQuotesInTheirPath) {
  // The apostrophe would end a quoted name early wherever a path is written between single quotes,
  // as in a list of files for joining.
  const fs::path dir = fs::temp_directory_path() / ("wd-reel-join-" + std::to_string(::getpid())) / "it's here";
  fs::remove_all(dir.parent_path());
  fs::create_directories(dir);
  std::vector<fs::path> parts;
  for (int i = 1; i <= 3; ++i) {
    parts.push_back(dir / ("part" + std::to_string(i) + ".wav"));
    // In the shell, '\'' closes the quoted text, adds a literal apostrophe and opens the quotes
    // again, which spells "it's here".
    const std::string cmd = "espeak-ng -w '" + dir.parent_path().string() + "/it'\\''s here/part" + std::to_string(i) +
                            ".wav' 'number " + std::to_string(i) + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  const fs::path merged = dir / "merged.wav";
  auto ok = join_parts(parts, merged);
  ASSERT_TRUE(ok) << ok.error();
  std::uintmax_t data = 0;
  // Taking off 44 bytes, the size of a plain WAV header, leaves the sound data of each part. The
  // 200 bytes of slack below leave room for the header of the merged file.
  for (const auto& p : parts) data += fs::file_size(p) - 44;
  EXPECT_NEAR(static_cast<double>(fs::file_size(merged)), static_cast<double>(data), 200.0);
  EXPECT_FALSE(fs::exists(dir / "merged.txt")) << "the list file is removed";

  // A single part comes out byte for byte the same, header included.
  ASSERT_TRUE(join_parts({parts[1]}, dir / "one.wav"));
  EXPECT_EQ(read_all(dir / "one.wav"), read_all(parts[1]));

  auto bad = join_parts({dir / "gone.wav", parts[0]}, dir / "bad.wav");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "could not join the converted audio");
  fs::remove_all(dir.parent_path());
}

}  // namespace

#include "frame_reel/voice_jobs.hpp"

namespace {

TEST(VoiceClone, EachLineSpokenIntoNumberedFilesBesideTheSource) {
  ToolsFixture fx;
  const fs::path voices = fx.root / "voices";
  fs::create_directories(voices);
  const fs::path source = voices / "anna.wav";
  ASSERT_EQ(std::system(("espeak-ng -w '" + source.string() + "' 'this is the voice of anna speaking'").c_str()), 0);

  wd::frame_reel::CloneInput in;
  in.voice_source = source;
  // Two of the four lines hold words. The blank ones get no number, so the results are 01 and 02
  // and progress counts to 2. The dash in front of the first line is not spoken.
  in.lines = {"  - first line to say ", "", "   ", "second line"};
  in.lang = wd::AppLocale::En;
  in.files = fx.files;
  in.job_base = fx.root / "jobs";
  fs::create_directories(in.job_base);
  std::vector<fs::path> heard;
  // Stands in for speech recognition and notes which file it was given, which shows below that the
  // cut prompt is heard, not the source itself.
  auto transcribe = [&](const fs::path& p) -> wd::Result<std::string> {
    heard.push_back(p);
    return std::string("this is the voice of anna");
  };
  std::vector<std::string> steps;
  auto ok = run_clone(in, transcribe, [&](const std::string& s) { steps.push_back(s); });
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "Cloned 2 sentence(s) into " + voices.string());
  EXPECT_TRUE(wav_has_samples(voices / "anna_clone01.wav"));
  EXPECT_TRUE(wav_has_samples(voices / "anna_clone02.wav"));
  EXPECT_EQ(steps, (std::vector<std::string>{"Transcribing the voice source\u2026", "Cloning 1/2\u2026", "Cloning 2/2\u2026"}));
  // One transcription serves both sentences. It is made from the prompt because the reference text
  // has to match the very audio the model is given.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].filename(), "prompt.wav");
  EXPECT_FALSE(fs::exists(heard[0].parent_path())) << "the job folder is removed";
  // The log is from the second sentence, the latest run: position 7 is the reference text and 10
  // the spoken line.
  auto args = fx.logged();
  EXPECT_EQ(args[7], "--reference-text=this is the voice of anna");
  EXPECT_EQ(args[10], "second line");

  // Again: the names count on instead of overwriting.
  ASSERT_TRUE(run_clone(in, transcribe, nullptr));
  EXPECT_TRUE(fs::exists(voices / "anna_clone01_1.wav"));

  // Input errors, and a failing program keeps nothing new.
  in.lines = {" ", "-"};
  EXPECT_EQ(run_clone(in, transcribe, nullptr).error(), "Type at least one sentence.");
  in.lines = {"x"};
  in.voice_source = voices / "gone.wav";
  EXPECT_EQ(run_clone(in, transcribe, nullptr).error(), "Select a voice source under the file tree.");
  in.voice_source = source;
  // A failed transcription ends the job, and its message reaches the caller unchanged.
  EXPECT_EQ(run_clone(in, [](const fs::path&) -> wd::Result<std::string> { return wd::fail("no words"); }, nullptr)
                .error(),
            "no words");
  ::setenv("STANDIN_FAIL", "2", 1);
  ::setenv("STANDIN_ERR", "model broke", 1);
  auto broken = run_clone(in, transcribe, nullptr);
  ::unsetenv("STANDIN_FAIL");
  ::unsetenv("STANDIN_ERR");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "model broke");
  // With anna_clone01.wav and anna_clone01_1.wav taken, this is the name a third result would have
  // received.
  EXPECT_FALSE(fs::exists(voices / "anna_clone01_2.wav"));
  // After two good runs and several failed ones no job folder is left, so cleanup does not depend
  // on success.
  EXPECT_TRUE(fs::is_empty(in.job_base / ("workdeck-" + std::to_string(::getuid()))));
}

}  // namespace

namespace {

TEST(VoiceChange, SentencesSpokenAgainAndJoinedBesideTheFile) {
  ToolsFixture fx;
  const fs::path media = fx.root / "media" / "talk.wav";
  fs::create_directories(media.parent_path());
  ASSERT_EQ(std::system(("espeak-ng -w '" + media.string() + "' 'some speech to convert'").c_str()), 0);
  const fs::path source = fx.root / "anna.wav";
  ASSERT_EQ(std::system(("espeak-ng -w '" + source.string() + "' 'the voice of anna'").c_str()), 0);

  wd::frame_reel::VoiceChangeInput in;
  in.media = media;
  in.voice_source = source;
  in.files = fx.files;
  in.job_base = fx.root / "jobs";
  fs::create_directories(in.job_base);
  // Splits into three sentences. The last has no closing mark and starts with dashes, and it
  // reaches the program as just "third".
  std::string transcript = "The first sentence is here. And then a second one! -- third";
  // Tells the two recognitions apart by file name. The transcript is captured by reference, so the
  // later assignments change what the next run hears.
  auto transcribe = [&](const fs::path& p) -> wd::Result<std::string> {
    if (p.filename() == "prompt.wav") return std::string("the voice of anna");
    return transcript;
  };
  std::vector<std::string> steps;
  auto ok = run_voice_change(in, transcribe, [&](const std::string& s) { steps.push_back(s); });
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "Changed voice " + (media.parent_path() / "talk_tone.wav").string());
  EXPECT_TRUE(wav_has_samples(media.parent_path() / "talk_tone.wav"));
  EXPECT_EQ(steps, (std::vector<std::string>{"Transcribing the voice source\u2026", "Transcribing the file to convert\u2026",
                                             "Changing voice 1/3\u2026", "Changing voice 2/3\u2026", "Changing voice 3/3\u2026"}));
  EXPECT_EQ(fx.logged()[10], "third");

  transcript = "  ";
  EXPECT_EQ(run_voice_change(in, transcribe, nullptr).error(), "No speech was recognized to convert.");
  transcript = "One sentence here. And the second fails.";
  ::setenv("STANDIN_FAIL", "5", 1);
  ::setenv("STANDIN_ERR", "", 1);
  auto broken = run_voice_change(in, transcribe, nullptr);
  ::unsetenv("STANDIN_FAIL");
  ::unsetenv("STANDIN_ERR");
  EXPECT_EQ(broken.error(), "voice model exited exit code: 5");
  // The first run took talk_tone.wav, so a second result would have been named talk_tone_1.wav.
  EXPECT_FALSE(fs::exists(media.parent_path() / "talk_tone_1.wav")) << "nothing written unless every sentence worked";
  in.media = fx.root / "gone.mp4";
  EXPECT_EQ(run_voice_change(in, transcribe, nullptr).error(),
            "Select an audio or video file on the slicer or compositor thumbnail strip.");
}

}  // namespace
